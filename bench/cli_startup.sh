#!/usr/bin/env bash
# Whole-process time of memsift-cli beside an empty C++ program built the same way
# (bench/empty_main.cpp), with hyperfine: `memsift-cli --version`, and a PCX export of a 64 KiB dump
# (the demo dump's picture) written to a file and to standard output.
#
# hyperfine times one command after another; on a shared machine the load changes between them,
# so the commands take turns over ROUNDS rounds and the medians are taken over all their runs.
# Each command's median is printed as a multiple of the empty program's.
#
# The files live on tmpfs (/dev/shm) when there is one: a save ends with fsync, which on a disk
# costs more than everything else an export does and would measure the disk, not the program.
#
#   bench/cli_startup.sh [BUILD] [ROUNDS] [RUNS]
#       BUILD defaults to build, ROUNDS to 10, RUNS (per command and round) to 100; needs hyperfine.
set -euo pipefail
build=${1:-build}
rounds=${2:-10}
runs=${3:-100}
cli=$build/memsift-cli
empty=$build/bench/memsift_empty_main
for program in "$cli" "$empty"; do
    [ -x "$program" ] || { echo "$program is missing: make bench builds it" >&2; exit 1; }
done
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

dd if="$build/demo.bin" of="$work/dump.bin" iflag=skip_bytes,count_bytes skip=84486 \
    count=$((64 * 1024)) status=none

for round in $(seq "$rounds"); do
    hyperfine -N --warmup 20 --runs "$runs" --style none --export-json "$work/round-$round.json" \
        -n "empty C++ program" "$empty" \
        -n "memsift-cli --version" "$cli --version" \
        -n "memsift-cli export, PCX to a file" "$cli export $work/dump.bin -o $work/out.pcx" \
        -n "memsift-cli export, PCX to stdout" "$cli export $work/dump.bin -o - --format pcx" \
        > /dev/null 2>&1
done

/usr/bin/python3 - "$work"/round-*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
floor = statistics.median(next(iter(times.values())))
print(f"{'command':36s} {'runs':>5s} {'median':>9s} {'mean':>9s} {'min':>9s}  median / empty")
for command, t in times.items():
    median = statistics.median(t)
    print(f"{command:36s} {len(t):5d} {median * 1e3:6.3f} ms {statistics.mean(t) * 1e3:6.3f} ms "
          f"{min(t) * 1e3:6.3f} ms  {median / floor:4.2f}x")
PY
