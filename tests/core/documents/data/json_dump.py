#!/usr/bin/python3
"""Dumps JSON files as the flat node list that the JSON tree test compares with.

One line per node, in document order: depth, kind, name and text, separated by blanks.
Kinds: 0 null, 1 boolean, 2 string, 3 integer, 4 float, 5 array (or object without named
members), 6 object. Numbers are normalised the way the tree normalises them when it parses:
integers outside the signed 32-bit range become 0; floats become fixed-point text with 8
digits after the point, trailing zeros and a bare point removed. Names and texts are written
as UTF-16 code units: printable ASCII other than the backslash as itself, everything else as
\\uXXXX, so that blanks never appear inside a field.
"""
import json
import sys


def escape(text):
    raw = text.encode("utf-16-le", "surrogatepass")
    out = []
    for i in range(0, len(raw), 2):
        unit = raw[i] | (raw[i + 1] << 8)
        if 0x21 <= unit <= 0x7E and unit != 0x5C:
            out.append(chr(unit))
        else:
            out.append("\\u%04x" % unit)
    return "".join(out)


def float_text(value):
    text = "%.8f" % value
    if "." in text:
        text = text.rstrip("0")
        if text.endswith("."):
            text = text[:-1]
    return text


def kind_and_text(value):
    if value is None:
        return 0, ""
    if isinstance(value, bool):
        return 1, "1" if value else "0"
    if isinstance(value, str):
        return 2, value
    if isinstance(value, int):
        return 3, str(value) if -2**31 <= value < 2**31 else "0"
    if isinstance(value, float):
        return 4, float_text(value)
    if isinstance(value, dict):
        return (6 if any(k != "" for k in value) else 5), ""
    return 5, ""


def dump(value, name, depth, out):
    kind, text = kind_and_text(value)
    out.append("%d %d %s %s" % (depth, kind, escape(name), escape(text)))
    if isinstance(value, dict):
        for key, member in value.items():
            dump(member, key, depth + 1, out)
    elif isinstance(value, list):
        for member in value:
            dump(member, "", depth + 1, out)


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = json.loads(f.read().decode("utf-8"))
        lines = []
        dump(data, "", 0, lines)
        sys.stdout.write("# %s\n" % path)
        sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
