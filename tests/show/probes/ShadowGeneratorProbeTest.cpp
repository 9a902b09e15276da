// Independent probes of drop-shadow keys and canvases: the key text written and read back, the
// normalisation of rectangle shadows, the canvas reduction, the gradient fill worked out from
// its table, and keys from a hostile show that must still give a bounded picture.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/resources/ShadowGenerator2.h"
#include "show/resources/qxKyvFileAccessor2.h"

namespace kyv {
namespace {

std::string NarrowShadow(std::u16string_view s) {
  return std::string(s.begin(), s.end());
}

TShadowParams Sample() {
  TShadowParams p;
  p.SetRect({0, 0, 400, 100});
  p.SetMargin({10.5f, 1.0f / 3});
  p.SetFillAlpha(0);
  p.SetBlur(3.14159f);
  p.SetContour(2);
  p.SetGradKind(8);
  p.SetGradStart(255);
  p.SetGradEnd(255);
  p.SetMipLevel(1);
  p.SetPerGlyph(false);
  p.Name = u"pics/a.png";
  return p;
}

TEST(ShadowKeyProbe, WrittenFieldsInOrder) {
  TShadowParams p = Sample();
  // Floats with at most two decimals, trailing zeros and a bare point removed.
  EXPECT_EQ(ShadowKey(p), u"Shadow: 0:0:400:100:10.5:0.33:0:3.14:2:8:255:255:1:0");
  EXPECT_EQ(p.CachedKey, u"Shadow: 0:0:400:100:10.5:0.33:0:3.14:2:8:255:255:1:0");
  EXPECT_EQ(ShadowResourceKey(p),
            u"Shadow: 0:0:400:100:10.5:0.33:0:3.14:2:8:255:255:1:0:pics/a.png");
  p.SetPerGlyph(true);
  EXPECT_TRUE(p.CachedKey.empty());
  EXPECT_EQ(ShadowKey(p), u"Shadow: 0:0:400:100:10.5:0.33:0:3.14:2:8:255:255:1:1");
}

TEST(ShadowKeyProbe, SettersDropTheKeyOnlyOnChange) {
  using Set = void (*)(TShadowParams&, bool same);
  const Set setters[] = {
      [](TShadowParams& p, bool s) {
        p.SetRect(s ? TFloatRect{0, 0, 400, 100} : TFloatRect{0, 0, 400, 101});
      },
      [](TShadowParams& p, bool s) { p.SetBlur(s ? 3.14159f : 3.0f); },
      [](TShadowParams& p, bool s) { p.SetFillAlpha(s ? 0 : 1); },
      [](TShadowParams& p, bool s) {
        p.SetMargin(s ? TFloatPoint{10.5f, 1.0f / 3} : TFloatPoint{10.5f, 0});
      },
      [](TShadowParams& p, bool s) { p.SetContour(s ? 2 : 3); },
      [](TShadowParams& p, bool s) { p.SetGradKind(s ? 8 : 0); },
      [](TShadowParams& p, bool s) { p.SetGradStart(s ? 255 : 0); },
      [](TShadowParams& p, bool s) { p.SetGradEnd(s ? 255 : 0); },
      [](TShadowParams& p, bool s) { p.SetMipLevel(s ? 1 : 2); },
      [](TShadowParams& p, bool s) { p.SetPerGlyph(s ? false : true); },
  };
  for (std::size_t i = 0; i < std::size(setters); ++i) {
    SCOPED_TRACE(i);
    TShadowParams p = Sample();
    const std::u16string key = ShadowKey(p);
    setters[i](p, true);
    EXPECT_EQ(p.CachedKey, key);
    setters[i](p, false);
    EXPECT_TRUE(p.CachedKey.empty());
    EXPECT_NE(ShadowKey(p), key);
  }
}

TEST(ShadowKeyProbe, ReadBack) {
  // Round trip of a written key.
  TShadowParams p = Sample();
  TShadowParams q;
  ParseShadowKey(q, ShadowResourceKey(p));
  EXPECT_EQ(q.Name, p.Name);
  EXPECT_EQ(ShadowKey(q), ShadowKey(p));
  EXPECT_TRUE(ShadowsEqual(p, q));

  // Unparsable fields take their documented values; the name keeps its ":".
  TShadowParams r = Sample();
  ParseShadowKey(r, u"Shadow: 1:2.5:3:4:5:6:x:7.5:y:z:q:w:e:1:C:/dir/a:b.png");
  EXPECT_FLOAT_EQ(r.Rect.left, 1);
  EXPECT_FLOAT_EQ(r.Rect.top, 2.5f);
  EXPECT_FLOAT_EQ(r.Rect.right, 3);
  EXPECT_FLOAT_EQ(r.Rect.bottom, 4);
  EXPECT_FLOAT_EQ(r.Margin.x, 5);
  EXPECT_FLOAT_EQ(r.Margin.y, 6);
  EXPECT_EQ(r.FillAlpha, 255);
  EXPECT_FLOAT_EQ(r.Blur, 7.5f);
  EXPECT_EQ(r.Contour, 0);
  EXPECT_EQ(r.GradKind, 8);
  EXPECT_EQ(r.GradStart, 0);
  EXPECT_EQ(r.GradEnd, 0);
  EXPECT_EQ(r.MipLevel, 0);
  EXPECT_TRUE(r.PerGlyph);
  EXPECT_EQ(r.Name, u"C:/dir/a:b.png");
  EXPECT_TRUE(r.CachedKey.empty());

  // A float that does not read is 0; PerGlyph is set only by "1".
  ParseShadowKey(r, u"Shadow: x:0:9:9:0:0:10:2:1:3:4:5:0:true:N\\A");
  EXPECT_FLOAT_EQ(r.Rect.left, 0);
  EXPECT_FLOAT_EQ(r.Rect.right, 9);
  EXPECT_EQ(r.FillAlpha, 10);
  EXPECT_EQ(r.Contour, 1);
  EXPECT_EQ(r.GradKind, 3);
  EXPECT_EQ(r.GradStart, 4);
  EXPECT_EQ(r.GradEnd, 5);
  EXPECT_FALSE(r.PerGlyph);
  EXPECT_EQ(r.Name, u"N\\A");

  // Equal keys but a different NoSource flag are different shadows; so is a different blur.
  TShadowParams a = Sample(), b = Sample();
  b.NoSource = true;
  EXPECT_FALSE(ShadowsEqual(a, b));
  TShadowParams c = Sample();
  c.SetBlur(4);
  EXPECT_FALSE(ShadowsEqual(a, c));
}

TEST(ShadowCanvasProbe, NormalisedRectangles) {
  struct {
    const char* What;
    TFloatRect Rect;
    TFloatPoint Margin;
    TFloatRect OutRect;
    TFloatPoint OutMargin;
  } cases[] = {
      // Area 40000 already: g = 1.
      {"400 x 100", {0, 0, 400, 100}, {0, 0}, {0, 0, 400, 100}, {0, 0}},
      {"100 x 100 with margin 50", {0, 0, 100, 100}, {50, 50}, {0, 0, 100, 100}, {50, 50}},
      // g = sqrt(40000 / 160000) = 0.5.
      {"800 x 200", {0, 0, 800, 200}, {0, 0}, {0, 0, 400, 100}, {0, 0}},
      // g = sqrt(40000 / (1010 * 20)) = 1.40720: 1407.2, 14.07 and 7.04 rounded.
      {"1000 x 10 with margin 5", {0, 0, 1000, 10}, {5, 5}, {0, 0, 1407, 14}, {7, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TShadowParams p;
    p.SetRect(c.Rect);
    p.SetMargin(c.Margin);
    NormalizeShadowParams(p);
    EXPECT_FLOAT_EQ(p.Rect.left, 0);
    EXPECT_FLOAT_EQ(p.Rect.top, 0);
    EXPECT_FLOAT_EQ(p.Rect.right, c.OutRect.right);
    EXPECT_FLOAT_EQ(p.Rect.bottom, c.OutRect.bottom);
    EXPECT_FLOAT_EQ(p.Margin.x, c.OutMargin.x);
    EXPECT_FLOAT_EQ(p.Margin.y, c.OutMargin.y);
  }
}

TEST(ShadowCanvasProbe, Reduction) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    float W, H;
    std::int32_t N;
    float OutW, OutH;
  } cases[] = {
      {2000, 1000, 1, 1000, 500},  // 2,000,000 pixels: halved once
      {20000, 10, 1, 10000, 5},    // halved once for its width
      {836, 836, 0, 836, 836},     // 698,896 pixels stay
      {837, 837, 1, 418.5f, 418.5f},
      {10001, 1, 1, 5000.5f, 0.5f},
      {10000, 70, 0, 10000, 70},
      // 1e60 pixels: 90 halvings bring it to 807.79 x 807.79.
      {1e30f, 1e30f, 90, 807.7935791015625f, 807.7935791015625f},
      {1e30f, 0, 87, 6462.3486328125f, 0},
      // Not finite: 0.
      {nan, 100, 0, 0, 100},
      {inf, inf, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    float w = c.W, h = c.H;
    EXPECT_EQ(ReduceShadowCanvas(w, h), c.N);
    EXPECT_FLOAT_EQ(w, c.OutW);
    EXPECT_FLOAT_EQ(h, c.OutH);
  }
}

// Alpha of the gradient at (x, y), from the table of kinds.
int GradientAlpha(int kind, int x, int y, int w, int h, int a, int b) {
  int k = 0, n = 1;
  switch (kind) {
    case 0:
      k = x + y, n = w + h;
      break;
    case 1:
      k = (w - 1 - x) + y, n = w + h;
      break;
    case 2:
      k = (w - 1 - x) + (h - 1 - y), n = w + h;
      break;
    case 3:
      k = x + (h - 1 - y), n = w + h;
      break;
    case 4:
      k = h - 1 - y, n = h;
      break;
    case 5:
      k = y, n = h;
      break;
    case 6:
      k = x, n = w;
      break;
    case 7:
      k = w - 1 - x, n = w;
      break;
    default:
      return a;
  }
  return a + k * (b - a) / n;  // C++ division truncates toward zero
}

TEST(ShadowCanvasProbe, GradientFill) {
  const int w = 5, h = 3;
  auto canvas = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  ASSERT_TRUE(canvas);
  // Falling ramps show truncation toward zero: 200 - 28.57 is 172, not 171.
  const std::pair<int, int> ramps[] = {{0, 200}, {200, 0}, {255, 3}, {17, 17}};
  for (const auto& [a, b] : ramps) {
    for (int kind = 0; kind <= 8; ++kind) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " from " << a << " to " << b);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) canvas->View32(y)[x] = TFColorA{9, 9, 9, 9};
      FillShadowGradient(canvas.Get(), static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                         static_cast<std::uint8_t>(kind));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TFColorA want{0, 0, 0,
                              static_cast<std::uint8_t>(GradientAlpha(kind, x, y, w, h, a, b))};
          ASSERT_EQ(canvas->View32(y)[x], want) << x << "," << y;
        }
    }
  }
}

// The shadow pictures of keys, rendered as the slide host does: parse, then generate.
class ShadowRenderProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    Source = MakeRef<TRealFileSource>();
    Accessor = MakeRef<TFileAccessor>(Source.Get());
    Handle = RegisterProvider(Source.Get(), &Provide, this);
  }
  void TearDown() override { Handle = {}; }

  static TRef<TImage> Provide(void* data, TFileSource*, const std::u16string& name) {
    auto* self = static_cast<ShadowRenderProbe*>(data);
    if (name.rfind(u"Shadow: ", 0) != 0) return {};
    self->Asked.push_back(name);
    return self->Render(name);
  }

  TRef<TImage> Render(const std::u16string& key) {
    TShadowParams p;
    ParseShadowKey(p, key);
    auto generator = MakeRef<TShadowGenerator>();
    return GenerateShadowImage(generator.Get(), p, Accessor.Get());
  }

  TRef<TRealFileSource> Source;
  TRef<TFileAccessor> Accessor;
  TRef<TCallbackHandle> Handle;
  std::vector<std::u16string> Asked;
};

TEST_F(ShadowRenderProbe, RectangleShadowFetchesItsNormalisedKey) {
  TShadowParams p;
  p.SetRect({0, 0, 800, 200});
  p.SetBlur(16);
  p.SetFillAlpha(0);
  p.SetGradStart(255);
  p.SetGradEnd(255);
  p.SetGradKind(8);
  p.Name = u"ignored.png";
  auto shadow = NewRectShadow(p, Accessor.Get());
  ASSERT_TRUE(shadow);
  EXPECT_TRUE(shadow->Normalized);
  EXPECT_EQ(shadow->Params.Name, NoShadowSource);
  // Normalised to 400 x 100 (g = 0.5); the blur is restored after the fetch.
  EXPECT_FLOAT_EQ(shadow->Params.Rect.right, 400);
  EXPECT_FLOAT_EQ(shadow->Params.Rect.bottom, 100);
  EXPECT_FLOAT_EQ(shadow->Params.Blur, 16);
  EXPECT_TRUE(shadow->Image);
  // Fetched with the blur sqrt(400 * 100) * 16 / 400 = 8 and the name "N\A".
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0], u"Shadow: 0:0:400:100:0:0:0:8:0:8:255:255:0:0:N\\A");

  // A second object with equal parameters fetches the same picture.
  auto again = NewRectShadow(p, Accessor.Get());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Image.Get() ? again->Image->Store.Get() : nullptr,
            shadow->Image.Get() ? shadow->Image->Store.Get() : nullptr);
  EXPECT_TRUE(shadow->Equals(p));
}

TEST_F(ShadowRenderProbe, HostileKeysGiveBoundedPictures) {
  const char16_t* keys[] = {
      u"Shadow: 0:0:1e30:1e30:0:0:255:4:0:8:255:255:0:0:N\\A",
      u"Shadow: 0:0:100:100:1e30:1e30:255:1e30:0:8:255:255:0:0:N\\A",
      u"Shadow: 0:0:nan:nan:nan:nan:255:nan:0:8:255:255:0:0:N\\A",
      u"Shadow: 0:0:inf:-inf:0:0:255:inf:0:8:255:255:0:0:N\\A",
      u"Shadow: 0:0:-500:-500:-9:-9:255:-4:0:8:0:255:0:0:N\\A",
      u"Shadow: 0:0:100:100:0:0:255:4:99:200:1:2:2147483647:1:N\\A",
      u"Shadow: 0:0:3e38:3e38:3e38:3e38:255:3e38:-5:0:0:255:-2147483648:0:N\\A",
      u"Shadow: 0:0:64:64:2:2:255:4:0:8:255:255:40:0:missing-file.png",
      u"Shadow: ",
      u"Shadow: ::::::::::::::",
  };
  for (const char16_t* key : keys) {
    SCOPED_TRACE(NarrowShadow(key));
    TRef<TImage> image = Render(key);
    if (!image) continue;
    TBitmap* bitmap = image->GetBitmap();
    ASSERT_TRUE(bitmap);
    // The canvas stays within 700000 pixels and 10000 a side; the blur grows it by its radius
    // on each side, which is bounded too: a few megapixels at most, never gigabytes.
    EXPECT_LE(bitmap->Width, 2 * 10000 + 2);
    EXPECT_LE(bitmap->Height, 2 * 10000 + 2);
    EXPECT_LE(static_cast<double>(bitmap->Width) * bitmap->Height, 16.0 * 1024 * 1024);
  }
}

// The blur grows the canvas by the same amount on both axes, so the difference of the sides
// shows the reduced canvas: 2000 x 1000 is drawn on 1000 x 500, 20000 x 10 on 10000 x 5.
TEST_F(ShadowRenderProbe, CanvasReducedBeforeTheBlur) {
  struct {
    const char16_t* Key;
    int Difference;  // reduced width - reduced height
  } cases[] = {
      {u"Shadow: 0:0:2000:1000:0:0:255:0:0:8:255:255:0:0:N\\A", 1000 - 500},
      {u"Shadow: 0:0:20000:10:0:0:255:0:0:8:255:255:0:0:N\\A", 10000 - 5},
      {u"Shadow: 0:0:800:100:0:0:255:0:0:8:255:255:0:0:N\\A", 800 - 100},
      // Margins widen the canvas: 220 x 110.
      {u"Shadow: 0:0:200:100:10:5:0:0:0:8:255:255:0:0:N\\A", 220 - 110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NarrowShadow(c.Key));
    TRef<TImage> image = Render(c.Key);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetBitmap()->Width - image->GetBitmap()->Height, c.Difference);
  }
  // Blur 8 on a canvas halved once is blur 4 on the half-size canvas: the same picture.
  TRef<TImage> big = Render(u"Shadow: 0:0:2000:1000:0:0:255:8:0:8:255:255:0:0:N\\A");
  TRef<TImage> half = Render(u"Shadow: 0:0:1000:500:0:0:255:4:0:8:255:255:0:0:N\\A");
  ASSERT_TRUE(big && half);
  ASSERT_EQ(big->GetBitmap()->Width, half->GetBitmap()->Width);
  ASSERT_EQ(big->GetBitmap()->Height, half->GetBitmap()->Height);
  int differ = 0;
  for (int y = 0; y < half->GetBitmap()->Height; y += 7)
    for (int x = 0; x < half->GetBitmap()->Width; x += 7)
      differ += big->GetPixel(x, y) != half->GetPixel(x, y);
  EXPECT_EQ(differ, 0);
}

TEST(ShadowOffsetProbe, CornerMovedAlongTheAngle) {
  const T3DPoint corner{10, 20, 5};
  // |edgeU| = 4, |edgeV| = 9: e = sqrt(36) * 50 * 2 * 0.01 = 6.
  struct {
    const char* What;
    T3DPoint U, V;
    float Angle;
    bool Is3D;
    T3DPoint Want;
  } cases[] = {
      {"screen, 0 degrees", {4, 0, 0}, {0, 9, 0}, 0, false, {16, 20, 5}},
      {"screen, 90 degrees", {4, 0, 0}, {0, 9, 0}, 90, false, {10, 26, 5}},
      {"screen, 180 degrees", {4, 0, 0}, {0, 9, 0}, 180, false, {4, 20, 5}},
      // In the screen the plane's orientation does not matter.
      {"screen, tilted plane", {0, 0, 4}, {0, 9, 0}, 0, false, {16, 20, 5}},
      // In the plane: cos along the first edge's direction, sin along the second's.
      {"plane, 0 degrees", {0, 0, 4}, {0, 9, 0}, 0, true, {10, 20, 11}},
      {"plane, 60 degrees", {0, 0, 4}, {0, 9, 0}, 60, true, {10, 20 + 5.196152f, 8}},
      {"plane, 270 degrees", {0, 0, 4}, {0, 9, 0}, 270, true, {10, 14, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const T3DPoint got = ShadowOffset(corner, c.U, c.V, 50, c.Angle, 2, c.Is3D);
    EXPECT_NEAR(got.x, c.Want.x, 1e-4);
    EXPECT_NEAR(got.y, c.Want.y, 1e-4);
    EXPECT_NEAR(got.z, c.Want.z, 1e-4);
  }
}

}  // namespace
}  // namespace kyv
