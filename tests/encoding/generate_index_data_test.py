#!/usr/bin/env python3
"""The index generator on small files: the tables it writes, and the whole
error line for each kind of malformed file (the build stops with it)."""

import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "encoding",
                         "generate_index_data.py")


class Generator:
    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="index-data-test-")
        self.output = os.path.join(self.dir.name, "index_data.h")

    def file(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def run(self, *paths):
        return subprocess.run([sys.executable, GENERATOR, self.output, *paths], capture_output=True, text=True,
                              timeout=30)


class GeneratorTest(unittest.TestCase):
    def generator(self):
        g = Generator()
        self.addCleanup(g.dir.cleanup)
        return g


HEADER = "# For details see the Encoding Standard\n#\n# Date: 2024-09-18\n\n"


class Tables(GeneratorTest):
    def test_single_byte_index_fills_unlisted_pointers_with_zero(self):
        g = self.generator()
        path = g.file("index-windows-1252.txt", HEADER + "  0\t0x20AC\t€ (EURO SIGN)\n127\t0x00FF\tÿ\n")
        result = g.run(path)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(g.output, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("inline constexpr std::array<char32_t, 128> windows_1252 = {\n    0x20AC, 0x0, 0x0,", text)
        self.assertIn(" 0x0, 0xFF,\n};", text)

    def test_double_byte_index_spans_its_pointer_space_and_ranges_keep_file_order(self):
        g = self.generator()
        kr = g.file("index-euc-kr.txt", HEADER + "23749\t0xD79D\n")
        ranges = g.file("index-gb18030-ranges.txt", HEADER + "0\t0x0080\n36\t0x00A5\n189000\t0x10000\n")
        result = g.run(kr, ranges)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(g.output, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("std::array<char32_t, 23940> euc_kr", text)
        self.assertIn("std::array<RangeStart, 3> gb18030_ranges = {{\n    {0, 0x80}, {36, 0xA5}, {189000, 0x10000},\n}};",
                      text)


class Errors(GeneratorTest):
    # (file name, contents, the error after "FILE")
    CASES = [
        ("index-big5.txt", HEADER + "942 0x43F0\n", ":5: expected 'pointer<TAB>0xCODEPOINT<TAB>comment'"),
        ("index-big5.txt", HEADER + "942\t43F0\n", ":5: expected 'pointer<TAB>0xCODEPOINT<TAB>comment'"),
        ("index-big5.txt", HEADER + "942\t0x43F0\n942\t0x4C32\n", ":6: pointer 942 listed twice"),
        ("index-big5.txt", HEADER + "19782\t0x43F0\n", ": pointer 19782 is outside 0-19781"),
        ("index-koi8-r.txt", HEADER + "128\t0x2500\n", ": pointer 128 is outside 0-127"),
        ("index-koi8-r.txt", HEADER + "1\t0x0000\n", ":5: U+0000 is not a code point an index may give"),
        ("index-koi8-r.txt", HEADER + "1\t0xD800\n", ":5: U+D800 is not a code point an index may give"),
        ("index-koi8-r.txt", HEADER + "1\t0x110000\n", ":5: U+110000 is not a code point an index may give"),
        ("index-koi8-r.txt", HEADER, ": no pointers"),
        ("index-gb18030-ranges.txt", HEADER + "0\t0x0080\n38\t0x00A9\n36\t0x00A5\n",
         ": range start 36 does not follow 38 in ascending order"),
        ("index-gb18030-ranges.txt", HEADER + "36\t0x00A5\n", ": the first range starts at pointer 36, not 0"),
        ("koi8-r.txt", "0\t0x2500\n", ": not named index-NAME.txt"),
    ]

    def test_each_malformed_file_stops_with_its_line_and_leaves_no_output(self):
        for name, text, error in self.CASES:
            with self.subTest(error=error, text=text):
                g = self.generator()
                path = g.file(name, text)
                result = g.run(path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"generate_index_data.py: {path}{error}\n")
                self.assertFalse(os.path.exists(g.output))

    def test_a_missing_file_is_named(self):
        g = self.generator()
        path = os.path.join(g.dir.name, "index-big5.txt")
        result = g.run(path)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         f"generate_index_data.py: [Errno 2] No such file or directory: '{path}'\n")


if __name__ == "__main__":
    unittest.main()
