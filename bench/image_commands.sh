#!/usr/bin/env bash
# bench/image_commands.sh BUILD: the image commands' chain "image parse png"
# -> "rotate 90" -> "data encode 16BPPBGR565" -> "generate png" beside
# ImageMagick doing the same (read the PNG, rotate by 90, write an RGB565
# bitmap and a PNG64 at -quality 15, which is 16-bit RGBA at zlib level 1
# with adaptive filters as ours), like with like (bench/image_peers.bash says
# how), on photo-like plasmas of 800 x 480 and 4096 x 4096:
# - in-process: image_commands_bench's CPU per chain beside ImageMagick's
#   own time per picture;
# - whole process: kestrun-run on a script of the chain that reads and
#   writes files beside one convert: CPU, wall time and peak memory.
# IMAGE_BENCH_ROUNDS rounds (default 3) alternate ours and ImageMagick;
# ImageMagick's per-picture figure takes IMAGE_BENCH_WARM pictures (default
# 10 at 800 x 480, 3 at 4096 x 4096).
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bench}
bench="$build/bin/image_commands_bench"
host="$build/bin/kestrun-run"
rounds=${IMAGE_BENCH_ROUNDS:-3}
for b in "$bench" "$host"; do
  [ -x "$b" ] || { echo "image_commands.sh: $b is missing; run bench/run" >&2; exit 1; }
done
# shellcheck source=image_peers.bash
. "$(dirname "$0")/image_peers.bash"

work="$build/tmp/image_commands_bench"
rm -rf "$work"
mkdir -p "$work/figures"
sizes=(800x480 4096x4096)
for size in "${sizes[@]}"; do
  "$im" -seed 7 -size "$size" plasma:fractal "PNG24:$work/$size.png"
  cat >"$work/$size.ks" <<EOF
fs file "$work/$size.png" read
image parse "png" \$result
image \$result rotate 90
\$stream \$turned = \$result
image \$turned data encode "16BPPBGR565"
fs file "$work/$size.ours.565" write \$result
image \$turned generate png
fs file "$work/$size.ours.png" write \$result
EOF
done

f="$work/figures"
ours_round() {
  local csv size
  csv=$(IMAGE_BENCH_PNGS="$work/800x480.png:$work/4096x4096.png" "$bench" --benchmark_format=csv 2>/dev/null)
  for size in "${sizes[@]}"; do
    echo "$csv" | awk -F, -v n="\"ParseRotateEncodeGenerate/$size.png\"" '$1 == n { printf "%.1f\n", $4 }' \
      >>"$f/chain-$size.ours"
    measure "$f/whole-$size.ours" "$host" "$work/$size.ks" --quiet
  done
}
im_round() {
  local size warm
  for size in "${sizes[@]}"; do
    warm=${IMAGE_BENCH_WARM:-$([ "$size" = 800x480 ] && echo 10 || echo 3)}
    per_picture "$f/chain-$size.im" "$warm" "$work/$size.png" -rotate 90 -define bmp:subtype=RGB565 \
      -write "$work/$size.im.bmp" -quality 15 -write "PNG64:$work/$size.im.png"
    measure "$f/whole-$size.im" "$im" "$work/$size.png" -rotate 90 -define bmp:subtype=RGB565 \
      -write "$work/$size.im.bmp" -quality 15 "PNG64:$work/$size.im.png"
  done
}
alternate_rounds "$rounds"

row() { # label ours-file im-file column
  printf '%-26s %22s %22s %17s\n' "$1" "$(column "$2" "$4" | stats)" "$(column "$3" "$4" | stats)" \
    "$(ratios "$2" "$3" "$4")"
}
echo "Parse, rotate 90, RGB565 and PNG (min/median/max of $rounds rounds)"
printf '%-26s %22s %22s %17s\n' figure ours ImageMagick ratio
for size in "${sizes[@]}"; do
  row "$size in-process CPU ms" "$f/chain-$size.ours" "$f/chain-$size.im" 1
  row "$size process CPU ms" "$f/whole-$size.ours" "$f/whole-$size.im" 1
  row "$size process wall ms" "$f/whole-$size.ours" "$f/whole-$size.im" 2
  row "$size peak memory MiB" "$f/whole-$size.ours" "$f/whole-$size.im" 3
  printf '%-26s %22s %22s\n' "$size PNG bytes" "$(stat -c %s "$work/$size.ours.png")" \
    "$(stat -c %s "$work/$size.im.png")"
done
echo "(in-process: image_commands_bench beside ImageMagick's time per further picture; ImageMagick: $im_version)"
rm -rf "$work"
