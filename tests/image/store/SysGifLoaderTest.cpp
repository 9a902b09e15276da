#include "image/store/SysGifLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImageLoaders.h"
#include "image/store/qxImageTags.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
using kyvtest::ReadFileBytes;
using kyvtest::TestDataDir;

std::string Le16(std::uint32_t v) {
  return {char(v), char(v >> 8)};
}

// Palette index → colour of the test files: index i is (red i, green 255 − i, blue 7).
TFColorA Colour(int index) {
  return {7, std::uint8_t(255 - index), std::uint8_t(index), 255};
}
constexpr int Clear = 255;  // the transparent index of frames that have one

struct Frame {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<std::uint8_t> Indexes;  // rows top first
  int DelayCs = 0;
  int Disposal = 0;
  bool Transparent = false;
  // When set, the frame's image data (sub-blocks) as they stand, in place of Indexes coded.
  std::string Lzw = {};
};

Frame Filled(int left, int top, int width, int height, int index, int delay = 0, int disposal = 0) {
  return {
      left,  top,     width, height, std::vector<std::uint8_t>(std::size_t(width) * height, index),
      delay, disposal};
}

// LZW data that codes every pixel as a literal: 9-bit codes, a clear code every 200 pixels so
// the code size never grows.
std::string LiteralLzw(const std::vector<std::uint8_t>& indexes) {
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  auto put = [&](int code) {
    buffer |= std::uint32_t(code) << bits;
    bits += 9;
    while (bits >= 8) {
      bytes += char(buffer & 0xFF);
      buffer >>= 8;
      bits -= 8;
    }
  };
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (i % 200 == 0) put(256);
    put(indexes[i]);
  }
  put(257);
  if (bits > 0) bytes += char(buffer & 0xFF);
  std::string blocks;
  for (std::size_t i = 0; i < bytes.size(); i += 255) {
    const std::string part = bytes.substr(i, 255);
    blocks += char(part.size()) + part;
  }
  return blocks + '\0';
}

// A GIF89a with a 256-colour global table; loop: −1 none, else the NETSCAPE loop count.
std::string MakeGif(int width, int height, const std::vector<Frame>& frames, int loop = -1) {
  std::string gif = "GIF89a" + Le16(width) + Le16(height) + char(0xF7) + '\0' + '\0';
  for (int i = 0; i < 256; ++i) {
    const TFColorA c = Colour(i);
    gif += {char(c.R), char(c.G), char(c.B)};
  }
  if (loop >= 0) gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16) + Le16(loop) + '\0';
  for (const Frame& f : frames) {
    gif += std::string("\x21\xF9\x04", 3) + char(f.Disposal << 2 | (f.Transparent ? 1 : 0)) +
           Le16(f.DelayCs) + char(Clear) + '\0';
    gif += ',' + Le16(f.Left) + Le16(f.Top) + Le16(f.Width) + Le16(f.Height) + '\0';
    gif += char(8) + (f.Lzw.empty() ? LiteralLzw(f.Indexes) : f.Lzw);
  }
  return gif + ';';
}

TRef<TMemoryStream> GifStreamOf(const std::string& bytes) {
  auto s = MakeRef<TMemoryStream>();
  auto n = static_cast<std::int32_t>(bytes.size());
  if (n > 0) s->Write(bytes.data(), n, 0, n);
  s->SetPosition(0);
  return s;
}

TFColorA Pixel(TBitmapStore* store, int x, int y) {
  auto* b =
      dynamic_cast<TSysBitmap*>(store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
  return b->View32(y)[x];
}

class GifLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { InitImageLoaders(); }
};

TEST_F(GifLoaderTest, AtlasOfThreeFramesWithTheirTimes) {
  const std::string gif = MakeGif(
      10, 10, {Filled(0, 0, 10, 10, 1, 0), Filled(0, 0, 10, 10, 2, 20), Filled(0, 0, 10, 10, 3, 5)},
      0);
  TRef<TImage> image = LoadImageFromString(gif, u"anim.gif|framesatlas");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.Size, (TSize{30, 10}));
  auto* tag = image->Store->FindTag<TTilesTag>();
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 3);
  EXPECT_EQ(tag->Columns, 3);
  EXPECT_EQ(tag->Rows, 1);
  EXPECT_EQ(tag->TileWidth, 10);
  EXPECT_EQ(tag->TileHeight, 10);
  EXPECT_EQ(tag->FrameTimes.ToString(), "50,200,50");
  EXPECT_EQ(tag->TotalTime, 300);
  EXPECT_EQ(tag->FrameTime, 100);
  EXPECT_EQ(tag->LoopCount, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Pixel(image->Store.Get(), 10 * i + 4, 6), Colour(i + 1));

  // The same file under ".gif" is its first frame alone.
  TRef<TImage> first = LoadImageFromString(gif, u"anim.gif");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Params.Size, (TSize{10, 10}));
  EXPECT_FALSE(first->Store->FindTag<TTilesTag>());
  TRef<TImage> named = LoadImageFromString(gif, u"anim.gif_first_frame");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->Params.Size, (TSize{10, 10}));
}

TEST_F(GifLoaderTest, SingleFrameWithoutLoopingIsNoAtlas) {
  TRef<TImage> image =
      LoadImageFromString(MakeGif(4, 3, {Filled(0, 0, 4, 3, 9)}), u"still.gif|framesatlas");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.Size, (TSize{4, 3}));
  EXPECT_FALSE(image->Store->FindTag<TTilesTag>());
  EXPECT_EQ(Pixel(image->Store.Get(), 3, 2), Colour(9));
}

TEST_F(GifLoaderTest, DisposalMethodsComposeTheCells) {
  // 4 × 1 screen. Frame 0: all index 10 (kept, method 1). Frame 1: index 11 in columns 1-2,
  // method 2. Frame 2: index 12 at column 0 only, transparent elsewhere (1 × 1 plus clear
  // pixels), method 3. Frame 3: index 13 at column 3 only.
  Frame f2 = Filled(0, 0, 4, 1, Clear, 0, 3);
  f2.Indexes[0] = 12;
  f2.Transparent = true;
  Frame f3 = Filled(0, 0, 4, 1, Clear, 0, 0);
  f3.Indexes[3] = 13;
  f3.Transparent = true;
  const std::string gif =
      MakeGif(4, 1, {Filled(0, 0, 4, 1, 10, 0, 1), Filled(1, 0, 2, 1, 11, 0, 2), f2, f3}, 0);
  TRef<TImage> image = LoadImageFromString(gif, u"d.gif|framesatlas");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->Params.Size, (TSize{16, 1}));
  TBitmapStore* s = image->Store.Get();
  // A transparent pixel of a frame keeps the table's colour with alpha 0.
  TFColorA none = Colour(Clear);
  none.A = 0;
  const std::vector<TFColorA> expected = {
      // cell 0: frame 0
      Colour(10), Colour(10), Colour(10), Colour(10),
      // cell 1: frame 1 over frame 0 (method 1 keeps it)
      Colour(10), Colour(11), Colour(11), Colour(10),
      // cell 2: frame 1's rectangle cleared (method 2), outside it the composite stays
      Colour(12), none, none, Colour(10),
      // cell 3: restored to the last kept frame (frame 0, method 1)
      Colour(10), Colour(10), Colour(10), Colour(13)};
  for (int x = 0; x < 16; ++x) EXPECT_EQ(Pixel(s, x, 0), expected[x]) << "column " << x;
}

TEST_F(GifLoaderTest, FramesOutsideTheScreenStayInTheirCell) {
  // Frame 0 covers columns 2-5 of a 4-wide screen: columns 4 and 5 are not shown, and cell 1
  // shows only frame 1 (clear) over frame 0's visible part.
  Frame f1 = Filled(0, 0, 4, 1, Clear, 0, 0);
  f1.Transparent = true;
  const std::string gif = MakeGif(4, 1, {Filled(2, 0, 4, 1, 20), f1}, 0);
  TRef<TImage> image = LoadImageFromString(gif, u"o.gif|framesatlas");
  ASSERT_TRUE(image);
  const TFColorA none{0, 0, 0, 0};
  const std::vector<TFColorA> expected = {none, none, Colour(20), Colour(20),
                                          none, none, Colour(20), Colour(20)};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(image->Store.Get(), x, 0), expected[x]) << x;
}

TEST_F(GifLoaderTest, AtlasStopsAtItsPixelLimit) {
  // 1000 × 1000 screen, 100 one-pixel frames: 52 fit into 52,428,800 pixels.
  std::vector<Frame> frames;
  for (int i = 0; i < 100; ++i) frames.push_back(Filled(i, i, 1, 1, i));
  TRef<TImage> image = LoadImageFromString(MakeGif(1000, 1000, frames, 0), u"big.gif|framesatlas");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.Size, (TSize{52000, 1000}));
  auto* tag = image->Store->FindTag<TTilesTag>();
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 52);
  EXPECT_EQ(Pixel(image->Store.Get(), 51 * 1000 + 51, 51), Colour(51));
}

// A frame that can be passed over but not decoded (its code size is out of range) ends the
// animation there: the atlas holds the frames before it, composed as usual.
TEST_F(GifLoaderTest, FrameThatFailsToDecodeEndsTheAtlas) {
  Frame broken = Filled(0, 0, 10, 10, 4);
  broken.Lzw = std::string("\x03\xAB\xCD\xEF\x00", 5);
  Frame hole = Filled(2, 2, 3, 3, Clear, 0, 1);
  hole.Transparent = true;
  std::string gif =
      MakeGif(10, 10, {Filled(0, 0, 10, 10, 1, 0, 1), hole, broken, Filled(0, 0, 10, 10, 5)}, 0);
  const std::size_t at = gif.find(std::string("\x08\x03\xAB\xCD\xEF", 5));
  ASSERT_NE(at, std::string::npos);
  gif[at] = 12;
  TRef<TImage> image = LoadImageFromString(gif, u"cut.gif|framesatlas");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.Size, (TSize{20, 10}));
  auto* tag = image->Store->FindTag<TTilesTag>();
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 2);
  EXPECT_EQ(tag->FrameTimes.ToString(), "50,50");
  EXPECT_EQ(Pixel(image->Store.Get(), 3, 3), Colour(1));
  EXPECT_EQ(Pixel(image->Store.Get(), 13, 3), Colour(1));  // the hole shows the first frame
}

TEST_F(GifLoaderTest, FramesLargerThanTheScreenCountAgainstThePixelLimit) {
  // A 2 × 2 screen with frames of 6000 × 6000 whose data ends after one pixel (codes clear, 9,
  // then one past the table): the first frame holds 36,000,000 pixels, a second would pass
  // 52,428,800, so reading stops.
  Frame huge{0, 0, 6000, 6000, {}, 0, 1};
  huge.Lzw = std::string("\x04\x00\x13\xFC\x07\x00", 6);
  TRef<TImage> image =
      LoadImageFromString(MakeGif(2, 2, {huge, huge, huge}, 0), u"huge.gif|framesatlas");
  ASSERT_TRUE(image);
  auto* tag = image->Store->FindTag<TTilesTag>();
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 1);
  EXPECT_EQ(image->Params.Size, (TSize{2, 2}));
  EXPECT_EQ(Pixel(image->Store.Get(), 0, 0), Colour(9));
}

TEST_F(GifLoaderTest, NotAGifIsDeclined) {
  for (const char* bytes : {"GIF88a.......", "", "PNG"}) {
    auto stream = GifStreamOf(std::string("12") + bytes);
    stream->SetPosition(2);
    EXPECT_FALSE(GifImageLoader(stream.Get(), u"n.gif", true, {})) << bytes;
    EXPECT_EQ(stream->GetPosition(), 2);
    EXPECT_EQ(stream->RefCount(), 1);
  }
}

TEST_F(GifLoaderTest, FirstFramesOfConformanceFilesMatchTheirRenders) {
  KYV_REQUIRE_TESTDATA("gif");
  int compared = 0;
  // Still pictures only: the renders of animated files overlay every frame.
  for (const char* name : {"porsche", "treescap", "treescap-interlaced", "solid2"}) {
    const fs::path gif = TestDataDir() / "gif" / (std::string(name) + ".gif");
    const std::string rgb = ReadFileBytes(TestDataDir() / "gif" / (std::string(name) + ".rgb"));
    if (!fs::exists(gif) || rgb.empty()) continue;
    // A few bytes in front: loaders read from the stream's position.
    auto stream = GifStreamOf("pad" + ReadFileBytes(gif));
    stream->SetPosition(3);
    TRef<TBitmapStore> store = FindImageLoader(stream.Get(), u"c.gif", false, {});
    ASSERT_TRUE(store) << name;
    auto* b =
        dynamic_cast<TSysBitmap*>(store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
    ASSERT_TRUE(b) << name;
    ASSERT_EQ(rgb.size(), std::size_t(b->Width) * b->Height * 3) << name;
    int differing = 0, opaque = 0;
    for (int y = 0; y < b->Height; ++y)
      for (int x = 0; x < b->Width; ++x) {
        const TFColorA p = b->View32(y)[x];
        if (p.A == 0) continue;  // transparent index: the render shows a background there
        ++opaque;
        const char* q = &rgb[(std::size_t(y) * b->Width + x) * 3];
        differing +=
            p.R != std::uint8_t(q[0]) || p.G != std::uint8_t(q[1]) || p.B != std::uint8_t(q[2]);
      }
    EXPECT_EQ(differing, 0) << name;
    EXPECT_GT(opaque, b->Width * b->Height / 2) << name;
    ++compared;
  }
  EXPECT_GE(compared, 4);

  // An animated sample as an atlas: cell 0 is the first frame.
  const fs::path fire = TestDataDir() / "gif" / "fire.gif";
  TRef<TImage> atlas = LoadImageFromString(ReadFileBytes(fire), u"fire.gif|framesatlas");
  TRef<TImage> first = LoadImageFromString(ReadFileBytes(fire), u"fire.gif");
  ASSERT_TRUE(atlas && first);
  auto* tag = atlas->Store->FindTag<TTilesTag>();
  ASSERT_TRUE(tag);
  EXPECT_GT(tag->FrameCount, 1);
  EXPECT_EQ(atlas->Params.Size.cx, tag->TileWidth * tag->FrameCount);
  for (int y = 0; y < first->Params.Size.cy; y += 3)
    for (int x = 0; x < first->Params.Size.cx; x += 3)
      ASSERT_EQ(Pixel(atlas->Store.Get(), x, y), Pixel(first->Store.Get(), x, y));
}

}  // namespace
}  // namespace kyv
