// The roll transition's geometry. A picture lies as a flat sheet; a roll line perpendicular to one
// of eight directions moves across it, and the part beyond the line is wound onto a cylinder of
// radius Radius standing on the line; what does not fit onto the allowed arc runs on as a straight
// tail folded back over the sheet. The roller cuts the sheet into strips across the direction,
// reports each as two triangles flagged flat or curled with a shade per vertex, and maps any
// sheet point to its place on the rolled surface, flat or in depth.
#pragma once

#include <cstdint>
#include <functional>

#include "compositor/transitions/qxTriangler2.h"
#include "core/base/SysObj.h"
#include "core/values/qxFloatTypes.h"

namespace kyv {

using TRollTriangleSink = std::function<void(const TPointInfo& p1, const TPointInfo& p2,
                                             const TPointInfo& p3, bool curled)>;

class TRoller3 : public TRefObject {
 public:
  // code 1 … 8: (1, 0), (−1, 0), (0, −1), (0, 1) and the diagonals (+,+), (+,−), (−,+), (−,−).
  TRoller3(float left, float top, float right, float bottom, std::int32_t code, bool useVolume,
           float volume);

  void SetRadius(float r) { Radius = r; }
  // Positions from fully wound beyond the near side to fully flat.
  void GetRange(float& start, float& finish) const;
  // Moves the roll line and reports the whole sheet through OnTriangle.
  void SetPosition(float pos);
  // Visits every cell of a grid in the order the roll passes them.
  void ForEachCell(const std::function<void(std::int32_t column, std::int32_t row)>& callback,
                   std::int32_t cols, std::int32_t rows) const;
  // The rolled position of a sheet point.
  T3DPoint Transform(float x, float y) const;

  float DirX = 0, DirY = 0;
  float Position = 0;
  float NearX = 0, NearY = 0;
  float SheetWidth = 0, SheetHeight = 0;
  float FarX = 0, FarY = 0;
  float DiagHalfW = 0, DiagHalfH = 0, DiagPosition = 0;
  float AxisSign = 0;
  float Radius = 0;
  bool UseVolume = false;
  float Volume = 0;
  float AngleSpan = 0;
  float ShadeMax = 255, ShadeMin = 50;
  std::int32_t CurlStep = 8;
  TRollTriangleSink OnTriangle;

 private:
  bool IsDiagonal() const { return DirX != 0 && DirY != 0; }
  float Shade(double angle) const;
  // The strip between the cross lines (a0, b0) and (a1, b1) as two triangles; alongFirst picks
  // the winding that starts along the a side.
  void EmitStrip(const TPointInfo& a0, const TPointInfo& b0, const TPointInfo& a1,
                 const TPointInfo& b1, bool curled, bool alongFirst) const;
  void BuildAxis();
  void BuildDiagonal();
  T3DPoint TransformAxis(float x, float y) const;
  T3DPoint TransformDiagonal(float x, float y) const;
};

// The smaller of the two lift angles that solve the roll's quadratic; π/2 when it has no root.
double LiftAngle(double a, double b, double c);

}  // namespace kyv
