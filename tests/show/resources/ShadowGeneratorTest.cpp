/*
 * Tests shadows from the text key that names them, through the rendered picture, to its place on
 * screen. The first groups call free functions on TShadowParams or on a bitmap. The ShadowRender
 * fixture then adds a file accessor whose provider parses a "Shadow: " name and renders it, so
 * shadows made through the accessor travel over the same key text. The key is cached inside the
 * parameters, so a field changed after a key was made needs its setter or a cleared cache.
 * Placement cases wrap a blank picture in a TShadow, because their expectations depend on its size
 * and not on its pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "show/resources/ShadowGenerator2.h"
#include "show/resources/qxKyvFileAccessor2.h"

namespace kyv {
namespace {

// ---- canvas reduction ----

struct ReduceCase {
  float W, H;
  // Expected return value, the number of times both sides were halved: 40000 / 2^6 = 625.
  std::int32_t N;
  float WantW, WantH;
};

// ReduceShadowCanvas changes both sides in place and returns the number of halvings. A canvas has
// to stay within 700,000 pixels and 10,000 pixels a side, and either bound alone forces a halving:
// 30000 x 1 has few pixels but goes 30000, 15000, 7500, and its height follows to 0.25 without
// rounding or a minimum. A side that is NaN or infinite becomes 0 and the other side is kept.
TEST(ShadowCanvas, HalvesToThePixelAndSideBounds) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  const ReduceCase cases[] = {
      {2000, 1000, 1, 1000, 500},  // 2,000,000 pixels: once
      {20000, 10, 1, 10000, 5},    // once for its width
      {400, 100, 0, 400, 100},
      {836, 837, 0, 836, 837},  // 699,732 pixels
      {1000, 701, 1, 500, 350.5f},
      {40000, 40000, 6, 625, 625},  // 1250 x 1250 is still above the
                                    // bound
      {30000, 1, 2, 7500, 0.25f},
      {nan, 10, 0, 0, 10},
      {inf, inf, 0, 0, 0},
      {-inf, 5, 0, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    float w = c.W, h = c.H;
    EXPECT_EQ(ReduceShadowCanvas(w, h), c.N);
    EXPECT_FLOAT_EQ(w, c.WantW);
    EXPECT_FLOAT_EQ(h, c.WantH);
  }
  // Astronomic but finite sizes end within the bounds.
  float w = 1e30f, h = 3e38f;
  // The product of these sides is beyond the range of float, so an area test done in float would
  // see infinity. It takes 115 halvings to bring 3e38 under 10000 (2^115 is about 4.15e34), and w
  // shrinks along with it.
  const std::int32_t n = ReduceShadowCanvas(w, h);
  EXPECT_GT(n, 0);
  EXPECT_LE(double(w) * h, 700000.0);
  EXPECT_LE(w, 10000.0f);
  EXPECT_LE(h, 10000.0f);
}

// ---- keys ----

TShadowParams RectParams(float w, float h) {
  // The fields are written directly, which works only because a new record has no cached key yet.
  // Callers that change a field after asking for a key must use a setter or clear CachedKey.
  TShadowParams p;
  p.Rect = {0, 0, w, h};
  p.Name = std::u16string(NoShadowSource);
  p.Blur = 16;
  p.FillAlpha = 255;
  p.GradKind = 8;
  p.GradStart = 255;
  p.GradEnd = 255;
  return p;
}

// The values are written in this order: the four rectangle sides, margin x and y, fill alpha,
// blur, contour, gradient kind, start and end, mip level, per-glyph flag. Fractions are rounded,
// so a margin of 2.999 appears as 3 while 400.25 keeps both decimals.
TEST(ShadowKey, WritesFourteenValuesThenTheName) {
  TShadowParams p = RectParams(400.25f, 100);
  p.Margin = {1.5f, 2.999f};
  p.Contour = 3;
  p.MipLevel = 1;
  EXPECT_EQ(ShadowKey(p), u"Shadow: 0:0:400.25:100:1.5:3:255:16:3:8:255:255:1:0");
  // The resource key is the plain key, a colon and the name. The name comes last so that colons
  // inside it cannot be taken for field separators.
  EXPECT_EQ(ShadowResourceKey(p), u"Shadow: 0:0:400.25:100:1.5:3:255:16:3:8:255:255:1:0:N\\A");
  p.PerGlyph = true;
  // PerGlyph was assigned directly, so the key cached by the calls above would still end in ":0"
  // if it were not cleared here.
  p.CachedKey.clear();
  EXPECT_EQ(ShadowKey(p).substr(ShadowKey(p).size() - 2), u":1");
}

TEST(ShadowKey, SettersDropTheCachedKeyOnlyOnChange) {
  TShadowParams p = RectParams(10, 10);
  // Called for its side effect: it fills CachedKey, which the next checks watch. The three setters
  // that follow pass the values RectParams already set.
  ShadowKey(p);
  p.SetBlur(16);
  p.SetRect({0, 0, 10, 10});
  p.SetGradKind(8);
  EXPECT_FALSE(p.CachedKey.empty());
  p.SetBlur(4);
  EXPECT_TRUE(p.CachedKey.empty());
  // This also fills the cache again. Without it the check after SetMargin would pass on the key
  // that SetBlur had already dropped.
  EXPECT_EQ(ShadowKey(p), u"Shadow: 0:0:10:10:0:0:255:4:0:8:255:255:0:0");
  p.SetMargin({1, 0});
  EXPECT_TRUE(p.CachedKey.empty());
}

// A field that is missing or unreadable takes its default: 255 for the fill alpha, 8 for the
// gradient kind, zero or false for the others. Everything after the fourteenth colon-separated
// value is the name, which is why "Text: a:b" survives behind fourteen unreadable fields. The
// per-glyph flag is set by 1, while a 2 reads as false.
TEST(ShadowKey, ParsesFieldsDefaultsAndNamesWithColons) {
  struct Case {
    const char16_t* Key;
    TFloatRect Rect;
    TFloatPoint Margin;
    std::uint8_t FillAlpha;
    float Blur;
    std::int32_t Contour;
    std::uint8_t GradKind, GradStart, GradEnd;
    std::int32_t Mip;
    bool PerGlyph;
    const char16_t* Name;
  } cases[] = {
      {u"Shadow: 1:2:30.5:40:5:6:128:7.25:4:3:10:20:2:1:C:\\pics\\a.png",
       {1, 2, 30.5f, 40},
       {5, 6},
       128,
       7.25f,
       4,
       3,
       10,
       20,
       2,
       true,
       u"C:\\pics\\a.png"},
      {u"Shadow: x:y:z:w:v:u:t:s:r:q:p:o:n:m:Text: a:b",
       {},
       {},
       255,
       0,
       0,
       8,
       0,
       0,
       0,
       false,
       u"Text: a:b"},
      {u"Shadow: ", {}, {}, 255, 0, 0, 8, 0, 0, 0, false, u""},
      {u"Shadow: 0:0:10:10:0:0:255:16:0:8:255:255:0:2:N\\A",
       {0, 0, 10, 10},
       {},
       255,
       16,
       0,
       8,
       255,
       255,
       0,
       false,
       u"N\\A"},
      {u"Shadow: 0:0:1e30:10", {0, 0, 1e30f, 10}, {}, 255, 0, 0, 8, 0, 0, 0, false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    TShadowParams p;
    // A leftover key shows whether parsing clears the cache. If it stayed, the next ShadowKey call
    // would return text that belongs to the old field values.
    p.CachedKey = u"stale";
    ParseShadowKey(p, c.Key);
    EXPECT_EQ(p.Rect.left, c.Rect.left);
    EXPECT_EQ(p.Rect.top, c.Rect.top);
    EXPECT_EQ(p.Rect.right, c.Rect.right);
    EXPECT_EQ(p.Rect.bottom, c.Rect.bottom);
    EXPECT_EQ(p.Margin.x, c.Margin.x);
    EXPECT_EQ(p.Margin.y, c.Margin.y);
    EXPECT_EQ(p.FillAlpha, c.FillAlpha);
    EXPECT_EQ(p.Blur, c.Blur);
    EXPECT_EQ(p.Contour, c.Contour);
    EXPECT_EQ(p.GradKind, c.GradKind);
    EXPECT_EQ(p.GradStart, c.GradStart);
    EXPECT_EQ(p.GradEnd, c.GradEnd);
    EXPECT_EQ(p.MipLevel, c.Mip);
    EXPECT_EQ(p.PerGlyph, c.PerGlyph);
    EXPECT_EQ(p.Name, c.Name);
    EXPECT_TRUE(p.CachedKey.empty());
  }
  // Round trip with a fractional side and a colon in the name: what ShadowResourceKey writes,
  // ParseShadowKey must read back without loss.
  TShadowParams a = RectParams(33.5f, 12);
  a.Name = u"x:y";
  TShadowParams b;
  ParseShadowKey(b, ShadowResourceKey(a));
  EXPECT_EQ(ShadowResourceKey(b), ShadowResourceKey(a));
}

TEST(ShadowKey, EqualityIsKeyAndSourceFlag) {
  TShadowParams a = RectParams(10, 20), b = RectParams(10, 20);
  b.Name = u"other";  // the name is no part of the comparison
  EXPECT_TRUE(ShadowsEqual(a, b));
  b.NoSource = true;
  EXPECT_FALSE(ShadowsEqual(a, b));
  b.NoSource = false;
  // The comparisons above have cached both keys, so the fill alpha has to change through its
  // setter to be noticed. Name and NoSource are not among the fourteen values and can be assigned
  // directly.
  b.SetFillAlpha(3);
  EXPECT_FALSE(ShadowsEqual(a, b));
}

// Both sides and the margins are scaled by g = sqrt(40000 / area), where the area includes the
// margins: (380 + 2 * 10) * (80 + 2 * 10) = 40000 gives g = 1. For 800 x 200 it is sqrt(40000 /
// 160000) = 0.5. An empty rectangle would mean a division by zero and is left as it is.
TEST(ShadowKey, NormalisesRectanglesToAbout40000Pixels) {
  struct Case {
    float W, H, Mx, My, WantW, WantH, WantMx, WantMy;
  } cases[] = {
      {400, 100, 0, 0, 400, 100, 0, 0},                                    // already 40000
      {800, 200, 0, 0, 400, 100, 0, 0},                                    // g = 0.5
      {380, 80, 10, 10, 380, 80, 10, 10}, {50, 50, 0, 0, 200, 200, 0, 0},  // g = 4
      {0, 100, 0, 0, 0, 100, 0, 0},                                        // empty: unchanged
  };
  for (const auto& c : cases) {
    TShadowParams p = RectParams(c.W, c.H);
    p.Margin = {c.Mx, c.My};
    NormalizeShadowParams(p);
    EXPECT_EQ(p.Rect.right, c.WantW);
    EXPECT_EQ(p.Rect.bottom, c.WantH);
    EXPECT_EQ(p.Margin.x, c.WantMx);
    EXPECT_EQ(p.Margin.y, c.WantMy);
  }
  // Normalising expects a rectangle that starts at the origin. A left edge of 1 raises an
  // assertion and is not shifted into place.
  TShadowParams moved = RectParams(10, 10);
  moved.Rect.left = 1;
  EXPECT_THROW(NormalizeShadowParams(moved), EAssertionFailed);
}

// ---- gradient fill ----

TEST(ShadowGradient, AlphaAlongEachKindTruncatedTowardZero) {
  // The alpha is A + (B - A) * step / length in whole numbers. Kind 0 runs along the diagonal with
  // step x + y and length D = width + height: at (3, 1) that is 100 * 4 / 6 = 66. Kind 6 runs
  // along x: 100 * 3 / 4 = 75. Kind 8 keeps A everywhere. Truncation toward zero matters when the
  // alpha falls: 200 - 33 = 167, where rounding down would give 166.
  struct Case {
    std::uint8_t Kind, A, B;
    std::int32_t X, Y;
    std::uint8_t Want;
  } cases[] = {
      // 4 x 2 canvas: D = 6.
      {0, 0, 100, 3, 1, 66},    {0, 0, 100, 0, 0, 0},   {1, 0, 100, 0, 0, 50},
      {2, 0, 100, 0, 0, 66},    {3, 0, 100, 0, 0, 16},  {4, 0, 100, 0, 0, 50},
      {5, 0, 100, 0, 1, 50},    {6, 0, 100, 3, 0, 75},  {7, 0, 100, 0, 1, 75},
      {8, 40, 100, 3, 1, 40},   {0, 200, 0, 1, 0, 167},  // -200 / 6 = -33
      {6, 200, 100, 3, 0, 125},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.Kind) << " at " << c.X << "," << c.Y);
    // The canvas is wider than it is high so that mixing up the axes or their lengths changes the
    // results.
    TRef<TSysBitmap> canvas = CreateSysBitmap(4, 2, PixelFormatA8R8G8B8);
    FillShadowGradient(canvas.Get(), c.A, c.B, c.Kind);
    const TFColorA px = canvas->View32(c.Y)[c.X];
    EXPECT_EQ(px.A, c.Want);
    // The gradient lives in the alpha alone. The colour stays black here because a shadow gets its
    // tint only when it is drawn.
    EXPECT_EQ(px.R | px.G | px.B, 0);
  }
}

// ---- rendering through an accessor ----

// A source that opens nothing: every picture comes from the provider.
class NoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

TRef<TSysBitmap> Bitmap32(std::int32_t w, std::int32_t h, TColorARGB fill) {
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  SysBitmapFillRect(b.Get(), {0, 0, w, h}, fill);
  return b;
}

// Connects a source without files to a provider that plays both roles a name can have, shadow key
// and source picture. Tests either call Render, which goes straight to the generator, or create
// shadows through the accessor, which ends up in Provide.
class ShadowRender : public testing::Test {
 protected:
  void SetUp() override {
    Source = MakeRef<NoFiles>();
    Accessor = MakeRef<TFileAccessor>(Source.Get());
    Provider = RegisterProvider(Source.Get(), &Provide, this);
    // An 8 x 8 picture, opaque in its middle 4 x 4.
    TRef<TSysBitmap> dot = Bitmap32(8, 8, 0);
    // Right and bottom are exclusive: pixels 2 to 5 of each axis become opaque, and a clear band 2
    // pixels wide remains around them.
    SysBitmapFillRect(dot.Get(), {2, 2, 6, 6}, 0xFF000000u);
    Pictures[u"dot"] = ImageFromBitmap(dot.Get(), false, u"dot");
  }
  void TearDown() override {
    // The callback was registered with a plain pointer to this fixture, so its handle is given up
    // before the pictures the callback reads.
    Provider.Reset();
    Pictures.clear();
    Accessor.Reset();
    Source.Reset();
  }

  // Plays the host's part: "Shadow: " names are rendered, other names looked up.
  static TRef<TImage> Provide(void* data, TFileSource*, const std::u16string& name) {
    auto* self = static_cast<ShadowRender*>(data);
    if (name.starts_with(u"Shadow: ")) {
      ++self->Rendered;
      TShadowParams p;
      ParseShadowKey(p, name);
      auto generator = MakeRef<TShadowGenerator>();
      // A per-glyph key gives a list only once a test has filled Glyphs. Before that it is
      // rendered like an ordinary shadow.
      if (p.PerGlyph && !self->Glyphs.empty())
        return GenerateShadowList(generator.Get(), p, self->Glyphs);
      // The generator looks up the source picture by its name through the accessor, so for a name
      // such as "dot" Provide is entered a second time and ends in the map lookup below.
      return GenerateShadowImage(generator.Get(), p, self->Accessor.Get());
    }
    auto it = self->Pictures.find(name);
    return it == self->Pictures.end() ? nullptr : it->second;
  }

  TRef<TImage> Render(TShadowParams p) {
    // Going past the accessor means that each call renders anew and Rendered does not change. The
    // parameters come by value, so the caller's record keeps its fields and its cached key.
    auto generator = MakeRef<TShadowGenerator>();
    return GenerateShadowImage(generator.Get(), p, Accessor.Get());
  }

  static std::uint8_t AlphaAt(TImage* image, std::int32_t x, std::int32_t y) {
    // The bitmap is requested as 32-bit ARGB in system memory because View32 reads whole 32-bit
    // pixels.
    auto* b = dynamic_cast<TSysBitmap*>(
        image->Store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
    return b->View32(y)[x].A;
  }

  TRef<NoFiles> Source;
  TRef<TFileAccessor> Accessor;
  TRef<TCallbackHandle> Provider;
  std::map<std::u16string, TRef<TImage>> Pictures;
  // Plain pointers without a reference: the test that fills this must keep the glyph pictures
  // alive for as long as shadows may be requested.
  std::vector<TImage*> Glyphs;
  // Counts the shadow keys that reached the provider. A request answered from the accessor's cache
  // does not raise it, which is how sharing is proved.
  std::int32_t Rendered = 0;
};

// The producer's border for blur 0 is ceil(2.5 * (0 + 1)) = 3 on every side.
constexpr std::int32_t Border0 = 3;

// The canvas is the rectangle plus its margins on both sides, 40 + 2 * 10 = 60, then halved to the
// bounds. The border is added after that and is not halved, so the widest picture measures 10006
// pixels although a canvas side may not exceed 10000.
TEST_F(ShadowRender, PictureSizeFollowsTheReducedCanvas) {
  struct Case {
    float W, H, Mx, My;
    std::int32_t WantW, WantH;
  } cases[] = {
      {40, 20, 10, 10, 60 + 2 * Border0, 40 + 2 * Border0},
      {2000, 1000, 0, 0, 1000 + 2 * Border0, 500 + 2 * Border0},
      {20000, 10, 0, 0, 10000 + 2 * Border0, 5 + 2 * Border0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    TShadowParams p = RectParams(c.W, c.H);
    p.Margin = {c.Mx, c.My};
    p.Blur = 0;
    TRef<TImage> shadow = Render(p);
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->Params.Size.cx, c.WantW);
    EXPECT_EQ(shadow->Params.Size.cy, c.WantH);
  }
}

TEST_F(ShadowRender, PlainRectangleIsOpaqueInsideItsMargins) {
  TShadowParams p = RectParams(40, 20);
  p.Margin = {10, 10};
  p.FillAlpha = 0;
  p.Blur = 0;
  TRef<TImage> shadow = Render(p);
  // Canvas (10,10)-(50,30) black, the margins clear; the picture adds the border.
  EXPECT_GE(AlphaAt(shadow.Get(), Border0 + 30, Border0 + 20), 250);
  // Canvas point (12, 12) lies 2 pixels inside the rectangle's corner at (10, 10). The next two
  // points, (3, 20) and (30, 2), lie in the left and the top margin.
  EXPECT_GE(AlphaAt(shadow.Get(), Border0 + 12, Border0 + 12), 250);
  EXPECT_LE(AlphaAt(shadow.Get(), Border0 + 3, Border0 + 20), 5);
  EXPECT_LE(AlphaAt(shadow.Get(), Border0 + 30, Border0 + 2), 5);
  EXPECT_EQ(AlphaAt(shadow.Get(), 0, 0), 0);
}

TEST_F(ShadowRender, SourcePictureGivesTheShape) {
  for (float margin : {0.0f, 2.0f}) {
    SCOPED_TRACE(testing::Message() << "margin " << margin);
    TShadowParams p = RectParams(8, 8);
    p.Name = u"dot";
    p.Margin = {margin, margin};
    p.FillAlpha = 0;
    p.Blur = 0;
    TRef<TImage> shadow = Render(p);
    // Offset of the source picture inside the shadow picture: 3 without a margin and 5 with a
    // margin of 2, which gives pictures 14 and 18 pixels wide.
    const std::int32_t o = Border0 + static_cast<std::int32_t>(margin);
    EXPECT_EQ(shadow->Params.Size.cx, 8 + 2 * o);
    // The producer's resampling softens even a blur of 0 a little.
    EXPECT_GE(AlphaAt(shadow.Get(), o + 4, o + 4), 200);
    // Column 2 is the first opaque column of the dot. Softening mixes it with its clear neighbour,
    // so it is held to a lower limit than the centre.
    EXPECT_GE(AlphaAt(shadow.Get(), o + 2, o + 4), 100);
    EXPECT_LE(AlphaAt(shadow.Get(), o, o), 5);
    EXPECT_LE(AlphaAt(shadow.Get(), o + 7, o + 7), 5);
  }
}

// Keys are outside data: whatever they say, the answer comes quickly and stays small.
TEST_F(ShadowRender, HostileKeysGiveBoundedPictures) {
  const char16_t* keys[] = {
      u"Shadow: 0:0:1e30:10:0:0:255:16:0:8:255:255:0:0:N\\A",
      u"Shadow: 0:0:1e39:1e39:0:0:255:16:0:8:255:255:0:0:N\\A",     // infinite
      u"Shadow: 1e39:0:1e39:10:0:0:255:16:0:8:255:255:0:0:N\\A",    // inf - inf
      u"Shadow: 0:0:10:10:-1e30:1e30:255:16:0:8:255:255:0:0:N\\A",  // margins
      u"Shadow: 0:0:10:10:0:0:255:1e30:0:8:255:255:0:0:N\\A",       // blur
      u"Shadow: 0:0:10:10:0:0:255:1e39:0:8:255:255:0:0:N\\A",       // infinite blur
      u"Shadow: 0:0:10:10:0:0:255:-5:0:8:255:255:0:0:N\\A",
      u"Shadow: -5:-5:1e9:1e9:3:3:255:2:0:8:255:255:0:0:dot",     // crop beyond the picture
      u"Shadow: 0:0:8:8:0:0:255:2:0:8:255:255:2147483647:0:dot",  // mip level
      u"Shadow: 0:0:8:8:0:0:255:2:0:8:255:255:-3:0:dot",
      u"Shadow: 0:0:8:8:0:0:255:2:99:200:0:255:0:0:N\\A",  // contour and kind out of range
      u"Shadow: 0:0:8:8:0:0:255:2:0:8:255:255:0:0:missing",
  };
  for (const char16_t* key : keys) {
    SCOPED_TRACE(testing::Message() << "key " << (&key - keys));
    TShadowParams p;
    ParseShadowKey(p, key);
    TRef<TImage> shadow = Render(p);
    // A picture is required for every key, including the one whose source does not exist. Callers
    // therefore need not treat a malformed key as a failure.
    ASSERT_TRUE(shadow);
    EXPECT_GE(shadow->Params.Size.cx, 1);
    // The area is computed in double because the product of two 32-bit sides could overflow before
    // it is compared with 4,194,304.
    EXPECT_LE(double(shadow->Params.Size.cx) * shadow->Params.Size.cy, double(1 << 22));
  }
}

TEST_F(ShadowRender, RectShadowsShareOnePictureAndCompareNormalised) {
  TShadowParams p = RectParams(800, 200);
  TRef<TShadow> a = NewRectShadow(p, Accessor.Get());
  TRef<TShadow> b = NewRectShadow(p, Accessor.Get());
  // Both records lead to the same resource key, so the second request is answered by the accessor
  // without another render. The two images then share one store.
  EXPECT_EQ(Rendered, 1);
  ASSERT_TRUE(a->Image);
  EXPECT_EQ(a->Image->Store, b->Image->Store);
  EXPECT_TRUE(a->Normalized);
  // Blur for the fetch: sqrt(400 * 100) * 16 / 400 = 8, the record keeps 16.
  EXPECT_EQ(a->Params.Blur, 16);
  EXPECT_EQ(a->Params.Rect.right, 400);
  // The divisor 400 is sqrt(800 * 200), so the blur shrinks by the same factor 0.5 as the sides.
  // Because the record keeps the unscaled blur, the key of the fetched picture cannot be rebuilt
  // from a->Params alone.
  EXPECT_EQ(a->Image->Params.FileName, u"Shadow: 0:0:400:100:0:0:255:8:0:8:255:255:0:0:N\\A");
  EXPECT_TRUE(ShadowResourceKey(a->Params).ends_with(u":N\\A"));

  EXPECT_TRUE(a->Equals(p));
  // The same proportions at another size normalise alike; another shape does not, and the
  // comparison notices the change although the record compared equal before.
  p.SetRect({0, 0, 1600, 400});
  EXPECT_TRUE(a->Equals(p));
  // 1600 x 400 was scaled by sqrt(40000 / 640000) = 0.25 to 400 x 100 again. 800 x 400 becomes
  // about 282.8 x 141.4 and so has a different key.
  p.SetRect({0, 0, 800, 400});
  EXPECT_FALSE(a->Equals(p));
}

// The picture gives the shape only if it has an alpha channel, has a name to be fetched by, and
// NoSource is not set. Each of the last three calls breaks one of these conditions and falls back
// to the plain rectangle.
TEST_F(ShadowRender, ImageShadowTakesThePictureOrTheRectangle) {
  TShadowParams p = RectParams(8, 8);
  p.FillAlpha = 0;
  TRef<TShadow> shaped = NewImageShadow(Pictures[u"dot"].Get(), u"dot", p, 0.5f, Accessor.Get());
  EXPECT_EQ(shaped->Params.Name, u"dot");
  EXPECT_EQ(shaped->Params.Blur, 16);
  // Blur for the fetch: 16 * 0.5.
  EXPECT_EQ(shaped->Image->Params.FileName, u"Shadow: 0:0:8:8:0:0:0:8:0:8:255:255:0:0:dot");

  p.NoSource = true;
  TRef<TShadow> plain = NewImageShadow(Pictures[u"dot"].Get(), u"dot", p, 1, Accessor.Get());
  EXPECT_EQ(plain->Params.Name, NoShadowSource);
  p.NoSource = false;
  TRef<TSysBitmap> rgb = CreateSysBitmap(8, 8, PixelFormatR8G8B8);
  TRef<TImage> opaque = ImageFromBitmap(rgb.Get(), false, u"rgb");
  EXPECT_EQ(NewImageShadow(opaque.Get(), u"rgb", p, 1, Accessor.Get())->Params.Name,
            NoShadowSource);
  EXPECT_EQ(NewImageShadow(Pictures[u"dot"].Get(), u"", p, 1, Accessor.Get())->Params.Name,
            NoShadowSource);
}

TEST_F(ShadowRender, GlyphShadowsTravelAsATagOfAPlaceholder) {
  TRef<TImage> g1 = ImageFromBitmap(Bitmap32(10, 6, 0xFF000000u).Get(), false, u"g1");
  TRef<TImage> g2 = ImageFromBitmap(Bitmap32(4, 4, 0xFF000000u).Get(), false, u"g2");
  TImage* glyphs[] = {g1.Get(), g2.Get()};
  // The empty rectangle is intended: in a list each shadow takes its size from its own glyph
  // picture.
  TShadowParams p = RectParams(0, 0);
  p.Blur = 0;
  p.PerGlyph = true;
  auto generator = MakeRef<TShadowGenerator>();
  TRef<TImage> holder = GenerateShadowList(generator.Get(), p, glyphs);
  EXPECT_EQ(holder->Params.Size.cx, 16);
  EXPECT_EQ(holder->Params.Size.cy, 16);
  // The list hangs on the store and not on the image, so it stays reachable from an image that the
  // accessor hands out for the same store.
  TShadowList* list = FindStoreTag<TShadowList>(holder->Store.Get());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Items.size(), 2u);
  EXPECT_EQ(list->Items[0]->Image->Params.Size.cx, 10 + 2 * Border0);
  EXPECT_EQ(list->Items[0]->Image->Params.Size.cy, 6 + 2 * Border0);
  EXPECT_EQ(list->Items[1]->Image->Params.Size.cx, 4 + 2 * Border0);
  EXPECT_GE(AlphaAt(list->Items[0]->Image.Get(), Border0 + 5, Border0 + 3), 250);

  // An image shadow whose fetched picture carries the list takes its items.
  Glyphs.assign(std::begin(glyphs), std::end(glyphs));
  // With Glyphs filled and PerGlyph set, the fetch inside NewImageShadow reaches the list branch
  // of Provide. The name "text" is never looked up among the pictures.
  TRef<TShadow> text = NewImageShadow(g1.Get(), u"text", p, 1, Accessor.Get());
  ASSERT_EQ(text->SubShadows.size(), 2u);
  EXPECT_EQ(text->SubShadows[1]->Image->Params.Size.cx, 4 + 2 * Border0);
}

// ---- placement ----

TRef<TImage> BlankPicture(std::int32_t w, std::int32_t h) {
  return ImageFromBitmap(Bitmap32(w, h, 0).Get(), false, u"shadow");
}

struct PlacementCase {
  const char* Name;
  TFloatRect Rect;
  std::int32_t Mip;
  bool Normalized, Is3D;
  std::int32_t PictureW, PictureH;
  T3DPoint Corner, EdgeU, EdgeV;
  // Distance is a percentage of Scale, and Angle is in degrees, with 90 pointing along the second
  // edge.
  float Scale, Distance, Angle;
  TFloatPoint Offset;
  T3DPoint WantOrigin, WantAxisX, WantAxisY;
  TFloatPoint WantPivot;
};

// The origin is the corner, moved by e along the angle and then back by half the picture's excess
// over the canvas. In the flat case x = 10 + 10 - 3 = 17 and y = 20 - 3 = 17. The axes grow by k,
// the factor from picture pixels back to full size, and the pivot is the offset divided by k: (8,
// 4) / 4 = (2, 1).
TEST(ShadowPlacement, MovesByDistanceAndCentresThePicture) {
  const float d45 = 6 * std::sqrt(0.5f);
  const PlacementCase cases[] = {
      // e = sqrt(1 * 1) * 10 * 100 * 0.01 = 10 along x; back by (106 - 100) / 2.
      {"flat",
       {0, 0, 100, 50},
       0,
       false,
       false,
       106,
       56,
       {10, 20, 0},
       {1, 0, 0},
       {0, 1, 0},
       100,
       10,
       0,
       {4, 2},
       {17, 17, 0},
       {1, 0, 0},
       {0, 1, 0},
       {4, 2}},
      // In the x-z plane: e = 2 * 10 * 100 * 0.01 = 20 along the second edge's direction.
      {"3d",
       {0, 0, 100, 50},
       0,
       false,
       true,
       106,
       56,
       {10, 20, 0},
       {2, 0, 0},
       {0, 0, 2},
       100,
       10,
       90,
       {0, 0},
       {4, 20, 14},
       {2, 0, 0},
       {0, 0, 2},
       {0, 0}},
      // Level 1 and one halving (2000 x 1000): k = 4, back by 4 * (1006 - 1000) / 2.
      {"reduced",
       {0, 0, 2000, 1000},
       1,
       false,
       false,
       1006,
       506,
       {0, 0, 0},
       {1, 0, 0},
       {0, 1, 0},
       0,
       0,
       0,
       {8, 4},
       {-12, -12, 0},
       {4, 0, 0},
       {0, 4, 0},
       {2, 1}},
      // Normalised: edges per canvas pixel (400 / 200), e = 2 * 1.5 * 200 * 0.01 = 6 at 45
      // degrees, back by 2 * (206 - 200) / 2.
      {"normalised",
       {0, 0, 200, 200},
       0,
       true,
       false,
       206,
       206,
       {0, 0, 0},
       {400, 0, 0},
       {0, 400, 0},
       200,
       1.5f,
       45,
       {0, 0},
       {d45 - 6, d45 - 6, 0},
       {2, 0, 0},
       {0, 2, 0},
       {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto shadow = MakeRef<TShadow>();
    shadow->Params.Rect = c.Rect;
    shadow->Params.MipLevel = c.Mip;
    shadow->Params.Is3D = c.Is3D;
    shadow->Normalized = c.Normalized;
    shadow->Scale = c.Scale;
    shadow->Image = BlankPicture(c.PictureW, c.PictureH);
    TShadowDrawPlacement pl;
    ASSERT_TRUE(
        shadow->GetDrawPlacement(pl, c.Corner, c.Offset, c.EdgeU, c.EdgeV, c.Distance, c.Angle));
    EXPECT_NEAR(pl.Origin.x, c.WantOrigin.x, 1e-4);
    EXPECT_NEAR(pl.Origin.y, c.WantOrigin.y, 1e-4);
    EXPECT_NEAR(pl.Origin.z, c.WantOrigin.z, 1e-4);
    EXPECT_NEAR(pl.AxisX.x, c.WantAxisX.x, 1e-6);
    EXPECT_NEAR(pl.AxisX.z, c.WantAxisX.z, 1e-6);
    EXPECT_NEAR(pl.AxisY.y, c.WantAxisY.y, 1e-6);
    EXPECT_NEAR(pl.AxisY.z, c.WantAxisY.z, 1e-6);
    EXPECT_NEAR(pl.Pivot.x, c.WantPivot.x, 1e-6);
    EXPECT_NEAR(pl.Pivot.y, c.WantPivot.y, 1e-6);
  }
}

// The scale undoes the mip level and each halving of the canvas, and the offset is half of what
// the scaled picture exceeds the glyph by: (26 * 2 - 40) / 2 = 6 across and (16 * 2 - 20) / 2 = 6
// down. The border is scaled too, so it covers 6 units and not 3.
TEST(ShadowPlacement, GlyphPictureCentredOnTheGlyph) {
  struct Case {
    std::int32_t Mip;
    float W, H;
    std::int32_t PictureW, PictureH;
    float WantScale;
    TFloatPoint WantOffset;
  } cases[] = {
      {0, 20, 10, 26, 16, 1, {3, 3}},
      // Level 1: the 40 x 20 glyph's shadow is made from its 20 x 10 level, drawn twice as large.
      {1, 40, 20, 26, 16, 2, {6, 6}},
      // 2000 x 1000 halves once: the 1000 x 500 picture plus its border, drawn twice as large.
      {0, 2000, 1000, 1006, 506, 2, {6, 6}},
  };
  for (const auto& c : cases) {
    auto shadow = MakeRef<TShadow>();
    shadow->Params.MipLevel = c.Mip;
    shadow->Image = BlankPicture(c.PictureW, c.PictureH);
    TShadowPlacement pl;
    shadow->GetPlacement(pl, c.W, c.H);
    EXPECT_EQ(pl.Image, shadow->Image.Get());
    EXPECT_FLOAT_EQ(pl.Scale, c.WantScale);
    EXPECT_FLOAT_EQ(pl.Offset.x, c.WantOffset.x);
    EXPECT_FLOAT_EQ(pl.Offset.y, c.WantOffset.y);
  }
}

}  // namespace
}  // namespace kyv
