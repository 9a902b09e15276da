#include "image/codecs/qxBitmapLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "tests/image/codecs/BmpGifTestTools.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
using namespace bmpgiftest;
namespace fs = std::filesystem;

namespace {

fs::path BmpDir() {
  return kyvtest::TestDataDir() / "bmp";
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".bmp") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TRef<TDirectBitmap> DecodeBitmap(const std::string& bytes, bool fixAlpha = true) {
  auto s = StreamOf(bytes);
  return ReadBmpFile(s.Get(), fixAlpha);
}

// Compares a decoded bitmap with an 8-bit RGBA picture; the answer describes the first
// difference, empty when there is none. 5- and 6-bit channels are compared at their own depth
// (the reference's 8-bit value reduced with rounding), so that no expansion rule is assumed.
std::string Difference(TDirectBitmap* bmp, const TRgbaPicture& ref, bool withAlpha) {
  if (bmp->Width != ref.Width || bmp->Height != ref.Height)
    return "size " + std::to_string(bmp->Width) + "x" + std::to_string(bmp->Height) + " vs " +
           std::to_string(ref.Width) + "x" + std::to_string(ref.Height);
  auto reduce = [](int v, int bits) { return (v * ((1 << bits) - 1) + 127) / 255; };
  for (int y = 0; y < ref.Height; ++y)
    for (int x = 0; x < ref.Width; ++x) {
      const std::uint8_t* e = &ref.Rgba[(std::size_t(y) * ref.Width + x) * 4];
      int got[4], want[4] = {e[0], e[1], e[2], withAlpha ? e[3] : 255};
      if (bmp->PixelFormat == PixelFormatR8G8B8) {
        const TFColor& p = bmp->Rows24[y][x];
        got[0] = p.R, got[1] = p.G, got[2] = p.B, got[3] = 255;
      } else if (bmp->PixelFormat == PixelFormatA8R8G8B8) {
        const TFColorA& p = bmp->Rows32[y][x];
        got[0] = p.R, got[1] = p.G, got[2] = p.B, got[3] = withAlpha ? p.A : 255;
      } else {
        bool six = bmp->PixelFormat == PixelFormatR5G6B5;
        int v = bmp->Rows16[y][x];
        got[0] = six ? v >> 11 : (v >> 10) & 31;
        got[1] = six ? (v >> 5) & 63 : (v >> 5) & 31;
        got[2] = v & 31, got[3] = 255;
        want[0] = reduce(want[0], 5), want[1] = reduce(want[1], six ? 6 : 5);
        want[2] = reduce(want[2], 5);
      }
      // The colour of a fully transparent pixel means nothing.
      for (int c = (withAlpha && want[3] == 0) ? 3 : 0; c < 4; ++c)
        if (got[c] != want[c])
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                 std::to_string(c) + ": " + std::to_string(got[c]) + " vs " +
                 std::to_string(want[c]);
    }
  return {};
}

// --- small files built in the tests ---

void PutBmp16(std::string& s, std::uint32_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8 & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  PutBmp16(s, v & 0xFFFF);
  PutBmp16(s, v >> 16);
}

std::string InfoHeader(std::int32_t w, std::int32_t h, int bits, std::uint32_t comp,
                       std::uint32_t clrUsed = 0) {
  std::string s;
  Put32(s, 40);
  Put32(s, std::uint32_t(w));
  Put32(s, std::uint32_t(h));
  PutBmp16(s, 1);
  PutBmp16(s, bits);
  Put32(s, comp);
  Put32(s, 0);
  Put32(s, 2835);
  Put32(s, 2835);
  Put32(s, clrUsed);
  Put32(s, 0);
  return s;
}

// A BMP file: headers, then the table (palette or masks), then the pixel data.
std::string MakeBmp(std::int32_t w, std::int32_t h, int bits, std::uint32_t comp,
                    const std::string& table, const std::string& pixels,
                    std::uint32_t clrUsed = 0) {
  std::string body = InfoHeader(w, h, bits, comp, clrUsed) + table;
  std::string s = "BM";
  Put32(s, std::uint32_t(14 + body.size() + pixels.size()));
  Put32(s, 0);
  Put32(s, std::uint32_t(14 + body.size()));
  return s + body + pixels;
}

std::string PaletteOf(std::initializer_list<std::uint32_t> rgb) {
  std::string s;
  for (std::uint32_t c : rgb) Put32(s, c);  // 0x00RRGGBB stores blue, green, red, 0
  return s;
}

// 24-bit rows padded to 4 bytes from pixels given as 0xRRGGBB, stored rows in order.
std::string Rows24(int w, const std::vector<std::vector<std::uint32_t>>& rows) {
  std::string s;
  for (const auto& r : rows) {
    for (int x = 0; x < w; ++x) {
      s += char(r[x] & 0xFF);
      s += char(r[x] >> 8 & 0xFF);
      s += char(r[x] >> 16 & 0xFF);
    }
    while (s.size() % 4) s += '\0';
  }
  return s;
}

std::uint32_t Rgb(const TFColor& c) {
  return std::uint32_t(c.R) << 16 | c.G << 8 | c.B;
}

}  // namespace

// Every good file equals its reference render (its own, or the render of the picture it is a
// variant of) and Pillow's decoding of the same file where Pillow reads it (Pillow 9.4 unpacks
// the RLE4 file differently from its reference render, so that one is left to the render).
TEST(BmpReader, GoodFilesMatchReferenceRendersAndPillow) {
  KYV_REQUIRE_TESTDATA("bmp/g");
  if (!HavePil()) KYV_SKIP_MISSING("python3-pil not available");
  const std::map<std::string, std::string> base = {
      {"pal1wb", "pal1"},      {"pal4rle", "pal4"},
      {"pal8-0", "pal8"},      {"pal8nonsquare", "pal8nonsquare-e"},
      {"pal8os2", "pal8"},     {"pal8rle", "pal8"},
      {"pal8topdown", "pal8"}, {"pal8v4", "pal8"},
      {"pal8v5", "pal8"},      {"rgb16-565pal", "rgb16-565"},
      {"rgb24pal", "rgb24"},   {"rgb32", "rgb24"},
      {"rgb32bf", "rgb24"}};
  std::vector<fs::path> files = FilesIn(BmpDir() / "g");
  ASSERT_GE(files.size(), 20u);
  std::vector<fs::path> refs;
  for (const auto& f : files) {
    std::string name = f.stem().string();
    auto it = base.find(name);
    refs.push_back(BmpDir() / "reference-png" / ((it == base.end() ? name : it->second) + ".png"));
  }
  auto pictures = PilDecode(refs);
  auto own = PilDecode(files);
  int pillowCompared = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    auto bmp = DecodeBitmap(kyvtest::ReadFileBytes(files[i]));
    ASSERT_TRUE(bmp);
    const TRgbaPicture& ref = pictures[refs[i].string()];
    ASSERT_TRUE(ref.Valid()) << "no reference render " << refs[i];
    EXPECT_EQ(Difference(bmp.Get(), ref, true), "") << "against " << refs[i].filename();
    if (const TRgbaPicture& pil = own[files[i].string()];
        pil.Valid() && files[i].stem() != "pal4rle") {
      EXPECT_EQ(Difference(bmp.Get(), pil, true), "") << "against Pillow";
      ++pillowCompared;
    }
  }
  EXPECT_GE(pillowCompared, 20);
}

// Files that break a rule the reader checks give nil and leave the stream where it was; faults
// in fields the reader does not use (densities, image size, header size of a plain palette
// file, an oversized colour count) still show the picture. The rest (run-length data that runs
// past row ends, top-down run-length data, indexes past the palette) decode by the reader's
// rules, which keep every write inside the picture.
TEST(BmpReader, BadFilesFailCleanlyOrShowTheirPicture) {
  KYV_REQUIRE_TESTDATA("bmp/b");
  if (!HavePil()) KYV_SKIP_MISSING("python3-pil not available");
  const std::set<std::string> refused = {"badbitcount", "badfilesize", "badplanes",
                                         "badwidth",    "reallybig",   "shortfile"};
  const std::map<std::string, std::string> shows = {{"badbitssize", "pal1"},
                                                    {"baddens1", "pal1"},
                                                    {"baddens2", "pal1"},
                                                    {"badheadersize", "pal1"},
                                                    {"badpalettesize", "pal8"}};
  auto refs = PilDecode({BmpDir() / "reference-png/pal1.png", BmpDir() / "reference-png/pal8.png"});
  std::set<std::string> seen;
  for (const auto& f : FilesIn(BmpDir() / "b")) {
    std::string name = f.stem().string();
    SCOPED_TRACE(name);
    seen.insert(name);
    auto s = StreamOf("xyz" + kyvtest::ReadFileBytes(f));
    s->SetPosition(3);
    TRef<TDirectBitmap> bmp;
    try {
      bmp = ReadBmpFile(s.Get(), true);
    } catch (const EStreamReadError&) {
    }
    if (refused.count(name)) {
      EXPECT_FALSE(bmp);
      EXPECT_EQ(s->GetPosition(), 3);
    } else if (auto it = shows.find(name); it != shows.end()) {
      ASSERT_TRUE(bmp);
      const auto& ref = refs[(BmpDir() / "reference-png" / (it->second + ".png")).string()];
      EXPECT_EQ(Difference(bmp.Get(), ref, true), "");
    }
  }
  for (const auto& n : refused) EXPECT_TRUE(seen.count(n)) << n << " missing from the suite";
}

// Questionable files either decode to a picture of the stored size or give nil. Where they
// decode, the pixels agree with the file's reference render (for run-length files with
// skipped pixels the render that shows them as index 0), or else the colours agree with
// Pillow where it reads the file (Pillow drops alpha bytes that this reader keeps).
TEST(BmpReader, QuestionableFilesDecodeOrFailCleanly) {
  KYV_REQUIRE_TESTDATA("bmp/q");
  if (!HavePil()) KYV_SKIP_MISSING("python3-pil not available");
  std::vector<fs::path> files = FilesIn(BmpDir() / "q");
  std::vector<fs::path> refs;
  for (const auto& f : files) {
    fs::path own = BmpDir() / "reference-png" / (f.stem().string() + ".png");
    fs::path zero = BmpDir() / "reference-png" / (f.stem().string() + "-0.png");
    refs.push_back(fs::exists(zero) ? zero : fs::exists(own) ? own : f);
  }
  auto expected = PilDecode(refs);
  int decoded = 0, compared = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    auto s = StreamOf(kyvtest::ReadFileBytes(files[i]));
    TRef<TDirectBitmap> bmp;
    try {
      bmp = ReadBmpFile(s.Get(), true);
    } catch (const EStreamReadError&) {
      EXPECT_EQ(s->GetPosition(), 0);
      continue;
    }
    if (!bmp) {
      EXPECT_EQ(s->GetPosition(), 0);
      continue;
    }
    ++decoded;
    EXPECT_EQ(bmp->Width, 127);
    EXPECT_EQ(bmp->Height, 64);
    if (const TRgbaPicture& ref = expected[refs[i].string()]; ref.Valid()) {
      bool render = refs[i].extension() == ".png";
      EXPECT_EQ(Difference(bmp.Get(), ref, render), "") << "against " << refs[i].filename();
      ++compared;
    }
  }
  EXPECT_GE(decoded, 12);
  EXPECT_GE(compared, 8);
}

// Pictures whose masks Pillow refuses: checked against the masks by hand on the stored pixels.
TEST(BmpReader, BitFieldMasksOfAnyOrderAndDepth) {
  KYV_REQUIRE_TESTDATA("bmp/q");
  struct Case {
    const char* Name;
    std::uint32_t R, G, B, A;
  } cases[] = {{"rgb32-111110", 0xFFE00000, 0x001FFC00, 0x000003FF, 0},
               {"rgb32h52", 0xFF000000, 0x0000FF00, 0x000000FF, 0},
               {"rgba32h56", 0xFF000000, 0x0000FF00, 0x000000FF, 0x00FF0000},
               {"rgba32", 0xFF000000, 0x0000FF00, 0x000000FF, 0x00FF0000},
               {"rgb32bf-xbgr", 0xFF000000, 0x00FF0000, 0x0000FF00, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = kyvtest::ReadFileBytes(BmpDir() / "q" / (std::string(c.Name) + ".bmp"));
    auto bmp = DecodeBitmap(bytes, false);
    ASSERT_TRUE(bmp);
    std::uint32_t off = std::uint8_t(bytes[10]) | std::uint8_t(bytes[11]) << 8;
    auto top = [](std::uint32_t px, std::uint32_t mask) {  // the channel's upper 8 bits
      int shift = std::countr_zero(mask), bits = std::popcount(mask);
      std::uint32_t v = (px & mask) >> shift;
      return int(bits >= 8 ? v >> (bits - 8) : v);
    };
    for (int y : {0, 31, 63})
      for (int x : {0, 50, 126}) {
        std::uint32_t px;
        std::memcpy(&px, bytes.data() + off + (63 - y) * 127 * 4 + x * 4, 4);
        const TFColorA& p = bmp->Rows32[y][x];
        EXPECT_EQ(p.R, top(px, c.R));
        EXPECT_EQ(p.G, top(px, c.G));
        EXPECT_EQ(p.B, top(px, c.B));
        EXPECT_EQ(p.A, c.A ? top(px, c.A) : 255);
      }
  }
}

TEST(BmpReader, HeaderChecks) {
  const std::string pixels = Rows24(2, {{0x112233, 0x445566}, {0x778899, 0xAABBCC}});
  const std::string good = MakeBmp(2, 2, 24, 0, "", pixels);
  ASSERT_TRUE(DecodeBitmap(good));
  struct Case {
    const char* What;
    std::size_t Offset;
    std::uint32_t Value;
    int Bytes;
  } cases[] = {{"type not BM", 0, 'B' | 'A' << 8, 2},
               {"file size past the data", 2, std::uint32_t(good.size() + 1), 4},
               {"zero width", 18, 0, 4},
               {"negative width", 18, 0xFFFFFFFF, 4},
               {"zero height", 22, 0, 4},
               {"two planes", 26, 2, 2},
               {"compression 6", 30, 6, 4},
               {"RLE8 at 24 bits", 30, 1, 4},
               {"zero bit count", 28, 0, 2},
               {"2 bits", 28, 2, 2},
               {"JPEG without bit count", 28, 0, 2},
               {"above 2^28 pixels", 18, 1u << 27, 4},
               {"height of -2^31", 22, 0x80000000, 4}};
  for (const Case& c : cases) {
    std::string bad = good;
    for (int i = 0; i < c.Bytes; ++i) bad[c.Offset + i] = char(c.Value >> (8 * i) & 0xFF);
    if (std::string(c.What) == "JPEG without bit count") bad[30] = 4;
    if (std::string(c.What) == "above 2^28 pixels") bad[22] = 3;  // 2^27 x 3
    auto s = StreamOf(bad);
    EXPECT_FALSE(ReadBmpFile(s.Get(), true)) << c.What;
    EXPECT_EQ(s->GetPosition(), 0) << c.What;
  }
  // A cut last row keeps the rest of that row 0; rows that are missing altogether are refused
  // before anything is allocated.
  auto bmp = DecodeBitmap(MakeBmp(2, 2, 24, 0, "", pixels.substr(0, 12)));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(Rgb(bmp->Rows24[1][1]), 0x445566u);
  EXPECT_EQ(Rgb(bmp->Rows24[0][0]), 0x778899u);
  EXPECT_EQ(Rgb(bmp->Rows24[0][1]), 0x0000CCu);  // only its blue byte came
  EXPECT_FALSE(DecodeBitmap(MakeBmp(2, 2, 24, 0, "", pixels.substr(0, 8))));
  // A 8-bit picture needs every index row whole.
  const std::string pal = PaletteOf({0x000000, 0xFFFFFF});
  EXPECT_TRUE(DecodeBitmap(MakeBmp(3, 2, 8, 0, pal, std::string("\0\1\0\0\1\0\1", 7), 2)));
  EXPECT_FALSE(DecodeBitmap(MakeBmp(3, 2, 8, 0, pal, std::string("\0\1\0\0\1\0", 6), 2)));
}

TEST(BmpReader, TopDownEqualsBottomUp) {
  std::vector<std::vector<std::uint32_t>> rows = {{0x010203, 0x040506, 0x070809},
                                                  {0x0A0B0C, 0x0D0E0F, 0x101112}};
  auto up = DecodeBitmap(MakeBmp(3, 2, 24, 0, "", Rows24(3, rows)));
  auto down = DecodeBitmap(MakeBmp(3, -2, 24, 0, "", Rows24(3, {rows[1], rows[0]})));
  ASSERT_TRUE(up && down);
  EXPECT_EQ(up->Rows24, down->Rows24);
  EXPECT_EQ(Rgb(up->Rows24[0][2]), 0x101112u);  // the last stored row is the top row
}

TEST(BmpReader, ZeroAlphaFix) {
  std::string pixels;
  for (int i = 0; i < 4; ++i) pixels += std::string("\x10\x20\x30\x00", 4);
  std::string file = MakeBmp(2, 2, 32, 0, "", pixels);
  auto fixed = DecodeBitmap(file, true);
  auto kept = DecodeBitmap(file, false);
  ASSERT_TRUE(fixed && kept);
  EXPECT_EQ(fixed->PixelFormat, PixelFormatA8R8G8B8);
  EXPECT_EQ(fixed->Rows32[0][0], (TFColorA{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(kept->Rows32[1][1], (TFColorA{0x10, 0x20, 0x30, 0}));
  // One non-zero alpha byte keeps every alpha as stored.
  pixels[3] = 9;
  auto real = DecodeBitmap(MakeBmp(2, 2, 32, 0, "", pixels), true);
  EXPECT_EQ(real->Rows32[1][0].A, 9);
  EXPECT_EQ(real->Rows32[0][0].A, 0);
}

TEST(BmpReader, PaletteWithFewerColoursUsed) {
  std::string pal;
  for (int i = 0; i < 16; ++i) Put32(pal, 0x0F0F0F * (i + 1) & 0xFFFFFF);
  std::string pixels = std::string("\x0F\x10\xFF\x00", 4);  // one row of 3 pixels
  auto bmp = DecodeBitmap(MakeBmp(3, 1, 8, 0, pal, pixels, 16));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->PixelFormat, PixelFormatR8G8B8);
  EXPECT_EQ(Rgb(bmp->Rows24[0][0]), 0xF0F0F0u);
  EXPECT_EQ(Rgb(bmp->Rows24[0][1]), 0u);
  EXPECT_EQ(Rgb(bmp->Rows24[0][2]), 0u);
  // 1- and 4-bit rows unpack high bits first.
  auto one = DecodeBitmap(
      MakeBmp(10, 1, 1, 0, PaletteOf({0x000000, 0xFFFFFF}), std::string("\xA0\x40\0\0", 4)));
  ASSERT_TRUE(one);
  std::string bits;
  for (const TFColor& c : one->Rows24[0]) bits += c.R ? '1' : '0';
  EXPECT_EQ(bits, "1010000001");
  auto four = DecodeBitmap(MakeBmp(3, 1, 4, 0, PaletteOf({0x0000FF, 0x00FF00, 0xFF0000}),
                                   std::string("\x21\x00\0\0", 4), 3));
  ASSERT_TRUE(four);
  EXPECT_EQ(Rgb(four->Rows24[0][0]), 0xFF0000u);
  EXPECT_EQ(Rgb(four->Rows24[0][1]), 0x00FF00u);
  EXPECT_EQ(Rgb(four->Rows24[0][2]), 0x0000FFu);
  // A palette the file cuts short raises the stream's read error with the position put back.
  auto s = StreamOf(MakeBmp(3, 1, 8, 0, pal.substr(0, 20), ""));
  EXPECT_THROW(ReadBmpFile(s.Get(), true), EStreamReadError);
  EXPECT_EQ(s->GetPosition(), 0);
}

TEST(BmpReader, SixteenBitFormatsByGreenMask) {
  struct Case {
    std::uint32_t R, G, B;
    TPixelFormat** Format;
  } cases[] = {{0xF800, 0x7E0, 0x1F, &PixelFormatR5G6B5},
               {0x7C00, 0x3E0, 0x1F, &PixelFormatX1R5G5B5},
               {0xF00, 0xF0, 0xF, nullptr}};
  InitBitmapUnits();
  for (const Case& c : cases) {
    std::string masks;
    Put32(masks, c.R);
    Put32(masks, c.G);
    Put32(masks, c.B);
    auto bmp = DecodeBitmap(MakeBmp(2, 1, 16, 3, masks, std::string("\x34\x12\xCD\xAB", 4)));
    if (!c.Format) {
      EXPECT_FALSE(bmp);
      continue;
    }
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->PixelFormat, *c.Format);
    EXPECT_EQ(bmp->Rows16[0][0], 0x1234);
    EXPECT_EQ(bmp->Rows16[0][1], 0xABCD);
  }
  auto plain = DecodeBitmap(MakeBmp(1, 1, 16, 0, "", std::string("\x1F\x00\0\0", 4)));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->PixelFormat, PixelFormatX1R5G5B5);
}

TEST(BmpReader, RunLengthData) {
  const std::string pal = PaletteOf({0x102030, 0xFF0000, 0x00FF00, 0x0000FF});
  struct Case {
    const char* What;
    int Bits, W, H;
    std::string Data;
    const char* Rows;  // top row first, one digit per index; empty: nil
  } cases[] = {
      {"runs and absolute blocks", 8, 4, 2,
       std::string("\x04\x01\x00\x00\x00\x03\x02\x03\x02\x00\x00\x01", 12), "2320/1111"},
      {"delta skips pixels, which keep index 0", 8, 4, 2,
       std::string("\x01\x01\x00\x02\x02\x01\x01\x03\x00\x01", 10), "0003/1000"},
      {"run continues into the next row", 8, 3, 2, std::string("\x05\x02\x00\x01", 4), "220/222"},
      {"run past the last row", 8, 3, 2, std::string("\x07\x02\x00\x01", 4), ""},
      {"absolute block past the last row", 8, 2, 1, std::string("\x00\x03\x01\x02\x03\x00", 6), ""},
      {"data ends early", 8, 2, 2, std::string("\x02\x01", 2), ""},
      {"end of line on the last row ends", 8, 2, 2,
       std::string("\x02\x01\x00\x00\x02\x02\x00\x00", 8), "22/11"},
      {"delta past the last row ends", 8, 2, 2, std::string("\x02\x01\x00\x02\x00\x05", 6),
       "00/11"},
      {"RLE4 runs alternate nibbles", 4, 5, 1, std::string("\x05\x12\x00\x01", 4), "12121"},
      {"RLE4 absolute block", 4, 3, 1, std::string("\x00\x03\x31\x20\x00\x01", 6), "312"},
      {"RLE4 run past the end", 4, 3, 1, std::string("\x04\x12\x00\x01", 4), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto bmp = DecodeBitmap(MakeBmp(c.W, c.H, c.Bits, c.Bits == 8 ? 1 : 2, pal, c.Data, 4));
    if (!*c.Rows) {
      EXPECT_FALSE(bmp);
      continue;
    }
    ASSERT_TRUE(bmp);
    std::string got;
    const std::uint32_t colours[] = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};
    for (int y = 0; y < c.H; ++y) {
      if (y) got += '/';
      for (int x = 0; x < c.W; ++x)
        got += char('0' + (std::find(colours, colours + 4, Rgb(bmp->Rows24[y][x])) - colours));
    }
    EXPECT_EQ(got, c.Rows);
  }
  // RLE8 on a 4-bit picture is refused.
  EXPECT_FALSE(DecodeBitmap(MakeBmp(2, 1, 4, 1, pal, std::string("\x02\x01\x00\x01", 4), 4)));
}

TEST(BmpReader, IconImageWithMask) {
  // 4-bit, 4 x 2 pixels stored with height 4, palette alpha bytes 0x80, then the AND mask.
  std::string dib = InfoHeader(4, 4, 4, 0);
  Put32(dib, 0x80FF0000);
  Put32(dib, 0x8000FF00);
  for (int i = 2; i < 16; ++i) Put32(dib, 0);
  dib += std::string("\x01\x10\0\0", 4);  // bottom row: 0 1 1 0
  dib += std::string("\x11\x11\0\0", 4);  // top row: 1 1 1 1
  dib += std::string("\x90\0\0\0", 4);    // mask bottom row: 1 0 0 1
  dib += std::string("\x00\0\0\0", 4);    // mask top row: all 0
  auto s = StreamOf(dib);
  auto bmp = ReadIconDib(s.Get());
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->PixelFormat, PixelFormatA8R8G8B8);
  ASSERT_EQ(bmp->Width, 4);
  ASSERT_EQ(bmp->Height, 2);
  EXPECT_EQ(bmp->Rows32[0][0], (TFColorA{0x00, 0xFF, 0x00, 255}));
  EXPECT_EQ(bmp->Rows32[1][0], (TFColorA{0x00, 0x00, 0xFF, 0}));
  EXPECT_EQ(bmp->Rows32[1][1], (TFColorA{0x00, 0xFF, 0x00, 255}));
  EXPECT_EQ(bmp->Rows32[1][3].A, 0);

  // 24 bits are converted, then masked; a missing mask fails with the position put back.
  std::string rgb = InfoHeader(1, 2, 24, 0) + std::string("\x01\x02\x03\0", 4);
  auto s2 = StreamOf(rgb + std::string("\x80\0\0\0", 4));
  auto masked = ReadIconDib(s2.Get());
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->Rows32[0][0], (TFColorA{1, 2, 3, 0}));
  std::string words = InfoHeader(1, 2, 16, 0) + std::string("\x1F\x00\0\0", 4);
  auto s16 = StreamOf(words + std::string("\x00\0\0\0", 4));
  auto blue = ReadIconDib(s16.Get());
  ASSERT_TRUE(blue);
  EXPECT_EQ(blue->Rows32[0][0], (TFColorA{255, 0, 0, 255}));
  auto s3 = StreamOf(rgb);
  EXPECT_FALSE(ReadIconDib(s3.Get()));
  EXPECT_EQ(s3->GetPosition(), 0);

  // 32 bits with real alpha ignore the mask; with all alpha 0 the mask decides.
  std::string argb = InfoHeader(1, 2, 32, 0) + std::string("\x01\x02\x03\x40", 4);
  auto s4 = StreamOf(argb + std::string("\x80\0\0\0", 4));
  EXPECT_EQ(ReadIconDib(s4.Get())->Rows32[0][0].A, 0x40);
  argb[43] = 0;
  auto s5 = StreamOf(argb + std::string("\x00\0\0\0", 4));
  EXPECT_EQ(ReadIconDib(s5.Get())->Rows32[0][0].A, 255);
  // A stored height of 1 halves to nothing.
  auto s6 = StreamOf(InfoHeader(1, 1, 32, 0) + std::string(8, '\0'));
  EXPECT_FALSE(ReadIconDib(s6.Get()));
}

// Damaged copies of every suite file decode or fail, never touching memory outside their
// buffers (the test runs under AddressSanitizer) and never hanging.
TEST(BmpReader, MutatedFilesDecodeOrFail) {
  KYV_REQUIRE_TESTDATA("bmp/g");
  std::vector<std::string> originals;
  for (const char* dir : {"g", "q", "b"})
    for (const auto& f : FilesIn(BmpDir() / dir)) originals.push_back(kyvtest::ReadFileBytes(f));
  // File and information header fields, the first masks and palette entries.
  std::vector<TField> fields = {{2, 4},  {10, 4}, {14, 4}, {18, 4}, {22, 4}, {26, 2},
                                {28, 2}, {30, 4}, {34, 4}, {46, 4}, {54, 4}, {58, 4},
                                {62, 4}, {18, 2}, {20, 2}, {22, 2}, {24, 2}};
  TMutator mutator(20240611);
  int decoded = 0, refused = 0, raised = 0;
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 10000; ++i) {
    std::string data = mutator.Mutate(originals[i % originals.size()], fields);
    auto t0 = std::chrono::steady_clock::now();
    auto s = StreamOf(data);
    try {
      auto bmp = ReadBmpFile(s.Get(), i & 1);
      bmp ? ++decoded : ++refused;
    } catch (const EStreamReadError&) {
      ++raised;
    }
    // The same bytes as an icon image (information header first).
    if (data.size() > 14) {
      auto dib = StreamOf(data.substr(14));
      try {
        ReadIconDib(dib.Get());
      } catch (const EStreamReadError&) {
      }
    }
    auto took = std::chrono::steady_clock::now() - t0;
    slowest = std::max(slowest, took);
  }
  RecordProperty("decoded", decoded);
  RecordProperty("refused", refused);
  RecordProperty("raised", raised);
  std::printf("mutants: %d decoded, %d refused, %d raised; slowest %lld ms\n", decoded, refused,
              raised,
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count());
  EXPECT_GT(decoded, 1000);
  EXPECT_GT(refused, 1000);
}
