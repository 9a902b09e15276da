/*
 * Holds the process-wide format pointers and the two look-up hooks, and starts the bitmap units.
 * Pointers and hooks are null until start-up: InitBitmapUnits runs the units' initializers in a
 * fixed order, and InitNamedPixelFormats resolves each name through PixelFormatByNameHook, which
 * must be assigned by then.
 */
#include "image/bitmaps/qxPixelFormat.h"

#include <mutex>

#include "image/bitmaps/FastDIB.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/SysBitmapAlphaUtils.h"
#include "image/bitmaps/SysPixelFormat.h"
#include "image/bitmaps/qxBitmap.h"

namespace kyv {

TPixelFormatByNameFunc PixelFormatByNameHook = nullptr;
TPixelConverterFunc PixelConverterHook = nullptr;

TPixelFormat* PixelFormatY8 = nullptr;
TPixelFormat* PixelFormatA8 = nullptr;
TPixelFormat* PixelFormatR8G8B8 = nullptr;
TPixelFormat* PixelFormatB8G8R8 = nullptr;
TPixelFormat* PixelFormatA8R8G8B8 = nullptr;
TPixelFormat* PixelFormatA8B8G8R8 = nullptr;
TPixelFormat* PixelFormatX8B8G8R8 = nullptr;
TPixelFormat* PixelFormatA8r8g8b8 = nullptr;
TPixelFormat* PixelFormatA8b8g8r8 = nullptr;
TPixelFormat* PixelFormatA16R16G16B16 = nullptr;
TPixelFormat* PixelFormatR5G6B5 = nullptr;
TPixelFormat* PixelFormatX1R5G5B5 = nullptr;

void InitNamedPixelFormats() {
  PixelFormatY8 = PixelFormatByNameHook(u"Y8");
  PixelFormatA8 = PixelFormatByNameHook(u"A8");
  PixelFormatR8G8B8 = PixelFormatByNameHook(u"R8G8B8");
  PixelFormatA8R8G8B8 = PixelFormatByNameHook(u"A8R8G8B8");
  PixelFormatA16R16G16B16 = PixelFormatByNameHook(u"A16R16G16B16");
  PixelFormatB8G8R8 = PixelFormatByNameHook(u"B8G8R8");
  PixelFormatA8B8G8R8 = PixelFormatByNameHook(u"A8B8G8R8");
  PixelFormatR5G6B5 = PixelFormatByNameHook(u"R5G6B5");
  PixelFormatX1R5G5B5 = PixelFormatByNameHook(u"X1R5G5B5");
  PixelFormatX8B8G8R8 = PixelFormatByNameHook(u"X8B8G8R8");
  PixelFormatA8r8g8b8 = PixelFormatByNameHook(u"A8r8g8b8");
  PixelFormatA8b8g8r8 = PixelFormatByNameHook(u"A8b8g8r8");
  // The format objects are shared, so setting the flag here marks them for every holder of the
  // pointer. Both look-ups must have succeeded, since the results are dereferenced unchecked.
  PixelFormatA8r8g8b8->Premultiplied = true;
  PixelFormatA8b8g8r8->Premultiplied = true;
}

void InitBitmapUnits() {
  static std::once_flag once;
  // Threads arriving during the first run wait until it ends. If an initializer throws, the flag
  // stays unset and the next call runs the whole sequence again.
  std::call_once(once, [] {
    qxBitmapInitialization();
    SysPixelFormatInitialization();
    SysBitmapInitialization();
    FastDIBInitialization();
    SysBitmapAlphaUtilsInitialization();
  });
}

}  // namespace kyv
