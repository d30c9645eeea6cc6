#!/usr/bin/env bash
# bench/zip.sh BUILD: writes 600 entries of 64 KiB into a zip through a zip
# mount, and adds the same files with "ps writer add file", beside zip -9
# doing the same from a folder; reads the entries back through the mount,
# beside unzip; then one entry of 100 MiB, beside zip -9 on that one file;
# then 600 small writes into a zip inside a zip, beside a host zip.
# Ours and the peer run in turn (bench/alternate_usage.py), each a whole
# process that reads its input files and writes the zip. The mount and the
# ps writer hold what they write and save it in one rewrite each time it
# reaches the zip's size and at the end (each save flushed to the disk), so
# the bytes they write stay within a small multiple of the zip, where the
# tools that write a zip once write it once. unzip -t and Python's zipfile
# check our zips.
set -euo pipefail
build=$1
export BENCH_USAGE="$build/bin/bench_usage" # alternate_usage.py runs each command through it
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/out" "$work/big"
# Half compressible: a repeating text line, then random bytes.
line=$(printf 'entry data %.0s' {1..8})
for i in $(seq -w 0 599); do
  { head -c 32768 < <(yes "$line"); head -c 32768 /dev/urandom; } > "$work/src/e$i.bin"
done
# 100 MiB in the same mix, in parts of 1 MiB.
for i in $(seq 50); do
  head -c $((1 << 20)) < <(yes "$line")
  head -c $((1 << 20)) /dev/urandom
done > "$work/big/big.bin"

millis() { local start; start=$(date +%s%N); "$@" >/dev/null; echo $(( ($(date +%s%N) - start) / 1000000 )); }
kestrun="$build/bin/kestrun-run --quiet"

{
  echo "ps writer create \"$work/w.zip\""
  for f in "$work"/src/*.bin; do
    echo "ps writer add file \"$f\""
  done
  echo "ps writer close"
} > "$work/writer.ks"
{
  echo "al mount \"zip\" \"z\" \"$work/k.zip\" \"create\""
  for f in "$work"/src/*.bin; do
    echo "fs file \"$f\" read"
    echo "fs file \"z://$(basename "$f")\" write \$result"
  done
} > "$work/write.ks"
{
  echo "al mount \"zip\" \"z\" \"$work/k.zip\" \"read\""
  for f in "$work"/src/*.bin; do
    echo "fs file \"z://$(basename "$f")\" read"
    echo "fs file \"$work/out/$(basename "$f")\" write \$result"
  done
} > "$work/read.ks"
{
  echo "al mount \"zip\" \"z\" \"$work/kbig.zip\" \"create\""
  echo "fs file \"z://big.bin\" write (fs file \"$work/big/big.bin\" read)"
} > "$work/big.ks"

# Every entry of a zip against the file of its name in a folder (the ps
# writer names its entries by the whole path it was given).
cat > "$work/check.py" <<'PY'
import sys, zipfile, pathlib
zip_name, folder = sys.argv[1:3]
with zipfile.ZipFile(zip_name) as z:
    names = sorted(pathlib.PurePath(n).name for n in z.namelist())
    want = sorted(p.name for p in pathlib.Path(folder).glob("*.bin"))
    if names != want:
        sys.exit(f"{zip_name}: entries {names[:3]}... differ from {want[:3]}...")
    for info in z.infolist():
        name = pathlib.PurePath(info.filename).name
        if z.read(info) != (pathlib.Path(folder) / name).read_bytes():
            sys.exit(f"{zip_name}: {name} differs")
PY
check() {
  unzip -tq "$1" >/dev/null || { echo "unzip -t refuses $1" >&2; exit 1; }
  python3 "$work/check.py" "$1" "$2"
}

python3 "$here/alternate_usage.py" --target 2 --wall-target 2 "zip mount: 600 writes of 64 KiB" \
  "kestrun-run: 600 x fs file z://... write" "$kestrun '$work/write.ks'" \
  "zip -9" "sh -c 'cd \"$work/src\" && zip -9 -q \"$work/z.zip\" *.bin'" \
  --before "rm -f '$work/z.zip'"
check "$work/k.zip" "$work/src"
python3 "$here/alternate_usage.py" --target 3 --wall-target 3 "ps writer: 600 adds of 64 KiB" \
  "kestrun-run: 600 x ps writer add file" "$kestrun '$work/writer.ks'" \
  "zip -9" "sh -c 'cd \"$work/src\" && zip -9 -q \"$work/z.zip\" *.bin'" \
  --before "rm -f '$work/z.zip'"
check "$work/w.zip" "$work/src"
python3 "$here/alternate_usage.py" "zip mount: 600 reads of 64 KiB" \
  "kestrun-run: 600 x fs file z://... read" "$kestrun '$work/read.ks'" \
  "unzip" "unzip -qo '$work/z.zip' -d '$work/out'" \
  --before "rm -rf '$work/out'/*"
$kestrun "$work/read.ks" >/dev/null 2>&1
diff -r "$work/src" "$work/out" >/dev/null || { echo "read back differs" >&2; exit 1; }

python3 "$here/alternate_usage.py" --target 1.2 --memory-limit $((100 + 32)) "zip mount: one write of 100 MiB" \
  "kestrun-run: fs file z://big.bin write" "$kestrun '$work/big.ks'" \
  "zip -9" "sh -c 'cd \"$work/big\" && zip -9 -q \"$work/zbig.zip\" big.bin'" \
  --before "rm -f '$work/zbig.zip'"
check "$work/kbig.zip" "$work/big"

# Two contexts rewrite one entry of 200 KiB of a 9 MiB zip in turn, 300
# times each, within one call each: the changes a zip holds are one
# context's at a time, so every turn saves the zip. Beside it one context
# makes the same 600 writes, holding them until they reach the zip's size.
mkdir -p "$work/turns"
head -c $((200 << 10)) /dev/urandom > "$work/entry.bin"
python3 - "$work/base.zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(9):
        z.writestr(f"part{i}.bin", os.urandom(1 << 20))
    z.writestr("e.bin", b"")
PY
python3 "$here/alternate_usage.py" --runs 3 "zip mount: 600 rewrites of 200 KiB in a 9 MiB zip" \
  "kestrun: two contexts in turn, 300 each" "'$build/bin/zip_contexts' '$work/t.zip' '$work/entry.bin' 2 300 '$work/turns'" \
  "kestrun: one context, 600" "'$build/bin/zip_contexts' '$work/t.zip' '$work/entry.bin' 1 600 '$work/turns'" \
  --before "cp '$work/base.zip' '$work/t.zip'; rm -f '$work/turns'/*"
python3 -c "
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None and z.read('e.bin') == open(sys.argv[2], 'rb').read()
" "$work/t.zip" "$work/entry.bin"

# 600 writes of 1 KiB in one call into a zip mounted inside a mounted zip,
# beside the same writes into the same zip as a host file: the inner zip
# holds its writes as a host file's zip does and writes itself into its
# outer item at the call's end, so neither the inner zip's size nor the
# outer zip's saves grow with each write.
python3 - "$work/inner0.zip" "$work/outer0.zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(4):
        z.writestr(f"part{i}.bin", os.urandom(1 << 20))
with zipfile.ZipFile(sys.argv[2], "w") as z:
    z.writestr("pad.bin", os.urandom(1 << 20))
    z.write(sys.argv[1], "inner.zip")
PY
{
  echo "al mount \"zip\" \"o\" \"$work/outer.zip\" \"readWrite\""
  echo "al mount \"zip\" \"i\" \"o://inner.zip\" \"readWrite\""
  for i in $(seq -w 0 599); do
    echo "fs file \"i://w$i.txt\" write \"$line $i\""
  done
} > "$work/inner.ks"
{
  echo "al mount \"zip\" \"h\" \"$work/host.zip\" \"readWrite\""
  for i in $(seq -w 0 599); do
    echo "fs file \"h://w$i.txt\" write \"$line $i\""
  done
} > "$work/host.ks"
python3 "$here/alternate_usage.py" --runs 3 --target 2 "zip mount: 600 writes of a line into a 4 MiB zip" \
  "kestrun-run: a zip inside a zip" "$kestrun '$work/inner.ks'" \
  "kestrun-run: a host zip" "$kestrun '$work/host.ks'" \
  --before "cp '$work/outer0.zip' '$work/outer.zip'; cp '$work/inner0.zip' '$work/host.zip'"
cp "$work/outer0.zip" "$work/outer.zip"
cp "$work/inner0.zip" "$work/host.zip"
$kestrun "$work/inner.ks" >/dev/null
$kestrun "$work/host.ks" >/dev/null
python3 -c "
import io, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as o, zipfile.ZipFile(io.BytesIO(o.read('inner.zip'))) as i, zipfile.ZipFile(sys.argv[2]) as h:
    assert o.testzip() is None and i.testzip() is None and h.testzip() is None
    assert i.namelist() == h.namelist() and len(i.namelist()) == 604
    assert all(i.read(n) == h.read(n) for n in i.namelist())
" "$work/outer.zip" "$work/host.zip"

cat > "$work/py.py" <<'PY'
import sys, zipfile, pathlib
zip_name, folder = sys.argv[1:3]
with zipfile.ZipFile(zip_name, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for f in sorted(pathlib.Path(folder).glob("*.bin")):
        z.write(f, f.name)
PY
printf '%-40s %7s ms\n' "python zipfile write, level 9 (one run)" "$(millis python3 "$work/py.py" "$work/p.zip" "$work/src")"
printf '%-40s %9s bytes\n' "size: zip mount" "$(stat -c %s "$work/k.zip")"
printf '%-40s %9s bytes\n' "size: ps writer" "$(stat -c %s "$work/w.zip")"
printf '%-40s %9s bytes\n' "size: zip -9" "$(stat -c %s "$work/z.zip")"
printf '%-40s %9s bytes\n' "size: python zipfile" "$(stat -c %s "$work/p.zip")"
