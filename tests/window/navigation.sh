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
LOG=$SANDBOX/app.err

# Nothing may leave loopback: no dongle answers here, no manifest is served.
CONFIG=$XDG_DATA_HOME/Marlix/config.ini
mkdir -p "$XDG_DATA_HOME/Marlix"
printf '[server]\nip_addr=nowhere.invalid\n\n[update]\njson_path=http://127.0.0.1:9/marlix/version.json\n' >"$CONFIG"

FENNIC_LEVEL=debug "$BIN" >"$SANDBOX/app.out" 2>"$LOG" &
APP=$!
find_main_window 30 || { show_log; fail "main window did not appear"; }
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
# go INDEX: the entry of the left bar.
go() {
    click 40 "$(entry_y "$1")"
}
# arrived INDEX SHOT: a screenshot of the page, whose entry is marked current.
arrived() {
    shot "$2"
    current_entry "$2" "$1"
}
# expect LINE WHY: LINE comes in the program's log.
expect() {
    wait_for 20 log_has "$1" || { show_log; fail "$2"; }
}

expect "Logget create!" "the Log page has no Logget"
arrived 0 app_nav_log

# Update: the page's DongleOTA comes, the Log page's Logget goes.
go 1
expect "DongleOTA create!" "Update opened no update page"
expect "Logget destory!" "Logget not destroyed on leaving the Log page"
arrived 1 app_nav_update
# 开始: watching for dongles.
click 255 523
expect "[dongle_ota.qml]升级功能已开启，等待传屏器插入..." "the update page did not start"
shot app_nav_update_started

# Stress test: leaving the update page while it watches stops it.
go 2
expect "DongleOTA destory!" "DongleOTA not destroyed on leaving the update page"
# The destructor's Stop: the page's own controller stops the USB watch.
stopped_on_leaving() { grep -a -A 20 -F "DongleOTA destory!" "$LOG" | grep -qE $'\\] Stop\r?$'; }
wait_for 10 stopped_on_leaving || { show_log; fail "leaving the running update page did not stop it"; }
expect "TolvTestings create!" "Stress test opened no stress-test page"
arrived 2 app_nav_stress_test

# Tools: Dongle Pair first, then Message conversion, which works.
go 3
expect "TolvTestings destory!" "TolvTestings not destroyed on leaving the page"
expect "DonglePair create!" "Tools opened no Dongle Pair page"
arrived 3 app_nav_tools_dongle_pair
click 320 55
expect "DataConversion create!" "the Message conversion tab opened nothing"
expect "DonglePair destory!" "DonglePair not destroyed on switching tabs"
click 400 180
typed "ls /data"
click 150 293
WANT=$("$CLI" --data-dir "$SANDBOX/cli" encrypt "ls /data" 2>/dev/null)
[ -n "$WANT" ] || fail "marlix-cli encrypt gave nothing"
expect "[data_conversion.qml]encrypt output: $WANT" "Message conversion did not encrypt"
shot app_nav_tools_message_conversion

# Settings: the dongle address, written as it is typed; then About.
go 4
expect "DataConversion destory!" "DataConversion not destroyed on leaving Tools"
arrived 4 app_nav_settings_server
click 380 120
typed "127.0.0.9"
wait_for 10 grep -qx 'ip_addr=127.0.0.9' "$CONFIG" || { cat "$CONFIG" >&2; fail "the address field of Settings did not write config.ini"; }
click 315 55
expect "About create!" "the About tab opened nothing"
expect "[about.qml]version 3.5.1, commit b279165" "the About page did not log its version"
shot app_nav_settings_about

# Back to Log: a new Logget.
go 0
wait_for 10 bash -c "[ \$(grep -cF 'Logget create!' '$LOG') -eq 2 ]" || { show_log; fail "the Log page did not come back"; }
expect "About destory!" "About not destroyed on leaving Settings"
arrived 0 app_nav_log_again

exit_through_box "$APP"
RC=$?
APP=
[ "$RC" -ne 124 ] || { show_log; fail "program did not quit on Yes"; }
[ "$RC" -eq 0 ] || fail "exit code $RC"
log_has "Application exit!" || fail "no orderly shut-down"
echo "PASS"
