/*
 * Builds small PNG files in memory and feeds them to the PNG loader, then checks the pixel format,
 * the channel order, the colour profile and what happens with damaged input. MakePng adds filter
 * bytes to the rows, compresses them with Deflate and frames each part with Chunk. The bytes then
 * reach the loader through a search by file name or by a direct call on a stream. A few tests read
 * their input from the test data folder instead. The fixture sets up the image loaders before each
 * test.
 */
#include "image/store/SysPngLoader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/store/SysImageLoaders.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
using kyvtest::ReadFileBytes;
using kyvtest::TestDataDir;

// PNG stores its numbers with the most significant byte first, so 258 becomes 00 00 01 02. The
// braces build the string from four separate characters, which keeps the zero bytes.
std::string BigEndian(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  // The checksum covers the type and the data but not the length, while the length counts the data
  // alone. An empty IEND is therefore 12 bytes: a length of 0, four type bytes and four CRC bytes.
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  return BigEndian(std::uint32_t(data.size())) + body + BigEndian(std::uint32_t(crc));
}

std::string Deflate(const std::string& data) {
  // compressBound gives the largest size the result can have, so the buffer cannot be too small.
  // compress2 then overwrites size with the length it really wrote.
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 9);
  // Without this cut the unused tail of zero bytes would end up inside the chunk and be counted in
  // its length.
  out.resize(size);
  return out;
}

// A PNG of 8-bit samples: rows given without filter bytes (filter 0 is added), optional palette
// and ICC profile.
std::string MakePng(std::uint32_t width, std::uint32_t height, int colorType,
                    const std::vector<std::string>& rows, const std::string& palette = {},
                    const std::string& profile = {}) {
  std::string png = "\x89PNG\r\n\x1A\n";
  std::string ihdr = BigEndian(width) + BigEndian(height);
  ihdr += char(8);
  ihdr += char(colorType);
  // Three zero bytes complete the 13-byte header: deflate compression, the standard filter set and
  // no interlacing.
  ihdr += std::string(3, '\0');
  png += Chunk("IHDR", ihdr);
  // The chunk data is a profile name, its terminating zero, compression method 0 and the deflated
  // profile. The length 6 is given because the literal would otherwise end at its first zero. PNG
  // wants this chunk before PLTE and IDAT.
  if (!profile.empty()) png += Chunk("iCCP", std::string("test\0\0", 6) + Deflate(profile));
  if (!palette.empty()) png += Chunk("PLTE", palette);
  std::string raw;
  // Each scan line starts with its filter type, so a row of two RGBA pixels takes 9 bytes before
  // compression.
  for (const std::string& row : rows) raw += '\0' + row;
  png += Chunk("IDAT", Deflate(raw));
  png += Chunk("IEND", "");
  return png;
}

// Writing leaves the position at the end, so it is set back to 0 for the reader. Tests that want
// another start move it afterwards.
TRef<TMemoryStream> PngStreamOf(const std::string& bytes) {
  auto s = MakeRef<TMemoryStream>();
  auto n = static_cast<std::int32_t>(bytes.size());
  if (n > 0) s->Write(bytes.data(), n, 0, n);
  s->SetPosition(0);
  return s;
}

// R, G, B, A bytes per pixel.
const std::vector<std::string> RgbaRows = {std::string("\x10\x20\x30\xFF\xF0\x80\x01\x80", 8),
                                           std::string("\x00\x00\x00\x00\xFE\xFD\xFC\x01", 8)};

class PngLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { InitImageLoaders(); }
};

TEST_F(PngLoaderTest, StraightAlphaRoundTrip) {
  TRef<TImage> image = LoadImageFromString(MakePng(2, 2, 6, RgbaRows), u"pic.png");
  ASSERT_TRUE(image);
  // The type of the store shows which loader accepted the bytes.
  ASSERT_TRUE(dynamic_cast<TPngBitmapStore*>(image->Store.Get()));
  EXPECT_EQ(image->Params.Size, (TSize{2, 2}));
  EXPECT_EQ(image->Params.PixelFormat, PixelFormatA8R8G8B8);
  EXPECT_FALSE(image->Store->ColorProfile);
  auto* bitmap = dynamic_cast<TSysBitmap*>(image->GetBitmap());
  ASSERT_TRUE(bitmap);
  // The colour structures list blue first, so the file's 10 20 30 FF compares as 30 20 10 FF.
  EXPECT_EQ(bitmap->View32(0)[0], (TFColorA{0x30, 0x20, 0x10, 0xFF}));
  // Colours must come through without being multiplied by alpha: red F0 at alpha 80 would
  // otherwise have dropped to about 78.
  EXPECT_EQ(bitmap->View32(0)[1], (TFColorA{0x01, 0x80, 0xF0, 0x80}));
  EXPECT_EQ(bitmap->View32(1)[0], (TFColorA{0, 0, 0, 0}));
  // The strictest case for straight alpha: at alpha 1, multiplied colours would all have shrunk to
  // about 1.
  EXPECT_EQ(bitmap->View32(1)[1], (TFColorA{0xFC, 0xFD, 0xFE, 0x01}));
  // The parsed PNG is dropped once level 0 exists; level 1 is halved from it.
  EXPECT_FALSE(static_cast<TPngBitmapStore*>(image->Store.Get())->Png);
  EXPECT_EQ(image->Store->GetBitmap(1)->Width, 1);
}

TEST_F(PngLoaderTest, RgbWithoutAlphaIsTwentyFourBit) {
  TRef<TImage> image =
      LoadImageFromString(MakePng(2, 1, 2, {std::string("\x01\x02\x03\xFA\xFB\xFC", 6)}), u"a.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.PixelFormat, PixelFormatR8G8B8);
  auto* bitmap = dynamic_cast<TSysBitmap*>(image->GetBitmap());
  ASSERT_TRUE(bitmap);
  // Without alpha a pixel takes three bytes, again blue first: 01 02 03 in the file reads as 3, 2,
  // 1.
  EXPECT_EQ(bitmap->View24(0)[0], (TFColor{3, 2, 1}));
  EXPECT_EQ(bitmap->View24(0)[1], (TFColor{0xFC, 0xFB, 0xFA}));
}

TEST_F(PngLoaderTest, EmbeddedProfileIsAttached) {
  const fs::path icc = TestDataDir() / "icc" / "compact" / "DisplayP3-v4.icc";
  if (!fs::exists(icc)) KYV_SKIP_MISSING("conformance data not found: " << icc);
  const std::string profile = ReadFileBytes(icc);
  // The three leading bytes make the PNG start at position 3, so a loader that read from the start
  // of the stream would fail here.
  auto stream = PngStreamOf("xyz" + MakePng(2, 2, 6, RgbaRows, {}, profile));
  stream->SetPosition(3);
  TRef<TBitmapStore> store = FindImageLoader(stream.Get(), u"d:\\p3.png", false, {});
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->ColorProfile);
  EXPECT_EQ(store->ColorProfile->Name, u"d:\\p3.png");
  // Comparing every byte shows that the profile was inflated whole and stored unchanged.
  EXPECT_EQ(std::string(store->ColorProfile->Data.begin(), store->ColorProfile->Data.end()),
            profile);
  EXPECT_EQ(store->GetBitmap(0)->Width, 2);
}

// The same PNG bytes are used under both names, so only the case of the extension can make the
// difference.
TEST_F(PngLoaderTest, OnlyTheExactBmpExtensionIsSniffed) {
  const std::string png = MakePng(2, 2, 6, RgbaRows);
  TRef<TImage> lower = LoadImageFromString(png, u"photo.bmp");
  ASSERT_TRUE(lower);
  EXPECT_TRUE(dynamic_cast<TPngBitmapStore*>(lower->Store.Get()));
  EXPECT_FALSE(LoadImageFromString(png, u"photo.BMP"));
}

TEST_F(PngLoaderTest, ConformanceGreyMatchesTheReference) {
  KYV_REQUIRE_TESTDATA("png/pngsuite-rgba8/basn0g08.rgba");
  const fs::path file = TestDataDir() / "png" / "pngsuite" / "basn0g08.png";
  TRef<TImage> image = LoadImageFromFile(std::u16string(file.u16string()));
  ASSERT_TRUE(image);
  const std::string rgba =
      ReadFileBytes(TestDataDir() / "png" / "pngsuite-rgba8" / "basn0g08.rgba");
  auto* bitmap = dynamic_cast<TSysBitmap*>(image->GetBitmap());
  ASSERT_TRUE(bitmap);
  // The reference has four bytes per pixel. Checking its size first keeps the index below inside
  // the string.
  ASSERT_EQ(rgba.size(), std::size_t(bitmap->Width) * bitmap->Height * 4);
  for (int y = 0; y < bitmap->Height; ++y)
    for (int x = 0; x < bitmap->Width; ++x) {
      // Pixels follow each other row by row: in a picture 32 wide, pixel (1, 2) starts at (2 * 32
      // + 1) * 4 = 260. The reference is in R, G, B, A order, hence q[2] first; its alpha has no
      // counterpart in the 24-bit bitmap.
      const char* q = &rgba[(std::size_t(y) * bitmap->Width + x) * 4];
      ASSERT_EQ(bitmap->View24(y)[x],
                (TFColor{std::uint8_t(q[2]), std::uint8_t(q[1]), std::uint8_t(q[0])}))
          << x << "," << y;
    }
}

TEST_F(PngLoaderTest, CorruptFilesAreDeclinedCleanly) {
  KYV_REQUIRE_TESTDATA("png/pngsuite");
  // The reader does not compare CRCs, so a file damaged only there still loads; every other
  // file is declined with the position put back, and none faults.
  int declined = 0;
  for (const auto& entry : fs::directory_iterator(TestDataDir() / "png" / "pngsuite")) {
    const std::string name = entry.path().filename().string();
    if (name[0] != 'x' || entry.path().extension() != ".png") continue;
    // With two bytes in front, a position put back to 2 can be told from a plain rewind to 0.
    auto stream = PngStreamOf("ab" + ReadFileBytes(entry.path()));
    stream->SetPosition(2);
    TRef<TBitmapStore> store = PngImageLoader(stream.Get(), u"x.png", false, {});
    // The loader was not given ownership, so whether it accepts or declines, the test's own
    // reference must be the one left.
    EXPECT_EQ(stream->RefCount(), 1) << name;
    if (store) {
      // Acceptance alone proves little, because pixels are made on request; level 0 must exist as
      // well.
      EXPECT_TRUE(store->GetBitmap(0)) << name;
      continue;
    }
    ++declined;
    EXPECT_EQ(stream->GetPosition(), 2) << name;
  }
  // Guards against a loop that matched no files and so checked nothing.
  EXPECT_GT(declined, 5);
  // A header of 20000 × 20000 (above 2^28 pixels) is refused before any image memory.
  auto huge = PngStreamOf(MakePng(20000, 20000, 6, {}));
  EXPECT_FALSE(PngImageLoader(huge.Get(), u"h.png", false, {}));
}

TEST_F(PngLoaderTest, UnconvertiblePixelsGiveABlankPictureAndOneLogLine) {
  // Palette of two colours, pixels that index entry 7.
  const std::string png =
      MakePng(3, 2, 3, {std::string("\x00\x01\x07", 3), std::string("\x07\x07\x07", 3)},
              std::string("\xFF\x00\x00\x00\xFF\x00", 6));
  std::vector<std::u16string> lines;
  auto* log = new TLog;
  log->OutputMethod = [&lines](const std::u16string& line) { lines.push_back(line); };
  SetLog(log);
  TRef<TImage> image = LoadImageFromString(png, u"broken.png");
  // The bitmap is requested while the test's log is still installed, so that messages from the
  // pixel conversion are collected too.
  TBitmap* level0 = image ? image->GetBitmap() : nullptr;
  // The log writes into the local vector, so it is taken down before the first ASSERT, which could
  // leave the test early.
  ResetLog();
  ASSERT_TRUE(image);
  auto* bitmap = dynamic_cast<TSysBitmap*>(level0);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->PixelFormat, image->Params.PixelFormat);
  EXPECT_EQ(bitmap->Width, 3);
  // The whole picture is blank, including the first two pixels, whose indexes 0 and 1 are valid.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(bitmap->View32(y)[x], (TFColorA{0, 0, 0, 0}));
  // The converter logs its own reason; the loader adds the one line that names the file.
  int naming = 0;
  for (const std::u16string& line : lines) naming += line.find(u"broken.png") != line.npos;
  EXPECT_EQ(naming, 1);
}

}  // namespace
}  // namespace kyv
