#!/usr/bin/env bash
# Rebuilds fuzz/media-corpus/: the media fuzzer's seeds, one tiny real file of each
# container the renderer reads (a few frames of a small picture, a little mono sound),
# as ffmpeg writes them. They are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/media-corpus
rm -rf "$out" && mkdir -p "$out"

# Four frames of a 32x24 picture at 10 fps and 0.4 s of 8000 Hz sound; no tags, no
# encoder names, so that the same ffmpeg writes the same bytes.
picture=(-f lavfi -i "testsrc2=size=32x24:rate=10:duration=0.4")
sound=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.4")
plain=(-map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -threads 1)

make() {  # name, then ffmpeg's output options
  local name=$1
  shift
  ffmpeg -v error -nostdin -y "${picture[@]}" "${sound[@]}" "${plain[@]}" "$@" "$out/$name"
}
make_sound() {  # name, then ffmpeg's output options
  local name=$1
  shift
  ffmpeg -v error -nostdin -y "${sound[@]}" "${plain[@]}" "$@" "$out/$name"
}

make mp4-h264-aac.mp4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 16k
make mov-mpeg4-pcm.mov -c:v mpeg4 -q:v 20 -c:a pcm_s16le
make mkv-ffv1-flac.mkv -c:v ffv1 -c:a flac
make webm-vp8-opus.webm -c:v libvpx -b:v 20k -c:a libopus -b:a 16k -ar 48000
make avi-mjpeg-pcm.avi -c:v mjpeg -q:v 20 -pix_fmt yuvj420p -c:a pcm_s16le
make avi-mpeg4-mp3.avi -c:v mpeg4 -q:v 20 -c:a libmp3lame -b:a 16k
make ts-mpeg2-mp2.ts -c:v mpeg2video -q:v 20 -c:a mp2 -b:a 32k -ar 16000
make ogg-theora-vorbis.ogg -c:v libtheora -q:v 1 -c:a libvorbis -q:a 0
make_sound wav-pcm16.wav -c:a pcm_s16le
make_sound flac-16.flac -c:a flac
ls -l "$out"
