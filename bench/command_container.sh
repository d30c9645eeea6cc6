#!/usr/bin/env bash
# bench/command_container.sh BUILD: builds and dumps a command container around
# 16 MiB (Google Benchmark, and "cc create update zaltrom" + "cc dump" through
# kestrun-run) beside sha256sum and openssl dgst -sha256 of the same bytes.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((16 << 20)) /dev/urandom > "$work/data.bin"

millis() { local start; start=$(date +%s%N); "$@" >/dev/null; echo $(( ($(date +%s%N) - start) / 1000000 )); }
run() { printf '%s\n' "$1" | "$build/bin/kestrun-run" --quiet - >/dev/null 2>&1; }

printf '%-44s %6s ms\n' "sha256sum" "$(millis sha256sum "$work/data.bin")"
printf '%-44s %6s ms\n' "openssl dgst -sha256" "$(millis openssl dgst -sha256 "$work/data.bin")"
printf '%-44s %6s ms\n' "kestrun-run: read the file" \
  "$(millis run "fs file \"$work/data.bin\" read")"
printf '%-44s %6s ms\n' "kestrun-run: read, cc create update zaltrom" \
  "$(millis run "fs file \"$work/data.bin\" read
cc create update zaltrom \$result")"
printf '%-44s %6s ms\n' "kestrun-run: read, create, cc dump" \
  "$(millis run "fs file \"$work/data.bin\" read
cc create update zaltrom \$result
cc dump \$result")"
COMMAND_CONTAINER_BENCH_FILE="$work/data.bin" "$build/bin/command_container_bench"
