#!/usr/bin/env bash
# The fuzzers: builds one (clang, libFuzzer, ASan + UBSan) in build/fuzz, replays every
# input that ever found a fault in it, then fuzzes.
#
#   fuzz/run.sh [seconds]           the host-boundary fuzzer for that long (default 600)
#   fuzz/run.sh --ci                its fixed, bounded run (same inputs every time), as CI does
#   fuzz/run.sh media [seconds|--ci]  the same for the media-boundary fuzzer
#
# host: every host answer to the plug-in from the fuzz input; seeds in fuzz/corpus,
# regression inputs in fuzz/regressions. media: the fuzz input opened as a sound file
# or video from memory and read as the render and the measurement read it; seeds in
# fuzz/media-corpus (tiny real files of each container, fuzz/media-corpus.sh makes
# them), regression inputs in fuzz/media-regressions.
#
# New inputs go to build/fuzz/corpus or build/fuzz/media/corpus (not to the committed
# seeds); a fault leaves its input in artifacts/ beside it. Copy such an input into the
# fuzzer's regressions folder under a name that says what it found, so that every
# later run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

name=host
if [ "${1:-}" = media ] || [ "${1:-}" = host ]; then
  name=$1
  shift
fi
mode=${1:-600}

if [ "$name" = host ]; then
  target=host_boundary_fuzzer
  seeds=fuzz/corpus
  regressions_dir=fuzz/regressions
  # Host sessions are short; the host's memory is bounded, so only the plug-in can make
  # an input slow or large.
  limits=(-timeout=10 -rss_limit_mb=1024 -max_len=1024)
  ci_runs=${BRISDALE_FUZZ_RUNS:-250000}
else
  target=media_boundary_fuzzer
  seeds=fuzz/media-corpus
  regressions_dir=fuzz/media-regressions
  # Inputs as long as the largest seed. Every input opens the libraries' demuxers and
  # decoders several times, so a run is a few hundred times slower than the host's.
  limits=(-timeout=20 -rss_limit_mb=2048)
  ci_runs=${BRISDALE_MEDIA_FUZZ_RUNS:-4000}
  # A smaller quarantine than ASan's 256 MB: FFmpeg allocates and frees large buffers
  # at every open, and fresh pages for each would make the run several times slower.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
fi

cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DBRISDALE_FUZZ=ON >/dev/null
cmake --build build/fuzz --target "$target" -j"$jobs" >/dev/null
fuzzer=build/fuzz/fuzz/$target
# The host fuzzer's work goes to build/fuzz, the media fuzzer's to build/fuzz/media.
if [ "$name" = host ]; then work=build/fuzz; else work=build/fuzz/media; fi
mkdir -p "$work/corpus" "$work/artifacts"

# Each regression input once: it must now pass, quickly and in modest memory.
shopt -s nullglob
regressions=("$regressions_dir"/*)
shopt -u nullglob
if [ ${#regressions[@]} -gt 0 ]; then
  echo "fuzz ($name): replaying ${#regressions[@]} regression inputs" >&2
  "$fuzzer" "${limits[@]}" "${regressions[@]}" >"$work/regressions.log" 2>&1 || {
    tail -40 "$work/regressions.log" >&2
    echo "fuzz ($name): a regression input fails again ($work/regressions.log)" >&2
    exit 1
  }
fi

common=("${limits[@]}" -print_final_stats=1 -artifact_prefix="$work/artifacts/")
if [ "$mode" = "--ci" ]; then
  # A fresh scratch corpus each time, seeded from the committed one, and a fixed seed:
  # the same executions on every run.
  rm -rf "$work/ci-corpus" && mkdir -p "$work/ci-corpus"
  echo "fuzz ($name): bounded run (-runs=$ci_runs)" >&2
  "$fuzzer" "${common[@]}" -seed=1 -runs="$ci_runs" "$work/ci-corpus" "$seeds" >"$work/ci.log" 2>&1 || {
    tail -60 "$work/ci.log" >&2
    echo "fuzz ($name): the bounded run found a fault ($work/ci.log, $work/artifacts)" >&2
    exit 1
  }
  grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' "$work/ci.log" >&2
  # Coverage reached: the last status line's edges (cov) and features (ft).
  grep -E '^#[0-9]+' "$work/ci.log" | tail -1 >&2
else
  echo "fuzz ($name): fuzzing for $mode s" >&2
  "$fuzzer" "${common[@]}" -max_total_time="$mode" -fork="$jobs" "$work/corpus" "$seeds"
fi
