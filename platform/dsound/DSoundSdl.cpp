// The SDL device: opened at the first Play (so that a disk driver's file starts with the first
// sound, not with the silence before it) and closed with the last device interface.
#include <SDL.h>

#include <cstring>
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

void SDLCALL SilentCallback(void*, Uint8* stream, int length) {
  std::memset(stream, 0, static_cast<std::size_t>(length));
}

SDL_AudioSpec MixSpec(SDL_AudioCallback callback, void* userdata) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(MixRate);
  want.format = AUDIO_S16SYS;
  want.channels = MixChannels;
  want.samples = 1024;
  want.callback = callback;
  want.userdata = userdata;
  return want;
}

}  // namespace

std::int64_t MonotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool SdlInit() {
  if (SDL_WasInit(SDL_INIT_AUDIO)) return true;
  // SDL's audio starts its events too, whose signal handlers would take the end signals from the
  // window layer.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
  Report("no audio driver");
  return false;
}

bool SdlProbe() {
  // The device opened here is closed again before its first callback could write anything: it
  // opens for good at the first Play. Its callback stays off the engine, whose lock the caller
  // holds.
  const SDL_AudioSpec want = MixSpec(SilentCallback, nullptr);
  SDL_AudioSpec have{};
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    Report("the audio device cannot be opened");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // nothing else here uses SDL audio
    return false;
  }
  SDL_CloseAudioDevice(device);
  return true;
}

bool SdlEnsureOpen(Engine& engine) {
  {
    std::lock_guard<std::mutex> hold(engine.Lock);
    if (engine.SdlDevice != 0) return true;
  }
  const SDL_AudioSpec want = MixSpec(MixCallback, &engine);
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
