// The libFuzzer entry points every target shares: the start-up the player runs before it reads
// anything (the build defines KYV_FUZZ_IMAGE for targets that read through the image library,
// KYV_FUZZ_MEDIA for those that read through the media library, KYV_FUZZ_SHOW for the show
// document's readers),
// then the target's one read of the input.
#include "fuzz/FuzzTarget.h"

#ifdef KYV_FUZZ_SHOW
#include "show/StartUp.h"
#elif defined(KYV_FUZZ_IMAGE)
#include "image/StartUp.h"
#else
#include "core/StartUp.h"
#endif
#ifdef KYV_FUZZ_MEDIA
#include "media/audio/mpg123decoder.h"
#include "media/audio/qxMpeg123AudioSource.h"
#include "media/ffmpeg/FFMpegAudioSource.h"
#endif

// fontconfig keeps a block of its set-up for the whole process where a leak checker cannot
// trace it, and gives it back at exit (the font engine calls FcFini then, and the check at exit
// finds nothing); libFuzzer checks for leaks after single inputs, long before that, and would
// report it once per process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef KYV_FUZZ_SHOW
  kyv::StartShowUnits();
#elif defined(KYV_FUZZ_IMAGE)
  kyv::StartImageUnits();
#else
  kyv::StartCoreUnits();
#endif
#ifdef KYV_FUZZ_MEDIA
  // The decoders only: the readers need no sound device.
  kyv::mpg123decoderInitialization();
  // In the player's order: the FFmpeg entry first, so that the MP3 entry goes in front of it.
  kyv::FFMpegAudioSourceInitialization();
  kyv::RegisterMpg123Decoder();
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kyv::fuzz::ReadInput(data, size);
  return 0;
}
