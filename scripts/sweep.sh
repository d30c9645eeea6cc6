#!/usr/bin/env bash
# scripts/sweep.sh [kestrun_sweep --run option]...: runs the whole sweep of
# every syntax of the command tables with hostile values (tests/sweep/Sweep.cpp)
# against the release build (build/release, built here as ./run builds it):
# each case a kestrun-run of its own under an address-space limit of 2 GiB and
# a resident cap of 1 GiB, stopped after 3 s (and killed, a finding, 10 s later). Prints each finding with the
# command that replays it; exit 1 after findings. KESTRUN_JOBS (default: the
# number of cores) bounds the build; SWEEP_JOBS (default 4) the runs at once.
# The options given replace the defaults they name (--cases, --values and
# --match pick a part of the sweep; --values archives the items of every kind
# of archive).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/jobs.sh" >/dev/null
build="$root/build/release"
"$root/scripts/build.sh" "$build" --target kestrun-run --target kestrun_sweep -DCMAKE_BUILD_TYPE=Release >&2
work=${TMPDIR:-/tmp}/kestrun_sweep_release
exec "$build/bin/kestrun_sweep" --run --bin "$build/bin" --work "$work" --jobs "${SWEEP_JOBS:-4}" \
  --cap 1024 --as 2048 --stop 3 --grace 10 "$@"
