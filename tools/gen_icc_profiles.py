#!/usr/bin/python3
"""Generates the checked-in bytes of the three built-in ICC display profiles.

Written file:

  image/color/qxColorProfileData.cpp   "sRGB"      sRGB IEC 61966-2.1 (ICC 2.1, 17 tags,
                                                   1024-point tone curves, D65 white point)
                                       "AdobeRGB"  Adobe RGB (1998) (ICC 2.1, 10 tags, gamma
                                                   2.19921875, D65 white point)
                                       "VazuvOVO"  a test display (ICC 2.4, 13 tags, 129-point
                                                   sRGB tone curves, D50 white point with a
                                                   chromatic adaptation tag) whose red, green and
                                                   blue colorants are the sRGB green, blue and red
                                                   ones, so active colour management shows
                                                   visibly rotated hues

Everything is computed here from the colour spaces' published primaries, white points and
transfer functions: colorants are the primaries adapted to the D50 connection space with the
Bradford transform, as ICC v2 display profiles carry them.

Run it again whenever a profile's contents change:
  /usr/bin/python3 tools/gen_icc_profiles.py [--root <repo>]
"""

import argparse
import os
import struct

D50 = (0.9642, 1.0, 0.8249)
D65_XY = (0.3127, 0.3290)
SRGB_PRIMARIES = ((0.64, 0.33), (0.30, 0.60), (0.15, 0.06))
ADOBE_PRIMARIES = ((0.64, 0.33), (0.21, 0.71), (0.15, 0.06))
BRADFORD = ((0.8951, 0.2664, -0.1614), (-0.7502, 1.7135, 0.0367), (0.0389, -0.0685, 1.0296))


def xy_to_xyz(x, y):
    return (x / y, 1.0, (1.0 - x - y) / y)


def mat_mul(a, b):
    return tuple(tuple(sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)) for i in range(3))


def mat_vec(m, v):
    return tuple(sum(m[i][k] * v[k] for k in range(3)) for i in range(3))


def mat_inv(m):
    (a, b, c), (d, e, f), (g, h, i) = m
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return (((e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det),
            ((f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det),
            ((d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det))


def bradford(src_white, dst_white):
    """The 3x3 matrix that adapts XYZ colours from one white to another."""
    s = mat_vec(BRADFORD, src_white)
    d = mat_vec(BRADFORD, dst_white)
    scale = ((d[0] / s[0], 0, 0), (0, d[1] / s[1], 0), (0, 0, d[2] / s[2]))
    return mat_mul(mat_inv(BRADFORD), mat_mul(scale, BRADFORD))


def colorants(primaries, white_xy):
    """The D50-adapted XYZ of the red, green and blue primaries at full intensity."""
    white = xy_to_xyz(*white_xy)
    p = [xy_to_xyz(*xy) for xy in primaries]
    m = tuple(tuple(p[j][i] for j in range(3)) for i in range(3))  # columns are primaries
    s = mat_vec(mat_inv(m), white)
    adapt = bradford(white, D50)
    return [mat_vec(adapt, tuple(p[j][i] * s[j] for i in range(3))) for j in range(3)]


def s15(v):
    return struct.pack(">i", round(v * 65536))


def xyz_type(xyz):
    return b"XYZ " + bytes(4) + b"".join(s15(v) for v in xyz)


def text_type(text):
    return b"text" + bytes(4) + text.encode("ascii") + b"\0"


def desc_type(text):
    ascii_text = text.encode("ascii") + b"\0"
    return (b"desc" + bytes(4) + struct.pack(">I", len(ascii_text)) + ascii_text +
            struct.pack(">II", 0, 0) + struct.pack(">HB", 0, 0) + bytes(67))


def curve_table(points, func):
    values = [round(func(i / (points - 1)) * 65535) for i in range(points)]
    return b"curv" + bytes(4) + struct.pack(">I", points) + struct.pack(">%dH" % points, *values)


def curve_gamma(gamma_u8f8):
    return b"curv" + bytes(4) + struct.pack(">IH", 1, gamma_u8f8)


def sf32_type(matrix):
    return b"sf32" + bytes(4) + b"".join(s15(v) for row in matrix for v in row)


def sig_type(sig):
    return b"sig " + bytes(4) + sig


def meas_type():
    # 1931 observer, unknown backing and geometry, flare 1 %, illuminant D65.
    return (b"meas" + bytes(4) + struct.pack(">I", 1) + bytes(12) + struct.pack(">I", 0) +
            struct.pack(">I", round(0.01 * 65536)) + struct.pack(">I", 2))


def view_type(illuminant, surround):
    return (b"view" + bytes(4) + b"".join(s15(v) for v in illuminant) +
            b"".join(s15(v) for v in surround) + struct.pack(">I", 1))


def srgb_transfer(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def build_profile(version, tags):
    """tags: list of (signature, data); equal data objects are stored once and shared."""
    table_size = 4 + 12 * len(tags)
    offset = 128 + table_size
    body = b""
    placed = {}
    entries = []
    for sig, data in tags:
        key = id(data)
        if key not in placed:
            placed[key] = (offset + len(body), len(data))
            body += data + bytes((-len(data)) % 4)
        entries.append((sig, *placed[key]))
    size = 128 + table_size + len(body)
    header = (struct.pack(">I", size) + bytes(4) + struct.pack(">I", version) + b"mntr" +
              b"RGB " + b"XYZ " + struct.pack(">6H", 2000, 1, 1, 0, 0, 0) + b"acsp" + bytes(4) +
              struct.pack(">I", 0) + bytes(8) + bytes(8) + struct.pack(">I", 0) +
              b"".join(s15(v) for v in D50) + bytes(4) + bytes(16) + bytes(28))
    assert len(header) == 128
    table = struct.pack(">I", len(tags)) + b"".join(
        sig + struct.pack(">II", off, length) for sig, off, length in entries)
    return header + table + body


def srgb_profile():
    r, g, b = colorants(SRGB_PRIMARIES, D65_XY)
    trc = curve_table(1024, srgb_transfer)
    return build_profile(0x02100000, [
        (b"desc", desc_type("sRGB IEC61966-2.1")),
        (b"cprt", text_type("No copyright, use freely")),
        (b"wtpt", xyz_type(xy_to_xyz(*D65_XY))),
        (b"bkpt", xyz_type((0, 0, 0))),
        (b"rXYZ", xyz_type(r)),
        (b"gXYZ", xyz_type(g)),
        (b"bXYZ", xyz_type(b)),
        (b"dmnd", desc_type("IEC")),
        (b"dmdd", desc_type("IEC 61966-2.1 Default RGB colour space - sRGB")),
        (b"vued", desc_type("Reference Viewing Condition in IEC61966-2.1")),
        # Reference viewing: 64 lx ambient (D50), display at 80 cd/m2.
        (b"view", view_type((19.6445, 20.3718, 16.8089), (3.92889, 4.07439, 3.36179))),
        (b"lumi", xyz_type((76.03647, 80.0, 87.12462))),
        (b"meas", meas_type()),
        (b"tech", sig_type(b"CRT ")),
        (b"rTRC", trc),
        (b"gTRC", trc),
        (b"bTRC", trc),
    ])


def adobe_profile():
    r, g, b = colorants(ADOBE_PRIMARIES, D65_XY)
    trc = curve_gamma(563)  # 2 + 51/256 = 2.19921875
    return build_profile(0x02100000, [
        (b"cprt", text_type("No copyright, use freely")),
        (b"desc", desc_type("AdobeRGB-compatible (1998)")),
        (b"wtpt", xyz_type(xy_to_xyz(*D65_XY))),
        (b"bkpt", xyz_type((0, 0, 0))),
        (b"rTRC", trc),
        (b"gTRC", trc),
        (b"bTRC", trc),
        (b"rXYZ", xyz_type(r)),
        (b"gXYZ", xyz_type(g)),
        (b"bXYZ", xyz_type(b)),
    ])


def vazuv_profile():
    r, g, b = colorants(SRGB_PRIMARIES, D65_XY)
    trc = curve_table(129, srgb_transfer)
    return build_profile(0x02400000, [
        (b"desc", desc_type("VazuvOVO rotated-colorant test display")),
        (b"cprt", text_type("No copyright, use freely")),
        (b"wtpt", xyz_type(D50)),
        (b"bkpt", xyz_type((0, 0, 0))),
        (b"chad", sf32_type(bradford(xy_to_xyz(*D65_XY), D50))),
        # Red drives the sRGB green primary, green the blue one and blue the red one.
        (b"rXYZ", xyz_type(g)),
        (b"gXYZ", xyz_type(b)),
        (b"bXYZ", xyz_type(r)),
        (b"lumi", xyz_type((76.03647, 80.0, 87.12462))),
        (b"tech", sig_type(b"CRT ")),
        (b"rTRC", trc),
        (b"gTRC", trc),
        (b"bTRC", trc),
    ])


def c_array(name, data):
    lines = ["const std::uint8_t %s[%d] = {" % (name, len(data))]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % c for c in data[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    args = parser.parse_args()
    profiles = [("SRGBProfileData", srgb_profile()), ("AdobeRGBProfileData", adobe_profile()),
                ("VazuvOVOProfileData", vazuv_profile())]
    out = ["// Generated by tools/gen_icc_profiles.py from the colour spaces' primaries, white",
           "// points and transfer functions. Do not edit: change the script and run it again.",
           '#include "image/color/qxColorProfileData.h"', "", "namespace kyv {", "",
           "// clang-format off"]
    for name, data in profiles:
        out.append(c_array(name, data))
        out.append("const std::size_t %sSize = sizeof %s;" % (name, name))
        out.append("")
    out += ["// clang-format on", "", "}  // namespace kyv", ""]
    path = os.path.join(args.root, "image/color/qxColorProfileData.cpp")
    with open(path, "w") as f:
        f.write("\n".join(out))
    for name, data in profiles:
        print("%s: %d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
