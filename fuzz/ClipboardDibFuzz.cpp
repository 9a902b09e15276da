// A device-independent bitmap block as another program puts it on the clipboard: read into a DIB
// and made presentable as the clipboard's picture is.
#include "fuzz/FuzzTarget.h"
#include "image/bitmaps/FastDIB.h"
#include "ui/clipbrd/winClipbrd.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read([&] {
    // The reader must stay inside the block: hand it a copy of exactly its size.
    std::vector<std::uint8_t> block(data, data + size);
    auto dib = MakeRef<TFastDIB>();
    dib->UseDIBSection = false;
    if (ReadDibBlock(block.data(), block.size(), dib.Get())) (void)DibForImage(dib.Get());
  });
}
