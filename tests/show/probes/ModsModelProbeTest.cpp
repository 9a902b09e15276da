// Independent probes of value modifiers: formulas over "value", named keys, parameters and group
// progress, the formula length bound, disabled modifiers, chains in block order, progress
// modifiers, and the parameter descriptors of "pinfo" keys. Each case evaluates one record whose
// expected values are worked out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "show/model/qxKyvObjectMods.h"
#include "show/model/qxKyvObjectProps.h"
#include "tests/show/probes/ModelProbeSupport.h"
#include "tests/support/ShowBuilder.h"

namespace kyv {
namespace {

struct ModsLoaded {
  TRef<TIniFile> Doc;
  TRef<TKyvObjectProps> Props;
};

// Three key frames on a slide of 4000:
//   k0 t=0    Opacity 20, Position (0, 0), ScaleX 100
//   k1 t=1000 Opacity 60 (the Opacity group only)
//   k2 t=2000 Opacity 60, Position (100, 0), ScaleX 200
// At t=500: Opacity 40 with progress 0.5; Pos and Scale progress 0.25, Pos.X 25, Scale.X 125.
// The modifiers under test go into k0.
ModsLoaded Build(const std::function<void(kyvtest::ShowBlock& k0)>& mods) {
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& obj = show.AddSlide(4000).Object("Obj", "Image");
  kyvtest::ShowBlock& k0 = obj.KeyPoint(0).Set("Opacity", 20).Position(0, 0).Set("ScaleX", 100);
  obj.KeyPoint(1000).Groups(1).Set("Opacity", 60);
  obj.KeyPoint(2000).Set("Opacity", 60).Position(100, 0).Set("ScaleX", 200);
  mods(k0);
  ModsLoaded r;
  r.Doc = kyvprobe::ReadShow(show);
  r.Props = MakeRef<TKyvObjectProps>();
  r.Props->Load(kyvprobe::TopObject(r.Doc.Get(), u"Obj"), {4000, 0, 0});
  return r;
}

std::string Padded(const std::string& head, int zeros) {
  std::string s = head;
  for (int i = 0; i < zeros; ++i) s += "+0";
  return s;
}

TEST(ModsModelProbe, FormulasReshapeValues) {
  struct Case {
    const char* What;
    std::function<void(kyvtest::ShowBlock&)> Mods;
    std::int32_t Param;
    double Expected;
  };
  const Case cases[] = {
      {"none", [](auto&) {}, ParamOpacity, 40},
      {"doubled", [](auto& k) { k.Mod("Opacity", "value*2"); }, ParamOpacity, 80},
      {"named key", [](auto& k) { k.Mod("Opacity", "value+bump").Set("bump", 5); }, ParamOpacity,
       45},
      {"named key without case", [](auto& k) { k.Mod("Opacity", "value+Bump").Set("bUMP", 2.5); },
       ParamOpacity, 42.5},
      // An unknown name does not compile: the modifier yields 0.
      {"unknown name", [](auto& k) { k.Mod("Opacity", "value+nothing"); }, ParamOpacity, 0},
      {"empty formula", [](auto& k) { k.Mod("Opacity", ""); }, ParamOpacity, 0},
      // 256 bytes are compiled, 257 refused.
      {"256 bytes", [](auto& k) { k.Mod("Opacity", Padded("value*10", 124)); }, ParamOpacity, 400},
      {"257 bytes", [](auto& k) { k.Mod("Opacity", Padded("value*100", 124)); }, ParamOpacity, 0},
      // "t" is the progress of the destination's group.
      {"t of Opacity", [](auto& k) { k.Mod("Opacity", "t*100"); }, ParamOpacity, 50},
      {"t of Pos", [](auto& k) { k.Mod("Pos.X", "value+t*100"); }, ParamPosX, 50},
      {"group progress by name", [](auto& k) { k.Mod("Opacity", "Scale.t*100"); }, ParamOpacity,
       25},
      {"parameter by name", [](auto& k) { k.Mod("Opacity", "value+Scale.X"); }, ParamOpacity, 165},
      {"disabled", [](auto& k) { k.Mod("Opacity", "value*2").Set("Disable", true); }, ParamOpacity,
       40},
      // Block order: add, then double.
      {"chain",
       [](auto& k) {
         k.Mod("Opacity", "value+10");
         k.Mod("Opacity", "value*2");
       },
       ParamOpacity, 100},
      {"chain with a disabled member",
       [](auto& k) {
         k.Mod("Opacity", "value+10").Set("Disable", true);
         k.Mod("Opacity", "value*2");
       },
       ParamOpacity, 80},
      // Progress modifiers: 0.5 squared gives 20 + 40 x 0.25.
      {"progress squared", [](auto& k) { k.Mod("Opacity.T", "value*value"); }, ParamOpacity, 30},
      {"progress by t", [](auto& k) { k.Mod("Opacity.t", "t*t"); }, ParamOpacity, 30},
      // Pos progress 0.25 halved: Pos.X 100 x 0.125.
      {"pos progress", [](auto& k) { k.Mod("Pos.T", "value/2"); }, ParamPosX, 12.5},
      // A progress modifier leaves the other groups alone.
      {"other group", [](auto& k) { k.Mod("Pos.T", "value/2"); }, ParamOpacity, 40},
      // A whole-group "smooth" entry changes no value (linear Pos.X).
      {"smooth entry", [](auto& k) { k.Mod("Pos.", "smooth").Set("Smooth", 0); }, ParamPosX, 25},
  };
  for (const Case& c : cases) {
    ModsLoaded r = Build(c.Mods);
    r.Props->Evaluate(500, false);
    EXPECT_NEAR(r.Props->Values[c.Param], c.Expected, 1e-4) << c.What;
  }
}

TEST(ModsModelProbe, NamedKeysAreReadWhenCompiling) {
  ModsLoaded r = Build([](auto& k) { k.Mod("Opacity", "value+bump").Set("bump", 5); });
  TKyvKeyFrame* k0 = r.Props->KeyFrame(0);
  ASSERT_EQ(k0->Mods.size(), 1u);
  k0->Mods[0]->Item->WriteString(u"bump", u"7");
  r.Props->Evaluate(500, false);
  EXPECT_NEAR(r.Props->Values[ParamOpacity], 45, 1e-4);
  EXPECT_DOUBLE_EQ(k0->Mods[0]->TransformValue(1), 6);
}

TEST(ModsModelProbe, ParameterDescriptors) {
  ModsLoaded r = Build([](auto& k) {
    k.Mod("Opacity", "value")
        .Set("pcount", 5)
        .Set("pinfo0", "name: Amount; id: amt; type: Float; range: -2,10,5")
        .Set("pinfo1", "name:Bad;id:x;type:Weird")
        // pinfo2 missing
        .Set("pinfo3", " NAME : Steps ; ID : n ; Type : Int ")
        .Set("pinfo4", "name: Mode; id: mode; type: Combo")
        .Set("pinfo5", "name: Beyond; id: b; type: Int");
    k.Mod("Opacity", "value")
        .Set("pcount", 2)
        .Set("pinfo0", "name: Tint; id: c; type: Color")
        .Set("pinfo1", "name: Label; id: s; type: String");
  });
  TKyvKeyFrame* k0 = r.Props->KeyFrame(0);
  ASSERT_EQ(k0->Mods.size(), 2u);
  struct Expected {
    const char* Id;
    const char16_t* Caption;
    std::uint8_t Kind;
    double Min, Max, Default;
  };
  const Expected first[] = {{"amt", u"Amount", FilterParamFloat, -2, 10, 5},
                            {"n", u"Steps", FilterParamInt, 0, 100, 0},
                            {"mode", u"Mode", FilterParamChoice, 0, 0, 0}};
  const Expected second[] = {{"c", u"Tint", FilterParamColor, 0, 0, 0},
                             {"s", u"Label", FilterParamText, 0, 0, 0}};
  struct ModCase {
    const Expected* Rows;
    std::size_t Count;
  };
  // The modifiers in block order, whichever order the key frame lists them in.
  TKyvObjectMod* byPcount[2] = {nullptr, nullptr};
  for (TKyvObjectMod* m : k0->Mods) byPcount[m->Item->ReadString(u"pcount") == u"5" ? 0 : 1] = m;
  const ModCase mods[] = {{first, 3}, {second, 2}};
  for (int m = 0; m < 2; ++m) {
    ASSERT_NE(byPcount[m], nullptr);
    EXPECT_EQ(byPcount[m]->ParamCount(), static_cast<std::int32_t>(mods[m].Count)) << m;
    TFilterParamInfoArray params;
    byPcount[m]->GetParams(params);
    ASSERT_EQ(params.size(), mods[m].Count) << m;
    for (std::size_t i = 0; i < mods[m].Count; ++i) {
      const Expected& e = mods[m].Rows[i];
      EXPECT_EQ(params[i].Name.ToString(), e.Id) << m << "/" << i;
      EXPECT_EQ(params[i].Caption, std::u16string(e.Caption)) << m << "/" << i;
      EXPECT_EQ(params[i].Kind, e.Kind) << m << "/" << i;
      if (e.Kind == FilterParamInt || e.Kind == FilterParamFloat) {
        EXPECT_EQ(params[i].Min, e.Min) << m << "/" << i;
        EXPECT_EQ(params[i].Max, e.Max) << m << "/" << i;
        EXPECT_EQ(params[i].Default, e.Default) << m << "/" << i;
      }
    }
  }
}

TEST(ModsModelProbe, HugeParameterCountIsBounded) {
  // "pcount" is show data: a count far beyond the entries written must not make the reader try
  // two billion indexes, nor lose the entries that are there.
  ModsLoaded r = Build([](auto& k) {
    k.Mod("Opacity", "value")
        .Set("pcount", 2147483647)
        .Set("pinfo0", "name: A; id: a; type: Int")
        .Set("pinfo1", "name: B; id: b; type: Float");
  });
  ASSERT_EQ(r.Props->KeyFrame(0)->Mods.size(), 1u);
  EXPECT_EQ(r.Props->KeyFrame(0)->Mods[0]->ParamCount(), 2);
}

// With "pcount" 8 and only "pinfo0" and "pinfo7" written, both are read: every entry of index 0
// to "pcount" - 1 that exists and parses makes a descriptor; missing ones are skipped.
TEST(ModsModelProbe, SparseParameterEntriesUpToTheCount) {
  for (int pcount : {8, 100000}) {
    ModsLoaded r = Build([&](auto& k) {
      k.Mod("Opacity", "value")
          .Set("pcount", pcount)
          .Set("pinfo0", "name: A; id: a; type: Int")
          .Set("pinfo7", "name: B; id: b; type: Float");
    });
    ASSERT_EQ(r.Props->KeyFrame(0)->Mods.size(), 1u);
    EXPECT_EQ(r.Props->KeyFrame(0)->Mods[0]->ParamCount(), 2) << pcount;
  }
}

}  // namespace
}  // namespace kyv
