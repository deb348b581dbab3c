#!/usr/bin/env bash
# Sets up everything (Debian packages, builds) and runs every test:
#   1. the format check;
#   2. the dev build (GCC, warnings as errors) and the whole suite;
#   3. the asan-ubsan build (clang): the fuzz targets for a while each, then
#      the unit and end-to-end suites under AddressSanitizer and UBSan;
#   4. the tsan build (clang): the suites labelled `threads` under ThreadSanitizer.
# MARLIX_SANITIZERS=0 skips stages 3 and 4 (a quick local run).
set -euo pipefail
cd "$(dirname "$0")"
./tools/setup_deps.sh
./tools/check_format.sh

BUILD=${MARLIX_BUILD_DIR:-build}
cmake --preset dev -B "$BUILD"
cmake --build "$BUILD" -j2
ctest --test-dir "$BUILD" --output-on-failure -j2 --timeout 600

if [ "${MARLIX_SANITIZERS:-1}" = "0" ]; then
    exit 0
fi

ASAN_BUILD=${MARLIX_ASAN_BUILD_DIR:-build-asan}
cmake --preset asan-ubsan -B "$ASAN_BUILD"
cmake --build "$ASAN_BUILD" -j2
tests/fuzz/run_fuzz.sh "$ASAN_BUILD" "${MARLIX_FUZZ_SECONDS:-30}"
ctest --test-dir "$ASAN_BUILD" --output-on-failure -j2 --timeout 900 -L 'unit|e2e' -LE 'gui|python'

TSAN_BUILD=${MARLIX_TSAN_BUILD_DIR:-build-tsan}
cmake --preset tsan -B "$TSAN_BUILD"
cmake --build "$TSAN_BUILD" -j2
ctest --test-dir "$TSAN_BUILD" --output-on-failure -j2 --timeout 900 -L threads -LE 'gui|python'
