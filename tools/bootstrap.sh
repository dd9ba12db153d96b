#!/usr/bin/env bash
# Installs what the build and the tests need. Quick when everything is there; every
# step checks first, so a second run changes nothing.
#
#   tools/bootstrap.sh --native   what ./brisdale needs: the native compiler, the
#                                 renderer's libraries (sound files, video, pictures,
#                                 transforms) and a Japanese font, with which the
#                                 pictures name the 音ずれ slider as its window does; no
#                                 Windows tools
#   tools/bootstrap.sh            everything the tests need besides: clang and the
#                                 sanitizer runtime, GoogleTest's source, the MinGW-w64
#                                 i686 tool chain, Wine, the i386 emulator, Xvfb, the
#                                 ffmpeg, sox and time programs, Wine's own fonts, zip
#                                 and unzip; then the ja_JP.UTF-8 locale,
#                                 binfmt_misc for qemu-i386, the emulator's own folder,
#                                 a Wine prefix outside the clone, and a check that a
#                                 32-bit Windows program really starts. For the
#                                 measuring page: emscripten, Chromium, dpkg-dev, and
#                                 Debian's source archive, from which web/build.sh
#                                 takes KISS FFT's sources (apt-get source).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

die() { echo "bootstrap: $*" >&2; exit 1; }
log() { echo "bootstrap: $*" >&2; }

case "${1:-}" in
  --native) native_only=1 ;;
  "") native_only= ;;
  *) die "unknown argument '$1' (usage: tools/bootstrap.sh [--native])" ;;
esac

[ "$(id -u)" = 0 ] || SUDO=sudo
SUDO=${SUDO:-}

# cmake only recommends make, and recommendations are not installed.
native_packages=(cmake make g++ pkg-config libsndfile1-dev libcairo2-dev libpango1.0-dev libkissfft-dev
                 libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
                 libgtest-dev libbenchmark-dev fonts-ipafont-gothic)
test_packages=(clang libclang-rt-14-dev googletest sox ffmpeg time zip unzip
               fonts-wine locales g++-mingw-w64-i686 wine wine64 wine32:i386 qemu-user-static
               xvfb xauth emscripten chromium dpkg-dev)

wanted=("${native_packages[@]}")
[ -n "$native_only" ] || wanted+=("${test_packages[@]}")

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  if [[ " ${missing[*]} " == *:i386* ]]; then
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq || die "apt-get update failed: is Debian's package archive reachable?"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null || die "apt-get install failed for: ${missing[*]}"
fi
[ -z "$native_only" ] || exit 0

# Debian's source packages, for apt-get source (web/build.sh compiles KISS FFT's C
# sources to WebAssembly, the same version as the native build's library).
if ! grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  log "adding Debian's source archive (deb-src) to apt's sources"
  # The same mirrors as the binary packages', as deb-src.
  debian=$(grep -lsx 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' /etc/apt/sources.list.d/*.sources | head -n1)
  if [ -n "$debian" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "$debian" | $SUDO tee /etc/apt/sources.list.d/brisdale-deb-src.sources >/dev/null
  else
    grep -E '^deb [^ ]+/debian ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/brisdale-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq || die "apt-get update failed after adding the source archive"
fi

# Windows programs run in the Japanese locale (tools/run-wine.sh), from which Wine takes
# its ANSI code page, 932. Listed in /etc/locale.gen, so that it outlives an upgrade.
# (grep reads the whole list: with -q it could stop early and, under pipefail, the
# writer's broken pipe would count as "missing".)
if ! locale -a 2>/dev/null | grep -x 'ja_JP.utf8' >/dev/null; then
  log "generating the ja_JP.UTF-8 locale"
  grep -qx 'ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
    echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null || die "locale-gen failed to make ja_JP.UTF-8"
fi

# The kernel cannot run 32-bit x86 ELF programs itself; let qemu do it.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-i386" ]; then
  [ -e "$binfmt/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" \
    || die "cannot mount binfmt_misc at $binfmt"
  log "registering qemu-i386 for 32-bit ELF programs"
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    | $SUDO tee "$binfmt/register" >/dev/null || die "cannot register qemu-i386 with binfmt_misc"
fi

# shellcheck source=tools/wine-env.sh
. "$root/tools/wine-env.sh"

# The emulator's own folder with an empty loader cache (see tools/wine-env.sh).
if [ ! -f "$QEMU_LD_PREFIX/etc/ld.so.cache" ] || [ -s "$QEMU_LD_PREFIX/etc/ld.so.cache" ]; then
  log "giving the i386 emulator an empty loader cache in $QEMU_LD_PREFIX"
  $SUDO mkdir -p "$QEMU_LD_PREFIX/etc"
  $SUDO truncate -s 0 "$QEMU_LD_PREFIX/etc/ld.so.cache" 2>/dev/null ||
    : | $SUDO tee "$QEMU_LD_PREFIX/etc/ld.so.cache" >/dev/null
fi

# A default (64-bit) prefix: a win32 one crashes under emulation while it is made.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  log "creating the Wine prefix $WINEPREFIX (takes about 3 minutes, once)"
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 </dev/null || die "wineboot failed to create $WINEPREFIX"
  "$WINESERVER" -w
  [ -f "$WINEPREFIX/system.reg" ] || die "the Wine prefix $WINEPREFIX was not created"
fi

# The buttons' font face, "ＭＳ Ｐゴシック", is not on Linux: map it to IPA's
# proportional Gothic, so that Windows programs draw the captions as text, not boxes.
if ! grep -q -F '[Software\\Wine\\Fonts\\Replacements]' "$WINEPREFIX/user.reg" 2>/dev/null; then
  log "mapping the face \"ＭＳ Ｐゴシック\" to IPAPGothic in the Wine prefix"
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /t REG_SZ \
    /d IPAPGothic /f >/dev/null 2>&1 </dev/null || die "could not set the font replacement"
  "$WINESERVER" -w
fi

# Does a 32-bit Windows program really start? Checked again whenever the system's
# loader cache or the emulator changes, since either can move the emulated layout.
stamp=$WINEPREFIX/.brisdale-wine-starts
fingerprint=$(cat /etc/ld.so.cache /usr/bin/qemu-i386-static "$QEMU_LD_PREFIX/etc/ld.so.cache" | sha256sum)
if [ "$(cat "$stamp" 2>/dev/null)" != "$fingerprint" ]; then
  log "checking that a 32-bit Windows program starts under Wine (about a minute)"
  probe=$(mktemp -d)
  trap 'rm -rf "$probe"' EXIT
  printf '#include <stdio.h>\nint main(void) { puts("wine-starts"); return 0; }\n' >"$probe/probe.c"
  i686-w64-mingw32-gcc -O1 -o "$probe/probe.exe" "$probe/probe.c" || die "cannot build the probe program"
  if ! out=$(wine "$probe/probe.exe" 2>&1 </dev/null) || [[ "$out" != *wine-starts* ]]; then
    die "a 32-bit Windows program does not start under Wine (QEMU_LD_PREFIX=$QEMU_LD_PREFIX): $out"
  fi
  "$WINESERVER" -w
  echo "$fingerprint" >"$stamp"
fi
log "ready"
