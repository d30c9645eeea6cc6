#!/usr/bin/env bash
# bench/padfile_commands.sh BUILD: "pad fs write file" and "pad fs read file"
# of 1 MiB through the exports (kestrun-run against the simulated pad), the
# start-up and the making of the source stream taken off, beside the same
# transfer through the pad object alone (padfile_bench, BM_PadFileWrite and
# BM_PadFileRead at 1 MiB) so the cost of the command layer shows.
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
fi
