// Animated GIFs as frame sources. The GIFs are written here, frame by frame, with a four-colour
// table (black, red, green, blue); expected pictures are composed by hand from the GIF disposal
// rules and written as rows of letters (k r g b, "." for transparent).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/ffmpeg/GifVideoSource.h"
#include "tests/support/TestSupport.h"

using namespace kyv;

namespace {

constexpr int Black = 0, Red = 1, Green = 2, Blue = 3;

struct TTestFrame {
  int Left = 0, Top = 0, Width = 1, Height = 1;
  int Disposal = 1;
  int Delay = 10;        // hundredths of a second
  int Transparent = -1;  // colour index, -1 none
  std::vector<std::uint8_t> Pixels;
  bool BadData = false;  // image data that cannot be decoded
};

TTestFrame Solid(int left, int top, int w, int h, int colour, int disposal = 1, int delay = 10) {
  TTestFrame f;
  f.Left = left, f.Top = top, f.Width = w, f.Height = h;
  f.Disposal = disposal;
  f.Delay = delay;
  f.Pixels.assign(static_cast<std::size_t>(w * h), static_cast<std::uint8_t>(colour));
  return f;
}

void Put16(std::string& out, int v) {
  out += static_cast<char>(v & 255);
  out += static_cast<char>(v >> 8 & 255);
}

// LZW with a minimum code size of 2: a clear code before every pixel keeps every code 3 bits
// wide, so no table is ever built.
std::string LzwData(const TTestFrame& f) {
  std::vector<int> codes;
  if (f.BadData) {
    codes = {4, 5};  // ends before any pixel
  } else {
    for (std::uint8_t p : f.Pixels) codes.insert(codes.end(), {4, p});
    codes.push_back(5);
  }
  std::string bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc |= static_cast<std::uint32_t>(c) << bits;
    bits += 3;
    while (bits >= 8) {
      bytes += static_cast<char>(acc & 255);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) bytes += static_cast<char>(acc & 255);
  std::string out(1, '\2');
  for (std::size_t i = 0; i < bytes.size(); i += 255) {
    const std::string part = bytes.substr(i, 255);
    out += static_cast<char>(part.size());
    out += part;
  }
  out += '\0';
  return out;
}

// loop: -1 writes no looping extension.
std::string MakeGif(int width, int height, int loop, const std::vector<TTestFrame>& frames) {
  std::string g = "GIF89a";
  Put16(g, width);
  Put16(g, height);
  g += '\x91';  // global table of 4 entries
  g += '\0';
  g += '\0';
  g += std::string("\0\0\0\xff\0\0\0\xff\0\0\0\xff", 12);
  if (loop >= 0) {
    g += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
    Put16(g, loop);
    g += '\0';
  }
  for (const TTestFrame& f : frames) {
    g += "\x21\xf9\x04";
    g += static_cast<char>(f.Disposal << 2 | (f.Transparent >= 0 ? 1 : 0));
    Put16(g, f.Delay);
    g += static_cast<char>(f.Transparent >= 0 ? f.Transparent : 0);
    g += '\0';
    g += ',';
    Put16(g, f.Left);
    Put16(g, f.Top);
    Put16(g, f.Width);
    Put16(g, f.Height);
    g += '\0';
    g += LzwData(f);
  }
  g += ';';
  return g;
}

struct TOpened {
  TRef<TStringStream> Stream;  // the test's own reference
  TRef<TFrameSource> Source;
  TGifVideoSource* Gif = nullptr;
};

TOpened Open(const std::string& bytes, const std::u16string& name = u"anim.gif") {
  TOpened o;
  o.Stream = MakeRef<TStringStream>(bytes);
  o.Stream->AddRef();
  o.Source = CreateFrameSource(o.Stream.Get(), true, name, false, false);
  o.Gif = dynamic_cast<TGifVideoSource*>(o.Source.Get());
  return o;
}

char Letter(const TFColorA& c) {
  if (c.A == 0) return '.';
  if (c.R == 255 && c.G == 0 && c.B == 0) return 'r';
  if (c.G == 255 && c.R == 0 && c.B == 0) return 'g';
  if (c.B == 255 && c.R == 0 && c.G == 0) return 'b';
  if (c.R == 0 && c.G == 0 && c.B == 0) return 'k';
  return '?';
}

// GIF frame n as rows of letters.
std::vector<std::string> Render(TGifVideoSource& gif, int n) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(gif.ScreenWidth, gif.ScreenHeight, PixelFormatA8R8G8B8);
  if (!gif.RenderGifFrame(n, bitmap.Get())) return {"failed"};
  std::vector<std::string> rows;
  for (int y = 0; y < bitmap->Height; ++y) {
    std::string row;
    for (int x = 0; x < bitmap->Width; ++x) row += Letter(bitmap->View32(y)[x]);
    rows.push_back(row);
  }
  return rows;
}

class GifVideoSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFMpegVideoSource2Initialization();
    GifVideoSourceInitialization();
  }
};

}  // namespace

// The time grid: one step per shortest delay (0 counts as 50 ms); a GIF that loops for ever has
// a million frames, others the length of one pass.
TEST_F(GifVideoSourceTest, GridFromTheFrameDelays) {
  struct TCase {
    std::vector<int> Delays;
    int Loop;
    double Rate;
    std::int32_t Total, Count;
  };
  const TCase cases[] = {
      {{10, 10, 20}, -1, 10.0, 400, 4},      {{0, 10}, -1, 20.0, 150, 3},
      {{10, 10, 20}, 0, 10.0, 400, 1000000}, {{10, 10, 20}, 2, 10.0, 400, 4},
      {{300, 250}, -1, 1.0, 5500, 6},  // the step is at most 1000 ms
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Total);
    std::vector<TTestFrame> frames;
    for (int d : c.Delays) frames.push_back(Solid(0, 0, 2, 2, Red, 1, d));
    TOpened o = Open(MakeGif(2, 2, c.Loop, frames));
    ASSERT_NE(o.Gif, nullptr);
    const TVideoParams& p = o.Gif->Params;
    EXPECT_EQ(p.Width, 2);
    EXPECT_EQ(p.Height, 2);
    EXPECT_DOUBLE_EQ(p.FrameRate, c.Rate);
    EXPECT_EQ(p.DurationMs, c.Total);
    EXPECT_EQ(p.FrameCount, c.Count);
    EXPECT_EQ(p.Flag, 1);
    EXPECT_EQ(p.CodecClass, u"GIF");
    EXPECT_EQ(p.RateNum, 0);
    EXPECT_EQ(o.Gif->GetPixelFormatName(), u"PF_BGRA8");
    EXPECT_FALSE(o.Gif->IsHardwareDecoding());
  }
}

// Delays 10, 10, 20 on a 100 ms grid: index 3 (300 ms) still shows the third frame. Past the
// end the animation repeats when it loops for ever or has passes left; after the last pass
// (or without a looping extension, one pass) the last frame stays.
TEST_F(GifVideoSourceTest, GridIndexToFrame) {
  const std::vector<TTestFrame> frames = {Solid(0, 0, 1, 1, Red, 1, 10),
                                          Solid(0, 0, 1, 1, Green, 1, 10),
                                          Solid(0, 0, 1, 1, Blue, 1, 20)};
  struct TCase {
    int Loop;
    std::int32_t Index;
    char Shown;
  };
  const TCase cases[] = {
      {-1, 0, 'r'}, {-1, 1, 'g'}, {-1, 2, 'b'}, {-1, 3, 'b'}, {-1, 5, 'b'}, {0, 5, 'g'},
      {0, 9, 'g'},  {0, 8, 'r'},  {0, 4, 'r'},  {0, 7, 'b'},  {2, 5, 'g'},  {2, 9, 'b'},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "loop " << c.Loop << " index " << c.Index);
    TOpened o = Open(MakeGif(1, 1, c.Loop, frames));
    ASSERT_NE(o.Gif, nullptr);
    ASSERT_TRUE(o.Gif->SeekFrame(c.Index));
    TRef<TSysBitmap> bitmap = CreateSysBitmap(1, 1, PixelFormatA8R8G8B8);
    ASSERT_TRUE(o.Gif->ReadFrameBitmap(bitmap.Get()));
    EXPECT_EQ(Letter(bitmap->View32(0)[0]), c.Shown);
  }
}

// Leave in place, restore to background inside the previous rectangle, transparent pixels
// showing what lies below; the same pictures in order and when jumped to.
TEST_F(GifVideoSourceTest, ComposesFramesByTheirDisposal) {
  TTestFrame see = Solid(0, 0, 4, 2, Blue, 0);
  see.Transparent = Blue;
  see.Pixels[3] = Green;
  const std::string gif = MakeGif(
      4, 2, 0,
      {Solid(0, 0, 4, 2, Red, 1), Solid(0, 0, 2, 1, Green, 2), Solid(2, 1, 1, 1, Black, 1), see});
  const std::vector<std::vector<std::string>> expected = {
      {"rrrr", "rrrr"}, {"ggrr", "rrrr"}, {"..rr", "rrkr"}, {"..rg", "rrkr"}};
  const std::vector<std::vector<int>> orders = {{0, 1, 2, 3}, {3}, {2, 3}, {3, 1, 2, 0, 3}};
  for (const auto& order : orders) {
    TOpened o = Open(gif);
    ASSERT_NE(o.Gif, nullptr);
    for (int n : order) EXPECT_EQ(Render(*o.Gif, n), expected[n]) << n;
  }
}

// Frames 9 and 10 (a key frame) are disposed "to previous" with no background restore before
// them: frame 10 and 11 each show the screen as it was before the frame disposed, whether played
// on or jumped to, and frame 11 built across the key frame equals frame 11 played on.
TEST_F(GifVideoSourceTest, RestoresThePictureUnderAFrameDisposedToPrevious) {
  const int colours[] = {Red,   Green, Blue,  Green, Blue,  Green, Blue,
                         Green, Blue,  Green, Blue,  Green, Green};
  std::vector<TTestFrame> frames = {Solid(0, 0, 3, 1, Red, 1)};
  for (int i = 1; i <= 12; ++i)
    frames.push_back(Solid(i % 3, 0, 1, 1, colours[i], i == 9 || i == 10 ? 3 : 1));
  const std::string gif = MakeGif(3, 1, 0, frames);
  const std::string expected[] = {"rrr", "rgr", "rgb", "ggb", "gbb", "gbg", "bbg",
                                  "bgg", "bgb", "ggb", "bbb", "bgg", "ggg"};
  std::vector<std::vector<int>> orders = {
      {12}, {11}, {10, 11, 12}, {12, 3, 11, 10, 12, 0, 9, 10, 11}};
  orders.emplace_back();
  for (int n = 0; n <= 12; ++n) orders.back().push_back(n);
  for (const auto& order : orders) {
    TOpened o = Open(gif);
    ASSERT_NE(o.Gif, nullptr);
    for (int n : order) EXPECT_EQ(Render(*o.Gif, n), std::vector<std::string>{expected[n]}) << n;
  }
}

// Every tenth composed picture is kept once built: frame 12 after frame 3 is built from key
// frame 10, which stays for later jumps; no key picture is built twice.
TEST_F(GifVideoSourceTest, RebuildsFromTheNearestKeyFrame) {
  // Frame i (1..15) turns pixel i of a black 4 × 4 screen red.
  std::vector<TTestFrame> frames = {Solid(0, 0, 4, 4, Black)};
  for (int i = 1; i < 16; ++i) frames.push_back(Solid(i % 4, i / 4, 1, 1, Red));
  TOpened o = Open(MakeGif(4, 4, 0, frames));
  ASSERT_NE(o.Gif, nullptr);
  ASSERT_EQ(o.Gif->GifFrames.size(), 16u);
  auto expected = [](int n) {
    std::vector<std::string> rows(4, "kkkk");
    for (int i = 1; i <= n; ++i) rows[i / 4][i % 4] = 'r';
    return rows;
  };
  for (int n : {3, 12, 13, 5, 15, 11, 0, 10, 14, 9}) {
    EXPECT_EQ(Render(*o.Gif, n), expected(n)) << n;
    if (n == 12) {
      EXPECT_TRUE(o.Gif->GifFrames[10]->KeyBitmap);
      EXPECT_FALSE(o.Gif->GifFrames[12]->KeyBitmap);
    }
  }
  EXPECT_EQ(o.Gif->LastRendered, 9);
}

// A frame that cannot be decoded leaves the picture undelivered (also when it lies on the way
// to a key frame) and the last delivered picture as it was; the frames before it still play.
TEST_F(GifVideoSourceTest, AnUndecodableFrameAnswersFalse) {
  std::vector<TTestFrame> frames = {Solid(0, 0, 2, 1, Black)};
  for (int i = 1; i < 14; ++i) frames.push_back(Solid(i % 2, 0, 1, 1, i % 2 ? Red : Green));
  frames[4] = Solid(0, 0, 1, 1, Blue);
  frames[5].BadData = true;
  TOpened o = Open(MakeGif(2, 1, 0, frames));
  ASSERT_NE(o.Gif, nullptr);
  EXPECT_EQ(Render(*o.Gif, 3), std::vector<std::string>{"gr"});
  EXPECT_EQ(Render(*o.Gif, 5), std::vector<std::string>{"failed"});
  EXPECT_EQ(Render(*o.Gif, 12), std::vector<std::string>{"failed"});
  EXPECT_EQ(o.Gif->LastRendered, 3);
  EXPECT_EQ(Render(*o.Gif, 4), std::vector<std::string>{"br"});
  // The YUV image's packed plane is given back also when the frame fails.
  o.Gif->SeekFrame(5);
  TRef<TSysBitmap> plane = CreateSysBitmap(2, 1, PixelFormatA8R8G8B8);
  struct TImage : TYUVImage {
    TSysBitmap* Plane;
    int Open = 0;
    explicit TImage(TSysBitmap* p) : TYUVImage(2, 1), Plane(p) { Packed32 = true; }
    TSysBitmap* BeginPlane(std::int32_t kind) override {
      return ++Open, kind == 4 ? Plane : nullptr;
    }
    bool EndPlane(std::int32_t, TSysBitmap*) override { return --Open, true; }
    void EndFrame() override {}
  };
  auto image = MakeRef<TImage>(plane.Get());
  EXPECT_FALSE(o.Gif->ReadFrameYUV(image.Get()));
  EXPECT_EQ(image->Open, 0);
  o.Gif->SeekFrame(3);
  EXPECT_TRUE(o.Gif->ReadFrameYUV(image.Get()));
  EXPECT_EQ(Letter(plane->View32(0)[1]), 'r');
}

// Files that give no GIF source: one picture only, not a GIF, an empty or huge screen. The
// stream handed over is released exactly once. Other names go on to the video creator.
TEST_F(GifVideoSourceTest, FilesThatAreNoAnimation) {
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const TCase cases[] = {
      {"one frame", MakeGif(2, 2, -1, {Solid(0, 0, 2, 2, Red)})},
      {"no GIF", std::string(64, 'x')},
      {"empty", ""},
      {"empty screen", MakeGif(0, 0, 0, {Solid(0, 0, 1, 1, Red), Solid(0, 0, 1, 1, Blue)})},
      {"huge screen", MakeGif(65535, 65535, 0, {Solid(0, 0, 1, 1, Red), Solid(0, 0, 1, 1, Blue)})},
      {"cut in the header", MakeGif(2, 2, 0, {Solid(0, 0, 2, 2, Red)}).substr(0, 9)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOpened o = Open(c.Bytes);
    EXPECT_FALSE(o.Source);
    EXPECT_EQ(o.Stream->RefCount(), 1);
  }
  EXPECT_TRUE(GifVideoSourceFilter(u"A.GIF"));
  EXPECT_TRUE(GifVideoSourceFilter(u"clip.mp4"));
  TOpened video = Open(
      kyvtest::ReadFileBytes(kyvtest::SourceDir() / "tests/media/data/frames30.mp4"), u"clip.mp4");
  EXPECT_NE(dynamic_cast<TVideoSource2*>(video.Source.Get()), nullptr);
  // A GIF under another name is no business of this source.
  TOpened renamed =
      Open(MakeGif(1, 1, 0, {Solid(0, 0, 1, 1, Red), Solid(0, 0, 1, 1, Blue)}), u"anim.mp4");
  EXPECT_EQ(renamed.Gif, nullptr);
}
