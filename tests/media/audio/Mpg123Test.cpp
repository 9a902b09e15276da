#include <gtest/gtest.h>

#include <cstring>

#include "core/streams/qxStream.h"
#include "media/audio/qxAudioSource.h"
#include "media/audio/qxMpeg123AudioSource.h"
#include "tests/media/audio/AudioTestSupport.h"

namespace kyv {
namespace {

using kyvtest::Q;

class Mpg123Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartMedia(); }
};

std::vector<std::int16_t> ReadAll(TAudioSource& source) {
  std::vector<std::int16_t> out;
  std::int16_t chunk[2000];
  while (std::int32_t n = source.ReadCounted(chunk, sizeof chunk))
    out.insert(out.end(), chunk, chunk + n / 2);
  return out;
}

// MP3s made by lame from sox tones decode through the chain exactly as mpg123 decodes them.
TEST_F(Mpg123Test, DecodesLikeTheReferenceDecoder) {
  KYV_REQUIRE_TOOL("sox");
  KYV_REQUIRE_TOOL("lame");
  KYV_REQUIRE_TOOL("mpg123");
  kyvtest::TempDir dir;
  struct Case {
    int rate, channels;
  } cases[] = {{44100, 1}, {44100, 2}, {48000, 1}, {48000, 2}};
  for (const Case& c : cases) {
    std::string tag = std::to_string(c.rate) + "-" + std::to_string(c.channels);
    auto wav = dir / (tag + ".wav"), mp3 = dir / (tag + ".mp3"), ref = dir / (tag + ".raw");
    ASSERT_TRUE(kyvtest::Run("sox -D -n -r " + std::to_string(c.rate) + " -c " +
                             std::to_string(c.channels) + " -b 16 " + Q(wav) +
                             " synth 1.3 sine 440 sine 700 vol 0.5"));
    ASSERT_TRUE(kyvtest::Run("lame --quiet -b 128 " + Q(wav) + " " + Q(mp3)));
    ASSERT_TRUE(kyvtest::Run("(mpg123 -q -s " + Q(mp3) + " > " + Q(ref) + ")"));
    std::vector<std::int16_t> expected = kyvtest::ReadS16(ref);
    ASSERT_GT(expected.size(), 1000u) << tag;

    TRef<TAudioSource> decoded = OpenAudioFile(kyvtest::WinName(mp3), 0);
    ASSERT_TRUE(decoded) << tag;
    EXPECT_EQ(decoded->Format.SampleRate, c.rate);
    EXPECT_EQ(decoded->Format.Channels, c.channels);
    EXPECT_EQ(ReadAll(*decoded), expected) << tag;

    // Through the converter chain: mono doubled, 48 kHz resampled into 44.1 kHz stereo.
    TRef<TAudioSource> out =
        MakeCompatibleSource(OpenAudioFile(kyvtest::WinName(mp3), 0), OutputAudioFormat());
    ASSERT_TRUE(out) << tag;
    std::vector<std::int16_t> played = ReadAll(*out);
    if (c.rate == 44100) {
      ASSERT_EQ(played.size(), expected.size() * 2 / c.channels) << tag;
      for (std::size_t f = 0; f < played.size() / 2; ++f) {
        std::size_t in = c.channels == 1 ? f : 2 * f;
        ASSERT_EQ(played[2 * f], expected[in]) << tag << " frame " << f;
        ASSERT_EQ(played[2 * f + 1], expected[c.channels == 1 ? in : in + 1]) << tag;
      }
    } else {
      // 1120 input frames make 1029 output frames; whole blocks keep that ratio.
      std::size_t inFrames = expected.size() / c.channels;
      EXPECT_NEAR(static_cast<double>(played.size() / 2), inFrames * 1029.0 / 1120, 1030) << tag;
      EXPECT_EQ(played[0], expected[0]);
    }
  }
}

TEST_F(Mpg123Test, NamesPositionsAndBadFiles) {
  KYV_REQUIRE_TOOL("sox");
  KYV_REQUIRE_TOOL("lame");
  kyvtest::TempDir dir;
  auto wav = dir / "t.wav";
  ASSERT_TRUE(kyvtest::Run("sox -D -n -r 44100 -c 2 -b 16 " + Q(wav) + " synth 10 sine 440"));
  ASSERT_TRUE(kyvtest::Run("lame --quiet " + Q(wav) + " " + Q(dir / "t.MP3")));
  std::filesystem::copy_file(dir / "t.MP3", dir / "t.mp2");

  // Upper-case .MP3 is taken; 441000 samples last 10000 ms; a start at 2500 ms seeks to
  // sample 110250.
  TRef<TAudioSource> s = OpenAudioFile(kyvtest::WinName(dir / "t.MP3"), 2500);
  ASSERT_TRUE(s);
  auto* mp3 = dynamic_cast<TMpg123AudioSource*>(s.Get());
  ASSERT_NE(mp3, nullptr);
  EXPECT_EQ(mp3->Decoder()->Length, 441000);
  EXPECT_DOUBLE_EQ(s->Duration, 10000.0);
  EXPECT_EQ(mp3->Decoder()->Position, 110250);
  EXPECT_EQ(s->Position, 441000);
  // .mp2 goes to the decoders after it, which know no MP3.
  EXPECT_FALSE(OpenAudioFile(kyvtest::WinName(dir / "t.mp2"), 0));

  // Garbage and an empty file named .mp3 give nil; a file cut short plays what it has; a WAV
  // named .mp3 still reaches the WAV reader from the stream's start.
  std::string whole = kyvtest::ReadFileBytes(dir / "t.MP3");
  std::string junk(5000, '\x55');
  std::string wavBytes = kyvtest::ReadFileBytes(wav);
  struct Case {
    const char* name;
    std::string bytes;
    bool plays;
  } cases[] = {{"junk", junk, false},
               {"empty", "", false},
               {"cut in half", whole.substr(0, whole.size() / 2), true},
               {"a WAV named .mp3", wavBytes, true}};
  for (const Case& c : cases) {
    auto stream = MakeRef<TMemoryStream>();
    stream->WriteData(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()),
                      static_cast<std::int32_t>(c.bytes.size()));
    stream->SetPosition(0);
    TRef<TAudioSource> got = CreateAudioDecoder(stream.Get(), u"x.mp3", false, 0);
    EXPECT_EQ(static_cast<bool>(got), c.plays) << c.name;
    if (got) ReadAll(*got);
  }
}

}  // namespace
}  // namespace kyv
