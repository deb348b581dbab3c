#!/usr/bin/env bash
# The manual page covers what marlix-cli --help lists: every command has an
# entry, and every option of a command's usage is in that entry; it names
# every settings key.
set -u
CLI=$1
PAGE=$2
. "$(dirname "$0")/help_words.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -s "$PAGE" ] || fail "no manual page at $PAGE"
HELP=$("$CLI" --help) || fail "marlix-cli --help failed"
# Plain text, one entry heading a line (7 spaces in, descriptions 11).
TEXT=$(MANWIDTH=200 man -P cat -l "$PAGE" 2>/dev/null | sed 's/.\x08//g')
[ -n "$TEXT" ] || fail "man could not render $PAGE"

checked=0
for command in $(help_commands "$HELP"); do
    entry=$(grep -E "^ {7}$command( |\$)" <<<"$TEXT")
    [ -n "$entry" ] || fail "no entry for '$command'"
    for option in $(help_command_options "$HELP" "$command"); do
        grep -qE -- "(^| |\[)$option( |\]|\$)" <<<"$entry" || fail "the entry of '$command' lacks $option: $entry"
    done
    checked=$((checked + 1))
done
[ "$checked" -ge 10 ] || fail "read only $checked commands from --help"
for option in $(help_global_options "$HELP"); do
    grep -qE -- "^ {7}([^ ].*[ ,])?$option([ ,=]|\$)" <<<"$TEXT" || fail "no entry for the option $option"
done
keys=$(settings_keys "$CLI")
[ -n "$keys" ] || fail "settings list printed no keys"
# Running text, with words that man broke at a line end whole again.
RUNNING=$(tr '\n' ' ' <<<"$TEXT" | LC_ALL=C sed 's/\xe2\x80\x90 *//g; s/  */ /g')
for key in $keys; do
    grep -qF -- "$key" <<<"$RUNNING" || fail "the settings key $key is not named"
done
grep -qE '^EXIT STATUS' <<<"$TEXT" || fail "no EXIT STATUS section"
echo "PASS ($checked commands)"
