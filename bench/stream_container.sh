#!/usr/bin/env bash
# bench/stream_container.sh BUILD: "fs stream container ... list" of a
# container of 100,000 empty items (about 3 MB) through kestrun-run, its log
# written to a file, beside "unzip -l" of a zip of 100,000 empty entries, the
# listing a user would otherwise run. The listing walks the container's
# tables once, so it must stay well under a second.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import struct, sys, zipfile
work = sys.argv[1]
# Tables of four slots chain the item headers; each empty item is its
# 25-byte header: 16 name bytes, size 0, data position, attribute 0.
out = bytearray()
table = None
for i in range(100000):
    if i % 4 == 0:
        if table is not None:
            struct.pack_into("<I", out, table + 16, len(out))
        table = len(out)
        out += b"\xff" * 20
    struct.pack_into("<I", out, table + 4 * (i % 4), len(out))
    out += ("item%d" % i).encode().ljust(16, b"\0") + struct.pack("<IIB", 0, len(out) + 25, 0)
open(work + "/big.sc", "wb").write(out)
with zipfile.ZipFile(work + "/big.zip", "w") as z:
    for i in range(100000):
        z.writestr("item%d" % i, b"")
PY
millis() { local start; start=$(date +%s%N); "$@" >/dev/null 2>&1; echo $(( ($(date +%s%N) - start) / 1000000 )); }
best() { # the fastest of three runs
  local best=999999 t
  for _ in 1 2 3; do t=$(millis "$@"); [ "$t" -lt "$best" ] && best=$t; done
  echo "$best"
}
run() { printf '%s\n' "$1" | "$build/bin/kestrun-run" - 2>"$work/log.txt"; }
start=$(best run '$simple $x = 1')
list=$(best run "fs stream container \"$work/big.sc\" list")
lines=$(grep -c 'item: ' "$work/log.txt" || true)
printf '%-52s %6s ms\n' "kestrun-run start-up" "$start"
printf '%-52s %6s ms (%s lines)\n' "fs stream container list, 100,000 items" "$((list - start))" "$lines"
printf '%-52s %6s ms\n' "unzip -l, 100,000 entries" "$(best unzip -l "$work/big.zip")"
