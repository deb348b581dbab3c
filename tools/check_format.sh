#!/usr/bin/env bash
# Fails when a C or C++ file of the tree (tracked or new) differs from what .clang-format makes of it.
# With --fix it rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
command -v "$CLANG_FORMAT" >/dev/null || CLANG_FORMAT=clang-format
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
    "$CLANG_FORMAT" -i "${files[@]}"
    exit 0
fi
if ! "$CLANG_FORMAT" --dry-run --Werror "${files[@]}"; then
    echo "check_format: the files above are not formatted; run tools/check_format.sh --fix" >&2
    exit 1
fi
