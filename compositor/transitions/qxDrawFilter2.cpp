/*
 * Draws five slide transitions, each from the Render of its effect. The clock and the broom let a
 * generator build triangles, which come back through OnTriangle to Sink and go to the multi-tile
 * held in CurrentTile while a batch is open. The roll first gathers its triangles in two
 * separators, then draws them cell by cell on the tiles. The flip and the swap use no generator:
 * they black out the grid, cut the picture's rectangle by tile and move each corner by a formula.
 * Generators are made on first use, kept between frames and released by Dispose.
 */
#include "compositor/transitions/qxDrawFilter2.h"

#include <cmath>
#include <numbers>

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

// Swapped edges count as empty too, so code past this test can rely on a width and a height above
// zero.
bool IsEmptyArea(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// Sizes in 64 bits: a rectangle may span the whole integer range.
double WideAsDouble(const TRect& r) {
  return static_cast<double>(static_cast<std::int64_t>(r.right) - r.left);
}
double HighAsDouble(const TRect& r) {
  return static_cast<double>(static_cast<std::int64_t>(r.bottom) - r.top);
}

// The fields are filled in the order top, height, left, width.
TPictureRect PictureRectOf(const TRect& r) {
  return {static_cast<float>(r.top), static_cast<float>(HighAsDouble(r)),
          static_cast<float>(r.left), static_cast<float>(WideAsDouble(r))};
}

// Ends the batch of a tile whatever the geometry raises.
class TBatchGuard {
 public:
  // The guard refers to the effect's own CurrentTile, so a Sink called back while the guard lives
  // finds the tile there, with its batch already open.
  TBatchGuard(TEffTile*& tile, TEffTile* current, bool textured, bool modulate) : FTile(tile) {
    FTile = current;
    FTile->BeginDraw(textured, modulate);
  }
  ~TBatchGuard() {
    FTile->EndDraw();
    FTile = nullptr;
  }
  // A copy would end the same batch twice.
  TBatchGuard(const TBatchGuard&) = delete;
  TBatchGuard& operator=(const TBatchGuard&) = delete;

 private:
  TEffTile*& FTile;
};

// Every tile painted opaque black: the moving pictures then need no picture behind them.
void ClearTiles(TEffController* target) {
  const TColorARGB black[3] = {0xFF000000u, 0xFF000000u, 0xFF000000u};
  for (std::int32_t r = 0; r < target->RowCount; ++r) {
    for (std::int32_t c = 0; c < target->ColCount; ++c) {
      TEffTile* tile = target->GetTile(c, r);
      const float l = static_cast<float>(tile->Bounds.left),
                  t = static_cast<float>(tile->Bounds.top);
      const float rr = static_cast<float>(tile->Bounds.right);
      const float b = static_cast<float>(tile->Bounds.bottom);
      TPointInfo first[3] = {{l, t, 0}, {rr, t, 0}, {l, b, 0}};
      TPointInfo second[3] = {{rr, t, 0}, {rr, b, 0}, {l, b, 0}};
      // The batch closes again here, before the effect opens its own on the same tile.
      tile->BeginDraw(false, false);
      tile->DrawColoredTriangles(first, black);
      tile->DrawColoredTriangles(second, black);
      tile->EndDraw();
    }
  }
}

// The clip's two halves as source triangles: (top-left, top-right, bottom-left) and
// (top-right, bottom-right, bottom-left).
void ClipHalves(const TRect& clip, float value, TPointInfo (&first)[3], TPointInfo (&second)[3]) {
  const float l = static_cast<float>(clip.left), t = static_cast<float>(clip.top);
  const float r = static_cast<float>(clip.right), b = static_cast<float>(clip.bottom);
  first[0] = {l, t, value};
  first[1] = {r, t, value};
  first[2] = {l, b, value};
  second[0] = {r, t, value};
  second[1] = {r, b, value};
  second[2] = {l, b, value};
}

// Draws one tile's share of the picture as two triangles. The clip corners stay the source points,
// so the texture is read where it lay, while place decides where each corner lands in 3D.
template <class Place>
void DrawPlacedHalves(TEffTile* tile, const TRect& clip, float value, Place&& place) {
  TPointInfo halves[2][3];
  ClipHalves(clip, value, halves[0], halves[1]);
  for (auto& half : halves) {
    T3DPointInfo dest[3];
    for (int k = 0; k < 3; ++k) dest[k] = place(half[k]);
    tile->DrawTexturedTriangles3D(half, dest);
  }
}

}  // namespace

float EaseInOutQuad(float x) {
  // Both branches give 0.5 at x = 0.5, so the movement has no jump there. For example, 0.25 gives
  // 0.125 and 0.75 gives 0.875.
  if (x < 0.5f) return 2 * x * x;
  const float d = 1 - x;
  return 1 - 2 * d * d;
}

// --- TClockEffect

TClockEffect::TClockEffect(float centerX, float centerY, bool mirror)
    : CenterX(centerX), CenterY(centerY), Mirror(mirror) {}

void TClockEffect::Dispose() {
  Arrow.Reset();
  TDrawFilter::Dispose();
}

void TClockEffect::Render(TEffController* target) {
  if (!HasGrid(target) || IsEmptyArea(Rect)) return;
  // The arrow is made once, from the rectangle, centre and edge width of that moment. Later frames
  // only build it again at a new angle.
  if (!Arrow) {
    const TPictureRect rect = PictureRectOf(Rect);
    const float cx = std::trunc(rect.Left + rect.Width * CenterX);
    const float cy = std::trunc(rect.Top + rect.Height * CenterY);
    Arrow = MakeRef<TArrow>(rect, cx, cy, EdgeWidth);
    // The callback holds a bare this, so the arrow must not build once the effect is gone.
    Arrow->OnTriangle = [this](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) {
      Sink(a, b, c);
    };
  }
  TBatchGuard batch(CurrentTile, target->GetMultiTile(), true, false);
  // The guard above must exist before Build, because Sink draws into CurrentTile. When Time is a
  // quarter of the duration the hand stands at π/2.
  Arrow->Build(static_cast<double>(Time) * 2 * std::numbers::pi * InvDuration);
}

void TClockEffect::Sink(TPointInfo p1, TPointInfo p2, TPointInfo p3) {
  for (TPointInfo* p : {&p1, &p2, &p3}) {
    // Reflects x about the middle of Rect: with edges 0 and 800, 100 becomes 700. The edges are
    // added in 64 bits so that the sum cannot overflow.
    if (Mirror) p->x = static_cast<float>(static_cast<std::int64_t>(Rect.left) + Rect.right) - p->x;
    // Inverts the mask value the generator delivers, so 255 becomes 0 and 0 becomes 255.
    p->value = 255 - p->value;
    *p = MapIntoPlace(*p, Rect, PlaceRect, CenterX, CenterY);
  }
  // Mirroring turns the winding over; the order keeps it the same on screen.
  TPointInfo tri[3] = {p1, Mirror ? p2 : p3, Mirror ? p3 : p2};
  CurrentTile->DrawTriangles(tri);
}

// --- TBroomEffect

TBroomEffect::TBroomEffect(std::int32_t direction, float offset) : Offset(offset) {
  // Splits the code into a pivot and a sense of travel: 11 becomes pivot 3 run backwards. The
  // range is not checked here; a bad code shows up in the first Render that makes the broom.
  Reverse = direction > 8;
  Direction = Reverse ? direction - 8 : direction;
}

void TBroomEffect::Dispose() {
  Broom.Reset();
  TDrawFilter::Dispose();
}

void TBroomEffect::Render(TEffController* target) {
  if (!HasGrid(target) || IsEmptyArea(Rect)) return;
  if (!Broom) {
    const TPictureRect r = PictureRectOf(Rect);
    switch (Direction) {
      case 1:
        Broom = MakeRef<TBroomUp>(r, Offset, EdgeWidth);
        break;
      case 2:
        Broom = MakeRef<TBroomRight>(r, Offset, EdgeWidth);
        break;
      case 3:
        Broom = MakeRef<TBroomDown>(r, Offset, EdgeWidth);
        break;
      case 4:
        Broom = MakeRef<TBroomLeft>(r, Offset, EdgeWidth);
        break;
      case 5:
        Broom = MakeRef<TBroomUpRight>(r, Offset, EdgeWidth);
        break;
      case 6:
        Broom = MakeRef<TBroomDownRight>(r, Offset, EdgeWidth);
        break;
      case 7:
        Broom = MakeRef<TBroomDownLeft>(r, Offset, EdgeWidth);
        break;
      case 8:
        Broom = MakeRef<TBroomUpLeft>(r, Offset, EdgeWidth);
        break;
      default:
        KYV_ASSERT_FAIL("Invalid broom direction");
    }
    Broom->OnTriangle = [this](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) {
      Sink(a, b, c);
    };
    // GetRange leaves the end angle in Length, and the subtraction turns it into the span. A range
    // of 0.5 to 2 gives Start 0.5 and Length 1.5, so progress 0.25 yields 0.875 forwards and 1.625
    // backwards.
    Broom->GetRange(Start, Length);
    Length -= Start;
  }
  const double q = Reverse ? 1 - Progress() : Progress();
  const float angle = static_cast<float>(Length * q + Start);
  TBatchGuard batch(CurrentTile, target->GetMultiTile(), true, false);
  Broom->Build(angle);
}

void TBroomEffect::Sink(TPointInfo p1, TPointInfo p2, TPointInfo p3) {
  // The broom itself supplies the fractions of its pivot, so Sink may run only while Broom is set.
  const float fx = Broom->PivotFractionX(), fy = Broom->PivotFractionY();
  for (TPointInfo* p : {&p1, &p2, &p3}) {
    p->value = 255 - p->value;
    *p = MapIntoPlace(*p, Rect, PlaceRect, fx, fy);
  }
  TPointInfo tri[3] = {p1, p3, p2};
  CurrentTile->DrawTriangles(tri);
}

// --- TRollEffect2

TRollEffect2::TRollEffect2(std::int32_t kind, std::int32_t direction)
    : Kind(kind), Direction(direction) {
  MovesPictures = true;
  Reverse = direction > 4;
}

void TRollEffect2::Dispose() {
  // The roller goes first, since its callback writes into the two separators.
  Roller.Reset();
  CurlSeparator.Reset();
  FlatSeparator.Reset();
  TDrawFilter::Dispose();
}

// Finds the tile edges inside the target's bounds and builds both separators on them. Tiles wholly
// outside are left out, so a separator cell index can differ from the tile index; ColumnMap and
// RowMap lead back to the tile. Returns false when no column or no row is left.
bool TRollEffect2::MakeSeparators(TEffController* target) {
  TRect bounds;
  target->GetBounds(bounds);
  std::vector<float> xs, ys;
  for (std::int32_t j = 0; j < target->ColCount; ++j) {
    const TRect& b = target->GetTile(j, 0)->Bounds;
    const std::int32_t l = std::max(b.left, bounds.left), r = std::min(b.right, bounds.right);
    if (r <= l) continue;
    ColumnMap.push_back(j);
    // Neighbouring cells share one edge. The left side of each further tile replaces the right
    // side of the one before: tiles 0 to 512 and 510 to 1000 give the edges 0, 510, 1000.
    if (xs.empty())
      xs.push_back(static_cast<float>(l));
    else
      xs.back() = static_cast<float>(l);
    xs.push_back(static_cast<float>(r));
  }
  for (std::int32_t i = 0; i < target->RowCount; ++i) {
    const TRect& b = target->GetTile(0, i)->Bounds;
    const std::int32_t t = std::max(b.top, bounds.top), d = std::min(b.bottom, bounds.bottom);
    if (d <= t) continue;
    RowMap.push_back(i);
    if (ys.empty())
      ys.push_back(static_cast<float>(t));
    else
      ys.back() = static_cast<float>(t);
    ys.push_back(static_cast<float>(d));
  }
  if (ColumnMap.empty() || RowMap.empty()) return false;
  const auto cols = static_cast<std::int32_t>(ColumnMap.size());
  const auto rows = static_cast<std::int32_t>(RowMap.size());
  CurlSeparator = MakeRef<T2DSeparator>(xs.data(), cols, ys.data(), rows);
  FlatSeparator = MakeRef<T2DSeparator>(xs.data(), cols, ys.data(), rows);
  return true;
}

void TRollEffect2::MakeRoller(TEffController* target) {
  static const std::int32_t codes[2][4] = {{1, 4, 2, 3}, {5, 7, 8, 6}};
  KYV_ASSERT((Kind == 14 || Kind == 15) && Direction >= 1 && Direction <= 8,
             "Invalid roll kind or direction");
  // Directions 5 … 8 are 1 … 4 backwards, in the order 7, 8, 5, 6.
  static const std::int32_t row[8] = {0, 1, 2, 3, 2, 3, 0, 1};
  // Opposite directions share a code and differ in the travel alone. Kind 15 with direction 6
  // reads row 3 and gets code 6, as direction 4 does; swapping Start and Finish below then
  // reverses it.
  const std::int32_t code = codes[Kind - 14][row[Direction - 1]];
  TRect b;
  target->GetBounds(b);
  Roller = MakeRef<TRoller3>(static_cast<float>(b.left), static_cast<float>(b.top),
                             static_cast<float>(b.right), static_cast<float>(b.bottom), code,
                             UseVolume, Volume);
  Roller->OnTriangle = [this](const TPointInfo& p1, const TPointInfo& p2, const TPointInfo& p3,
                              bool curled) {
    // Curled and flat triangles are kept apart because they are drawn in separate passes, and the
    // curled ones go in with the opposite winding.
    if (curled) {
      TPointInfo poly[3] = {p1, p3, p2};
      CurlSeparator->AddPolygon(poly, 0, 2);
    } else {
      TPointInfo poly[3] = {p1, p2, p3};
      FlatSeparator->AddPolygon(poly, 0, 2);
    }
  };
  Roller->AngleSpan = static_cast<float>(PipeMode ? 2 * std::numbers::pi : std::numbers::pi);
  // Radius is raised to at least 2 before the roller and the step use it. CurlStep then is 3 for
  // radius 20, 6 for 60 and 8 from 100 on.
  Radius = std::max(Radius, 2);
  Roller->SetRadius(static_cast<float>(Radius));
  Roller->ShadeMax = 255;
  Roller->ShadeMin = 50;
  Roller->CurlStep = Radius >= 100 ? 8 : std::max(3, Radius / 10);
  Roller->GetRange(Start, Finish);
  Reverse = Direction > 4;
  if (Reverse) std::swap(Start, Finish);
}

void TRollEffect2::Render(TEffController* target) {
  if (!target) return;
  // FlatSeparator also marks that the separators exist. Without visible tiles nothing is drawn,
  // and the next Render tries again.
  if (!FlatSeparator && !MakeSeparators(target)) return;
  if (!Roller) MakeRoller(target);
  Target = target;
  // The separators must be emptied before the roller moves, or the last frame's triangles would be
  // drawn again.
  CurlSeparator->Clear();
  FlatSeparator->Clear();
  Roller->SetPosition(static_cast<float>((Finish - Start) * Progress() + Start));
  DrawCells(*FlatSeparator, false);
  DrawCells(*CurlSeparator, true);
  Target = nullptr;
}

void TRollEffect2::DrawCells(T2DSeparator& separator, bool curled) {
  const bool colored = curled && UseColor;
  // The roller chooses the order in which the cells are visited. Each cell is one batch on its own
  // tile.
  Roller->ForEachCell(
      [&](std::int32_t c, std::int32_t r) {
        TEffTile* tile = Target->GetTile(ColumnMap[c], RowMap[r]);
        // A curl in plain colour needs neither texture nor modulation, as its shade is worked into
        // the vertex colours below: a shade of 128 halves each component.
        tile->BeginDraw(!colored, !colored);
        ForEachFanTriangle(separator.GetCell(c, r), [&](const TPointInfo* tri) {
          T3DPointInfo dest[3];
          TColorARGB colors[3];
          for (int k = 0; k < 3; ++k) {
            // The separators hold flat picture positions. The roller bends them only here, so the
            // untouched point can still serve as the texture source.
            const T3DPoint q = Roller->Transform(tri[k].x, tri[k].y);
            dest[k] = {q.x, q.y, q.z, tri[k].value};
            const std::int32_t s = static_cast<std::int32_t>(std::lround(tri[k].value));
            colors[k] = ColorFromRGBA(Color.R * s / 256, Color.G * s / 256, Color.B * s / 256, 255);
          }
          if (colored)
            tile->DrawColoredTexturedTriangles3D(dest, colors);
          else
            tile->DrawTexturedTriangles3D(tri, dest);
        });
        tile->EndDraw();
      },
      separator.ColCount, separator.RowCount);
}

// --- TOverturnEffect

TOverturnEffect::TOverturnEffect(std::int32_t direction, float volume, bool spinCenter,
                                 bool nonLinear)
    : Direction(spinCenter ? direction + 4 : direction), NonLinear(nonLinear), Volume(volume) {
  MovesPictures = true;
}

// Turns the picture by 0 to π over the transition. Only the two edges across the axis are
// computed; every corner is then interpolated between them.
void TOverturnEffect::Render(TEffController* target) {
  if (!target) return;
  KYV_ASSERT(Direction >= 1 && Direction <= 8, "Invalid flip direction");
  const double p = Progress();
  const double a =
      NonLinear ? EaseInOutQuad(static_cast<float>(p)) * std::numbers::pi : p * std::numbers::pi;
  const TRect g = target->GetGridBounds();
  ClearTiles(target);
  if (IsEmptyArea(g)) return;
  // Directions 3, 4, 7, 8 turn about the horizontal axis: the turning coordinate is y.
  const bool aboutHorizontal = Direction == 3 || Direction == 4 || Direction == 7 || Direction == 8;
  const double angle = Direction % 2 == 1 ? -a : a;
  const double lo = aboutHorizontal ? g.top : g.left, hi = aboutHorizontal ? g.bottom : g.right;
  const double h = (lo + hi) / 2, l = (hi - lo) / 2;
  // Past a quarter turn the sign flips, which keeps m from going negative, so the second half is
  // not shown mirrored.
  const double e = std::fabs(angle) >= std::numbers::pi / 2 ? -1 : 1;
  const double m = e * std::cos(angle) * l;
  const double z = e * Volume * std::sin(angle) * l;
  // The edge at the high end of the turning coordinate lands at h + m, the low one at h − m.
  const bool keepNearEdge = Direction <= 4;
  // With l = 400, Volume 1, an even direction and progress 0.75, z is about −283. Keeping the near
  // edge gives zHigh 566 and zLow 0; turning about the middle gives 283 and −283.
  const double zHigh = keepNearEdge ? std::fabs(z) - z : -z;
  const double zLow = keepNearEdge ? std::fabs(z) + z : z;
  // Brightness is 255 when the picture lies flat and falls to 100 when it stands edge on.
  const float shade = static_cast<float>(std::lround(std::fabs(std::cos(a)) * 155 + 100));
  auto place = [&](const TPointInfo& p) {
    const double along = aboutHorizontal ? p.y : p.x;
    // k runs from 0 at lo to 1 at hi. The empty-area test above keeps the divisor from being zero.
    const double k = (along - lo) / (hi - lo);
    const double moved = (h - m) + k * 2 * m;
    const double depth = zLow + k * (zHigh - zLow);
    return aboutHorizontal
               ? T3DPointInfo{p.x, static_cast<float>(moved), static_cast<float>(depth), p.value}
               : T3DPointInfo{static_cast<float>(moved), p.y, static_cast<float>(depth), p.value};
  };
  ForEachClippedTile(target, PlaceRect, [&](TEffTile* tile, const TRect& clip) {
    TBatchGuard batch(CurrentTile, tile, true, true);
    DrawPlacedHalves(tile, clip, shade, place);
  });
}

// --- TTwoSlidesEffect

TTwoSlidesEffect::TTwoSlidesEffect(std::int32_t direction, float depth, float distance,
                                   float angleDegrees)
    : Direction(direction),
      Depth(depth),
      Distance(distance),
      Angle(static_cast<float>(angleDegrees / 180.0 * std::numbers::pi)) {
  MovesPictures = true;
}

void TTwoSlidesEffect::Render(TEffController* target) {
  if (!target) return;
  KYV_ASSERT(Direction >= 1 && Direction <= 4, "Invalid swap direction");
  // The parity of this count tells the two calls of a frame apart, so Render has to run exactly
  // twice per frame. Only the first call clears, or the second would wipe out the first picture.
  ++RenderCount;
  const TRect g = target->GetGridBounds();
  const double p = Progress();
  const float e = EaseInOutQuad(static_cast<float>(p));
  const bool firstOfFrame = RenderCount % 2 == 1;
  if (firstOfFrame) ClearTiles(target);
  // At progress 0.25, e is 0.125: the first call draws with t = 0.875 and negative offsets, the
  // second with t = 0.125 and positive ones. At 0.75 the first call takes t = 0.875 with positive
  // offsets. The larger t is thus drawn first in both halves.
  if ((p >= 0.5) != firstOfFrame)
    DrawPicture(target, 1 - e, static_cast<float>(-WideAsDouble(g)),
                static_cast<float>(-HighAsDouble(g)));
  else
    DrawPicture(target, e, static_cast<float>(WideAsDouble(g)),
                static_cast<float>(HighAsDouble(g)));
}

void TTwoSlidesEffect::DrawPicture(TEffController* target, float t, float sx, float sy) {
  const double dx = Direction == 1 ? sx : Direction == 2 ? -sx : 0;
  const double dy = Direction == 3 ? sy : Direction == 4 ? -sy : 0;
  // The sideways shift is zero at t = 0 and t = 1 and peaks at t = 0.5, where a Distance of 0.5
  // moves an 800 wide picture by 400.
  const double shift = std::sin(t * std::numbers::pi) * Distance;
  const double tilt = std::sin(t * Angle);
  auto displace = [&](double x, double y) {
    double z = t * std::fabs(sy) * Depth;
    // The sign of the offset picks the hinge: moving right or down, the tilt adds no depth at x =
    // dx or y = dy; moving left or up, none at coordinate 0.
    if (dx > 0)
      z += (dx - x) * tilt;
    else if (dx < 0)
      z += x * tilt;
    else if (dy > 0)
      z += (dy - y) * tilt;
    else if (dy < 0)
      z += y * tilt;
    return T3DPoint{static_cast<float>(x + dx * shift), static_cast<float>(y + dy * shift),
                    static_cast<float>(z)};
  };
  const double reflectionTop = PlaceRect.top + 0.33 * HighAsDouble(PlaceRect);
  const double bottom = PlaceRect.bottom;
  ForEachClippedTile(target, PlaceRect, [&](TEffTile* tile, const TRect& clip) {
    TBatchGuard batch(CurrentTile, tile, true, true);
    DrawPlacedHalves(tile, clip, 255, [&](const TPointInfo& p) {
      const T3DPoint q = displace(p.x, p.y);
      return T3DPointInfo{q.x, q.y, q.z, p.value};
    });
    // Only sideways movement has a reflection. The return leaves this tile's callback alone, and
    // the guard still ends the batch.
    if (Direction > 2) return;
    // The mirror image below the picture, darkening away from its bottom edge.
    TPointInfo halves[2][3];
    ClipHalves(clip, 0, halves[0], halves[1]);
    for (auto& half : halves) {
      T3DPointInfo dest[3];
      for (int k = 0; k < 3; ++k) {
        TPointInfo& s = half[k];
        // Points above the limit are pulled down to it, so the upper third is not reflected and
        // triangles wholly above it collapse.
        s.y = static_cast<float>(std::max<double>(s.y, reflectionTop));
        // With a picture from 0 to 600, y = 600 gives 128, y = 400 gives 64 and y = 200 gives 0.
        // The test avoids dividing by a zero bottom.
        s.value = IsFloatNonZero(static_cast<float>(bottom))
                      ? static_cast<float>(192 * s.y / bottom - 64)
                      : 0.0f;
        const T3DPoint q = displace(s.x, s.y);
        // Reflects the displaced point about the bottom edge: with bottom 600, 500 lands at 700.
        dest[k] = {q.x, static_cast<float>(2 * bottom - q.y), q.z, s.value};
      }
      tile->DrawTexturedTriangles3D(half, dest);
    }
  });
}

}  // namespace kyv
