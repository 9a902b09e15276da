#!/usr/bin/env python3
"""Fails on built executables whose read-only-after-relocation range starts before their first
writable segment.

mold places a thread-local variable of small alignment just below the writable segment when it is
the first thing of that range; some kernels then refuse the loader's protection of the range
("cannot apply additional memory protection after relocation: Cannot allocate memory") and the
program never starts. Shared libraries are mapped by the loader itself and are not affected.
"""
import os
import subprocess
import sys


def segments(path):
    out = subprocess.run(["readelf", "-lhW", path], capture_output=True, text=True).stdout
    kind, relro, writable = None, None, None
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == "Type:":
            kind = words[1]
        elif words and words[0] == "GNU_RELRO":
            relro = int(words[2], 16)
        elif words and words[0] == "LOAD" and "RW" in line and writable is None:
            writable = int(words[2], 16)
    return kind, relro, writable


def main():
    bad = []
    for root, _, files in os.walk(sys.argv[1]):
        for name in files:
            path = os.path.join(root, name)
            if not os.access(path, os.X_OK) or name.endswith(".so") or ".so." in name:
                continue
            try:
                with open(path, "rb") as f:
                    if f.read(4) != b"\x7fELF":
                        continue
            except OSError:
                continue
            kind, relro, writable = segments(path)
            if kind == "DYN" and relro is not None and writable is not None and relro < writable:
                bad.append(path)
    for path in bad:
        print(f"{path}: its relocation-protected range starts before its writable segment "
              "(a thread_local of small alignment?); some kernels refuse to start it",
              file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
