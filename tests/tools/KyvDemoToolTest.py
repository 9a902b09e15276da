#!/usr/bin/env python3
"""Runs the demo show writer in an empty folder: --help and -h print the usage and exit 0
without writing anything (before, "--help" became the folder the show was written to); an
option where the folder belongs is a wrong command line (2) and writes nothing either; a folder
gets its show."""

import os
import subprocess
import sys
import tempfile

TOOL = os.path.abspath(sys.argv[1])


def run(cwd, *args):
    return subprocess.run([TOOL, *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for args in (["--help"], ["-h"], ["show", "--help"]):
            result = run(tmp, *args)
            assert result.returncode == 0, (args, result.returncode, result.stderr)
            assert result.stdout.startswith(b"usage: kyvdemo FOLDER"), (args, result.stdout)
            assert os.listdir(tmp) == [], (args, os.listdir(tmp))
        for args in (["--relative"], ["--slide-ms", "2000"], ["-x"]):
            result = run(tmp, *args)
            assert result.returncode == 2, (args, result.returncode)
            assert result.stderr.startswith(b"usage: kyvdemo FOLDER"), (args, result.stderr)
            assert os.listdir(tmp) == [], (args, os.listdir(tmp))
        result = run(tmp, "show", "--relative", "--slide-ms", "1000")
        assert result.returncode == 0, result.stderr
        assert os.path.isfile(os.path.join(tmp, "show", "Project.kyv")), os.listdir(tmp)
    print("ok")


main()
