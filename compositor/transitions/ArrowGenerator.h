// The clock transition's mask: a hand fixed at a pivot starts straight up and turns clockwise;
// the wedge between its start and its current position is swept. The fixed starting line and
// the hand each carry a soft band of the edge width; where the bands meet near the pivot their
// values are combined so that the wedge stays smooth at every angle. Alpha 255 is not swept, 0
// swept.
#pragma once

#include "compositor/transitions/BroomGenerator.h"

namespace kyv {

class TArrow : public TRefObject {
 public:
  // An edge width of 0 is taken as 0.001.
  TArrow(const TPictureRect& rect, float pivotX, float pivotY, float edgeWidth);

  // Emits the mask for the hand at angle (0 … 2π, clockwise from straight up).
  void Build(double angle);
  // The mask at the point's position for the current angle, into its value.
  void PointAlpha(TPointInfo& point) const;

  float Top = 0, Height = 0, Left = 0, Width = 0;
  float PivotX = 0, PivotY = 0;
  float EdgeWidth = 0;
  double Angle = 0;
  double TanAngle = 0;
  double BandX1 = 0, BandX2 = 0;
  TTriangleSink OnTriangle;

 private:
  void Emit(const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) const;
  void DrawStrip(int i, TPointInfo& prevV1, TPointInfo& prevW1);
  void DrawBody();
};

// The mask where the two bands meet: b across the starting band, d across the hand's band (each
// 0 … 255, 255 swept), at hand angle phi; narrow wedges combine like an intersection, wide ones
// like a union, the middle range as the plain minimum or maximum. The result is clamped to
// 0 … 255 (255 swept).
double CombineBands(double b, double d, double phi);

}  // namespace kyv
