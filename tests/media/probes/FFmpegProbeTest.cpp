// Probes of the FFmpeg helpers, the audio decoder and converter, the animated GIF source and
// the music-file pictures, from the documented examples, hand computation and files that ffmpeg
// and ImageMagick make at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxVideoSource.h"
#include "media/audio/SysMusIcoLoader.h"
#include "media/audio/qxAudioSource.h"
#include "media/ffmpeg/FFMpegAudio.h"
#include "media/ffmpeg/FFMpegAudioSource.h"
#include "media/ffmpeg/FFMpegImageLoader.h"
#include "media/ffmpeg/FFMpegUtils2.h"
#include "media/ffmpeg/GifVideoSource.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

class FFmpegProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InitFFMpeg()) GTEST_SKIP() << "the FFmpeg libraries cannot be loaded";
  }
};

TEST_F(FFmpegProbe, ErrorTexts) {
  EXPECT_EQ(FFErrorText(u"open", -541478725), u"open: End of file");
  EXPECT_EQ(FFErrorText(u"", -541478725), u"End of file");
  EXPECT_EQ(FFErrorText(u"", 7), u"Error number 7 occurred");
  EXPECT_EQ(FFErrorText(u"x", 7), u"x: Error number 7 occurred");
  EXPECT_EQ(FFErrorText(u"", -1094995529), u"Invalid data found when processing input");
}

// 5-6-5 grey of a = 16 + trunc(i x 219 / 255), computed exactly.
TEST(FFmpegHelpersProbe, GreyTable) {
  EXPECT_EQ(GreyTableEntry(0), (2 << 11) | (4 << 5) | 2);       // a = 16
  EXPECT_EQ(GreyTableEntry(255), (29 << 11) | (58 << 5) | 29);  // a = 235
  for (int i = 0; i < 256; ++i) {
    const int a = 16 + i * 219 / 255;
    const int expected = ((a >> 3) << 11) | ((a >> 2) << 5) | (a >> 3);
    ASSERT_EQ(GreyTableEntry(static_cast<std::uint8_t>(i)), expected) << i;
  }
}

TEST(FFmpegHelpersProbe, AspectClassesInTheRecordsCodes) {
  const std::pair<float, std::int32_t> cases[] = {
      {16.0f / 9.0f, 2}, {4.0f / 3.0f, 1}, {0.0f, 0}, {1.5f, 0}, {1.7785f, 2}, {1.7795f, 0}};
  for (auto [aspect, code] : cases) EXPECT_EQ(ClassifyAspect(aspect), code) << aspect;
}

// By the linked library's names, whatever the numbers are in this version.
TEST(FFmpegHelpersProbe, AlphaPixelFormatsByName) {
  const std::pair<AVPixelFormat, bool> cases[] = {
      {AV_PIX_FMT_RGBA, true},     {AV_PIX_FMT_BGRA, true},     {AV_PIX_FMT_ARGB, true},
      {AV_PIX_FMT_YUVA420P, true}, {AV_PIX_FMT_YUVA444P, true}, {AV_PIX_FMT_GBRAP, true},
      {AV_PIX_FMT_RGBA64LE, true}, {AV_PIX_FMT_YUV420P, false}, {AV_PIX_FMT_YA8, false},
      {AV_PIX_FMT_RGB24, false},   {AV_PIX_FMT_NV12, false},    {AV_PIX_FMT_GBRP, false},
  };
  for (auto [format, alpha] : cases)
    EXPECT_EQ(HasAlphaPixelFormat(format), alpha) << static_cast<int>(format);
}

// A float stereo sine at 48 kHz, made in memory.
class TSineSource : public TBlockAudioSource {
 public:
  TSineSource(std::int32_t frames, const TAudioFormat& format)
      : TBlockAudioSource(format, frames * 1000.0 / format.SampleRate, 0), FLeft(frames) {}

 protected:
  std::int32_t ReadBlock(const std::uint8_t*& block) override {
    const std::int32_t n = std::min(FLeft, 1000);
    if (n <= 0) return 0;
    FBuffer.resize(static_cast<std::size_t>(n) * 2);
    for (std::int32_t i = 0; i < n; ++i) FBuffer[2 * i] = FBuffer[2 * i + 1] = 0.5f;
    FLeft -= n;
    block = reinterpret_cast<const std::uint8_t*>(FBuffer.data());
    return n * 8;
  }

 private:
  std::int32_t FLeft;
  std::vector<float> FBuffer;
};

TEST_F(FFmpegProbe, ConverterBlocksFor48kFloatStereo) {
  TAudioFormat in;
  in.SampleRate = 48000;
  in.BitsPerSample = 32;
  in.Kind = TAudioFormat::KindFloat;
  in.Channels = 2;
  in.ChannelMask = StereoMask;
  TAudioFormat out;
  out.SampleRate = 44100;
  out.BitsPerSample = 16;
  out.Kind = TAudioFormat::KindSigned;
  out.Channels = 2;
  out.ChannelMask = StereoMask;
  auto source = MakeRef<TSineSource>(48000, in);
  auto conv = MakeRef<TFFMpegAudioConverter>(source, out);
  EXPECT_EQ(conv->InputBlockBytes(), 1120 * 8);
  EXPECT_EQ(conv->OutputBlockBytes(), 1029 * 4);
  // A constant 0.5 comes out as about 16384 once the resampler has settled.
  std::vector<std::int16_t> buf(1029 * 2 * 4);
  std::int32_t got = conv->ReadCounted(buf.data(), static_cast<std::int32_t>(buf.size() * 2));
  ASSERT_GT(got, 1029 * 4 * 2);
  const std::int16_t mid = buf[1029 * 2 + 100];
  EXPECT_NEAR(mid, 16384, 200);
}

// Writes a file with ffmpeg; false when ffmpeg is missing or fails.
bool Make(const std::string& args, const std::filesystem::path& file) {
  const std::string cmd =
      "ffmpeg -hide_banner -loglevel error -y " + args + " '" + file.string() + "' 2>&1";
  return std::system(cmd.c_str()) == 0 && std::filesystem::exists(file);
}

TEST_F(FFmpegProbe, SixChannelsComeOutAsTwo) {
  KYV_REQUIRE_TOOL("ffmpeg");
  kyvtest::TempDir dir;
  auto file = dir / "six.flac";
  ASSERT_TRUE(Make("-f lavfi -i sine=frequency=440:duration=1 -ac 6 -c:a flac", file));
  const std::string bytes = kyvtest::ReadFileBytes(file);
  auto stream = MakeRef<TStringStream>(bytes);
  auto audio = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(audio->Open(stream.Get(), u"six.flac", false));
  ASSERT_TRUE(audio->DecodeNextBlock());
  EXPECT_EQ(audio->Channels, 2);
  EXPECT_EQ(audio->SampleRate, 44100);
  EXPECT_EQ(audio->Info.Channels < 0 ? 6 : audio->Info.Channels, 6);
}

// Every block of the file decoded, as the bytes of the output format.
std::string DecodeAll(const std::string& bytes, const std::u16string& name, bool keep) {
  auto stream = MakeRef<TStringStream>(bytes);
  auto audio = MakeRef<TFFMpegAudio>();
  if (!audio->Open(stream.Get(), name, keep)) return {};
  std::string out;
  for (int guard = 0; guard < 100000 && audio->DecodeNextBlock(); ++guard)
    out.append(reinterpret_cast<const char*>(audio->Data), audio->DataSize);
  return out;
}

struct TAudioCase {
  const char* File;
  const char* Codec;
  int Tolerance;
};

TEST_F(FFmpegProbe, DecodedAudioEqualsFFmpegs) {
  KYV_REQUIRE_TOOL("ffmpeg");
  kyvtest::TempDir dir;
  const TAudioCase cases[] = {{"a.flac", "flac", 0}, {"a.ogg", "libvorbis", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    auto file = dir / c.File;
    ASSERT_TRUE(Make(std::string("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 "
                                 "-ac 2 -c:a ") +
                         c.Codec,
                     file));
    auto ref = dir / "ref.raw";
    ASSERT_TRUE(Make("-i '" + file.string() + "' -f s16le -ac 2 -ar 44100", ref));
    const std::string expected = kyvtest::ReadFileBytes(ref);
    const std::string bytes = kyvtest::ReadFileBytes(file);
    std::u16string name(c.File, c.File + std::char_traits<char>::length(c.File));
    const std::string got = DecodeAll(bytes, name, true);
    ASSERT_EQ(got.size(), expected.size());
    const auto* g = reinterpret_cast<const std::int16_t*>(got.data());
    const auto* e = reinterpret_cast<const std::int16_t*>(expected.data());
    int worst = 0;
    for (std::size_t i = 0; i < got.size() / 2; ++i)
      worst = std::max(worst, std::abs(int(g[i]) - int(e[i])));
    EXPECT_LE(worst, c.Tolerance);
  }
}

// An Ogg file cut in the middle of a page decodes what it holds, equal to ffmpeg's decoding
// of the same cut file as far as both go.
TEST_F(FFmpegProbe, OggCutMidPage) {
  KYV_REQUIRE_TOOL("ffmpeg");
  kyvtest::TempDir dir;
  auto whole = dir / "whole.ogg";
  ASSERT_TRUE(
      Make("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 -ac 2 -c:a "
           "libvorbis",
           whole));
  std::string bytes = kyvtest::ReadFileBytes(whole);
  // Past the half, away from any page start ("OggS").
  std::size_t cut = bytes.size() / 2;
  while (bytes.compare(cut, 4, "OggS") == 0 || bytes.compare(cut - 2, 4, "OggS") == 0) cut += 7;
  bytes.resize(cut);
  auto file = dir / "cut.ogg";
  kyvtest::WriteFileBytes(file, bytes);
  const std::string got = DecodeAll(bytes, u"cut.ogg", true);
  EXPECT_GT(got.size(), 44100u * 4 / 2);  // at least half a second
  EXPECT_LT(got.size(), 44100u * 4 * 20);
  auto ref = dir / "ref.raw";
  ASSERT_TRUE(Make("-i '" + file.string() + "' -f s16le -ac 2 -ar 44100", ref));
  const std::string expected = kyvtest::ReadFileBytes(ref);
  const std::size_t n = std::min(got.size(), expected.size()) / 2;
  ASSERT_GT(n, 0u);
  const auto* g = reinterpret_cast<const std::int16_t*>(got.data());
  const auto* e = reinterpret_cast<const std::int16_t*>(expected.data());
  int worst = 0;
  for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(int(g[i]) - int(e[i])));
  EXPECT_LE(worst, 1);
}

TEST_F(FFmpegProbe, BadAudioInputOpensNothing) {
  std::string noise(20000, '\0');
  std::uint32_t x = 12345;
  for (auto& ch : noise) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  EXPECT_TRUE(DecodeAll(noise, u"clip.mp3", false).empty());
  EXPECT_TRUE(DecodeAll({}, u"empty.flac", false).empty());
}

// A mono source keeps its one channel and its rate when the source format is kept; otherwise it
// becomes the fixed 44.1 kHz stereo.
TEST_F(FFmpegProbe, MonoKeepsItsFormatWhenAsked) {
  KYV_REQUIRE_TOOL("ffmpeg");
  kyvtest::TempDir dir;
  auto file = dir / "mono.flac";
  ASSERT_TRUE(
      Make("-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -ac 1 -c:a flac", file));
  const std::string bytes = kyvtest::ReadFileBytes(file);
  const std::tuple<bool, int, int> cases[] = {{true, 1, 22050}, {false, 2, 44100}};
  for (auto [keep, channels, rate] : cases) {
    auto stream = MakeRef<TStringStream>(bytes);
    auto audio = MakeRef<TFFMpegAudio>();
    ASSERT_TRUE(audio->Open(stream.Get(), u"mono.flac", keep));
    ASSERT_TRUE(audio->DecodeNextBlock());
    EXPECT_EQ(audio->Channels, channels) << keep;
    EXPECT_EQ(audio->SampleRate, rate) << keep;
  }
}

std::string MakeGif(const kyvtest::TempDir& dir, const std::string& frames, const char* name) {
  auto file = dir / name;
  const std::string cmd = "convert " + frames + " '" + file.string() + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return kyvtest::ReadFileBytes(file);
}

TEST(GifSourceProbe, TimeGridFromTheDelays) {
  KYV_REQUIRE_TOOL("convert");
  kyvtest::TempDir dir;
  const std::string bytes = MakeGif(
      dir, "-loop 1 -delay 10 -size 8x8 xc:red -delay 10 xc:lime -delay 20 xc:blue", "a.gif");
  ASSERT_FALSE(bytes.empty());
  auto stream = MakeRef<TStringStream>(bytes);
  TRef<TFrameSource> source = GifVideoSourceCreator(stream.Get(), false, u"a.gif", false, false);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Params.FrameRate, 10.0);
  EXPECT_EQ(source->Params.DurationMs, 400);
  EXPECT_EQ(source->Params.FrameCount, 4);
  EXPECT_EQ(source->Params.Width, 8);
  auto* gif = dynamic_cast<TGifVideoSource*>(source.Get());
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->MinDelay, 100);
  const std::pair<std::int32_t, std::int32_t> grid[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}};
  for (auto [index, frame] : grid) {
    ASSERT_TRUE(source->SeekFrame(index));
    EXPECT_EQ(gif->GifFrameAtIndex(), frame) << index;
  }
}

TEST(GifSourceProbe, LoopingForeverAndZeroDelay) {
  KYV_REQUIRE_TOOL("convert");
  kyvtest::TempDir dir;
  // A delay of 0 counts as 50 ms; a file that loops for ever has 1000000 frames.
  const std::string bytes =
      MakeGif(dir, "-loop 0 -delay 0 -size 4x4 xc:red -delay 10 xc:lime", "b.gif");
  ASSERT_FALSE(bytes.empty());
  auto stream = MakeRef<TStringStream>(bytes);
  TRef<TFrameSource> source = GifVideoSourceCreator(stream.Get(), false, u"b.gif", false, false);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Params.DurationMs, 150);
  EXPECT_EQ(source->Params.FrameRate, 20.0);
  EXPECT_EQ(source->Params.FrameCount, 1000000);
  auto* gif = dynamic_cast<TGifVideoSource*>(source.Get());
  ASSERT_NE(gif, nullptr);
  // 50 ms steps within one pass: 0 red, 50 and 100 lime.
  const std::pair<std::int32_t, std::int32_t> grid[] = {{0, 0}, {1, 1}, {2, 1}};
  for (auto [index, frame] : grid) {
    ASSERT_TRUE(source->SeekFrame(index));
    EXPECT_EQ(gif->GifFrameAtIndex(), frame) << index;
  }
}

// A GIF that loops for ever starts every pass with its first frame: at 150 ms (one whole pass)
// the red frame shows again, at 200 ms the lime one. Folding the grid back only while the time
// lay beyond the total showed the last frame at a whole pass, and a first frame as short as the
// grid step never again after the first pass (frames 0, 1, 1, 1, 1, 1, ...).
TEST(GifSourceProbe, EveryLoopStartsWithTheFirstFrame) {
  KYV_REQUIRE_TOOL("convert");
  kyvtest::TempDir dir;
  const std::string bytes =
      MakeGif(dir, "-loop 0 -delay 5 -size 4x4 xc:red -delay 10 xc:lime", "c.gif");
  ASSERT_FALSE(bytes.empty());
  auto stream = MakeRef<TStringStream>(bytes);
  TRef<TFrameSource> source = GifVideoSourceCreator(stream.Get(), false, u"c.gif", false, false);
  ASSERT_TRUE(source);
  auto* gif = dynamic_cast<TGifVideoSource*>(source.Get());
  ASSERT_NE(gif, nullptr);
  const std::pair<std::int32_t, std::int32_t> grid[] = {{3, 0}, {4, 1}, {5, 1}, {6, 0}, {7, 1}};
  for (auto [index, frame] : grid) {
    ASSERT_TRUE(source->SeekFrame(index));
    EXPECT_EQ(gif->GifFrameAtIndex(), frame) << index;
  }
}

// The frames of a GIF whose second frame (8 x 8 at 4, 4 over a full red first frame) has the
// disposal given, rendered in order and out of order, against ImageMagick's coalesced frames.
// Fully transparent pixels compare by their alpha alone.
void ExpectCoalesced(const char* dispose) {
  kyvtest::TempDir dir;
  const std::string frames = std::string(
                                 "-dispose none -delay 10 -page 16x16+0+0 -size 16x16 "
                                 "xc:red -dispose ") +
                             dispose +
                             " -delay 10 -page 16x16+4+4 -size 8x8 xc:blue -dispose none "
                             "-page 16x16+0+0 -size 4x4 xc:lime -page 16x16+10+10 -size 4x4 "
                             "xc:yellow -loop 0";
  const std::string bytes = MakeGif(dir, frames, "d.gif");
  ASSERT_FALSE(bytes.empty());
  const auto ref = dir / "d.rgba";
  const std::string cmd =
      "convert '" + (dir / "d.gif").string() + "' -coalesce 'rgba:" + ref.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string expected = kyvtest::ReadFileBytes(ref);
  ASSERT_EQ(expected.size(), 4u * 16 * 16 * 4);
  auto stream = MakeRef<TStringStream>(bytes);
  TRef<TFrameSource> source = GifVideoSourceCreator(stream.Get(), false, u"d.gif", false, false);
  ASSERT_TRUE(source);
  auto* gif = dynamic_cast<TGifVideoSource*>(source.Get());
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(gif->GifFrames.size(), 4u);
  for (std::int32_t n : {0, 1, 2, 3, 2, 0, 3, 1}) {
    SCOPED_TRACE("frame " + std::to_string(n));
    auto target = CreateSysBitmap(16, 16, PixelFormatA8R8G8B8);
    ASSERT_TRUE(gif->RenderGifFrame(n, target.Get()));
    std::vector<TFColorA> row(16);
    for (int y = 0; y < 16; ++y) {
      target->GetPixels32(row, 0, 0, y, 16);
      for (int x = 0; x < 16; ++x) {
        const auto* e =
            reinterpret_cast<const std::uint8_t*>(expected.data()) + ((n * 16 + y) * 16 + x) * 4;
        ASSERT_EQ(row[x].A, e[3]) << x << "," << y;
        if (e[3] == 0) continue;
        ASSERT_EQ(row[x].R, e[0]) << x << "," << y;
        ASSERT_EQ(row[x].G, e[1]) << x << "," << y;
        ASSERT_EQ(row[x].B, e[2]) << x << "," << y;
      }
    }
  }
}

TEST(GifSourceProbe, DisposalNoneEqualsCoalesced) {
  KYV_REQUIRE_TOOL("convert");
  ExpectCoalesced("none");
}

TEST(GifSourceProbe, DisposalBackgroundEqualsCoalesced) {
  KYV_REQUIRE_TOOL("convert");
  ExpectCoalesced("background");
}

// The frame after one disposed "to previous" with no frame disposed to background before it once
// kept nothing of the picture underneath and showed its own 4 x 4 rectangle on a transparent
// screen, where the red first frame should stay.
TEST(GifSourceProbe, DisposalPreviousEqualsCoalesced) {
  KYV_REQUIRE_TOOL("convert");
  ExpectCoalesced("previous");
}

// Thirteen frames, small squares over a red screen with disposals none and background taking
// turns: frame 12 rendered after frame 3 (built from key frame 10) and the frames before it out
// of order equal ImageMagick's coalesced frames.
TEST(GifSourceProbe, FramesPastAKeyFrameEqualCoalesced) {
  KYV_REQUIRE_TOOL("convert");
  kyvtest::TempDir dir;
  const char* colours[] = {"blue",  "lime",   "yellow", "cyan", "magenta", "white",
                           "black", "orange", "purple", "gray", "navy",    "teal"};
  std::string frames = "-dispose none -delay 10 -page 16x16+0+0 -size 16x16 xc:red";
  for (int i = 1; i <= 12; ++i)
    frames += std::string(" -dispose ") + (i % 2 ? "background" : "none") + " -page 16x16+" +
              std::to_string((i * 3) % 12) + "+" + std::to_string((i * 5) % 12) +
              " -size 4x4 xc:" + colours[i - 1];
  frames += " -loop 0";
  const std::string bytes = MakeGif(dir, frames, "k.gif");
  ASSERT_FALSE(bytes.empty());
  const auto ref = dir / "k.rgba";
  ASSERT_EQ(std::system(("convert '" + (dir / "k.gif").string() +
                         "' -coalesce -depth 8 'rgba:" + ref.string() + "'")
                            .c_str()),
            0);
  const std::string expected = kyvtest::ReadFileBytes(ref);
  ASSERT_EQ(expected.size(), 13u * 16 * 16 * 4);
  auto stream = MakeRef<TStringStream>(bytes);
  TRef<TFrameSource> source = GifVideoSourceCreator(stream.Get(), false, u"k.gif", false, false);
  ASSERT_TRUE(source);
  auto* gif = dynamic_cast<TGifVideoSource*>(source.Get());
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(gif->GifFrames.size(), 13u);
  for (std::int32_t n : {0, 1, 2, 3, 12, 11, 10, 5, 12, 9}) {
    SCOPED_TRACE("frame " + std::to_string(n));
    auto target = CreateSysBitmap(16, 16, PixelFormatA8R8G8B8);
    ASSERT_TRUE(gif->RenderGifFrame(n, target.Get()));
    std::vector<TFColorA> row(16);
    for (int y = 0; y < 16; ++y) {
      target->GetPixels32(row, 0, 0, y, 16);
      for (int x = 0; x < 16; ++x) {
        const auto* e =
            reinterpret_cast<const std::uint8_t*>(expected.data()) + ((n * 16 + y) * 16 + x) * 4;
        ASSERT_EQ(row[x].A, e[3]) << x << "," << y;
        if (e[3] == 0) continue;
        ASSERT_EQ(row[x].R, e[0]) << x << "," << y;
        ASSERT_EQ(row[x].G, e[1]) << x << "," << y;
        ASSERT_EQ(row[x].B, e[2]) << x << "," << y;
      }
    }
  }
}

TEST(GifSourceProbe, SingleFrameGifIsNoSource) {
  KYV_REQUIRE_TOOL("convert");
  kyvtest::TempDir dir;
  const std::string bytes = MakeGif(dir, "-size 4x4 xc:red", "one.gif");
  ASSERT_FALSE(bytes.empty());
  auto stream = MakeRef<TStringStream>(bytes);
  TRef<TFrameSource> source = GifVideoSourceCreator(stream.Get(), false, u"one.gif", false, false);
  EXPECT_FALSE(source);
}

// TIFF files decoded through FFmpeg against ImageMagick's reading of the same file: with alpha a
// 32-bit store, without a 24-bit one.
TEST_F(FFmpegProbe, TiffStillImages) {
  KYV_REQUIRE_TOOL("convert");
  kyvtest::TempDir dir;
  struct {
    const char* Name;
    const char* Draw;
    bool Alpha;
  } const cases[] = {
      {"alpha.tif",
       "-size 8x6 xc:'rgba(255,0,0,0.5)' -fill 'rgba(0,0,255,1)' -draw 'rectangle 0,0 3,2' "
       "-fill 'rgba(10,200,30,0)' -draw 'point 7,5' -define tiff:alpha=unassociated -depth 8",
       true},
      {"plain.tif", "-size 8x6 gradient:red-blue -alpha off -depth 8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto file = dir / c.Name;
    const auto ref = dir / "ref.rgba";
    ASSERT_EQ(std::system(("convert " + std::string(c.Draw) + " '" + file.string() + "'").c_str()),
              0);
    ASSERT_EQ(std::system(
                  ("convert '" + file.string() + "' -depth 8 'rgba:" + ref.string() + "'").c_str()),
              0);
    const std::string expected = kyvtest::ReadFileBytes(ref);
    ASSERT_EQ(expected.size(), 8u * 6 * 4);
    auto stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
    std::u16string name(c.Name, c.Name + std::char_traits<char>::length(c.Name));
    TRef<TBitmapStore> store = FFMpegImageLoad(stream.Get(), name, false, {});
    ASSERT_TRUE(store);
    TBitmap* level = store->GetBitmap(0);
    ASSERT_NE(level, nullptr);
    ASSERT_EQ(level->Width, 8);
    ASSERT_EQ(level->Height, 6);
    EXPECT_EQ(level->PixelFormat, c.Alpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8);
    TBitmap* argb = store->GetBitmap(0, PixelFormatA8R8G8B8);
    ASSERT_NE(argb, nullptr);
    std::vector<TFColorA> row(8);
    for (int y = 0; y < 6; ++y) {
      argb->GetPixels32(row, 0, 0, y, 8);
      for (int x = 0; x < 8; ++x) {
        const auto* e = reinterpret_cast<const std::uint8_t*>(expected.data()) + (y * 8 + x) * 4;
        const int a = c.Alpha ? e[3] : 255;
        ASSERT_EQ(row[x].A, a) << x << "," << y;
        if (a == 0) continue;
        ASSERT_EQ(row[x].R, e[0]) << x << "," << y;
        ASSERT_EQ(row[x].G, e[1]) << x << "," << y;
        ASSERT_EQ(row[x].B, e[2]) << x << "," << y;
      }
    }
  }
}

// The caption is written 50 pixels high, centred, its bottom 21 pixels above the picture's: all
// its ink lies in rows 185 .. 234 and is centred within a few pixels.
TEST(MusicIconProbe, CaptionPlacement) {
  kyvtest::PinTestFonts();
  auto bmp = MakeRef<TDirectBitmap>(256, 256, PixelFormatA8R8G8B8);
  TDirectBitmap* picture = bmp.Get();
  DrawMusicIcon(picture, u"OGG");
  int top = 256, bottom = -1, left = 256, right = -1;
  std::vector<TFColorA> row(256);
  for (int y = 0; y < 256; ++y) {
    picture->GetPixels32(row, 0, 0, y, 256);
    for (int x = 0; x < 256; ++x) {
      if (row[x].A == 0) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      left = std::min(left, x);
      right = std::max(right, x);
      if (row[x].A == 255) {
        ASSERT_EQ(row[x].R, 98);
        ASSERT_EQ(row[x].G, 98);
        ASSERT_EQ(row[x].B, 98);
      }
    }
  }
  if (bottom < 0) GTEST_SKIP() << "no text could be made (no font)";
  EXPECT_GE(top, 256 - 21 - 50);
  EXPECT_LE(bottom, 256 - 21 - 1);
  EXPECT_GT(bottom - top, 25);  // capitals fill most of the 50-pixel line
  EXPECT_NEAR((left + right + 1) / 2.0, 128.0, 4.0);
}

TEST(MusicIconProbe, OneStorePerExtensionWhateverTheCase) {
  auto a = SysMusIcoLoader(nullptr, u"a.mp3", false, {});
  auto b = SysMusIcoLoader(nullptr, u"b.MP3", false, {});
  auto c = SysMusIcoLoader(nullptr, u"c.ogg", false, {});
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  ASSERT_TRUE(c);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_NE(a.Get(), c.Get());
  EXPECT_EQ(MusicIconCaptionHeight, 50);
  EXPECT_EQ(MusicIconCaptionBottom, 21);
}

}  // namespace
}  // namespace kyv
