#!/usr/bin/env bash
# bench/hash_stream.sh BUILD: "hs from file" on a 1 GiB file side by side
# with sha256sum and openssl dgst -sha256 on the same file; the three digests
# must agree. The kestrun figure includes starting the library.
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bench}
size_mib=${HASH_BENCH_MIB:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((size_mib << 20)) /dev/urandom > "$work/data.bin"

millis() { local start; start=$(date +%s%N); "$@" >/dev/null; echo $(( ($(date +%s%N) - start) / 1000000 )); }
hs() { printf 'hs from file "%s"\n' "$work/data.bin" | "$build/bin/kestrun-run" --quiet --print result - 2>/dev/null; }

cat "$work/data.bin" > /dev/null # into the page cache for all three
printf '%-28s %6s ms\n' "sha256sum ($size_mib MiB)" "$(millis sha256sum "$work/data.bin")"
printf '%-28s %6s ms\n' "openssl dgst -sha256" "$(millis openssl dgst -sha256 "$work/data.bin")"
printf '%-28s %6s ms\n' "hs from file" "$(millis hs)"

want=$(sha256sum "$work/data.bin" | cut -c1-64 | tr a-f A-F)
got=$(hs | sed -n 's/^result=//p' | tr -d ' ')
[ "$want" = "$got" ] || { echo "hash_stream.sh: digests differ: $want / $got" >&2; exit 1; }
