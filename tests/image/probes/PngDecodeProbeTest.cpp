// PNG files written by libpng in every colour type and bit depth, plain and interlaced, with and
// without transparency chunks, loaded through the registry; level 0 is compared with pixels
// worked out here from the samples written: grey widened to 8 bits (s × 255 / (2^depth − 1),
// 16-bit samples by their high byte), palette entries with the transparency table's alpha,
// colour keys ignored, colour samples through the gamma table only when a gAMA chunk is there.
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "tests/image/probes/ProbeSupport.h"

namespace kyv {
namespace {

using probe::Pixels;
using probe::Sample;

enum class Trns { None, Key, SingleZero, SingleHalf, Graded, AllOpaque };

struct PngCase {
  int ColorType;
  int Depth;
  Trns Transparency = Trns::None;
  unsigned Gamma = 0;    // gAMA value, 0 for none
  int PaletteCount = 0;  // palette images: entries in PLTE (0: 2^depth)
};

std::string CaseName(const PngCase& c, bool interlaced, int w, int h) {
  return "type " + std::to_string(c.ColorType) + " depth " + std::to_string(c.Depth) + " trns " +
         std::to_string(int(c.Transparency)) + " gamma " + std::to_string(c.Gamma) +
         (interlaced ? " Adam7 " : " ") + std::to_string(w) + "x" + std::to_string(h);
}

int Channels(int colorType) {
  switch (colorType) {
    case 0:
    case 3:
      return 1;
    case 4:
      return 2;
    case 2:
      return 3;
    default:
      return 4;
  }
}

int PaletteSize(const PngCase& c) {
  return c.PaletteCount ? c.PaletteCount : (c.Depth == 8 ? 200 : 1 << c.Depth);
}

// The file's samples: channel values as written (palette: the index).
struct Image {
  int Width, Height, ChannelCount;
  std::vector<std::uint32_t> Samples;
  std::uint32_t At(int x, int y, int c) const {
    return Samples[(std::size_t(y) * Width + x) * ChannelCount + c];
  }
};

Image MakeSamples(const PngCase& c, int w, int h, std::uint32_t seed) {
  Image im{w, h, Channels(c.ColorType), {}};
  std::uint32_t range = c.ColorType == 3 ? std::uint32_t(PaletteSize(c)) : 1u << c.Depth;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < im.ChannelCount; ++ch)
        im.Samples.push_back(Sample(x, y, ch, seed) % range);
  return im;
}

std::vector<png_color> MakePalette(int count) {
  std::vector<png_color> pal(count);
  for (int i = 0; i < count; ++i)
    pal[i] = {png_byte(Sample(i, 0, 0, 77)), png_byte(Sample(i, 0, 1, 77)),
              png_byte(Sample(i, 0, 2, 77))};
  return pal;
}

// The tRNS bytes of a palette case.
std::vector<png_byte> PaletteTrns(const PngCase& c) {
  switch (c.Transparency) {
    case Trns::SingleZero:
      return {255, 0, 255};  // index 1 transparent
    case Trns::SingleHalf:
      return {255, 128};  // one value below 255, not 0: shown opaque
    case Trns::Graded:
      return {0, 90, 255, 0, 200};  // two zeros: the last one is the key
    case Trns::AllOpaque:
      return {255, 255, 255};
    default:
      return {};
  }
}

void WriteToString(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), size);
}

std::string WritePng(const PngCase& c, bool interlaced, const Image& im,
                     const std::vector<std::uint8_t>* icc = nullptr) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the file");
  }
  png_set_write_fn(png, &out, WriteToString, nullptr);
  png_set_IHDR(png, info, im.Width, im.Height, c.Depth, c.ColorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Every filter type in use, so that the reader's Sub, Up, Average and Paeth paths all run.
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  if (c.Gamma) png_set_gAMA_fixed(png, info, c.Gamma);
  if (icc) png_set_iCCP(png, info, "probe", 0, icc->data(), png_uint_32(icc->size()));
  std::vector<png_color> pal;
  std::vector<png_byte> trns;
  png_color_16 key{};
  if (c.ColorType == 3) {
    pal = MakePalette(PaletteSize(c));
    png_set_PLTE(png, info, pal.data(), int(pal.size()));
    trns = PaletteTrns(c);
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
  } else if (c.Transparency == Trns::Key) {
    key.gray = png_uint_16(im.At(0, 0, 0));
    key.red = png_uint_16(im.At(0, 0, 0));
    key.green = png_uint_16(im.At(0, 0, std::min(1, im.ChannelCount - 1)));
    key.blue = png_uint_16(im.At(0, 0, std::min(2, im.ChannelCount - 1)));
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  int rowBytes = (im.Width * im.ChannelCount * c.Depth + 7) / 8;
  std::vector<std::vector<png_byte>> rows(im.Height, std::vector<png_byte>(rowBytes));
  for (int y = 0; y < im.Height; ++y) {
    int bit = 0;
    for (int x = 0; x < im.Width; ++x)
      for (int ch = 0; ch < im.ChannelCount; ++ch) {
        std::uint32_t s = im.At(x, y, ch);
        if (c.Depth == 16) {
          rows[y][bit / 8] = png_byte(s >> 8);
          rows[y][bit / 8 + 1] = png_byte(s);
        } else if (c.Depth == 8) {
          rows[y][bit / 8] = png_byte(s);
        } else {
          rows[y][bit / 8] |= png_byte(s << (8 - c.Depth - bit % 8));
        }
        bit += c.Depth;
      }
  }
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::uint8_t GammaOf(unsigned gamma, std::uint8_t v) {
  if (!gamma) return v;
  double e = 1.0 / (gamma / 100000.0 * 2.2);
  return std::uint8_t(std::nearbyint(v == 0 ? 0.0 : 255.0 * std::pow(v / 255.0, e)));
}

// What level 0 must hold: 4 bytes per pixel for palette and alpha images, else 3.
Pixels Expected(const PngCase& c, const Image& im) {
  bool alpha = c.ColorType == 3 || c.ColorType == 4 || c.ColorType == 6;
  Pixels p{im.Width, im.Height, alpha ? 4 : 3, {}};
  p.Bytes.resize(std::size_t(p.Width) * p.Height * p.Bpp);
  auto hi = [&](std::uint32_t s) { return std::uint8_t(c.Depth == 16 ? s >> 8 : s); };
  auto grey = [&](std::uint32_t s) {
    return c.Depth < 8 ? std::uint8_t(s * 255 / ((1u << c.Depth) - 1)) : hi(s);
  };
  std::vector<png_color> pal = MakePalette(PaletteSize(c));
  std::vector<png_byte> trns = PaletteTrns(c);
  int below = 0, key = -1;
  for (std::size_t i = 0; i < trns.size(); ++i) {
    below += trns[i] != 255;
    if (trns[i] == 0 && int(i) < int(pal.size())) key = int(i);
  }
  bool graded = !trns.empty() && below != 1;
  for (int y = 0; y < im.Height; ++y)
    for (int x = 0; x < im.Width; ++x) {
      std::uint8_t* d = p.At(x, y);
      switch (c.ColorType) {
        case 0:
          d[0] = d[1] = d[2] = grey(im.At(x, y, 0));
          break;
        case 4:
          d[0] = d[1] = d[2] = hi(im.At(x, y, 0));
          d[3] = hi(im.At(x, y, 1));
          break;
        case 2:
        case 6:
          d[0] = GammaOf(c.Gamma, hi(im.At(x, y, 2)));
          d[1] = GammaOf(c.Gamma, hi(im.At(x, y, 1)));
          d[2] = GammaOf(c.Gamma, hi(im.At(x, y, 0)));
          if (c.ColorType == 6) d[3] = hi(im.At(x, y, 3));
          break;
        case 3: {
          int i = int(im.At(x, y, 0));
          if (i == key) {
            d[0] = d[1] = d[2] = d[3] = 0;
          } else {
            d[0] = GammaOf(c.Gamma, pal[i].blue);
            d[1] = GammaOf(c.Gamma, pal[i].green);
            d[2] = GammaOf(c.Gamma, pal[i].red);
            d[3] = graded && i < int(trns.size()) ? trns[i] : 255;
          }
          break;
        }
      }
    }
  return p;
}

TRef<TImage> LoadPng(const std::string& bytes) {
  return LoadImageFromString(bytes, u"probe.png");
}

TEST(PngDecodeProbe, EveryColourTypeAndDepthMatchesTheSamplesWritten) {
  const PngCase cases[] = {
      {3, 1},
      {3, 2},
      {3, 4},
      {3, 8},
      {3, 2, Trns::SingleZero},
      {3, 4, Trns::SingleHalf},
      {3, 8, Trns::Graded},
      {3, 8, Trns::AllOpaque},
      {3, 4, Trns::None, 100000},
      {0, 1},
      {0, 2},
      {0, 4},
      {0, 8},
      {0, 16},
      {0, 8, Trns::Key},
      {0, 2, Trns::Key},
      {0, 8, Trns::None, 100000},
      {4, 8},
      {4, 16},
      {4, 8, Trns::None, 100000},
      {2, 8},
      {2, 16},
      {2, 8, Trns::Key},
      {2, 16, Trns::Key},
      {2, 8, Trns::None, 100000},
      {2, 8, Trns::None, 45455},
      {6, 8},
      {6, 16},
      {6, 16, Trns::None, 100000},
  };
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 5}, {33, 17}, {9, 1}, {1, 9}};
  std::uint32_t seed = 1;
  for (const PngCase& c : cases)
    for (bool interlaced : {false, true})
      for (auto [w, h] : sizes) {
        SCOPED_TRACE(CaseName(c, interlaced, w, h));
        Image im = MakeSamples(c, w, h, seed++);
        const std::string file = WritePng(c, interlaced, im);
        // A store dropped before its level 0 was made gives everything back.
        EXPECT_TRUE(LoadPng(file));
        TRef<TImage> image = LoadPng(file);
        ASSERT_TRUE(image);
        Pixels want = Expected(c, im);
        TPixelFormat* format = want.Bpp == 4 ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8;
        EXPECT_EQ(image->Params.PixelFormat, format);
        TBitmap* level0 = image->Store->GetBitmap(0);
        ASSERT_TRUE(level0);
        EXPECT_EQ(level0->PixelFormat, format);
        EXPECT_TRUE(probe::SamePixels(want, probe::ReadPixels(level0)));
      }
}

// Pictures large enough to be converted in many pieces, read whole and read again.
TEST(PngDecodeProbe, LargePicturesMatchInEveryRow) {
  const PngCase cases[] = {{6, 8}, {3, 4, Trns::Graded}, {0, 16}, {2, 8}, {4, 16}, {3, 1}};
  std::uint32_t seed = 1000;
  for (const PngCase& c : cases)
    for (bool interlaced : {false, true}) {
      const int w = 613, h = 701;
      SCOPED_TRACE(CaseName(c, interlaced, w, h));
      Image im = MakeSamples(c, w, h, seed++);
      TRef<TImage> image = LoadPng(WritePng(c, interlaced, im));
      ASSERT_TRUE(image);
      TBitmap* level0 = image->Store->GetBitmap(0);
      ASSERT_TRUE(level0);
      Pixels want = Expected(c, im);
      EXPECT_TRUE(probe::SamePixels(want, probe::ReadPixels(level0)));
      // The same object and the same pixels on the second request, after deeper levels.
      image->Store->GetBitmap(3);
      EXPECT_EQ(image->Store->GetBitmap(0), level0);
      EXPECT_TRUE(probe::SamePixels(want, probe::ReadPixels(level0)));
    }
}

// Level 0 asked first in another format (or class) than the file's own: the conversion of the
// picture by the converters' rules, and level 0 itself stays exact.
TEST(PngDecodeProbe, LevelZeroAskedFirstInAnotherFormat) {
  using Convert = void (*)(const std::uint8_t* in, int inBpp, std::uint8_t* out);
  const struct {
    const char* What;
    TPixelFormat* const* Format;
    int Bpp;
    Convert Rule;
  } targets[] = {
      {"A8r8g8b8", &PixelFormatA8r8g8b8, 4,
       [](const std::uint8_t* in, int bpp, std::uint8_t* out) {
         int a = bpp == 4 ? in[3] : 255;
         for (int c = 0; c < 3; ++c) out[c] = a == 0 ? 0 : a == 255 ? in[c] : in[c] * a >> 8;
         out[3] = std::uint8_t(a);
       }},
      {"A8R8G8B8", &PixelFormatA8R8G8B8, 4,
       [](const std::uint8_t* in, int bpp, std::uint8_t* out) {
         std::copy_n(in, 3, out);
         out[3] = bpp == 4 ? in[3] : 255;
       }},
      {"R8G8B8", &PixelFormatR8G8B8, 3,
       [](const std::uint8_t* in, int, std::uint8_t* out) { std::copy_n(in, 3, out); }},
      {"B8G8R8", &PixelFormatB8G8R8, 3,
       [](const std::uint8_t* in, int, std::uint8_t* out) {
         out[0] = in[2];
         out[1] = in[1];
         out[2] = in[0];
       }},
      // Alpha and grey are one kind of channel: the grey byte is the alpha (255 without one).
      {"Y8", &PixelFormatY8, 1,
       [](const std::uint8_t* in, int bpp, std::uint8_t* out) { out[0] = bpp == 4 ? in[3] : 255; }},
  };
  const PngCase kinds[] = {{6, 8}, {2, 16}, {3, 8, Trns::Graded}, {0, 4}};
  std::uint32_t seed = 3000;
  for (const PngCase& c : kinds)
    for (const auto& t : targets) {
      SCOPED_TRACE(CaseName(c, false, 401, 389) + " first asked as " + t.What);
      Image im = MakeSamples(c, 401, 389, seed++);
      TRef<TImage> image = LoadPng(WritePng(c, false, im));
      ASSERT_TRUE(image);
      Pixels own = Expected(c, im);
      Pixels want{own.Width, own.Height, t.Bpp,
                  std::vector<std::uint8_t>(own.Bytes.size() / own.Bpp * t.Bpp)};
      for (int y = 0; y < own.Height; ++y)
        for (int x = 0; x < own.Width; ++x) t.Rule(own.At(x, y), own.Bpp, want.At(x, y));
      TBitmap* converted = image->Store->GetBitmap(0, *t.Format);
      ASSERT_TRUE(converted);
      EXPECT_EQ(converted->PixelFormat, *t.Format);
      EXPECT_TRUE(probe::SamePixels(want, probe::ReadPixels(converted)));
      EXPECT_TRUE(probe::SamePixels(own, probe::ReadPixels(image->Store->GetBitmap(0))));
      EXPECT_TRUE(probe::SamePixels(
          own, probe::ReadPixels(image->Store->GetBitmap(0, nullptr, TDirectBitmap::ClassRef()))));
    }
}

// A level hook that turns level 0 (as the show does for orientation tags) turns the converted
// picture, and deeper levels are halved from the turned one.
TEST(PngDecodeProbe, RotationHooksTurnLevelZero) {
  struct Turn {
    const char* What;
    TLevelHook Hook;
    bool Swap;
    // Source coordinates of destination (x, y) for a source of w × h.
    std::pair<int, int> (*From)(int x, int y, int w, int h);
  } turns[] = {
      {"90", RotateImage90, true,
       [](int x, int y, int, int h) {
         return std::pair{y, h - 1 - x};
       }},
      {"180", RotateImage180, false,
       [](int x, int y, int w, int h) {
         return std::pair{w - 1 - x, h - 1 - y};
       }},
      {"270", RotateImage270, true,
       [](int x, int y, int w, int) {
         return std::pair{w - 1 - y, x};
       }},
  };
  for (const PngCase& c : {PngCase{6, 8}, PngCase{2, 8}, PngCase{3, 2, Trns::SingleZero}})
    for (const Turn& t : turns) {
      SCOPED_TRACE(CaseName(c, false, 301, 203) + " turned " + t.What);
      Image im = MakeSamples(c, 301, 203, 4000);
      Pixels own = Expected(c, im);
      Pixels want{t.Swap ? own.Height : own.Width, t.Swap ? own.Width : own.Height, own.Bpp, {}};
      want.Bytes.resize(own.Bytes.size());
      for (int y = 0; y < want.Height; ++y)
        for (int x = 0; x < want.Width; ++x) {
          auto [sx, sy] = t.From(x, y, own.Width, own.Height);
          std::copy_n(own.At(sx, sy), own.Bpp, want.At(x, y));
        }
      static TLevelHook chosen;
      static bool swap;
      chosen = t.Hook;
      swap = t.Swap;
      TLevelHookFactory factory{[](void*, TImageParams& params) {
                                  if (swap) std::swap(params.Size.cx, params.Size.cy);
                                  return chosen;
                                },
                                nullptr};
      TRef<TStringStream> stream(new TStringStream(WritePng(c, false, im)));
      TRef<TBitmapStore> store = FindImageLoader(stream.Get(), u"probe.png", false, factory);
      ASSERT_TRUE(store);
      EXPECT_EQ(store->Params.Size.cx, want.Width);
      EXPECT_TRUE(probe::SamePixels(want, probe::ReadPixels(store->GetBitmap(0))));
      Pixels level1 = want.Bpp == 4 ? probe::Halve(probe::Premultiply(want)) : probe::Halve(want);
      EXPECT_TRUE(probe::SamePixels(
          level1,
          probe::ReadPixels(store->GetBitmap(1, want.Bpp == 4 ? PixelFormatA8r8g8b8 : nullptr))));
    }
}

// Threads asking one store for level 0 in two classes and for deeper levels at the same time
// all get the pixels of the picture.
TEST(PngDecodeProbe, OneStoreAskedFromSeveralThreadsAtOnce) {
  const PngCase c{6, 8};
  Image im = MakeSamples(c, 613, 701, 2024);
  TRef<TImage> image = LoadPng(WritePng(c, false, im));
  ASSERT_TRUE(image);
  Pixels level0 = Expected(c, im);
  Pixels premul1 = probe::Halve(probe::Premultiply(level0));
  Pixels level2 = probe::Unpremultiply(probe::Halve(premul1));
  TBitmapStore* store = image->Store.Get();
  Pixels got[4];
  {
    std::vector<std::thread> threads;
    threads.emplace_back([&] { got[0] = probe::ReadPixels(store->GetBitmap(0)); });
    threads.emplace_back([&] { got[1] = probe::ReadPixels(store->GetBitmap(2)); });
    threads.emplace_back(
        [&] { got[2] = probe::ReadPixels(store->GetBitmap(1, PixelFormatA8r8g8b8)); });
    threads.emplace_back([&] {
      got[3] = probe::ReadPixels(store->GetBitmap(0, nullptr, TDirectBitmap::ClassRef()));
    });
    for (std::thread& t : threads) t.join();
  }
  EXPECT_TRUE(probe::SamePixels(level0, got[0]));
  EXPECT_TRUE(probe::SamePixels(level2, got[1]));
  EXPECT_TRUE(probe::SamePixels(premul1, got[2]));
  EXPECT_TRUE(probe::SamePixels(level0, got[3]));
}

// Chunk surgery on a libpng file: offsets of chunks, rewriting one with a fresh CRC.
struct Chunk {
  std::size_t Offset;  // of the length field
  std::uint32_t Length;
  std::string Name;
};

std::uint32_t Be32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}

std::vector<Chunk> Chunks(const std::string& file) {
  std::vector<Chunk> out;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    Chunk c{at, Be32(file, at), file.substr(at + 4, 4)};
    out.push_back(c);
    at += 12 + c.Length;
  }
  return out;
}

std::string MakeChunk(const std::string& name, const std::string& data) {
  std::string body = name + data;
  std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  auto be = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  return be(std::uint32_t(data.size())) + body + be(crc);
}

TEST(PngDecodeProbe, DamagedFilesGiveTheDocumentedResult) {
  const PngCase palette{3, 8, Trns::None, 0, 4};
  Image im = MakeSamples(palette, 7, 5, 42);
  const std::string good = WritePng(palette, false, im);
  std::vector<Chunk> chunks = Chunks(good);
  const Chunk* plte = nullptr;
  const Chunk* idat = nullptr;
  for (const Chunk& c : chunks) {
    if (c.Name == "PLTE") plte = &c;
    if (c.Name == "IDAT" && !idat) idat = &c;
  }
  ASSERT_TRUE(plte && idat);

  {
    SCOPED_TRACE("CRC of every chunk wrong: CRCs are not compared, the picture loads");
    std::string bad = good;
    for (const Chunk& c : chunks) bad[c.Offset + 8 + c.Length] ^= 0x5A;
    TRef<TImage> image = LoadPng(bad);
    ASSERT_TRUE(image);
    EXPECT_TRUE(
        probe::SamePixels(Expected(palette, im), probe::ReadPixels(image->Store->GetBitmap(0))));
  }
  {
    SCOPED_TRACE("index beyond the palette: a blank A8R8G8B8 picture of the file's size");
    // The palette cut to 2 entries while the samples use indexes 0 to 3.
    std::string bad = good.substr(0, plte->Offset) +
                      MakeChunk("PLTE", good.substr(plte->Offset + 8, 6)) +
                      good.substr(plte->Offset + 12 + plte->Length);
    TRef<TImage> image = LoadPng(bad);
    ASSERT_TRUE(image);
    TBitmap* level0 = image->Store->GetBitmap(0);
    ASSERT_TRUE(level0);
    EXPECT_EQ(level0->PixelFormat, PixelFormatA8R8G8B8);
    Pixels blank{7, 5, 4, std::vector<std::uint8_t>(7 * 5 * 4, 0)};
    EXPECT_TRUE(probe::SamePixels(blank, probe::ReadPixels(level0)));
  }
  const std::size_t idatData = idat->Offset + 8;
  struct Cut {
    const char* What;
    std::string Bytes;
  } cuts[] = {
      {"cut inside the image data (its CRC cannot be read)",
       good.substr(0, idatData + idat->Length / 2)},
      {"cut after the image data's CRC (no IEND: unexpected end)",
       good.substr(0, idatData + idat->Length + 4)},
      {"deflate data cut short, IEND follows (missing image data)",
       good.substr(0, idat->Offset) + MakeChunk("IDAT", good.substr(idatData, idat->Length / 2)) +
           MakeChunk("IEND", "")},
      {"signature only", good.substr(0, 8)},
      {"signature damaged", "\x89PNG\r\n\x1b\n" + good.substr(8)},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.What);
    EXPECT_FALSE(LoadPng(cut.Bytes));
  }
}

// The image data re-cut into IDAT chunks of 1 byte, and of sizes that change from chunk to
// chunk, decodes to the same pixels.
TEST(PngDecodeProbe, ImageDataSplitOverManyChunksDecodesTheSame) {
  for (bool interlaced : {false, true}) {
    const PngCase c{2, 16};
    Image im = MakeSamples(c, 29, 13, interlaced ? 61 : 62);
    const std::string file = WritePng(c, interlaced, im);
    std::string data, head, tail;
    for (const Chunk& ch : Chunks(file)) {
      std::string whole = file.substr(ch.Offset, 12 + ch.Length);
      if (ch.Name == "IDAT")
        data += file.substr(ch.Offset + 8, ch.Length);
      else if (data.empty())
        head += whole;
      else
        tail += whole;
    }
    for (int step : {1, 0}) {
      SCOPED_TRACE(std::string(interlaced ? "Adam7, " : "") + (step ? "1-byte chunks" : "mixed"));
      std::string split = file.substr(0, 8) + head;
      for (std::size_t at = 0, n = 1; at < data.size(); at += n, n = step ? 1 : n % 97 + 3)
        split += MakeChunk("IDAT", data.substr(at, n));
      TRef<TImage> image = LoadPng(split + tail);
      ASSERT_TRUE(image);
      EXPECT_TRUE(
          probe::SamePixels(Expected(c, im), probe::ReadPixels(image->Store->GetBitmap(0))));
    }
  }
}

// Rows filtered by hand: a filter type above 4 leaves the row as stored, and the next row's
// Up filter adds that stored row.
TEST(PngDecodeProbe, UnknownRowFilterLeavesTheRowAsStored) {
  const std::string raw = std::string("\x07\x10\x20\x30", 4) + std::string("\x02\x01\x02\x03", 4) +
                          std::string("\x09\xF0\xE0\xD0", 4);
  uLongf size = compressBound(uLong(raw.size()));
  std::string z(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(z.data()), &size,
                     reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size())),
            Z_OK);
  z.resize(size);
  const std::string ihdr{0, 0, 0, 3, 0, 0, 0, 3, 8, 0, 0, 0, 0};
  TRef<TImage> image = LoadPng("\x89PNG\r\n\x1a\n" + MakeChunk("IHDR", ihdr) +
                               MakeChunk("IDAT", z) + MakeChunk("IEND", ""));
  ASSERT_TRUE(image);
  const int grey[9] = {0x10, 0x20, 0x30, 0x11, 0x22, 0x33, 0xF0, 0xE0, 0xD0};
  Pixels want{3, 3, 3, {}};
  for (int g : grey) want.Bytes.insert(want.Bytes.end(), 3, std::uint8_t(g));
  EXPECT_TRUE(probe::SamePixels(want, probe::ReadPixels(image->Store->GetBitmap(0))));
}

// A large palette picture whose last row alone holds an index beyond the palette: the whole
// picture is blank, not only the rows after the fault.
TEST(PngDecodeProbe, AnIndexBeyondThePaletteInTheLastRowBlanksTheWholePicture) {
  const PngCase c{3, 4, Trns::None, 0, 3};
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "Adam7" : "plain");
    Image im = MakeSamples(c, 301, 733, 88);
    // The file's palette has 3 entries: index 7 in the last row's last pixel is beyond it.
    im.Samples.back() = 7;
    TRef<TImage> image = LoadPng(WritePng(c, interlaced, im));
    ASSERT_TRUE(image);
    TBitmap* level0 = image->Store->GetBitmap(0);
    ASSERT_TRUE(level0);
    EXPECT_EQ(level0->PixelFormat, PixelFormatA8R8G8B8);
    Pixels blank{301, 733, 4, std::vector<std::uint8_t>(std::size_t(301) * 733 * 4, 0)};
    EXPECT_TRUE(probe::SamePixels(blank, probe::ReadPixels(level0)));
  }
}

// A gAMA chunk after the palette (out of the standard's order) corrects the colour samples
// read after it but not the palette read before it.
TEST(PngDecodeProbe, GammaAfterThePaletteLeavesThePaletteUncorrected) {
  for (int type : {3, 2}) {
    const PngCase c{type, 8, Trns::None, 100000};
    Image im = MakeSamples(c, 11, 6, 71);
    const std::string file = WritePng(c, false, im);
    std::string gama;
    std::vector<std::string> order;
    for (const Chunk& ch : Chunks(file)) {
      std::string whole = file.substr(ch.Offset, 12 + ch.Length);
      if (ch.Name == "gAMA")
        gama = whole;
      else
        order.push_back(whole);
    }
    ASSERT_FALSE(gama.empty());
    // After PLTE, which follows IHDR; RGB files have none, and keep gAMA after IHDR.
    order.insert(order.begin() + (type == 3 ? 2 : 1), gama);
    std::string rest;
    for (const std::string& whole : order) rest += whole;
    TRef<TImage> image = LoadPng(file.substr(0, 8) + rest);
    ASSERT_TRUE(image);
    const PngCase without{type, 8, Trns::None, type == 3 ? 0u : 100000u};
    EXPECT_TRUE(
        probe::SamePixels(Expected(without, im), probe::ReadPixels(image->Store->GetBitmap(0))))
        << "colour type " << type;
  }
}

// Ancillary chunks anywhere are passed over (an IDAT after a chunk that follows the image data
// is skipped, not decoded); an unknown critical chunk refuses the file.
TEST(PngDecodeProbe, AncillaryChunksArePassedOverAndUnknownCriticalOnesRefused) {
  const PngCase c{6, 8};
  Image im = MakeSamples(c, 17, 11, 81);
  const std::string file = WritePng(c, true, im);
  std::vector<Chunk> chunks = Chunks(file);
  std::string ihdr = file.substr(8, 25), body, iend;
  for (const Chunk& ch : chunks)
    if (ch.Name == "IDAT")
      body += file.substr(ch.Offset, 12 + ch.Length);
    else if (ch.Name == "IEND")
      iend = file.substr(ch.Offset, 12 + ch.Length);
  const std::string sig = file.substr(0, 8);
  const std::string z =
      std::string("Comment\0\0", 9) + std::string("\x78\x9c\x4b\x04\x00\x00\x62\x00\x62", 9);
  const std::string ancillary = MakeChunk("tEXt", std::string("Title\0probe", 11)) +
                                MakeChunk("zTXt", z) + MakeChunk("cHRM", std::string(32, '\x01')) +
                                MakeChunk("pHYs", std::string(9, '\x02')) +
                                MakeChunk("prVt", "any bytes");
  {
    SCOPED_TRACE(
        "ancillary chunks before and after the image data, a stray IDAT, bytes after IEND");
    TRef<TImage> image =
        LoadPng(sig + ihdr + ancillary + body + MakeChunk("tEXt", std::string("After\0x", 7)) +
                MakeChunk("IDAT", "not image data") + iend + "trailing bytes");
    ASSERT_TRUE(image);
    EXPECT_TRUE(probe::SamePixels(Expected(c, im), probe::ReadPixels(image->Store->GetBitmap(0))));
  }
  {
    SCOPED_TRACE("unknown critical chunk");
    EXPECT_FALSE(LoadPng(sig + ihdr + MakeChunk("ABCD", "x") + body + iend));
  }
}

// A picture behind other bytes is read from the stream's position, with its embedded profile:
// the profile's own bytes, or the built-in sRGB profile for bytes that name sRGB early on.
TEST(PngDecodeProbe, PictureAtTheStreamsPositionBringsItsEmbeddedProfile) {
  InitColorUnits();
  const PngCase c{2, 8};
  Image im = MakeSamples(c, 13, 9, 55);
  for (TColorProfile* embedded : {AdobeRGBProfile, SRGBProfile}) {
    SCOPED_TRACE(std::string(embedded->Name.begin(), embedded->Name.end()));
    const std::string junk = "bytes before the picture";
    TRef<TStringStream> stream(new TStringStream(junk + WritePng(c, false, im, &embedded->Data)));
    stream->SetPosition(std::int64_t(junk.size()));
    TRef<TBitmapStore> store = FindImageLoader(stream.Get(), u"probe.png", false, {});
    ASSERT_TRUE(store);
    EXPECT_TRUE(probe::SamePixels(Expected(c, im), probe::ReadPixels(store->GetBitmap(0))));
    ASSERT_TRUE(store->ColorProfile);
    const std::string head(
        embedded->Data.begin(),
        embedded->Data.begin() + std::min<std::size_t>(512, embedded->Data.size()));
    if (head.find("sRGB IEC61966-2.1") != std::string::npos)
      EXPECT_EQ(store->ColorProfile.Get(), SRGBProfile);
    else
      EXPECT_EQ(store->ColorProfile->Data, embedded->Data);
  }
}

TEST(PngDecodeProbe, OversizedHeadersAreRefusedBeforeAllocating) {
  // A header only: 20000 × 20000 lies above 2^28 pixels; 65536 is above the header's limit.
  for (auto [w, h] : {std::pair{20000u, 20000u}, {65536u, 1u}, {0u, 5u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::string ihdr{char(w >> 24),
                     char(w >> 16),
                     char(w >> 8),
                     char(w),
                     char(h >> 24),
                     char(h >> 16),
                     char(h >> 8),
                     char(h),
                     8,
                     6,
                     0,
                     0,
                     0};
    std::string file = "\x89PNG\r\n\x1a\n" + MakeChunk("IHDR", ihdr) +
                       MakeChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
                       MakeChunk("IEND", "");
    EXPECT_FALSE(LoadPng(file));
  }
}

}  // namespace
}  // namespace kyv
