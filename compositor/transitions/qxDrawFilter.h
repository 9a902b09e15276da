// Transition filters: the base every transition derives from, the cross-fade, the soft-edged
// shape wipes (circle, gates, diagonals, rhomb, rectangle), the mosaic dissolve, and the slide
// and push filters that move the picture itself.
//
// Picture A is the outgoing slide and B the incoming one. Without Reverse the owner draws A
// plainly and B through the filter; with Reverse the other way round.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compositor/transitions/qxTriController.h"
#include "core/values/qxFloatTypes.h"

namespace kyv {

class TDrawFilter : public TRefObject {
 public:
  // Once, after construction: the geometry rectangle, the length and the soft-edge width.
  virtual void Setup(const TRect& rect, float duration, float edgeWidth);
  // Keeps the time within [0, Duration].
  virtual void SetTime(float t);
  // Draws the filter's contribution at the current time; a nil target draws nothing.
  virtual void Render(TEffController* target) = 0;
  virtual void Stop() {}

  // Time × InvDuration: 0 … 1.
  double Progress() const { return static_cast<double>(Time) * InvDuration; }

  float Duration = 0;
  double InvDuration = 0;
  float Time = 0;
  float EdgeWidth = 0;
  TRect Rect;
  bool Reverse = false;
  bool MovesPictures = false;  // draws the picture's texture instead of a mask
  TRect PlaceRect;             // where the mask lands on the target; set by the owner
};

// Cross-fade: one alpha over the whole rectangle.
class TAlphaFilter : public TDrawFilter {
 public:
  void Render(TEffController* target) override;
};

// The soft-edged shape wipe: a solid core and an edge that falls along one S-curve, drawn as
// bands between two radii of the shape.
class TCommonFilter : public TDrawFilter {
 public:
  TCommonFilter(float centerX, float centerY);

  void Setup(const TRect& rect, float duration, float edgeWidth) override;
  void Render(TEffController* target) override;

  float CenterX = 0;
  float CenterY = 0;
  TFloatPoint Center;
  float Extent = 0;                 // the reach at progress 1, soft edge included
  TEffTile* OnTriangles = nullptr;  // the multi-tile while rendering; not owned

 protected:
  virtual void ComputeExtent() = 0;
  // The band between radii from and to with alphas aF inside and aT outside; index counts the
  // bands of a frame from 0, −1 is the solid core.
  virtual void DrawBand(float from, float to, float aF, float aT, std::int32_t index) = 0;

  void DrawBands(float a, float b);
  // Maps a triangle from Rect into PlaceRect around the centre fractions and draws it.
  void EmitTriangle(const TPointInfo& p1, const TPointInfo& p2, const TPointInfo& p3);
  // P1 P2 P3 P4 as (P1, P2, P4) and (P2, P3, P4).
  void EmitQuad(const TPointInfo& p1, const TPointInfo& p2, const TPointInfo& p3,
                const TPointInfo& p4);
  // Corner alphas top-left, top-right, bottom-right, bottom-left.
  void EmitRect(float x1, float y1, float x2, float y2, float aTL, float aTR, float aBR, float aBL);
};

class TCircleFilter : public TCommonFilter {
 public:
  TCircleFilter(float centerX, float centerY, bool reverse);

  float NearDistance = 0;
  float MaxDistance = 0;
  std::int32_t Segments = 128;

 protected:
  void ComputeExtent() override;
  void DrawBand(float from, float to, float aF, float aT, std::int32_t index) override;
};

// A vertical gap that widens sideways.
class THLines : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;

 protected:
  void ComputeExtent() override;
  void DrawBand(float from, float to, float aF, float aT, std::int32_t index) override;
};

// A horizontal gap that widens up and down.
class TVLines : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;

 protected:
  void ComputeExtent() override;
  void DrawBand(float from, float to, float aF, float aT, std::int32_t index) override;
};

// A band between two parallel lines at 45 degrees: mode 0 sweeps from the left edge, mode 2 from
// the right edge, mode 1 opens from the middle diagonal; Flip mirrors the slant.
class TDiagLines : public TCommonFilter {
 public:
  TDiagLines(std::int32_t variant, std::int32_t kind);

  std::uint8_t Mode = 0;
  bool Flip = false;
  float TopX = 0;
  float BottomX = 0;

 protected:
  void ComputeExtent() override;
  void DrawBand(float from, float to, float aF, float aT, std::int32_t index) override;
};

class TRhombFilter : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;

  float NearDistance = 0;

 protected:
  void ComputeExtent() override;
  void DrawBand(float from, float to, float aF, float aT, std::int32_t index) override;
};

class TSquareFilter : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;

  double Ratio = 1;  // width / height while the extent is computed, height / width after
  float NearDistance = 0;

 protected:
  void ComputeExtent() override;
  void DrawBand(float from, float to, float aF, float aT, std::int32_t index) override;
};

// Mosaic dissolve: cell by cell, each after its own random delay.
class TRandomFilter : public TDrawFilter {
 public:
  TRandomFilter(std::int32_t cols, std::int32_t rows, std::int32_t seed);

  void Setup(const TRect& rect, float duration, float edgeWidth) override;
  void Render(TEffController* target) override;

  std::int32_t Cols = 0;
  std::int32_t Rows = 0;
  std::vector<std::vector<std::int32_t>> Delays;  // [column][row]
  std::int32_t Seed = 0;
  float Appearance = 0;  // the delays lie in [0, Appearance × 100)
};

// The picture shifted in from one side. Directions: 1 enters from the left, 2 from the right,
// 3 from the top, 4 from the bottom. Slide and push draw alike; the owner tells them apart by
// the order in which it uses them, so neither derives from the other.
class TShiftFilter : public TDrawFilter {
 public:
  explicit TShiftFilter(std::int32_t direction);

  void Render(TEffController* target) override;
  // Time := Duration − Time and the opposite direction; two calls restore the filter.
  void ReverseSlide();

  std::int32_t Direction = 0;
};

// The incoming picture slides in over the outgoing one.
class TSlideFilter : public TShiftFilter {
 public:
  using TShiftFilter::TShiftFilter;
};

// The incoming picture pushes the outgoing one out.
class TPushFilter : public TShiftFilter {
 public:
  using TShiftFilter::TShiftFilter;
};

// Maps p from the rectangle from into place around the same centre fractions of both: the centre
// of from lands on the centre of place and sizes scale by the ratio of the rectangles.
TPointInfo MapIntoPlace(const TPointInfo& p, const TRect& from, const TRect& place, float fx,
                        float fy);

// The S-curve of the soft edges: S(x) = x²/128 below 127.5, 255 − (255 − x)²/128 above.
float SCurve(float x);
void BuildSCurveTable();
// Knot i (0 … 14) of the table: X[i] = i × 255/14 and Y[i] = S(X[i]).
float SCurveX(std::int32_t i);
float SCurveY(std::int32_t i);

// The grid tiles that overlap rect, each with the overlap (row by row, columns within a row).
template <class Visit>
void ForEachClippedTile(TEffController* target, const TRect& rect, Visit&& visit) {
  for (std::int32_t i = 0; i < target->RowCount; ++i) {
    for (std::int32_t j = 0; j < target->ColCount; ++j) {
      TEffTile* tile = target->GetTile(j, i);
      TRect clip{std::max(tile->Bounds.left, rect.left), std::max(tile->Bounds.top, rect.top),
                 std::min(tile->Bounds.right, rect.right),
                 std::min(tile->Bounds.bottom, rect.bottom)};
      if (clip.right <= clip.left || clip.bottom <= clip.top) continue;
      visit(tile, clip);
    }
  }
}

}  // namespace kyv
