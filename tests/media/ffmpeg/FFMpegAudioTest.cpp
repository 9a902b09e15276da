// Decoding sound files through FFmpeg. The files are made at test time by the ffmpeg tool from
// its sine source (amplitude 1/8), and its own 16-bit output of the same file is the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "media/ffmpeg/FFMpegAudio.h"
#include "tests/support/TestSupport.h"

using namespace kyv;

namespace {

class TLogCapture {
 public:
  TLogCapture() : FLog(new TCaptureLog) { SetLog(FLog); }
  ~TLogCapture() { ResetLog(); }
  std::size_t CountOf(const std::u16string& text) const {
    std::size_t n = 0;
    for (const auto& l : FLog->Lines) n += l.find(text) != l.npos;
    return n;
  }

 private:
  class TCaptureLog : public TLog {
   public:
    std::vector<std::u16string> Lines;
    void Output(const std::u16string& line) override { Lines.push_back(line); }
  };
  TCaptureLog* FLog;  // owned by the global log
};

std::unique_ptr<kyvtest::TempDir> Dir;

std::u16string U16(const char* text) {
  return std::u16string(text, text + std::strlen(text));
}

bool Ffmpeg(const std::string& args) {
  const std::string command = "ffmpeg -nostdin -v error -y " + args;
  return std::system(command.c_str()) == 0;
}

std::string Path(const char* name) {
  return (Dir->Path() / name).string();
}

std::string Bytes(const char* name) {
  return kyvtest::ReadFileBytes(Dir->Path() / name);
}

// The samples the ffmpeg tool decodes from a file, as 16-bit interleaved at the given layout.
std::vector<std::int16_t> Reference(const char* file, int channels, int rate) {
  const std::string out = Path("ref.raw");
  if (!Ffmpeg("-i '" + Path(file) + "' -f s16le -acodec pcm_s16le -ac " + std::to_string(channels) +
              " -ar " + std::to_string(rate) + " '" + out + "'"))
    return {};
  std::string raw = kyvtest::ReadFileBytes(out);
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

struct TDecoded {
  TRef<TStringStream> Stream;
  TRef<TFFMpegAudio> Audio;
  bool Ok = false;
};

TDecoded OpenFile(const char* name, bool keep) {
  TDecoded d;
  d.Stream = MakeRef<TStringStream>(Bytes(name));
  d.Audio = MakeRef<TFFMpegAudio>();
  d.Ok = d.Audio->Open(d.Stream.Get(), U16(name), keep);
  return d;
}

// Every block to the end, bounded.
std::vector<std::int16_t> DecodeAll(TFFMpegAudio& a, int* blocks = nullptr) {
  std::vector<std::int16_t> out;
  int n = 0;
  for (; n < 100000 && a.DecodeNextBlock(); ++n) {
    EXPECT_TRUE(a.BlockValid);
    const std::size_t at = out.size();
    out.resize(at + a.DataSize / 2);
    std::memcpy(out.data() + at, a.Data, static_cast<std::size_t>(a.DataSize));
  }
  EXPECT_LT(n, 100000);
  if (blocks) *blocks = n;
  return out;
}

double Rms(const std::vector<std::int16_t>& s, int channels, int channel) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = channel; i < s.size(); i += channels, ++n) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / n) : 0;
}

int SignChanges(const std::vector<std::int16_t>& s, int channels, int channel) {
  int changes = 0;
  for (std::size_t i = channel + channels; i < s.size(); i += channels)
    changes += (s[i - channels] < 0) != (s[i] < 0);
  return changes;
}

class FFMpegAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (kyvtest::FindProgram("ffmpeg").empty()) return;
    Dir = std::make_unique<kyvtest::TempDir>();
    const std::string sine = "-f lavfi -i sine=f=440:r=44100:d=1 ";
    bool ok =
        Ffmpeg(sine + "-ac 2 -c:a flac '" + Path("tone.flac") + "'") &&
        Ffmpeg(sine + "-ac 2 -c:a libvorbis '" + Path("tone.ogg") + "'") &&
        Ffmpeg(sine + "-ac 2 -c:a aac '" + Path("tone.m4a") + "'") &&
        Ffmpeg("-f lavfi -i sine=f=1000:r=22050:d=1 -c:a flac '" + Path("mono.flac") + "'") &&
        Ffmpeg(
            "-f lavfi -i sine=f=440:r=48000:d=1 -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' "
            "-c:a flac '" +
            Path("six.flac") + "'");
    if (!ok) Dir.reset();
  }
  static void TearDownTestSuite() { Dir.reset(); }
  void SetUp() override {
    if (!Dir) KYV_SKIP_MISSING("the ffmpeg tool is missing or could not make the sound files");
  }
};

struct TCase {
  const char* File;
  const char* Codec;
  int Tolerance;  // per sample against the tool's output
};

class FFMpegAudioFileTest : public FFMpegAudioTest, public ::testing::WithParamInterface<TCase> {};

}  // namespace

// The blocks in order equal the tool's own decoding (FLAC exactly, the lossy codecs within
// the rounding of their float output), with the tone's level and frequency; the block times
// rise with the sample count.
TEST_P(FFMpegAudioFileTest, DecodesToTheToolsSamples) {
  const TCase& c = GetParam();
  TDecoded d = OpenFile(c.File, false);
  ASSERT_TRUE(d.Ok);
  TFFMpegAudio& a = *d.Audio;
  EXPECT_EQ(a.StreamCount, 1);
  EXPECT_EQ(a.AudioStreamCount, 1);
  EXPECT_EQ(a.FirstAudioStream, 0);
  EXPECT_EQ(a.Info.CodecName, U16(c.Codec));
  EXPECT_EQ(a.Info.SampleRate, 44100);
  EXPECT_EQ(a.Info.Channels, 2);
  EXPECT_NEAR(double(a.Duration), 1e6, 30000);

  std::vector<std::int16_t> ref = Reference(c.File, 2, 44100);
  ASSERT_FALSE(ref.empty());
  int blocks = 0;
  std::vector<std::int16_t> got = DecodeAll(a, &blocks);
  EXPECT_GT(blocks, 5);
  EXPECT_EQ(a.Channels, 2);
  EXPECT_EQ(a.SampleRate, 44100);
  EXPECT_EQ(a.BytesPerSecond, 176400);
  ASSERT_EQ(got.size(), ref.size());
  int worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - ref[i]));
  EXPECT_LE(worst, c.Tolerance);
  // 440 Hz at 1/8 of full scale, spread from mono to two channels at -3 dB: 880 sign changes a
  // second, RMS 4096 / sqrt 2 / sqrt 2.
  EXPECT_NEAR(SignChanges(got, 2, 0), 880, 6);
  EXPECT_NEAR(Rms(got, 2, 1), 2048.0, 40);
  EXPECT_TRUE(a.AtEnd());
  EXPECT_FALSE(a.DecodeNextBlock());
}

INSTANTIATE_TEST_SUITE_P(Codecs, FFMpegAudioFileTest,
                         ::testing::Values(TCase{"tone.flac", "FLAC", 0},
                                           TCase{"tone.ogg", "VORBIS", 1},
                                           TCase{"tone.m4a", "AAC", 1}),
                         [](const auto& info) { return std::string(info.param.Codec); });

// The block times are those of the samples: each block starts where the samples before it end.
TEST_F(FFMpegAudioTest, BlockTimesFollowTheSamples) {
  TDecoded d = OpenFile("tone.flac", false);
  ASSERT_TRUE(d.Ok);
  std::int64_t frames = 0;
  for (int n = 0; n < 1000 && d.Audio->DecodeNextBlock(); ++n) {
    EXPECT_EQ(d.Audio->Time, std::llround(frames * 1e6 / 44100)) << n;
    EXPECT_EQ(d.Audio->BlockDuration, std::llround(d.Audio->DataSize / 4 * 1e6 / 44100));
    frames += d.Audio->DataSize / 4;
  }
  EXPECT_EQ(frames, 44100);
}

// A mono source kept in its own format gives one channel at its own rate; six channels give
// two, and a 48 kHz source comes out at 44100 Hz with the tool's samples.
TEST_F(FFMpegAudioTest, ChannelsAndRates) {
  {
    TDecoded d = OpenFile("mono.flac", true);
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ(d.Audio->OutChannels, 1);
    EXPECT_EQ(d.Audio->OutSampleRate, 22050);
    std::vector<std::int16_t> got = DecodeAll(*d.Audio);
    EXPECT_EQ(d.Audio->Channels, 1);
    EXPECT_EQ(d.Audio->BytesPerSecond, 44100);
    EXPECT_EQ(got, Reference("mono.flac", 1, 22050));
  }
  {
    TDecoded d = OpenFile("six.flac", true);
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ(d.Audio->Info.Channels, 6);
    EXPECT_EQ(d.Audio->OutChannels, 2);
    EXPECT_EQ(d.Audio->OutSampleRate, 48000);
    std::vector<std::int16_t> got = DecodeAll(*d.Audio);
    EXPECT_EQ(d.Audio->Channels, 2);
    EXPECT_EQ(got.size(), 2u * 48000);
    EXPECT_NEAR(SignChanges(got, 2, 0), 880, 6);
  }
  {
    TDecoded d = OpenFile("six.flac", false);
    ASSERT_TRUE(d.Ok);
    std::vector<std::int16_t> got = DecodeAll(*d.Audio);
    std::vector<std::int16_t> ref = Reference("six.flac", 2, 44100);
    ASSERT_NEAR(double(got.size()), double(ref.size()), 2 * 64);
    EXPECT_NEAR(SignChanges(got, 2, 1), 880, 6);
    EXPECT_NEAR(Rms(got, 2, 0), Rms(ref, 2, 0), Rms(ref, 2, 0) * 0.01);
  }
}

// A seek makes the block that holds the time current, backwards too; its samples are the tool's
// at that place.
TEST_F(FFMpegAudioTest, SeeksToTheBlockHoldingTheTime) {
  TDecoded d = OpenFile("tone.flac", false);
  ASSERT_TRUE(d.Ok);
  TFFMpegAudio& a = *d.Audio;
  std::vector<std::int16_t> ref = Reference("tone.flac", 2, 44100);
  for (std::int64_t target : {500000, 120000, 0, 900000}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(a.Seek(target));
    ASSERT_TRUE(a.BlockValid);
    EXPECT_LE(a.Time, target);
    EXPECT_GT(a.Time + a.BlockDuration, target);
    const std::int64_t first = a.Pts;  // the sample number: FLAC counts in samples
    EXPECT_LE(first * 1000000 / 44100, target);
    ASSERT_LE(std::size_t(first * 2 + a.DataSize / 2), ref.size());
    EXPECT_EQ(std::memcmp(a.Data, ref.data() + first * 2, std::size_t(a.DataSize)), 0);
  }
  // Past the end: no block, no hang.
  a.Seek(5000000);
  EXPECT_FALSE(a.DecodeNextBlock());
}

// Cut files end early without a crash or a hang; bytes that are no sound file fail to open,
// and a video without sound has no audio stream (one log line).
TEST_F(FFMpegAudioTest, DamagedInputEndsCleanly) {
  for (const char* name : {"tone.ogg", "tone.flac", "tone.m4a"}) {
    const std::string whole = Bytes(name);
    for (double part : {0.5, 0.9}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(part));
      auto stream = MakeRef<TStringStream>(whole.substr(0, std::size_t(whole.size() * part)));
      auto a = MakeRef<TFFMpegAudio>();
      if (!a->Open(stream.Get(), u"cut", false)) continue;  // a cut index is refused
      std::vector<std::int16_t> got = DecodeAll(*a);
      EXPECT_LT(got.size(), 2u * 44100);
      a->Seek(800000);
      for (int n = 0; n < 1000 && a->DecodeNextBlock(); ++n) {
      }
    }
  }
  TLogCapture log;
  std::string noise(20000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919u) >> 3);
  auto stream = MakeRef<TStringStream>(noise);
  auto a = MakeRef<TFFMpegAudio>();
  EXPECT_FALSE(a->Open(stream.Get(), u"clip.ogg", false));
  EXPECT_FALSE(a->DecodeNextBlock());
  EXPECT_FALSE(a->Seek(1000));

  std::string video =
      kyvtest::ReadFileBytes(kyvtest::SourceDir() / "tests/media/data/frames30.mp4");
  ASSERT_FALSE(video.empty());
  stream = MakeRef<TStringStream>(video);
  ASSERT_TRUE(a->Open(stream.Get(), u"frames30.mp4", false));
  EXPECT_EQ(a->AudioStreamCount, 0);
  EXPECT_FALSE(a->DecodeNextBlock());
  EXPECT_EQ(log.CountOf(u"ffmpeg: No audio stream."), 1u);
  EXPECT_EQ(a->SelectStream(0), -1);
  EXPECT_EQ(log.CountOf(u"ffmpeg: Stream is not audio stream (0)"), 1u);
  EXPECT_EQ(a->SelectStream(3), -1);
  EXPECT_EQ(log.CountOf(u"ffmpeg: Stream index is invalid (3)"), 1u);

  // A stream no decoder reads: every block fails without the end of the stream, and a seek
  // still comes back.
  stream = MakeRef<TStringStream>(Bytes("tone.flac"));
  ASSERT_TRUE(a->Open(stream.Get(), u"tone.flac", false));
  a->AVStream->StreamAt(0)->codecpar->codec_id = AV_CODEC_ID_TTF;
  a->Seek(500000);
  EXPECT_FALSE(a->BlockValid);
  EXPECT_FALSE(a->DecodeNextBlock());
  EXPECT_EQ(
      log.CountOf(u"ffmpeg: Unsupported codec (id=" + U16(std::to_string(AV_CODEC_ID_TTF).c_str()) +
                  u") for input file stream #0"),
      1u);
}

// The audio stream of a clip whose video comes second is found and decoded.
TEST_F(FFMpegAudioTest, FindsTheAudioBesideVideo) {
  std::string clip =
      kyvtest::ReadFileBytes(kyvtest::SourceDir() / "tests/media/data/audiofirst.mkv");
  ASSERT_FALSE(clip.empty());
  auto stream = MakeRef<TStringStream>(clip);
  auto a = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(a->Open(stream.Get(), u"audiofirst.mkv", false));
  EXPECT_EQ(a->StreamCount, 2);
  EXPECT_EQ(a->AudioStreamCount, 1);
  EXPECT_EQ(a->Info.SampleRate, 1000);
  std::vector<std::int16_t> got = DecodeAll(*a);
  // 1.2 s at 1000 Hz resampled to 44100 Hz stereo, less what the resampler's filter still
  // holds at the end (about 16 input samples).
  EXPECT_NEAR(double(got.size()) / 2, 1.2 * 44100, 1000);
}
