#include "media/audio/qxWaveOut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "core/base/SysLock.h"
#include "core/streams/qxStream.h"
#include "media/audio/qxMusic.h"
#include "media/audio/winWaveOut.h"
#include "tests/media/audio/AudioTestSupport.h"

namespace kyv {
namespace {

using kyvtest::Q;
using kyvtest::VirtualClock;

class WaveOutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartMedia(); }
  void SetUp() override { ASSERT_TRUE(GetWaveOutDevice()) << "no null sound device"; }
};

TRef<TDSWaveOutBuf> MakeBuffer() {
  TRef<TWaveOutBuf> b = GetWaveOutDevice()->CreateBuffer(OutputAudioFormat(), 352800);
  return TRef<TDSWaveOutBuf>(static_cast<TDSWaveOutBuf*>(b.Get()));
}

bool Finished(TWaveOutChannel* channel) {
  channel->Acquire();
  bool finished = channel->State() == TActiveMonitor::StateFinished;
  channel->Unlock();
  return finished;
}

// Stops a channel and keeps the virtual clock moving until its worker has ended.
bool StopAndJoin(VirtualClock& clock, TWaveOutChannel* channel, std::int32_t fadeMs) {
  TRef<TWaveOutChannel> hold(channel);
  channel->Stop(fadeMs);
  return kyvtest::WaitUntil([&] {
    clock.Advance(5);
    return Finished(channel);
  });
}

TEST_F(WaveOutTest, VolumeScale) {
  struct Case {
    float linear;
    std::int32_t hundredths;
  } cases[] = {{1.0f, 0},      {0.5f, -600}, {0.25f, -1200}, {0.00001f, -9966},
               {0.0f, -10000}, {2.0f, 0},    {-1.0f, -10000}};
  for (const Case& c : cases) EXPECT_EQ(LinearToHundredths(c.linear), c.hundredths) << c.linear;
  EXPECT_FLOAT_EQ(HundredthsToLinear(-1200), 0.25f);
  EXPECT_FLOAT_EQ(HundredthsToLinear(-10000), 0.0f);
  EXPECT_FLOAT_EQ(HundredthsToLinear(300), 1.0f);

  // The buffer hands DirectSound the hundredths and reads an unknown volume back through them.
  auto buffer = MakeBuffer();
  ASSERT_TRUE(buffer);
  buffer->SetVolume(0.5f);
  win::LONG h = 1;
  ASSERT_EQ(buffer->SoundBuffer()->GetVolume(&h), win::DS_OK);
  EXPECT_EQ(h, -600);
  buffer->SoundBuffer()->SetVolume(-1200);
  auto fresh = MakeBuffer();
  fresh->SoundBuffer()->SetVolume(-1200);
  EXPECT_FLOAT_EQ(fresh->GetVolume(), 0.25f);
  EXPECT_EQ(DSErrorText(win::DSERR_BUFFERLOST), u"DSERR_BUFFERLOST");
  EXPECT_EQ(DSErrorText(static_cast<win::HRESULT>(0x8878000Au)),
            u"Unknown DSERR_ERROR = $8878000A");
}

// The first fill writes all but one frame; a 10 ms fade ramps the queued samples down over 441
// frames and zeroes everything after them.
TEST_F(WaveOutTest, FirstFillAndFade) {
  VirtualClock clock;
  auto buffer = MakeBuffer();
  EXPECT_EQ(buffer->FreeSpace(), 352800 - 4);
  std::int32_t asked = 0;
  buffer->FillCallback = [&](std::uint8_t* b, std::int32_t, std::int32_t count) {
    asked += count;
    auto* s = reinterpret_cast<std::int16_t*>(b);
    for (std::int32_t i = 0; i < count / 2; ++i) s[i] = 16000;
    return count;
  };
  ASSERT_TRUE(buffer->PushData());
  EXPECT_EQ(asked, 352796);
  EXPECT_EQ(buffer->FreeSpace(), 0);

  std::int64_t end = buffer->FadeOut(10);
  EXPECT_EQ(end, 441 * 4);
  void *p1, *p2;
  win::DWORD n1, n2;
  ASSERT_EQ(buffer->SoundBuffer()->Lock(0, 352796, &p1, &n1, &p2, &n2, 0), win::DS_OK);
  auto* s = static_cast<std::int16_t*>(p1);
  // g starts at 2^30 and falls by 2000 * 2^30 div (10 * 44100 * 4) per sample.
  const std::int64_t step = 2147483648000LL / 1764000;
  for (int i : {0, 1, 2, 441, 880, 881}) {
    std::int64_t g = (1LL << 30) - i * step;
    EXPECT_EQ(s[i], static_cast<std::int16_t>((g >> 16) * 16000 / 16384)) << i;
  }
  EXPECT_EQ(s[0], 16000);
  EXPECT_NEAR(s[441], 8000, 20);
  for (int i = 882; i < 352796 / 2; ++i) ASSERT_EQ(s[i], 0) << i;
  buffer->SoundBuffer()->Unlock(p1, n1, p2, n2);

  // The device plays 10 ms of a full buffer: the refill stops one frame short of the play
  // cursor, and a second refill before the device moves again writes nothing over the sound
  // still queued.
  auto second = MakeBuffer();
  second->FillCallback = buffer->FillCallback;
  ASSERT_TRUE(second->PushData());
  second->Start();
  clock.Advance(10);
  asked = 0;
  ASSERT_TRUE(second->PushData());
  EXPECT_EQ(asked, 441 * 4);
  ASSERT_TRUE(second->PushData());
  EXPECT_EQ(asked, 441 * 4);
  second->Stop();
}

TEST_F(WaveOutTest, ChannelPlaysResampledWavIntoTheDevice) {
  KYV_REQUIRE_TOOL("sox");
  kyvtest::TempDir dir;
  auto wav = dir / "tone.wav";
  ASSERT_TRUE(
      kyvtest::Run("sox -D -n -r 22050 -c 1 -b 16 " + Q(wav) + " synth 0.5 sine 300 vol 0.6"));
  std::vector<std::int16_t> mono = kyvtest::SoxSamples(dir, wav);
  ASSERT_EQ(mono.size(), 11025u);
  // Whole blocks of 512 input frames: the rule of each is independent of the next block.
  const std::size_t whole = mono.size() / 512 * 512;

  VirtualClock clock;
  win::dsound::StartNullCapture();
  auto channel = MakeRef<TWaveOutChannel>(GetWaveOutDevice(), OutputAudioFormat(),
                                          OpenAudioFile(kyvtest::WinName(wav), 0));
  channel->WaitStarted();
  channel->SetPlaying(true);
  ASSERT_TRUE(win::dsound::WaitNullDevicePolls(1, 1, 5000));
  clock.Run(700);
  std::vector<std::int16_t> heard = win::dsound::TakeNullCapture();
  ASSERT_GE(heard.size(), whole * 4);
  std::vector<std::int16_t> expected = kyvtest::ExpectedUpsampled(mono);
  for (std::size_t i = 0; i < whole * 4; ++i) ASSERT_EQ(heard[i], expected[i]) << "sample " << i;
  // Past the sound's end the channel plays silence.
  for (std::size_t i = mono.size() * 4 + 8; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0) << i;
  EXPECT_TRUE(StopAndJoin(clock, channel.Get(), 10));
}

TEST_F(WaveOutTest, PositionAndStopWithFade) {
  VirtualClock clock;
  // A constant full-scale tone from a source that never ends.
  struct Tone : TAudioSource {
    Tone() : TAudioSource(OutputAudioFormat(), 1e9, 0) {}
    std::int32_t Read(void* b, std::int32_t n) override {
      auto* s = static_cast<std::int16_t*>(b);
      for (std::int32_t i = 0; i < n / 2; ++i) s[i] = 20000;
      return n;
    }
  };
  win::dsound::StartNullCapture();
  auto channel = MakeRef<TWaveOutChannel>(GetWaveOutDevice(), OutputAudioFormat(), MakeRef<Tone>());
  channel->WaitStarted();
  channel->SetPlaying(true);
  ASSERT_TRUE(win::dsound::WaitNullDevicePolls(1, 1, 5000));
  clock.Run(1000);
  EXPECT_EQ(channel->GetPosition(), 1000);
  VirtualClock::Settle();
  // Nothing polls while the clock moves on: the position adds the time since the last look.
  clock.Advance(1500);
  EXPECT_EQ(channel->GetPosition(), 2500);
  VirtualClock::Settle(1);

  win::dsound::TakeNullCapture();
  auto before = std::chrono::steady_clock::now();
  channel->Stop(30);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
  // The worker waits until the faded part has been heard.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(Finished(channel.Get()));
  EXPECT_TRUE(StopAndJoin(clock, channel.Get(), 30));
  std::vector<std::int16_t> heard = win::dsound::TakeNullCapture();
  ASSERT_GE(heard.size(), 1323u * 2 + 100);
  // Full level, then a ramp of 1323 frames (30 ms), then silence.
  std::size_t first = 0;
  while (first < heard.size() && heard[first] == 20000) ++first;
  ASSERT_LT(first + 1323 * 2 + 10, heard.size());
  EXPECT_GT(heard[first + 2], heard[first + 1323]);
  EXPECT_NEAR(heard[first + 1323], 10000, 100);
  for (std::size_t i = first + 1323 * 2 + 2; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0) << i;
}

// A buffer that stays lost, or a write that keeps failing, ends with a silent channel and a
// worker that finishes: nothing waits for ever.
TEST_F(WaveOutTest, LostBuffersEndTheWorker) {
  VirtualClock clock;
  struct Case {
    int plays, locks;
  } cases[] = {{TDSWaveOutBuf::StartTries + 5, 0}, {0, 20}};
  for (const Case& c : cases) {
    win::dsound::LoseNullBuffers(c.plays, c.locks);
    auto channel = MakeRef<TWaveOutChannel>(GetWaveOutDevice(), OutputAudioFormat(),
                                            MakeRef<TDumbSource>(OutputAudioFormat(), 0, 0));
    channel->WaitStarted();
    channel->SetPlaying(true);
    if (c.locks > 0) {
      EXPECT_TRUE(kyvtest::WaitUntil([&] { return Finished(channel.Get()); }));
    } else {
      // Start gives up after its tries and leaves the rest of the losses unused.
      EXPECT_TRUE(kyvtest::WaitUntil([] { return win::dsound::NullLostPlaysLeft() == 5; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(win::dsound::NullLostPlaysLeft(), 5);
    }
    EXPECT_EQ(win::dsound::NullPlayingCount(), 0);
    EXPECT_TRUE(StopAndJoin(clock, channel.Get(), 10));
    win::dsound::LoseNullBuffers(0, 0);
  }
}

// A source that throws ends the worker, and the channel then says it does not play: neither
// while it played nor when asked to play afterwards.
TEST_F(WaveOutTest, SourceThatThrowsStopsTheChannel) {
  VirtualClock clock;
  struct Failing : TAudioSource {
    explicit Failing(int goodReads) : TAudioSource(OutputAudioFormat(), 1e9, 0), Left(goodReads) {}
    std::int32_t Read(void* b, std::int32_t n) override {
      if (Left-- == 0) throw EStreamReadError("damaged file");
      std::memset(b, 0x22, static_cast<std::size_t>(n));
      return n;
    }
    std::atomic<int> Left;
  };
  for (int goodReads : {0, 1}) {
    SCOPED_TRACE(goodReads);
    auto channel = MakeRef<TWaveOutChannel>(GetWaveOutDevice(), OutputAudioFormat(),
                                            MakeRef<Failing>(goodReads));
    channel->WaitStarted();
    channel->SetPlaying(true);
    if (goodReads > 0) {
      // The first fill came through; the failing read is the refill once the device has played.
      EXPECT_TRUE(kyvtest::WaitUntil([&] {
        clock.Advance(100);
        return Finished(channel.Get());
      }));
    }
    ASSERT_TRUE(kyvtest::WaitUntil([&] { return Finished(channel.Get()); }));
    EXPECT_FALSE(channel->IsPlaying());
    channel->SetPlaying(true);
    EXPECT_FALSE(channel->IsPlaying());
    // The position stops with the sound.
    std::int32_t at = channel->GetPosition();
    clock.Advance(500);
    EXPECT_EQ(channel->GetPosition(), at);
    EXPECT_EQ(win::dsound::NullPlayingCount(), 0);
    channel->Stop(10);
  }
}

}  // namespace
}  // namespace kyv
