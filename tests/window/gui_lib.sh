# Shared helpers for the whole-program GUI tests. Source it.

fail() { echo "FAIL: $*" >&2; exit 1; }

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds.
wait_for() {
    local limit=$1; shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -ge $end ] && return 1
        sleep 0.2
    done
}

# A private world per test: data dir, temp dir (the single-instance guard
# keys off it), runtime dir.
make_sandbox() {
    SANDBOX=$(mktemp -d /tmp/marlix-gui.XXXXXX)
    mkdir -p "$SANDBOX/data" "$SANDBOX/tmp" "$SANDBOX/run"
    chmod 700 "$SANDBOX/run"
    export XDG_DATA_HOME=$SANDBOX/data TMPDIR=$SANDBOX/tmp XDG_RUNTIME_DIR=$SANDBOX/run
    export QT_QPA_PLATFORM=xcb
    trap end_sandbox EXIT
}

# At exit: every program the test started in the background, then the sandbox.
end_sandbox() {
    local pids
    pids=$(jobs -p)
    [ -n "$pids" ] && kill $pids 2>/dev/null
    wait 2>/dev/null
    rm -rf "$SANDBOX"
}

screenshot() {
    mkdir -p "$ARTIFACTS"
    xwd -root -silent | /usr/bin/convert xwd:- "$ARTIFACTS/$1.png"
}

window_id() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_id "$1")" ]; }
pid_window_id() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1; }
has_pid_window() { [ -n "$(pid_window_id "$1")" ]; }

# find_main_window SECONDS: waits for the main window; sets WIN and its X, Y.
find_main_window() {
    wait_for "$1" has_window '^Marlix$' || return 1
    WIN=$(window_id '^Marlix$')
    eval "$(xdotool getwindowgeometry --shell "$WIN")"
}
# click X Y: window coordinates (after find_main_window).
click() {
    xdotool mousemove $((X + $1)) $((Y + $2)) click 1
    sleep 0.4
}
# exit_through_box PID: the title bar's close button, then "Yes" in the exit
# box; waits for PID (a child of this shell) and returns its status.
exit_through_box() {
    click 780 15
    sleep 0.6
    click 340 295
    wait_for 30 bash -c "! kill -0 $1 2>/dev/null" || return 124
    wait "$1"
}

# The program's log, in the file $LOG.
log_has() { grep -qF -- "$1" "$LOG"; }
show_log() { echo "---- program log ----" >&2; tail -n 60 "$LOG" >&2; }
