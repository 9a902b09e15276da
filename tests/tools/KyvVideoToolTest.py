#!/usr/bin/env python3
"""Runs the video tool on the media fixtures and reads what it prints: the frame count is the
picture's own, also where the sound beside it lasts longer and the container's length is the
sound's; the duration follows from the count and the rate when the source reports none; a pixel
format the frame source has no name for is named as FFmpeg names it, not "Unknown #N"."""

import os
import subprocess
import sys

TOOL = sys.argv[1]
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media", "data")

CASES = [
    # clip, frames and duration line, pixel format line
    ("frames30.mp4", "rate 25 fps (25/1), 30 frames, duration 1200 ms",
     "pixel format YUV420P, hardware 0"),
    ("longsound444.mkv", "rate 25 fps (25/1), 10 frames, duration 400 ms",
     "pixel format YUV444P, hardware 0"),
]


def main():
    for clip, timing, pixels in CASES:
        result = subprocess.run([TOOL, os.path.join(DATA, clip)], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        assert result.returncode == 0, (clip, result.returncode, result.stderr)
        lines = result.stdout.splitlines()
        assert timing in lines, (clip, lines)
        assert pixels in lines, (clip, lines)
    print("ok")


main()
