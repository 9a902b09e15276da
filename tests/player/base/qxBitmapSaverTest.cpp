/*
 * Checks the BMP writer at byte level, then through other programs. Patterned fills a bitmap with
 * a formula, Saved turns it into the bytes of a file, and the first test recomputes the same
 * formula to check headers, row order and padding. That output is then the yardstick for the other
 * bitmap classes, which must give identical bytes. The remaining tests cover refused input,
 * failing writes, and what the outside tools file, identify and convert read back from a saved
 * file.
 */
#include "player/base/qxBitmapSaver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace kyv;

namespace {

// Reads four bytes, lowest first, as BMP headers store them. Each char goes through uint8_t
// because a signed char of 0x80 or more would set the high bits of the result. The top byte is
// widened to unsigned before the shift by 24, so it cannot run into an int's sign bit.
std::uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::uint32_t U16(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}

// A direct bitmap whose every pixel byte differs: byte c of pixel (x, y) holds
// 1 + y * 37 + x * 5 + c.
TRef<TDirectBitmap> Patterned(std::int32_t w, std::int32_t h, TPixelFormat* format) {
  // The format must have 2, 3 or 4 bytes per pixel: anything that is not 2 or 3 is taken from
  // Rows32.
  auto bmp = MakeRef<TDirectBitmap>(w, h, format);
  const std::int32_t bpp = format->BytesPerPixel;
  for (std::int32_t y = 0; y < h; ++y) {
    auto* row =
        reinterpret_cast<std::uint8_t*>(bpp == 2   ? static_cast<void*>(bmp->Rows16[y].data())
                                        : bpp == 3 ? static_cast<void*>(bmp->Rows24[y].data())
                                                   : static_cast<void*>(bmp->Rows32[y].data()));
    // Here i counts bytes along the row, so i / bpp is the pixel and i % bpp the byte within it.
    // In a 24-bit bitmap the first byte of pixel (2, 1) is 1 + 37 + 10 + 0 = 48. The leading 1
    // keeps the small test bitmaps free of zero bytes, so padding cannot be mistaken for pixels.
    for (std::int32_t i = 0; i < w * bpp; ++i)
      row[i] = static_cast<std::uint8_t>(1 + y * 37 + (i / bpp) * 5 + i % bpp);
  }
  return bmp;
}

// A failed save is recorded but does not stop here, so callers get whatever reached the stream and
// compare that.
std::string Saved(TBitmap* bitmap) {
  auto stream = MakeRef<TStringStream>();
  EXPECT_TRUE(SaveBitmapToStream(bitmap, stream.Get()));
  return stream->DataString();
}

// A bitmap of none of the library's own classes: rows only through the generic getters.
class TGenericBitmap : public TBitmap {
 public:
  // Copies size and format so that it describes the same picture as the source; the pixels stay in
  // the source, which FSource keeps referenced.
  explicit TGenericBitmap(TDirectBitmap* source) : FSource(source) {
    Width = source->Width;
    Height = source->Height;
    PixelFormat = source->PixelFormat;
  }
  std::int32_t GetPixels(std::span<std::uint8_t>, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t) override {
    // Being called at all fails the test: the saver has to pick the getter that matches the 16, 24
    // or 32-bit format.
    ADD_FAILURE() << "byte rows are not asked for";
    return 0;
  }
  void GetPixels8(std::span<std::uint8_t>, std::int32_t, std::int32_t, std::int32_t,
                  std::int32_t) override {
    ADD_FAILURE() << "8-bit rows are not asked for";
  }
  void GetPixels16(std::span<std::uint16_t> b, std::int32_t p, std::int32_t x, std::int32_t y,
                   std::int32_t n) override {
    FSource->GetPixels16(b, p, x, y, n);
  }
  void GetPixels24(std::span<TFColor> b, std::int32_t p, std::int32_t x, std::int32_t y,
                   std::int32_t n) override {
    FSource->GetPixels24(b, p, x, y, n);
  }
  void GetPixels32(std::span<TFColorA> b, std::int32_t p, std::int32_t x, std::int32_t y,
                   std::int32_t n) override {
    FSource->GetPixels32(b, p, x, y, n);
  }

 private:
  TRef<TDirectBitmap> FSource;
};

// Takes at most Limit bytes, then reports short writes.
class TShortStream : public TStringStream {
 public:
  std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                     std::int32_t count) override {
    // A write that would take the stream past 20 bytes stores nothing and reports 0. A BMP with
    // its 54 header bytes can never fit, so a save fails however it is divided into writes.
    if (GetSize() + count > 20) return 0;
    return TStringStream::Write(buffer, length, offset, count);
  }
};

}  // namespace

TEST(BitmapSaver, HeadersRowsAndPadding) {
  // Rows are rounded up to a multiple of 4 bytes, and the file is 54 header bytes plus all rows.
  // Three 16-bit pixels take 6 bytes, padded to 8, so two rows give 54 + 16 = 70.
  const struct {
    TPixelFormat* format;
    std::int32_t w, h;
    std::uint32_t bits, rowSize, fileSize;
  } cases[] = {
      {PixelFormatR8G8B8, 3, 2, 24, 12, 78},  // 9 pixel bytes + 3 zeros
      {PixelFormatA8R8G8B8, 3, 2, 32, 12, 78},
      {PixelFormatA8R8G8B8, 5, 3, 32, 20, 54 + 60},  // no padding for 32 bits
      {PixelFormatR5G6B5, 3, 2, 16, 8, 54 + 16},
      {PixelFormatR8G8B8, 1, 1, 24, 4, 58},
      {PixelFormatR8G8B8, 4, 1, 24, 12, 66},  // 12 bytes, already a multiple of 4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    auto bmp = Patterned(c.w, c.h, c.format);
    const std::string f = Saved(bmp.Get());
    // Fatal on purpose: the checks below index into the string by offsets that hold only for the
    // full size.
    ASSERT_EQ(f.size(), c.fileSize);
    EXPECT_EQ(f.substr(0, 2), "BM");
    EXPECT_EQ(U32(f, 2), c.fileSize);
    EXPECT_EQ(U32(f, 6), 0u);
    // Pixels start right after the 14-byte file header and the 40-byte info header.
    EXPECT_EQ(U32(f, 10), 54u);
    EXPECT_EQ(U32(f, 14), 40u);
    EXPECT_EQ(U32(f, 18), static_cast<std::uint32_t>(c.w));
    // A positive height is what tells readers that the rows are stored bottom first.
    EXPECT_EQ(U32(f, 22), static_cast<std::uint32_t>(c.h));
    EXPECT_EQ(U16(f, 26), 1u);
    EXPECT_EQ(U16(f, 28), c.bits);
    EXPECT_EQ(U32(f, 30), 0u);
    EXPECT_EQ(U32(f, 34), c.rowSize * c.h);
    for (std::size_t at = 38; at < 54; at += 4) EXPECT_EQ(U32(f, at), 0u) << at;
    const std::uint32_t pixelBytes = c.w * c.bits / 8;
    for (std::int32_t r = 0; r < c.h; ++r) {
      // With two rows, r = 0 gives y = 1, so the byte at offset 54 is 1 + 37 = 38.
      const std::int32_t y = c.h - 1 - r;  // the file starts with the bottom row
      for (std::uint32_t i = 0; i < c.rowSize; ++i) {
        // The formula from Patterned for pixel bytes, zero for the padding: in a 12-byte row of
        // three 24-bit pixels, bytes 9 to 11.
        const std::uint8_t want =
            i < pixelBytes
                ? static_cast<std::uint8_t>(1 + y * 37 + (i / (c.bits / 8)) * 5 + i % (c.bits / 8))
                : 0;
        ASSERT_EQ(static_cast<std::uint8_t>(f[54 + r * c.rowSize + i]), want) << r << " " << i;
      }
    }
  }
}

// System bitmaps (over any memory) and bitmaps of other classes give the same file.
TEST(BitmapSaver, EveryBitmapClassGivesTheSameFile) {
  // One format for each pixel size, so each of the three row getters of TGenericBitmap is used.
  for (TPixelFormat* format : {PixelFormatR5G6B5, PixelFormatR8G8B8, PixelFormatA8R8G8B8}) {
    auto direct = Patterned(5, 3, format);
    const std::string want = Saved(direct.Get());
    auto sys = CreateSysBitmap(5, 3, format);
    sys->CopyFrom(direct.Get());
    EXPECT_EQ(Saved(sys.Get()), want) << format->BitsPerPixel;
    auto generic = MakeRef<TGenericBitmap>(direct.Get());
    EXPECT_EQ(Saved(generic.Get()), want) << format->BitsPerPixel;
  }
}

// Unsupported or null arguments are answered with false before a single byte is written, while a
// stream that stops accepting data raises an exception.
TEST(BitmapSaver, RefusalsAndWriteErrors) {
  auto stream = MakeRef<TStringStream>();
  auto gray = MakeRef<TDirectBitmap>(4, 4, PixelFormatY8);
  auto rgb = Patterned(3, 2, PixelFormatR8G8B8);
  EXPECT_FALSE(SaveBitmapToStream(gray.Get(), stream.Get()));
  EXPECT_FALSE(SaveBitmapToStream(nullptr, stream.Get()));
  EXPECT_FALSE(SaveBitmapToStream(rgb.Get(), nullptr));
  EXPECT_EQ(stream->GetSize(), 0);

  auto shortStream = MakeRef<TShortStream>();
  EXPECT_THROW(SaveBitmapToStream(rgb.Get(), shortStream.Get()), EStreamWriteError);

  kyvtest::TempDir dir;
  // A folder that does not exist makes the save return false rather than throw.
  EXPECT_FALSE(SaveBitmapToFile(rgb.Get(), win::UnixPathToWin((dir / "missing/x.bmp").string())));
  // An unsupported format still leaves the created, empty file.
  const auto grayFile = dir / "gray.bmp";
  EXPECT_FALSE(SaveBitmapToFile(gray.Get(), win::UnixPathToWin(grayFile.string())));
  EXPECT_TRUE(std::filesystem::exists(grayFile));
  EXPECT_EQ(std::filesystem::file_size(grayFile), 0u);
}

// Readers outside the project take the file as written, pixel for pixel.
TEST(BitmapSaver, OutsideReadersAgree) {
  KYV_REQUIRE_TOOL("file");
  KYV_REQUIRE_TOOL("identify");
  KYV_REQUIRE_TOOL("convert");
  kyvtest::TempDir dir;
  const auto path = dir / "slide.bmp";
  auto bmp = MakeRef<TDirectBitmap>(3, 2, PixelFormatR8G8B8);
  // Top row red, green, blue; bottom row white, black, a grey-violet.
  const TFColor pixels[2][3] = {{{0, 0, 255}, {0, 255, 0}, {255, 0, 0}},
                                {{255, 255, 255}, {0, 0, 0}, {200, 100, 150}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) bmp->Rows24[y][x] = pixels[y][x];
  ASSERT_TRUE(SaveBitmapToFile(bmp.Get(), win::UnixPathToWin(path.string())));
  // 54 header bytes and two rows of 12.
  EXPECT_EQ(std::filesystem::file_size(path), 78u);

  const std::string kind = kyvtest::RunCommand("file -b '" + path.string() + "'");
  EXPECT_NE(kind.find("PC bitmap"), std::string::npos) << kind;
  EXPECT_NE(kind.find("3 x 2 x 24"), std::string::npos) << kind;
  EXPECT_NE(kind.find("image size 24"), std::string::npos) << kind;

  EXPECT_EQ(kyvtest::RunCommand("identify -format '%m %w %h' '" + path.string() + "'"),
            "BMP3 3 2");  // a version 3 (40-byte header) BMP
  const std::string rgb = kyvtest::RunCommand("convert '" + path.string() + "' -depth 8 rgb:-");
  // Six pixels of three bytes, without row padding; the size must hold before the loop indexes the
  // string.
  ASSERT_EQ(rgb.size(), 18u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // The raw output runs from the top row down, so the reader has already undone the
      // bottom-first order. Pixel (2, 1) starts at (1 * 3 + 2) * 3 = 15.
      const std::size_t at = (y * 3 + x) * 3;
      // Raw output has red first, whereas the initialisers above list blue first, so the fields
      // are compared by name: {200, 100, 150} comes back as 150, 100, 200.
      EXPECT_EQ(static_cast<std::uint8_t>(rgb[at]), pixels[y][x].R) << x << "," << y;
      EXPECT_EQ(static_cast<std::uint8_t>(rgb[at + 1]), pixels[y][x].G) << x << "," << y;
      EXPECT_EQ(static_cast<std::uint8_t>(rgb[at + 2]), pixels[y][x].B) << x << "," << y;
    }
}
