// The libFuzzer entry points every target shares: the start-up the player runs before it reads
// anything (the build defines KYV_FUZZ_IMAGE for targets that read through the image library),
// then the target's one read of the input.
#include "fuzz/FuzzTarget.h"

#ifdef KYV_FUZZ_IMAGE
#include "image/store/SysImageLoaders.h"
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef KYV_FUZZ_IMAGE
  kyv::InitImageLoaders();
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kyv::fuzz::ReadInput(data, size);
  return 0;
}
