#!/usr/bin/env bash
# Builds the release package from the commit that is checked out:
#   dist/Brisdale-<version>.zip   Brisdale.auf, the two readmes, the measuring page
#                                 measure.html, the clip to record sync-test.mp4, the
#                                 licence and the third-party notices, SHA256SUMS (and
#                                 the settings window's picture, when the tree has one)
#   dist/Brisdale.auf.debug       the DLL's debug information, which its debug link names
#
# The build starts from a copy of the commit (git archive) in a temporary folder, with
# its own build folder, so nothing of the working tree or of earlier builds gets in.
# The same commit gives the same bytes from any folder on any day: the compiler maps the
# folders away, the link and objcopy write no time, and the zip takes its entries'
# times from the commit, in a fixed order, with fixed permissions.
#
# Refuses to run with uncommitted changes, and refuses to ship a DLL that carries debug
# sections or a build path, imports other than KERNEL32, USER32, GDI32 and msvcrt,
# exports anything but GetFilterTable, uses an x87 instruction, or is larger than
# 64 KiB. Writes each file under a temporary name and renames it at the end, so a
# failed run leaves no half-written package behind.
#   tools/package.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
started=$SECONDS

die() { echo "package: $*" >&2; exit 1; }

for tool in git cmake make tar zip sha256sum sed iconv i686-w64-mingw32-g++-posix \
            i686-w64-mingw32-objcopy i686-w64-mingw32-objdump emcc node npm; do
  command -v "$tool" >/dev/null || die "$tool is missing: run tools/bootstrap.sh"
done
git rev-parse --verify -q HEAD >/dev/null || die "$root is not a git checkout with a commit"
if [ -n "$(git status --porcelain)" ]; then
  git status --short >&2
  die "the tree has uncommitted changes (above): commit or stash them; the package is built from the commit"
fi

version=$(sed -n 's/^project(Brisdale VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "no version in CMakeLists.txt's project() line"
commit=$(git rev-parse HEAD)
commit_time=$(git log -1 --format=%ct HEAD)

# Nothing from the caller's environment reaches the compiler, the linker or zip.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS ZIPOPT ZIP
export LC_ALL=C TZ=UTC SOURCE_DATE_EPOCH=$commit_time

work=$(mktemp -d "${TMPDIR:-/tmp}/brisdale-package.XXXXXX")
trap 'rm -rf "$work" "$root"/dist/.*.partial' EXIT
mkdir -p "$work/src" "$work/stage"
git archive --format=tar "$commit" | tar -x -C "$work/src"

echo "package: building Brisdale.auf $version from $commit" >&2
cmake -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISDALE_WIN32_TESTS=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; die "cmake could not configure the Windows build"; }
cmake --build "$work/build" --target brisdale_auf -j2 >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; die "the Windows build failed"; }
dll=$work/build/Brisdale.auf

# ---- What the DLL must be before it ships --------------------------------------------
headers=$(i686-w64-mingw32-objdump -h "$dll")
private=$(i686-w64-mingw32-objdump -p "$dll")
sections=$(awk '$1 ~ /^[0-9]+$/ { print $2 }' <<<"$headers")
extra=$(grep -v -x -E '\.(text|data|rdata|bss|edata|idata|reloc|gnu_debuglink)' <<<"$sections" || true)
[ -z "$extra" ] || die "Brisdale.auf has sections it must not ship with: $(echo $extra)"
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$private")
foreign=$(grep -v -i -x -E '(kernel32|user32|gdi32|msvcrt)\.dll' <<<"$imports" || true)
[ -z "$foreign" ] || die "Brisdale.auf imports from DLLs other than system ones: $(echo $foreign)"
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/ s/^[[:space:]]\+\[.*\] //p' <<<"$private")
functions=$(sed -n '/^Number in:/,/^Table Addresses/ s/^[[:space:]]*Export Address Table[[:space:]]\+\([0-9a-f]\+\)$/\1/p' <<<"$private")
[ "$exports" = GetFilterTable ] && [ "$functions" = 00000001 ] ||
  die "Brisdale.auf must export GetFilterTable alone, exports: $(echo $exports) ($functions functions)"
# The x87 unit's control and status words are the host's (host/fp_mode.h): the plug-in
# computes in SSE2 only. A helper returning a double through st(0) would show up here.
x87=$(i686-w64-mingw32-objdump -d --no-show-raw-insn "$dll" |
      awk '$1 ~ /^[0-9a-f]+:$/ && $2 ~ /^f/ { print $2 }' | sort -u)
[ -z "$x87" ] || die "Brisdale.auf uses x87 instructions, whose state is the host's: $(echo $x87)"
for folder in "$work" "$root"; do
  ! grep -q -a -F "$folder" "$dll" || die "Brisdale.auf holds the build path $folder"
done
grep -q -a -F "version $version by" "$dll" ||
  die "the DLL's information line does not say version $version (see plugin/filter_table.cpp)"
size=$(stat -c %s "$dll")
[ "$size" -le 65536 ] || die "Brisdale.auf is $size bytes, more than 64 KiB"

# ---- The measuring page and the clip to record -----------------------------------------
echo "package: building measure.html and sync-test.mp4" >&2
"$work/src/web/build.sh" >"$work/web.log" 2>&1 || { cat "$work/web.log" >&2; die "the page's build failed"; }
cmake -S "$work/src" -B "$work/native" -DCMAKE_BUILD_TYPE=Release >"$work/native-configure.log" 2>&1 ||
  { cat "$work/native-configure.log" >&2; die "cmake could not configure the native build"; }
cmake --build "$work/native" --target brisdale -j2 >"$work/native-build.log" 2>&1 ||
  { cat "$work/native-build.log" >&2; die "the native build failed"; }
"$work/native/renderer/brisdale" sync-test "$work/sync-test.mp4" >/dev/null || die "brisdale sync-test failed"

# ---- The package ----------------------------------------------------------------------
# The readmes open in Notepad on any Windows: UTF-8 with a byte-order mark, CRLF lines.
windows_text() {
  iconv -f UTF-8 -t UTF-8 "$1" >/dev/null || die "$1 is not UTF-8"
  { printf '\xef\xbb\xbf'; sed 's/\r$//; s/$/\r/' "$1"; } >"$2"
}
stage=$work/stage
cp "$dll" "$stage/Brisdale.auf"
windows_text "$work/src/docs/manual-ja.txt" "$stage/README-ja.txt"
windows_text "$work/src/docs/manual-en.txt" "$stage/README-en.txt"
windows_text "$work/src/LICENSE" "$stage/LICENSE.txt"
windows_text "$work/src/build/web/THIRD-PARTY-NOTICES.txt" "$stage/THIRD-PARTY-NOTICES.txt"
cp "$work/src/build/web/measure.html" "$work/sync-test.mp4" "$stage/"
files=(Brisdale.auf README-ja.txt README-en.txt measure.html sync-test.mp4 LICENSE.txt THIRD-PARTY-NOTICES.txt)
if [ -f "$work/src/docs/settings-window.png" ]; then
  cp "$work/src/docs/settings-window.png" "$stage/"
  files+=(settings-window.png)
fi
(cd "$stage" && sha256sum "${files[@]}" | sed 's/$/\r/' >SHA256SUMS)
files+=(SHA256SUMS)

# Fixed entry order (the list above), times (the commit's, in UTC), permissions, and no
# extra fields (-X: no Unix times or owners).
chmod 0644 "${files[@]/#/$stage/}"
touch -d "@$commit_time" "${files[@]/#/$stage/}"
(cd "$stage" && zip -q -X -9 "$work/package.zip" "${files[@]}") || die "zip failed"

mkdir -p dist
zip_name=Brisdale-$version.zip
cp "$work/package.zip" "dist/.$zip_name.partial"
cp "$work/build/Brisdale.auf.debug" "dist/.Brisdale.auf.debug.partial"
chmod 0644 "dist/.$zip_name.partial" "dist/.Brisdale.auf.debug.partial"
mv -f "dist/.Brisdale.auf.debug.partial" dist/Brisdale.auf.debug
mv -f "dist/.$zip_name.partial" "dist/$zip_name"

echo "package: dist/$zip_name ($(stat -c %s "dist/$zip_name") bytes) and dist/Brisdale.auf.debug" \
     "in $((SECONDS - started)) s" >&2
echo "package: Brisdale.auf $size bytes, SHA-256 $(sha256sum <"$dll" | cut -d' ' -f1)" >&2
echo "package: $zip_name SHA-256 $(sha256sum <"dist/$zip_name" | cut -d' ' -f1)" >&2
