/*
 * Serves dialog icons from pictures compiled into the program. A request picks the table entry of
 * that name with the best size, decodes it on first use and returns the stored image afterwards.
 * The provider class tries this first and passes on to the default provider whatever yields no
 * picture.
 */
#include "controls/dialogs/qxDlgIcons.h"

#include <mutex>
#include <string>
#include <vector>

#include "controls/dialogs/DlgIconData.h"
#include "image/store/qxImage.h"

namespace kyv {

namespace {

// Decoded pictures, one per table entry, kept for the run; the provider may be asked from any
// thread.
struct TDecodedIcons {
  std::mutex Lock;
  std::vector<TRef<TImage>> Images = std::vector<TRef<TImage>>(DlgIconPngCount);
};

TDecodedIcons& Decoded() {
  // The object is never deleted, so the icons stay usable even while other statics are destroyed
  // at exit.
  static TDecodedIcons* icons = new TDecodedIcons();
  return *icons;
}

}  // namespace

TRef<TImage> BuiltInDialogIcon(const std::u16string& location, std::int32_t width) {
  std::size_t best = DlgIconPngCount;
  for (std::size_t i = 0; i < DlgIconPngCount; ++i) {
    const TDlgIconPng& e = DlgIconPngs[i];
    if (location != e.Name) continue;
    if (best == DlgIconPngCount) {
      best = i;
      continue;
    }
    const std::int32_t have = DlgIconPngs[best].Size;
    const bool fits = e.Size >= width, haveFits = have >= width;
    // The smallest size that fits wins, or else the largest. With sizes 32 and 64, a width of 40
    // gives 64, and 100 also gives 64.
    if ((fits && (!haveFits || e.Size < have)) || (!fits && !haveFits && e.Size > have)) best = i;
  }
  if (best == DlgIconPngCount) return nullptr;
  TDecodedIcons& icons = Decoded();
  // The lock covers the decoding too, so threads asking for the same icon at once don't decode it
  // twice. A failed load leaves the slot empty, and the next request tries again.
  std::lock_guard guard(icons.Lock);
  TRef<TImage>& slot = icons.Images[best];
  if (!slot) {
    const TDlgIconPng& e = DlgIconPngs[best];
    slot = LoadImageFromString(std::string(reinterpret_cast<const char*>(e.Data), e.DataSize),
                               std::u16string(e.Name) + u".png");
  }
  return slot;
}

TRef<TImage> TBuiltInIconUtils::LoadIcon(const std::u16string& location, std::int32_t width,
                                         std::int32_t height) {
  if (TRef<TImage> icon = BuiltInDialogIcon(location, width)) return icon;
  return TDefIconUtils::LoadIcon(location, width, height);
}

void qxDlgIconsInitialization() {
  SetIconUtils(MakeRef<TBuiltInIconUtils>());
}

}  // namespace kyv
