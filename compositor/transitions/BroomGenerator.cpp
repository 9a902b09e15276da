/*
 * Works out the turning range of the edge for eight pivot positions and draws its mask as a fan of
 * triangles around the pivot. Each derived constructor fills in the pivot, the angular width of
 * the soft band and the start and end angles. GetRange hands out that range, and Build draws the
 * mask for one angle, which it does not clamp. OnTriangle has to be set before Build, which
 * otherwise computes the fan and emits nothing.
 */
#include "compositor/transitions/BroomGenerator.h"

#include <array>
#include <cmath>
#include <numbers>

namespace kyv {

namespace {

// The distance from a corner pivot to the picture's centre.
double CornerDistance(const TPictureRect& r, float c) {
  return std::hypot(r.Height / 2.0 + c, r.Width / 2.0 + c);
}

}  // namespace

const float* SquareSTable() {
  // The halves mirror each other: T[64] = 4096 shr 7 = 32 and T[191] = 223, and T[127] = 126 meets
  // T[128] = 129 almost without a step. The array is built on the first call and stays in place,
  // so the pointer remains valid.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 128; ++i) {
      t[i] = static_cast<float>((i * i) >> 7);
      t[255 - i] = 255.0f - t[i];
    }
    return t;
  }();
  return table.data();
}

float SquareSAt(double v) {
  long index = v >= 0 ? std::lround(std::min(v, 255.0)) : 0;
  return SquareSTable()[index];
}

TBroom::TBroom(const TPictureRect& rect, float offset)
    : Top(rect.Top), Height(rect.Height), Left(rect.Left), Width(rect.Width), Offset(offset) {}

void TBroom::GetRange(float& start, float& end) const {
  start = StartAngle;
  end = EndAngle;
}

void TBroom::Build(float angle) {
  Angle = angle;
  // The fan has to reach past the far corners: for a 1920 × 1080 picture and offset 0 the top
  // pivot is 1445 from the bottom corners, and r is 3000.
  const double r = static_cast<double>(Width) + Height + Offset;
  constexpr int Count = 1001;
  constexpr float AngleStep = 0.0062831854f;  // 2π / 1000
  float alphas[Count];
  float compared[Count];
  for (int i = 0; i < Count; ++i) {
    float theta = i * AngleStep;
    // Sample 100 stands at 0.628 and is compared as 6.911, after the samples between π and 2π. rim
    // uses the plain angle, as a full turn leaves the direction unchanged.
    if (Wrap && theta < std::numbers::pi) theta += static_cast<float>(2 * std::numbers::pi);
    compared[i] = theta;
    // With EdgeAngle 0 no sample reaches the middle branch, so nothing is divided by it.
    if (theta < Angle)
      alphas[i] = 0;
    else if (theta < Angle + EdgeAngle)
      alphas[i] = SquareSAt((theta - Angle) * 255.0 / EdgeAngle);
    else
      alphas[i] = 255;
  }
  auto rim = [&](int i) {
    double theta = i * AngleStep;
    return TPointInfo{static_cast<float>(PivotX + r * std::sin(theta)),
                      static_cast<float>(PivotY - r * std::cos(theta)), alphas[i]};
  };
  int i = 0;
  while (i < Count - 1) {
    // Ten samples at a time will do where alpha is constant; the band needs single steps, or its S
    // curve would be flattened. With Angle 1.0 and EdgeAngle 0.1, single steps run from sample 150
    // to 176.
    bool wide = Angle > compared[i] + 0.06283186f || compared[i] > Angle + EdgeAngle;
    int j = std::min(i + (wide ? 10 : 1), Count - 1);
    // The pivot belongs to all directions and has no alpha of its own, so each slice gives it the
    // mean of its two rim values.
    TPointInfo m{PivotX, PivotY, (alphas[i] + alphas[j]) / 2};
    if (OnTriangle) OnTriangle(m, rim(j), rim(i));
    i = j;
  }
}

TBroomUp::TBroomUp(const TPictureRect& r, float c, float e) : TBroom(r, c) {
  PivotX = r.Left + r.Width / 2;
  PivotY = r.Top - c;
  // The angle that the edge width takes up at the picture's centre, which lies Height / 2 + c from
  // the pivot.
  EdgeAngle = static_cast<float>(2 * std::atan((e / 2.0) / (r.Height / 2.0 + c)));
  // The range runs from the top right corner to the top left one, as seen from the pivot. Taking
  // off EdgeAngle puts the whole band before the first corner, so the picture starts untouched.
  StartAngle = static_cast<float>(std::atan(2.0 * c / r.Width) + std::numbers::pi / 2 - EdgeAngle);
  EndAngle = static_cast<float>(3 * std::numbers::pi / 2 - std::atan(2.0 * c / r.Width));
}

TBroomRight::TBroomRight(const TPictureRect& r, float c, float e) : TBroom(r, c) {
  PivotX = r.Left + r.Width + c;
  PivotY = r.Top + r.Height / 2;
  EdgeAngle = static_cast<float>(2 * std::atan((e / 2.0) / (r.Width / 2.0 + c)));
  StartAngle = static_cast<float>(std::atan(2.0 * c / r.Height) + std::numbers::pi - EdgeAngle);
  EndAngle = static_cast<float>(2 * std::numbers::pi - std::atan(2.0 * c / r.Height));
}

TBroomDown::TBroomDown(const TPictureRect& r, float c, float e) : TBroom(r, c) {
  PivotX = r.Left + r.Width / 2;
  PivotY = r.Top + r.Height + c;
  EdgeAngle = static_cast<float>(2 * std::atan((e / 2.0) / (r.Height / 2.0 + c)));
  StartAngle =
      static_cast<float>(std::atan(2.0 * c / r.Width) + 3 * std::numbers::pi / 2 - EdgeAngle);
  EndAngle = static_cast<float>(5 * std::numbers::pi / 2 - std::atan(2.0 * c / r.Width));
  // The range runs from the bottom left corner through straight up to the bottom right one, so
  // EndAngle can exceed 2π while the samples stop there.
  Wrap = true;
}

TBroomLeft::TBroomLeft(const TPictureRect& r, float c, float e) : TBroom(r, c) {
  PivotX = r.Left - c;
  PivotY = r.Top + r.Height / 2;
  EdgeAngle = static_cast<float>(2 * std::atan((e / 2.0) / (r.Width / 2.0 + c)));
  StartAngle = static_cast<float>(std::atan(2.0 * c / r.Height) - EdgeAngle);
  EndAngle = static_cast<float>(std::numbers::pi - std::atan(2.0 * c / r.Height));
}

TBroomUpRight::TBroomUpRight(const TPictureRect& r, float c, float e) : TBroom(r, c) {
  PivotX = r.Left + r.Width + c;
  PivotY = r.Top - c;
  EdgeAngle = static_cast<float>(2 * std::atan((e / 2.0) / CornerDistance(r, c)));
  // From a corner pivot the sweep starts at one neighbouring corner, here the bottom right, and
  // ends at the other, the top left. With c = 0 that is π to 3π/2, less the band at the start.
  StartAngle = static_cast<float>(std::atan(c / (r.Height + c)) + std::numbers::pi - EdgeAngle);
  EndAngle = static_cast<float>(3 * std::numbers::pi / 2 - std::atan(c / (r.Width + c)));
}

TBroomDownRight::TBroomDownRight(const TPictureRect& r, float c, float e) : TBroom(r, c) {
  PivotX = r.Left + r.Width + c;
  PivotY = r.Top + r.Height + c;
  EdgeAngle = static_cast<float>(2 * std::atan((e / 2.0) / CornerDistance(r, c)));
  StartAngle =
      static_cast<float>(std::atan(c / (r.Width + c)) + 3 * std::numbers::pi / 2 - EdgeAngle);
  EndAngle = static_cast<float>(2 * std::numbers::pi - std::atan(c / (r.Height + c)));
}

TBroomDownLeft::TBroomDownLeft(const TPictureRect& r, float c, float e) : TBroom(r, c) {
  PivotX = r.Left - c;
  PivotY = r.Top + r.Height + c;
  EdgeAngle = static_cast<float>(2 * std::atan((e / 2.0) / CornerDistance(r, c)));
  StartAngle = static_cast<float>(std::atan(c / (r.Height + c)) - EdgeAngle);
  EndAngle = static_cast<float>(std::numbers::pi / 2 - std::atan(c / (r.Width + c)));
}

TBroomUpLeft::TBroomUpLeft(const TPictureRect& r, float c, float e) : TBroom(r, c) {
  PivotX = r.Left - c;
  PivotY = r.Top - c;
  EdgeAngle = static_cast<float>(2 * std::atan((e / 2.0) / CornerDistance(r, c)));
  StartAngle = static_cast<float>(std::atan(c / (r.Width + c)) + std::numbers::pi / 2 - EdgeAngle);
  EndAngle = static_cast<float>(std::numbers::pi - std::atan(c / (r.Height + c)));
}

}  // namespace kyv
