/*
 * Parses a PNG stream into an object and converts it to a bitmap when level 0 is first requested.
 * PngImageLoader declines what does not parse or has no usable size or format, then goes back to
 * the start of the file to read the colour profile. The store keeps the parsed object until
 * LoadMipLevel has used it once; from then on the bitmap in the level cache is the only copy of
 * the picture.
 */
#include "image/store/SysPngLoader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "image/codecs/SysPngUtils.h"
#include "image/color/qxColorProfile.h"

namespace kyv {

namespace {

constexpr std::int64_t MaxPngPictureSize = std::int64_t{1} << 28;

TSize CheckedPngSize(const std::unique_ptr<TPNGObject>& png) {
  KYV_ASSERT(png, "");
  return {png->GetWidth(), png->GetHeight()};
}

// The base constructor's arguments are evaluated in no fixed order, so this may run before
// CheckedPngSize and has to bear a null png itself.
TPixelFormat* StorePngFormat(const std::unique_ptr<TPNGObject>& png) {
  return png ? PngPixelFormat(png.get(), false) : nullptr;
}

// Clears row by row through ScanLines and only the pixel bytes, so it relies on no particular
// distance between rows.
void ZeroBitmap(TSysBitmap* bitmap) {
  const auto rowBytes = static_cast<std::size_t>(bitmap->Width) * bitmap->BytesPerPixel();
  for (std::int32_t y = 0; y < bitmap->Height; ++y) std::memset(bitmap->ScanLines[y], 0, rowBytes);
}

}  // namespace

TPngBitmapStore::TPngBitmapStore(const std::u16string& fileName, std::unique_ptr<TPNGObject> png,
                                 const TLevelHookFactory& factory)
    : TSysBitmapStore(fileName, CheckedPngSize(png), StorePngFormat(png), factory),
      Png(std::move(png)) {}

void TPngBitmapStore::Dispose() {
  Png.reset();
  TSysBitmapStore::Dispose();
}

void TPngBitmapStore::LoadMipLevel(TMipLevel& level, std::int32_t index) {
  // Leaving the level without a bitmap makes the base store build it by halving.
  if (index != 0 || !Png) return;
  TRef<TSysBitmap> bitmap;
  bool ok = false;
  std::string error = "the pixels do not convert";
  try {
    bitmap = CreateSysBitmap(Png->GetWidth(), Png->GetHeight(), PngPixelFormat(Png.get(), false));
    // The PNG object goes right after, so its image memory leaves row by row as converted.
    ok = bitmap && PngToBitmap(Png.get(), bitmap.Get(), true);
  } catch (const std::exception& e) {
    ok = false;
    error = e.what();
  }
  Png.reset();
  if (!ok) {
    LogWrite(u"PNG decoding failed: " + Params.FileName + u": " + LoaderMessageText(error));
    // Size and format come from Params because the PNG object is already gone, and the failed
    // bitmap may be null or half filled.
    bitmap = CreateSysBitmap(Params.Size.cx, Params.Size.cy, Params.PixelFormat);
    KYV_ASSERT(bitmap, "");
    ZeroBitmap(bitmap.Get());
  }
  level.Bitmap = std::move(bitmap);
  level.Owned = true;
  level.Index = 0;
}

TRef<TColorProfile> ReadPngProfile(TStream* stream, const std::u16string& name) {
  return CreateColorProfile(ReadPngIccProfile(stream), name);
}

TRef<TBitmapStore> PngImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                  const TLevelHookFactory& factory) {
  TLoaderStream input(stream, owns);
  auto png = std::make_unique<TPNGObject>();
  try {
    png->LoadFromStream(stream);
    const std::int64_t width = png->GetWidth();
    const std::int64_t height = png->GetHeight();
    if (width <= 0 || height <= 0 || width * height > MaxPngPictureSize ||
        !PngPixelFormat(png.get(), false))
      png.reset();
  } catch (const std::exception&) {
    png.reset();
  }
  if (!png) return input.Decline();

  auto store = MakeRef<TPngBitmapStore>(fileName, std::move(png), factory);
  const std::int64_t after = stream->GetPosition();
  stream->SetPosition(input.Start());
  store->ColorProfile = ReadPngProfile(stream, fileName);
  // The profile pass has moved the stream, so it goes back to where parsing the picture left it.
  stream->SetPosition(after);
  return store;
}

void SysPngLoaderInitialization() {
  const std::array<std::u16string, 1> extensions = {u".png"};
  RegisterImageLoader(PngImageLoader, extensions);
  RegisterColorProfileReader(ReadPngProfile, extensions, 1);
}

}  // namespace kyv
