// The FFmpeg helpers: error texts, aspect classes, pixel formats with alpha, the grey table and
// the filling of video images from frames of each pixel format.
#include <gtest/gtest.h>

#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxVideoSource.h"
#include "media/ffmpeg/FFMpegUtils2.h"

using namespace kyv;

namespace {

// A bitmap over memory of its own; pitch 0 says the rows are not evenly spaced (they are, but
// the writer must then go row by row).
struct TPlaneMemory {
  std::vector<std::uint8_t> Bytes;
  TRef<TSysBitmap> Bitmap;
  TPlaneMemory(int width, int height, TPixelFormat* format, bool pitched) {
    const int bpp = format->BytesPerPixel;
    Bytes.assign(static_cast<std::size_t>(width * height * bpp), 0xEE);
    TScanLines lines;
    for (int y = 0; y < height; ++y) lines.push_back(Bytes.data() + y * width * bpp);
    Bitmap = MakeRef<TSysBitmap>(TPoint{width, height}, format, lines, pitched ? width * bpp : 0);
  }
};

// A video image in main memory that records which planes were taken and given back.
class TMemoryYUVImage : public TYUVImage {
 public:
  TPlaneMemory Y, U, V, Grey, Packed;
  std::vector<int> Begun, Ended;

  TMemoryYUVImage(int w, int h, bool pitched)
      : TYUVImage(w, h),
        Y(w, h, PixelFormatY8, pitched),
        U(w / 2, h / 2, PixelFormatY8, pitched),
        V(w / 2, h / 2, PixelFormatY8, pitched),
        Grey(w, h, PixelFormatR5G6B5, pitched),
        Packed(w, h, PixelFormatA8R8G8B8, pitched) {}

  TSysBitmap* BeginPlane(std::int32_t kind) override {
    Begun.push_back(kind);
    TPlaneMemory* planes[] = {&Y, &U, &V, &Grey, &Packed};
    return planes[kind]->Bitmap.Get();
  }
  bool EndPlane(std::int32_t kind, TSysBitmap*) override {
    Ended.push_back(kind);
    return true;
  }
  void EndFrame() override {}
};

// Source pictures of 6 × 4 pixels (an even height, an odd chroma width of 3).
constexpr int W = 6, H = 4;

struct TSourcePicture {
  std::vector<std::uint8_t> P[3];
  TFFFramePlanes Planes;
};

TSourcePicture Yuv420(int strideExtra) {
  TSourcePicture s;
  const int s0 = W + strideExtra, s1 = W / 2 + strideExtra;
  s.P[0].assign(s0 * H, 0);
  s.P[1].assign(s1 * H / 2, 0);
  s.P[2].assign(s1 * H / 2, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) s.P[0][y * s0 + x] = static_cast<std::uint8_t>(10 * y + x);
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) {
      s.P[1][y * s1 + x] = static_cast<std::uint8_t>(100 + 10 * y + x);
      s.P[2][y * s1 + x] = static_cast<std::uint8_t>(200 + 10 * y + x);
    }
  for (int i = 0; i < 3; ++i) s.Planes.Data[i] = s.P[i].data();
  s.Planes.LineSize[0] = s0;
  s.Planes.LineSize[1] = s.Planes.LineSize[2] = s1;
  return s;
}

}  // namespace

TEST(FFMpegUtilsTest, ErrorTexts) {
  InitFFMpeg();
  const struct {
    std::int32_t Code;
    const char16_t* Name;
    const char16_t* Text;
  } cases[] = {
      {-541478725, u"clip.mp4", u"clip.mp4: End of file"},
      {-541478725, u"", u"End of file"},
      {7, u"", u"Error number 7 occurred"},
      {-1094995529, u"", u"Invalid data found when processing input"},
      {-10060, u"", u"Connection timed out"},
      // Error numbers of the C library speak this system's numbering: 110 is a time-out here.
      {-110, u"", u"Connection timed out"},
      {-2, u"a", u"a: No such file or directory"},
      {-1, u"", u"Operation not permitted"},
  };
  for (const auto& c : cases) EXPECT_EQ(FFErrorText(c.Name, c.Code), c.Text) << c.Code;
}

TEST(FFMpegUtilsTest, AspectClassesAlphaFormatsAndGreyTable) {
  // In the video parameters' codes: 2 for 16:9, 1 for 4:3.
  const std::pair<float, int> aspects[] = {{1.7778f, 2},     {16.0f / 9.0f, 2}, {1.78f, 0},
                                           {4.0f / 3.0f, 1}, {1.3334f, 1},      {0.0f, 0},
                                           {1.0f, 0}};
  for (auto [aspect, code] : aspects) EXPECT_EQ(ClassifyAspect(aspect), code) << aspect;

  for (AVPixelFormat f : {AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA, AV_PIX_FMT_ARGB, AV_PIX_FMT_YUVA420P,
                          AV_PIX_FMT_YUVA444P16LE, AV_PIX_FMT_GBRAP, AV_PIX_FMT_BGRA64LE})
    EXPECT_TRUE(HasAlphaPixelFormat(f)) << f;
  for (AVPixelFormat f : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YA8, AV_PIX_FMT_YA16LE,
                          AV_PIX_FMT_RGB24, AV_PIX_FMT_GBRP, AV_PIX_FMT_NONE})
    EXPECT_FALSE(HasAlphaPixelFormat(f)) << f;

  // Luma 0 and 255 stand for the video-range greys 16 and 235, packed 5-6-5.
  auto pack = [](int a) { return ((a >> 3) << 11) | ((a >> 2) << 5) | (a >> 3); };
  EXPECT_EQ(GreyTableEntry(0), pack(16));
  EXPECT_EQ(GreyTableEntry(255), pack(235));
  EXPECT_EQ(GreyTableEntry(128), pack(125));
}

// Planar 4:2:0 is copied row by row (width div 2 chroma bytes for an odd chroma width), with the
// image's rows evenly spaced or not; NV12's chroma pairs are split.
TEST(FFMpegUtilsTest, FillsThreePlanesFromPlanarAndNV12) {
  InitFFMpeg();
  for (bool pitched : {true, false}) {
    SCOPED_TRACE(pitched);
    TSourcePicture s = Yuv420(5);
    TSourcePicture nv = Yuv420(0);
    std::vector<std::uint8_t> uv(W * H / 2);
    for (int y = 0; y < H / 2; ++y)
      for (int x = 0; x < W / 2; ++x) {
        uv[y * W + 2 * x] = nv.P[1][y * (W / 2) + x];
        uv[y * W + 2 * x + 1] = nv.P[2][y * (W / 2) + x];
      }
    TFFFramePlanes nvPlanes;
    nvPlanes.Data[0] = nv.P[0].data();
    nvPlanes.LineSize[0] = W;
    nvPlanes.Data[1] = uv.data();
    nvPlanes.LineSize[1] = W;

    for (auto [planes, format] :
         {std::pair{&s.Planes, AV_PIX_FMT_YUV420P}, std::pair{&s.Planes, AV_PIX_FMT_YUVJ420P},
          std::pair{&nvPlanes, AV_PIX_FMT_NV12}}) {
      SCOPED_TRACE(format);
      TRef<TFFVideoFormatConvertor> converter;
      auto image = MakeRef<TMemoryYUVImage>(W, H, pitched);
      ASSERT_TRUE(FillYUVImage(image.Get(), planes, format, converter));
      EXPECT_EQ(image->Begun, (std::vector<int>{0, 1, 2}));
      EXPECT_EQ(image->Ended, (std::vector<int>{0, 1, 2}));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(image->Y.Bytes[y * W + x], 10 * y + x);
      for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x) {
          EXPECT_EQ(image->U.Bytes[y * (W / 2) + x], 100 + 10 * y + x);
          EXPECT_EQ(image->V.Bytes[y * (W / 2) + x], 200 + 10 * y + x);
        }
      EXPECT_FALSE(converter);
    }
  }
}

// Packed RGBA and BGRA go to the packed plane as BGRA; into three planes they are refused with
// the planes only taken and given back. Grey images take the table's value of the luma.
TEST(FFMpegUtilsTest, PackedFramesAndGreyImages) {
  std::vector<std::uint8_t> rgba(W * H * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i);
  TFFFramePlanes packed;
  packed.Data[0] = rgba.data();
  packed.LineSize[0] = W * 4;
  for (AVPixelFormat format : {AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA}) {
    TRef<TFFVideoFormatConvertor> converter;
    auto image = MakeRef<TMemoryYUVImage>(W, H, true);
    image->Packed32 = true;
    ASSERT_TRUE(FillYUVImage(image.Get(), &packed, format, converter));
    EXPECT_EQ(image->Begun, std::vector<int>{4});
    for (int i = 0; i < W * H; ++i) {
      const std::uint8_t* in = &rgba[4 * i];
      const std::uint8_t* out = &image->Packed.Bytes[4 * i];
      const bool swap = format == AV_PIX_FMT_RGBA;
      EXPECT_EQ(out[0], swap ? in[2] : in[0]);
      EXPECT_EQ(out[1], in[1]);
      EXPECT_EQ(out[2], swap ? in[0] : in[2]);
      EXPECT_EQ(out[3], in[3]);
    }

    auto planar = MakeRef<TMemoryYUVImage>(W, H, true);
    const std::vector<std::uint8_t> before = planar->Y.Bytes;
    EXPECT_FALSE(FillYUVImage(planar.Get(), &packed, format, converter));
    EXPECT_EQ(planar->Begun, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(planar->Ended, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(planar->Y.Bytes, before);
  }

  TSourcePicture s = Yuv420(3);
  TRef<TFFVideoFormatConvertor> converter;
  auto grey = MakeRef<TMemoryYUVImage>(W, H, true);
  grey->GreyOnly = true;
  ASSERT_TRUE(FillYUVImage(grey.Get(), &s.Planes, AV_PIX_FMT_YUV420P, converter));
  EXPECT_EQ(grey->Begun, std::vector<int>{3});
  const auto* g = reinterpret_cast<const std::uint16_t*>(grey->Grey.Bytes.data());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      EXPECT_EQ(g[y * W + x], GreyTableEntry(static_cast<std::uint8_t>(10 * y + x)));
}

// Any other format goes through swscale into YUV 4:2:0: an RGB grey v has the luma
// 16 + 219 × v / 255 and neutral chroma. The converter is kept for the next frame.
TEST(FFMpegUtilsTest, OtherFormatsAreConvertedThroughSwscale) {
  ASSERT_TRUE(InitFFMpeg());
  std::vector<std::uint8_t> rgb(W * H * 3);
  for (int i = 0; i < W * H; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = 200;
  TFFFramePlanes planes;
  planes.Data[0] = rgb.data();
  planes.LineSize[0] = W * 3;
  TRef<TFFVideoFormatConvertor> converter;
  for (bool pitched : {true, false}) {
    SCOPED_TRACE(pitched);
    auto image = MakeRef<TMemoryYUVImage>(W, H, pitched);
    ASSERT_TRUE(FillYUVImage(image.Get(), &planes, AV_PIX_FMT_RGB24, converter));
    ASSERT_TRUE(converter);
    for (int i = 0; i < W * H; ++i) EXPECT_NEAR(image->Y.Bytes[i], 16 + 219 * 200 / 255.0, 1);
    for (int i = 0; i < W / 2 * H / 2; ++i) {
      EXPECT_NEAR(image->U.Bytes[i], 128, 1);
      EXPECT_NEAR(image->V.Bytes[i], 128, 1);
    }
  }
  // The packed plane alone cannot take a planar conversion.
  auto packedOnly = MakeRef<TMemoryYUVImage>(W, H, true);
  packedOnly->Packed32 = true;
  EXPECT_FALSE(FillYUVImage(packedOnly.Get(), &planes, AV_PIX_FMT_RGB24, converter));
  EXPECT_EQ(packedOnly->Ended, std::vector<int>{4});
  EXPECT_FALSE(FillYUVImage(packedOnly.Get(), nullptr, AV_PIX_FMT_RGB24, converter));
  EXPECT_FALSE(FillYUVImage(packedOnly.Get(), &planes, -1, converter));
}
