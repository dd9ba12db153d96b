#!/usr/bin/env bash
# Builds the measuring page, build/web/measure.html: one file that works opened from
# disk (file://) as well as served, so everything is inside it as classic scripts:
# the measuring core (measure/, compiled to WebAssembly with KISS FFT, the FFT library
# of the native build), the demuxer with its WebAssembly as a data: URL, and the
# page's own script. Needs emscripten, node and npm, and KISS FFT's sources (Debian's
# source package, fetched with apt-get source once; tools/bootstrap.sh enables it).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/web
mkdir -p "$out"
log() { echo "web/build.sh: $*" >&2; }

# The demuxer, at the version the lock file pins.
if [ ! -d web/node_modules/web-demuxer ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  log "npm ci (web/package-lock.json)"
  (cd web && npm ci --no-audit --no-fund --silent)
fi

# KISS FFT's C sources, the same version as the native build's libkissfft-dev.
kiss_version=$(dpkg-query -W -f='${source:Version}' libkissfft-dev)
kiss_dir=$out/kissfft-$kiss_version
if [ ! -f "$kiss_dir/kiss_fftr.c" ]; then
  log "apt-get source kissfft=$kiss_version"
  rm -rf "$out/kissfft-download" && mkdir -p "$out/kissfft-download"
  (cd "$out/kissfft-download" && apt-get source -qq --download-only "kissfft=$kiss_version" >/dev/null 2>&1 &&
     dpkg-source -x --no-check ./*.dsc src >/dev/null) ||
    { log "cannot get KISS FFT's sources: is a deb-src line for Debian's archive set (tools/bootstrap.sh)?"; exit 1; }
  rm -rf "$kiss_dir" && mv "$out/kissfft-download/src" "$kiss_dir" && rm -rf "$out/kissfft-download"
fi

core_sources=(measure/flashes.cpp measure/onsets.cpp measure/flash_beep.cpp measure/correlation.cpp measure/drift.cpp
              measure/fft.cpp measure/report.cpp web/measure_api.cpp)
inputs=("${core_sources[@]}" web/measure.html web/page.js web/assemble.js web/build.sh web/third-party-notices.txt
        "$kiss_dir/kiss_fft.c" "$kiss_dir/kiss_fftr.c" web/package-lock.json)
stamp=$(cat "${inputs[@]}" measure/*.h | sha256sum | cut -c1-16)
if [ -f "$out/measure.html" ] && [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

log "compiling the measuring core to WebAssembly"
export NODE_PATH=/usr/share/nodejs
flags=(-O2 -I. -I"$kiss_dir" -Dkiss_fft_scalar=float -ffile-prefix-map="$PWD"=.)
objects=()
for source in "${core_sources[@]}" "$kiss_dir/kiss_fft.c" "$kiss_dir/kiss_fftr.c"; do
  object=$out/obj/$(basename "$source").o
  mkdir -p "$out/obj"
  case $source in
    *.c) emcc "${flags[@]}" -c "$source" -o "$object" ;;
    *) em++ "${flags[@]}" -std=c++17 -c "$source" -o "$object" ;;
  esac
  objects+=("$object")
done
em++ -O2 "${objects[@]}" -o "$out/measure_core.js" \
  -sSINGLE_FILE=1 -sMODULARIZE=1 -sEXPORT_NAME=BrisdaleCore -sALLOW_MEMORY_GROWTH=1 \
  -sENVIRONMENT=web -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8,lengthBytesUTF8 \
  -sEXPORTED_FUNCTIONS=_malloc,_free

log "assembling $out/measure.html"
node web/assemble.js "$out/measure_core.js" web/node_modules/web-demuxer/dist/web-demuxer.umd.cjs \
  web/node_modules/web-demuxer/dist/wasm-files/web-demuxer.wasm "$out/measure.html.tmp"
mv "$out/measure.html.tmp" "$out/measure.html"

# The notices of what the page carries, with each licence in full.
{
  cat web/third-party-notices.txt
  for part in "KISS FFT:$kiss_dir/COPYING" "KISS FFT:$kiss_dir/LICENSES/BSD-3-Clause" \
              "web-demuxer:web/node_modules/web-demuxer/LICENSE" \
              "FFmpeg (GNU Lesser General Public License 2.1):/usr/share/common-licenses/LGPL-2.1" \
              "musl:/usr/share/emscripten/system/lib/libc/musl/COPYRIGHT" \
              "Emscripten (as Debian ships it, with its runtime's parts):/usr/share/doc/emscripten/copyright"; do
    printf '\n\n======== %s ========\n\n' "${part%%:*}"
    cat "${part#*:}"
  done
} >"$out/THIRD-PARTY-NOTICES.txt"
echo "$stamp" > "$out/stamp"
log "$out/measure.html: $(stat -c %s "$out/measure.html") bytes"
