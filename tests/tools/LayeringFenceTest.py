#!/usr/bin/env python3
"""The layering fence on a small tree of its own: a planted wrong include must be named with its
file, line and include, and a right one must pass."""

import os
import subprocess
import sys
import tempfile
import unittest

FENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                     "layering.py")

# Four libraries in a line (platform/os <- core <- image <- text) and media beside text; core
# has a ladder. text is declared over two lines, as a library added later might be.
TREE = {
    "platform/CMakeLists.txt": "kyv_library(kyv_platform_os DIR ${CMAKE_CURRENT_SOURCE_DIR}/os)\n",
    "core/CMakeLists.txt":
        "kyv_library(kyv_core DIR ${CMAKE_CURRENT_SOURCE_DIR} DEPS kyv_platform_os ZLIB::ZLIB)\n",
    "image/CMakeLists.txt": "kyv_library(kyv_image DIR ${CMAKE_CURRENT_SOURCE_DIR} DEPS kyv_core)\n",
    "text/CMakeLists.txt":
        "# fonts\nkyv_library(kyv_text DIR ${CMAKE_CURRENT_SOURCE_DIR}\n  DEPS kyv_image)\n",
    "media/CMakeLists.txt":
        "kyv_library(kyv_media DIR ${CMAKE_CURRENT_SOURCE_DIR} DEPS kyv_image kyv_core)\n",
    "tests/CMakeLists.txt":
        "add_library(kyv_testsupport STATIC support/Help.cpp)\n"
        "kyv_tests(core LIBS kyv_core STARTUP StartCoreUnits HEADER core/StartUp.h)\n"
        "kyv_tests(image LIBS kyv_image)\n",
    "tools/CMakeLists.txt": "target_link_libraries(${name} PRIVATE kyv_core)\n",
    "docs/ARCHITECTURE.md":
        "# Map\n- `image/`: `bitmaps` (not a ladder: outside the section)\n\n"
        "## Ladders inside libraries\n- `core/`: `base` → `text` → `streams`\n\n## Later\n",
    "platform/os/WinFile.h": "#include <cstdint>\n",
    "platform/os/WinFile.cpp": '#include "platform/os/WinFile.h"\n#include <sys/mman.h>\n',
    "core/base/Obj.h": '#include "platform/os/WinFile.h"\n',
    "core/text/Str.h": '#include "core/base/Obj.h"\n',
    "core/streams/Stream.h": '#include "core/text/Str.h"\n#include <zlib.h>\n',
    "core/StartUp.cpp": '#include "core/streams/Stream.h"\n',
    "image/bitmaps/Local.h": "",
    "image/bitmaps/Bitmap.h": '#include "core/streams/Stream.h"\n#include "Local.h"\n',
    "text/Font.h": '#include "image/bitmaps/Bitmap.h"\n',
    "media/Audio.h": '#include "image/bitmaps/Bitmap.h"\n',
    "tests/support/Help.h": '#include "core/base/Obj.h"\n',
    "tests/core/base/ObjTest.cpp":
        '#include "core/base/Obj.h"\n#include "platform/os/WinFile.h"\n#include <unistd.h>\n'
        '#include "tests/support/Help.h"\n',
    "tools/Dump.cpp": '#include "core/base/Obj.h"\n',
}


PLAYER = {"player/CMakeLists.txt": "add_executable(kyvplayer Main.cpp)\n"
                                  "target_link_libraries(kyvplayer PRIVATE kyv_text)\n",
          "player/Main.cpp": '#include "text/Font.h"\n'}


def run_fence(changes):
    """Runs the fence on TREE with changes (path -> text appended, or a whole new file)."""
    with tempfile.TemporaryDirectory() as root:
        files = dict(TREE)
        for path, text in changes.items():
            files[path] = files.get(path, "") + text
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, FENCE, "--root", root], capture_output=True,
                              text=True, timeout=60)
        return done.returncode, done.stdout


class LayeringFenceTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_fence_passes(self):
        cases = [
            {},
            # through image, which links core
            {"text/Font.h": '#include "core/base/Obj.h"\n'},
            {"core/streams/Stream.h": '#include "core/base/Obj.h"\n'},
            {"core/base/Obj.cpp": '#include "core/base/Obj.h"\n'},
            # a library declared once it has sources and links
            {"ui/CMakeLists.txt": "kyv_library(kyv_ui DIR ${CMAKE_CURRENT_SOURCE_DIR} "
                                  "DEPS kyv_text)\n",
             "ui/Form.h": '#include "text/Font.h"\n#include "core/base/Obj.h"\n'},
            {"tests/image/BitmapTest.cpp": '#include "image/bitmaps/Bitmap.h"\n'
                                           '#include "core/base/Obj.h"\n'},
            # a program of its own outside the libraries
            PLAYER,
        ]
        for changes in cases:
            with self.subTest(changes=changes):
                self.assertEqual(run_fence(changes), (0, ""))

    def test_a_planted_wrong_include_is_named(self):
        cases = [
            ({"core/base/Obj.h": '#include "image/bitmaps/Bitmap.h"\n'},
             'core/base/Obj.h:2: includes "image/bitmaps/Bitmap.h" (kyv_image), '
             "which kyv_core does not link"),
            ({"media/Audio.h": '#include "text/Font.h"\n'},
             'media/Audio.h:2: includes "text/Font.h" (kyv_text), which kyv_media does not link'),
            ({"platform/os/WinFile.h": '#include "core/base/Obj.h"\n'},
             "which kyv_platform_os does not link"),
            ({"tests/core/base/ObjTest.cpp": '#include "image/bitmaps/Bitmap.h"\n'},
             'tests/core/base/ObjTest.cpp:5: includes "image/bitmaps/Bitmap.h" (kyv_image), '
             "which the programs of tests/core/ does not link"),
            ({"image/bitmaps/Bitmap.h": "#include <sys/mman.h>\n"},
             "image/bitmaps/Bitmap.h:3: includes <sys/mman.h>, an operating-system header "
             "outside platform/"),
            ({"core/base/Obj.h": '#include "core/text/Str.h"\n'},
             'core/base/Obj.h:2: includes "core/text/Str.h", a folder above its own on the '
             "ladder of core/"),
            ({"core/base/Obj.h": "#include <core/streams/Stream.h>\n"},
             "core/base/Obj.h:2: includes <core/streams/Stream.h>, a folder above its own"),
            ({"core/text/Str.h": '#include "core/StartUp.h"\n', "core/StartUp.h": ""},
             'core/text/Str.h:2: includes "core/StartUp.h", a folder above its own'),
            ({"core/misc/Odd.h": '#include "core/base/Obj.h"\n'},
             "core/misc/Odd.h: its folder is not on the ladder of core/ in docs/ARCHITECTURE.md"),
            ({"image/bitmaps/Bitmap.h": '#include "tools/Dump.h"\n', "tools/Dump.h": ""},
             'includes "tools/Dump.h", which belongs to no library'),
            ({"ui/Form.h": '#include "text/Font.h"\n'},
             "ui/: sources of no library in the CMake files (kyv_ui)"),
            (dict(PLAYER, **{"player/Main.cpp": '#include "media/Audio.h"\n'}),
             'player/Main.cpp:1: includes "media/Audio.h" (kyv_media), which the programs of '
             "player/ does not link"),
        ]
        for changes, fault in cases:
            with self.subTest(fault=fault):
                status, out = run_fence(changes)
                self.assertEqual(status, 1)
                self.assertEqual(len(out.splitlines()), 1, out)
                self.assertIn(fault, out)


if __name__ == "__main__":
    unittest.main()
