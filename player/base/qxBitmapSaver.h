// Writes a bitmap as an uncompressed BMP file (the form a printed slide is handed over in).
#pragma once

#include <string>

namespace kyv {

class TBitmap;
class TStream;

// Headers and rows (bottom row first, each padded with zeros to a multiple of 4 bytes) of a
// bitmap of 16, 24 or 32 bits per pixel, in its own byte order. False, writing nothing, for a
// nil bitmap or stream, another pixel size, or a picture too large for the format's 32-bit
// sizes. A failing stream raises its write error.
bool SaveBitmapToStream(TBitmap* bitmap, TStream* stream);
// Creates the file anew (shared for reading) and writes it as above; false on any failure, in
// which case a file that was created may be left empty or incomplete.
bool SaveBitmapToFile(TBitmap* bitmap, const std::u16string& fileName);

}  // namespace kyv
