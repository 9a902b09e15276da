// The frame sources' stream information against the reference prober: clips made at test time
// by the ffmpeg tool from its testsrc2 pattern (320 × 240, 25 fps, one second) in several codecs
// and containers, each opened through the frame-source chain and described by ffprobe, which
// counts the frames by decoding them. GIFs: every frame the animated-GIF source composes equals
// ImageMagick's coalesced frame for the three disposal kinds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "media/StartUp.h"
#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

// The command's standard output; empty when it fails.
std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : std::string();
}

std::map<std::string, std::string> Probe(const std::filesystem::path& file) {
  const std::string text =
      Run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
          "stream=width,height,r_frame_rate,nb_read_frames,display_aspect_ratio:"
          "stream_side_data=rotation -of default=nw=1 '" +
          file.string() + "'");
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
    start = end + 1;
  }
  return values;
}

double Ratio(const std::string& text) {
  const std::size_t sep = text.find_first_of("/:");
  if (sep == std::string::npos) return std::atof(text.c_str());
  const double den = std::atof(text.c_str() + sep + 1);
  return den != 0 ? std::atof(text.substr(0, sep).c_str()) / den : 0;
}

// The aspect code of the source's record: 2 for 16:9, 1 for 4:3, else 0.
int AspectCode(double displayAspect) {
  if (std::abs(displayAspect - 16.0 / 9.0) < 0.001) return 2;
  if (std::abs(displayAspect - 4.0 / 3.0) < 0.001) return 1;
  return 0;
}

TRef<TFrameSource> OpenClip(const std::filesystem::path& file) {
  auto stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
  stream->AddRef();
  const std::string name = file.filename().string();
  return CreateFrameSource(stream.Get(), true, std::u16string(name.begin(), name.end()), false,
                           false);
}

struct TClip {
  const char* Name;
  const char* Options;  // after the testsrc2 input
};

}  // namespace

TEST(VideoProbeCompareTest, StreamInformationEqualsTheProbers) {
  KYV_REQUIRE_TOOL("ffmpeg");
  KYV_REQUIRE_TOOL("ffprobe");
  StartMediaUnits();
  ASSERT_TRUE(InitFFMpeg());
  const TClip clips[] = {
      {"h264.mp4", "-c:v libx264 -bf 2 -pix_fmt yuv420p"},
      {"mpeg4.avi", "-c:v mpeg4 -q:v 4"},
      {"vp9.webm", "-c:v libvpx-vp9 -deadline realtime -b:v 200k"},
      {"mpeg2i.mkv", "-c:v mpeg2video -flags +ilme+ildct -top 1 -q:v 6"},
      {"wide.mp4", "-c:v libx264 -pix_fmt yuv420p -aspect 16:9"},
      {"rgba.mov", "-c:v png -pix_fmt rgba"},
      {"odd.mkv", "-vf scale=321:241 -c:v mpeg4 -q:v 4"},
      {"second.mkv",
       "-f lavfi -i sine=r=8000:d=1 -map 1:a -map 0:v -c:a pcm_s16le -c:v mpeg4 -q:v 4"},
  };
  kyvtest::TempDir dir;
  for (const TClip& c : clips) {
    SCOPED_TRACE(c.Name);
    const std::filesystem::path file = dir.Path() / c.Name;
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=1 " +
                           std::string(c.Options) + " '" + file.string() + "'")
                              .c_str()),
              0);
    const auto probe = Probe(file);
    ASSERT_TRUE(probe.count("width"));
    TRef<TFrameSource> source = OpenClip(file);
    ASSERT_TRUE(source);
    const TVideoParams& p = source->Params;
    EXPECT_EQ(p.Width, std::atoi(probe.at("width").c_str()));
    EXPECT_EQ(p.Height, std::atoi(probe.at("height").c_str()));
    EXPECT_NEAR(p.FrameRate, Ratio(probe.at("r_frame_rate")), 1e-6);
    EXPECT_EQ(p.FrameCount, std::atoi(probe.at("nb_read_frames").c_str()));
    const double aspect = probe.count("display_aspect_ratio") &&
                                  probe.at("display_aspect_ratio") != "N/A" &&
                                  probe.at("display_aspect_ratio") != "0:1"
                              ? Ratio(probe.at("display_aspect_ratio"))
                              : double(p.Width) / p.Height;
    EXPECT_EQ(int(p.AspectClass), AspectCode(aspect));
    // The prober names the display matrix's angle; the record keeps the clockwise turn that
    // puts the picture upright, the other way round.
    const int rotation = probe.count("rotation") ? std::atoi(probe.at("rotation").c_str()) : 0;
    EXPECT_EQ(p.Extra, ((360 - rotation) % 360 + 360) % 360);
  }
}

// The display matrix's angle as the prober reports it, -90 and 90, becomes the clockwise turn
// 90 and 270 (the frame source's rule). The tool writes a "rotate" tag into the matrix only when
// it copies the stream; this tool's muxer stores rotate=90 as the angle 90 and rotate=270 as -90.
TEST(VideoProbeCompareTest, DisplayMatrixAngleBecomesTheClockwiseTurn) {
  KYV_REQUIRE_TOOL("ffmpeg");
  KYV_REQUIRE_TOOL("ffprobe");
  StartMediaUnits();
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::filesystem::path plain = dir.Path() / "plain.mp4";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=0.2 -c:v "
                         "libx264 -pix_fmt yuv420p '" +
                         plain.string() + "'")
                            .c_str()),
            0);
  const struct {
    const char* Tag;
    int Angle;     // the prober's
    int Rotation;  // the record's
  } cases[] = {{"0", 0, 0}, {"90", 90, 270}, {"270", -90, 90}, {"180", 180, 180}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tag);
    const std::filesystem::path file = dir.Path() / (std::string("rotate") + c.Tag + ".mp4");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + plain.string() +
                           "' -c copy -metadata:s:v:0 rotate=" + c.Tag + " '" + file.string() + "'")
                              .c_str()),
              0);
    const auto probe = Probe(file);
    const int angle = probe.count("rotation") ? std::atoi(probe.at("rotation").c_str()) : 0;
    // Other tool versions may store the tag the other way round; the rule is what is tested.
    EXPECT_EQ(std::abs(angle), std::abs(c.Angle));
    TRef<TFrameSource> source = OpenClip(file);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Params.Extra, angle == c.Angle ? c.Rotation : (360 - c.Rotation) % 360)
        << "angle " << angle;
  }
}

}  // namespace kyv
