// Audio: the CPU time of mixing and delivering one minute of 44.1 kHz stereo from four output
// channels (null device, virtual clock), MP3 decoding through the source chain beside the
// reference decoder (mpg123 -s to /dev/null) on the same file in the same run, and building
// mixers from long item and envelope lists.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/TickTimer.h"
#include "core/base/kvTypes.h"
#include "media/StartUp.h"
#include "media/audio/qxAudioSource.h"
#include "media/audio/qxCompositeAudioSource.h"
#include "media/audio/qxCompositeClasses.h"
#include "media/audio/qxMusic.h"
#include "media/audio/qxWaveOut.h"
#include "platform/dsound/DSoundNull.h"
#include "platform/os/WinPath.h"
#include "platform/os/WinTime.h"

namespace {

using namespace kyv;

// Counts the processor time of all threads of the process, so work done on worker threads is
// included while sleeping and waiting add almost nothing. Only the difference of two calls has a
// meaning.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// User plus system time of children that have ended and been waited for, summed over the life of
// the process. A caller must therefore read it before and after a child and subtract.
double ChildCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Atomic because the benchmark advances it while other threads may read it through ReadVirtual. It
// is not set back between runs and only moves forward.
std::atomic<std::uint32_t> VirtualNow{1000};
win::DWORD ReadVirtual() {
  return VirtualNow.load();
}

// A tone that never ends, made in the source as a decoder would.
class Tone : public TAudioSource {
 public:
  // The periods used below are 97, 128, 159 and 190, so the four channels carry different waves.
  explicit Tone(int period) : TAudioSource(OutputAudioFormat(), 1e9, 0), FPeriod(period) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    // The count is in bytes and the samples have 16 bits, hence count / 2 values. With period 97
    // they climb from -4000 to 96 * 64 - 4000 = 2144; with 190 the peak is 8096, well inside 16
    // bits. The phase goes on across calls, so blocks join without a jump.
    auto* s = static_cast<std::int16_t*>(buffer);
    for (std::int32_t i = 0; i < count / 2; ++i)
      s[i] = static_cast<std::int16_t>((FPhase++ % FPeriod) * 64 - 4000);
    return count;
  }

 private:
  int FPeriod;
  std::int64_t FPhase = 0;
};

void BM_FourChannelsOneMinute(benchmark::State& state) {
  win::dsound::SelectSoundBackend(win::dsound::SoundBackend::Null);
  StartMediaUnits();
  for (auto _ : state) {
    // The virtual source must be in place before the clock is reset and the channels are made, so
    // that they start on virtual time.
    win::SetMillisecondSource(&ReadVirtual);
    ResetMillisecondClock();
    win::dsound::ResetNullDevice();
    std::vector<TRef<TWaveOutChannel>> channels;
    for (int i = 0; i < 4; ++i) {
      channels.push_back(MakeRef<TWaveOutChannel>(GetWaveOutDevice(), OutputAudioFormat(),
                                                  MakeRef<Tone>(97 + i * 31)));
      channels.back()->WaitStarted();
      channels.back()->SetPlaying(true);
    }
    win::dsound::WaitNullDevicePolls(4, 1, 5000);
    // Capture and the CPU reading begin after the channels have been set up, which keeps their
    // creation out of the result.
    win::dsound::StartNullCapture();
    double cpu = CpuSeconds();
    for (int step = 0; step < 120; ++step) {  // 60 s in steps of 500 ms
      VirtualNow.fetch_add(500);
      win::dsound::PumpNullDevice();
      win::dsound::WaitNullDevicePolls(4, 2, 5000);
    }
    cpu = CpuSeconds() - cpu;
    // Two captured samples, left and right, make one frame.
    std::size_t frames = win::dsound::TakeNullCapture().size() / 2;
    for (auto& c : channels) c->Stop(1);
    // Time stands still unless it is stepped here, so the clock and the device are kept moving
    // while the stopped channels wind down. The wait is bounded: 200 rounds of 5 ms, about one
    // second of real time.
    for (int i = 0; i < 200 && ActiveWorkerCount.load() > 0; ++i) {
      VirtualNow.fetch_add(10);
      win::dsound::PumpNullDevice();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    channels.clear();
    win::SetMillisecondSource(nullptr);
    ResetMillisecondClock();
    state.SetIterationTime(cpu);
    // Scaled by the audio really delivered: 0.3 s of CPU for 2,646,000 frames (60 s) gives 300 ms
    // per minute, and a share of 0.005 below.
    state.counters["cpu_ms_per_audio_minute"] =
        cpu * 1000 * 60 * 44100 / static_cast<double>(frames);
    state.counters["share_of_one_core"] = cpu * 44100 / static_cast<double>(frames);
  }
}
BENCHMARK(BM_FourChannelsOneMinute)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Mp3DecodeBesideReference(benchmark::State& state) {
  namespace fs = std::filesystem;
  StartMediaUnits();
  // The process id keeps runs going on at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("kyv-audio-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string wav = (dir / "t.wav").string(), mp3 = (dir / "t.mp3").string();
  // The && makes the command fail when either tool fails, so one check covers both.
  if (std::system(
          ("sox -D -n -r 44100 -c 2 -b 16 '" + wav +
           "' synth 60 sine 440 sine 1000 vol 0.5 >/dev/null 2>&1 && lame --quiet -b 192 '" + wav +
           "' '" + mp3 + "'")
              .c_str()) != 0) {
    state.SkipWithError("sox and lame are needed (tools/setup.sh)");
    fs::remove_all(dir);
    return;
  }
  for (auto _ : state) {
    double cpu = CpuSeconds();
    // Opening the file and setting up the conversion count as decoding time, as the reference's
    // own start-up does.
    TRef<TAudioSource> s =
        MakeCompatibleSource(OpenAudioFile(win::UnixPathToWin(mp3), 0), OutputAudioFormat());
    std::vector<std::uint8_t> block(65536);
    std::int64_t bytes = 0;
    while (std::int32_t n = s->ReadCounted(block.data(), 65536)) bytes += n;
    cpu = CpuSeconds() - cpu;
    double child = ChildCpuSeconds();
    // std::system waits for the shell, which is what makes the child's time visible to
    // ChildCpuSeconds. The shell's own small cost is included.
    if (std::system(("mpg123 -q -s '" + mp3 + "' > /dev/null").c_str()) != 0)
      state.SkipWithError("mpg123 failed");
    child = ChildCpuSeconds() - child;
    state.SetIterationTime(cpu);
    // Counters are assigned, not summed, so the report shows those of the last iteration.
    state.counters["ours_cpu_ms"] = cpu * 1000;
    state.counters["mpg123_cpu_ms"] = child * 1000;
    state.counters["ratio_ours_to_mpg123"] = child > 0 ? cpu / child : 0;
    benchmark::DoNotOptimize(bytes);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_Mp3DecodeBesideReference)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Building a mixer from items given late-first and from an envelope given last-first: each list
// is put in time order, which costs n log n however the list comes.
void BM_MixerItemsLateFirst(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    auto mix = MakeRef<TCompositeAudioSource>(1e9, 0, 44100);
    // For n = 1000 the third argument runs from 1000 down to 1, the reverse of time order.
    for (std::int32_t i = 0; i < n; ++i) mix->AddItem(u"a", n - i, 0, 1000);
    benchmark::DoNotOptimize(mix->Item(0));
  }
  state.SetComplexityN(n);
}
// Runs 1000, 10000, 100000 and 1000000 items; Complexity() without an argument lets the library
// pick the best fitting growth curve.
BENCHMARK(BM_MixerItemsLateFirst)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_EnvelopeLastFirst(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  std::vector<std::pair<float, float>> points;
  // Made once outside the timed loop. A float holds whole numbers exactly up to 2^24, so the times
  // stay distinct even at a million points.
  for (std::int32_t k = 0; k < n; ++k) points.emplace_back(static_cast<float>(n - k), 0.5f);
  for (auto _ : state) {
    auto mix = MakeRef<TCompositeAudioSource>(1e9, 0, 44100);
    mix->AddItem(u"a", 0, 0, 1e9)->AddEnvelope(points);
    benchmark::DoNotOptimize(mix.Get());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_EnvelopeLastFirst)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Opening a description of n items given late-first, the first with an envelope of n points
// given last-first (the reader takes at most 10000 of each).
void BM_OpenDescription(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  // The separator is a backslash followed by the letter n, two characters, not a line break.
  std::u16string text = std::u16string(CompositeIdentifier) + u"[Main]\\nDuration=2000000\\n";
  for (std::int32_t i = 0; i < n; ++i) {
    std::u16string index = IntToText(i);
    text += u"[" + index + u"]\\nFileName=f" + index + u"\\nTimeLine=" + IntToText(n - i) +
            u"\\nDuration=1000\\n" + (i == 0 ? u"FadeCount=1\\n" : u"");
  }
  // Each point is a section of its own: for n = 1000 the first is Vol_0_0_0 with 0=1000 and 1=500,
  // the last Vol_0_0_999 with 0=1.
  for (std::int32_t k = 0; k < n; ++k)
    text += u"[Vol_0_0_" + IntToText(k) + u"]\\n0=" + IntToText(n - k) + u"\\n1=500\\n";
  for (auto _ : state) {
    // The callback answers an empty reference, so no audio files named in the text have to exist.
    TRef<TAudioSource> mix = CreateSourceForFile(
        text, 0, 44100, [](const std::u16string&, double) { return TRef<TAudioSource>(); });
    benchmark::DoNotOptimize(mix.Get());
  }
  state.counters["text_chars"] = static_cast<double>(text.size());
}
BENCHMARK(BM_OpenDescription)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
