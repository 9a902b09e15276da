// Demuxing and decoding the fixture clips of tests/media/data (see its README): frame N of
// every clip is grey with luma 8 × N, so a decoded pixel names its frame. The libraries come
// from the system by their names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "tests/support/TestSupport.h"

using namespace kyv;

namespace {

constexpr std::int64_t FrameStep = 40000;  // microseconds at 25 fps

// Collects the global log's lines for the life of the object.
class TDllLogCapture {
 public:
  TDllLogCapture() : FLog(new TCaptureLog) { SetLog(FLog); }
  ~TDllLogCapture() { ResetLog(); }
  bool Has(const std::u16string& text) const {
    for (const auto& l : FLog->Lines)
      if (l.find(text) != l.npos) return true;
    return false;
  }

 private:
  class TCaptureLog : public TLog {
   public:
    std::vector<std::u16string> Lines;
    void Output(const std::u16string& line) override { Lines.push_back(line); }
  };
  TCaptureLog* FLog;  // owned by the global log
};

std::string DllFixture(const char* name) {
  std::string bytes = kyvtest::ReadFileBytes(kyvtest::SourceDir() / "tests/media/data" / name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

struct TDllOpened {
  TRef<TStringStream> Stream;
  TRef<TFFMpegVideo> Video;
  bool Ok = false;
};

TDllOpened OpenBytes(std::string bytes, const std::u16string& name) {
  TDllOpened o;
  o.Stream = MakeRef<TStringStream>(std::move(bytes));
  o.Video = MakeRef<TFFMpegVideo>();
  o.Ok = o.Video->Open(o.Stream.Get(), name);
  return o;
}

// The luma in the middle of the presented frame.
int CentreLuma(const TFFMpegVideo& v) {
  const AVFrame* f = v.OutFrame;
  return f->data[0][static_cast<std::ptrdiff_t>(f->height / 2) * f->linesize[0] + f->width / 2];
}

struct TDllClip {
  const char* File;
  std::int32_t StreamCount;
  std::int32_t VideoStream;
};

class FFMpegClipTest : public ::testing::TestWithParam<TDllClip> {};

}  // namespace

// Stream facts as ffprobe reports them, then every frame in order with its time and grey level.
// In the clip whose video is stream 1 the decoder is drained at the end of the file all the
// same: the B-frame delay would otherwise lose the last frame.
TEST_P(FFMpegClipTest, AnalysesAndDecodesEveryFrameInOrder) {
  const TDllClip& clip = GetParam();
  TDllOpened o = OpenBytes(DllFixture(clip.File), u"clip");
  ASSERT_TRUE(o.Ok) << std::string(o.Video->AVStream->ErrorText.begin(),
                                   o.Video->AVStream->ErrorText.end());
  TFFMpegVideo& v = *o.Video;
  EXPECT_EQ(v.StreamCount, clip.StreamCount);
  EXPECT_EQ(v.VideoStreamCount, 1);
  EXPECT_EQ(v.FirstVideoStream, clip.VideoStream);
  EXPECT_EQ(v.Info.Width, 64);
  EXPECT_EQ(v.Info.Height, 48);
  EXPECT_EQ(v.Info.FrameRate.num, 25);
  EXPECT_EQ(v.Info.FrameRate.den, 1);
  EXPECT_EQ(v.Info.CodecID, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(v.Info.CodecName, u"MPEG4");
  EXPECT_EQ(v.Info.Rotation, 0);
  EXPECT_EQ(v.Duration, 1200000);
  EXPECT_EQ(v.FrameCount, 30);

  int frames = 0;
  for (int guard = 0; guard < 100 && v.DecodeFrame(0); ++guard) {
    ASSERT_NE(v.OutFrame, nullptr);
    EXPECT_EQ(v.FrameTime, frames * FrameStep) << frames;
    EXPECT_NEAR(CentreLuma(v), 8 * frames, 2) << frames;
    EXPECT_EQ(v.FrameWidth, 64);
    EXPECT_EQ(v.FrameFormat, AV_PIX_FMT_YUV420P);
    ++frames;
  }
  EXPECT_EQ(frames, 30);
  EXPECT_TRUE(v.EndOfFile);
  EXPECT_TRUE(v.AtEnd());
  EXPECT_FALSE(v.DecodeFrame(0));
}

// Seeking presents the frame nearest to the time, also backwards and to the last frame; a time
// between two frames rounds to the nearer.
TEST_P(FFMpegClipTest, SeeksToTheNearestFrame) {
  TDllOpened o = OpenBytes(DllFixture(GetParam().File), u"clip");
  ASSERT_TRUE(o.Ok);
  TFFMpegVideo& v = *o.Video;
  const struct {
    std::int64_t Time;
    int Frame;
  } cases[] = {{15 * FrameStep, 15},         {3 * FrameStep, 3},
               {29 * FrameStep, 29},         {0, 0},
               {12 * FrameStep + 15000, 12}, {7 * FrameStep + 25000, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Time);
    ASSERT_TRUE(v.Seek(c.Time));
    ASSERT_NE(v.OutFrame, nullptr);
    EXPECT_EQ(v.FrameTime, c.Frame * FrameStep);
    EXPECT_NEAR(CentreLuma(v), 8 * c.Frame, 2);
  }
  // Decoding goes on from the sought frame.
  ASSERT_TRUE(v.Seek(20 * FrameStep));
  ASSERT_TRUE(v.DecodeFrame(0));
  EXPECT_EQ(v.FrameTime, 21 * FrameStep);
}

INSTANTIATE_TEST_SUITE_P(Clips, FFMpegClipTest,
                         ::testing::Values(TDllClip{"frames30.mp4", 1, 0},
                                           TDllClip{"audiofirst.mkv", 2, 1}));

// The presented frame into 24- and 32-bit bitmaps: grey 8 × N in video range is
// (8N − 16) × 255 / 219 in full range.
TEST(FFMpegVideoTest, ConvertsThePresentedFrameIntoBitmaps) {
  TDllOpened o = OpenBytes(DllFixture("frames30.mp4"), u"clip");
  ASSERT_TRUE(o.Ok);
  TFFMpegVideo& v = *o.Video;
  ASSERT_TRUE(v.Seek(20 * FrameStep));
  const double grey = (8 * 20 - 16) * 255.0 / 219.0;
  for (TPixelFormat* format : {PixelFormatB8G8R8, PixelFormatA8R8G8B8}) {
    const int bpp = format->BytesPerPixel;
    std::vector<std::uint8_t> pixels(64 * 48 * bpp);
    TScanLines lines;
    for (int y = 0; y < 48; ++y) lines.push_back(pixels.data() + y * 64 * bpp);
    auto bitmap = MakeRef<TSysBitmap>(TPoint{64, 48}, format, lines, 64 * bpp);
    ASSERT_TRUE(v.ConvertToBitmap(bitmap.Get())) << bpp;
    const std::uint8_t* p = pixels.data() + (24 * 64 + 32) * bpp;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], grey, 3) << bpp << " " << c;
    // A bitmap of another size is refused.
    auto small = MakeRef<TSysBitmap>(TPoint{32, 48}, format, lines, 64 * bpp);
    EXPECT_FALSE(v.ConvertToBitmap(small.Get()));
  }
}

// The display matrix as ffprobe reads it (rotation 90) turns into the clockwise angle 270.
TEST(FFMpegVideoTest, ReadsTheRotationOfTheDisplayMatrix) {
  TDllOpened o = OpenBytes(DllFixture("rotate90.mp4"), u"rotate90.mp4");
  ASSERT_TRUE(o.Ok);
  EXPECT_EQ(o.Video->Info.Rotation, 270);
  EXPECT_EQ(o.Video->Info.Width, 32);
  EXPECT_EQ(o.Video->Info.Height, 16);
  EXPECT_FLOAT_EQ(o.Video->Info.DisplayAspect, 2.0f);
}

// The decoder's thread count is the owner's, clamped to 1..8; hardware asked for without a
// hardware device decodes in software with those threads.
TEST(FFMpegVideoTest, DecoderThreadsAndSoftwareFallback) {
  const struct {
    int Threads;
    bool Hardware;
    int InUse;
  } cases[] = {{1, false, 1}, {4, true, 4}, {20, false, 8}, {0, true, 1}, {-3, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Threads);
    TDllOpened o = OpenBytes(DllFixture("frames30.mp4"), u"clip");
    ASSERT_TRUE(o.Ok);
    TFFMpegVideo& v = *o.Video;
    v.ThreadCount = c.Threads;
    v.HWRequested = c.Hardware;
    ASSERT_FALSE(HWAvailable);
    int frames = 0;
    while (frames < 100 && v.DecodeFrame(0)) ++frames;
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(v.HWActive, c.Hardware);
    EXPECT_EQ(v.ThreadsInUse, c.InUse);
    ASSERT_NE(v.Decoder, nullptr);
    EXPECT_EQ(v.Decoder->thread_count, c.InUse);
  }
}

// A cover picture is no video stream: nothing to decode, and the analysis says so.
TEST(FFMpegVideoTest, CoverPictureIsNoVideoStream) {
  TDllLogCapture log;
  TDllOpened o = OpenBytes(DllFixture("cover.mp3"), u"cover.mp3");
  ASSERT_TRUE(o.Ok);
  EXPECT_EQ(o.Video->StreamCount, 2);
  EXPECT_EQ(o.Video->VideoStreamCount, 0);
  EXPECT_EQ(o.Video->FirstVideoStream, -1);
  EXPECT_TRUE(log.Has(u"ffmpeg: no video stream."));
  EXPECT_EQ(o.Video->Info.Width, -1);
  EXPECT_FALSE(o.Video->DecodeFrame(0));
}

// Interlaced frames at 50 fps are 25 frames of two fields each: the first decoded frame halves
// the rate and the frame count, once.
TEST(FFMpegVideoTest, InterlacedFiftyFramesPerSecondCountAsTwentyFive) {
  TDllOpened o = OpenBytes(DllFixture("interlaced50.mkv"), u"interlaced50.mkv");
  ASSERT_TRUE(o.Ok);
  TFFMpegVideo& v = *o.Video;
  EXPECT_EQ(v.Info.FrameRate.num, 50);
  EXPECT_EQ(v.FrameCount, 10);
  ASSERT_TRUE(v.DecodeFrame(0));
  EXPECT_TRUE(v.Interlaced);
  EXPECT_TRUE(v.TopFieldFirst);
  EXPECT_EQ(v.Info.FrameRate.num, 25);
  EXPECT_EQ(v.Info.FrameRate.den, 1);
  EXPECT_EQ(v.FrameCount, 5);
  ASSERT_TRUE(v.DecodeFrame(0));
  EXPECT_EQ(v.Info.FrameRate.num, 25);
  EXPECT_EQ(v.FrameCount, 5);
}

// Damaged input: a clear error or fewer frames, never a crash or an endless loop.
TEST(FFMpegVideoTest, DamagedInputFailsCleanly) {
  const std::string good = DllFixture("frames30.mp4");
  std::string noise(4096, '\0');
  std::srand(7);
  for (char& c : noise) c = static_cast<char>(std::rand());
  {
    TDllOpened o = OpenBytes(noise, u"clip.mp4");
    EXPECT_FALSE(o.Ok);
    EXPECT_EQ(o.Video->AVStream->ErrorText, u"clip.mp4: Invalid data found when processing input");
    EXPECT_EQ(o.Video->VideoStreamCount, -1);
    EXPECT_FALSE(o.Video->DecodeFrame(0));
    EXPECT_FALSE(o.Video->Seek(0));
  }
  {
    TDllOpened o = OpenBytes("", u"empty.mp4");
    EXPECT_FALSE(o.Ok);
    EXPECT_FALSE(o.Video->AVStream->ErrorText.empty());
  }
  // Cut files, and a clip whose media data is overwritten with noise behind its header.
  std::string scrambled = good;
  for (std::size_t i = scrambled.size() / 3; i < scrambled.size(); i += 7)
    scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
  for (const auto& [name, bytes] :
       {std::pair<const char*, std::string>{"half.mp4", good.substr(0, good.size() / 2)},
        {"head.mp4", good.substr(0, 200)},
        {"scrambled.mp4", scrambled},
        {"half.mkv", DllFixture("audiofirst.mkv").substr(0, 3500)}}) {
    SCOPED_TRACE(name);
    TDllOpened o = OpenBytes(bytes, u"clip");
    if (!o.Ok) {
      EXPECT_FALSE(o.Video->AVStream->ErrorText.empty());
      continue;
    }
    int frames = 0;
    for (int calls = 0; calls < 100; ++calls) frames += o.Video->DecodeFrame(0);
    EXPECT_LE(frames, 30);
    EXPECT_FALSE(o.Video->DecodeFrame(0));
    o.Video->Seek(10 * FrameStep);
  }
}

// Needs hardware: H.264, VP9 and HEVC above 30 million pixels per second (30 fps when the rate
// is unknown); the codecs that hardware can decode.
TEST(FFMpegVideoTest, HardwareNeedFollowsCodecAndPixelRate) {
  const struct {
    AVCodecID Codec;
    int Width, Height, Num, Den;
    bool Needs, HardwareCodec;
  } cases[] = {
      {AV_CODEC_ID_H264, 1920, 1080, 25, 1, true, true},
      {AV_CODEC_ID_H264, 1920, 1080, 14, 1, false, true},
      {AV_CODEC_ID_VP9, 1920, 1080, 0, 0, true, true},
      {AV_CODEC_ID_HEVC, 1280, 720, 30000, 1001, false, true},
      {AV_CODEC_ID_MPEG4, 1920, 1080, 60, 1, false, false},
      {AV_CODEC_ID_AV1, 3840, 2160, 60, 1, false, true},
  };
  auto v = MakeRef<TFFMpegVideo>();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Codec << " " << c.Num);
    v->Info.CodecID = c.Codec;
    v->Info.Width = c.Width;
    v->Info.Height = c.Height;
    v->Info.FrameRate = {c.Num, c.Den};
    EXPECT_EQ(v->NeedsHardware(), c.Needs);
    EXPECT_EQ(v->IsHardwareCodec(), c.HardwareCodec);
  }
}
