#!/usr/bin/env bash
# bench/heap_lookup.sh BUILD: a script of 1,000,000 assignments of distinct
# variables ("$simple $vN = N", one a line) through kestrun-run beside the
# same assignments in tclsh 8.6 ("set vN N"), run in turn. Each assignment
# looks its name up in a heap that grows to a million entries, so the time
# grows with the square of the count unless a look-up costs the same at any
# size. Target: under 3 s.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" tcl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=${HEAP_LOOKUP_COUNT:-1000000}
awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "$simple $v%d = %d\n", i, i }' > "$work/assign.ks"
awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "set v%d %d\n", i, i }' > "$work/assign.tcl"
python3 "$root/bench/alternate.py" "$count assignments" 3 \
  -- "$build/bin/kestrun-run" --quiet "$work/assign.ks" -- tclsh8.6 "$work/assign.tcl"
