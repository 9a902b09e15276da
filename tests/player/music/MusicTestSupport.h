// Shared by the music tests: an audio player that records what is asked of it instead of
// sounding (files it opens, channels played and stopped, on which thread each channel is freed)
// and a clock the test moves; and a file source that answers names from memory.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "media/audio/kvMusic3.h"
#include "show/resources/qxKyvFileAccessor2.h"

namespace kyvtest {

using kyv::TRef;

// What happened to the recorded channels, in order: "open <name>@<pos>", "play <name>",
// "stop <name>/<fade>", "free <name>".
class AudioJournal {
 public:
  void Add(const std::string& line) {
    std::lock_guard guard(FLock);
    FLines.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard guard(FLock);
    return FLines;
  }
  int Count(const std::string& line) {
    std::lock_guard guard(FLock);
    int n = 0;
    for (const auto& l : FLines) n += l == line;
    return n;
  }
  void Clear() {
    std::lock_guard guard(FLock);
    FLines.clear();
  }
  std::atomic<std::thread::id> FreedOn{};
  // While set, stopping a channel keeps the stopping thread there (at most 20 s), as a stop that
  // prepares the channel's next output from its file may.
  std::atomic<bool> HoldStops{false};

 private:
  std::mutex FLock;
  std::vector<std::string> FLines;
};

// Waits (bounded) until a condition holds.
template <class F>
bool WaitFor(F condition, int timeoutMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::string Narrow(const std::u16string& s) {
  return std::string(s.begin(), s.end());
}

class RecordingChannel : public kyv::TChannel {
 public:
  RecordingChannel(kyv::TMusicPlayer* player, AudioJournal* journal, std::u16string name,
                   std::int64_t duration)
      : FPlayer(player), FJournal(journal), FName(std::move(name)), FDuration(duration) {}
  kyv::TMusicPlayer* GetPlayer() override { return FPlayer.Get(); }
  std::u16string GetFileName() override { return FName; }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  std::int64_t GetDuration() override { return FDuration; }
  std::int64_t GetPosition() override { return 0; }
  bool Seek(std::int64_t) override { return true; }
  bool Play(std::int32_t) override {
    FJournal->Add("play " + Narrow(FName));
    FPlaying = true;
    return true;
  }
  bool Stop(std::int32_t fade) override {
    WaitFor([&] { return !FJournal->HoldStops.load(); }, 20000);
    FJournal->Add("stop " + Narrow(FName) + "/" + std::to_string(fade));
    FPlaying = false;
    return true;
  }
  bool IsPlaying() override { return FPlaying; }

 protected:
  void Dispose() override {
    FJournal->Add("free " + Narrow(FName));
    FJournal->FreedOn.store(std::this_thread::get_id());
    FPlayer.Reset();
    kyv::TChannel::Dispose();
  }

 private:
  TRef<kyv::TMusicPlayer> FPlayer;
  AudioJournal* FJournal;
  std::u16string FName;
  std::int64_t FDuration;
  std::atomic<bool> FPlaying{false};
};

// Files named in Durations open with that length; any other name fails to open (nil).
class RecordingAudioPlayer : public kyv::TMusicPlayer {
 public:
  explicit RecordingAudioPlayer(AudioJournal* journal) : FJournal(journal) {}
  bool HasDevice() override { return Device; }
  double GetClock() override { return Clock.load(); }
  TRef<kyv::TChannel> OpenChannel(const std::u16string& name, double position) override {
    // A held opening keeps the loader's thread here (at most 20 s) until the test lets go.
    if (Hold) {
      Holding = true;
      WaitFor([&] { return !Hold.load(); }, 20000);
      Holding = false;
    }
    FJournal->Add("open " + Narrow(name) + "@" + std::to_string(static_cast<int>(position)));
    std::lock_guard guard(FLock);
    auto it = Durations.find(name);
    if (it == Durations.end()) return nullptr;
    return kyv::MakeRef<RecordingChannel>(this, FJournal, name, it->second);
  }
  void SetDuration(const std::u16string& name, std::int64_t ms) {
    std::lock_guard guard(FLock);
    Durations[name] = ms;
  }

  std::atomic<bool> Device{true};
  std::atomic<double> Clock{0};
  std::atomic<bool> Hold{false};
  std::atomic<bool> Holding{false};

 private:
  AudioJournal* FJournal;
  std::mutex FLock;
  std::map<std::u16string, std::int64_t> Durations;
};

class MemorySource : public kyv::TFileSource {
 public:
  std::map<std::u16string, std::string> Files;
  TRef<kyv::TStream> OpenRaw(const std::u16string& name) override {
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    return kyv::MakeRef<kyv::TStringStream>(it->second);
  }
};

}  // namespace kyvtest
