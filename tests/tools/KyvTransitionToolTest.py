#!/usr/bin/env python3
"""Runs the transition strip tool and reads its PNG files back with zlib: the files are valid
(signature, chunk checksums, one IDAT stream), the strip holds the frames asked for, the first
frame of a dissolve is the outgoing picture and the last the incoming one; with --device a
second row holds the frames drawn through the 3D device, within 2 per channel of the CPU row
for a dissolve, whose first frame and last frame are exact pictures; arguments that are not
what they stand for are refused with a message instead of read as something else."""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

TOOL = sys.argv[1]


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
    pos, idat, header, types = 8, b"", None, []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, "checksum of %r" % kind
        types.append(kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert types[0] == b"IHDR" and types[-1] == b"IEND", types
    width, height, depth, colour = header[:4]
    assert (depth, colour) == (8, 6), header
    raw = zlib.decompress(idat)
    stride = width * 4 + 1
    assert len(raw) == stride * height
    rows = [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]
    assert all(raw[y * stride] == 0 for y in range(height))
    return width, height, rows


def pixel(rows, x, y):
    return tuple(rows[y][4 * x:4 * x + 4])


def run(*args):
    return subprocess.run([TOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE).returncode


def refused(*args):
    """The tool's answer to arguments it must not read as something else: the usage exit code
    and a message naming the argument, and no picture written."""
    done = subprocess.run([TOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode == 2 and b"is not" in done.stderr


def main():
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "dissolve.png")
        assert run("1", "--size", "50x30", "--frames", "3", "--out", out) == 0
        width, height, rows = read_png(out)
        assert (width, height) == (3 * 50 + 2 * 4, 30), (width, height)
        # Picture A has a light grid line at x = 0; picture B a dark stripe at (0, 0).
        assert pixel(rows, 0, 0) == (0xE0, 0xE8, 0xFF, 255), pixel(rows, 0, 0)
        last = 2 * (50 + 4)
        assert pixel(rows, last, 0) == (0x40, 0x20, 0x10, 255), pixel(rows, last, 0)
        assert pixel(rows, 50 + 1, 0) == (255, 255, 255, 255)  # the gap between frames

        for code, flags in (("2", "6"), ("3", "2"), ("9", "3"), ("10", "0"), ("11", "1")):
            out = os.path.join(folder, "t%s.png" % code)
            assert run(code, "--flags", flags, "--size", "64x48", "--times", "0.3,0.7",
                       "--out", out) == 0, code
            width, height, _ = read_png(out)
            assert (width, height) == (2 * 64 + 4, 48), (code, width, height)

        out = os.path.join(folder, "device.png")
        assert run("1", "--size", "50x30", "--frames", "3", "--device", "--out", out) == 0
        width, height, rows = read_png(out)
        assert (width, height) == (3 * 50 + 2 * 4, 2 * 30 + 4), (width, height)
        for frame in (0, 2):
            for x, y in ((0, 0), (17, 11), (49, 29)):
                cpu = pixel(rows, frame * 54 + x, y)
                gpu = pixel(rows, frame * 54 + x, 34 + y)
                assert max(abs(a - b) for a, b in zip(cpu[:3], gpu[:3])) <= 2, (frame, x, y)
        # A picture file in place of the built-in outgoing picture.
        picture = os.path.join(folder, "a.png")
        assert run("1", "--size", "8x6", "--frames", "1", "--times", "0", "--out", picture) == 0
        out = os.path.join(folder, "file.png")
        assert run("1", "--size", "8x6", "--times", "0", "--a", picture, "--out", out) == 0
        assert read_png(out)[2] == read_png(picture)[2]
        assert run("1", "--a", os.path.join(folder, "missing.png"), "--out", out) == 1

        assert run("7", "--out", os.path.join(folder, "none.png")) == 1  # no direction chosen
        assert run("1", "--size", "0x10") == 2
        assert run() == 2

        # Words, trailing letters, values beyond the integers and numbers out of their range are
        # refused; nothing is written for them.
        bad = os.path.join(folder, "bad.png")
        for args in (["abc"], ["1e10"], ["10x"], ["4294967297"], [""],
                     ["10", "--flags", "0,x"], ["10", "--flags", "12"], ["10", "--flags", "-1"],
                     ["10", "--flags", "0", "--floats", "2,abc"],
                     ["10", "--flags", "0", "--floats", "nan"],
                     ["10", "--flags", "0", "--floats", "1e39"],
                     ["6", "--ints", "4,4,1.5"], ["1", "--smooth", "0.1q"],
                     ["1", "--size", "64x48z"], ["1", "--size", "64"], ["1", "--frames", "3.5"],
                     ["1", "--times", "0,half"], ["1", "--times", "0,,1"]):
            assert refused(*args, "--out", bad), args
            assert not os.path.exists(bad), args
        # The same options written plainly are taken.
        assert run("10", "--flags", "0", "--floats", "2", "--smooth", "0.1", "--size", "8x6",
                   "--frames", "2", "--out", bad) == 0
        assert run("6", "--ints", "4,4,50,-7", "--times", "0,1e-1", "--size", "8x6",
                   "--out", bad) == 0
    print("ok")


if __name__ == "__main__":
    main()
