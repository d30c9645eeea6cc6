#!/usr/bin/env bash
# bench/crypt.sh BUILD: times "cs enc file" and "cs dec file" on 64 MiB
# against the openssl command-line tool doing the same AES-256-CBC work.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((64 << 20)) /dev/urandom > "$work/plain.bin"
# The key of the pass phrase "bench": SHA-256 of its first 5 UTF-16LE bytes.
key=$(printf 'b\0e\0n' | openssl dgst -sha256 -hex | sed 's/.*= //')
iv=$(head -c 16 /dev/zero | openssl enc -aes-256-ecb -nopad -K "$key" | od -An -tx1 | tr -d ' \n')

# Millimillis that a command takes.
millis() { local start; start=$(date +%s%N); "$@" >/dev/null; echo $(( ($(date +%s%N) - start) / 1000000 )); }

run() { printf '%s\n' "$1" | "$build/bin/kestrun-run" --quiet - 2>/dev/null; }

printf '%-34s %6s ms\n' "openssl enc -aes-256-cbc (encrypt)" \
  "$(millis openssl enc -aes-256-cbc -nopad -K "$key" -iv "$iv" -in "$work/plain.bin" -out "$work/openssl.bin")"
printf '%-34s %6s ms\n' "cs enc file" "$(millis run "cs enc file \"$work/plain.bin\" \"$work/cs.bin\" \"bench\"")"
cmp -s "$work/openssl.bin" "$work/cs.bin" || { echo "outputs differ" >&2; exit 1; }
printf '%-34s %6s ms\n' "openssl enc -d -aes-256-cbc" \
  "$(millis openssl enc -d -aes-256-cbc -nopad -K "$key" -iv "$iv" -in "$work/cs.bin" -out "$work/openssl_back.bin")"
printf '%-34s %6s ms\n' "cs dec file" "$(millis run "cs dec file \"$work/cs.bin\" \"$work/cs_back.bin\" \"bench\"")"
cmp -s "$work/plain.bin" "$work/cs_back.bin" || { echo "decryption differs" >&2; exit 1; }
