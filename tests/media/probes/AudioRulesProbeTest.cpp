// Independent checks of the audio rules against values worked out by hand: the format
// arithmetic, block reading, the WAV header walk, the two built-in converters, the volume scale,
// the older envelope text, the description reader and the composite mixer's placement, sums and
// fades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "media/audio/qxAudioSource.h"
#include "media/audio/qxCompositeAudioSource.h"
#include "media/audio/qxCompositeClasses.h"
#include "media/audio/qxMusic.h"
#include "media/audio/winWaveOut.h"
#include "tests/media/audio/AudioTestSupport.h"

namespace kyv {
namespace {

class AudioRulesProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartMedia(); }
};

TAudioFormat Pcm(std::int32_t rate, std::int32_t bits, std::int32_t channels) {
  TAudioFormat f;
  f.SampleRate = rate;
  f.BitsPerSample = bits;
  f.Kind = TAudioFormat::KindSigned;
  f.Channels = channels;
  f.ChannelMask = channels == 1 ? MonoMask : StereoMask;
  return f;
}

// 16-bit samples given in advance, as a file of that format would deliver them.
class Samples : public TAudioSource {
 public:
  Samples(const TAudioFormat& format, std::vector<std::int16_t> data)
      : TAudioSource(format, format.BytesToMs(static_cast<std::int64_t>(data.size()) * 2), 0),
        FData(std::move(data)) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    std::int64_t left = static_cast<std::int64_t>(FData.size()) * 2 - FRead;
    std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(count, left));
    std::memcpy(buffer, reinterpret_cast<const std::uint8_t*>(FData.data()) + FRead,
                static_cast<std::size_t>(n));
    FRead += n;
    return n;
  }

 private:
  std::vector<std::int16_t> FData;
  std::int64_t FRead = 0;
};

std::vector<std::int16_t> Drain(TAudioSource& source, std::size_t limit = 1u << 22) {
  std::vector<std::int16_t> out;
  std::int16_t chunk[1500];
  while (out.size() < limit) {
    std::int32_t n = source.ReadCounted(chunk, sizeof chunk);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n / 2);
  }
  return out;
}

TEST_F(AudioRulesProbe, FormatArithmetic) {
  // Ties round to even: 0.5, 1.5 and 2.5 frames at 8000 Hz.
  TAudioFormat mono8k = Pcm(8000, 16, 1);
  EXPECT_EQ(mono8k.MsToBytes(0.0625), 0);
  EXPECT_EQ(mono8k.MsToBytes(0.1875), 4);
  EXPECT_EQ(mono8k.MsToBytes(0.3125), 4);
  TAudioFormat out = OutputAudioFormat();
  EXPECT_EQ(out.SampleRate, 44100);
  EXPECT_EQ(out.BitsPerSample, 16);
  EXPECT_EQ(out.Kind, 1);
  EXPECT_EQ(out.Channels, 2);
  EXPECT_EQ(out.ChannelMask, 3u);
  EXPECT_EQ(out.MsToBytes(2500), 441000);
  EXPECT_DOUBLE_EQ(out.BytesToMs(7), 1000.0 / 44100);  // whole frames only
  EXPECT_DOUBLE_EQ(out.BytesToMs(3), 0.0);

  struct Size {
    std::int32_t channels, bits, frame;
  };
  for (Size s : {Size{1, 12, 2}, Size{3, 8, 3}, Size{2, 24, 6}, Size{1, 1, 1}, Size{6, 16, 12}}) {
    TAudioFormat f = Pcm(44100, s.bits, s.channels);
    EXPECT_EQ(f.FrameSize(), s.frame) << s.channels << "x" << s.bits;
  }
  EXPECT_EQ(ChannelsFromMask(0x1FFFFFF), 25);
  EXPECT_EQ(ChannelsFromMask(1u << 25), 0);
  EXPECT_EQ(ChannelsFromMask(0x80000003u), 2);

  TAudioFormat a = Pcm(44100, 16, 2), b = a;
  b.Channels = 7;  // the count is not compared
  EXPECT_TRUE(SameAudioFormat(a, b));
  b = a;
  b.ChannelMask = 0x30;
  EXPECT_FALSE(SameAudioFormat(a, b));
  b = a;
  b.Kind = 3;
  EXPECT_FALSE(SameAudioFormat(a, b));
}

// Blocks of 300 bytes; notes the position each block is made at.
class Blocks : public TBlockAudioSource {
 public:
  Blocks(double startMs, int blocks)
      : TBlockAudioSource(Pcm(1000, 8, 1), 10000, startMs), FLeft(blocks), FBlock(300, 7) {}
  std::vector<std::int64_t> Seen;

 protected:
  std::int32_t ReadBlock(const std::uint8_t*& block) override {
    Seen.push_back(Position);
    if (FLeft-- <= 0) return 0;
    block = FBlock.data();
    return 300;
  }

 private:
  int FLeft;
  std::vector<std::uint8_t> FBlock;
};

TEST_F(AudioRulesProbe, BlockReadingSeesTheBlockPosition) {
  auto s = MakeRef<Blocks>(50, 5);  // 1 byte a frame at 1000 Hz: starts at byte 50
  std::vector<std::uint8_t> buf(2000);
  EXPECT_EQ(s->Read(buf.data(), 1000), 1000);
  EXPECT_EQ(s->Seen, (std::vector<std::int64_t>{50, 350, 650, 950}));
  EXPECT_EQ(s->Position, 50);  // Read alone does not move it
  s->Seen.clear();
  // 200 bytes are left of the fourth block; the fifth is made after them.
  EXPECT_EQ(s->ReadCounted(buf.data(), 500), 500);
  EXPECT_EQ(s->Seen, (std::vector<std::int64_t>{250}));
  EXPECT_EQ(s->Position, 550);
  s->Seen.clear();
  // The fifth block was the last.
  EXPECT_EQ(s->ReadCounted(buf.data(), 1000), 0);
  EXPECT_EQ(s->Position, 550);
}

// --- WAV

std::string Le(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

struct Wav {
  const char* magic = "RIFF";
  std::uint16_t tag = 1, channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
  std::uint32_t fmtSize = 16;
  std::string before;          // chunks between fmt and data
  std::string data = "abcd";   // the sample bytes
  std::int64_t dataSize = -1;  // the size written (-1: the true one)
  std::string after;
};

std::string Build(const Wav& w) {
  std::string fmt = Le(w.tag, 2) + Le(w.channels, 2) + Le(w.rate, 4) +
                    Le(w.rate * w.channels * w.bits / 8, 4) + Le(w.channels * w.bits / 8, 2) +
                    Le(w.bits, 2);
  fmt.resize(w.fmtSize, '\0');
  std::uint32_t size = w.dataSize < 0 ? static_cast<std::uint32_t>(w.data.size())
                                      : static_cast<std::uint32_t>(w.dataSize);
  std::string body =
      "WAVEfmt " + Le(w.fmtSize, 4) + fmt + w.before + "data" + Le(size, 4) + w.data + w.after;
  return w.magic + Le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

TRef<TStream> Stream(const std::string& bytes, std::int64_t position = 0) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteData(bytes.data(), static_cast<std::int32_t>(bytes.size()),
               static_cast<std::int32_t>(bytes.size()));
  s->SetPosition(position);
  return s;
}

TEST_F(AudioRulesProbe, WavHeaderWalk) {
  const std::string list = "LIST" + Le(10, 4) + "INFOabcdef";
  struct Case {
    const char* name;
    Wav wav;
    std::string prefix;  // bytes before the RIFF form; parsing starts after them
    std::int32_t tag;    // 0: refused
    std::int64_t offset, size;
    std::uint32_t mask;
  };
  Wav fmt18, fmt40, listBefore, listAfter, mono8, three, past, zeroData, floatTag, extensible, rifx;
  rifx.magic = "RIFX";
  fmt18.fmtSize = 18;
  fmt40.fmtSize = 40;
  listBefore.before = list;
  listAfter.after = list;
  mono8.channels = 1;
  mono8.bits = 8;
  three.channels = 3;
  past.dataSize = 5;
  zeroData.data.clear();
  floatTag.tag = 3;
  floatTag.bits = 32;
  extensible.tag = 0xFFFE;
  extensible.fmtSize = 40;
  const Case cases[] = {
      {"plain", Wav{}, "", 1, 44, 4, 3},
      {"fmt 18", fmt18, "", 1, 46, 4, 3},
      {"fmt 40", fmt40, "", 1, 68, 4, 3},
      {"LIST before data", listBefore, "", 1, 62, 4, 3},
      {"LIST after data", listAfter, "", 1, 44, 4, 3},
      {"8-bit mono", mono8, "", 1, 44, 4, 4},
      {"after 7 other bytes", Wav{}, "0123456", 1, 51, 4, 3},
      {"empty data chunk", zeroData, "", 1, 44, 0, 3},
      {"float tag answered", floatTag, "", 3, 44, 4, 3},
      {"extensible tag answered", extensible, "", 0xFFFE, 68, 4, 3},
      {"three channels", three, "", 0, 0, 0, 0},
      {"data past the end", past, "", 0, 0, 0, 0},
      {"not RIFF", rifx, "X", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t p = static_cast<std::int64_t>(c.prefix.size());
    TRef<TStream> s = Stream(c.prefix + Build(c.wav), p);
    TWavInfo info;
    EXPECT_EQ(ParseWavHeader(s.Get(), info), c.tag);
    if (c.tag == 0) {
      EXPECT_EQ(s->GetPosition(), p);
      continue;
    }
    EXPECT_EQ(info.DataOffset, c.offset);
    EXPECT_EQ(info.DataSize, c.size);
    EXPECT_EQ(s->GetPosition(), c.offset);  // left after the data chunk's size field
    EXPECT_EQ(info.Format.SampleRate, static_cast<std::int32_t>(c.wav.rate));
    EXPECT_EQ(info.Format.BitsPerSample, c.wav.bits);
    EXPECT_EQ(info.Format.Channels, c.wav.channels);
    EXPECT_EQ(info.Format.ChannelMask, c.mask);
    EXPECT_EQ(info.Format.Kind, 1);  // whatever the width
  }
  // The stream must be longer than 36 bytes past the start: a bare RIFF + fmt form is not one.
  std::string bare = Build(Wav{}).substr(0, 36);
  TWavInfo info;
  TRef<TStream> s = Stream(bare);
  EXPECT_EQ(ParseWavHeader(s.Get(), info), 0);
  EXPECT_EQ(s->GetPosition(), 0);
}

TEST_F(AudioRulesProbe, WavSourceStartsAtItsStartTime) {
  // 1000 Hz mono: a frame a millisecond, frames 0..7 hold 10, 11, ... 17.
  Wav w;
  w.channels = 1;
  w.rate = 1000;
  w.data.clear();
  for (int i = 0; i < 8; ++i) w.data += Le(10 + i, 2);
  TRef<TAudioSource> s = CreateAudioDecoder(Stream(Build(w)).Get(), u"t.wav", false, 3);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->Duration, 8);
  EXPECT_EQ(s->TotalBytes, 16);
  EXPECT_EQ(s->Position, 6);
  EXPECT_EQ(Drain(*s), (std::vector<std::int16_t>{13, 14, 15, 16, 17}));
  EXPECT_EQ(s->Position, 16);
}

// --- converters

TEST_F(AudioRulesProbe, ResamplerBlocks) {
  struct Case {
    std::int32_t from, to, in, out;
  };
  const Case cases[] = {{22050, 44100, 512, 1024},  {48000, 44100, 1120, 1029},
                        {8000, 44100, 240, 1323},   {11025, 44100, 256, 1024},
                        {44100, 22050, 2048, 1024}, {44100, 48000, 1029, 1120},
                        {32000, 44100, 960, 1323},  {96000, 44100, 2240, 1029}};
  for (const Case& c : cases) {
    auto r = MakeRef<TAudioResampler>(
        MakeRef<Samples>(Pcm(c.from, 16, 2), std::vector<std::int16_t>(8, 0)), c.to);
    EXPECT_EQ(r->InputBlockFrames(), c.in) << c.from << "->" << c.to;
    EXPECT_EQ(r->OutputBlockFrames(), c.out) << c.from << "->" << c.to;
    EXPECT_EQ(r->Format.SampleRate, c.to);
  }
}

TEST_F(AudioRulesProbe, ResamplerValues) {
  // 22050 -> 44100 mono, a falling ramp -3 per frame over 600 frames. step = 511 x 256 / 1023:
  // output 1 sits half-way between frames 0 and 1 (-1.5 truncates to -1), output 2 on frame 1,
  // output 3 half-way between frames 1 and 2 (-3 + -1), the block's last output on its last input.
  std::vector<std::int16_t> ramp(600);
  for (int i = 0; i < 600; ++i) ramp[i] = static_cast<std::int16_t>(-3 * i);
  auto up = MakeRef<TAudioResampler>(MakeRef<Samples>(Pcm(22050, 16, 1), ramp), 44100);
  std::vector<std::int16_t> v = Drain(*up);
  // 512 frames make 1024; the last 88 (176 of 1024 bytes) make (176 x 2048 + 1023) div 1024
  // = 352 bytes.
  ASSERT_EQ(v.size(), 1024u + 176u);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], -1);
  EXPECT_EQ(v[2], -3);
  EXPECT_EQ(v[3], -4);
  EXPECT_EQ(v[1023], -3 * 511);
  EXPECT_EQ(v[1024], -3 * 512);

  // 48000 -> 44100 stereo, left 25 x frame, right its negative. step = 1119 x 256 / 1028:
  // output 1 at 279 (frame 1 + 23/256), output 2 at 557 (frame 2 + 45/256).
  std::vector<std::int16_t> lr;
  for (int i = 0; i < 1120; ++i) {
    lr.push_back(static_cast<std::int16_t>(25 * i));
    lr.push_back(static_cast<std::int16_t>(-25 * i));
  }
  auto down = MakeRef<TAudioResampler>(MakeRef<Samples>(Pcm(48000, 16, 2), lr), 44100);
  v = Drain(*down);
  ASSERT_EQ(v.size(), 2u * 1029);
  EXPECT_EQ(v[2], 27);
  EXPECT_EQ(v[3], -27);
  EXPECT_EQ(v[4], 54);
  EXPECT_EQ(v[5], -54);
  EXPECT_EQ(v[2 * 1028], 25 * 1119);
  EXPECT_EQ(v[2 * 1028 + 1], -25 * 1119);
}

TEST_F(AudioRulesProbe, ConverterChain) {
  TAudioFormat target = OutputAudioFormat();
  struct Case {
    const char* name;
    TAudioFormat format;
    bool made;
  };
  const Case cases[] = {
      {"same", Pcm(44100, 16, 2), true},       {"mono", Pcm(44100, 16, 1), true},
      {"mono 22050", Pcm(22050, 16, 1), true}, {"stereo 48000", Pcm(48000, 16, 2), true},
      {"8-bit mono", Pcm(44100, 8, 1), false}, {"24-bit 48000", Pcm(48000, 24, 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TAudioSource> in = MakeRef<Samples>(c.format, std::vector<std::int16_t>{1, -2, 3, -4});
    TAudioSource* raw = in.Get();
    TRef<TAudioSource> out = MakeCompatibleSource(in, target);
    ASSERT_EQ(static_cast<bool>(out), c.made);
    if (!out) continue;
    EXPECT_TRUE(SameAudioFormat(out->Format, target));
    EXPECT_EQ(out->Format.Channels, 2);
    if (std::string(c.name) == "same") {
      EXPECT_EQ(out.Get(), raw);
    }
    if (std::string(c.name) == "mono") {
      ASSERT_NE(dynamic_cast<TMono2StereoResampler*>(out.Get()), nullptr);
      EXPECT_EQ(Drain(*out), (std::vector<std::int16_t>{1, 1, -2, -2, 3, 3, -4, -4}));
    }
    if (std::string(c.name) == "mono 22050") {  // resampled as mono, then doubled
      EXPECT_NE(dynamic_cast<TMono2StereoResampler*>(out.Get()), nullptr);
    }
  }
}

TEST_F(AudioRulesProbe, DumbSourceWritesNothing) {
  auto dumb = MakeRef<TDumbSource>(OutputAudioFormat(), 0, 0);
  std::vector<std::uint8_t> buf(64, 0x55);
  EXPECT_EQ(dumb->ReadCounted(buf.data(), 64), 64);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0x55), 64);
  EXPECT_EQ(dumb->Position, 64);
}

// --- volume scale and error names

TEST_F(AudioRulesProbe, VolumeScale) {
  struct ToH {
    float linear;
    std::int32_t hundredths;
  };
  for (ToH c : {ToH{1, 0}, ToH{0.5f, -600}, ToH{0.25f, -1200}, ToH{0.00001f, -9966}, ToH{0, -10000},
                ToH{0.1f, -1993}, ToH{0.75f, -249}, ToH{0.3f, -1042}, ToH{2, 0}, ToH{-1, -10000}})
    EXPECT_EQ(LinearToHundredths(c.linear), c.hundredths) << c.linear;
  struct ToL {
    std::int32_t hundredths;
    double linear;
  };
  for (ToL c : {ToL{-1200, 0.25}, ToL{-10000, 0}, ToL{-20000, 0}, ToL{5, 1}, ToL{0, 1},
                ToL{-600, 0.5}, ToL{-300, 0.70710678}, ToL{-9999, 9.6235459e-6}})
    EXPECT_NEAR(HundredthsToLinear(c.hundredths), c.linear, c.linear * 1e-5 + 1e-9) << c.hundredths;

  struct Name {
    std::uint32_t code;
    std::u16string text;
  };
  for (const Name& n :
       {Name{0x80070057, u"DSERR_INVALIDPARAM"}, Name{0x88780032, u"DSERR_INVALIDCALL"},
        Name{0x88780046, u"DSERR_PRIOLEVELNEEDED"}, Name{0x88780096, u"DSERR_BUFFERLOST"},
        Name{0x1234abcd, u"Unknown DSERR_ERROR = $1234ABCD"},
        Name{0x8878000a, u"Unknown DSERR_ERROR = $8878000A"}})
    EXPECT_EQ(DSErrorText(static_cast<win::HRESULT>(n.code)), n.text);
}

// --- the older envelope text

TEST_F(AudioRulesProbe, OlderEnvelopeText) {
  using Points = std::vector<std::pair<std::int32_t, std::int32_t>>;
  struct Case {
    const char16_t* text;
    std::int32_t origin, duration;
    Points points;
  };
  const Case cases[] = {
      {u"0:65536,44100:32768", 0, 5000, {{0, 1000}, {1000, 500}}},
      {u"0:65536,441000:0", 0, 5000, {{0, 1000}, {5000, 500}}},
      {u"0:65536,0:65536,0:32768", 0, 5000, {{0, 1000}, {1, 1000}, {2, 500}}},
      {u"44100:65536,88200:0", 500, 5000, {{500, 1000}, {1500, 0}}},
      {u"44100:65536", 2000, 5000, {{-1000, 1000}}},
      {u"441000:32768", 0, 5000, {{5000, 500}}},
      {u"0:65536,132300:0", 0, 1000, {{0, 1000}, {1000, 667}}},
      {u"0:65536,441000:0,0:65536", 0, 5000, {{0, 1000}, {5000, 500}}},
      {u"x:65536,nocolon,22050:y", 0, 5000, {{0, 1000}, {500, 0}}},
      {u"22:98,23:99", 0, 5000, {{0, 1}, {1, 2}}},
      {u"", 0, 5000, {}},
  };
  for (const Case& c : cases) {
    auto item = MakeRef<TCompositeItem>();
    item->Duration = c.duration;
    item->ParseVolumeText(c.text, c.origin);
    Points got;
    ASSERT_LE(item->Envelopes->Count(), 1);
    if (item->Envelopes->Count() == 1)
      for (const auto& p : item->Envelopes->Items[0]->Items)
        got.push_back({p->Position, p->Volume});
    EXPECT_EQ(got, c.points) << "case " << (&c - cases);
  }
}

// --- the description reader

TEST_F(AudioRulesProbe, DescriptionReading) {
  auto write = [](std::int32_t duration, const std::vector<std::u16string>& names,
                  std::int32_t secondFades, bool mainVolume) {
    auto p = MakeRef<TCompositeParams>();
    p->Duration = duration;
    for (const auto& n : names) {
      TCompositeItem* item = p->AddItem(n, 100);
      item->Duration = 1000;
    }
    if (p->Count() > 1)
      for (int i = 0; i < secondFades; ++i) p->Item(1)->GetVolume();
    TVolumeParams* env = p->Item(0)->GetVolume();
    env->Add(0, 1000);
    env->Add(100, -1);  // the envelope ends at the first point without a volume
    env->Add(200, 500);
    if (mainVolume) p->GetMainVolume()->Add(0, 250);
    return p->SaveToText();
  };
  struct Case {
    const char* name;
    std::u16string text;
    bool loads;
    std::int32_t items;
  };
  const Case cases[] = {
      {"three items", write(3000, {u"a", u"b", u"c"}, 0, false), true, 3},
      {"an empty name ends the list", write(3000, {u"a", u"", u"c"}, 0, false), true, 1},
      {"10000 envelopes", write(3000, {u"a", u"b"}, 10000, false), true, 2},
      {"10001 envelopes end the list", write(3000, {u"a", u"b", u"c"}, 10001, false), true, 1},
      {"duration 0 reads the items", write(0, {u"a"}, 0, false), false, 1},
      {"no identifier", write(3000, {u"a"}, 0, false).substr(1), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = MakeRef<TCompositeParams>();
    EXPECT_EQ(p->LoadFromText(c.text), c.loads);
    ASSERT_EQ(p->Count(), c.items);
    if (c.items == 0) continue;
    ASSERT_EQ(p->Item(0)->Envelopes->Count(), 1);
    ASSERT_EQ(p->Item(0)->Envelopes->Items[0]->Count(), 1);
    EXPECT_EQ(p->Item(0)->Envelopes->Items[0]->Items[0]->Volume, 1000);
    EXPECT_EQ(p->MainVolume, nullptr);
  }
  auto p = MakeRef<TCompositeParams>();
  ASSERT_TRUE(p->LoadFromText(write(3000, {u"a"}, 0, true)));
  ASSERT_TRUE(p->MainVolume);
  ASSERT_EQ(p->MainVolume->Count(), 1);
  EXPECT_EQ(p->MainVolume->Items[0]->Items[0]->Volume, 250);
  // The main volume does not reach the mix: only items are played.
  EXPECT_FALSE(IsCompositeDescription(u""));
  EXPECT_FALSE(IsCompositeDescription(std::u16string(CompositeIdentifier).substr(0, 35)));
}

// --- the composite mixer

// A file of constant left and right samples, durationMs long, opened at startMs.
class Level : public TAudioSource {
 public:
  Level(std::int16_t left, std::int16_t right, double durationMs, double startMs)
      : TAudioSource(OutputAudioFormat(), durationMs, startMs), FLeft(left), FRight(right) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    std::int64_t n = std::min<std::int64_t>(count / 4, (TotalBytes - Position) / 4);
    auto* s = static_cast<std::int16_t*>(buffer);
    for (std::int64_t i = 0; i < n; ++i) {
      s[2 * i] = FLeft;
      s[2 * i + 1] = FRight;
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(n, 0) * 4);
  }

 private:
  std::int16_t FLeft, FRight;
};

struct Opener {
  std::vector<std::pair<std::u16string, double>> Opened;
  // Names: "L,R" levels of a 60 s file, "L,R,ms" of a shorter one, "missing" none.
  TItemSourceMethod Method() {
    return [this](const std::u16string& name, double ms) -> TRef<TAudioSource> {
      Opened.push_back({name, ms});
      if (name == u"missing") return nullptr;
      std::string s(name.begin(), name.end());
      int l = 0, r = 0, d = 60000;
      std::sscanf(s.c_str(), "%d,%d,%d", &l, &r, &d);
      return MakeRef<Level>(static_cast<std::int16_t>(l), static_cast<std::int16_t>(r), d, ms);
    };
  }
};

// A mix at 44100 Hz whose items open through an Opener. Not movable: the opener is captured.
struct Mixer {
  Mixer(double durationMs, double positionMs)
      : mix(MakeRef<TCompositeAudioSource>(durationMs, positionMs, 44100)) {
    mix->ItemSource = opener.Method();
  }
  Mixer(const Mixer&) = delete;
  Opener opener;
  TRef<TCompositeAudioSource> mix;
};

std::vector<std::int16_t> Frames(TAudioSource& mix, std::size_t frames) {
  std::vector<std::int16_t> v(frames * 2);
  std::size_t done = 0;
  while (done < v.size()) {
    std::int32_t want = static_cast<std::int32_t>(std::min<std::size_t>(v.size() - done, 30000));
    std::int32_t n = mix.ReadCounted(v.data() + done, want * 2);
    EXPECT_EQ(n, want * 2);  // the mix never ends
    if (n <= 0) break;
    done += static_cast<std::size_t>(n / 2);
  }
  return v;
}

// (g x s) / 65536 truncated toward zero, g = round(gain x 65536).
std::int16_t Scaled(double gain, int s) {
  long long g = std::llround(gain * 65536);
  long long v = g * s / 65536;
  return static_cast<std::int16_t>(std::clamp<long long>(v, -32768, 32767));
}

// Every one of the first frames of v is (left, right) scaled by gain(frame), within 1.
template <class Gain>
void ExpectShape(const std::vector<std::int16_t>& v, std::size_t frames, Gain gain, int left,
                 int right) {
  for (std::size_t f = 0; f < frames; ++f) {
    double g = gain(f);
    ASSERT_NEAR(v[2 * f], Scaled(g, left), 1) << f;
    ASSERT_NEAR(v[2 * f + 1], Scaled(g, right), 1) << f;
  }
}

TEST_F(AudioRulesProbe, MixerSumsThenClamps) {
  struct Case {
    const char* name;
    std::vector<std::u16string> items;
    std::int16_t left, right;
  };
  const Case cases[] = {
      {"two clip", {u"30000,-30000", u"30000,-30000"}, 32767, -32768},
      {"clamped once, at the end",
       {u"30000,-30000", u"30000,-30000", u"-30000,30000"},
       30000,
       -30000},
      {"a missing item between",
       {u"20000,-20000", u"missing", u"20000,5", u"-30000,7"},
       10000,
       -20000 + 12},
      {"one item as it is", {u"-7,7"}, -7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer m(10000, 0);
    auto& mix = m.mix;
    for (const auto& name : c.items) ASSERT_NE(mix->AddItem(name, 0, 0, 5000), nullptr);
    std::vector<std::int16_t> v = Frames(*mix, 20000);  // across the first block's end
    for (std::size_t f : {0u, 16383u, 16384u, 19999u}) {
      EXPECT_EQ(v[2 * f], c.left) << f;
      EXPECT_EQ(v[2 * f + 1], c.right) << f;
    }
  }
}

TEST_F(AudioRulesProbe, MixerPlacementAndFades) {
  struct Case {
    const char* name;
    double mixMs, startMs;  // the mix's duration and where it starts
    const char16_t* file;   // "left,right[,ms]" (60 s without ms)
    double timeline, begin, duration;
    double openedAt;  // the file position the item opens at
    std::size_t frames;
    std::function<double(std::size_t)> gain;  // of frame f of the mix
  };
  const Case cases[] = {
      {"placed at 1000 ms for 100 ms, cut inside its file: frames 44100 .. 48509, the last "
       "10 ms (from frame 44100 + 3969) ramping to 0",
       10000, 0, u"20000,-20001", 1000, 0, 100, 0, 50000,
       [](std::size_t f) {
         if (f < 44100 || f >= 48510) return 0.0;
         std::size_t k = f - 44100;
         return k < 3969 ? 1.0 : 1.0 - (k - 3969) * 4.0 / 1764;
       }},
      {"outlasting its 300 ms file: full level to the file's end, no fade", 10000, 0,
       u"20000,-20001,300", 0, 0, 500, 0, 14000,
       [](std::size_t f) { return f < 13230 ? 1.0 : 0.0; }},
      {"the mix starts at 5000 ms inside an item placed at 3000 ms, 1000 ms into its file: "
       "opened at 3000 ms, fading in over 441 frames",
       20000, 5000, u"20000,-20001", 3000, 1000, 10000, 3000, 1000,
       [](std::size_t f) { return f < 441 ? f / 441.0 : 1.0; }},
      {"12 ms begun 100 ms into its file: fades of 6 ms (265 frames up, 264 down), 529 frames",
       1000, 0, u"20000,-20001,1000", 0, 100, 12, 100, 600,
       [](std::size_t f) { return f < 265   ? f / 265.0
                                  : f < 529 ? 1.0 - (f - 265) / 264.0
                                            : 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer m(c.mixMs, c.startMs);
    ASSERT_TRUE(m.mix->AddItem(c.file, c.timeline, c.begin, c.duration));
    std::vector<std::int16_t> v = Frames(*m.mix, c.frames);
    ASSERT_EQ(m.opener.Opened.size(), 1u);
    EXPECT_DOUBLE_EQ(m.opener.Opened[0].second, c.openedAt);
    ExpectShape(v, c.frames, c.gain, 20000, -20001);
  }
}

TEST_F(AudioRulesProbe, MixerEnvelopes) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::pair<float, float>>> envelopes;
    std::int16_t left, right;  // frame 0
  };
  const Case cases[] = {
      {"halves, truncating toward zero", {{{0, 0.5f}}}, 5000, -5000},
      {"two envelopes multiply", {{{0, 0.5f}}, {{0, 0.5f}}}, 2500, -2500},
      {"a gain above one clamps", {{{0, 2.0f}}}, 20002, -20002},
      {"a gain of one leaves it", {{{0, 1.0f}}}, 10001, -10001},
      {"before the first point: its gain", {{{1000, 0.25f}, {2000, 1.0f}}}, 2500, -2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer m(10000, 0);
    auto& mix = m.mix;
    TSourceItem* item = mix->AddItem(
        std::string(c.name) == "a gain above one clamps" ? u"20001,-20001" : u"10001,-10001", 0, 0,
        5000);
    for (const auto& e : c.envelopes) item->AddEnvelope(e);
    std::vector<std::int16_t> v = Frames(*mix, 4);
    EXPECT_EQ(v[0], std::string(c.name) == "a gain above one clamps" ? 32767 : c.left);
    EXPECT_EQ(v[1], std::string(c.name) == "a gain above one clamps" ? -32768 : c.right);
  }
  {
    // A ramp between (1000 ms, 0.25) and (2000 ms, 1): at 1500 ms the gain is 0.625.
    Mixer m(10000, 0);
    auto& mix = m.mix;
    mix->AddItem(u"10001,-10001", 0, 0, 5000)->AddEnvelope({{1000, 0.25f}, {2000, 1.0f}});
    std::vector<std::int16_t> v = Frames(*mix, 90000);
    EXPECT_NEAR(v[2 * 66150], Scaled(0.625, 10001), 1);
    EXPECT_NEAR(v[2 * 66150 + 1], Scaled(0.625, -10001), 1);
    EXPECT_EQ(v[2 * 88200], 10001);
    EXPECT_EQ(v[2 * 44099], Scaled(0.25, 10001));
  }
}

TEST_F(AudioRulesProbe, MixerBuilder) {
  auto p = MakeRef<TCompositeParams>();
  p->Duration = 4000;
  TCompositeItem* a = p->AddItem(u"1000,-1000", 0);
  a->Duration = 3000;
  TVolumeParams* env = a->GetVolume();
  env->Add(0, 500);
  a->GetVolume();  // an envelope without points adds nothing
  TCompositeItem* b = p->AddItem(u"50,60", 1000);
  b->Duration = 500;  // over before a mix that starts at 2000 ms
  p->GetMainVolume()->Add(0, 100);
  std::u16string text = p->SaveToText();
  Opener opener;
  EXPECT_FALSE(CreateSourceForFile(text, 4000, 44100, opener.Method()));
  EXPECT_FALSE(CreateSourceForFile(u"a.wav", 0, 44100, opener.Method()));
  TRef<TAudioSource> mix = CreateSourceForFile(text, 2000, 44100, opener.Method());
  ASSERT_TRUE(mix);
  auto* composite = dynamic_cast<TCompositeAudioSource*>(mix.Get());
  ASSERT_NE(composite, nullptr);
  EXPECT_EQ(composite->ItemCount(), 1);
  ASSERT_EQ(composite->Item(0)->Envelopes.size(), 1u);
  EXPECT_DOUBLE_EQ(mix->Duration, 4000);
  EXPECT_EQ(mix->Position, 352800);
  // Halved by its own envelope, the main volume not applied; 10 ms fade-in from 2000 ms.
  std::vector<std::int16_t> v = Frames(*mix, 1000);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[2 * 500], 500);
  EXPECT_EQ(v[2 * 500 + 1], -500);
}

// --- the output buffer's fade

namespace fade {

TRef<TDSWaveOutBuf> FilledBuffer() {
  TRef<TWaveOutBuf> b = GetWaveOutDevice()->CreateBuffer(OutputAudioFormat(), 352800);
  TRef<TDSWaveOutBuf> buffer(static_cast<TDSWaveOutBuf*>(b.Get()));
  if (!buffer) return buffer;
  buffer->FillCallback = [](std::uint8_t* data, std::int32_t, std::int32_t count) {
    auto* s = reinterpret_cast<std::int16_t*>(data);
    for (std::int32_t i = 0; i < count / 2; ++i) s[i] = i % 2 ? -16000 : 16000;
    return count;
  };
  return buffer;
}

// The queued samples from the byte at, in play order (both regions of the ring).
std::vector<std::int16_t> Queued(TDSWaveOutBuf& buffer, win::DWORD at, win::DWORD count) {
  void *p1 = nullptr, *p2 = nullptr;
  win::DWORD n1 = 0, n2 = 0;
  std::vector<std::int16_t> out;
  if (buffer.SoundBuffer()->Lock(at, count, &p1, &n1, &p2, &n2, 0) != win::DS_OK) return out;
  out.resize((n1 + n2) / 2);
  std::memcpy(out.data(), p1, n1);
  if (p2) std::memcpy(out.data() + n1 / 2, p2, n2);
  buffer.SoundBuffer()->Unlock(p1, n1, p2, n2);
  return out;
}

// Sample i of a fade whose gain falls by step per sample from 2^30.
std::int16_t Faded(std::int64_t step, std::int64_t i) {
  std::int64_t g = (std::int64_t{1} << 30) - i * step;
  std::int64_t s = i % 2 ? -16000 : 16000;
  return g <= 0 ? 0 : static_cast<std::int16_t>((g >> 16) * s / 0x4000);
}

}  // namespace fade

TEST_F(AudioRulesProbe, FadeOfQueuedSamples) {
  ASSERT_TRUE(GetWaveOutDevice());
  kyvtest::VirtualClock clock;
  {
    // 7 ms: the gain falls by 2000 x 2^30 div (7 x 44100 x 4) = 1739134 a sample and is gone
    // after sample 617; the fade ends 7 x 44100 x 4 div 1000 = 1234 bytes on.
    auto buffer = fade::FilledBuffer();
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(buffer->PushData());
    EXPECT_EQ(buffer->FadeOut(7), 1234);
    std::vector<std::int16_t> s = fade::Queued(*buffer, 0, 352796);
    ASSERT_EQ(s.size(), 352796u / 2);
    for (std::int64_t i = 0; i < 700; ++i) ASSERT_EQ(s[i], fade::Faded(1739134, i)) << i;
    EXPECT_EQ(s[617], -9);  // -9.76 truncated toward zero
    EXPECT_EQ(s[616], 36);
    for (std::size_t i = 618; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << i;
  }
  {
    // After one second of play the queued sound wraps around the ring's end; a 1500 ms fade
    // (step 2000 x 2^30 div (1500 x 176400) = 8115) runs on across the wrap.
    auto buffer = fade::FilledBuffer();
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(buffer->PushData());
    buffer->Start();
    clock.Advance(1000);
    EXPECT_EQ(buffer->GetPosition(), 176400);
    EXPECT_EQ(buffer->FadeOut(1500), 176400 + 264600);
    std::vector<std::int16_t> s = fade::Queued(*buffer, 176400, 352796);
    ASSERT_EQ(s.size(), 352796u / 2);
    for (std::int64_t i : {0, 1, 88199, 88200, 88201, 132300, 132301})
      EXPECT_EQ(s[i], fade::Faded(8115, i)) << i;
    EXPECT_EQ(s[88200], 5333);
    for (std::size_t i = 132310; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << i;
    buffer->Stop();
  }
}

// --- volumes reaching the device

bool WorkerFinished(TWaveOutChannel* channel) {
  channel->Acquire();
  bool finished = channel->State() == TActiveMonitor::StateFinished;
  channel->Unlock();
  return finished;
}

TEST_F(AudioRulesProbe, SilenceIsAppliedAsTheQuietestVolume) {
  // A channel turned fully down hands the device 0.00001 (-9966), never -10000.
  ASSERT_TRUE(GetWaveOutDevice());
  kyvtest::VirtualClock clock;
  auto channel = MakeRef<TWaveOutChannel>(GetWaveOutDevice(), OutputAudioFormat(),
                                          MakeRef<TDumbSource>(OutputAudioFormat(), 0, 0));
  channel->WaitStarted();
  ASSERT_TRUE(channel->Buffer());
  win::IDirectSoundBuffer* sound = static_cast<TDSWaveOutBuf*>(channel->Buffer())->SoundBuffer();
  channel->SetVolume(0);
  channel->SetPlaying(true);
  win::LONG h = 1;
  EXPECT_TRUE(kyvtest::WaitUntil([&] {
    clock.Advance(5);
    return sound->GetVolume(&h) == win::DS_OK && h == -9966;
  })) << h;
  channel->Stop(1);
  EXPECT_TRUE(kyvtest::WaitUntil([&] {
    clock.Advance(5);
    return WorkerFinished(channel.Get());
  }));
}

TEST_F(AudioRulesProbe, ChannelVolumeTimesMasterVolume) {
  // 0.5 x 0.5 = 0.25: -1200 hundredths, 10^(-1200 / 2000) of the level at the device.
  kyvtest::VirtualClock clock;
  std::string pcm;
  for (int i = 0; i < 44100; ++i) pcm += Le(16000, 2) + Le(static_cast<std::uint16_t>(-16000), 2);
  Wav w;
  w.data = pcm;
  const std::string file = Build(w);
  TRef<TMusicPlayer> made = AudioPlayerFactory();
  ASSERT_TRUE(made && made->HasDevice());
  made->StreamOpen = [&](TMusicPlayer*, const std::u16string& name) -> TRef<TStream> {
    return name == u"level.wav" ? Stream(file) : nullptr;
  };
  win::dsound::StartNullCapture();
  TRef<TChannel> channel = made->OpenChannel(u"level.wav", 0);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetDuration(), 1000);
  channel->SetVolume(0.5f);
  made->SetMasterVolume(0.5f);
  ASSERT_TRUE(channel->Play(10));
  ASSERT_TRUE(win::dsound::WaitNullDevicePolls(1, 1, 5000));
  kyvtest::VirtualClock::Settle(1);
  clock.Run(300, 20);
  std::vector<std::int16_t> heard = win::dsound::TakeNullCapture();
  ASSERT_GE(heard.size(), 2u * 13000);
  const double level = 16000 * std::pow(10.0, -1200 / 2000.0);
  for (std::size_t f = 0; f < 13000; ++f) {
    ASSERT_NEAR(heard[2 * f], level, 2) << f;
    ASSERT_NEAR(heard[2 * f + 1], -level, 2) << f;
  }
  channel.Reset();
  made.Reset();
  EXPECT_TRUE(kyvtest::WaitUntil([&] {
    clock.Advance(5);
    return win::dsound::NullPlayingCount() == 0;
  }));
}

TEST_F(AudioRulesProbe, PlayerRateReplacesTheDeviceRate) {
  auto player = MakeRef<TAudioPlayer>(22050);
  ASSERT_TRUE(player->HasDevice());
  EXPECT_EQ(player->Format().SampleRate, 22050);
  EXPECT_EQ(player->Format().Channels, 2);
  EXPECT_EQ(MakeRef<TAudioPlayer>(0)->Format().SampleRate, 44100);
}

TEST_F(AudioRulesProbe, NestedDescriptionsAndItemsAtTheirEnd) {
  // A one-second WAV of 16000 / -16000. The inner description plays it whole; the outer one
  // places the inner at 500 ms, and adds the file begun at its very end (nothing to play).
  std::string pcm;
  for (int i = 0; i < 44100; ++i) pcm += Le(16000, 2) + Le(static_cast<std::uint16_t>(-16000), 2);
  Wav w;
  w.data = pcm;
  const std::string file = Build(w);
  auto player = MakeRef<TAudioPlayer>(0);
  ASSERT_TRUE(player->HasDevice());
  player->StreamOpen = [&](TMusicPlayer*, const std::u16string& name) -> TRef<TStream> {
    return name == u"level.wav" ? Stream(file) : nullptr;
  };
  auto inner = MakeRef<TCompositeParams>();
  inner->Duration = 1000;
  inner->AddItem(u"level.wav", 0)->Duration = 1000;
  // Nesting reaches the mixer through the item opener (a description's text form cannot carry
  // another one: its blocks split at every identifier).
  auto mix = MakeRef<TCompositeAudioSource>(3000, 0, 44100);
  mix->ItemSource = [&](const std::u16string& n, double ms) { return player->CreateSource(n, ms); };
  ASSERT_TRUE(mix->AddItem(inner->SaveToText(), 500, 0, 2000));
  ASSERT_TRUE(mix->AddItem(u"level.wav", 0, 1000, 2000));
  ASSERT_TRUE(mix);
  std::vector<std::int16_t> v = Frames(*mix, 80000);
  for (std::size_t f = 0; f < 80000; ++f) {
    bool in = f >= 22050 && f < 66150;  // 500 ms .. 1500 ms, no fades: both end with the file
    ASSERT_EQ(v[2 * f], in ? 16000 : 0) << f;
    ASSERT_EQ(v[2 * f + 1], in ? -16000 : 0) << f;
  }
}

TEST_F(AudioRulesProbe, ClockHoldsWhileTheOffsetIsLowered) {
  // Locked at 2001 ms, then the device stalls: 20 ms later the clock leads the device by 20 ms,
  // so each reading lowers the offset by 1 until the lead is below 10 ms. The tick time then
  // reads earlier than the last value returned, which is answered again: the clock holds.
  kyvtest::VirtualClock clock;
  TRef<TMusicPlayer> player = AudioPlayerFactory();
  auto* audio = static_cast<TAudioPlayer*>(player.Get());
  ASSERT_TRUE(audio && audio->HasDevice());
  EXPECT_EQ(player->GetClock(), 0);
  ASSERT_TRUE(win::dsound::WaitNullDevicePolls(1, 1, 5000));
  kyvtest::HeldLooks held;
  ASSERT_TRUE(held.Look());
  auto move = [&](std::uint32_t ms) {
    clock.Advance(ms);
    return held.Look();
  };
  ASSERT_TRUE(move(1000));
  EXPECT_EQ(player->GetClock(), 1000);
  ASSERT_TRUE(move(1001));
  EXPECT_EQ(player->GetClock(), 2001);
  ASSERT_EQ(audio->ClockState(), TAudioPlayer::ClockLocked);
  win::dsound::SetNullDeviceSkew(-1000000);
  ASSERT_TRUE(move(20));
  const double offset0 = audio->ClockOffset();
  std::vector<double> got;
  std::vector<double> offsets;
  for (int i = 0; i < 30; ++i) {
    got.push_back(player->GetClock());
    offsets.push_back(audio->ClockOffset());
  }
  for (double v : got) EXPECT_EQ(v, 2021);
  // 20 ms (give or take the device's whole-ms rounding) lowered to below 10: 10 to 12 steps.
  EXPECT_LE(offsets.back() - offset0, -10);
  EXPECT_GE(offsets.back() - offset0, -12);
  EXPECT_EQ(offsets[20], offsets.back());
  win::dsound::SetNullDeviceSkew(0);
  held.Release();
  player.Reset();
  EXPECT_TRUE(kyvtest::WaitUntil([&] {
    clock.Advance(5);
    return win::dsound::NullPlayingCount() == 0;
  }));
}

}  // namespace
}  // namespace kyv
