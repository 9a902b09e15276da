#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/base/kvTypes.h"
#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "core/text/qxByteString.h"
#include "media/audio/qxCompositeAudioSource.h"
#include "media/audio/qxCompositeClasses.h"
#include "media/audio/qxMusic.h"
#include "tests/media/audio/AudioTestSupport.h"

namespace kyv {
namespace {

using kyvtest::Q;

class CompositeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartMedia(); }
};

std::u16string Example() {
  auto params = MakeRef<TCompositeParams>();
  params->Duration = 30000;
  TCompositeItem* item = params->AddItem(u"a.mp3", 1000);
  item->BeginTime = 2000;
  item->Duration = 10000;
  TVolumeParams* fade = item->GetVolume();
  fade->Add(0, 0);
  fade->Add(500, 1000);
  return params->SaveToText();
}

TEST_F(CompositeTest, DescriptionTextRoundTripsAndMerges) {
  std::u16string text = Example();
  ASSERT_TRUE(IsCompositeDescription(text));
  // The document after the identifier holds the sections and keys of the example.
  auto ini = MakeRef<TIniFile>();
  ASSERT_TRUE(ini->LoadFromValueText(ByteStrFromUnicode(text.substr(36))));
  EXPECT_EQ(ini->ReadInteger(u"Main", u"Duration", 0), 30000);
  EXPECT_EQ(ini->ReadString(u"0", u"FileName", u""), u"a.mp3");
  EXPECT_EQ(ini->ReadInteger(u"0", u"FadeCount", 0), 1);
  EXPECT_EQ(ini->ReadInteger(u"Vol_0_0_1", u"0", 0), 500);
  EXPECT_EQ(ini->ReadInteger(u"Vol_0_0_1", u"1", 0), 1000);

  auto read = MakeRef<TCompositeParams>();
  ASSERT_TRUE(read->LoadFromText(text));
  EXPECT_EQ(read->Duration, 30000);
  ASSERT_EQ(read->Count(), 1);
  EXPECT_EQ(read->Item(0)->TimeLine, 1000);
  EXPECT_EQ(read->Item(0)->BeginTime, 2000);
  ASSERT_EQ(read->Item(0)->Envelopes->Count(), 1);
  EXPECT_EQ(read->Item(0)->Envelopes->Items[0]->Items[1]->Volume, 1000);

  // Concatenated: the second block's items follow, 30000 ms later.
  auto second = MakeRef<TCompositeParams>();
  second->Duration = 20000;
  second->AddItem(u"b.mp3", 500);
  ASSERT_TRUE(read->LoadFromText(text + second->SaveToText()));
  EXPECT_EQ(read->Duration, 50000);
  ASSERT_EQ(read->Count(), 2);
  EXPECT_EQ(read->Item(1)->FileName, u"b.mp3");
  EXPECT_EQ(read->Item(1)->TimeLine, 30500);
  // A block whose escapes are broken is skipped with its duration.
  ASSERT_TRUE(read->LoadFromText(text + CompositeIdentifier + u"[Main]\\qDuration=5\\n" +
                                 second->SaveToText()));
  EXPECT_EQ(read->Duration, 50000);

  struct Refused {
    const char* why;
    std::u16string text;
  } refused[] = {
      {"no identifier", u"a.mp3"},
      {"duration 0",
       std::u16string(CompositeIdentifier) + u"[Main]\\nDuration=0\\n[0]\\nFileName=a\\n"},
      {"no items", std::u16string(CompositeIdentifier) + u"[Main]\\nDuration=10\\n"},
      {"envelopes past the bound",
       std::u16string(CompositeIdentifier) +
           u"[Main]\\nDuration=10\\n[0]\\nFileName=a\\nFadeCount=20000\\n"},
  };
  for (const Refused& r : refused) EXPECT_FALSE(read->LoadFromText(r.text)) << r.why;
  // Items before the one with the bad count stay.
  EXPECT_TRUE(read->LoadFromText(
      std::u16string(CompositeIdentifier) +
      u"[Main]\\nDuration=10\\n[0]\\nFileName=a\\n[1]\\nFileName=b\\nFadeCount=-1\\n"));
  EXPECT_EQ(read->Count(), 1);
}

TEST_F(CompositeTest, OlderEnvelopeText) {
  struct Case {
    const char16_t* text;
    std::vector<std::pair<int, int>> points;
  } cases[] = {
      {u"0:65536,44100:32768", {{0, 1000}, {1000, 500}}},
      {u"0:65536,441000:0", {{0, 1000}, {5000, 500}}},
      {u"0:65536,0:32768", {{0, 1000}, {1, 500}}},
      {u"x:y,junk,22050:65536", {{0, 0}, {500, 1000}}},
      // 10^13 / 65536 x 1000 is past the 32-bit range: the largest volume.
      {u"0:10000000000000", {{0, 2147483647}}},
  };
  for (const Case& c : cases) {
    auto item = MakeRef<TCompositeItem>();
    item->Duration = 5000;
    item->ParseVolumeText(c.text, 0);
    ASSERT_EQ(item->Envelopes->Count(), 1);
    const TVolumeParams& e = *item->Envelopes->Items[0];
    ASSERT_EQ(e.Count(), static_cast<std::int32_t>(c.points.size()));
    for (std::size_t k = 0; k < c.points.size(); ++k) {
      EXPECT_EQ(e.Items[k]->Position, c.points[k].first);
      EXPECT_EQ(e.Items[k]->Volume, c.points[k].second);
    }
  }
}

// The mix of two sox tones, one with a linear fade-in envelope, overlapping: equal to sox's own
// fade and mix of the same pieces within one step of the last bit.
TEST_F(CompositeTest, MixMatchesSox) {
  KYV_REQUIRE_TOOL("sox");
  kyvtest::TempDir dir;
  auto a = dir / "a.wav", b = dir / "b.wav";
  ASSERT_TRUE(kyvtest::Run("sox -D -n -r 44100 -c 2 -b 16 " + Q(a) + " synth 2 sine 440 vol 0.4"));
  ASSERT_TRUE(
      kyvtest::Run("sox -D -n -r 44100 -c 2 -b 16 " + Q(b) + " synth 1.5 sine 660 vol 0.4"));
  // a from 0 with a fade-in over 500 ms; b at 1000 ms; both play to their files' ends.
  auto params = MakeRef<TCompositeParams>();
  params->Duration = 3000;
  TCompositeItem* ia = params->AddItem(kyvtest::WinName(a), 0);
  ia->Duration = 2000;
  TVolumeParams* fade = ia->GetVolume();
  fade->Add(0, 0);
  fade->Add(500, 1000);
  TCompositeItem* ib = params->AddItem(kyvtest::WinName(b), 1000);
  ib->Duration = 1500;

  TRef<TAudioSource> mix = CreateSourceForFile(params->SaveToText(), 0, 44100, nullptr);
  ASSERT_TRUE(mix);
  std::vector<std::int16_t> got(44100 * 3 * 2);
  ASSERT_EQ(mix->ReadCounted(got.data(), static_cast<std::int32_t>(got.size() * 2)),
            static_cast<std::int32_t>(got.size() * 2));

  auto fa = dir / "fa.wav", pb = dir / "pb.wav", ref = dir / "mix.wav";
  ASSERT_TRUE(kyvtest::Run("sox -D " + Q(a) + " " + Q(fa) + " fade t 0.5"));
  ASSERT_TRUE(kyvtest::Run("sox -D " + Q(b) + " " + Q(pb) + " pad 1 0.5"));
  ASSERT_TRUE(kyvtest::Run("sox -D -m -v 1 " + Q(fa) + " -v 1 " + Q(pb) + " " + Q(ref)));
  std::vector<std::int16_t> expected = kyvtest::SoxSamples(dir, ref);
  ASSERT_EQ(expected.size(), got.size());
  int worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    worst = std::max(worst, std::abs(got[i] - expected[i]));
  EXPECT_LE(worst, 1);

  // The same from the mixer's own rule: a's samples times round(gain x 65536) per frame, gain
  // linear in the frame's byte position over the first 88200 bytes, truncated; plus b.
  std::vector<std::int16_t> sa = kyvtest::SoxSamples(dir, a), sb = kyvtest::SoxSamples(dir, b);
  for (std::size_t frame = 0; frame < 44100 * 3; ++frame) {
    for (int c = 0; c < 2; ++c) {
      std::size_t i = frame * 2 + c;
      std::int64_t v = 0;
      if (frame < 88200) {
        double gain = std::min(1.0, frame * 4 / 88200.0);
        std::int64_t g = std::lrint(gain * 65536);
        v += g * sa[i] / 65536;
      }
      if (frame >= 44100 && frame < 44100 + 66150) v += sb[i - 88200];
      ASSERT_NEAR(got[i], std::clamp<std::int64_t>(v, -32768, 32767), 1) << "frame " << frame;
    }
  }
}

// A source of constant samples (for the placement, clipping and fade rules).
struct Level : TAudioSource {
  Level(std::int16_t v, double ms, double start)
      : TAudioSource(OutputAudioFormat(), ms, start), Value(v) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    std::int64_t left = TotalBytes - Position;
    auto n =
        static_cast<std::int32_t>(std::min<std::int64_t>(count, std::max<std::int64_t>(left, 0)));
    auto* s = static_cast<std::int16_t*>(buffer);
    for (std::int32_t i = 0; i < n / 2; ++i) s[i] = Value;
    return n;
  }
  std::int16_t Value;
};

TEST_F(CompositeTest, MixerPlacesCutsAndClips) {
  std::vector<double> opened;
  auto opener = [&](const std::u16string& name, double ms) -> TRef<TAudioSource> {
    opened.push_back(ms);
    if (name == u"missing") return nullptr;
    return MakeRef<Level>(name == u"low" ? -30000 : 30000, 4000, ms);
  };
  auto read = [](TAudioSource& s, std::size_t frames) {
    std::vector<std::int16_t> v(frames * 2);
    s.ReadCounted(v.data(), static_cast<std::int32_t>(v.size() * 2));
    return v;
  };
  {
    // Placed at 1000 ms: silent up to byte 176400; two items clip at both ends of the range.
    auto mix = MakeRef<TCompositeAudioSource>(5000, 0, 44100);
    mix->ItemSource = opener;
    mix->AddItem(u"high", 1000, 0, 5000);
    mix->AddItem(u"high", 1000, 0, 5000);
    mix->AddItem(u"missing", 0, 0, 5000);
    std::vector<std::int16_t> v = read(*mix, 44100 * 2);
    EXPECT_EQ(v[44099 * 2], 0);
    EXPECT_EQ(v[44100 * 2], 32767);
    auto low = MakeRef<TCompositeAudioSource>(5000, 0, 44100);
    low->ItemSource = opener;
    low->AddItem(u"low", 0, 0, 5000);
    low->AddItem(u"low", 0, 0, 5000);
    EXPECT_EQ(read(*low, 10)[0], -32768);
  }
  {
    // Started at 5000 ms inside an item placed at 3000 ms: opened 2000 ms further in, with a
    // 10 ms fade-in; cut before the file's end: a 10 ms fade-out.
    opened.clear();
    auto mix = MakeRef<TCompositeAudioSource>(10000, 5000, 44100);
    mix->ItemSource = opener;
    mix->AddItem(u"high", 3000, 500, 3000);
    std::vector<std::int16_t> v = read(*mix, 44100);
    ASSERT_EQ(opened, std::vector<double>{2500});
    EXPECT_EQ(v[0], 0);
    EXPECT_NEAR(v[220 * 2], 15000, 200);
    EXPECT_EQ(v[441 * 2], 30000);
    EXPECT_EQ(v[(44100 - 442) * 2], 30000);
    EXPECT_LT(v[(44100 - 100) * 2], 10000);
  }
  {
    // 12 ms inside its file: fades of 6 ms each; then silence for ever.
    auto mix = MakeRef<TCompositeAudioSource>(1000, 0, 44100);
    mix->ItemSource = opener;
    mix->AddItem(u"high", 0, 100, 12);
    std::vector<std::int16_t> v = read(*mix, 2000);
    EXPECT_EQ(v[0], 0);
    EXPECT_NEAR(v[265 * 2], 30000, 200);  // the top of the two 6 ms ramps
    EXPECT_LT(v[132 * 2], 16000);
    EXPECT_GT(v[132 * 2], 14000);
    for (std::size_t i = 530 * 2; i < v.size(); ++i) ASSERT_EQ(v[i], 0) << i;
    EXPECT_EQ(read(*mix, 40000)[39999 * 2], 0);
  }
  {
    // One envelope point (0, 0.5) halves every sample.
    auto mix = MakeRef<TCompositeAudioSource>(5000, 0, 44100);
    mix->ItemSource = opener;
    TSourceItem* item = mix->AddItem(u"high", 0, 0, 4000);
    item->AddEnvelope({{0.0f, 0.5f}});
    EXPECT_EQ(read(*mix, 100)[99 * 2], 15000);
    // A description that overlaps a hundred items opens no more than the mixer's bound.
    auto crowd = MakeRef<TCompositeAudioSource>(5000, 0, 44100);
    crowd->ItemSource = opener;
    opened.clear();
    for (int i = 0; i < 100; ++i) crowd->AddItem(u"high", 0, 0, 4000);
    EXPECT_EQ(read(*crowd, 100)[0], 32767);
    EXPECT_EQ(opened.size(), static_cast<std::size_t>(TCompositeAudioSource::MaxOpenItems));
    // An item that ended before the mix's position is not added.
    auto late = MakeRef<TCompositeAudioSource>(9000, 6000, 44100);
    EXPECT_EQ(late->AddItem(u"high", 1000, 0, 4000), nullptr);
  }
}

// Timelines and durations near the 32-bit limit, and gains past the fixed-point range,
// saturate instead of wrapping round.
TEST_F(CompositeTest, LargeTimesAndGainsSaturate) {
  constexpr std::int32_t Max = 2147483647;
  auto block = [](std::int32_t duration, const char16_t* name, std::int32_t at) {
    auto params = MakeRef<TCompositeParams>();
    params->Duration = duration;
    params->AddItem(name, at);
    return params->SaveToText();
  };
  auto read = MakeRef<TCompositeParams>();
  ASSERT_TRUE(read->LoadFromText(block(2000000000, u"a", 0) + block(2000000000, u"b", 500) +
                                 block(1000, u"c", 100)));
  EXPECT_EQ(read->Duration, Max);
  ASSERT_EQ(read->Count(), 3);
  EXPECT_EQ(read->Item(1)->TimeLine, 2000000500);
  EXPECT_EQ(read->Item(2)->TimeLine, Max);

  // Envelope volumes in thousandths: 32768000 is a gain of 2^15, 2^31 in 16.16 fixed point.
  struct Case {
    const char* name;
    std::vector<std::pair<std::int32_t, std::int32_t>> points;
    std::int16_t level, first, last;
  } cases[] = {
      {"one point at 2^15", {{0, 32768000}}, 1000, 32767, 32767},
      {"one point at 2^15, negative samples", {{0, 32768000}}, -1000, -32768, -32768},
      {"flat at the largest volume", {{0, Max}, {500, Max}}, 3, 32767, 32767},
      {"ramp up to the largest volume", {{0, 1000}, {250, Max}}, 1000, 1000, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = MakeRef<TCompositeParams>();
    params->Duration = 1000;
    TCompositeItem* item = params->AddItem(u"level", 0);
    item->Duration = 1000;
    TVolumeParams* envelope = item->GetVolume();
    for (const auto& [ms, volume] : c.points) envelope->Add(ms, volume);
    TRef<TAudioSource> mix = CreateSourceForFile(
        params->SaveToText(), 0, 44100,
        [&](const std::u16string&, double ms) { return MakeRef<Level>(c.level, 4000, ms); });
    ASSERT_TRUE(mix);
    std::vector<std::int16_t> v(44100 / 2 * 2);
    mix->ReadCounted(v.data(), static_cast<std::int32_t>(v.size() * 2));
    EXPECT_EQ(v[0], c.first);
    EXPECT_EQ(v.back(), c.last);
    // Never turned over: every sample keeps the sign of the level and never falls back.
    for (std::size_t i = 2; i < v.size(); ++i)
      ASSERT_TRUE(c.level > 0 ? v[i] >= v[i - 2] && v[i] > 0 : v[i] < 0) << i;
  }
}

// A description may hold so many items, and an envelope so many points: reading stops there.
// Items given late-first and points given last-first still play in time order.
TEST_F(CompositeTest, DescriptionsAreBoundedAndOrderedOnce) {
  const std::int32_t items = MaxCompositeItems + 1, points = MaxEnvelopePoints + 1;
  std::u16string text = std::u16string(CompositeIdentifier) + u"[Main]\\nDuration=20000\\n";
  for (std::int32_t i = 0; i < items; ++i) {
    std::u16string n = IntToText(i);
    text += u"[" + n + u"]\\nFileName=f" + n + u"\\nTimeLine=" + IntToText(items - i) +
            u"\\nDuration=50000\\n" + (i == 0 ? u"FadeCount=1\\n" : u"");
  }
  for (std::int32_t k = 0; k < points; ++k)
    text += u"[Vol_0_0_" + IntToText(k) + u"]\\n0=" + IntToText(points - k) + u"\\n1=" +
            IntToText(k < points - 1 ? 1000 : 0) + u"\\n";

  auto read = MakeRef<TCompositeParams>();
  ASSERT_TRUE(read->LoadFromText(text));
  ASSERT_EQ(read->Count(), MaxCompositeItems);
  EXPECT_EQ(read->Item(MaxCompositeItems - 1)->FileName, u"f" + IntToText(MaxCompositeItems - 1));
  ASSERT_EQ(read->Item(0)->Envelopes->Count(), 1);
  EXPECT_EQ(read->Item(0)->Envelopes->Items[0]->Count(), MaxEnvelopePoints);

  // A text as long as the bound is read; one character more and it is not.
  // Filled with many short values: a single value that long is refused by the INI reader on
  // its own.
  std::u16string head =
      std::u16string(CompositeIdentifier) + u"[Main]\\nDuration=10\\n[0]\\nFileName=a\\n[Pad]";
  for (std::int32_t i = 0; head.size() < MaxDescriptionLength; ++i)
    head += u"\\nP" + IntToText(i) + u"=" + std::u16string(1000, u'a');
  head.resize(MaxDescriptionLength - 2);
  EXPECT_TRUE(read->LoadFromText(head + u"\\n"));
  EXPECT_FALSE(read->LoadFromText(head + u"\\n "));
  EXPECT_EQ(read->Count(), 0);
  EXPECT_FALSE(CreateSourceForFile(head + u"\\n ", 0, 44100, nullptr));

  // The mixer of it: items by start, its envelope by position.
  TRef<TAudioSource> made = CreateSourceForFile(
      text, 0, 44100,
      [](const std::u16string&, double ms) { return MakeRef<Level>(1000, 60000, ms); });
  auto* mix = dynamic_cast<TCompositeAudioSource*>(made.Get());
  ASSERT_TRUE(mix);
  ASSERT_EQ(mix->ItemCount(), MaxCompositeItems);
  for (std::int32_t i = 0; i < mix->ItemCount(); ++i)
    ASSERT_EQ(mix->Item(i)->TimeLine, items - (MaxCompositeItems - 1) + i) << i;
  const TSourceItem* first = mix->Item(MaxCompositeItems - 1);
  EXPECT_EQ(first->FileName, u"f0");
  ASSERT_EQ(first->Envelopes.size(), 1u);
  const auto& kept = first->Envelopes[0]->Points;
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(MaxEnvelopePoints));
  for (std::size_t k = 0; k < kept.size(); ++k)
    ASSERT_EQ(kept[k].Position, OutputAudioFormat().MsToBytes(static_cast<double>(k + 2))) << k;

  // Items that start together keep the order they were added in, also when one is added after
  // the mix began; points given in any order shape the sound alike.
  auto small = MakeRef<TCompositeAudioSource>(5000, 0, 44100);
  small->AddItem(u"b", 1000, 0, 100);
  small->AddItem(u"a", 0, 0, 100);
  small->AddItem(u"c", 1000, 0, 100);
  small->AddItem(u"d", 500, 0, 100);
  std::vector<std::int16_t> block(16384 * 2);
  small->ItemSource = [](const std::u16string&, double ms) { return MakeRef<Level>(0, 60, ms); };
  small->ReadCounted(block.data(), static_cast<std::int32_t>(block.size() * 2));
  small->AddItem(u"e", 1000, 0, 100);
  small->AddItem(u"f", 0, 0, 10000);
  std::u16string order;
  for (std::int32_t i = 0; i < small->ItemCount(); ++i) order += small->Item(i)->FileName;
  EXPECT_EQ(order, u"afdbce");

  std::vector<std::vector<std::int16_t>> heard;
  for (bool reversed : {false, true}) {
    auto one = MakeRef<TCompositeAudioSource>(5000, 0, 44100);
    one->ItemSource = [](const std::u16string&, double ms) {
      return MakeRef<Level>(20000, 4000, ms);
    };
    std::vector<std::pair<float, float>> ramp = {{0, 1.0f}, {100, 0.5f}, {200, 0.5f}, {300, 0}};
    if (reversed) std::reverse(ramp.begin(), ramp.end());
    one->AddItem(u"x", 0, 0, 1000)->AddEnvelope(ramp);
    heard.emplace_back(44100 / 2 * 2);
    one->ReadCounted(heard.back().data(), static_cast<std::int32_t>(heard.back().size() * 2));
  }
  EXPECT_EQ(heard[0], heard[1]);
  EXPECT_EQ(heard[1][0], 20000);
  EXPECT_EQ(heard[1][4410 * 2 + 100], 10000);
  EXPECT_EQ(heard[1][13230 * 2 + 100], 0);
}

// An item that begins before its file's start plays from the file's start; an item whose file
// fails while the mix reads it is dropped and the rest of the mix plays on.
TEST_F(CompositeTest, ItemsStartingBeforeTheirFileOrFailingLeaveTheMixPlaying) {
  kyvtest::TempDir dir;
  std::vector<std::int16_t> samples(44100 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>((i * 37) % 20000 + 100);
  std::string data(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  auto wav = dir / "ramp.wav";
  kyvtest::WriteFileBytes(wav, kyvtest::MakeWav({}, data));

  auto params = MakeRef<TCompositeParams>();
  params->Duration = 2000;
  TCompositeItem* item = params->AddItem(kyvtest::WinName(wav), 0);
  item->BeginTime = -500;
  item->Duration = 1000;
  TRef<TAudioSource> mix = CreateSourceForFile(params->SaveToText(), 0, 44100, nullptr);
  ASSERT_TRUE(mix);
  std::vector<std::int16_t> got(22050 * 2);
  ASSERT_EQ(mix->ReadCounted(got.data(), static_cast<std::int32_t>(got.size() * 2)),
            static_cast<std::int32_t>(got.size() * 2));
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], samples[i]) << i;

  // Beside a steady item, one whose opener throws and one whose file throws while it is read.
  struct Breaking : TAudioSource {
    Breaking() : TAudioSource(OutputAudioFormat(), 4000, 0) {}
    std::int32_t Read(void* buffer, std::int32_t count) override {
      std::memset(buffer, 0x11, static_cast<std::size_t>(count) / 2);
      throw EStreamReadError("damaged file");
    }
  };
  for (const char16_t* bad : {u"opener throws", u"read throws"}) {
    SCOPED_TRACE(std::string(bad, bad + 3));
    auto mixed = MakeRef<TCompositeAudioSource>(5000, 0, 44100);
    mixed->ItemSource = [&](const std::u16string& name, double ms) -> TRef<TAudioSource> {
      if (name == u"opener throws") throw EStreamReadError("no such file");
      if (name == u"read throws") return MakeRef<Breaking>();
      return MakeRef<Level>(1000, 4000, ms);
    };
    mixed->AddItem(u"steady", 0, 0, 4000);
    mixed->AddItem(bad, 0, 0, 4000);
    for (int block = 0; block < 3; ++block) {
      std::vector<std::int16_t> v(16384 * 2, -1);
      ASSERT_EQ(mixed->ReadCounted(v.data(), static_cast<std::int32_t>(v.size() * 2)),
                static_cast<std::int32_t>(v.size() * 2));
      for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], 1000) << block << " " << i;
    }
  }
}

}  // namespace
}  // namespace kyv
