#!/bin/bash
# The program exports the 47 Lwip_ forwarders: each executable lists exactly
# the functions of the header among its dynamic symbols.
# Usage: check_exports.sh HEADER EXECUTABLE...
set -euo pipefail
header=$1
shift
declared=$(grep -o 'LWIP_BRIDGE_API [^(]*\bLwip_[a-z_]*(' "$header" | grep -o 'Lwip_[a-z_]*' | sort)
[ "$(echo "$declared" | grep -c .)" = 47 ] || { echo "$header declares $(echo "$declared" | grep -c .) forwarders"; exit 1; }
for exe in "$@"; do
    exported=$(nm -D --defined-only "$exe" | awk '$2 == "T" && $3 ~ /^Lwip_/ {print $3}' | sort)
    if [ "$declared" != "$exported" ]; then
        echo "dynamic Lwip_ symbols of $exe differ from $header:"
        diff <(echo "$declared") <(echo "$exported") || true
        exit 1
    fi
done
echo "47 Lwip_ forwarders exported by: $*"
