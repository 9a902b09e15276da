// The JPEG loader: keeps the file in memory and decodes levels 0 to 3 directly at 1, 1/2, 1/4
// and 1/8 scale, so a picture shown small is never decoded at full size; every level is 24-bit
// "R8G8B8", greyscale pictures included. Also the reader of a JPEG file's embedded profile.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "image/codecs/qxJpegPas.h"
#include "image/store/SysImage.h"

namespace kyv {

class TColorProfile;
class TDibBitmap;
class TStream;

class TJpegBitmapStore : public TSysBitmapStore {
 public:
  TRef<TJpegLoader> Jpeg;

  // The store owns jpeg (asserted) and relays its progress as fractions.
  TJpegBitmapStore(const std::u16string& fileName, TJpegLoader* jpeg,
                   const TLevelHookFactory& factory);

  void LoadMipLevel(TMipLevel& level, std::int32_t index) override;
  // The picture at 1/2^scale, always 24 bits.
  TRef<TDibBitmap> DecodeLevel(std::int32_t scale);

 protected:
  void Dispose() override;

 private:
  void Progress(float fraction);
};

// Accepts streams that start with FF D8 and whose header gives a size of 1 to 2^28 pixels.
// Owns: takes over the caller's reference, as every TImageLoaderFunc does.
TRef<TBitmapStore> JpegImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                   const TLevelHookFactory& factory);
// The embedded ICC profile of the JPEG file at the stream's position, or nil.
TRef<TColorProfile> ReadJpegProfile(TStream* stream, const std::u16string& name);

// Registers the loader and the profile reader for ".jpg", ".jpeg", ".jpe", ".jfif".
void SysJpegLoaderInitialization();

}  // namespace kyv
