// The music player on the real audio layer, headless: the null sound device mixes what the
// show's music plays, and the virtual clock moves the device and the play time together.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/documents/qxIni.h"
#include "media/audio/qxMusic.h"
#include "player/music/qxKyvMusicPlayer2.h"
#include "player/music/qxKyvMusicSource2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "tests/media/audio/AudioTestSupport.h"
#include "tests/player/music/NullDeviceMix.h"
#include "tests/show/IniText.h"
#include "tests/support/ShowBuilder.h"

namespace kyv {
namespace {

class MusicPlayerSound : public kyvtest::NullDeviceMix {
 protected:
  static void SetUpTestSuite() { kyvtest::StartMedia(); }
  bool Heard() const {
    for (std::int16_t s : Mixed)
      if (std::abs(s) > 500) return true;
    return false;
  }
};

TEST_F(MusicPlayerSound, TheShowsMusicPlaysToTheNullDevice) {
  // One second of a constant 16-bit stereo level of 1000.
  std::string samples;
  for (int i = 0; i < 44100 * 2; ++i) samples += kyvtest::Le16(1000);
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "level.wav", kyvtest::MakeWav({}, samples));

  kyvtest::ShowBuilder show;
  show.Main().Set("opt_syncmode", 1);
  show.AddSlide(5000);
  TRef<TIniFile> project = ParseIniText(show.ProjectText());
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  auto source = MakeRef<TKyvSource>(accessor.Get(), project.Get(), false);

  win::dsound::StartNullCapture();
  Player = MakeRef<TKyvMusicPlayer>(source.Get(), false);
  ASSERT_NE(Player->AudioPlayer(), nullptr);
  EXPECT_FLOAT_EQ(Player->GetMasterVolume(), 1.0f);
  Player->MusicSource()->PlayList->AddFile(kyvtest::WinName(dir / "level.wav"), 1000);
  ASSERT_TRUE(Player->Start());
  Player->SetTime(0, -1);
  ASSERT_TRUE(RunUntil([&] { return Player->Ready(); }));
  EXPECT_FALSE(Heard());
  Player->SetPlaying(true);
  EXPECT_TRUE(RunUntil([&] { return Heard(); }));
  EXPECT_GT(Player->GetPlayTime(), 0);
}

}  // namespace
}  // namespace kyv
