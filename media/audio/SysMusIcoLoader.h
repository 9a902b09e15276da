// Pictures for music files: wherever a file is shown as a picture, a music file gets the
// built-in page-with-a-note picture with the file's extension written across its lower part.
// The file's content is never read; one store per extension is shared while it is in use.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/SysImage.h"

namespace kyv {

class TImage;
class TStream;
class TSysDirectWrapper;

// Size of the picture, both sides.
constexpr std::int32_t MusicIconSize = 256;
// Height of the written extension, and its distance from the picture's bottom edge.
constexpr std::int32_t MusicIconCaptionHeight = 50;
constexpr std::int32_t MusicIconCaptionBottom = 21;
// Colour of the written extension (opaque grey 98, 98, 98).
constexpr TColorARGB MusicIconCaptionColor = 0xFF626262;

class TMusIcoStore : public TSysBitmapStore {
 public:
  // The cache slot this store occupies.
  std::int32_t Slot = -1;
  // Own handle over the built-in picture.
  TRef<TImage> Icon;

  TMusIcoStore(const std::u16string& fileName, const TLevelHookFactory& factory);

  // Level 0 is the picture with the caption, built on the first request and kept; the other
  // levels are left to halving.
  void LoadMipLevel(TMipLevel& level, std::int32_t index) override;

 protected:
  void Dispose() override;

 private:
  TRef<TSysDirectWrapper> FPicture;
};

// The loader registered for the music extensions. Owns: as every TImageLoaderFunc; the stream
// is never read, and released when handed over.
TRef<TBitmapStore> SysMusIcoLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                   const TLevelHookFactory& factory);

// Writes the caption over the picture (A8R8G8B8): centred, MusicIconCaptionHeight pixels high,
// its bottom MusicIconCaptionBottom pixels above the picture's bottom. Nothing is written when
// no text can be made (no vectorizer, an empty caption).
void DrawMusicIcon(TDirectBitmap* picture, const std::u16string& caption);

// Registers the loader for "mp3", "wma", "ogg", "wav", "m4a" and "flac".
void SysMusIcoLoaderInitialization();

}  // namespace kyv
