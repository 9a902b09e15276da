// The transition effecter of a screen: it owns the render targets that hold the pictures taking
// part in a transition, captures a picture into its capture target, and gives the transitions a
// tile controller whose one tile turns every triangle they draw into vertices textured with
// that picture.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "compositor/gpu/Dev3DRTPool.h"
#include "compositor/transitions/qxTriController.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"

namespace kyv {

class T3DScreen;
class TVertexBuffer;
class TCustomD3DEffecter;

// Draws into the current render target; the rectangle is the visible part of the target in the
// screen's pixel coordinates (an inverted sentinel rectangle when nothing is visible).
using TEffecterCallback = std::function<void(const TRect& clip)>;

// The rectangle handed on when nothing of a target is visible.
constexpr TRect EmptyClipSentinel{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

// The blocks of one rectangle copy on their way through the 256 × 256 staging texture: each
// block gets a place in the staging texture's free corner, and the batch is flushed (one copy
// into the staging texture, one back) when the next block does not fit or 20 are recorded.
struct TCopyBatch {
  using TFlush = std::function<void(const TRect* sources, const TRect* places,
                                    const TRect* destinations, std::int32_t count)>;

  explicit TCopyBatch(TFlush flush) : Flush(std::move(flush)) {}
  void AddBlock(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t dx,
                std::int32_t dy);
  void FlushBlocks();
  // Cuts the region into blocks of at most 256 × 256, band by band, and flushes what remains.
  void CopyRegion(std::int32_t srcX, std::int32_t srcY, std::int32_t width, std::int32_t height,
                  std::int32_t dstX, std::int32_t dstY);

  TFlush Flush;
  std::int32_t FreeWidth = 256;
  std::int32_t FreeHeight = 256;
  std::int32_t Count = 0;
  TRect Sources[20];
  TRect Places[20];
  TRect Destinations[20];
};

class TD3DTriTile : public TEffTile {
 public:
  TD3DTriTile(TEffController* controller, const TRect& bounds, TTileIndex index);

  void BeginDraw(bool textured, bool modulate) override;
  void DrawTriangles(const TPointInfo* points) override;
  void DrawColoredTriangles(const TPointInfo* points, const TColorARGB* colors) override;
  void DrawTexturedTriangles(const TPointInfo* source, const TPointInfo* dest) override;
  void DrawColoredTexturedTriangles3D(const T3DPointInfo* positions,
                                      const TColorARGB* colors) override;
  void DrawTexturedTriangles3D(const TPointInfo* source, const T3DPointInfo* positions) override;
  void EndDraw() override;

  TCustomD3DEffecter* Effecter = nullptr;  // not owned
  TVertexBuffer* Batch = nullptr;          // the effecter's, while a drawing is open

 private:
  void AddTextured(const TPointInfo* source, const T3DPoint* positions);
  // Adds a textured triangle, unless the drawing knows the span of the source that can change
  // the screen (see TCustomD3DEffecter::SourceSpan) and the triangle samples nothing of it.
  void AddReaching(const T3DPoint* positions, const TFloatPoint* uv, const std::uint32_t* colors);

  bool Cut = false;  // Span holds for the open drawing
  TFloatRect Span;
  // The parts of the drawing's triangles that sample the span, whose pixels alone can change.
  std::vector<T3DPoint> Reach;
};

class TD3DTriController : public TEffController {
 public:
  explicit TD3DTriController(TCustomD3DEffecter* effecter) : Effecter(effecter) {}

  TEffTile* CreateTile(const TRect& bounds, TTileIndex index) override;
  void GetBounds(TRect& rect) override;

  TCustomD3DEffecter* Effecter = nullptr;  // not owned; nil once the effecter is gone
};

class TCustomD3DEffecter : public TRefObject {
 public:
  static constexpr std::int32_t StagingSize = 256;
  static constexpr std::int32_t MaxCopyBlocks = 20;

  T3DScreen* Screen = nullptr;                // not owned
  TRenderTargetManager* SlidePool = nullptr;  // the draw manager's layer pool, not owned
  TRef<TRenderTargetManager> CapturePool;
  TRect DrawRect;
  TRect ClipRect;
  TRef<TVertexBuffer> TexturedBatch;
  TRef<TVertexBuffer> PlainBatch;
  TRef<TD3DTriController> Controller;
  TRef<TRenderTargetTexture> TargetA;  // the capture target or the outgoing slide
  TRef<TRenderTargetTexture> TargetB;  // the incoming slide
  TRef<TRenderTargetTexture> Staging;  // made by the first rectangle copy and kept
  std::uint8_t Toggle = 0;             // 1: RenderSlide draws into TargetB
  // Tiles leave out the textured triangles that sample nothing of SourceSpan; off, they draw every
  // triangle (the same pixels, for comparison).
  bool CutTiles = true;

  TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* slidePool);

  // Sizes the capture pool to the rectangle and lays a grid of one cell over it.
  virtual void SetBounds(const TRect& rect);
  void SetClipRect(const TRect& rect) { ClipRect = rect; }

  // both: the two slide targets from the slide pool; otherwise the capture target.
  void AcquireTargets(bool both);
  void ReleaseTargets();
  // Draws one slide into the current slide target, cleared to transparent black.
  void RenderSlide(const TEffecterCallback& callback);
  void ToggleTarget() { Toggle = Toggle ? 0 : 1; }
  // 0: TargetA, 1: TargetB; any other index is a caller's fault.
  TRenderTargetTexture* GetSlideTarget(std::int32_t index);

  // Draws a picture into the capture target at its pixel positions on the screen and hands
  // back the controller that maps it. extendEdges duplicates the last column and row drawn, so
  // that filtered sampling at the picture's right and bottom edges never reaches the clear
  // colour.
  TEffController* CaptureLayer(const TEffecterCallback& callback, bool extendEdges);
  void ExtendEdges(TRenderTargetTexture* target, const TRect& rect);
  // Copies a rectangle of the target to another place of it through the staging texture (a
  // surface cannot be copied onto itself).
  void CopyRegion(TRenderTargetTexture* target, std::int32_t srcX, std::int32_t srcY,
                  std::int32_t width, std::int32_t height, std::int32_t dstX, std::int32_t dstY);

  // The batches the tiles draw through; only one tile draws at a time.
  TVertexBuffer* BeginTileBatch(bool textured);
  // The texels of the capture target whose linear samples can hold more than its transparent
  // clear, unbounded towards an edge near which clamped sampling repeats written texels. Outside
  // it every sample is the clear colour with alpha 0, which the capture's straight-alpha draws
  // blend to exactly the screen's own pixel, so tiles need not draw there. False when unknown.
  bool SourceSpan(TFloatRect& span);
  // Draws what the batch holds, only round the points when there are any (see SourceSpan).
  void EndTileBatch(TVertexBuffer* batch, const std::vector<T3DPoint>* reach = nullptr);

 protected:
  void Dispose() override;
};

}  // namespace kyv
