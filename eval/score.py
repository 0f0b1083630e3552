#!/usr/bin/python3
"""Scores a memsift-cli (or anything that answers the same way) on the evaluation corpus.

usage: score.py --cli CMD --corpus DIR [--json OUT] [--dumps NAME,...]

CMD is the program to run, split like a shell line ("build/memsift-cli" or
"/usr/bin/python3 eval/naive.py"). For each DUMP it runs
    CMD palettes DUMP --top 5 --json
    CMD width DUMP --offset N --json        once per true picture, N its first byte
    CMD scan DUMP --json
and compares the answers with DUMP's NAME.truth.json. A subcommand that fails on the first dump
(exits non-zero or prints no JSON object) is reported "not available" and not run again; a later
failure scores that one call as wrong and is counted under "errors".

The rules
---------
palettes (over the dumps that hold at least one palette):
  - a candidate is TRUE when its offset is the exact first byte of a stored palette whose role is
    primary or copy and its depth is that palette's depth; when the candidate says "layout"
    (rgb, rgb0, bgr0) that must match too.
  - first right: the first candidate is TRUE.
  - false in the top 5: every one of the first five candidates that is not TRUE, except a tint
    (another of the game's own palettes stored beside the primary, such as a damage-red one),
    which counts neither way. A fade step other than the brightest, a palette off by a byte, the
    right offset with the wrong depth, and a second listing of a palette already listed are false.
  - dumps that hold no palette are reported apart (how many candidates are listed there).
width (over all true pictures): the first candidate's width equals the true width. Misses are
  split into a multiple of the true width, a divisor of it, and anything else.
map (over all true pictures and all listed regions; a region is offset .. offset + width * height):
  - a true picture is FOUND when some listed region has its width and covers at least half of the
    picture's bytes; EXACT when such a region also starts at the picture's first byte.
  - a listed region is REAL when it has the width of a true picture and at least half of the
    region's bytes lie in that picture; a region that merges pictures is real only while one of
    them makes up half of it.
  - palette right (over found pictures whose palette is in the dump): the region that covers most
    of the picture names as its palette the exact offset of that palette or of a copy of it.
speed: bytes per second of the palettes and scan runs (wall clock, the program's start included),
  beside `cat DUMP > /dev/null` of the same file, timed in the same run. On dumps of 4 MiB and
  more (the ones the speed figures add up) each of the three is the fastest of TIMED_RUNS runs,
  so that a moment's load on the machine does not decide the figure.

Goals: palettes first right >= 90 % and <= 1 false candidate in the top 5; width >= 90 %;
map found >= 85 %, real >= 60 %, palette right >= 70 %.
"""

import argparse
import glob
import json
import os
import shlex
import subprocess
import sys
import time

TOP = 5
GOALS = {
    "palettes_first_right": 0.90,
    "palettes_false_in_top5_mean": 1.0,
    "width_first_right": 0.90,
    "map_recall": 0.85,
    "map_precision": 0.60,
    "map_palette_right": 0.70,
}
WIDTH_BANDS = [(12, 32), (33, 63), (64, 64), (65, 160), (161, 319), (320, 320), (321, 640)]


def band_of(w):
    for lo, hi in WIDTH_BANDS:
        if lo <= w <= hi:
            return f"{lo}-{hi}" if lo != hi else str(lo)
    return "other"


class Runner:
    """Runs one subcommand, remembers whether it is available, and times each call."""

    def __init__(self, cli, sub):
        self.cli, self.sub = cli, sub
        self.available = None  # unknown until the first call
        self.errors = 0
        self.first_error = ""

    def __call__(self, args):
        if self.available is False:
            return None, 0.0
        start = time.perf_counter()
        try:
            p = subprocess.run(self.cli + [self.sub] + args, capture_output=True, timeout=600)
            seconds = time.perf_counter() - start
            out = json.loads(p.stdout) if p.returncode == 0 else None
            if not isinstance(out, dict):
                out = None
            err = p.stderr.decode(errors="replace").strip().splitlines()
            why = f"exit {p.returncode}: {err[-1] if err else ''}"
        except (subprocess.TimeoutExpired, ValueError, OSError) as e:
            seconds, out, why = time.perf_counter() - start, None, str(e).splitlines()[0]
        if out is None:
            if self.available is None:
                self.available = False
                self.first_error = why
            else:
                self.errors += 1
                self.first_error = self.first_error or why
            return None, seconds
        self.available = True
        return out, seconds


TIMED_RUNS = 3
BIG_DUMP = 4 << 20  # dumps from this size on count in the speed figures


def cat_seconds(path, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        with open(os.devnull, "wb") as null:
            subprocess.run(["cat", path], stdout=null, check=True)
        s = time.perf_counter() - start
        best = s if best is None else min(best, s)
    return best


def overlap(a0, a1, b0, b1):
    return max(0, min(a1, b1) - max(a0, b0))


def score_palettes(truth, answer):
    true_keys = {(p["offset"], p["depth"]): p for p in truth["palettes"] if p["role"] in ("primary", "copy")}
    tint_keys = {(p["offset"], p["depth"]) for p in truth["palettes"] if p["role"] == "tint"}
    cands = (answer or {}).get("candidates", [])[:TOP]
    seen = set()
    results = []
    for c in cands:
        key = (c.get("offset"), c.get("depth"))
        p = true_keys.get(key)
        if p is not None and "layout" in c and c["layout"] != p["layout"]:
            p = None
        if p is not None and key not in seen:
            results.append("true")
        elif key in tint_keys and key not in seen:
            results.append("tint")
        else:
            results.append("false")
        seen.add(key)
    return {
        "first_right": bool(results) and results[0] == "true",
        "false_in_top5": results.count("false"),
        "listed": len(cands),
        "first": cands[0] if cands else None,
        "verdicts": results,
    }


def score_width(truth_pic, answer):
    cands = (answer or {}).get("candidates", [])
    w = truth_pic["width"]
    got = cands[0].get("width") if cands else None
    if got == w:
        verdict = "right"
    elif got is None:
        verdict = "none"
    elif got % w == 0:
        verdict = "multiple"
    elif w % got == 0:
        verdict = "divisor"
    else:
        verdict = "other"
    return {"offset": truth_pic["offset"], "width": w, "got": got, "verdict": verdict}


def score_map(truth, answer):
    pics = truth["pictures"]
    regions = [r for r in (answer or {}).get("pictures", [])
               if isinstance(r.get("offset"), int) and isinstance(r.get("width"), int) and r["width"] > 0
               and isinstance(r.get("height"), int) and r["height"] > 0]
    good_palettes = {}
    for p in truth["palettes"]:
        if p["role"] in ("primary", "copy"):
            good_palettes.setdefault(p["of"], set()).add(p["offset"])
    found = exact = with_pal = pal_right = 0
    per_picture = []
    for t in pics:
        t0, t1 = t["offset"], t["offset"] + t["width"] * t["height"]
        best, best_ov = None, 0
        for r in regions:
            if r["width"] != t["width"]:
                continue
            ov = overlap(t0, t1, r["offset"], r["offset"] + r["width"] * r["height"])
            if 2 * ov >= t1 - t0 and ov > best_ov:
                best, best_ov = r, ov
        hit = best is not None
        is_exact = hit and any(r["width"] == t["width"] and r["offset"] == t0 and
                               2 * overlap(t0, t1, r["offset"], r["offset"] + r["width"] * r["height"]) >= t1 - t0
                               for r in regions)
        pal_ok = None
        if hit and t["palette"] is not None:
            with_pal += 1
            pal_ok = best.get("palette") in good_palettes.get(t["palette"], set())
            pal_right += pal_ok
        found += hit
        exact += is_exact
        per_picture.append({"offset": t0, "width": t["width"], "found": hit, "exact": is_exact,
                            "palette_right": pal_ok})
    real = 0
    false_regions = []
    for r in regions:
        r0, r1 = r["offset"], r["offset"] + r["width"] * r["height"]
        ok = any(t["width"] == r["width"] and
                 2 * overlap(r0, r1, t["offset"], t["offset"] + t["width"] * t["height"]) >= r1 - r0
                 for t in pics)
        real += ok
        if not ok:
            false_regions.append({"offset": r0, "width": r["width"], "height": r["height"],
                                  "lies_in": what_lies_in(truth, r0, r1)})
    return {"pictures": len(pics), "found": found, "exact": exact, "with_palette": with_pal,
            "palette_right": pal_right, "regions": len(regions), "real": real,
            "per_picture": per_picture, "false_regions": false_regions}


def what_lies_in(truth, r0, r1):
    """Names what most of a false region's bytes are: a decoy kind, a picture (of another width,
    or covered less than half), a palette, or the filler between items."""
    best, best_ov = "filler", 0
    for d in truth["decoys"]:
        if d["kind"] == "mapping":
            continue
        ov = overlap(r0, r1, d["offset"], d["offset"] + d["length"])
        if ov > best_ov:
            best, best_ov = d["kind"], ov
    for p in truth["pictures"]:
        ov = overlap(r0, r1, p["offset"], p["offset"] + p["width"] * p["height"])
        if ov > best_ov:
            best, best_ov = "picture (width or extent wrong)", ov
    for p in truth["palettes"]:
        ov = overlap(r0, r1, p["offset"], p["offset"] + (768 if p["layout"] == "rgb" else 1024))
        if ov > best_ov:
            best, best_ov = "palette", ov
    if truth["name"].endswith("_process") and best == "filler":
        return "process memory"
    return best


def pct(n, d):
    return f"{100.0 * n / d:5.1f} %" if d else "    -  "


def rate(nbytes, seconds):
    return f"{nbytes / seconds / 1e6:8.1f} MB/s" if seconds > 0 else "       -    "


def main():
    ap = argparse.ArgumentParser(description="Scores memsift-cli on the evaluation corpus.")
    ap.add_argument("--cli", required=True, help="the program to score, split like a shell line")
    ap.add_argument("--corpus", default="build/eval-corpus")
    ap.add_argument("--json", help="also write every figure and per-item verdict here")
    ap.add_argument("--dumps", help="only these dumps (comma-separated names)")
    args = ap.parse_args()
    cli = shlex.split(args.cli)
    truths = []
    for f in sorted(glob.glob(os.path.join(args.corpus, "*.truth.json"))):
        t = json.load(open(f))
        if args.dumps and t["name"] not in args.dumps.split(","):
            continue
        t["path"] = f[: -len(".truth.json")] + ".bin"
        truths.append(t)
    if not truths:
        sys.exit(f"score: no *.truth.json in {args.corpus} (make the corpus first: make eval)")

    run_pal, run_width, run_scan = Runner(cli, "palettes"), Runner(cli, "width"), Runner(cli, "scan")
    report = {"cli": args.cli, "corpus": os.path.abspath(args.corpus), "dumps": []}
    for t in truths:
        path = t["path"]
        runs = TIMED_RUNS if t["size"] >= BIG_DUMP else 1
        d = {"name": t["name"], "size": t["size"], "cat_s": cat_seconds(path, max(2, runs))}
        ans, d["palettes_s"] = run_pal([path, "--top", str(TOP), "--json"])
        for _ in range(runs - 1):
            d["palettes_s"] = min(d["palettes_s"], run_pal([path, "--top", str(TOP), "--json"])[1])
        if run_pal.available:
            d["palettes"] = score_palettes(t, ans)
        widths = []
        for p in t["pictures"]:
            ans_w, _ = run_width([path, "--offset", str(p["offset"]), "--json"])
            if run_width.available is False:
                break
            widths.append(score_width(p, ans_w))
        if run_width.available:
            d["width"] = widths
        ans, d["scan_s"] = run_scan([path, "--json"])
        for _ in range(runs - 1):
            d["scan_s"] = min(d["scan_s"], run_scan([path, "--json"])[1])
        if run_scan.available:
            d["map"] = score_map(t, ans)
        d["has_palette"] = any(p["role"] == "primary" for p in t["palettes"])
        report["dumps"].append(d)
        print(f"  {t['name']}: done", file=sys.stderr)

    figures = {}
    lines = []
    out = lines.append
    out(f"Memsift evaluation: {len(truths)} dumps, {sum(t['size'] for t in truths) / 2**20:.1f} MiB, "
        f"{sum(len(t['pictures']) for t in truths)} pictures; program: {args.cli}")
    out("")
    dumps = report["dumps"]

    out("PALETTES  (palettes DUMP --top 5 --json)")
    if not run_pal.available:
        out(f"  not available ({run_pal.first_error})")
    else:
        held = [d for d in dumps if d["has_palette"] and "palettes" in d]
        free = [d for d in dumps if not d["has_palette"] and "palettes" in d]
        first = sum(d["palettes"]["first_right"] for d in held)
        falses = [d["palettes"]["false_in_top5"] for d in held]
        le1 = sum(f <= 1 for f in falses)
        figures["palettes_first_right"] = first / len(held) if held else None
        figures["palettes_false_in_top5_mean"] = sum(falses) / len(falses) if falses else None
        figures["palettes_dumps_le1_false"] = le1 / len(held) if held else None
        out(f"  dumps that hold a palette            {len(held):5d}")
        out(f"  first candidate a true palette       {pct(first, len(held))}   ({first} of {len(held)})")
        out(f"  false candidates in the top 5, mean  {figures['palettes_false_in_top5_mean'] or 0:7.2f}")
        out(f"  dumps with <= 1 false in the top 5   {pct(le1, len(held))}   ({le1} of {len(held)})")
        if free:
            listed = sum(d["palettes"]["listed"] for d in free) / len(free)
            out(f"  dumps without a palette: {len(free)}, candidates listed there (all false), mean {listed:.2f}")
        wrong = [d for d in held if not d["palettes"]["first_right"]]
        if wrong:
            out("  first candidate wrong in: " + ", ".join(d["name"] for d in wrong))
        if run_pal.errors:
            out(f"  errors: {run_pal.errors} ({run_pal.first_error})")
    out("")

    out("WIDTH  (width DUMP --offset FIRST_BYTE --json)")
    if not run_width.available:
        out(f"  not available ({run_width.first_error})")
    else:
        ws = [w for d in dumps for w in d.get("width", [])]
        right = sum(w["verdict"] == "right" for w in ws)
        figures["width_first_right"] = right / len(ws) if ws else None
        out(f"  first candidate the true width       {pct(right, len(ws))}   ({right} of {len(ws)})")
        for v in ("multiple", "divisor", "other", "none"):
            n = sum(w["verdict"] == v for w in ws)
            if n:
                out(f"    wrong: {v:8s} {n:5d}")
        out("  by width band:   " + "  ".join(f"{b}: {pct(sum(w['verdict'] == 'right' for w in ws if band_of(w['width']) == b), sum(band_of(w['width']) == b for w in ws)).strip()}"
                                        for b in [band_of(lo) for lo, _ in WIDTH_BANDS]))
        if run_width.errors:
            out(f"  errors: {run_width.errors} ({run_width.first_error})")
    out("")

    out("MAP  (scan DUMP --json)")
    if not run_scan.available:
        out(f"  not available ({run_scan.first_error})")
    else:
        ms = [d["map"] for d in dumps if "map" in d]
        tot = lambda k: sum(m[k] for m in ms)  # noqa: E731
        figures["map_recall"] = tot("found") / tot("pictures") if tot("pictures") else None
        figures["map_exact_first_byte"] = tot("exact") / tot("pictures") if tot("pictures") else None
        figures["map_precision"] = tot("real") / tot("regions") if tot("regions") else None
        figures["map_palette_right"] = tot("palette_right") / tot("with_palette") if tot("with_palette") else None
        out(f"  pictures found with the right width  {pct(tot('found'), tot('pictures'))}   ({tot('found')} of {tot('pictures')})")
        out(f"    ... and the exact first byte       {pct(tot('exact'), tot('pictures'))}   ({tot('exact')})")
        out(f"  listed regions that are real         {pct(tot('real'), tot('regions'))}   ({tot('real')} of {tot('regions')})")
        out(f"  right palette (of those that have one in the dump) {pct(tot('palette_right'), tot('with_palette'))}   "
            f"({tot('palette_right')} of {tot('with_palette')})")
        bands = {}
        for d in dumps:
            for p in d.get("map", {}).get("per_picture", []):
                b = bands.setdefault(band_of(p["width"]), [0, 0])
                b[0] += p["found"]
                b[1] += 1
        out("  found by width band:   " + "  ".join(f"{b}: {pct(*bands[b]).strip()}" for b in
                                                 [band_of(lo) for lo, _ in WIDTH_BANDS] if b in bands))
        kinds = {}
        for m in ms:
            for r in m["false_regions"]:
                kinds[r["lies_in"]] = kinds.get(r["lies_in"], 0) + 1
        if kinds:
            out("  false regions lie in: " + ", ".join(f"{k} {n}" for k, n in sorted(kinds.items(), key=lambda x: -x[1])))
        if run_scan.errors:
            out(f"  errors: {run_scan.errors} ({run_scan.first_error})")
    out("")

    out("SPEED  (wall clock per run, program start included; cat DUMP > /dev/null of the same file)")
    out(f"  {'dump':14s} {'MiB':>7s} {'cat':>13s} {'palettes':>13s} {'x cat':>6s} {'scan':>13s}")
    for d in dumps:
        mib = d["size"] / 2**20
        pr = rate(d["size"], d["palettes_s"]) if run_pal.available else "           - "
        sr = rate(d["size"], d["scan_s"]) if run_scan.available else "           - "
        ratio = f"{d['palettes_s'] / d['cat_s']:6.1f}" if run_pal.available and d["cat_s"] > 0 else "     -"
        if d["size"] >= BIG_DUMP or d is dumps[0]:
            out(f"  {d['name']:14s} {mib:7.2f} {rate(d['size'], d['cat_s'])} {pr} {ratio} {sr}")
    big = [d for d in dumps if d["size"] >= BIG_DUMP]
    if big:
        nb = sum(d["size"] for d in big)
        cat_s = sum(d["cat_s"] for d in big)
        line = f"  all dumps >= 4 MiB: cat {rate(nb, cat_s).strip()}"
        if run_pal.available:
            ps = sum(d["palettes_s"] for d in big)
            figures["palettes_bytes_per_s"] = nb / ps
            figures["palettes_time_over_cat"] = ps / cat_s
            line += f", palettes {rate(nb, ps).strip()} ({ps / cat_s:.1f} x cat)"
        if run_scan.available:
            ss = sum(d["scan_s"] for d in big)
            figures["scan_bytes_per_s"] = nb / ss
            line += f", scan {rate(nb, ss).strip()}"
        out(line)
    out("  (small dumps are not listed: their times are mostly the program's start)")
    out("")

    out("GOALS")
    checks = [
        ("palettes: first candidate a true palette", "palettes_first_right", ">=", True),
        ("palettes: false candidates in the top 5 (mean)", "palettes_false_in_top5_mean", "<=", False),
        ("width: first candidate right", "width_first_right", ">=", True),
        ("map: pictures found with the right width", "map_recall", ">=", True),
        ("map: listed regions real", "map_precision", ">=", True),
        ("map: right palette", "map_palette_right", ">=", True),
    ]
    for label, key, op, is_share in checks:
        v, goal = figures.get(key), GOALS[key]
        if v is None:
            out(f"  {label:48s}      -    goal {op} {goal if not is_share else f'{goal:.0%}'}   not measured")
            continue
        met = v >= goal if op == ">=" else v <= goal
        shown = f"{100 * v:6.1f} %" if is_share else f"{v:8.2f}"
        out(f"  {label:48s} {shown}   goal {op} {f'{goal:.0%}' if is_share else goal}   {'MET' if met else 'not met'}")
    text = "\n".join(lines)
    print(text)
    if args.json:
        report["figures"] = figures
        report["availability"] = {"palettes": run_pal.available, "width": run_width.available,
                                  "scan": run_scan.available}
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)


if __name__ == "__main__":
    main()
