#!/usr/bin/python3
"""Writes the small generated seeds of the fuzz targets into tests/fuzz/<target>/seed-*.

Each seed is a valid, minimal file of its reader's format that reaches the reader's main paths
(several chunk kinds, run-length escapes, directory entries); the fuzzer mutates from there.
The public conformance files (../shared/testdata) are added as seeds by tools/fuzz.sh.
Run again after changing it; the files it writes are kept in the repository.
"""
import io
import os
import struct
import sys
import zlib

from PIL import Image

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fuzz")


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def picture(mode, size=(5, 4)):
    img = Image.new(mode, size)
    for y in range(size[1]):
        for x in range(size[0]):
            v = (x * 53 + y * 31) % 256
            img.putpixel((x, y), v if mode in ("L", "P") else tuple([v, 255 - v, x * 40, 200][: len(mode)]))
    return img


def saved(img, fmt, **options):
    out = io.BytesIO()
    img.save(out, fmt, **options)
    return out.getvalue()


def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def bmp_rle8():
    # 4 x 3, 8-bit run-length data: a run, an absolute block, a delta, end of line, end of file.
    palette = b"".join(struct.pack("<BBBB", i, 255 - i, i // 2, 0) for i in range(4))
    data = bytes([2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 4, 3, 0, 1])
    info = struct.pack("<IiiHHIIiiII", 40, 4, 3, 1, 8, 1, len(data), 0, 0, 4, 0)
    off = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off) + info + palette + data


def icon_dib(width, height):
    # An icon image: the information header with doubled height, 32-bit rows, the AND mask.
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b"".join(struct.pack("<BBBB", x * 9, y * 9, 128, 255) for y in range(height) for x in range(width))
    mask = b"\0" * (((width + 31) // 32) * 4 * height)
    return info + rows + mask


def ico(cursor=False):
    images = [icon_dib(16, 16), saved(picture("RGBA", (32, 32)), "PNG")]
    out = struct.pack("<HHH", 0, 2 if cursor else 1, len(images))
    offset = 6 + 16 * len(images)
    for (w, data) in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", w, w, 0, 0, 1 if not cursor else 3, 32 if not cursor else 5, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def icon_group(ids, sizes):
    out = struct.pack("<HHH", 0, 1, len(ids))
    for i, (w, data) in zip(ids, sizes):
        out += struct.pack("<BBBBHHIH", w, w, 0, 0, 1, 32, len(data), i)
    return out


def qxres():
    icons = [(16, icon_dib(16, 16)), (32, saved(picture("RGBA", (32, 32)), "PNG"))]
    body = b"QXRES0"
    offsets = []
    for _, data in icons:
        offsets.append(len(body))
        body += struct.pack("<I", len(data)) + data
    group = icon_group([1, 2], icons)
    group_at = len(body)
    body += struct.pack("<I", len(group)) + group
    directory = "[icogrp]\nmain={}\n[icon]\n_1={}\n_2={}\n".format(group_at, *offsets).encode()
    return body + directory + struct.pack("<I", len(directory))


def pe():
    # A PE32+ image with one resource section: an icon group (name 1), its icon (id 1), and
    # the first string-table block.
    icon = icon_dib(16, 16)
    group = icon_group([1], [(16, icon)])
    strings = b"".join(struct.pack("<H", len(s)) + s.encode("utf-16-le") for s in ["", "KYV", "show"] + [""] * 13)
    leaves = [(3, icon), (6, strings), (14, group)]  # (type, data), types ascending, name 1, lang 0
    n = len(leaves)
    size_dirs = 16 + 8 * n + n * (16 + 8) + n * (16 + 8)
    entries_at = size_dirs
    data_at = entries_at + 16 * n
    rsrc = bytearray(data_at)
    struct.pack_into("<HH", rsrc, 12, 0, n)
    next_dir = 16 + 8 * n
    datas = b""
    for i, (t, data) in enumerate(leaves):
        name_dir = next_dir
        lang_dir = next_dir + 24
        next_dir += 48
        struct.pack_into("<II", rsrc, 16 + 8 * i, t, name_dir | 0x80000000)
        struct.pack_into("<HH", rsrc, name_dir + 12, 0, 1)
        struct.pack_into("<II", rsrc, name_dir + 16, 1, lang_dir | 0x80000000)
        struct.pack_into("<HH", rsrc, lang_dir + 12, 0, 1)
        entry = entries_at + 16 * i
        struct.pack_into("<II", rsrc, lang_dir + 16, 0, entry)
        struct.pack_into("<II", rsrc, entry, 0x1000 + data_at + len(datas), len(data))
        datas += data + b"\0" * (-len(data) % 8)
    rsrc = bytes(rsrc) + datas
    opt_size, raw_at = 240, 0x200
    raw_size = (len(rsrc) + 0x1FF) // 0x200 * 0x200
    f = bytearray(raw_at + raw_size)
    f[0:2] = b"MZ"
    struct.pack_into("<I", f, 0x3C, 0x40)
    f[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", f, 0x44, 0x8664, 1, 0, 0, 0, opt_size, 0x22)
    opt = 0x58
    struct.pack_into("<H", f, opt, 0x20B)
    struct.pack_into("<II", f, opt + 32, 0x1000, 0x200)
    struct.pack_into("<II", f, opt + 56, 0x1000 + (len(rsrc) + 0xFFF) // 0x1000 * 0x1000, raw_at)
    struct.pack_into("<I", f, opt + 108, 16)
    struct.pack_into("<II", f, opt + 112 + 16, 0x1000, len(rsrc))
    sec = opt + opt_size
    f[sec:sec + 5] = b".rsrc"
    struct.pack_into("<IIII", f, sec + 8, len(rsrc), 0x1000, raw_size, raw_at)
    struct.pack_into("<I", f, sec + 36, 0x40000040)
    f[raw_at:raw_at + len(rsrc)] = rsrc
    return bytes(f)


def gfx():
    bmp = saved(picture("RGBA", (6, 5)), "BMP")
    fields = [("File", "seed.png"), ("Width", "6"), ("Height", "5"), ("OriginalSize", str(len(bmp)))]
    out = b"QXGF" + struct.pack("<H", len(fields))
    for name, value in fields:
        for text in (name.encode(), value.encode()):
            out += struct.pack("<H", len(text)) + text
    return out + raw_deflate(bmp)


def jpeg_with_metadata():
    exif = Image.Exif()
    exif[0x010F] = "Maker"
    exif[0x0110] = "Model 1"
    exif[0x0112] = 6
    exif[0x8769] = {0x829A: (1, 125), 0x9003: "2024:01:02 03:04:05", 0x9286: b"ASCII\0\0\0comment"}
    plain = saved(picture("RGB", (16, 16)), "JPEG", exif=exif, quality=80)
    records = b"".join(b"\x1c\x02" + bytes([d]) + struct.pack(">H", len(v)) + v
                       for d, v in [(0, b"\x00\x04"), (5, b"Title"), (25, b"one"), (25, b"two"),
                                    (55, b"20240102"), (80, b"Author"), (120, b"Caption")])
    block = b"8BIM" + struct.pack(">H", 0x0404) + b"\0\0" + struct.pack(">I", len(records)) + records
    block += b"\0" * (len(records) % 2)
    app13 = b"Photoshop 3.0\0" + block
    segment = b"\xff\xed" + struct.pack(">H", len(app13) + 2) + app13
    return plain[:2] + segment + plain[2:]


def dib_rle():
    # Width, height and kind bytes, then run-length data with every escape.
    rle8 = bytes([3, 7, 0, 4, 1, 2, 3, 4, 0, 2, 1, 1, 2, 9, 0, 0, 5, 5, 0, 1])
    rle4 = bytes([5, 0x12, 0, 5, 0x34, 0x50, 0, 0, 0, 2, 2, 1, 3, 0xAB, 0, 1])
    return [("rle8", bytes([7, 4, 0]) + rle8), ("rle4-topdown", bytes([9, 3, 3]) + rle4)]


def main():
    write("png", "rgba.png", saved(picture("RGBA"), "PNG"))
    write("png", "palette-interlaced.png", saved(picture("P"), "PNG", interlace=1))
    gif_frames = [picture("P", (5, 4)), picture("P", (5, 4)).transpose(Image.FLIP_LEFT_RIGHT)]
    anim = saved(gif_frames[0], "GIF", save_all=True, append_images=gif_frames[1:], loop=0,
                 duration=[40, 70], transparency=3, disposal=2)
    for target in ("gif", "gifatlas", "gifframes"):
        write(target, "two-frames.gif", anim)
    write("bmp", "rle8.bmp", bmp_rle8())
    write("bmp", "rgba.bmp", saved(picture("RGBA"), "BMP"))
    for name, data in dib_rle():
        write("dibrle", name, data)
    write("jpeg", "grey-progressive.jpg", saved(picture("L", (17, 9)), "JPEG", progressive=True))
    write("jpeg", "colour.jpg", saved(picture("RGB", (17, 9)), "JPEG", quality=70))
    meta = jpeg_with_metadata()
    for target in ("jpegsegments", "exif", "iptc"):
        write(target, "exif-iptc.jpg", meta)
    write("gfx", "rgba.qxgfx", gfx())
    write("qxres", "icons.qxres", qxres())
    write("ico", "dib-png.ico", ico())
    write("ico", "cursor.cur", ico(cursor=True))
    write("pe", "icons-strings.exe", pe())
    write("ini", "tree.ini", b"\xef\xbb\xbf; comment\nkey=value\n\n[Section]\nname = a\\nb\n"
          b"list=1,2,3\n[Other]\n  object{\n    inner=1\n  }\n")
    write("json", "object.json", b'{"a": {"b": [1, 2.5e3, "t\\u00e9xt"]}, "n": null, "t": true}')
    payload = b"KYV Player " * 20
    write("zlib", "zlib-stream", zlib.compress(payload))
    write("zlib", "raw-deflate", raw_deflate(payload))
    write("commandline", "switches",
          'kyv.exe "C:\\Shows\\one show.kyv" -s 3 -Name "x ""y""" -c'.encode("utf-16-le"))
    write("path", "macros", "%APPDIR%\\..\\shows\\%MUSIC%\\a.kyv".encode("utf-16-le"))
    write("path", "environment", "%HOME%/x/%%/%UNSET%".encode("utf-16-le"))


if __name__ == "__main__":
    sys.exit(main())
