#!/usr/bin/env bash
# bench/hash_stream.sh BUILD: "hs from file" on a 1 GiB file side by side
# with sha256sum and openssl dgst -sha256 on the same file, each pair run in
# turn, BENCH_RUNS times each (default 5; bench/alternate_usage.py); the
# kestrun figure includes starting the library. The three digests must agree.
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bench}
export BENCH_USAGE="$build/bin/bench_usage" # alternate_usage.py runs each command through it
here=$(cd "$(dirname "$0")" && pwd)
size_mib=${HASH_BENCH_MIB:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((size_mib << 20)) /dev/urandom > "$work/data.bin"
printf 'hs from file "%s"\n' "$work/data.bin" > "$work/hs.ks"
hs="$build/bin/kestrun-run --quiet '$work/hs.ks'"

cat "$work/data.bin" > /dev/null # into the page cache for all three
python3 "$here/alternate_usage.py" "hs from file, $size_mib MiB, beside sha256sum" \
  "kestrun-run: hs from file" "$hs" "sha256sum" "sha256sum '$work/data.bin'"
python3 "$here/alternate_usage.py" "hs from file, $size_mib MiB, beside openssl dgst" \
  "kestrun-run: hs from file" "$hs" "openssl dgst -sha256" "openssl dgst -sha256 '$work/data.bin'"

want=$(sha256sum "$work/data.bin" | cut -c1-64 | tr a-f A-F)
got=$("$build/bin/kestrun-run" --quiet --print result "$work/hs.ks" 2>/dev/null | sed -n 's/^result=//p' | tr -d ' ')
[ "$want" = "$got" ] || { echo "hash_stream.sh: digests differ: $want / $got" >&2; exit 1; }
want=$(openssl dgst -sha256 -r "$work/data.bin" | cut -c1-64 | tr a-f A-F)
[ "$want" = "$got" ] || { echo "hash_stream.sh: openssl's digest differs: $want / $got" >&2; exit 1; }
