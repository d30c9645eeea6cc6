#!/usr/bin/env bash
# bench/startup.sh BUILD: the wall time of kestrun-run on a trivial script
# (start the library, run one assignment, shut down) beside tclsh 8.6 on an
# empty script, the two run in turn: in the caller's folder, and in a folder
# of 2000 files, the working folder over which the library's file system
# starts. Target: at most 1.3x.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" tcl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '$simple $a = 1\n' > "$work/trivial.ks"
: > "$work/empty.tcl"
python3 "$root/bench/alternate.py" "start-up, trivial script" 200 \
  -- "$build/bin/kestrun-run" --quiet "$work/trivial.ks" -- tclsh8.6 "$work/empty.tcl"
mkdir "$work/many"
(cd "$work/many" && touch $(seq -f "file%g" 2000) &&
  python3 "$root/bench/alternate.py" "start-up in a folder of 2000 files" 200 \
    -- "$build/bin/kestrun-run" --quiet "$work/trivial.ks" -- tclsh8.6 "$work/empty.tcl")
