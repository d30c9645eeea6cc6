#!/usr/bin/env bash
# scripts/build.sh DIR [--target NAME]... [cmake options...]: configure (once)
# and build into DIR: the targets named (and what they depend on), else all,
# with KESTRUN_JOBS jobs at once (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$("$root/scripts/jobs.sh")
dir=$1; shift
targets=()
while [ $# -ge 2 ] && [ "$1" = --target ]; do
  targets+=(--target "$2")
  shift 2
done
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$dir" "${targets[@]}" -- -j"$jobs"
