#!/usr/bin/env bash
# Builds the Debian package from the build tree, checks it with lintian (an
# error fails), unpacks it into a private root and runs what it installed
# from there: marlix-cli version, the manual pages and the completion, one
# start and orderly exit of Marlix, and
# a small program that finds fennic with find_package and logs through it.
set -u
BUILD_DIR=$1
ARTIFACTS=$2
. "$(dirname "$0")/../../window/gui_lib.sh"
make_sandbox

OUT=$SANDBOX/deb
cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$OUT" >"$SANDBOX/cpack.log" 2>&1 \
    || { cat "$SANDBOX/cpack.log"; fail "cpack failed"; }
DEB=$(ls "$OUT"/marlix_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$DEB" ] || fail "no package in $OUT"
echo "package: $(basename "$DEB")"

# Dependencies come from the binaries, not from a hand-kept list only.
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for lib in libqt5core5a libmosquitto1 libssl3 libfmt9; do
    grep -q "$lib" <<<"$DEPENDS" || fail "Depends lacks $lib: $DEPENDS"
done

lintian --allow-root --display-info "$DEB" >"$SANDBOX/lintian.txt" 2>&1
cat "$SANDBOX/lintian.txt"
if grep -q '^E: ' "$SANDBOX/lintian.txt"; then
    fail "lintian reports errors"
fi

FILES=$(dpkg-deb -c "$DEB" | awk '{print $6}')
for want in ./usr/bin/Marlix ./usr/bin/marlix-cli ./usr/include/fennic/fennic.h \
            ./usr/share/applications/marlix.desktop ./usr/share/icons/hicolor/scalable/apps/marlix.svg \
            ./usr/lib/udev/rules.d/70-marlix-hidraw.rules \
            ./usr/share/man/man1/marlix-cli.1.gz ./usr/share/man/man1/Marlix.1.gz \
            ./usr/share/bash-completion/completions/marlix-cli; do
    grep -qx "$want" <<<"$FILES" || fail "package lacks $want"
done
grep -q '/libfennic\.so\.[0-9]*\.[0-9]*\.[0-9]*$' <<<"$FILES" || fail "package lacks the versioned libfennic"
if grep -Ei 'virtual_dongle|vdongle|corvnet' <<<"$FILES"; then
    fail "test tools ended up in the package"
fi

ROOT=$SANDBOX/root
dpkg-deb -x "$DEB" "$ROOT"
LIBDIR=$(dirname "$(grep -m1 '/libfennic\.so$' <<<"$FILES" | sed 's|^\./||')")
export LD_LIBRARY_PATH=$ROOT/$LIBDIR

VERSION=$("$ROOT/usr/bin/marlix-cli" version 2>/dev/null) || fail "unpacked marlix-cli version failed"
echo "marlix-cli version: $VERSION"
grep -q "$(dpkg-deb -f "$DEB" Version | cut -d- -f1)" <<<"$VERSION" || fail "version '$VERSION' does not match the package"

# The installed manual pages render, and the completion registers itself.
for page in marlix-cli Marlix; do
    MANWIDTH=100 man -P cat -l "$ROOT/usr/share/man/man1/$page.1.gz" >"$SANDBOX/$page.man" 2>"$SANDBOX/man.err" \
        || { cat "$SANDBOX/man.err"; fail "man cannot show $page"; }
    grep -q "^NAME" "$SANDBOX/$page.man" && ! grep -qi 'warning' "$SANDBOX/man.err" \
        || { cat "$SANDBOX/man.err" "$SANDBOX/$page.man"; fail "the manual page of $page is broken"; }
done
bash -c '. /usr/share/bash-completion/bash_completion && . "$1" && complete -p marlix-cli' _ \
    "$ROOT/usr/share/bash-completion/completions/marlix-cli" >/dev/null || fail "the completion does not register"
if grep -E 'no-manual-page|manpage' "$SANDBOX/lintian.txt"; then
    fail "lintian finds fault with the manual pages"
fi

# One start and orderly exit of the unpacked GUI (no update check leaves loopback).
mkdir -p "$XDG_DATA_HOME/Marlix"
printf '[update]\njson_path=http://127.0.0.1:9/marlix/version.json\n' >"$XDG_DATA_HOME/Marlix/config.ini"
LOG=$SANDBOX/app.log
"$ROOT/usr/bin/Marlix" >"$SANDBOX/app.out" 2>"$LOG" &
APP=$!
find_main_window 30 || { cat "$LOG"; fail "main window did not appear"; }
sleep 1
screenshot package_main_window
exit_through_box "$APP"
RC=$?
APP=
[ "$RC" -ne 124 ] || { cat "$LOG"; fail "Marlix did not exit"; }
[ "$RC" -eq 0 ] || fail "Marlix exit code $RC"
grep -q 'Application exit!' "$LOG" || fail "no orderly shut-down"

# Another program builds against the installed fennic.
CONSUMER=$SANDBOX/consumer
mkdir -p "$CONSUMER"
cat >"$CONSUMER/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(fennic_consumer CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(fennic 3 REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE fennic::fennic)
CMAKE
cat >"$CONSUMER/main.cpp" <<'CPP'
#include "fennic/log_macros.h"
int main()
{
    fennic::v3::Init("consumer");
    FENNIC_LOG_AT(Logi, "consumer", "hello from {}", "find_package");
    fennic::v3::Flush();
    return 0;
}
CPP
cmake -S "$CONSUMER" -B "$CONSUMER/build" -DCMAKE_PREFIX_PATH="$ROOT/usr" >"$SANDBOX/consumer.log" 2>&1 \
    && cmake --build "$CONSUMER/build" >>"$SANDBOX/consumer.log" 2>&1 \
    || { cat "$SANDBOX/consumer.log"; fail "find_package(fennic) consumer did not build"; }
grep -q "$ROOT/usr" "$CONSUMER/build/CMakeCache.txt" || fail "consumer did not use the unpacked fennic"
FENNIC_SINKS=console "$CONSUMER/build/consumer" 2>"$SANDBOX/consumer.err" || fail "consumer failed"
grep -q 'hello from find_package' "$SANDBOX/consumer.err" || { cat "$SANDBOX/consumer.err"; fail "consumer logged nothing"; }
echo "PASS"
