/*
 * Builds blurred shadow pictures for rectangles, images and glyphs, names them with text keys and
 * works out where to draw them. NewRectShadow and NewImageShadow turn settings into a key and ask
 * the file accessor for the picture; GenerateShadowImage and GenerateShadowList paint an alpha
 * shape and pass it through ProduceShadow. Large canvases are halved until they fit the limits,
 * and TShadow repeats that reduction when it places the picture, so both sides must compute it
 * alike. TShadowParams caches its key, so code that writes fields directly must call KeyChanged
 * before the key is next read.
 */
#include "show/resources/ShadowGenerator2.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "compositor/draw/DrawManager3D3.h"
#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/text/qxByteString.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/SysBitmapUtils.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/draw/kvShadowProducer2.h"
#include "image/store/SysImage.h"
#include "image/store/kvLoadCallBack.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"

namespace kyv {

namespace {

constexpr std::u16string_view ShadowKeyPrefix = u"Shadow: ";
constexpr double MaxCanvasPixels = 700000;
constexpr double MaxCanvasSide = 10000;
// The blurred picture grows by the blur's border on every side; keys are outside data, so the
// border is kept to what a canvas of this many pixels can hold.
constexpr double MaxBlurredPixels = double(1 << 22);
// Deeper levels of any picture the system decodes are 1 x 1.
constexpr std::int32_t MaxMipLevel = 30;

std::int32_t ClampedMipLevel(std::int32_t level) {
  return std::clamp(level, 0, MaxMipLevel);
}

// Level 3 gives 8: one pixel of that level stands for 8 pixels of the full picture along each
// axis.
float MipScale(std::int32_t level) {
  return std::ldexp(1.0f, ClampedMipLevel(level));
}

// Values outside the int range saturate, as casting them would be undefined. The comparisons are
// negated so that a value that is not a number fails the first one and gives the smallest int.
std::int32_t RoundToInt(double value) {
  if (!(value > -2147483648.0)) return -2147483647 - 1;
  if (!(value < 2147483647.0)) return 2147483647;
  return static_cast<std::int32_t>(std::nearbyint(value));
}

// The lower bound of 1 also catches a side that is not a number, which RoundToInt turns into the
// smallest int.
std::int32_t CanvasSide(float side) {
  return std::max(1, RoundToInt(side));
}

// Shadows are compared by key text, so two floats that print alike here count as the same setting.
std::u16string KeyFloat(float value) {
  return FloatToTextTrim(value, 2);
}

// Drops both caches: the normalised key is only valid beside the key it was made with.
void KeyChanged(TShadowParams& params) {
  params.CachedKey.clear();
  params.NormalizedKey.clear();
}

template <class T>
void SetField(TShadowParams& params, T& field, const T& value) {
  // An unchanged value keeps the cached keys, so repeated setter calls do not force the key to be
  // built again.
  if (field == value) return;
  field = value;
  KeyChanged(params);
}

bool SameRect(const TFloatRect& a, const TFloatRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

T3DPoint ScaledShadowPoint(const T3DPoint& p, float k) {
  return {p.x * k, p.y * k, p.z * k};
}
T3DPoint MinusPoint(const T3DPoint& a, const T3DPoint& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

T3DPoint Plus(const T3DPoint& a, const T3DPoint& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}

float VectorLength(const T3DPoint& p) {
  return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
}

TRef<TSysBitmap> NewCanvas(std::int32_t width, std::int32_t height) {
  TRef<TSysBitmap> canvas = CreateSysBitmap(width, height, PixelFormatA8R8G8B8);
  KYV_ASSERT(canvas, "");
  return canvas;
}

// Halves source n times into target, through intermediates of the source size shifted right;
// a plain copy for n = 0.
void HalveInto(TSysBitmap* source, TSysBitmap* target, std::int32_t n) {
  // For a 4000 x 3000 source and n = 3 the intermediates are 2000 x 1500 and 1000 x 750, and the
  // last halving writes into the 500 x 375 target.
  if (n <= 0) {
    target->CopyRect({0, 0, target->Width, target->Height}, source, {0, 0}, 0);
    return;
  }
  TRef<TSysBitmap> current(source);
  for (std::int32_t k = 1; k <= n; ++k) {
    if (k == n) {
      HalveBitmap32(current.Get(), target);
      break;
    }
    // The cap keeps the shift below the width of an int; by then any side has long reached the
    // minimum of 1.
    const std::int32_t shift = std::min(k, 30);
    TRef<TSysBitmap> next =
        NewCanvas(std::max(1, source->Width >> shift), std::max(1, source->Height >> shift));
    HalveBitmap32(current.Get(), next.Get());
    current = next;
  }
}

// The producer's blur radius for a canvas: not a number or negative gives none, and the border
// it adds stays within MaxBlurredPixels.
double BoundedRadius(double radius, std::int32_t width, std::int32_t height) {
  if (!(radius > 0)) return 0;
  const double sum = double(width) + height;
  // This is the positive root b of (width + 2b) * (height + 2b) = MaxBlurredPixels. For 800 x 800
  // it gives 624, since 2048 * 2048 is exactly the limit, and the radius may then reach 624 / 2.5
  // - 1 = 248.6.
  const double maxBorder =
      (-sum + std::sqrt(sum * sum - 4.0 * (double(width) * height - MaxBlurredPixels))) / 4.0;
  // The producer's border is ceil(2.5 * (radius + 1)).
  const double maxRadius = std::max(0.0, std::floor(maxBorder) / 2.5 - 1.0);
  return std::min(radius, maxRadius);
}

TRef<TImage> ProduceShadow(TShadowGenerator* generator, TRef<TSysBitmap> canvas,
                           TShadowParams& params, float factor) {
  // The size is read first because Detach below empties the canvas reference.
  const std::int32_t width = canvas->Width;
  const std::int32_t height = canvas->Height;
  TRef<TImage> source = ImageFromBitmap(canvas.Detach(), true, ShadowResourceKey(params));
  KYV_ASSERT(source, "");
  TShadowProducer* producer = generator->Producer.Get();
  // The canvas was shrunk by factor, so the blur shrinks with it: a blur of 20 on a canvas reduced
  // 4 times becomes a radius of 5. The producer is shared by all calls on this generator, so its
  // settings are written anew before use.
  producer->Radius = BoundedRadius(double(params.Blur) / factor, width, height);
  // The shadow is made in white and gets its colour as a tint in TShadow::Draw, which is why the
  // key holds no colour.
  producer->Color = static_cast<std::int32_t>(0xFFFFFFFFu);
  producer->GetContour()->LoadPreset(params.Contour);
  return producer->MakeShadowImage(source.Get());
}

// Gives null for a missing picture, a picture without a store, or a level that does not arrive as
// a TSysBitmap; both callers test for it.
TSysBitmap* LevelBitmap(TImage* picture, std::int32_t mipLevel) {
  if (!picture || !picture->Store) return nullptr;
  return dynamic_cast<TSysBitmap*>(picture->Store->GetBitmap(
      ClampedMipLevel(mipLevel), PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
}

}  // namespace

// ---- TShadowParams ----

void TShadowParams::SetRect(const TFloatRect& value) {
  if (SameRect(Rect, value)) return;
  Rect = value;
  KeyChanged(*this);
}

void TShadowParams::SetBlur(float value) {
  SetField(*this, Blur, value);
}
void TShadowParams::SetFillAlpha(std::uint8_t value) {
  SetField(*this, FillAlpha, value);
}

void TShadowParams::SetMargin(const TFloatPoint& value) {
  if (Margin.x == value.x && Margin.y == value.y) return;
  Margin = value;
  KeyChanged(*this);
}

void TShadowParams::SetContour(std::int32_t value) {
  SetField(*this, Contour, value);
}
void TShadowParams::SetGradKind(std::uint8_t value) {
  SetField(*this, GradKind, value);
}
void TShadowParams::SetGradStart(std::uint8_t value) {
  SetField(*this, GradStart, value);
}
void TShadowParams::SetGradEnd(std::uint8_t value) {
  SetField(*this, GradEnd, value);
}
void TShadowParams::SetMipLevel(std::int32_t value) {
  SetField(*this, MipLevel, value);
}
void TShadowParams::SetPerGlyph(bool value) {
  SetField(*this, PerGlyph, value);
}

// ---- keys ----

const std::u16string& ShadowKey(TShadowParams& params) {
  // A filled CachedKey is trusted as it stands, so a field changed without KeyChanged would go on
  // under the old key.
  if (!params.CachedKey.empty()) return params.CachedKey;
  // The normalised key was derived from the previous settings and must not outlive them.
  params.NormalizedKey.clear();
  std::u16string key(ShadowKeyPrefix);
  for (float v : {params.Rect.left, params.Rect.top, params.Rect.right, params.Rect.bottom,
                  params.Margin.x, params.Margin.y}) {
    key += KeyFloat(v);
    key += u':';
  }
  // The fields from here on are read by ParseShadowKey at indexes 6 to 13, after the four
  // rectangle sides and two margins at 0 to 5. Adding or moving one means changing both functions.
  key += IntToText(params.FillAlpha);
  key += u':';
  key += KeyFloat(params.Blur);
  for (std::int32_t v :
       {params.Contour, std::int32_t(params.GradKind), std::int32_t(params.GradStart),
        std::int32_t(params.GradEnd), params.MipLevel}) {
    key += u':';
    key += IntToText(v);
  }
  key += params.PerGlyph ? u":1" : u":0";
  params.CachedKey = std::move(key);
  return params.CachedKey;
}

// The name comes last because it may contain colons; the parser takes everything after the
// fourteenth value as the name.
std::u16string ShadowResourceKey(TShadowParams& params) {
  std::u16string key = ShadowKey(params);
  key += u':';
  key += params.Name;
  return key;
}

void ParseShadowKey(TShadowParams& params, std::u16string_view key) {
  std::u16string_view rest =
      key.size() > ShadowKeyPrefix.size() ? key.substr(ShadowKeyPrefix.size()) : u"";
  // Fourteen values, then the name, which may hold ":" itself.
  std::u16string_view fields[14];
  std::int32_t count = 0;
  while (count < 14) {
    const std::size_t colon = rest.find(u':');
    // A key that ends early leaves the later fields as empty views and the name empty.
    if (colon == std::u16string_view::npos) {
      fields[count++] = rest;
      rest = {};
      break;
    }
    fields[count++] = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
  }
  auto number = [&](std::int32_t i, double def) {
    const TByteString bytes = ByteStrFromUnicode(fields[i]);
    return ByteStrRangeToFloatDef(bytes, def, 0, bytes.Length());
  };
  auto integer = [&](std::int32_t i, std::int32_t def) {
    const TByteString bytes = ByteStrFromUnicode(fields[i]);
    return ByteStrRangeToIntDef(bytes, def, 0, bytes.Length());
  };
  auto single = [&](std::int32_t i) { return static_cast<float>(number(i, 0.0)); };
  params.Rect = {single(0), single(1), single(2), single(3)};
  params.Margin = {single(4), single(5)};
  params.FillAlpha = static_cast<std::uint8_t>(integer(6, 255));
  params.Blur = single(7);
  params.Contour = integer(8, 0);
  params.GradKind = static_cast<std::uint8_t>(integer(9, 8));
  params.GradStart = static_cast<std::uint8_t>(integer(10, 0));
  params.GradEnd = static_cast<std::uint8_t>(integer(11, 0));
  params.MipLevel = integer(12, 0);
  // Any text other than a plain 1, a missing field included, means false.
  params.PerGlyph = fields[13] == u"1";
  params.Name = std::u16string(rest);
  KeyChanged(params);
}

// The name is not part of ShadowKey and so is not compared, while NoSource is missing from the key
// and has to be compared separately.
bool ShadowsEqual(TShadowParams& a, TShadowParams& b) {
  return a.NoSource == b.NoSource && ShadowKey(a) == ShadowKey(b);
}

// Scales rectangle and margins to a total area of about 40000, so shapes of equal proportions can
// share one picture. A 760 x 160 rectangle with margins of 20 covers 800 x 200, g is 0.5, and the
// result is 380 x 80 with margins of 10. Blur is left alone.
void NormalizeShadowParams(TShadowParams& params) {
  KYV_ASSERT(params.Rect.left == 0 && params.Rect.top == 0, "Shadow rectangle not at the origin");
  const double w = params.Rect.right;
  const double h = params.Rect.bottom;
  const double area = (w + 2.0 * params.Margin.x) * (h + 2.0 * params.Margin.y);
  const double g = std::sqrt(40000.0 / area);
  // An empty or unmeasurable shape keeps its size.
  if (!(area > 0) || !std::isfinite(g)) return;
  auto scaled = [g](double v) { return static_cast<float>(std::nearbyint(v * g)); };
  params.Rect.right = scaled(w);
  params.Rect.bottom = scaled(h);
  params.Margin = {scaled(params.Margin.x), scaled(params.Margin.y)};
  KeyChanged(params);
}

// Both sides are changed in place and stay unrounded; the result n means they were divided by 2 to
// the power n. A size of 4000 x 3000 ends as 500 x 375 with n = 3.
std::int32_t ReduceShadowCanvas(float& width, float& height) {
  // An infinite side would never shrink, so the loops below would not end.
  if (!std::isfinite(width)) width = 0;
  if (!std::isfinite(height)) height = 0;
  std::int32_t n = 0;
  // Finite floats run out of exponent within a few hundred halvings.
  while (double(width) * height > MaxCanvasPixels) {
    width /= 2;
    height /= 2;
    ++n;
  }
  // A long thin canvas can pass the area limit and still be too long: 20000 x 10 becomes 10000 x
  // 5.
  while (width > MaxCanvasSide || height > MaxCanvasSide) {
    width /= 2;
    height /= 2;
    ++n;
  }
  return n;
}

// The shift is distance percent of the geometric mean of the edge lengths, times scale. Edges of
// length 2 and 8 with distance 50 and scale 1 give 4 * 50 * 0.01 = 2; angle 0 points along x or
// edgeU, angle 90 along y or edgeV.
T3DPoint ShadowOffset(const T3DPoint& corner, const T3DPoint& edgeU, const T3DPoint& edgeV,
                      float distance, float angle, float scale, bool is3D) {
  const float lu = VectorLength(edgeU);
  const float lv = VectorLength(edgeV);
  const float e = std::sqrt(lu * lv) * distance * scale * 0.01f;
  const double radians = angle * std::numbers::pi / 180.0;
  const auto dx = static_cast<float>(std::cos(radians) * e);
  const auto dy = static_cast<float>(std::sin(radians) * e);
  T3DPoint p = corner;
  if (!is3D) {
    p.x += dx;
    p.y += dy;
    return p;
  }
  // Dividing by the edge's length makes it a unit direction; an edge of length zero has no
  // direction and adds nothing.
  if (lu > 0) p = Plus(p, ScaledShadowPoint(edgeU, dx / lu));
  if (lv > 0) p = Plus(p, ScaledShadowPoint(edgeV, dy / lv));
  return p;
}

void FillShadowGradient(TSysBitmap* canvas, std::uint8_t gradStart, std::uint8_t gradEnd,
                        std::uint8_t gradKind) {
  const std::int32_t w = canvas->Width;
  const std::int32_t h = canvas->Height;
  const std::int32_t a = gradStart;
  const std::int32_t diff = std::int32_t(gradEnd) - a;
  for (std::int32_t y = 0; y < h; ++y) {
    TFColorA* row = canvas->View32(y);
    for (std::int32_t x = 0; x < w; ++x) {
      // The alpha is start + k * diff / n, with k below n, so it stays between start and end and
      // does not quite reach a different end. Kind 6 on 4 columns from 0 to 200 gives 0, 50, 100
      // and 150.
      std::int64_t k = 0, n = 1;
      switch (gradKind) {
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
        // 8, and kinds no show writes: the whole canvas at the start alpha.
        default:
          k = 0, n = 1;
          break;
      }
      row[x] = TFColorA{0, 0, 0, static_cast<std::uint8_t>(a + k * diff / n)};
    }
    // When the callback returns false, the remaining rows keep what the canvas held before.
    if (!LoadYieldCallback(canvas)) break;
  }
}

// ---- TShadow ----

void TShadow::Dispose() {
  Image.Reset();
  SubShadows.clear();
  TRefObject::Dispose();
}

bool TShadow::Equals(TShadowParams& params) {
  if (!Normalized) return ShadowsEqual(Params, params);
  // This call must come before NormalizedKey is read, because building a fresh key clears it.
  ShadowKey(params);
  if (params.NormalizedKey.empty()) {
    // The work is done on a copy so that the caller's rectangle and margins keep their real size;
    // only the resulting key is stored with them.
    TShadowParams normalized = params;
    NormalizeShadowParams(normalized);
    params.NormalizedKey = ShadowKey(normalized);
  }
  return Params.NoSource == params.NoSource && ShadowKey(Params) == params.NormalizedKey;
}

bool TShadow::GetDrawPlacement(TShadowDrawPlacement& placement, const T3DPoint& corner,
                               const TFloatPoint& offset, const T3DPoint& edgeU,
                               const T3DPoint& edgeV, float distance, float angle) {
  if (!Image) return false;
  const float m = MipScale(Params.MipLevel);
  const float width = Params.Rect.right - Params.Rect.left + 2 * Params.Margin.x;
  const float height = Params.Rect.bottom - Params.Rect.top + 2 * Params.Margin.y;
  T3DPoint u = edgeU;
  T3DPoint v = edgeV;
  if (Normalized) {
    // A normalised shadow receives edges that span the whole shape, so they are divided by its
    // size to get the step for one unit; an empty shape has no such step.
    if (!(width > 0) || !(height > 0)) return false;
    u = ScaledShadowPoint(u, 1 / width);
    v = ScaledShadowPoint(v, 1 / height);
  }
  T3DPoint origin = ShadowOffset(corner, u, v, distance, angle, Scale, Params.Is3D);
  // The picture is the reduced canvas grown by the blur; centred on the canvas's place.
  float reducedWidth = width;
  float reducedHeight = height;
  // The reduction must start from the same width and height as in GenerateShadowImage, or f would
  // not match the picture.
  const float f = std::ldexp(1.0f, ReduceShadowCanvas(reducedWidth, reducedHeight));
  const float k = m * f;
  const float pictureWidth = static_cast<float>(Image->Params.Size.cx);
  const float pictureHeight = static_cast<float>(Image->Params.Size.cy);
  // Half of what the blur added is taken back on each side. For a canvas reduced from 4000 to 500
  // with f = 8 and m = 1, a picture 540 wide moves the origin back by 8 * 40 / 2 = 160 steps along
  // u.
  origin = MinusPoint(origin, ScaledShadowPoint(u, k * (pictureWidth - reducedWidth) / 2));
  origin = MinusPoint(origin, ScaledShadowPoint(v, k * (pictureHeight - reducedHeight) / 2));
  placement.Origin = origin;
  placement.AxisX = ScaledShadowPoint(u, k);
  placement.AxisY = ScaledShadowPoint(v, k);
  // The axes are k times as long as the edge steps, so the offset is divided by k to cover the
  // same distance.
  placement.Pivot = {offset.x / k, offset.y / k};
  return true;
}

void TShadow::Draw(T3DDrawer* drawer, const T3DPoint& corner, const TFloatPoint& offset,
                   const T3DPoint& edgeU, const T3DPoint& edgeV, float distance, float angle,
                   float opacity, const TFColor& color) {
  // The negated test also turns away an opacity that is not a number.
  if (!(opacity > 0)) return;
  TShadowDrawPlacement placement;
  if (!GetDrawPlacement(placement, corner, offset, edgeU, edgeV, distance, angle)) return;
  TPictureParams record = DefaultPictureParams;
  record.Opacity = opacity;
  record.Tinted = 1;
  record.TintColor = color;
  drawer->DrawImage(Image.Get(), placement.Origin, placement.Pivot, placement.AxisX,
                    placement.AxisY, record);
}

// The size passed in is that of the full glyph, hence the division by m before the reduction. A
// 256 x 256 glyph at level 1 has a 128 x 128 level; if its picture is 148 wide, k is 2 and the
// offset is (296 - 256) / 2 = 20 on each side.
void TShadow::GetPlacement(TShadowPlacement& placement, float width, float height) {
  const float m = MipScale(Params.MipLevel);
  float reducedWidth = width / m;
  float reducedHeight = height / m;
  const float k = m * std::ldexp(1.0f, ReduceShadowCanvas(reducedWidth, reducedHeight));
  placement.Image = Image.Get();
  placement.Scale = k;
  placement.Offset = {};
  if (!Image) return;
  // The picture scaled back, centred on the glyph.
  placement.Offset = {(k * static_cast<float>(Image->Params.Size.cx) - width) / 2,
                      (k * static_cast<float>(Image->Params.Size.cy) - height) / 2};
}

void TShadow::Preload(T3DDrawer* drawer) {
  if (Image) drawer->PreloadTexture(Image.Get(), DefaultPictureParams);
}

// ---- TShadowGenerator ----

TShadowGenerator::TShadowGenerator(TShadowCancelCallback cancel)
    : Producer(MakeRef<TShadowProducer>(std::move(cancel))) {}

// The generating functions use Producer without testing it, so the generator must not be passed to
// them after this.
void TShadowGenerator::Dispose() {
  Producer.Reset();
  TRefObject::Dispose();
}

// ---- shadows of objects ----

TRef<TShadow> NewRectShadow(const TShadowParams& params, TFileAccessor* accessor) {
  // The picture is requested with a blur relative to the normalised size, but the stored settings
  // get the caller's blur back, because TShadow::Equals compares them with settings that hold the
  // unscaled value.
  auto shadow = MakeRef<TShadow>();
  TShadowParams& p = shadow->Params;
  p = params;
  NormalizeShadowParams(p);
  p.Name = std::u16string(NoShadowSource);
  const float blur = p.Blur;
  // The blur is taken relative to the mean side: a 200 x 200 rectangle with blur 20 asks for 200 *
  // 20 / 400 = 10.
  p.Blur = std::sqrt(p.Rect.right * p.Rect.bottom) * blur / 400;
  KeyChanged(p);
  shadow->Image = TFileAccessor::GetImage(accessor, ShadowResourceKey(p));
  p.Blur = blur;
  KeyChanged(p);
  shadow->Normalized = true;
  return shadow;
}

TRef<TShadow> NewImageShadow(TImage* picture, const std::u16string& name,
                             const TShadowParams& params, float scale, TFileAccessor* accessor) {
  auto shadow = MakeRef<TShadow>();
  TShadowParams& p = shadow->Params;
  p = params;
  // A picture that is not 32-bit, has no name or is ruled out by NoSource falls back to the plain
  // shape that GenerateShadowImage draws for NoShadowSource.
  const bool usable = picture && picture->Params.PixelFormat &&
                      picture->Params.PixelFormat->BitsPerPixel == 32 && !name.empty() &&
                      !p.NoSource;
  p.Name = usable ? name : std::u16string(NoShadowSource);
  const float blur = p.Blur;
  // The scaled blur serves the picture's key alone and is undone below, so later comparisons see
  // the caller's value.
  p.Blur = blur * scale;
  KeyChanged(p);
  shadow->Image = TFileAccessor::GetImage(accessor, ShadowResourceKey(p));
  if (shadow->Image) {
    // Per-glyph shadows arrive as a tag that GenerateShadowList puts on the store of its holder
    // picture.
    if (TShadowList* list = FindStoreTag<TShadowList>(shadow->Image->Store.Get()))
      shadow->SubShadows = list->Items;
  }
  p.Blur = blur;
  KeyChanged(p);
  return shadow;
}

// ---- rendering ----

TRef<TImage> GenerateShadowImage(TShadowGenerator* generator, TShadowParams& params,
                                 TFileAccessor* accessor) {
  const float w = params.Rect.right - params.Rect.left;
  const float h = params.Rect.bottom - params.Rect.top;
  float reducedWidth = w + 2 * params.Margin.x;
  float reducedHeight = h + 2 * params.Margin.y;
  const std::int32_t n = ReduceShadowCanvas(reducedWidth, reducedHeight);
  const float f = std::ldexp(1.0f, n);
  TRef<TSysBitmap> canvas = NewCanvas(CanvasSide(reducedWidth), CanvasSide(reducedHeight));
  // The fill is black with FillAlpha as its alpha; it remains visible wherever the source or the
  // solid rectangle does not cover the canvas.
  SysBitmapFillRect(canvas.Get(), {0, 0, canvas->Width, canvas->Height},
                    TColorARGB(params.FillAlpha) << 24);
  const float marginX = params.Margin.x / f;
  const float marginY = params.Margin.y / f;

  if (params.Name != NoShadowSource) {
    TRef<TImage> picture = TFileAccessor::GetImage(accessor, params.Name);
    TSysBitmap* bitmap = LevelBitmap(picture.Get(), params.MipLevel);
    TRect crop{RoundToInt(params.Rect.left), RoundToInt(params.Rect.top),
               RoundToInt(params.Rect.right), RoundToInt(params.Rect.bottom)};
    // The rectangle can come from a parsed key and reach past the bitmap, so it is cut to the
    // bitmap before the crop is made.
    if (bitmap) {
      crop.left = std::max(crop.left, 0);
      crop.top = std::max(crop.top, 0);
      crop.right = std::min(crop.right, bitmap->Width);
      crop.bottom = std::min(crop.bottom, bitmap->Height);
    }
    if (bitmap && crop.right > crop.left && crop.bottom > crop.top) {
      auto source = MakeRef<TCropBitmap>(crop, bitmap, false);
      // With margins the picture is halved separately and copied inside them. A 1000 x 1000
      // picture with margins of 100 needs 1200 x 1200, is halved once to 600 x 600, and lands in
      // the square from 50 to 550.
      if (params.Margin.x > 0 || params.Margin.y > 0) {
        // Never larger than the canvas it is copied into.
        auto target = NewCanvas(std::min(CanvasSide(w / f), canvas->Width),
                                std::min(CanvasSide(h / f), canvas->Height));
        HalveInto(source.Get(), target.Get(), n);
        canvas->CopyRect({RoundToInt(marginX), RoundToInt(marginY),
                          RoundToInt(reducedWidth - marginX), RoundToInt(reducedHeight - marginY)},
                         target.Get(), {0, 0}, 0);
      } else {
        HalveInto(source.Get(), canvas.Get(), n);
      }
    }
  } else if (params.GradStart == 255 && params.GradEnd == 255) {
    SysBitmapFillRect(canvas.Get(),
                      {RoundToInt(marginX), RoundToInt(marginY), RoundToInt(reducedWidth - marginX),
                       RoundToInt(reducedHeight - marginY)},
                      0xFF000000u);
  } else {
    // The gradient runs over the whole canvas, margins included, and replaces the fill made above.
    FillShadowGradient(canvas.Get(), params.GradStart, params.GradEnd, params.GradKind);
  }
  return ProduceShadow(generator, std::move(canvas), params, f);
}

// Makes one shadow per usable glyph with its own reduction. Margins take no part here, which
// matches TShadow::GetPlacement working from the glyph size alone.
TRef<TImage> GenerateShadowList(TShadowGenerator* generator, TShadowParams& params,
                                std::span<TImage* const> glyphs) {
  auto list = MakeRef<TShadowList>();
  for (TImage* glyph : glyphs) {
    TSysBitmap* bitmap = LevelBitmap(glyph, params.MipLevel);
    // A glyph without a bitmap leaves no placeholder, so positions in the list can differ from
    // those in glyphs.
    if (!bitmap) continue;
    float width = static_cast<float>(bitmap->Width);
    float height = static_cast<float>(bitmap->Height);
    const std::int32_t n = ReduceShadowCanvas(width, height);
    TRef<TSysBitmap> canvas = NewCanvas(CanvasSide(width), CanvasSide(height));
    SysBitmapFillRect(canvas.Get(), {0, 0, canvas->Width, canvas->Height},
                      TColorARGB(params.FillAlpha) << 24);
    HalveInto(bitmap, canvas.Get(), n);
    auto shadow = MakeRef<TShadow>();
    // The settings go along because GetPlacement later needs the MipLevel the glyph was read at.
    shadow->Params = params;
    shadow->Image = ProduceShadow(generator, std::move(canvas), params, std::ldexp(1.0f, n));
    list->Items.push_back(std::move(shadow));
  }
  // The 16 x 16 picture is just a carrier: it has the key as its name, and the shadows travel as a
  // tag on its store.
  TRef<TImage> holder =
      ImageFromBitmap(NewCanvas(16, 16).Detach(), true, ShadowResourceKey(params));
  KYV_ASSERT(holder, "");
  holder->Store->AddTag(list.Get());
  return holder;
}

}  // namespace kyv
