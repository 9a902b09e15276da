// Video frames on the GPU: the decoder writes each frame straight into locked device textures
// of a T3DYUV, either as an 8-bit luma plane and a chroma texture holding U and V side by side
// (4:2:0), as one 32-bit colour texture, or, where the device cannot run the video shaders, as a
// grey picture of the luma.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "device3d/Dev3DApp2.h"
#include "image/store/qxVideoSource.h"

namespace kyv {

class T3DYUV;

// A texture of a video image. The decoder writes the content, so there is nothing to upload;
// losing the device texture marks the image lost so that the frame is written again.
class TVideoFrameTexture : public TCustomTexture {
 public:
  T3DYUV* Owner = nullptr;  // not counted: the image owns its textures

  TVideoFrameTexture(T3DScreen* screen, std::int32_t width, std::int32_t height, std::uint8_t kind);
  void ReleaseDeviceObjects() override;
  // Replaces the padded size of the padding rule (before the device texture is made).
  void SetPaddedSize(std::int32_t width, std::int32_t height);
  // A new device texture starts out zeroed; the lost flag brings the real frame.
  void UpdateContent(TBitmap* bitmap) override;
};

// The Y plane, one 8-bit channel that the shaders read as alpha.
class TVideoTexture : public TVideoFrameTexture {
 public:
  TVideoTexture(T3DScreen* screen, std::int32_t width, std::int32_t height)
      : TVideoFrameTexture(screen, width, height, TextureKind::OneChannel) {}
};

// The luma as a 16-bit grey picture.
class TGrayScaleTexture : public TVideoFrameTexture {
 public:
  TGrayScaleTexture(T3DScreen* screen, std::int32_t width, std::int32_t height)
      : TVideoFrameTexture(screen, width, height, TextureKind::Color16) {}
};

// The frame as 32-bit colour, or the chroma of a planar frame: U in red, V in green, so that one
// filtered read gives both (the software rasteriser's cost is per read, and two one-channel
// reads cost almost twice one of four channels).
class TRGBATexture : public TVideoFrameTexture {
 public:
  TRGBATexture(T3DScreen* screen, std::int32_t width, std::int32_t height)
      : TVideoFrameTexture(screen, width, height, TextureKind::Plain) {}
};

// Plane indices of BeginPlane and EndPlane: the YUVPlane constants of the base (0 Y, 1 U, 2 V,
// 3 grey, 4 colour). The decoder thread locks and unlocks planes; the GUI thread prepares and
// draws; the monitor serialises the calls and LockCount tells how many planes are out.
class T3DYUV : public TYUVImage {
 public:
  static constexpr std::int32_t PlaneCount = 5;
  // How long Detach waits for the decoder to hand its planes back before it lets go anyway.
  static inline std::uint32_t DetachTimeoutMs = 2000;  // tests shorten it

  TRef<TVideoTexture> PlaneY;
  TRef<TRGBATexture> PlaneUV;
  TRef<TRGBATexture> RgbaTexture;
  TRef<TGrayScaleTexture> GrayTexture;
  // Planes locked for writing; guarded by the monitor.
  std::int32_t LockCount = 0;
  // The region a lock covers: min(size + 8, next power of two of the size) per dimension.
  std::int32_t PaddedWidth = 0, PaddedHeight = 0;
  // Called when the image is disposed; the draw manager forgets the image there. Read, called
  // and cleared under ReleaseLock only.
  TMethodHook<T3DYUV*> OnRelease;

  // One lock for the release callbacks of every image. An owner that ends holds it while it
  // detaches its images: a release that found its callback set has then finished calling it,
  // one that comes later finds it cleared, and every image the owner still lists stays alive
  // (its release waits here before it does anything else).
  static std::mutex& ReleaseLock();

  // Luma and chroma textures when the engine runs the video shaders on the screen's monitor and the
  // frames are not 32-bit colour; else the colour texture for colour frames; else the grey texture.
  T3DYUV(T3DScreen* screen, std::int32_t width, std::int32_t height, bool rgba);

  TSysBitmap* BeginPlane(std::int32_t kind) override;
  bool EndPlane(std::int32_t kind, TSysBitmap* bitmap) override;
  // The planes reach the device at every unlock, so a finished frame needs nothing more.
  void EndFrame() override {}

  // Makes sure every texture has its device texture (GUI thread).
  void PreparePlanes();
  // Waits (bounded) until no plane is locked, then drops the textures and the release
  // callback (the caller holds ReleaseLock, unless it is the image's own end). A plane still out
  // after the time-out stays writable: its memory belongs to its locked bitmap, and EndPlane
  // then answers false.
  void Detach();

  // The texture behind a plane index (U and V share one), nil when the image has none there.
  TCustomTexture* PlaneTexture(std::int32_t index) const;
  // The (width, height) of a plane's content: the frame size, halved for U and V.
  TSize PlaneContentSize(std::int32_t index) const;

 protected:
  void Dispose() override;

 private:
  // The bitmap handed out per plane and the device texture it was locked on (not owned: only
  // compared, so that a plane locked before a device change is not written into another
  // texture).
  std::array<TRef<TBitmap>, PlaneCount> FLocked;
  std::array<T3DTexture*, PlaneCount> FLockedOn{};
  // The U and V planes as the decoder writes them, one byte a pixel; they reach the chroma
  // texture together once both of a frame are in (guarded by the monitor).
  std::array<TRef<TSysBitmap>, 2> FChroma;
  std::uint8_t FChromaWritten = 0;  // bit 0 U, bit 1 V

  bool UploadChroma();
};

// Repeats the last content column into the columns to its right and the last content row into
// the rows below, so that filtered sampling at the picture's right and bottom edges reads edge
// pixels. One byte per pixel.
void PadPlane(TSysBitmap* bitmap, std::int32_t contentWidth, std::int32_t contentHeight);

// min(size + 8, next power of two not below size).
std::int32_t VideoPaddedSize(std::int32_t size);

}  // namespace kyv
