// The BMP and DIB loader: decodes the whole file while loading (the zero-alpha fix always on)
// and serves it through a wrapper store.
#pragma once

#include <string>

#include "core/base/TRef.h"
#include "image/store/SysImage.h"

namespace kyv {

class TStream;

// Accepts what the BMP reader reads (pictures of 1 to 2^28 pixels); a reader error declines.
// Owns: takes over the caller's reference, as every TImageLoaderFunc does.
TRef<TBitmapStore> BmpImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                  const TLevelHookFactory& factory);

// Registers the loader for ".bmp", ".dib".
void SysBitmapLoaderInitialization();

}  // namespace kyv
