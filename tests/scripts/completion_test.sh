#!/usr/bin/env bash
# Completes memsift-cli command lines with data/completion/memsift-cli, as bash does at a Tab, and
# compares the offers with what each line should get. Needs Debian's bash-completion.
#
#   tests/scripts/completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$1
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "no $framework (Debian package bash-completion)"; exit 1; }
# shellcheck source=/dev/null
source "$framework"
# shellcheck source=/dev/null
source "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pictures" "$work/more"
touch "$work/dump.bin" "$work/colours.pal" "$work/colours.GPL" "$work/notes.txt"

failures=0
# Completes LINE (the cursor at its end) and checks that the offers, sorted, are EXPECTED.
expect() {
    local line=$1 expected=$2
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<< "$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _memsift_cli memsift-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line': got '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

w=$work
expect "memsift-cli " "--help --version export palettes rip scan width"
expect "memsift-cli p" "palettes"
expect "memsift-cli --v" "--version"
expect "memsift-cli export $w/d" "$w/dump.bin"
expect "memsift-cli export $w/dump.bin --w" "--whole --width"
expect "memsift-cli export $w/dump.bin --p" "--palette --palette-at"
expect "memsift-cli export $w/dump.bin --zoom " "1 2 4"
expect "memsift-cli export $w/dump.bin --depth " "6 8"
expect "memsift-cli export $w/dump.bin --format p" "pal pcx png png8"
expect "memsift-cli export $w/dump.bin --format j" "jasc jpg"
expect "memsift-cli export $w/dump.bin --width " ""
expect "memsift-cli export $w/dump.bin -o $w/n" "$w/notes.txt"
expect "memsift-cli export $w/dump.bin --palette $w/c" "$w/colours.GPL $w/colours.pal"
expect "memsift-cli width $w/dump.bin --" "--json --length --offset --top"
expect "memsift-cli palettes $w/dump.bin --" "--json --top"
expect "memsift-cli scan --" "--json"
expect "memsift-cli rip $w/dump.bin --format p" "pcx png png8"
expect "memsift-cli rip $w/dump.bin -o $w/" "$w/more $w/pictures"
expect "memsift-cli rip $w/dump.bin --" "--format --palette --palette-at"
expect "memsift-cli convert --" ""

if ((failures > 0)); then
    echo "$failures completion(s) wrong"
    exit 1
fi
echo "every completion as expected"
