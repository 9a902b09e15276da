// The PNG loader: parses the file into a PNG object when loading and turns it into level 0 on
// first request; deeper levels are halved. Also the reader of a PNG file's embedded profile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/base/TRef.h"
#include "image/codecs/SysPng.h"
#include "image/store/SysImage.h"

namespace kyv {

class TColorProfile;
class TStream;

class TPngBitmapStore : public TSysBitmapStore {
 public:
  // Held until level 0 has been decoded.
  std::unique_ptr<TPNGObject> Png;

  // Takes over png (asserted).
  TPngBitmapStore(const std::u16string& fileName, std::unique_ptr<TPNGObject> png,
                  const TLevelHookFactory& factory);

  // Level 0 only. A picture that cannot be converted becomes a blank bitmap (all bytes 0) of
  // the store's size and format, and one log line names the file and the error.
  void LoadMipLevel(TMipLevel& level, std::int32_t index) override;

 protected:
  void Dispose() override;
};

// Accepts streams that the PNG reader loads with a size of 1 to 2^28 pixels and a pixel format.
// Owns: takes over the caller's reference, as every TImageLoaderFunc does.
TRef<TBitmapStore> PngImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                  const TLevelHookFactory& factory);
// The embedded ICC profile of the PNG file at the stream's position, or nil.
TRef<TColorProfile> ReadPngProfile(TStream* stream, const std::u16string& name);

// Registers the loader and the profile reader for ".png".
void SysPngLoaderInitialization();

}  // namespace kyv
