/*
 * Decodes a BMP stream at once and passes the picture through two owners, a system-bitmap wrapper
 * and then the store, while a null result or an exception from the reader ends in a decline.
 */
#include "image/store/SysBitmapLoader.h"

#include <array>

#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/codecs/qxBitmapLoader.h"

namespace kyv {

TRef<TBitmapStore> BmpImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                  const TLevelHookFactory& factory) {
  TLoaderStream input(stream, owns);
  TRef<TBitmapStore> store;
  try {
    TRef<TDirectBitmap> bitmap = ReadBmpFile(stream, true);
    if (bitmap) {
      KYV_ASSERT(dynamic_cast<TDirectBitmap*>(bitmap.Get()), "");
      // Each object takes over the reference handed to it.
      TRef<TSysDirectWrapper> wrapper =
          TRef<TSysDirectWrapper>::Adopt(new TSysDirectWrapper(bitmap.Get(), true));
      // The wrapper now holds this reference, so the local one is given up without a release;
      // otherwise the bitmap would be released twice.
      bitmap.Detach();
      store = MakeRef<TWrapperBitmapStore>(fileName, wrapper.Get(), true, factory);
      wrapper.Detach();
    }
  } catch (const std::exception&) {
    store.Reset();
  }
  if (!store) return input.Decline();
  return store;
}

void SysBitmapLoaderInitialization() {
  RegisterImageLoader(BmpImageLoader, {u".bmp", u".dib"});
}

}  // namespace kyv
