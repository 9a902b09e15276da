#include "platform/dsound/DSound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/dsound/DSoundNull.h"
#include "platform/os/WinSync.h"
#include "platform/os/WinTime.h"

namespace win {
namespace {

std::atomic<DWORD> Now{5000};
DWORD ReadNow() {
  return Now.load();
}

class DSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dsound::SelectSoundBackend(dsound::SoundBackend::Null);
    SetMillisecondSource(&ReadNow);
    ASSERT_EQ(DirectSoundCreate8(nullptr, &sound, nullptr), DS_OK);
    dsound::ResetNullDevice();
  }
  void TearDown() override {
    sound->Release();
    SetMillisecondSource(nullptr);
  }
  IDirectSoundBuffer* Make(DWORD bytes, WORD channels = 2, DWORD rate = 44100, WORD bits = 16) {
    WAVEFORMATEX f{WAVE_FORMAT_PCM,
                   channels,
                   rate,
                   rate * channels * bits / 8,
                   static_cast<WORD>(channels * bits / 8),
                   bits,
                   0};
    DSBUFFERDESC d{40, 0x18088, bytes, 0, &f, {}};
    IDirectSoundBuffer* b = nullptr;
    last = sound->CreateSoundBuffer(&d, &b, nullptr);
    return b;
  }
  static void Fill(IDirectSoundBuffer* b, DWORD bytes, std::int16_t value) {
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    for (DWORD i = 0; i < n1 / 2; ++i) static_cast<std::int16_t*>(p1)[i] = value;
    b->Unlock(p1, n1, p2, n2);
  }
  IDirectSound8* sound = nullptr;
  HRESULT last = DS_OK;
};

TEST_F(DSoundTest, BuffersAndLocks) {
  EXPECT_EQ(Make(1000, 2, 44100, 8), nullptr);
  EXPECT_EQ(last, DSERR_BADFORMAT);
  EXPECT_EQ(Make(1000, 2, 22050), nullptr);
  EXPECT_EQ(Make(2, 2), nullptr);
  EXPECT_EQ(last, DSERR_INVALIDPARAM);

  IDirectSoundBuffer* b = Make(4000);
  ASSERT_NE(b, nullptr);
  void *p1, *p2;
  DWORD n1, n2;
  // A range that wraps comes in two regions, the second at the ring's start.
  ASSERT_EQ(b->Lock(3000, 1600, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 1000u);
  EXPECT_EQ(n2, 600u);
  void* q1;
  DWORD m1;
  EXPECT_EQ(b->Lock(0, 4, &q1, &m1, nullptr, nullptr, 0), DSERR_INVALIDCALL);
  EXPECT_EQ(static_cast<char*>(p1) - static_cast<char*>(p2), 3000);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  EXPECT_EQ(b->Lock(0, 4001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(4000, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  ASSERT_EQ(b->Lock(0, 400, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n2, 0u);
  b->Unlock(p1, n1, p2, n2);
  LONG h = 1;
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(-1234), DS_OK);
  b->GetVolume(&h);
  EXPECT_EQ(h, -1234);
  b->Release();
}

// The null device plays exactly 44.1 frames a millisecond of the clock; a stopped buffer keeps
// its cursor; the mix sums playing buffers with their gains and clamps.
TEST_F(DSoundTest, NullDeviceCursorsAndMix) {
  const DWORD size = 352800;
  IDirectSoundBuffer* a = Make(size);
  IDirectSoundBuffer* b = Make(size);
  IDirectSoundBuffer* quiet = Make(size, 1);
  Fill(a, size, 20000);
  Fill(b, size, 20000);
  Fill(quiet, size, 10000);
  dsound::StartNullCapture();
  ASSERT_EQ(a->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Now += 100;
  DWORD play = 0, write = 0;
  a->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 4410u * 4);
  EXPECT_EQ(write, play);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Now += 10;
  a->Stop();
  ASSERT_EQ(quiet->SetVolume(-600), DS_OK);
  ASSERT_EQ(quiet->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Now += 10;
  quiet->Stop();
  a->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 4851u * 4);
  // Two seconds wrap the ring of two seconds.
  b->Stop();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  b->GetCurrentPosition(&play, nullptr);
  DWORD before = play;
  Now += 2000;
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, before);
  b->Stop();

  std::vector<std::int16_t> heard = dsound::TakeNullCapture();
  ASSERT_EQ(heard.size(), (4410u + 441 + 441 + 88200) * 2);
  EXPECT_EQ(heard[0], 20000);
  EXPECT_EQ(heard[4410 * 2], 32767);  // a + b clamped
  // The mono buffer at -6 dB on both sides: 10000 x 10^(-600/2000).
  EXPECT_EQ(heard[(4410 + 441) * 2], 20000 + 5012);
  EXPECT_EQ(heard[(4410 + 441) * 2 + 1], 20000 + 5012);
  a->Release();
  b->Release();
  quiet->Release();
  EXPECT_EQ(dsound::NullBufferCount(), 0);
}

// Through SDL (its disk driver writing to /dev/null): the play cursor moves between the
// device's callbacks without ever going back, and stays behind the write cursor.
TEST(DSoundSdlTest, CursorsMoveSmoothlyAndNeverBack) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  dsound::SelectSoundBackend(dsound::SoundBackend::Sdl);
  IDirectSound8* sound = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &sound, nullptr), DS_OK);
  EXPECT_EQ(dsound::ActiveSoundBackend(), dsound::SoundBackend::Sdl);
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  DSBUFFERDESC d{40, 0x18088, 352800, 0, &f, {}};
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(sound->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD last = 0;
  std::set<DWORD> seen;
  for (int i = 0; i < 400 && seen.size() < 20; ++i) {
    DWORD play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    ASSERT_GE(play, last) << i;  // far from the ring's two-second wrap
    EXPECT_LE(play, write);
    EXPECT_EQ(play % 4, 0u);
    last = play;
    seen.insert(play);
    Sleep(5);
  }
  // More positions than callbacks could give alone (one per 1024 frames).
  EXPECT_GE(seen.size(), 20u);
  b->Stop();
  b->Release();
  sound->Release();
  dsound::SelectSoundBackend(dsound::SoundBackend::Auto);
}

// A driver that starts but whose device cannot be opened (its disk driver told to write into a
// folder that does not exist, as a machine without a sound card answers): no device at all, so
// that no output plays into it and no clock follows cursors that never move.
TEST(DSoundSdlTest, DeviceThatCannotBeOpenedIsNone) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  dsound::SelectSoundBackend(dsound::SoundBackend::Sdl);
  struct Case {
    const char* file;
    HRESULT made;
  } cases[] = {{"/nonexistent-folder/sound.raw", DSERR_NODRIVER}, {"/dev/null", DS_OK}};
  for (const Case& c : cases) {
    setenv("SDL_DISKAUDIOFILE", c.file, 1);
    IDirectSound8* sound = nullptr;
    EXPECT_EQ(DirectSoundCreate8(nullptr, &sound, nullptr), c.made) << c.file;
    EXPECT_EQ(sound != nullptr, c.made == DS_OK) << c.file;
    EXPECT_EQ(dsound::ActiveSoundBackend(),
              c.made == DS_OK ? dsound::SoundBackend::Sdl : dsound::SoundBackend::Auto)
        << c.file;
    if (sound) sound->Release();
  }
  dsound::SelectSoundBackend(dsound::SoundBackend::Auto);
}

}  // namespace
}  // namespace win
