// Animated GIF files written by giflib, loaded as frame atlases through the registry: every cell
// must hold its frame composed here by hand (the frame copied over a transparent cell, then its
// transparent pixels filled from the cell the previous frame's disposal method names), and the
// tiles tag must give the frame times; a frame that cannot be decoded ends the animation.
#include <gif_lib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "image/store/qxImageTags.h"
#include "tests/image/probes/ProbeSupport.h"

namespace kyv {
namespace {

using probe::Pixels;

using Rgb = std::array<std::uint8_t, 3>;

std::vector<Rgb> GlobalColours(int count = 256) {
  std::vector<Rgb> c(count);
  for (int i = 0; i < count; ++i)
    c[i] = {std::uint8_t(i * 16 + 3), std::uint8_t(255 - i * 13), std::uint8_t(i * 37)};
  return c;
}

std::vector<Rgb> LocalColours() {
  std::vector<Rgb> c(8);
  for (int i = 0; i < 8; ++i)
    c[i] = {std::uint8_t(200 - i * 9), std::uint8_t(i * 30 + 1), std::uint8_t(100 + i * 11)};
  return c;
}

struct GifFrame {
  int Left, Top, Width, Height;
  int DelayCs;
  int Disposal;
  int Transparent;  // -1: none
  bool Interlaced = false;
  bool Local = false;  // uses LocalColours()
  // Image data written as it stands (code size and sub-blocks) in place of the coded indexes.
  std::string Raw = {};
  bool NoControl = false;                  // no graphic control extension before the frame
  std::vector<std::uint8_t> Indexes = {};  // rows top first; filled by Fill()
};

// Indexes with the transparent one in about a quarter of the pixels.
// Colours: how many of the palette's entries the frame uses (16 of the global one by default).
void Fill(GifFrame& f, std::uint32_t seed, int colours = 0) {
  if (!colours) colours = f.Local ? 8 : 16;
  f.Indexes.clear();
  for (int y = 0; y < f.Height; ++y)
    for (int x = 0; x < f.Width; ++x) {
      std::uint32_t s = probe::Sample(x, y, 0, seed);
      f.Indexes.push_back(
          std::uint8_t(f.Transparent >= 0 && s % 4 == 0 ? f.Transparent : s / 4 % colours));
    }
}

int AppendOutput(GifFileType* gif, const GifByteType* data, int size) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size);
  return size;
}

ColorMapObject* MapOf(const std::vector<Rgb>& colours) {
  std::vector<GifColorType> c;
  for (const Rgb& rgb : colours) c.push_back({rgb[0], rgb[1], rgb[2]});
  return GifMakeMapObject(int(c.size()), c.data());
}

void Check(int result, const char* what) {
  if (result != GIF_OK) throw std::runtime_error(what);
}

std::string Le16(int v) {
  return {char(v & 0xFF), char(v >> 8 & 0xFF)};
}

std::string WriteGif(int width, int height, const std::vector<GifFrame>& frames,
                     std::optional<int> loops, int globalCount = 16, int background = 0) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendOutput, &error);
  if (!gif) throw std::runtime_error("EGifOpen");
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = MapOf(GlobalColours(globalCount));
  Check(EGifPutScreenDesc(gif, width, height, 8, background, global), "screen");
  if (loops) {
    Check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "app");
    Check(EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0"), "app id");
    const unsigned char loop[3] = {1, std::uint8_t(*loops), std::uint8_t(*loops >> 8)};
    Check(EGifPutExtensionBlock(gif, 3, loop), "loop");
    Check(EGifPutExtensionTrailer(gif), "app end");
  }
  for (const GifFrame& f : frames) {
    GraphicsControlBlock gcb{f.Disposal, false, f.DelayCs, f.Transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    if (!f.NoControl) Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), "control");
    if (!f.Raw.empty()) {
      out += ',' + Le16(f.Left) + Le16(f.Top) + Le16(f.Width) + Le16(f.Height) + '\0' + f.Raw;
      continue;
    }
    ColorMapObject* local = f.Local ? MapOf(LocalColours()) : nullptr;
    Check(EGifPutImageDesc(gif, f.Left, f.Top, f.Width, f.Height, f.Interlaced, local), "desc");
    std::vector<int> order;
    if (f.Interlaced) {
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < f.Height; y += step[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < f.Height; ++y) order.push_back(y);
    }
    for (int y : order) {
      std::vector<GifPixelType> row(f.Indexes.begin() + y * f.Width,
                                    f.Indexes.begin() + (y + 1) * f.Width);
      Check(EGifPutLine(gif, row.data(), f.Width), "line");
    }
    if (local) {
      GifFreeMapObject(local);
      // giflib forgets its copy of a local table when the next frame has none.
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
  }
  GifFreeMapObject(global);
  Check(EGifCloseFile(gif, &error), "close");
  return out;
}

// The frame as the reader hands it over: each pixel its palette colour, the transparent index
// with its colour and alpha 0.
Pixels FramePixels(const GifFrame& f) {
  std::vector<Rgb> colours = f.Local ? LocalColours() : GlobalColours();
  Pixels p{f.Width, f.Height, 4, std::vector<std::uint8_t>(std::size_t(f.Width) * f.Height * 4)};
  for (int y = 0; y < f.Height; ++y)
    for (int x = 0; x < f.Width; ++x) {
      int i = f.Indexes[std::size_t(y) * f.Width + x];
      std::uint8_t* d = p.At(x, y);
      d[0] = colours[i][2];
      d[1] = colours[i][1];
      d[2] = colours[i][0];
      d[3] = i == f.Transparent ? 0 : 255;
    }
  return p;
}

// The atlas composed by hand, cell by cell.
Pixels ComposeAtlas(int w, int h, const std::vector<GifFrame>& frames) {
  int n = int(frames.size());
  Pixels atlas{w * n, h, 4, std::vector<std::uint8_t>(std::size_t(w) * n * h * 4, 0)};
  auto cell = [&](int i, int x, int y) { return atlas.At(w * i + x, y); };
  int lastKept = -1, restore = -1;
  for (int i = 0; i < n; ++i) {
    const GifFrame& f = frames[i];
    Pixels fp = FramePixels(f);
    for (int y = 0; y < f.Height; ++y)
      for (int x = 0; x < f.Width; ++x)
        if (f.Left + x < w && f.Top + y < h)
          std::copy_n(fp.At(x, y), 4, cell(i, f.Left + x, f.Top + y));
    if (i > 0) {
      const GifFrame& prev = frames[i - 1];
      int left = prev.Left, top = prev.Top, right = prev.Left + prev.Width,
          bottom = prev.Top + prev.Height;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          if (cell(i, x, y)[3] != 0) continue;
          int from = -1;
          switch (prev.Disposal) {
            case 0:
            case 1:
              from = i - 1;
              break;
            case 2:
              if (right <= left || bottom <= top || y < top || y >= bottom ||
                  x < std::min(w, left) || x >= std::max(right, 0))
                from = i - 1;
              break;
            case 3:
              from = restore;
              break;
          }
          if (from >= 0) std::copy_n(cell(from, x, y), 4, cell(i, x, y));
        }
    }
    if (f.Disposal == 1) lastKept = i;
    if (f.Disposal == 3) restore = lastKept;
  }
  return atlas;
}

TRef<TImage> LoadAtlas(const std::string& bytes) {
  return LoadImageFromString(bytes, u"probe.gif|framesatlas");
}

TEST(GifAtlasProbe, EveryCellHoldsItsFrameComposedPerDisposal) {
  const int w = 8, h = 6;
  std::vector<GifFrame> frames = {
      {0, 0, 8, 6, 0, 1, 3},               // kept; transparent pixels stay clear in cell 0
      {2, 1, 4, 3, 20, 0, 5},              // index 3 is opaque again here
      {1, 2, 5, 3, 5, 2, 5, true},         // interlaced; then its rectangle is cleared
      {0, 0, 3, 6, 7, 3, 7, false, true},  // local palette; then restore to the last kept
      {3, 3, 5, 3, 10, 1, 2},              // filled from cell 0 (restored)
      {5, 4, 4, 3, 3, 2, 9},               // reaches past the screen, clipped
      {0, 0, 2, 2, 4, 0, 0},               // inside the cleared rectangle stays clear
      {6, 0, 2, 6, 1, 3, 1, true},         // restore to cell 4
      {1, 1, 6, 4, 2, 2, 4},
      {9, 2, 3, 2, 6, 2, 1},  // wholly off the screen: a cell of the one before
      {2, 2, 3, 3, 8, 0, 3},  // after an off-screen cleared rectangle
  };
  for (std::size_t i = 0; i < frames.size(); ++i) Fill(frames[i], 100 + std::uint32_t(i));
  const std::string file = WriteGif(w, h, frames, 3);
  TRef<TImage> image = LoadAtlas(file);
  ASSERT_TRUE(image);
  TBitmap* atlas = image->Store->GetBitmap(0);
  ASSERT_TRUE(atlas);
  EXPECT_EQ(atlas->PixelFormat, PixelFormatA8R8G8B8);
  Pixels want = ComposeAtlas(w, h, frames);
  Pixels got = probe::ReadPixels(atlas);
  ASSERT_EQ(got.Width, want.Width);
  for (int i = 0; i < int(frames.size()); ++i) {
    SCOPED_TRACE("cell " + std::to_string(i));
    Pixels a{w, h, 4, {}}, b{w, h, 4, {}};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        a.Bytes.insert(a.Bytes.end(), want.At(w * i + x, y), want.At(w * i + x, y) + 4);
        b.Bytes.insert(b.Bytes.end(), got.At(w * i + x, y), got.At(w * i + x, y) + 4);
      }
    EXPECT_TRUE(probe::SamePixels(a, b));
  }
  TTilesTag* tag = image->Store->FindTag<TTilesTag>();
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 11);
  EXPECT_EQ(tag->Columns, 11);
  EXPECT_EQ(tag->Rows, 1);
  EXPECT_EQ(tag->TileWidth, w);
  EXPECT_EQ(tag->TileHeight, h);
  EXPECT_EQ(tag->FrameTimes.ToString(), "50,200,50,70,100,30,40,10,20,60,80");
  EXPECT_EQ(tag->TotalTime, 710);
  EXPECT_EQ(tag->FrameTime, 710 / 11);
  EXPECT_EQ(tag->LoopCount, 3);
  // Deeper levels of the atlas (a direct bitmap) are halved premultiplied, deepest asked first.
  TBitmap* level2 = image->Store->GetBitmap(2, PixelFormatA8R8G8B8);
  ASSERT_TRUE(level2);
  Pixels premul1 = probe::Halve(probe::Premultiply(got));
  EXPECT_TRUE(
      probe::SamePixels(probe::Unpremultiply(probe::Halve(premul1)), probe::ReadPixels(level2)));
  EXPECT_TRUE(probe::SamePixels(
      premul1, probe::ReadPixels(image->Store->GetBitmap(1, PixelFormatA8r8g8b8))));
  // Without the atlas name the same file gives its first frame alone.
  TRef<TImage> first = LoadImageFromString(file, u"probe.gif");
  ASSERT_TRUE(first);
  EXPECT_TRUE(
      probe::SamePixels(FramePixels(frames[0]), probe::ReadPixels(first->Store->GetBitmap(0))));
  EXPECT_FALSE(first->Store->FindTag<TTilesTag>());
}

// Restoring before any frame was kept, and disposal values beyond 3, fill nothing.
TEST(GifAtlasProbe, RestoreWithoutAKeptFrameAndUnknownDisposalsFillNothing) {
  const int w = 5, h = 4;
  std::vector<GifFrame> frames = {
      {0, 0, 5, 4, 1, 3, 2}, {1, 0, 3, 4, 1, 5, 2}, {0, 1, 5, 2, 1, 7, 2}, {0, 0, 2, 2, 1, 0, 2}};
  for (std::size_t i = 0; i < frames.size(); ++i) Fill(frames[i], 600 + std::uint32_t(i));
  TRef<TImage> image = LoadAtlas(WriteGif(w, h, frames, 0));
  ASSERT_TRUE(image);
  EXPECT_TRUE(
      probe::SamePixels(ComposeAtlas(w, h, frames), probe::ReadPixels(image->Store->GetBitmap(0))));
}

// Frames larger than the logical screen go into their cells clipped.
TEST(GifAtlasProbe, FramesLargerThanTheScreenAreClipped) {
  const int w = 4, h = 3;
  std::vector<GifFrame> frames = {
      {0, 0, 30, 20, 1, 1, 4}, {2, 1, 25, 9, 1, 2, 5}, {0, 0, 6, 6, 1, 0, 6}};
  for (std::size_t i = 0; i < frames.size(); ++i) Fill(frames[i], 800 + std::uint32_t(i));
  TRef<TImage> image = LoadAtlas(WriteGif(w, h, frames, 0));
  ASSERT_TRUE(image);
  EXPECT_TRUE(
      probe::SamePixels(ComposeAtlas(w, h, frames), probe::ReadPixels(image->Store->GetBitmap(0))));
}

// Large frames of 256 colours: the code table fills up to 12-bit codes and is cleared again;
// runs of one index make codes that refer to the entry being defined.
TEST(GifAtlasProbe, LargeFramesWithFullCodeTablesDecodeExactly) {
  const int w = 211, h = 157;
  std::vector<GifFrame> frames = {
      {0, 0, w, h, 3, 1, -1}, {5, 7, 190, 141, 3, 0, 17, true}, {0, 0, w, h, 3, 2, 200}};
  Fill(frames[0], 700, 256);
  Fill(frames[1], 701, 256);
  // Long runs and repeats for the third frame.
  Fill(frames[2], 702, 256);
  for (std::size_t i = 0; i < frames[2].Indexes.size(); ++i)
    if (i % 97 < 60) frames[2].Indexes[i] = std::uint8_t(i / 97 % 5);
  TRef<TImage> image = LoadAtlas(WriteGif(w, h, frames, 0, 256));
  ASSERT_TRUE(image);
  EXPECT_TRUE(
      probe::SamePixels(ComposeAtlas(w, h, frames), probe::ReadPixels(image->Store->GetBitmap(0))));
}

TEST(GifAtlasProbe, AFrameThatCannotBeDecodedEndsTheAnimation) {
  const int w = 6, h = 4;
  std::vector<GifFrame> frames = {
      {0, 0, 6, 4, 10, 1, -1},
      {1, 1, 3, 2, 20, 0, 2},
      // Minimum code size 4, then the clear code and the end code at once.
      {0, 0, 6, 4, 30, 0, -1, false, false, std::string("\x04\x02\x30\x02\x00", 5)},
      {0, 0, 6, 4, 40, 0, -1},
  };
  for (std::size_t i = 0; i < frames.size(); ++i) Fill(frames[i], 300 + std::uint32_t(i));
  TRef<TImage> image = LoadAtlas(WriteGif(w, h, frames, 0));
  ASSERT_TRUE(image);
  TBitmap* atlas = image->Store->GetBitmap(0);
  ASSERT_TRUE(atlas);
  frames.resize(2);
  EXPECT_TRUE(probe::SamePixels(ComposeAtlas(w, h, frames), probe::ReadPixels(atlas)));
  TTilesTag* tag = image->Store->FindTag<TTilesTag>();
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 2);
  EXPECT_EQ(tag->FrameTimes.ToString(), "100,200");
  EXPECT_EQ(tag->TotalTime, 300);
  EXPECT_EQ(tag->LoopCount, 0);
}

// Image data the reader cannot take (a clear code beyond 12 bits, a sub-block longer than the
// file): a later frame ends the animation, a first frame leaves no picture at all.
TEST(GifAtlasProbe, UnreadableImageDataEndsTheAnimationOrRefusesTheFile) {
  const std::string raws[] = {std::string("\x0c\x03\xff\xff\xff\x00", 6),
                              std::string("\x04\xf0\x30\x02", 4)};
  for (const std::string& raw : raws) {
    SCOPED_TRACE("code size " + std::to_string(int(raw[0])));
    std::vector<GifFrame> frames = {{0, 0, 5, 4, 10, 0, -1}, {0, 0, 5, 4, 10, 0, -1}};
    Fill(frames[0], 900);
    frames[1].Raw = raw;
    std::string file = WriteGif(5, 4, frames, std::nullopt);
    if (raw.size() == 4)
      file.resize(file.size() - 1);  // no trailer: the sub-block runs off the end
    TRef<TImage> image = LoadAtlas(file);
    ASSERT_TRUE(image);
    frames.resize(1);
    EXPECT_TRUE(probe::SamePixels(ComposeAtlas(5, 4, frames),
                                  probe::ReadPixels(image->Store->GetBitmap(0))));
    TTilesTag* tag = image->Store->FindTag<TTilesTag>();
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->FrameCount, 1);

    std::vector<GifFrame> first = {{0, 0, 5, 4, 10, 0, -1, false, false, raw}};
    std::string firstFile = WriteGif(5, 4, first, std::nullopt);
    if (raw.size() == 4) firstFile.resize(firstFile.size() - 1);
    for (const char16_t* name : {u"probe.gif|framesatlas", u"probe.gif"})
      EXPECT_FALSE(LoadImageFromString(firstFile, name));
  }
}

TEST(GifAtlasProbe, AFileCutInsideAFrameKeepsTheFramesBeforeIt) {
  const int w = 7, h = 5;
  std::vector<GifFrame> frames = {
      {0, 0, 7, 5, 10, 0, -1}, {2, 1, 4, 3, 20, 0, 2}, {0, 0, 7, 5, 30, 0, -1}};
  for (std::size_t i = 0; i < frames.size(); ++i) Fill(frames[i], 400 + std::uint32_t(i));
  const std::string whole = WriteGif(w, h, frames, 5);
  const std::string two = WriteGif(w, h, {frames[0], frames[1]}, 5);
  // The first two frames' bytes are the same in both files; cut the third frame's data short.
  const std::size_t cut = two.size() - 1 + (whole.size() - two.size()) / 2;
  TRef<TImage> image = LoadAtlas(whole.substr(0, cut));
  ASSERT_TRUE(image);
  frames.resize(2);
  EXPECT_TRUE(
      probe::SamePixels(ComposeAtlas(w, h, frames), probe::ReadPixels(image->Store->GetBitmap(0))));
  TTilesTag* tag = image->Store->FindTag<TTilesTag>();
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 2);
  EXPECT_EQ(tag->LoopCount, 5);
}

TEST(GifAtlasProbe, ASingleFrameWithoutLoopingIsTheFrameAlone) {
  std::vector<GifFrame> frames = {{1, 1, 5, 3, 0, 0, 6}};
  Fill(frames[0], 500);
  const std::string file = WriteGif(8, 6, frames, std::nullopt);
  for (const char16_t* name : {u"probe.gif|framesatlas", u"probe.gif", u"probe.gif_first_frame"}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    TRef<TImage> image = LoadImageFromString(file, name);
    ASSERT_TRUE(image);
    EXPECT_TRUE(
        probe::SamePixels(FramePixels(frames[0]), probe::ReadPixels(image->Store->GetBitmap(0))));
    EXPECT_FALSE(image->Store->FindTag<TTilesTag>());
  }
}

// A looping extension makes even one frame an animation: an atlas of one cell with its tag
// (loop counts 0 and 65535 both mean for ever, 0).
TEST(GifAtlasProbe, OneFrameWithALoopingExtensionIsAnAtlasOfOneCell) {
  for (int loops : {0, 65535, 7}) {
    SCOPED_TRACE("loops " + std::to_string(loops));
    std::vector<GifFrame> frames = {{1, 1, 5, 3, 4, 0, 6}};
    Fill(frames[0], 510);
    TRef<TImage> image = LoadAtlas(WriteGif(8, 6, frames, loops));
    ASSERT_TRUE(image);
    EXPECT_TRUE(probe::SamePixels(ComposeAtlas(8, 6, frames),
                                  probe::ReadPixels(image->Store->GetBitmap(0))));
    TTilesTag* tag = image->Store->FindTag<TTilesTag>();
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->FrameCount, 1);
    EXPECT_EQ(tag->TotalTime, 40);
    EXPECT_EQ(tag->LoopCount, loops == 7 ? 7 : 0);
  }
}

// Frames without a graphic control extension take a non-zero background index as transparent.
TEST(GifAtlasProbe, FramesWithoutControlTakeTheBackgroundIndexAsTransparent) {
  std::vector<GifFrame> frames = {{0, 0, 6, 4, 0, 0, 9}, {1, 1, 4, 2, 0, 0, 9}};
  for (GifFrame& f : frames) f.NoControl = true;
  Fill(frames[0], 520);
  Fill(frames[1], 521);
  TRef<TImage> image = LoadAtlas(WriteGif(6, 4, frames, 0, 16, 9));
  ASSERT_TRUE(image);
  // Without control blocks the frames have no delay of their own: 50 ms each.
  EXPECT_TRUE(
      probe::SamePixels(ComposeAtlas(6, 4, frames), probe::ReadPixels(image->Store->GetBitmap(0))));
  TTilesTag* tag = image->Store->FindTag<TTilesTag>();
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameTimes.ToString(), "50,50");
}

}  // namespace
}  // namespace kyv
