#!/usr/bin/env bash
# Sets up everything (Debian packages, build) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./tools/setup_deps.sh
# Unformatted C++ fails the run before anything is built.
./tools/check_format.sh
BUILD=${MARLIX_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j2
# Fuzz the parsers of untrusted input (packages, checksum lists, archives)
# under ASan/UBSan; a finding fails the run.
FUZZ_BUILD_DIR="$(cd "$BUILD" && pwd)/fuzz" tests/fuzz/farrow/run_fuzz.sh "${MARLIX_FUZZ_SECONDS:-30}"
cd "$BUILD"
ctest --output-on-failure -j2 --timeout 600
