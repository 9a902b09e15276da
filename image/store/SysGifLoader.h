// The GIF loaders: the first frame of a file, or every frame composed into one wide bitmap (a
// frame atlas: cell i holds frame i as the animation shows it), with a tiles tag that gives the
// cell size, the frame times and the loop count.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/SysImage.h"

namespace kyv {

class TGifReader;
class TStream;

// The largest atlas, in pixels (200 MiB at 4 bytes per pixel); frames beyond it are not read,
// nor frames whose own pixels, added to those of the frames before, would pass it.
inline constexpr std::int64_t MaxGifAtlasPixels = 50 * 1024 * 1024;

// One decoded frame while an atlas is built, with the reader's values for it.
class TImgStore : public TRefObject {
 public:
  // Left, top, width, height from the frame's image descriptor.
  std::array<std::uint16_t, 4> FrameRect{};
  std::uint8_t DescriptorFlags = 0;
  // Block size, packed byte, 16-bit delay of the frame's graphic control extension.
  std::array<std::uint8_t, 4> Control{};
  // The transparent colour index and the byte after it.
  std::uint16_t TransparentIndex = 0;
  TRef<TDirectBitmap> Bitmap;

  // Fills the values from the reader's current frame and takes the bitmap.
  TImgStore(const TGifReader& reader, TRef<TDirectBitmap> bitmap);
  std::int32_t Disposal() const { return Control[1] >> 2; }
};

// The delay of the reader's current frame in milliseconds; 50 for a delay of 0.
std::int32_t GifFrameDelay(const TGifReader& reader);

// Nil when the stream does not start with a GIF signature (position put back) or when the first
// frame cannot be read (position left where the reader stopped). With atlas set and an animated
// file, the store holds the frame atlas and a TTilesTag.
// Owns: takes over the caller's reference, as every TImageLoaderFunc does.
TRef<TBitmapStore> LoadGifImage(TStream* stream, const std::u16string& fileName, bool owns,
                                const TLevelHookFactory& factory, bool atlas);
TRef<TBitmapStore> GifImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                  const TLevelHookFactory& factory);
TRef<TBitmapStore> GifFirstFrameLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                       const TLevelHookFactory& factory);
TRef<TBitmapStore> GifAtlasLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                  const TLevelHookFactory& factory);

// Registers ".gif", ".gif_first_frame" and ".gif|framesatlas", in this order.
void SysGifLoaderInitialization();

}  // namespace kyv
