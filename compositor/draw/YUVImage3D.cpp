#include "compositor/draw/YUVImage3D.h"

#include <algorithm>
#include <cstring>

#include "core/base/SysLock.h"
#include "core/logs/kvLog.h"
#include "core/text/qxBitUtils.h"

namespace kyv {

namespace {

// Holds the image's monitor for a scope.
class TMonitorGuard {
 public:
  explicit TMonitorGuard(qxMonitors::TMonitor* monitor) : FMonitor(monitor) { FMonitor->Lock(); }
  ~TMonitorGuard() { FMonitor->Unlock(); }
  TMonitorGuard(const TMonitorGuard&) = delete;
  TMonitorGuard& operator=(const TMonitorGuard&) = delete;

 private:
  qxMonitors::TMonitor* FMonitor;
};

bool IsChromaPlane(std::int32_t index) {
  return index == YUVPlaneU || index == YUVPlaneV;
}

}  // namespace

std::int32_t VideoPaddedSize(std::int32_t size) {
  if (size <= 0) return 0;
  return std::min<std::int64_t>(std::int64_t(size) + 8,
                                NextPowerOfTwo(static_cast<std::uint32_t>(size)));
}

void PadPlane(TSysBitmap* bitmap, std::int32_t contentWidth, std::int32_t contentHeight) {
  if (!bitmap) return;
  const std::int32_t w = std::min(contentWidth, bitmap->Width);
  const std::int32_t h = std::min(contentHeight, bitmap->Height);
  if (w < 1 || h < 1) return;
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* row = bitmap->View8(y);
    std::memset(row + w, row[w - 1], std::size_t(bitmap->Width - w));
  }
  // Whole rows, padding included: the filtered read at the picture's bottom-right corner reaches
  // the block right of and below the content, which would otherwise keep an earlier frame's or
  // another texture's bytes.
  const std::uint8_t* last = bitmap->View8(h - 1);
  for (std::int32_t y = h; y < bitmap->Height; ++y)
    std::memcpy(bitmap->View8(y), last, std::size_t(bitmap->Width));
}

// --- textures ---

TVideoFrameTexture::TVideoFrameTexture(T3DScreen* screen, std::int32_t width, std::int32_t height,
                                       std::uint8_t kind)
    : TCustomTexture(screen) {
  Uploaded = true;
  SetSize(width, height);
  SetKind(kind);
}

void TVideoFrameTexture::SetPaddedSize(std::int32_t width, std::int32_t height) {
  ReleaseDeviceObjects();
  PaddedSize = {width, height};
  TexelScaleX = width > 0 ? 1.0 / width : 0;
  TexelScaleY = height > 0 ? 1.0 / height : 0;
}

void TVideoFrameTexture::ReleaseDeviceObjects() {
  TCustomTexture::ReleaseDeviceObjects();
  if (Owner) Owner->SetLost(true);
}

void TVideoFrameTexture::UpdateContent(TBitmap* bitmap) {
  auto* sys = dynamic_cast<TSysBitmap*>(bitmap);
  if (!sys) return;
  const std::size_t bytes = std::size_t(sys->Width) * sys->PixelFormat->BytesPerPixel;
  for (std::int32_t y = 0; y < sys->Height; ++y) std::memset(sys->View8(y), 0, bytes);
}

// --- the image ---

T3DYUV::T3DYUV(T3DScreen* screen, std::int32_t width, std::int32_t height, bool rgba)
    : TYUVImage(width, height) {
  KYV_ASSERT(screen != nullptr, "T3DYUV needs a screen");
  KYV_ASSERT(width > 0 && height > 0, "T3DYUV needs a frame size");
  Packed32 = rgba;
  PaddedWidth = VideoPaddedSize(width);
  PaddedHeight = VideoPaddedSize(height);
  T3DEngine* engine = Get3DEngine();
  const std::int32_t monitor = screen->MonitorIndex;
  const bool videoShaders =
      engine && engine->EngineKind(monitor) != 0 && engine->SupportsVideo(monitor);
  if (videoShaders && !rgba) {
    PlaneY = MakeRef<TVideoTexture>(screen, width, height);
    PlaneUV = MakeRef<TRGBATexture>(screen, width / 2, height / 2);
    // The video shaders read both textures at the luma's texture coordinates, so the chroma
    // texture must be exactly half the luma texture; the padding rule alone breaks that below
    // 64 pixels (32 is its minimum) and for sizes just above a power of two.
    PlaneUV->SetPaddedSize(PlaneY->PaddedSize.cx / 2, PlaneY->PaddedSize.cy / 2);
    GreyOnly = false;
  } else if (rgba) {
    RgbaTexture = MakeRef<TRGBATexture>(screen, width, height);
    GreyOnly = false;
  } else {
    GrayTexture = MakeRef<TGrayScaleTexture>(screen, width, height);
    GreyOnly = true;
  }
  for (std::int32_t i = 0; i < PlaneCount; ++i) {
    auto* texture = static_cast<TVideoFrameTexture*>(PlaneTexture(i));
    if (!texture) continue;
    texture->Owner = this;
    texture->CreateDeviceTexture();
  }
}

TCustomTexture* T3DYUV::PlaneTexture(std::int32_t index) const {
  switch (index) {
    case YUVPlaneY:
      return PlaneY.Get();
    case YUVPlaneU:
    case YUVPlaneV:
      return PlaneUV.Get();
    case YUVPlaneGrey:
      return GrayTexture.Get();
    case YUVPlanePacked32:
      return RgbaTexture.Get();
    default:
      return nullptr;
  }
}

TSize T3DYUV::PlaneContentSize(std::int32_t index) const {
  if (IsChromaPlane(index)) return {Width / 2, Height / 2};
  return {Width, Height};
}

TSysBitmap* T3DYUV::BeginPlane(std::int32_t kind) {
  KYV_ASSERT(kind >= 0 && kind < PlaneCount, "T3DYUV plane index out of range");
  TMonitorGuard guard(this);
  TCustomTexture* texture = PlaneTexture(kind);
  // A plane that is already out is not handed out twice.
  if (!texture || !texture->DeviceTexture || FLocked[kind]) return nullptr;
  TRect rect{0, 0, PaddedWidth, PaddedHeight};
  if (IsChromaPlane(kind)) rect = {0, 0, PaddedWidth / 2, PaddedHeight / 2};
  // The lock must fit the device texture: where half the padded width exceeds the chroma
  // texture (a width just above a power of two), the padding is cut at the texture's edge.
  rect.right = std::min(rect.right, texture->PaddedSize.cx);
  rect.bottom = std::min(rect.bottom, texture->PaddedSize.cy);
  if (IsChromaPlane(kind)) {
    TRef<TSysBitmap>& plane = FChroma[kind - YUVPlaneU];
    if (!plane || plane->Width != rect.right || plane->Height != rect.bottom)
      plane = CreateSysBitmap(rect.right, rect.bottom, PixelFormatA8);
    FLocked[kind] = plane;
    FLockedOn[kind] = texture->DeviceTexture.Get();
    ++LockCount;
    return plane.Get();
  }
  T3DSurface* surface = texture->DeviceTexture->GetSurface(0);
  if (!surface) return nullptr;
  TRef<TBitmap> bitmap = surface->LockRect(rect, 0);
  auto* sys = dynamic_cast<TSysBitmap*>(bitmap.Get());
  if (!sys) return nullptr;
  FLocked[kind] = bitmap;
  FLockedOn[kind] = texture->DeviceTexture.Get();
  ++LockCount;
  return sys;
}

bool T3DYUV::EndPlane(std::int32_t kind, TSysBitmap* bitmap) {
  KYV_ASSERT(kind >= 0 && kind < PlaneCount, "T3DYUV plane index out of range");
  TMonitorGuard guard(this);
  KYV_ASSERT(LockCount >= 1 && FLocked[kind] && FLocked[kind].Get() == bitmap,
             "T3DYUV.EndPlane without a locked plane");
  TRef<TBitmap> locked = std::move(FLocked[kind]);
  T3DTexture* lockedOn = FLockedOn[kind];
  FLockedOn[kind] = nullptr;
  --LockCount;
  if (kind <= YUVPlaneV) {
    TSize content = PlaneContentSize(kind);
    PadPlane(bitmap, content.cx, content.cy);
  }
  TCustomTexture* texture = PlaneTexture(kind);
  // The device texture went away meanwhile (device change, Detach): the frame is dropped with
  // its bitmap and the lost flag brings the next one.
  if (!texture || !texture->DeviceTexture || texture->DeviceTexture.Get() != lockedOn) return false;
  if (IsChromaPlane(kind)) {
    FChromaWritten |= kind == YUVPlaneU ? 1 : 2;
    return FChromaWritten != 3 || UploadChroma();
  }
  T3DSurface* surface = lockedOn->GetSurface(0);
  return surface && surface->UnlockRect(locked);
}

bool T3DYUV::UploadChroma() {
  FChromaWritten = 0;
  const TSysBitmap* u = FChroma[0].Get();
  const TSysBitmap* v = FChroma[1].Get();
  if (!u || !v || u->Width != v->Width || u->Height != v->Height) return false;
  T3DSurface* surface = PlaneUV->DeviceTexture->GetSurface(0);
  if (!surface) return false;
  TRef<TBitmap> bitmap = surface->LockRect({0, 0, u->Width, u->Height}, 0);
  auto* uv = dynamic_cast<TSysBitmap*>(bitmap.Get());
  if (!uv) return false;
  // Blue, green, red, alpha in memory: U is read as red, V as green.
  for (std::int32_t y = 0; y < u->Height; ++y) {
    const std::uint8_t* us = u->View8(y);
    const std::uint8_t* vs = v->View8(y);
    std::uint8_t* row = uv->View8(y);
    for (std::int32_t x = 0; x < u->Width; ++x, row += 4) {
      row[0] = 0;
      row[1] = vs[x];
      row[2] = us[x];
      row[3] = 255;
    }
  }
  return surface->UnlockRect(bitmap);
}

void T3DYUV::PreparePlanes() {
  TMonitorGuard guard(this);
  for (std::int32_t i = 0; i < PlaneCount; ++i)
    if (TCustomTexture* texture = PlaneTexture(i)) texture->CreateDeviceTexture();
}

void T3DYUV::Detach() {
  TMonitorGuard guard(this);
  // The decoder's unlock takes the monitor, which the sleep gives up; bounded so that a
  // decoder that never hands its plane back cannot hang the GUI thread.
  const std::uint32_t start = MillisecondsSinceStart();
  while (LockCount > 0 && MillisecondsSinceStart() - start < DetachTimeoutMs) SleepUnlocked(1);
  if (LockCount > 0)
    GetLog()->WriteInt(u"Video image detached with locked planes: ", LockCount, u"");
  for (std::int32_t i = 0; i < PlaneCount; ++i)
    if (auto* texture = static_cast<TVideoFrameTexture*>(PlaneTexture(i))) texture->Owner = nullptr;
  PlaneY.Reset();
  PlaneUV.Reset();
  GrayTexture.Reset();
  RgbaTexture.Reset();
  OnRelease = {};
}

std::mutex& T3DYUV::ReleaseLock() {
  static std::mutex lock;
  return lock;
}

void T3DYUV::Dispose() {
  {
    // Read and called in one hold: the owner cannot end between the two.
    std::lock_guard<std::mutex> guard(ReleaseLock());
    if (OnRelease.Assigned()) OnRelease(this);
    OnRelease = {};
  }
  Detach();
  for (auto& locked : FLocked) locked.Reset();
  TYUVImage::Dispose();
}

}  // namespace kyv
