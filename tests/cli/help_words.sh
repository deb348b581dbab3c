# Reads marlix-cli --help: the commands and the options each one takes. Source it.

# help_commands HELP: each command name once.
help_commands() {
    sed -n '/^Commands:/,/^$/p' <<<"$1" | grep -E '^  [a-z]' | awk '{print $1}' | sort -u
}

# help_command_options HELP COMMAND: the --options of COMMAND's usage forms.
help_command_options() {
    sed -n '/^Commands:/,/^$/p' <<<"$1" | grep -E "^  $2( |\$)" | grep -oE -- '--[a-z][a-z-]*' | sort -u
}

# help_global_options HELP: the options before the command (long and short).
help_global_options() {
    sed -n '/^Options:/,/^$/p' <<<"$1" | grep -E '^  -' | grep -oE -- '(^|[ ,])-{1,2}[a-z][a-z-]*' | tr -d ' ,' | sort -u
}

# settings_keys CLI: every key of config.ini, as "settings list" prints them.
settings_keys() {
    local dir
    dir=$(mktemp -d)
    "$1" --data-dir "$dir" settings list 2>/dev/null | cut -d= -f1
    rm -rf "$dir"
}
