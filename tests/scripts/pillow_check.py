#!/usr/bin/env python3
"""Decodes memsift-cli's indexed PNG of the demo picture with Pillow: the pixels must be the dump's
bytes and the PLTE the colours of its palette, at depth 6 and 8.

    pillow_check.py MEMSIFT_CLI DEMO_DUMP

Exits 77 (skipped) when Pillow is not installed: the other tests need no Pillow.
"""

import os
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("Pillow is not installed: skipped")
    sys.exit(77)

PICTURE_AT = 84486
PALETTE_AT = 45041


def export(cli, dump, out, *options):
    subprocess.run([cli, "export", dump, "-o", out, *options], check=True)


def main():
    cli, dump_path = sys.argv[1], sys.argv[2]
    with open(dump_path, "rb") as f:
        dump = f.read()
    palette = dump[PALETTE_AT:PALETTE_AT + 768]
    picture = dump[PICTURE_AT:PICTURE_AT + 64000]
    results = []
    with tempfile.TemporaryDirectory() as work:
        for depth, shown in (("6", [c * 255 // 63 for c in palette]), ("8", list(palette))):
            out = os.path.join(work, f"x{depth}.png")
            export(cli, dump_path, out, "--format", "png8", "--offset", str(PICTURE_AT),
                   "--palette-at", str(PALETTE_AT), "--depth", depth)
            image = Image.open(out)
            checks = [
                ("an indexed 320 x 200 picture", image.mode == "P" and image.size == (320, 200)),
                ("the indices are the dump's bytes", bytes(image.getdata()) == picture),
                ("the PLTE is the palette's colours", image.getpalette() == shown),
                ("no tRNS chunk", "transparency" not in image.info),
            ]
            for what, ok in checks:
                if not ok:
                    print(f"depth {depth}: not {what}")
                results.append(ok)
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
