# bench/image_peers.bash: sourced by bench/kiv_image.sh and
# bench/image_commands.sh, which set ours beside ImageMagick like with like:
# - in-process figures (a benchmark's CPU time per iteration) beside
#   ImageMagick's own time per picture: one convert of n pictures, each read,
#   converted, written and deleted before the next is read (so one picture is
#   held at a time), less one convert of a single picture, per further
#   picture;
# - whole processes (kestrun-run on a script) beside whole convert runs:
#   CPU (user + system), wall time and peak memory (maximum resident set);
# - PNGs written as ImageMagick's PNG64 at -quality 15: 16-bit RGBA at zlib
#   level 1 with adaptive filters, as ours;
# - several rounds that alternate ours and ImageMagick (each round swaps
#   which goes first), reported as min/median/max of each side and the ratio
#   of ours to ImageMagick's minima, medians and maxima (as
#   bench/alternate.py prints it); a target holds when the median ratio is
#   within it.

# The real ImageMagick, not a wrapper in front of it.
im=""
for c in convert-im6.q16 /usr/bin/convert magick convert; do
  if command -v "$c" >/dev/null 2>&1; then im=$(command -v "$c"); break; fi
done
[ -n "$im" ] || { echo "$(basename "$0"): ImageMagick's convert is not installed (bench/run installs it)" >&2; exit 1; }
im_version=$("$im" -version | head -1 | cut -d' ' -f2-3)

# measure FILE COMMAND...: runs the command once and appends "cpu_ms wall_ms
# peak_mib" to FILE (the build's bench_usage, bench/usage.cpp); a failing
# command ends the benchmark.
usage="$build/bin/bench_usage"
[ -x "$usage" ] || { echo "$(basename "$0"): $usage is missing; run bench/run" >&2; exit 1; }
measure() {
  local file=$1 out
  shift
  out=$("$usage" "$@" 2>"$file.err") || {
    echo "$(basename "$0"): failed: $*" >&2
    cat "$file.err" >&2
    exit 1
  }
  echo "$out" >>"$file"
  rm -f "$file.err"
}

# column FILE N: the Nth figure of each line.
column() { awk -v n="$2" '{ print $n }' "$1"; }

# stats: min/median/max of the figures on standard input.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f/%.1f/%.1f", v[1], m, v[NR] }'
}

# ratios OURS-FILE PEER-FILE N: the Nth figures of ours over the peer's, as
# "min/median/max" of the ratios of the two sides' minima, medians and maxima.
ratios() {
  local a b
  a=$(column "$1" "$3" | stats)
  b=$(column "$2" "$3" | stats)
  awk -v a="$a" -v b="$b" 'BEGIN {
    split(a, x, "/"); split(b, y, "/")
    for (i = 1; i <= 3; i++) {
      if (y[i] > 0) printf "%.2f", x[i] / y[i]; else printf "-"
      printf i < 3 ? "/" : "x"
    } }'
}

# target LABEL OURS-FILE PEER-FILE N TARGET: one line with the ratios of the
# Nth figures and whether the median ratio is within TARGET.
target() {
  local r
  r=$(ratios "$2" "$3" "$4")
  awk -v label="$1" -v r="$r" -v t="$5" 'BEGIN {
    split(r, v, "/")
    printf "%s: %s (target at most %.1fx: %s)\n", label, r, t, (v[2] + 0 <= t + 0 ? "met" : "MISSED") }'
}

# per_picture FILE N INPUT OUTPUT-ARGS...: ImageMagick's CPU time per picture
# for one round, appended to FILE: convert over N copies of INPUT (each
# followed by OUTPUT-ARGS, which end in a "-write", and "+delete") less
# convert over one, divided by N - 1 (N at least 2). A 1 x 1 canvas ends
# both runs, as convert wants an image left to write.
per_picture() {
  local file=$1 n=$2 input=$3
  shift 3
  local many=() i
  for ((i = 0; i < n; i++)); do many+=("$input" "$@" +delete); done
  local one_file many_file
  one_file=$(mktemp)
  many_file=$(mktemp)
  measure "$one_file" "$im" "$input" "$@" +delete xc: null:
  measure "$many_file" "$im" "${many[@]}" xc: null:
  awk -v a="$(column "$many_file" 1)" -v b="$(column "$one_file" 1)" -v n="$n" \
    'BEGIN { printf "%.1f\n", (a - b) / (n - 1) }' >>"$file"
  rm -f "$one_file" "$many_file"
}

# alternate_rounds N: calls ours_round and im_round N times, swapping which
# goes first each round so that a change in the machine's load falls on both.
alternate_rounds() {
  local r
  for ((r = 0; r < $1; r++)); do
    if ((r % 2 == 0)); then
      ours_round
      im_round
    else
      im_round
      ours_round
    fi
  done
}
