#!/usr/bin/env bash
# Rebuilds docs/settings-window.png: the real Brisdale.auf's settings window, opened
# under Wine as a host opens it (tests/win32/window_picture.cpp), with its frame.
# Fails, and leaves the old picture as it was, when a label or caption does not show
# whole. Takes a few minutes: the build, and one or two Windows processes.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "window-picture: $*" >&2; }

tools/bootstrap.sh
cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build build/win32 -j"$(nproc)" --target window_picture

# shellcheck source=tools/wine-env.sh
. tools/wine-env.sh

# The window's frame, as Wine draws it on a display without a window manager:
# - Wine draws the frame itself only where no window manager is expected to
#   (Decorated=N, for this program alone);
# - the caption's font is Japanese Windows' "MS UI Gothic": IPA's proportional Gothic;
# - the close box is a glyph of Wine's Marlett, which this Wine looks for in the
#   prefix's Fonts folder.
fonts=$WINEPREFIX/drive_c/windows/Fonts
if [ ! -e "$fonts/marlett.ttf" ]; then
  mkdir -p "$fonts"
  ln -s /usr/share/wine/fonts/marlett.ttf "$fonts/marlett.ttf"
fi
if ! grep -q -F '[Software\\Wine\\AppDefaults\\window_picture.exe\\X11 Driver]' "$WINEPREFIX/user.reg" ||
   ! grep -q -F '"MS UI Gothic"="IPAPGothic"' "$WINEPREFIX/user.reg"; then
  say "setting the window's frame up in the Wine prefix (about a minute, once)"
  settings=$(mktemp --suffix=.reg)
  printf '%s\r\n' 'REGEDIT4' '' \
    '[HKEY_CURRENT_USER\Software\Wine\AppDefaults\window_picture.exe\X11 Driver]' \
    '"Decorated"="N"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"MS UI Gothic"="IPAPGothic"' '' >"$settings"
  wine reg import "Z:$settings" >/dev/null 2>&1 </dev/null || { rm -f "$settings"; say "could not import $settings"; exit 1; }
  "$WINESERVER" -w
  rm -f "$settings"
fi

# Taken into the build folder first; docs/ gets it only when every text shows whole,
# and a picture that failed stays there to be looked at.
taken=build/win32/settings-window.png
rm -f "$taken"
say "opening the settings window under Wine (about a minute)"
if ! tools/run-wine.sh build/win32/window_picture.exe "Z:$PWD/$taken"; then
  say "failed; docs/settings-window.png is unchanged (a picture taken is in $taken)"
  exit 1
fi
mkdir -p docs
cp "$taken" docs/settings-window.png
say "wrote docs/settings-window.png"
