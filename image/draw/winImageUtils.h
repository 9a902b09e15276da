// Turning an image into a DIB of a wanted size for controls that show pictures through GDI:
// the picture is scaled to fit a box with its aspect kept, either composed onto an opaque
// background in 24 bits or kept with its alpha in 32 bits.
#pragma once

#include <cstdint>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"
#include "image/bitmaps/FastDIB.h"

namespace kyv {

class TImage;

// The largest size with the source's aspect that fits into the maximum (sides rounded to
// nearest, ties to even). A source with an empty side gives (0, 0).
TSize FitSize(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t maxWidth,
              std::int32_t maxHeight);

// A new DIB (one reference for the caller) holding the image fitted into the box, or nil for a
// nil image, when the store yields no bitmap or when the DIB gets no memory. A box side below 1
// is an assertion failure.
// With keepSmall a picture smaller than the fitted size keeps its own size. Pictures without
// alpha, and with opaque set all pictures, come as 24-bit DIBs (alpha composed over the
// background); otherwise as 32-bit DIBs with straight alpha, fully transparent pixels holding
// the background's colour.
TRef<TFastDIB> ImageToFastDIB(TImage* image, std::int32_t maxWidth, std::int32_t maxHeight,
                              const TFColor& background, bool keepSmall, bool opaque);

}  // namespace kyv
