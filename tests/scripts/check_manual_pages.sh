#!/usr/bin/env bash
# Renders manual pages as man(1) does with every warning on (as lintian checks them); fails when
# groff or man has anything to say, or a page does not render.
#
#   tests/scripts/check_manual_pages.sh PAGE...
set -uo pipefail
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)
    if [ -n "$warnings" ] || [ "$rendered" -lt 20 ]; then
        echo "$page: $rendered lines; $warnings"
        status=1
    fi
done
exit "$status"
