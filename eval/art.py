"""Reads the real indexed game art and the other real game data that the corpus is made from.

Everything comes from the Debian packages that eval/fetch_art.sh unpacks into CACHE/root/PKG:
indexed PNG/PCX/BMP/GIF files decoded with Pillow (desktop icons left out: they are no game art), and the lumps of freedoom's WAD (palette, shade
table, flats, wall patches, sprites, full screens, sound, map data, the text-mode end screen).

A picture is kept as its row-major index bytes (a numpy uint8 array, rows x width) with the 8-bit
palette it was drawn for (768 bytes, padded with zero entries when the file holds fewer colours).
"""

import hashlib
import os
import struct
import wave
from dataclasses import dataclass, field

import numpy as np
from PIL import Image

IMAGE_EXTENSIONS = (".png", ".pcx", ".bmp", ".gif")
WAD_PATH = "usr/share/games/doom/freedoom2.wad"


@dataclass
class Art:
    pixels: np.ndarray  # rows x width, uint8 palette indices
    palette: bytes  # 768 bytes, 8-bit R,G,B
    pal_key: str  # identifies the palette: pictures with the same key share it
    source: str  # package:path[#lump]
    pkg: str
    role: str  # screen, tileset, sprite, flat, patch, ui, picture
    transparent: int = 0  # index a game would treat as see-through (sprites, patches)

    @property
    def width(self):
        return self.pixels.shape[1]

    @property
    def height(self):
        return self.pixels.shape[0]


@dataclass
class GameData:
    """Real non-picture data found beside the art (decoys)."""
    sounds8: list = field(default_factory=list)  # (source, bytes) unsigned 8-bit PCM
    sounds16: list = field(default_factory=list)  # (source, bytes) signed 16-bit PCM
    colormaps: list = field(default_factory=list)  # (source, bytes) 256-wide shade tables
    maplumps: list = field(default_factory=list)  # (source, bytes) 16-bit map records
    textscreens: list = field(default_factory=list)  # (source, bytes) char+attribute screens
    playpal: bytes = b""  # freedoom's 14 palettes, 8-bit, as stored in the WAD


def palette_key(pal):
    return hashlib.sha1(pal).hexdigest()[:10]


def visible(pixels):
    """True when a person could see the array as a picture: several colours, not one flat fill."""
    if pixels.size == 0:
        return False
    counts = np.bincount(pixels.ravel(), minlength=256)
    return np.count_nonzero(counts) >= 4 and counts.max() <= 0.9 * pixels.size


def role_for_size(w, h):
    if w >= 256 and h >= 128:
        return "screen"
    if w <= 64 and h <= 64:
        return "sprite"
    return "picture"


def load_image_file(path, pkg, rel):
    try:
        im = Image.open(path)
        if im.mode != "P":
            return None
        im.load()
    except Exception:  # a file Pillow cannot read is no art of ours
        return None
    pixels = np.array(im, dtype=np.uint8)
    pal = bytes(im.getpalette()[:768])
    pal = pal + bytes(768 - len(pal))
    w, h = im.size
    transparent = im.info.get("transparency", 0)
    if not isinstance(transparent, int):
        transparent = 0
    return Art(pixels, pal, palette_key(pal), f"{pkg}:{rel}", pkg, role_for_size(w, h), transparent)


def decode_doom_picture(data):
    """Decodes a WAD picture lump (column posts) into rows; see-through pixels stay None-marked."""
    if len(data) < 8:
        return None
    w, h, _, _ = struct.unpack_from("<HHhh", data, 0)
    if not (1 <= w <= 1024 and 1 <= h <= 1024) or len(data) < 8 + 4 * w:
        return None
    out = np.zeros((h, w), dtype=np.uint8)
    mask = np.zeros((h, w), dtype=bool)
    for x in range(w):
        pos = struct.unpack_from("<I", data, 8 + 4 * x)[0]
        top = -1
        while True:
            if pos >= len(data):
                return None
            delta = data[pos]
            if delta == 0xFF:
                break
            if pos + 3 > len(data):
                return None
            length = data[pos + 1]
            # Tall patches: a post whose start is not below the previous one continues from it.
            top = top + delta if delta <= top else delta
            run = data[pos + 3: pos + 3 + length]
            end = min(h, top + len(run))
            if top < h:
                out[top:end, x] = np.frombuffer(run[: end - top], dtype=np.uint8)
                mask[top:end, x] = True
            pos += length + 4
    return out, mask


def load_wad(path, pkg, rel, arts, data):
    blob = open(path, "rb").read()
    _, count, diroff = struct.unpack_from("<4sii", blob, 0)
    lumps = []
    for i in range(count):
        off, size, name = struct.unpack_from("<ii8s", blob, diroff + 16 * i)
        lumps.append((name.rstrip(b"\0").decode("latin-1"), blob[off: off + size]))
    names = [n for n, _ in lumps]
    by_name = {}
    for n, b in lumps:
        by_name.setdefault(n, b)
    data.playpal = by_name["PLAYPAL"]
    pal = data.playpal[:768]
    key = palette_key(pal)
    data.colormaps.append((f"{pkg}:{rel}#COLORMAP", by_name["COLORMAP"]))
    if "ENDOOM" in by_name:
        data.textscreens.append((f"{pkg}:{rel}#ENDOOM", by_name["ENDOOM"]))
    # Index 247 is drawn by none of freedoom's sprites, so it marks their see-through pixels once
    # they are laid out row by row.
    key_index = 247

    def section(start, end):
        a, b = names.index(start), names.index(end)
        return [(i, lumps[i]) for i in range(a + 1, b) if not lumps[i][0].endswith(("_START", "_END"))]

    for i, (n, b) in section("F_START", "F_END"):
        if len(b) == 4096:
            arts.append(Art(np.frombuffer(b, dtype=np.uint8).reshape(64, 64).copy(), pal, key,
                            f"{pkg}:{rel}#{n}", pkg, "flat"))
    for start, end, role in (("P_START", "P_END", "patch"), ("S_START", "S_END", "sprite")):
        for i, (n, b) in section(start, end):
            dec = decode_doom_picture(b)
            if dec is None:
                continue
            px, mask = dec
            px[~mask] = key_index
            arts.append(Art(px, pal, key, f"{pkg}:{rel}#{n}", pkg, role, key_index))
    for n in names:
        if n in ("TITLEPIC", "INTERPIC", "HELP", "CREDIT", "STBAR", "HELP1", "HELP2", "VICTORY2") or \
                n.startswith(("M_", "WIMAP", "WIBP", "WIOSTK", "WIF", "WIENTER", "STF", "BOSSBACK")):
            if n not in by_name:
                continue
            dec = decode_doom_picture(by_name[n])
            if dec is None:
                continue
            px, mask = dec
            px[~mask] = 0
            w, h = px.shape[1], px.shape[0]
            arts.append(Art(px, pal, key, f"{pkg}:{rel}#{n}", pkg,
                            "screen" if w >= 256 and h >= 128 else "ui"))
    for n, b in lumps:
        if n.startswith("DS") and len(b) > 40 and struct.unpack_from("<H", b, 0)[0] == 3:
            samples = struct.unpack_from("<I", b, 4)[0]
            pcm = b[24: 24 + max(0, samples - 32)]
            if len(pcm) > 256:
                data.sounds8.append((f"{pkg}:{rel}#{n}", pcm))
        elif n in ("VERTEXES", "LINEDEFS", "SIDEDEFS", "SEGS", "THINGS", "NODES", "SSECTORS",
                   "BLOCKMAP") and len(data.maplumps) < 400 and len(b) >= 256:
            data.maplumps.append((f"{pkg}:{rel}#{n}", b))


def load_wav(path, source, data):
    try:
        with wave.open(path) as w:
            width, frames = w.getsampwidth(), w.readframes(w.getnframes())
    except Exception:  # compressed or odd WAVE files are skipped
        return
    if width == 1:
        data.sounds8.append((source, frames))
    elif width == 2:
        data.sounds16.append((source, frames))


def load_all(root):
    """Returns (arts, data) for every package unpacked under root, in a fixed order."""
    arts, data = [], GameData()
    for pkg in sorted(os.listdir(root)):
        base = os.path.join(root, pkg)
        if not os.path.isdir(base) or pkg.endswith(".part"):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for f in sorted(filenames):
                full = os.path.join(dirpath, f)
                rel = os.path.relpath(full, base)
                low = f.lower()
                if rel == WAD_PATH:
                    load_wad(full, pkg, rel, arts, data)
                elif low.endswith(IMAGE_EXTENSIONS) and not rel.startswith("usr/share/icons/"):
                    a = load_image_file(full, pkg, rel)
                    if a is not None:
                        arts.append(a)
                elif low.endswith(".wav"):
                    load_wav(full, f"{pkg}:{rel}", data)
    return arts, data
