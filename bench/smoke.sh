#!/usr/bin/env bash
# Runs every benchmark once with small figures and fails when one does not end
# with success: a benchmark that no longer finds its peers is caught here, not on
# the next machine that runs it for real.
#   bench/smoke.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: smoke.sh BUILD_DIR}
failed=0
run() {
    local name=$1
    shift
    local out
    out=$(mktemp)
    if "$@" >"$out" 2>&1; then
        echo "ok      $name"
    else
        echo "FAILED  $name (exit $?):"
        tail -n 20 "$out" | sed 's/^/    /'
        failed=1
    fi
    rm -f "$out"
}
if [ "$(id -u)" -eq 0 ]; then
    run capture "$build/bench/capture/bench_capture" --runs 1
else
    echo "skipped capture (its dongle serves FTP on port 21, which needs root)"
fi
run hid_update "$build/bench/farrow_hid/bench_hid_update" --mib 1 --rate 4000000
run socket_send_file "$build/bench/farrow_socket/bench_socket_send_file" --size-mb 4 --runs 1
run fennic "$build/bench/fennic/bench_fennic_throughput" 20000 1
run ftplib "$build/bench/ftplib/bench_ftplib" --size-mb 4 --runs 1
run cmd_round_trip "$build/bench/tarn_bus/tarn_bus_cmd_round_trip_bench"
run update_station "$build/bench/update_station/bench_update_station" --mib 1 --rate 4000000
exit $failed
