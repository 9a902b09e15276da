// Video files as frame sources over the fixture clips of tests/media/data (frame N of the grey
// clips has luma 8 × N): the parameters each clip reports, frames by index in any order, the
// end of a clip, hardware slots, and files that are no video.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "tests/support/FailingStream.h"
#include "tests/support/TestSupport.h"

using namespace kyv;

namespace {

std::string Fixture(const char* name) {
  std::string bytes = kyvtest::ReadFileBytes(kyvtest::SourceDir() / "tests/media/data" / name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// A video image in main memory, planes of the image's own size.
class TSourceYUVImage : public TYUVImage {
 public:
  std::vector<std::uint8_t> Bytes[5];
  TRef<TSysBitmap> Planes[5];
  std::int32_t Frames = 0;

  TSourceYUVImage(int w, int h) : TYUVImage(w, h) {
    Add(YUVPlaneY, w, h, PixelFormatY8);
    Add(YUVPlaneU, w / 2, h / 2, PixelFormatY8);
    Add(YUVPlaneV, w / 2, h / 2, PixelFormatY8);
  }
  TSysBitmap* BeginPlane(std::int32_t kind) override { return Planes[kind].Get(); }
  bool EndPlane(std::int32_t, TSysBitmap*) override { return true; }
  void EndFrame() override { ++Frames; }

  int CentreLuma() const { return Planes[YUVPlaneY]->View8(Height / 2)[Width / 2]; }

 private:
  void Add(int kind, int w, int h, TPixelFormat* format) {
    Bytes[kind].assign(static_cast<std::size_t>(w * h), 0);
    TScanLines lines;
    for (int y = 0; y < h; ++y) lines.push_back(Bytes[kind].data() + y * w);
    Planes[kind] = MakeRef<TSysBitmap>(TPoint{w, h}, format, lines, w);
  }
};

// The picture's three planes in a row.
std::string PictureOf(const TSourceYUVImage& image) {
  std::string planes;
  for (int p : {YUVPlaneY, YUVPlaneU, YUVPlaneV})
    planes.append(image.Bytes[p].begin(), image.Bytes[p].end());
  return planes;
}

// The long clips: 2 minutes of LongW x LongH at 25 frames a second.
constexpr int LongW = 96, LongH = 64;
constexpr std::size_t LongFrameBytes = LongW * LongH * 3 / 2;

// Makes a long clip with ffmpeg from its test pattern, with grain over it (so that every
// picture codes to some bytes), in x264 at its defaults (a key frame every 10 s, B-frames); the
// options go before the file. Answers the clip's bytes.
std::string MakeLongClip(const std::filesystem::path& clip, const std::string& options = "") {
  kyvtest::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'testsrc2=s=" +
                      std::to_string(LongW) + "x" + std::to_string(LongH) +
                      ":r=25:d=120,noise=alls=20:allf=t' -c:v libx264 -preset veryfast "
                      "-pix_fmt yuv420p " +
                      options + " '" + clip.string() + "'");
  return kyvtest::ReadFileBytes(clip);
}

// ffmpeg's frames of a long clip at the indices (tests/support).
std::map<std::int32_t, std::string> ToolFrames(const std::filesystem::path& clip,
                                               const std::vector<std::int32_t>& indices) {
  const std::set<int> sorted(indices.begin(), indices.end());
  const std::string raw = kyvtest::ToolFramesAt(clip, sorted);
  std::map<std::int32_t, std::string> frames;
  if (raw.size() != sorted.size() * LongFrameBytes) return frames;
  std::size_t at = 0;
  for (int i : sorted) frames[i] = raw.substr(at++ * LongFrameBytes, LongFrameBytes);
  return frames;
}

// A numbered clip (frame N of mean luma 30 + 2 N) of w x h, cut at half its bytes or with its
// pictures 52 to 70 overwritten; the options go to its encoder and muxer. False when it could
// not be made so.
bool MakeBrokenClip(const std::filesystem::path& clip, int w, int h, const std::string& options,
                    bool cut) {
  kyvtest::MakeNumberedClip(clip, w, h, options);
  std::string bytes = kyvtest::ReadFileBytes(clip);
  if (bytes.empty()) return false;
  if (!cut) return kyvtest::DamagePictures(clip, 52, 70) == 19;
  bytes.resize(bytes.size() / 2);
  kyvtest::WriteFileBytes(clip, bytes);
  return true;
}

struct TVideoOpened {
  TRef<TStringStream> Stream;  // the test's own reference
  TRef<TFrameSource> Source;
  TVideoSource2* Video = nullptr;
};

// The stream is handed over owned, so that every test also sees it released exactly once.
TVideoOpened OpenVideo(std::string bytes, const std::u16string& name, bool hardware = false,
                       bool threads = false) {
  TVideoOpened o;
  o.Stream = MakeRef<TStringStream>(std::move(bytes));
  o.Stream->AddRef();
  o.Source = CreateFrameSource(o.Stream.Get(), true, name, hardware, threads);
  o.Video = dynamic_cast<TVideoSource2*>(o.Source.Get());
  return o;
}

class FFMpegVideoSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFMpegVideoSource2Initialization();
    ASSERT_TRUE(InitFFMpeg());
  }
};

struct TClipParams {
  const char* File;
  std::int32_t Width, Height;
  std::uint8_t Aspect, Interlaced, TopFirst;
  double Rate;
  std::int32_t Count;
  const char16_t* Codec;
  std::int32_t Rotation;
  const char16_t* Format;
};

}  // namespace

// What each clip reports, as ffprobe gives it: interlaced 50 fps counts as 25 with half the
// frames; a display matrix turning by 90 degrees (as ffprobe reports it) is a clockwise
// rotation of 270; 16:9, 4:3 and other shapes; a picture shorter than the sound beside it
// counts its own frames, not the container's length (the longer sound's).
TEST_F(FFMpegVideoSourceTest, ReportsEachClipsParameters) {
  const TClipParams clips[] = {
      {"frames30.mp4", 64, 48, 1, 0, 0, 25.0, 30, u"MPEG4", 0, u"YUV420P"},
      {"audiofirst.mkv", 64, 48, 1, 0, 0, 25.0, 30, u"MPEG4", 0, u"YUV420P"},
      {"h264frames30.mp4", 64, 48, 1, 0, 0, 25.0, 30, u"H264", 0, u"YUV420P"},
      {"interlaced50.mkv", 64, 48, 1, 1, 1, 25.0, 5, u"MPEG2", 0, u"YUV420P"},
      {"rotate90.mp4", 32, 16, 0, 0, 0, 25.0, 2, u"MPEG4", 270, u"YUV420P"},
      {"hd1080.mp4", 1920, 1080, 2, 0, 0, 25.0, 2, u"H264", 0, u"YUV420P"},
      {"longsound444.mkv", 16, 16, 0, 0, 0, 25.0, 10, u"OTHER", 0, u"Unknown #5"},
  };
  for (const TClipParams& c : clips) {
    SCOPED_TRACE(c.File);
    TVideoOpened o = OpenVideo(Fixture(c.File), u"clip");
    ASSERT_NE(o.Video, nullptr);
    const TVideoParams& p = o.Video->Params;
    EXPECT_EQ(p.Width, c.Width);
    EXPECT_EQ(p.Height, c.Height);
    EXPECT_EQ(p.AspectClass, c.Aspect);
    EXPECT_EQ(p.DecoderFlags[0], c.Interlaced);
    EXPECT_EQ(p.DecoderFlags[1], c.TopFirst);
    EXPECT_DOUBLE_EQ(p.FrameRate, c.Rate);
    EXPECT_EQ(p.FrameCount, c.Count);
    EXPECT_EQ(p.CodecClass, c.Codec);
    EXPECT_EQ(p.Extra, c.Rotation);
    EXPECT_EQ(p.Flag, 0);
    EXPECT_EQ(p.DurationMs, 0);
    EXPECT_EQ(o.Video->GetPixelFormatName(), c.Format);
    EXPECT_EQ(o.Video->CurrentFrame, 0);
    o.Source.Reset();
    EXPECT_EQ(o.Stream->RefCount(), 1);
  }
}

// Frames by index in any order (forward inside and beyond the 100 ms window, backward, the same
// again, the last) carry their own grey; in the clip whose video is stream 1 and in the clip
// with B-frames the last frames are reached too.
TEST_F(FFMpegVideoSourceTest, PresentsTheAskedFrame) {
  const std::int32_t order[] = {0, 0, 1, 3, 4, 7, 20, 5, 29, 28, 12, 14, 17, 2, 29, 0};
  for (const char* file : {"frames30.mp4", "audiofirst.mkv", "h264frames30.mp4"}) {
    SCOPED_TRACE(file);
    TVideoOpened o = OpenVideo(Fixture(file), u"clip");
    ASSERT_NE(o.Video, nullptr);
    TSourceYUVImage image(64, 48);
    for (std::int32_t index : order) {
      ASSERT_TRUE(o.Video->SeekFrame(index)) << index;
      EXPECT_EQ(o.Video->CurrentFrame, index);
      ASSERT_TRUE(o.Video->ReadFrameYUV(&image)) << index;
      EXPECT_NEAR(image.CentreLuma(), 8 * index, 2) << index;
    }
    EXPECT_EQ(image.Frames, static_cast<std::int32_t>(std::size(order)));
    // Sequential reading, as the extractor mostly asks.
    for (std::int32_t index = 0; index < 30; ++index) {
      ASSERT_TRUE(o.Video->SeekFrame(index)) << index;
      ASSERT_TRUE(o.Video->ReadFrameYUV(&image));
      EXPECT_NEAR(image.CentreLuma(), 8 * index, 2) << index;
    }
  }
}

// Past the end the last frame stays and later requests beyond it are held there; a clip cut
// short ends at its last readable frame although its header promises more.
TEST_F(FFMpegVideoSourceTest, BeyondTheEndTheLastFrameStays) {
  struct TCase {
    const char* File;
    std::size_t Bytes;  // 0: whole
    std::int32_t Last;
  };
  for (const TCase& c : {TCase{"frames30.mp4", 0, 29}, TCase{"audiofirst.mkv", 3400, 9}}) {
    SCOPED_TRACE(c.File);
    std::string bytes = Fixture(c.File);
    if (c.Bytes) bytes.resize(c.Bytes);
    TVideoOpened o = OpenVideo(bytes, u"clip");
    ASSERT_NE(o.Video, nullptr);
    EXPECT_EQ(o.Video->Params.FrameCount, 30);
    TSourceYUVImage image(64, 48);
    ASSERT_TRUE(o.Video->SeekFrame(1000));
    EXPECT_EQ(o.Video->CurrentFrame, c.Last);
    EXPECT_EQ(o.Video->LastFrame, c.Last);
    ASSERT_TRUE(o.Video->ReadFrameYUV(&image));
    EXPECT_NEAR(image.CentreLuma(), 8 * c.Last, 2);
    ASSERT_TRUE(o.Video->SeekFrame(c.Last + 3));
    EXPECT_EQ(o.Video->CurrentFrame, c.Last);
    ASSERT_TRUE(o.Video->SeekFrame(3));
    ASSERT_TRUE(o.Video->ReadFrameYUV(&image));
    EXPECT_NEAR(image.CentreLuma(), 24, 2);
  }
}

// A 24-bit bitmap of the frame's size takes the frame (grey 8 × N in video range becomes
// (8N − 16) × 255 / 219); other depths and sizes are refused.
TEST_F(FFMpegVideoSourceTest, FillsOnlyTwentyFourBitBitmapsOfTheFrameSize) {
  TVideoOpened o = OpenVideo(Fixture("frames30.mp4"), u"clip");
  ASSERT_NE(o.Video, nullptr);
  ASSERT_TRUE(o.Video->SeekFrame(20));
  TRef<TSysBitmap> rgb = CreateSysBitmap(64, 48, PixelFormatR8G8B8);
  ASSERT_TRUE(o.Video->ReadFrameBitmap(rgb.Get()));
  const TFColor c = rgb->View24(24)[32];
  const int expected = (160 - 16) * 255 / 219;
  EXPECT_NEAR(c.R, expected, 3);
  EXPECT_NEAR(c.G, expected, 3);
  EXPECT_NEAR(c.B, expected, 3);
  EXPECT_FALSE(o.Video->ReadFrameBitmap(CreateSysBitmap(64, 48, PixelFormatA8R8G8B8).Get()));
  EXPECT_FALSE(o.Video->ReadFrameBitmap(CreateSysBitmap(65, 48, PixelFormatR8G8B8).Get()));
  // An image larger than the frame would be read past the frame's planes.
  TSourceYUVImage large(80, 48);
  EXPECT_FALSE(o.Video->ReadFrameYUV(&large));
}

// Ten sources that need hardware decoding hold the slots; the eleventh decodes in software from
// the start, and small or non-hardware clips never take a slot. Released sources give their
// slots back.
TEST_F(FFMpegVideoSourceTest, HardwareSlotsAreLimitedToTen) {
  ASSERT_EQ(HWSourceCount.load(), 0);
  const std::string hd = Fixture("hd1080.mp4");
  std::vector<TVideoOpened> sources;
  for (int i = 0; i < 11; ++i) {
    sources.push_back(OpenVideo(hd, u"hd.mp4", true));
    ASSERT_NE(sources.back().Video, nullptr);
    EXPECT_EQ(sources.back().Video->IsHardwareDecoding(), i < 10) << i;
  }
  EXPECT_EQ(HWSourceCount.load(), 10);
  TVideoOpened small = OpenVideo(Fixture("h264frames30.mp4"), u"small.mp4", true);
  ASSERT_NE(small.Video, nullptr);
  EXPECT_FALSE(small.Video->IsHardwareDecoding());
  // Decoding goes on in software where the device cannot be made.
  TSourceYUVImage image(1920, 1080);
  ASSERT_TRUE(sources[0].Video->SeekFrame(1));
  EXPECT_TRUE(sources[0].Video->ReadFrameYUV(&image));
  sources.clear();
  EXPECT_EQ(HWSourceCount.load(), 0);
}

// Files that are no video give no source, release the stream handed over exactly once, and
// leave no hardware slot taken.
TEST_F(FFMpegVideoSourceTest, BadInputGivesNoSource) {
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  std::string half = Fixture("frames30.mp4");
  half.resize(half.size() / 2);
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const TCase cases[] = {
      {"random bytes", noise},
      {"mp4 cut in half", half},
      {"empty", ""},
      {"audio only", Fixture("cover.mp3")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVideoOpened o = OpenVideo(c.Bytes, u"clip.mp4", true);
    EXPECT_FALSE(o.Source);
    EXPECT_EQ(o.Stream->RefCount(), 1);
    EXPECT_EQ(HWSourceCount.load(), 0);
  }
  // A stream that is not handed over stays the caller's.
  auto kept = MakeRef<TStringStream>(noise);
  EXPECT_FALSE(FFMpegVideoSourceCreator(kept.Get(), false, u"clip.mp4", false, false));
  EXPECT_EQ(kept->RefCount(), 1);
}

// A request within 100 ms ahead (two frames at 25 fps) decodes onward; three frames ahead, or
// any step back, repositions (which starts the count of hardware failures afresh).
TEST_F(FFMpegVideoSourceTest, DecodesOnwardOnlyWithinTheWindow) {
  TVideoOpened o = OpenVideo(Fixture("frames30.mp4"), u"clip");
  ASSERT_NE(o.Video, nullptr);
  struct TStep {
    std::int32_t Index;
    bool Repositions;
  };
  const TStep steps[] = {{0, false}, {2, false}, {4, false}, {7, true},
                         {8, false}, {7, true},  {7, false}, {10, true}};
  TSourceYUVImage image(64, 48);
  for (const TStep& s : steps) {
    o.Video->HWErrors = 99;
    ASSERT_TRUE(o.Video->SeekFrame(s.Index));
    EXPECT_EQ(o.Video->HWErrors == 0, s.Repositions) << s.Index;
    ASSERT_TRUE(o.Video->ReadFrameYUV(&image));
    EXPECT_NEAR(image.CentreLuma(), 8 * s.Index, 2) << s.Index;
  }
}

// Further ahead than the window a request still decodes onward when the container knows no key
// frame after the frame on hand and before the one asked for: a repositioning would go back to
// a key frame at or before the frame on hand and decode it all again (a loaded machine that fell
// behind repositioned at every request). h264frames30.mp4 has key frames at 0, 12 and 24; the
// index knows them by their decoding times, 2 frames earlier, so that the two frames before a
// key frame count as after it. Each frame equals the one a repositioning reaches.
TEST_F(FFMpegVideoSourceTest, DecodesOnwardUpToTheNextKeyFrame) {
  TVideoOpened o = OpenVideo(Fixture("h264frames30.mp4"), u"clip");
  ASSERT_NE(o.Video, nullptr);
  struct TStep {
    std::int32_t Index;
    bool Repositions;
  };
  const TStep steps[] = {{0, false}, {5, false},  {9, false}, {3, true},
                         {13, true}, {21, false}, {29, true}};
  TSourceYUVImage image(64, 48);
  for (const TStep& s : steps) {
    o.Video->HWErrors = 99;
    ASSERT_TRUE(o.Video->SeekFrame(s.Index));
    EXPECT_EQ(o.Video->HWErrors == 0, s.Repositions) << s.Index;
    ASSERT_TRUE(o.Video->ReadFrameYUV(&image));
    // A source that comes back from the last frame repositions to the frame.
    TVideoOpened fresh = OpenVideo(Fixture("h264frames30.mp4"), u"clip");
    ASSERT_NE(fresh.Video, nullptr);
    TSourceYUVImage direct(64, 48);
    ASSERT_TRUE(fresh.Video->SeekFrame(29));
    ASSERT_TRUE(fresh.Video->SeekFrame(s.Index));
    ASSERT_TRUE(fresh.Video->ReadFrameYUV(&direct));
    for (int plane : {YUVPlaneY, YUVPlaneU, YUVPlaneV})
      EXPECT_EQ(image.Bytes[plane], direct.Bytes[plane]) << s.Index << " plane " << plane;
  }
}

// Frames asked for in any order equal the reference decoder's frames byte for byte, plane by
// plane, for clips made here from a test pattern: H.264 with B-frames, VP9, MPEG-2, MPEG-4 with
// an odd size (whose chroma planes the image takes without the last half column and row),
// MPEG-4 with B-frames in AVI (which times its first picture one frame late and whose last key
// frame's followers refer to the group before it), whole and cut short, and interlaced MPEG-2
// at 50 frames per second, shown at 25 (an index is every other frame, and the index after the
// last, the clip's end, shows the last frame, which lies halfway to it). Requests past the end,
// stepping or repositioning, show the last frame.
TEST_F(FFMpegVideoSourceTest, FramesEqualTheReferenceDecoder) {
  KYV_REQUIRE_TOOL("ffmpeg");
  kyvtest::TempDir dir;
  struct TClip {
    const char* File;
    const char* Pattern;
    const char* Codec;
    std::int32_t LeastCount;  // the frame count the container's duration may give
    std::int32_t Step;        // decoded frames to an index
    double Cut;               // the part of the file kept
  };
  // Recent releases of the program-stream muxer leave the last packet untimed: the container's
  // duration, and with it the count, ends a frame early, while the last frame still decodes and
  // is found in its place (one step after the frame before it).
  const TClip clips[] = {
      {"h264.mp4", "s=320x240:r=25", "-c:v libx264 -preset veryfast -bf 3 -g 10 -pix_fmt yuv420p",
       20, 1, 1.0},
      {"vp9.webm", "s=320x240:r=25", "-c:v libvpx-vp9 -deadline realtime -b:v 300k -g 10", 20, 1,
       1.0},
      {"mpeg2.mpg", "s=320x240:r=25", "-c:v mpeg2video -bf 2 -g 10 -q:v 4", 19, 1, 1.0},
      {"odd.mkv", "s=321x241:r=25", "-c:v mpeg4 -bf 2 -g 10 -q:v 4", 20, 1, 1.0},
      {"bframes.avi", "s=320x240:r=25", "-c:v mpeg4 -bf 2 -g 10 -q:v 3", 20, 1, 1.0},
      {"bframescut.avi", "s=320x240:r=25", "-c:v mpeg4 -bf 2 -g 10 -q:v 3", 20, 1, 0.99},
      {"interlaced.mkv", "s=320x240:r=50", "-c:v mpeg2video -flags +ilme+ildct -top 1 -g 12", 20, 2,
       1.0},
  };
  const std::int32_t order[] = {0, 1, 2, 3, 4, 7, 19, 12, 5, 6, 18, 19, 20, 0, 11, 25, 17, 21};
  for (const TClip& c : clips) {
    SCOPED_TRACE(c.File);
    const std::string path = (dir / c.File).string();
    kyvtest::RunCommand(std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=") +
                        c.Pattern + ":d=0.8 " + c.Codec + " '" + path + "'");
    std::string bytes = kyvtest::ReadFileBytes(path);
    bytes.resize(static_cast<std::size_t>(bytes.size() * c.Cut));
    kyvtest::WriteFileBytes(path, bytes);
    // One thread, as the source decodes these: a damaged frame is concealed the same way.
    const std::string raw =
        kyvtest::RunCommand("ffmpeg -nostdin -loglevel quiet -threads 1 -i '" + path +
                            "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
    TVideoOpened o = OpenVideo(bytes, u"clip");
    ASSERT_NE(o.Video, nullptr);
    const int w = o.Video->Params.Width, h = o.Video->Params.Height;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const std::size_t frameBytes = static_cast<std::size_t>(w * h + 2 * cw * ch);
    const auto decoded = static_cast<std::int32_t>(raw.size() / frameBytes);
    ASSERT_EQ(raw.size() % frameBytes, 0u);
    if (c.Cut == 1.0) {
      ASSERT_EQ(decoded, 20 * c.Step);
    }
    EXPECT_GE(o.Video->Params.FrameCount, c.LeastCount);
    EXPECT_LE(o.Video->Params.FrameCount, 20);
    TSourceYUVImage image(w, h);
    for (std::int32_t index : order) {
      if (!o.Video->SeekFrame(index) || !o.Video->ReadFrameYUV(&image)) {
        ADD_FAILURE() << "frame " << index << " cannot be read";
        continue;
      }
      const char* ref = raw.data() + std::min(index * c.Step, decoded - 1) * frameBytes;
      int differing = 0;
      for (int y = 0; y < h; ++y)
        differing += std::memcmp(image.Planes[YUVPlaneY]->View8(y), ref + y * w, w) != 0;
      for (int p = 0; p < 2; ++p) {
        const char* plane = ref + w * h + p * cw * ch;
        for (int y = 0; y < h / 2; ++y)
          differing +=
              std::memcmp(image.Planes[YUVPlaneU + p]->View8(y), plane + y * cw, w / 2) != 0;
      }
      EXPECT_EQ(differing, 0) << "frame " << index;
    }
  }
}

// Numbered clips with damage, against ffmpeg's own frames (one thread; the fps filter at the
// clip's rate gives for each index the latest picture before its limit, so an index whose picture
// cannot be decoded shows the picture before it): a Matroska and an MP4 clip whose pictures 52 to
// 70 are overwritten (the packets keep their place and size; the decoder fails on such a picture
// or makes a broken one of it, as ffmpeg's frames show), and an MP4 clip with its index at the
// front cut at half its bytes, whose last whole picture is 49. A source asked first for 3.0 s, 3.2
// s or 3.96 s (frames 75, 80 and 99) shows those frames; a frame in the damage, or past the cut,
// holds the last picture before it and tells so; in any order every frame equals the reference,
// with one decoding thread and with several (which tell of a failed picture a few packets late).
TEST_F(FFMpegVideoSourceTest, SeeksPastDamageDecodeOnAndHoldTheLastPictureBeforeIt) {
  KYV_REQUIRE_TOOL("ffmpeg");
  KYV_REQUIRE_TOOL("ffprobe");
  kyvtest::TempDir dir;
  constexpr int W = 160, H = 120;
  struct TDamaged {
    const char* File;
    const char* Muxer;  // options of the clip's muxer
    bool Cut;           // else pictures 52 to 70 are overwritten
  };
  const TDamaged clips[] = {
      {"damaged.mkv", "", false},
      {"damaged.mp4", "", false},
      {"cut.mp4", "-movflags +faststart", true},
  };
  const std::vector<std::int32_t> firsts = {75, 80, 99, 60, 0};
  const std::vector<std::int32_t> order = {0,  51, 52, 60, 71, 75, 74, 99, 100, 30,
                                           65, 20, 90, 50, 49, 48, 53, 98, 25,  26};
  const std::size_t frameBytes = W * H * 3 / 2;
  for (const TDamaged& c : clips) {
    SCOPED_TRACE(c.File);
    const std::filesystem::path path = dir / c.File;
    ASSERT_TRUE(MakeBrokenClip(path, W, H, c.Muxer, c.Cut));
    const std::string bytes = kyvtest::ReadFileBytes(path);
    const std::string raw =
        kyvtest::RunCommand("ffmpeg -nostdin -loglevel quiet -threads 1 -i '" + path.string() +
                            "' -vf fps=25 -f rawvideo -pix_fmt yuv420p -");
    ASSERT_EQ(raw.size() % frameBytes, 0u);
    const auto count = static_cast<std::int32_t>(raw.size() / frameBytes);
    ASSERT_EQ(count, c.Cut ? 50 : 100);
    auto reference = [&](std::int32_t index) {
      return std::string_view(raw).substr(std::min(index, count - 1) * frameBytes, frameBytes);
    };
    auto lumaOf = [](std::string_view frame) {
      double sum = 0;
      for (int i = 0; i < W * H; ++i) sum += static_cast<std::uint8_t>(frame[i]);
      return sum / (W * H);
    };
    // The reference at 3.0, 3.2 and 3.96 s is what a seek there shows with ffmpeg.
    if (!c.Cut) {
      for (std::int32_t index : {75, 80, 99})
        ASSERT_EQ(kyvtest::NumberedFrameOf(lumaOf(reference(index))), index);
    }
    bool threads = false;
    auto check = [&](TVideoSource2* video, std::int32_t index) {
      TSourceYUVImage image(W, H);
      if (!video->SeekFrame(index) || !video->ReadFrameYUV(&image)) {
        ADD_FAILURE() << "frame " << index << " cannot be read";
        return;
      }
      std::string got;
      for (int p : {YUVPlaneY, YUVPlaneU, YUVPlaneV})
        got += std::string(image.Bytes[p].begin(), image.Bytes[p].end());
      const std::string_view want = reference(index);
      EXPECT_TRUE(got == want) << "frame " << index << " shows frame "
                               << kyvtest::NumberedFrameOf(lumaOf(got)) << ", ffmpeg frame "
                               << kyvtest::NumberedFrameOf(lumaOf(want));
      // A picture the reference repeats is one held for a picture that could not be decoded:
      // every picture of the clip as made differs from the one before it.
      const std::int32_t counted = std::min(index, 99);
      const bool held = counted > 0 && reference(counted) == reference(counted - 1);
      EXPECT_EQ(video->PictureHeld, held) << "frame " << index;
    };
    for (bool threaded : {false, true}) {
      SCOPED_TRACE(threaded ? "threads" : "one thread");
      threads = threaded;
      for (std::int32_t first : firsts) {
        TVideoOpened o = OpenVideo(bytes, u"clip", false, threads);
        ASSERT_NE(o.Video, nullptr);
        check(o.Video, first);
      }
      TVideoOpened o = OpenVideo(bytes, u"clip", false, threads);
      ASSERT_NE(o.Video, nullptr);
      for (std::int32_t index : order) check(o.Video, index);
    }
  }
}

// A clip that asks for hardware decoding (1920 x 1080 at 25 fps) decodes in software when the
// machine has no decoding device: a seek to 3 s past its damaged pictures 52 to 70 shows the
// frame ffmpeg shows there, 75, as a clip decoded in software from the start does.
TEST_F(FFMpegVideoSourceTest, ASourceAskingForHardwareWithoutADeviceDecodesOnPastDamage) {
  KYV_REQUIRE_TOOL("ffmpeg");
  KYV_REQUIRE_TOOL("ffprobe");
  if (HWAvailable) GTEST_SKIP() << "this machine decodes in hardware";
  kyvtest::TempDir dir;
  constexpr int W = 1920, H = 1080;
  const std::filesystem::path path = dir / "damaged.mkv";
  kyvtest::MakeNumberedClip(path, W, H, "-preset ultrafast");
  ASSERT_EQ(kyvtest::DamagePictures(path, 52, 70), 19);
  const std::string want = kyvtest::RunCommand(
      "ffmpeg -nostdin -loglevel quiet -threads 1 -i '" + path.string() +
      "' -vf 'fps=25,select=eq(n\\,75)' -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
  ASSERT_EQ(want.size(), std::size_t(W) * H * 3 / 2);
  TVideoOpened o = OpenVideo(kyvtest::ReadFileBytes(path), u"clip", true);
  ASSERT_NE(o.Video, nullptr);
  ASSERT_TRUE(o.Video->IsHardwareDecoding());
  TSourceYUVImage image(W, H);
  ASSERT_TRUE(o.Video->SeekFrame(75));
  ASSERT_TRUE(o.Video->ReadFrameYUV(&image));
  EXPECT_TRUE(std::string(image.Bytes[YUVPlaneY].begin(), image.Bytes[YUVPlaneY].end()) ==
              want.substr(0, std::size_t(W) * H));
  double luma = 0;
  for (std::uint8_t v : image.Bytes[YUVPlaneY]) luma += v;
  EXPECT_EQ(kyvtest::NumberedFrameOf(luma / (W * H)), 75);
}

// A held picture is told in every container, however its frames are reached: numbered clips in
// MP4, Matroska, WebM (VP9) and MPEG-TS whose pictures 52 to 70 are overwritten (the TS clip's
// packets copied from the damaged MP4 clip), or cut at half their bytes (the Matroska and WebM
// clips then lose their index, at the end; the MP4 clip keeps its index at the front; a cut TS
// clip is a shorter clip, its length being nowhere else), or a TS clip whose pictures 52 to 74
// are lost whole (their transport packets' payloads zeroed: nothing fails to decode, the frames'
// times have a gap), read in turn as a playing slide reads
// them and asked for first at the frame before the damage or one in it. Each frame equals
// ffmpeg's (its fps filter at the clip's rate, one thread; past its last frame, that one), and
// PictureHeld is set exactly where ffmpeg's frames repeat the one before, or past its last frame
// while the clip lasts.
TEST_F(FFMpegVideoSourceTest, AHeldPictureIsToldInEveryContainer) {
  KYV_REQUIRE_TOOL("ffmpeg");
  KYV_REQUIRE_TOOL("ffprobe");
  kyvtest::TempDir dir;
  constexpr int W = 96, H = 64;
  constexpr std::size_t FrameBytes = W * H * 3 / 2;
  struct TClip {
    const char* File;
    const char* Encoder;   // options after the numbered clip's own
    bool Cut;              // else pictures 52 to 70 are overwritten
    const char* CopiedTo;  // the file the damaged clip's packets are copied into, or nil
    bool Lost = false;     // pictures 52 to 74 are lost instead
  };
  const char* const vp9 = "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 400k";
  const TClip clips[] = {
      {"damaged.mp4", "", false, nullptr},
      {"damaged.mkv", "", false, nullptr},
      {"damaged.webm", vp9, false, nullptr},
      {"damagedts.mp4", "", false, "damaged.ts"},
      {"cut.mp4", "-movflags +faststart", true, nullptr},
      {"cut.mkv", "", true, nullptr},
      {"cut.webm", vp9, true, nullptr},
      {"lost.ts", "", false, nullptr, true},
  };
  for (const TClip& c : clips) {
    SCOPED_TRACE(c.CopiedTo ? c.CopiedTo : c.File);
    std::filesystem::path path = dir / c.File;
    if (c.Lost) {
      kyvtest::MakeNumberedClip(path, W, H, c.Encoder);
      ASSERT_EQ(kyvtest::LoseTransportPictures(path, 52, 74), 23);
    } else {
      ASSERT_TRUE(MakeBrokenClip(path, W, H, c.Encoder, c.Cut));
    }
    if (c.CopiedTo) {
      const std::filesystem::path copy = dir / c.CopiedTo;
      kyvtest::RunCommand("ffmpeg -nostdin -loglevel error -y -i '" + path.string() +
                          "' -c copy '" + copy.string() + "'");
      path = copy;
    }
    const std::string bytes = kyvtest::ReadFileBytes(path);
    const std::string raw =
        kyvtest::RunCommand("ffmpeg -nostdin -loglevel quiet -threads 1 -i '" + path.string() +
                            "' -vf fps=25 -f rawvideo -pix_fmt yuv420p -");
    ASSERT_EQ(raw.size() % FrameBytes, 0u);
    const auto count = static_cast<std::int32_t>(raw.size() / FrameBytes);
    ASSERT_GE(count, 40);
    auto reference = [&](std::int32_t index) {
      return std::string_view(raw).substr(std::min(index, count - 1) * FrameBytes, FrameBytes);
    };
    std::int32_t held = 0;
    auto check = [&](TVideoSource2* video, std::int32_t index) {
      TSourceYUVImage image(W, H);
      if (!video->SeekFrame(index) || !video->ReadFrameYUV(&image)) {
        ADD_FAILURE() << "frame " << index << " cannot be read";
        return;
      }
      EXPECT_TRUE(PictureOf(image) == reference(index)) << "frame " << index;
      // Past ffmpeg's last frame the clip still lasts to frame 99: that picture is held there.
      const std::int32_t counted = std::min(index, 99);
      const bool repeats =
          counted >= count || (counted > 0 && reference(counted) == reference(counted - 1));
      EXPECT_EQ(video->PictureHeld, repeats) << "frame " << index;
      held += video->PictureHeld;
    };
    for (bool threads : {false, true}) {
      SCOPED_TRACE(threads ? "threads" : "one thread");
      for (std::int32_t first : {51, 60}) {
        TVideoOpened o = OpenVideo(bytes, u"clip", false, threads);
        ASSERT_NE(o.Video, nullptr);
        check(o.Video, first);
      }
      TVideoOpened o = OpenVideo(bytes, u"clip", false, threads);
      ASSERT_NE(o.Video, nullptr);
      EXPECT_EQ(o.Video->Params.FrameCount, 100);
      held = 0;
      for (std::int32_t index = 0; index < 103; ++index) check(o.Video, index);
      EXPECT_GT(held, 0);
    }
  }
}

// A long clip (2 min, its index at the front) whose bytes from a fifth of the file on are zeros,
// as an unfinished download leaves them, or random: a seek far into the damage shows the last
// picture that decodes (ffmpeg's last frame, its B-frames let out of the decoder too), held,
// and reads less than the damaged stretch: the search back for that picture is one search, not
// a read to the end of the file for each start it tries. The frames asked for next, as a
// playing slide asks for them, show it too and read a few packets each, no new search; the same
// frame again reads nothing.
TEST_F(FFMpegVideoSourceTest, ASeekIntoADamagedTailReadsLessThanTheTailAndSearchesBackOnce) {
  KYV_REQUIRE_TOOL("ffmpeg");
  kyvtest::TempDir dir;
  const std::string bytes = MakeLongClip(dir / "whole.mp4", "-movflags +faststart");
  ASSERT_FALSE(bytes.empty());
  const std::size_t damaged = bytes.size() / 5;
  for (bool zeros : {true, false}) {
    SCOPED_TRACE(zeros ? "zeros" : "random");
    std::string file = bytes;
    std::mt19937 random(78);
    for (std::size_t i = damaged; i < file.size(); ++i)
      file[i] = zeros ? '\0' : static_cast<char>(random());
    const std::filesystem::path path = dir / "tail.mp4";
    kyvtest::WriteFileBytes(path, file);
    const std::string raw =
        kyvtest::RunCommand("ffmpeg -nostdin -loglevel quiet -threads 1 -i '" + path.string() +
                            "' -vf fps=25 -f rawvideo -pix_fmt yuv420p -");
    ASSERT_EQ(raw.size() % LongFrameBytes, 0u);
    ASSERT_GT(raw.size() / LongFrameBytes, 250u);
    ASSERT_LT(raw.size() / LongFrameBytes, 1000u);
    const std::string last = raw.substr(raw.size() - LongFrameBytes);

    auto stream = MakeRef<kyvtest::TFailingStream>(file);
    TRef<TFrameSource> source = CreateFrameSource(stream.Get(), false, u"tail.mp4", false, false);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Params.FrameCount, 3000);
    TSourceYUVImage image(LongW, LongH);
    std::int64_t before = stream->BytesRead;
    ASSERT_TRUE(source->SeekFrame(1500));
    ASSERT_TRUE(source->ReadFrameYUV(&image));
    const std::int64_t seek = stream->BytesRead - before;
    EXPECT_TRUE(PictureOf(image) == last);
    EXPECT_TRUE(source->PictureHeld);
    EXPECT_LT(seek, static_cast<std::int64_t>(file.size() - damaged));
    for (std::int32_t index = 1501; index <= 1550; ++index) {
      before = stream->BytesRead;
      ASSERT_TRUE(source->SeekFrame(index));
      ASSERT_TRUE(source->ReadFrameYUV(&image));
      EXPECT_LT(stream->BytesRead - before, seek / 10) << index;
      EXPECT_TRUE(PictureOf(image) == last) << index;
      EXPECT_TRUE(source->PictureHeld) << index;
    }
    before = stream->BytesRead;
    ASSERT_TRUE(source->SeekFrame(1550));
    EXPECT_EQ(stream->BytesRead, before);
    EXPECT_TRUE(source->PictureHeld);
  }
}

// A Matroska clip with its index at the end, as ffmpeg writes it (2 min, a key frame every
// 10 s): a seek near the end first thing after opening reads the index and the group of
// pictures it lands in, not the file, and so does every later jump, back or forward past the
// next key frame; each shows ffmpeg's frame.
TEST_F(FFMpegVideoSourceTest, AMatroskaSeekReadsTheGroupOfPicturesItLandsIn) {
  KYV_REQUIRE_TOOL("ffmpeg");
  kyvtest::TempDir dir;
  const std::string bytes = MakeLongClip(dir / "long.mkv");
  ASSERT_FALSE(bytes.empty());
  const std::vector<std::int32_t> order = {2900, 1500, 2990, 10, 2260};
  const std::map<std::int32_t, std::string> want = ToolFrames(dir / "long.mkv", order);
  ASSERT_EQ(want.size(), order.size());
  auto stream = MakeRef<kyvtest::TFailingStream>(bytes);
  TRef<TFrameSource> source = CreateFrameSource(stream.Get(), false, u"long.mkv", false, false);
  ASSERT_TRUE(source);
  TSourceYUVImage image(LongW, LongH);
  for (std::int32_t index : order) {
    const std::int64_t before = stream->BytesRead;
    ASSERT_TRUE(source->SeekFrame(index)) << index;
    ASSERT_TRUE(source->ReadFrameYUV(&image));
    EXPECT_LT(stream->BytesRead - before, static_cast<std::int64_t>(bytes.size() / 6)) << index;
    EXPECT_TRUE(PictureOf(image) == want.at(index)) << index;
    EXPECT_FALSE(source->PictureHeld) << index;
  }
}

// An MPEG-TS clip as ffmpeg writes it (2 min, x264 with its default B-frames, a key frame every
// 10 s) has no index: the container positions on any packet, and a seek goes back to the key
// frame before. Every frame asked for, to the last group of pictures, equals ffmpeg's, first
// thing after opening and in any order; none is held, and a seek reads about a group of
// pictures (less than a quarter of the file), not the file.
TEST_F(FFMpegVideoSourceTest, EveryFrameOfATransportStreamIsReachedWithinAGroupOfPictures) {
  KYV_REQUIRE_TOOL("ffmpeg");
  kyvtest::TempDir dir;
  const std::string bytes = MakeLongClip(dir / "long.ts");
  ASSERT_FALSE(bytes.empty());
  const std::vector<std::int32_t> order = {2900, 2999, 2750, 600, 749, 1234, 0, 2998, 1500, 2901};
  const std::map<std::int32_t, std::string> want = ToolFrames(dir / "long.ts", order);
  ASSERT_EQ(want.size(), order.size());
  auto check = [&](TFrameSource* source, kyvtest::TFailingStream* stream, std::int32_t index) {
    TSourceYUVImage image(LongW, LongH);
    const std::int64_t before = stream->BytesRead;
    if (!source->SeekFrame(index) || !source->ReadFrameYUV(&image)) {
      ADD_FAILURE() << "frame " << index << " cannot be read";
      return;
    }
    EXPECT_LT(stream->BytesRead - before, static_cast<std::int64_t>(bytes.size() / 4)) << index;
    EXPECT_TRUE(PictureOf(image) == want.at(index)) << index;
    EXPECT_FALSE(source->PictureHeld) << index;
  };
  for (std::int32_t first : {2900, 2999}) {
    auto stream = MakeRef<kyvtest::TFailingStream>(bytes);
    TRef<TFrameSource> source = CreateFrameSource(stream.Get(), false, u"long.ts", false, false);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Params.FrameCount, 3000);
    check(source.Get(), stream.Get(), first);
  }
  auto stream = MakeRef<kyvtest::TFailingStream>(bytes);
  TRef<TFrameSource> source = CreateFrameSource(stream.Get(), false, u"long.ts", false, false);
  ASSERT_TRUE(source);
  for (std::int32_t index : order) check(source.Get(), stream.Get(), index);
}
