#!/usr/bin/env python3
"""The comparison for memsift-cli: the same 320 x 200 export done with Pillow.

usage: pillow_export.py DUMP OUT  (the format follows OUT's extension)

Reads the whole dump, takes 64000 bytes from the start, applies a palette (6-bit values shifted to
8 bits) and saves with compress_level 9 / quality 70. PNG and JPEG are saved from RGB, as
memsift-cli writes them (8-bit RGB PNG, not a palette PNG); PCX and BMP as Pillow writes a
palette image.
"""
import sys

from PIL import Image


def main() -> None:
    dump, out = sys.argv[1], sys.argv[2]
    with open(dump, "rb") as f:
        data = f.read()
    pixels = data[:64000].ljust(64000, b"\0")
    image = Image.frombytes("P", (320, 200), pixels)
    image.putpalette([(i // 3) % 64 * 4 for i in range(768)])
    if out.endswith(".png"):
        image.convert("RGB").save(out, compress_level=9)
    elif out.endswith(".jpg"):
        image.convert("RGB").save(out, quality=70)
    else:
        image.save(out)


if __name__ == "__main__":
    main()
