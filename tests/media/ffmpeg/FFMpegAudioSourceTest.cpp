// FFmpeg on the audio side: the decoder chain's entry for files FFmpeg reads (made at test time
// by the ffmpeg tool, whose own 16-bit output is the reference) and the swresample converter of
// the converter chain, fed by sources that compute their samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>

#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "media/audio/qxMpeg123AudioSource.h"
#include "media/ffmpeg/FFMpegAudioSource.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
using namespace std::string_literals;

namespace {

std::unique_ptr<kyvtest::TempDir> SourceDir;

class TSourceLogCapture {
 public:
  TSourceLogCapture() : FLog(new TCaptureLog) { SetLog(FLog); }
  ~TSourceLogCapture() { ResetLog(); }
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

bool SourceFfmpeg(const std::string& args) {
  const std::string command = "ffmpeg -nostdin -v error -y " + args;
  return std::system(command.c_str()) == 0;
}

std::string SourcePath(const char* name) {
  return (SourceDir->Path() / name).string();
}

std::u16string Name(const char* name) {
  return win::UnixPathToWin(SourcePath(name));
}

// The tool's decoding on the file's time line: a sound whose first sample lies after the file's
// start (the first Vorbis packet gives no samples) begins with silence until it.
std::vector<std::int16_t> SourceReference(const char* file, int channels, int rate) {
  const std::string out = SourcePath("ref.raw");
  if (!SourceFfmpeg("-i '" + SourcePath(file) +
                    "' -af aresample=async=1:first_pts=0 -f s16le -acodec pcm_s16le -ac " +
                    std::to_string(channels) + " -ar " + std::to_string(rate) + " '" + out + "'"))
    return {};
  std::string raw = kyvtest::ReadFileBytes(out);
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

std::vector<std::int16_t> ReadAll(TAudioSource& s, std::int32_t chunk = 3000) {
  std::vector<std::int16_t> out;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(chunk));
  for (int n = 0; n < 100000; ++n) {
    const std::int32_t got = s.ReadCounted(buffer.data(), chunk);
    if (got <= 0) break;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(got) / 2);
    std::memcpy(out.data() + at, buffer.data(), static_cast<std::size_t>(got) / 2 * 2);
  }
  return out;
}

int SourceSignChanges(const std::vector<std::int16_t>& s, int channels, int channel) {
  int changes = 0;
  for (std::size_t i = channel + channels; i < s.size(); i += channels)
    changes += (s[i - channels] < 0) != (s[i] < 0);
  return changes;
}

// Samples from..to (clipped to the vector).
std::vector<std::int16_t> Part(const std::vector<std::int16_t>& s, std::size_t from,
                               std::size_t to) {
  to = std::min(to, s.size());
  return std::vector<std::int16_t>(s.begin() + std::min(from, to), s.begin() + to);
}

// A source of computed samples: a sine of the given frequency at half scale in every channel
// (float or 16-bit), or the 8-bit values 0, 64, 128, 192, 255 over and over.
class TComputedSource : public TBlockAudioSource {
 public:
  TComputedSource(const TAudioFormat& format, std::int32_t frames, double frequency)
      : TBlockAudioSource(format, frames * 1000.0 / format.SampleRate, 0),
        FFrames(frames),
        FFrequency(frequency) {}

 protected:
  std::int32_t ReadBlock(const std::uint8_t*& block) override {
    const std::int32_t frames = std::min(1000, FFrames - FDone);
    if (frames <= 0) return 0;
    FBuffer.assign(static_cast<std::size_t>(frames * Format.FrameSize()), 0);
    for (std::int32_t f = 0; f < frames; ++f) {
      const double t = double(FDone + f) / Format.SampleRate;
      const double v = 0.5 * std::sin(2 * std::numbers::pi * FFrequency * t);
      for (std::int32_t c = 0; c < Format.Channels; ++c) {
        std::uint8_t* at = FBuffer.data() + (f * Format.Channels + c) * Format.BitsPerSample / 8;
        if (Format.BitsPerSample == 8) {
          static constexpr std::uint8_t Steps[] = {0, 64, 128, 192, 255};
          *at = Steps[(FDone + f) % 5];
        } else if (Format.Kind & TAudioFormat::KindFloat) {
          const float x = static_cast<float>(v);
          std::memcpy(at, &x, 4);
        } else {
          const auto x = static_cast<std::int16_t>(std::lround(v * 32767));
          std::memcpy(at, &x, 2);
        }
      }
    }
    FDone += frames;
    block = FBuffer.data();
    return static_cast<std::int32_t>(FBuffer.size());
  }

 private:
  std::int32_t FFrames;
  double FFrequency;
  std::int32_t FDone = 0;
  std::vector<std::uint8_t> FBuffer;
};

class FFMpegAudioSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (kyvtest::FindProgram("ffmpeg").empty()) return;
    SourceDir = std::make_unique<kyvtest::TempDir>();
    const std::string sine = "-f lavfi -i sine=f=440:r=44100:d=1 ";
    bool ok = SourceFfmpeg(sine + "-ac 2 -c:a flac '" + SourcePath("tone.flac") + "'") &&
              SourceFfmpeg(sine + "-ac 2 -c:a libvorbis '" + SourcePath("tone.ogg") + "'") &&
              SourceFfmpeg(sine + "-ac 2 -c:a libmp3lame '" + SourcePath("tone.mp3") + "'") &&
              SourceFfmpeg(sine + "-ac 2 -c:a aac -f mpegts '" + SourcePath("tone.ts") + "'") &&
              SourceFfmpeg("-f lavfi -i sine=f=1000:r=22050:d=1 -c:a flac '" +
                           SourcePath("mono.flac") + "'");
    if (ok) std::filesystem::copy_file(SourcePath("tone.mp3"), SourcePath("tone.mp2"));
    if (!ok) SourceDir.reset();
  }
  static void TearDownTestSuite() { SourceDir.reset(); }
  void SetUp() override {
    if (!SourceDir)
      KYV_SKIP_MISSING("the ffmpeg tool is missing or could not make the sound files");
  }
};

}  // namespace

// Files beyond MP3 and WAV play through FFmpeg in the source's own format, equal to the tool's
// decoding (FLAC exactly, Ogg within the rounding of its float output); MP3 files still go to
// the MP3 entry, whatever FFmpeg could do with them, and an MP3 named otherwise to FFmpeg.
TEST_F(FFMpegAudioSourceTest, TheDecoderChainPlaysFilesThroughFFmpeg) {
  for (auto [file, tolerance] : {std::pair{"tone.flac", 0}, std::pair{"tone.ogg", 1}}) {
    SCOPED_TRACE(file);
    TRef<TAudioSource> s = OpenAudioFile(Name(file), 0);
    ASSERT_TRUE(s);
    ASSERT_NE(dynamic_cast<TFFMpegAudioSource*>(s.Get()), nullptr);
    EXPECT_EQ(s->Format.SampleRate, 44100);
    EXPECT_EQ(s->Format.BitsPerSample, 16);
    EXPECT_EQ(s->Format.Kind, TAudioFormat::KindSigned);
    EXPECT_EQ(s->Format.Channels, 2);
    EXPECT_EQ(s->Format.ChannelMask, StereoMask);
    EXPECT_NEAR(s->Duration, 1000.0, 30);
    std::vector<std::int16_t> got = ReadAll(*s);
    std::vector<std::int16_t> ref = SourceReference(file, 2, 44100);
    ASSERT_EQ(got.size(), ref.size());
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - ref[i]));
    EXPECT_LE(worst, tolerance);
    EXPECT_EQ(s->Position, std::int64_t(got.size()) * 2);
  }
  TRef<TAudioSource> mp3 = OpenAudioFile(Name("tone.mp3"), 0);
  EXPECT_NE(dynamic_cast<TMpg123AudioSource*>(mp3.Get()), nullptr);
  TRef<TAudioSource> mp2 = OpenAudioFile(Name("tone.mp2"), 0);
  EXPECT_NE(dynamic_cast<TFFMpegAudioSource*>(mp2.Get()), nullptr);

  // A mono 22050 Hz file keeps its format; the converter chain brings it to 44100 Hz (FFmpeg)
  // and then doubles it into two equal channels.
  TRef<TAudioSource> mono = OpenAudioFile(Name("mono.flac"), 0);
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->Format.SampleRate, 22050);
  EXPECT_EQ(mono->Format.Channels, 1);
  EXPECT_EQ(mono->Format.ChannelMask, MonoMask);
  TRef<TAudioSource> out = MakeCompatibleSource(std::move(mono), OutputAudioFormat());
  ASSERT_TRUE(out);
  ASSERT_NE(dynamic_cast<TMono2StereoResampler*>(out.Get()), nullptr);
  EXPECT_TRUE(SameAudioFormat(out->Format, OutputAudioFormat()));
  std::vector<std::int16_t> played = ReadAll(*out);
  EXPECT_NEAR(double(played.size()) / 2, 44100, 1029);
  // Counted inside the tone: the filter rings around zero at its start and end.
  EXPECT_NEAR(SourceSignChanges(Part(played, 2 * 1000, 2 * 44000), 2, 0), 2000 * 43000 / 44100.0,
              4);
  for (std::size_t i = 0; i + 1 < played.size(); i += 2) ASSERT_EQ(played[i], played[i + 1]);
}

// A start position plays from its own sample, in the block that holds it (it played from the
// first block at or after it, up to a block early: 990 samples in FLAC); a start at the file's
// end gives no source.
TEST_F(FFMpegAudioSourceTest, StartsAtTheSampleOfTheStartPosition) {
  std::vector<std::int16_t> ref = SourceReference("tone.flac", 2, 44100);
  TRef<TAudioSource> s = OpenAudioFile(Name("tone.flac"), 500);
  ASSERT_TRUE(s);
  auto* source = dynamic_cast<TFFMpegAudioSource*>(s.Get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(s->Position, 22050 * 4);
  std::int16_t first[64];
  ASSERT_EQ(s->ReadCounted(first, sizeof first), std::int32_t(sizeof first));
  // FLAC counts its times in samples.
  const std::int64_t at = source->Audio()->Pts;
  const std::int64_t blockFrames = source->Audio()->DataSize / 4;
  EXPECT_LE(at, 22050);
  EXPECT_GT(at + blockFrames, 22050);
  EXPECT_EQ(std::memcmp(first, ref.data() + 22050 * 2, sizeof first), 0);

  EXPECT_FALSE(OpenAudioFile(Name("tone.flac"), 1000));
}

// The sound of a clip lies on the file's time line, as ffmpeg puts it (the tool's decoding with
// the file's start at 0, silence before the sound and in its gaps included), from whatever
// start position it is played (before the sound starts, within it, in a gap, just before the
// beep): a sound that starts 0.5 s after its picture (packets copied into MP4 and Matroska) is
// silence until it starts, and its beep, 1 s into the sound, is heard 1.5 s from the file's
// start (each block's time had the sound stream's own start taken off: the beep came 0.5 s
// early); a sound that starts 0.5 s before its picture stays where it was, from the file's
// start. Written without an edit list, MP4 keeps the delay as the length of the sound's first
// packet, and a gap of 0.5 s in the sound as the length of the packet before it: the blocks
// after each are where their times are (they followed the first block back to back, up to a
// second early), also in a mono sound that the converter chain doubles into two channels.
struct TSoundLineClip {
  const char* File;
  const char* Sound;          // the beep of 1 s into the sound, or the sound with a gap before it
  const char* PictureOffset;  // ffmpeg's -itsoffset of the picture, of the sound
  const char* SoundOffset;
  const char* Muxer;  // options of the muxer
};

// Matroska keeps a sound that starts before the picture where it is, before 0.
constexpr const char* KeptTimes = "-avoid_negative_ts disabled";

const TSoundLineClip SoundLineClips[] = {
    {"sound_late.mp4", "beep.m4a", "0", "0.5", KeptTimes},
    {"sound_late.mkv", "beep.m4a", "0", "0.5", KeptTimes},
    {"sound_early.mkv", "beep.m4a", "0", "-0.5", KeptTimes},
    {"picture_late.mp4", "beep.m4a", "0.5", "0", KeptTimes},
    {"sound_late_no_edit_list.mp4", "beep.m4a", "0", "0.5", "-use_editlist 0"},
    {"gap_no_edit_list.mp4", "gap.m4a", "0", "0.5", "-use_editlist 0"},
    {"gap.mkv", "gap.m4a", "0", "0.5", KeptTimes},
    {"gap_mono.mkv", "gap_mono.m4a", "0", "0.5", KeptTimes},
};

// The first sample of a stereo sound louder than the beeps' half, from `from` on; -1 for none.
long LoudFrom(const std::vector<std::int16_t>& s, long from = 0) {
  for (std::size_t i = static_cast<std::size_t>(from) * 2; i < s.size(); ++i)
    if (std::abs(s[i]) > 4000) return static_cast<long>(i / 2);
  return -1;
}

// The tool's 16-bit decoding of a file at 44100 Hz with its sound timed by aresample (gaps
// filled, overlaps cut) after the options given before the input: the first channel, in both
// channels of the result (a mono sound as the converter chain doubles it).
std::vector<std::int16_t> ToolTimeLine(const std::string& file, const std::string& options = "") {
  if (!SourceFfmpeg(options + " -i '" + file +
                    "' -map 0:a -af 'aresample=async=1:first_pts=0,pan=stereo|c0=c0|c1=c0' -ar "
                    "44100 -f s16le '" +
                    SourcePath("ref.raw") + "'"))
    return {};
  const std::string raw = kyvtest::ReadFileBytes(SourcePath("ref.raw"));
  std::vector<std::int16_t> ref(raw.size() / 2);
  std::memcpy(ref.data(), raw.data(), ref.size() * 2);
  return ref;
}

TEST_F(FFMpegAudioSourceTest, AClipsSoundLiesOnTheFilesTimeLine) {
  const std::string picture = SourcePath("picture.mp4");
  ASSERT_TRUE(
      SourceFfmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=3 -c:v libx264 -pix_fmt "
                   "yuv420p '" +
                   picture + "'"));
  // The beep 1 s into a sound of 2 s; the same sound with its times from 0.5 s on 0.5 s later.
  const std::string beep =
      "-f lavfi -i \"aevalsrc='if(between(t,1,1.2),0.5*sin(2*PI*1000*t),0)'"
      ":d=2:s=44100\" -c:a aac ";
  const std::string gap = "-af \"asetpts='if(gte(T,0.5),PTS+0.5/TB,PTS)'\" ";
  ASSERT_TRUE(SourceFfmpeg(beep + "-ac 2 '" + SourcePath("beep.m4a") + "'"));
  ASSERT_TRUE(SourceFfmpeg(beep + gap + "-ac 2 '" + SourcePath("gap.m4a") + "'"));
  ASSERT_TRUE(SourceFfmpeg(beep + gap + "-ac 1 '" + SourcePath("gap_mono.m4a") + "'"));
  for (const TSoundLineClip& clip : SoundLineClips) {
    SCOPED_TRACE(clip.File);
    const std::string file = SourcePath(clip.File);
    ASSERT_TRUE(SourceFfmpeg("-itsoffset " + std::string(clip.PictureOffset) + " -i '" + picture +
                             "' -itsoffset " + clip.SoundOffset + " -i '" + SourcePath(clip.Sound) +
                             "' -map 0:v -map 1:a -c copy " + clip.Muxer + " '" + file + "'"));
    const std::vector<std::int16_t> ref = ToolTimeLine(file);
    const long beep = LoudFrom(ref);
    ASSERT_GT(beep, 44100 / 2);
    const int beepMs = static_cast<int>(beep * 1000 / 44100);
    for (int startMs : {0, 200, beepMs - 700, beepMs - 300, beepMs - 50}) {
      SCOPED_TRACE(startMs);
      if (startMs < 0) continue;
      // Times before 0 on Matroska's clock come before its first cue, and ffmpeg's demuxer
      // cannot seek there: it lands 0.33 s later (the tool's own -ss as well).
      if (clip.SoundOffset[0] == '-' && startMs == 200) continue;
      TRef<TAudioSource> opened = OpenAudioFile(Name(clip.File), startMs);
      ASSERT_NE(dynamic_cast<TFFMpegAudioSource*>(opened.Get()), nullptr);
      ASSERT_EQ(opened->Format.SampleRate, 44100);
      TRef<TAudioSource> s = MakeCompatibleSource(std::move(opened), OutputAudioFormat());
      ASSERT_TRUE(s);
      ASSERT_TRUE(SameAudioFormat(s->Format, OutputAudioFormat()));
      const long start = startMs * 441 / 10;
      std::vector<std::int16_t> got = ReadAll(*s);
      const long heard = LoudFrom(got);
      ASSERT_GE(heard, 0);
      // Matroska times its blocks in whole milliseconds: a block found by a start position is
      // placed within half of one.
      const long shift = heard - (beep - start);
      EXPECT_LE(std::abs(shift), std::string(clip.File).ends_with(".mkv") ? 23 : 1);
      // Sample for sample the tool's, from the start position to past the beep's start, within
      // the rounding of the decoder's float output.
      const long end = std::min<long>({static_cast<long>(got.size() / 2), heard + 4410,
                                       static_cast<long>(ref.size() / 2) - start + shift});
      int worst = 0;
      for (long i = std::max(0L, shift - start); i < end; ++i)
        worst = std::max(worst, std::abs(got[2 * i] - ref[2 * (start + i - shift)]));
      EXPECT_LE(worst, 1);
    }
  }
}

// An MPEG-TS file of a 1.2 s sound with a beep (made by the tool, its options before the file).
bool MakeBeepTs(const char* beep, const std::string& options, const char* name) {
  return SourceFfmpeg("-f lavfi -i \"aevalsrc='if(between(t," + std::string(beep) +
                      "),0.5*sin(2*PI*1000*t),0)':d=1.2:s=44100\" -ac 2 -c:a aac " + options +
                      " -f mpegts '" + SourcePath(name) + "'");
}

// MPEG-TS files joined end to end, each with its beep: a block that starts up to a second before
// the sound has come loses what it overlaps, as ffmpeg's resampler cuts it on the file's own
// clock (the second beep where its time puts it); a clock that goes back further, or on by a
// minute (within the joined file's length), starts the time line again, and the second file
// plays on after the first, as the tool's own decoding joins them (the second beep a file's
// length after the first).
TEST_F(FFMpegAudioSourceTest, AnOverlapIsCutAndAClockThatJumpsPlaysOn) {
  ASSERT_TRUE(MakeBeepTs("0.8,0.9", "", "first.ts"));
  // Its sound starts 0.3 s before the first one ends.
  ASSERT_TRUE(MakeBeepTs("0.5,0.6", "-output_ts_offset 0.9", "overlapping.ts"));
  const std::string first = kyvtest::ReadFileBytes(SourcePath("first.ts"));
  kyvtest::WriteFileBytes(SourcePath("overlap.ts"),
                          first + kyvtest::ReadFileBytes(SourcePath("overlapping.ts")));
  ASSERT_TRUE(MakeBeepTs("0.8,0.9", "-output_ts_offset 60", "minute_on.ts"));
  kyvtest::WriteFileBytes(SourcePath("back.ts"), first + first);
  kyvtest::WriteFileBytes(SourcePath("ahead.ts"),
                          first + kyvtest::ReadFileBytes(SourcePath("minute_on.ts")));
  const struct {
    const char* File;
    const char* Options;  // the tool's: on the file's own clock, or joined after a jump
    double Apart;         // seconds between the beeps
  } joins[] = {{"overlap.ts", "-copyts", 0.58}, {"back.ts", "", 1.23}, {"ahead.ts", "", 1.23}};
  for (const auto& join : joins) {
    SCOPED_TRACE(join.File);
    const std::vector<std::int16_t> ref = ToolTimeLine(SourcePath(join.File), join.Options);
    const long refFirst = LoudFrom(ref);
    ASSERT_GE(refFirst, 0);
    const long refApart = LoudFrom(ref, refFirst + 4410) - refFirst;
    ASSERT_NEAR(refApart, join.Apart * 44100, 0.02 * 44100);
    TRef<TAudioSource> s = OpenAudioFile(Name(join.File), 0);
    ASSERT_TRUE(s);
    const std::vector<std::int16_t> got = ReadAll(*s);
    const long first = LoudFrom(got);
    ASSERT_GE(first, 0);
    EXPECT_NEAR(LoudFrom(got, first + 4410) - first, refApart, 2);
  }
}

// A time stamp damaged to lie 10 h on (in the middle of an MPEG-TS sound, before its beep) is no
// place on the file's time line: no silence is made up to it, and its blocks and those after it
// play on as the file's sound, sample for sample.
TEST_F(FFMpegAudioSourceTest, ATimeFarAwayIsNoPlaceOnTheTimeLine) {
  ASSERT_TRUE(MakeBeepTs("0.8,0.9", "", "whole.ts"));
  std::string bytes = kyvtest::ReadFileBytes(SourcePath("whole.ts"));
  // The sound's packets in the file, each with a time stamp (its 33 bits spread over 5 bytes
  // after the header's flags); the middle one is moved on.
  std::vector<std::size_t> packets;
  for (std::size_t at = bytes.find("\x00\x00\x01\xC0"s); at != std::string::npos;
       at = bytes.find("\x00\x00\x01\xC0"s, at + 4))
    if (at + 14 <= bytes.size() && (static_cast<std::uint8_t>(bytes[at + 7]) & 0x80))
      packets.push_back(at + 9);
  ASSERT_GE(packets.size(), 3u);
  auto* stamp = reinterpret_cast<std::uint8_t*>(bytes.data() + packets[packets.size() / 2]);
  std::uint64_t pts = (std::uint64_t(stamp[0] >> 1 & 7) << 30) | (std::uint64_t(stamp[1]) << 22) |
                      (std::uint64_t(stamp[2] >> 1) << 15) | (std::uint64_t(stamp[3]) << 7) |
                      std::uint64_t(stamp[4] >> 1);
  pts = (pts + std::uint64_t{10} * 3600 * 90000) & ((std::uint64_t{1} << 33) - 1);
  stamp[0] = static_cast<std::uint8_t>(0x21 | (pts >> 29 & 0x0E));
  stamp[1] = static_cast<std::uint8_t>(pts >> 22);
  stamp[2] = static_cast<std::uint8_t>(pts >> 14 | 1);
  stamp[3] = static_cast<std::uint8_t>(pts >> 7);
  stamp[4] = static_cast<std::uint8_t>(pts << 1 | 1);
  kyvtest::WriteFileBytes(SourcePath("far.ts"), bytes);
  TRef<TAudioSource> whole = OpenAudioFile(Name("whole.ts"), 0);
  TRef<TAudioSource> far = OpenAudioFile(Name("far.ts"), 0);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(far);
  const std::vector<std::int16_t> expected = ReadAll(*whole);
  ASSERT_GE(LoudFrom(expected), 0);
  EXPECT_EQ(ReadAll(*far), expected);
}

// A stream the caller keeps gains one reference for the source; one handed over is kept by the
// source, or released exactly once by the chain when nothing can read it. Noise and a cut file
// give nothing or what they have, never a hang.
TEST_F(FFMpegAudioSourceTest, StreamsAreHeldAndReleasedOnce) {
  auto stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(SourcePath("tone.ogg")));
  {
    TRef<TAudioSource> s = CreateAudioDecoder(stream.Get(), u"tone.ogg", false, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(stream->RefCount(), 2);
  }
  EXPECT_EQ(stream->RefCount(), 1);
  stream->AddRef();
  stream->SetPosition(0);
  {
    TRef<TAudioSource> s = CreateAudioDecoder(stream.Get(), u"tone.ogg", true, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(stream->RefCount(), 2);
  }
  EXPECT_EQ(stream->RefCount(), 1);

  TSourceLogCapture log;
  std::string noise(30000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
  auto junk = MakeRef<TStringStream>(noise);
  junk->AddRef();
  EXPECT_FALSE(CreateAudioDecoder(junk.Get(), u"clip.ogg", true, 0));
  EXPECT_EQ(junk->RefCount(), 1);
  EXPECT_FALSE(CreateAudioDecoder(junk.Get(), u"clip.ogg", false, 0));
  EXPECT_EQ(junk->RefCount(), 1);

  // The open failures, one line each (the library's own lines name their part in brackets).
  EXPECT_EQ(log.CountOf(u"ffmpeg: clip.ogg: "), 2u);

  // A WAV header that claims 1000000007 Hz: FFmpeg reads it, but no source is made (the
  // resamplers' blocks would be gigabytes), and the WAV reader refuses it too.
  std::string huge = "RIFF" + std::string(4, '\0') + "WAVEfmt " +
                     std::string("\x10\0\0\0\x01\0\x02\0", 8) + std::string("\x07\xCA\x9A\x3B", 4) +
                     std::string(4, '\x10') + std::string("\x04\0\x10\0", 4) + "data" +
                     std::string("\x40\x1F\0\0", 4) + std::string(8000, '\x33');
  EXPECT_FALSE(CreateAudioDecoder(MakeRef<TStringStream>(huge).Get(), u"huge.wav", false, 0));

  // A file cut mid-page: FFmpeg refuses it whole (one line), or it plays what it has.
  for (const char* name : {"tone.ogg", "tone.flac"}) {
    SCOPED_TRACE(name);
    const std::string whole = kyvtest::ReadFileBytes(SourcePath(name));
    auto cut = MakeRef<TStringStream>(whole.substr(0, whole.size() / 2 + 37));
    const std::size_t lines = log.CountOf(u"ffmpeg: cut: ");
    TRef<TAudioSource> s = CreateAudioDecoder(cut.Get(), u"cut", false, 0);
    if (!s) {
      EXPECT_EQ(log.CountOf(u"ffmpeg: cut: "), lines + 1);
      continue;
    }
    // (The tone compresses so well that half the file holds one FLAC frame of 4608.)
    std::vector<std::int16_t> got = ReadAll(*s);
    EXPECT_GE(got.size(), 2u * 4608);
    EXPECT_LT(got.size(), 2u * 44100);
  }
}

// A 48000 Hz float stereo source converted to the output format: ratio 160 : 147, blocks of
// 1120 input frames of 8 bytes and 1029 output frames of 4 bytes, the tone kept; the last part
// block is filled with silence.
TEST(FFMpegAudioConverterTest, ConvertsRateFormatAndChannelsInWholeBlocks) {
  ASSERT_TRUE(InitFFMpeg());
  const TAudioFormat floatStereo{48000, 32, 3, 2, StereoMask};
  TRef<TAudioSource> out = MakeCompatibleSource(
      MakeRef<TComputedSource>(floatStereo, 48000 + 1500, 440.0), OutputAudioFormat());
  ASSERT_TRUE(out);
  auto* converter = dynamic_cast<TFFMpegAudioConverter*>(out.Get());
  ASSERT_NE(converter, nullptr);
  EXPECT_EQ(converter->InputBlockBytes(), 8960);
  EXPECT_EQ(converter->OutputBlockBytes(), 4116);
  EXPECT_TRUE(SameAudioFormat(out->Format, OutputAudioFormat()));
  std::vector<std::int16_t> got = ReadAll(*out, 4116);
  // 49500 input frames are 45 blocks of 1120 (the last one part silence).
  EXPECT_EQ(got.size(), 2u * 45 * 1029);
  // Counted inside the tone: the filter rings around zero at its start and end.
  const std::vector<std::int16_t> tone = Part(got, 2 * 1000, 2 * 45000);
  EXPECT_NEAR(SourceSignChanges(tone, 2, 1), 880 * 44000 / 44100.0, 4);
  double peak = 0;
  for (std::int16_t v : tone) peak = std::max(peak, std::abs(double(v)));
  EXPECT_NEAR(peak, 16384, 300);
  // 49500 input frames make 45478 output frames; the rest up to 46305 is silence (after the
  // resampler's filter delay of a few dozen frames).
  for (std::size_t f = 45478 + 64; f < got.size() / 2; ++f) ASSERT_EQ(got[2 * f], 0) << f;
}

// 8-bit mono at the output rate differs only in width: the FFmpeg converter takes it (the
// built-in ones would refuse it) and the mono samples are doubled into two channels. The part
// block at the end is filled with 8-bit silence (128), not with a full-scale step.
TEST(FFMpegAudioConverterTest, EightBitSamplesAreWidened) {
  ASSERT_TRUE(InitFFMpeg());
  const TAudioFormat eightMono{44100, 8, 0, 1, MonoMask};
  TRef<TAudioSource> out =
      MakeCompatibleSource(MakeRef<TComputedSource>(eightMono, 5000, 0), OutputAudioFormat());
  ASSERT_TRUE(out);
  std::vector<std::int16_t> got = ReadAll(*out);
  ASSERT_GE(got.size(), 2u * 5000);
  // Unsigned 8-bit v is (v - 128) * 256 in 16 bits.
  const std::int16_t expected[] = {-32768, -16384, 0, 16384, 32512};
  for (std::size_t f = 0; f < 5000; ++f) {
    ASSERT_EQ(got[2 * f], expected[f % 5]) << f;
    ASSERT_EQ(got[2 * f + 1], expected[f % 5]) << f;
  }
  for (std::size_t i = 2 * 5000; i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
}

// Planar formats and formats swresample has no form of are declined, so the built-in
// converters may still take them; the tables between the two sides' formats hold both ways.
TEST(FFMpegAudioConverterTest, DeclinesAndFormatTables) {
  ASSERT_TRUE(InitFFMpeg());
  ASSERT_NE(AudioConverterHook, nullptr);
  const TAudioFormat out = OutputAudioFormat();
  const TAudioFormat planar{48000, 32, 7, 2, StereoMask};
  const TAudioFormat twentyFour{48000, 24, 1, 2, StereoMask};
  EXPECT_FALSE(AudioConverterHook(MakeRef<TComputedSource>(planar, 100, 440), out));
  EXPECT_FALSE(AudioConverterHook(MakeRef<TComputedSource>(out, 100, 440), planar));
  EXPECT_FALSE(AudioConverterHook(MakeRef<TComputedSource>(twentyFour, 100, 440), out));
  EXPECT_FALSE(AudioConverterHook(nullptr, out));

  struct TRow {
    std::int32_t Format, Bits;
    std::uint8_t Kind;
  };
  const TRow rows[] = {{0, 8, 0},  {1, 16, 1}, {2, 32, 1}, {3, 32, 3}, {4, 64, 3},  {5, 8, 4},
                       {6, 16, 5}, {7, 32, 5}, {8, 32, 7}, {9, 64, 7}, {10, 64, 1}, {11, 64, 5}};
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Format);
    std::int32_t bits = 0;
    std::uint8_t kind = 0;
    ASSERT_TRUE(FFSampleFormatToAudio(r.Format, bits, kind));
    EXPECT_EQ(bits, r.Bits);
    EXPECT_EQ(kind, r.Kind);
    EXPECT_EQ(AudioFormatToFFSampleFormat(TAudioFormat{44100, r.Bits, r.Kind, 2, 3}), r.Format);
  }
  std::int32_t bits = 0;
  std::uint8_t kind = 0;
  EXPECT_FALSE(FFSampleFormatToAudio(12, bits, kind));
  EXPECT_FALSE(FFSampleFormatToAudio(-1, bits, kind));
  EXPECT_EQ(AudioFormatToFFSampleFormat(TAudioFormat{44100, 8, 1, 2, 3}), -1);
  EXPECT_EQ(AudioFormatToFFSampleFormat(TAudioFormat{44100, 24, 1, 2, 3}), -1);
  EXPECT_EQ(AudioFormatToFFSampleFormat(TAudioFormat{44100, 16, 3, 2, 3}), -1);

  EXPECT_EQ(ChannelMaskToFFLayout(StereoMask), AV_CH_LAYOUT_STEREO);
  EXPECT_EQ(ChannelMaskToFFLayout(MonoMask), AV_CH_LAYOUT_MONO);
  EXPECT_EQ(ChannelMaskToFFLayout(0x3F), AV_CH_LAYOUT_5POINT1_BACK);
  EXPECT_EQ(ChannelMaskToFFLayout(1u << 18), AV_CH_STEREO_LEFT);
  EXPECT_EQ(ChannelMaskToFFLayout(1u << 21), AV_CH_WIDE_RIGHT);
  EXPECT_EQ(ChannelMaskToFFLayout(1u << 24), AV_CH_LOW_FREQUENCY_2);
  std::int32_t channels = 0;
  EXPECT_EQ(FFLayoutToChannelMask(ChannelMaskToFFLayout(0x1FFFFFF), channels), 0x1FFFFFFu);
  EXPECT_EQ(channels, 25);
  EXPECT_EQ(FFLayoutToChannelMask(AV_CH_SURROUND_DIRECT_RIGHT | AV_CH_TOP_BACK_RIGHT, channels),
            (1u << 23) | (1u << 17));
  EXPECT_EQ(channels, 2);
}

// Files with bytes changed at random (their time stamps too) play through both chains to their
// end or give nothing; never a crash, a hang or an allocation the file dictates.
// KYV_FFAUDIO_MUTATIONS sets the count per file (default 16).
TEST_F(FFMpegAudioSourceTest, DamagedFilesPlayOrGiveNothing) {
  const char* env = std::getenv("KYV_FFAUDIO_MUTATIONS");
  const int count = env ? std::atoi(env) : 16;
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const char* name : {"tone.ogg", "tone.flac", "tone.mp2", "mono.flac", "tone.ts"}) {
    const std::string whole = kyvtest::ReadFileBytes(SourcePath(name));
    ASSERT_FALSE(whole.empty());
    for (int i = 0; i < count; ++i) {
      std::string bytes = whole;
      const int changes = 1 + int(next() % 24);
      for (int c = 0; c < changes; ++c) bytes[next() % bytes.size()] = char(next());
      if (next() % 4 == 0) bytes.resize(next() % bytes.size());
      TRef<TAudioSource> s =
          MakeCompatibleSource(CreateAudioDecoder(MakeRef<TStringStream>(bytes).Get(), u"damaged",
                                                  false, double(next() % 1200)),
                               OutputAudioFormat());
      if (!s) continue;
      std::vector<std::uint8_t> block(65536);
      std::int64_t total = 0;
      while (total < 60LL * 176400) {
        const std::int32_t n = s->ReadCounted(block.data(), std::int32_t(block.size()));
        if (n <= 0) break;
        total += n;
      }
      EXPECT_LT(total, 60LL * 176400) << name << " " << i;
    }
  }
}
