#include "media/StartUp.h"

#include <mutex>

#include "image/StartUp.h"
#include "media/audio/mpg123decoder.h"
#include "media/audio/qxMpeg123AudioSource.h"
#include "media/audio/qxMusic.h"
#include "media/audio/winWaveOut.h"
#include "media/ffmpeg/kvFFLoad.h"

namespace kyv {

void StartMediaUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    StartImageUnits();
    kvFFLoadInitialization();
    winWaveOutInitialization();
    mpg123decoderInitialization();
    qxMpeg123AudioSourceInitialization();
    qxMusicInitialization();
  });
}

}  // namespace kyv
