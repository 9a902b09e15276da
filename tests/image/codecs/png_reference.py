# Decodes PNG files with Pillow into raw 8-bit RGBA (top row first) for the PNG reader tests.
# 16-bit samples keep their high byte. Usage: png_reference.py OUTDIR FILE...
# Writes OUTDIR/NAME.rgba for each file it decodes; a file Pillow refuses is left out.
import os
import sys

from PIL import Image


def rgba_bytes(path):
    im = Image.open(path)
    im.load()
    if im.mode in ("I", "I;16", "I;16B"):
        # 16-bit grey: the high byte of every sample, opaque.
        grey = bytes((v >> 8) & 0xFF for v in im.getdata())
        return b"".join(bytes((g, g, g, 255)) for g in grey)
    return im.convert("RGBA").tobytes()


def main():
    out = sys.argv[1]
    for path in sys.argv[2:]:
        name = os.path.splitext(os.path.basename(path))[0]
        try:
            data = rgba_bytes(path)
        except Exception:
            continue
        with open(os.path.join(out, name + ".rgba"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
