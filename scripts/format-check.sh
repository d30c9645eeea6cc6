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

# One clang-format per file, several at a time; a file that would change
# prints its name.
unclean=$(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  xargs -0 -r -n 1 -P "$jobs" sh -c \
    'clang-format --dry-run -Werror "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' format-check |
  LC_ALL=C sort)

if [ -n "$unclean" ]; then
  printf '%s\n' "$unclean"
  echo "format-check: $(printf '%s\n' "$unclean" | wc -l) file(s) not formatted (clang-format -i FILE)" >&2
  exit 1
fi
