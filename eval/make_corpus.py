#!/usr/bin/python3
"""Makes the evaluation corpus: dumps that mix real indexed game art with everything else a memory
dump holds, each with its exact ground truth.

usage: make_corpus.py [--art CACHE/root] [--out DIR] [--force]

Writes DIR/NAME.bin and DIR/NAME.truth.json for every dump, DIR/summary.json (counts by width band,
palette format and decoy kind) and DIR/stamp. With the same generator, art packages and seed the
output is the same; when DIR/stamp already names them, nothing is made again (--force remakes).
The truth format and the choices behind it are in eval/README.md.
"""

import argparse
import glob
import gzip
import hashlib
import json
import lzma
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import art  # noqa: E402

GENERATOR_VERSION = 2
SEED = 14

MIN_WIDTH = 12  # no picture narrower: below this a run of rows is not a picture one can check
MAX_WIDTH = 640
MIN_HEIGHT = 8  # no picture with fewer rows
# A piece cut from a larger picture (a panel, a window of a background) is at least this big:
# narrower art comes from real sprites and tiles, not from thin slivers of a screen.
MIN_CROP_WIDTH = 24
MIN_CROP_HEIGHT = 16
MIN_CROP_BYTES = 2048

# Dump sizes: (size in KiB, how many).
SIZES_KIB = [(64, 6), (128, 6), (256, 7), (512, 7), (1024, 8), (2048, 7), (4096, 5), (8192, 4)]
BIG_DUMP_KIB = 48 * 1024  # one large dump for speed figures
SHARE_WITHOUT_PALETTE = 0.12  # dumps that hold none of their pictures' palettes
SHARE_WITHOUT_PICTURES = 0.06  # dumps that hold no picture at all

WIDTH_BANDS = [(12, 32), (33, 63), (64, 64), (65, 160), (161, 319), (320, 320), (321, 640)]


def band_of(w):
    for lo, hi in WIDTH_BANDS:
        if lo <= w <= hi:
            return f"{lo}-{hi}" if lo != hi else str(lo)
    return "other"


# ---------------------------------------------------------------------------------------------
# Palettes in their stored forms


def encode_palette(pal8, depth, layout, scale64=False):
    """Returns the stored bytes of an 8-bit palette: 6-bit values (v >> 2, or v * 64 // 255 which
    makes 64 for 255 as some programs store it) or 8-bit, as R,G,B or R,G,B,0 or B,G,R,0."""
    rgb = np.frombuffer(pal8, dtype=np.uint8).reshape(256, 3).astype(np.int32)
    if depth == 6:
        rgb = rgb * 64 // 255 if scale64 else rgb >> 2
    if layout == "rgb":
        out = rgb
    else:
        out = np.zeros((256, 4), dtype=np.int32)
        out[:, :3] = rgb if layout == "rgb0" else rgb[:, ::-1]
    return out.astype(np.uint8).tobytes()


def dimmed(pal8, step, steps):
    """The palette at fade step `step` of `steps` (0 = full, steps - 1 = black), 8-bit."""
    v = np.frombuffer(pal8, dtype=np.uint8).astype(np.int32)
    return (v * (steps - 1 - step) // (steps - 1)).astype(np.uint8).tobytes()


def nearest_index(pal8, colours):
    p = np.frombuffer(pal8, dtype=np.uint8).reshape(256, 3).astype(np.int32)
    d = ((colours[:, None, :] - p[None, :, :]) ** 2).sum(axis=2)
    return d.argmin(axis=1).astype(np.uint8)


# ---------------------------------------------------------------------------------------------
# Decoy sources: real bytes of this machine and of the art packages, and made tables


class Sources:
    def __init__(self, data):
        self.data = data
        self._text = None
        self._gz = None
        self._elf = {}
        self._elf_list = None
        self._shade = {}
        self._blend = {}

    def elf_files(self):
        if self._elf_list is None:
            found = []
            for pattern in ("/usr/bin/*", "/usr/lib/x86_64-linux-gnu/*.so*"):
                for p in sorted(glob.glob(pattern)):
                    try:
                        if os.path.islink(p) or not os.path.isfile(p):
                            continue
                        if not 64 * 1024 <= os.path.getsize(p) <= 40 * 1024 * 1024:
                            continue
                        with open(p, "rb") as f:
                            if f.read(4) == b"\x7fELF":
                                found.append(p)
                    except OSError:
                        continue
            self._elf_list = found
        return self._elf_list

    def text_section(self, path):
        if path not in self._elf:
            blob = open(path, "rb").read()
            text = b""
            try:
                shoff, = struct.unpack_from("<Q", blob, 0x28)
                shentsize, shnum, shstrndx = struct.unpack_from("<HHH", blob, 0x3A)
                sections = [struct.unpack_from("<IIQQQQ", blob, shoff + i * shentsize) for i in range(shnum)]
                names_off = sections[shstrndx][4]
                for name, _, _, _, off, size in sections:
                    end = blob.index(b"\0", names_off + name)
                    if blob[names_off + name: end] == b".text":
                        text = blob[off: off + size]
            except (struct.error, ValueError, IndexError):
                text = b""
            self._elf[path] = text
        return self._elf[path]

    def code(self, rng, n):
        files = self.elf_files()
        for _ in range(20):
            p = files[int(rng.integers(len(files)))]
            t = self.text_section(p)
            if len(t) >= n:
                s = int(rng.integers(0, len(t) - n + 1))
                return t[s: s + n], p
        return self.text_section(files[0])[:n].ljust(n, b"\xcc"), files[0]

    def text(self):
        if self._text is None:
            parts = []
            pages = sorted(glob.glob("/usr/share/man/man1/*.1.gz"))[:400]
            for p in pages:
                try:
                    parts.append(gzip.open(p).read())
                except OSError:
                    continue
            for p in sorted(glob.glob("/usr/share/doc/*/copyright"))[:300]:
                parts.append(open(p, "rb").read())
            self._text = b"".join(parts)
        return self._text

    def text_slice(self, rng, n):
        t = self.text()
        s = int(rng.integers(0, len(t) - n))
        return t[s: s + n]

    def gz_files(self):
        if self._gz is None:
            self._gz = [p for p in sorted(glob.glob("/usr/share/doc/*/*.gz")) if os.path.getsize(p) > 4096]
        return self._gz

    def compressed(self, rng, n):
        if rng.random() < 0.5 and self.gz_files():
            p = self.gz_files()[int(rng.integers(len(self.gz_files())))]
            b = open(p, "rb").read()
            reps = b * (n // len(b) + 1)
            return reps[:n], "gzip file " + p
        raw = self.text_slice(rng, min(len(self.text()) - 1, n * 4))
        if rng.random() < 0.5:
            return lzma.compress(raw, preset=6)[:n].ljust(n, b"\0"), "xz of man pages"
        return zlib.compress(raw, 9)[:n].ljust(n, b"\0"), "deflate of man pages"

    def shade_table(self, pal8, levels):
        k = (hashlib.sha1(pal8).hexdigest(), levels)
        if k not in self._shade:
            p = np.frombuffer(pal8, dtype=np.uint8).reshape(256, 3).astype(np.int32)
            rows = [nearest_index(pal8, p * (levels - l) // levels) for l in range(levels)]
            self._shade[k] = np.concatenate(rows).tobytes()
        return self._shade[k]

    def blend_table(self, pal8):
        k = hashlib.sha1(pal8).hexdigest()
        if k not in self._blend:
            p = np.frombuffer(pal8, dtype=np.uint8).reshape(256, 3).astype(np.int32)
            rows = []
            for a in range(0, 256, 16):
                mix = (p[a: a + 16, None, :] + p[None, :, :]) // 2
                rows.append(nearest_index(pal8, mix.reshape(-1, 3)))
            self._blend[k] = np.concatenate(rows).tobytes()
        return self._blend[k]


def log_uniform_int(rng, lo, hi):
    return int(round(math.exp(rng.uniform(math.log(lo), math.log(hi)))))


def make_decoy(kind, rng, n, src, pals):
    """Returns (bytes, source) of a decoy of about n bytes."""
    if kind == "code":
        b, p = src.code(rng, n)
        return b, ".text of " + p
    if kind == "text":
        return src.text_slice(rng, n), "man pages and copyright files"
    if kind == "zero":
        return bytes(n), "zero fill"
    if kind == "fill":
        v = [0xFF, 0xCC, 0xCD, 0xAA, 0x90][int(rng.integers(5))]
        return bytes([v]) * n, f"fill 0x{v:02X}"
    if kind == "noise":
        return rng.bytes(n), "uniform random bytes"
    if kind == "compressed":
        return src.compressed(rng, n)
    if kind == "audio8":
        if src.data.sounds8 and rng.random() < 0.7:
            out, names = b"", []
            while len(out) < n:
                s, b = src.data.sounds8[int(rng.integers(len(src.data.sounds8)))]
                out += b
                names.append(s)
            return out[:n], "8-bit PCM: " + ", ".join(names[:3])
        t = np.arange(n) / 11025.0
        f = rng.uniform(110, 880)
        env = np.exp(-t * rng.uniform(0.5, 4))
        x = 127.5 + 100 * env * np.sin(2 * np.pi * f * t) + rng.normal(0, 6, n)
        return np.clip(x, 0, 255).astype(np.uint8).tobytes(), f"8-bit PCM tone {f:.0f} Hz"
    if kind == "audio16":
        if src.data.sounds16 and rng.random() < 0.6:
            out, names = b"", []
            while len(out) < n:
                s, b = src.data.sounds16[int(rng.integers(len(src.data.sounds16)))]
                out += b
                names.append(s)
            return out[: n & ~1], "16-bit PCM: " + ", ".join(names[:3])
        m = n // 2
        t = np.arange(m) / 22050.0
        x = np.zeros(m)
        for _ in range(3):
            f = rng.uniform(80, 1200)
            x += 6000 * np.sin(2 * np.pi * f * t + rng.uniform(0, 6)) * (0.5 + 0.5 * np.sin(t * rng.uniform(0.5, 3)))
        x += rng.normal(0, 300, m)
        return np.clip(x, -32768, 32767).astype("<i2").tobytes(), "16-bit PCM chord"
    if kind == "trig":
        return trig_table(rng)
    if kind == "shade":
        r = rng.random()
        if r < 0.35 and src.data.colormaps:
            s, b = src.data.colormaps[0]
            return b, s
        pal = pals[int(rng.integers(len(pals)))]
        if r < 0.9:
            levels = [16, 32, 64][int(rng.integers(3))]
            return src.shade_table(pal, levels), f"shade table {levels} x 256"
        return src.blend_table(pal), "blend table 256 x 256"
    if kind == "int16":
        if src.data.maplumps and rng.random() < 0.5:
            out, names = b"", []
            while len(out) < n:
                s, b = src.data.maplumps[int(rng.integers(len(src.data.maplumps)))]
                out += b
                names.append(s)
            return out[:n], "map records: " + ", ".join(names[:3])
        m = n // 2
        hi = [64, 200, 320, 1000][int(rng.integers(4))]
        walk = np.cumsum(rng.integers(-3, 4, m)) % hi
        return walk.astype("<i2").tobytes(), f"16-bit small integers 0..{hi - 1}"
    if kind == "int32":
        m = n // 4
        hi = [16, 64, 256, 4096][int(rng.integers(4))]
        return rng.integers(0, hi, m).astype("<i4").tobytes(), f"32-bit small integers 0..{hi - 1}"
    if kind == "digits":
        return digit_text(rng, n)
    if kind == "lookup":
        return lookup_table(rng)
    if kind == "records":
        return records(rng, n)
    if kind == "textscreen":
        s, b = src.data.textscreens[0]
        return b, s
    raise ValueError(kind)


def trig_table(rng):
    n = [256, 512, 1024, 2048][int(rng.integers(4))]
    ang = np.arange(n) * 2 * np.pi / n
    form = int(rng.integers(7))
    if form == 0:
        return np.round(127.5 + 127.5 * np.sin(ang)).astype(np.uint8).tobytes(), f"sine table {n} x u8"
    if form == 1:
        return np.round(31.5 + 31.5 * np.sin(ang)).astype(np.uint8).tobytes(), f"sine table {n} x 0..63"
    if form == 2:
        return np.round(127 * np.sin(ang)).astype(np.int8).tobytes(), f"sine table {n} x i8"
    if form == 3:
        return np.round(16384 * np.sin(ang)).astype("<i2").tobytes(), f"sine table {n} x i16"
    if form == 4:
        return np.round(65536 * np.sin(ang)).astype("<i4").tobytes(), f"sine table {n} x 16.16"
    if form == 5:
        period = [32, 64, 256][int(rng.integers(3))]
        return (np.arange(n) % period * (64 // min(period, 64))).astype(np.uint8).tobytes(), \
            f"sawtooth {n} entries, period {period}"
    tri = np.abs((np.arange(n) % 128) - 64)
    return tri.astype(np.uint8).tobytes(), f"triangle table {n} x 0..64"


def digit_text(rng, n):
    out = []
    size = 0
    while size < n:
        form = int(rng.integers(4))
        if form == 0:
            s = ",".join(str(int(v)) for v in rng.integers(0, 1000, 16)) + ",\n"
        elif form == 1:
            s = " ".join(f"{v:.3f}" for v in rng.uniform(-100, 100, 8)) + "\n"
        elif form == 2:
            s = "-" * int(rng.integers(20, 79)) + "\n"
        else:
            s = "; ".join(f"{int(a)}:{int(b):02d}" for a, b in rng.integers(0, 60, (6, 2))) + "\n"
        out.append(s)
        size += len(s)
    return "".join(out).encode()[:n], "text of digits and punctuation"


def lookup_table(rng):
    form = int(rng.integers(8))
    if form == 0:
        w = [256, 320, 640][int(rng.integers(3))]
        return (np.arange(200) * w).astype("<u4").tobytes(), f"row offsets y * {w} (u32)"
    if form == 1:
        return (np.arange(200) * 320).astype("<u2").tobytes(), "row offsets y * 320 (u16)"
    if form == 2:
        return np.arange(256, dtype=np.uint8).tobytes(), "identity 0..255"
    if form == 3:
        return np.array([bin(i).count("1") for i in range(256)], dtype=np.uint8).tobytes(), "bit counts"
    if form == 4:
        t = []
        for i in range(256):
            c = i
            for _ in range(8):
                c = (c >> 1) ^ (0xEDB88320 if c & 1 else 0)
            t.append(c)
        return np.array(t, dtype="<u4").tobytes(), "CRC-32 table"
    if form == 5:
        g = rng.uniform(0.5, 2.2)
        return np.round(255 * (np.arange(256) / 255) ** g).astype(np.uint8).tobytes(), f"gamma {g:.2f} table"
    if form == 6:
        return rng.permutation(256).astype(np.uint8).tobytes(), "random permutation of 0..255"
    return np.minimum(65535, 65536 // np.arange(1, 1025)).astype("<u2").tobytes(), "reciprocal table"


def records(rng, n):
    size = [16, 24, 32, 48, 64][int(rng.integers(5))]
    count = max(1, n // size)
    out = bytearray()
    base = 0x55550000_0000 + int(rng.integers(0, 1 << 24)) * 16
    for i in range(count):
        r = bytearray(size)
        struct.pack_into("<hhBB", r, 0, int(rng.integers(0, 320)), int(rng.integers(0, 200)),
                         int(rng.integers(0, 12)), int(rng.integers(0, 4)))
        struct.pack_into("<Q", r, 8, base + i * size)
        if size >= 24:
            struct.pack_into("<ii", r, 16, int(rng.integers(0, 100)), int(rng.integers(-5, 6)))
        out += r
    return bytes(out), f"array of {size}-byte records"


DECOY_WEIGHTS = {
    "code": 18, "text": 12, "zero": 8, "fill": 3, "noise": 7, "compressed": 10, "audio8": 7,
    "audio16": 7, "trig": 4, "shade": 4, "int16": 6, "int32": 4, "digits": 4, "lookup": 4, "records": 5,
    "textscreen": 1,
}
# Small decoys that are also 768 small bytes: a palette finder's usual false alarms.
FOE_KINDS = ["digits", "trig", "int16", "int32", "shade", "lookup", "zero", "text"]


# ---------------------------------------------------------------------------------------------
# Pictures cut from the art


class ArtPool:
    def __init__(self, arts, data):
        self.arts, self.data = arts, data
        self.by_pkg = {}
        for a in arts:
            self.by_pkg.setdefault(a.pkg, []).append(a)

    @staticmethod
    def pick(rng, items):
        return items[int(rng.integers(len(items)))]

    def whole(self, rng, pkgs):
        cands = [a for p in pkgs for a in self.by_pkg[p]
                 if a.width >= MIN_WIDTH and a.height >= MIN_HEIGHT and a.role != "sprite"]
        for _ in range(50):
            a = self.pick(rng, cands)
            px, note = a.pixels, ""
            if a.width > MAX_WIDTH:
                x = int(rng.integers(0, a.width - MAX_WIDTH + 1))
                px, note = px[:, x: x + MAX_WIDTH], f" columns {x}..{x + MAX_WIDTH - 1}"
            if art.visible(px):
                return [(px, a.source + note, "picture", a)]
        return []

    def crop(self, rng, pkgs):
        cands = [a for p in pkgs for a in self.by_pkg[p] if a.width >= 64 and a.height >= 32]
        for _ in range(50):
            a = self.pick(rng, cands)
            w = log_uniform_int(rng, MIN_CROP_WIDTH, min(MAX_WIDTH, a.width))
            h_min = max(MIN_CROP_HEIGHT, -(-MIN_CROP_BYTES // w))
            if h_min > min(a.height, 240):
                continue
            h = int(rng.integers(h_min, min(a.height, 240) + 1))
            x = int(rng.integers(0, a.width - w + 1))
            y = int(rng.integers(0, a.height - h + 1))
            px = a.pixels[y: y + h, x: x + w]
            if art.visible(px):
                return [(px, f"{a.source} crop {w}x{h} at {x},{y}", "picture", a)]
        return []

    def tile_sheet(self, rng, pkgs):
        """Tiles cut on a grid from a tile set or screen and stored one after another, as a game
        keeps them: a column of tiles, width = the tile size."""
        cands = [a for p in pkgs for a in self.by_pkg[p] if a.width >= 64 and a.height >= 64]
        if not cands:
            return []
        for _ in range(30):
            a = self.pick(rng, cands)
            c = [12, 16, 16, 20, 24, 32, 32][int(rng.integers(7))]
            cols, rows = a.width // c, a.height // c
            want = int(rng.integers(4, 41))
            start = int(rng.integers(0, cols * rows))
            tiles = []
            for k in range(cols * rows):
                i = (start + k) % (cols * rows)
                t = a.pixels[(i // cols) * c: (i // cols + 1) * c, (i % cols) * c: (i % cols + 1) * c]
                if art.visible(t):
                    tiles.append(t)
                if len(tiles) == want:
                    break
            if len(tiles) >= 4:
                px = np.concatenate(tiles)
                return [(px, f"{a.source} {len(tiles)} tiles {c}x{c}", "sprite_sheet", a)]
        return []

    def sprite_sheet(self, rng, pkgs):
        """Narrow sprites of one palette padded to one cell and stored one after another."""
        for _ in range(30):
            p = self.pick(rng, pkgs)
            sprites = [a for a in self.by_pkg[p] if a.role in ("sprite", "ui") and 6 <= a.width <= 32
                       and 6 <= a.height <= 64 and art.visible(a.pixels)]
            if len(sprites) < 4:
                continue
            w_cell = int(rng.integers(MIN_WIDTH, 33))
            fit = [a for a in sprites if w_cell - 10 <= a.width <= w_cell]
            if len(fit) < 4:
                continue
            first = int(rng.integers(len(fit)))
            n = int(rng.integers(4, 25))
            chosen = [fit[(first + k) % len(fit)] for k in range(min(n, len(fit)))]
            chosen = [a for a in chosen if a.pal_key == chosen[0].pal_key]
            h_cell = max(a.height for a in chosen)
            key = chosen[0].transparent
            cells = []
            for a in chosen:
                cell = np.full((h_cell, w_cell), key, dtype=np.uint8)
                cell[h_cell - a.height:, :a.width] = a.pixels
                cells.append(cell)
            px = np.concatenate(cells)
            if art.visible(px):
                names = ",".join(a.source.rsplit("#", 1)[-1].rsplit("/", 1)[-1] for a in chosen[:6])
                return [(px, f"{p}: {len(chosen)} sprites in {w_cell}x{h_cell} cells ({names}...)",
                         "sprite_sheet", chosen[0])]
        return []

    def same_width_run(self, rng, pkgs):
        """Two to five pictures of one width stored back to back (flats, wall patches, crops)."""
        n = int(rng.integers(2, 6))
        flats = [a for p in pkgs for a in self.by_pkg[p] if a.role == "flat"]
        if flats and rng.random() < 0.5:
            first = int(rng.integers(len(flats)))
            return [(flats[(first + k) % len(flats)].pixels, flats[(first + k) % len(flats)].source,
                     "picture", flats[(first + k) % len(flats)]) for k in range(n)]
        cands = [a for p in pkgs for a in self.by_pkg[p] if a.width >= 64 and a.height >= 32]
        w = log_uniform_int(rng, MIN_CROP_WIDTH, MAX_WIDTH)
        h_min = max(MIN_CROP_HEIGHT, -(-MIN_CROP_BYTES // w))
        out = []
        for _ in range(n * 10):
            a = self.pick(rng, cands)
            if a.width < w or a.height < h_min:
                continue
            h = int(rng.integers(h_min, min(a.height, 200) + 1))
            x = int(rng.integers(0, a.width - w + 1))
            y = int(rng.integers(0, a.height - h + 1))
            px = a.pixels[y: y + h, x: x + w]
            if art.visible(px):
                out.append((px, f"{a.source} crop {w}x{h} at {x},{y}", "picture", a))
            if len(out) == n:
                break
        return out if len(out) >= 2 else []


PICTURE_KINDS = [("whole", 30), ("crop", 25), ("tile_sheet", 12), ("sprite_sheet", 15), ("same_width_run", 18)]


# ---------------------------------------------------------------------------------------------
# One dump


class Dump:
    def __init__(self, name, rng):
        self.name, self.rng = name, rng
        self.buf = bytearray()
        self.pictures, self.palettes, self.decoys = [], [], []

    def gap(self):
        r = self.rng.random()
        if r < 0.4:
            return
        if r < 0.7:  # a heap block header: 16-byte aligned, then size and flags
            self.buf += bytes((-len(self.buf)) % 16)
            self.buf += struct.pack("<QQ", 0, int(self.rng.integers(32, 1 << 20)) | 1)
        else:
            self.buf += self.rng.bytes(int(self.rng.integers(1, 32)))

    def put(self, data):
        off = len(self.buf)
        self.buf += data
        return off


def choose(rng, weighted):
    names = [n for n, _ in weighted]
    w = np.array([x for _, x in weighted], dtype=float)
    return names[int(rng.choice(len(names), p=w / w.sum()))]


def build_dump(name, size, rng, pool, src, pkg_names, playpal_key):
    d = Dump(name, rng)
    no_pictures = rng.random() < SHARE_WITHOUT_PICTURES
    no_palette = rng.random() < SHARE_WITHOUT_PALETTE
    pkgs = list(rng.choice(pkg_names, size=int(rng.integers(1, 4)), replace=False))
    pic_share = rng.uniform(0.05, 0.45)

    items = []  # ("pics", run) | ("pal", key) | ("decoy", kind, n) | ("copy", key, same_format)
    used_pals = {}
    pal_source = {}  # palette key -> the art file it was first taken from
    pic_bytes = 0
    attempts = 0
    while not no_pictures and pic_bytes < pic_share * size and attempts < 200:
        attempts += 1
        run = getattr(pool, choose(rng, PICTURE_KINDS))(rng, pkgs)
        run_bytes = sum(p[0].size for p in run)
        if not run or pic_bytes + run_bytes > 0.6 * size:
            continue
        items.append(("pics", run))
        pic_bytes += run_bytes
        for px, _, _, a in run:
            used_pals[a.pal_key] = a.palette
            pal_source.setdefault(a.pal_key, a.source)

    pal_items = []
    if not no_palette:
        keys = list(used_pals)
        stored = [k for k in keys if rng.random() < 0.85] or keys[:1]
        if not keys or rng.random() < 0.2:  # a palette none of the pictures uses
            other = pool.pick(rng, pool.arts)
            if other.pal_key not in used_pals:
                used_pals[other.pal_key] = other.palette
                pal_source[other.pal_key] = other.source
                stored.append(other.pal_key)
        for k in stored:
            pal_items.append(k)
    for k in pal_items:
        items.append(("pal", k))

    pals = list(used_pals.values()) or [pool.arts[0].palette]
    foes = int(rng.integers(1, 4)) if size < 128 * 1024 else int(rng.integers(2, 9))
    for _ in range(foes):
        items.append(("decoy", FOE_KINDS[int(rng.integers(len(FOE_KINDS)))], int(rng.integers(768, 3072))))
    budget = size - pic_bytes - 1500 * len(pal_items) - 2000 * foes
    kinds = list(DECOY_WEIGHTS.items())
    while budget > 0:
        kind = choose(rng, kinds)
        n = min(budget, log_uniform_int(rng, 512, max(1024, min(512 * 1024, size // 4))))
        n = max(n, 256)
        items.append(("decoy", kind, n))
        budget -= n
    seq = [items[int(i)] for i in rng.permutation(len(items))]

    pal_meta = {}  # key -> how that palette is stored
    for k in pal_items:
        depth = 6 if rng.random() < 0.55 else 8
        layout = choose(rng, [("rgb", 60), ("rgb0", 20), ("bgr0", 20)])
        m = {"depth": depth, "layout": layout, "scale64": depth == 6 and rng.random() < 0.25,
             "fade": None, "playpal": False}
        if k == playpal_key and rng.random() < 0.4:
            m.update(depth=8, layout="rgb", scale64=False, playpal=True)
        elif rng.random() < 0.2:
            m["fade"] = ([8, 16, 32][int(rng.integers(3))], "down" if rng.random() < 0.6 else "up")
        pal_meta[k] = m
        # Copies lie somewhere after their primary, in the same form or another.
        for _ in range(int(rng.integers(1, 3)) if rng.random() < 0.3 else 0):
            after = seq.index(("pal", k)) + 1
            seq.insert(int(rng.integers(after, len(seq) + 1)), ("copy", k, bool(rng.random() < 0.6)))

    primary_at = {}
    pending_pics = []
    for it in seq:
        d.gap()
        if it[0] == "pics":
            for px, source, kind, a in it[1]:
                off = d.put(px.tobytes())
                pending_pics.append({"offset": off, "width": int(px.shape[1]), "height": int(px.shape[0]),
                                     "palette": a.pal_key, "source": source, "kind": kind})
        elif it[0] == "pal":
            k = it[1]
            m = pal_meta[k]
            pal8 = used_pals[k]
            src_name = f"palette of {pal_source[k]}"
            if m["playpal"]:
                off = d.put(src.data.playpal)
                primary_at[k] = off
                for j in range(len(src.data.playpal) // 768):
                    d.palettes.append({"offset": off + 768 * j, "depth": 8, "layout": "rgb",
                                       "role": "primary" if j == 0 else "tint", "of": off,
                                       "source": f"freedoom PLAYPAL palette {j}", "key": k})
            elif m["fade"]:
                steps, direction = m["fade"]
                seqsteps = list(range(steps)) if direction == "down" else list(range(steps - 1, -1, -1))
                blob = b"".join(encode_palette(dimmed(pal8, s, steps), m["depth"], m["layout"], m["scale64"])
                                for s in seqsteps)
                off = d.put(blob)
                stride = len(blob) // steps
                bright = off + stride * seqsteps.index(0)
                primary_at[k] = bright
                for j, s in enumerate(seqsteps):
                    d.palettes.append({"offset": off + stride * j, "depth": m["depth"], "layout": m["layout"],
                                       "role": "primary" if s == 0 else "fade", "of": bright,
                                       "source": f"{src_name} fade step {s}/{steps - 1}", "key": k,
                                       "scale64": m["scale64"]})
            else:
                off = d.put(encode_palette(pal8, m["depth"], m["layout"], m["scale64"]))
                primary_at[k] = off
                d.palettes.append({"offset": off, "depth": m["depth"], "layout": m["layout"], "role": "primary",
                                   "of": off, "source": src_name, "key": k, "scale64": m["scale64"]})
        elif it[0] == "copy":
            k, same = it[1], it[2]
            m = pal_meta[k]
            depth, layout = (m["depth"], m["layout"]) if same else (14 - m["depth"], choose(rng, [("rgb", 60), ("rgb0", 20), ("bgr0", 20)]))
            scale = m["scale64"] if same else False
            off = d.put(encode_palette(used_pals[k], depth, layout, scale))
            d.palettes.append({"offset": off, "depth": depth, "layout": layout, "role": "copy",
                               "of": None, "source": f"palette of {pal_source[k]}, copy", "key": k, "scale64": scale})
        else:
            _, kind, n = it
            blob, source = make_decoy(kind, rng, n, src, pals)
            off = d.put(blob)
            d.decoys.append({"offset": off, "length": len(blob), "kind": kind, "source": source})
    d.gap()
    for p in d.palettes:
        if p["of"] is None:
            p["of"] = primary_at[p["key"]]
    for p in pending_pics:
        p["palette"] = primary_at.get(p["palette"])
        d.pictures.append(p)
    return d


# ---------------------------------------------------------------------------------------------
# The real process dump


def process_dump(name, pool, rng, workdir):
    """Runs gamesim on a few pictures and a palette and concatenates its readable memory."""
    exe = os.path.join(workdir, "gamesim")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run(["cc", "-O1", "-o", exe, os.path.join(here, "gamesim.c"), "-lm"], check=True)
    doom = [a for a in pool.arts if a.pkg == "freedoom"]
    pal8 = doom[0].palette
    screens = [a for a in doom if a.role == "screen" and a.width == 320 and a.height == 200]
    flats = [a for a in doom if a.role == "flat"]
    patches = [a for a in doom if a.role == "patch" and a.width >= MIN_WIDTH and a.height >= MIN_HEIGHT
               and art.visible(a.pixels)]
    sprites = [a for a in doom if a.role == "sprite" and 16 <= a.width <= 64 and 16 <= a.height <= 64
               and art.visible(a.pixels)]
    loaded = []  # (arg, art or None, bytes)

    def write(tag, data):
        path = os.path.join(workdir, f"{len(loaded)}.{tag}")
        open(path, "wb").write(data)
        return path

    loaded.append((f"pal:{write('pal', pal8)}", None, pal8))
    bg = screens[int(rng.integers(len(screens)))]
    loaded.append((f"bg:{write('bg', bg.pixels.tobytes())}", bg, None))
    for a in [flats[int(i)] for i in rng.choice(len(flats), 6, replace=False)] + \
             [patches[int(i)] for i in rng.choice(len(patches), 5, replace=False)]:
        loaded.append((f"pic:{write('pic', a.pixels.tobytes())}", a, None))
    for a in [sprites[int(i)] for i in rng.choice(len(sprites), 8, replace=False)]:
        x, y = int(rng.integers(0, 320 - a.width)), int(rng.integers(0, 200 - a.height))
        loaded.append((f"spr:{write('spr', a.pixels.tobytes())}:{a.width}:{a.height}:{x}:{y}:{a.transparent}",
                       a, None))
    for s, b in game_lumps(pool.data):
        loaded.append((f"pic:{write('lump', b)}", s, b))

    cmd = [exe] + [arg for arg, _, _ in loaded]
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
    probe = subprocess.run(["setarch", "-R", "true"], capture_output=True)
    if probe.returncode == 0:
        cmd = ["setarch", "-R"] + cmd
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    blocks = {}
    for line in proc.stdout:
        line = line.decode().strip()
        if line == "ready":
            break
        label, addr, size = line.rsplit(" ", 2)
        blocks.setdefault(label, (int(addr, 16), int(size)))
    maps = []
    with open(f"/proc/{proc.pid}/maps") as f:
        for line in f:
            fields = line.split()
            lo, hi = (int(v, 16) for v in fields[0].split("-"))
            if fields[1][0] == "r" and not line.rstrip().endswith(("[vvar]", "[vsyscall]")):
                maps.append((lo, hi, fields[5] if len(fields) > 5 else "[anonymous]", fields[1]))
    out = bytearray()
    regions = []
    with open(f"/proc/{proc.pid}/mem", "rb") as mem:
        for lo, hi, what, perms in maps:
            try:
                mem.seek(lo)
                b = mem.read(hi - lo)
            except OSError:
                continue
            regions.append((lo, hi, len(out), what, perms))
            out += b
    proc.stdin.close()
    proc.wait()

    def to_offset(addr):
        for lo, hi, off, _, _ in regions:
            if lo <= addr < hi:
                return off + addr - lo
        return None

    d = Dump(name, rng)
    d.buf = out
    pal_off = to_offset(blocks[loaded[0][0]][0])
    dac_off = to_offset(blocks["dac"][0])
    d.palettes.append({"offset": pal_off, "depth": 8, "layout": "rgb", "role": "primary", "of": pal_off,
                       "source": "gamesim: palette file as loaded", "key": "playpal0"})
    d.palettes.append({"offset": dac_off, "depth": 6, "layout": "rgb", "role": "copy", "of": pal_off,
                       "source": "gamesim: 6-bit DAC copy", "key": "playpal0"})
    found = set()

    def add_picture(pixels, source, kind):
        # A picture of one value (a flat of a single colour) is a run of equal bytes: it shows no
        # rows and would be "found" at every byte of any longer run of that value in the process.
        if len(np.unique(pixels)) < 2:
            return
        needle = pixels.tobytes()
        start = 0
        while True:
            at = out.find(needle, start)
            if at < 0:
                break
            if at not in found:
                found.add(at)
                d.pictures.append({"offset": at, "width": int(pixels.shape[1]), "height": int(pixels.shape[0]),
                                   "palette": pal_off, "source": source, "kind": kind})
            # Copies of a picture do not overlap one another.
            start = at + len(needle)

    for arg, a, raw in loaded[1:]:
        if isinstance(a, art.Art):
            add_picture(a.pixels, "gamesim loaded " + a.source, "picture")
        elif raw is not None:
            o = to_offset(blocks[arg][0])
            d.decoys.append({"offset": o, "length": len(raw), "kind": "game data", "source": a})
    screen = out[to_offset(blocks["screen"][0]): to_offset(blocks["screen"][0]) + 64000]
    add_picture(np.frombuffer(bytes(screen), dtype=np.uint8).reshape(200, 320), "gamesim screen buffer", "picture")
    for label, kind in (("shade", "shade"), ("sine", "trig")):
        if label in blocks:
            d.decoys.append({"offset": to_offset(blocks[label][0]), "length": blocks[label][1], "kind": kind,
                             "source": f"gamesim {label} table"})
    for lo, hi, off, what, perms in regions:
        d.decoys.append({"offset": off, "length": hi - lo, "kind": "mapping", "source": f"{perms} {what}"})
    d.pictures.sort(key=lambda p: p["offset"])
    return d


def game_lumps(data):
    """The non-picture lumps the stand-in game loads beside its art: (source, bytes)."""
    return data.colormaps[:1] + data.sounds8[:4] + data.maplumps[:4]


# ---------------------------------------------------------------------------------------------


def write_dump(out_dir, d, seed):
    for p in d.palettes:
        p.pop("key", None)
    truth = {"name": d.name, "size": len(d.buf), "generator": GENERATOR_VERSION, "seed": seed,
             "pictures": sorted(d.pictures, key=lambda p: p["offset"]),
             "palettes": sorted(d.palettes, key=lambda p: p["offset"]),
             "decoys": sorted(d.decoys, key=lambda p: p["offset"])}
    with open(os.path.join(out_dir, d.name + ".bin"), "wb") as f:
        f.write(d.buf)
    with open(os.path.join(out_dir, d.name + ".truth.json"), "w") as f:
        json.dump(truth, f, indent=1)
    return truth


def summarise(truths):
    s = {"dumps": len(truths), "bytes": sum(t["size"] for t in truths), "pictures": 0, "width_bands": {},
         "picture_kinds": {}, "palettes": {}, "palette_roles": {}, "decoy_kinds": {},
         "dumps_with_palette": 0, "dumps_without_pictures": 0, "pictures_with_palette_in_dump": 0,
         "pictures_at_odd_offsets": 0, "palettes_at_odd_offsets": 0}
    for t in truths:
        s["pictures"] += len(t["pictures"])
        s["dumps_with_palette"] += any(p["role"] == "primary" for p in t["palettes"])
        s["dumps_without_pictures"] += not t["pictures"]
        for p in t["pictures"]:
            b = band_of(p["width"])
            s["width_bands"][b] = s["width_bands"].get(b, 0) + 1
            s["picture_kinds"][p["kind"]] = s["picture_kinds"].get(p["kind"], 0) + 1
            s["pictures_with_palette_in_dump"] += p["palette"] is not None
            s["pictures_at_odd_offsets"] += p["offset"] % 2
        for p in t["palettes"]:
            s["palettes_at_odd_offsets"] += p["offset"] % 2
            k = f"{p['depth']}-bit {p['layout']}"
            s["palettes"][k] = s["palettes"].get(k, 0) + 1
            s["palette_roles"][p["role"]] = s["palette_roles"].get(p["role"], 0) + 1
        for p in t["decoys"]:
            s["decoy_kinds"][p["kind"]] = s["decoy_kinds"].get(p["kind"], 0) + 1
    s["width_bands"] = {b: s["width_bands"].get(b, 0) for b in [band_of(lo) for lo, _ in WIDTH_BANDS]}
    return s


def stamp_text(art_root):
    h = hashlib.sha1()
    here = os.path.dirname(os.path.abspath(__file__))
    for f in ("make_corpus.py", "art.py", "gamesim.c"):
        h.update(open(os.path.join(here, f), "rb").read())
    pkgs = os.path.join(os.path.dirname(art_root.rstrip("/")), "packages.tsv")
    if os.path.exists(pkgs):
        h.update(open(pkgs, "rb").read())
    return f"generator {GENERATOR_VERSION} seed {SEED} sources {h.hexdigest()}\n"


def set_seed(seed):
    global SEED
    SEED = seed


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--art", default="build/eval-cache/root")
    ap.add_argument("--out", default="build/eval-corpus")
    ap.add_argument("--force", action="store_true")
    ap.add_argument("--seed", type=int, default=SEED,
                    help="another seed makes a second corpus of the same kind, to check that a change "
                         "helps on dumps it was not tuned on")
    args = ap.parse_args()
    set_seed(args.seed)
    stamp = stamp_text(args.art)
    stamp_path = os.path.join(args.out, "stamp")
    if not args.force and os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        print(f"make_corpus: {args.out} is up to date ({stamp.strip()})")
        return
    arts, data = art.load_all(args.art)
    if not arts:
        sys.exit(f"make_corpus: no art under {args.art}: run eval/fetch_art.sh first")
    pool = ArtPool(arts, data)
    src = Sources(data)
    playpal_key = art.palette_key(data.playpal[:768]) if data.playpal else None
    pkg_names = sorted(pool.by_pkg)
    tmp = args.out + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    truths = []
    index = 0
    plan = [(kib, i) for kib, count in SIZES_KIB for i in range(count)] + [(BIG_DUMP_KIB, 0)]
    for kib, i in plan:
        seed = [SEED, index]
        rng = np.random.default_rng(seed)
        name = f"d{index:02d}_{kib}k"
        d = build_dump(name, kib * 1024, rng, pool, src, pkg_names, playpal_key)
        truths.append(write_dump(tmp, d, seed))
        print(f"  {name}: {len(d.buf)} bytes, {len(d.pictures)} pictures, {len(d.palettes)} palettes, "
              f"{len(d.decoys)} decoys", file=sys.stderr)
        index += 1
    seed = [SEED, index]
    with tempfile.TemporaryDirectory() as work:
        d = process_dump(f"d{index:02d}_process", pool, np.random.default_rng(seed), work)
    truths.append(write_dump(tmp, d, seed))
    print(f"  {d.name}: {len(d.buf)} bytes, {len(d.pictures)} pictures (real process memory)", file=sys.stderr)
    summary = summarise(truths)
    with open(os.path.join(tmp, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    with open(os.path.join(tmp, "stamp"), "w") as f:
        f.write(stamp)
    shutil.rmtree(args.out, ignore_errors=True)
    os.rename(tmp, args.out)
    print(json.dumps(summary, indent=1))


if __name__ == "__main__":
    main()
