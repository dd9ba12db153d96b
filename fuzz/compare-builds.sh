#!/usr/bin/env bash
# The same plug-in in both builds, shown over the whole fuzz corpus: every input of
# fuzz/corpus and fuzz/regressions runs through the host session twice, natively with
# the native plug-in and under Wine with the real build/win32/Brisdale.auf, and the two
# lists of digests (one line per input) must be identical. Needs both trees built
# (tools/test.sh builds them). A difference names the inputs; to see the first step
# where one parts, trace it in both builds and compare:
#   build/native/fuzz/corpus_replay --trace native.txt fuzz/corpus/NAME
#   tools/run-wine.sh build/win32/corpus_replay.exe --trace win32.txt fuzz/corpus/NAME
set -euo pipefail
cd "$(dirname "$0")/.."
folders=(fuzz/corpus fuzz/regressions)
native=build/native/corpus-digests.txt
win32=build/win32/corpus-digests.txt
rm -f "$native" "$win32"
for program in build/native/fuzz/corpus_replay build/win32/corpus_replay.exe; do
  [ -x "$program" ] || {
    echo "compare-builds: $program is missing: build both trees first (tools/test.sh does;" \
         "the replay needs libclang-rt-14-dev, from tools/bootstrap.sh)" >&2
    exit 1
  }
done

build/native/fuzz/corpus_replay "$native" "${folders[@]}"
started=$SECONDS
# One Windows process for every input: each start under emulation costs about 50 s.
tools/run-wine.sh build/win32/corpus_replay.exe "$win32" "${folders[@]}"
echo "compare-builds: the Windows run took $((SECONDS - started)) s" >&2

inputs=$(find "${folders[@]}" -maxdepth 1 -type f | wc -l)
compared=$(wc -l <"$native")
if [ "$compared" -ne "$inputs" ]; then
  echo "compare-builds: $compared digests for $inputs inputs" >&2
  exit 1
fi
if ! diff "$native" "$win32" >&2; then
  echo "compare-builds: FAIL: the native and the Windows build disagree on the inputs above" >&2
  exit 1
fi
echo "compare-builds: $compared inputs compared, native and Windows digests identical" >&2
