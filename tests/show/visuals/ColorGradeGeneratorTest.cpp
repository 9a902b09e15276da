// Colour look-up tables: their layouts against hand-computed entries, the shared video tables,
// and an object graded through its key frame's filter chain on the off-screen device against a
// volume computed here from the filters' formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "image/color/qxColorProfile.h"
#include "show/values/ParamStrUtils.h"
#include "show/visuals/ColorGradeGenerator.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

TRef<TSysBitmap> Table32() {
  return CreateSysBitmap(32, 1024, PixelFormatA8R8G8B8);
}

struct EntryCase {
  const char* Name;
  void (*FillTable)(TSysBitmap*);
  int X, Y, Z;
  int R, G, B;
};

// Y, U, V entries by hand: Y' = (Y - 16) * 1.1643835616, then the three sums truncated and
// clamped.
const EntryCase EntryCases[] = {
    {"identity black", &FillIdentityTable32, 0, 0, 0, 0, 0, 0},
    {"identity white", &FillIdentityTable32, 31, 31, 31, 255, 255, 255},
    {"identity v(4), v(1), v(2)", &FillIdentityTable32, 4, 1, 2, 33, 8, 16},
    // Y = v(2) = 16, U = V = v(16) = 132: R 6.384, G -4.816 clamped, B 8.072.
    {"yuv near black", &FillYUVTable, 16, 16, 2, 6, 0, 8},
    // Y = v(8) = 66, U = v(4) = 33, V = v(28) = 231: R 222.61, G 11.63, B -133.5.
    {"yuv strong red", &FillYUVTable, 28, 4, 8, 222, 11, 0},
    {"yuv white clamps", &FillYUVTable, 16, 16, 31, 255, 255, 255},
};

TEST(ColorGradeGeneratorTest, TableEntries) {
  for (const EntryCase& c : EntryCases) {
    TRef<TSysBitmap> t = Table32();
    c.FillTable(t.Get());
    const TFColorA e = t->View32(c.Z * 32 + c.Y)[c.X];
    EXPECT_EQ(e.R, c.R) << c.Name;
    EXPECT_EQ(e.G, c.G) << c.Name;
    EXPECT_EQ(e.B, c.B) << c.Name;
    EXPECT_EQ(e.A, 255) << c.Name;
  }

  TRef<TSysBitmap> t24 = CreateSysBitmap(32, 1024, PixelFormatB8G8R8);
  BuildIdentityColorLUT(t24.Get());
  EXPECT_EQ(t24->View24(2 * 32 + 1)[4], (TFColor{16, 8, 33}));
  // Differences of 0 become the grid; a difference of 255 on v(31) wraps to 254.
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 32; ++x) t24->View24(y)[x] = {};
  t24->View24(31 * 32 + 31)[31] = {255, 255, 255};
  AddIdentityGrid(t24.Get());
  EXPECT_EQ(t24->View24(2 * 32 + 1)[4], (TFColor{16, 8, 33}));
  EXPECT_EQ(t24->View24(31 * 32 + 31)[31], (TFColor{254, 254, 254}));

  TRef<TSysBitmap> ramp = CreateSysBitmap(256, 16, PixelFormatA8R8G8B8);
  FillRamp(ramp.Get());
  EXPECT_EQ(ramp->View32(15)[200].R, 200);
  EXPECT_EQ(ramp->View32(15)[200].B, 200);

  // A table too small for the layout is the caller's bug, not a write past its rows.
  TRef<TSysBitmap> small = CreateSysBitmap(32, 32, PixelFormatA8R8G8B8);
  EXPECT_THROW(FillIdentityTable32(small.Get()), EAssertionFailed);
}

TEST(ColorGradeGeneratorTest, VideoTablesAreSharedPerKindAndProfile) {
  InitColorUnits();
  ReleaseVideoColorTables();
  TSysBitmap* rgb = GetVideoColorTable(true, nullptr);
  TSysBitmap* yuv = GetVideoColorTable(false, nullptr);
  EXPECT_NE(rgb, yuv);
  EXPECT_EQ(GetVideoColorTable(true, nullptr), rgb);
  EXPECT_EQ(GetVideoColorTable(false, nullptr), yuv);
  // On an sRGB display the RGB table is the identity.
  EXPECT_EQ(rgb->View32(2 * 32 + 1)[4].R, 33);
  EXPECT_EQ(rgb->View32(2 * 32 + 1)[4].B, 16);

  // Another display profile makes a new table; the old one is gone from the cache.
  TRef<TSysBitmap> keep(rgb);
  SetDisplayColorProfile(AdobeRGBProfile, false);
  TSysBitmap* adobe = GetVideoColorTable(true, nullptr);
  SetDisplayColorProfile(nullptr, false);
  EXPECT_NE(adobe, keep.Get());
  EXPECT_EQ(GetVideoColorTable(true, AdobeRGBProfile), adobe);
  ReleaseVideoColorTables();
}

TEST(ColorGradeGeneratorTest, NoDeviceNoTexture) {
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();
  ASSERT_FALSE(screen->IsDeviceReady());
  TRef<TCustomColorGradeTexture> t = MakeRef<TCustomColorGradeTexture>(screen.Get(), true);
  EXPECT_EQ(t->GetDeviceTexture(), nullptr);
  EXPECT_EQ(t->DeviceTexture.Get(), nullptr);
}

// --- grading on the device

// BrightContrast then HSL on one colour, from the filters' own formulas.
struct TChainReference {
  int Bright, Contrast, Hue, Saturation, Lightness;

  TFColor Apply(int r, int g, int b) const {
    const float angle = static_cast<float>((100 - Contrast) * std::numbers::pi * 0.0025);
    float k = std::fabs(angle) <= 0.001f ? 10000.0f : static_cast<float>(std::tan(angle));
    if (!(k > 0)) k = 0;
    if (k >= 10000) k = 10000;
    const float d = static_cast<float>((Bright / 255.0 * k + (1 - k) * 0.5) * 255);
    auto linear = [&](int c) {
      return static_cast<int>(std::clamp(std::trunc(c * k + d), 0.0f, 255.0f));
    };
    r = linear(r), g = linear(g), b = linear(b);
    THSL255 hsl = RGBToHSL255(r, g, b);
    int h = hsl.H + static_cast<int>(std::nearbyint(Hue / 360.0 * 256));
    if (h < 0) h += 256;
    if (h > 255) h -= 256;
    const int s = std::clamp(hsl.S + static_cast<int>(std::nearbyint(Saturation * 2.56)), 0, 255);
    const int l = std::clamp(hsl.L + static_cast<int>(std::nearbyint(Lightness * 2.56)), 0, 255);
    return HSL255ToRGB(h, s, l);
  }

  // The volume sampled trilinearly at a colour, as the grading shader reads it.
  Rgba Lookup(const Rgba& c) const {
    auto axis = [](double v, int& i0, int& i1, double& f) {
      const double u = std::clamp((v / 255 * 0.96875 + 0.015625) * 32 - 0.5, 0.0, 31.0);
      i0 = static_cast<int>(std::floor(u));
      i1 = std::min(i0 + 1, 31);
      f = u - i0;
    };
    int x[2], y[2], z[2];
    double fx, fy, fz;
    axis(c.r, x[0], x[1], fx);
    axis(c.g, y[0], y[1], fy);
    axis(c.b, z[0], z[1], fz);
    auto at = [&](int i, int j, int l) {
      const TFColor e = Apply(GradeGridValue(x[i]), GradeGridValue(y[j]), GradeGridValue(z[l]));
      return Rgba{double(e.R), double(e.G), double(e.B), 255};
    };
    auto lerpX = [&](int j, int l) { return Mix(at(0, j, l), at(1, j, l), fx); };
    return Mix(Mix(lerpX(0, 0), lerpX(1, 0), fy), Mix(lerpX(0, 1), lerpX(1, 1), fy), fz);
  }
};

class ColorGradeDrawTest : public DrawerScreen<128, 64> {};

TEST_F(ColorGradeDrawTest, AGradedObjectMatchesTheVolumeOfItsChain) {
  const TChainReference chain{20, 30, 60, -30, 10};
  ShowBuilder show;
  ShowBlock& key = show.AddSlide(5000).Object("Pic", "Image").Set("W", 10).Set("H", 10).KeyPoint(0);
  key.Filter("BrightContrast").Set("Bright", chain.Bright).Set("Contrast", chain.Contrast);
  key.Filter("HSL")
      .Set("Hue", chain.Hue)
      .Set("Saturation", chain.Saturation)
      .Set("Lightness", chain.Lightness);
  SlideTree tree(show, 1, W, H);
  tree.SetTime(0);
  TTestObject& object = tree.At("Pic");

  // Sixteen 16 x 16 cells of different colours, each a solid box drawn through the grade.
  const std::uint32_t colors[16] = {0xFF000000, 0xFFFFFFFF, 0xFF808080, 0xFFFF0000,
                                    0xFF00FF00, 0xFF0000FF, 0xFF204060, 0xFFC08020,
                                    0xFF13A7E9, 0xFF7F7F00, 0xFF55AA33, 0xFFE0E0F0,
                                    0xFF400010, 0xFF9966CC, 0xFF01FE80, 0xFFF4A460};
  // Without a screen there is no table, and grading with a missing table would draw black.
  TColorGradeInfo grade;
  object.GetColorGrade(grade, nullptr);
  EXPECT_EQ(grade.Mode, 0);
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    object.GetColorGrade(grade, d);
    ASSERT_EQ(grade.Mode, 1);
    ASSERT_NE(grade.TableA, nullptr);
    for (int i = 0; i < 16; ++i) {
      TBoxParams box = DefaultBoxParams;
      box.Color1 = colors[i];
      box.GradeMode = grade.Mode;
      box.GradeTableA = grade.TableA;
      box.GradeTableB = grade.TableB;
      box.GradeBlend = grade.Blend;
      d->DrawBox({float(i % 8 * 16), float(i / 8 * 32), 0}, {0, 0}, {16, 0, 0}, {0, 16, 0}, box);
    }
  }));
  TRef<TSysBitmap> shot = Shot();
  auto inCell = [](int x, int y) { return y % 32 < 16 && x % 16 > 0 && x % 16 < 15 && y % 32 > 0; };
  const int bad = CountMismatches(
      shot.Get(), [&](int x, int y) { return chain.Lookup(Unpack(colors[y / 32 * 8 + x / 16])); },
      [&](int x, int y) { return !inCell(x, y); });
  EXPECT_EQ(bad, 0);

  // The same chain and revisions keep the table; a parameter edit rebuilds it.
  // The old device texture is held so that a new one cannot take its address.
  TRef<T3DTexture> device(grade.TableA->GetDeviceTexture());
  ASSERT_TRUE(Frame([&](T3DDrawer* d) { object.GetColorGrade(grade, d); }));
  EXPECT_EQ(grade.TableA->GetDeviceTexture(), device.Get());
  TObjectFilter* first = object.Props->KeyFrame(0)->Filters.Get();
  ASSERT_NE(first, nullptr);
  first->BumpRevision();
  ASSERT_TRUE(Frame([&](T3DDrawer* d) { object.GetColorGrade(grade, d); }));
  EXPECT_NE(grade.TableA->GetDeviceTexture(), nullptr);
  EXPECT_NE(grade.TableA->GetDeviceTexture(), device.Get());
}

TEST_F(ColorGradeDrawTest, ABaseTableIsCopiedIntoTheVolume) {
  // A base table that swaps red and blue; colours on the grid come out swapped exactly.
  TRef<TSysBitmap> swap = Table32();
  FillIdentityTable32(swap.Get());
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 32; ++x) std::swap(swap->View32(y)[x].R, swap->View32(y)[x].B);
  TRef<TColorGradeWrapper> holder = MakeColorGradeHolder(nullptr);
  const std::uint32_t color = 0xFF210810;  // (v(4), v(1), v(2))
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    TCustomTexture* table = holder->GetTexture(d->Screen, 2, swap.Get());
    ASSERT_NE(table, nullptr);
    TBoxParams box = DefaultBoxParams;
    box.Color1 = color;
    box.GradeMode = 1;
    box.GradeTableA = box.GradeTableB = table;
    d->DrawBox({0, 0, 0}, {0, 0}, {float(W), 0, 0}, {0, float(H), 0}, box);
  }));
  TRef<TSysBitmap> shot = Shot();
  EXPECT_EQ(CountMismatches(
                shot.Get(),
                [](int, int) {
                  return Rgba{16, 8, 33, 255};
                },
                [](int x, int y) { return x == 0 || y == 0 || x == W - 1 || y == H - 1; }, 1),
            0);
}

}  // namespace
}  // namespace kyvtest
