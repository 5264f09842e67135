#!/usr/bin/env bash
# The package's test command: installs what is missing, builds, and runs every test
# twice (a normal build, then a build with AddressSanitizer and UndefinedBehaviorSanitizer),
# with the fuzz targets run for their fixed time in between. Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
status=0

bash scripts/install-deps.sh || exit 1

step() { echo; echo "=== $*"; }

step "normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build build -j "$jobs" || exit 1
step "tests (normal build)"
(cd build && ctest --output-on-failure -j "$jobs") || status=1

step "fuzz targets (clang, libFuzzer)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRELL_FUZZ=ON >/dev/null || exit 1
cmake --build build-fuzz -j "$jobs" || exit 1
(cd build-fuzz && ctest --output-on-failure -j "$jobs") || status=1

step "sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVANTRELL_SANITIZE=ON -DVANTRELL_BENCH=OFF >/dev/null || exit 1
cmake --build build-asan -j "$jobs" || exit 1
step "tests (sanitizer build)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs") || status=1

exit $status
