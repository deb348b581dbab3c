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
}

screenshot() {
    mkdir -p "$ARTIFACTS"
    xwd -root -silent | /usr/bin/convert xwd:- "$ARTIFACTS/$1.png"
}

window_id() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_id "$1")" ]; }
pid_window_id() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1; }
has_pid_window() { [ -n "$(pid_window_id "$1")" ]; }
