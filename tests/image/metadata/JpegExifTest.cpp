/*
 * Feeds JPEG files, mostly put together in memory, to the EXIF reader and compares the decoded
 * fields. The builder class lays out TIFF data in either byte order; helper functions wrap it in
 * an APP1 segment and surround it with the other parts of a JPEG, and Read turns the bytes into a
 * filled TExif. The tests go from real pictures and prepared fixtures to single values, directory
 * limits and damaged offsets. Segment lengths are big-endian whatever the order inside the TIFF
 * data.
 */
#include "image/metadata/JpegExif.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/image/metadata/MetadataFixtures.h"

using namespace kyv;
using namespace std::string_literals;
using metadatatest::MemoryOf;
using metadatatest::Utf8;

namespace {

// Builds TIFF data in either byte order: the first directory at offset 8, the EXIF directory
// right after it (its pointer added to the first), then the data of the larger values.
class TiffBuilder {
 public:
  // The byte order is fixed here, because values passed to Ifd0 and Exif must already be encoded
  // with this builder's own U16 and U32.
  explicit TiffBuilder(bool bigEndian) : FBig(bigEndian) {}

  std::string U16(std::uint32_t v) const {
    std::string s{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
    if (FBig) std::swap(s[0], s[1]);
    return s;
  }
  std::string U32(std::uint32_t v) const {
    // U16 already orders the bytes within each half, so just the halves trade places. 0x11223344
    // becomes 44 33 22 11 in little-endian and 11 22 33 44 in big-endian order.
    std::string s = U16(v & 0xFFFF) + U16(v >> 16);
    if (FBig) s = U16(v >> 16) + U16(v & 0xFFFF);
    return s;
  }
  // Always 8 bytes, so a rational never fits into its entry and is stored behind the directories.
  std::string Rational(std::uint32_t num, std::uint32_t den) const { return U32(num) + U32(den); }

  // count is the number of values, not of bytes: a rational has count 1 with 8 bytes of data.
  // Entries are written in the order of the calls, without sorting, and count is not checked
  // against data, which lets a test declare something untrue.
  TiffBuilder& Ifd0(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::string data) {
    FIfd0.push_back({tag, type, count, std::move(data)});
    return *this;
  }
  TiffBuilder& Exif(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::string data) {
    FExif.push_back({tag, type, count, std::move(data)});
    return *this;
  }
  TiffBuilder& Short(bool exif, std::uint16_t tag, std::uint16_t v) {
    return exif ? Exif(tag, 3, 1, U16(v)) : Ifd0(tag, 3, 1, U16(v));
  }
  // The closing zero is part of the count, so "Kyv" has count 4 and just fits into the entry,
  // while a text of four letters is stored outside.
  TiffBuilder& Ascii(bool exif, std::uint16_t tag, const std::string& text) {
    std::string z = text + '\0';
    auto n = static_cast<std::uint32_t>(z.size());
    return exif ? Exif(tag, 2, n, z) : Ifd0(tag, 2, n, z);
  }
  TiffBuilder& Rat(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
    return Exif(tag, 5, 1, Rational(num, den));
  }
  // The first directory declares this count instead of its real one.
  TiffBuilder& DeclaredCount(std::uint16_t n) {
    FDeclared = n;
    return *this;
  }

  std::string Build() const {
    // Works on a copy, since the pointer to the EXIF directory is added below and must not pile up
    // in the builder when Build is called again.
    std::vector<Entry> ifd0 = FIfd0;
    // Two bytes for the count, 12 for each entry, 4 for the link to the next directory. One more
    // entry is reserved for the EXIF pointer even if there is none. With one own entry the size is
    // 2 + 24 + 4 = 30, so the next directory starts at 38.
    const std::uint32_t ifd0Size = static_cast<std::uint32_t>(2 + 12 * (ifd0.size() + 1) + 4);
    if (!FExif.empty()) ifd0.push_back({0x8769, 4, 1, U32(8 + ifd0Size)});
    const std::uint32_t exifSize =
        FExif.empty() ? 0 : static_cast<std::uint32_t>(2 + 12 * FExif.size() + 4);
    // The first byte behind both directories. Offsets count from the start of the TIFF data, not
    // from the start of the file.
    std::uint32_t dataAt = 8 + ifd0Size + exifSize;
    // Shared by both calls of dir, so that the values of the second directory follow those of the
    // first.
    std::string data;
    std::string out = (FBig ? "MM" : "II") + U16(42) + U32(8);
    auto dir = [&](const std::vector<Entry>& entries, std::int32_t declared, bool spare) {
      out += U16(declared >= 0 ? static_cast<std::uint32_t>(declared)
                               : static_cast<std::uint32_t>(entries.size()));
      for (const Entry& e : entries) {
        out += U16(e.tag) + U16(e.type) + U32(e.count);
        // A value of up to four bytes sits in the entry itself, at its left end and filled up with
        // zeros; anything longer is replaced by an offset.
        if (e.data.size() <= 4) {
          out += e.data + std::string(4 - e.data.size(), '\0');
        } else {
          // The offset must be computed before the value is appended, while the length of data
          // still tells where the value will start.
          out += U32(dataAt + static_cast<std::uint32_t>(data.size()));
          data += e.data;
        }
      }
      // Fills the entry reserved in ifd0Size when there is no EXIF pointer; without it the offsets
      // would be 12 bytes too high. Its tag is 0, which also ends the reading of a directory that
      // declares no entries.
      if (spare) out += std::string(12, '\0');
      out += U32(0);
    };
    std::vector<Entry> first = ifd0;
    // The first directory has to be written first, because out simply grows and the offsets assume
    // this order.
    dir(first, FDeclared, FExif.empty());
    if (!FExif.empty()) dir(FExif, -1, false);
    return out + data;
  }

 private:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::string data;
  };
  bool FBig;
  // A signed type wider than the count, so that -1 can mean "use the real count" while 0 remains a
  // value a test can declare.
  std::int32_t FDeclared = -1;
  std::vector<Entry> FIfd0, FExif;
};

std::string BE16(std::size_t v) {
  return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

// The length counts its own two bytes but not the marker: a payload of 14 bytes gets the length
// 16. It has 16 bits, so a payload may have at most 65533 bytes.
std::string Seg(std::uint8_t marker, const std::string& payload) {
  return "\xFF"s + static_cast<char>(marker) + BE16(payload.size() + 2) + payload;
}

const std::string SOI = "\xFF\xD8";
// The s suffix keeps the zeros inside the literal; as a plain C string it would end after "JFIF".
const std::string JFIF = Seg(0xE0, "JFIF\0\x01\x02\0\0\x01\0\x01\0\0"s);  // 16 bytes long
const std::string Tail = Seg(0xDB, std::string(67, '\x01')) + "\xFF\xD9";

// The six bytes in front tell EXIF from other APP1 data; offsets in the TIFF data count from
// behind them.
std::string ExifApp1(const std::string& tiff) {
  return Seg(0xE1, "Exif\0\0"s + tiff);
}

// The stream handle goes away on return, so the fields of the result must not depend on it any
// more.
TExif Read(const std::string& file) {
  TExif exif;
  auto m = MemoryOf(file);
  exif.ReadFromStream(m.Get());
  return exif;
}

TEST(Exif, OrientationOfTheConformancePictures) {
  KYV_REQUIRE_TESTDATA("jpeg/exif-Landscape_3.jpg");
  struct Case {
    const char* file;
    int orientation;
    const char16_t* text;
  } cases[] = {{"exif-Landscape_3.jpg", 3, u"Rotated 180"},
               {"exif-Landscape_6.jpg", 6, u"Rotated 90 right"},
               {"exif-Portrait_8.jpg", 8, u"Rotated 90 left"}};
  for (const Case& c : cases) {
    TExif exif = Read(kyvtest::ReadFileBytes(kyvtest::TestDataDir() / "jpeg" / c.file));
    EXPECT_TRUE(exif.ExifFound) << c.file;
    EXPECT_EQ(exif.Orientation, c.orientation) << c.file;
    EXPECT_EQ(exif.OrientationText, c.text) << c.file;
  }
}

TEST(Exif, FieldsEqualWhatExiftoolReads) {
  REQUIRE_METADATA_FIXTURES();
  const auto* fx = metadatatest::Fixtures::Get();
  for (const char* name : {"exif-le", "exif-be"}) {
    auto expected = fx->Expected(name);
    TExif exif = Read(fx->Bytes(name));
    // Numbers are turned into text so that one loop can compare all the fields with the recorded
    // strings.
    const std::pair<const char*, std::string> fields[] = {
        {"ExifFound", std::to_string(exif.ExifFound)},
        {"BigEndian", std::to_string(exif.BigEndian)},
        {"Description", Utf8(exif.Description)},
        {"Make", Utf8(exif.Make)},
        {"Model", Utf8(exif.Model)},
        {"Copyright", Utf8(exif.Copyright)},
        {"Software", Utf8(exif.Software)},
        {"Artist", Utf8(exif.Artist)},
        {"DateTime", Utf8(exif.DateTime)},
        {"DateTimeOriginal", Utf8(exif.DateTimeOriginal)},
        {"DateTimeDigitized", Utf8(exif.DateTimeDigitized)},
        {"Comment", Utf8(exif.Comment)},
        {"Orientation", std::to_string(exif.Orientation)},
        {"OrientationText", Utf8(exif.OrientationText)},
        {"ExposureTime", Utf8(exif.ExposureTime)},
        {"FocalLength", Utf8(exif.FocalLength)},
        {"FNumber", Utf8(exif.FNumber)},
        {"ShutterSpeed", Utf8(exif.ShutterSpeed)},
        {"Aperture", Utf8(exif.Aperture)},
        {"MaxAperture", Utf8(exif.MaxAperture)},
        {"CompressedBitsPerPixel", Utf8(exif.CompressedBitsPerPixel)},
        {"ExposureProgram", std::to_string(exif.ExposureProgram)},
        {"ExposureProgramText", Utf8(exif.ExposureProgramText)},
        {"ImageWidth", std::to_string(exif.ImageWidth)},
        {"ImageHeight", std::to_string(exif.ImageHeight)},
        {"XResolution", std::to_string(exif.XResolution)},
        {"YResolution", std::to_string(exif.YResolution)},
        {"MeteringMode", std::to_string(exif.MeteringMode)},
        {"MeteringModeText", Utf8(exif.MeteringModeText)},
        {"LightSource", std::to_string(exif.LightSource)},
        {"LightSourceText", Utf8(exif.LightSourceText)},
        {"Flash", std::to_string(exif.Flash)},
        {"FlashText", Utf8(exif.FlashText)},
        {"ISOSpeed", std::to_string(exif.ISOSpeed)},
    };
    // Makes the test fail when the fixture has a field that this table lacks, or the reverse.
    EXPECT_EQ(std::size(fields), expected.size()) << name;
    for (const auto& [field, value] : fields) {
      ASSERT_EQ(expected[field].size(), 1u) << name << " " << field;
      EXPECT_EQ(value, expected[field][0]) << name << " " << field;
    }
    EXPECT_FALSE(exif.Stream) << "the read cache is released";
  }
}

TEST(Exif, FindingTheSegment) {
  TiffBuilder t(false);
  // Orientation 6 is the mark of success: it can be read only if the right segment was found and
  // parsed.
  t.Short(false, 0x0112, 6);
  const std::string app1 = ExifApp1(t.Build());
  // Uses the same marker as EXIF and contains "MM*", which resembles the start of big-endian TIFF
  // data, so neither the marker nor such letters may be taken as proof.
  const std::string xmp = Seg(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta MM*/>"s);
  const std::string longApp0 = Seg(0xE0, "JFIF\0"s + std::string(40, 'j'));
  const std::string app2 = Seg(0xE2, std::string(100, 'p'));
  struct Case {
    const char* what;
    std::string file;
    bool found;
  } cases[] = {
      {"APP1 first", SOI + app1 + Tail, true},
      {"after a 16-byte APP0", SOI + JFIF + app1 + Tail, true},
      {"after a longer APP0", SOI + longApp0 + app1 + Tail, true},
      {"after APP0 and APP2", SOI + JFIF + app2 + app1 + Tail, true},
      {"after an XMP APP1", SOI + xmp + app1 + Tail, true},
      {"after APP0 and XMP", SOI + JFIF + xmp + xmp + app1 + Tail, true},
      {"XMP only", SOI + JFIF + xmp + Tail, false},
      {"beyond the search window", SOI + JFIF + Seg(0xE2, std::string(3000, 'p')) + app1 + Tail,
       false},
      {"no JPEG", "\xFF\xD9"s + app1, false},
      {"empty", "", false},
  };
  // With the 3000 byte filler the EXIF segment starts at 2 + 18 + 3004 = 3024 and is no longer
  // found; with the 100 byte one it starts at 124 and is. The "no JPEG" case differs from a
  // working file in its second byte.
  for (const Case& c : cases) {
    TExif exif = Read(c.file);
    EXPECT_EQ(exif.ExifFound, c.found) << c.what;
    EXPECT_EQ(exif.Orientation, c.found ? 6 : 0) << c.what;
    EXPECT_EQ(exif.OrientationText, c.found ? u"Rotated 90 right" : u"") << c.what;
  }
}

TEST(Exif, BigEndianValuesAndInlineTexts) {
  for (bool big : {false, true}) {
    TiffBuilder t(big);
    t.Ascii(false, 0x010F, "Kyv")  // four bytes with the zero: inside the entry
        .Ascii(false, 0x0110, "A longer model name   ")
        .Short(false, 0x0112, 6)
        .Ifd0(0x011A, 5, 1, t.Rational(300, 1))
        .Short(true, 0x8827, 400)
        .Exif(0xA002, 4, 1, t.U32(4000))
        .Short(true, 0xA003, 3000);
    TExif exif = Read(SOI + JFIF + ExifApp1(t.Build()) + Tail);
    EXPECT_EQ(exif.BigEndian, big);
    EXPECT_EQ(exif.Make, u"Kyv");
    // The three spaces at the end of the stored text are removed.
    EXPECT_EQ(exif.Model, u"A longer model name");
    EXPECT_EQ(exif.OrientationText, u"Rotated 90 right");
    EXPECT_EQ(exif.XResolution, 300);
    EXPECT_EQ(exif.ISOSpeed, 400);
    // The width is stored with 32 bits and the height with 16, and both must be accepted. In
    // big-endian order the height's entry holds 0B B8 00 00; read as 32 bits it would be 196608000
    // instead of 3000.
    EXPECT_EQ(exif.ImageWidth, 4000);
    EXPECT_EQ(exif.ImageHeight, 3000);
  }
}

TEST(Exif, RationalTexts) {
  // Each case names the member to check through a pointer to member, so one loop serves all the
  // tags. A zero denominator gives an empty text. Exposure times are reduced when that leaves 1 on
  // top, as in 10/1250 to 1/125. Shutter speeds are exponents of two: 7/1 means 2^7 and gives
  // 1/128.
  struct Case {
    std::uint16_t tag;
    std::uint32_t num, den;
    std::u16string TExif::*field;
    const char16_t* text;
  } cases[] = {
      {0x829A, 1, 200, &TExif::ExposureTime, u"1/200 seconds"},
      {0x829A, 10, 1250, &TExif::ExposureTime, u"1/125 seconds"},
      {0x829A, 3, 10, &TExif::ExposureTime, u"3/10 seconds"},
      {0x829A, 0, 10, &TExif::ExposureTime, u"0/10 seconds"},
      {0x829A, 5, 1000000, &TExif::ExposureTime, u"0 seconds"},
      {0x829A, 1, 0, &TExif::ExposureTime, u""},
      {0x920A, 35, 1, &TExif::FocalLength, u"35/1 mm"},
      {0x920A, 35, 0, &TExif::FocalLength, u""},
      {0x829D, 28, 10, &TExif::FNumber, u"2.8"},
      {0x829D, 4, 1, &TExif::FNumber, u"4.0"},
      {0x829D, 1, 3, &TExif::FNumber, u"0.33"},
      {0x829D, 7, 0, &TExif::FNumber, u""},
      {0x9202, 297, 100, &TExif::Aperture, u"2.97"},
      {0x9205, 0, 0, &TExif::MaxAperture, u""},
      {0x9102, 13, 4, &TExif::CompressedBitsPerPixel, u"3.25"},
      {0x9201, 7, 1, &TExif::ShutterSpeed, u"1/128 seconds"},
      {0x9201, 13, 2, &TExif::ShutterSpeed, u"1/91 seconds"},  // 2^6.5 = 90.51
      {0x9201, 0, 1, &TExif::ShutterSpeed, u"1/1 seconds"},
      {0x9201, 20000, 1, &TExif::ShutterSpeed, u""},
      {0x9201, 0xFFFFFFF9, 1, &TExif::ShutterSpeed, u"1 seconds"},  // -7 read unsigned
      {0x9201, 7, 0, &TExif::ShutterSpeed, u""},
  };
  for (const Case& c : cases) {
    TiffBuilder t(true);
    t.Rat(c.tag, c.num, c.den);
    TExif exif = Read(SOI + ExifApp1(t.Build()) + Tail);
    EXPECT_EQ(exif.*c.field, c.text) << c.tag << " " << c.num << "/" << c.den;
  }
  // The largest exponent still written out: 2^16000 has 4817 digits.
  TiffBuilder t(false);
  t.Rat(0x9201, 16000, 1);
  TExif exif = Read(SOI + ExifApp1(t.Build()) + Tail);
  // The three terms are "1/", the digits and " seconds", 4827 characters in all.
  EXPECT_EQ(exif.ShutterSpeed.size(), 2 + 4817 + 8u);
}

TEST(Exif, ValueNames) {
  // The texts are compared letter by letter, so a new wording in the reader has to be repeated
  // here. For the flash, the values with the lowest bit clear, 0 and 16, read as "No Flash"; 5, 7
  // and 25 have it set.
  struct Case {
    std::uint16_t tag;
    std::uint16_t value;
    std::u16string TExif::*field;
    const char16_t* text;
  } cases[] = {
      {0x8822, 1, &TExif::ExposureProgramText, u"Manual Control"},
      {0x8822, 8, &TExif::ExposureProgramText, u"Landscape Mode"},
      {0x8822, 0, &TExif::ExposureProgramText, u"Unknown"},
      {0x9207, 2, &TExif::MeteringModeText, u"Center Weighted Average"},
      {0x9207, 255, &TExif::MeteringModeText, u"Other"},
      {0x9207, 7, &TExif::MeteringModeText, u"Unknown"},
      {0x9208, 2, &TExif::LightSourceText, u"Flourescent"},
      {0x9208, 17, &TExif::LightSourceText, u"Standard Light A"},
      {0x9208, 22, &TExif::LightSourceText, u"D75"},
      {0x9208, 255, &TExif::LightSourceText, u"Other"},
      {0x9208, 4, &TExif::LightSourceText, u"Unknown"},
      // The texts follow the whole value, the field keeps its low byte.
      {0x9208, 256 + 21, &TExif::LightSourceText, u"Unknown"},
      {0x9209, 5, &TExif::FlashText, u"Flash No Strobe"},
      {0x9209, 7, &TExif::FlashText, u"Flash Strobe"},
      {0x9209, 25, &TExif::FlashText, u"Flash (Auto)"},
      {0x9209, 0, &TExif::FlashText, u"No Flash"},
      {0x9209, 16, &TExif::FlashText, u"No Flash"},
  };
  for (const Case& c : cases) {
    TiffBuilder t(false);
    t.Short(true, c.tag, c.value);
    TExif exif = Read(SOI + ExifApp1(t.Build()) + Tail);
    EXPECT_EQ(exif.*c.field, c.text) << c.tag << " " << c.value;
  }
  TiffBuilder t(false);
  t.Short(true, 0x9208, 256 + 21).Short(false, 0x0112, 0x0106);
  TExif exif = Read(SOI + ExifApp1(t.Build()) + Tail);
  // 256 + 21 is 0x0115, whose low byte is 21. In the same way 0x0106 leaves 6 as the orientation,
  // but its text is looked up with 262 and is therefore "Unknown".
  EXPECT_EQ(exif.LightSource, 21);
  EXPECT_EQ(exif.Orientation, 6);
  EXPECT_EQ(exif.OrientationText, u"Unknown");
}

TEST(Exif, Comments) {
  // An eight byte prefix names the character code and is not part of the comment. Spaces at both
  // ends and zeros at the end are dropped. Data without the prefix, such as "plain text", is taken
  // whole.
  struct Case {
    std::string bytes;
    const char16_t* text;
  } cases[] = {
      {"ASCII\0\0\0word"s, u"word"},
      {"ASCII\0\0\0  two words  \0\0"s, u"two words"},
      {"ASCII\0\0\0"s + std::string(20, ' '), u""},  // an empty comment, not "ASCII"
      {"ASCII\0\0\0"s, u""},
      {std::string(16, '\0'), u""},
      {"plain text"s, u"plain text"},
      {"caf\xC3\xA9"s, u"caf\u00E9"},
  };
  for (const Case& c : cases) {
    TiffBuilder t(false);
    t.Exif(0x9286, 7, static_cast<std::uint32_t>(c.bytes.size()), c.bytes);
    EXPECT_EQ(Read(SOI + ExifApp1(t.Build()) + Tail).Comment, c.text) << c.bytes;
  }
  // The first directory's comment counts only while none is set; the EXIF directory's always.
  TiffBuilder t(false);
  // The count 12 is the eight byte prefix plus four letters. The first directory sets "ifd0",
  // which the EXIF directory then replaces.
  t.Ifd0(0x9286, 7, 12, "ASCII\0\0\0ifd0"s).Exif(0x9286, 7, 12, "ASCII\0\0\0exif"s);
  EXPECT_EQ(Read(SOI + ExifApp1(t.Build()) + Tail).Comment, u"exif");
}

TEST(Exif, DirectoryCountsAndLimits) {
  // A first directory that declares no entries is read as if it declared 100, up to the first
  // entry with tag 0.
  TiffBuilder zero(false);
  // Two real entries are followed by the builder's spare entry of zeros, where reading stops long
  // before 100.
  zero.Short(false, 0x0112, 3).Ascii(false, 0x010F, "Maker").DeclaredCount(0);
  TExif exif = Read(SOI + ExifApp1(zero.Build()) + Tail);
  EXPECT_EQ(exif.Orientation, 3);
  EXPECT_EQ(exif.Make, u"Maker");

  // The EXIF directory declaring 0 entries has none.
  TiffBuilder t(false);
  t.Short(true, 0x8827, 100);
  std::string tiff = t.Build();
  const std::size_t exifDir = 8 + 2 + 12 + 4;  // behind a first directory of one entry
  // Clears both bytes of the count and leaves the pointer alone, so the directory is still found
  // but its ISO entry must be ignored.
  tiff[exifDir] = tiff[exifDir + 1] = 0;
  EXPECT_EQ(Read(SOI + ExifApp1(tiff) + Tail).ISOSpeed, 0);

  // Texts above 10000 bytes are not read.
  TiffBuilder big(false);
  // The closing zero counts: the first text has 10002 bytes and is dropped, the second has exactly
  // 10000 and is still read.
  big.Ascii(false, 0x010E, std::string(10001, 'x')).Ascii(false, 0x0131, std::string(9999, 'y'));
  exif = Read(SOI + ExifApp1(big.Build()) + Tail);
  EXPECT_EQ(exif.Description, u"");
  EXPECT_EQ(exif.Software.size(), 9999u);
}

TEST(Exif, CutAndHostileData) {
  TiffBuilder t(false);
  t.Ascii(false, 0x010F, "Some maker").Short(false, 0x0112, 8).Rat(0x829D, 28, 10);
  const std::string file = SOI + ExifApp1(t.Build()) + Tail;
  // Cut inside the EXIF directory: what came before is there, the rest reads as zeros.
  const std::string cut = file.substr(0, file.find("Some maker"));
  TExif exif = Read(cut);
  EXPECT_TRUE(exif.ExifFound);
  // The orientation lies inside its entry and survives. The maker's text is the first value stored
  // behind the directories, so the cut removes it and the rational after it; the latter reads as
  // 0/0 and gives an empty text.
  EXPECT_EQ(exif.Orientation, 8);
  EXPECT_EQ(exif.Make, u"");
  EXPECT_EQ(exif.FNumber, u"");

  // Offsets far beyond the file and a directory that points at itself.
  TiffBuilder far(true);
  // The TIFF data starts at file offset 12, so the pointer 0xFFFFFFF0 ends up at 0xFFFFFFFC, four
  // below the 32 bit limit. Reading a directory there must not wrap round to the start of the
  // file.
  far.Ifd0(0x010F, 2, 40, std::string(40, 'm')).Ifd0(0x8769, 4, 1, far.U32(0xFFFFFFF0));
  std::string tiff = far.Build();
  // The value field of the first entry starts at 18: 8 bytes of header, 2 of count, then tag, type
  // and count with 8 bytes together.
  tiff.replace(8 + 2 + 8, 4, far.U32(0xFFFFFF00));  // the Make data's offset
  exif = Read(SOI + ExifApp1(tiff) + Tail);
  EXPECT_TRUE(exif.ExifFound);
  EXPECT_EQ(exif.Make, u"");
  TiffBuilder self(false);
  // Offset 8 is the first directory itself, whose single entry is this pointer. A reader that
  // followed it each time would never return.
  self.Ifd0(0x8769, 4, 1, self.U32(8));
  exif = Read(SOI + ExifApp1(self.Build()) + Tail);
  EXPECT_TRUE(exif.ExifFound);

  // A second read starts from nothing.
  TExif reused = Read(file);
  // A JPEG of nothing but its start and end markers, so no segment can overwrite the maker and
  // orientation 8 left from the first read.
  auto empty = MemoryOf("\xFF\xD8\xFF\xD9");
  reused.ReadFromStream(empty.Get());
  EXPECT_FALSE(reused.ExifFound);
  EXPECT_EQ(reused.Make, u"");
  EXPECT_EQ(reused.Orientation, 0);
}

TEST(Exif, BytesToText) {
  // Passes the length explicitly, so that zeros at the end reach the function and their removal is
  // really tested.
  auto text = [](const std::string& s) {
    return ExifBytesToText({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(text("abc\0\0"s), u"abc");
  EXPECT_EQ(text("\0\0"s), u"");
  EXPECT_EQ(text("\xE2\x82\xAC"), u"\u20AC");
  // Not UTF-8: the ANSI code page (never the UTF-8 reading).
  EXPECT_NE(text("\xE9t\xE9"), u"");
}

}  // namespace
