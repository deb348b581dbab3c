#!/usr/bin/env bash
# Marlix.exe under Wine on Xvfb against the virtual dongle on 127.0.0.1: the window
# opens on the Log page (screenshot), a click on Start captures the dongle's files
# (byte-identical), and the window is shot again when the capture is done.
#
#   tests/windows/wine_window.sh MARLIX_EXE ARTIFACTS
#
# Needs root (the capture uses FTP port 21), WINEPREFIX and a display (Xvfb).
set -u
BIN=$1
ARTIFACTS=$2
SRC=$(cd "$(dirname "$0")/../.." && pwd)
. "$SRC/tests/window/gui_lib.sh"
make_sandbox
unset QT_QPA_PLATFORM   # the Windows platform plugin draws through Wine's X11 driver
LOG=$SANDBOX/app.err
appdata=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -n "$appdata" ] || fail "no APPDATA in the Wine prefix"
DATA=$appdata/Marlix
rm -rf "$DATA"
end_window_test() {
    WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null
    end_sandbox
    rm -rf "$DATA"
}
trap end_window_test EXIT

mkdir -p "$SANDBOX/dongle"
/usr/bin/python3 "$SRC/tools/virtual_dongle/virtual_dongle.py" --address 127.0.0.1 \
    --mqtt-port 0 --ftp-port 21 --data-dir "$SANDBOX/dongle" >"$SANDBOX/dongle.out" 2>"$SANDBOX/dongle.err" &
wait_for 60 grep -q '^READY' "$SANDBOX/dongle.out" || { cat "$SANDBOX/dongle.err" >&2; fail "virtual dongle not ready"; }
MQTT_PORT=$(sed -n 's/^READY mqtt=[0-9.]*:\([0-9]*\).*/\1/p' "$SANDBOX/dongle.out")

# Settings written by marlix-cli.exe without --data-dir: the window must read the same file.
CLI=$(dirname "$BIN")/marlix-cli.exe
for kv in "server/ip_addr 127.0.0.1" "server/mqtt_port $MQTT_PORT" \
    "update/json_path http://127.0.0.1:9/marlix/update.json"; do
    bash "$SRC/tools/windows/wine_run.sh" "$CLI" settings set $kv >/dev/null || fail "settings set $kv"
done
[ -f "$DATA/config.ini" ] || fail "marlix-cli.exe did not write $DATA/config.ini"

FENNIC_LEVEL=debug bash "$SRC/tools/windows/wine_run.sh" --gui "$BIN" >"$SANDBOX/app.out" 2>"$LOG" &
find_main_window 90 || { show_log; fail "main window did not appear"; }
sleep 2
screenshot wine_log_page
[ "$(/usr/bin/convert "$ARTIFACTS/wine_log_page.png" -format '%k' info:)" -gt 16 ] ||
    fail "the window shows almost nothing (see $ARTIFACTS/wine_log_page.png)"

click 590 508
wait_for 180 bash -c "ls -d '$DATA'/log/DongleLog_*/manifest.json >/dev/null 2>&1" || {
    show_log; screenshot wine_log_page_failed; fail "Start did not capture"; }
CAPTURE=$(dirname "$(ls -d "$DATA"/log/DongleLog_*/manifest.json | head -n 1)")
for f in video_log.txt:/system/log/video_log.txt BuildInfo:/etc/BuildInfo ps.txt:/tmp/ps.txt \
    wpa_supplicant.conf:/data/wifi/wpa_supplicant.conf; do
    cmp -s "$CAPTURE/${f%%:*}" "$SANDBOX/dongle/rootfs/${f#*:}" || fail "${f%%:*} differs from the dongle's"
done
[ "$(find "$CAPTURE" -type f ! -name manifest.json | wc -l)" -eq 13 ] || fail "the capture holds $(ls "$CAPTURE")"
sleep 1
screenshot wine_log_capture_done
echo "window: opened under Wine, Start captured 13 files into $(basename "$CAPTURE")"
