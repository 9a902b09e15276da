// Probes of the video frame source: clips that ffmpeg makes at test time from its test pattern,
// opened through the frame-source chain as a slide's clip opens them; every frame asked for by
// index (forwards, backwards, past the end) must equal, byte for byte, the frame that ffmpeg
// itself decodes at that index, and the stream information must equal ffprobe's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxVideoSource.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

struct TPlane {
  std::vector<std::uint8_t> Bytes;
  TRef<TSysBitmap> Bitmap;
  std::int32_t W, H;
  TPlane(std::int32_t w, std::int32_t h) : W(w), H(h) {
    Bytes.assign(static_cast<std::size_t>(w) * h, 0);
    TScanLines lines;
    for (std::int32_t y = 0; y < h; ++y) lines.push_back(Bytes.data() + std::size_t(y) * w);
    Bitmap = MakeRef<TSysBitmap>(TPoint{w, h}, PixelFormatY8, lines, w);
  }
};

class TMemoryImage : public TYUVImage {
 public:
  TPlane Y, U, V;
  TMemoryImage(std::int32_t w, std::int32_t h)
      : TYUVImage(w, h),
        Y(w, h),
        U(std::max(1, w / 2), std::max(1, h / 2)),
        V(std::max(1, w / 2), std::max(1, h / 2)) {}
  TSysBitmap* BeginPlane(std::int32_t kind) override {
    TPlane* planes[] = {&Y, &U, &V};
    return kind >= 0 && kind < 3 ? planes[kind]->Bitmap.Get() : nullptr;
  }
  bool EndPlane(std::int32_t, TSysBitmap*) override { return true; }
  void EndFrame() override {}
};

std::string Shell(const std::string& cmd) {
  return kyvtest::RunCommand(cmd + " 2>/dev/null");
}

struct TClip {
  const char* Name;
  const char* File;
  std::string Args;  // ffmpeg's input and output options
  std::int32_t Width, Height;
};

const TClip Clips[] = {
    {"h264 with B-frames", "h264.mp4",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p",
     320, 240},
    {"interlaced MPEG-2", "mpeg2.mpg",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v mpeg2video -flags +ilme+ildct "
     "-top 1 -g 12 -pix_fmt yuv420p",
     320, 240},
    {"MPEG-4", "mpeg4.avi",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v mpeg4 -g 12 -pix_fmt yuv420p", 320, 240},
    {"VP9", "vp9.webm",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libvpx-vp9 -deadline realtime "
     "-g 12 -pix_fmt yuv420p",
     320, 240},
    {"audio first, video second", "av.mp4",
     "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 "
     "-map 0:a -map 1:v -c:a aac -c:v libx264 -g 12 -pix_fmt yuv420p",
     320, 240},
    {"odd size", "odd.mkv",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -vf scale=321:241 -c:v ffv1 -pix_fmt yuv420p",
     321, 241},
    // The container's duration is the sound's: a frame's span must still be the picture's own.
    {"sound longer than the picture", "longaudio.mp4",
     "-t 2 -f lavfi -i testsrc2=size=320x240:rate=25 -t 5 -f lavfi -i sine=frequency=440 "
     "-map 0:v -map 1:a -c:v libx264 -pix_fmt yuv420p -c:a aac",
     320, 240},
};

// Asks the source for a frame and compares its planes with frame `expected` of raw yuv420p
// frames of w x h.
void ExpectFrameIs(TFrameSource* source, TMemoryImage* image, const std::string& all,
                   std::int32_t asked, std::int32_t expected) {
  SCOPED_TRACE("frame " + std::to_string(asked));
  const std::int32_t w = image->Y.W, h = image->Y.H;
  const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const std::size_t frameBytes = std::size_t(w) * h + 2 * cw * ch;
  ASSERT_LE((expected + 1) * frameBytes, all.size());
  ASSERT_TRUE(source->SeekFrame(asked));
  ASSERT_TRUE(source->ReadFrameYUV(image));
  const auto* f = reinterpret_cast<const std::uint8_t*>(all.data()) + expected * frameBytes;
  ASSERT_TRUE(std::equal(image->Y.Bytes.begin(), image->Y.Bytes.end(), f)) << "Y plane differs";
  const std::uint8_t* u = f + std::size_t(w) * h;
  const std::uint8_t* v = u + cw * ch;
  for (std::int32_t y = 0; y < image->U.H; ++y)
    for (std::int32_t x = 0; x < image->U.W; ++x) {
      ASSERT_EQ(image->U.Bytes[std::size_t(y) * image->U.W + x], u[y * cw + x])
          << "U " << x << "," << y;
      ASSERT_EQ(image->V.Bytes[std::size_t(y) * image->V.W + x], v[y * cw + x])
          << "V " << x << "," << y;
    }
}

class VideoFramesProbe : public ::testing::TestWithParam<TClip> {};

TEST_P(VideoFramesProbe, FramesEqualFFmpegsOwnDecoding) {
  const TClip& clip = GetParam();
  KYV_REQUIRE_TOOL("ffmpeg");
  KYV_REQUIRE_TOOL("ffprobe");
  if (!InitFFMpeg()) GTEST_SKIP() << "the FFmpeg libraries cannot be loaded";
  kyvtest::TempDir dir;
  const auto file = dir / clip.File;
  const auto raw = dir / "all.yuv";
  const std::string make =
      "ffmpeg -hide_banner -loglevel error -y " + clip.Args + " '" + file.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const std::string ref = "ffmpeg -hide_banner -loglevel error -y -i '" + file.string() +
                          "' -map 0:v:0 -vsync passthrough -f rawvideo -pix_fmt yuv420p '" +
                          raw.string() + "'";
  ASSERT_EQ(std::system(ref.c_str()), 0) << ref;
  const std::string all = kyvtest::ReadFileBytes(raw);
  const std::int32_t w = clip.Width, h = clip.Height;
  const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const std::size_t frameBytes = std::size_t(w) * h + 2 * cw * ch;
  ASSERT_GT(all.size(), 0u);
  ASSERT_EQ(all.size() % frameBytes, 0u);
  const std::int32_t frames = static_cast<std::int32_t>(all.size() / frameBytes);
  EXPECT_EQ(frames, 50);

  // ffprobe's stream information.
  const std::string probe = Shell(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=width,height,nb_read_frames,r_frame_rate -of csv=p=0 '" +
      file.string() + "'");
  SCOPED_TRACE(probe);

  auto stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
  std::u16string name(clip.File, clip.File + std::char_traits<char>::length(clip.File));
  TRef<TFrameSource> source = CreateFrameSource(stream.Get(), false, name, false, false);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Params.Width, w);
  EXPECT_EQ(source->Params.Height, h);
  EXPECT_NEAR(source->Params.FrameRate, 25.0, 1e-6);
  EXPECT_EQ(source->Params.FrameCount, frames);

  auto image = MakeRef<TMemoryImage>(w, h);
  auto check = [&](std::int32_t asked, std::int32_t expected) {
    ExpectFrameIs(source.Get(), image.Get(), all, asked, expected);
  };
  // Forwards one by one, a jump back, a jump to the last frames, past the end.
  for (std::int32_t n = 0; n < 8; ++n) check(n, n);
  const std::pair<std::int32_t, std::int32_t> jumps[] = {
      {30, 30}, {13, 13}, {25, 25}, {27, 27}, {5, 5}, {48, 48}, {49, 49}, {60, 49}, {0, 0}};
  for (auto [asked, expected] : jumps) check(asked, expected);
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoFramesProbe, ::testing::ValuesIn(Clips), [](const auto& info) {
  std::string s = info.param.File;
  std::replace(s.begin(), s.end(), '.', '_');
  return s;
});

// A clip whose rate changes (25 frames a second for 2 s, then 10, as phones record) is indexed
// at its average rate: frame i is the picture that ffmpeg's fps filter gives as its frame i
// when it converts the clip to that rate, whether the frames are read in turn, asked for
// directly or in any order. Past the filter's last frame one picture stays, however reached:
// the filter's last frame or the clip's own last one, which the filter's end may round off when
// the file gives that frame no span (an MP4 whose edit list ends before the frame's time).
// The clips are encoded as one stream, or joined from two parts of their own rate by the concat
// demuxer with the packets copied (Matroska then gives no duration of its own to the stream and
// takes its rate from the first part).
struct TVariableRateClip {
  const char* File;
  bool Joined;
  int FirstRate, SecondRate;
};

const TVariableRateClip VariableRateClips[] = {
    {"vfr.mp4", false, 25, 10},
    {"vfr.mkv", false, 25, 10},
    {"vfr30_12.mp4", true, 30, 12},
    {"vfr30_12.mkv", true, 30, 12},
};

bool MakeVariableRateClip(const TVariableRateClip& clip, const std::filesystem::path& file) {
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
  auto pattern = [](int rate) {
    return "-f lavfi -i testsrc2=size=160x120:rate=" + std::to_string(rate) + ":d=2 ";
  };
  if (!clip.Joined) {
    const std::string make = ff + pattern(clip.FirstRate) + pattern(clip.SecondRate) +
                             "-filter_complex '[0:v][1:v]concat=n=2:v=1:a=0' -fps_mode vfr "
                             "-c:v libx264 -pix_fmt yuv420p '" +
                             file.string() + "'";
    return std::system(make.c_str()) == 0;
  }
  // Both parts in one time scale, which the concat demuxer needs to join copied packets.
  const auto dir = file.parent_path();
  const auto list = dir / "parts.txt";
  std::string listed;
  for (int rate : {clip.FirstRate, clip.SecondRate}) {
    const auto part = dir / ("part" + std::to_string(rate) + ".mp4");
    const std::string make = ff + pattern(rate) +
                             "-c:v libx264 -pix_fmt yuv420p -video_track_timescale 15360 '" +
                             part.string() + "'";
    if (std::system(make.c_str()) != 0) return false;
    listed += "file '" + part.string() + "'\n";
  }
  kyvtest::WriteFileBytes(list, listed);
  const std::string join =
      ff + "-f concat -safe 0 -i '" + list.string() + "' -c copy '" + file.string() + "'";
  return std::system(join.c_str()) == 0;
}

TEST(VideoVariableRateProbe, AnIndexShowsOnePictureHoweverReached) {
  KYV_REQUIRE_TOOL("ffmpeg");
  if (!InitFFMpeg()) GTEST_SKIP() << "the FFmpeg libraries cannot be loaded";
  for (const TVariableRateClip& clip : VariableRateClips) {
    SCOPED_TRACE(clip.File);
    kyvtest::TempDir dir;
    const auto file = dir / clip.File;
    const auto raw = dir / "fps.yuv";
    ASSERT_TRUE(MakeVariableRateClip(clip, file));
    const std::string n = clip.File;
    const std::u16string name(n.begin(), n.end());
    auto open = [&](TRef<TStream>& stream) {
      stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
      return CreateFrameSource(stream.Get(), false, name, false, false);
    };

    TRef<TStream> stream;
    TRef<TFrameSource> source = open(stream);
    ASSERT_TRUE(source);
    const TVideoParams p = source->Params;
    ASSERT_GT(p.RateNum, 0);
    ASSERT_GT(p.RateDen, 0);
    const std::string ref = "ffmpeg -hide_banner -loglevel error -y -i '" + file.string() +
                            "' -map 0:v:0 -vf fps=" + std::to_string(p.RateNum) + "/" +
                            std::to_string(p.RateDen) + " -f rawvideo -pix_fmt yuv420p '" +
                            raw.string() + "'";
    ASSERT_EQ(std::system(ref.c_str()), 0) << ref;
    const std::string all = kyvtest::ReadFileBytes(raw);
    const std::size_t frameBytes = 160 * 120 * 3 / 2;
    ASSERT_EQ(all.size() % frameBytes, 0u);
    const auto frames = static_cast<std::int32_t>(all.size() / frameBytes);
    ASSERT_GT(frames, 60);
    const std::int32_t last = frames - 1;
    const std::string decoded =
        Shell("ffmpeg -hide_banner -loglevel error -i '" + file.string() +
              "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
    ASSERT_GE(decoded.size(), frameBytes);
    ASSERT_EQ(decoded.size() % frameBytes, 0u);
    const std::string clipLast = decoded.substr(decoded.size() - frameBytes);
    const std::string filterLast = all.substr(all.size() - frameBytes);

    auto image = MakeRef<TMemoryImage>(160, 120);
    std::string pastEnd;  // the picture first seen past the filter's end
    auto check = [&](TFrameSource* s, std::int32_t i) {
      if (i < frames) return ExpectFrameIs(s, image.Get(), all, i, i);
      SCOPED_TRACE("frame " + std::to_string(i));
      ASSERT_TRUE(s->SeekFrame(i));
      ASSERT_TRUE(s->ReadFrameYUV(image.Get()));
      std::string got;
      for (const TPlane* plane : {&image->Y, &image->U, &image->V})
        got.append(plane->Bytes.begin(), plane->Bytes.end());
      EXPECT_TRUE(got == filterLast || got == clipLast) << "neither last frame";
      if (pastEnd.empty()) pastEnd = got;
      EXPECT_TRUE(got == pastEnd) << "another picture than before past the end";
    };
    // In turn, on past the end.
    for (std::int32_t i = 0; i < frames + 3; ++i) check(source.Get(), i);
    // Directly, forwards and back, from a source that has read nothing yet.
    TRef<TStream> stream2;
    TRef<TFrameSource> fresh = open(stream2);
    ASSERT_TRUE(fresh);
    for (std::int32_t i :
         {41, 37, 38, 52, 53, 10, last, 36, 0, last + 5, last - 1, 45, 47, 49, last - 3, last})
      check(fresh.Get(), i);
    // Past the end first, then the last frames.
    TRef<TStream> stream3;
    TRef<TFrameSource> late = open(stream3);
    ASSERT_TRUE(late);
    for (std::int32_t i : {last + 7, last - 1, last, last + 1, last - 2}) check(late.Get(), i);
  }
}

// A clip of a constant rate whose picture starts after its sound, its packets copied, is shown
// on the file's time line, as ffmpeg's fps filter (start_time=0) puts it: index i is the
// filter's frame i, byte for byte, however it is reached, the first frame held until the picture
// starts. The MP4 muxer cuts the last frame's span short so that the picture ends with the sound
// (to 18 ms of 40 after 23 ms, to 5 ms after 35 ms), and the filter, ending at the nearest index
// to that end, drops the frame: it is still the clip's last frame, shown at the index after the
// filter's last and past it. Matroska keeps the frame's whole span.
// The pattern at 160 x 120 and 25 fps without B-frames for `seconds`, and a tone in AAC, to be
// joined with their packets copied.
bool MakePictureAndSound(const std::filesystem::path& picture, int seconds,
                         const std::filesystem::path& sound, const std::string& soundSeconds) {
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
  const std::string make =
      ff + "-f lavfi -i testsrc2=size=160x120:rate=25:d=" + std::to_string(seconds) +
      " -c:v libx264 -bf 0 -g 12 -pix_fmt yuv420p '" + picture.string() + "' && " + ff +
      "-f lavfi -i sine=frequency=440:duration=" + soundSeconds + " -c:a aac '" + sound.string() +
      "'";
  return std::system(make.c_str()) == 0;
}

struct TLateStartClip {
  const char* File;
  const char* Offset;  // seconds from the sound's start to the picture's
};

const TLateStartClip LateStartClips[] = {
    {"start23.mp4", "0.023"}, {"start35.mp4", "0.035"}, {"start23.mkv", "0.023"},
    {"start200.mp4", "0.2"},  {"start200.mkv", "0.2"},
};

TEST(VideoLateStartProbe, ThePictureKeepsTheFilesTimeLineAndItsLastFrameItsIndex) {
  KYV_REQUIRE_TOOL("ffmpeg");
  if (!InitFFMpeg()) GTEST_SKIP() << "the FFmpeg libraries cannot be loaded";
  kyvtest::TempDir dir;
  const auto picture = dir / "picture.mp4";
  const auto sound = dir / "sound.m4a";
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
  ASSERT_TRUE(MakePictureAndSound(picture, 2, sound, "2"));
  const std::size_t frameBytes = 160 * 120 * 3 / 2;
  for (const TLateStartClip& clip : LateStartClips) {
    SCOPED_TRACE(clip.File);
    const auto file = dir / clip.File;
    const std::string join = ff + "-itsoffset " + clip.Offset + " -i '" + picture.string() +
                             "' -i '" + sound.string() + "' -map 0:v -map 1:a -c copy '" +
                             file.string() + "'";
    ASSERT_EQ(std::system(join.c_str()), 0) << join;
    const std::string decoded =
        Shell("ffmpeg -hide_banner -loglevel error -i '" + file.string() +
              "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
    ASSERT_EQ(decoded.size(), 50 * frameBytes);
    // The filter's frames, then the clip's last frame: the picture of index i is the i-th of
    // these, or the last one past them.
    std::string all = Shell("ffmpeg -hide_banner -loglevel error -i '" + file.string() +
                            "' -map 0:v:0 -vf fps=25:start_time=0 -f rawvideo -pix_fmt yuv420p -");
    ASSERT_EQ(all.size() % frameBytes, 0u);
    const auto last = static_cast<std::int32_t>(all.size() / frameBytes);
    ASSERT_GE(last, 50);
    all += decoded.substr(decoded.size() - frameBytes);
    const std::string n = clip.File;
    const std::u16string name(n.begin(), n.end());
    auto image = MakeRef<TMemoryImage>(160, 120);
    auto check = [&](const std::vector<std::int32_t>& order) {
      auto stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
      TRef<TFrameSource> source = CreateFrameSource(stream.Get(), false, name, false, false);
      ASSERT_TRUE(source);
      EXPECT_NEAR(source->Params.FrameRate, 25.0, 1e-6);
      for (std::int32_t i : order)
        ExpectFrameIs(source.Get(), image.Get(), all, i, std::min(i, last));
    };
    std::vector<std::int32_t> inTurn;
    for (std::int32_t i = 0; i <= last + 3; ++i) inTurn.push_back(i);
    check(inTurn);
    check({12, 3, 0, 6, 4, 5, 1});
    check({last, last + 5, last - 1, last});
    check({last + 7, last - 1, last, last + 1, last - 2});
  }
}

// A clip lasts from the file's start, where index 0 is, to its last picture: its frame count is
// the number of frames ffmpeg's fps filter (start_time=0) gives, and its length that many frames,
// within half a frame of the end of its last picture after the file's start as ffprobe reads
// them. Matroska gives a length that is the end of a stream or of the file on the container's
// clock: a file whose only stream starts at 0.5 s counted 112 frames (4,480 ms) for its 100, and
// a clip whose sound starts 0.523 s before its picture counted 100 frames, though its pictures
// ran to index 112. Packets of a 4 s picture copied, with the picture's or the sound's start
// moved.
struct TLengthClip {
  const char* File;
  const char* PictureOffset;  // ffmpeg's -itsoffset of the picture, of the sound
  const char* SoundOffset;    // nullptr: no sound
};

const TLengthClip LengthClips[] = {
    {"picture_late_only.mkv", "0.5", nullptr},
    {"sound_early.mkv", "0", "-0.5"},
    {"picture_late.mkv", "0.2", "0"},
    {"picture_late.mp4", "0.2", "0"},
    {"together.mkv", "0", "0"},
};

TEST(VideoLengthProbe, AClipLastsFromTheFilesStartToItsLastPicture) {
  KYV_REQUIRE_TOOL("ffmpeg");
  KYV_REQUIRE_TOOL("ffprobe");
  if (!InitFFMpeg()) GTEST_SKIP() << "the FFmpeg libraries cannot be loaded";
  kyvtest::TempDir dir;
  const auto picture = dir / "picture.mp4";
  const auto sound = dir / "sound.m4a";
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
  ASSERT_TRUE(MakePictureAndSound(picture, 4, sound, "4.6"));
  for (const TLengthClip& clip : LengthClips) {
    SCOPED_TRACE(clip.File);
    const auto file = dir / clip.File;
    std::string join = ff + "-itsoffset " + clip.PictureOffset + " -i '" + picture.string() + "'";
    if (clip.SoundOffset)
      join += std::string(" -itsoffset ") + clip.SoundOffset + " -i '" + sound.string() +
              "' -map 0:v -map 1:a";
    // Matroska keeps a sound that starts before the picture where it is, before 0.
    join += " -c copy -avoid_negative_ts disabled '" + file.string() + "'";
    ASSERT_EQ(std::system(join.c_str()), 0) << join;
    const int frames =
        std::atoi(Shell("ffmpeg -hide_banner -loglevel error -i '" + file.string() +
                        "' -map 0:v:0 -vf fps=25:start_time=0 -f null - -progress - | "
                        "sed -n 's/^frame=//p' | tail -1")
                      .c_str());
    ASSERT_GE(frames, 100);
    const double start =
        std::atof(Shell("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" +
                        file.string() + "'")
                      .c_str());
    // The latest end of a picture on the container's clock.
    const double end = std::atof(Shell("ffprobe -v error -select_streams v:0 -show_entries "
                                       "packet=pts_time,duration_time -of csv=p=0 '" +
                                       file.string() + "' | awk -F, '$1+$2>e{e=$1+$2}END{print e}'")
                                     .c_str());
    ASSERT_GT(end - start, 3.9);

    const std::string n = clip.File;
    const std::u16string name(n.begin(), n.end());
    auto stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
    TRef<TFrameSource> source = CreateFrameSource(stream.Get(), false, name, false, false);
    ASSERT_TRUE(source);
    ASSERT_NEAR(source->Params.FrameRate, 25.0, 1e-6);
    EXPECT_EQ(source->Params.FrameCount, frames);
    const double length = source->Params.FrameCount / source->Params.FrameRate;
    EXPECT_NEAR(length, end - start, 0.5 / 25) << "from " << start << " to " << end;
  }
}

bool MakeFile(const std::string& args, const std::filesystem::path& file) {
  const std::string cmd =
      "ffmpeg -hide_banner -loglevel error -y " + args + " '" + file.string() + "'";
  return std::system(cmd.c_str()) == 0 && std::filesystem::exists(file);
}

// Honest clips of three minutes (64 x 48 at 25 fps, 4,500 frames) in MP4 (its index at the
// end), Matroska, WebM (VP9), MPEG-TS (x264 at its defaults: a key frame every 10 s, B-frames)
// and MPEG-2 in MPEG-TS (a key frame every 15 frames, B-frames): frames at many places (group
// boundaries, the last frames, past the end, and random ones), asked for forwards, backwards
// and shuffled, each order from a fresh source, equal ffmpeg's own frames at those indices (its
// fps filter, one thread), and none is held.
struct TLongClip {
  const char* File;
  const char* Codec;
};

const TLongClip LongClips[] = {
    {"long.mp4", "-c:v libx264 -preset veryfast"},
    {"long.mkv", "-c:v libx264 -preset veryfast"},
    {"long.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 100k"},
    {"long.ts", "-c:v libx264 -preset veryfast"},
    {"mpeg2.ts", "-c:v mpeg2video -bf 2 -q:v 6"},
};

TEST(VideoLongClipProbe, FramesAtManyPlacesInEveryOrderEqualFFmpegs) {
  KYV_REQUIRE_TOOL("ffmpeg");
  if (!InitFFMpeg()) GTEST_SKIP() << "the FFmpeg libraries cannot be loaded";
  constexpr std::int32_t W = 64, H = 48, Frames = 4500;
  constexpr std::size_t FrameBytes = W * H * 3 / 2;
  std::vector<std::int32_t> indices = {0,    1,    14,   15,   16,   249,  250,  251,  1234,
                                       2249, 2250, 2251, 3333, 4374, 4375, 4497, 4498, 4499};
  std::mt19937 random(78);
  for (int i = 0; i < 12; ++i) indices.push_back(static_cast<std::int32_t>(random() % Frames));
  const std::set<int> asked(indices.begin(), indices.end());
  const std::vector<std::int32_t> sorted(asked.begin(), asked.end());
  kyvtest::TempDir dir;
  for (const TLongClip& clip : LongClips) {
    SCOPED_TRACE(clip.File);
    const auto file = dir / clip.File;
    ASSERT_TRUE(MakeFile(std::string("-f lavfi -i testsrc2=size=64x48:rate=25:d=180 ") +
                             clip.Codec + " -pix_fmt yuv420p",
                         file));
    const std::string raw = kyvtest::ToolFramesAt(file, asked);
    ASSERT_EQ(raw.size(), sorted.size() * FrameBytes);
    auto reference = [&](std::int32_t index) {
      const auto at = std::lower_bound(sorted.begin(), sorted.end(), std::min(index, Frames - 1));
      return raw.substr((at - sorted.begin()) * FrameBytes, FrameBytes);
    };
    std::vector<std::int32_t> forwards = sorted;
    forwards.push_back(Frames + 5);
    std::vector<std::int32_t> backwards(forwards.rbegin(), forwards.rend());
    std::vector<std::int32_t> shuffled = indices;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    const std::string n = clip.File;
    for (const std::vector<std::int32_t>* order : {&forwards, &backwards, &shuffled}) {
      auto stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
      TRef<TFrameSource> source =
          CreateFrameSource(stream.Get(), false, std::u16string(n.begin(), n.end()), false, false);
      ASSERT_TRUE(source);
      EXPECT_EQ(source->Params.FrameCount, Frames);
      auto image = MakeRef<TMemoryImage>(W, H);
      for (std::int32_t index : *order) {
        SCOPED_TRACE("frame " + std::to_string(index));
        ASSERT_TRUE(source->SeekFrame(index));
        ASSERT_TRUE(source->ReadFrameYUV(image.Get()));
        std::string got;
        for (const TPlane* plane : {&image->Y, &image->U, &image->V})
          got.append(plane->Bytes.begin(), plane->Bytes.end());
        EXPECT_TRUE(got == reference(index));
        EXPECT_FALSE(source->PictureHeld);
      }
    }
  }
}

class VideoStreamProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    KYV_REQUIRE_TOOL("ffmpeg");
    KYV_REQUIRE_TOOL("ffprobe");
    if (!InitFFMpeg()) GTEST_SKIP() << "the FFmpeg libraries cannot be loaded";
  }
  kyvtest::TempDir Dir;
};

// 1920 x 1080 H.264 needs hardware at 25 fps (51.8 million pixels a second, above 30 million),
// not at 14 (29.0 million).
TEST_F(VideoStreamProbe, HardwareNeedFromRateAndSize) {
  const std::pair<int, bool> cases[] = {{25, true}, {14, false}};
  for (auto [fps, needs] : cases) {
    auto file = Dir / ("hd" + std::to_string(fps) + ".mp4");
    ASSERT_TRUE(MakeFile("-f lavfi -i testsrc2=size=1920x1080:rate=" + std::to_string(fps) +
                             " -frames:v 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p",
                         file));
    auto stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
    auto video = MakeRef<TFFMpegVideo>();
    ASSERT_TRUE(video->Open(stream.Get(), u"hd.mp4"));
    ASSERT_GE(video->SelectStream(0), 0);
    EXPECT_EQ(video->Info.Width, 1920);
    EXPECT_EQ(video->Info.Height, 1080);
    EXPECT_EQ(video->NeedsHardware(), needs) << fps;
    EXPECT_TRUE(video->IsHardwareCodec());
    video = nullptr;
  }
}

// The rotation is read from the display matrix: the angle ffprobe reports, turned the other way.
TEST_F(VideoStreamProbe, RotationFromTheDisplayMatrix) {
  const int tags[] = {90, 270};
  for (int tag : tags) {
    auto plain = Dir / "plain.mp4";
    auto file = Dir / ("rot" + std::to_string(tag) + ".mp4");
    ASSERT_TRUE(
        MakeFile("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v libx264 "
                 "-pix_fmt yuv420p",
                 plain));
    ASSERT_TRUE(MakeFile(
        "-i '" + plain.string() + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(tag), file));
    const std::string r = Shell(
        "ffprobe -v error -select_streams v:0 -show_entries side_data=rotation -of "
        "csv=p=0 '" +
        file.string() + "'");
    ASSERT_FALSE(r.empty()) << "ffprobe reports no display matrix";
    const int angle = std::atoi(r.c_str());
    const int expected = ((-angle % 360) + 360) % 360;
    auto stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
    auto video = MakeRef<TFFMpegVideo>();
    ASSERT_TRUE(video->Open(stream.Get(), u"rot.mp4"));
    ASSERT_GE(video->SelectStream(0), 0);
    EXPECT_EQ(video->Info.Rotation, expected) << "ffprobe: " << angle;
    EXPECT_EQ(video->GetStreamInfo(video->FirstVideoStream).Rotation, expected);
    video = nullptr;
  }
}

TEST_F(VideoStreamProbe, CoverArtIsNoVideoStream) {
  auto cover = Dir / "cover.png";
  auto file = Dir / "song.mp3";
  ASSERT_TRUE(MakeFile("-f lavfi -i testsrc2=size=64x64 -frames:v 1", cover));
  ASSERT_TRUE(MakeFile("-f lavfi -i sine=frequency=440:duration=1 -i '" + cover.string() +
                           "' -map 0:a -map 1:v -c:a libmp3lame -c:v png -id3v2_version 3 "
                           "-disposition:v:0 attached_pic",
                       file));
  ASSERT_NE(
      Shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file.string() + "'")
          .find("video"),
      std::string::npos);
  auto stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
  auto video = MakeRef<TFFMpegVideo>();
  video->Open(stream.Get(), u"song.mp3");
  EXPECT_EQ(video->VideoStreamCount, 0);
  EXPECT_FALSE(video->DecodeFrame(0));
  video = nullptr;
  auto stream2 = MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
  EXPECT_FALSE(CreateFrameSource(stream2.Get(), false, u"song.mp3", false, false));
}

// Bad clips open nothing or give what they hold, never a crash: random bytes named clip.mp4, an
// MP4 cut in half (its index first and last), an MPEG-2 stream cut in half.
TEST_F(VideoStreamProbe, DamagedClips) {
  std::string noise(50000, '\0');
  std::uint32_t x = 777;
  for (auto& ch : noise) {
    x = x * 1664525u + 1013904223u;
    ch = static_cast<char>(x >> 24);
  }
  auto s1 = MakeRef<TStringStream>(noise);
  EXPECT_FALSE(CreateFrameSource(s1.Get(), false, u"clip.mp4", false, false));

  struct {
    const char* File;
    const char* Extra;
  } const cuts[] = {{"fast.mp4", "-movflags +faststart"}, {"slow.mp4", ""}, {"cut.mpg", ""}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.File);
    auto file = Dir / c.File;
    ASSERT_TRUE(MakeFile(
        std::string("-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -g 12 ") +
            (std::string(c.File).ends_with(".mpg") ? "-c:v mpeg2video " : "-c:v libx264 ") +
            "-pix_fmt yuv420p " + c.Extra,
        file));
    std::string bytes = kyvtest::ReadFileBytes(file);
    bytes.resize(bytes.size() / 2);
    auto stream = MakeRef<TStringStream>(bytes);
    const std::string n = c.File;
    TRef<TFrameSource> source =
        CreateFrameSource(stream.Get(), false, std::u16string(n.begin(), n.end()), false, false);
    if (!source) continue;
    const TVideoParams p = source->Params;
    if (p.Width <= 0 || p.Height <= 0) continue;
    auto image = MakeRef<TMemoryImage>(p.Width, p.Height);
    for (std::int32_t i : {0, 1, 10, 30, 49, 60, 5, 0}) {
      if (source->SeekFrame(i)) source->ReadFrameYUV(image.Get());
    }
  }
}

}  // namespace
}  // namespace kyv
