// The broom transition's mask: a straight edge pivots about a point just outside the picture,
// like a windscreen wiper, and what it has passed over is swept. Angles run clockwise from
// straight up (y grows downwards).
#pragma once

#include <cstdint>
#include <functional>

#include "compositor/transitions/qxTriangler2.h"
#include "core/base/SysObj.h"

namespace kyv {

// The picture's rectangle as the mask generators take it.
struct TPictureRect {
  float Top = 0;
  float Height = 0;
  float Left = 0;
  float Width = 0;
};

using TTriangleSink =
    std::function<void(const TPointInfo& p1, const TPointInfo& p2, const TPointInfo& p3)>;

// The soft edges' table of 256 entries: T[i] = i² shr 7 for i below 128, T[255 − i] = 255 − T[i].
const float* SquareSTable();
// The entry nearest to v, v clamped to the table (a value that is not a number gives entry 0).
float SquareSAt(double v);

class TBroom : public TRefObject {
 public:
  void GetRange(float& start, float& end) const;
  float PivotFractionX() const { return PivotX / Width; }
  float PivotFractionY() const { return PivotY / Height; }
  // Emits the fan for the broom at angle through OnTriangle.
  void Build(float angle);

  float Top = 0, Height = 0, Left = 0, Width = 0;
  float PivotX = 0, PivotY = 0;
  float EdgeAngle = 0;
  float Angle = 0;
  float StartAngle = 0, EndAngle = 0;
  float Offset = 0;
  bool Wrap = false;  // angles below π count plus 2π (the downward broom crosses angle 0)
  TTriangleSink OnTriangle;

 protected:
  TBroom(const TPictureRect& rect, float offset);
};

// The class names give where the pivot stands; the broom sweeps away from it.
class TBroomUp : public TBroom {
 public:
  TBroomUp(const TPictureRect& rect, float offset, float edgeWidth);
};
class TBroomRight : public TBroom {
 public:
  TBroomRight(const TPictureRect& rect, float offset, float edgeWidth);
};
class TBroomDown : public TBroom {
 public:
  TBroomDown(const TPictureRect& rect, float offset, float edgeWidth);
};
class TBroomLeft : public TBroom {
 public:
  TBroomLeft(const TPictureRect& rect, float offset, float edgeWidth);
};
class TBroomUpRight : public TBroom {
 public:
  TBroomUpRight(const TPictureRect& rect, float offset, float edgeWidth);
};
class TBroomDownRight : public TBroom {
 public:
  TBroomDownRight(const TPictureRect& rect, float offset, float edgeWidth);
};
class TBroomDownLeft : public TBroom {
 public:
  TBroomDownLeft(const TPictureRect& rect, float offset, float edgeWidth);
};
class TBroomUpLeft : public TBroom {
 public:
  TBroomUpLeft(const TPictureRect& rect, float offset, float edgeWidth);
};

}  // namespace kyv
