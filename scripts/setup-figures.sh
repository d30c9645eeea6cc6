#!/usr/bin/env bash
# scripts/setup-figures.sh [run|test]... [--ccache off|empty|shared] [--cores N]
#
# Measures what the README's set-up figures say: a fresh clone of this
# checkout's HEAD in a temporary folder, its ./run (the release build of
# kestrun-run, then examples/demo.ks) and/or its ./test (the sanitizer build
# and every test), each pinned to the first N cores (default 2) with
# KESTRUN_JOBS=N. Prints, for each: wall time, user and system CPU time, the
# largest single process (peak resident memory), the peak resident memory of
# all its processes together (sampled every second) and the disk its build
# folder takes. Nothing is timed against a limit: these are figures to read.
#
# --ccache off     builds with CCACHE_DISABLE=1 (the default)
# --ccache empty   builds with a new, empty ccache of its own (what a first
#                  build on a fresh machine with ccache installed does)
# --ccache shared  builds with the machine's own ccache, as it is
#
# The packages must be installed already (scripts/deps.sh): installing them
# is not counted. The clone is removed at the end (KEEP=1 keeps it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
steps=()
mode=off
cores=2
while [ $# -gt 0 ]; do
  case $1 in
  run | test) steps+=("$1") ;;
  --ccache)
    mode=${2:?--ccache needs off, empty or shared}
    shift
    ;;
  --cores)
    cores=${2:?--cores needs a number}
    shift
    ;;
  *)
    echo "usage: scripts/setup-figures.sh [run|test]... [--ccache off|empty|shared] [--cores N]" >&2
    exit 2
    ;;
  esac
  shift
done
[ ${#steps[@]} -gt 0 ] || steps=(run test)
case $mode in off | empty | shared) ;; *)
  echo "--ccache takes off, empty or shared, not \"$mode\"" >&2
  exit 2
  ;;
esac
command -v taskset >/dev/null || { echo "setup-figures: taskset not found" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "setup-figures: /usr/bin/time not found (scripts/deps.sh installs it)" >&2; exit 2; }
"$root/scripts/deps.sh"

work=$(mktemp -d /tmp/kestrun-figures.XXXXXX)
# mktemp makes the folder 0700; the tests that act as another user (when
# run as root) need to pass through it, as through a clone in a home folder.
chmod 0755 "$work"
cleanup() { [ "${KEEP:-0}" = 1 ] && echo "kept: $work" >&2 || rm -rf "$work"; }
trap cleanup EXIT
git clone -q "$root" "$work/clone"
export KESTRUN_JOBS=$cores
case $mode in
off) export CCACHE_DISABLE=1 ;;
empty) export CCACHE_DIR="$work/ccache" ;;
shared) ;;
esac
cpus=0-$((cores - 1))

# measure NAME FOLDER CMD...: runs CMD in its own session on the pinned
# cores; samples the resident memory of the whole session every second.
measure() {
  local name=$1 folder=$2
  shift 2
  local peak_file="$work/$name.peak" time_file="$work/$name.time"
  echo 0 >"$peak_file"
  (
    cd "$work/clone"
    exec setsid taskset -c "$cpus" /usr/bin/time -f '%e %U %S %M' -o "$time_file" "$@" >"$work/$name.out" 2>&1
  ) &
  local pid=$! peak=0 sid sum
  sleep 1
  sid=$(ps -o sid= -p "$pid" 2>/dev/null | tr -d ' ' || true)
  while kill -0 "$pid" 2>/dev/null; do
    if [ -n "$sid" ]; then
      sum=$(ps -e -o sid=,rss= | awk -v s="$sid" '$1 == s { t += $2 } END { print t + 0 }')
      [ "$sum" -gt "$peak" ] && peak=$sum
    fi
    sleep 1
  done
  local status=0
  wait "$pid" || status=$?
  # time writes "Command exited with non-zero status N" first when the
  # command failed: the figures are its last line.
  read -r wall user sys maxrss < <(tail -n 1 "$time_file") || true
  local disk
  disk=$(du -sh "$work/clone/$folder" 2>/dev/null | cut -f1)
  printf '%-5s exit %d, wall %s s (%d:%02d), user %s s, system %s s, largest process %d MB, all processes at most %d MB, %s %s\n' \
    "$name" "$status" "$wall" "$((${wall%.*} / 60))" "$((${wall%.*} % 60))" "$user" "$sys" \
    "$((maxrss / 1024))" "$((peak / 1024))" "$folder" "${disk:-?}"
  grep -h 'tests passed\|Total Test time' "$work/$name.out" || true
  if [ "$status" -ne 0 ]; then
    # What failed, and the output kept beside the figures' folder.
    grep -E '\*\*\*Failed|\(Failed\)|\(Timeout\)|\(Subprocess aborted\)|^error:|: error:' "$work/$name.out" >&2 || true
    tail -20 "$work/$name.out" >&2
    cp "$work/$name.out" "$root/build/setup-figures-$name.out" 2>/dev/null &&
      echo "the whole output: $root/build/setup-figures-$name.out" >&2
  fi
}

echo "cores $cpus, KESTRUN_JOBS=$cores, ccache $mode, $(git -C "$root" rev-parse --short HEAD)"
for step in "${steps[@]}"; do
  case $step in
  run) measure run build/release ./run ;;
  test) measure test build/test ./test ;;
  esac
done
if [ "$mode" = empty ]; then
  echo "ccache $(du -sh "$work/ccache" | cut -f1)"
fi
