#!/usr/bin/env bash
# Makes (create) or removes (remove) the throw-away Wine prefix the Windows tests share.
#   tests/windows/wine_prefix.sh create|remove DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 create|remove DIR" >&2; exit 2; }
dir=$2
case "$1" in
    create)
        if [ -d "$dir" ]; then WINEPREFIX=$dir wineserver -k 2>/dev/null || true; fi
        rm -rf "$dir"
        mkdir -p "$dir"
        # No menu entries or file associations on the host; no 32-bit half.
        WINEPREFIX=$dir WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=" \
            wineboot --init >/dev/null 2>&1
        # The Windows the program is built for (Wine says Windows 7 by default).
        WINEPREFIX=$dir WINEDEBUG=-all wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
        WINEPREFIX=$dir wineserver -w
        [ -f "$dir/system.reg" ] || { echo "wine_prefix: wineboot made no prefix in $dir" >&2; exit 1; }
        echo "wine_prefix: $dir ($(wine --version))"
        ;;
    remove)
        WINEPREFIX=$dir wineserver -k 2>/dev/null || true
        rm -rf "$dir"
        ;;
    *) echo "usage: $0 create|remove DIR" >&2; exit 2 ;;
esac
