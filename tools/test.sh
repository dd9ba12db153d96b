#!/usr/bin/env bash
# Every test: installs what is missing, builds both trees, runs the native suite, the
# measuring page in headless Chromium against `brisdale measure`, and the Windows
# tests (the real Brisdale.auf, under Wine); replays the fuzz corpus through both
# builds, whose digests must match; packages the release from two clones
# and compares them byte for byte; then the native suite again under AddressSanitizer
# and UndefinedBehaviorSanitizer, a ten-minute soak, and the two fuzzers, host boundary
# and media boundary (each: its regression inputs and a bounded run).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

tools/bootstrap.sh

echo "== native build and tests" >&2
cmake -S . -B build/native >/dev/null
cmake --build build/native -j"$jobs"
ctest --test-dir build/native --output-on-failure -j"$jobs"

echo "== the measuring page in headless Chromium, against brisdale measure" >&2
web/build.sh
node --test tests/browser/

echo "== win32 build and tests (Brisdale.auf under Wine)" >&2
cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build build/win32 -j"$jobs"
ctest --test-dir build/win32 --output-on-failure

echo "== the fuzz corpus, native and Brisdale.auf under Wine: identical digests" >&2
fuzz/compare-builds.sh

echo "== release package: two clones, the same bytes, and the tested DLL is the shipped one" >&2
tools/package-twice.sh

# What the system's libraries hold beyond a leak checker's sight (tools/lsan.supp).
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp

echo "== native suite under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
cmake -S . -B build/asan -DBRISDALE_SANITIZE=ON >/dev/null
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan --output-on-failure -j"$jobs"

echo "== soak: ten minutes of edit under the sanitizers" >&2
build/asan/tests/soak/soak 600

echo "== host-boundary fuzzer: regression inputs and a bounded run" >&2
fuzz/run.sh --ci

echo "== media-boundary fuzzer: regression inputs and a bounded run" >&2
fuzz/run.sh media --ci
