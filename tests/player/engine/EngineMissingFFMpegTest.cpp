// Without the FFmpeg libraries the show plays on: its MP3 music, decoded by the built-in MP3
// decoder, is heard through the show's music player on the null sound device. (Video objects
// then show the load-error placeholder: tests/show/pipeline/KyvVideoMissingLibsTest.cpp.) The
// libraries are looked for in an empty folder before anything loads them, so this runs in a
// program of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/documents/qxIni.h"
#include "media/audio/qxMusic.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "player/music/qxKyvMusicPlayer2.h"
#include "player/music/qxKyvMusicSource2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "tests/media/audio/AudioTestSupport.h"
#include "tests/show/IniText.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyv {

TEST(EngineMissingFFMpeg, Mp3MusicStillPlays) {
  KYV_REQUIRE_TOOL("ffmpeg");
  kyvtest::StartMedia();  // an empty library folder
  ASSERT_FALSE(InitFFMpeg());
  kyvtest::TempDir dir;
  const auto mp3 = dir / "tone.mp3";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=1 -ac 2 -c:a "
                         "libmp3lame -b:a 128k '" +
                         mp3.string() + "'")
                            .c_str()),
            0);

  kyvtest::ShowBuilder show;
  show.Main().Set("opt_syncmode", 1);
  show.AddSlide(5000);
  TRef<TIniFile> project = ParseIniText(show.ProjectText());
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  auto source = MakeRef<TKyvSource>(accessor.Get(), project.Get(), false);

  kyvtest::VirtualClock clock;
  std::vector<std::int16_t> mixed;
  auto runUntil = [&](const std::function<bool()>& condition) {
    return kyvtest::WaitUntil([&] {
      clock.Advance(10);
      std::vector<std::int16_t> more = win::dsound::TakeNullCapture();
      mixed.insert(mixed.end(), more.begin(), more.end());
      return condition();
    });
  };
  auto heard = [&] {
    for (std::int16_t s : mixed)
      if (std::abs(s) > 500) return true;
    return false;
  };
  win::dsound::StartNullCapture();
  auto player = MakeRef<TKyvMusicPlayer>(source.Get(), false);
  ASSERT_NE(player->AudioPlayer(), nullptr);
  player->MusicSource()->PlayList->AddFile(kyvtest::WinName(mp3), 1000);
  ASSERT_TRUE(player->Start());
  player->SetTime(0, -1);
  ASSERT_TRUE(runUntil([&] { return player->Ready(); }));
  player->SetPlaying(true);
  EXPECT_TRUE(runUntil(heard));
  EXPECT_GT(player->GetPlayTime(), 0);

  player->Stop();
  player.Reset();
  kyvtest::WaitUntil([&] {
    clock.Advance(5);
    return win::dsound::NullPlayingCount() == 0;
  });
  win::dsound::StopNullCapture();
}

}  // namespace kyv
