// Sound without the FFmpeg libraries: the FFmpeg decoder entry and converter stand aside, the
// missing library is logged once, and WAV files still play through the built-in reader and
// converters. The libraries are looked for in an empty folder before anything loads them (a
// load is final for the process, so this runs in a program of its own).
#include <gtest/gtest.h>

#include <cstring>

#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "media/ffmpeg/FFMpegAudioSource.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace kyv;

namespace {

class TMissingLogCapture {
 public:
  TMissingLogCapture() : FLog(new TCaptureLog) { SetLog(FLog); }
  ~TMissingLogCapture() { ResetLog(); }
  std::size_t Count() const { return FLog->Lines.size(); }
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

void PutMissing16(std::string& s, std::uint16_t v) {
  s.append({char(v & 0xFF), char(v >> 8)});
}
void Put32(std::string& s, std::uint32_t v) {
  PutMissing16(s, std::uint16_t(v & 0xFFFF));
  PutMissing16(s, std::uint16_t(v >> 16));
}

// A PCM WAV file of the given layout holding frames of a rising ramp.
std::string Wav(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                std::uint32_t frames) {
  const std::uint32_t data = frames * channels * bits / 8;
  std::string s = "RIFF";
  Put32(s, 36 + data);
  s += "WAVEfmt ";
  Put32(s, 16);
  PutMissing16(s, 1);
  PutMissing16(s, channels);
  Put32(s, rate);
  Put32(s, rate * channels * bits / 8);
  PutMissing16(s, std::uint16_t(channels * bits / 8));
  PutMissing16(s, bits);
  s += "data";
  Put32(s, data);
  for (std::uint32_t i = 0; i < data; ++i) s += char(i * 3);
  return s;
}

TRef<TAudioSource> Decode(const std::string& bytes, const std::u16string& name) {
  auto stream = MakeRef<TStringStream>(bytes);
  return CreateAudioDecoder(stream.Detach(), name, true, 0);
}

}  // namespace

TEST(FFMpegAudioMissingTest, SilentWithoutTheLibrariesWhileWavStillPlays) {
  ASSERT_FALSE(FFMpegTried) << "the libraries were looked for before this test";
  kyvtest::TempDir empty;
  FFMpegFolder = win::UnixPathToWin(empty.Path().string());
  TMissingLogCapture log;

  // An Ogg file (any bytes named so will do: nothing reads them) gives no source; one line
  // names the missing library, and later files add none.
  std::string ogg = "OggS" + std::string(4000, '\x11');
  EXPECT_FALSE(Decode(ogg, u"music.ogg"));
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.CountOf(u"libavutil.so.57"), 1u);
  EXPECT_FALSE(Decode(ogg, u"music.ogg"));
  EXPECT_FALSE(Decode(ogg, u"music.flac"));
  EXPECT_EQ(log.Count(), 1u);

  // WAV files play through the built-in reader; a 16-bit one at another rate through the
  // built-in resampler, an 8-bit one (which only the FFmpeg converter widens) not at all.
  TRef<TAudioSource> wav = Decode(Wav(44100, 2, 16, 1000), u"a.wav");
  ASSERT_TRUE(wav);
  EXPECT_NE(dynamic_cast<TWavAudioSource*>(wav.Get()), nullptr);
  TRef<TAudioSource> same = MakeCompatibleSource(wav, OutputAudioFormat());
  EXPECT_EQ(same.Get(), wav.Get());
  TRef<TAudioSource> other = Decode(Wav(22050, 2, 16, 1000), u"b.wav");
  ASSERT_TRUE(other);
  TRef<TAudioSource> resampled = MakeCompatibleSource(std::move(other), OutputAudioFormat());
  EXPECT_NE(dynamic_cast<TAudioResampler*>(resampled.Get()), nullptr);
  TRef<TAudioSource> narrow = Decode(Wav(44100, 1, 8, 1000), u"c.wav");
  ASSERT_TRUE(narrow);
  EXPECT_FALSE(MakeCompatibleSource(std::move(narrow), OutputAudioFormat()));
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_FALSE(FFMpegLoaded);
}
