#include "show/model/qxKyvObjectMods.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

// The owner's side: answers group progress (time flag) and parameter values from two tables and
// records what it was asked.
struct Owner {
  std::vector<std::pair<std::string, double>> Progress{{"Pos", 0.25}, {"Rot", 0.75}};
  std::vector<std::pair<std::string, double>> Params{{"Opacity", 40}, {"Light", 3}};
  std::vector<std::string> Asked;

  TRef<TCalcFunc> Resolve(const TByteString& text, std::int32_t start, std::int32_t length,
                          bool time) {
    const std::string name(
        text.View().substr(static_cast<size_t>(start), static_cast<size_t>(length)));
    Asked.push_back((time ? "time:" : "value:") + name);
    for (const auto& [key, value] : time ? Progress : Params)
      if (key == name) return MakeConstFunction(name, value);
    return {};
  }
};

struct ModCase {
  const char* Keys;  // lines of the block
  double In;
  double Out;
};

class ObjectMods : public ::testing::Test {
 protected:
  TRef<TKyvObjectMod> Make(const std::string& keys, bool withOwner = true) {
    Docs.push_back(ParseIniText("object Mod:Mod\n" + keys + "end\n"));
    TRef<TKyvObjectMod> mod = MakeRef<TKyvObjectMod>();
    mod->UsesValue = true;
    if (withOwner) mod->Resolver = TModNameResolver::Bind<Owner, &Owner::Resolve>(&Own);
    mod->Load(Docs.back()->FindObject(u"Mod"));
    return mod;
  }
  Owner Own;
  std::vector<TRef<TIniFile>> Docs;
};

TEST_F(ObjectMods, FormulasOverTheIncomingValue) {
  const ModCase cases[] = {
      {"dst=Pos.X\nfn=value*2\n", 21, 42},
      {"dst=Pos.X\nfn=VALUE - 1\n", 5, 4},
      // Named keys are constants read when compiling.
      {"dst=Opacity\nfn=value+Offset\nOffset=5\n", 10, 15},
      {"dst=Opacity\nfn=value+offset\nOFFSET=2.5\n", 10, 12.5},
      {"dst=Opacity\nfn=value+Empty\nEmpty=\n", 10, 10},  // unreadable key: 0
      // "t" is the progress of the destination's group, "Name.t" of the group named.
      {"dst=Pos.X\nfn=t*100\n", 0, 25},
      {"dst=Pos\nfn=t*100\n", 0, 25},
      {"dst=Pos.X\nfn=Rot.t*100\n", 0, 75},
      {"dst=Pos.X\nfn=Rot.T*100\n", 0, 75},
      // Other names are the owner's parameters.
      {"dst=Pos.X\nfn=value+Opacity\n", 1, 41},
      // A name ending in t that is no progress goes through the keys, then the owner.
      {"dst=Pos.X\nfn=Light*2\n", 0, 6},
      {"dst=Pos.X\nfn=Light*2\nLight=4\n", 0, 8},
      // Built-ins come first, even before a key of that name.
      {"dst=Pos.X\nfn=Pi\nPi=3\n", 0, 3.141592653589793},
      // Refused or failing formulas give 0 whatever comes in.
      {"dst=Pos.X\nfn=Unknown+1\n", 7, 0},
      {"dst=Pos.X\nfn=(value\n", 7, 0},
      {"dst=\nfn=value\n", 7, 0},
      {"dst=Pos.X\n", 7, 0},
      {"dst=Pos.X\nfn=Rot.t+Scale.t\n", 7, 0},  // Scale has no progress
  };
  for (const ModCase& c : cases) {
    TRef<TKyvObjectMod> mod = Make(c.Keys);
    EXPECT_DOUBLE_EQ(mod->TransformValue(c.In), c.Out) << c.Keys;
  }
}

TEST_F(ObjectMods, ResolverIsAskedWithTheDestinationGroup) {
  Make("dst=Pos.Y\nfn=t+Rot.t+Opacity+Pos.X\nPos.X=1\n");
  EXPECT_EQ(Own.Asked, (std::vector<std::string>{"time:Pos", "time:Rot", "value:Opacity"}));
  // Without an owner only built-ins, "value" and keys resolve.
  TRef<TKyvObjectMod> lone = Make("dst=Pos.X\nfn=t\n", false);
  EXPECT_EQ(lone->TransformValue(3), 0);
  EXPECT_EQ(Make("dst=Pos.X\nfn=value*k\nk=3\n", false)->TransformValue(2), 6);
}

TEST_F(ObjectMods, FormulaLengthLimit) {
  // 256 bytes are compiled, 257 are refused and the parameter becomes 0 (the padding sits inside
  // the formula, where the value reader keeps it).
  auto formula = [](std::size_t bytes) { return "value" + std::string(bytes - 7, ' ') + "*2"; };
  EXPECT_EQ(Make("dst=Pos.X\nfn=" + formula(256) + "\n")->TransformValue(4), 8);
  EXPECT_EQ(Make("dst=Pos.X\nfn=" + formula(257) + "\n")->TransformValue(4), 0);
}

TEST_F(ObjectMods, KeysAreReadAtCompileTimeUntilTheRevisionChanges) {
  TRef<TKyvObjectMod> mod = Make("dst=Opacity\nfn=value+Offset\nOffset=5\n");
  TIniObject* item = mod->Item;
  TIniItem::WriteString(item->FindItem(u"Offset"), u"7");
  EXPECT_TRUE(mod->Load(item));
  EXPECT_EQ(mod->TransformValue(0), 5);
  mod->BumpRevision();
  EXPECT_TRUE(mod->Load(item));
  EXPECT_EQ(mod->TransformValue(0), 7);
}

TEST_F(ObjectMods, ChainsRunTailFirstAndSkipDisabled) {
  TRef<TKyvObjectMod> doubler = Make("dst=Pos.X\nfn=value*2\n");
  TRef<TKyvObjectMod> plusOne = Make("dst=Pos.X\nfn=value+1\n");
  TRef<TKyvObjectMod> tenfold = Make("dst=Pos.X\nfn=value*10\n");
  // Read in that order: the doubler is at the tail and runs first.
  TRef<TObjectFilter> chain = LinkFilter(doubler, nullptr);
  chain = LinkFilter(plusOne, chain);
  chain = LinkFilter(tenfold, chain);
  EXPECT_EQ(ApplyChainToValue(chain.Get(), 3.0), 70.0);
  EXPECT_EQ(ApplyChainToValue(chain.Get(), 3.0f), 70.0f);
  plusOne->Disabled = true;
  EXPECT_EQ(ApplyChainToValue(chain.Get(), 3.0), 60.0);
  tenfold->UsesValue = false;
  EXPECT_EQ(ApplyChainToValue(chain.Get(), 3.0), 6.0);
  ApplyChainIndexed(chain.Get(), 0, 0.5);  // no modifier acts on a whole group
  EXPECT_EQ(ApplyChainToValue(nullptr, 3.0), 3.0);
  // A disabled block is read as such.
  EXPECT_TRUE(Make("dst=Pos.X\nfn=value*2\nDisable=1\n")->Disabled);
}

TEST_F(ObjectMods, GroupEntriesAreNotCompiled) {
  TRef<TKyvObjectMod> mod = MakeRef<TKyvObjectMod>();
  mod->UsesIndexed = true;
  Docs.push_back(ParseIniText("object Mod:Mod\ndst=Pos.\nfn=smooth\nend\n"));
  EXPECT_TRUE(mod->Load(Docs.back()->FindObject(u"Mod")));
  EXPECT_TRUE(mod->Prepare());
  EXPECT_EQ(mod->Program.Count(), 0);
}

TEST_F(ObjectMods, SplineGraphIsAvailable) {
  // Control points (0, 0) and (1, 1) make the straight line y = x.
  TRef<TKyvObjectMod> mod = Make("dst=Pos.X\nfn=QSplineGraph(value, 0, 0, 1, 1)\n");
  EXPECT_NEAR(mod->TransformValue(0.25), 0.25, 0.01);
  EXPECT_NEAR(mod->TransformValue(0.8), 0.8, 0.01);
}

TEST_F(ObjectMods, ParameterDescriptorsFromPInfo) {
  TRef<TKyvObjectMod> mod = Make(
      "dst=Pos.X\nfn=value*Gain\nGain=2\nPreset=Presets#Wave\npcount=4\n"
      "pinfo0=name: Gain factor; id: Gain; type: Float; range: -10, 10, 2\n"
      "pinfo1=name: Kind; type: Weird\n"
      "pinfo2=garbage\n"
      "pinfo3=name: Tint; id: Tint; type: Color\n");
  ASSERT_EQ(mod->ParamCount(), 2);
  TFilterParamInfoArray params;
  mod->GetParams(params);
  EXPECT_EQ(params[0].Caption, u"Gain factor");
  EXPECT_EQ(params[0].Name.View(), "Gain");
  EXPECT_EQ(params[0].Kind, FilterParamFloat);
  EXPECT_EQ(params[0].Min, -10);
  EXPECT_EQ(params[0].Max, 10);
  EXPECT_EQ(params[0].Default, 2);
  EXPECT_EQ(params[1].Kind, FilterParamColor);

  // Editing a parameter drops the preset and bumps the revision.
  EXPECT_EQ(mod->SetParamValue(0, u"2"), 0);
  EXPECT_NE(mod->Item->FindItem(u"Preset"), nullptr);
  EXPECT_EQ(mod->SetParamValue(0, u"3"), 2);
  EXPECT_EQ(mod->Item->FindItem(u"Preset"), nullptr);
  EXPECT_EQ(mod->Rev, 1);
  EXPECT_TRUE(mod->Load(mod->Item));
  EXPECT_EQ(mod->TransformValue(2), 6);

  // A count far beyond the block's entries is bounded by them.
  EXPECT_EQ(Make("dst=Pos.X\nfn=1\npcount=2000000000\n")->ParamCount(), 0);
}

TEST_F(ObjectMods, DisplayNames) {
  struct Case {
    const char* Keys;
    std::u16string_view Expected;
  } cases[] = {
      {"dst=Pos.X\n", u"X: Mod"},
      {"dst=Opacity\n", u"Opacity: Mod"},
      {"dst=Pos.\n", u"Mod"},
      {"dst=Pos.t\n", u"Mod"},
      {"dst=Pos.\nPreset=Presets#Wave\n", u"Mod: Wave"},
  };
  for (const Case& c : cases) {
    std::u16string name;
    Make(std::string(c.Keys) + "fn=1\n")->GetDisplayName(name);
    EXPECT_EQ(name, c.Expected) << c.Keys;
  }
}

TEST(ModLists, SetGetAndRanges) {
  TModList list;
  EXPECT_FALSE(ModListContains(list, 0));
  EXPECT_EQ(ModListGet(list, 0), nullptr);
  TRef<TKyvObjectMod> a = MakeRef<TKyvObjectMod>();
  TRef<TKyvObjectMod> b = MakeRef<TKyvObjectMod>();
  ModListSet(list, 2, a);
  EXPECT_EQ(list.Items.size(), 4u);
  ModListSet(list, 2, b);
  EXPECT_EQ(ModListGet(list, 2), b.Get());  // in front of the chain
  EXPECT_EQ(b->Next.Get(), a.Get());
  ModListSet(list, 9, MakeRef<TKyvObjectMod>());
  EXPECT_EQ(list.Items.size(), 16u);
  EXPECT_EQ(list.Min, 2);
  EXPECT_EQ(list.Count, 10);
  EXPECT_TRUE(ModListContains(list, 2));
  EXPECT_TRUE(ModListContains(list, 9));
  EXPECT_FALSE(ModListContains(list, 10));
  EXPECT_FALSE(ModListContains(list, 1));
  EXPECT_EQ(ModListGet(list, 3), nullptr);
  EXPECT_EQ(ModListGet(list, 16), nullptr);
  EXPECT_EQ(ModListGet(list, -1), nullptr);
  ModListSet(list, 254, MakeRef<TKyvObjectMod>());
  EXPECT_EQ(list.Items.size(), 256u);
  EXPECT_EQ(list.Count, 255);
  EXPECT_ANY_THROW(ModListSet(list, 255, MakeRef<TKyvObjectMod>()));
  EXPECT_ANY_THROW(ModListSet(list, -1, MakeRef<TKyvObjectMod>()));

  ModListClear(list);
  EXPECT_TRUE(list.Items.empty());
  EXPECT_EQ(list.Min, 255);
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(b->RefCount(), 1);  // the list let its chains go
}

TEST(ModLists, RangeUnion) {
  struct Case {
    TModRange A, B, Out;
  } cases[] = {
      {{255, 0}, {3, 5}, {3, 5}},  // an empty range takes the other
      {{0, 0}, {3, 5}, {3, 5}},   {{3, 5}, {255, 0}, {3, 5}},
      {{3, 5}, {1, 4}, {1, 5}},   {{3, 5}, {7, 9}, {3, 9}},
  };
  for (const Case& c : cases) {
    TModRange r = c.A;
    ModRangeUnion(r, c.B);
    EXPECT_EQ(r.Min, c.Out.Min);
    EXPECT_EQ(r.Count, c.Out.Count);
  }
}

}  // namespace
}  // namespace kyv
