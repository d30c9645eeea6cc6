#!/usr/bin/env bash
# bench/crypted_archive.sh BUILD: writes and reads a 64 MiB item through an
# encrypted archive mounted over the folder archive ("al mount crypted
# archive"), side by side with the openssl tool doing the same AES-256-CBC
# work on the same bytes from file to file. Ours and the peer run in turn,
# BENCH_RUNS times each (default 11; bench/alternate_usage.py); both are whole
# processes. Targets: CPU at most 1.2x openssl enc, peak memory at most the
# item's size plus 32 MiB. The outputs must agree.
set -euo pipefail
build=$1
export BENCH_USAGE="$build/bin/bench_usage" # alternate_usage.py runs each command through it
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((64 << 20)) /dev/urandom > "$work/plain.bin"
# The key of the pass phrase "bench": SHA-256 of its first 5 UTF-16LE bytes;
# the IV: AES-256-ECB of 16 zero bytes under the key.
key=$(printf 'b\0e\0n' | openssl dgst -sha256 -hex | sed 's/.*= //')
iv=$(head -c 16 /dev/zero | openssl enc -aes-256-ecb -nopad -K "$key" | od -An -tx1 | tr -d ' \n')

mount='al mount crypted archive "aes256" "enc" "file" "bench"'
printf '%s\nfs file "enc://%s" write (fs file "%s" read)\n' "$mount" "$work/item.bin" "$work/plain.bin" > "$work/write.ks"
printf '%s\nfs file "%s" write (fs file "enc://%s" read)\n' "$mount" "$work/back.bin" "$work/item.bin" > "$work/read.ks"
kestrun="$build/bin/kestrun-run --quiet"

python3 "$here/alternate_usage.py" --runs "${BENCH_RUNS:-11}" --target 1.2 --memory-limit $((64 + 32)) "encrypted mount: write of 64 MiB" \
  "kestrun-run: fs file enc://item write" "$kestrun '$work/write.ks'" \
  "openssl enc -aes-256-cbc" "openssl enc -aes-256-cbc -nopad -K $key -iv $iv -in '$work/plain.bin' -out '$work/openssl.bin'"
cmp -s "$work/openssl.bin" "$work/item.bin" || { echo "outputs differ" >&2; exit 1; }

python3 "$here/alternate_usage.py" --runs "${BENCH_RUNS:-11}" --target 1.2 --memory-limit $((64 + 32)) "encrypted mount: read of 64 MiB, written plain" \
  "kestrun-run: fs file enc://item read" "$kestrun '$work/read.ks'" \
  "openssl enc -d -aes-256-cbc" "openssl enc -d -aes-256-cbc -nopad -K $key -iv $iv -in '$work/item.bin' -out '$work/openssl_back.bin'"
cmp -s "$work/plain.bin" "$work/back.bin" || { echo "decryption differs" >&2; exit 1; }
cmp -s "$work/plain.bin" "$work/openssl_back.bin" || { echo "openssl's decryption differs" >&2; exit 1; }
