#!/usr/bin/python3
"""Writes the metadata fixtures into the folder given as the only argument.

A small picture is made with PIL; exiftool writes EXIF (both byte orders) and IPTC tags into
copies of it. For every file, "<name>.expected" lists what the readers must answer, one
"field<TAB>value" line per value (repeated fields keep their order): the values are the ones
`exiftool -j -n` reads back, put into the reader's display form by the rules below.
"""
import datetime
import json
import math
import os
import subprocess
import sys
from fractions import Fraction

from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
base = os.path.join(out, "base.jpg")
Image.new("RGB", (16, 16), (40, 120, 200)).save(base, quality=90)

EXIF_TAGS = [
    "-EXIF:ImageDescription=A quiet lake",
    "-EXIF:Make=Kyv",
    "-EXIF:Model=Test Cam 3",
    "-EXIF:Orientation#=6",
    "-EXIF:Copyright=(c) Ann Example",
    "-EXIF:Software=fixture 1.0",
    "-EXIF:Artist=Ann Example",
    "-EXIF:ModifyDate=2021:03:04 05:06:07",
    "-EXIF:DateTimeOriginal=2021:03:04 05:06:08",
    "-EXIF:CreateDate=2021:03:04 05:06:09",
    "-EXIF:UserComment=Hello comment",
    "-EXIF:ExposureTime#=0.005",
    "-EXIF:FNumber#=2.8",
    "-EXIF:FocalLength#=35",
    "-EXIF:ShutterSpeedValue#=0.0078125",
    "-EXIF:ApertureValue#=4",
    "-EXIF:MaxApertureValue#=2",
    "-EXIF:CompressedBitsPerPixel#=3.25",
    "-EXIF:ExposureProgram#=2",
    "-EXIF:ISO#=400",
    "-EXIF:MeteringMode#=5",
    "-EXIF:LightSource#=21",
    "-EXIF:Flash#=25",
    "-EXIF:ExifImageWidth#=1600",
    "-EXIF:ExifImageHeight#=1200",
    "-EXIF:XResolution#=300",
    "-EXIF:YResolution#=72",
]

IPTC_TAGS = [
    "-IPTC:CodedCharacterSet=UTF8",
    "-IPTC:ObjectName=Lake at dawn",
    "-IPTC:Urgency=5",
    "-IPTC:Keywords=alpha",
    "-IPTC:Keywords=beta",
    "-IPTC:Keywords=gamma",
    "-IPTC:SpecialInstructions=Handle with care",
    "-IPTC:ActionAdvised#=02",
    "-IPTC:DateCreated=2020:02:29",
    "-IPTC:By-line=Ann Example",
    "-IPTC:By-line=Bob Example",
    "-IPTC:By-lineTitle=Photographer",
    "-IPTC:City=Z\u00fcrich",
    "-IPTC:Sub-location=Old town",
    "-IPTC:Province-State=ZH",
    "-IPTC:Country-PrimaryLocationName=Switzerland",
    "-IPTC:OriginalTransmissionReference=T-42",
    "-IPTC:Headline=Morning",
    "-IPTC:Credit=Kyv",
    "-IPTC:Source=Fixture",
    "-IPTC:CopyrightNotice=\u00a9 2020 Ann",
    "-IPTC:Caption-Abstract=Caf\u00e9 at dawn \u2014 quiet",
    "-IPTC:Writer-Editor=Carl",
    "-IPTC:ImageOrientation=L",
]


def exiftool_write(src, dest, tags):
    subprocess.run(["exiftool", "-q", "-charset", "iptc=UTF8", "-o", dest] + tags + [src],
                   check=True)


def exiftool_read(path):
    data = subprocess.run(["exiftool", "-j", "-n", "-G0", "-charset", "iptc=UTF8", path],
                          check=True, capture_output=True).stdout
    return json.loads(data)[0]


def decimal_text(q):
    s = "%.2f" % q
    return s[:-1] if s.endswith("0") else s


def fraction_text(q):
    f = Fraction(str(q)).limit_denominator(1000000)
    num, den = f.numerator, f.denominator
    if den == 1000000:
        return "0"
    if num != 0 and den % num == 0:
        num, den = 1, den // num
    return "%d/%d" % (num, den)


ORIENTATION = {1: "Normal", 2: "Mirrored", 3: "Rotated 180", 4: "Rotated 180, mirrored",
               5: "Rotated 90 left, mirrored", 6: "Rotated 90 right",
               7: "Rotated 90 right, mirrored", 8: "Rotated 90 left"}
PROGRAM = {1: "Manual Control", 2: "Normal Program", 3: "Aperture Priority",
           4: "Shutter Priority", 5: "Creative Program", 6: "Action Program",
           7: "Portrait Mode", 8: "Landscape Mode"}
METERING = {1: "Average", 2: "Center Weighted Average", 3: "Spot", 4: "Multi Spot",
            5: "Pattern", 6: "Partial", 255: "Other"}
LIGHT = {1: "Daylight", 2: "Flourescent", 3: "Tungsten", 10: "Flash", 17: "Standard Light A",
         18: "Standard Light B", 19: "Standard Light C", 20: "D55", 21: "D65", 22: "D75",
         255: "Other"}
FLASH = {1: "Flash", 5: "Flash No Strobe", 7: "Flash Strobe", 25: "Flash (Auto)"}


def exif_expected(t, big_endian):
    e = []
    add = lambda k, v: e.append((k, str(v)))
    add("ExifFound", 1)
    add("BigEndian", 1 if big_endian else 0)
    for field, tag in [("Description", "ImageDescription"), ("Make", "Make"),
                       ("Model", "Model"), ("Copyright", "Copyright"),
                       ("Software", "Software"), ("Artist", "Artist"),
                       ("DateTime", "ModifyDate"), ("DateTimeOriginal", "DateTimeOriginal"),
                       ("DateTimeDigitized", "CreateDate"), ("Comment", "UserComment")]:
        add(field, str(t["EXIF:" + tag]).rstrip(" "))
    o = t["EXIF:Orientation"]
    add("Orientation", o)
    add("OrientationText", ORIENTATION.get(o, "Unknown"))
    add("ExposureTime", fraction_text(t["EXIF:ExposureTime"]) + " seconds")
    add("FocalLength", fraction_text(t["EXIF:FocalLength"]) + " mm")
    add("FNumber", decimal_text(t["EXIF:FNumber"]))
    # exiftool answers these APEX values converted: seconds and f-numbers.
    add("ShutterSpeed", "1/%d seconds" % round(1 / t["EXIF:ShutterSpeedValue"]))
    add("Aperture", decimal_text(2 * math.log2(t["EXIF:ApertureValue"])))
    add("MaxAperture", decimal_text(2 * math.log2(t["EXIF:MaxApertureValue"])))
    add("CompressedBitsPerPixel", decimal_text(t["EXIF:CompressedBitsPerPixel"]))
    p = t["EXIF:ExposureProgram"]
    add("ExposureProgram", p)
    add("ExposureProgramText", PROGRAM.get(p, "Unknown"))
    add("ImageWidth", t["EXIF:ExifImageWidth"])
    add("ImageHeight", t["EXIF:ExifImageHeight"])
    add("XResolution", Fraction(str(t["EXIF:XResolution"])).numerator)
    add("YResolution", Fraction(str(t["EXIF:YResolution"])).numerator)
    m = t["EXIF:MeteringMode"]
    add("MeteringMode", m)
    add("MeteringModeText", METERING.get(m, "Unknown"))
    ls = t["EXIF:LightSource"]
    add("LightSource", ls)
    add("LightSourceText", LIGHT.get(ls, "Unknown"))
    fl = t["EXIF:Flash"]
    add("Flash", fl)
    add("FlashText", FLASH.get(fl, "No Flash"))
    add("ISOSpeed", t["EXIF:ISO"])
    return e


def as_list(v):
    return [str(x) for x in v] if isinstance(v, list) else [str(v)]


def date_serial(text):
    d = datetime.datetime.strptime(str(text), "%Y:%m:%d").date()
    return (d - datetime.date(1899, 12, 30)).days


def iptc_expected(t):
    e = []
    add = lambda k, v: e.append((k, str(v)))
    for field, tag in [("ObjectName", "ObjectName"),
                       ("SpecialInstructions", "SpecialInstructions"), ("City", "City"),
                       ("SubLocation", "Sub-location"), ("ProvinceOrState", "Province-State"),
                       ("CountryName", "Country-PrimaryLocationName"),
                       ("OriginalTransmissionRef", "OriginalTransmissionReference"),
                       ("Headline", "Headline"), ("Credit", "Credit"), ("Source", "Source"),
                       ("CopyrightNotice", "CopyrightNotice"),
                       ("CaptionOrAbstract", "Caption-Abstract")]:
        add(field, t["IPTC:" + tag])
    for field, tag in [("Keywords", "Keywords"), ("Bylines", "By-line"),
                       ("BylineTitles", "By-lineTitle"), ("WritersOrEditors", "Writer-Editor")]:
        for v in as_list(t["IPTC:" + tag]):
            add(field, v)
    add("ApplicationRecordVersion", t["IPTC:ApplicationRecordVersion"])
    # Urgency "1" is the highest, "8" the lowest: ordinals 8 .. 1.
    add("Urgency", 9 - int(t["IPTC:Urgency"]))
    add("ActionAdvised", int(t["IPTC:ActionAdvised"]))
    add("ImageOrientation", ord(str(t["IPTC:ImageOrientation"]).upper()))
    add("DateCreated", date_serial(t["IPTC:DateCreated"]))
    return e


def write_expected(name, lines):
    with open(os.path.join(out, name + ".expected"), "w", encoding="utf-8") as f:
        for k, v in lines:
            f.write("%s\t%s\n" % (k, v))


for name, order in [("exif-le", "II"), ("exif-be", "MM")]:
    path = os.path.join(out, name + ".jpg")
    exiftool_write(base, path, ["-ExifByteOrder=" + order] + EXIF_TAGS)
    write_expected(name, exif_expected(exiftool_read(path), order == "MM"))

path = os.path.join(out, "iptc.jpg")
exiftool_write(base, path, IPTC_TAGS)
write_expected("iptc", iptc_expected(exiftool_read(path)))
