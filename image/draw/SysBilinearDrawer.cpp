#include "image/draw/SysBilinearDrawer.h"

#include <algorithm>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {

namespace {

// Positions are kept in 64 bits: far outside a small source they would wrap around in 32 bits
// and land inside it again.
using TPos = std::int64_t;

struct TWeights {
  std::uint32_t W00, W10, W01, W11;
};

// The four weights add up to 65536.
inline TWeights Weights(std::uint32_t fx, std::uint32_t fy) {
  const std::uint32_t w11 = (fx * fy) >> 16;
  return {65536 - fx - fy + w11, fx - w11, fy - w11, w11};
}

template <int N>
inline void Interpolate(const std::uint8_t* p00, const std::uint8_t* p10, const std::uint8_t* p01,
                        const std::uint8_t* p11, const TWeights& w, std::uint8_t* out) {
  for (int c = 0; c < N; ++c)
    out[c] = static_cast<std::uint8_t>(
        (p00[c] * w.W00 + p10[c] * w.W10 + p01[c] * w.W01 + p11[c] * w.W11) >> 16);
}

// index < 0 samples the first pixel twice; the neighbour past the last pixel is the last one.
inline void ClampIndex(std::int32_t& index, std::int32_t count, std::int32_t& next) {
  if (index < 0) {
    index = 0;
    next = 0;
    return;
  }
  next = index + 1 < count ? index + 1 : count - 1;
  if (index >= count) index = count - 1;
}

// Rounds (halves up) to a pixel inside 0 .. count − 1.
inline bool InRange(TPos q, std::int32_t count) {
  return q >= -32768 && ((q + 32768) >> 16) < count;
}

struct TSource {
  std::uint8_t* const* Rows;
  std::int32_t Width;
  std::int32_t Height;
};

// Samples with clamped neighbours; false when the position rounds outside the source.
template <int N>
inline bool SampleClamped(const TSource& src, TPos qx, TPos qy, std::uint8_t* out) {
  if (!InRange(qx, src.Width) || !InRange(qy, src.Height)) return false;
  std::int32_t x = static_cast<std::int32_t>(qx >> 16), nx;
  std::int32_t y = static_cast<std::int32_t>(qy >> 16), ny;
  ClampIndex(x, src.Width, nx);
  ClampIndex(y, src.Height, ny);
  const std::uint8_t* r0 = src.Rows[y];
  const std::uint8_t* r1 = src.Rows[ny];
  Interpolate<N>(r0 + N * x, r0 + N * nx, r1 + N * x, r1 + N * nx,
                 Weights(std::uint32_t(qx & 0xFFFF), std::uint32_t(qy & 0xFFFF)), out);
  return true;
}

// Per-pixel rules: d is the 3-byte target pixel, s the sample (alpha in s[3] for 32 bits).
struct TCopyRule {
  void operator()(std::uint8_t* d, const std::uint8_t* s) const {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
};

inline std::uint8_t FloorBlend(std::uint8_t d, std::uint8_t s, std::int32_t w) {
  return static_cast<std::uint8_t>(d + ((w * (std::int32_t(s) - d)) >> 8));
}

struct TTruncBlendRule {
  std::int32_t Alpha;
  void operator()(std::uint8_t* d, const std::uint8_t* s) const {
    for (int c = 0; c < 3; ++c)
      d[c] = static_cast<std::uint8_t>(d[c] + (Alpha * (std::int32_t(s[c]) - d[c])) / 256);
  }
};

struct TFloorBlendRule {
  std::int32_t Alpha;
  void operator()(std::uint8_t* d, const std::uint8_t* s) const {
    for (int c = 0; c < 3; ++c) d[c] = FloorBlend(d[c], s[c], Alpha);
  }
};

struct TBorder32Rule {
  std::int32_t Alpha;  // above 0
  void operator()(std::uint8_t* d, const std::uint8_t* s) const {
    const std::int32_t a = s[3];
    std::int32_t w;
    if (Alpha >= 255) {
      if (a == 255) return TCopyRule{}(d, s);
      w = a;
    } else {
      w = a == 255 ? Alpha : (Alpha * a) >> 8;
    }
    for (int c = 0; c < 3; ++c) d[c] = FloorBlend(d[c], s[c], w);
  }
};

struct TInterior32Rule {
  std::int32_t Alpha;
  void operator()(std::uint8_t* d, const std::uint8_t* s) const {
    const std::int32_t a = s[3];
    std::int32_t w;
    if (Alpha == 255) {
      if (a == 255) return TCopyRule{}(d, s);
      w = a;
    } else {
      w = a == 255 ? Alpha : (Alpha * a) >> 8;
    }
    for (int c = 0; c < 3; ++c) d[c] = FloorBlend(d[c], s[c], w);
  }
};

TSource SourceOf(const TSysBitmap* bitmap) {
  return {bitmap->ScanLines.data(), bitmap->Width, bitmap->Height};
}

// Walks the tile with the range test and clamped neighbours. With skipClear, 32-bit samples of
// alpha 0 are not drawn.
template <int N, bool skipClear, class Rule>
void WalkClamped(const TAffineDrawer& drawer, const TSource& src, const TMarker& m,
                 TSysBitmap* target, const Rule& rule) {
  TPos rowX = m.SourceFixed.x, rowY = m.SourceFixed.y;
  std::uint8_t sample[4];
  for (std::int32_t r = m.Rect.top; r < m.Rect.bottom; ++r) {
    TPos qx = rowX, qy = rowY;
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(target->View24(r)) + 3 * m.Rect.left;
    for (std::int32_t c = m.Rect.left; c < m.Rect.right; ++c, out += 3) {
      if (SampleClamped<N>(src, qx, qy, sample) && !(skipClear && N == 4 && sample[3] == 0))
        rule(out, sample);
      qx += drawer.StepX.x;
      qy += drawer.StepX.y;
    }
    rowX += drawer.StepY.x;
    rowY += drawer.StepY.y;
  }
}

// True when every position of the tile has both neighbours inside the source. Positions are
// affine in the pixel indices, so the tile's corners bound them.
bool NeighboursInside(const TAffineDrawer& drawer, const TSource& src, const TMarker& m) {
  const TPos w = m.Rect.right - m.Rect.left - 1, h = m.Rect.bottom - m.Rect.top - 1;
  if (w < 0 || h < 0) return true;
  const TPos maxX = (TPos(src.Width - 1) << 16) - 1, maxY = (TPos(src.Height - 1) << 16) - 1;
  for (TPos i : {TPos(0), w})
    for (TPos j : {TPos(0), h}) {
      const TPos x = m.SourceFixed.x + i * drawer.StepX.x + j * drawer.StepY.x;
      const TPos y = m.SourceFixed.y + i * drawer.StepX.y + j * drawer.StepY.y;
      if (x < 0 || x > maxX || y < 0 || y > maxY) return false;
    }
  return true;
}

// Interior tiles: no tests per pixel. Rounding of the steps can put a tile's last positions on
// (or a hair past) the last column or row, whose right or lower neighbour does not exist; such
// tiles take the clamped walk, which draws the same picture (that neighbour's weight is 0 or a
// few units in 65536).
template <int N, class Rule>
void WalkInterior(const TAffineDrawer& drawer, const TSource& src, const TMarker& m,
                  TSysBitmap* target, const Rule& rule) {
  if (!NeighboursInside(drawer, src, m)) return WalkClamped<N, false>(drawer, src, m, target, rule);
  std::int32_t rowX = m.SourceFixed.x, rowY = m.SourceFixed.y;
  const std::int32_t stepXx = drawer.StepX.x, stepXy = drawer.StepX.y;
  std::uint8_t sample[4];
  for (std::int32_t r = m.Rect.top; r < m.Rect.bottom; ++r) {
    std::int32_t qx = rowX, qy = rowY;
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(target->View24(r)) + 3 * m.Rect.left;
    for (std::int32_t c = m.Rect.left; c < m.Rect.right; ++c, out += 3) {
      const std::uint8_t* r0 = src.Rows[qy >> 16] + N * (qx >> 16);
      const std::uint8_t* r1 = src.Rows[(qy >> 16) + 1] + N * (qx >> 16);
      Interpolate<N>(r0, r0 + N, r1, r1 + N,
                     Weights(std::uint32_t(qx & 0xFFFF), std::uint32_t(qy & 0xFFFF)), sample);
      rule(out, sample);
      qx += stepXx;
      qy += stepXy;
    }
    rowX += drawer.StepY.x;
    rowY += drawer.StepY.y;
  }
}

}  // namespace

bool TBilinearDrawer::PrepareSource() {
  if (!Source) return false;
  const std::int32_t w = Source->Width, h = Source->Height;
  SourceRect = TRect{0, 0, w, h};
  if (w <= 0 || h <= 0) return false;
  if (w >= BilinearDrawerMaxSourceSize || h >= BilinearDrawerMaxSourceSize) return false;
  InteriorRect = TRect{0, 0, w - 1, h - 1};
  SecondRect = TRect{0, 0, 0, 0};
  if (Source->PixelFormat == PixelFormatR8G8B8) {
    SpanRoutines[0] = TSpanRoutine::Bind<TBilinearDrawer, &TBilinearDrawer::BorderSpan24>(this);
    SpanRoutines[1] =
        Alpha >= 255 ? TSpanRoutine::Bind<TBilinearDrawer, &TBilinearDrawer::InteriorCopy24>(this)
                     : TSpanRoutine::Bind<TBilinearDrawer, &TBilinearDrawer::InteriorBlend24>(this);
  } else if (Source->PixelFormat == PixelFormatA8R8G8B8) {
    SpanRoutines[0] = TSpanRoutine::Bind<TBilinearDrawer, &TBilinearDrawer::BorderSpan32>(this);
    SpanRoutines[1] = TSpanRoutine::Bind<TBilinearDrawer, &TBilinearDrawer::InteriorSpan32>(this);
  } else {
    AssertFailed("", __FILE__, 147);
  }
  SpanRoutines[2] = TSpanRoutine{};
  return true;
}

void TBilinearDrawer::BorderSpan24(const TMarker& marker, TSysBitmap* target) {
  if (Alpha <= 0) return;
  if (Alpha >= 255)
    WalkClamped<3, false>(*this, SourceOf(Source), marker, target, TCopyRule{});
  else
    WalkClamped<3, false>(*this, SourceOf(Source), marker, target, TTruncBlendRule{Alpha});
}

void TBilinearDrawer::InteriorCopy24(const TMarker& marker, TSysBitmap* target) {
  WalkInterior<3>(*this, SourceOf(Source), marker, target, TCopyRule{});
}

void TBilinearDrawer::InteriorBlend24(const TMarker& marker, TSysBitmap* target) {
  WalkInterior<3>(*this, SourceOf(Source), marker, target, TFloorBlendRule{Alpha});
}

void TBilinearDrawer::BorderSpan32(const TMarker& marker, TSysBitmap* target) {
  if (Alpha <= 0) return;
  WalkClamped<4, true>(*this, SourceOf(Source), marker, target, TBorder32Rule{Alpha});
}

void TBilinearDrawer::InteriorSpan32(const TMarker& marker, TSysBitmap* target) {
  WalkInterior<4>(*this, SourceOf(Source), marker, target, TInterior32Rule{Alpha});
}

}  // namespace kyv
