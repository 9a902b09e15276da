// A clip's sound played by the show's music player on the null sound device, headless: the
// sound of a clip is heard on the clip's file time line, where its picture is shown. Clips are
// made at test time with the ffmpeg tool, which also tells where their sounds lie.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/documents/qxIni.h"
#include "core/text/qxUTF8.h"
#include "media/audio/qxMusic.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "player/music/qxKyvMusicPlayer2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "tests/media/audio/AudioTestSupport.h"
#include "tests/player/music/NullDeviceMix.h"
#include "tests/show/IniText.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

constexpr int ClipSoundRate = 44100;
// A beep's samples reach half its amplitude within a few samples of its start; the rest of the
// sound stays far below this.
constexpr int ClipSoundLoud = 4000;

// The first loud sample of interleaved samples of `channels` channels from `from` on, in
// samples of one channel; -1 when none is.
long FirstLoudSample(const std::vector<std::int16_t>& samples, int channels, long from = 0) {
  for (std::size_t i = static_cast<std::size_t>(from) * channels; i < samples.size(); ++i)
    if (std::abs(samples[i]) > ClipSoundLoud) return static_cast<long>(i / channels);
  return -1;
}

// Where ffmpeg hears a clip's first beep, in seconds of the file's time line (the tool puts the
// file's start at 0 and its sound after any gap).
double ToolBeepTime(const std::filesystem::path& clip) {
  const std::string raw = kyvtest::RunCommand(
      "ffmpeg -v error -i '" + clip.string() +
      "' -map 0:a:0 -af aresample=async=1:first_pts=0 -ac 1 -ar 44100 -f s16le -");
  std::vector<std::int16_t> samples(raw.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                           static_cast<std::uint8_t>(raw[2 * i + 1]) << 8);
  const long first = FirstLoudSample(samples, 1);
  return first < 0 ? -1 : static_cast<double>(first) / ClipSoundRate;
}

// A beep of 1 kHz at half the full scale from `from` to `to` seconds of a sound of `length`.
std::string ClipBeepSource(double from, double to, double length) {
  return "-f lavfi -i \"aevalsrc='if(between(t," + std::to_string(from) + "," + std::to_string(to) +
         "),0.5*sin(2*PI*1000*t),0)':d=" + std::to_string(length) + ":s=44100\" ";
}

class ClipSound : public kyvtest::NullDeviceMix {
 protected:
  static void SetUpTestSuite() {
    // The FFmpeg libraries decode the clips' sounds: loaded before the media library starts.
    InitFFMpeg();
    kyvtest::StartMedia();
  }

  // Plays a show of one slide holding the videos (from the slide's start, with their sound)
  // until the device has mixed `seconds` of it; the mix is kept in Mixed.
  void PlaySlide(const std::vector<std::filesystem::path>& clips, double seconds) {
    kyvtest::ShowBuilder show;
    show.Main().Set("opt_syncmode", 1);
    kyvtest::ShowBlock& slide = show.AddSlide(5000);
    for (std::size_t i = 0; i < clips.size(); ++i)
      slide.Object("V" + std::to_string(i), "Video")
          .Set("FileName", UTF16ToUTF8(kyvtest::WinName(clips[i])))
          .Set("Duration", 100000)
          .KeyPoint(0);
    Project = ParseIniText(show.ProjectText());
    auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
    Source = MakeRef<TKyvSource>(accessor.Get(), Project.Get(), false);
    win::dsound::StartNullCapture();
    Player = MakeRef<TKyvMusicPlayer>(Source.Get(), false);
    ASSERT_NE(Player->AudioPlayer(), nullptr);
    ASSERT_TRUE(Player->Start());
    Player->SetTime(0, -1);
    // Opening clips with FFmpeg under the sanitizers on two loaded cores takes seconds.
    ASSERT_TRUE(RunUntil([&] { return Player->Ready(); }, 60000));
    Mixed.clear();
    Player->SetPlaying(true);
    // Each step of the clock waits for the feeding thread's round, so that a loaded machine
    // does not leave the device without sound between the two beeps.
    const std::size_t wanted = static_cast<std::size_t>(seconds * ClipSoundRate) * 2;
    for (int step = 0; step < 1000 && Mixed.size() < wanted; ++step) {
      Clock.Advance(100);
      kyvtest::VirtualClock::Settle(1);
      std::vector<std::int16_t> mixed = win::dsound::TakeNullCapture();
      Mixed.insert(Mixed.end(), mixed.begin(), mixed.end());
    }
    ASSERT_GE(Mixed.size(), wanted);
  }

  TRef<TIniFile> Project;
  TRef<TKyvSource> Source;
};

// A clip whose picture starts at the file's start and whose sound starts 0.5 s later, with a
// beep at 1.5 s of the file, in MP4 and in Matroska (packets copied): the beep is heard 1.5 s
// after the slide's start, within a frame of 40 ms, as ffmpeg puts it, not at 1.0 s, where it
// lies in the sound stream's own time. Written without an edit list, with a gap of 0.5 s in the
// sound before its beep, MP4 keeps the delay as the length of the sound's first packet and the
// gap as the length of the packet before it: the beep is heard at 2.0 s, as ffmpeg puts it (the
// blocks after the first followed it back to back, and the beep came at 1.02 s). A second clip
// on the slide, whose sound starts with its file, beeps at 0.2 s and marks the slide's time in
// the mix.
TEST_F(ClipSound, ASoundStartingAfterItsPictureIsHeardOnTheFilesTimeLine) {
  KYV_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::string ff = "ffmpeg -v error -y ";
  const std::filesystem::path picture = dir / "picture.mp4", sound = dir / "sound.m4a",
                              gap = dir / "gap.m4a";
  const std::string make =
      ff + "-f lavfi -i testsrc2=s=160x120:r=25:d=4 -c:v libx264 -bf 0 -pix_fmt yuv420p '" +
      picture.string() + "' && " + ff + ClipBeepSource(1.0, 1.2, 3.5) + "-c:a aac '" +
      sound.string() + "' && " + ff + ClipBeepSource(1.0, 1.2, 3.0) +
      "-af \"asetpts='if(gte(T,0.5),PTS+0.5/TB,PTS)'\" -c:a aac '" + gap.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const std::filesystem::path mark = dir / "mark.mp4";
  const std::string makeMark = ff + "-f lavfi -i testsrc2=s=160x120:r=25:d=2 " +
                               ClipBeepSource(0.2, 0.3, 2) + "-c:v libx264 -pix_fmt yuv420p " +
                               "-c:a aac -shortest '" + mark.string() + "'";
  ASSERT_EQ(std::system(makeMark.c_str()), 0) << makeMark;
  const double markTime = ToolBeepTime(mark);
  ASSERT_NEAR(markTime, 0.2, 0.03);

  const struct {
    const char* Name;
    std::filesystem::path Sound;
    const char* Muxer;
    double Beep;  // seconds of the file
  } clips[] = {
      {"late.mp4", sound, "", 1.5},
      {"late.mkv", sound, "", 1.5},
      {"gap_no_edit_list.mp4", gap, "-use_editlist 0", 2.0},
  };
  for (const auto& c : clips) {
    SCOPED_TRACE(c.Name);
    const std::filesystem::path clip = dir / c.Name;
    const std::string join = ff + "-i '" + picture.string() + "' -itsoffset 0.5 -i '" +
                             c.Sound.string() + "' -map 0:v -map 1:a -c copy " + c.Muxer + " '" +
                             clip.string() + "'";
    ASSERT_EQ(std::system(join.c_str()), 0) << join;
    const double beepTime = ToolBeepTime(clip);
    ASSERT_NEAR(beepTime, c.Beep, 0.03);

    PlaySlide({mark, clip}, c.Beep + 0.5);
    const long markAt = FirstLoudSample(Mixed, 2);
    ASSERT_GE(markAt, 0) << "the mark is not heard";
    // Past the mark's beep, which lasts 0.1 s.
    const long beepAt = FirstLoudSample(Mixed, 2, markAt + ClipSoundRate / 5);
    ASSERT_GE(beepAt, 0) << "the clip's beep is not heard";
    const double heard = markTime + static_cast<double>(beepAt - markAt) / ClipSoundRate;
    EXPECT_NEAR(heard, beepTime, 0.040);
    StopPlayer();
  }
}

}  // namespace
}  // namespace kyv
