#!/usr/bin/env bash
# marlix-cli.exe under Wine against the virtual dongle on 127.0.0.1, driven from the
# Linux side: capture (13 files byte-identical, the manifest), pair, dongle-info and
# update over the TLS package server (the file byte-identical on the dongle).
#
#   tests/windows/wine_cli_e2e.sh MARLIX_CLI_EXE
#
# Needs root (the capture uses FTP port 21) and WINEPREFIX.
set -euo pipefail
# Wine reads the arguments in the Unix locale's encoding.
export LC_ALL=C.UTF-8
[ $# -eq 1 ] || { echo "usage: $0 MARLIX_CLI_EXE" >&2; exit 2; }
cli_exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
run=("$root/tools/windows/wine_run.sh" "$cli_exe")
work=$(mktemp -d "${TMPDIR:-/tmp}/marlix-wine-e2e.XXXXXX")
dongle_pid=""
cleanup() {
    if [ -n "$dongle_pid" ]; then
        kill -TERM "$dongle_pid" 2>/dev/null || true
        wait "$dongle_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
unixpath() { local p=${1#[Zz]:}; printf '%s' "${p//\\//}"; }

/usr/bin/python3 "$root/tools/virtual_dongle/virtual_dongle.py" --address 127.0.0.1 --mqtt-port 0 \
    --ftp-port 21 --package-port 0 --data-dir "$work/dongle" >"$work/dongle.out" 2>"$work/dongle.log" &
dongle_pid=$!
for _ in $(seq 1 600); do
    grep -q '^READY ' "$work/dongle.out" 2>/dev/null && break
    kill -0 "$dongle_pid" 2>/dev/null || { cat "$work/dongle.log" >&2; fail "the virtual dongle did not start"; }
    sleep 0.1
done
mqtt_port=$(sed -n 's/^READY mqtt=[^ ]*:\([0-9][0-9]*\) .*/\1/p' "$work/dongle.out")
package=$(sed -n 's/^READY .*package=\([^ ]*\).*/\1/p' "$work/dongle.out")
[ -n "$mqtt_port" ] && [ -n "$package" ] || fail "no READY line: $(cat "$work/dongle.out")"

data=$(winpath "$work/app")
cli() { "${run[@]}" --data-dir "$data" "$@"; }
cli settings set server/ip_addr 127.0.0.1 >/dev/null
cli settings set server/mqtt_port "$mqtt_port" >/dev/null
cli settings set update/json_path "http://127.0.0.1:9/marlix/update.json" >/dev/null

echo "== capture"
set +e
cli capture >"$work/capture.out" 2>"$work/capture.err"
status=$?
set -e
cat "$work/capture.out"
[ "$status" -eq 0 ] || { cat "$work/capture.err" >&2; fail "capture exited $status"; }
grep -q '^Summary: 13 of 13 files saved, 0 missing, 0 failed, 0 cut' "$work/capture.err" || {
    cat "$work/capture.err" >&2; fail "capture summary"; }
grep -q '^Capture folder: Z:\\' "$work/capture.out" || fail "the capture folder is not shown as a Windows path"
folder=$(unixpath "$(sed -n 's/^Capture folder: //p' "$work/capture.out" | tr -d '\r')")
[ -d "$folder" ] || fail "no capture folder: $folder"
for remote in /system/log/video_log.txt /system/bin/status.info /etc/BuildInfo /etc/DongleInfo.conf \
    /data/wifi/wpa_supplicant.conf /system/bin/update_log.txt /tmp/ble_log.txt /tmp/dmesg.txt \
    /tmp/logcat.txt /tmp/video_source.info /tmp/7911_debug.txt /tmp/wifi_status.info /tmp/ps.txt; do
    cmp "$work/dongle/rootfs$remote" "$folder/$(basename "$remote")" || fail "$remote differs"
done
/usr/bin/python3 - "$folder" <<'PY' || fail "manifest"
import hashlib, json, os, sys
folder = sys.argv[1]
m = json.load(open(os.path.join(folder, "manifest.json"), encoding="utf-8"))
saved = [s for s in m["steps"] if s.get("saved_as")]
assert len(saved) == 13 and all(s["result"] == "ok" for s in saved), saved
for s in saved:
    data = open(os.path.join(folder, s["saved_as"]), "rb").read()
    assert s["size"] == len(data) and s["sha256"] == hashlib.sha256(data).hexdigest(), s
PY
echo "capture: 13 files byte-identical, the manifest names each with its size and SHA-256"

echo "== pair"
cli settings set pair/ssid wine-bench-net >/dev/null
cli settings set pair/password wine-bench-pass >/dev/null
cli pair | tee "$work/pair.out"
grep -q 'wine-bench-net' "$work/dongle/commands.log" || fail "the pairing never reached the dongle"

echo "== dongle-info --socket"
cli dongle-info --socket "$package" | tee "$work/info.out"
[ -s "$work/info.out" ] || fail "dongle-info printed nothing"

echo "== update --socket"
mkdir -p "$work/source/kessa/brim/updater"
printf 'c:echo flash\np:50\nf:payload.bin:::/tmp/payload.bin\n' > "$work/source/kessa/brim/updater/script"
head -c $((3 * 1024 * 1024 + 5)) /dev/urandom > "$work/source/payload.bin"
"$root/tools/marlix_pack/marlix-pack" --key "$root/tests/fixtures/farrow/update_sign_key.TEST-ONLY.pem" \
    --out "$work/固件 包" "$work/source" >/dev/null
# A path outside the ANSI code page reaches the program whole (the wide command line).
cli update --socket "$package" "$(winpath "$work/固件 包/Android_update.upd")" | tee "$work/update.out"
cmp "$work/source/payload.bin" "$work/dongle/rootfs/tmp/payload.bin" || fail "payload differs on the dongle"
echo "update: the payload arrived byte-identical"
