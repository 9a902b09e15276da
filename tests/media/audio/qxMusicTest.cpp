#include "media/audio/qxMusic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/streams/qxStream.h"
#include "media/audio/qxCompositeClasses.h"
#include "media/audio/winWaveOut.h"
#include "tests/media/audio/AudioTestSupport.h"

namespace kyv {
namespace {

using kyvtest::Q;
using kyvtest::VirtualClock;

class MusicTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartMedia(); }
  void SetUp() override {
    ASSERT_TRUE(AudioPlayerFactory);
    TRef<TMusicPlayer> made = AudioPlayerFactory();
    player = TRef<TAudioPlayer>(static_cast<TAudioPlayer*>(made.Get()));
    ASSERT_TRUE(player->HasDevice());
  }
  void TearDown() override {
    kyvtest::HeldLooks::Release();
    // The silent channel fades over 1 ms once the player goes: keep the clock moving for it.
    player.Reset();
    kyvtest::WaitUntil([&] {
      if (clock) clock->Advance(5);
      return win::dsound::NullPlayingCount() == 0;
    });
    clock.reset();
  }
  // The first reading starts the silent channel; waits until the device plays it. From then on
  // its feeding thread looks at the device only when Look lets it, so that no look straddles a
  // step of the clock (the thread reads the device and then the clock) however the machine is
  // loaded.
  double Start() {
    clock = std::make_unique<VirtualClock>();
    double first = player->GetClock();
    EXPECT_TRUE(win::dsound::WaitNullDevicePolls(1, 1, 5000));
    win::dsound::HoldNullDevicePolls(true);
    Look();
    return first;
  }
  static void Look() { ASSERT_TRUE(kyvtest::HeldLooks::Look()); }
  // Moves the clock with the device and lets the silent channel report its position.
  void Move(std::uint32_t ms) {
    clock->Advance(ms);
    Look();
  }

  TRef<TAudioPlayer> player;
  std::unique_ptr<VirtualClock> clock;
};

TEST_F(MusicTest, ClockRunsOnTheCounterThenFollowsTheDevice) {
  EXPECT_EQ(Start(), 0);
  struct Reading {
    std::uint32_t at;
    double clock;
  } readings[] = {{500, 500}, {1999, 1999}, {2001, 2001}};
  std::uint32_t now = 0;
  for (const Reading& r : readings) {
    ASSERT_NO_FATAL_FAILURE(Move(r.at - now));
    now = r.at;
    EXPECT_EQ(player->GetClock(), r.clock) << r.at;
  }
  EXPECT_EQ(player->ClockState(), TAudioPlayer::ClockLocked);

  // The device runs 15 ms ahead: each reading raises the offset by 1 ms until the gap is
  // below 10 ms; the clock never goes back.
  ASSERT_NO_FATAL_FAILURE(Move(100));
  win::dsound::SkipNullDeviceFrames(15 * 441 / 10);
  ASSERT_NO_FATAL_FAILURE(Look());
  // The device's whole-ms rounding makes the gap 15 or 16 ms: 6 or 7 raises, one a reading.
  const double offset0 = player->ClockOffset();
  std::vector<double> got;
  for (int i = 0; i < 10; ++i) got.push_back(player->GetClock());
  int raises = 0;
  for (std::size_t i = 1; i < got.size(); ++i) {
    double step = got[i] - got[i - 1];
    EXPECT_TRUE(step == 0 || step == 1) << i;
    if (step == 1) {
      EXPECT_EQ(raises, static_cast<int>(i) - 1) << "raised again after stopping";
      ++raises;
    }
  }
  EXPECT_GE(raises, 5);
  EXPECT_LE(raises, 8);
  EXPECT_EQ(player->ClockOffset() - offset0, raises);

  // 1500 ms without a reading: measured again, no jump towards the device.
  double before = player->GetClock();
  double offset = player->ClockOffset();
  ASSERT_NO_FATAL_FAILURE(Move(1500));
  EXPECT_EQ(player->GetClock(), before + 1500);
  EXPECT_EQ(player->ClockOffset(), offset);
}

// Minutes of play on a device whose crystal runs 300 ppm fast: the clock follows the samples
// the device consumed, drifting less than 1 ms per minute. KYV_AUDIO_DRIFT_MINUTES sizes the run
// (tools/deep.sh uses 10).
TEST_F(MusicTest, ClockFollowsTheDeviceRate) {
  const char* env = std::getenv("KYV_AUDIO_DRIFT_MINUTES");
  const int minutes = std::max(3, env ? std::atoi(env) : 3);
  Start();
  win::dsound::SetNullDeviceSkew(300);
  const std::uint64_t frames0 = win::dsound::NullDeviceFrames();
  // Clock minus device time, averaged over the last 1.5 s of each minute (the clock steps by
  // 1 ms at the edge of its 10 ms band).
  std::vector<double> gaps;
  for (int minute = 0; minute <= minutes; ++minute) {
    // Steps of 1.5 s, each ending with the feeding thread's look at its buffer.
    double sum = 0;
    for (int step = 0; step < 40; ++step) {
      for (int frame = 0; frame < 90; ++frame) {
        clock->Advance(frame % 3 == 2 ? 16 : 17);  // 60 readings a second
        double reading = player->GetClock();
        if (step == 39)
          sum += reading - (win::dsound::NullDeviceFrames() - frames0) * 1000.0 / 44100;
      }
      ASSERT_NO_FATAL_FAILURE(Look());
    }
    gaps.push_back(sum / 90);
  }
  // The first minute settles the lock; after it the gap stays put.
  std::string shown;
  for (double g : gaps) shown += std::to_string(g) + " ";
  EXPECT_LT(std::fabs(gaps.back() - gaps[1]) / static_cast<double>(minutes - 1), 1.0) << shown;
}

TEST_F(MusicTest, ChannelsOpenPlayStopAndSeek) {
  KYV_REQUIRE_TOOL("sox");
  kyvtest::TempDir dir;
  auto wav = dir / "a.wav";
  ASSERT_TRUE(kyvtest::Run("sox -D -n -r 44100 -c 2 -b 16 " + Q(wav) + " synth 1 sine 500"));
  clock = std::make_unique<VirtualClock>();

  // A file nobody decodes: the channel exists, stays silent and keeps its start.
  TRef<TChannel> broken = player->OpenChannel(kyvtest::WinName(dir / "none.wav"), 300);
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->Play(10));
  EXPECT_EQ(broken->GetPosition(), 300);
  EXPECT_EQ(broken->GetDuration(), 0);

  TRef<TChannel> channel = player->OpenChannel(kyvtest::WinName(wav), 0);
  EXPECT_EQ(channel->GetDuration(), 1000);
  EXPECT_FALSE(channel->IsPlaying());
  // Seek on a paused channel leaves it paused at the new place.
  EXPECT_TRUE(channel->Seek(400));
  EXPECT_FALSE(channel->IsPlaying());
  EXPECT_EQ(channel->GetPosition(), 400);
  EXPECT_TRUE(channel->Play(10));
  EXPECT_TRUE(win::dsound::WaitNullDevicePolls(1, 1, 5000));
  // The feeding thread reads the device and then the clock; a clock step between the two
  // shows as that step: small steps keep the reading within them.
  clock->Run(300, 20);
  EXPECT_NEAR(channel->GetPosition(), 700, 40);
  // Stopped inside the file: a later Play resumes there.
  std::int64_t stopped = channel->GetPosition();
  EXPECT_TRUE(channel->Stop(10));
  EXPECT_EQ(channel->GetPosition(), stopped);
  clock->Run(50);
  ASSERT_TRUE(kyvtest::WaitUntil([] { return win::dsound::NullPlayingCount() == 0; }));
  EXPECT_TRUE(channel->Play(10));
  EXPECT_TRUE(win::dsound::WaitNullDevicePolls(1, 1, 5000));
  clock->Run(500, 20);
  // Stopped past the end: the position stays, nothing is made, Play answers false.
  stopped = channel->GetPosition();
  EXPECT_NEAR(stopped, 1200, 40);
  EXPECT_TRUE(channel->Stop(10));
  EXPECT_EQ(channel->GetPosition(), stopped);
  EXPECT_FALSE(channel->Play(10));

  // A composite description opens as a channel like a file.
  auto params = MakeRef<TCompositeParams>();
  params->Duration = 2000;
  params->AddItem(kyvtest::WinName(wav), 500)->Duration = 1000;
  TRef<TChannel> mix = player->OpenChannel(params->SaveToText(), 0);
  EXPECT_EQ(mix->GetDuration(), 2000);
  EXPECT_TRUE(mix->Play(10));
  mix->SetVolume(0.5f);
  player->SetMasterVolume(0.5f);
  channel.Reset();
  broken.Reset();
  mix.Reset();
}

// A WAV whose sample width no converter takes opens no output: Play answers false and the
// position stays at the start, as for a file that does not open.
TEST_F(MusicTest, SampleWidthsWithoutConverterDoNotPlay) {
  kyvtest::TempDir dir;
  clock = std::make_unique<VirtualClock>();
  struct Case {
    std::uint16_t channels, bits;
  } cases[] = {{2, 8}, {1, 8}, {2, 12}, {1, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.bits) + " bits");
    auto file = dir / ("w" + std::to_string(c.channels) + "x" + std::to_string(c.bits) + ".wav");
    std::string data(4410 * ((c.channels * c.bits + 7) / 8), '\x40');
    kyvtest::WriteFileBytes(file, kyvtest::MakeWav({.channels = c.channels, .bits = c.bits}, data));
    TRef<TChannel> channel = player->OpenChannel(kyvtest::WinName(file), 40);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->Play(10));
    EXPECT_FALSE(channel->IsPlaying());
    EXPECT_EQ(channel->GetPosition(), 40);
    EXPECT_EQ(channel->GetDuration(), 0);
    EXPECT_FALSE(channel->Seek(60));
    EXPECT_EQ(channel->GetPosition(), 60);
  }
}

// A file that breaks while its output reads it: the output's worker ends, and the channel
// neither starts nor claims to play.
TEST_F(MusicTest, ChannelWhoseOutputFailedDoesNotPlay) {
  clock = std::make_unique<VirtualClock>();
  struct Damaged : TMemoryStream {
    std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                      std::int32_t count) override {
      if (GetPosition() >= 44) throw EStreamReadError("damaged sample data");
      return TMemoryStream::Read(buffer, length, offset, count);
    }
  };
  player->StreamOpen = [](TMusicPlayer*, const std::u16string&) -> TRef<TStream> {
    auto stream = MakeRef<Damaged>();
    std::string wav = kyvtest::MakeWav({}, std::string(44100 * 4, '\x10'));
    stream->WriteData(wav.data(), static_cast<std::int32_t>(wav.size()),
                      static_cast<std::int32_t>(wav.size()));
    stream->SetPosition(0);
    return stream;
  };
  TRef<TChannel> channel = player->OpenChannel(u"damaged.wav", 0);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetDuration(), 1000);
  EXPECT_FALSE(channel->Play(10));
  EXPECT_FALSE(channel->IsPlaying());
  EXPECT_FALSE(channel->Stop(10));
}

// Without a sound device the player says so, opens nothing and its clock is the counter.
TEST_F(MusicTest, NoDevice) {
  TWaveOut* device = GetWaveOutDevice();
  device->AddRef();
  SetWaveOutDevice(nullptr);
  auto silent = MakeRef<TAudioPlayer>(0);
  EXPECT_FALSE(silent->HasDevice());
  EXPECT_FALSE(silent->OpenChannel(u"a.wav", 0));
  clock = std::make_unique<VirtualClock>();
  EXPECT_EQ(silent->GetClock(), static_cast<double>(GetMilliseconds() & 0xFFFFFFFF));
  clock->Advance(2500);
  EXPECT_EQ(silent->GetClock(), static_cast<double>(GetMilliseconds() & 0xFFFFFFFF));
  EXPECT_EQ(silent->ClockState(), TAudioPlayer::ClockNoDevice);
  SetWaveOutDevice(device);
}

// A device that passed the start-up check but refuses its first Play (unplugged, or taken by
// another program meanwhile) counts as none from then on: the player says it has no device,
// new outputs get no buffer, and the clock is the millisecond counter instead of following a
// play cursor that never moves.
TEST_F(MusicTest, DeviceThatRefusesToPlayCountsAsNoneAndTheClockIsTheCounter) {
  clock = std::make_unique<VirtualClock>();
  win::dsound::FailNullPlays(1);
  EXPECT_EQ(player->GetClock(), 0);
  const bool refused = kyvtest::WaitUntil([&] { return !player->HasDevice(); }, 2000);
  win::dsound::FailNullPlays(0);
  // Ten seconds of readings, 60 a second, the feeding threads looking now and then.
  std::uint32_t elapsed = 0;
  double worst = 0;
  for (int i = 0; i < 600; ++i) {
    clock->Advance(i % 3 == 2 ? 16 : 17);
    elapsed += i % 3 == 2 ? 16 : 17;
    worst = std::max(worst, std::fabs(player->GetClock() - elapsed));
    if (i % 60 == 59) VirtualClock::Settle();
  }
  TRef<TWaveOut> device(GetWaveOutDevice());
  // The rest of the program gets a device that plays again.
  RegisterDSWaveOut();
  EXPECT_TRUE(refused);
  EXPECT_EQ(worst, 0) << "the clock left the counter";
  EXPECT_EQ(player->ClockState(), TAudioPlayer::ClockNoDevice);
  EXPECT_FALSE(device->CreateBuffer(OutputAudioFormat(), 352800));
  EXPECT_TRUE(GetWaveOutDevice()->CreateBuffer(OutputAudioFormat(), 352800));
}

}  // namespace
}  // namespace kyv
