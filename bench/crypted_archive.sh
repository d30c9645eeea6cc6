#!/usr/bin/env bash
# bench/crypted_archive.sh BUILD: writes and reads a 64 MiB item through an
# encrypted archive mounted over the folder archive ("al mount crypted
# archive"), side by side with the openssl tool doing the same AES-256-CBC
# work on the same bytes.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((64 << 20)) /dev/urandom > "$work/plain.bin"
# The key of the pass phrase "bench": SHA-256 of its first 5 UTF-16LE bytes;
# the IV: AES-256-ECB of 16 zero bytes under the key.
key=$(printf 'b\0e\0n' | openssl dgst -sha256 -hex | sed 's/.*= //')
iv=$(head -c 16 /dev/zero | openssl enc -aes-256-ecb -nopad -K "$key" | od -An -tx1 | tr -d ' \n')

millis() { local start; start=$(date +%s%N); "$@" >/dev/null; echo $(( ($(date +%s%N) - start) / 1000000 )); }
run() { printf '%s\n' "$1" | "$build/bin/kestrun-run" --quiet - 2>/dev/null; }
mount='al mount crypted archive "aes256" "enc" "file" "bench"'

printf '%-40s %6s ms\n' "openssl enc -aes-256-cbc (encrypt)" \
  "$(millis openssl enc -aes-256-cbc -nopad -K "$key" -iv "$iv" -in "$work/plain.bin" -out "$work/openssl.bin")"
printf '%-40s %6s ms\n' "fs file enc://item write (64 MiB)" \
  "$(millis run "$mount
fs file \"enc://$work/item.bin\" write (fs file \"$work/plain.bin\" read)")"
cmp -s "$work/openssl.bin" "$work/item.bin" || { echo "outputs differ" >&2; exit 1; }
printf '%-40s %6s ms\n' "openssl enc -d -aes-256-cbc" \
  "$(millis openssl enc -d -aes-256-cbc -nopad -K "$key" -iv "$iv" -in "$work/item.bin" -out "$work/openssl_back.bin")"
printf '%-40s %6s ms\n' "fs file enc://item read, written plain" \
  "$(millis run "$mount
fs file \"$work/back.bin\" write (fs file \"enc://$work/item.bin\" read)")"
cmp -s "$work/plain.bin" "$work/back.bin" || { echo "decryption differs" >&2; exit 1; }
printf '%-40s %6s ms\n' "fs file read + write, no encryption" \
  "$(millis run "fs file \"$work/copy.bin\" write (fs file \"$work/plain.bin\" read)")"
