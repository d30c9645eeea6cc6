#!/usr/bin/env bash
# bench/crypt.sh BUILD: times "cs enc file" and "cs dec file" on 64 MiB
# against the openssl command-line tool doing the same AES-256-CBC work, the
# two run in turn, BENCH_RUNS times each (default 5; bench/alternate_usage.py),
# both whole processes. The outputs must agree.
set -euo pipefail
build=$1
export BENCH_USAGE="$build/bin/bench_usage" # alternate_usage.py runs each command through it
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((64 << 20)) /dev/urandom > "$work/plain.bin"
# The key of the pass phrase "bench": SHA-256 of its first 5 UTF-16LE bytes.
key=$(printf 'b\0e\0n' | openssl dgst -sha256 -hex | sed 's/.*= //')
iv=$(head -c 16 /dev/zero | openssl enc -aes-256-ecb -nopad -K "$key" | od -An -tx1 | tr -d ' \n')

printf 'cs enc file "%s" "%s" "bench"\n' "$work/plain.bin" "$work/cs.bin" > "$work/enc.ks"
printf 'cs dec file "%s" "%s" "bench"\n' "$work/cs.bin" "$work/cs_back.bin" > "$work/dec.ks"
kestrun="$build/bin/kestrun-run --quiet"

python3 "$here/alternate_usage.py" "cs enc file, 64 MiB" \
  "kestrun-run: cs enc file" "$kestrun '$work/enc.ks'" \
  "openssl enc -aes-256-cbc" "openssl enc -aes-256-cbc -nopad -K $key -iv $iv -in '$work/plain.bin' -out '$work/openssl.bin'"
cmp -s "$work/openssl.bin" "$work/cs.bin" || { echo "outputs differ" >&2; exit 1; }
python3 "$here/alternate_usage.py" "cs dec file, 64 MiB" \
  "kestrun-run: cs dec file" "$kestrun '$work/dec.ks'" \
  "openssl enc -d -aes-256-cbc" "openssl enc -d -aes-256-cbc -nopad -K $key -iv $iv -in '$work/cs.bin' -out '$work/openssl_back.bin'"
cmp -s "$work/plain.bin" "$work/cs_back.bin" || { echo "decryption differs" >&2; exit 1; }
