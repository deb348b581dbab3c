#!/usr/bin/env bash
# The installer under Wine: a silent install (/S) puts Marlix under Program Files with a
# Start-menu entry and an uninstaller registered with Windows; the installed programs run
# from their own folder (marlix-cli.exe version, and the window opens); a silent
# uninstall leaves nothing behind.
#
#   tests/windows/wine_installer.sh PACKAGE_DIR ARTIFACTS
#
# PACKAGE_DIR is what tools/windows/package.sh made. Needs WINEPREFIX and a display.
set -euo pipefail
PACKAGE=$1
ARTIFACTS=$2
SRC=$(cd "$(dirname "$0")/../.." && pwd)
. "$SRC/tests/window/gui_lib.sh"
export WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
unset WINEPATH   # the installed programs must find everything in their own folder
setup=$(ls "$PACKAGE"/Marlix-*-win64-setup.exe 2>/dev/null | head -n 1)
[ -n "$setup" ] || fail "no installer in $PACKAGE (tools/windows/package.sh makes it)"
version=$(basename "$setup" | sed 's/^Marlix-\(.*\)-win64-setup.exe$/\1/')
drive=$WINEPREFIX/drive_c
dir="$drive/Program Files/Marlix"
link="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Marlix.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Marlix'
appdata=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")
[ -n "$appdata" ] || fail "no APPDATA in the Wine prefix"
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null; rm -rf "$work" "$appdata/Marlix"' EXIT
# What the prefix holds, without what Wine itself changes as it runs.
listing() { (cd "$drive" && find . -path ./windows -prune -o -path ./users -prune -o -print | sort); }
wineserver -w
listing >"$work/before"

# Every step bounded: a program that fails under Wine may wait on a message box.
w() { timeout 120 wine "$@"; }
w "$setup" /S
timeout 120 wineserver -w
[ -f "$dir/Marlix.exe" ] && [ -f "$dir/marlix-cli.exe" ] && [ -f "$dir/fennic.dll" ] || fail "nothing installed in $dir"
[ -f "$dir/uninstall.exe" ] || fail "no uninstaller"
[ -f "$link" ] || fail "no Start-menu entry"
w reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' || fail "uninstaller not registered"
wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$version" || fail "no version registered"
echo "installer: $(find "$dir" -type f | wc -l) files in Program Files\\Marlix, Start-menu entry, uninstaller registered"

out=$(w "$dir/marlix-cli.exe" version | tr -d '\r')
[ "$out" = "marlix-cli $version" ] || fail "installed marlix-cli.exe version said: $out"
# No network beyond loopback: the window's own update check goes to a port that serves nothing.
w "$dir/marlix-cli.exe" settings set server/ip_addr 127.0.0.1 >/dev/null
w "$dir/marlix-cli.exe" settings set update/json_path http://127.0.0.1:9/marlix/update.json >/dev/null
timeout 60 wineserver -w
wine "$dir/Marlix.exe" >"$work/app.out" 2>"$work/app.err" &
find_main_window 90 || { tail -n 40 "$work/app.err" >&2; fail "the installed Marlix.exe opened no window"; }
sleep 2
screenshot wine_installed_window
grep -q "module .* is not installed\|plugin .* not found\|Cannot load library" "$work/app.err" &&
    { grep "module\|plugin\|Cannot load" "$work/app.err" >&2; fail "the installed program misses a Qt part"; }
wineserver -k
wait 2>/dev/null || true
rm -rf "$appdata/Marlix"

w "$dir/uninstall.exe" /S
# The uninstaller runs on from a copy of itself.
timeout 120 wineserver -w
[ ! -e "$dir" ] || { find "$dir" >&2; fail "the uninstall left files"; }
[ ! -e "$link" ] || fail "the uninstall left the Start-menu entry"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall left its registry key"
listing >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "the prefix differs after install and uninstall"
echo "uninstall: nothing left behind"
