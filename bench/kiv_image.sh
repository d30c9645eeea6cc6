#!/usr/bin/env bash
# bench/kiv_image.sh BUILD: an 800 x 480 PNG to a 16-bit run-length pad image
# and back (kiv_image_bench), side by side with ImageMagick's convert to an
# RGB565 bitmap and back, on the same two pictures: a flat pad screen and a
# photo-like plasma. The ImageMagick figures include starting the program,
# which is what a user pays for each picture converted that way. Then the
# plasma with a clear panel through a kiv overlay as a transparent
# KT_16BPP_BGR565 image, beside ImageMagick's RGB565 bitmap of it.
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bench}
bench="$build/bin/kiv_image_bench"
runs=${KIV_BENCH_RUNS:-20}
[ -x "$bench" ] || { echo "kiv_image.sh: $bench is missing; run bench/run" >&2; exit 1; }

# The real ImageMagick, not a wrapper in front of it.
im=""
for c in convert-im6.q16 /usr/bin/convert magick convert; do
  if command -v "$c" >/dev/null 2>&1; then im=$(command -v "$c"); break; fi
done
[ -n "$im" ] || { echo "kiv_image.sh: ImageMagick's convert is not installed (bench/run installs it)" >&2; exit 1; }

work="$build/tmp/kiv_image_bench"
mkdir -p "$work"
"$im" -size 800x480 gradient:'#142878'-'#8cb4f0' -fill white -draw 'rectangle 41,301 379,439' \
  -fill orange -draw 'circle 600,200 680,200' "PNG24:$work/screen.png"
"$im" -seed 7 -size 800x480 plasma:fractal "PNG24:$work/plasma.png"

csv=$(KIV_BENCH_PNGS="$work/screen.png:$work/plasma.png" "$bench" --benchmark_format=csv 2>/dev/null)
ours() { # name -> milliseconds per iteration
  echo "$csv" | awk -F, -v n="\"$1\"" '$1 == n { printf "%.2f", $3 }'
}
counter() { # name column -> value of a counter column of the CSV header
  echo "$csv" | awk -F, -v n="\"$1\"" -v c="$2" '
    /^name,/ { for (i = 1; i <= NF; i++) if ($i == c || $i == "\"" c "\"") col = i }
    $1 == n && col { printf "%d", $col }'
}
timed() { # command... -> milliseconds per run, over $runs runs
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  awk -v t=$((end - start)) -v r="$runs" 'BEGIN { printf "%.2f", t / r / 1e6 }'
}

printf '%-8s %12s %12s %12s %12s %10s %10s\n' picture "kiv encode" "IM to 565" "kiv decode" "IM to PNG" "kiv bytes" "bmp bytes"
for p in screen plasma; do
  im_to=$(timed "$im" "$work/$p.png" -define bmp:subtype=RGB565 "$work/$p.bmp")
  im_back=$(timed "$im" "$work/$p.bmp" "PNG48:$work/$p.back.png")
  printf '%-8s %10s ms %10s ms %10s ms %10s ms %10s %10s\n' "$p" \
    "$(ours "PngToRlePadImage/$p.png")" "$im_to" "$(ours "RlePadImageToPng/$p.png")" "$im_back" \
    "$(counter "PngToRlePadImage/$p.png" kiv_bytes)" "$(stat -c %s "$work/$p.bmp")"
done
echo "(kiv: pad image with 16-bit RLE data; IM: $($im -version | head -1 | cut -d' ' -f2-3), $runs runs each, program start included)"

# The plasma with a clear panel through a kiv overlay as a transparent
# KT_16BPP_BGR565 image (the search for an unused colour included), beside
# ImageMagick's RGB565 bitmap of the same PNG (which keeps no alpha in 565).
"$im" -seed 7 -size 800x480 plasma:fractal -alpha set -region 340x140+41+301 -alpha transparent +region \
  "PNG32:$work/plasma-clear.png"
overlay_csv=$(KIV_OVERLAY_BENCH_PNGS="$work/plasma-clear.png" "$bench" --benchmark_filter=KivOverlay \
  --benchmark_format=csv 2>/dev/null)
overlay_ms=$(echo "$overlay_csv" | awk -F, '$1 == "\"KivOverlay16BppBgr565Transparent/plasma-clear.png\"" { printf "%.2f", $3 }')
overlay_bytes=$(echo "$overlay_csv" | awk -F, '
  /^name,/ { for (i = 1; i <= NF; i++) if ($i == "kiv_bytes" || $i == "\"kiv_bytes\"") col = i }
  $1 == "\"KivOverlay16BppBgr565Transparent/plasma-clear.png\"" && col { printf "%d", $col }')
overlay_im=$(timed "$im" "$work/plasma-clear.png" -alpha off -define bmp:subtype=RGB565 "$work/plasma-clear.bmp")
printf '%-14s %20s %12s %14s %10s\n' picture "kiv overlay 565+t" "IM to 565" "overlay bytes" "bmp bytes"
printf '%-14s %17s ms %9s ms %14s %10s\n' plasma-clear "$overlay_ms" "$overlay_im" "$overlay_bytes" \
  "$(stat -c %s "$work/plasma-clear.bmp")"

# ImageMagick without its program start: one convert reads the PNG $warm
# times and writes as many RGB565 bitmaps, another reads it once; the
# difference per further picture is what the conversion itself costs there.
# CPU time (user + system, best of three) on both sides, as other work on the
# machine stretches wall-clock times.
warm=${KIV_BENCH_WARM:-20}
cpu_ms() { # command... -> CPU milliseconds of one run, best of three
  local TIMEFORMAT='%U %S' best="" t
  for _ in 1 2 3; do
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.1f", ($1 + $2) * 1000 }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
ours_cpu() { # name -> CPU milliseconds per iteration
  echo "$csv" | awk -F, -v n="\"$1\"" '$1 == n { printf "%.2f", $4 }'
}
mkdir -p "$work/warm"
printf '%-8s %16s %16s %8s\n' picture "kiv encode cpu" "IM warm cpu" ratio
for p in screen plasma; do
  inputs=()
  for ((i = 0; i < warm; i++)); do inputs+=("$work/$p.png"); done
  one=$(cpu_ms "$im" "$work/$p.png" -define bmp:subtype=RGB565 "$work/warm/$p.bmp")
  many=$(cpu_ms "$im" "${inputs[@]}" -define bmp:subtype=RGB565 "$work/warm/$p.bmp")
  im_warm=$(awk -v a="$many" -v b="$one" -v n="$warm" 'BEGIN { printf "%.2f", (a - b) / (n - 1) }')
  kiv=$(ours_cpu "PngToRlePadImage/$p.png")
  printf '%-8s %13s ms %13s ms %7sx\n' "$p" "$kiv" "$im_warm" \
    "$(awk -v a="$kiv" -v b="$im_warm" 'BEGIN { printf "%.2f", a / b }')"
done
rm -rf "$work/warm"
echo "(IM warm: one convert of $warm pictures less one of a single picture, per further picture)"
