/*
 * Writes the 54 header bytes and then the pixel rows, in one pass without seeking.
 * SaveBitmapToFile opens the file and hands its stream to SaveBitmapToStream, which makes its
 * checks before the first byte goes out and then picks the element type from the pixel size.
 * WriteBitmapRows chooses where the rows come from, and WriteRows sets their order and padding.
 * Write errors pass through as exceptions until SaveBitmapToFile turns them into a logged false.
 */
#include "player/base/qxBitmapSaver.h"

#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

#include "core/base/TRef.h"
#include "core/logs/kvLog.h"
#include "core/os/kvFileStream.h"
#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxBitmap.h"
#include "platform/os/WinFile.h"

namespace kyv {

namespace {

constexpr std::uint32_t FileHeaderSize = 14;
constexpr std::uint32_t InfoHeaderSize = 40;
// 14 + 40 = 54: the pixels follow the headers directly, with no colour table or masks between.
constexpr std::uint32_t PixelDataOffset = FileHeaderSize + InfoHeaderSize;

// A short write is the stream's write error, as for its typed writers.
void WriteAll(TStream* stream, const void* buffer, std::int32_t count) {
  if (stream->Write(buffer, count, 0, count) != count) throw EStreamWriteError();
}

// Writes the typed rows of width elements, bottom row first, each followed by its padding.
template <class TElem, class TGetRow>
void WriteRows(TStream* stream, std::int32_t width, std::int32_t height, std::int32_t padding,
               TGetRow getRow) {
  static constexpr std::array<std::uint8_t, 4> Zeros{};
  // The cast loses nothing, since SaveBitmapToStream has refused rows longer than a 32-bit signed
  // count.
  const auto rowBytes = static_cast<std::int32_t>(width * sizeof(TElem));
  for (std::int32_t y = height - 1; y >= 0; --y) {
    const TElem* row = getRow(y);
    // A bitmap of width 0 has no row bytes, and its row pointer is not used.
    if (rowBytes > 0) WriteAll(stream, row, rowBytes);
    if (padding > 0) WriteAll(stream, Zeros.data(), padding);
  }
}

template <class TElem>
void WriteBitmapRows(TBitmap* bitmap, TStream* stream, std::int32_t padding) {
  const std::int32_t w = bitmap->Width;
  const std::int32_t h = bitmap->Height;
  // Direct and system bitmaps lend their rows in place; another kind has its pixels copied out row
  // by row.
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
    // The discarded branches are not instantiated, so the lambda's result type fits just the row
    // table of this element size.
    const auto& rows = [&]() -> const TBitmapRows<TElem>& {
      if constexpr (sizeof(TElem) == 2)
        return direct->Rows16;
      else if constexpr (sizeof(TElem) == 3)
        return direct->Rows24;
      else
        return direct->Rows32;
    }();
    WriteRows<TElem>(stream, w, h, padding, [&](std::int32_t y) { return rows[y].data(); });
  } else if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) {
    WriteRows<TElem>(stream, w, h, padding, [&](std::int32_t y) -> const TElem* {
      if constexpr (sizeof(TElem) == 2)
        return sys->View16(y);
      else if constexpr (sizeof(TElem) == 3)
        return sys->View24(y);
      else
        return sys->View32(y);
    });
  } else {
    // One buffer serves all rows: each fetch overwrites it, which works because WriteRows writes a
    // row out before asking for the next.
    std::vector<TElem> row(static_cast<std::size_t>(w));
    WriteRows<TElem>(stream, w, h, padding, [&](std::int32_t y) {
      if constexpr (sizeof(TElem) == 2)
        bitmap->GetPixels16(row, 0, 0, y, w);
      else if constexpr (sizeof(TElem) == 3)
        bitmap->GetPixels24(row, 0, 0, y, w);
      else
        bitmap->GetPixels32(row, 0, 0, y, w);
      return row.data();
    });
  }
}

}  // namespace

bool SaveBitmapToStream(TBitmap* bitmap, TStream* stream) {
  if (!bitmap || !stream || !bitmap->PixelFormat) return false;
  const std::int32_t bits = bitmap->PixelFormat->BitsPerPixel;
  const std::int32_t bytesPerPixel = bitmap->BytesPerPixel();
  // Also refuses formats whose storage differs from their depth, such as 24 bits kept in 4 bytes.
  // The switch below can therefore take its default as 4 bytes.
  if ((bits != 16 && bits != 24 && bits != 32) || bytesPerPixel * 8 != bits) return false;
  if (bitmap->Width < 0 || bitmap->Height < 0) return false;

  const std::int64_t pixelBytes = static_cast<std::int64_t>(bitmap->Width) * bytesPerPixel;
  // Rounds up to a multiple of 4: 5 pixels of 3 bytes are 15 bytes, and (15 + 3) with the low two
  // bits cleared gives 16.
  const std::int64_t rowSize = (pixelBytes + 3) & ~std::int64_t{3};
  const std::int64_t imageSize = rowSize * bitmap->Height;
  // The header's sizes are 32-bit: a larger picture cannot be described, and a file with
  // wrapped sizes would be read back wrong.
  if (imageSize + PixelDataOffset > std::numeric_limits<std::uint32_t>::max() ||
      rowSize > std::numeric_limits<std::int32_t>::max())
    return false;

  stream->WriteWord(0x4D42);  // "BM"
  // The whole file's size: 5 by 2 pixels at 24 bits give 54 + 2 * 16 = 86.
  stream->WriteUInt32(static_cast<std::uint32_t>(PixelDataOffset + imageSize));
  // Two reserved 16-bit fields, written as one zero.
  stream->WriteUInt32(0);
  stream->WriteUInt32(PixelDataOffset);
  stream->WriteUInt32(InfoHeaderSize);
  stream->WriteInt32(bitmap->Width);
  stream->WriteInt32(bitmap->Height);  // positive: bottom row first
  stream->WriteWord(1);
  stream->WriteWord(static_cast<std::uint16_t>(bits));
  stream->WriteUInt32(0);  // uncompressed
  stream->WriteUInt32(static_cast<std::uint32_t>(imageSize));
  for (int i = 0; i < 4; ++i) stream->WriteUInt32(0);  // resolutions, colours used, important

  // From 0 to 3, so the four bytes of Zeros suffice.
  const auto padding = static_cast<std::int32_t>(rowSize - pixelBytes);
  switch (bytesPerPixel) {
    case 2:
      WriteBitmapRows<std::uint16_t>(bitmap, stream, padding);
      break;
    case 3:
      WriteBitmapRows<TFColor>(bitmap, stream, padding);
      break;
    default:
      WriteBitmapRows<TFColorA>(bitmap, stream, padding);
      break;
  }
  return true;
}

bool SaveBitmapToFile(TBitmap* bitmap, const std::u16string& fileName) {
  try {
    auto stream = MakeRef<TFileStream>(fileName, win::GENERIC_WRITE,
                                       static_cast<std::uint8_t>(win::FILE_SHARE_READ),
                                       static_cast<std::uint8_t>(win::CREATE_ALWAYS));
    // A refused bitmap raises nothing: the answer is false without a log line, and the file has
    // already been created.
    const bool ok = SaveBitmapToStream(bitmap, stream.Get());
    // Closed inside the try, so that a standard exception raised here also ends as a logged false.
    stream->Close();
    return ok;
  } catch (const std::exception& e) {
    // The caller only learns "not saved"; the reason goes to the log.
    std::u16string reason;
    // Converting the message may itself throw; the inner try keeps that from escaping and still
    // lets the file name be logged.
    try {
      reason = UTF8ToUTF16(e.what());
    } catch (const std::exception&) {
      reason = u"(message not readable)";
    }
    GetLog()->Write(u"SaveBitmapToFile: " + fileName + u": " + reason);
    return false;
  }
}

}  // namespace kyv
