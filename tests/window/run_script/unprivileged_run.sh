#!/usr/bin/env bash
# What run.sh does after the build, run by an ordinary user (nobody) against
# this build tree: the virtual dongle and the program go into a user and
# network namespace of their own. Headless, marlix-cli captures and the
# folder it reports holds the dongle's files; on the test's X server the
# window opens from inside the namespace and its Start captures too.
set -u
SRC=$1
BUILD=$2
ARTIFACTS=$3
. "$SRC/tests/window/gui_lib.sh"
skip() { echo "SKIPPED: $*" >&2; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "this test becomes the user nobody and needs root for that"
AS_NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)
"${AS_NOBODY[@]}" unshare --user --map-root-user --net true 2>/dev/null \
    || skip "user namespaces are not available to ordinary users here"
"${AS_NOBODY[@]}" test -x "$BUILD/src/marlix-cli" -a -x "$BUILD/src/Marlix" -a -r "$SRC/tools/virtual_dongle/virtual_dongle.py" \
    || skip "the user nobody cannot reach the build tree $BUILD"

SANDBOX=$(mktemp -d /tmp/marlix-run-test.XXXXXX)
trap end_sandbox EXIT
RUN=
mkdir -p "$SANDBOX/home" "$SANDBOX/tmp"
chown -R 65534:65534 "$SANDBOX"
chmod 755 "$SANDBOX"

# run_as_nobody OUT [VAR=VALUE...]: the script as a fresh login of nobody would run it.
run_as_nobody() {
    local out=$1
    shift
    timeout 300 "${AS_NOBODY[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$SANDBOX/home" USER=nobody LOGNAME=nobody \
        TMPDIR="$SANDBOX/tmp" "$@" bash "$SRC/tools/run_with_virtual_dongle.sh" "$BUILD" >"$out" 2>&1
}
check_capture() {
    local folder=$1
    [ -d "$folder" ] || fail "no capture folder $folder"
    [ "$(stat -c %u "$folder")" = 65534 ] || fail "the capture folder is not the user's: $(stat -c %U "$folder")"
    for f in video_log.txt BuildInfo wpa_supplicant.conf manifest.json; do
        [ -s "$folder/$f" ] || fail "the capture lacks $f"
    done
    local rootfs
    rootfs=$(ls -d "$SANDBOX"/tmp/marlix-run.*/dongle/rootfs | head -n 1)
    cmp -s "$folder/BuildInfo" "$rootfs/etc/BuildInfo" || fail "BuildInfo differs from the virtual dongle's"
}

# Headless.
run_as_nobody "$SANDBOX/headless.out"
RC=$?
cat "$SANDBOX/headless.out"
[ "$RC" -eq 0 ] || fail "the headless run ended with $RC"
grep -qF "run.sh: running the virtual dongle and Marlix in a network namespace of their own" "$SANDBOX/headless.out" \
    || fail "the run did not enter a namespace"
FOLDER=$(sed -n 's/^run.sh: the capture went to \(.*\):$/\1/p' "$SANDBOX/headless.out")
[ -n "$FOLDER" ] || fail "the run reported no capture folder"
case $FOLDER in "$SANDBOX"/tmp/marlix-run.*) ;; *) fail "the capture went elsewhere: $FOLDER" ;; esac
check_capture "$FOLDER"
if grep -E 'QStandardPaths|^qt\.|Warning' "$SANDBOX/headless.out"; then
    fail "the run printed warnings"
fi
rm -rf "$SANDBOX"/tmp/marlix-run.*

# On a display: the window of the program inside the namespace on the test's X server.
[ -n "${DISPLAY:-}" ] || { echo "PASS (headless only: no X server)"; exit 0; }
cp "$XAUTHORITY" "$SANDBOX/Xauthority"
chown 65534:65534 "$SANDBOX/Xauthority"
run_as_nobody "$SANDBOX/gui.out" DISPLAY="$DISPLAY" XAUTHORITY="$SANDBOX/Xauthority" QT_QPA_PLATFORM=xcb &
RUN=$!
find_main_window 60 || { cat "$SANDBOX/gui.out"; fail "the window did not open from the namespace"; }
sleep 1
screenshot run_script_window
click 590 508
manifest() { ls "$SANDBOX"/tmp/marlix-run.*/xdg/Marlix/log/DongleLog_*/manifest.json >/dev/null 2>&1; }
wait_for 180 manifest || { cat "$SANDBOX/gui.out"; fail "Start on the Log page captured nothing"; }
sleep 0.5
screenshot run_script_window_capture
check_capture "$(dirname "$(ls "$SANDBOX"/tmp/marlix-run.*/xdg/Marlix/log/DongleLog_*/manifest.json | head -n 1)")"
exit_through_box "$RUN"
RC=$?
RUN=
[ "$RC" -ne 124 ] || { cat "$SANDBOX/gui.out"; fail "the run did not end with the window"; }
cat "$SANDBOX/gui.out"
[ "$RC" -eq 0 ] || fail "the run with a window ended with $RC"
grep -qF "run.sh: captures (if any) are under" "$SANDBOX/gui.out" || fail "the run did not say where the captures are"
echo "PASS"
