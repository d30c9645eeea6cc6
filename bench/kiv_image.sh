#!/usr/bin/env bash
# bench/kiv_image.sh BUILD: pad images beside ImageMagick, like with like
# (bench/image_peers.bash says how), on a flat 800 x 480 pad screen, an
# 800 x 480 photo-like plasma and a 4096 x 4096 plasma.
# - In-process, CPU per picture: PNG to a 16-bit run-length pad image beside
#   ImageMagick's PNG to RGB565 bitmap; the pad image back to PNG beside the
#   RGB565 bitmap to PNG64 at -quality 15 (16-bit RGBA, zlib level 1,
#   adaptive filters: what ours writes); the plasma with a clear panel
#   through a kiv overlay as a transparent KT_16BPP_BGR565 image (the search
#   for an unused colour included) beside its RGB565 bitmap.
# - Whole process: kestrun-run turning the 4096 x 4096 pad image file into
#   a PNG file ("image parse", "image generate png") beside convert turning
#   the RGB565 bitmap into a PNG64 at -quality 15: CPU, wall time and peak
#   memory. Its CPU and peak memory ratios are the targets of the PNG
#   export, printed last: CPU at most 1.0x, peak memory at most 1.2x.
# KIV_BENCH_ROUNDS rounds (default 5) alternate ours and ImageMagick;
# KIV_BENCH_WARM (default 10) pictures make ImageMagick's per-picture figure.
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bench}
bench="$build/bin/kiv_image_bench"
host="$build/bin/kestrun-run"
rounds=${KIV_BENCH_ROUNDS:-5}
warm=${KIV_BENCH_WARM:-10}
for b in "$bench" "$host"; do
  [ -x "$b" ] || { echo "kiv_image.sh: $b is missing; run bench/run" >&2; exit 1; }
done
# shellcheck source=image_peers.bash
. "$(dirname "$0")/image_peers.bash"

work="$build/tmp/kiv_image_bench"
rm -rf "$work"
mkdir -p "$work/figures"
"$im" -size 800x480 gradient:'#142878'-'#8cb4f0' -fill white -draw 'rectangle 41,301 379,439' \
  -fill orange -draw 'circle 600,200 680,200' "PNG24:$work/screen.png"
"$im" -seed 7 -size 800x480 plasma:fractal "PNG24:$work/plasma.png"
"$im" -seed 7 -size 800x480 plasma:fractal -alpha set -region 340x140+41+301 -alpha transparent +region \
  "PNG32:$work/plasma-clear.png"
"$im" -seed 7 -size 4096x4096 plasma:fractal "PNG24:$work/big.png"
for p in screen plasma big; do
  "$im" "$work/$p.png" -define bmp:subtype=RGB565 "$work/$p.bmp"
done

# The 4096 x 4096 pad image, made by the image commands: the PNG's pixels in
# 16BPPBGR565, run-length coded like the bench's pad images.
cat >"$work/make-kiv.ks" <<EOF
fs file "$work/big.png" read
image parse "png" \$result
image \$result data encode "16BPPBGR565"
rle encode \$result 16 16 \$AFFE
kiv header data rle create 16 16 \$AFFE \$result
kiv header image _16Bpp565 create 4096 4096 \$result
kiv create \$result
fs file "$work/big.kiv" write \$result
EOF
"$host" "$work/make-kiv.ks" --quiet >/dev/null
cat >"$work/to-png.ks" <<EOF
fs file "$work/big.kiv" read
image parse "kiv" \$result
image \$result generate png
fs file "$work/big.ours.png" write \$result
EOF

ours_cpu() { # CSV name -> CPU milliseconds per iteration
  awk -F, -v n="\"$1\"" '$1 == n { printf "%.1f\n", $4 }'
}
f="$work/figures"
ours_round() {
  local csv big_csv p
  csv=$(KIV_BENCH_PNGS="$work/screen.png:$work/plasma.png" KIV_OVERLAY_BENCH_PNGS="$work/plasma-clear.png" \
    "$bench" --benchmark_filter='PngToRlePadImage|RlePadImageToPng|KivOverlay' --benchmark_format=csv 2>/dev/null)
  big_csv=$(KIV_BENCH_PNGS="$work/big.png" KIV_OVERLAY_BENCH_PNGS="" "$bench" --benchmark_filter='RlePadImageToPng' \
    --benchmark_format=csv 2>/dev/null)
  for p in screen plasma; do
    echo "$csv" | ours_cpu "PngToRlePadImage/$p.png" >>"$f/encode-$p.ours"
    echo "$csv" | ours_cpu "RlePadImageToPng/$p.png" >>"$f/decode-$p.ours"
  done
  echo "$big_csv" | ours_cpu "RlePadImageToPng/big.png" >>"$f/decode-big.ours"
  echo "$csv" | ours_cpu "KivOverlay16BppBgr565Transparent/plasma-clear.png" >>"$f/overlay.ours"
  measure "$f/whole.ours" "$host" "$work/to-png.ks" --quiet
}
im_round() {
  local p
  for p in screen plasma; do
    per_picture "$f/encode-$p.im" "$warm" "$work/$p.png" -define bmp:subtype=RGB565 -write "$work/$p.im.bmp"
    per_picture "$f/decode-$p.im" "$warm" "$work/$p.bmp" -quality 15 -write "PNG64:$work/$p.im.png"
  done
  per_picture "$f/decode-big.im" 3 "$work/big.bmp" -quality 15 -write "PNG64:$work/big.im.png"
  per_picture "$f/overlay.im" "$warm" "$work/plasma-clear.png" -alpha off -define bmp:subtype=RGB565 \
    -write "$work/plasma-clear.im.bmp"
  measure "$f/whole.im" "$im" "$work/big.bmp" -quality 15 "PNG64:$work/big.im.png"
}
alternate_rounds "$rounds"

row() { # label ours-file im-file [column]
  local c=${4:-1}
  printf '%-34s %22s %22s %17s\n' "$1" "$(column "$2" "$c" | stats)" "$(column "$3" "$c" | stats)" \
    "$(ratios "$2" "$3" "$c")"
}
echo "In-process, CPU ms per picture (min/median/max of $rounds rounds; ImageMagick: $warm pictures less one)"
printf '%-34s %22s %22s %17s\n' conversion ours ImageMagick ratio
row "screen: PNG to pad image / 565" "$f/encode-screen.ours" "$f/encode-screen.im"
row "plasma: PNG to pad image / 565" "$f/encode-plasma.ours" "$f/encode-plasma.im"
row "screen: pad image / 565 to PNG" "$f/decode-screen.ours" "$f/decode-screen.im"
row "plasma: pad image / 565 to PNG" "$f/decode-plasma.ours" "$f/decode-plasma.im"
row "4096 plasma: pad image / 565 to PNG" "$f/decode-big.ours" "$f/decode-big.im"
row "plasma-clear: overlay 565+t / 565" "$f/overlay.ours" "$f/overlay.im"
echo "(the 4096 x 4096 figure of ImageMagick: 3 pictures less one)"
echo
echo "Whole process, 4096 x 4096 pad image to PNG: kestrun-run beside convert 565 BMP -quality 15 PNG64"
printf '%-34s %22s %22s %17s\n' figure ours ImageMagick ratio
row "CPU ms" "$f/whole.ours" "$f/whole.im" 1
row "wall ms" "$f/whole.ours" "$f/whole.im" 2
row "peak memory MiB" "$f/whole.ours" "$f/whole.im" 3
printf '%-34s %22s %22s\n' "PNG bytes" "$(stat -c %s "$work/big.ours.png")" "$(stat -c %s "$work/big.im.png")"
printf '%-34s %22s %22s\n' "input bytes (pad image / BMP)" "$(stat -c %s "$work/big.kiv")" \
  "$(stat -c %s "$work/big.bmp")"
echo "(ImageMagick: $im_version; ours writes no time stamp or text chunks)"
echo
echo "Targets, 4096 x 4096 pad image to PNG, whole process, ours / convert -quality 15 PNG64 (min/median/max):"
target "  CPU" "$f/whole.ours" "$f/whole.im" 1 1.0
target "  peak memory" "$f/whole.ours" "$f/whole.im" 3 1.2
rm -rf "$work"
