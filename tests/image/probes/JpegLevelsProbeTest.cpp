// JPEG files written by libjpeg, loaded through the registry: levels 0 to 3 must equal
// libjpeg-turbo's own decoding of the same bytes at 1, 1/2, 1/4 and 1/8 scale with the store's
// settings (fast integer inverse DCT, block smoothing, blue-green-red output; grey output
// quantised in one pass with ordered dithering to 236 levels and widened through the colour
// map), and level 4 on must be level 3 halved by the [1 2 1] filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/store/qxImage.h"
#include "tests/image/probes/ProbeSupport.h"
#include "tests/support/JpegEncode.h"

// clang-format off
// Last: the library's TRUE and FALSE macros would break the platform's constants.
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace kyv {
namespace {

using probe::Pixels;

// How a test file is coded: progressive or not, grey or colour, the luma sampling factors
// (chroma at 1 × 1) and the restart interval in MCUs.
struct Layout {
  bool Progressive = false;
  bool Grey = false;
  int H = 2, V = 2;
  int Restart = 0;
};
namespace Kind {
constexpr Layout Colour{}, Progressive{true}, Grey{false, true}, Rgb444{false, false, 1, 1},
    GreyProgressive{true, true}, Progressive444{true, false, 1, 1},
    Progressive422{true, false, 2, 1}, Progressive440Restart{true, false, 1, 2, 2},
    Colour411Restart{false, false, 4, 1, 5};
}  // namespace Kind

std::string WriteJpeg(const Layout& kind, int w, int h,
                      const std::vector<std::uint8_t>* icc = nullptr) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  bool grey = kind.Grey;
  c.image_width = w;
  c.image_height = h;
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  if (kind.Progressive) jpeg_simple_progression(&c);
  c.comp_info[0].h_samp_factor = grey ? 1 : kind.H;
  c.comp_info[0].v_samp_factor = grey ? 1 : kind.V;
  c.restart_interval = unsigned(kind.Restart);
  jpeg_start_compress(&c, TRUE);
  if (icc) jpeg_write_icc_profile(&c, icc->data(), unsigned(icc->size()));
  std::vector<JSAMPLE> row(std::size_t(w) * c.input_components);
  while (c.next_scanline < c.image_height) {
    int y = int(c.next_scanline);
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < c.input_components; ++ch)
        // Gradients with edges and some noise, so that every scale has detail to lose.
        row[std::size_t(x) * c.input_components + ch] =
            JSAMPLE((x * (3 + ch) + y * (5 - ch) + ((x / 7 + y / 5) % 2) * 90 +
                     probe::Sample(x, y, ch, 9) % 24) %
                    256);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// libjpeg-turbo decoding the file as the store is told to.
Pixels Reference(const std::string& file, int scale) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.output_message = [](j_common_ptr) {};  // warnings (a cut file) are ignored, as the store does
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  jpeg_read_header(&d, TRUE);
  d.scale_num = 1;
  d.scale_denom = 1u << scale;
  d.do_block_smoothing = TRUE;
  d.dct_method = JDCT_IFAST;
  d.two_pass_quantize = FALSE;
  d.dither_mode = JDITHER_ORDERED;
  bool grey = d.out_color_space == JCS_GRAYSCALE;
  if (grey) {
    d.quantize_colors = TRUE;
    d.desired_number_of_colors = 236;
  } else {
    d.out_color_space = JCS_EXT_BGR;
  }
  jpeg_start_decompress(&d);
  Pixels p{int(d.output_width), int(d.output_height), 3, {}};
  p.Bytes.resize(std::size_t(p.Width) * p.Height * 3);
  std::vector<JSAMPLE> row(std::size_t(p.Width) * d.output_components);
  while (d.output_scanline < d.output_height) {
    int y = int(d.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&d, rows, 1);
    for (int x = 0; x < p.Width; ++x)
      for (int c = 0; c < 3; ++c)
        p.At(x, y)[c] = grey ? d.colormap[0][row[x]] : row[std::size_t(x) * 3 + c];
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return p;
}

TEST(JpegLevelsProbe, LevelsZeroToThreeAreLibjpegAtReducedScaleAndDeeperOnesAreHalved) {
  const struct {
    Layout File;
    int Width, Height;
    const char* What;
    int KeepPercent = 100;  // of the file's bytes; the rest cut off
  } cases[] = {
      {Kind::Colour, 67, 45, "colour 4:2:0"},
      {Kind::Progressive, 67, 45, "progressive (block smoothing applies)"},
      {Kind::Rgb444, 50, 33, "colour 4:4:4"},
      {Kind::Grey, 61, 40, "grey (quantised to 236 levels)"},
      {Kind::Colour, 1, 1, "1 x 1"},
      {Kind::Colour, 100, 50, "100 x 50: level 3 is 13 x 7, level 4 is 7 x 4"},
      {Kind::Colour, 90, 70, "cut to 60 %: decoded as far as the data goes", 60},
      {Kind::Progressive, 90, 70, "progressive cut to 70 %", 70},
      {Kind::Progressive, 517, 389, "large progressive"},
      {Kind::Progressive, 517, 389, "large progressive cut to 45 %", 45},
      {Kind::Colour, 517, 389, "large baseline"},
      {Kind::GreyProgressive, 333, 250, "large grey progressive"},
      {Kind::Progressive444, 401, 203, "large progressive 4:4:4"},
      {Kind::Grey, 300, 211, "large grey"},
      {Kind::Progressive422, 263, 170, "progressive 4:2:2"},
      {Kind::Progressive440Restart, 263, 170, "progressive 4:4:0 with restarts"},
      {Kind::Colour411Restart, 263, 170, "4:1:1 with restarts"},
      {Kind::Progressive, 301, 217, "progressive cut to 10 %", 10},
      {Kind::Progressive, 301, 217, "progressive cut to 30 %", 30},
      {Kind::Progressive, 301, 217, "progressive cut to 90 %", 90},
      {Kind::Progressive440Restart, 301, 217, "progressive 4:4:0 cut to 55 %", 55},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::string file = WriteJpeg(c.File, c.Width, c.Height);
    file.resize(file.size() * c.KeepPercent / 100);
    TRef<TImage> image = LoadImageFromString(file, u"probe.jpg");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Params.PixelFormat, PixelFormatR8G8B8);
    EXPECT_EQ(image->Params.Size.cx, c.Width);
    EXPECT_EQ(image->Params.Size.cy, c.Height);
    Pixels previous;
    for (int level = 0; level <= 5; ++level) {
      SCOPED_TRACE("level " + std::to_string(level));
      TBitmap* bitmap = image->Store->GetBitmap(level);
      ASSERT_TRUE(bitmap);
      EXPECT_EQ(bitmap->PixelFormat, PixelFormatR8G8B8);
      Pixels want = level <= 3 ? Reference(file, level) : probe::Halve(previous);
      Pixels got = probe::ReadPixels(bitmap);
      EXPECT_TRUE(probe::SamePixels(want, got));
      previous = got;
    }
  }
}

// Threads asking one store for different levels at once: each level is libjpeg's own.
TEST(JpegLevelsProbe, OneStoreAskedFromSeveralThreadsAtOnce) {
  const std::string file = WriteJpeg(Kind::Progressive, 333, 271);
  TRef<TImage> image = LoadImageFromString(file, u"probe.jpg");
  ASSERT_TRUE(image);
  Pixels got[4];
  {
    std::vector<std::thread> threads;
    for (int level = 3; level >= 0; --level)
      threads.emplace_back(
          [&, level] { got[level] = probe::ReadPixels(image->Store->GetBitmap(level)); });
    for (std::thread& t : threads) t.join();
  }
  for (int level = 0; level < 4; ++level)
    EXPECT_TRUE(probe::SamePixels(Reference(file, level), got[level])) << "level " << level;
}

// A picture behind other bytes is read from the stream's position, with its embedded profile.
TEST(JpegLevelsProbe, PictureAtTheStreamsPositionBringsItsEmbeddedProfile) {
  InitColorUnits();
  const std::string file = WriteJpeg(Kind::Colour, 41, 23, &AdobeRGBProfile->Data);
  const std::string junk = "bytes before the picture";
  TRef<TStringStream> stream(new TStringStream(junk + file));
  stream->SetPosition(std::int64_t(junk.size()));
  TRef<TBitmapStore> store = FindImageLoader(stream.Get(), u"probe.jpg", false, {});
  ASSERT_TRUE(store);
  EXPECT_TRUE(probe::SamePixels(Reference(file, 0), probe::ReadPixels(store->GetBitmap(0))));
  EXPECT_TRUE(probe::SamePixels(Reference(file, 2), probe::ReadPixels(store->GetBitmap(2))));
  ASSERT_TRUE(store->ColorProfile);
  EXPECT_EQ(store->ColorProfile->Data, AdobeRGBProfile->Data);
}

// A CMYK file as image editors write it (Adobe marker, inverted values: 255 is no ink):
// patches of white, cyan, magenta with some black, and black.
TEST(JpegLevelsProbe, InvertedCmykFilesGiveTheirColours) {
  const std::array<std::array<std::uint8_t, 4>, 4> stored = {
      {{255, 255, 255, 255}, {0, 255, 255, 255}, {255, 0, 255, 200}, {255, 255, 255, 0}}};
  std::vector<std::uint8_t> samples;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x)
      samples.insert(samples.end(), stored[x / 16].begin(), stored[x / 16].end());
  const std::string file = kyvtest::EncodeJpeg(64, 16, 4, JCS_CMYK, JCS_CMYK, true, samples);
  TRef<TImage> image = LoadImageFromString(file, u"probe.jpg");
  ASSERT_TRUE(image);
  Pixels got = probe::ReadPixels(image->Store->GetBitmap(0));
  ASSERT_EQ(got.Bpp, 3);
  for (int patch = 0; patch < 4; ++patch) {
    // Red = C·K / 255 and so on from the inverted values; blue, green, red in memory.
    const auto& s = stored[patch];
    const int want[3] = {s[2] * s[3] / 255, s[1] * s[3] / 255, s[0] * s[3] / 255};
    const std::uint8_t* px = got.At(patch * 16 + 8, 8);
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(px[ch], want[ch], 4) << "patch " << patch << " byte " << ch;
  }
}

}  // namespace
}  // namespace kyv
