// The abstract frame source that every video and animated-picture decoder implements, the
// abstract YUV frame buffer the compositor implements on the GPU, and the hooks through which
// a file becomes a frame source (installed by the media subsystem at start-up).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "core/base/qxMonitors.h"
#include "core/containers/qxLists.h"

namespace kyv {

class TStream;
class TSysBitmap;
class TYUVImage;

// The parameters of an opened video as its frame source reports them.
struct TVideoParams {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  // 2 for 16:9, 1 for 4:3 (each within 0.001), else 0.
  std::uint8_t AspectClass = 0;
  std::uint8_t DecoderFlags[2] = {};
  double FrameRate = 0.0;
  std::int32_t RateNum = 0;
  std::int32_t RateDen = 0;
  std::uint8_t Flag = 0;
  std::int32_t DurationMs = 0;
  std::int32_t FrameCount = 0;
  std::u16string CodecClass;
  std::int32_t Extra = 0;
};

class TFrameSource : public TRefObject {
 public:
  // Frame objects the source keeps, owned; nil when it keeps none.
  TRef<TList> Frames;
  TVideoParams Params;
  // The picture of the last SeekFrame is an earlier one standing in for the frame asked for,
  // which cannot be decoded (a damaged or cut file): the last picture before the damage.
  bool PictureHeld = false;

  virtual bool SeekFrame(std::int32_t frame) = 0;
  // The name of the pixel format the source delivers.
  virtual std::u16string GetPixelFormatName();
  // Writes the current frame into the image's planes.
  virtual bool ReadFrameYUV(TYUVImage* target) = 0;
  virtual bool ReadFrameBitmap(TSysBitmap* target) = 0;
  virtual bool IsHardwareDecoding();

 protected:
  void Dispose() override;
};

// Plane kinds of TYUVImage.
constexpr std::int32_t YUVPlaneY = 0;
constexpr std::int32_t YUVPlaneU = 1;
constexpr std::int32_t YUVPlaneV = 2;
constexpr std::int32_t YUVPlaneGrey = 3;
constexpr std::int32_t YUVPlanePacked32 = 4;

// A frame arrives as plane 4 when Packed32, plane 3 when GreyOnly, else planes 0, 1 and 2.
// Sources write it from their decoding threads while the compositor reads on the GUI thread;
// the monitor serialises the two (held while a plane is out).
class TYUVImage : public qxMonitors::TMonitor {
 public:
  // Called with its data word when the image loses its content.
  struct TChangeEvent {
    using TCode = void (*)(void* data, TYUVImage* image);
    TCode Code = nullptr;
    void* Data = nullptr;
  };

  bool Packed32 = false;
  bool GreyOnly = false;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  // Set when the device textures were dropped: the frame must be written again. Whoever
  // refills the frame clears it.
  std::atomic<bool> Lost{false};
  TChangeEvent OnChange;

  TYUVImage(std::int32_t width, std::int32_t height);

  // Sets or clears Lost; OnChange hears of every change from clear to set.
  void SetLost(bool lost);

  // The plane's bitmap to write into; the monitor is held until EndPlane.
  virtual TSysBitmap* BeginPlane(std::int32_t kind) = 0;
  // Takes the written plane back.
  virtual bool EndPlane(std::int32_t kind, TSysBitmap* bitmap) = 0;
  // The frame is complete.
  virtual void EndFrame() = 0;
};

// (stream, owns, file name, two options passed through) → a source or nil. Creators form a
// chain: each one installed keeps the previous hook and hands it the files it does not take.
// Owns: the creator takes over the caller's reference.
using TFrameSourceCreator = TRef<TFrameSource> (*)(TStream* stream, bool owns,
                                                   const std::u16string& fileName, bool option1,
                                                   bool option2);
// Whether a file is to be opened as a frame source at all.
using TFrameSourceFilter = bool (*)(const std::u16string& fileName);

// Written only during start-up, then read without a lock.
extern TFrameSourceCreator FrameSourceCreatorHook;
extern TFrameSourceFilter FrameSourceFilterHook;

// The creator's answer; nil without a creator or for a file the filter refuses, and then an
// owned stream is released here, as a creator releases it when it cannot open the file.
TRef<TFrameSource> CreateFrameSource(TStream* stream, bool owns, const std::u16string& fileName,
                                     bool option1, bool option2);

}  // namespace kyv
