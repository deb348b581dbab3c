#!/usr/bin/env bash
# Runs a test that binds a port below 1024 (FTP on 21, the program's fixed
# port); without root it is skipped (exit 77) with a line saying why. Listing
# the cases of a gtest program never needs root.
if [ "$(id -u)" -ne 0 ]; then
    for a in "$@"; do
        [ "$a" = "--gtest_list_tests" ] && exec "$@"
    done
    echo "SKIPPED: this test serves FTP on port 21 of a loopback address and needs root" >&2
    exit 77
fi
exec "$@"
