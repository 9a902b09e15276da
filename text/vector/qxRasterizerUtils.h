// The painter of vector figures: paths taken point by point through a point mapper, curves
// flattened, filled (or stroked with a pen width) through the polygon rasterizer and blended
// into a 32-bit bitmap in a solid colour or along a linear gradient.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "core/values/qxFloatTypes.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/draw/qxRasterizerTypes.h"
#include "text/vector/qxRasterizer.h"

namespace kyv {

class TLinearGradient : public TRefObject {
 public:
  static constexpr std::int32_t TableSize = 1025;
  struct TStop {
    float Position = 0;
    TColorARGB Color = 0;
  };

  // Inserted after every stop whose position is not greater.
  void AddStop(float position, TColorARGB color);
  void BuildTable(float opacity);
  // False when start and end are the same point (every look-up then answers entry 0).
  bool SetPoints(const TFloatPoint& start, const TFloatPoint& end);
  TColorARGB ColorAt(float x, float y) const;
  TColorARGB Entry(std::int32_t i) const { return FTable[i]; }
  std::int32_t StopCount() const { return static_cast<std::int32_t>(FStops.size()); }

 private:
  TFlatBasis FBasis;
  TColorARGB FTable[TableSize] = {};
  std::vector<TStop> FStops;
};

using TPointMapper = std::function<TFloatPoint(const TPathItem& point)>;

// The largest picture the painters make (64 M pixels); texts and icons that would need more
// give no picture instead of an allocation the process cannot make.
constexpr std::int64_t MaxPaintPixels = std::int64_t(1) << 26;
inline bool PaintSizeAllowed(std::int64_t width, std::int64_t height) {
  return width >= 1 && height >= 1 && width <= MaxPaintPixels / height;
}

class TRasterHelper : public TRefObject {
 public:
  TRasterHelper();

  // Asserts "Previous TRasterHelper.BeginPaint not Closed" while a paint is open and
  // "TRasterHelper.BeginPaint: W or H = 0" for a side below 1.
  void BeginPaint(std::int32_t width, std::int32_t height, TColorARGB background);
  // The helper's colour with alpha 0 as background.
  void BeginPaintTransparent(std::int32_t width, std::int32_t height);
  void BeginPaintBitmap(TDirectBitmap* bitmap);
  // Closes the paint; the caller owns the bitmap.
  TRef<TDirectBitmap> EndPaint();
  bool Painting() const { return FTarget != nullptr; }
  TDirectBitmap* Target() const { return FTarget.Get(); }

  // False, painting nothing of it, for a malformed path.
  bool DrawPath(const TPath& path, bool evenOdd);
  bool StrokePath(const TPath& path, float width, bool closed);
  void ResetMapper();

  TColorARGB Color = 0xFFFFFFFF;
  TLinearGradient* Gradient = nullptr;  // not owned
  TPointMapper PointMapper;
  std::int32_t ClipLeft = 0;
  std::int32_t ClipTop = 0;
  std::int32_t MaxWidth = 2147483647;
  std::int32_t MaxHeight = 2147483647;

 protected:
  void Dispose() override;

 private:
  void Emit(const TFloatPoint& p);
  void StrokeMoveTo(const TFloatPoint& p);
  void StrokeFlush();
  void BlendSpan(std::int32_t y, std::int32_t first, std::int32_t last,
                 const std::uint16_t* coverage);

  TRef<TRasterizer> FRasterizer;
  TRef<TOutline> FOutline;
  TRef<TDirectBitmap> FTarget;
  std::int32_t FStrokeMode = 0;  // 0 fill, 1 closed figure (two sides), 2 open line (one band)
  std::vector<TFloatPoint> FStroke;
  float FPenWidth = 0;
};

// One coordinate of a quadratic or cubic Bézier curve at t.
double QuadraticBezierValue(double p0, double p1, double p2, double t);
double CubicBezierValue(float p0, float p1, float p2, float p3, double t);
using TPointEmitter = std::function<void(const TFloatPoint& point)>;
// Emits the points after start up to end as lines, halving until each chord is under 2 pixels.
// With a budget, every emitted point spends one, and an exhausted budget stops the halving, so
// that a curve spanning millions of pixels cannot make millions of points.
void FlattenQuadratic(const TPointEmitter& emit, const TFloatPoint& p0, const TFloatPoint& p1,
                      const TFloatPoint& p2, const TFloatPoint& start, const TFloatPoint& end,
                      float t0, float t1, std::int32_t depth, std::int32_t* budget = nullptr);
void FlattenCubic(const TPointEmitter& emit, const TFloatPoint& p0, const TFloatPoint& p1,
                  const TFloatPoint& p2, const TFloatPoint& p3, const TFloatPoint& start,
                  const TFloatPoint& end, float t0, float t1, std::int32_t depth,
                  std::int32_t* budget = nullptr);

// Appends the points of an SVG-like path string; 0 when the whole text was read, otherwise the
// 1-based position where reading stopped. With chained, every point of a relative command is
// relative to the point before it.
std::int32_t ParsePath(const std::u16string& text, TPath& path, bool chained);

void FillRectClipped(TDirectBitmap* bitmap, std::int32_t left, std::int32_t top, std::int32_t right,
                     std::int32_t bottom, TColorARGB color, const TRect& clip);
void DrawBevelFrame(TDirectBitmap* bitmap, const TRect& rect, TColorARGB color1, TColorARGB color2,
                    const TRect& clip);

}  // namespace kyv
