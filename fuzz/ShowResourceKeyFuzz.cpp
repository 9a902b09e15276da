// Picture names from shows: the input (UTF-8) is a name handed to the slide host's key
// dispatcher and, through the shared image cache, to the file accessor, as an object's request
// would be. The host stands over a real file source whose show folder is an empty private
// folder, so names that are no key end as placeholders.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/text/qxUTF8.h"
#include "fuzz/FuzzTarget.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "platform/os/WinPath.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"

namespace {

kyv::TKyvSlideHost* Host() {
  using namespace kyv;
  static TKyvSlideHost* host = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "kyvfuzzXXXXXX").string();
    if (::mkdtemp(folder.data())) {
      static std::string made = folder;
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove(made, ignored);
      });
    } else {
      folder.clear();
    }
    auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
    accessor->BaseFolder = win::UnixPathToWin(folder);
    return MakeRef<TKyvSlideHost>(
               accessor.Get(), false, u"Buttons\\",
               [] {
                 return TSize{64, 48};
               },
               [](const std::u16string&) -> TIniSection* { return nullptr; },
               [](std::int32_t index) -> TRef<TImage> {
                 TRef<TSysBitmap> bitmap =
                     CreateSysBitmap(index + 1, 2 * index + 1, PixelFormatA8R8G8B8);
                 return ImageFromBitmapHook(bitmap.Detach(), true, u"effect");
               })
        .Detach();
  }();
  return host;
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  TKyvSlideHost* host = Host();
  const std::u16string name = fuzz::TextOf(fuzz::BytesOf(data, size));
  fuzz::Read([&] {
    TRef<TImage> generated = TKyvSlideHost::DispatchKey(host, host->Accessor->Source.Get(), name);
    if (generated) (void)generated->GetBitmap();
  });
  fuzz::Read([&] {
    TRef<TImage> picture = TFileAccessor::GetImage(host->Accessor.Get(), name);
    if (picture) (void)picture->GetBitmap();
  });
}
