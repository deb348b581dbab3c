#!/usr/bin/env bash
# Starts Marlix, checks its window and settings file, then starts a second
# instance: it must show the warning, exit 0 after OK and log nothing.
set -u
BIN=$1
ARTIFACTS=$2
. "$(dirname "$0")/gui_lib.sh"
make_sandbox

# The start-up update check must stay on loopback (nothing listens on port 9).
mkdir -p "$XDG_DATA_HOME/Marlix"
printf '[update]\njson_path=http://127.0.0.1:9/marlix/version.json\n' >"$XDG_DATA_HOME/Marlix/config.ini"

"$BIN" >"$SANDBOX/first.out" 2>"$SANDBOX/first.err" &
FIRST=$!
wait_for 30 has_window '^Marlix$' || {
    cat "$SANDBOX/first.err"; tail -n 40 "$SANDBOX/first.out" >&2
    kill -0 $FIRST 2>/dev/null && echo "(it still runs)" >&2 || echo "(it has exited)" >&2
    fail "main window did not appear"
}
sleep 1
screenshot main_window

CONFIG=$XDG_DATA_HOME/Marlix/config.ini
[ -f "$CONFIG" ] || fail "no $CONFIG"
for kv in "ssid=TOLV-5G" "password=630815724" "host_ip=192.168.1.50" "hid_mode=0" "byom_support=1" \
          "byom_1080p=0" "ssid2=ORVELA-D49A-5G" "password2=59207316" "host_ip2=192.168.153.254" \
          "hid_mode2=0" "byom_support2=1" "byom_1080p2=0" "ip_addr=192.168.244.253" "mqtt_port=1883"; do
    grep -qx "$kv" "$CONFIG" || fail "config.ini lacks $kv"
done
grep -q '^json_path=' "$CONFIG" || fail "config.ini lacks json_path"
[ "$(grep -c '=' "$CONFIG")" -eq 15 ] || fail "config.ini does not hold exactly fifteen keys"
grep -q 'Application running!' "$SANDBOX/first.err" || fail "first instance logged no start line"

"$BIN" >"$SANDBOX/second.out" 2>"$SANDBOX/second.err" &
SECOND=$!
# Found by its process, not its title: a title regex with non-ASCII text
# depends on the locale xdotool runs in.
wait_for 30 has_pid_window "$SECOND" || fail "second instance showed no warning"
sleep 0.5
screenshot second_instance_warning
WARN=$(pid_window_id "$SECOND")
[ "$(xdotool getwindowname "$WARN")" = "警告" ] || fail "warning title is '$(xdotool getwindowname "$WARN")'"
xdotool windowfocus --sync "$WARN" 2>/dev/null || true
xdotool key --window "$WARN" Return
wait_for 15 bash -c "! kill -0 $SECOND 2>/dev/null" || fail "second instance still running after OK"
wait "$SECOND"
RC=$?
[ "$RC" -eq 0 ] || fail "second instance exit code $RC"
if grep -E '\]\[tid [0-9]+-|fennic\(' "$SANDBOX/second.err" "$SANDBOX/second.out"; then
    fail "second instance wrote log lines"
fi
kill -0 "$FIRST" 2>/dev/null || fail "first instance died"
echo "PASS"
