#!/usr/bin/env bash
# `brisdale measure` against ffmpeg's own plain decode of the same clip, side by side:
# a generated 90-second 1080p sync-test clip at 29.97 fps (H.264 and AAC, a moving
# test picture with a flash box in one corner and a beep for each flash), measured
# with `brisdale measure CLIP --quiet` and decoded with `ffmpeg -i CLIP -f null -`,
# best of three runs each. Builds brisdale in build/native; the clip stays in
# build/native/bench-data.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/native
cd "$root"

[ -d "$build" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target brisdale -j"$(nproc)" >/dev/null

data=$build/bench-data
mkdir -p "$data"
clip=$data/measure-1080p.mp4
if [ ! -f "$clip" ]; then
  echo "bench: making $clip (a few minutes)"
  # A flash 41 frames apart, two frames long; its beep 60 ms long at the same time.
  ffmpeg -v error -y \
    -f lavfi -i "testsrc2=s=1920x1080:r=30000/1001:d=90,format=yuv420p,drawbox=x=iw*0.8:y=ih*0.8:w=iw*0.15:h=ih*0.15:color=white:t=fill:enable='lt(mod(n,41),2)'" \
    -f lavfi -i "aevalsrc='0.5*sin(2*PI*1000*t)*lt(mod(t*30000/1001,41)/(30000/1001),0.06)':s=48000:d=90" \
    -c:v libx264 -preset veryfast -crf 20 -c:a aac -b:a 128k -shortest "$clip"
fi

# The shortest wall time of N runs of a command. A run that fails stops the benchmark
# with what it said.
best_of() {
  local runs=$1 best="" seconds
  shift
  for ((run = 0; run < runs; run++)); do
    if ! /usr/bin/time -f "%e" -o "$data/time.txt" "$@" >/dev/null 2>"$data/errors.txt"; then
      echo "bench: this failed: $*" >&2
      cat "$data/errors.txt" >&2
      exit 1
    fi
    seconds=$(tail -1 "$data/time.txt")
    if [ -z "$best" ] || awk -v s="$seconds" -v b="$best" 'BEGIN { exit !(s < b) }'; then best=$seconds; fi
  done
  echo "$best"
}

echo "== brisdale measure against ffmpeg -f null (90 s, 1920x1080 H.264 at 29.97 fps, AAC)"
# Taken in turns, so that a machine busy with something else slows both alike.
measure_s=""
ffmpeg_s=""
for ((turn = 0; turn < 3; turn++)); do
  m=$(best_of 1 "$build/renderer/brisdale" measure "$clip" --quiet)
  f=$(best_of 1 ffmpeg -v error -i "$clip" -f null -)
  if [ -z "$measure_s" ] || awk -v s="$m" -v b="$measure_s" 'BEGIN { exit !(s < b) }'; then measure_s=$m; fi
  if [ -z "$ffmpeg_s" ] || awk -v s="$f" -v b="$ffmpeg_s" 'BEGIN { exit !(s < b) }'; then ffmpeg_s=$f; fi
done
awk -v m="$measure_s" -v f="$ffmpeg_s" 'BEGIN {
  printf "brisdale measure  %6.2f s\nffmpeg -f null    %6.2f s\nratio             %6.2fx (aim: at most 0.8x)\n", m, f, m / f
}'
