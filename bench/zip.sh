#!/usr/bin/env bash
# bench/zip.sh BUILD: writes 200 entries of 64 KiB into a zip through a zip
# mount and reads them back, beside zip -9 / unzip and Python's zipfile doing
# the same. Each write through the mount rewrites the whole zip (the zip is
# saved on every item), which the figures show against the tools that write
# a zip once.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/out"
# Half compressible: a repeating text line, then random bytes.
line=$(printf 'entry data %.0s' {1..8})
for i in $(seq -w 0 199); do
  { head -c 32768 < <(yes "$line"); head -c 32768 /dev/urandom; } > "$work/src/e$i.bin"
done

millis() { local start; start=$(date +%s%N); "$@" >/dev/null; echo $(( ($(date +%s%N) - start) / 1000000 )); }
run() { "$build/bin/kestrun-run" --quiet "$1" >/dev/null 2>&1; }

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

cat > "$work/py.py" <<'PY'
import sys, zipfile, pathlib
mode, zip_name, folder = sys.argv[1:4]
if mode == "write":
    with zipfile.ZipFile(zip_name, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for f in sorted(pathlib.Path(folder).glob("*.bin")):
            z.write(f, f.name)
else:
    with zipfile.ZipFile(zip_name) as z:
        z.extractall(folder)
PY

printf '%-40s %7s ms\n' "zip mount: 200 writes of 64 KiB" "$(millis run "$work/write.ks")"
unzip -tq "$work/k.zip" >/dev/null || { echo "unzip -t refuses the mount's zip" >&2; exit 1; }
printf '%-40s %7s ms\n' "zip mount: 200 reads" "$(millis run "$work/read.ks")"
diff -r "$work/src" "$work/out" >/dev/null || { echo "read back differs" >&2; exit 1; }
rm -rf "$work/out"/*
printf '%-40s %7s ms\n' "zip -9 (one run)" "$(millis sh -c "cd '$work/src' && zip -9 -q '$work/z.zip' *.bin")"
printf '%-40s %7s ms\n' "unzip" "$(millis unzip -q "$work/z.zip" -d "$work/out")"
rm -rf "$work/out"/*
printf '%-40s %7s ms\n' "python zipfile write (level 9)" "$(millis python3 "$work/py.py" write "$work/p.zip" "$work/src")"
printf '%-40s %7s ms\n' "python zipfile read" "$(millis python3 "$work/py.py" read "$work/p.zip" "$work/out")"
printf '%-40s %7s bytes\n' "size: zip mount" "$(stat -c %s "$work/k.zip")"
printf '%-40s %7s bytes\n' "size: zip -9" "$(stat -c %s "$work/z.zip")"
printf '%-40s %7s bytes\n' "size: python zipfile" "$(stat -c %s "$work/p.zip")"
