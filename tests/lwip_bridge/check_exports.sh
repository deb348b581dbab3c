#!/bin/bash
# The program exports the 47 Lwip_ forwarders: they are the dynamic symbols of
# the forwarder library, which the program's executables link.
# Usage: check_exports.sh HEADER LIBRARY EXECUTABLE...
set -euo pipefail
header=$1 library=$2
shift 2
declared=$(grep -o 'LWIP_BRIDGE_API [^(]*\bLwip_[a-z_]*(' "$header" | grep -o 'Lwip_[a-z_]*' | sort)
exported=$(nm -D --defined-only "$library" | awk '$2 == "T" && $3 ~ /^Lwip_/ {print $3}' | sort)
others=$(nm -D --defined-only "$library" | awk '$2 == "T" && $3 !~ /^Lwip_/ {print $3}')
count=$(echo "$exported" | grep -c .)
if [ "$count" != 47 ] || [ "$declared" != "$exported" ] || [ -n "$others" ]; then
    echo "exports of $library differ from $header ($count Lwip_ symbols):"
    diff <(echo "$declared") <(echo "$exported") || true
    [ -z "$others" ] || echo "other exports: $others"
    exit 1
fi
name=$(basename "$library")
for exe in "$@"; do
    if ! readelf -d "$exe" | grep -q "NEEDED.*\[$name\]"; then
        echo "$exe does not link $name"
        exit 1
    fi
done
echo "47 Lwip_ forwarders exported by $name, linked by $*"
