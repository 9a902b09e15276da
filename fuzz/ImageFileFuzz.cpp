// One picture file through the loader registry, as the player opens it: the build gives each
// target its file name (whose extension picks the loaders, in their registered order) and the
// last mip level to ask for. Targets: PNG, GIF first frame, GIF frame atlas (the prepared-image
// container is asked first, as for the player), BMP, the prepared-image container, and JPEG,
// whose levels 1 and 2 come from libjpeg's reduced-size decode.
#include "fuzz/FuzzTarget.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/qxImage.h"

#ifndef KYV_FUZZ_FILE_NAME
#error "the build names the file the input stands for"
#endif
#ifndef KYV_FUZZ_LAST_LEVEL
#define KYV_FUZZ_LAST_LEVEL 0
#endif

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read(
      [&] {
        auto stream = fuzz::StreamOf(data, size);
        TRef<TBitmapStore> store = FindImageLoader(stream.Get(), KYV_FUZZ_FILE_NAME, false, {});
        if (!store) {
          if (fuzz::Verbose()) std::fprintf(stderr, "no loader takes it\n");
          return;
        }
        for (std::int32_t level = 0; level <= KYV_FUZZ_LAST_LEVEL; ++level) {
          TBitmap* bitmap = store->GetBitmap(level);
          if (fuzz::Verbose())
            std::fprintf(stderr, "%s level %d: %d x %d\n", store->ClassName().c_str(), level,
                         bitmap ? bitmap->Width : 0, bitmap ? bitmap->Height : 0);
        }
      },
      fuzz::DecoderAssertions);
}
