#!/usr/bin/env python3
"""arm_coverage.py on two small profiles of one image and one of another: names given once and
used by their number, inlined lines after fi=, a call's inclusive cost that is no line of its
own, lines at cost 0; the merge per image and for both, a profile cut short left out, and a
profile it cannot read."""
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arm_coverage  # noqa: E402

HEADER = "# callgrind format\nversion: 1\ncmd: /b/{image}.elf\npositions: line\nevents: Instructions Cycles\n"

# net/a.cpp lines 10 (ran), 11 (not), and util/b.h line 3 inlined (not); a call from line 10
# whose inclusive cost names line 12, which must not count as a line.
FIRST = HEADER + """
fl=(1) /src/net/a.cpp
fn=(1) f
10 4 8
11 0 0
cfl=(1)
cfn=(2) g
calls=1 20
12 9 18
fi=(2) /src/util/b.h
3 0 0
fl=(1)
fn=(2)
20 9 18
totals: 13 26
"""
# The same image's other run: b.h line 3 ran there, a.cpp line 11 still not.
SECOND = HEADER + """
fl=(1) /src/util/b.h
fn=(1) h
3 1 2
fl=(2) /src/net/a.cpp
fn=(2) f
11 0 0
totals: 1 2
"""
OTHER = HEADER + """
fl=(1) /src/net/a.cpp
fn=(1) f
11 2 4
fl=(2) /elsewhere/c.h
fn=(2) k
7 0 0
totals: 2 4
"""
# A run whose disk filled up while it wrote its profile: cut short before the totals.
CUT = HEADER + """
fl=(1) /src/app/d.cpp
fn=(1) m
5 1 2
6 0"""


class Coverage(unittest.TestCase):
    def write(self, folder, name, text):
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_merged_per_image_and_for_both(self):
        with tempfile.TemporaryDirectory() as folder:
            paths = [self.write(folder, "q-1.callgrind", FIRST.format(image="quistel")),
                     self.write(folder, "q-2.callgrind", SECOND.format(image="quistel")),
                     self.write(folder, "v-1.callgrind", OTHER.format(image="velmora")),
                     self.write(folder, "v-2.callgrind", CUT.format(image="velmora"))]
            images, runs, incomplete = arm_coverage.merge(paths)
        self.assertEqual(runs, {"quistel": 2, "velmora": 1})
        self.assertEqual(incomplete, 1)
        self.assertEqual(images["quistel"], {("/src/net/a.cpp", 10): True, ("/src/net/a.cpp", 11): False,
                                             ("/src/net/a.cpp", 20): True, ("/src/util/b.h", 3): True})
        # Per folder: (ran, with code) of quistel, velmora and both.
        rows = {line.split()[0]: [(int(a), int(b)) for a, b in re.findall(r"(\d+) / (\d+)", line)]
                for line in arm_coverage.table(images, "/src").splitlines()[2:]}
        self.assertEqual(rows["net/"], [(2, 3), (1, 1), (3, 3)])
        self.assertEqual(rows["util/"], [(1, 1), (0, 0), (1, 1)])
        self.assertEqual(rows["(other)"], [(0, 0), (0, 1), (0, 1)])
        self.assertEqual(rows["all"], [(3, 4), (1, 2), (4, 5)])

    def test_unreadable_profile_is_refused(self):
        for text in [HEADER.format(image="quistel") + "fl=(1) /a.cpp\nfn=(1) f\n10 x 2\ntotals: 1 2\n",
                     HEADER.format(image="quistel") + "fl=(3)\nfn=(1) f\n10 1 2\ntotals: 1 2\n"]:
            with tempfile.TemporaryDirectory() as folder:
                path = self.write(folder, "bad.callgrind", text)
                with self.assertRaises(arm_coverage.Malformed):
                    arm_coverage.merge([path])


if __name__ == "__main__":
    unittest.main()
