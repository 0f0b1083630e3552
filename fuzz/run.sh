#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60) on a copy of its seed corpus, so that the
# corpus kept in the repository stays small. Stops at the first finding, which libFuzzer leaves as
# crash-* in the current folder.
#
#   fuzz/run.sh BUILD_DIR [SECONDS [TARGET...]]     (targets: number paths palette_file palette_formats render pcx cli width palettes map)
#
# SEED=N fixes libFuzzer's random seed: the short run inside `make test` uses a fixed one, so that a
# test run explores the same inputs every time and passes or fails the same way on every machine;
# `make fuzz` leaves it unset to look somewhere new on each run.
set -euo pipefail
build=$1
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
targets=${*:-number paths palette_file palette_formats render pcx cli width palettes map}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in $targets; do
    mkdir -p "$work/$target"
    cp "$here/corpus/$target/"* "$work/$target/"
    echo "fuzz_$target: ${seconds}s"
    status=0
    "$build/fuzz/fuzz_$target" ${SEED:+-seed="$SEED"} -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$work/$target" > "$work/$target.log" 2>&1 || status=$?
    grep -E "^(stat::number_of_executed_units|#.*DONE)" "$work/$target.log" || true
    if [ "$status" -ne 0 ]; then
        grep -E "check failed|ERROR|SUMMARY|runtime error|Test unit written" "$work/$target.log" || true
        echo "fuzz_$target found a problem (exit $status)"
        exit 1
    fi
done
echo "fuzzing: $targets ran ${seconds}s each with no finding"
