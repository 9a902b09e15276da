#!/usr/bin/python3
"""Generates the checked-in Unicode tables from the Unicode Character Database.

The database comes from Debian's `unicode-data` package (/usr/share/unicode). Written files:

  core/text/qxCaseFoldingData.cpp       simple case folding (statuses C and S) of the
                                        characters assigned in Unicode 6.1 or earlier,
                                        as stride/delta/count records
  core/text/qxUnicodeCharInfoData.cpp   character categories of the BMP as ranges, for the
                                        characters assigned in Unicode 3.0 or earlier
  platform/os/WinCaseMapData.cpp        simple upper- and lower-case mappings of every
                                        assigned character
  core/text/qxCodePointKindData.cpp     the code points of the whole code space that draw
                                        as a mark on another character or as no glyph of
                                        their own, by today's categories, as ranges

Run it again whenever a table's rules change:
  /usr/bin/python3 tools/gen_unicode_tables.py [--ucd /usr/share/unicode] [--root <repo>]
"""

import argparse
import os
import sys

FOLDING_VERSION = (6, 1)
CHARINFO_VERSION = (3, 0)

# Combining marks as the character table has always classified them: the Mn, Mc and Me
# characters of Unicode 3.0. Several of them changed category since (06DD, 06DE, 0B83), and
# later versions added marks (034F, 180B-180D, ...), so the list is kept as it stands instead
# of being derived from today's categories.
COMBINING_MARKS = """
0300-034E 0360-0362 0483-0486 0488-0489 0591-05A1 05A3-05B9 05BB-05BD 05BF 05C1-05C2 05C4
064B-0655 0670 06D6-06E4 06E7-06E8 06EA-06ED 0711 0730-074A 07A6-07B0 0901-0903 093C
093E-094D 0951-0954 0962-0963 0981-0983 09BC 09BE-09C4 09C7-09C8 09CB-09CD 09D7 09E2-09E3
0A02 0A3C 0A3E-0A42 0A47-0A48 0A4B-0A4D 0A70-0A71 0A81-0A83 0ABC 0ABE-0AC5 0AC7-0AC9
0ACB-0ACD 0B01-0B03 0B3C 0B3E-0B43 0B47-0B48 0B4B-0B4D 0B56-0B57 0B82-0B83 0BBE-0BC2
0BC6-0BC8 0BCA-0BCD 0BD7 0C01-0C03 0C3E-0C44 0C46-0C48 0C4A-0C4D 0C55-0C56 0C82-0C83
0CBE-0CC4 0CC6-0CC8 0CCA-0CCD 0CD5-0CD6 0D02-0D03 0D3E-0D43 0D46-0D48 0D4A-0D4D 0D57
0D82-0D83 0DCA 0DCF-0DD4 0DD6 0DD8-0DDF 0DF2-0DF3 0E31 0E34-0E3A 0E47-0E4E 0EB1 0EB4-0EB9
0EBB-0EBC 0EC8-0ECD 0F18-0F19 0F35 0F37 0F39 0F3E-0F3F 0F71-0F84 0F86-0F87 0F90-0F97
0F99-0FBC 0FC6 102C-1032 1036-1039 1056-1059 17B4-17D3 18A9 20D0-20E3 302A-302F 3099-309A
FB1E FE20-FE23
"""

# Category tables in the order they are applied (a later table overwrites an earlier one).
CATEGORY_TABLES = [
    ("Letters", 1, ("Lu", "Ll", "Lt", "Lm", "Lo")),
    ("CombiningMarks", 2, None),
    ("Numbers", 3, ("Nd", "Nl", "No")),
    ("Spaces", 4, ("Zs",)),
    ("Controls", 5, ("Cc", "Cf", "Zl", "Zp")),
    ("Punctuation", 6, ("Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po")),
    ("Symbols", 7, ("Sm", "Sc", "Sk", "So")),
]


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def read_ages(ucd):
    ages = {}
    for fields in data_lines(os.path.join(ucd, "DerivedAge.txt")):
        first, _, last = fields[0].partition("..")
        version = tuple(int(x) for x in fields[1].split("."))
        for c in range(int(first, 16), int(last or first, 16) + 1):
            ages[c] = version
    return ages


def read_unicode_data(ucd):
    """Code point -> (general category, simple upper, simple lower), ranges expanded."""
    chars = {}
    range_start = None
    with open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            c = int(fields[0], 16)
            upper = int(fields[12], 16) if fields[12] else None
            lower = int(fields[13], 16) if fields[13] else None
            if fields[1].endswith(", First>"):
                range_start = c
                continue
            if fields[1].endswith(", Last>"):
                for x in range(range_start, c + 1):
                    chars[x] = (fields[2], None, None)
                range_start = None
                continue
            chars[c] = (fields[2], upper, lower)
    return chars


def assigned_by(ages, c, version):
    return c in ages and ages[c] <= version


def folding_records(mappings):
    """Greedy stride/delta/count records; the running code point starts at 0."""
    records = []
    run = 0
    i = 0
    while i < len(mappings):
        c, folded = mappings[i]
        stride = c - run
        delta = folded - c
        n = 1
        run = c
        while (i + n < len(mappings) and n < 127 and mappings[i + n][0] - run == stride and
               mappings[i + n][1] - mappings[i + n][0] == delta):
            run = mappings[i + n][0]
            n += 1
        if not (0 < stride <= 0xFFFF and abs(delta) <= 0xFFFF):
            sys.exit("folding record out of range at U+%04X" % c)
        records.append((stride, abs(delta), -n if delta < 0 else n, c))
        i += n
    return records


def gen_case_folding(ucd, ages):
    mappings = {"C": [], "S": []}
    for fields in data_lines(os.path.join(ucd, "CaseFolding.txt")):
        c, status, folded = int(fields[0], 16), fields[1], fields[2]
        if status not in ("C", "S") or not assigned_by(ages, c, FOLDING_VERSION):
            continue
        folded = int(folded, 16)
        if not assigned_by(ages, folded, FOLDING_VERSION):
            sys.exit("U+%04X folds to a character assigned after the folding version" % c)
        if (c >> 16) != (folded >> 16):
            sys.exit("U+%04X folds into another plane" % c)
        mappings[status].append((c, folded))

    out = [HEADER_NOTE % ("CaseFolding.txt and DerivedAge.txt", "Unicode %d.%d" % FOLDING_VERSION),
           '#include "core/text/qxCaseFoldingData.h"', "", "namespace kyv {", "",
           "// clang-format off"]
    for status, name, what in (("C", "CommonCaseFoldings", "status C"),
                               ("S", "SimpleCaseFoldings", "status S")):
        records = folding_records(mappings[status])
        out.append("// %d records, %d code points (%s)." % (len(records), len(mappings[status]), what))
        out.append("const TCaseFoldRecord %s[%d] = {" % (name, len(records)))
        for stride, delta, count, first in records:
            out.append("    {%d, %d, %d},  // U+%04X" % (stride, delta, count, first))
        out.append("};")
        out.append("const int %sCount = %d;" % (name, len(records)))
        out.append("")
    out += ["// clang-format on", "", "}  // namespace kyv", ""]
    return "\n".join(out)


def ranges_of(codes):
    out = []
    for c in sorted(codes):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def wrap_items(out, items):
    """Appends the items as lines of at most 98 characters, indented by four."""
    line = "   "
    for item in items:
        if len(line) + len(item) > 98:
            out.append(line)
            line = "   "
        line += item
    out.append(line)


def emit_ranges(out, name, comment, ranges):
    out.append("// %s: %d ranges, %d code units." % (comment, len(ranges),
                                                      sum(b - a + 1 for a, b in ranges)))
    out.append("const TCharRange %s[%d] = {" % (name, len(ranges)))
    wrap_items(out, [" {0x%04X, %d}," % (a, b - a + 1) for a, b in ranges])
    out.append("};")
    out.append("const int %sCount = %d;" % (name, len(ranges)))
    out.append("")


def gen_char_info(ucd, ages, chars):
    marks = set()
    for item in COMBINING_MARKS.split():
        first, _, last = item.partition("-")
        marks.update(range(int(first, 16), int(last or first, 16) + 1))

    def old(c):
        return assigned_by(ages, c, CHARINFO_VERSION) and c in chars

    out = [HEADER_NOTE % ("UnicodeData.txt and DerivedAge.txt",
                          "Unicode %d.%d" % CHARINFO_VERSION),
           '#include "core/text/qxUnicodeCharInfoData.h"', "", "namespace kyv {", "",
           "// clang-format off"]
    cased = [c for c in range(0x10000)
             if old(c) and (chars[c][1] is not None or chars[c][2] is not None)]
    emit_ranges(out, "CasedLetterRanges", "Characters with a case mapping (marked letters first)",
                ranges_of(cased))
    for name, category, gcs in CATEGORY_TABLES:
        if gcs is None:
            codes = marks
        else:
            # The marks keep their old category even where today's data classify them otherwise.
            codes = [c for c in range(0x10000)
                     if old(c) and chars[c][0] in gcs and (category == 1 or c not in marks)]
        emit_ranges(out, name + "Ranges", "Category %d" % category, ranges_of(codes))
    out.append("const TCategoryTable CategoryTables[%d] = {" % len(CATEGORY_TABLES))
    for name, category, _ in CATEGORY_TABLES:
        out.append("    {%d, %sRanges, %sRangesCount}," % (category, name, name))
    out.append("};")
    out.append("const int CategoryTablesCount = %d;" % len(CATEGORY_TABLES))
    out += ["// clang-format on", "", "}  // namespace kyv", ""]
    return "\n".join(out)


def gen_case_map(ucd, chars):
    out = [HEADER_NOTE % ("UnicodeData.txt", "the package's Unicode version"),
           '#include "platform/os/WinCaseMapData.h"', "", "namespace win {", "",
           "// clang-format off"]
    for index, name in ((1, "UpperCaseMappings"), (2, "LowerCaseMappings")):
        pairs = [(c, v[index]) for c, v in sorted(chars.items())
                 if v[index] is not None and v[index] != c]
        for c, m in pairs:
            if (c > 0xFFFF) != (m > 0xFFFF):
                sys.exit("U+%04X maps across the BMP boundary" % c)
        out.append("// %d code points, in code point order." % len(pairs))
        out.append("const TCaseMapping %s[%d] = {" % (name, len(pairs)))
        wrap_items(out, [" {0x%04X, 0x%04X}," % (c, m) for c, m in pairs])
        out.append("};")
        out.append("const int %sCount = %d;" % (name, len(pairs)))
        out.append("")
    out += ["// clang-format on", "", "}  // namespace win", ""]
    return "\n".join(out)


# How a code point draws, by its general category (the kind numbers of qxCodePointKind.h).
# Code points that UnicodeData.txt does not list are unassigned (Cn), the noncharacters among
# them; surrogates are left out (text decoding deals with them).
CODE_POINT_KINDS = [
    (1, ("Mn", "Me")),  # drawn over the character before, taking no room
    (2, ("Mc",)),       # joined to the character before, taking room of their own
    (3, ("Co", "Cn")),  # no glyph of their own: one look for all of them
]


def gen_code_point_kinds(chars):
    kind_of = {}
    for kind, gcs in CODE_POINT_KINDS:
        for gc in gcs:
            kind_of[gc] = kind
    ranges = []
    for c in range(0x110000):
        gc = chars[c][0] if c in chars else "Cn"
        kind = kind_of.get(gc, 0)
        if kind == 0:
            continue
        if ranges and ranges[-1][1] == c - 1 and ranges[-1][2] == kind:
            ranges[-1][1] = c
        else:
            ranges.append([c, c, kind])
    out = [HEADER_NOTE % ("UnicodeData.txt", "the package's Unicode version"),
           '#include "core/text/qxCodePointKindData.h"', "", "namespace kyv {", "",
           "// clang-format off",
           "// %d ranges in code point order." % len(ranges),
           "const TCodePointKindRange CodePointKindRanges[%d] = {" % len(ranges)]
    wrap_items(out, [" {0x%04X, 0x%04X, %d}," % tuple(r) for r in ranges])
    out.append("};")
    out.append("const int CodePointKindRangesCount = %d;" % len(ranges))
    out += ["// clang-format on", "", "}  // namespace kyv", ""]
    return "\n".join(out)


HEADER_NOTE = ("// Generated by tools/gen_unicode_tables.py from the Unicode Character Database's\n"
               "// %s (%s).\n"
               "// Do not edit: change the script and run it again.")


def write(root, rel, text):
    path = os.path.join(root, rel)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print("wrote", rel)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ucd", default="/usr/share/unicode")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    ages = read_ages(args.ucd)
    chars = read_unicode_data(args.ucd)
    write(args.root, "core/text/qxCaseFoldingData.cpp", gen_case_folding(args.ucd, ages))
    write(args.root, "core/text/qxUnicodeCharInfoData.cpp", gen_char_info(args.ucd, ages, chars))
    write(args.root, "platform/os/WinCaseMapData.cpp", gen_case_map(args.ucd, chars))
    write(args.root, "core/text/qxCodePointKindData.cpp", gen_code_point_kinds(chars))


if __name__ == "__main__":
    main()
