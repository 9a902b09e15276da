// Independent probes of the colour filters of key frames: the channel maps of brightness and
// contrast, levels and inversion on a 256-entry ramp, the colour-mixing filters on sample
// colours, chains in block order, disabled filters, chain kinds and signatures. Expected entries
// are worked out by hand from the filters' formulas (the colour-mixing and HSL samples with a
// small script of those formulas, halves rounded to even).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "show/model/qxKyvObjectFilters.h"
#include "show/model/qxKyvObjectProps.h"
#include "tests/show/probes/ModelProbeSupport.h"
#include "tests/support/ShowBuilder.h"

namespace kyv {
namespace {

using KeySetup = std::function<void(kyvtest::ShowBlock& key)>;

// The filter chain of a key frame made by setup; the record and its document stay alive.
struct Chain {
  TRef<TIniFile> Doc;
  TRef<TKyvObjectProps> Props;
  TObjectFilter* Head() const { return Props->KeyFrame(0)->Filters.Get(); }
};

Chain MakeChain(const KeySetup& setup) {
  kyvtest::ShowBuilder show;
  setup(show.AddSlide(5000).Object("Obj", "Image").KeyPoint(0));
  Chain c;
  c.Doc = kyvprobe::ReadShow(show);
  c.Props = MakeRef<TKyvObjectProps>();
  c.Props->Load(kyvprobe::TopObject(c.Doc.Get(), u"Obj"), {5000, 0, 0});
  EXPECT_EQ(c.Props->KeyFrameCount(), 1);
  return c;
}

// A table of rows of width entries (B, G, R, A).
struct Table {
  std::int32_t Width;
  std::vector<std::vector<std::uint8_t>> Data;
  std::vector<std::uint8_t*> Rows;
  Table(std::int32_t width, std::int32_t rows) : Width(width) {
    Data.assign(static_cast<std::size_t>(rows),
                std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 4, 0x5A));
    for (auto& r : Data) Rows.push_back(r.data());
  }
  std::uint8_t* At(int row, int i) { return &Data[row][static_cast<std::size_t>(i) * 4]; }
};

// Row 0: entry x has B = x, G = 255 - x, R = x / 2, A = 0; the other rows hold other bytes.
Table Ramp() {
  Table t(256, 3);
  for (int x = 0; x < 256; ++x) {
    std::uint8_t* p = t.At(0, x);
    p[0] = static_cast<std::uint8_t>(x);
    p[1] = static_cast<std::uint8_t>(255 - x);
    p[2] = static_cast<std::uint8_t>(x / 2);
    p[3] = 0;
  }
  return t;
}

// Applies the chain to the ramp (one computed row) and checks every entry against f per channel,
// alpha 255, and the other rows copied from row 0.
void ExpectChannelMap(const Chain& chain, const std::function<int(int)>& f, const char* what) {
  Table t = Ramp();
  ApplyChainToPixels(chain.Head(), t.Rows, t.Width, 1);
  int failures = 0;
  for (int x = 0; x < 256 && failures < 8; ++x) {
    const std::uint8_t* p = t.At(0, x);
    const int in[3] = {x, 255 - x, x / 2};
    for (int ch = 0; ch < 3; ++ch)
      if (p[ch] != f(in[ch]) && ++failures <= 8)
        ADD_FAILURE() << what << ": entry " << x << " channel " << ch << " input " << in[ch]
                      << " gives " << int(p[ch]) << ", expected " << f(in[ch]);
    EXPECT_EQ(p[3], 255) << what << ": entry " << x;
  }
  EXPECT_EQ(t.Data[1], t.Data[0]) << what;
  EXPECT_EQ(t.Data[2], t.Data[0]) << what;
}

int Clamp(int v) {
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

TEST(FiltersModelProbe, ChannelMaps) {
  struct Case {
    const char* What;
    KeySetup Setup;
    std::function<int(int)> Map;
  };
  const Case cases[] = {
      // Contrast 0: k = tan(pi / 4) = 1 and d = bright: a plain shift.
      {"bright 20",
       [](auto& k) { k.Filter("BrightContrast").Set("bright", 20).Set("contrast", 0); },
       [](int c) { return Clamp(c + 20); }},
      {"bright -30", [](auto& k) { k.Filter("BrightContrast").Set("Bright", -30); },
       [](int c) { return Clamp(c - 30); }},
      // Bright beyond the range is held at 100.
      {"bright 250", [](auto& k) { k.Filter("BrightContrast").Set("Bright", 250); },
       [](int c) { return Clamp(c + 100); }},
      // Contrast 100: k = 10000, d = 20 x 10000 - 9999 x 127.5: 0 up to 107, 255 from 108.
      {"contrast 100",
       [](auto& k) { k.Filter("BrightContrast").Set("Bright", 20).Set("Contrast", 100); },
       [](int c) { return c <= 107 ? 0 : 255; }},
      {"contrast 100, bright 0", [](auto& k) { k.Filter("BrightContrast").Set("Contrast", 100); },
       [](int c) { return c <= 127 ? 0 : 255; }},
      // Contrast -100: the single angle lies just above pi / 2, its tangent is negative, k = 0,
      // d = 127.5: every entry 127.
      {"contrast -100", [](auto& k) { k.Filter("BrightContrast").Set("Contrast", -100); },
       [](int) { return 127; }},
      {"invert", [](auto& k) { k.Filter("Invert"); }, [](int c) { return 255 - c; }},
      // Min = Max: scale 1, gamma 1: 255 x (c - 100) clamped.
      {"levels min = max", [](auto& k) { k.Filter("Levels").Set("Min", 100).Set("Max", 100); },
       [](int c) { return c <= 100 ? 0 : 255; }},
      // 255 x (c - 50) / 150, truncated.
      {"levels 50..200", [](auto& k) { k.Filter("Levels").Set("Min", 50).Set("Max", 200); },
       [](int c) { return c <= 50    ? 0
                          : c >= 200 ? 255
                                     : (255 * (c - 50)) / 150; }},
      // Max below Min: a negative base under gamma 1/3 has no real power; it counts as 0.
      {"levels max below min",
       [](auto& k) { k.Filter("Levels").Set("Min", 200).Set("Max", 100).Set("Med", 50); },
       [](int) { return 0; }},
      {"levels defaults", [](auto& k) { k.Filter("Levels"); }, [](int c) { return c; }},
  };
  for (const Case& c : cases) {
    Chain chain = MakeChain(c.Setup);
    ASSERT_NE(chain.Head(), nullptr) << c.What;
    ExpectChannelMap(chain, c.Map, c.What);
  }
}

TEST(FiltersModelProbe, LevelsMedMinus100IsGamma10) {
  // 255 x (c / 255)^10, truncated: 180 -> 7.83, 200 -> 22.46, 230 -> 90.87, 250 -> 209.19.
  Chain chain = MakeChain([](auto& k) { k.Filter("Levels").Set("Med", -100); });
  Table t = Ramp();
  ApplyChainToPixels(chain.Head(), t.Rows, t.Width, 1);
  const std::pair<int, int> samples[] = {{0, 0},    {100, 0},   {180, 7},  {200, 22},
                                         {230, 90}, {250, 209}, {255, 255}};
  for (auto [in, out] : samples) EXPECT_EQ(t.At(0, in)[0], out) << in;
}

using Rgb = std::array<int, 3>;  // B, G, R
const Rgb Samples[] = {{0, 0, 0},     {255, 255, 255}, {10, 200, 90},
                       {128, 64, 32}, {37, 150, 230},  {200, 100, 250}};

void ExpectColors(const KeySetup& setup, const Rgb (&expected)[6], const char* what) {
  Chain chain = MakeChain(setup);
  ASSERT_NE(chain.Head(), nullptr) << what;
  Table t(6, 1);
  for (int i = 0; i < 6; ++i)
    for (int ch = 0; ch < 3; ++ch) t.At(0, i)[ch] = static_cast<std::uint8_t>(Samples[i][ch]);
  ApplyChainToPixels(chain.Head(), t.Rows, t.Width, 1);
  for (int i = 0; i < 6; ++i) {
    const std::uint8_t* p = t.At(0, i);
    EXPECT_EQ((Rgb{p[0], p[1], p[2]}), expected[i]) << what << ": sample " << i;
    EXPECT_EQ(p[3], 255) << what << ": sample " << i;
  }
}

TEST(FiltersModelProbe, ColourMixingFilters) {
  struct Case {
    const char* What;
    KeySetup Setup;
    Rgb Expected[6];
  };
  const Case cases[] = {
      {"colorization amount 0",
       [](auto& k) { k.Filter("Colorization").Set("Color", "#FF8000").Set("Amount", 0); },
       {{0, 0, 0}, {255, 255, 255}, {10, 200, 90}, {128, 64, 32}, {37, 150, 230}, {200, 100, 250}}},
      // Grey tint at full amount: every channel the luma (R x 13933 + G x 46871 + B x 7471) >> 16.
      {"colorization grey",
       [](auto& k) { k.Filter("Colorization").Set("Color", "#808080").Set("Amount", 100); },
       {{0, 0, 0},
        {255, 255, 255},
        {163, 163, 163},
        {67, 67, 67},
        {160, 160, 160},
        {147, 147, 147}}},
      // Tint R 255, G 128, B 0 at half amount (a = 128).
      {"colorization orange 50",
       [](auto& k) { k.Filter("Colorization").Set("Color", "#FF8000").Set("Amount", 50); },
       {{0, 0, 0}, {128, 255, 255}, {5, 182, 207}, {64, 65, 82}, {19, 155, 255}, {100, 123, 255}}},
      {"multiply orange 50",
       [](auto& k) { k.Filter("Colorisation2").Set("Color", "#FF8000").Set("Amount", 50); },
       {{0, 0, 0}, {127, 191, 254}, {5, 150, 89}, {64, 48, 31}, {18, 112, 229}, {100, 75, 249}}},
      {"double multiply orange 75",
       [](auto& k) { k.Filter("Colorisation3").Set("Color", "#FF8000").Set("Amount", 75); },
       {{0, 0, 0}, {64, 255, 255}, {3, 200, 156}, {32, 64, 55}, {10, 150, 248}, {50, 100, 253}}},
      // Hue 180 moves H by 128 on the 0..255 scale; greys have no hue and stay.
      {"hsl hue 180",
       [](auto& k) { k.Filter("HSL").Set("Hue", 180); },
       {{0, 0, 0},
        {255, 255, 255},
        {200, 10, 122},
        {32, 95, 128},
        {230, 115, 38},
        {150, 250, 100}}},
      // The identity round trip loses what H, S and L rounding loses.
      {"hsl zero",
       [](auto& k) { k.Filter("HSL"); },
       {{0, 0, 0}, {255, 255, 255}, {10, 200, 90}, {128, 64, 32}, {38, 151, 230}, {199, 100, 250}}},
      // Saturation -100: S 0, every channel L.
      {"hsl grey",
       [](auto& k) { k.Filter("HSL").Set("Saturation", -100); },
       {{0, 0, 0},
        {255, 255, 255},
        {105, 105, 105},
        {80, 80, 80},
        {134, 134, 134},
        {175, 175, 175}}},
      // Hue -90 (-64), saturation 30 (+77), lightness -20 (-51).
      {"hsl mixed",
       [](auto& k) { k.Filter("HSL").Set("Hue", -90).Set("Saturation", 30).Set("Lightness", -20); },
       {{0, 0, 0}, {219, 189, 205}, {0, 8, 108}, {11, 55, 3}, {148, 0, 166}, {248, 41, 0}}},
  };
  for (const Case& c : cases) ExpectColors(c.Setup, c.Expected, c.What);
}

TEST(FiltersModelProbe, ChainsRunInBlockOrderAndSkipDisabled) {
  struct Case {
    const char* What;
    KeySetup Setup;
    std::function<int(int)> Map;
  };
  const Case cases[] = {
      // Brighten first, then invert: 255 - min(255, c + 20).
      {"bright then invert",
       [](auto& k) {
         k.Filter("BrightContrast").Set("Bright", 20);
         k.Filter("Invert");
       },
       [](int c) { return 255 - Clamp(c + 20); }},
      {"invert then bright",
       [](auto& k) {
         k.Filter("Invert");
         k.Filter("BrightContrast").Set("Bright", 20);
       },
       [](int c) { return Clamp(255 - c + 20); }},
      {"disabled invert",
       [](auto& k) {
         k.Filter("Invert").Set("Disable", true);
         k.Filter("BrightContrast").Set("Bright", 20);
       },
       [](int c) { return Clamp(c + 20); }},
      {"disabled last",
       [](auto& k) {
         k.Filter("BrightContrast").Set("Bright", 20);
         k.Filter("Levels").Set("Min", 100).Set("Max", 100).Set("Disable", true);
       },
       [](int c) { return Clamp(c + 20); }},
      // Filter block names are matched without case; an unknown name makes no filter.
      {"names without case",
       [](auto& k) {
         k.Filter("invert");
         k.Filter("Sharpen");
       },
       [](int c) { return 255 - c; }},
  };
  for (const Case& c : cases) ExpectChannelMap(MakeChain(c.Setup), c.Map, c.What);
}

TEST(FiltersModelProbe, KindsAndSignatures) {
  struct Case {
    const char* What;
    KeySetup Setup;
    std::int32_t Kind;
    const char16_t* Signature;
  };
  const Case cases[] = {
      {"none", [](auto&) {}, 0, u""},
      {"channel", [](auto& k) { k.Filter("Invert").Set("$rev", 3); }, 2, u"3"},
      {"mixed",
       [](auto& k) {
         k.Filter("Levels").Set("$rev", 3);
         k.Filter("HSL").Set("$rev", 4);
       },
       3, u"7"},
      {"mixed first",
       [](auto& k) {
         k.Filter("Colorisation2");
         k.Filter("Invert");
       },
       3, u""},
      // A disabled colour-mixing filter does not raise the kind.
      {"disabled mixed",
       [](auto& k) {
         k.Filter("HSL").Set("Disable", true);
         k.Filter("Levels").Set("$rev", 12);
       },
       2, u"12"},
      {"disabled colorization",
       [](auto& k) {
         k.Filter("Invert");
         k.Filter("Colorization").Set("Disable", true);
       },
       2, u""},
  };
  for (const Case& c : cases) {
    Chain chain = MakeChain(c.Setup);
    EXPECT_EQ(CombinedKind(chain.Head()), c.Kind) << c.What;
    EXPECT_EQ(ChainSignature(chain.Head()), std::u16string(c.Signature)) << c.What;
  }
}

TEST(FiltersModelProbe, ParameterDescriptors) {
  struct Param {
    const char* Key;
    const char16_t* Caption;
    std::uint8_t Kind;
    double Min, Max, Default;
  };
  struct Case {
    const char* Filter;
    std::vector<Param> Params;
  };
  const std::vector<Param> colour = {{"Color", u"Color", FilterParamColor, 0, 100, 0},
                                     {"Amount", u"Amount", FilterParamInt, 0, 100, 100}};
  const Case cases[] = {
      {"BrightContrast",
       {{"Bright", u"Brightness", FilterParamInt, -100, 100, 0},
        {"Contrast", u"Contrast", FilterParamInt, -100, 100, 0}}},
      {"Levels",
       {{"Min", u"Min", FilterParamInt, 0, 255, 0},
        {"Med", u"Med", FilterParamInt, -100, 100, 0},
        {"Max", u"Max", FilterParamInt, 0, 255, 255}}},
      {"Colorization", colour},
      {"Colorisation2", colour},
      {"Colorisation3", colour},
      {"HSL",
       {{"Hue", u"Hue", FilterParamInt, -180, 180, 0},
        {"Saturation", u"Saturation", FilterParamInt, -100, 100, 0},
        {"Lightness", u"Lightness", FilterParamInt, -100, 100, 0}}},
      {"Invert", {}},
  };
  for (const Case& c : cases) {
    Chain chain = MakeChain([&](auto& k) { k.Filter(c.Filter); });
    TObjectFilter* f = chain.Head();
    ASSERT_NE(f, nullptr) << c.Filter;
    EXPECT_EQ(f->ParamCount(), static_cast<std::int32_t>(c.Params.size())) << c.Filter;
    TFilterParamInfoArray params;
    f->GetParams(params);
    ASSERT_EQ(params.size(), c.Params.size()) << c.Filter;
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param& e = c.Params[i];
      EXPECT_EQ(params[i].Name.ToString(), e.Key) << c.Filter << " " << i;
      EXPECT_EQ(params[i].Caption, std::u16string(e.Caption)) << c.Filter << " " << i;
      EXPECT_EQ(params[i].Kind, e.Kind) << c.Filter << " " << i;
      EXPECT_EQ(params[i].Min, e.Min) << c.Filter << " " << i;
      EXPECT_EQ(params[i].Max, e.Max) << c.Filter << " " << i;
      EXPECT_EQ(params[i].Default, e.Default) << c.Filter << " " << i;
    }
  }
}

TEST(FiltersModelProbe, IdentityRevisionsAndEdits) {
  auto doc = kyvprobe::ReadText(
      "[F]\n"
      "object hsl:Filter\nHue=10\nend\n"
      "object BrightContrast:Filter\nid={0A}\n$rev=2\nBright=5\nend\n"
      "object Colorization:Filter\nid={0B}\nPreset=Sepia\nColor=155,130,99\nAmount=40\nend\n"
      "object Sharpen:Filter\nend\n");
  TIniSection* section = doc->FindSection(u"F");
  // A new filter gets an id in braces; its block is only read.
  TIniObject* hslItem = section->FindObject(u"hsl");
  TRef<TObjectFilter> hsl = CreateObjectFilter(hslItem);
  ASSERT_NE(hsl.Get(), nullptr);
  const std::string id = hsl->Id.ToString();
  EXPECT_EQ(id.size(), 38u) << id;
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(id.back(), '}');
  EXPECT_EQ(hslItem->FindItem(u"id"), nullptr);
  EXPECT_EQ(hsl->Name, u"HSL");
  EXPECT_EQ(hsl->GetKind(), FilterKindMixed);
  EXPECT_EQ(CreateObjectFilter(section->FindObject(u"Sharpen")).Get(), nullptr);

  // Reuse only for the same id and revision.
  TIniObject* bcItem = section->FindObject(u"BrightContrast");
  TRef<TObjectFilter> bc = CreateObjectFilter(bcItem);
  ASSERT_NE(bc.Get(), nullptr);
  EXPECT_EQ(bc->Rev, 2);
  EXPECT_TRUE(bc->Load(bcItem));
  EXPECT_FALSE(bc->Load(hslItem));
  EXPECT_EQ(bc->Item, bcItem);
  bcItem->WriteString(u"$rev", u"3");
  EXPECT_FALSE(bc->Load(bcItem));
  EXPECT_EQ(bc->Rev, 2);
  bcItem->WriteString(u"$rev", u"2");

  // Edits write only changed text and bump the revision.
  std::u16string text;
  bc->GetParamValue(text, 0);
  EXPECT_EQ(text, u"5");
  EXPECT_EQ(bc->SetParamValue(0, u"5"), 0);
  EXPECT_EQ(bc->Rev, 2);
  EXPECT_EQ(bc->SetParamValue(0, u"-7"), 1);
  EXPECT_EQ(bc->Rev, 3);
  EXPECT_EQ(bcItem->ReadString(u"Bright"), u"-7");
  EXPECT_EQ(bcItem->ReadString(u"$rev"), u"3");
  bc->BumpRevision();
  EXPECT_EQ(bc->Rev, 4);
  EXPECT_EQ(bcItem->ReadString(u"$rev"), u"4");

  // Colourisation names its preset, and an edit drops it.
  TIniObject* colItem = section->FindObject(u"Colorization");
  TRef<TObjectFilter> col = CreateObjectFilter(colItem);
  ASSERT_NE(col.Get(), nullptr);
  std::u16string name;
  col->GetDisplayName(name);
  EXPECT_EQ(name, u"Colorization: Sepia");
  EXPECT_EQ(col->SetParamValue(1, u"60"), 2);
  EXPECT_EQ(colItem->FindItem(u"Preset"), nullptr);
  col->GetDisplayName(name);
  EXPECT_EQ(name, u"Colorization");
}

TEST(FiltersModelProbe, DisabledMixingFilterReportsWhatFollows) {
  // Blocks Invert, then HSL: the chain is HSL -> Invert.
  Chain on = MakeChain([](auto& k) {
    k.Filter("Invert");
    k.Filter("HSL");
  });
  EXPECT_EQ(on.Head()->GetKind(), FilterKindMixed);
  Chain off = MakeChain([](auto& k) {
    k.Filter("Invert");
    k.Filter("HSL").Set("Disable", true);
  });
  EXPECT_EQ(off.Head()->GetKind(), FilterKindChannel);
}

}  // namespace
}  // namespace kyv
