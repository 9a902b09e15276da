// Pools of equal render-target textures: every off-screen layer of the compositor is borrowed
// from one and given back within the frame, so targets are made only while the number of
// layers in use at once grows or after a resize.
#pragma once

#include <cstdint>

#include "core/base/TRef.h"
#include "core/containers/qxLists.h"
#include "device3d/Dev3DApp2.h"

namespace kyv {

class TRenderTargetManager;

class TRenderTargetTexture : public TCustomTexture {
 public:
  // The pool that lent the target while it is checked out; nil while it lies in a free list.
  // Counted, so that a borrower can always give the target back to the pool it came from.
  TRef<TRenderTargetManager> Pool;

  TRenderTargetTexture(T3DScreen* screen, const TSize& size, bool premultiplied, bool sixteenBit,
                       bool thirdKind);
  // A render target has nothing to upload.
  void UpdateContent(TBitmap*) override {}

 protected:
  // A checked-out target whose last reference goes is destroyed like any other: it never
  // reached the free list, so the pool cannot keep it.
  void Dispose() override;
};

class TRenderTargetManager : public TRefObject {
 public:
  TRef<TList> FreeList;  // one reference per entry
  TSize Size;
  bool Premultiplied = false;
  bool SixteenBit = false;
  bool ThirdKind = false;

  TRenderTargetManager(bool premultiplied, bool sixteenBit, bool thirdKind);

  // Rounds each dimension up to a power of two; a different size drops the free targets.
  void SetSize(std::int32_t width, std::int32_t height);
  // The most recently returned free target, or a new one; the caller owns the reference.
  TRef<TRenderTargetTexture> Acquire(T3DScreen* screen);
  // Takes over the caller's reference; nil does nothing.
  void Release(TRef<TRenderTargetTexture> target);
  void Clear();

 protected:
  void Dispose() override;
};

// The texture kind of the targets of a pool with these flags.
std::uint8_t RenderTargetKind(bool premultiplied, bool sixteenBit, bool thirdKind);

}  // namespace kyv
