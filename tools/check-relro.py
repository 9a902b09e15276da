#!/usr/bin/env python3
"""Fails on built executables whose range protected after relocation starts below their first
writable segment.

The dynamic loader makes that range read-only from the page its start lies in: when the start
lies below the writable segment, that page may be unmapped (the program does not start: "cannot
apply additional memory protection after relocation: Cannot allocate memory") or belong to the
code (which loses its execute right), depending on where the segment falls. Some linkers lay a
thread-local of small alignment out that way.
"""
import os
import struct
import sys

PT_LOAD, PT_INTERP, PT_GNU_RELRO = 1, 3, 0x6474E552
PF_W = 2


def program_headers(path):
    """The (type, flags, vaddr) of every program header of a 64-bit little-endian ELF file, or
    None when the file is no ELF file."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:4] != b"\x7fELF":
            return None
        if len(head) < 64 or head[4] != 2 or head[5] != 1:
            raise ValueError("not a 64-bit little-endian ELF file")
        phoff, = struct.unpack_from("<Q", head, 32)
        phentsize, phnum = struct.unpack_from("<HH", head, 54)
        if phentsize < 56 or phnum > 4096:
            raise ValueError("implausible program header table")
        f.seek(phoff)
        table = f.read(phentsize * phnum)
        if len(table) < phentsize * phnum:
            raise ValueError("program header table cut short")
    headers = []
    for i in range(phnum):
        kind, flags, _offset, vaddr = struct.unpack_from("<IIQQ", table, i * phentsize)
        headers.append((kind, flags, vaddr))
    return headers


def main():
    bad, unreadable = [], []
    for root, _, files in os.walk(sys.argv[1]):
        for name in files:
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.access(path, os.X_OK):
                continue
            try:
                headers = program_headers(path)
            except (OSError, ValueError, struct.error) as e:
                unreadable.append(f"{path}: {e}")
                continue
            # Executables are the files the kernel starts through an interpreter.
            if not headers or not any(k == PT_INTERP for k, _, _ in headers):
                continue
            relro = [v for k, _, v in headers if k == PT_GNU_RELRO]
            writable = [v for k, fl, v in headers if k == PT_LOAD and fl & PF_W]
            if relro and writable and min(relro) < min(writable):
                bad.append(path)
    for line in unreadable:
        print(line, file=sys.stderr)
    for path in bad:
        print(f"{path}: its range protected after relocation starts below its writable "
              "segment (a thread-local of small alignment?); it may not start", file=sys.stderr)
    return 1 if bad or unreadable else 0


if __name__ == "__main__":
    sys.exit(main())
