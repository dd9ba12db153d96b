# Sourced by every script that starts a 32-bit Windows program (bootstrap, run-wine,
# the window picture; the tests and the corpus replay go through run-wine): where the
# Wine prefix lives and how the i386 emulator must be set up for Wine to start.
#
# qemu-user-static lays out an emulated process's memory differently with the size of
# /etc/ld.so.cache, and past a certain size the 32-bit Wine loader can no longer map
# its shared user data ("c0000018") and exits at once. Installing libraries (FFmpeg's,
# say) grows that cache. So the emulator gets a folder of its own, outside the clone,
# holding an empty ld.so.cache: qemu opens that file instead of the system's for
# 32-bit programs, and the i386 loader finds its libraries in its default folders.
# Only files that exist under the folder are redirected.
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-brisdale}
export WINESERVER=/usr/lib/wine/wineserver64   # the 32-bit one crashes under emulation
export WINEDEBUG=${WINEDEBUG:--all}
export QEMU_LD_PREFIX=${BRISDALE_QEMU_LD_PREFIX:-/opt/brisdale-i386}
