#!/usr/bin/env bash
# Shows that the release package is reproducible: clones the checked-out commit twice,
# into folders of different names and path lengths, runs tools/package.sh in each, and
# compares the two DLLs, debug files and zips byte for byte. When the working tree has
# no uncommitted changes, the DLL that the Windows tests loaded (build/win32) must be
# the shipped one, byte for byte, too.
#   tools/package-twice.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
started=$SECONDS

die() { echo "package-twice: $*" >&2; exit 1; }
command -v unzip >/dev/null || die "unzip is missing: run tools/bootstrap.sh"

commit=$(git rev-parse HEAD)
version=$(sed -n 's/^project(Brisdale VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
work=$(mktemp -d "${TMPDIR:-/tmp}/brisdale-twice.XXXXXX")
trap 'rm -rf "$work"' EXIT

clones=("$work/a" "$work/a-second-clone-in-a-folder-with-a-much-longer-name/x")
for clone in "${clones[@]}"; do
  mkdir -p "$(dirname "$clone")"
  git clone -q --no-checkout "$root" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  "$clone/tools/package.sh" 2>&1 | sed 's/^/  /' >&2 || die "tools/package.sh failed in $clone"
  unzip -q -p "$clone/dist/Brisdale-$version.zip" Brisdale.auf >"$clone/dist/Brisdale.auf"
done

first=${clones[0]}/dist second=${clones[1]}/dist
for file in Brisdale.auf Brisdale.auf.debug "Brisdale-$version.zip"; do
  cmp "$first/$file" "$second/$file" || die "$file differs between the two clones"
done

if [ -n "$(git status --porcelain)" ]; then
  tested="build/win32 not compared: the working tree has uncommitted changes"
elif [ ! -f build/win32/Brisdale.auf ]; then
  tested="build/win32 not compared: it holds no Brisdale.auf (build the Windows tree first)"
else
  cmp build/win32/Brisdale.auf "$first/Brisdale.auf" ||
    die "build/win32/Brisdale.auf, which the Windows tests load, is not the shipped DLL (is build/win32 up to date?)"
  tested="the DLL in build/win32 is the shipped one"
fi

echo "package-twice: two clones of $commit give the same bytes; $tested" >&2
(cd "$first" && sha256sum Brisdale.auf "Brisdale-$version.zip" | sed 's/^/  /') >&2
echo "package-twice: done in $((SECONDS - started)) s" >&2
