#!/usr/bin/python3
"""Pins the scorer's counting rules on a hand-made truth (run by `make eval` before scoring)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402

PRIMARY, COPY, FADE, TINT = 1001, 5003, 1001 + 768, 9000
TRUTH = {
    "name": "t",
    "pictures": [
        {"offset": 100, "width": 64, "height": 64, "palette": PRIMARY},  # 100 .. 100 + 4096
        {"offset": 100 + 64 * 64, "width": 64, "height": 64, "palette": PRIMARY},  # right behind it
        {"offset": 20000, "width": 320, "height": 10, "palette": None},
    ],
    "palettes": [
        {"offset": PRIMARY, "depth": 6, "layout": "rgb", "role": "primary", "of": PRIMARY},
        {"offset": FADE, "depth": 6, "layout": "rgb", "role": "fade", "of": PRIMARY},
        {"offset": COPY, "depth": 8, "layout": "bgr0", "role": "copy", "of": PRIMARY},
        {"offset": TINT, "depth": 8, "layout": "rgb", "role": "tint", "of": PRIMARY},
    ],
    "decoys": [{"offset": 30000, "length": 5000, "kind": "code"}],
}

# (name, candidates, first right, false in the top 5)
PALETTE_CASES = [
    ("primary first", [{"offset": PRIMARY, "depth": 6}], True, 0),
    ("copy first, its own depth", [{"offset": COPY, "depth": 8}], True, 0),
    ("copy with the wrong layout", [{"offset": COPY, "depth": 8, "layout": "rgb0"}], False, 1),
    ("primary with the wrong depth", [{"offset": PRIMARY, "depth": 8}], False, 1),
    ("one byte off", [{"offset": PRIMARY + 1, "depth": 6}], False, 1),
    ("dim fade step first", [{"offset": FADE, "depth": 6}, {"offset": PRIMARY, "depth": 6}], False, 1),
    ("tint counts neither way", [{"offset": TINT, "depth": 8}, {"offset": PRIMARY, "depth": 6}], False, 0),
    ("same palette listed twice", [{"offset": PRIMARY, "depth": 6}, {"offset": PRIMARY, "depth": 6}], True, 1),
    ("only the top 5 count", [{"offset": PRIMARY, "depth": 6}] + [{"offset": 7 + i, "depth": 6} for i in range(9)],
     True, 4),
    ("nothing listed", [], False, 0),
]


class PaletteRules(unittest.TestCase):
    def test_cases(self):
        for name, cands, first, false in PALETTE_CASES:
            with self.subTest(name):
                r = score.score_palettes(TRUTH, {"candidates": cands})
                self.assertEqual(r["first_right"], first)
                self.assertEqual(r["false_in_top5"], false)


class WidthRules(unittest.TestCase):
    def test_verdicts(self):
        pic = {"offset": 0, "width": 64}
        for got, verdict in ((64, "right"), (128, "multiple"), (192, "multiple"), (32, "divisor"), (63, "other")):
            with self.subTest(got=got):
                self.assertEqual(score.score_width(pic, {"candidates": [{"width": got}]})["verdict"], verdict)
        self.assertEqual(score.score_width(pic, {"candidates": []})["verdict"], "none")


class MapRules(unittest.TestCase):
    def region(self, offset, width, height, palette=None):
        return {"offset": offset, "width": width, "height": height, "palette": palette}

    def test_separate_pictures_found_exactly_and_real(self):
        r = score.score_map(TRUTH, {"pictures": [self.region(100, 64, 64, PRIMARY),
                                                 self.region(100 + 4096, 64, 64, COPY)]})
        self.assertEqual((r["found"], r["exact"], r["real"], r["regions"]), (2, 2, 2, 2))
        self.assertEqual((r["with_palette"], r["palette_right"]), (2, 2))

    def test_merged_run_finds_both_and_is_real_only_while_half_is_one_picture(self):
        two = score.score_map(TRUTH, {"pictures": [self.region(100, 64, 2 * 64)]})
        self.assertEqual((two["found"], two["exact"], two["real"]), (2, 1, 1))
        three = score.score_map(TRUTH, {"pictures": [self.region(100, 64, 3 * 64)]})
        self.assertEqual((three["found"], three["exact"], three["real"]), (2, 1, 0))

    def test_half_of_the_picture_is_enough_to_find_it(self):
        half_rows = 32
        r = score.score_map(TRUTH, {"pictures": [self.region(100 + 64 * half_rows, 64, 64)]})
        # Covers the second half of the first flat and the first half of the second: both found,
        # neither exactly; half of the region lies in either, which makes it real.
        self.assertEqual((r["found"], r["exact"], r["real"]), (2, 0, 1))

    def test_wrong_width_finds_nothing(self):
        r = score.score_map(TRUTH, {"pictures": [self.region(20000, 160, 20)]})
        self.assertEqual((r["found"], r["real"]), (0, 0))
        self.assertEqual(r["false_regions"][0]["lies_in"], "picture (width or extent wrong)")

    def test_fade_is_not_the_right_palette(self):
        r = score.score_map(TRUTH, {"pictures": [self.region(100, 64, 64, FADE)]})
        self.assertEqual((r["with_palette"], r["palette_right"]), (1, 0))

    def test_false_region_in_a_decoy_is_named(self):
        r = score.score_map(TRUTH, {"pictures": [self.region(30000, 100, 40)]})
        self.assertEqual(r["false_regions"][0]["lies_in"], "code")


if __name__ == "__main__":
    unittest.main()
