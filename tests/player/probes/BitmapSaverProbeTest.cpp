// Independent probes of the BMP writer: header fields and row layout computed by hand from the
// format, the three ways rows are taken (own rows, scan lines, generic pixel getters), refused
// formats, and the written file checked by `file` and ImageMagick.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "platform/os/WinPath.h"
#include "player/base/qxBitmapSaver.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::vector<std::uint8_t> Save(TBitmap* bitmap, bool* ok = nullptr) {
  auto stream = MakeRef<TMemoryStream>();
  bool result = SaveBitmapToStream(bitmap, stream.Get());
  if (ok) *ok = result;
  std::vector<std::uint8_t> bytes(stream->Buffer().begin(),
                                  stream->Buffer().begin() + stream->GetSize());
  return bytes;
}

// The headers a w x h picture of bpp bits must carry.
void ExpectHeaders(const std::vector<std::uint8_t>& b, int w, int h, int bpp) {
  std::uint32_t row = (static_cast<std::uint32_t>(w) * (bpp / 8) + 3) / 4 * 4;
  ASSERT_EQ(b.size(), 54 + row * h);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(U32(b, 2), 54 + row * h);
  EXPECT_EQ(U32(b, 6), 0u);
  EXPECT_EQ(U32(b, 10), 54u);
  EXPECT_EQ(U32(b, 14), 40u);
  EXPECT_EQ(U32(b, 18), static_cast<std::uint32_t>(w));
  EXPECT_EQ(U32(b, 22), static_cast<std::uint32_t>(h));
  EXPECT_EQ(U16(b, 26), 1);
  EXPECT_EQ(U16(b, 28), bpp);
  EXPECT_EQ(U32(b, 30), 0u);
  EXPECT_EQ(U32(b, 34), row * h);
  for (std::size_t at = 38; at < 54; at += 4) EXPECT_EQ(U32(b, at), 0u) << "offset " << at;
}

// Pixel (x, y) of the test pictures, as bytes in memory order.
std::uint8_t Byte(int x, int y, int i) {
  return static_cast<std::uint8_t>(16 * y + 4 * x + i + 1);
}

TRef<TDirectBitmap> MakeDirect(int w, int h, TPixelFormat* format) {
  auto bmp = MakeRef<TDirectBitmap>(w, h, format);
  int bpp = format->BytesPerPixel;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = nullptr;
      if (bpp == 2) p = reinterpret_cast<std::uint8_t*>(&bmp->Rows16[y][x]);
      if (bpp == 3) p = reinterpret_cast<std::uint8_t*>(&bmp->Rows24[y][x]);
      if (bpp == 4) p = reinterpret_cast<std::uint8_t*>(&bmp->Rows32[y][x]);
      for (int i = 0; i < bpp; ++i) p[i] = Byte(x, y, i);
    }
  return bmp;
}

// Rows bottom first, pixels in memory order, zero padding.
void ExpectRows(const std::vector<std::uint8_t>& b, int w, int h, int bpp) {
  std::size_t row = (static_cast<std::size_t>(w) * bpp + 3) / 4 * 4;
  for (int r = 0; r < h; ++r) {
    int y = h - 1 - r;
    std::size_t at = 54 + r * row;
    for (int x = 0; x < w; ++x)
      for (int i = 0; i < bpp; ++i)
        EXPECT_EQ(b[at + x * bpp + i], Byte(x, y, i)) << "x " << x << " y " << y << " byte " << i;
    for (std::size_t p = w * bpp; p < row; ++p) EXPECT_EQ(b[at + p], 0) << "padding, y " << y;
  }
}

TEST(BitmapSaverProbe, DirectBitmapsOfEachPixelSize) {
  struct Case {
    TPixelFormat* Format;
    int W, H, Bpp;
    std::size_t FileSize;  // by hand
  };
  const Case cases[] = {
      {PixelFormatR8G8B8, 3, 2, 24, 78},    // rows of 9 + 3 bytes, image size 24
      {PixelFormatA8R8G8B8, 3, 2, 32, 78},  // no padding: 54 + 4*3*2
      {PixelFormatA8R8G8B8, 5, 3, 32, 114},
      {PixelFormatR5G6B5, 3, 2, 16, 70},  // rows of 6 + 2 bytes
      {PixelFormatR8G8B8, 1, 1, 24, 58},
      {PixelFormatR8G8B8, 4, 3, 24, 90},  // 12 bytes a row, no padding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + "x" + std::to_string(c.Bpp));
    ASSERT_NE(c.Format, nullptr);
    auto bmp = MakeDirect(c.W, c.H, c.Format);
    bool ok = false;
    std::vector<std::uint8_t> b = Save(bmp.Get(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(b.size(), c.FileSize);
    ExpectHeaders(b, c.W, c.H, c.Bpp);
    if (b.size() == c.FileSize) ExpectRows(b, c.W, c.H, c.Bpp / 8);
  }
}

TEST(BitmapSaverProbe, ScanLineBitmapWithBottomUpMemory) {
  // 3 x 2, 24 bits, rows stored bottom-up with a pitch of 12: row 0 of the picture lies last.
  const int w = 3, h = 2, pitch = 12;
  std::vector<std::uint8_t> memory(pitch * h, 0xEE);
  TScanLines lines(h);
  for (int y = 0; y < h; ++y) {
    lines[y] = memory.data() + (h - 1 - y) * pitch;
    for (int x = 0; x < w; ++x)
      for (int i = 0; i < 3; ++i) lines[y][x * 3 + i] = Byte(x, y, i);
  }
  auto bmp = MakeRef<TSysBitmap>(TPoint{w, h}, PixelFormatR8G8B8, lines, -pitch);
  std::vector<std::uint8_t> b = Save(bmp.Get());
  ExpectHeaders(b, w, h, 24);
  if (b.size() == 78) ExpectRows(b, w, h, 3);  // padding is zero, not the 0xEE in memory
}

// A bitmap that is neither kind: only its generic getters give pixels.
class GetterOnlyBitmap : public TBitmap {
 public:
  GetterOnlyBitmap(int w, int h, TPixelFormat* format) {
    Width = w;
    Height = h;
    PixelFormat = format;
  }
  std::int32_t GetPixels(std::span<std::uint8_t>, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t) override {
    ADD_FAILURE() << "byte getter used";
    return 0;
  }
  void GetPixels8(std::span<std::uint8_t>, std::int32_t, std::int32_t, std::int32_t,
                  std::int32_t) override {
    ADD_FAILURE() << "8-bit getter used";
  }
  void GetPixels16(std::span<std::uint16_t> buf, std::int32_t pos, std::int32_t x, std::int32_t y,
                   std::int32_t count) override {
    for (int i = 0; i < count; ++i)
      buf[pos + i] = static_cast<std::uint16_t>(Byte(x + i, y, 0) | Byte(x + i, y, 1) << 8);
  }
  void GetPixels24(std::span<TFColor> buf, std::int32_t pos, std::int32_t x, std::int32_t y,
                   std::int32_t count) override {
    for (int i = 0; i < count; ++i)
      buf[pos + i] = TFColor{Byte(x + i, y, 0), Byte(x + i, y, 1), Byte(x + i, y, 2)};
  }
  void GetPixels32(std::span<TFColorA> buf, std::int32_t pos, std::int32_t x, std::int32_t y,
                   std::int32_t count) override {
    for (int i = 0; i < count; ++i) {
      std::uint8_t* p = reinterpret_cast<std::uint8_t*>(&buf[pos + i]);
      for (int k = 0; k < 4; ++k) p[k] = Byte(x + i, y, k);
    }
  }
};

TEST(BitmapSaverProbe, GenericBitmapsThroughTheirGetters) {
  struct Case {
    TPixelFormat* Format;
    int W, H, Bpp;
  };
  const Case cases[] = {{PixelFormatR8G8B8, 3, 2, 24},
                        {PixelFormatA8R8G8B8, 2, 3, 32},
                        {PixelFormatR5G6B5, 3, 3, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bpp);
    auto bmp = MakeRef<GetterOnlyBitmap>(c.W, c.H, c.Format);
    bool ok = false;
    std::vector<std::uint8_t> b = Save(bmp.Get(), &ok);
    EXPECT_TRUE(ok);
    ExpectHeaders(b, c.W, c.H, c.Bpp);
    std::size_t row = (static_cast<std::size_t>(c.W) * (c.Bpp / 8) + 3) / 4 * 4;
    if (b.size() == 54 + row * c.H) ExpectRows(b, c.W, c.H, c.Bpp / 8);
  }
}

TEST(BitmapSaverProbe, RefusedInputsWriteNothing) {
  auto stream = MakeRef<TMemoryStream>();
  auto gray = MakeRef<TDirectBitmap>(4, 4, PixelFormatY8);
  EXPECT_FALSE(SaveBitmapToStream(gray.Get(), stream.Get()));
  EXPECT_EQ(stream->GetSize(), 0);
  EXPECT_FALSE(SaveBitmapToStream(nullptr, stream.Get()));
  EXPECT_EQ(stream->GetSize(), 0);
  auto rgb = MakeDirect(2, 2, PixelFormatR8G8B8);
  EXPECT_FALSE(SaveBitmapToStream(rgb.Get(), nullptr));

  // A file that cannot be created is a false answer, not an exception.
  kyvtest::TempDir dir;
  std::u16string missing = win::UnixPathToWin((dir / "no/such/folder/x.bmp").string());
  EXPECT_FALSE(SaveBitmapToFile(rgb.Get(), missing));
  EXPECT_FALSE(SaveBitmapToFile(gray.Get(), win::UnixPathToWin((dir / "gray.bmp").string())));
}

// Counts what is written and refuses everything past 1 MiB, so a writer that does not refuse a
// huge picture fails fast instead of writing gigabytes.
class CappedStream : public TStream {
 public:
  std::int64_t Written = 0;
  std::int64_t GetPosition() override { return Written; }
  void SetPosition(std::int64_t) override {}
  std::int64_t GetSize() override { return Written; }
  void SetSize(std::int64_t) override {}
  std::int32_t Read(void*, std::int32_t, std::int32_t, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t, std::int32_t, std::int32_t count) override {
    if (Written + count > (1 << 20)) return 0;
    Written += count;
    return count;
  }
};

TEST(BitmapSaverProbe, PicturesBeyondTheFormatsSizesAreRefused) {
  // Image sizes past 2^32 - 54 bytes cannot be written into the 32-bit size fields.
  struct Case {
    int W, H;
    TPixelFormat* Format;
  };
  const Case cases[] = {{70000, 70000, PixelFormatA8R8G8B8},
                        {1 << 30, 2, PixelFormatA8R8G8B8},
                        {65536, 32768, PixelFormatR8G8B8},
                        {0x7FFFFFFF, 1, PixelFormatR5G6B5}};
  for (const Case& c : cases) {
    auto bmp = MakeRef<GetterOnlyBitmap>(c.W, c.H, c.Format);
    auto stream = MakeRef<CappedStream>();
    bool ok = true;
    EXPECT_NO_THROW(ok = SaveBitmapToStream(bmp.Get(), stream.Get())) << c.W << "x" << c.H;
    EXPECT_FALSE(ok) << c.W << "x" << c.H;
    EXPECT_EQ(stream->Written, 0) << c.W << "x" << c.H;
  }
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(BitmapSaverProbe, OutsideReadersAcceptTheFile) {
  KYV_REQUIRE_TOOL("file");
  KYV_REQUIRE_TOOL("identify");
  KYV_REQUIRE_TOOL("convert");
  kyvtest::TempDir dir;
  // 3 x 2, 24 bits: top row red, green, blue; bottom row white, black, grey 0x808080.
  auto bmp = MakeRef<TDirectBitmap>(3, 2, PixelFormatR8G8B8);
  const TFColor colors[2][3] = {{{0, 0, 255}, {0, 255, 0}, {255, 0, 0}},
                                {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) bmp->Rows24[y][x] = colors[y][x];
  std::filesystem::path file = dir / "slide.bmp";
  ASSERT_TRUE(SaveBitmapToFile(bmp.Get(), win::UnixPathToWin(file.string())));
  EXPECT_EQ(std::filesystem::file_size(file), 78u);

  std::string kind = Shell("file -b '" + file.string() + "'");
  EXPECT_NE(kind.find("PC bitmap"), std::string::npos) << kind;
  EXPECT_NE(kind.find("3 x 2 x 24"), std::string::npos) << kind;
  EXPECT_NE(kind.find("image size 24"), std::string::npos) << kind;

  // A 40-byte information header is what ImageMagick calls a version 3 BMP.
  EXPECT_EQ(Shell("identify -format '%m %w %h' '" + file.string() + "'"), "BMP3 3 2");

  // ImageMagick lists pixels top row first.
  std::string pixels = Shell("convert '" + file.string() + "' -depth 8 txt:- | tail -n +2");
  const char* want[] = {"0,0: (255,0,0)",     "1,0: (0,255,0)", "2,0: (0,0,255)",
                        "0,1: (255,255,255)", "1,1: (0,0,0)",   "2,1: (128,128,128)"};
  for (const char* w : want) EXPECT_NE(pixels.find(w), std::string::npos) << w << "\n" << pixels;
}

}  // namespace
}  // namespace kyv
