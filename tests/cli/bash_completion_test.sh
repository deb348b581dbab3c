#!/usr/bin/env bash
# Drives the bash completion of marlix-cli as bash does on Tab: every command
# and option that marlix-cli --help lists is offered, so is every settings
# key, and the arguments that have a known set of values complete to them.
set -u
CLI=$1
COMPLETION=$2
. "$(dirname "$0")/help_words.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -r /usr/share/bash-completion/bash_completion ] || fail "bash-completion is not installed (tools/setup_deps.sh)"
. /usr/share/bash-completion/bash_completion
. "$COMPLETION"
[ "$(complete -p marlix-cli 2>/dev/null)" = "complete -F _marlix_cli marlix-cli" ] || fail "no completion registered"

# offered LINE: what Tab offers at the end of LINE, sorted, one a line.
offered() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    # Bash cuts words at "=" and ":" too (COMP_WORDBREAKS).
    local cut=${line//=/ = }
    read -ra COMP_WORDS <<<"${cut//:/ : }"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _marlix_cli marlix-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}
includes() { grep -qxF -- "$2" <<<"$1"; }

HELP=$("$CLI" --help) || fail "marlix-cli --help failed"
checked=0
for command in $(help_commands "$HELP"); do
    includes "$(offered "marlix-cli ${command:0:2}")" "$command" || fail "'${command:0:2}' does not offer $command"
    includes "$(offered "marlix-cli --json $command")" "$command" || fail "$command is not offered after --json"
    for option in $(help_command_options "$HELP" "$command"); do
        includes "$(offered "marlix-cli $command --")" "$option" || fail "$command -- does not offer $option"
    done
    checked=$((checked + 1))
done
[ "$checked" -ge 10 ] || fail "read only $checked commands from --help"
for option in $(help_global_options "$HELP"); do
    includes "$(offered "marlix-cli -")" "$option" || fail "- does not offer $option"
done
keys=$(settings_keys "$CLI")
[ -n "$keys" ] || fail "settings list printed no keys"
for key in $keys; do
    includes "$(offered "marlix-cli settings set ${key%%/*}/")" "$key" || fail "settings set does not offer $key"
done

# Values and files, in a folder of its own.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/cases" "$WORK/pkgs/DX40"
touch "$WORK/cases/soak.xml" "$WORK/cases/notes.txt" "$WORK/pkgs/Android_update.upd"
cd "$WORK"
nl=$'\n'
while IFS='|' read -r line want; do
    got=$(offered "$line")
    [ "$got" = "${want//;/$nl}" ] || fail "'$line' offers [${got//$nl/;}], want [$want]"
done <<'CASES'
marlix-cli settings |get;list;set
marlix-cli settings get server/|server/ip_addr;server/mqtt_port
marlix-cli settings set pair/ssid|pair/ssid;pair/ssid2
marlix-cli settings list |
marlix-cli --data-dir cases pi|ping
marlix-cli --data-dir=cases pi|ping
marlix-cli --data-dir ca|cases
marlix-cli pair --profile |1;2
marlix-cli watch-update --once -|--dir
marlix-cli watch-update --count 3 -|--dir
marlix-cli watch-update --dir pk|pkgs
marlix-cli capture -|--archive;--case;--mask
marlix-cli share ca|cases
marlix-cli share -|--case;--mask
marlix-cli share --mask ca|cases
marlix-cli share --case |
marlix-cli run-usecase cases/|cases/soak.xml
marlix-cli update --hid /dev/null -|--hid;--socket;--wait
marlix-cli update --socket 127.0.0.1:20001 pkgs/|pkgs/Android_update.upd;pkgs/DX40
marlix-cli cmd --timeout |
marlix-cli version |
CASES
echo "PASS ($checked commands)"
