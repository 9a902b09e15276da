// JPEG decoding through libjpeg: a loader that keeps one JPEG file in memory, reads its size
// and decodes it at 1, 1/2, 1/4 or 1/8 scale into a DIB with progress reports, and the marker
// scan that collects a JPEG file's embedded ICC profile.
//
// Every fatal library error, and every file this decoder will not read (other than one, three
// or four components, pictures above JpegMaxPixels), raises the assertion failure
// "JPEG error #<code>" with the library's message code; library warnings are ignored, so a
// truncated file decodes as far as its data goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"
#include "image/codecs/qxjstream.h"

namespace kyv {

class TStream;
class TDibBitmap;

// The largest picture decoded, in pixels of the full-size image; larger ones and pictures with
// a zero side are refused before any pixel memory is made.
inline constexpr std::int64_t JpegMaxPixels = std::int64_t{1} << 28;

// One JPEG file held in memory with the size its header gives.
class TJPEGData : public TRefObject {
 public:
  std::unique_ptr<TJStream> Stream;
  std::int32_t Height = 0;
  std::int32_t Width = 0;

 protected:
  void Dispose() override;
};

class TJpegLoader;

// Progress stages.
inline constexpr std::uint8_t JpegProgressStart = 0;
inline constexpr std::uint8_t JpegProgressRunning = 1;
inline constexpr std::uint8_t JpegProgressEnd = 2;

// (sender, stage, percent 0..100, redraw, rows decoded since the last report, message: always
// empty).
using TJpegProgressEvent =
    std::function<void(TJpegLoader* sender, std::uint8_t stage, std::uint8_t percent, bool redraw,
                       const TRect& rect, const std::u16string& message)>;

struct TJpegDefaults {
  std::uint8_t Scale;
  bool Smoothing;
  bool HighQuality;
};
inline constexpr TJpegDefaults JpegDefaults{0, true, false};

class TJpegLoader : public TRefObject {
 public:
  // Never nil; replaced by every LoadHeader.
  TRef<TJPEGData> Data;
  // Grey levels of the last decode of a greyscale file (blue, green, red).
  TFColor Palette[256]{};
  // Entries of Palette in use; 0 when the last decode produced no colour map.
  std::int32_t PaletteCount = 0;
  TJpegProgressEvent OnProgress;
  // The decoded picture is 1/2^Scale of the stored size in each direction, rounded up.
  std::uint8_t Scale = JpegDefaults.Scale;
  // Block smoothing of progressive files in their early passes.
  bool Smoothing = JpegDefaults.Smoothing;
  // Off: fast integer inverse DCT, one-pass quantisation with ordered dither.
  bool HighQuality = JpegDefaults.HighQuality;

  TJpegLoader();

  // Copies the rest of the stream (at most maxCount bytes, never more than the stream holds)
  // into memory and reads the picture's size from its header. Raises the JPEG error on a file
  // the library refuses; an empty rest leaves the size 0 × 0.
  void LoadHeader(TStream* stream, std::int32_t maxCount);
  // (width, height) of the last LoadHeader; 0 × 0 before one succeeded.
  TSize GetSize() const;
  // A 24-bit DIB bitmap in blue, green, red for colour files (CMYK and YCCK files converted),
  // an 8-bit one whose bytes index Palette for greyscale files; first row = top row of the
  // picture. scale above 3 counts as 3. Raises the JPEG error on a fatal library error.
  TRef<TDibBitmap> Decode(std::uint8_t scale);

  void NewData();
  void DoProgress(std::uint8_t stage, std::uint8_t percent, bool redraw, const TRect& rect,
                  const std::u16string& message);

 protected:
  void Dispose() override;
};

// The embedded ICC profile of a JPEG stream (read from position 0): the "ICC_PROFILE" APP2
// segments before the first scan, joined in their sequence order; empty when there is none,
// when its pieces do not form one complete sequence, or for streams above 100 MiB. Malformed
// markers are logged and end the scan. The stream's position is left where the scan stopped.
std::vector<std::uint8_t> ReadJpegIccProfile(TStream* stream);

}  // namespace kyv
