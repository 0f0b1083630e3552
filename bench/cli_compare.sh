#!/usr/bin/env bash
# Whole-process time of memsift-cli export beside Pillow doing the same conversion and beside
# `true` (the cost of starting any process), on a 64 KiB and a 64 MiB dump, with hyperfine.
# Both dumps start with the demo dump's picture (the 64 MiB one repeats the 64 KiB one), so the
# encoders see a real picture, not noise.
#
#   bench/cli_compare.sh [BUILD]      (BUILD defaults to build; needs hyperfine and python3-pil)
set -euo pipefail
build=${1:-build}
cli=$build/memsift-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)

dd if="$build/demo.bin" of="$work/small.bin" iflag=skip_bytes,count_bytes skip=84486 \
    count=$((64 * 1024)) status=none
for _ in $(seq 1024); do cat "$work/small.bin"; done > "$work/large.bin"

for size in small large; do
    for fmt in pcx bmp png jpg; do
        hyperfine -N --warmup 3 --min-runs 30 --style basic --export-markdown "$work/$size-$fmt.md" \
            -n true "true" \
            -n memsift-cli "$cli export $work/$size.bin -o $work/out-cli.$fmt" \
            -n pillow "$python $here/pillow_export.py $work/$size.bin $work/out-pil.$fmt" \
            > /dev/null
        echo "## $size dump, $fmt"
        cat "$work/$size-$fmt.md"
        echo
    done
done
# Reading the 64 MiB dump alone, for the floor of the large runs.
hyperfine --warmup 3 --style basic -n "cat large > /dev/null" "cat $work/large.bin" --output=null \
    --export-markdown "$work/read.md" > /dev/null
echo "## reading the 64 MiB dump"
cat "$work/read.md"
