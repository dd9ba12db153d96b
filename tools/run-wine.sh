#!/usr/bin/env bash
# Runs a 32-bit Windows program under Wine, with a display and code page 932, and exits
# with its status.
#   tools/run-wine.sh program.exe [args...]
# Needs tools/bootstrap.sh to have run (Wine, the i386 emulator, the prefix).
set -euo pipefail
# shellcheck source=tools/wine-env.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
command -v wine >/dev/null || { echo "run-wine: wine is missing: run tools/bootstrap.sh" >&2; exit 2; }
[ -f "$WINEPREFIX/system.reg" ] || { echo "run-wine: no Wine prefix at $WINEPREFIX: run tools/bootstrap.sh" >&2; exit 2; }
[ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] || { echo "run-wine: 32-bit programs cannot start: run tools/bootstrap.sh" >&2; exit 2; }
[ -f "$QEMU_LD_PREFIX/etc/ld.so.cache" ] || { echo "run-wine: the emulator's folder $QEMU_LD_PREFIX is missing: run tools/bootstrap.sh" >&2; exit 2; }
locale -a 2>/dev/null | grep -x 'ja_JP.utf8' >/dev/null || { echo "run-wine: the ja_JP.UTF-8 locale is missing: run tools/bootstrap.sh" >&2; exit 2; }
# As on the Japanese Windows of the plug-in's users: Wine takes its ANSI code page from
# the locale, and with code page 932 the code-page-932 texts handed to the ANSI API
# (slider labels, button captions, the font's face) are Japanese text.
exec env LC_ALL=ja_JP.UTF-8 xvfb-run -a wine "$@"
