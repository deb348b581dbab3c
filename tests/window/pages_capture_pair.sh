#!/usr/bin/env bash
# Drives the real program against a virtual dongle on loopback: update tip
# from a local manifest, a log capture from the Log page, "Directory",
# "Share", the Tools page with pairing typed in through the keyboard, and the
# exit box.
# Screenshots of every step go to the artifacts folder.
set -u
BIN=$1
ARTIFACTS=$2
SRC=$3
. "$(dirname "$0")/gui_lib.sh"
make_sandbox
DONGLE_ADDR=127.0.0.77
LOG=$SANDBOX/app.err

# The dongle: broker, command executor and FTP on port 21 (fixed in the program).
mkdir -p "$SANDBOX/dongle"
/usr/bin/python3 "$SRC/tools/virtual_dongle/virtual_dongle.py" --address $DONGLE_ADDR \
    --mqtt-port 0 --ftp-port 21 --data-dir "$SANDBOX/dongle" >"$SANDBOX/dongle.out" 2>"$SANDBOX/dongle.err" &
DONGLE=$!
wait_for 60 grep -q '^READY' "$SANDBOX/dongle.out" || { cat "$SANDBOX/dongle.err" >&2; fail "virtual dongle not ready"; }
MQTT_PORT=$(sed -n 's/^READY mqtt=[0-9.]*:\([0-9]*\).*/\1/p' "$SANDBOX/dongle.out")

# The update manifest on a local web server.
mkdir -p "$SANDBOX/www"
HTTP_PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
LINK="http://127.0.0.1:$HTTP_PORT/Marlix-3.6.2-setup.exe"
printf '{"version":"3.6.2","link":"%s"}' "$LINK" >"$SANDBOX/www/version.json"
/usr/bin/python3 -m http.server "$HTTP_PORT" --bind 127.0.0.1 --directory "$SANDBOX/www" \
    >"$SANDBOX/http.log" 2>&1 &
HTTP=$!
wait_for 20 curl -sf "http://127.0.0.1:$HTTP_PORT/version.json" -o /dev/null || fail "manifest server not up"

# The program's settings, before its first start.
mkdir -p "$XDG_DATA_HOME/Marlix"
cat >"$XDG_DATA_HOME/Marlix/config.ini" <<INI
[server]
ip_addr=$DONGLE_ADDR
mqtt_port=$MQTT_PORT

[update]
json_path=http://127.0.0.1:$HTTP_PORT/version.json
INI

# "Opening" a URL only records it.
mkdir -p "$SANDBOX/bin"
cat >"$SANDBOX/bin/xdg-open" <<SH
#!/bin/sh
echo "\$1" >>"$SANDBOX/opened.txt"
SH
chmod +x "$SANDBOX/bin/xdg-open"
export PATH=$SANDBOX/bin:$PATH
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID

FENNIC_LEVEL=debug "$BIN" >"$SANDBOX/app.out" 2>"$LOG" &
APP=$!
find_main_window 30 || { show_log; fail "main window did not appear"; }
# pixel SHOT X Y: colour of a screenshot's pixel, e.g. srgb(255,255,255).
pixel() { /usr/bin/convert "$ARTIFACTS/$1.png" -format "%[pixel:p{$((X + $2)),$((Y + $3))}]" info:; }
WHITE="srgb(255,255,255)"
typed() {
    xdotool key --clearmodifiers ctrl+a BackSpace
    [ -n "$1" ] && xdotool type --delay 30 "$1"
    sleep 0.3
}

# Update tip.
wait_for 30 log_has "version: 3.6.2, link: $LINK" || { show_log; fail "manifest not announced"; }
sleep 1
screenshot app_log_page
log_has "Logget create!" || { show_log; fail "Log page has no Logget"; }
click 40 490
wait_for 10 grep -qxF "$LINK" "$SANDBOX/opened.txt" 2>/dev/null || { show_log; fail "update tip did not open $LINK"; }

# Share before any capture does nothing: the page has no capture folder yet.
click 470 508
sleep 1
log_has "[log.qml]Sharing capture" && { show_log; fail "Share worked without a capture"; }

# Log page: Start, then the capture's lines in the text area.
# Slow replies hold the capture long enough to see the busy overlay.
vdongle() { /usr/bin/python3 "$SRC/tools/virtual_dongle/vdongle_ctl.py" "$SANDBOX/dongle" "$@" >/dev/null || fail "vdongle_ctl $*"; }
vdongle "delay 300"
click 590 508
wait_for 30 log_has "[log.qml]Create log directory: log" || { show_log; fail "capture did not begin"; }
screenshot app_log_busy
vdongle "delay 0"
[ "$(pixel app_log_busy 760 300)" != "$WHITE" ] || fail "no busy overlay during the capture"
wait_for 180 log_has "[log.qml]Get completed!" || { show_log; fail "capture did not complete"; }
# Under the result line, what the capture folder holds.
wait_for 10 log_has "[log.qml]Summary: 13 of 13 files saved, 0 missing, 0 failed, 0 cut; 19 of 19 dongle commands done" || {
    show_log; fail "no summary under the result"; }
for line in "[log.qml]" "Start capturing logs, please wait..." "[log.qml]Create log directory: log" \
            "[log.qml]Executing command[dmesg > /tmp/dmesg.txt]success!" \
            "[log.qml]Successfully connected to FTP server!" \
            "[log.qml]Download file[/data/wifi/wpa_supplicant.conf]success!"; do
    log_has "$line" || { show_log; fail "text area lacks: $line"; }
done
sleep 0.5
screenshot app_log_capture_done
[ "$(pixel app_log_capture_done 760 300)" = "$WHITE" ] || fail "busy overlay still shown after the capture"
CAPTURE=$(ls -d "$XDG_DATA_HOME"/Marlix/log/DongleLog_* | head -n 1)
[ -s "$CAPTURE/video_log.txt" ] || fail "capture folder lacks video_log.txt"
cmp -s "$CAPTURE/BuildInfo" "$SANDBOX/dongle/rootfs/etc/BuildInfo" || fail "BuildInfo differs from the dongle's"

# "Directory" opens the capture root.
click 720 508
wait_for 10 grep -qxF "file://$XDG_DATA_HOME/Marlix/log" "$SANDBOX/opened.txt" || {
    cat "$SANDBOX/opened.txt" >&2; fail "Directory did not open the capture folder"; }

# "Share" writes the capture's archive beside its folder, without the
# dongle's Wi-Fi pass phrase; the folder keeps it.
click 470 508
wait_for 60 log_has "[log.qml]Shared capture saved as $CAPTURE.zip" || { show_log; fail "Share did not finish"; }
log_has "[log.qml]Secrets removed from wpa_supplicant.conf: psk 1" || { show_log; fail "Share removed no psk"; }
/usr/bin/python3 - "$CAPTURE.zip" "$(basename "$CAPTURE")" <<'PY' || fail "the archive is not the capture without its secrets"
import sys, zipfile
archive, top = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive) as z:
    conf = z.read(top + "/wpa_supplicant.conf").decode()
    assert 'psk="<removed>"' in conf, conf
    assert all(b"welcome2tarn" not in z.read(n) for n in z.namelist())
    assert top + "/manifest.json" in z.namelist()
PY
grep -qF 'psk="welcome2tarn"' "$CAPTURE/wpa_supplicant.conf" || fail "Share changed the capture folder"
SHA=$(sha256sum "$CAPTURE.zip" | cut -d' ' -f1)
wait_for 10 log_has "[log.qml]SHA-256: $SHA" || { show_log; fail "the page lacks the archive's SHA-256"; }
sleep 0.5
screenshot app_log_shared

# "Mask IDs", then Share: names and addresses become tokens, their map
# stays beside the archive.
click 350 508
click 470 508
wait_for 60 log_has "[log.qml]Shared capture saved as ${CAPTURE}_2.zip" || { show_log; fail "masked Share did not finish"; }
[ -f "${CAPTURE}_2.tokens.json" ] || fail "no token map beside the masked archive"
log_has "[log.qml]SHA-256: $(sha256sum "${CAPTURE}_2.zip" | cut -d' ' -f1)" || { show_log; fail "no SHA-256 of the masked archive"; }
/usr/bin/python3 - "${CAPTURE}_2.zip" "$(basename "$CAPTURE")" <<'PY' || fail "the masked archive names the network"
import sys, zipfile
archive, top = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive) as z:
    assert all(b"MeetingRoom-5G" not in z.read(n) for n in z.namelist())
    assert b'ssid="<ssid-' in z.read(top + "/wpa_supplicant.conf")
    assert not any(n.endswith(".tokens.json") for n in z.namelist())
PY
sleep 0.5
screenshot app_log_shared_masked

# While Share runs its button is Cancel. About 128 MiB of log lines that
# deflate slowly keep the share busy for seconds; the second press cancels
# it, leaving nothing beside the folder, and the button is Share again.
click 350 508
/usr/bin/python3 - "$CAPTURE/frames.log" <<'PY' || fail "cannot write the large log"
import random, sys
rng = random.Random(7)
chunk = "".join("frame %064x\n" % rng.getrandbits(256) for _ in range(15000)).encode()
with open(sys.argv[1], "wb") as f:
    for _ in range(128 * 2**20 // len(chunk)):
        f.write(chunk)
PY
BEFORE=$(ls -A "$XDG_DATA_HOME/Marlix/log")
click 470 508
wait_for 60 bash -c "ls '$CAPTURE'.sharing-*.tmp >/dev/null 2>&1" || { show_log; fail "the share wrote no temporary archive"; }
screenshot app_log_sharing
click 470 508
wait_for 10 log_has "[log.qml]Share cancelled, no archive was saved" || { show_log; fail "Cancel did not end the share"; }
log_has "[log.qml]Cancelling the share, please wait..." || { show_log; fail "the button did not cancel"; }
log_has "[log.qml]Sharing, please do not repeat the operation..." && { show_log; fail "the button shared again"; }
[ "$(ls -A "$XDG_DATA_HOME/Marlix/log")" = "$BEFORE" ] || {
    ls -A "$XDG_DATA_HOME/Marlix/log" >&2; fail "the cancelled share left something behind"; }
sleep 0.5
screenshot app_log_share_cancelled
rm "$CAPTURE/frames.log"
click 470 508
wait_for 60 log_has "[log.qml]Shared capture saved as ${CAPTURE}_3.zip" || { show_log; fail "Share after Cancel did not share"; }

# Tools (fourth entry of the left bar): leaving the Log page destroys its Logget.
click 40 250
wait_for 10 log_has "Logget destory!" || { show_log; fail "Logget not destroyed on page switch"; }
wait_for 10 log_has "DonglePair create!" || { show_log; fail "Dongle Pair page has no DonglePair"; }
sleep 0.6
screenshot app_tools_dongle_pair

# Dongle Pair: type profile 1 and start.
click 300 118
typed "GuiLab 5G"
click 300 166
typed ""
click 300 214
typed "10.20.30.40"
sleep 0.3
screenshot app_tools_dongle_pair_typed
click 730 508
wait_for 120 log_has "[dongle_pair.qml]Pairing successful!" || { show_log; fail "pairing did not finish"; }
for line in "[dongle_pair.qml]SSID: GuiLab 5G" "[dongle_pair.qml]Password: " "[dongle_pair.qml]HostIP: 10.20.30.40" \
            "[dongle_pair.qml]Executing command[wpa_cli reconfig]success!"; do
    log_has "$line" || { show_log; fail "log lacks: $line"; }
done
sleep 0.5
screenshot app_tools_dongle_pair_done
CONF=$SANDBOX/dongle/rootfs/data/wifi/wpa_supplicant.conf
for want in '#host_ip=10.20.30.40' '#support_byom=1' '    ssid="GuiLab 5G"' '    key_mgmt=NONE'; do
    grep -qxF "$want" "$CONF" || { cat "$CONF" >&2; fail "wpa_supplicant.conf lacks: $want"; }
done
grep -q 'psk=' "$CONF" && fail "wpa_supplicant.conf has a psk line for an empty pass phrase"
grep -qx 'ssid=GuiLab 5G' "$XDG_DATA_HOME/Marlix/config.ini" || fail "SSID not saved in config.ini"

# Back to the Log page: the pairing page's objects go, a fresh Logget comes.
click 40 70
wait_for 10 log_has "DonglePair destory!" || { show_log; fail "DonglePair not destroyed on page switch"; }
[ "$(grep -c 'Logget create!' "$LOG")" -eq 2 ] || { show_log; fail "Log page did not get a new Logget"; }
sleep 0.6
screenshot app_log_page_again

# Leaving the Log page during a capture: slow replies keep it running.
vdongle "delay 400"
click 590 508
count() { grep -cF -- "$1" "$LOG"; }
wait_for 30 bash -c "[ \$(grep -cF 'Executing command[dmesg > /tmp/dmesg.txt]' '$LOG') -eq 2 ]" || {
    show_log; fail "second capture did not begin"; }
click 40 250
wait_for 30 bash -c "[ \$(grep -c 'Logget destory!' '$LOG') -eq 2 ]" || { show_log; fail "Logget not destroyed during capture"; }
[ "$(count 'VideoLog destory!')" -eq 2 ] || { show_log; fail "capture worker not stopped"; }
log_has "[log.qml]Get completed!" && [ "$(count '[log.qml]Get completed!')" -eq 1 ] || fail "second capture completed"
vdongle "delay 0"
[ "$(ls -d "$XDG_DATA_HOME"/Marlix/log/DongleLog_* | wc -l)" -ge 1 ] || fail "capture folders vanished"
click 40 70
wait_for 10 bash -c "[ \$(grep -c 'Logget create!' '$LOG') -eq 3 ]" || { show_log; fail "no new Logget"; }
sleep 0.6
screenshot app_log_page_after_interrupted_capture

# Exit box: "Cancle" hides it and the program stays; then "Yes".
click 780 15
sleep 0.6
screenshot app_exit_confirm
[ "$(pixel app_exit_confirm 400 420)" != "$WHITE" ] || fail "no overlay over the page"
click 460 295
sleep 0.6
screenshot app_exit_cancelled
[ "$(pixel app_exit_cancelled 400 420)" = "$WHITE" ] || fail "exit box still shown after Cancle"
kill -0 "$APP" 2>/dev/null || fail "Cancle ended the program"
exit_through_box "$APP"
RC=$?
APP=
[ "$RC" -ne 124 ] || { show_log; fail "program did not quit on Yes"; }
[ "$RC" -eq 0 ] || fail "exit code $RC"
[ "$(grep -c 'Logget destory!' "$LOG")" -eq 3 ] || fail "Logget not destroyed at exit"
log_has "Application exit!" || fail "no orderly shut-down"
echo "PASS"
