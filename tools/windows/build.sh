#!/usr/bin/env bash
# One command from a Linux tree to the Windows installer and portable zip:
# Debian packages, the Windows dependencies (unpacked or, with --build-deps, built
# from source), the cross build with the windows preset, then the packaging.
#
#   tools/windows/build.sh [--build-deps]
#
# The build goes to build-win/ (MARLIX_WIN_BUILD_DIR changes it).
set -euo pipefail
cd "$(dirname "$0")/../.."
deps_args=()
[ "${1:-}" = "--build-deps" ] && deps_args=(--build)
./tools/setup_deps.sh
tools/windows/build-deps.sh "${deps_args[@]}" >/dev/null
build=${MARLIX_WIN_BUILD_DIR:-build-win}
cmake --preset windows -B "$build"
cmake --build "$build" -j2
tools/windows/package.sh "$build"
