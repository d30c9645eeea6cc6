#!/usr/bin/env bash
# bench/padfile_commands.sh BUILD: "pad fs write file" and "pad fs read file"
# of 1 MiB through the exports (kestrun-run against the simulated pad), the
# start-up and the making of the source stream taken off, beside the same
# transfer through the pad object alone (padfile_bench, BM_PadFileWrite and
# BM_PadFileRead at 1 MiB) so the cost of the command layer shows. Then the
# write's time per report beside the simulator's floor (BM_SimulatorReports:
# the same reports sent straight to its exports), PADFILE_BENCH_ROUNDS rounds
# (default 7) that alternate the two, as min/median/max and their ratio.
set -euo pipefail
build=$1
millis() { local start; start=$(date +%s%N); "$@" >/dev/null 2>&1; echo $(( ($(date +%s%N) - start) / 1000000 )); }
run() { printf '%s\n' "$1" | "$build/bin/kestrun-run" --quiet - ; }
make='$stream $s = (stream create 1048576 7)'
best() { # the fastest of five runs of one script
  local best=999999 t
  for _ in 1 2 3 4 5; do t=$(millis run "$1"); [ "$t" -lt "$best" ] && best=$t; done
  echo "$best"
}
base=$(best "$make")
write=$(best "$make
pad fs write file \$s \"big.bin\"")
# Ten reads after the one write, so the write's spread does not hide them.
reads=$(best "$make
pad fs write file \$s \"big.bin\"
$(for _ in 1 2 3 4 5 6 7 8 9 10; do echo 'pad fs read file "big.bin"'; done)")
printf '%-40s %6s ms\n' "start-up and a 1 MiB stream" "$base"
printf '%-40s %6s ms\n' "pad fs write file (1 MiB)" "$((write - base))"
printf '%-40s %6s ms\n' "pad fs read file (1 MiB, mean of 10)" "$(( (reads - write) / 10 ))"
if [ -x "$build/bin/padfile_bench" ]; then
  "$build/bin/padfile_bench" --benchmark_filter='BM_PadFile(Write|Read)/1048576' 2>/dev/null || true
  per_report() { # FILTER -> nanoseconds per report of the one benchmark it names
    "$build/bin/padfile_bench" --benchmark_filter="$1" --benchmark_format=csv 2>/dev/null |
      awk -F, '$1 ~ /^"BM_/ { printf "%.1f\n", 1e9 / $NF }'
  }
  ours=() floor=()
  for ((r = 0; r < ${PADFILE_BENCH_ROUNDS:-7}; r++)); do
    ours+=("$(per_report 'BM_PadFileWrite/1048576/0')")
    floor+=("$(per_report 'BM_SimulatorReports/65536')")
  done
  python3 - "${#ours[@]}" "${ours[@]}" "${floor[@]}" <<'PY'
import statistics, sys
n = int(sys.argv[1])
ours = [float(v) for v in sys.argv[2:2 + n]]
floor = [float(v) for v in sys.argv[2 + n:]]
def row(values):
    return "min %7.1f  median %7.1f  max %7.1f ns" % (min(values), statistics.median(values), max(values))
print(f"pad file write, per report: ours   {row(ours)}")
print(f"pad file write, per report: floor  {row(floor)}")
median = statistics.median(ours) / statistics.median(floor)
print(f"pad file write, per report: ratio min {min(ours) / min(floor):5.2f}x  median "
      f"{median:5.2f}x  max {max(ours) / max(floor):5.2f}x"
      f"  ({n} rounds, target at most 2x: {'met' if median <= 2 else 'MISSED'})")
PY
fi
