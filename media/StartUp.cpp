#include "media/StartUp.h"

#include <mutex>

#include "image/StartUp.h"
#include "media/audio/SysMusIcoLoader.h"
#include "media/audio/mpg123decoder.h"
#include "media/audio/qxMpeg123AudioSource.h"
#include "media/audio/qxMusic.h"
#include "media/audio/winWaveOut.h"
#include "media/ffmpeg/FFMpegAudioSource.h"
#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/ffmpeg/GifVideoSource.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "text/StartUp.h"

namespace kyv {

void StartMediaUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    StartImageUnits();
    // The music-file pictures write the extension with the text producer.
    StartTextUnits();
    kvFFLoadInitialization();
    FFMpegVideoSource2Initialization();
    GifVideoSourceInitialization();
    winWaveOutInitialization();
    mpg123decoderInitialization();
    // Before the MP3 unit: each decoder entry goes in front of the ones registered before it.
    FFMpegAudioSourceInitialization();
    qxMpeg123AudioSourceInitialization();
    qxMusicInitialization();
    SysMusIcoLoaderInitialization();
  });
}

}  // namespace kyv
