#!/usr/bin/env bash
# scripts/format-check.sh: lists every tracked C/C++ file whose layout differs
# from what clang-format makes of it under the .clang-format of its tree, and
# exits 1 when there is any (0 when every file is clean, 2 when clang-format
# is missing or KESTRUN_JOBS is wrong). Nothing is rewritten; `clang-format
# -i FILE` mends a file. KESTRUN_JOBS (default: the number of cores) bounds
# the clang-formats that run at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v clang-format >/dev/null || { echo "format-check: clang-format not found" >&2; exit 2; }
jobs=$("$root/scripts/jobs.sh")

# Many files to each clang-format (its start costs more than a file takes),
# several at a time; each place that would change is reported with its file
# name, which is what the check lists.
status=0
report=$(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  xargs -0 -r -n 64 -P "$jobs" clang-format --dry-run -Werror 2>&1 >/dev/null) || status=$?
unclean=$(printf '%s\n' "$report" |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | LC_ALL=C sort -u)
if [ "$status" -ne 0 ] && [ -z "$unclean" ]; then
  # clang-format failed for another reason (an unreadable file, a style it
  # cannot read): what it said is the report.
  printf '%s\n' "$report" >&2
  echo "format-check: clang-format failed (exit $status)" >&2
  exit 1
fi

if [ -n "$unclean" ]; then
  printf '%s\n' "$unclean"
  echo "format-check: $(printf '%s\n' "$unclean" | wc -l) file(s) not formatted (clang-format -i FILE)" >&2
  exit 1
fi
