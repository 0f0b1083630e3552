#!/usr/bin/env bash
# Checks that memsift-cli's manual page and its bash completion name every command and option its
# --help names, so that neither falls behind when the program grows.
#
#   tests/scripts/check_cli_docs.sh MEMSIFT_CLI MANUAL_PAGE COMPLETION_FILE
set -euo pipefail
cli=$1
manual=$2
completion=$3

help=$("$cli" --help)
commands=$(grep -oE 'memsift-cli [a-z][a-z0-9-]*' <<< "$help" | awk '{print $2}' | sort -u)
options=$(grep -oE '(^|[][ |(,])--?[a-z][a-z0-9-]*' <<< "$help" | sed 's/^[][ |(,]//' | sort -u)
[ -n "$commands" ] && [ -n "$options" ] || { echo "no commands or options in --help"; exit 1; }

missing=0
for command in $commands; do
    grep -qx "\.B $command" "$manual" || { echo "$manual: no command $command"; missing=1; }
    grep -qF "[$command]=" "$completion" || { echo "$completion: no command $command"; missing=1; }
done
for option in $options; do
    # roff writes each dash of an option as \-.
    grep -qF -- "${option//-/\\-}" "$manual" || { echo "$manual: no option $option"; missing=1; }
    grep -qE -- "(^|[\" ])$option([\" ]|$)" "$completion" ||
        { echo "$completion: no option $option"; missing=1; }
done
[ "$missing" = 0 ] && echo "$(wc -w <<< "$commands") commands and $(wc -w <<< "$options") options documented"
exit "$missing"
