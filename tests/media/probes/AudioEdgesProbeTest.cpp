// Independent probe of audio edges: WAV chunks of odd size with and without their pad byte,
// sample sizes no converter takes, composite items that begin before their file, envelope
// gains far above unity, and descriptions beyond the reader's bounds. WAV files are written
// byte by byte here; expected samples are the ones written, or what sox reads from the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "media/audio/qxAudioSource.h"
#include "media/audio/qxCompositeAudioSource.h"
#include "media/audio/qxCompositeClasses.h"
#include "media/audio/qxMusic.h"
#include "tests/media/audio/AudioTestSupport.h"

namespace kyv {
namespace {

class AudioEdgesProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartMedia(); }
};

std::string EdgeLe(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::string Chunk(const std::string& tag, const std::string& body, bool pad) {
  std::string c = tag + EdgeLe(body.size(), 4) + body;
  if (pad && body.size() % 2) c += '\0';
  return c;
}

// A PCM WAV file: the fmt chunk, then the chunks given, then the data chunk.
std::string WavFile(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                    const std::string& between, const std::string& data) {
  const std::uint32_t frame = (channels * bits + 7) / 8;
  const std::string fmt = EdgeLe(1, 2) + EdgeLe(channels, 2) + EdgeLe(rate, 4) +
                          EdgeLe(rate * frame, 4) + EdgeLe(frame, 2) + EdgeLe(bits, 2);
  const std::string body = "WAVE" + Chunk("fmt ", fmt, true) + between + Chunk("data", data, true);
  return "RIFF" + EdgeLe(body.size(), 4) + body;
}

std::string Bytes(const std::vector<std::int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

TRef<TStream> EdgeStream(const std::string& bytes) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteData(bytes.data(), static_cast<std::int32_t>(bytes.size()),
               static_cast<std::int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

std::vector<std::int16_t> DrainEdges(TAudioSource& source) {
  std::vector<std::int16_t> out;
  std::int16_t chunk[2000];
  for (;;) {
    const std::int32_t n = source.ReadCounted(chunk, sizeof chunk);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n / 2);
  }
  return out;
}

// Samples that no header byte could be mistaken for: every one odd and above 1000.
std::vector<std::int16_t> Pattern(std::size_t n) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::int16_t>(1001 + 2 * ((i * 53) % 9000));
  return v;
}

TEST_F(AudioEdgesProbe, OddSizedChunksBeforeTheData) {
  const std::vector<std::int16_t> samples = Pattern(2 * 300);
  const std::string data = Bytes(samples);
  // The odd chunk's last byte and its pad are chosen so that reading across them either way
  // lands on something that is not a chunk tag.
  const std::string odd = "abc", list = "INFOab";
  struct Case {
    const char* Name;
    std::string Between;
    std::int64_t DataOffset;
    bool Sox;  // a well-formed file: sox reads it too
  };
  const Case cases[] = {
      {"odd chunk with its pad", Chunk("junk", odd, true), 56, true},
      {"odd chunk without its pad", Chunk("junk", odd, false), 55, false},
      {"padded odd chunk, then an even one", Chunk("junk", odd, true) + Chunk("LIST", list, true),
       70, true},
      {"unpadded odd chunk, then an even one",
       Chunk("junk", odd, false) + Chunk("LIST", list, true), 69, false},
      {"two padded odd chunks", Chunk("junk", "x", true) + Chunk("fact", "12345", true), 68, true},
  };
  kyvtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = WavFile(2, 44100, 16, c.Between, data);
    TWavInfo info;
    TRef<TStream> s = EdgeStream(file);
    ASSERT_EQ(ParseWavHeader(s.Get(), info), 1);
    EXPECT_EQ(info.DataOffset, c.DataOffset);
    EXPECT_EQ(info.DataSize, static_cast<std::int64_t>(data.size()));
    TRef<TAudioSource> source = CreateAudioDecoder(EdgeStream(file).Get(), u"odd.wav", false, 0);
    ASSERT_TRUE(source);
    EXPECT_EQ(DrainEdges(*source), samples);
    if (c.Sox && kyvtest::HaveProgram("sox")) {
      const auto path = dir / "odd.wav";
      kyvtest::WriteFileBytes(path, file);
      EXPECT_EQ(kyvtest::SoxSamples(dir, path), samples);
    }
  }
}

TEST_F(AudioEdgesProbe, SampleSizesNoConverterTakesDoNotPlay) {
  auto player = MakeRef<TAudioPlayer>(0);
  ASSERT_TRUE(player->HasDevice());
  std::string file;
  player->StreamOpen = [&](TMusicPlayer*, const std::u16string&) { return EdgeStream(file); };
  struct Case {
    std::uint16_t Channels, Bits;
    std::uint32_t Rate;
    bool Plays;
  };
  const Case cases[] = {
      {2, 16, 44100, true},  {1, 16, 22050, true},  {1, 8, 44100, false},  {2, 8, 44100, false},
      {1, 12, 44100, false}, {2, 24, 44100, false}, {2, 32, 44100, false}, {2, 64, 44100, false},
      {1, 64, 22050, false}, {2, 0, 44100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Channels << " x " << c.Bits << " bits at " << c.Rate);
    const std::uint32_t frame = (c.Channels * c.Bits + 7) / 8;
    file = WavFile(c.Channels, c.Rate, c.Bits, "", std::string(std::max(frame, 1u) * 4410, '\x40'));
    TRef<TChannel> channel = player->OpenChannel(u"sound.wav", 0);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->Play(10), c.Plays);
    EXPECT_EQ(channel->IsPlaying(), c.Plays);
    if (!c.Plays) {
      EXPECT_EQ(channel->GetPosition(), 0);
      EXPECT_FALSE(channel->Stop(10));
    } else {
      channel->Stop(1);
    }
  }
}

// A constant stereo level of a given length, started at the time asked.
class TEdgeLevel : public TAudioSource {
 public:
  TEdgeLevel(std::int16_t left, std::int16_t right, double durationMs, double startMs)
      : TAudioSource(OutputAudioFormat(), durationMs, startMs), FLeft(left), FRight(right) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    const std::int64_t n =
        std::max<std::int64_t>(0, std::min<std::int64_t>(count / 4, (TotalBytes - Position) / 4));
    auto* s = static_cast<std::int16_t*>(buffer);
    for (std::int64_t i = 0; i < n; ++i) {
      s[2 * i] = FLeft;
      s[2 * i + 1] = FRight;
    }
    return static_cast<std::int32_t>(n * 4);
  }

 private:
  std::int16_t FLeft, FRight;
};

std::vector<std::int16_t> EdgeFrames(TAudioSource& mix, std::size_t frames) {
  std::vector<std::int16_t> v(frames * 2);
  std::size_t done = 0;
  while (done < v.size()) {
    const auto want = static_cast<std::int32_t>(std::min<std::size_t>(v.size() - done, 30000));
    const std::int32_t n = mix.ReadCounted(v.data() + done, want * 2);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n / 2);
  }
  v.resize(done);
  return v;
}

TEST_F(AudioEdgesProbe, ItemsThatBeginBeforeTheirFilePlayItFromItsStart) {
  // Two seconds of stereo samples; the item is placed at 0 and begins 500 ms before the file.
  const std::vector<std::int16_t> samples = Pattern(2 * 88200);
  const std::string file = WavFile(2, 44100, 16, "", Bytes(samples));
  std::vector<double> opened;
  auto params = MakeRef<TCompositeParams>();
  params->Duration = 3000;
  TCompositeItem* item = params->AddItem(u"early.wav", 0);
  item->BeginTime = -500;
  item->Duration = 1000;
  const std::u16string text = params->SaveToText();
  const TItemSourceMethod open = [&](const std::u16string&, double ms) {
    opened.push_back(ms);
    return CreateAudioDecoder(EdgeStream(file).Get(), u"early.wav", false, ms);
  };
  // From the mix's start: the file's first second, frame for frame, up to its 10 ms fade-out.
  {
    TRef<TAudioSource> mix = CreateSourceForFile(text, 0, 44100, open);
    ASSERT_TRUE(mix);
    const std::vector<std::int16_t> v = EdgeFrames(*mix, 50000);
    ASSERT_EQ(v.size(), 100000u);
    for (std::size_t i = 0; i < 2 * (44100 - 441); ++i) ASSERT_EQ(v[i], samples[i]) << i;
    for (std::size_t i = 2 * 44100; i < v.size(); ++i) ASSERT_EQ(v[i], 0) << i;
    ASSERT_FALSE(opened.empty());
    EXPECT_GE(opened.back(), 0);
  }
  // A mix started 200 ms in plays the same part of the file at the same time (after its 10 ms
  // fade-in): what plays at a time does not depend on where the mix began.
  {
    TRef<TAudioSource> mix = CreateSourceForFile(text, 200, 44100, open);
    ASSERT_TRUE(mix);
    const std::vector<std::int16_t> v = EdgeFrames(*mix, 30000);
    ASSERT_EQ(v.size(), 60000u);
    for (std::size_t f = 441; f < 30000; ++f) {
      ASSERT_EQ(v[2 * f], samples[2 * (8820 + f)]) << f;
      ASSERT_EQ(v[2 * f + 1], samples[2 * (8820 + f) + 1]) << f;
    }
  }
}

TEST_F(AudioEdgesProbe, HugeEnvelopeGainsSaturate) {
  // A level of +1000 left and -1000 right scaled by each gain: any gain of 32.767 or more
  // reaches the ends of the sample range with the sample's own sign.
  struct Case {
    const char* Name;
    std::vector<std::pair<float, float>> Points;
    std::int16_t Left, Right;
  };
  const Case cases[] = {
      {"gain 40", {{0, 40.0f}}, 32767, -32768},
      {"gain 40000", {{0, 40000.0f}}, 32767, -32768},
      {"gain 65536 (2^32 in 16.16)", {{0, 65536.0f}}, 32767, -32768},
      {"gain 2147483.647", {{0, 2147483.647f}}, 32767, -32768},
      {"gain 1e30", {{0, 1e30f}}, 32767, -32768},
      {"flat between two huge points", {{0, 65536.0f}, {5000, 65536.0f}}, 32767, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto mix = MakeRef<TCompositeAudioSource>(3000, 0, 44100);
    mix->ItemSource = [](const std::u16string&, double ms) -> TRef<TAudioSource> {
      return MakeRef<TEdgeLevel>(1000, -1000, 60000, ms);
    };
    mix->AddItem(u"level", 0, 0, 2000)->AddEnvelope(c.Points);
    const std::vector<std::int16_t> v = EdgeFrames(*mix, 20000);
    ASSERT_EQ(v.size(), 40000u);
    for (std::size_t f = 0; f < 20000; ++f) {
      ASSERT_EQ(v[2 * f], c.Left) << f;
      ASSERT_EQ(v[2 * f + 1], c.Right) << f;
    }
  }
  // A ramp from unity to a huge gain grows the level without ever turning its sign.
  auto mix = MakeRef<TCompositeAudioSource>(3000, 0, 44100);
  mix->ItemSource = [](const std::u16string&, double ms) -> TRef<TAudioSource> {
    return MakeRef<TEdgeLevel>(1000, -1000, 60000, ms);
  };
  mix->AddItem(u"level", 0, 0, 2000)->AddEnvelope({{0, 1.0f}, {100, 3e6f}});
  const std::vector<std::int16_t> v = EdgeFrames(*mix, 10000);
  ASSERT_EQ(v.size(), 20000u);
  EXPECT_EQ(v[0], 1000);
  for (std::size_t f = 1; f < 10000; ++f) {
    ASSERT_GE(v[2 * f], v[2 * f - 2]) << f;
    ASSERT_LE(v[2 * f + 1], v[2 * f - 1]) << f;
  }
  EXPECT_EQ(v[2 * 4410], 32767);
  EXPECT_EQ(v[2 * 4410 + 1], -32768);
  // The largest volumes a description can carry (thousandths, and the older 16.16 text).
  auto params = MakeRef<TCompositeParams>();
  params->Duration = 2000;
  TCompositeItem* loud = params->AddItem(u"loud", 0);
  loud->Duration = 1000;
  loud->GetVolume()->Add(0, 2147483647);
  TCompositeItem* old = params->AddItem(u"old", 0);
  old->Duration = 1000;
  old->ParseVolumeText(u"0:2147483647", 0);
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "older text" : "thousandths");
    auto p = MakeRef<TCompositeParams>();
    p->Duration = 2000;
    TCompositeItem* one = p->AddItem(u"level", 0);
    one->Duration = 1000;
    one->Envelopes = params->Item(which)->Envelopes;
    TRef<TAudioSource> m = CreateSourceForFile(
        p->SaveToText(), 0, 44100, [](const std::u16string&, double ms) -> TRef<TAudioSource> {
          return MakeRef<TEdgeLevel>(1000, -1000, 60000, ms);
        });
    ASSERT_TRUE(m);
    const std::vector<std::int16_t> w = EdgeFrames(*m, 4000);
    ASSERT_EQ(w.size(), 8000u);
    for (std::size_t f = 0; f < 4000; ++f) {
      ASSERT_EQ(w[2 * f], 32767) << f;
      ASSERT_EQ(w[2 * f + 1], -32768) << f;
    }
  }
}

TEST_F(AudioEdgesProbe, DescriptionsBeyondTheBoundsAreCut) {
  // More items than a description may hold: the list ends at the bound, across blocks too.
  auto many = MakeRef<TCompositeParams>();
  many->Duration = 1000;
  for (std::int32_t i = 0; i <= MaxCompositeItems; ++i) many->AddItem(u"i", i)->Duration = 10;
  auto read = MakeRef<TCompositeParams>();
  EXPECT_TRUE(read->LoadFromText(many->SaveToText()));
  ASSERT_EQ(read->Count(), MaxCompositeItems);
  EXPECT_EQ(read->Item(MaxCompositeItems - 1)->TimeLine, MaxCompositeItems - 1);

  auto half = MakeRef<TCompositeParams>();
  half->Duration = 1000;
  for (std::int32_t i = 0; i < MaxCompositeItems / 2 + 1; ++i)
    half->AddItem(u"h", i)->Duration = 10;
  const std::u16string block = half->SaveToText();
  EXPECT_TRUE(read->LoadFromText(block + block));
  ASSERT_EQ(read->Count(), MaxCompositeItems);
  // The second block's items start after the first block's duration.
  EXPECT_EQ(read->Item(MaxCompositeItems - 1)->TimeLine, 1000 + MaxCompositeItems / 2 - 2);

  // More points than an envelope may hold: the envelope ends at the bound.
  auto points = MakeRef<TCompositeParams>();
  points->Duration = 1000;
  TCompositeItem* item = points->AddItem(u"p", 0);
  item->Duration = 500;
  TVolumeParams* env = item->GetVolume();
  for (std::int32_t k = 0; k <= MaxEnvelopePoints; ++k) env->Add(k, 1000);
  EXPECT_TRUE(read->LoadFromText(points->SaveToText()));
  ASSERT_EQ(read->Count(), 1);
  ASSERT_EQ(read->Item(0)->Envelopes->Count(), 1);
  EXPECT_EQ(read->Item(0)->Envelopes->Items[0]->Count(), MaxEnvelopePoints);

  // A text longer than the bound is not read at all.
  auto longName = MakeRef<TCompositeParams>();
  longName->Duration = 1000;
  longName->AddItem(std::u16string(MaxDescriptionLength, u'n'), 0)->Duration = 10;
  const std::u16string text = longName->SaveToText();
  ASSERT_GT(text.size(), MaxDescriptionLength);
  EXPECT_FALSE(read->LoadFromText(text));
  EXPECT_EQ(read->Count(), 0);
  EXPECT_EQ(CreateSourceForFile(text, 0, 44100, nullptr), nullptr);
}

}  // namespace
}  // namespace kyv
