#!/usr/bin/env bash
# The left bar reaches every page: each entry (and each tab of Tools and
# Settings) shows its page with its own bridge objects, which go when the
# page is left; leaving the update page while it watches stops it as its
# own Stop does. A screenshot of every page goes to the artifacts folder.
set -u
BIN=$1
ARTIFACTS=$2
CLI=$3
. "$(dirname "$0")/gui_lib.sh"
make_sandbox
cleanup() {
    [ -n "${APP:-}" ] && kill "$APP" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$SANDBOX"
}
trap cleanup EXIT
LOG=$SANDBOX/app.err
log_has() { grep -qF -- "$1" "$LOG"; }
count() { grep -cF -- "$1" "$LOG"; }
show_log() { echo "---- program log ----" >&2; tail -n 60 "$LOG" >&2; }

# Nothing may leave loopback: no dongle answers here, no manifest is served.
CONFIG=$XDG_DATA_HOME/Marlix/config.ini
mkdir -p "$XDG_DATA_HOME/Marlix"
printf '[server]\nip_addr=nowhere.invalid\n\n[update]\njson_path=http://127.0.0.1:9/marlix/version.json\n' >"$CONFIG"

FENNIC_LEVEL=debug "$BIN" >"$SANDBOX/app.out" 2>"$LOG" &
APP=$!
wait_for 30 has_window '^Marlix$' || { show_log; fail "main window did not appear"; }
WIN=$(window_id '^Marlix$')
eval "$(xdotool getwindowgeometry --shell "$WIN")"
click() {
    xdotool mousemove $((X + $1)) $((Y + $2)) click 1
    sleep 0.4
}
typed() {
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 30 "$1"
    sleep 0.3
}
# shot NAME: after the fade-in.
shot() {
    sleep 0.6
    screenshot "$1"
}
pixel() { /usr/bin/convert "$ARTIFACTS/$1.png" -format "%[pixel:p{$((X + $2)),$((Y + $3))}]" info:; }
ORANGE="srgb(244,81,30)"
# Entries of the left bar, 60 pixels each from y 40.
entry_y() { echo $((70 + 60 * $1)); }
# current_entry SHOT INDEX: the 5-pixel bar marks that entry and no other.
current_entry() {
    local i
    for i in 0 1 2 3 4; do
        if [ "$i" -eq "$2" ]; then
            [ "$(pixel "$1" 2 "$(entry_y "$i")")" = "$ORANGE" ] || fail "$1: entry $2 is not marked current"
        else
            [ "$(pixel "$1" 2 "$(entry_y "$i")")" != "$ORANGE" ] || fail "$1: entry $i is marked too"
        fi
    done
}
go() {
    click 40 "$(entry_y "$1")"
}

wait_for 10 log_has "Logget create!" || { show_log; fail "the Log page has no Logget"; }
shot app_nav_log
current_entry app_nav_log 0

# Update: the page's DongleOTA comes, the Log page's Logget goes.
go 1
wait_for 10 log_has "DongleOTA create!" || { show_log; fail "Update opened no update page"; }
wait_for 10 log_has "Logget destory!" || { show_log; fail "Logget not destroyed on leaving the Log page"; }
shot app_nav_update
current_entry app_nav_update 1
# 开始: watching for dongles.
click 255 523
wait_for 10 log_has "[dongle_ota.qml]升级功能已开启，等待传屏器插入..." || { show_log; fail "the update page did not start"; }
shot app_nav_update_started

# Stress test: leaving the update page while it watches stops it.
go 2
wait_for 20 log_has "DongleOTA destory!" || { show_log; fail "DongleOTA not destroyed on leaving the update page"; }
# The destructor's Stop: the page's own controller stops the USB watch.
stopped_on_leaving() { grep -a -A 20 -F "DongleOTA destory!" "$LOG" | grep -qE $'\\] Stop\r?$'; }
wait_for 10 stopped_on_leaving || { show_log; fail "leaving the running update page did not stop it"; }
wait_for 10 log_has "TolvTestings create!" || { show_log; fail "Stress test opened no stress-test page"; }
shot app_nav_stress_test
current_entry app_nav_stress_test 2

# Tools: Dongle Pair first, then Message conversion, which works.
go 3
wait_for 10 log_has "TolvTestings destory!" || { show_log; fail "TolvTestings not destroyed on leaving the page"; }
wait_for 10 log_has "DonglePair create!" || { show_log; fail "Tools opened no Dongle Pair page"; }
shot app_nav_tools_dongle_pair
current_entry app_nav_tools_dongle_pair 3
click 320 55
wait_for 10 log_has "DataConversion create!" || { show_log; fail "the Message conversion tab opened nothing"; }
wait_for 10 log_has "DonglePair destory!" || { show_log; fail "DonglePair not destroyed on switching tabs"; }
click 400 180
typed "ls /data"
click 150 293
WANT=$("$CLI" --data-dir "$SANDBOX/cli" encrypt "ls /data" 2>/dev/null)
[ -n "$WANT" ] || fail "marlix-cli encrypt gave nothing"
wait_for 10 log_has "[data_conversion.qml]encrypt output: $WANT" || { show_log; fail "Message conversion did not encrypt"; }
shot app_nav_tools_message_conversion

# Settings: the dongle address, written as it is typed; then About.
go 4
wait_for 10 log_has "DataConversion destory!" || { show_log; fail "DataConversion not destroyed on leaving Tools"; }
shot app_nav_settings_server
current_entry app_nav_settings_server 4
click 380 120
typed "127.0.0.9"
wait_for 10 grep -qx 'ip_addr=127.0.0.9' "$CONFIG" || { cat "$CONFIG" >&2; fail "the address field of Settings did not write config.ini"; }
click 315 55
wait_for 10 log_has "About create!" || { show_log; fail "the About tab opened nothing"; }
wait_for 10 log_has "[about.qml]version 3.5.1, commit b279165" || { show_log; fail "the About page did not log its version"; }
shot app_nav_settings_about

# Back to Log: a new Logget.
go 0
wait_for 10 bash -c "[ \$(grep -cF 'Logget create!' '$LOG') -eq 2 ]" || { show_log; fail "the Log page did not come back"; }
wait_for 10 log_has "About destory!" || { show_log; fail "About not destroyed on leaving Settings"; }
shot app_nav_log_again
current_entry app_nav_log_again 0

# Exit through the box.
click 780 15
sleep 0.6
click 340 295
wait_for 20 bash -c "! kill -0 $APP 2>/dev/null" || { show_log; fail "program did not quit on Yes"; }
wait "$APP"
RC=$?
APP=
[ "$RC" -eq 0 ] || fail "exit code $RC"
log_has "Application exit!" || fail "no orderly shut-down"
echo "PASS"
