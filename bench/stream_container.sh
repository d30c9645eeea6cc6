#!/usr/bin/env bash
# bench/stream_container.sh BUILD: "fs stream container ... list" of a
# container of 100,000 empty items (about 3 MB) through kestrun-run, its log
# written to a file, beside "unzip -l" of a zip of 100,000 empty entries, the
# listing a user would otherwise run; both are whole processes, run in turn
# (bench/alternate.py). The listing walks the container's tables once, so it
# must stay under a second, start-up included.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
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
printf 'fs stream container "%s" list\n' "$work/big.sc" > "$work/list.ks"
python3 "$root/bench/alternate.py" "stream container list, 100,000 items" 5 \
  -- "$build/bin/kestrun-run" --quiet --log "$work/log.txt" "$work/list.ks" -- unzip -l "$work/big.zip"
# The last run's log holds every item.
lines=$(grep -c 'item: ' "$work/log.txt" || true)
[ "$lines" -eq 100000 ] || { echo "the listing logged $lines items, not 100000" >&2; exit 1; }
