/*
 * Checks the audio source layer from the bottom up: format arithmetic and resampler block sizes,
 * then the parsing of WAV headers, then the chain that turns a file into the output format. WAV
 * files are built in memory, wrapped in a stream and given to the decoder, whose bytes are
 * compared with the data that went in. The converter test takes its tones from sox and compares
 * the result with samples computed separately. The tests share the media start-up done once by the
 * fixture and two helpers, one making streams and one draining sources.
 */
#include "media/audio/qxAudioSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/streams/qxStream.h"
#include "tests/media/audio/AudioTestSupport.h"

namespace kyv {
namespace {

using kyvtest::Le16;
using kyvtest::Le32;
using kyvtest::MakeWav;
using kyvtest::Q;
using kyvtest::WavShape;

class AudioSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartMedia(); }
};

// Writing leaves the position at the end, so the stream is rewound; otherwise a reader would begin
// past the last byte.
TRef<TStream> StreamOf(const std::string& bytes) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteData(bytes.data(), static_cast<std::int32_t>(bytes.size()),
               static_cast<std::int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Reads until a call returns 0. The 3000-byte chunk does not divide the resampler's 4096-byte
// output block (1024 frames of 4 bytes), so reads also begin and end inside blocks.
std::vector<std::uint8_t> ReadAllBytes(TAudioSource& source) {
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[3000];
  while (std::int32_t n = source.ReadCounted(chunk, sizeof chunk))
    out.insert(out.end(), chunk, chunk + n);
  return out;
}

TEST_F(AudioSourceTest, FormatArithmeticAndRatios) {
  TAudioFormat out = OutputAudioFormat();
  EXPECT_EQ(out.FrameSize(), 4);
  EXPECT_EQ(out.MsToBytes(2500), 441000);  // 110250 frames
  // The 3 bytes past 441000 are less than one 4-byte frame and add no time.
  EXPECT_DOUBLE_EQ(out.BytesToMs(441003), 2500.0);
  EXPECT_EQ(ChannelsFromMask(0x3), 2);
  EXPECT_EQ(ChannelsFromMask(0x3F | (1u << 24) | (1u << 25)), 7);  // bit 25 is no speaker

  struct Case {
    std::int32_t from, to, in, out, inFrames, outFrames;
  } cases[] = {{22050, 44100, 1, 2, 512, 1024},
               {48000, 44100, 160, 147, 1120, 1029},
               {44100, 44100, 1, 1, 1024, 1024}};
  // 48000 and 44100 share the divisor 300, giving 160:147. In each case the output block is the
  // smallest multiple of the reduced output unit that reaches 1024 frames: 7 x 147 = 1029, fed by
  // 7 x 160 = 1120.
  for (const Case& c : cases) {
    std::int32_t in, outUnits;
    ReduceRatio(c.from, c.to, in, outUnits);
    EXPECT_EQ(in, c.in);
    EXPECT_EQ(outUnits, c.out);
    TAudioFormat f{c.from, 16, 1, 2, StereoMask};
    auto wav = StreamOf(MakeWav({}, std::string(16, '\0')));
    TWavInfo info;
    ASSERT_EQ(ParseWavHeader(wav.Get(), info), 1);
    // Replaces the parsed format, so one small WAV serves for every input rate.
    info.Format = f;
    auto resampler = MakeRef<TAudioResampler>(MakeRef<TWavAudioSource>(wav.Get(), info, 0), c.to);
    EXPECT_EQ(resampler->InputBlockFrames(), c.inFrames) << c.from;
    EXPECT_EQ(resampler->OutputBlockFrames(), c.outFrames) << c.from;
  }
  // A source made to start at 2500 ms starts at byte 441000.
  auto wav = StreamOf(MakeWav({}, std::string(4 * 44100 * 3, '\0')));
  TRef<TAudioSource> s = CreateAudioDecoder(wav.Get(), u"x.wav", false, 2500);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Position, 441000);
  // The duration is that of the whole file, not of the 500 ms left after the start.
  EXPECT_DOUBLE_EQ(s->Duration, 3000.0);
}

// Every header shape a WAV writer produces or a damaged file holds: read exactly its data, or
// refused without an exception.
TEST_F(AudioSourceTest, WavVariantsPlayOrAreRefused) {
  std::string data;
  // The products pass 65535 near the end and wrap in the cast. The 4000 bytes are whole frames
  // both as 16-bit stereo and as 8-bit mono.
  for (int i = 0; i < 2000; ++i) data += Le16(static_cast<std::uint16_t>(i * 37));
  struct Case {
    const char* name;
    WavShape shape;
    bool plays;
  } cases[] = {
      {"plain", {}, true},
      {"fmt 18", {.fmtSize = 18}, true},
      {"fmt 40", {.fmtSize = 40}, true},
      {"LIST before data", {.listBefore = true}, true},
      {"LIST after data", {.listAfter = true}, true},
      {"mono 8-bit", {.channels = 1, .bits = 8}, true},
      {"stereo 48 kHz", {.rate = 48000}, true},
      // A chunk of odd size is followed by a pad byte; some writers leave it out.
      {"odd chunk, padded", {.before = "junk" + Le32(3) + "abc" + '\0'}, true},
      {"odd chunk, pad left out", {.before = "junk" + Le32(3) + "abc"}, true},
      {"odd chunks, padded, one after the other",
       {.before = "junk" + Le32(3) + "abc" + '\0' + "LIST" + Le32(5) + "INFOx" + '\0'},
       true},
      {"odd chunks, pads left out, one after the other",
       {.before = "junk" + Le32(3) + "abc" + "LIST" + Le32(5) + "INFOx"},
       true},
      {"odd fmt chunk, padded", {.fmtSize = 17, .before = std::string(1, '\0')}, true},
      {"float", {.tag = 3, .bits = 32}, false},
      {"extensible", {.fmtSize = 40, .tag = 0xFFFE}, false},
      {"three channels", {.channels = 3}, false},
      {"data past the end", {.dataSize = 100000}, false},
      {"cut in the data", {.cut = 10}, false},
      {"rate 0", {.rate = 0}, false},
      {"rate 4 GHz", {.rate = 0xFFFFFFF0u}, false},
      {"no bits", {.bits = 0}, false},
  };
  for (const Case& c : cases) {
    std::string file = MakeWav(c.shape, data);
    // The temporary stream reference ends with this statement, so the source must hold its own for
    // the reads below.
    TRef<TAudioSource> s = CreateAudioDecoder(StreamOf(file).Get(), u"a.wav", false, 0);
    EXPECT_EQ(static_cast<bool>(s), c.plays) << c.name;
    if (!s) continue;
    std::vector<std::uint8_t> got = ReadAllBytes(*s);
    // Comparing everything read also shows that a chunk after the data is not played as sound.
    EXPECT_EQ(std::string(got.begin(), got.end()), data) << c.name;
  }
  // Headers cut short anywhere: nil, never an exception, owned streams released.
  std::string whole = MakeWav({.fmtSize = 18, .listBefore = true}, data);
  for (std::size_t n : {0, 3, 12, 30, 37, 40, 45, 60, 70}) {
    // Detach gives up the reference without releasing it, and the true argument hands it to the
    // decoder. The test must not release it again, even though opening fails.
    TStream* owned = StreamOf(whole.substr(0, n)).Detach();
    EXPECT_FALSE(CreateAudioDecoder(owned, u"a.wav", true, 0)) << n;
  }
}

TEST_F(AudioSourceTest, ConverterChainFollowsItsRules) {
  KYV_REQUIRE_TOOL("sox");
  kyvtest::TempDir dir;
  auto wav = dir / "tone.wav";
  ASSERT_TRUE(
      kyvtest::Run("sox -D -n -r 22050 -c 1 -b 16 " + Q(wav) + " synth 0.3 sine 440 vol 0.7"));
  std::vector<std::int16_t> mono = kyvtest::SoxSamples(dir, wav);
  // 0.3 s at 22050 Hz is 6615 frames: 12 whole blocks of 512 and a remainder of 471, so the short
  // last block is covered too.
  ASSERT_EQ(mono.size(), 6615u);

  TRef<TAudioSource> s =
      MakeCompatibleSource(OpenAudioFile(kyvtest::WinName(wav), 0), OutputAudioFormat());
  ASSERT_TRUE(s);
  EXPECT_TRUE(SameAudioFormat(s->Format, OutputAudioFormat()));
  std::vector<std::uint8_t> got = ReadAllBytes(*s);
  std::vector<std::int16_t> expected = kyvtest::ExpectedUpsampled(mono);
  ASSERT_EQ(got.size(), expected.size() * 2);
  EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size()), 0);
  // The last output frame of every whole block is its last input frame.
  for (std::size_t b = 0; b + 512 <= mono.size(); b += 512)
    EXPECT_EQ(expected[(b / 512 * 1024 + 1023) * 2], mono[b + 511]);

  // A source already in the output format comes back unwrapped; 8-bit needs a converter that
  // is not installed.
  auto same = OpenAudioFile(kyvtest::WinName(wav), 0);
  // Only the format label changes, which is enough here because no sample is read.
  same->Format = OutputAudioFormat();
  TAudioSource* raw = same.Get();
  EXPECT_EQ(MakeCompatibleSource(same, OutputAudioFormat()).Get(), raw);
  auto byte = dir / "byte.wav";
  ASSERT_TRUE(kyvtest::Run("sox -D -n -r 44100 -c 1 -b 8 " + Q(byte) + " synth 0.1 sine 440"));
  // The rate already fits and mono was converted above, so the 8-bit depth is what leaves this
  // file without a chain.
  EXPECT_FALSE(MakeCompatibleSource(OpenAudioFile(kyvtest::WinName(byte), 0), OutputAudioFormat()));
}

}  // namespace
}  // namespace kyv
