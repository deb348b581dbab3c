#!/usr/bin/env bash
# tools/windows/build-deps.sh against small packed prefixes: used only when both the
# checksum and every component's recorded version match tools/windows/versions.
set -euo pipefail
script=$1
versions=$(dirname "$script")/versions
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# pack NAME [EDIT]: a packed prefix whose stamps record tools/windows/versions, with
# EDIT (a sed expression) applied to them.
pack() {
    local src=$work/src-$1
    mkdir -p "$src/share/marlix-sysroot/stamps" "$src/bin"
    grep -v '^#' "$versions" | sed '/^$/d' | sed "${2:-}" | while read -r comp rest; do
        echo "2026-12-13T00:00:00Z 1s $rest" >"$src/share/marlix-sysroot/stamps/$comp.done"
    done
    echo 'set(CMAKE_SYSTEM_NAME Windows)' >"$src/toolchain-mingw64.cmake"
    echo "$1" >"$src/bin/marker.dll"
    mkdir -p "$work/$1"
    tar -C "$src" -cJf "$work/$1/sysroot.tar.xz" .
    (cd "$work/$1" && sha256sum sysroot.tar.xz >sysroot.tar.xz.sha256)
}
run() {  # run PREFIX TARBALL [ARGS]: status and output in $status, $out, $err
    status=0
    out=$(MARLIX_WIN64_PREFIX=$1 MARLIX_WIN64_TARBALL=$2 bash "$script" "${@:3}" 2>"$work/err") || status=$?
    err=$(cat "$work/err")
}

pack good
pack old 's/^qtbase .*/qtbase qtbase-opensource-src 5.15.7+dfsg-1/'
pack broken
echo tampered >>"$work/broken/sysroot.tar.xz"

# Cases: packed prefix, expected status, what the prefix then holds, words of the message.
while IFS='|' read -r name tarball want_status want_marker want_words; do
    prefix=$work/prefix-$name
    run "$prefix" "$tarball"
    [ "$status" = "$want_status" ] || fail "$name: status $status, wanted $want_status ($err)"
    got=$(cat "$prefix/bin/marker.dll" 2>/dev/null || echo none)
    [ "$got" = "$want_marker" ] || fail "$name: prefix holds '$got', wanted '$want_marker'"
    [ -z "$want_words" ] || grep -q "$want_words" <<<"$err" || fail "$name: message lacks '$want_words': $err"
    if [ "$status" = 0 ]; then
        [ "$out" = "$prefix" ] || fail "$name: printed '$out', wanted the prefix"
    else
        [ "$(grep -c 'no Windows dependencies' <<<"$err")" = 1 ] || fail "$name: no one-line refusal: $err"
    fi
done <<EOF_CASES
matching|$work/good/sysroot.tar.xz|0|good|unpacking
other versions|$work/old/sysroot.tar.xz|3|none|other versions
bad checksum|$work/broken/sysroot.tar.xz|3|none|does not match its checksum
missing|$work/absent.tar.xz|3|none|none packed
EOF_CASES

# A prefix that matches is used as it is, without unpacking again; --check never writes.
run "$work/prefix-matching" "$work/absent.tar.xz"
[ "$status" = 0 ] && [ -z "$err" ] || fail "a matching prefix was not used as it is: $err"
run "$work/prefix-check" "$work/good/sysroot.tar.xz" --check
[ "$status" = 0 ] && [ ! -e "$work/prefix-check" ] || fail "--check unpacked or failed ($status)"
echo "build-deps: every case chose as expected"
