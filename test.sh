#!/usr/bin/env bash
# Sets up everything (Debian packages, builds) and runs every test:
#   1. the format check;
#   2. the dev build (GCC, warnings as errors) and the whole suite;
#   3. the asan-ubsan build (clang): the fuzz targets for a while each, then
#      the unit and end-to-end suites under AddressSanitizer and UBSan;
#   4. the tsan build (clang): the suites labelled `threads` under ThreadSanitizer;
#   5. the Windows build (mingw-w64), its tests under Wine, the installer and the zip.
# MARLIX_SANITIZERS=0 skips stages 3 and 4, MARLIX_WINDOWS=0 stage 5 (quick local runs).
# A table of each stage's time ends the run, also when a stage fails.
set -euo pipefail
cd "$(dirname "$0")"

stage_names=()
stage_times=()
run_start=$SECONDS
print_times() {
    local status=$? i
    [ ${#stage_names[@]} -gt 0 ] || return 0
    echo
    echo "test.sh: time per stage"
    for i in "${!stage_names[@]}"; do
        printf '  %-34s %6d s\n' "${stage_names[$i]}" "${stage_times[$i]}"
    done
    printf '  %-34s %6d s (%d min)%s\n' "total" $((SECONDS - run_start)) $(((SECONDS - run_start + 59) / 60)) \
        "$([ "$status" -eq 0 ] || echo ", failed")"
}
trap print_times EXIT

# stage NAME COMMAND...: runs the command and records its time (a failure still shows).
stage() {
    local name=$1 start=$SECONDS status=0
    shift
    echo "test.sh: == $name"
    "$@" || status=$?
    stage_names+=("$name")
    stage_times+=($((SECONDS - start)))
    return $status
}

stage "setup (Debian packages)" ./tools/setup_deps.sh
stage "format check" ./tools/check_format.sh

BUILD=${MARLIX_BUILD_DIR:-build}
stage "dev: configure" cmake --preset dev -B "$BUILD"
stage "dev: build" cmake --build "$BUILD" -j2
stage "dev: tests" ctest --test-dir "$BUILD" --output-on-failure -j2 --timeout 600

if [ "${MARLIX_SANITIZERS:-1}" != "0" ]; then
    ASAN_BUILD=${MARLIX_ASAN_BUILD_DIR:-build-asan}
    stage "asan-ubsan: configure" cmake --preset asan-ubsan -B "$ASAN_BUILD"
    stage "asan-ubsan: build" cmake --build "$ASAN_BUILD" -j2
    stage "asan-ubsan: fuzz" tests/fuzz/run_fuzz.sh "$ASAN_BUILD" "${MARLIX_FUZZ_SECONDS:-30}"
    stage "asan-ubsan: tests" ctest --test-dir "$ASAN_BUILD" --output-on-failure -j2 --timeout 900 \
        -L 'unit|e2e' -LE 'gui|python'

    TSAN_BUILD=${MARLIX_TSAN_BUILD_DIR:-build-tsan}
    stage "tsan: configure" cmake --preset tsan -B "$TSAN_BUILD"
    stage "tsan: build" cmake --build "$TSAN_BUILD" -j2
    stage "tsan: tests" ctest --test-dir "$TSAN_BUILD" --output-on-failure -j2 --timeout 900 \
        -L threads -LE 'gui|python'
fi

if [ "${MARLIX_WINDOWS:-1}" != "0" ]; then
    # Without a Windows prefix (none cached, none packed beside the tree) the stage says
    # so on one line and is left out: building one from source takes longer than CI allows.
    deps_status=0
    stage "windows: dependencies" tools/windows/build-deps.sh >/dev/null || deps_status=$?
    if [ "$deps_status" -eq 3 ]; then
        echo "test.sh: windows stage skipped: no Windows dependencies (tools/windows/build-deps.sh --build makes them)"
    elif [ "$deps_status" -ne 0 ]; then
        exit "$deps_status"
    else
        WIN_BUILD=${MARLIX_WIN_BUILD_DIR:-build-win}
        stage "windows: configure" cmake --preset windows -B "$WIN_BUILD"
        stage "windows: build" cmake --build "$WIN_BUILD" -j2
        # The installer first: the tests install it.
        stage "windows: installer and zip" tools/windows/package.sh "$WIN_BUILD"
        stage "windows: tests under Wine" ctest --test-dir "$WIN_BUILD" --output-on-failure -j2 --timeout 600
    fi
fi
