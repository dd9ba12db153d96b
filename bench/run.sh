#!/usr/bin/env bash
# The benchmarks, in one run:
#   1. FilterProc per frame (29.97 fps, 48000 Hz stereo) against memcpy of the same
#      bytes, through the reference host with call recording off;
#   2. `brisdale render --offset-ms 100` on a generated 10-minute 48000 Hz stereo WAV
#      against `sox in.wav out.wav delay 0.1 0.1`, best of three runs each;
#   3. the same on a generated 2-hour WAV (1.4 GB) against
#      `ffmpeg -i in.wav -af adelay=100:all=1 out.wav`: wall time and peak memory,
#      best of three runs each;
#   4. with --video only (it takes minutes to make and render): a generated 2-hour
#      video at 29.97 fps, H.264 and AAC, as MKV and as MP4, through
#      `brisdale render --offset-ms -120 --select ... --front 3 --back 3`.
# Builds what it needs in build/native; the generated inputs stay in
# build/native/bench-data. Other arguments go to the Google Benchmark program (e.g.
# --benchmark_filter=offset).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/native
cd "$root"

[ -d "$build/bench" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target filter_proc_bench brisdale -j"$(nproc)" >/dev/null

video=false
args=()
for arg in "$@"; do
  if [ "$arg" = --video ]; then video=true; else args+=("$arg"); fi
done
set -- "${args[@]+"${args[@]}"}"

echo "== FilterProc per frame, against memcpy"
"$build/bench/filter_proc_bench" "$@"

echo
echo "== brisdale render --offset-ms 100 against sox delay 0.1 0.1 (10 minutes, 48000 Hz stereo)"
data=$build/bench-data
mkdir -p "$data"
input=$data/in-10min.wav
if [ ! -f "$input" ]; then
  sox -n -r 48000 -c 2 -b 16 "$input" synth 600 sine 440 sine 660 vol 0.5
fi

# Best of three wall-clock seconds of a command.
best_of_three() {
  local best="" start end seconds
  for _ in 1 2 3; do
    rm -f "$data/out.wav"
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v s="$seconds" -v b="$best" 'BEGIN { exit !(s < b) }'; then
      best=$seconds
    fi
  done
  awk -v b="$best" 'BEGIN { printf "%.3f", b }' 
}

brisdale_s=$(best_of_three "$build/renderer/brisdale" render "$input" "$data/out.wav" --offset-ms 100 --quiet)
sox_s=$(best_of_three sox "$input" "$data/out.wav" delay 0.1 0.1)
rm -f "$data/out.wav"
awk -v b="$brisdale_s" -v s="$sox_s" 'BEGIN {
  printf "brisdale render  %.3f s\nsox delay        %.3f s\nratio            %.2fx (aim: at most 1.2x)\n", b, s, b / s
}' 

# Wall seconds and peak resident kilobytes of a command, best of three (by time).
best_of_three_with_memory() {
  local best="" memory="" line
  for _ in 1 2 3; do
    rm -f "$data/out.wav"
    /usr/bin/time -f "%e %M" -o "$data/time.txt" "$@" >/dev/null 2>&1
    line=$(tail -1 "$data/time.txt")
    if [ -z "$best" ] || awk -v s="${line% *}" -v b="$best" 'BEGIN { exit !(s < b) }'; then
      best=${line% *}
    fi
    if [ -z "$memory" ] || [ "${line#* }" -gt "$memory" ]; then memory=${line#* }; fi
  done
  echo "$best $memory"
}

echo
echo "== brisdale render --offset-ms 100 against ffmpeg -af adelay=100:all=1 (2 hours, 48000 Hz stereo)"
long=$data/in-2h.wav
if [ ! -f "$long" ]; then
  sox -n -r 48000 -c 2 -b 16 "$long" synth 7200 sine 440 sine 660 vol 0.5
fi
read -r b_s b_kb < <(best_of_three_with_memory "$build/renderer/brisdale" render "$long" "$data/out.wav" --offset-ms 100 --quiet)
read -r f_s f_kb < <(best_of_three_with_memory ffmpeg -v error -y -i "$long" -af adelay=100:all=1 "$data/out.wav")
rm -f "$data/out.wav"
awk -v b="$b_s" -v f="$f_s" -v bm="$b_kb" -v fm="$f_kb" 'BEGIN {
  printf "brisdale render  %7.2f s  peak %5.1f MiB\nffmpeg adelay    %7.2f s  peak %5.1f MiB\nratio            %7.2fx (aim: at most 0.5x)\n", b, bm / 1024, f, fm / 1024, b / f
}'

$video || exit 0
echo
echo "== brisdale render on a 2-hour video (29.97 fps H.264, 48000 Hz stereo AAC)"
mp4=$data/in-2h.mp4
if [ ! -f "$mp4" ]; then
  ffmpeg -v error -f lavfi -i color=s=64x36:r=30000/1001:d=7200 -f lavfi -i "sine=r=48000:d=7200" -ac 2 \
    -c:v libx264 -preset ultrafast -g 60 -c:a aac "$mp4"
fi
[ -f "$data/in-2h.mkv" ] || ffmpeg -v error -i "$mp4" -c copy "$data/in-2h.mkv"
for container in mkv mp4; do
  /usr/bin/time -f "%e %M" -o "$data/time.txt" "$build/renderer/brisdale" render "$data/in-2h.$container" \
    "$data/out.$container" --offset-ms -120 --select 00:00:05.000-01:59:00.000 --front 3 --back 3 --quiet \
    >/dev/null 2>&1
  line=$(tail -1 "$data/time.txt")
  rm -f "$data/out.$container"
  awk -v c="$container" -v s="${line% *}" -v m="${line#* }" 'BEGIN { printf "%s  %7.1f s  peak %5.1f MiB\n", c, s, m / 1024 }'
done
