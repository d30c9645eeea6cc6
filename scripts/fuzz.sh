#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS] [TARGET...]: builds the libFuzzer targets with
# clang (build/fuzz) and runs each one for SECONDS (default 60) from its seed
# corpus in fuzz/corpus/<target>/. New inputs go to build/fuzz/corpus/<target>/,
# crashes to build/fuzz/crashes/<target>/; copy an input worth keeping into
# fuzz/corpus/<target>/ so that ./test replays it from then on. KESTRUN_JOBS
# (default: the number of cores) bounds the jobs of the build; the targets
# run one after another, each in one process.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$("$root/scripts/jobs.sh")
seconds=${1:-60}
shift || true
build="$root/build/fuzz"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUN_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" >/dev/null
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
cmake --build "$build" --target "${targets[@]}" -- -j"$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  echo "== $target: $seconds s"
  if ! "$build/bin/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
       -artifact_prefix="$crashes/" "$corpus" "$root/fuzz/corpus/$target" >"$build/$target.log" 2>&1; then
    echo "   FAILED, see $build/$target.log and $crashes/"
    status=1
  else
    tail -n 1 "$build/$target.log" | sed 's/^/   /'
  fi
done
exit $status
