// Shared by the audio tests: reference files made with sox, lame and mpg123, WAV files made byte
// by byte, a virtual clock that drives the null sound device, and raw sample helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/TickTimer.h"
#include "media/StartUp.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "platform/dsound/DSoundNull.h"
#include "platform/os/WinPath.h"
#include "platform/os/WinTime.h"
#include "tests/support/TestSupport.h"

namespace kyvtest {

// Runs a reference tool; the arguments are paths the test made, quoted here.
inline bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Q(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// The name the system's file gateway opens for a Linux path.
inline std::u16string WinName(const std::filesystem::path& p) {
  return win::UnixPathToWin(p.string());
}

inline std::vector<std::int16_t> ReadS16(const std::filesystem::path& path) {
  std::string bytes = ReadFileBytes(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The samples of any file sox reads, as raw signed 16-bit.
inline std::vector<std::int16_t> SoxSamples(const TempDir& dir, const std::filesystem::path& file) {
  auto raw = dir / "sox-samples.raw";
  if (!Run("sox -D " + Q(file) + " -t raw -e signed -b 16 " + Q(raw))) return {};
  return ReadS16(raw);
}

// Mono 22050 Hz becomes 44100 Hz by linear interpolation in blocks of 512 input frames, then
// each sample is doubled into left and right.
inline std::vector<std::int16_t> ExpectedUpsampled(const std::vector<std::int16_t>& in) {
  std::vector<std::int16_t> out;
  const int inBlock = 512, outBlock = 1024;
  const float step = static_cast<float>(511 * 256.0 / 1023);
  for (std::size_t b = 0; b < in.size(); b += inBlock) {
    std::vector<int> block(inBlock, 0);
    for (int j = 0; j < inBlock && b + j < in.size(); ++j) block[j] = in[b + j];
    std::size_t left = in.size() - b;
    std::size_t frames = left >= inBlock
                             ? outBlock
                             : (left * 2 * outBlock * 2 + inBlock * 2 - 1) / (inBlock * 2) / 2;
    for (std::size_t i = 0; i < frames; ++i) {
      long pos = std::lrint(i * static_cast<double>(step));
      int s0 = block[pos / 256], f = pos & 255;
      int v = f == 0 ? s0 : s0 + (f * (block[pos / 256 + 1] - s0)) / 256;
      out.push_back(static_cast<std::int16_t>(v));
      out.push_back(static_cast<std::int16_t>(v));
    }
  }
  return out;
}

inline std::string Le32(std::uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}
inline std::string Le16(std::uint16_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

// The header fields of a WAV file made byte by byte, damaged ones included.
struct WavShape {
  std::uint32_t fmtSize = 16;
  std::uint16_t tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
  bool listBefore = false;
  bool listAfter = false;
  std::uint32_t dataSize = 0;  // a size that lies (0: the true one)
  std::size_t cut = 0;         // bytes removed from the end of the file
  std::string before = {};     // further chunks between the fmt chunk and the data chunk
};

inline std::string MakeWav(const WavShape& s, const std::string& data) {
  const std::uint32_t frame = (s.channels * s.bits + 7) / 8;
  std::string fmt = Le16(s.tag) + Le16(s.channels) + Le32(s.rate) + Le32(s.rate * frame) +
                    Le16(static_cast<std::uint16_t>(frame)) + Le16(s.bits);
  fmt.resize(s.fmtSize, '\0');
  std::string list = "LIST" + Le32(10) + "INFOabcdef";
  std::string body = "WAVE" + std::string("fmt ") + Le32(s.fmtSize) + fmt;
  if (s.listBefore) body += list;
  body += s.before;
  body += "data" + Le32(s.dataSize ? s.dataSize : static_cast<std::uint32_t>(data.size())) + data;
  if (s.listAfter) body += list;
  std::string file = "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
  file.resize(file.size() - s.cut);
  return file;
}

// The millisecond clock and the null device's time, moved only by the test.
class VirtualClock {
 public:
  VirtualClock() {
    Now.store(1000);
    win::SetMillisecondSource(&Read);
    kyv::ResetMillisecondClock();
    win::dsound::ResetNullDevice();
  }
  ~VirtualClock() {
    win::SetMillisecondSource(nullptr);
    kyv::ResetMillisecondClock();
    win::dsound::ResetNullDevice();
  }
  void Advance(std::uint32_t ms) {
    Now.fetch_add(ms);
    win::dsound::PumpNullDevice();
  }
  // Advances in steps, letting the feeding threads look at their buffers after each.
  void Run(std::uint32_t ms, std::uint32_t step = 250) {
    while (ms > 0) {
      std::uint32_t n = std::min(ms, step);
      Advance(n);
      ms -= n;
      Settle();
    }
  }
  // Waits until the feeding threads have stored a position measured after the call and gone
  // back to their wait. A thread looks at its buffer twice a round (fill, then position) and
  // stores after the second look: three looks hold a whole round. It reads the device and then
  // the clock, so a clock step between the two would show: hence the pause.
  static void Settle(int minPlaying = 0) {
    win::dsound::WaitNullDevicePolls(minPlaying, 3, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  static std::atomic<std::uint32_t> Now;

 private:
  static win::DWORD Read() { return Now.load(); }
};
inline std::atomic<std::uint32_t> VirtualClock::Now{1000};

// Holds the feeding threads at the null device while it lives: they look at their buffers only
// when Look lets them, so that no look straddles a step of the clock (a thread reads the device
// and then the clock) however loaded the machine is. Release before the channels fade out.
class HeldLooks {
 public:
  HeldLooks() { win::dsound::HoldNullDevicePolls(true); }
  ~HeldLooks() { Release(); }
  HeldLooks(const HeldLooks&) = delete;
  HeldLooks& operator=(const HeldLooks&) = delete;
  static void Release() { win::dsound::HoldNullDevicePolls(false); }
  // A feeding thread looks twice a round (fill, then position): two looks hold the storing of a
  // position read after the last step of the clock.
  static bool Look(int minPlaying = 1) {
    return win::dsound::PassNullDevicePolls(minPlaying, 2, 5000);
  }
};

// Waits (bounded) until a condition holds, sleeping briefly between looks.
template <class F>
bool WaitUntil(F condition, int timeoutMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts the media library (once per program) on the null sound device. The FFmpeg libraries
// are looked for in an empty folder, so the FFmpeg decoder entry and converter stand aside and
// these tests see the built-in decoders and converters alone (the FFmpeg audio tests load the
// libraries in programs of their own).
inline void StartMedia() {
  win::dsound::SelectSoundBackend(win::dsound::SoundBackend::Null);
  static TempDir noLibraries;
  if (!kyv::FFMpegTried) kyv::FFMpegFolder = WinName(noLibraries.Path());
  kyv::StartMediaUnits();
}

}  // namespace kyvtest
