#!/usr/bin/env bash
# bench/image_commands.sh BUILD: the image commands' chain "image parse png"
# -> "rotate 90" -> "data encode 16BPPBGR565" -> "generate png"
# (image_commands_bench) beside ImageMagick's "convert in.png -rotate 90
# out.png" on the same photo-like pictures of 800 x 480 and 4096 x 4096. The
# ImageMagick figures include starting the program.
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bench}
bench="$build/bin/image_commands_bench"
runs=${IMAGE_BENCH_RUNS:-5}
[ -x "$bench" ] || { echo "image_commands.sh: $bench is missing; run bench/run" >&2; exit 1; }

# The real ImageMagick, not a wrapper in front of it.
im=""
for c in convert-im6.q16 /usr/bin/convert magick convert; do
  if command -v "$c" >/dev/null 2>&1; then im=$(command -v "$c"); break; fi
done
[ -n "$im" ] || { echo "image_commands.sh: ImageMagick's convert is not installed (bench/run installs it)" >&2; exit 1; }

work="$build/tmp/image_commands_bench"
mkdir -p "$work"
for size in 800x480 4096x4096; do
  [ -f "$work/$size.png" ] || "$im" -seed 7 -size "$size" plasma:fractal "PNG24:$work/$size.png"
done

csv=$(IMAGE_BENCH_PNGS="$work/800x480.png:$work/4096x4096.png" "$bench" --benchmark_format=csv 2>/dev/null)
ours() { # name -> milliseconds per iteration
  echo "$csv" | awk -F, -v n="\"$1\"" '$1 == n { printf "%.1f", $3 }'
}
timed() { # command... -> milliseconds per run, over $runs runs
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  awk -v t=$((end - start)) -v r="$runs" 'BEGIN { printf "%.1f", t / r / 1e6 }'
}

printf '%-10s %14s %14s %12s %12s\n' picture "kestrun chain" "IM rotate" "our PNG" "IM PNG"
for size in 800x480 4096x4096; do
  im_ms=$(timed "$im" "$work/$size.png" -rotate 90 "$work/$size.im.png")
  printf '%-10s %11s ms %11s ms %12s %12s\n' "$size" "$(ours "ParseRotateEncodeGenerate/$size.png")" "$im_ms" \
    "$(echo "$csv" | awk -F, -v n="\"ParseRotateEncodeGenerate/$size.png\"" '
        /^name,/ { for (i = 1; i <= NF; i++) if ($i == "png_out_bytes" || $i == "\"png_out_bytes\"") col = i }
        $1 == n && col { printf "%d", $col }')" "$(stat -c %s "$work/$size.im.png")"
done
echo "(ours: 16-bit RGBA PNG out, rotate and 565 encode included; IM: $($im -version | head -1 | cut -d' ' -f2-3), 8-bit RGB PNG out, $runs runs each)"
