#include "show/model/qxKyvObjectFilters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/documents/qxLocal.h"
#include "core/values/qxColorTypes.h"
#include "show/model/qxKyvObjectMods.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

TIniObject* Block(const TRef<TIniFile>& doc, std::u16string_view name) {
  TIniObject* object = doc->FindObject(name);
  EXPECT_NE(object, nullptr);
  return object;
}

// A colour table: rows of 32-bit entries (B, G, R, A), alpha 0 so that the filters' 255 shows.
struct Table {
  Table(int width, int height) : Width(width), Pixels(static_cast<size_t>(width * height)) {
    for (int y = 0; y < height; ++y)
      Rows.push_back(reinterpret_cast<std::uint8_t*>(&Pixels[y * width]));
  }
  static Table Ramp(int height) {
    Table t(256, height);
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      t.Pixels[i] = {v, v, v, 0};
    }
    return t;
  }
  TFColorA& At(int x, int y) { return Pixels[static_cast<size_t>(y * Width + x)]; }
  int Width;
  std::vector<TFColorA> Pixels;
  std::vector<std::uint8_t*> Rows;
};

TRef<TObjectFilter> FilterFrom(const std::string& kind, const std::string& keys) {
  TRef<TIniFile> doc = ParseIniText("object " + kind + ":Filter\n" + keys + "end\n");
  TRef<TObjectFilter> f = CreateObjectFilter(Block(doc, ByteStrToUnicode(TByteString(kind))));
  // The filter borrows its item; tests that read it afterwards keep their own document.
  if (f) f->Item = nullptr;
  return f;
}

// The ramp value at channel c after the filter, computed on row 0 of a two-row ramp.
std::vector<int> RampAfter(TObjectFilter* filter) {
  Table t = Table::Ramp(2);
  ApplyChainToPixels(filter, t.Rows, 256, 1);
  std::vector<int> out;
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(t.At(c, 0).A, 255);
    EXPECT_EQ(t.At(c, 1), t.At(c, 0)) << "row 0 is copied down";
    out.push_back(t.At(c, 0).R);
    EXPECT_EQ(t.At(c, 0).G, t.At(c, 0).R);
    EXPECT_EQ(t.At(c, 0).B, t.At(c, 0).R);
  }
  return out;
}

TEST(ObjectFilters, RegistryMakesTheSevenFilters) {
  struct Case {
    const char* Name;
    int Kind;
    int Params;
  } cases[] = {
      {"Levels", 2, 3}, {"Colorization", 3, 2},  {"BrightContrast", 2, 2},
      {"HSL", 3, 3},    {"Colorisation2", 3, 2}, {"Colorisation3", 3, 2},
      {"Invert", 2, 0}, {"levels", 2, 3},  // object names compare without case
  };
  for (const Case& c : cases) {
    TRef<TObjectFilter> f = FilterFrom(c.Name, "");
    ASSERT_TRUE(f) << c.Name;
    EXPECT_EQ(f->GetKind(), c.Kind) << c.Name;
    EXPECT_EQ(f->ParamCount(), c.Params) << c.Name;
    TFilterParamInfoArray params;
    f->GetParams(params);
    EXPECT_EQ(static_cast<int>(params.size()), c.Params) << c.Name;
  }
  EXPECT_FALSE(FilterFrom("Sharpen", ""));
  // Without a translation the caption is the registered name.
  EXPECT_EQ(FilterFrom("colorization", "")->Name, u"Colorization");
}

TEST(ObjectFilters, ParameterDescriptors) {
  TRef<TObjectFilter> f = FilterFrom("BrightContrast", "");
  TFilterParamInfoArray params;
  f->GetParams(params);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].Name.View(), "Bright");
  EXPECT_EQ(params[0].Caption, u"Brightness");
  EXPECT_EQ(params[0].Kind, FilterParamInt);
  EXPECT_EQ(params[0].Min, -100);
  EXPECT_EQ(params[0].Max, 100);
  FilterFrom("Levels", "")->GetParams(params);
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[2].Name.View(), "Max");
  EXPECT_EQ(params[2].Default, 255);
  FilterFrom("Colorisation3", "")->GetParams(params);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].Kind, FilterParamColor);
}

// Expected ramps worked out by hand from the coefficient formulas.
TEST(ObjectFilters, PerChannelFilters) {
  auto expect = [](const char* kind, const char* keys, std::vector<std::pair<int, int>> points) {
    TRef<TObjectFilter> f = FilterFrom(kind, keys);
    const std::vector<int> ramp = RampAfter(f.Get());
    for (auto [in, out] : points) EXPECT_EQ(ramp[in], out) << kind << " " << keys << " at " << in;
  };
  // Contrast 0: k = 1, d = bright.
  expect("BrightContrast", "bright=20\n", {{0, 20}, {100, 120}, {235, 255}, {250, 255}});
  expect("BrightContrast", "Bright=-20\n", {{0, 0}, {19, 0}, {100, 80}, {255, 235}});
  // Contrast 100: k = 10000, a hard step between 127 and 128.
  expect("BrightContrast", "Contrast=100\n", {{0, 0}, {127, 0}, {128, 255}, {255, 255}});
  // Out-of-range keys are held at 100.
  expect("BrightContrast", "Contrast=500\n", {{127, 0}, {128, 255}});
  expect("Invert", "", {{0, 255}, {100, 155}, {255, 0}});
  // Defaults give the identity.
  expect("Levels", "", {{0, 0}, {1, 1}, {128, 128}, {254, 254}, {255, 255}});
  // Min = Max: scale 1, so everything above Min is full.
  expect("Levels", "Min=100\nMax=100\n", {{100, 0}, {101, 255}, {255, 255}});
  // Med -100: gamma 10; 255 * (200/255)^10 = 22.46.
  expect("Levels", "Med=-100\n", {{128, 0}, {200, 22}, {230, 90}, {255, 255}});
}

TEST(ObjectFilters, LevelsWithMaxBelowMinGivesNoNaN) {
  // scale = 1 / (100 - 200) is negative. With Med 50 the gamma 1/3 has no real power of a
  // negative base: those entries count as 0.
  TRef<TObjectFilter> fractional = FilterFrom("Levels", "Min=200\nMax=100\nMed=50\n");
  for (int v : RampAfter(fractional.Get())) EXPECT_EQ(v, 0);
  // An integral gamma (Med -60: 160 / 40 = 4) has one: 255 * (-0.5)^4 = 15.9 at 250.
  const std::vector<int> integral =
      RampAfter(FilterFrom("Levels", "Min=200\nMax=100\nMed=-60\n").Get());
  EXPECT_EQ(integral[200], 0);
  EXPECT_EQ(integral[250], 15);
  EXPECT_EQ(integral[255], 23);
}

TEST(ObjectFilters, ColourMixingFilters) {
  struct Case {
    const char* Kind;
    const char* Keys;
    TFColorA In;
    TFColorA Out;  // blue, green, red, alpha
  } cases[] = {
      // Grey tint at full amount gives the luma y = (R*13933 + G*46871 + B*7471) >> 16 = 119.
      {"Colorization", "Color=#808080\n", {50, 100, 200, 9}, {119, 119, 119, 255}},
      {"Colorization", "Color=#808080\nAmount=0\n", {50, 100, 200, 9}, {50, 100, 200, 255}},
      // Amount 50: a = 128, differences truncated toward zero.
      {"Colorization", "Color=#808080\nAmount=50\n", {50, 100, 200, 9}, {84, 109, 160, 255}},
      // Sepia tint 155,130,99, amount 50: t = tint * c >> 8, differences floored.
      {"Colorisation2", "Color=155,130,99\nAmount=50\n", {50, 100, 200, 0}, {34, 75, 160, 255}},
      // t = min(255, tint * c >> 7), differences truncated.
      {"Colorisation3", "Color=155,130,99\nAmount=50\n", {50, 100, 200, 0}, {44, 100, 221, 255}},
      // White doubles less than twice: 255 * c >> 7.
      {"Colorisation3", "Color=#FFFFFF\n", {50, 100, 200, 0}, {99, 199, 255, 255}},
      // Hue 180 shifts H by 128.
      {"HSL", "Hue=180\n", {0, 0, 255, 0}, {255, 252, 1, 255}},
      {"HSL", "Saturation=-100\n", {0, 0, 255, 0}, {128, 128, 128, 255}},
      {"HSL", "Lightness=50\n", {0, 0, 255, 0}, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    TRef<TObjectFilter> f = FilterFrom(c.Kind, c.Keys);
    Table t(1, 2);
    t.At(0, 0) = c.In;
    t.At(0, 1) = c.In;
    ApplyChainToPixels(f.Get(), t.Rows, 1, 2);
    EXPECT_EQ(t.At(0, 0), c.Out) << c.Kind << " " << c.Keys;
    EXPECT_EQ(t.At(0, 1), c.Out) << c.Kind << " " << c.Keys;
  }
}

TEST(ObjectFilters, ChainRunsInBlockOrderAndSkipsDisabled) {
  TRef<TIniFile> doc = ParseIniText(
      "object Invert:Filter\nend\n"
      "object BrightContrast:Filter\nBright=20\nend\n"
      "object HSL:Filter\nHue=90\nDisable=1\nend\n");
  // The key-frame reader links filters in the order read: the head is the last one.
  TRef<TObjectFilter> chain;
  for (std::u16string_view name : {u"Invert", u"BrightContrast", u"HSL"})
    chain = LinkFilter(CreateObjectFilter(Block(doc, name)), chain);
  EXPECT_TRUE(chain->Disabled);
  // Invert first, then +20: 100 -> 155 -> 175 (the other order would give 135).
  const std::vector<int> ramp = RampAfter(chain.Get());
  EXPECT_EQ(ramp[100], 175);
  EXPECT_EQ(ramp[0], 255);
  // The disabled HSL filter takes no part in the kind either.
  EXPECT_EQ(CombinedKind(chain.Get()), 2);
  chain->Disabled = false;
  EXPECT_EQ(CombinedKind(chain.Get()), 3);
  // A disabled mixing filter reports the kind of what follows it.
  chain->Disabled = true;
  EXPECT_EQ(chain->GetKind(), 2);
  EXPECT_EQ(CombinedKind(nullptr), 0);

  // Reversing and detaching.
  chain = ReverseChain(chain);
  EXPECT_EQ(chain->Name, u"Invert");
  TRef<TObjectFilter> tail = DetachNext(chain.Get());
  EXPECT_FALSE(chain->Next);
  EXPECT_EQ(tail->Name, u"BrightContrast");
  EXPECT_EQ(tail->Next->Name, u"HSL");
  ReleaseChain(tail);
  EXPECT_FALSE(tail);
  EXPECT_EQ(LinkFilter(nullptr, chain), chain);
}

TEST(ObjectFilters, ValueModifierAheadOfAColourFilterIsRefused) {
  TRef<TObjectFilter> chain = FilterFrom("Invert", "");
  chain = LinkFilter(MakeRef<TKyvObjectMod>(), chain);
  EXPECT_ANY_THROW(CombinedKind(chain.Get()));
  // Behind the colour filter it only counts as the smaller kind.
  TRef<TObjectFilter> other = LinkFilter(FilterFrom("Invert", ""), MakeRef<TKyvObjectMod>());
  EXPECT_EQ(CombinedKind(other.Get()), 2);
}

TEST(ObjectFilters, IdentityRevisionAndSignature) {
  TRef<TIniFile> doc = ParseIniText(
      "object Levels:Filter\nMin=100\nMax=100\nend\n"
      "object Invert:Filter\nid={A}\n$rev=4\nend\n");
  TIniObject* levels = Block(doc, u"Levels");
  TRef<TObjectFilter> f = CreateObjectFilter(levels);
  // A new filter of an item without id makes one up, a GUID in braces, and leaves the item as
  // it is: loading only reads the show. It fits its own item again, no other.
  const std::string id(f->Id.View());
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(levels->FindItem(u"id"), nullptr);
  EXPECT_EQ(f->Rev, 0);
  TRef<TIniFile> copy = ParseIniText("object Levels:Filter\nMin=100\nMax=100\nend\n");
  EXPECT_FALSE(f->Load(Block(copy, u"Levels")));
  EXPECT_EQ(f->Item, levels);
  EXPECT_EQ(RampAfter(f.Get())[101], 255);

  // A key changed without a new revision is not read again.
  TIniItem::WriteString(levels->FindItem(u"Min"), u"0");
  TIniItem::WriteString(levels->FindItem(u"Max"), u"255");
  EXPECT_TRUE(f->Load(levels));
  EXPECT_EQ(RampAfter(f.Get())[101], 255);
  // Editing through the filter bumps the revision; the next load prepares again.
  EXPECT_EQ(f->SetParamValue(0, u"0"), 0);  // same text: no change
  EXPECT_EQ(f->SetParamValue(2, u"254"), 1);
  EXPECT_EQ(f->Rev, 1);
  EXPECT_EQ(TIniItem::ReadInt64(levels->FindItem(u"$rev"), 0), 1);
  EXPECT_EQ(TIniItem::GetValueBytes(levels->FindItem(u"id")), f->Id);  // an edit writes it
  std::u16string text;
  f->GetParamValue(text, 2);
  EXPECT_EQ(text, u"254");
  EXPECT_TRUE(f->Load(levels));
  EXPECT_EQ(RampAfter(f.Get())[128], 128);  // identity up to 254 now

  // Reuse needs the same id and revision.
  TIniObject* invert = Block(doc, u"Invert");
  TRef<TObjectFilter> g = CreateObjectFilter(invert);
  EXPECT_EQ(g->Id.View(), "{A}");
  EXPECT_EQ(g->Rev, 4);
  EXPECT_FALSE(f->Load(invert));
  EXPECT_EQ(f->Item, levels);  // nothing changed
  TIniItem::WriteInt64(invert->FindItem(u"$rev"), 5);
  EXPECT_FALSE(g->Load(invert));
  EXPECT_FALSE(g->Load(nullptr));

  // Signature: the sum of revisions, empty below 1.
  TRef<TObjectFilter> chain = LinkFilter(g, f);
  EXPECT_EQ(ChainSignature(chain.Get()), u"5");
  f->Rev = -4;
  EXPECT_EQ(ChainSignature(chain.Get()), u"");
  EXPECT_EQ(ChainSignature(nullptr), u"");

  // Revisions at the top of their range neither overflow the signature nor the next revision.
  TRef<TIniFile> top = ParseIniText(
      "object Invert:Filter\nid={B}\n$rev=9223372036854775807\nend\n"
      "object HSL:Filter\nid={C}\n$rev=9223372036854775807\nend\n");
  TRef<TObjectFilter> high =
      LinkFilter(CreateObjectFilter(Block(top, u"Invert")), CreateObjectFilter(Block(top, u"HSL")));
  EXPECT_EQ(ChainSignature(high.Get()), u"9223372036854775807");
  high->BumpRevision();
  EXPECT_EQ(high->Rev, INT64_MIN);
}

TEST(ObjectFilters, ColourisationPresetIsDroppedOnEdit) {
  TRef<TIniFile> doc = ParseIniText(
      "object Colorization:Filter\nColor=#808080\nAmount=100\nPreset=GrayScale\nend\n");
  TIniObject* item = Block(doc, u"Colorization");
  TRef<TObjectFilter> f = CreateObjectFilter(item);
  std::u16string name;
  f->GetDisplayName(name);
  EXPECT_EQ(name, u"Colorization: GrayScale");
  EXPECT_EQ(f->SetParamValue(1, u"100"), 0);
  EXPECT_NE(item->FindItem(u"Preset"), nullptr);
  EXPECT_EQ(f->SetParamValue(1, u"40"), 2);
  EXPECT_EQ(item->FindItem(u"Preset"), nullptr);
  f->GetDisplayName(name);
  EXPECT_EQ(name, u"Colorization");
}

TEST(ObjectFilters, CaptionsFollowTheInterfaceLanguage) {
  struct Hook {
    static void Translate(void*, std::u16string& result, const std::u16string& section,
                          const std::u16string& key, const std::u16string&) {
      if (LanguageName == u"Deutsch" && section == u"Objects") result = u"de:" + key;
    }
  };
  const TTranslationHook savedHook = TranslationHook;
  const std::u16string savedLanguage = LanguageName;
  TranslationHook = &Hook::Translate;
  TFilterParamInfoArray params;
  FilterFrom("HSL", "")->GetParams(params);
  EXPECT_EQ(params[0].Caption, u"Hue");
  LanguageName = u"Deutsch";
  EXPECT_EQ(FilterFrom("HSL", "")->Name, u"de:filter_HSL");
  FilterFrom("HSL", "")->GetParams(params);
  EXPECT_EQ(params[0].Caption, u"de:filteropt_Hue");
  TranslationHook = savedHook;
  LanguageName = savedLanguage;
  FilterFrom("HSL", "")->GetParams(params);
  EXPECT_EQ(params[0].Caption, u"Hue");
}

TEST(ObjectFilters, LongChainsReleaseWithoutDeepRecursion) {
  TRef<TObjectFilter> chain;
  for (int i = 0; i < 200000; ++i) chain = LinkFilter(MakeRef<TKyvObjectMod>(), chain);
  EXPECT_EQ(CombinedKind(chain.Get()), 1);
  EXPECT_EQ(ApplyChainToValue(chain.Get(), 2.5), 2.5);  // no member uses the value
  chain.Reset();
}

}  // namespace
}  // namespace kyv
