/*
 * Tests the style store, which reads a sheet in ini form, picks one colour scheme from it and
 * answers requests for colours, button states and icons. Most tests load a store straight from
 * text, either the built-in sheet or small broken ones, and compare results with values worked out
 * by hand. The last group goes through GetControlStyles instead, which keeps a loaded store per
 * set and may read the sheet from a file. That path depends on global hooks and cached stores, so
 * its fixture resets them around each test.
 */
#include "ui/styles/qxControlStyles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvFileUtils.h"
#include "core/os/qxFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/qxByteString.h"
#include "image/store/qxImage.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

// The scheme name derived from the set number decides which colours the store takes from the
// sheet: 0 is the light set, 1 the dark one.
TRef<TStylesStore> Load(std::string_view text, std::int32_t set) {
  auto stream = MakeRef<TStringStream>(std::string(text));
  return TStylesStore::Create(stream.Get(), StyleSchemeName(set));
}

TRef<TStylesStore> BuiltIn(std::int32_t set) {
  return Load(BuiltInStyleSheet(), set);
}

// The fallback is a value no scheme colour here has, so getting it back shows that the text was
// rejected rather than parsed.
TColorARGB Parse(TStylesStore& store, const char* text) {
  return store.ParseColorValue(TByteString(text), 0x12345678);
}

// Expected values are hand computed: min + round((max - min) * x) per channel, ties to even.
TEST(ControlStyles, ColourValuesOfBothSchemes) {
  // The light ramp runs from 240 down to 16, a span of 224, so 0.5 gives 240 - 112 = 128, or 0x80.
  // The dark one runs upwards from 56 to 240. Values beyond 0..1 continue the same line until a
  // channel reaches 0 or 255: -0.05 gives 240 + 11 = 251, or 0xFB.
  struct Case {
    std::int32_t Set;
    const char* Text;
    TColorARGB Expected;
  } const cases[] = {
      {0, "0", 0xFFF0F0F0},
      {0, "1", 0xFF101010},
      {0, "0.5", 0xFF808080},    // 240 - 112
      {0, "-0.05", 0xFFFBFBFB},  // 240 + round(11.2)
      {0, "0.8", 0xFF3D3D3D},    // 240 - round(179.2)
      {0, "0.8xyz", 0xFF3D3D3D},
      {0, "1e300", 0xFF101010},  // only "1" is a number
      {0, "selfone", 0xFF1080C0},
      // A leading digit makes a number, so such a name is only reached as a key: 3 clamps.
      {0, "3DShadow", 0xFF000000},
      {0, "SELFONE", 0xFF1080C0},
      {0, "#FFFFE0", 0xFFFFFFE0},
      {0, "", 0x12345678},
      {0, "nosuchname", 0x12345678},
      {0, "-", 0x12345678},
      // Far outside 0..1 the channels clamp; alpha stays where both ends agree.
      {0, "99999999999999999999999999999999999999999999999", 0xFF000000},
      {0, "-99999999999999999999999999999999999999999999999", 0xFFFFFFFF},
      {1, "0", 0xFF383838},
      {1, "1", 0xFFF0F0F0},
      {1, "selfone", 0xFF0078D7},
  };
  TRef<TStylesStore> stores[] = {BuiltIn(0), BuiltIn(1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Parse(*stores[c.Set], c.Text), c.Expected);
  }
  EXPECT_FALSE(stores[0]->IsDark);
  EXPECT_TRUE(stores[1]->IsDark);
  // The ramp's two ends must match what "0" and "1" parse to.
  EXPECT_EQ(stores[0]->Ramp[0], 0xFFF0F0F0u);
  EXPECT_EQ(stores[0]->Ramp[255], 0xFF101010u);
  // ReadColor tries the text as a key of the scheme first and as a value after that. So "3DShadow"
  // gives the scheme's grey here, while ParseColorValue above takes it as the number 3, and 240 -
  // 3 * 224 falls far below 0 and clamps to black.
  EXPECT_EQ(stores[0]->ReadColor(TByteString("3DLight"), 0), 0xFF3D3D3Du);
  EXPECT_EQ(stores[0]->ReadColor(TByteString("3DShadow"), 0), 0xFF969696u);  // 240 - round(89.6)
  EXPECT_EQ(stores[0]->ReadColor(TByteString("0.5"), 0), 0xFF808080u);
  EXPECT_EQ(stores[0]->ReadColor(TByteString("#102030"), 0), 0xFF102030u);
  // A name the scheme lacks is no number, even when it starts with a digit.
  EXPECT_EQ(stores[0]->ReadColor(TByteString("3DMissing"), 7), 7u);
  EXPECT_EQ(stores[0]->ReadColor(TByteString(""), 7), 7u);
}

// The section must exist, since the result of FindSection is used at once. The object may be
// absent.
TIniObject* Object(TStylesStore& store, const char16_t* section, const char16_t* name) {
  return store.Ini->FindSection(section)->FindObject(name);
}

// The expected section and object name where a lookup must end, which often differs from what was
// asked for: "spdbtn" in the light set ends in light_btn, while "btn" in the dark set falls
// through to the default section.
TEST(ControlStyles, StatesResolveThroughSectionsAliasesAndDefaults) {
  TRef<TStylesStore> light = BuiltIn(0), dark = BuiltIn(1);
  struct Case {
    TStylesStore* Store;
    const char16_t* Item;
    const char16_t* State;
    const char16_t* Section;
    const char16_t* Object;
  } const cases[] = {
      {light.Get(), u"btn", u"def", u"light_btn", u"def"},
      {light.Get(), u"spdbtn", u"hot", u"light_btn", u"hot"},
      {light.Get(), u"spdbtn", u"down", u"light_btn", u"down"},
      {dark.Get(), u"btn", u"hot", u"default", u"hot"},
      {dark.Get(), u"spdbtn", u"def", u"default", u"def"},
      {light.Get(), u"radiobtn", u"press", u"radiobtn", u"hot"},
      // "end;" closes the hot object, so "down" is the section's own.
      {light.Get(), u"radiobtn", u"down", u"radiobtn", u"down"},
      {light.Get(), u"scroll", u"press", u"scroll", u"press"},
      {light.Get(), u"nosuchitem", u"focused", u"default", u"focused"},
      {light.Get(), u"txt", u"nosuchstate", u"default", u"def"},
  };
  for (const Case& c : cases) {
    // Narrows each UTF-16 unit to a char, which works because the item names in the table are
    // plain ASCII.
    SCOPED_TRACE(std::string(c.Item, c.Item + std::char_traits<char16_t>::length(c.Item)));
    TStyleState* state = c.Store->FindState(c.Item, c.State, 1.0f);
    ASSERT_NE(state, nullptr);
    // Compares the ini object itself, so a state built from another object with equal values would
    // still fail.
    EXPECT_EQ(state->Node, Object(*c.Store, c.Section, c.Object));
    EXPECT_EQ(c.Store->FindItem(c.Item)->GetState(c.State, 1.0f), state);
  }
  // The light set has a section of its own for the button. The dark set stays on the plain one,
  // even though its hot state above resolves to the default section.
  EXPECT_EQ(light->FindItem(u"btn")->Section, light->Ini->FindSection(u"light_btn"));
  EXPECT_EQ(dark->FindItem(u"btn")->Section, dark->Ini->FindSection(u"btn"));

  TStyleState* def = light->FindState(u"btn", u"def", 1.0f);
  EXPECT_EQ(def->Fone, 0xFFE1E1E1u);
  EXPECT_EQ(def->FrameColor, 0xFFADADADu);
  EXPECT_EQ(def->Font.TextColor, FColor(0xAD, 0xAD, 0xAD));
  EXPECT_EQ(def->Font.BackColor, FColor(0xE1, 0xE1, 0xE1));
  EXPECT_TRUE(def->Font.TransparentBack);
  TStyleState* txt = light->FindState(u"txt", u"def", 1.0f);
  EXPECT_EQ(txt->FrameColor, 0xFF3D3D3Du);  // framecolor 0.8, not the text colour
  // A state without "fone" takes the default state's.
  EXPECT_EQ(light->FindState(u"checkbox", u"def", 1.0f)->Fone, 0xFFF0F0F0u);
}

// A state asked for with scale 0 has no generator yet. The first request with a real scale binds
// that same state instead of adding one, and a further scale gets a state of its own.
TEST(ControlStyles, OneStatePerObjectAndScale) {
  TRef<TStylesStore> store = BuiltIn(0);
  TStyleState* unbound = store->FindState(u"btn", u"hot", 0.0f);
  EXPECT_EQ(unbound->Generator, nullptr);
  TStyleState* bound = store->FindState(u"btn", u"hot", 1.5f);
  EXPECT_EQ(bound, unbound);
  EXPECT_EQ(bound->Scale, 1.5f);
  ASSERT_NE(bound->Generator, nullptr);
  EXPECT_EQ(bound->Generator->Scale, 1.5f);
  EXPECT_EQ(bound->Generator->FillColor, 0xFFE5F1FBu);
  EXPECT_EQ(bound->Generator->FrameColor, 0xFF0078D7u);
  EXPECT_EQ(bound->Generator->FrameWidth, 1.0f);
  EXPECT_EQ(store->FindState(u"btn", u"hot", 1.5f), bound);
  TStyleState* one = store->FindState(u"btn", u"hot", 1.0f);
  EXPECT_NE(one, bound);
  EXPECT_EQ(store->FindState(u"btn", u"hot", 1.0f), one);
  // The aliased spdbtn state is the same object, so the same state.
  EXPECT_EQ(store->FindState(u"spdbtn", u"hot", 1.0f), one);
  // Only the scales 1.5 and 1.0 of one object exist. Neither the repeated requests nor the alias
  // added a state.
  EXPECT_EQ(store->StateCount(), 2);
}

// Sheets that fail somewhere still load; where they fail, the defaults hold.
TEST(ControlStyles, BadSheetsLoadWithDefaults) {
  struct Case {
    const char* Name;
    const char* Text;
    TColorARGB Fone;  // of btn.def at scale 1 in the dark set
    float Frame;
  } const cases[] = {
      {"empty", "", 0xFFFFFFFF, 0},
      {"no end", "[default]\nobject def\nfone=#102030\nframe=3\n", 0xFF102030, 3},
      {"alias to missing section", "[btn]\ndef=missing.def\n", 0xFFFFFFFF, 0},
      {"alias to a value", "[btn]\ndef=btn.def\n", 0xFFFFFFFF, 0},
      {"self-naming colour",
       "[darkcolors]\nselfone=selfone\n[btn]\nobject def\nfone=selfone\nend\n", 0xFFFFFFFF, 0},
      {"colour cycle", "[darkcolors]\na=b\nb=a\n[btn]\nobject def\nfone=a\nend\n", 0xFFFFFFFF, 0},
      {"min names itself", "[darkcolors]\nmin=min\n", 0xFFFFFFFF, 0},
      {"huge frame", "[btn]\nobject def\nframe=1e300\nround=-1e300\nend\n", 0xFFFFFFFF, 1000},
      {"nine-patch state", "[btn]\nobject def\ntyp=9Patch\nframe=2\nend\n", 0xFFFFFFFF, 2},
      {"nan frame", "[btn]\nobject def\nframe=nan\nround=inf\nend\n", 0xFFFFFFFF, 0},
      {"wild cache keys",
       "[btn]\nobject def\n%idx=7\n%idx0=-3\n%idx150=99999999999\n%idx200=0\nend\n"
       "object hot\nend\n",
       0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Loaded as the dark set, which is why the sheets above define their colours under
    // [darkcolors].
    TRef<TStylesStore> store = Load(c.Text, 1);
    ASSERT_NE(store, nullptr);
    // Asked for with scale 0 first, so the loop below also covers binding a state that began
    // without a scale.
    EXPECT_EQ(store->FindState(u"btn", u"def", 0.0f)->Kind == TStyleKind::NinePatch,
              std::string(c.Name) == "nine-patch state");
    // Another state first, so that planted indices would point at a real but wrong state.
    store->FindState(u"btn", u"hot", 2.0f);
    for (float scale : {1.0f, 0.0f, 1.5f, 2.0f}) {
      TStyleState* state = store->FindState(u"btn", u"def", scale);
      ASSERT_NE(state, nullptr);
      EXPECT_EQ(state->Fone, c.Fone);
      // Out-of-range numbers are limited rather than rejected: 1e300 becomes 1000. A frame that is
      // not a number counts as 0.
      EXPECT_EQ(state->FrameWidth(), c.Frame);
      EXPECT_EQ(state->Node, store->FindState(u"btn", u"def", 1.0f)->Node);
      // Uses the state's own scale, not the requested one, because a request for scale 0 may be
      // answered with a state that is already bound. Nine-patch states have no generator at any
      // scale.
      EXPECT_EQ(state->Generator != nullptr, state->Scale > 0 && state->Kind == TStyleKind::Box);
      if (state->Generator) {
        EXPECT_EQ(state->Generator->FrameWidth, c.Frame);
        // The sheet with round=-1e300 must come out limited at the lower end too.
        EXPECT_GE(state->Generator->Round, -1000.0f);
      }
    }
  }
}

TEST(ControlStyles, IconsFollowTheScheme) {
  TRef<TStylesStore> store = BuiltIn(0);
  EXPECT_EQ(store->ReadIcon(u"NoSuchIcon", 16, 21, 0, 0xFFFF0000), nullptr);
  // The separator's layer colour "0.4" is the scheme's 3D shadow grey.
  TRef<TImage> sep = store->ReadIcon(u"DropDownSep", 16, 21, 0, 0xFFFF0000);
  ASSERT_NE(sep, nullptr);
  // 240 - round(0.4 * 224) = 240 - 90 = 150, or 0x96. The red passed in does not show, because
  // this layer names its own colour.
  EXPECT_EQ(sep->GetPixel(0, 10), 0xFF969696u);
  EXPECT_EQ(ColorAlpha(sep->GetPixel(8, 10)), 0);
  TRef<TImage> net = store->ReadIcon(u"CheckNet", 13, 13, 0, 0xFFFF0000);
  ASSERT_NE(net, nullptr);
  // Here the colour passed in does show, so this icon takes the caller's colour where it is drawn
  // and stays transparent elsewhere.
  EXPECT_EQ(net->GetPixel(6, 6), 0xFFFF0000u);
  EXPECT_EQ(ColorAlpha(net->GetPixel(1, 1)), 0);
}

// The style sets load "styles.txt" from the program's folder when it is there. The tests put
// theirs in a folder of their own: other test programs running at the same time beside this one
// must keep the built-in sheet.
class StyleSetFiles : public ::testing::Test {
 protected:
  // Stores already loaded would hide the new file name, so they are dropped after it is set and
  // the next GetControlStyles loads afresh.
  void SetUp() override {
    StyleSheetFileName = FPath;
    qxControlStylesFinalization();
  }
  // The hook and the name go back before the stores are dropped, so whatever is loaded next cannot
  // come from this test's folder.
  void TearDown() override {
    ReadFile = FSavedRead;
    StyleSheetFileName = FSavedName;
    qxControlStylesFinalization();
  }
  void WriteSheet(const std::string& text) {
    TRef<TStream> file = WriteFile(FPath, true);
    // A failed assertion leaves only this helper, and the calling test carries on without a sheet
    // file.
    ASSERT_NE(file, nullptr);
    const auto size = static_cast<std::int32_t>(text.size());
    file->Write(text.data(), size, 0, size);
  }
  kyvtest::TempDir FFolder;
  // The order of these members matters: the path is built from the folder above it, and the saved
  // name and hook are taken at construction, before SetUp changes the name.
  std::u16string FPath = win::UnixPathToWin((FFolder / "styles.txt").string());
  std::u16string FSavedName = StyleSheetFileName;
  TReadFileHook FSavedRead = ReadFile;
};

TEST_F(StyleSetFiles, BuiltInWithoutAFile) {
  TStylesStore* light = GetControlStyles(0);
  ASSERT_NE(light, nullptr);
  // The second call must return the stored object, not load another. Set numbers other than 0 and
  // 1 give null.
  EXPECT_EQ(GetControlStyles(0), light);
  EXPECT_EQ(light->MinColor, 0xFFF0F0F0u);
  EXPECT_EQ(GetControlStyles(1)->MinColor, 0xFF383838u);
  EXPECT_EQ(GetControlStyles(2), nullptr);
  EXPECT_EQ(GetControlStyles(-1), nullptr);
}

// The file stands in for the whole built-in sheet and is not merged with it, so a scheme the file
// leaves out gets plain defaults rather than built-in colours.
TEST_F(StyleSetFiles, TheSheetFileReplacesTheBuiltInSheet) {
  WriteSheet("[lightcolors]\r\nmin=#203040\r\n");
  EXPECT_EQ(GetControlStyles(0)->MinColor, 0xFF203040u);
  EXPECT_EQ(GetControlStyles(1)->MinColor, 0xFFFFFFFFu);  // no darkcolors: white
}

TEST_F(StyleSetFiles, AnUnreadableFileGivesTheBuiltInSheet) {
  WriteSheet("[lightcolors]\r\nmin=#203040\r\n");
  // The sheet file exists, but reading it yields no stream, which is the case that must be logged
  // before falling back.
  ReadFile = [](const std::u16string&) { return TRef<TStream>(); };
  auto log = MakeRef<TLog>();
  std::vector<std::u16string> lines;
  log->OutputMethod = [&](const std::u16string& line) { lines.push_back(line); };
  SetLog(log.Detach());
  EXPECT_EQ(GetControlStyles(0)->MinColor, 0xFFF0F0F0u);
  // Done before the assertion below, which leaves the test on failure: the log's callback refers
  // to the local vector and must not outlive it.
  ResetLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"\"" + FPath + u"\" not found!"), std::u16string::npos);
}

}  // namespace
}  // namespace kyv
