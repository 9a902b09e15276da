// GIF reading frame by frame (GIF87a and GIF89a). Frames are not composed: each bitmap has the
// frame's own size, and the caller places and times it from the reader's fields (logical screen,
// image descriptor, graphic control, loop count).
//
// Failures of a frame answer nil or false. A header that is not GIF, a minimum code size of 12
// or more, and the end of the stream inside an extension raise (EAssertionFailed,
// EStreamReadError).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TStream;
class TDirectBitmap;
class TCustomImageReader;

// stage: 0 start, 1 running, 2 end. Clearing continueReading stops the reader.
using TImageReaderProgress = std::function<void(
    TCustomImageReader* sender, std::uint8_t stage, std::uint8_t percent, bool redraw,
    const TRect& rect, const std::u16string& message, bool& continueReading)>;

class TCustomImageReader : public TRefObject {
 public:
  TImageReaderProgress OnProgress;

  // Calls OnProgress when assigned.
  virtual void Progress(std::uint8_t stage, std::uint8_t percent, bool redraw, const TRect& rect,
                        const std::u16string& message, bool& continueReading);
  virtual void ReadImage(TStream* stream, TRef<TDirectBitmap>& bitmap) = 0;
  virtual bool CheckFormat(TStream* stream) = 0;
};

// A colour table: colours as 0xAARRGGBB (in memory blue, green, red, alpha).
class TGifPalette : public TRefObject {
 public:
  std::vector<TColorARGB> Items;
  std::int32_t Count = 0;

  virtual void Clear();
  virtual void Add(TColorARGB color);
  // A negative count counts as 0; the items grow when needed.
  void SetCount(std::int32_t count);
};

// The 13 bytes at the start of the file, as stored.
struct TGifHeader {
  std::array<std::uint8_t, 13> Data{};

  std::string_view Signature() const { return {reinterpret_cast<const char*>(&Data[0]), 3}; }
  std::string_view Version() const { return {reinterpret_cast<const char*>(&Data[3]), 3}; }
  std::uint16_t ScreenWidth() const { return std::uint16_t(Data[6] | Data[7] << 8); }
  std::uint16_t ScreenHeight() const { return std::uint16_t(Data[8] | Data[9] << 8); }
  std::uint8_t Flags() const { return Data[10]; }
  std::uint8_t BackgroundIndex() const { return Data[11]; }
  std::uint8_t AspectRatio() const { return Data[12]; }
  bool HasGlobalTable() const { return Flags() & 0x80; }
  std::int32_t ColorResolution() const { return (Flags() >> 4 & 7) + 1; }
  std::int32_t TableBits() const { return Flags() & 7; }
};

// The 9 bytes after an image separator, as stored.
struct TGifImageDescriptor {
  std::array<std::uint8_t, 9> Data{};

  std::uint16_t Left() const { return std::uint16_t(Data[0] | Data[1] << 8); }
  std::uint16_t Top() const { return std::uint16_t(Data[2] | Data[3] << 8); }
  std::uint16_t Width() const { return std::uint16_t(Data[4] | Data[5] << 8); }
  std::uint16_t Height() const { return std::uint16_t(Data[6] | Data[7] << 8); }
  std::uint8_t Flags() const { return Data[8]; }
  bool HasLocalTable() const { return Flags() & 0x80; }
  bool Interlaced() const { return Flags() & 0x40; }
  std::int32_t TableBits() const { return Flags() & 7; }
};

// The 6 bytes after the graphic control label, as stored.
struct TGifGraphicControl {
  std::array<std::uint8_t, 6> Data{};

  std::uint8_t BlockSize() const { return Data[0]; }
  std::uint8_t Flags() const { return Data[1]; }
  std::int32_t Disposal() const { return Flags() >> 2 & 7; }
  bool UserInput() const { return Flags() & 2; }
  bool HasTransparency() const { return Flags() & 1; }
  // Hundredths of a second.
  std::uint16_t Delay() const { return std::uint16_t(Data[2] | Data[3] << 8); }
  std::uint8_t TransparentIndex() const { return Data[4]; }
};

class TGifReader : public TCustomImageReader {
 public:
  // A second image or a looping extension was found.
  bool Animated = false;
  // 1 without a looping extension; 0 loops for ever.
  std::int32_t LoopCount = 1;
  bool HasLoopBlock = false;
  TGifHeader Header;
  TGifImageDescriptor Descriptor;
  // The current frame's values; all 0 for a frame without a graphic control extension.
  TGifGraphicControl GraphicControl;
  bool HasTransparency = false;
  bool HasGraphicControl = false;
  // The current frame's indexes in stream order.
  std::vector<std::uint8_t> IndexBuffer;
  TRef<TGifPalette> LocalPalette;
  TRef<TGifPalette> GlobalPalette;
  TGifPalette* CurrentPalette = nullptr;  // one of the two
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool Interlaced = false;
  std::int32_t GlobalTableBits = 0;
  std::uint8_t TransparentIndex = 0;
  std::int32_t ColorResolution = 0;
  // The colour of the transparent entry before its alpha was cleared.
  TColorARGB SavedColor = 0;

  TGifReader();

  // True when the 13 bytes from the current position start a GIF87a or GIF89a file; the
  // position is put back.
  bool CheckFormat(TStream* stream) override;
  // From position 0: the header, the global colour table and the first frame (nil when it
  // cannot be read); looks ahead whether a second image follows and leaves the stream where the
  // second frame's blocks begin.
  void ReadImage(TStream* stream, TRef<TDirectBitmap>& bitmap) override;
  // The next frame; false at the trailer or when it cannot be read.
  bool ReadFrame(TStream* stream, TRef<TDirectBitmap>& bitmap);
  // Passes over the next frame without decoding it; false at the trailer or when the data ends.
  bool SkipFrame(TStream* stream);
  // Writes the decoded indexes through CurrentPalette (rows in interlace order when the frame
  // is interlaced).
  virtual bool WriteToBitmap(TDirectBitmap* bitmap);

 protected:
  void Dispose() override;

  // ',' (image separator), ';' (trailer, also at the end of the stream) or another byte that
  // introduces no block; extensions on the way are read or passed over.
  std::uint8_t NextBlock(TStream* stream, bool* atEnd = nullptr);
  // The descriptor's size, interlacing and transparency; false for a picture that is empty or
  // too large.
  bool PrepareFrame();
  void ReadGlobalPalette(TStream* stream, std::int32_t count);
  void ReadPalette(TStream* stream, TGifPalette* palette, std::int32_t count);
  bool DecodeLZW(TStream* stream);
  bool SkipImageData(TStream* stream);

 private:
  // Passes the extensions before the next image (keeping its graphic control) and reads its
  // descriptor; false at the trailer.
  bool NextImageDescriptor(TStream* stream);
  bool ReadFrameData(TStream* stream, TRef<TDirectBitmap>& bitmap);
  void RestoreTransparentColor();
  void ClearGraphicControl();

  // The palette whose entry PrepareFrame made transparent, and that entry.
  TGifPalette* FChangedPalette = nullptr;
  std::int32_t FChangedIndex = -1;
  // Data sub-blocks already read by SkipImageData: their stream position and length.
  std::array<std::uint8_t, 4096> FSkipBuffer{};
  std::int64_t FSkipStart = 0;
  std::int32_t FSkipCount = 0;
};

}  // namespace kyv
