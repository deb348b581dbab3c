#!/usr/bin/env bash
# The part of run.sh after the build: starts a virtual dongle on 127.0.0.1
# and runs Marlix against it from the build tree BUILD, on a display the GUI
# (press Start on the Log page), without one a log capture through
# marlix-cli. Settings live in a throw-away data directory; the user's own
# are never touched.
#
# The capture fetches from FTP port 21, which only root may serve. Other
# users get a user and network namespace of their own (unshare), where they
# are root and the port is free; the window still reaches the display through
# X11's socket file. Root runs as it is.
#
#   tools/run_with_virtual_dongle.sh BUILD [Marlix arguments...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD [Marlix arguments...]" >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
shift
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    if [ -n "${MARLIX_RUN_NAMESPACE:-}" ]; then
        echo "run.sh: still not root inside the namespace" >&2
        exit 1
    fi
    if ! unshare --user --map-root-user --net true 2>/dev/null; then
        echo "run.sh: the virtual dongle serves FTP on port 21, which needs root or a user namespace," >&2
        echo "run.sh: and this system allows no user namespaces; run it as root (e.g. sudo ./run.sh)." >&2
        exit 1
    fi
    echo "run.sh: running the virtual dongle and Marlix in a network namespace of their own (port 21 needs it)"
    exec unshare --user --map-root-user --net -- env MARLIX_RUN_NAMESPACE=1 bash "$0" "$BUILD" "$@"
fi

if [ -n "${MARLIX_RUN_NAMESPACE:-}" ]; then
    ip link set lo up
    # A display reached over TCP is on the other side of the namespace.
    case ${DISPLAY:-} in
        "" | :* | unix:*) ;;
        *)
            echo "run.sh: DISPLAY=$DISPLAY is a network display, out of reach from the namespace; running headless"
            unset DISPLAY
            ;;
    esac
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/marlix-run.XXXXXX")
DATA_HOME="$WORK/xdg"
DATA_DIR="$DATA_HOME/Marlix"   # what Marlix uses with XDG_DATA_HOME=$DATA_HOME
DONGLE_DIR="$WORK/dongle"
DONGLE_PID=""

stop_dongle() {
    if [ -n "$DONGLE_PID" ] && kill -0 "$DONGLE_PID" 2>/dev/null; then
        kill -TERM "$DONGLE_PID" 2>/dev/null || true
        wait "$DONGLE_PID" 2>/dev/null || true
    fi
    DONGLE_PID=""
}
trap stop_dongle EXIT
trap 'exit 130' INT TERM

# In the namespace the broker must keep our (mapped) root: any other user
# it would switch to does not exist there.
dongle_env=()
[ -n "${MARLIX_RUN_NAMESPACE:-}" ] && dongle_env=(env USER=root LOGNAME=root)
"${dongle_env[@]}" /usr/bin/python3 tools/virtual_dongle/virtual_dongle.py --address 127.0.0.1 --mqtt-port 0 \
    --ftp-port 21 --data-dir "$DONGLE_DIR" >"$WORK/dongle.out" 2>"$WORK/dongle.log" &
DONGLE_PID=$!
for _ in $(seq 1 600); do
    grep -q '^READY ' "$WORK/dongle.out" 2>/dev/null && break
    if ! kill -0 "$DONGLE_PID" 2>/dev/null; then
        echo "run.sh: the virtual dongle did not start (is something else on 127.0.0.1:21?):" >&2
        cat "$WORK/dongle.log" >&2
        exit 1
    fi
    sleep 0.1
done
MQTT_PORT=$(sed -n 's/^READY mqtt=[^ ]*:\([0-9][0-9]*\) .*/\1/p' "$WORK/dongle.out")
if [ -z "$MQTT_PORT" ]; then
    echo "run.sh: the virtual dongle did not get ready; its log: $WORK/dongle.log" >&2
    exit 1
fi
echo "run.sh: virtual dongle on 127.0.0.1 (MQTT port $MQTT_PORT, FTP port 21), files in $DONGLE_DIR/rootfs"

CLI=("$BUILD/src/marlix-cli" --data-dir "$DATA_DIR")
mkdir -p "$DATA_DIR"
"${CLI[@]}" settings set server/ip_addr 127.0.0.1
"${CLI[@]}" settings set server/mqtt_port "$MQTT_PORT"
# Nothing here may reach out for a newer version: a loopback address that serves nothing.
"${CLI[@]}" settings set update/json_path "http://127.0.0.1:9/marlix/update.json"
echo "run.sh: throw-away settings in $DATA_DIR/config.ini"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: starting Marlix; press Start on the Log page to capture from the virtual dongle."
    set +e
    XDG_DATA_HOME="$DATA_HOME" "$BUILD/src/Marlix" "$@"
    status=$?
    set -e
    echo "run.sh: captures (if any) are under $DATA_DIR/log"
    exit $status
fi

echo "run.sh: no display; capturing the virtual dongle's logs with marlix-cli instead."
set +e
"${CLI[@]}" capture | tee "$WORK/capture.out"
status=${PIPESTATUS[0]}
set -e
folder=$(sed -n 's/^Capture folder: //p' "$WORK/capture.out")
if [ -n "$folder" ] && [ -d "$folder" ]; then
    echo "run.sh: the capture went to $folder:"
    ls -l "$folder"
fi
exit "$status"
