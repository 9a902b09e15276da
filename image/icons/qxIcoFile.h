// Windows icon (".ico") and cursor (".cur") files read from a stream: the header, the
// directory of images and any one image, a PNG file or an icon DIB (colour rows and an AND
// mask). The main operation picks the image that best fits a wanted size and, when the chosen
// image is much larger, hands out a smaller mip level of it.
//
// File layout, little-endian, offsets from the start of the ICO data: reserved (2, 0), type
// (2: 1 icon, 2 cursor), count (2, at least 1), count 16-byte directory entries, the images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

class TStream;
class TImage;

// One directory entry exactly as stored.
struct TIcoEntry {
  std::uint8_t Width = 0;   // 0 stands for 256
  std::uint8_t Height = 0;  // 0 stands for 256
  std::uint8_t ColorCount = 0;
  std::uint8_t Reserved = 0;
  std::uint16_t Planes = 0;    // the hot spot's x in a cursor file
  std::uint16_t BitCount = 0;  // the hot spot's y in a cursor file
  std::uint32_t BytesInRes = 0;
  std::uint32_t ImageOffset = 0;
};
using TIconDynArray = std::vector<TIcoEntry>;

class TIcoFile : public TRefObject {
 public:
  // Kept for the caller; the reader does not use it.
  std::u16string Name;
  // With OwnsStream the reader holds the caller's reference and releases it in Dispose;
  // otherwise it only borrows the stream.
  TStream* Stream = nullptr;
  bool OwnsStream = false;
  // Where the ICO data begins; image offsets count from here.
  std::int64_t StartPos = 0;
  bool IsCursor = false;
  // 0 for a stream that is not an icon or cursor file.
  std::int32_t Count = 0;
  TIconDynArray Entries;

  // Reads the header and the directory from the stream's position. A nil stream is an
  // assertion failure; a stream that ends inside the directory raises its read error (an
  // owned stream is released first). Owns: the file takes over the caller's reference.
  TIcoFile(TStream* stream, bool ownsStream, const std::u16string& name);

  // The entry's image; nil when neither the PNG nor the DIB reader accepts it.
  TRef<TImage> GetImage(std::int32_t index);
  // An entry is short when it is narrower and lower than wanted, covering otherwise. The first
  // covering entry is taken and replaced by a later one that is narrower, or lower, or has a
  // higher bit count; without any, the same among the short entries with wider, taller or a
  // higher bit count. With useMipLevels a chosen image of at least twice the wanted size in
  // both directions gives the deepest such mip level of it instead. A wanted size below 1
  // counts as 1. Nil for an empty file.
  TRef<TImage> GetBestImage(std::int32_t wantW, std::int32_t wantH, bool useMipLevels);

 protected:
  void Dispose() override;

 private:
  void ReadDirectory();
};

}  // namespace kyv
