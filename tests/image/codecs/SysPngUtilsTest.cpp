/*
 * Checks how PNG pictures become bitmaps, first on tiny files assembled chunk by chunk, then on
 * folders of conformance files. Both paths load the bytes into a TPNGObject, ask PngPixelFormat
 * for the bitmap format, create a bitmap of that size, convert with PngToBitmap and compare raw
 * row bytes. For conformance files the expected bytes come from a plain RGBA decoding, stored on
 * disk or made by Pillow, which ExpectedBgra rewrites by the reader's own rules using the facts
 * Inspect finds. The Pillow decodings are made once, on first use, and shared by the tests that
 * need them.
 */
#include "image/codecs/SysPngUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "tests/image/codecs/PngTestUtil.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
using namespace pngtest;
namespace fs = std::filesystem;

namespace {

// The picture as the bitmap holds it: rows of Width × bytes per pixel, top row first.
std::string BitmapBytes(TSysBitmap* bitmap) {
  std::string out;
  // Copying Width × BytesPerPixel from each row pointer leaves out whatever a row may hold after
  // its last pixel, so expected strings need no padding.
  std::size_t row = static_cast<std::size_t>(bitmap->Width) * bitmap->PixelFormat->BytesPerPixel;
  for (std::int32_t y = 0; y < bitmap->Height; ++y)
    out.append(reinterpret_cast<const char*>(bitmap->ScanLines[y]), row);
  return out;
}

// The format is chosen from the loaded picture, so the PNG must be loaded first. Callers that
// cannot be sure of a format check the result for null.
TRef<TSysBitmap> BitmapFor(TPNGObject* png, bool want32) {
  return CreateSysBitmap(png->GetWidth(), png->GetHeight(), PngPixelFormat(png, want32));
}

// Loads and converts; false when either step fails.
bool Decode(const std::string& bytes, std::string& pixels, bool want32 = true) {
  auto png = LoadPng(bytes);
  auto bitmap = BitmapFor(png.get(), want32);
  if (!bitmap || !PngToBitmap(png.get(), bitmap.Get())) return false;
  pixels = BitmapBytes(bitmap.Get());
  return true;
}

std::string Px(std::initializer_list<int> bytes) {
  std::string s;
  // The cast keeps the low eight bits, so values above 127 such as 0xA0 are stored as that byte
  // even where char is signed.
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Builds a one-row picture of colour type 3. The caller packs the indices itself: at depth 4,
// indices 1, 2, 3 are passed as 0x12 0x30. An empty trns leaves the chunk out altogether, which is
// a different case from a table of 255s.
std::string PalettePng(int depth, int w, const std::string& indexRows, const std::string& plte,
                       const std::string& trns = "") {
  std::string bytes = Signature() + IHDR(w, 1, depth, 3) + Chunk("PLTE", plte);
  if (!trns.empty()) bytes += Chunk("tRNS", trns);
  // Each stored row begins with a filter type byte; the 0 put in front here means the indices are
  // stored unfiltered.
  return bytes + Chunk("IDAT", Deflate(std::string(1, '\0') + indexRows)) + IEND();
}

// Palette entries i = 0..n−1 with colour (10 i, 10 i + 1, 10 i + 2).
std::string Palette(int n) {
  std::string p;
  for (int i = 0; i < n; ++i) p += Px({10 * i, 10 * i + 1, 10 * i + 2});
  return p;
}

}  // namespace

// ---- Conversion rules ----

TEST(SysPngUtils, OneBitGreyGivesBlackAndWhite24BitPixels) {
  std::string pixels;
  ASSERT_TRUE(
      Decode(Signature() + IHDR(3, 1, 1, 0) + Chunk("IDAT", Deflate(Px({0, 0xA0}))) + IEND(),
             pixels, false));
  // 0xA0 is 1010 0000, so the three leading bits 1, 0, 1 give white, black, white. The other five
  // bits only fill up the byte.
  EXPECT_EQ(pixels, Px({255, 255, 255, 0, 0, 0, 255, 255, 255}));
}

TEST(SysPngUtils, GreySamplesScaleWithoutGamma) {
  std::string pixels;
  // Two bits: 0, 1, 2, 3 → 0, 85, 170, 255; gAMA does not touch grey.
  ASSERT_TRUE(Decode(Signature() + IHDR(4, 1, 2, 0) + Chunk("gAMA", Be32(100000)) +
                         Chunk("tRNS", Px({0, 3})) + Chunk("IDAT", Deflate(Px({0, 0x1B}))) + IEND(),
                     pixels));
  // 0x1B is 00 01 10 11, one sample of each value. The tRNS key is grey 3, the last pixel, whose
  // alpha is still expected to be 255.
  EXPECT_EQ(pixels, Px({0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}));
  // Four bits: × 17.
  ASSERT_TRUE(
      Decode(Signature() + IHDR(2, 1, 4, 0) + Chunk("IDAT", Deflate(Px({0, 0x3F}))) + IEND(),
             pixels, false));
  // 0x3F holds the samples 3 and 15, and 3 × 17 = 51, 15 × 17 = 255.
  EXPECT_EQ(pixels, Px({51, 51, 51, 255, 255, 255}));
  // Grey with alpha.
  ASSERT_TRUE(Decode(Signature() + IHDR(1, 1, 8, 4) + Chunk("gAMA", Be32(100000)) +
                         Chunk("IDAT", Deflate(Px({0, 0x40, 0x80}))) + IEND(),
                     pixels, false));
  // Four bytes come out although want32 is false, because the alpha channel has to be kept. The
  // grey value 0x40 is unchanged by the gAMA chunk.
  EXPECT_EQ(pixels, Px({0x40, 0x40, 0x40, 0x80}));
}

TEST(SysPngUtils, PaletteTransparency) {
  // The longer tRNS tables below have six entries, for indices 0 to 5, so index 6 lies past their
  // end and is expected opaque. In the graded case index 0 keeps its colour bytes 2, 1, 0 beside
  // alpha 0, while index 5, the last zero entry, loses its colour too.
  std::string rows = Px({0, 1, 5, 6});
  struct Case {
    const char* name;
    std::string trns;
    std::string expected;  // B, G, R, A of indices 0, 1, 5, 6
  } cases[] = {
      {"no tRNS", "", Px({2, 1, 0, 255, 12, 11, 10, 255, 52, 51, 50, 255, 62, 61, 60, 255})},
      {"index 5 transparent", Px({255, 255, 255, 255, 255, 0}),
       Px({2, 1, 0, 255, 12, 11, 10, 255, 0, 0, 0, 0, 62, 61, 60, 255})},
      // A single entry below 255 that is not 0 is shown opaque.
      {"index 1 at 128 alone", Px({255, 128}),
       Px({2, 1, 0, 255, 12, 11, 10, 255, 52, 51, 50, 255, 62, 61, 60, 255})},
      // Two or more entries below 255 are an alpha table; the last 0 entry is cleared.
      {"graded", Px({0, 128, 255, 255, 255, 0}),
       Px({2, 1, 0, 0, 12, 11, 10, 128, 0, 0, 0, 0, 62, 61, 60, 255})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pixels;
    auto bytes = PalettePng(8, 4, rows, Palette(8), c.trns);
    auto png = LoadPng(bytes);
    // Palette pictures ask for the 32-bit format even with want32 false, and even when there is no
    // tRNS chunk, as the first case shows.
    EXPECT_EQ(PngPixelFormat(png.get(), false), PixelFormatA8R8G8B8);
    ASSERT_TRUE(Decode(bytes, pixels, false));
    EXPECT_EQ(pixels, c.expected);
  }
}

TEST(SysPngUtils, PackedPaletteIndices) {
  std::string pixels;
  // Four-bit indices 1, 2, 3: the palette entries, leftmost in the high-order bits.
  ASSERT_TRUE(Decode(PalettePng(4, 3, Px({0x12, 0x30}), Palette(4)), pixels));
  // The low half of 0x30 is filler after the third pixel. Entry 1 is (10, 11, 12) in red, green,
  // blue order and is stored blue first as 12, 11, 10, then alpha 255.
  EXPECT_EQ(pixels, Px({12, 11, 10, 255, 22, 21, 20, 255, 32, 31, 30, 255}));
  // 0x40 is 0100 0000, so the two leading bits are the indices 0 and 1.
  ASSERT_TRUE(Decode(PalettePng(1, 2, Px({0x40}), Palette(2)), pixels));
  EXPECT_EQ(pixels, Px({2, 1, 0, 255, 12, 11, 10, 255}));
}

TEST(SysPngUtils, FailuresAnswerFalse) {
  // An index beyond the palette.
  {
    // Three entries allow indices 0 to 2, so 3 is the first one out of range. Loading accepts the
    // file; the index is refused only at conversion.
    auto png = LoadPng(PalettePng(8, 2, Px({0, 3}), Palette(3)));
    auto bitmap = BitmapFor(png.get(), true);
    EXPECT_FALSE(PngToBitmap(png.get(), bitmap.Get()));
  }
  // A palette picture without PLTE.
  {
    auto png =
        LoadPng(Signature() + IHDR(1, 1, 8, 3) + Chunk("IDAT", Deflate(Px({0, 0}))) + IEND());
    auto bitmap = BitmapFor(png.get(), true);
    EXPECT_FALSE(PngToBitmap(png.get(), bitmap.Get()));
  }
  // Sixteen-bit palette indices load through their high byte but have no conversion.
  {
    auto png = LoadPng(Signature() + IHDR(1, 1, 16, 3) + Chunk("PLTE", Palette(2)) +
                       Chunk("IDAT", Deflate(Px({0, 1, 0}))) + IEND());
    // After the filter byte comes the sample 0x0100, so the byte kept is 1.
    EXPECT_EQ(png->GetScanline(0)[0], 1);
    auto bitmap = BitmapFor(png.get(), true);
    EXPECT_FALSE(PngToBitmap(png.get(), bitmap.Get()));
  }
  // A bitmap of another size or format is left untouched.
  auto png =
      LoadPng(Signature() + IHDR(3, 2, 8, 2) + Chunk("IDAT", Deflate(std::string(20, 7))) + IEND());
  // The picture is 3 × 2 in R8G8B8, and each triple departs from that in one respect: width, then
  // height, then format. A failure therefore points at the one check that is missing.
  for (auto [w, h, f] : {std::tuple{2, 2, PixelFormatR8G8B8}, std::tuple{3, 1, PixelFormatR8G8B8},
                         std::tuple{3, 2, PixelFormatA8B8G8R8}}) {
    auto bitmap = CreateSysBitmap(w, h, f);
    // The snapshot is taken before the call so that a conversion which writes some pixels and then
    // answers false is caught as well.
    std::string before = BitmapBytes(bitmap.Get());
    EXPECT_FALSE(PngToBitmap(png.get(), bitmap.Get()));
    EXPECT_EQ(BitmapBytes(bitmap.Get()), before);
  }
  EXPECT_FALSE(PngToBitmap(png.get(), nullptr));
  TPNGObject empty;
  EXPECT_EQ(PngPixelFormat(&empty, true), nullptr);
}

TEST(SysPngUtils, RgbFormatsAndColourKey) {
  std::string raw = Px({0, 10, 20, 30, 40, 50, 60});
  std::string plain = Signature() + IHDR(2, 1, 8, 2) + Chunk("IDAT", Deflate(raw)) + IEND();
  auto png = LoadPng(plain);
  EXPECT_EQ(PngPixelFormat(png.get(), false), PixelFormatR8G8B8);
  EXPECT_EQ(PngPixelFormat(png.get(), true), PixelFormatA8R8G8B8);
  std::string pixels;
  ASSERT_TRUE(Decode(plain, pixels, false));
  EXPECT_EQ(pixels, Px({30, 20, 10, 60, 50, 40}));
  // A colour key is ignored: the picture is shown opaque instead of not at all.
  std::string keyed = Signature() + IHDR(2, 1, 8, 2) + Chunk("tRNS", Px({0, 10, 0, 20, 0, 30})) +
                      Chunk("IDAT", Deflate(raw)) + IEND();
  png = LoadPng(keyed);
  EXPECT_EQ(PngPixelFormat(png.get(), false), PixelFormatR8G8B8);
  ASSERT_TRUE(Decode(keyed, pixels, true));
  // The key's 16-bit samples 10, 20, 30 equal the first pixel, so a reader that honoured the key
  // would give 0 instead of 255 in the fourth byte.
  EXPECT_EQ(pixels, Px({30, 20, 10, 255, 60, 50, 40, 255}));
}

TEST(SysPngUtils, RowHelpers) {
  std::uint8_t lookup[256];
  // The offset of 100 makes a looked-up value differ from the raw sample, so output that bypassed
  // the table would be noticed.
  for (int i = 0; i < 256; ++i) lookup[i] = static_cast<std::uint8_t>(i + 100);
  std::uint8_t out[5] = {};
  const std::uint8_t packed[] = {0x9C, 0x50};
  UnpackGrayRow(out, packed, lookup, 2, 5);
  // 0x9C is 10 01 11 00 and 0x50 begins with 01, giving samples 2, 1, 3, 0, 1. The fifth pixel
  // checks that unpacking stops partway through the second byte.
  EXPECT_EQ(std::string(out, out + 5), Px({102, 101, 103, 100, 101}));
  UnpackGrayRow(out, packed, lookup, 4, 3);
  // Read four bits at a time, the same bytes give 9, 12 and 5.
  EXPECT_EQ(std::string(out, out + 3), Px({109, 112, 105}));

  auto bitmap = CreateSysBitmap(3, 2, PixelFormatA8R8G8B8);
  // Pixel 2 of a 32-bit row starts 2 × 4 = 8 bytes in. The next two calls step just outside: x
  // equal to the width, and y of −1.
  EXPECT_EQ(BitmapPixelAddress(bitmap.Get(), 2, 1), bitmap->ScanLines[1] + 8);
  EXPECT_EQ(BitmapPixelAddress(bitmap.Get(), 3, 0), nullptr);
  EXPECT_EQ(BitmapPixelAddress(bitmap.Get(), 0, -1), nullptr);
}

// ---- Conformance files ----

namespace {

// What the reader's rules need to know of a file, found by walking its chunks.
struct FileFacts {
  int width = 0, height = 0, depth = 0, colorType = 0;
  std::uint32_t gamma = 0;  // 0: none (or not 4 bytes)
  // The two positions are chunk numbers in file order, −1 when the chunk is absent. They are
  // compared to tell whether gAMA came before PLTE.
  int gammaAt = -1, paletteAt = -1, paletteCount = 0;
  bool hasTrns = false;
  std::string trns;
};

// Walks the chunks without comparing CRCs. For gAMA, PLTE and tRNS the first occurrence counts and
// later ones are passed over.
FileFacts Inspect(const std::string& d) {
  FileFacts f;
  auto be = [&](std::size_t p) {
    // Each byte goes through uint8_t first; where char is signed, a byte of 0x80 or more would
    // otherwise spread ones into the higher bits.
    return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[p])) << 24) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[p + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[p + 2])) << 8) |
           static_cast<std::uint8_t>(d[p + 3]);
  };
  // The chunks start after the 8-byte signature.
  std::size_t p = 8;
  for (int index = 0; p + 8 <= d.size(); ++index) {
    std::uint32_t len = be(p);
    std::string name = d.substr(p + 4, 4);
    // A chunk that claims more bytes than the file has ends the walk, and the facts gathered so
    // far stand. The check comes before the data is cut out, so data holds exactly len bytes.
    if (p + 12 + len > d.size()) break;
    std::string data = d.substr(p + 8, len);
    // Thirteen bytes are the full header, which makes data[8] and data[9] below valid.
    if (name == "IHDR" && len >= 13) {
      f.width = static_cast<int>(be(p + 8));
      f.height = static_cast<int>(be(p + 12));
      f.depth = static_cast<std::uint8_t>(data[8]);
      f.colorType = static_cast<std::uint8_t>(data[9]);
    } else if (name == "gAMA" && f.gammaAt < 0) {
      // The position is recorded even when the length is wrong. Such a chunk leaves gamma at 0,
      // and a later gAMA is still ignored.
      f.gammaAt = index;
      if (len == 4) f.gamma = be(p + 8);
    } else if (name == "PLTE" && f.paletteAt < 0) {
      f.paletteAt = index;
      f.paletteCount = static_cast<int>(len / 3);
    } else if (name == "tRNS" && !f.hasTrns) {
      f.hasTrns = true;
      f.trns = data;
    }
    // The 12 bytes are length, name and CRC, four each.
    p += 12 + len;
  }
  return f;
}

// The table the reader builds from a gAMA value: 255 × (i/255)^(1/(g/100000 × 2.2)), rounded.
std::array<std::uint8_t, 256> GammaTableOf(std::uint32_t g) {
  std::array<std::uint8_t, 256> t{};
  // A value of 0 gives the identity table, which also keeps 0 out of the divisor. For g = 100000
  // the exponent is 1/2.2, so entry 128 becomes 255 × 0.502^0.4545 ≈ 186.
  for (int i = 0; i < 256; ++i)
    t[i] = g == 0 ? static_cast<std::uint8_t>(i)
                  : static_cast<std::uint8_t>(
                        std::nearbyint(255 * std::pow(i / 255.0, 1 / (g / 100000.0 * 2.2))));
  return t;
}

// Turns a standard decoding (8-bit RGBA, no gamma, tRNS applied as the PNG standard says) into
// the reader's "A8R8G8B8" bytes, noting each rule of the reader that changes it.
std::string ExpectedBgra(const FileFacts& f, const std::string& rgba,
                         std::set<std::string>& rules) {
  // Gamma applies to RGB pictures with or without alpha, and to palettes only when gAMA stands
  // before PLTE. With gAMA as chunk 2 and PLTE as chunk 1 the palette colours stay as stored, and
  // grey is left alone in either order.
  const bool color = f.colorType == 2 || f.colorType == 6 ||
                     (f.colorType == 3 && f.gammaAt >= 0 && f.gammaAt < f.paletteAt);
  // Other pictures get the identity table, so the pixel loop can look up every colour sample
  // without asking again.
  auto gamma = GammaTableOf(color ? f.gamma : 0);
  if (color && f.gamma) rules.insert("gamma on colour samples");
  // below counts every tRNS entry other than 255, even past the palette's end, while zeros counts
  // only those zero entries that have a palette colour.
  int below = 0, zeros = 0;
  if (f.colorType == 3 && f.hasTrns) {
    for (std::size_t i = 0; i < f.trns.size(); ++i) {
      if (static_cast<std::uint8_t>(f.trns[i]) != 255) ++below;
      if (f.trns[i] == 0 && static_cast<int>(i) < f.paletteCount) ++zeros;
    }
    // The reference holds colours, not indices. With a single zero entry, alpha 0 identifies it;
    // with two, the pixels of the last one, which alone is cleared, could not be picked out.
    EXPECT_LE(zeros, 1) << "several transparent entries: pixels cannot be told apart";
  }
  if ((f.colorType == 0 || f.colorType == 2) && f.hasTrns) rules.insert("colour key ignored");
  std::string out(rgba.size(), '\0');
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    auto c = [&](int k) { return static_cast<std::uint8_t>(rgba[i + k]); };
    int a = c(3);
    // The reference has a colour key already applied as alpha 0, so alpha is forced back to 255
    // for grey and RGB pictures.
    if (f.colorType == 0 || f.colorType == 2 || (f.colorType == 3 && !f.hasTrns)) a = 255;
    if (f.colorType == 3 && f.hasTrns) {
      // This must come before the test for a single entry below 255. When that single entry is 0
      // both conditions hold, and the pixel has to be cleared, not made opaque.
      if (c(3) == 0 && zeros == 1) {
        rules.insert("transparent palette entry cleared to (0, 0, 0, 0)");
        continue;  // stays zero
      }
      if (below == 1) {
        if (a != 255) rules.insert("single palette entry below 255 shown opaque");
        a = 255;
      }
    }
    // Swaps red and blue to reach B, G, R, A order. Alpha does not go through the gamma table.
    out[i] = static_cast<char>(gamma[c(2)]);
    out[i + 1] = static_cast<char>(gamma[c(1)]);
    out[i + 2] = static_cast<char>(gamma[c(0)]);
    out[i + 3] = static_cast<char>(a);
  }
  return out;
}

// Reference decodings by Pillow (python3-pil), made once for every conformance file.
class PilReferences {
 public:
  static PilReferences& Get() {
    // The static is built on the first call, so the Python run happens only if a test asks for it,
    // and its folder lives until the program ends.
    static PilReferences refs;
    return refs;
  }
  bool Available() const { return FAvailable; }
  // Empty when Pillow did not decode the file.
  std::string For(const fs::path& file) const {
    // The lookup uses the file name without its folder, so files of the same name in different
    // folders share one reference.
    auto path = FDir.Path() / (file.stem().string() + ".rgba");
    return fs::exists(path) ? kyvtest::ReadFileBytes(path) : std::string();
  }

 private:
  PilReferences() {
    auto root = kyvtest::TestDataDir() / "png";
    // Returning early leaves FAvailable false; each caller decides whether that means a failure or
    // a skip.
    if (!fs::exists(root) || !fs::exists("/usr/bin/python3")) return;
    std::string cmd = std::string("/usr/bin/python3 '") + kyvtest::SourceDir().string() +
                      "/tests/image/codecs/png_reference.py' '" + FDir.Path().string() + "'";
    for (const char* sub : {"pngsuite", "libpng", "libpng/png-3"})
      for (const auto& e : fs::directory_iterator(root / sub))
        if (e.path().extension() == ".png") cmd += " '" + e.path().string() + "'";
    // One process decodes all files. Its error output is dropped, and any exit status but 0 marks
    // the references as unavailable.
    FAvailable = std::system((cmd + " 2>/dev/null").c_str()) == 0;
  }
  kyvtest::TempDir FDir;
  bool FAvailable = false;
};

std::vector<fs::path> PngFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".png") files.push_back(e.path());
  // Directory iteration has no defined order; sorting makes the runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Decodes a file to "A8R8G8B8" bytes; an empty result with the reason in error on failure.
std::string DecodeFile(const fs::path& file, std::string& error) {
  try {
    auto png = LoadPng(kyvtest::ReadFileBytes(file));
    auto bitmap = BitmapFor(png.get(), true);
    if (!bitmap) {
      error = "no bitmap";
      return {};
    }
    if (!PngToBitmap(png.get(), bitmap.Get())) {
      error = "PngToBitmap answered false";
      return {};
    }
    return BitmapBytes(bitmap.Get());
  } catch (const std::exception& e) {
    error = e.what();
    return {};
  }
}

// Counts differing bytes, not pixels. Different sizes give −1, so comparing the result with 0
// fails in that case too.
int Mismatches(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

}  // namespace

TEST(SysPngConformance, PngSuiteMatchesReferencePixels) {
  KYV_REQUIRE_TESTDATA("png/pngsuite");
  auto dir = kyvtest::TestDataDir() / "png/pngsuite";
  auto refDir = kyvtest::TestDataDir() / "png/pngsuite-rgba8";
  std::map<std::string, int> ruleCounts;
  int checked = 0;
  for (const auto& file : PngFiles(dir)) {
    std::string name = file.stem().string();
    // The two exceptions have only a wrong CRC, which the reader does not compare, so they are
    // expected to decode like sound files.
    if (name[0] == 'x' && name != "xcsn0g01" && name != "xhdn0g08") continue;  // corrupt files
    SCOPED_TRACE(name);
    std::string bytes = kyvtest::ReadFileBytes(file);
    FileFacts facts = Inspect(bytes);
    std::set<std::string> rules;
    // The reference rounds 16-bit grey to 8 bits and has no file for 16-bit pictures with
    // alpha; the reader keeps the high byte, which Pillow's decoding gives.
    std::string reference;
    auto refFile = refDir / (name + ".rgba");
    // Leaving reference empty here sends 16-bit grey to the Pillow branch below even though a
    // stored file may exist.
    if (facts.depth == 16 && facts.colorType == 0) {
      rules.insert("16-bit grey keeps the high byte");
    } else if (fs::exists(refFile)) {
      reference = kyvtest::ReadFileBytes(refFile);
    }
    if (reference.empty()) {
      if (!PilReferences::Get().Available()) {
        ADD_FAILURE() << "no reference (python3-pil is missing)";
        // The file is then not counted either, so the total checked at the end fails as well.
        continue;
      }
      reference = PilReferences::Get().For(file);
      rules.insert("reference from Pillow");
    }
    // ExpectedBgra sizes its output from the reference, so a reference of the wrong size has to be
    // stopped here.
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(facts.width) * facts.height * 4);
    std::string error;
    std::string actual = DecodeFile(file, error);
    ASSERT_TRUE(error.empty()) << error;
    // This call adds to rules, so the text and the counts below must be made after it.
    std::string expected = ExpectedBgra(facts, reference, rules);
    std::string ruleText;
    for (const auto& r : rules) {
      ruleText += r + "; ";
      // rules is a set, so a rule is counted once per file however many pixels it changed.
      ++ruleCounts[r];
    }
    EXPECT_EQ(Mismatches(actual, expected), 0) << "rules: " << ruleText;
    ++checked;
  }
  EXPECT_EQ(checked, 163);
  // The reader's own rules did change pictures of the suite.
  EXPECT_GT(ruleCounts["gamma on colour samples"], 50);
  EXPECT_EQ(ruleCounts["colour key ignored"], 5);
  EXPECT_EQ(ruleCounts["transparent palette entry cleared to (0, 0, 0, 0)"], 6);
}

TEST(SysPngConformance, CorruptSuiteFilesFailCleanly) {
  KYV_REQUIRE_TESTDATA("png/pngsuite");
  auto dir = kyvtest::TestDataDir() / "png/pngsuite";
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {
      {"xs1n0g01", "signature"},     {"xs2n0g01", "signature"},     {"xs4n0g01", "signature"},
      {"xs7n0g01", "signature"},     {"xcrn0g04", "signature"},     {"xlfn0g04", "signature"},
      {"xc1n0g08", "colour type 1"}, {"xc9n2c08", "colour type 9"}, {"xd0n2c08", "bit depth 0"},
      {"xd3n2c08", "bit depth 3"},   {"xd9n2c08", "bit depth 99"},  {"xdtn0g01", "no image data"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each file keeps anything left by one failed load out of the next.
    TPNGObject png;
    auto stream = PngStreamOf(kyvtest::ReadFileBytes(dir / (std::string(c.name) + ".png")));
    // Unlike the crasher test below, a stream read error is not accepted here: the reader has to
    // recognise the fault itself.
    EXPECT_THROW(png.LoadFromStream(stream.Get()), EPngError) << c.why;
  }
}

TEST(SysPngConformance, LibpngMatrixAgreesWithPillow) {
  KYV_REQUIRE_TESTDATA("png/libpng");
  // There are no stored references to fall back on for these files, so the whole test is skipped,
  // not failed.
  if (!PilReferences::Get().Available()) KYV_SKIP_MISSING("python3-pil is missing");
  auto dir = kyvtest::TestDataDir() / "png/libpng";
  auto files = PngFiles(dir);
  // PngFiles does not descend into subfolders, so this one is added by hand.
  for (const auto& f : PngFiles(dir / "png-3")) files.push_back(f);
  int checked = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::string bytes = kyvtest::ReadFileBytes(file);
    std::string error;
    std::string actual = DecodeFile(file, error);
    ASSERT_TRUE(error.empty()) << error;
    std::string reference = PilReferences::Get().For(file);
    ASSERT_FALSE(reference.empty()) << "Pillow did not decode it";
    std::set<std::string> rules;
    EXPECT_EQ(Mismatches(actual, ExpectedBgra(Inspect(bytes), reference, rules)), 0);
    ++checked;
  }
  // A lower bound keeps the test from passing on an empty or nearly empty folder.
  EXPECT_GE(checked, 100);
}

TEST(SysPngConformance, CrashersAndBadPalettesFailCleanlyOrDecode) {
  KYV_REQUIRE_TESTDATA("png/libpng/crashers");
  auto root = kyvtest::TestDataDir() / "png/libpng";
  std::map<std::string, std::string> outcome;
  for (const char* sub : {"crashers", "badpal"}) {
    for (const auto& file : PngFiles(root / sub)) {
      std::string bytes = kyvtest::ReadFileBytes(file);
      std::string& result = outcome[file.stem().string()];
      auto png = std::make_unique<TPNGObject>();
      // Only these two exception types count as orderly failures; any other leaves the test body
      // and fails the test.
      try {
        auto stream = PngStreamOf(bytes);
        png->LoadFromStream(stream.Get());
        auto bitmap = BitmapFor(png.get(), true);
        // The bitmap is null when the picture has no usable format, and that counts as "no
        // picture", just like a refused conversion.
        result = bitmap && PngToBitmap(png.get(), bitmap.Get()) ? "decoded" : "no picture";
      } catch (const EPngError&) {
        result = "png error";
      } catch (const EStreamReadError&) {
        result = "read error";
      }
      // The first stream has already been read from, so the profile reader gets a new one. Its
      // result is ignored: it only has to return without throwing.
      auto stream = PngStreamOf(bytes);
      ReadPngIccProfile(stream.Get());
    }
  }
  for (const auto& [name, result] : outcome) {
    SCOPED_TRACE(name);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    if (name.rfind("huge_", 0) == 0) {
      EXPECT_TRUE(result == "png error" || result == "read error") << result;
    }
    // Indices beyond the palette.
    if (name.find("palette") != std::string::npos) {
      EXPECT_EQ(result, "no picture");
    }
  }
  // A file missing from the folders reads as an empty string here, so its absence fails the test.
  EXPECT_EQ(outcome["badcrc"], "decoded");  // CRCs are not compared
  EXPECT_EQ(outcome["empty_ancillary_chunks"], "decoded");
}
