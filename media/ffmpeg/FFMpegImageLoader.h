// Still images in the formats the image library does not decode itself (TIFF and WebP for the
// player), decoded through FFmpeg as a one-frame video: the first frame becomes level 0 of a
// wrapper store. Without the FFmpeg libraries, or when the file does not decode, the loader
// declines so that the next loader registered for the extension can try.
#pragma once

#include <span>
#include <string>

#include "core/base/TRef.h"
#include "image/store/qxImage.h"

namespace kyv {

class TStream;

// Registers FFMpegImageLoad for the extensions ("tif", ".tiff", ... : the registry normalises
// them).
void RegisterFFMpegImageExtensions(std::span<const std::u16string> extensions);

// The first frame in "A8R8G8B8" when its pixel format has alpha, else in "R8G8B8". Declines
// (nil, the stream back at its start, the caller's reference untouched) when the libraries are
// missing, the file does not open or decode, or the frame has no size or cannot be held (more
// than 2^28 pixels). Owns: as every TImageLoaderFunc; the position is not put back when a store
// is answered.
TRef<TBitmapStore> FFMpegImageLoad(TStream* stream, const std::u16string& fileName, bool owns,
                                   const TLevelHookFactory& factory);

}  // namespace kyv
