// The blur of a drop shadow: the picture's coverage on a canvas with room for the blur, shrunk
// by the radius and enlarged again through the cubic B-spline, optionally reshaped by a contour
// curve on the way back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/draw/CurvesUnit.h"
#include "image/draw/Resample.h"

namespace kyv {

class TDropShadow : public TRefObject {
 public:
  // The shrunk working canvas of the last Generate ("A8").
  TRef<TSysBitmap> Small;
  // radius + 1; 3 after creation.
  double Scale = 3.0;
  std::unique_ptr<TCurvesData> Curves;
  // The result of the last Generate: "A8", the source's size plus 2 × Border in each direction.
  TRef<TSysBitmap> Mask;
  TShadowCancelCallback Callback;

  explicit TDropShadow(TShadowCancelCallback callback = {});

  void SetRadius(double radius) { Scale = radius + 1.0; }
  // The margin around the source inside Mask for the current Scale.
  std::int32_t Border() const;
  // The bitmap must have 1 or 4 bytes per pixel; its coverage is the byte itself or the alpha
  // byte. A canvas above 2^28 pixels is refused (assertion) before anything is allocated.
  void Generate(TSysBitmap* bitmap);

 protected:
  void Dispose() override;
};

// The 4096-entry table that maps the stretch's 12-bit result through the curve, interpolating
// between neighbouring curve entries.
std::array<std::uint8_t, 4096> ContourTable(const std::array<std::uint8_t, 256>& values);

}  // namespace kyv
