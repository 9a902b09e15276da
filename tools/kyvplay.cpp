// Developer tool: plays a music file or a composite description through the audio player, as a
// show's music would play, and reports what the player saw.
//
//   kyvplay [--device null|sdl] [--capture OUT.raw] [--ms N] [--composite] INPUT
//   kyvplay [--device null|sdl] --clock MS
//
// --device picks the sound output (default: SDL with a display, else the null device); SDL's own
// drivers apply (SDL_AUDIODRIVER=disk writes what a person would hear to SDL_DISKAUDIOFILE).
// --capture writes the null device's mixed output (raw signed 16-bit stereo at 44100 Hz).
// --ms plays that long instead of the sound's duration. --composite reads INPUT as a file that
// holds a composite description text (UTF-8). --clock reads the player's presentation clock 60
// times a second for MS milliseconds of wall time and prints how far it moved, as a show's
// engine reads it (the clock follows the sound device's play cursor).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/base/qxMonitors.h"
#include "core/text/qxUTF8.h"
#include "media/StartUp.h"
#include "media/audio/kvMusic3.h"
#include "media/audio/qxWaveOut.h"
#include "platform/dsound/DSoundNull.h"
#include "platform/os/WinPath.h"

namespace {

using namespace kyv;

int Usage() {
  std::fprintf(
      stderr,
      "usage: kyvplay [--device null|sdl] [--capture OUT.raw] [--ms N] [--composite] INPUT\n"
      "       kyvplay [--device null|sdl] --clock MS\n");
  return 2;
}

bool ReadText(const char* path, std::string& text) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device, capture, input;
  long ms = -1;
  long clockMs = -1;
  bool composite = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--device" && i + 1 < argc) {
      device = argv[++i];
    } else if (a == "--capture" && i + 1 < argc) {
      capture = argv[++i];
    } else if (a == "--ms" && i + 1 < argc) {
      ms = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--clock" && i + 1 < argc) {
      clockMs = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--composite") {
      composite = true;
    } else if (!a.empty() && a[0] != '-' && input.empty()) {
      input = a;
    } else {
      return Usage();
    }
  }
  if ((input.empty() && clockMs < 0) || (device != "" && device != "null" && device != "sdl"))
    return Usage();
  if (device == "null") win::dsound::SelectSoundBackend(win::dsound::SoundBackend::Null);
  if (device == "sdl") win::dsound::SelectSoundBackend(win::dsound::SoundBackend::Sdl);
  StartMediaUnits();

  if (clockMs >= 0) {
    TRef<TMusicPlayer> player = AudioPlayerFactory ? AudioPlayerFactory() : nullptr;
    if (!player || !player->HasDevice()) {
      std::fprintf(stderr, "kyvplay: no sound device\n");
      return 1;
    }
    // The first reading starts the device's silent channel; its time counts from then.
    const auto start = std::chrono::steady_clock::now();
    const double first = player->GetClock();
    double last = first;
    for (auto now = start; now - start < std::chrono::milliseconds(clockMs);
         now = std::chrono::steady_clock::now()) {
      last = player->GetClock();
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("clock %.0f ms over %.0f ms (%.3f), device %s\n", last - first, wall,
                (last - first) / wall, player->HasDevice() ? "kept" : "counts as none");
    player.Reset();
    WaitActiveMonitors(5000);
    SetWaveOutDevice(nullptr);
    return 0;
  }

  std::u16string name;
  if (composite) {
    std::string text;
    if (!ReadText(input.c_str(), text)) {
      std::fprintf(stderr, "kyvplay: cannot read %s\n", input.c_str());
      return 1;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    name = UTF8ToUTF16(text);
  } else {
    name = win::UnixPathToWin(input);
  }

  int status = 0;
  {
    TRef<TMusicPlayer> player = AudioPlayerFactory ? AudioPlayerFactory() : nullptr;
    if (!player || !player->HasDevice()) {
      std::fprintf(stderr, "kyvplay: no sound device\n");
      return 1;
    }
    if (!capture.empty()) win::dsound::StartNullCapture();
    TRef<TChannel> channel = player->OpenChannel(name, 0);
    const long length = ms >= 0 ? ms : static_cast<long>(channel->GetDuration());
    std::printf("duration %lld ms\n", static_cast<long long>(channel->GetDuration()));
    if (!channel->Play(10)) {
      std::fprintf(stderr, "kyvplay: nothing to play\n");
      status = 1;
    } else {
      // A little more than the sound, so that its end is heard before the fade.
      std::this_thread::sleep_for(std::chrono::milliseconds(length + 300));
      std::printf("position %lld ms\n", static_cast<long long>(channel->GetPosition()));
      channel->Stop(10);
    }
  }
  // The output threads end after their fades; then the device closes (an SDL disk file is
  // complete from here on).
  WaitActiveMonitors(5000);
  SetWaveOutDevice(nullptr);
  if (!capture.empty()) {
    std::vector<std::int16_t> heard = win::dsound::TakeNullCapture();
    std::FILE* f = std::fopen(capture.c_str(), "wb");
    if (!f || std::fwrite(heard.data(), 2, heard.size(), f) != heard.size()) status = 1;
    if (f) std::fclose(f);
  }
  return status;
}
