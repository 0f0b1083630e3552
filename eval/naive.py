#!/usr/bin/python3
"""A naive baseline that answers like memsift-cli, so the scorer has something to measure.

usage: naive.py palettes DUMP [--top K] --json
       naive.py width DUMP [--offset N] [--length N] [--top K] --json
       naive.py scan DUMP --json

The methods are the ones people reach for first:
  palettes  768 bytes all <= 63 whose first colour is black, not all one value, ranked by how many
            different values they hold; always reported as 6-bit.
  width     the row width 8..640 at which a byte most often equals the byte one row below (the
            narrow widths are left out, as neighbouring pixels would always win).
  scan      4 KiB blocks whose byte entropy is between that of flat fill and that of noise, merged
            into runs; each run gets the width above and the first palette candidate.
Only --json output is written.
"""

import argparse
import json

import numpy as np

PALETTE_BYTES = 768
MAX_6BIT = 63
MIN_DISTINCT = 8  # fewer different values is a fill, not a palette
WIDTH_MIN = 8  # below this neighbouring pixels, not rows, make the best match
WIDTH_MAX = 640
DEFAULT_LENGTH = 64 * 1024
BLOCK = 4096
ENTROPY_LOW, ENTROPY_HIGH = 2.0, 7.0  # bits per byte: below is fill, above is noise or compression


def load(path):
    return np.fromfile(path, dtype=np.uint8)


def palettes(b, top):
    if b.size < PALETTE_BYTES:
        return []
    bad = np.concatenate(([0], np.cumsum(b > MAX_6BIT)))
    ok = bad[PALETTE_BYTES:] - bad[: b.size - PALETTE_BYTES + 1] == 0
    n = ok.size
    black = (b[:n] == 0) & (np.r_[b[1:], 0][:n] == 0) & (np.r_[b[2:], 0, 0][:n] == 0)
    nonzero = np.concatenate(([0], np.cumsum(b != 0)))
    busy = nonzero[PALETTE_BYTES:] - nonzero[: b.size - PALETTE_BYTES + 1] >= PALETTE_BYTES // 4
    starts = np.flatnonzero(ok & black & busy)
    found, k = [], 0
    while k < starts.size:
        s = int(starts[k])
        distinct = np.unique(b[s: s + PALETTE_BYTES]).size
        if distinct >= MIN_DISTINCT:
            found.append({"offset": s, "depth": 6, "score": distinct / 64.0})
            k = int(np.searchsorted(starts, s + PALETTE_BYTES))
        else:
            k += 1
    found.sort(key=lambda c: (-c["score"], c["offset"]))
    return found[:top]


def width_scores(x):
    scores = []
    for w in range(1, WIDTH_MAX + 1):
        if x.size <= w:
            scores.append(0.0)
            continue
        scores.append(float(np.count_nonzero(x[:-w] == x[w:])) / (x.size - w))
    return scores


def widths(b, offset, length, top):
    x = b[offset: offset + length]
    s = width_scores(x)
    order = sorted(range(WIDTH_MIN - 1, WIDTH_MAX), key=lambda i: (-s[i], i))
    return [{"width": i + 1, "score": s[i]} for i in order[:top]]


def entropy(block):
    counts = np.bincount(block, minlength=256)
    p = counts[counts > 0] / block.size
    return float(-(p * np.log2(p)).sum())


def scan(b):
    pal = palettes(b, 1)
    pal_offset = pal[0]["offset"] if pal else None
    blocks = b.size // BLOCK
    good = []
    for i in range(blocks):
        blk = b[i * BLOCK: (i + 1) * BLOCK]
        h = entropy(blk)
        good.append(ENTROPY_LOW < h < ENTROPY_HIGH)
    regions, i = [], 0
    while i < blocks:
        if not good[i]:
            i += 1
            continue
        j = i
        while j < blocks and good[j]:
            j += 1
        start, length = i * BLOCK, (j - i) * BLOCK
        ranked = widths(b, start, min(length, DEFAULT_LENGTH), 1)
        w = ranked[0]["width"]
        regions.append({"offset": start, "width": w, "height": max(1, length // w),
                        "palette": pal_offset, "score": ranked[0]["score"]})
        i = j
    regions.sort(key=lambda r: (-r["score"], r["offset"]))
    return regions


def main():
    ap = argparse.ArgumentParser(description="naive baseline with memsift-cli's JSON answers")
    ap.add_argument("command", choices=["palettes", "width", "scan"])
    ap.add_argument("dump")
    ap.add_argument("--top", type=int, default=5)
    ap.add_argument("--offset", type=int, default=0)
    ap.add_argument("--length", type=int, default=DEFAULT_LENGTH)
    ap.add_argument("--json", action="store_true")
    a = ap.parse_args()
    b = load(a.dump)
    if a.command == "palettes":
        out = {"candidates": palettes(b, a.top)}
    elif a.command == "width":
        out = {"candidates": widths(b, a.offset, a.length, a.top)}
    else:
        out = {"pictures": scan(b)}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
