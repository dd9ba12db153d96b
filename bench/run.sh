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

# The best of N runs of a command: "SECONDS PEAK_KIB", its wall time (the shortest)
# and its peak resident memory (the largest). A run that fails stops the benchmarks
# with what it said.
best_of() {
  local runs=$1 best="" memory="" line
  shift
  for ((run = 0; run < runs; run++)); do
    rm -f "$data"/out.*
    if ! /usr/bin/time -f "%e %M" -o "$data/time.txt" "$@" >/dev/null 2>"$data/errors.txt"; then
      echo "bench: this failed: $*" >&2
      cat "$data/errors.txt" >&2
      exit 1
    fi
    line=$(tail -1 "$data/time.txt")
    if [ -z "$best" ] || awk -v s="${line% *}" -v b="$best" 'BEGIN { exit !(s < b) }'; then
      best=${line% *}
    fi
    if [ -z "$memory" ] || [ "${line#* }" -gt "$memory" ]; then memory=${line#* }; fi
  done
  rm -f "$data"/out.*
  echo "$best $memory"
}

result=$(best_of 3 "$build/renderer/brisdale" render "$input" "$data/out.wav" --offset-ms 100 --quiet --overwrite)
brisdale_s=${result% *}
result=$(best_of 3 sox "$input" "$data/out.wav" delay 0.1 0.1)
sox_s=${result% *}
awk -v b="$brisdale_s" -v s="$sox_s" 'BEGIN {
  printf "brisdale render  %.2f s\nsox delay        %.2f s\nratio            %.2fx (aim: at most 1.2x)\n", b, s, b / s
}'

echo
echo "== brisdale render --offset-ms 100 against ffmpeg -af adelay=100:all=1 (2 hours, 48000 Hz stereo)"
long=$data/in-2h.wav
if [ ! -f "$long" ]; then
  sox -n -r 48000 -c 2 -b 16 "$long" synth 7200 sine 440 sine 660 vol 0.5
fi
result=$(best_of 3 "$build/renderer/brisdale" render "$long" "$data/out.wav" --offset-ms 100 --quiet --overwrite)
read -r b_s b_kb <<<"$result"
result=$(best_of 3 ffmpeg -v error -y -i "$long" -af adelay=100:all=1 "$data/out.wav")
read -r f_s f_kb <<<"$result"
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
  result=$(best_of 1 "$build/renderer/brisdale" render "$data/in-2h.$container" "$data/out.$container" \
    --offset-ms -120 --select 00:00:05.000-01:59:00.000 --front 3 --back 3 --quiet --overwrite)
  awk -v c="$container" -v s="${result% *}" -v m="${result#* }" 'BEGIN { printf "%s  %7.1f s  peak %5.1f MiB\n", c, s, m / 1024 }'
done
