#!/usr/bin/env bash
# Sets up everything (Debian packages, build) and starts Marlix.
set -euo pipefail
cd "$(dirname "$0")"
./tools/setup_deps.sh
BUILD=${MARLIX_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j2 --target Marlix marlix-cli
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (DISPLAY is not set); Marlix is a desktop program and needs one." >&2
    echo "run.sh: the headless companion is $BUILD/src/marlix-cli (see: $BUILD/src/marlix-cli --help)." >&2
    exit 1
fi
exec "$BUILD/src/Marlix" "$@"
