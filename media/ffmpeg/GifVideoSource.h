// Animated GIFs as frame sources: RGBA pictures on a fixed time grid (one step per shortest
// frame delay). The file is scanned once without decoding; every tenth frame's composed picture
// is kept when first built, so that any frame is rebuilt from the nearest kept picture with at
// most nine decodes, and frames read in order cost one decode each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "image/store/qxVideoSource.h"

namespace kyv {

class TStream;
class TBitmap;
class TDirectBitmap;
class TGifReader;

// What the scan keeps of one GIF frame.
class TGifFrameData : public TRefObject {
 public:
  // The composed picture of the screen at this frame; only for key frames, once built.
  TRef<TDirectBitmap> KeyBitmap;
  // For a key frame disposed "to previous": the screen as it was before this frame was drawn,
  // which the next frame shows again inside this frame's rectangle. Kept with KeyBitmap.
  TRef<TDirectBitmap> KeyUnderlay;
  std::uint16_t Left = 0;
  std::uint16_t Top = 0;
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint8_t DescriptorFlags = 0;
  std::uint8_t ControlFlags = 0;
  // Hundredths of a second.
  std::uint16_t Delay = 0;
  std::uint16_t TransparentIndex = 0;
  bool IsKeyFrame = false;
  // The previous frame's disposal method; -1 for the first frame.
  std::int32_t PrevDisposal = -1;
  // The previous frame's rectangle (right and bottom exclusive); empty for the first frame.
  TRect PrevRect{};
  // The last frame restored to background before the latest restore-to-previous; -1 until one.
  std::int32_t RestoreIndex = -1;
  // Where the next frame's blocks begin.
  std::int64_t DataPos = 0;

  std::int32_t Disposal() const { return ControlFlags >> 2; }
  // Milliseconds; a delay of 0 plays as 50 ms.
  std::int32_t DelayMs() const { return Delay == 0 ? 50 : Delay * 10; }
};

class TGifVideoSource : public TFrameSource {
 public:
  TStream* Stream = nullptr;  // owned when OwnsStream
  bool OwnsStream = false;
  TRef<TGifReader> Reader;
  bool IsGif = false;
  std::int32_t ScreenWidth = 0;
  std::int32_t ScreenHeight = 0;
  std::vector<TRef<TGifFrameData>> GifFrames;
  // The last picture delivered, GIF frame LastRendered.
  TRef<TDirectBitmap> Canvas;
  std::int32_t LastRendered = 0;
  // The screen before GIF frame UnderlayFor (disposed "to previous") was drawn; -1: none.
  TRef<TDirectBitmap> Underlay;
  std::int32_t UnderlayFor = -1;
  std::u16string FileName;
  // In steps of the time grid.
  std::int32_t FrameIndex = 0;
  // The file's loop count (0: for ever), the shortest delay and the sum of all, in ms.
  std::int32_t LoopCount = 1;
  std::int32_t MinDelay = 1000;
  std::int64_t TotalTime = 0;

  TGifVideoSource(TStream* stream, bool ownsStream, const std::u16string& fileName);

  // Reads the frame list; false for a file that is no animated GIF or cannot be read.
  bool Scan();
  // The GIF frame shown at the grid position FrameIndex.
  std::int32_t GifFrameAtIndex() const;
  // Composes GIF frame n into a 32-bit target of at least the screen's size (24-bit targets
  // take the colours); false when a frame on the way cannot be decoded.
  bool RenderGifFrame(std::int32_t n, TBitmap* target);

  bool SeekFrame(std::int32_t index) override;
  bool ReadFrameYUV(TYUVImage* image) override;
  bool ReadFrameBitmap(TSysBitmap* bitmap) override;

 protected:
  void Dispose() override;

 private:
  bool ScanFrames();
  bool RenderFrame(std::int32_t n, TRef<TDirectBitmap>& result, TRef<TDirectBitmap>& nextUnder);
  bool NeedsUnderlay(std::int32_t n) const;
  TRef<TDirectBitmap> UnderlayAfter(std::int32_t n, TDirectBitmap* src, TDirectBitmap* under);
  TRef<TDirectBitmap> ReadGifFrame(std::int32_t j);
  TRef<TDirectBitmap> BuildKeyFrames(std::int32_t from, std::int32_t to);
  TRef<TDirectBitmap> NewScreen() const;
};

// GIF reading and composing on the picture level. Dst holds the frame drawn on a transparent
// screen, Src the picture before it; Under, the screen before the previous frame was drawn, is
// needed only after a frame disposed "to previous" with no background restore before it.
void ApplyGifFrame(const TGifFrameData& frame, TDirectBitmap* dst, TDirectBitmap* src,
                   TDirectBitmap* under = nullptr);

// ".gif" files become GIF sources (nil when not animated or unreadable, an owned stream then
// released); other files go to the creator installed before.
TRef<TFrameSource> GifVideoSourceCreator(TStream* stream, bool ownsStream,
                                         const std::u16string& fileName, bool allowHardware,
                                         bool allowThreads);
// True for ".gif"; other files as the filter installed before says (true without one).
bool GifVideoSourceFilter(const std::u16string& fileName);

// Puts the GIF creator and filter in front of those installed (the video creator's).
void GifVideoSourceInitialization();

}  // namespace kyv
