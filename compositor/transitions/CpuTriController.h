// A tile controller on the CPU: it records every triangle the transitions draw, in drawing order,
// and can paint the recorded batches into a picture. Tests check the geometry through it, and
// the developer tools look at transitions without a GPU.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "compositor/transitions/qxDrawFilter.h"
#include "compositor/transitions/qxTriController.h"

namespace kyv {

// A straight-alpha ARGB picture, rows top to bottom.
struct TCpuPicture {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<TColorARGB> Pixels;

  TCpuPicture() = default;
  TCpuPicture(std::int32_t width, std::int32_t height, TColorARGB fill = 0);
  TColorARGB& At(std::int32_t x, std::int32_t y) { return Pixels[std::size_t(y) * Width + x]; }
  TColorARGB At(std::int32_t x, std::int32_t y) const { return Pixels[std::size_t(y) * Width + x]; }
  // The pixel nearest to (x, y), clamped to the picture.
  TColorARGB Sample(float x, float y) const;
};

enum class TTriangleKind : std::uint8_t { Mask, Colored, Textured, ColoredTextured3D, Textured3D };

struct TRecordedTriangle {
  TTriangleKind Kind = TTriangleKind::Mask;
  TPointInfo Source[3];              // the mask points, or the source points of a textured triangle
  T3DPointInfo Dest[3];              // where the triangle is drawn (z = 0 for the flat kinds)
  TColorARGB Colors[3] = {0, 0, 0};  // the coloured kinds only
};

struct TRecordedBatch {
  TTileIndex Tile;
  bool Textured = false;
  bool Modulate = false;
  std::vector<TRecordedTriangle> Triangles;
};

class TCpuTriController;

// Records into its controller; a second BeginDraw, or drawing outside a batch, is an assertion
// failure, so recording also checks the calling order.
class TCpuTriTile : public TEffTile {
 public:
  TCpuTriTile(TCpuTriController* owner, const TRect& bounds, TTileIndex index);

  void BeginDraw(bool textured, bool modulate) override;
  void DrawTriangles(const TPointInfo* points) override;
  void DrawColoredTriangles(const TPointInfo* points, const TColorARGB* colors) override;
  void DrawTexturedTriangles(const TPointInfo* source, const TPointInfo* dest) override;
  void DrawColoredTexturedTriangles3D(const T3DPointInfo* positions,
                                      const TColorARGB* colors) override;
  void DrawTexturedTriangles3D(const TPointInfo* source, const T3DPointInfo* positions) override;
  void EndDraw() override;

 private:
  TRecordedTriangle& Add(TTriangleKind kind);
  TCpuTriController* FController;
  bool FOpen = false;
};

class TCpuTriController : public TEffController {
 public:
  // One cell over the rectangle, which is also the clip rectangle.
  explicit TCpuTriController(const TRect& bounds);

  TEffTile* CreateTile(const TRect& bounds, TTileIndex index) override;
  void GetBounds(TRect& rect) override { rect = ClipRect; }

  TRect ClipRect;
  std::vector<TRecordedBatch> Batches;  // in drawing order, over all tiles
};

// Paints batches over canvas. Textured triangles sample texture (source points for the textured
// kinds, the drawn points for masks); the 3D kinds are projected as the screen projects a view
// of one unit per pixel: about the middle of view, from a camera at the view's height divided
// by the scene's projection constant tan(π/6) in front of the z = 0 plane. As on the screen,
// what comes nearer to the eye than a hundredth of that distance is cut off at that plane.
void PaintBatches(const std::vector<TRecordedBatch>& batches, const TCpuPicture* texture,
                  const TRect& view, TCpuPicture& canvas);

// One frame of a transition as the draw manager composes it, for any painter. drawBase(picture)
// lays the picture under the transition (0 the outgoing A, 1 the incoming B, -1 opaque black);
// drawThrough(picture) captures the picture and renders the filter once over it. The filter's
// time must be set. A push draws A slid back and then B over black; a flip draws the picture of
// its half over black; a swap draws both pictures over black, the one behind first (reversed
// flips and swaps take the other picture first); every other filter, and a reversed push, draws
// the incoming picture (the outgoing one when reversed) over the other.
void ComposeTransitionFrame(TDrawFilter& filter, const std::function<void(int picture)>& drawBase,
                            const std::function<void(int picture)>& drawThrough);

// The render calls of one frame as the owner makes them when only the geometry matters: a push
// renders the outgoing picture after ReverseSlide and then the incoming one, a swap renders
// once per picture, every other filter once.
void RenderFrameCalls(TDrawFilter& filter, TEffController* target);

}  // namespace kyv
