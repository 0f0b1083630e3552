#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60) on a copy of its seed corpus, so that the
# corpus kept in the repository stays small. Stops at the first finding, which libFuzzer leaves as
# crash-* in the current folder.
#
#   fuzz/run.sh BUILD_DIR [SECONDS [TARGET...]]     (targets: number paths palette_file palette_formats render pcx cli width palettes map)
#
# SEED=N fixes libFuzzer's random seed and RUNS=N the number of inputs each target tries (in place
# of SECONDS): the short run inside `make test` sets both, so that it tries the same inputs on
# every machine, however fast, and passes or fails the same way everywhere; `make fuzz` leaves
# them unset to look somewhere new on each run for as long as it is given.
set -euo pipefail
build=$1
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
targets=${*:-number paths palette_file palette_formats render pcx cli width palettes map}
here=$(cd "$(dirname "$0")" && pwd)
# A counted run is the same on every machine only where nothing else varies: the corpus is not
# reloaded from disk while it runs, and the operands of compares are not fed back into the
# mutations (among them are addresses, which differ from run to run and with the environment's
# size).
if [ -n "${RUNS:-}" ]; then
    amount="$RUNS inputs"
    limit=(-runs="$RUNS" -reload=0 -use_cmp=0)
else
    amount="${seconds}s"
    limit=(-max_total_time="$seconds")
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in $targets; do
    mkdir -p "$work/$target"
    cp "$here/corpus/$target/"* "$work/$target/"
    echo "fuzz_$target: $amount"
    status=0
    "$build/fuzz/fuzz_$target" ${SEED:+-seed="$SEED"} "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$work/$target" > "$work/$target.log" 2>&1 || status=$?
    grep -E "^(stat::number_of_executed_units|#.*DONE)" "$work/$target.log" || true
    if [ "$status" -ne 0 ]; then
        grep -E "check failed|ERROR|SUMMARY|runtime error|Test unit written" "$work/$target.log" || true
        echo "fuzz_$target found a problem (exit $status)"
        exit 1
    fi
done
echo "fuzzing: $targets ran $amount each with no finding"
