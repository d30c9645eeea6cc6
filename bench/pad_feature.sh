#!/usr/bin/env bash
# bench/pad_feature.sh BUILD: what the library costs per feature-report
# exchange. pad_feature_bench times the simulator's own SetFeature and
# GetFeature beside the same exchange through the pad object (TPadCom over
# the pad library binding, the library's log chain without and with a host
# callback); the difference is the library's part.
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bench}
bench="$build/bin/pad_feature_bench"
[ -x "$bench" ] || { echo "pad_feature.sh: $bench is missing; run bench/run" >&2; exit 1; }

# Median of five runs of each, in nanoseconds of CPU time per exchange.
csv=$("$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null)
ns() { # benchmark name -> median CPU nanoseconds
  echo "$csv" | awk -F, -v n="\"$1_median\"" '$1 == n { printf "%.0f", $4 }'
}

printf '%-16s %12s %14s %12s %16s %14s\n' report "simulator" "pad object" "library" "with callback" "library"
for r in GetBitmapParam GetState; do
  sim=$(ns "BM_SimulatorAlone/$r")
  pad=$(ns "BM_PadCom/$r")
  cb=$(ns "BM_PadCom/${r}_with_callback")
  printf '%-16s %9s ns %11s ns %9s ns %13s ns %11s ns\n' "$r" "$sim" "$pad" "$((pad - sim))" "$cb" "$((cb - sim))"
done
echo "(one report written and its answer read at the first poll; median of 5 runs, CPU time)"
