#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, as the tests and package checks do:
#
#   tools/windows/wine_run.sh [--gui] PROGRAM.exe [ARGS...]
#
# WINEPREFIX must name the prefix to use (the tests' throw-away one). DLLs are found
# beside the program, in MARLIX_WIN_BIN (the build's bin folder) and in the Windows
# dependencies' bin. Wine does not hand QT_* variables of the Unix environment to the
# program: the programs choose their Qt platform themselves. --gui first waits for the
# prefix's Wine server to end: a server started by a console program cannot open windows
# on a display it did not know.
set -euo pipefail
gui=0
if [ "${1:-}" = "--gui" ]; then gui=1; shift; fi
[ $# -ge 1 ] || { echo "usage: $0 [--gui] PROGRAM.exe [ARGS...]" >&2; exit 2; }
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}

here=$(cd "$(dirname "$0")" && pwd)
deps=${MARLIX_WIN64_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/marlix-win64}
winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
paths=("$(winpath "$(dirname "$1")")")
[ -n "${MARLIX_WIN_BIN:-}" ] && paths+=("$(winpath "$MARLIX_WIN_BIN")")
paths+=("$(winpath "$deps/bin")")
WINEPATH=$(IFS=';'; echo "${paths[*]}")
export WINEPATH

if [ "$gui" = 1 ]; then
    wineserver -w || true
fi

exec wine "$@"
