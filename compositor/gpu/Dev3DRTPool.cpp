/*
 * Lends render-target textures and keeps the returned ones for reuse. A target on loan holds a
 * counted reference to its pool, while a free one is a plain pointer in FreeList that stands for
 * one count. Acquire and Release move that count between borrower and list, and a size change or
 * Dispose drops the free targets.
 */
#include "compositor/gpu/Dev3DRTPool.h"

#include "core/base/kvExceptions.h"
#include "core/text/qxBitUtils.h"

namespace kyv {

std::uint8_t RenderTargetKind(bool premultiplied, bool sixteenBit, bool thirdKind) {
  // Sixteen bits win over the other flags, and thirdKind matters only together with premultiplied.
  if (sixteenBit) return TextureKind::Target16;
  if (premultiplied) return thirdKind ? TextureKind::Target3 : TextureKind::Target2;
  return TextureKind::Target1;
}

// --- targets ---

TRenderTargetTexture::TRenderTargetTexture(T3DScreen* screen, const TSize& size, bool premultiplied,
                                           bool sixteenBit, bool thirdKind)
    : TCustomTexture(screen) {
  Uploaded = true;
  SetSize(size.cx, size.cy);
  SetKind(RenderTargetKind(premultiplied, sixteenBit, thirdKind));
  SetPremultiplied(premultiplied);
}

void TRenderTargetTexture::Dispose() {
  Pool.Reset();
  TCustomTexture::Dispose();
}

// --- pool ---

TRenderTargetManager::TRenderTargetManager(bool premultiplied, bool sixteenBit, bool thirdKind)
    : FreeList(MakeRef<TList>()),
      Premultiplied(premultiplied),
      SixteenBit(sixteenBit),
      ThirdKind(thirdKind) {}

void TRenderTargetManager::SetSize(std::int32_t width, std::int32_t height) {
  const TSize size{static_cast<std::int32_t>(NextPowerOfTwo(static_cast<std::uint32_t>(width))),
                   static_cast<std::int32_t>(NextPowerOfTwo(static_cast<std::uint32_t>(height)))};
  // With 1000 × 600 both sides become 1024, so going on to 1000 × 700 keeps the free targets.
  if (size.cx == Size.cx && size.cy == Size.cy) return;
  // Targets on loan keep the old size and would fail the size check in Release, so they must be
  // back before this.
  Clear();
  Size = size;
}

TRef<TRenderTargetTexture> TRenderTargetManager::Acquire(T3DScreen* screen) {
  TRef<TRenderTargetTexture> target;
  if (FreeList->Count() > 0)
    target = TRef<TRenderTargetTexture>::Adopt(
        static_cast<TRenderTargetTexture*>(FreeList->Extract(FreeList->Count() - 1)));
  else
    target = MakeRef<TRenderTargetTexture>(screen, Size, Premultiplied, SixteenBit, ThirdKind);
  target->Pool = TRef<TRenderTargetManager>(this);
  target->CreateDeviceTexture();
  return target;
}

void TRenderTargetManager::Release(TRef<TRenderTargetTexture> target) {
  if (!target) return;
  KYV_ASSERT(target->Size.cx == Size.cx && target->Size.cy == Size.cy, "");
  KYV_ASSERT(target->Premultiplied == Premultiplied, "");
  // The target's reference may be the last one on this pool.
  TRef<TRenderTargetManager> self(this);
  // A free target still counting its pool would form a cycle with FreeList, and neither would be
  // destroyed.
  target->Pool.Reset();
  FreeList->Add(static_cast<TRefObject*>(target.Detach()));
}

void TRenderTargetManager::Clear() {
  // Detached first, so that a target's Dispose never sees a half-cleared list.
  while (FreeList->Count() > 0)
    SafeFree(static_cast<TRefObject*>(FreeList->Extract(FreeList->Count() - 1)));
}

void TRenderTargetManager::Dispose() {
  Clear();
  FreeList.Reset();
  TRefObject::Dispose();
}

}  // namespace kyv
