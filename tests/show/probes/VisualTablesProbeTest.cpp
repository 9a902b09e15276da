// Independent probes of the visual objects' rules that need no device: colour-grade tables
// against entries worked out here from the grid and the conversion formula, atlas cells at given
// times, the text rasterising scale, button keys, wizard margins, skin widths and the effect
// filter's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/ImageAnimation.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/ButtonGenerator2.h"
#include "show/visuals/ColorGradeGenerator.h"
#include "show/visuals/KyvBox.h"
#include "show/visuals/KyvSlide.h"
#include "show/visuals/KyvSlideEffect.h"
#include "show/visuals/KyvText.h"
#include "show/visuals/qxBtnWizzard.h"
#include "tests/show/probes/ModelProbeSupport.h"

namespace kyv {
namespace {

// --- colour-grade tables

int Grid(int n) {
  // Spreads a 5-bit index over the byte range by adding its top three bits at the low end. The
  // division is integer: Grid(2) = 16 + 0 = 16, Grid(16) = 128 + 4 = 132, Grid(31) = 248 + 7 =
  // 255. Beyond 31 the result no longer fits a byte.
  return 8 * n + n / 4;
}

// Narrows to float first, then drops the fraction towards zero, then clamps. A double just below a
// whole number can become that number as a float, so truncating before narrowing could give one
// less.
int Channel(double value) {
  const float f = static_cast<float>(value);
  const double t = std::trunc(static_cast<double>(f));
  return t < 0 ? 0 : (t > 255 ? 255 : static_cast<int>(t));
}

// The 32 x 32 x 32 cube lies flat in the bitmap: row z * 32 + y, column x, hence the height of
// 1024. Y runs along z, U along y and V along x.
TEST(GradeTableProbe, YuvTableFollowsTheLimitedRangeFormulaEverywhere) {
  TRef<TSysBitmap> table = CreateSysBitmap(32, 1024, PixelFormatA8R8G8B8);
  FillYUVTable(table.Get());
  int wrong = 0;
  for (int z = 0; z < 32; ++z)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const double Y = Grid(z), U = Grid(y), V = Grid(x);
        // The factor is 255 / 219, which stretches 16..235 to 0..255. Grid values below 16 give a
        // negative yp, and Channel clamps what is still out of range once the colour terms are
        // added.
        const double yp = (Y - 16) * 1.1643835616438356;
        const int r = Channel(yp + 1.596 * (V - 128));
        const int g = Channel(yp - 0.813 * (V - 128) - 0.391 * (U - 128));
        const int b = Channel(yp + 2.018 * (U - 128));
        const TFColorA e = table->View32(z * 32 + y)[x];
        if (e.R != r || e.G != g || e.B != b || e.A != 255) {
          // Only the first four wrong entries are printed, so a wholly wrong table does not flood
          // the log; the total is still reported after the loops.
          if (++wrong < 5)
            ADD_FAILURE() << "entry " << x << "," << y << "," << z << ": " << int(e.R) << ","
                          << int(e.G) << "," << int(e.B) << " want " << r << "," << g << "," << b;
        }
      }
  EXPECT_EQ(wrong, 0);
  // The worked entry: Y = 16, U = V = 132.
  const TFColorA e = table->View32(2 * 32 + 16)[16];
  // yp is 0 here, so red is 1.596 x 4 = 6.384, cut to 6; green is -(0.813 + 0.391) x 4 = -4.816,
  // clamped to 0; blue is 2.018 x 4 = 8.072, cut to 8.
  EXPECT_EQ(int(e.R), 6);
  EXPECT_EQ(int(e.G), 0);
  EXPECT_EQ(int(e.B), 8);
}

// Both identity tables use the same flat cube layout, with red along x, green along y and blue
// along z. The 24-bit one has no alpha to check.
TEST(GradeTableProbe, IdentityGridsAndRamp) {
  TRef<TSysBitmap> t32 = CreateSysBitmap(32, 1024, PixelFormatA8R8G8B8);
  FillIdentityTable32(t32.Get());
  TRef<TSysBitmap> t24 = CreateSysBitmap(32, 1024, PixelFormatB8G8R8);
  BuildIdentityColorLUT(t24.Get());
  int wrong = 0;
  for (int z = 0; z < 32; ++z)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const TFColorA a = t32->View32(z * 32 + y)[x];
        const TFColor c = t24->View24(z * 32 + y)[x];
        // The || chain yields a bool, so an entry adds at most 1 for each table however many of
        // its channels differ.
        wrong += a.R != Grid(x) || a.G != Grid(y) || a.B != Grid(z) || a.A != 255;
        wrong += c.R != Grid(x) || c.G != Grid(y) || c.B != Grid(z);
      }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(Grid(4), 33);
  EXPECT_EQ(Grid(31), 255);
  // Ties the shared grid function to the local Grid, which the expected values above are built
  // from: 4 x 8 + 4 / 4 = 33.
  EXPECT_EQ(GradeGridValue(4), 33);

  TRef<TSysBitmap> ramp = CreateSysBitmap(256, 16, PixelFormatA8R8G8B8);
  FillRamp(ramp.Get());
  wrong = 0;
  // All 16 rows must hold the same opaque grey ramp, with column i at level i.
  for (int row = 0; row < 16; ++row)
    for (int i = 0; i < 256; ++i) {
      const TFColorA p = ramp->View32(row)[i];
      wrong += p.R != i || p.G != i || p.B != i || p.A != 255;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(GradeTableProbe, VideoTablesAreSharedPerPixelKind) {
  // The pointers themselves are compared: a second request for the same pixel kind must return the
  // same bitmap, not an equal copy. The release comes last, after the final read through these raw
  // pointers.
  TSysBitmap* yuv = GetVideoColorTable(false, nullptr);
  TSysBitmap* rgb = GetVideoColorTable(true, nullptr);
  ASSERT_NE(yuv, nullptr);
  ASSERT_NE(rgb, nullptr);
  EXPECT_NE(yuv, rgb);
  EXPECT_EQ(GetVideoColorTable(false, nullptr), yuv);
  EXPECT_EQ(GetVideoColorTable(true, nullptr), rgb);
  EXPECT_GE(yuv->Width, 32);
  EXPECT_GE(yuv->Height, 1024);
  ReleaseVideoColorTables();
}

// --- atlas cells

TImageAnimationParams Atlas(int columns, int rows, int count, const char* times, int reps,
                            double offset = 0) {
  // A reps value of 0 means repeating without end, and offset delays the start of the first pass,
  // as the cases below show.
  TImageAnimationParams p;
  p.Enabled = true;
  p.Columns = columns;
  p.Rows = rows;
  p.Count = count;
  TImageAnimationParams::ParseFrameTimes(times, p);
  p.RepCount = reps;
  p.Offset = offset;
  return p;
}

TEST(AtlasCellProbe, CellsStepThroughPassesAndTheLastStays) {
  struct Case {
    const char* Name;
    TImageAnimationParams Params;
    double T;
    int Cell;
  };
  // Four cells of 50 make a pass of 200. For twice, 351 is 151 into pass 2, past the third cell's
  // end at 150, so cell 3, which then stays. For late, 450 less the offset is 350, or 150 into
  // pass 2, so cell 2. For ever, 1000151 leaves 151, again cell 3.
  const TImageAnimationParams twice = Atlas(4, 1, 4, "50", 2);
  const TImageAnimationParams ever = Atlas(4, 1, 4, "50", 0);
  const TImageAnimationParams late = Atlas(4, 1, 4, "50", 2, 100);
  // Cell n ends at 50 (n + 1) within a pass; a time on an end still shows that cell.
  const Case cases[] = {
      {"start", twice, 0, 0},
      {"first end", twice, 50, 0},
      {"second cell", twice, 51, 1},
      {"third cell", twice, 150, 2},
      {"last of pass 1", twice, 151, 3},
      {"pass 2 begins", twice, 201, 0},
      {"pass 2 third", twice, 350, 2},
      {"last after 350", twice, 351, 3},
      {"stays", twice, 401, 3},
      {"stays for good", twice, 1e9, 3},
      {"repeats", ever, 401, 0},
      {"repeats late", ever, 1000151, 3},
      {"repeats late first", ever, 1000001, 0},
      {"offset before", late, 50, 0},
      {"offset pass 2 third", late, 450, 2},
      {"offset last", late, 451, 3},
      // Only min(columns x rows, count) frames play.
      {"grid limits frames", Atlas(2, 1, 4, "50", 0), 101, 0},
      {"two rows", Atlas(2, 2, 4, "10,20,30,40", 1), 31, 2},
      {"two rows last", Atlas(2, 2, 4, "10,20,30,40", 1), 5000, 3},
      {"times repeat the last", Atlas(4, 1, 4, "10,20", 1), 51, 3},
      {"one cell", Atlas(1, 1, 4, "50", 0), 120, 0},
      {"no time", Atlas(4, 1, 4, "0", 0), 120, 0},
  };
  // Listed times are durations, not ends: "10,20,30,40" ends its cells at 10, 30, 60 and 100, so
  // 31 shows cell 2. With "10,20" the missing times repeat the 20, giving ends at 10, 30, 50 and
  // 70, so 51 shows cell 3. Zero durations leave a pass of no length, and the answer must be cell
  // 0.
  for (const Case& c : cases) EXPECT_EQ(AtlasCellAt(c.Params, c.T), c.Cell) << c.Name;

  // With the animation enabled, time 120 would fall in cell 2, so a 0 here can come only from the
  // flag.
  TImageAnimationParams off = twice;
  off.Enabled = false;
  EXPECT_EQ(AtlasCellAt(off, 120), 0);
}

TEST(AtlasCellProbe, DegenerateGridsGiveABoundedCell) {
  // Zero and negative sides and counts, and a grid whose 65536 x 65536 cells do not fit in 32
  // bits, where a 32-bit product would wrap to 0.
  const struct {
    int Columns, Rows, Count;
  } cases[] = {{0, 1, 4}, {4, 0, 4}, {-3, 2, 4}, {4, 1, 0}, {4, 1, -7}, {65536, 65536, 70000}};
  for (const auto& c : cases) {
    TImageAnimationParams p = Atlas(c.Columns, c.Rows, c.Count, "50", 0);
    const int cell = AtlasCellAt(p, 1e7 + 25);
    EXPECT_GE(cell, 0) << c.Columns << "x" << c.Rows << " " << c.Count;
    // The product is taken in 64 bits for the large grid. A side of 0 or less counts as 0, and the
    // outer max raises the bound to 1, which leaves cell 0 as the one valid answer.
    EXPECT_LT(cell,
              std::max<std::int64_t>(1, std::int64_t(std::max(0, c.Columns)) * std::max(0, c.Rows)))
        << c.Columns << "x" << c.Rows << " " << c.Count;
  }
}

// --- text scale

TEST(TextScaleProbe, ScaleHalvedToTheSideAndAreaLimits) {
  // The starting scale is Largest x ParentHeight / 100 / Size.y. It is halved until both scaled
  // sides are at most 30000 and the scaled area is at most 1e7, so a result is the start divided
  // by a power of two.
  const struct {
    double Largest, ParentHeight;
    TFloatPoint Size;
    double Scale;
  } cases[] = {
      // 100 x 4000 / 100 / 200 = 20; area 20^2 x 200000 too large, then 10^2 x 200000 too.
      {100, 4000, {1000, 200}, 5},
      // 100 x 1080 / 100 / 100 = 10.8 fits.
      {100, 1080, {500, 100}, 10.8},
      // 400 is halved until 2000 x s <= 30000: 12.5.
      {100, 4000, {2000, 10}, 12.5},
      // 1000 x 400 / 100 / 1 = 4000 fits both sides; area 4000^2 > 1e7, 2000^2 fits.
      {1000, 400, {1, 1}, 2000},
      {50, 1080, {400, 100}, 5.4},
  };
  // A tolerance is needed because scales such as 10.8 and 5.4 have no exact binary form.
  for (const auto& c : cases)
    EXPECT_NEAR(TextRenderScale(c.Largest, c.ParentHeight, c.Size), c.Scale, 1e-4)
        << c.Largest << " " << c.ParentHeight << " " << c.Size.x << "x" << c.Size.y;
}

// --- button keys, wizard and producer

TEST(ButtonKeyProbe, KeysWrittenAndParsedBack) {
  // The theme holds colons of its own, so the parser must stop splitting after the five numbers
  // and take the rest as it stands.
  const std::u16string theme = u"CustomBtn:{\"None\":{\"Border\":{\"Radius\":0.5}}}";
  const std::u16string key = MakeButtonKey(theme, 1, 300, 0, 0, 0);
  EXPECT_EQ(key, u"Button: 1:300:0:0:0:" + theme);
  // Starting at -1, a value none of the expected results has, shows up an output that the parser
  // leaves unwritten.
  std::int32_t state = -1, width = -1, hue = -1, sat = -1, light = -1;
  std::u16string parsed;
  ParseButtonKey(key, state, width, hue, sat, light, parsed);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(hue, 0);
  EXPECT_EQ(parsed, theme);

  // A field that is no number reads as 0 without upsetting the fields after it. The state was 1
  // before this call, so the 0 must have been written by it.
  ParseButtonKey(u"Button: x:12:-30:4:5:Aqua", state, width, hue, sat, light, parsed);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(width, 12);
  EXPECT_EQ(hue, -30);
  EXPECT_EQ(sat, 4);
  EXPECT_EQ(light, 5);
  EXPECT_EQ(parsed, u"Aqua");

  // Short and broken keys give an answer without reading past the text.
  for (std::u16string_view k : {u"Button: ", u"Button", u"", u"Button: 1:2", u"Button: ::::::"}) {
    parsed = u"?";
    // Nothing is compared for these keys: the loop passes if each call returns.
    ParseButtonKey(k, state, width, hue, sat, light, parsed);
  }

  std::u16string style;
  // A custom key has one number, the state, before its style. The state is not limited to the
  // known ones here, and later colons belong to the style.
  ParseCustomKey(u"CustomBtn:7:{", state, style);
  EXPECT_EQ(state, 7);
  EXPECT_EQ(style, u"{");
  ParseCustomKey(u"CustomBtn:2:{\"a\":\"b:c\"}", state, style);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(style, u"{\"a\":\"b:c\"}");
  ParseCustomKey(u"CustomBtn:z:x", state, style);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(style, u"x");
}

// Gives all three states the same border, so one set of expected margins serves whichever state is
// asked for. The string is widened character by character, which is right only for ASCII text.
std::u16string AllStates(const std::string& border) {
  const std::string face = "{\"Border\":{" + border + "},\"FillColor\":{}}";
  const std::string text = "{\"None\":" + face + ",\"Hot\":" + face + ",\"Pressed\":" + face + "}";
  return std::u16string(text.begin(), text.end());
}

TEST(ButtonWizardProbe, MarginsFromRadiusAndWidth) {
  // The picture is 1200 x 400, and both margins come from the height: 400 x Width x 0.25 + 400 x
  // Radius x 0.5. Radius 0.2 and Width 0.1 give 40 + 10 = 50, so the right edge is 1150 and the
  // bottom 350. In the last row the top, 300, lies below the bottom, 100: the margins are not
  // limited to half the height.
  const struct {
    const char* Border;  // nullptr: the constructor's style
    int L, T, R, B;
  } cases[] = {
      // round(400 x 0.05 x 0.25 + 400 x 0.1 x 0.5) = 25.
      {nullptr, 25, 25, 1175, 375},
      {"\"Radius\":0.5,\"Width\":0", 100, 100, 1100, 300},
      {"\"Radius\":0.2,\"Width\":0.1", 50, 50, 1150, 350},
      {"", 0, 0, 1200, 400},
      // 400 x 0.25 + 400 x 0.5.
      {"\"Radius\":1,\"Width\":1", 300, 300, 900, 100},
  };
  for (const auto& c : cases) {
    auto generator = MakeRef<TButtonGenerator>();
    if (c.Border) generator->SetStyle(AllStates(c.Border));
    // States 7 and -1 name no state of the style and must still give usable margins.
    for (int state : {0, 1, 2, 7, -1}) {
      std::int32_t l = -1, t = -1, r = -1, b = -1;
      generator->GetMargins(l, t, r, b, state);
      EXPECT_EQ(l, c.L) << (c.Border ? c.Border : "default") << " state " << state;
      EXPECT_EQ(t, c.T) << (c.Border ? c.Border : "default") << " state " << state;
      EXPECT_EQ(r, c.R) << (c.Border ? c.Border : "default") << " state " << state;
      EXPECT_EQ(b, c.B) << (c.Border ? c.Border : "default") << " state " << state;
    }
  }
}

// Reads one pixel as 0xAARRGGBB. The static_cast relies on asking the store for the TSysBitmap
// class, and the caller must keep x and y inside the image, since nothing here checks them.
TColorARGB PixelOf(TImage* image, int x, int y) {
  auto* bitmap = static_cast<TSysBitmap*>(
      image->Store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
  const TFColorA p = bitmap->View32(y)[x];
  return TColorARGB(p.A) << 24 | TColorARGB(p.R) << 16 | TColorARGB(p.G) << 8 | p.B;
}

TEST(ButtonWizardProbe, EmptyStyleGivesSquareGreyFacesAndBrokenStatesAFace) {
  auto generator = MakeRef<TButtonGenerator>();
  generator->SetStyle(u"{}");
  for (int state : {0, 1, 2, 7}) {
    TRef<TImage> face = generator->RenderState(state);
    ASSERT_TRUE(face) << state;
    // The face covers 1200 x 400; the two extra columns and rows at the right and bottom stay
    // transparent.
    EXPECT_EQ(face->Params.Size.cx, 1202);
    EXPECT_EQ(face->Params.Size.cy, 402);
    EXPECT_EQ(PixelOf(face.Get(), 600, 200), 0xFF808080u) << state;
    // With no radius in the style, the corner pixel must be as opaque and grey as the middle.
    EXPECT_EQ(PixelOf(face.Get(), 0, 0), 0xFF808080u) << state;
    EXPECT_EQ(PixelOf(face.Get(), 1199, 399), 0xFF808080u) << state;
    // Shifting by 24 leaves the alpha alone, so the colour stored under a transparent pixel does
    // not matter.
    EXPECT_EQ(PixelOf(face.Get(), 1201, 401) >> 24, 0u) << state;
    EXPECT_EQ(PixelOf(face.Get(), 1200, 200) >> 24, 0u) << state;
  }
}

// A 10 x 6 state picture, each pixel telling its column and row; left cells 2 wide, right
// cells 3, top cells 1 high, bottom cells 2.
TColorARGB Art(int x, int y) {
  // Red carries the column and green the row, so a misplaced pixel gives away where it came from:
  // (7, 4) is 0xFF116800.
  return 0xFF000000u | TColorARGB(10 + x) << 16 | TColorARGB(100 + y) << 8;
}

// The nine cells tile the 10 x 6 picture without gap or overlap, with right and bottom edges
// exclusive. All three sections name the same cells, so each state must draw the same skin.
std::string Theme() {
  const struct {
    const char* Name;
    int L, T, R, B;
  } cells[] = {{"LeftTop", 0, 0, 2, 1},    {"Top", 2, 0, 7, 1},          {"RightTop", 7, 0, 10, 1},
               {"Right", 7, 1, 10, 4},     {"RightBottom", 7, 4, 10, 6}, {"Bottom", 2, 4, 7, 6},
               {"LeftBottom", 0, 4, 2, 6}, {"Left", 0, 1, 2, 4},         {"Center", 2, 1, 7, 4}};
  std::string text;
  for (const char* section : {"NormalState", "HoverState", "ClickState"}) {
    text += std::string("[") + section + "]\r\n";
    for (const auto& c : cells)
      text += std::string(c.Name) + "=probe.png," + std::to_string(c.L) + "," +
              std::to_string(c.T) + "," + std::to_string(c.R) + "," + std::to_string(c.B) + "\r\n";
  }
  return text;
}

TEST(ButtonSkinProbe, WidthsRaisedToBothSidesAndMiddleRepeated) {
  auto producer = MakeRef<TButtonProducer>();
  // Set before the theme is loaded, because probe.png exists nowhere: this function paints the
  // picture whenever the producer asks for it.
  producer->LoadPicture = [](const std::u16string& key) {
    TRef<TSysBitmap> bitmap = CreateSysBitmap(10, 6, PixelFormatA8R8G8B8);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x)
        SysBitmapFillRect(bitmap.Get(), TRect{x, y, x + 1, y + 1}, Art(x, y));
    return ImageFromBitmapHook(bitmap.Detach(), true, key);
  };
  auto stream = MakeRef<TStringStream>(Theme());
  producer->LoadFromIni(stream.Get(), u"ProbeSkinTheme");
  ASSERT_TRUE(producer->Loaded);
  // The natural size is the sum of the cells: 2 + 5 + 3 wide and 1 + 3 + 2 high.
  EXPECT_EQ(producer->NaturalWidth, 10);
  EXPECT_EQ(producer->NaturalHeight, 6);

  // The side cells need 2 + 3 = 5 columns, so any smaller width, even a negative one, is raised to
  // 5.
  const struct {
    int Asked, Made;
  } cases[] = {{1, 5}, {0, 5}, {-40, 5}, {4, 5}, {5, 5}, {10, 10}, {23, 23}};
  for (const auto& c : cases) {
    for (int state : {0, 2, 9}) {
      TRef<TImage> skin = producer->RenderSkin(state, c.Asked, 0, 0, 0);
      ASSERT_TRUE(skin) << c.Asked;
      // The size checks are fatal because the pixel loop below would otherwise read outside a
      // smaller skin.
      ASSERT_EQ(skin->Params.Size.cx, c.Made) << c.Asked;
      ASSERT_EQ(skin->Params.Size.cy, 6) << c.Asked;
      int wrong = 0;
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < c.Made; ++x) {
          // Side columns in place, the right ones at the right edge, the middle from column 2.
          const int source = x < 2 ? x : (x >= c.Made - 3 ? x - (c.Made - 3) + 7 : 2);
          // At width 23, column 19 still shows source column 2 and column 20 shows 7. At width 5
          // there is no middle at all. At the natural width of 10 the middle is still column 2
          // repeated, not a copy of columns 2 to 6.
          wrong += PixelOf(skin.Get(), x, y) != Art(source, y);
        }
      EXPECT_EQ(wrong, 0) << "asked " << c.Asked << " state " << state;
    }
  }
  // Either outcome is accepted for an absurd width: no skin, or one within the side limit.
  TRef<TImage> huge = producer->RenderSkin(0, 1 << 30, 0, 0, 0);
  if (huge) {
    EXPECT_LE(huge->Params.Size.cx, MaxButtonSkinSide);
  }
}

// Opens nothing, so whatever a test draws cannot depend on files on disk.
class TTablesNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

// The 1920 x 1080 returned here is the size an effect slide takes when its section gives none.
// Callers declare their source before the host, so it is destroyed after it.
TRef<TKyvSlideHost> MakeHost(TFileSource* source) {
  return MakeRef<TKyvSlideHost>(
      MakeRef<TFileAccessor>(source).Get(), false, u"",
      [] {
        return TSize{1920, 1080};
      },
      [](const std::u16string&) -> TIniSection* { return nullptr; });
}

TEST(ButtonSkinProbe, MalformedCustomKeysGiveBoundedFaces) {
  auto source = MakeRef<TTablesNoFiles>();
  TRef<TKyvSlideHost> host = MakeHost(source.Get());
  for (std::u16string key : {u"CustomBtn:7:{", u"CustomBtn:-1:{}", u"CustomBtn:", u"CustomBtn:1",
                             u"CustomBtn:99999999999:not json"}) {
    // A null face is allowed for these keys, but a returned one must have the usual size. The keys
    // cover a cut-off style, a negative state, absent parts and a state too large for 32 bits.
    TRef<TImage> face = RenderCustomButtonKey(host.Get(), key);
    if (face) {
      EXPECT_EQ(face->Params.Size.cx, 1202) << std::string(key.begin(), key.end());
      EXPECT_EQ(face->Params.Size.cy, 402) << std::string(key.begin(), key.end());
    }
  }
  // A custom theme whose style is no JSON still cuts its cells at the default 25 pixels.
  TRef<TButtonProducer> producer = GetButtonPreset(host.Get(), u"CustomBtn:not json");
  ASSERT_TRUE(producer);
  // The cells cut here use the default style's margin of 25 on a 1200 x 400 face, hence 1175 and
  // 375 for the far edges.
  producer->BuildCustom(u"not json", host->Accessor.Get());
  EXPECT_EQ(producer->Cell(0, bcLeftTop).Right, 25);
  EXPECT_EQ(producer->Cell(0, bcLeftTop).Bottom, 25);
  EXPECT_EQ(producer->Cell(0, bcCenter).Left, 25);
  EXPECT_EQ(producer->Cell(0, bcRight).Left, 1175);
  EXPECT_EQ(producer->Cell(0, bcBottom).Top, 375);
  EXPECT_EQ(producer->BtnOffset, 50);
  EXPECT_EQ(producer->BtnMinWidth, 100);
  // A "Button: " key of width 1 on that theme: both side cells, the natural height.
  TRef<TImage> skin = producer->RenderSkin(0, 1, 0, 0, 0);
  ASSERT_TRUE(skin);
  // Two side cells of 25 columns set this lower bound.
  EXPECT_GE(skin->Params.Size.cx, 50);
  EXPECT_EQ(skin->Params.Size.cy, producer->NaturalHeight);
}

// --- box kinds and effect keys

TEST(BoxKindProbe, FillModesToGradientKinds) {
  // The kind numbers are neither consecutive nor in the order of the modes, so each pair is
  // spelled out.
  const struct {
    TBoxFillMode Mode;
    int Kind;
  } cases[] = {{TBoxFillMode::Solid, 8},
               {TBoxFillMode::HGradient, 6},
               {TBoxFillMode::VGradient, 5},
               {TBoxFillMode::TLBRGradient, 0},
               {TBoxFillMode::TRBLGradient, 1}};
  for (const auto& c : cases) EXPECT_EQ(BoxGradientKind(c.Mode), c.Kind) << int(c.Mode);
}

TEST(SlideEffectProbe, FilterKeysAndPlainEffectSlideTimes) {
  // Missing keys and text that is no number both fall back to 0, which also means an opaque
  // background.
  const struct {
    const char* Keys;
    int CustomEffBg;
    bool Transparent;
  } cases[] = {{"", 0, false},
               {"CustomEffBg=3\r\nTransparentBg=1\r\n", 3, true},
               {"CustomEffBg=2\r\n", 2, false},
               {"CustomEffBg=x\r\nTransparentBg=0\r\n", 0, false}};
  for (const auto& c : cases) {
    // The document is declared before the filter and so outlives it, which keeps the section valid
    // for as long as the filter exists.
    TRef<TIniFile> doc = kyvprobe::ReadText(std::string("[Effect]\r\n") + c.Keys);
    auto filter = MakeRef<TRealSlideFilter>(doc->FindSection(u"Effect"));
    EXPECT_EQ(filter->CustomEffBg, c.CustomEffBg) << c.Keys;
    EXPECT_EQ(filter->TransparentBg(), c.Transparent) << c.Keys;
  }
  // A filter without a section must behave like one with an empty section.
  auto none = MakeRef<TRealSlideFilter>(nullptr);
  EXPECT_EQ(none->CustomEffBg, 0);
  EXPECT_FALSE(none->TransparentBg());

  auto source = MakeRef<TTablesNoFiles>();
  TRef<TKyvSlideHost> host = MakeHost(source.Get());
  // Without keys the slide lasts 2000 and takes the host's size. The time and size keys are
  // independent: setting one leaves the default of the other.
  const struct {
    const char* Keys;
    double End;
    float W, H;
  } slides[] = {{"", 2000, 1920, 1080},
                {"CustomEffTime=3500\r\n", 3500, 1920, 1080},
                {"opt_scr_width=800\r\nopt_scr_height=600\r\n", 2000, 800, 600}};
  for (const auto& c : slides) {
    TRef<TIniFile> doc = kyvprobe::ReadText(std::string("[Effect]\r\n") + c.Keys);
    TRef<TKyvSlide> slide = MakePlainEffectSlide(host.Get(), doc->FindSection(u"Effect"), 1);
    ASSERT_TRUE(slide) << c.Keys;
    EXPECT_EQ(slide->Start, 0) << c.Keys;
    EXPECT_EQ(slide->End, c.End) << c.Keys;
    EXPECT_EQ(slide->SlideIndex, -1) << c.Keys;
    EXPECT_EQ(slide->Size.x, c.W) << c.Keys;
    EXPECT_EQ(slide->Size.y, c.H) << c.Keys;
    // Origins: begin, begin + in, end, end + out.
    EXPECT_EQ(slide->GetOriginTime(0), 0) << c.Keys;
    // Index 2 is the end in the order given above, so a custom duration must reach the origin as
    // well as the End field.
    EXPECT_EQ(slide->GetOriginTime(2), c.End) << c.Keys;
  }
}

}  // namespace
}  // namespace kyv
