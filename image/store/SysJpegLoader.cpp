/*
 * Recognises a JPEG stream, parses its header and wraps the decoder in a store whose pixels are
 * decoded later, when a level is requested. JpegImageLoader works in two passes over the stream:
 * one for the header, then one from the file's start for the colour profile. Afterwards
 * LoadMipLevel asks DecodeLevel for a scaled picture, and DecodeLevel widens 8-bit results to 24
 * bits. Progress goes from the decoder through the store to the store's own callback.
 */
#include "image/store/SysJpegLoader.h"

#include <array>

#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"
#include "core/streams/qxStreamUtils.h"
#include "image/bitmaps/FastDIB.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"

namespace kyv {

namespace {

constexpr std::int64_t MaxJpegPictureSize = std::int64_t{1} << 28;

// Needed because the base-class initialiser already uses the pointer, before the constructor body
// could check it.
TJpegLoader* CheckedJpeg(TJpegLoader* jpeg) {
  KYV_ASSERT(jpeg, "");
  return jpeg;
}

}  // namespace

TJpegBitmapStore::TJpegBitmapStore(const std::u16string& fileName, TJpegLoader* jpeg,
                                   const TLevelHookFactory& factory)
    : TSysBitmapStore(fileName, CheckedJpeg(jpeg)->GetSize(), PixelFormatR8G8B8, factory),
      Jpeg(jpeg) {
  // A decode cannot be stopped, so the answer of the store's callback is not used.
  Jpeg->OnProgress = [this](TJpegLoader*, std::uint8_t, std::uint8_t percent, bool, const TRect&,
                            const std::u16string&) { Progress(percent * 0.01f); };
}

void TJpegBitmapStore::Dispose() {
  // The callback captures a bare pointer to this store, and someone else may still hold the
  // decoder, so it is cleared before the reference goes.
  if (Jpeg) Jpeg->OnProgress = nullptr;
  Jpeg.Reset();
  TSysBitmapStore::Dispose();
}

void TJpegBitmapStore::Progress(float fraction) {
  if (OnProgress.Assigned()) OnProgress(fraction);
}

void TJpegBitmapStore::LoadMipLevel(TMipLevel& level, std::int32_t index) {
  // For a deeper level the bitmap stays unset, which tells the base store to halve the level
  // above.
  if (index < 0 || index > 3) return;
  level.Bitmap = DecodeLevel(index);
  level.Owned = true;
  level.Index = index;
  Progress(1.0f);
}

TRef<TDibBitmap> TJpegBitmapStore::DecodeLevel(std::int32_t scale) {
  TRef<TDibBitmap> bitmap = Jpeg->Decode(static_cast<std::uint8_t>(scale));
  if (!bitmap || bitmap->Dib->BitCount() != 8) return bitmap;

  const std::int32_t width = bitmap->Width;
  const std::int32_t height = bitmap->Height;
  TRef<TDibBitmap> rgb = CreateDibBitmapSize(width, height, 24);
  KYV_ASSERT(rgb, "");
  const bool palette = Jpeg->PaletteCount > 0;
  for (std::int32_t y = 0; y < height; ++y) {
    // Widening reports the upper half of the range: with 100 rows, row 0 gives 0.5 and row 50
    // gives 0.75.
    Progress(0.5f + static_cast<float>(y) * 0.5f / static_cast<float>(height));
    const std::uint8_t* in = bitmap->View8(y);
    TFColor* out = rgb->View24(y);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t v = in[x];
      // Without a palette the byte is a grey value, so 200 becomes 200, 200, 200.
      out[x] = palette ? Jpeg->Palette[v] : TFColor{v, v, v};
    }
  }
  return rgb;
}

TRef<TColorProfile> ReadJpegProfile(TStream* stream, const std::u16string& name) {
  // The profile scan reads from the stream's start, so a file further into the stream is seen
  // through a window that begins with it.
  const std::int64_t position = stream->GetPosition();
  TRef<TStream> view(stream);
  const std::int64_t size = stream->GetSize();
  // At position 100 of a 1000-byte stream the window covers the last 900 bytes.
  if (position > 0 && size >= position)
    view = MakeRef<TPartialStream>(stream, position, size - position, false);
  return CreateColorProfile(ReadJpegIccProfile(view.Get()), name);
}

TRef<TBitmapStore> JpegImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                   const TLevelHookFactory& factory) {
  // Holds the caller's reference when owns is set: it is released on success or an exception, and
  // Decline hands it back.
  TLoaderStream input(stream, owns);
  std::uint8_t soi[2] = {};
  const bool isJpeg = stream->ReadData(soi, 2, 2) == 2 && soi[0] == 0xFF && soi[1] == 0xD8;
  if (!isJpeg) return input.Decline();
  stream->SetPosition(input.Start());

  auto jpeg = MakeRef<TJpegLoader>();
  jpeg->HighQuality = false;
  try {
    // The copy is sized from what the stream holds, not from this maximum.
    jpeg->LoadHeader(stream, 2147483647);
    const TSize size = jpeg->GetSize();
    // Multiplied in 64 bits, since 65535 by 65535 does not fit a signed 32-bit integer; 16384 by
    // 16384 is exactly the maximum and passes.
    if (size.cx <= 0 || size.cy <= 0 ||
        static_cast<std::int64_t>(size.cx) * size.cy > MaxJpegPictureSize)
      jpeg.Reset();
  } catch (const std::exception&) {
    jpeg.Reset();
  }
  if (!jpeg) return input.Decline();

  auto store = MakeRef<TJpegBitmapStore>(fileName, jpeg.Get(), factory);
  const std::int64_t after = stream->GetPosition();
  stream->SetPosition(input.Start());
  store->ColorProfile = ReadJpegProfile(stream, fileName);
  stream->SetPosition(after);
  return store;
}

void SysJpegLoaderInitialization() {
  const std::array<std::u16string, 4> extensions = {u".jpg", u".jpeg", u".jpe", u".jfif"};
  RegisterImageLoader(JpegImageLoader, extensions);
  RegisterColorProfileReader(ReadJpegProfile, extensions,
                             static_cast<std::int32_t>(extensions.size()));
}

}  // namespace kyv
