// Common tools of the FFmpeg users: the cached pixel-format converter over swscale, frames into
// bitmaps and into GPU video images, error texts, dictionary look-ups, decoder names, display
// aspect classes and pixel formats with alpha.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "media/ffmpeg/kvFFLoad.h"

namespace kyv {

class TSysBitmap;
class TYUVImage;

struct TFFSize {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool operator==(const TFFSize&) const = default;
};

// A frame's eight data pointers followed by its eight line sizes (AVFrame's data and linesize).
struct TFFFramePlanes {
  std::uint8_t* Data[8] = {};
  int LineSize[8] = {};
};

// Converts pictures into one destination pixel format; the swscale context is made again only
// when the source format or the size changes.
class TFFVideoFormatConvertor : public TRefObject {
 public:
  std::uint8_t* OwnBuffer = nullptr;
  std::int32_t OwnBufferSize = 0;
  std::int32_t Flags = 0;
  SwsContext* Context = nullptr;
  std::int32_t LastSourceFormat = -1;
  TFFSize LastSize;
  std::uint8_t* Planes[8] = {};
  int Strides[8] = {};
  TFFSize Size;
  std::int32_t DestFormat;

  TFFVideoFormatConvertor(std::int32_t destFormat, std::int32_t flags);

  // The converter writes into its own memory of the size's picture.
  bool AllocBuffer(TFFSize size);
  // The caller supplies the destination planes with SetPlane.
  void SetExternalSize(TFFSize size);
  void SetPlane(std::int32_t index, std::uint8_t* plane, std::int32_t stride);
  bool Scale(const TFFFramePlanes& source, std::int32_t sourceFormat);

 protected:
  void Dispose() override;
};

// Into a 24-bit (BGR) or 32-bit (BGRA) bitmap of the frame's size; the converter is made on
// first use.
bool ConvertFrameToBitmap24(TSysBitmap* bitmap, const TFFFramePlanes* planes,
                            std::int32_t frameFormat, TRef<TFFVideoFormatConvertor>& converter);
bool ConvertFrameToBitmap32(TSysBitmap* bitmap, const TFFFramePlanes* planes,
                            std::int32_t frameFormat, TRef<TFFVideoFormatConvertor>& converter);
// Fills the image's planes (three YUV 4:2:0 planes, the packed 32-bit plane or the grey plane).
bool FillYUVImage(TYUVImage* image, const TFFFramePlanes* planes, std::int32_t frameFormat,
                  TRef<TFFVideoFormatConvertor>& converter);

// The text of an FFmpeg error code, after "name: " when a name is given.
std::u16string FFErrorText(const std::u16string& name, std::int32_t code);
std::u16string FFDictValue(const AVDictionary* dictionary, const std::u16string& key,
                           const std::u16string& defaultValue);
// The decoder's display name, upper-cased ("H.264", "MPEG2", "MPEG4").
std::u16string FFDecoderName(const AVCodecContext* decoder);
std::u16string FFDecoderNameOf(AVCodecID codecId);
// In the video parameters' codes: 2 for 16:9, 1 for 4:3 (each within 0.001), else 0.
std::int32_t ClassifyAspect(float aspect);
bool HasAlphaPixelFormat(std::int32_t format);
double FFToDouble(AVRational value);
// The 16-bit (5-6-5) grey value of an 8-bit luma byte, in video range.
std::uint16_t GreyTableEntry(std::uint8_t luma);

}  // namespace kyv
