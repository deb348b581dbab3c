#!/usr/bin/env bash
# Compiles the windows/ sources of the libraries that need no Qt (fennic, farrow,
# the bridge) with Debian's mingw-w64 cross compiler (syntax only), so they are
# checked even where no Windows prefix is at hand; the windows preset builds
# them, the program's and the tests' for real. Header-only dependencies are
# reached through a temporary directory of links to them, never through the
# whole of /usr/include.
#   check_windows_sources.sh [SOURCE_ROOT]
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/../../..}" && pwd)

cxx=""
# The posix flavour has std::thread and std::mutex.
for candidate in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
    if command -v "$candidate" >/dev/null 2>&1; then
        cxx=$candidate
        break
    fi
done
if [ -z "$cxx" ]; then
    echo "no mingw-w64 C++ compiler; tools/setup_deps.sh installs g++-mingw-w64-x86-64" >&2
    exit 1
fi

deps=$(mktemp -d)
trap 'rm -rf "$deps"' EXIT
for dep in fmt spdlog nlohmann asio asio.hpp; do
    if [ -e "/usr/include/$dep" ]; then
        ln -s "/usr/include/$dep" "$deps/$dep"
    fi
done

includes=(-I"$deps" -I"$root/src")
# Each library's public and private include directories (fennic's layout:
# include/ and src/, farrow's private headers are relative to farrow/).
for lib in "$root"/*/include; do
    lib=$(dirname "$lib")
    includes+=(-I"$lib" -I"$lib/include")
    [ -d "$lib/src" ] && includes+=(-I"$lib/src")
done

mapfile -t sources < <(find "$root" \( -path "$root/build*" -o -path "$root/.git" -o -path "$root/src" \
    -o -path "$root/tests" \) -prune -o -path '*/windows/*' -name '*.cpp' -print | sort)
if [ ${#sources[@]} -eq 0 ]; then
    echo "no windows/ sources found under $root" >&2
    exit 1
fi

failed=0
for source in "${sources[@]}"; do
    if "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Wno-unused-parameter -Werror \
        -DASIO_STANDALONE "${includes[@]}" "$source" 2>&1; then
        echo "ok      ${source#"$root"/}"
    else
        echo "FAILED  ${source#"$root"/}"
        failed=$((failed + 1))
    fi
done
echo "$((${#sources[@]} - failed)) of ${#sources[@]} windows/ sources compile with $cxx"
[ "$failed" -eq 0 ]
