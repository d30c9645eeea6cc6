#!/usr/bin/env bash
# scripts/zip-model.sh [SECONDS] [BUILD_DIR]: walks the zip model with new
# seeds for SECONDS (default 600) against the library of BUILD_DIR (default
# build/test, the sanitizer build that ./test makes; build it first, e.g.
# scripts/build.sh build/test --target zip_model_test), and prints a
# shrunken replay of each kind of finding: the scripts of the fewest steps
# that still fail the same check, and their replay file.
#
#   ZIP_MODEL_SEED=N        the first seed (default: the time)
#   ZIP_MODEL_STEPS=N       steps per walk (default 60)
#   ZIP_MODEL_OPEN_ROWS=..  rows of known faults whose operations the walk
#                           leaves out ("" for none; default in
#                           tests/zip_model/ZipWalk.cpp)
#   ZIP_MODEL_OUT=DIR       where the findings go (default: a new folder
#                           under /tmp, named at the end)
# A replay runs again with
#   ZIP_MODEL_REPLAY=DIR/finding-1.replay BUILD_DIR/bin/zip_model_test --gtest_filter=ZipModel.Replay
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build=$(cd "${2:-$root/build/test}" && pwd)
program=$build/bin/zip_model_test
if [ ! -x "$program" ]; then
  echo "zip-model.sh: $program is not built (scripts/build.sh $build --target zip_model_test)" >&2
  exit 2
fi
out=${ZIP_MODEL_OUT:-$(mktemp -d /tmp/zip-model.XXXXXX)}
mkdir -p "$out" "$build/tmp"
export ZIP_MODEL_OUT=$out ZIP_MODEL_SECONDS=$seconds
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
rm -f "$out/walking"
rc=0
TMPDIR=$build/tmp "$program" --gtest_filter=ZipModel.Explore || rc=$?
echo "zip-model.sh: findings in $out"
if [ "$rc" -ne 0 ] && [ -s "$out/walking" ]; then
  seed=$(cat "$out/walking")
  echo "zip-model.sh: the walk of seed $seed did not end well (exit $rc); it runs alone with" >&2
  echo "  ZIP_MODEL_SEED=$seed scripts/zip-model.sh 1 $build" >&2
fi
exit "$rc"
