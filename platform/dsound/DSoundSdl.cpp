// The SDL device: opened at the first Play (so that a disk driver's file starts with the first
// sound, not with the silence before it) and closed with the last device interface.
#include <SDL.h>

#include <ctime>
#include <string>

#include "platform/dsound/DSoundEngine.h"
#include "platform/os/WinDebug.h"

namespace win {
namespace dsound {

namespace {

void Report(const std::string& what) {
  std::string line = "dsound: " + what + ": " + SDL_GetError();
  OutputDebugStringW(std::u16string(line.begin(), line.end()).c_str());
}

void SDLCALL MixCallback(void* userdata, Uint8* stream, int length) {
  auto* engine = static_cast<Engine*>(userdata);
  auto frames = static_cast<std::uint32_t>(length / (MixChannels * 2));
  std::lock_guard<std::mutex> hold(engine->Lock);
  engine->MixLocked(reinterpret_cast<std::int16_t*>(stream), frames);
  engine->CallbackUs = MonotonicMicroseconds();
  engine->CallbackFrames = frames;
}

}  // namespace

std::int64_t MonotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool SdlInit() {
  if (SDL_WasInit(SDL_INIT_AUDIO)) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
  Report("no audio driver");
  return false;
}

bool SdlEnsureOpen(Engine& engine) {
  {
    std::lock_guard<std::mutex> hold(engine.Lock);
    if (engine.SdlDevice != 0) return true;
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(MixRate);
  want.format = AUDIO_S16SYS;
  want.channels = MixChannels;
  want.samples = 1024;
  want.callback = MixCallback;
  want.userdata = &engine;
  SDL_AudioSpec have{};
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    Report("the audio device cannot be opened");
    return false;
  }
  bool keep;
  {
    std::lock_guard<std::mutex> hold(engine.Lock);
    keep = engine.SdlDevice == 0;
    if (keep) engine.SdlDevice = device;
  }
  if (!keep) {
    SDL_CloseAudioDevice(device);  // another thread opened it meanwhile
    return true;
  }
  SDL_PauseAudioDevice(device, 0);
  return true;
}

void SdlClose(Engine& engine) {
  SDL_AudioDeviceID device;
  {
    std::lock_guard<std::mutex> hold(engine.Lock);
    device = engine.SdlDevice;
    engine.SdlDevice = 0;
  }
  if (device != 0) SDL_CloseAudioDevice(device);
}

}  // namespace dsound
}  // namespace win
