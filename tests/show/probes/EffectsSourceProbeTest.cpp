// Independent probes of the effects manager: the library with its built-ins, slide references
// and their lengths, checked states, kinds and type names, parameter fall-backs, and the
// variants of custom effects with their codes and parameter sections.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "show/source/KyvEffManager.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

// Builds small projects as ini text, parses them and checks what the effects manager answers about
// library effects, slide references and custom variants. EffectsShow writes the text, Fixture
// parses it and sets a manager on top, and the tests then work through raw effect and ini pointers
// while that fixture is alive. Some reads also write: a missing slide reference, or a missing time
// on a defowntime reference, is filled in on the project, so the order of calls matters. Texts are
// compared after narrowing, where a code unit of 128 or more becomes a question mark.
std::string NarrowEffects(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// A project: the group (time and library objects) and one section per slide reference.
std::string EffectsShow(const std::string& groupTime, const std::string& library,
                        const std::vector<std::string>& slideRefs) {
  // The library text is pasted inside the TheEffect group before its closing end, so callers must
  // pass complete child objects with their own end lines. An empty groupTime leaves the time key
  // out altogether.
  std::string text = "[Main]\nopt_scr_width=1280\nopt_scr_height=720\n";
  text += "object TheEffect:AnEffect\n";
  if (!groupTime.empty()) text += "  time=" + groupTime + "\n";
  text += library + "end\n";
  text += "[Times]\nopt_slidescount=" + std::to_string(slideRefs.size()) + "\n";
  // Slide indexes start at 0 in the manager but at 1 in section names, so slideRefs[0] becomes
  // Slide1.
  for (std::size_t i = 0; i < slideRefs.size(); ++i) {
    text += "[Slide" + std::to_string(i + 1) + "]\n";
    // An empty entry gives a bare section with no TheEffect object, which is how a test asks for a
    // slide whose reference is missing.
    if (!slideRefs[i].empty()) text += "object TheEffect:AnEffect\n" + slideRefs[i] + "end\n";
  }
  return text;
}

// Neither fade text has a key list, so checked alone decides the state: this one counts as enabled
// and FadeOff does not.
const char* const FadeOn = "  object fade:dissolve\n    stdidx=2\n    checked=1\n  end\n";
const char* const FadeOff = "  object fade:dissolve\n    stdidx=2\n    checked=0\n  end\n";

// Project must stay declared before Manager, because members are initialised in declaration order
// and the manager is built from Project.Get(). The two zero sizes let the manager take its size
// from the project.
struct Fixture {
  explicit Fixture(const std::string& text)
      : Project(ParseIniText(text)), Manager(MakeRef<TKYVEffectManager>(Project.Get(), 0, 0)) {}
  // Releases the fixture's manager reference while the project is still held.
  ~Fixture() { Manager = nullptr; }
  TRef<TIniFile> Project;
  TRef<TKYVEffectManager> Manager;
};

TEST(EffectManagerProbe, LibraryCountsTheMissingBuiltIns) {
  {
    // "default" and "quick" in the library, "defowntime" not.
    Fixture f(EffectsShow("1500",
                          "  object default:default\n    caption=mine\n  end\n"
                          "  object quick:quick\n  end\n",
                          {}));
    TKYVEffectManager* m = f.Manager.Get();
    // Two objects from the text plus the one built-in they do not cover make 3. The missing
    // built-in is appended after the library's own objects, so it sits at index 2.
    EXPECT_EQ(m->LibraryCount(), 3);
    TEffectProp* extra = m->GetLibraryEntry(2);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(NarrowEffects(TEffectProp::GetRefName(extra)), "defowntime");
    EXPECT_EQ(extra, m->BuiltIn(u"defowntime"));
    EXPECT_EQ(m->GetLibraryEntry(3), nullptr);
    EXPECT_EQ(m->GetLibraryEntry(-1), nullptr);
    // A library effect of a built-in's name takes precedence.
    EXPECT_EQ(m->FindEffectByName(u"default"), m->GetLibraryEntry(0));
    EXPECT_EQ(NarrowEffects(TEffectProp::ReadParam(m->FindEffectByName(u"default"), u"caption")),
              "mine");
  }
  {
    Fixture f(EffectsShow("1500", FadeOn, {}));
    TKYVEffectManager* m = f.Manager.Get();
    EXPECT_EQ(m->LibraryCount(), 4);
    // The library's own objects come first, then the missing built-ins in a fixed order, so fade
    // at index 0 pushes default to 1 and quick to 3.
    const char* order[] = {"fade", "default", "defowntime", "quick"};
    for (int i = 0; i < 4; ++i) {
      ASSERT_NE(m->GetLibraryEntry(i), nullptr) << i;
      EXPECT_EQ(NarrowEffects(TEffectProp::GetRefName(m->GetLibraryEntry(i))), order[i]);
    }
    // Names match without regard to case. IndexOfName covers only the library's own objects, so
    // quick gives -1 although GetLibraryEntry(3) returns it; FindEffectByName also reaches the
    // built-ins.
    EXPECT_EQ(m->IndexOfName(u"FADE"), 0);
    EXPECT_EQ(m->IndexOfName(u"quick"), -1);
    EXPECT_EQ(m->FindEffectByName(u"Quick"), m->BuiltIn(u"quick"));
    EXPECT_EQ(m->FindEffectByName(u"nothing"), nullptr);
  }
}

TEST(EffectManagerProbe, GroupAndDesignSize) {
  {
    // With no Main section there is neither a size nor a time to read, so the fall-backs 1920 x
    // 1080 and 2000 show.
    Fixture f("[Times]\nopt_slidescount=0\n");
    EXPECT_EQ(f.Manager->Width(), 1920);
    EXPECT_EQ(f.Manager->Height(), 1080);
    EXPECT_EQ(f.Manager->GetGroupTime(), 2000);
    EXPECT_EQ(NarrowEffects(f.Manager->GetTimeText()), "2000");
    EXPECT_NE(f.Project->FindSection(u"Main"), nullptr) << "the group is made in Main";
    // Index -1 stands for the group and gives its time, unlike an index past the last slide, which
    // gives 0.
    EXPECT_EQ(f.Manager->GetEffectTime(-1), 2000);
  }
  Fixture f(EffectsShow("1500", "", {}));
  EXPECT_EQ(f.Manager->Width(), 1280);
  EXPECT_EQ(f.Manager->Height(), 720);
  EXPECT_EQ(f.Manager->GetGroupTime(), 1500);
  // Sizes passed to the constructor win over opt_scr_width and opt_scr_height of the same project.
  auto explicitSize = MakeRef<TKYVEffectManager>(f.Project.Get(), 800, 600);
  EXPECT_EQ(explicitSize->Width(), 800);
  EXPECT_EQ(explicitSize->Height(), 600);
}

TEST(EffectManagerProbe, SlideEffectLengths) {
  struct Case {
    const char* Library;
    const char* Ref;
    int Want;
  };
  // Only default and defowntime depend on some library effect being enabled: with FadeOff,
  // defowntime drops from 900 to 0 while the fade reference keeps its 700. A fade reference
  // without a time gives 0, not the group's 1500. In the last row the library is empty, and the
  // built-ins alone do not count as enabled.
  const Case cases[] = {
      {FadeOn, "  ref=default\n", 1500},
      {FadeOn, "  ref=defowntime\n  time=900\n", 900},
      {FadeOn, "  ref=quick\n  time=900\n", 0},
      {FadeOn, "  ref=fade\n  time=700\n", 700},  // a library effect: the reference's own time
      {FadeOn, "  ref=fade\n", 0},
      {FadeOn, "  ref=unknown\n  time=333\n", 333},
      // Nothing enabled: default and defowntime are 0.
      {FadeOff, "  ref=default\n", 0},
      {FadeOff, "  ref=defowntime\n  time=900\n", 0},
      {FadeOff, "  ref=fade\n  time=700\n", 700},
      {"", "  ref=default\n", 0},
  };
  for (const Case& c : cases) {
    // A fresh project for each row keeps anything written by GetEffectTime from reaching the next
    // one.
    Fixture f(EffectsShow("1500", c.Library, {c.Ref}));
    EXPECT_EQ(f.Manager->GetEffectTime(0), c.Want) << c.Ref << " with " << c.Library;
  }
}

TEST(EffectManagerProbe, DefOwnTimeWithoutItsOwnTimeTakesAndWritesTheGroupTime) {
  Fixture f(EffectsShow("1500", FadeOn, {"  ref=defowntime\n"}));
  // This call has to come before the lookup below: it finds no time on the reference, returns the
  // group's 1500 and stores that text on the Slide1 object.
  EXPECT_EQ(f.Manager->GetEffectTime(0), 1500);
  TIniObject* ref = f.Project->FindSection(u"Slide1")->FindObject(u"TheEffect");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(NarrowEffects(ref->ReadString(u"time")), "1500");
}

TEST(EffectManagerProbe, SlideReferencesAreMadeWhenMissing) {
  Fixture f(EffectsShow("1500", FadeOn, {"", "  ref=fade\n"}));
  TKYVEffectManager* m = f.Manager.Get();
  // Asking for the entry is what creates the TheEffect object in Slide1, so the project is
  // inspected only afterwards. The new reference names default.
  TEffectProp* first = m->GetSlideEffectEntry(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(NarrowEffects(TEffectProp::GetRefName(first)), "default");
  TIniObject* made = f.Project->FindSection(u"Slide1")->FindObject(u"TheEffect");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(NarrowEffects(made->ReadString(u"ref")), "default");
  EXPECT_EQ(m->GetSlideEffectEntry(0), first) << "cached";
  // Two slides make 0 and 1 the valid indexes; on either side the entry is null, and a length past
  // the end is 0.
  EXPECT_EQ(m->GetSlideEffectEntry(2), nullptr);
  EXPECT_EQ(m->GetSlideEffectEntry(-1), nullptr);
  EXPECT_EQ(m->GetEffectTime(5), 0);
  // A slide count beyond the sections: no section, no effect.
  Fixture g("[Times]\nopt_slidescount=3\n[Slide1]\n");
  EXPECT_EQ(g.Manager->GetSlideEffectEntry(1), nullptr);
}

TEST(EffectManagerProbe, CheckedStates) {
  struct Case {
    const char* Keys;  // the library effect's keys
    int Want;
  };
  // A key's value is a row of digits, and one key without a '1' makes the whole state 0. If every
  // digit of every key is '1' the state is 2, otherwise 1: 11 with 10 gives 1, 11 with 00 gives 0.
  // Without a key list, checked=1 gives 2 directly, never the partial state.
  const Case cases[] = {
      {"    key=k1,k2\n    k1=11\n    k2=10\n", 1},
      {"    key=k1,k2\n    k1=11\n    k2=00\n", 0},
      {"    key=k1,k2\n    k1=11\n    k2=11\n", 2},
      {"    key=k1,k2\n    k1=1\n    k2=1\n", 2},
      {"    key=k1,k2\n    k1=10\n    k2=01\n", 1},
      {"    key=k1,k2\n    k1=11\n", 0},  // a missing value is empty
      {"    key=k1\n    k1=0110\n", 1},
      {"", 0},  // no check keys, "checked" missing
      {"    checked=1\n", 2},
      {"    checked=0\n", 0},
  };
  for (const Case& c : cases) {
    Fixture f(EffectsShow("1500", std::string("  object fx:push\n") + c.Keys + "  end\n",
                          {"  ref=fx\n"}));
    EXPECT_EQ(TEffectProp::GetCheckedState(f.Manager->GetLibraryEntry(0)), c.Want) << c.Keys;
    // A partial state of 1 is enough to count as enabled.
    EXPECT_EQ(f.Manager->IsAnyEffectEnabled(), c.Want != 0) << c.Keys;
  }
  // A reference is judged by the named effect's check keys with its own values.
  Fixture f(EffectsShow("1500", "  object fx:push\n    key=k1,k2\n    k1=11\n    k2=10\n  end\n",
                        {"  ref=fx\n  k1=11\n  k2=11\n", "  ref=fx\n  k1=01\n  k2=11\n"}));
  // The library's own 11 and 10 would give 1; the reference's 11 and 11 give 2, which shows that
  // its own values are the ones used. The second reference has 01 and 11, hence 1.
  EXPECT_EQ(TEffectProp::GetCheckedState(f.Manager->GetSlideEffectEntry(0)), 2);
  EXPECT_EQ(TEffectProp::GetCheckedState(f.Manager->GetSlideEffectEntry(1)), 1);
  EXPECT_EQ(TEffectProp::GetCheckedState(nullptr), 0);
}

TEST(EffectManagerProbe, KindsTypeNamesAndParameters) {
  Fixture f(
      EffectsShow("1500",
                  "  object Fade:dissolve\n    stdidx=2\n    checked=1\n    caption=Fade Library\n"
                  "    speed=4\n  end\n"
                  "  object plain:whatever\n  end\n",
                  {"  ref=FADE\n  caption=Own caption\n  speed=9\n", "  ref=fade\n",
                   "  ref=default\n", "  ref=defowntime\n", "  ref=quick\n", "  ref=zzz\n"}));
  TKYVEffectManager* m = f.Manager.Get();
  // Put a plain key on the group for the fall-back.
  m->GetGroup()->WriteString(u"groupkey", u"from-group");
  struct Case {
    TEffectProp* Effect;
    int Kind;
    const char* Type;
    const char* RefName;
  };
  // The kind depends on whether the effect is a reference or the entry itself: a reference to
  // quick gives 3, but the built-in quick gives -1. A null effect shares 3 with quick, and an
  // unknown name gives 2 with that name returned as its type. Names come back in lower case, so
  // both Fade and FADE read as fade.
  const Case cases[] = {
      {nullptr, 3, "", ""},
      {m->GetLibraryEntry(0), 2, "dissolve", "fade"},
      {m->GetLibraryEntry(1), -1, "whatever", "plain"},
      {m->GetSlideEffectEntry(0), 2, "dissolve", "fade"},
      {m->GetSlideEffectEntry(2), 0, "default", "default"},
      {m->GetSlideEffectEntry(3), 1, "defowntime", "defowntime"},
      {m->GetSlideEffectEntry(4), 3, "quick", "quick"},
      {m->GetSlideEffectEntry(5), 2, "zzz", "zzz"},
      {m->BuiltIn(u"quick"), -1, "quick", "quick"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(TEffectProp::GetKind(c.Effect), c.Kind) << i;
    EXPECT_EQ(NarrowEffects(TEffectProp::GetTypeName(c.Effect)), c.Type) << i;
    EXPECT_EQ(NarrowEffects(TEffectProp::GetRefName(c.Effect)), c.RefName) << i;
  }
  TEffectProp* own = m->GetSlideEffectEntry(0);
  TEffectProp* bare = m->GetSlideEffectEntry(1);
  // The caption is always the named effect's.
  EXPECT_EQ(NarrowEffects(TEffectProp::ReadParam(own, u"caption")), "Fade Library");
  // Other parameters take the reference's own value first and then the named effect's: the first
  // slide has speed=9, the second has none and gets the library's 4.
  EXPECT_EQ(NarrowEffects(TEffectProp::ReadParam(own, u"speed")), "9");
  EXPECT_EQ(NarrowEffects(TEffectProp::ReadParam(bare, u"speed")), "4");
  // A reference to a library effect reads that effect's own keys, not the group's; only
  // references to built-ins fall back to the group.
  EXPECT_EQ(NarrowEffects(TEffectProp::ReadParam(bare, u"groupkey")), "");
  EXPECT_EQ(NarrowEffects(TEffectProp::ReadParam(m->GetSlideEffectEntry(2), u"groupkey")),
            "from-group");
  // A library effect's time is the group's.
  EXPECT_EQ(NarrowEffects(TEffectProp::ReadParam(m->GetLibraryEntry(0), u"time")), "1500");
  EXPECT_EQ(NarrowEffects(TEffectProp::ReadParam(nullptr, u"caption")), "");
}

// Section fields a (4 choices, 0110) and b (2 choices, 10): variant i has the digits
// a = i div 2 and b = i mod 2; its code has a '1' at each digit.
const char* const MixLibrary =
    "  object mix:custom\n    sectionfield=a,b\n    a=0110\n    b=10\n"
    "    slide_1000_10=v0\n    slide_1000_01=v1\n    slide_0100_10=v2\n    slide_0100_01=v3\n"
    "    slide_0010_10=v4\n    slide_0010_01=v5\n    slide_0001_10=v6\n    slide_0001_01=v7\n"
    "    userprops=2\n    prop1=id:speed;min:0\n    prop2=id:a\n    speed=5\n"
    "  end\n";

TEST(EffectManagerProbe, CustomVariantsFromSectionFields) {
  Fixture f(EffectsShow("1500", MixLibrary, {"  ref=mix\n", "  ref=mix\n  b=01\n"}));
  TEffectProp* mix = f.Manager->GetLibraryEntry(0);
  ASSERT_NE(mix, nullptr);
  // The count is the product of the digit counts, 4 for a times 2 for b, whether or not a digit is
  // '1'.
  EXPECT_EQ(TEffectProp::VariantCount(mix), 8);
  TCommaList fields = TEffectProp::GetSectionFields(mix);
  ASSERT_EQ(fields.Count(), 2);
  EXPECT_EQ(NarrowEffects(fields.GetString(0)), "a");
  EXPECT_EQ(NarrowEffects(fields.GetString(1)), "b");
  // Variant 5, for instance, has a = 5 div 2 = 2 and b = 5 mod 2 = 1, so its key is slide_0010_01.
  const char* keys[] = {"slide_1000_10", "slide_1000_01", "slide_0100_10", "slide_0100_01",
                        "slide_0010_10", "slide_0010_01", "slide_0001_10", "slide_0001_01"};
  // Allowed: a digit 1 or 2 and b digit 0.
  const bool checked[] = {false, false, true, false, true, false, false, false};
  // The reference's own b=01 allows only digit 1 of b, while a still comes from the library as
  // 0110. That leaves variants 2 x 1 + 1 = 3 and 2 x 2 + 1 = 5.
  const bool checkedOwnB[] = {false, false, false, true, false, true, false, false};
  TEffectProp* ref = f.Manager->GetSlideEffectEntry(0);
  TEffectProp* refOwnB = f.Manager->GetSlideEffectEntry(1);
  for (int i = 0; i < 8; ++i) {
    TIniItem* item = TEffectProp::FindVariantItem(mix, i);
    ASSERT_NE(item, nullptr) << i;
    EXPECT_EQ(NarrowEffects(TIniItem::GetName(item)), keys[i]);
    EXPECT_EQ(TEffectProp::FindVariantItem(ref, i), item) << "a reference uses the library's";
    EXPECT_EQ(TEffectProp::IsVariantChecked(mix, i), checked[i]) << i;
    EXPECT_EQ(TEffectProp::IsVariantChecked(ref, i), checked[i]) << "reference " << i;
    EXPECT_EQ(TEffectProp::IsVariantChecked(refOwnB, i), checkedOwnB[i]) << "own b, " << i;
  }
  // Indexes outside 0..7 simply count as unchecked.
  EXPECT_FALSE(TEffectProp::IsVariantChecked(mix, 8));
  EXPECT_FALSE(TEffectProp::IsVariantChecked(mix, -1));
  // Other classes have no variants.
  Fixture g(EffectsShow("1500", FadeOn, {}));
  EXPECT_EQ(TEffectProp::VariantCount(g.Manager->GetLibraryEntry(0)), 0);
  EXPECT_FALSE(TEffectProp::IsVariantChecked(g.Manager->GetLibraryEntry(0), 0));
}

// The first child object of a list whose type is type, or nil.
TIniObject* ChildOfType(TIniList* list, std::u16string_view type) {
  // Reading the object itself as an item yields its type rather than its name. The comparison is
  // case-sensitive, and the first match in list order wins.
  for (TIniObject* o = TIniList::FirstObject(list); o; o = list->NextObject(o))
    if (TIniItem::ReadString(o) == type) return o;
  return nullptr;
}

TEST(EffectManagerProbe, CustomEffectWithoutSectionFieldsAndItsDefaultSection) {
  Fixture f(EffectsShow("1500", "  object Swirl:custom\n    checked=1\n  end\n", {}));
  TEffectProp* swirl = f.Manager->GetLibraryEntry(0);
  // Without section fields there is exactly one variant, with the code 1.
  EXPECT_EQ(TEffectProp::VariantCount(swirl), 1);
  // The text holds no slide_1 key, yet the lookup returns an item for it. Its value is the
  // effect's name in lower case, and that value follows effect_ in the name of the variant's
  // section.
  TIniItem* item = TEffectProp::FindVariantItem(swirl, 0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(NarrowEffects(TIniItem::GetName(item)), "slide_1");
  EXPECT_EQ(NarrowEffects(TIniItem::ReadString(item)), "swirl");
  EXPECT_TRUE(TEffectProp::IsVariantChecked(swirl, 0));

  // The call with false must come first: it shows that a plain lookup makes nothing, whereas the
  // next call adds the section to the project.
  EXPECT_EQ(swirl->GetVariantSection(0, false), nullptr);
  TIniSection* made = swirl->GetVariantSection(0, true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made, f.Project->FindSection(u"effect_swirl"));
  EXPECT_EQ(NarrowEffects(made->ReadString(u"CoverMode")), "1");
  EXPECT_EQ(NarrowEffects(made->ReadString(u"ScaleMode")), "1");
  TIniObject* root = ChildOfType(made, u"Root");
  ASSERT_NE(root, nullptr);
  std::vector<TIniObject*> images;
  for (TIniObject* o = root->FirstObject(); o; o = root->NextObject(o))
    if (TIniItem::ReadString(o) == u"Image") images.push_back(o);
  // Asserted rather than expected, because the loop below indexes both images.
  ASSERT_EQ(images.size(), 2u);
  const char* buffers[] = {"2", "1"};
  for (int i = 0; i < 2; ++i) {
    TIniObject* im = images[i];
    EXPECT_EQ(NarrowEffects(im->ReadString(u"ReplaceWithEffectBuffer")), buffers[i]);
    EXPECT_EQ(NarrowEffects(im->ReadString(u"Antialiased")), "0");
    EXPECT_EQ(NarrowEffects(im->ReadString(u"FitMode")), "PlaceInto");
    std::u16string guid = im->ReadString(u"GUID");
    // A braced GUID has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), u'{');
    EXPECT_EQ(guid.back(), u'}');
    for (char16_t c : guid) EXPECT_FALSE(c >= u'a' && c <= u'f') << "upper case";
    TIniObject* k1 = im->FindObject(u"KeyPoint1");
    TIniObject* k2 = im->FindObject(u"KeyPoint2");
    ASSERT_NE(k1, nullptr);
    ASSERT_NE(k2, nullptr);
    EXPECT_EQ(NarrowEffects(k2->ReadString(u"Origin")), "SlideEnd");
    // Only the second image, the one with buffer 1, has a position at its end key point.
    EXPECT_EQ(NarrowEffects(k2->ReadString(u"Position")), i == 1 ? "0,200" : "");
  }
}

TEST(EffectManagerProbe, VariantParametersCarryUserPropertiesAndBackground) {
  Fixture f(EffectsShow("1500", MixLibrary, {}));
  TEffectProp* mix = f.Manager->GetLibraryEntry(0);
  TRef<TIniSection> params = TEffectProp::CreateVariantParams(mix, 2);
  ASSERT_TRUE(params);
  // Variant 2 has the value v2, so effect_v2 would be its section in the project. The parameters
  // come back in a separate section held by the caller's reference.
  EXPECT_EQ(f.Project->FindSection(u"effect_v2"), nullptr) << "the project is only read";
  TIniObject* container = params->FindObject(u"Container");
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(NarrowEffects(TIniItem::ReadString(container)), "Root");
  // The declaration in prop1 names speed through its id, so both the declaration and the value of
  // speed are carried over. By contrast, prop2 names a, which is listed in sectionfield.
  EXPECT_EQ(NarrowEffects(container->ReadString(u"prop1")), "id:speed;min:0");
  EXPECT_EQ(NarrowEffects(container->ReadString(u"speed")), "5");
  // A user property that is a section field is left out.
  EXPECT_EQ(container->FindItem(u"prop2"), nullptr);
  EXPECT_EQ(container->FindItem(u"a"), nullptr);
  // The background with its defaults and the design size, on the container or the section.
  auto value = [&](std::u16string_view key) {
    // An empty text counts as absent and sends the lookup on to the section, while a stored "0" is
    // kept.
    std::u16string v = container->ReadString(key);
    return NarrowEffects(v.empty() ? params->ReadString(key) : v);
  };
  EXPECT_EQ(value(u"CustomEffBg"), "0");
  EXPECT_EQ(value(u"TransparentBg"), "0");
  EXPECT_EQ(value(u"CoverMode"), "1");
  EXPECT_EQ(value(u"opt_scr_width"), "1280");
  EXPECT_EQ(value(u"opt_scr_height"), "720");
}

TEST(EffectManagerProbe, RunawayShowDataEndsPromptly) {
  // Five option keys of 100 choices each would be 10^10 variants; references that name each
  // other; two thousand million user properties. Each must end with some answer, quickly and
  // without overflow.
  std::string hundred(100, '1');
  std::string huge =
      "  object big:custom\n    sectionfield=f1,f2,f3,f4,f5\n    userprops=2000000000\n";
  for (int i = 1; i <= 5; ++i) huge += "    f" + std::to_string(i) + "=" + hundred + "\n";
  huge +=
      "  end\n  object loopa:AnEffect\n    ref=loopb\n  end\n"
      "  object loopb:AnEffect\n    ref=loopa\n  end\n";
  Fixture f(EffectsShow("1500", huge, {"  ref=big\n", "  ref=loopa\n"}));
  TEffectProp* big = f.Manager->GetLibraryEntry(0);
  // The full product 100^5 = 10,000,000,000 is above the 32-bit maximum of 2,147,483,647, so no
  // exact count is expected, only one that is not negative.
  std::int32_t count = TEffectProp::VariantCount(big);
  EXPECT_GE(count, 0);
  // The results here are dropped on purpose; what matters is that the calls return.
  TEffectProp::IsVariantChecked(big, 5);
  TEffectProp::FindVariantItem(big, 5);
  TRef<TIniSection> params = TEffectProp::CreateVariantParams(big, 0);
  TEffectProp* loop = f.Manager->GetSlideEffectEntry(1);
  // The search goes from loopa to loopb and back to loopa. Neither holds the key, so it has to
  // stop by itself and give an empty text.
  EXPECT_EQ(NarrowEffects(TEffectProp::ReadParam(loop, u"nothing")), "");
  TEffectProp::GetKind(loop);
  TEffectProp::GetTypeName(loop);
  TEffectProp::GetCheckedState(loop);
  TEffectProp::VariantCount(loop);
  f.Manager->GetEffectTime(1);
  f.Manager->IsAnyEffectEnabled();
}

}  // namespace
}  // namespace kyv
