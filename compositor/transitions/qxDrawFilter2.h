// The clock, broom, roll, flip and swap transitions. Clock and broom draw masks on the target's
// multi-tile; roll, flip and swap move the picture's own texture, tile by tile, in 3D (for
// textured drawing a source point's value is the brightness the picture is multiplied by).
#pragma once

#include <cstdint>
#include <vector>

#include "compositor/transitions/ArrowGenerator.h"
#include "compositor/transitions/BroomGenerator.h"
#include "compositor/transitions/RollTriangles3.h"
#include "compositor/transitions/qxDrawFilter.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

// 2x² below one half, 1 − 2(1 − x)² from there.
float EaseInOutQuad(float x);

// A hand turns once around the centre and uncovers the picture behind it.
class TClockEffect : public TDrawFilter {
 public:
  TClockEffect(float centerX, float centerY, bool mirror);
  void Render(TEffController* target) override;

  TRef<TArrow> Arrow;  // made on the first Render
  float CenterX = 0.5f, CenterY = 0.5f;
  bool Mirror = false;  // the hand turns the other way
  TEffTile* CurrentTile = nullptr;

 protected:
  void Dispose() override;

 private:
  void Sink(TPointInfo p1, TPointInfo p2, TPointInfo p3);
};

// A broom pivots about a point beside an edge or a corner and sweeps the picture.
class TBroomEffect : public TDrawFilter {
 public:
  // direction 1 … 8 (up, right, down, left, up-right, down-right, down-left, up-left pivots),
  // plus 8 to run backwards.
  TBroomEffect(std::int32_t direction, float offset);
  void Render(TEffController* target) override;

  TRef<TBroom> Broom;  // made on the first Render
  float Offset = 0;
  std::int32_t Direction = 1;
  float Start = 0, Length = 0;
  TEffTile* CurrentTile = nullptr;

 protected:
  void Dispose() override;

 private:
  void Sink(TPointInfo p1, TPointInfo p2, TPointInfo p3);
};

// The incoming picture unrolls from a roll travelling across the screen (backwards, the outgoing
// one rolls up). Kind 14 travels along an axis, 15 along a diagonal; directions 5 … 8 run
// backwards.
class TRollEffect2 : public TDrawFilter {
 public:
  TRollEffect2(std::int32_t kind, std::int32_t direction);
  void Render(TEffController* target) override;

  std::int32_t Kind = 14;
  std::int32_t Direction = 1;
  TRef<TRoller3> Roller;
  TRef<T2DSeparator> CurlSeparator;
  TRef<T2DSeparator> FlatSeparator;
  bool PipeMode = false;
  std::int32_t Radius = 0;
  bool UseColor = false;
  TFColor Color;
  bool UseVolume = false;
  float Volume = 0;
  float Start = 0, Finish = 0;
  std::vector<std::int32_t> ColumnMap;
  std::vector<std::int32_t> RowMap;
  TEffController* Target = nullptr;

 protected:
  void Dispose() override;

 private:
  bool MakeSeparators(TEffController* target);
  void MakeRoller(TEffController* target);
  void DrawCells(T2DSeparator& separator, bool curled);
};

// The picture turns over in 3D about its middle axis; the draw manager shows A in the first half
// and B in the second. Directions 1 … 4 keep the near edge in the screen plane, 5 … 8 turn about
// the middle.
class TOverturnEffect : public TDrawFilter {
 public:
  TOverturnEffect(std::int32_t direction, float volume, bool spinCenter, bool nonLinear);
  void Render(TEffController* target) override;

  TEffTile* CurrentTile = nullptr;
  std::int32_t Direction = 1;
  bool NonLinear = false;
  float Volume = 0;
};

// The two pictures move apart sideways, recede and tilt, and change places at half time. The
// draw manager renders it twice per frame, once for each picture.
class TTwoSlidesEffect : public TDrawFilter {
 public:
  TTwoSlidesEffect(std::int32_t direction, float depth, float distance, float angleDegrees);
  void Render(TEffController* target) override;

  TEffTile* CurrentTile = nullptr;
  std::int32_t Direction = 1;
  float Depth = 0, Distance = 0;
  float Angle = 0;  // radians
  std::int32_t RenderCount = 0;

 private:
  void DrawPicture(TEffController* target, float t, float sx, float sy);
};

}  // namespace kyv
