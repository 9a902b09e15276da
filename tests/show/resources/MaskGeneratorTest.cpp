/*
 * Checks the mask pictures that are described by a text key: parsing and writing the key, then the
 * pixels rendered from it. A key is parsed into a TMaskParams, a generator renders that into an
 * image, and level 0 is read back as 24-bit rows for comparison. Expected pixels come from worked
 * formulas, so a change to the edge curve, radii or rounding shows up as a changed grey level.
 * Further cases cover clamped sizes, extreme radii and a render stopped by its callback.
 */
#include <gtest/gtest.h>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/resources/MaskGenerator.h"

namespace kyv {
namespace {

// A key and the parameters it must parse to.
struct KeyCase {
  const char16_t* Key;
  std::int32_t Width, Height;
  TMaskKind Kind;
  float A, B;
};

// Fields stand in the order width, height, kind, A, B. An unreadable size becomes 512, while a
// readable one is clamped to 1..8192, so 0 and -7 give 1. Kinds outside 0..2 fall back to
// RoundRect. 1e39 is beyond the largest single, about 3.4e38.
const KeyCase KeyCases[] = {
    {u"PresetedMask:64:32:1:50:25", 64, 32, TMaskKind::Ellipse, 50, 25},
    {u"PresetedMask: 64:  32: 2: 7.5: 0.25", 64, 32, TMaskKind::DomeNormals, 7.5f, 0.25f},
    {u"PresetedMask:a:b:c:d:e", 512, 512, TMaskKind::RoundRect, 0, 0},
    {u"PresetedMask:", 512, 512, TMaskKind::RoundRect, 0, 0},
    {u"PresetedMask:10:10:3:1:1", 10, 10, TMaskKind::RoundRect, 1, 1},
    {u"PresetedMask:10:10:-1:1:1", 10, 10, TMaskKind::RoundRect, 1, 1},
    // Sizes from show data are clamped.
    {u"PresetedMask:99999:99999:0:0:0", 8192, 8192, TMaskKind::RoundRect, 0, 0},
    {u"PresetedMask:0:-7:0:0:0", 1, 1, TMaskKind::RoundRect, 0, 0},
    {u"PresetedMask:8192:8193:0:0:0", 8192, 8192, TMaskKind::RoundRect, 0, 0},
    // Not finite as a single: 0.
    {u"PresetedMask:4:4:0:1e39:-1e39", 4, 4, TMaskKind::RoundRect, 0, 0},
};

TEST(MaskKey, ParsesFieldsWithDefaultsAndClamps) {
  for (const auto& c : KeyCases) {
    SCOPED_TRACE(testing::Message()
                 << std::string(c.Key, c.Key + std::char_traits<char16_t>::length(c.Key)));
    // Filled with values that no case expects for the sizes or for A and B, so a field the parser
    // leaves untouched is noticed.
    TMaskParams p{TMaskKind::Ellipse, 9, 9, 9, 9};
    ParseMaskKey(p, c.Key);
    EXPECT_EQ(p.Width, c.Width);
    EXPECT_EQ(p.Height, c.Height);
    EXPECT_EQ(p.Kind, c.Kind);
    EXPECT_FLOAT_EQ(p.A, c.A);
    EXPECT_FLOAT_EQ(p.B, c.B);
  }
}

TEST(MaskKey, WritesTrimmedNumbersAndReadsBack) {
  // The initializer lists kind, A, B, width, height, while the key puts the size first.
  EXPECT_EQ(MaskKey({TMaskKind::Ellipse, 50, 25, 64, 32}), u"PresetedMask:64:32:1:50:25");
  EXPECT_EQ(MaskKey({TMaskKind::DomeNormals, 0.5f, 0, 3, 4}), u"PresetedMask:3:4:2:0.5:0");
  TMaskParams back;
  ParseMaskKey(back, MaskKey({TMaskKind::DomeNormals, 12.25f, 0.125f, 640, 480}));
  EXPECT_EQ(back.Width, 640);
  EXPECT_EQ(back.Height, 480);
  EXPECT_EQ(back.Kind, TMaskKind::DomeNormals);
  // Exact comparison works because 12.25 and 0.125 have exact binary forms and short decimal ones.
  EXPECT_EQ(back.A, 12.25f);
  EXPECT_EQ(back.B, 0.125f);
}

// Colours are listed in the order B, G, R, so a normal map pixel starts with its blue part.
struct Pixel {
  std::int32_t X, Y;
  std::uint8_t B, G, R;
};

TRef<TImage> Render(const TMaskParams& p) {
  auto generator = MakeRef<TMaskGenerator>();
  return generator->Generate(p);
}

// Gives null when the level is not a TSysBitmap. The result is a plain pointer, so callers keep
// the image in a variable while they use it.
TSysBitmap* Level0(TImage* image) {
  return dynamic_cast<TSysBitmap*>(
      image->Store->GetBitmap(0, PixelFormatR8G8B8, TSysBitmap::ClassRef()));
}

void ExpectPixels(const TMaskParams& p, std::initializer_list<Pixel> pixels) {
  TRef<TImage> image = Render(p);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.FileName, MaskKey(p));
  TSysBitmap* bitmap = Level0(image.Get());
  ASSERT_TRUE(bitmap);
  // The size is asserted before any pixel is read, since the rows are indexed directly below.
  ASSERT_EQ(bitmap->Width, p.Width);
  ASSERT_EQ(bitmap->Height, p.Height);
  for (const Pixel& px : pixels) {
    const TFColor got = bitmap->View24(px.Y)[px.X];
    EXPECT_EQ(got, (TFColor{px.B, px.G, px.R}))
        << "pixel " << px.X << "," << px.Y << " got " << int(got.R) << "," << int(got.G) << ","
        << int(got.B);
  }
}

Pixel GreyAt(std::int32_t x, std::int32_t y, std::uint8_t v) {
  return {x, y, v, v, v};
}

// Hand-computed grey levels: soft edge 255 - round(c(t) * 255) with
// t = (d - R + S) / S and c(t) = 2t^2 below 0.5, 1 - 2(1 - t)^2 above.
TEST(MaskRender, RoundedRectangleFullRadiusIsRound) {
  // 8 x 8, B = 100: r = 4, S = 1; corner centres (4,4), (3,4), (4,3), (3,3).
  ExpectPixels({TMaskKind::RoundRect, 0, 100, 8, 8},
               {GreyAt(0, 0, 0), GreyAt(1, 1, 0), GreyAt(2, 1, 79), GreyAt(1, 3, 242),
                GreyAt(0, 3, 0), GreyAt(3, 3, 255), GreyAt(4, 4, 255), GreyAt(4, 0, 0),
                GreyAt(7, 7, 0), GreyAt(5, 1, 79), GreyAt(1, 5, 79)});
}

// Pixel (5,1) lies d = 2.5 from cy with R = 3.5: t = (2.5 - 3.5 + 3) / 3 = 2/3, c = 1 - 2/9 = 7/9,
// which gives 198 and leaves 57. Pixel (1,1) is measured from the corner centre (2,2) with R = 2:
// d = 1.414, t = 0.805, which gives 236 and leaves 19.
TEST(MaskRender, RoundedRectangleBandsAndCorners) {
  // 16 x 8, B = 50, A = 100: m = 4, r = 2, S = 3, cx = 7.5, cy = 3.5.
  ExpectPixels({TMaskKind::RoundRect, 100, 50, 16, 8},
               {GreyAt(5, 0, 0), GreyAt(5, 1, 57), GreyAt(5, 6, 57), GreyAt(5, 7, 0),
                GreyAt(0, 4, 0), GreyAt(1, 4, 57), GreyAt(14, 4, 57), GreyAt(5, 4, 255),
                GreyAt(0, 0, 0), GreyAt(1, 1, 19), GreyAt(14, 6, 19)});
}

// Two pixels cover both halves of the curve. At (1,1) d = 2.693 and t = 0.193, so c = 0.074 and
// 255 - 19 = 236. At (3,0) d = 3.041 and t = 0.541, so c = 0.579 and 255 - 148 = 107.
TEST(MaskRender, EllipseStretchedToTheWidth) {
  // 8 x 4, A = 50: S = 1, R = cx = 3.5, d = sqrt((x - 3.5)^2 + (2 (y - 1.5))^2).
  ExpectPixels({TMaskKind::Ellipse, 50, 0, 8, 4},
               {GreyAt(0, 0, 0), GreyAt(3, 1, 255), GreyAt(1, 1, 236), GreyAt(0, 1, 0),
                GreyAt(3, 0, 107), GreyAt(4, 3, 107)});
}

// B 255 with G and R at 128 is the normal that points straight out of the surface, expected at the
// corners outside the dome.
TEST(MaskRender, DomeNormalsFlatOutsideAndSmoothedInside) {
  // 16 x 16, A = 100: L = 36, D = 72; (8,8) smooths its eight tilted neighbours to B 253.
  ExpectPixels({TMaskKind::DomeNormals, 100, 0, 16, 16}, {{0, 0, 255, 128, 128},
                                                          {1, 1, 255, 128, 128},
                                                          {15, 15, 255, 128, 128},
                                                          {8, 8, 253, 128, 128}});
}

// The defaults have A and B at 0, so there is neither a soft edge nor a corner radius and the
// whole square is white. ASSERT ends the loop at the first wrong pixel instead of reporting up to
// 262144 of them.
TEST(MaskRender, KeyOfNonNumbersGivesWhite512) {
  TMaskParams p;
  ParseMaskKey(p, u"PresetedMask:x:y:z:w:v");
  TRef<TImage> image = Render(p);
  TSysBitmap* bitmap = Level0(image.Get());
  ASSERT_EQ(bitmap->Width, 512);
  ASSERT_EQ(bitmap->Height, 512);
  for (std::int32_t y = 0; y < 512; ++y)
    for (std::int32_t x = 0; x < 512; ++x)
      ASSERT_EQ(bitmap->View24(y)[x], (TFColor{255, 255, 255})) << x << "," << y;
}

TEST(MaskRender, HugeKeyRendersAtTheClamp) {
  TMaskParams p;
  ParseMaskKey(p, u"PresetedMask:99999:99999:0:0:0");
  TRef<TImage> image = Render(p);
  TSysBitmap* bitmap = Level0(image.Get());
  ASSERT_EQ(bitmap->Width, 8192);
  ASSERT_EQ(bitmap->Height, 8192);
  // The last pixel of the last row shows that the render reached the far corner.
  EXPECT_EQ(bitmap->View24(8191)[8191], (TFColor{255, 255, 255}));
}

TEST(MaskRender, RadiusBeyondHalfSideStaysInside) {
  // B far above 100 and A negative: no write outside the bitmap, the round mask of B = 100.
  TRef<TImage> wild = Render({TMaskKind::RoundRect, -50, 1e30f, 8, 8});
  // Differs from the first mask in B alone, so equal pixels mean that the radius was limited.
  TRef<TImage> round = Render({TMaskKind::RoundRect, -50, 100, 8, 8});
  TSysBitmap* a = Level0(wild.Get());
  TSysBitmap* b = Level0(round.Get());
  for (std::int32_t y = 0; y < 8; ++y)
    for (std::int32_t x = 0; x < 8; ++x) EXPECT_EQ(a->View24(y)[x], b->View24(y)[x]);
}

TEST(MaskRender, StopLeavesTheRestAsCreated) {
  std::int32_t rows = 0;
  // The callback runs after each finished row. It sets stop on its second call, when rows 0 and 1
  // are written.
  auto generator = MakeRef<TMaskGenerator>([&](TRefObject*, bool& stop) { stop = ++rows == 2; });
  TRef<TImage> image = generator->Generate({TMaskKind::DomeNormals, 100, 0, 16, 16});
  // No further call follows once stop is set.
  EXPECT_EQ(rows, 2);
  TSysBitmap* bitmap = Level0(image.Get());
  EXPECT_EQ(bitmap->View24(1)[1], (TFColor{255, 128, 128}));
  // Row 2 is the first one not rendered and still holds zeros.
  EXPECT_EQ(bitmap->View24(2)[1], (TFColor{0, 0, 0}));
  EXPECT_EQ(bitmap->View24(15)[15], (TFColor{0, 0, 0}));
}

}  // namespace
}  // namespace kyv
