#!/usr/bin/env bash
# Sets up everything (Debian packages, build), starts a virtual dongle on
# 127.0.0.1 and runs Marlix against it: on a display the GUI (press Start on
# the Log page), without one a log capture through marlix-cli. Settings live
# in a throw-away data directory; the user's own are never touched. Any user
# may run it: see tools/run_with_virtual_dongle.sh.
set -euo pipefail
cd "$(dirname "$0")"
./tools/setup_deps.sh
BUILD=${MARLIX_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j2 --target Marlix marlix-cli

# The build stays the user's; what follows runs the dongle and the program.
exec tools/run_with_virtual_dongle.sh "$BUILD" "$@"
