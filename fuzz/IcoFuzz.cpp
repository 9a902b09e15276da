// Icon and cursor files: the directory, then the image that best fits each size the player
// draws icons at (a PNG file or an icon DIB with its mask), with and without mip levels.
#include "fuzz/FuzzTarget.h"
#include "image/icons/qxIcoFile.h"
#include "image/store/qxImage.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read(
      [&] {
        auto stream = fuzz::StreamOf(data, size);
        auto ico = MakeRef<TIcoFile>(stream.Get(), false, u"fuzz.ico");
        if (ico->Count == 0) return;
        for (bool mip : {true, false})
          if (TRef<TImage> image = ico->GetBestImage(16, 16, mip)) image->GetBitmap();
        if (TRef<TImage> image = ico->GetBestImage(256, 256, true)) image->GetBitmap();
      },
      fuzz::DecoderAssertions);
}
