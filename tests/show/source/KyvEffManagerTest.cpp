#include "show/source/KyvEffManager.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

std::string Utf8(const std::u16string& s) {
  return std::string(s.begin(), s.end());
}

// A library with a hour hand (checked through its option keys), a dissolve switched off by its
// "checked" key, a custom effect of two option fields, "default" and "quick" of its own, and
// slides referring to them.
constexpr const char* LibraryText =
    "[Main]\n"
    "object TheEffect:AnEffect\n"
    "time=1500\n"
    "bcolor=7\n"
    "object hourhand:hourhand\ncaption=Hour hand\nkey=action,direction\naction=10\n"
    "direction=100000001\nstdidx=4\nend\n"
    "object dissolve:dissolve\ncaption=Dissolve\nchecked=0\nstdidx=2\nend\n"
    "object Cube:Custom\ncaption=Cube\nkey=a,b\nsectionfield=a,b\na=0110\nb=10\n"
    "slide_0100_01=cube_x\nslide_0100_10=cube_y\nuserprops=3\n"
    "prop1=name:Depth;id:depth\ndepth=5\nprop2=name:A;id:a\nprop3=\nbstyle=3\nbcolor2=255\n"
    "end\n"
    "object default:default\nend\n"
    "object quick:quick\nend\n"
    "end\n"
    "[Times]\nopt_slidescount=6\n"
    "[Slide1]\nobject TheEffect:AnEffect\nref=hourhand\ncaption=mine\ntime=700\nend\n"
    "[Slide2]\nobject TheEffect:AnEffect\nref=defowntime\nend\n"
    "[Slide3]\n"
    "[Slide4]\nobject TheEffect:AnEffect\nref=Cube\nb=11\ndepth=9\nend\n"
    "[Slide5]\nobject TheEffect:AnEffect\nref=nowhere\ntime=300\nend\n"
    "[effect_cube_y]\nCoverMode=0\nobject Container:Root\nend\n";

struct Library {
  TRef<TIniFile> project = ParseIniText(LibraryText);
  TRef<TKYVEffectManager> manager = MakeRef<TKYVEffectManager>(project.Get(), 0, 0);
};

TEST(KyvEffManager, LibraryListsTheBuiltInsItLacks) {
  Library lib;
  // Five effects of its own and "defowntime", the one built-in it lacks.
  ASSERT_EQ(lib.manager->LibraryCount(), 6);
  const char* names[] = {"hourhand", "dissolve", "cube", "default", "quick", "defowntime"};
  for (std::int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(Utf8(TEffectProp::GetRefName(lib.manager->GetLibraryEntry(i))), names[i]);
  EXPECT_EQ(lib.manager->GetLibraryEntry(6), nullptr);
  EXPECT_EQ(lib.manager->GetLibraryEntry(-1), nullptr);
  EXPECT_EQ(lib.manager->GetLibraryEntry(5), lib.manager->FindEffectByName(u"DefOwnTime"));
  // The library's own "default" wins over the built-in.
  EXPECT_EQ(lib.manager->FindEffectByName(u"default"), lib.manager->GetLibraryEntry(3));
  EXPECT_EQ(TEffectProp::ReadParam(lib.manager->GetLibraryEntry(5), u"caption"), u"defowntime");
  EXPECT_EQ(TEffectProp::ReadParam(lib.manager->GetLibraryEntry(5), u"group"),
            u"GroupFromProjectOptions");
  // Design size from "Main" when not given.
  EXPECT_EQ(lib.manager->Width(), 1920);
  EXPECT_EQ(lib.manager->Height(), 1080);
}

TEST(KyvEffManager, SlideTimes) {
  Library lib;
  // Slide 1 names a library effect and has its own time; slide 3 gets a "default" reference
  // made; slide 6 has no section.
  const std::int32_t expected[] = {700, 1500, 1500, 0, 300, 0};
  for (std::int32_t i = 0; i < 6; ++i) EXPECT_EQ(lib.manager->GetEffectTime(i), expected[i]) << i;
  EXPECT_EQ(lib.manager->GetEffectTime(-1), 1500);
  EXPECT_EQ(lib.manager->GetEffectTime(6), 0);
  // "defowntime" without a time of its own now holds the group's.
  EXPECT_EQ(TIniList::ReadString(lib.project->FindSection(u"Slide2")->FindObject(u"TheEffect"),
                                 u"time", u""),
            u"1500");
  EXPECT_EQ(Utf8(TIniList::ReadString(lib.project->FindSection(u"Slide3")->FindObject(u"TheEffect"),
                                      u"ref", u"")),
            "default");
}

TEST(KyvEffManager, DefaultsGiveNothingWhenNoEffectIsEnabled) {
  auto project = ParseIniText(
      "[Main]\nobject TheEffect:AnEffect\ntime=1500\n"
      "object dissolve:dissolve\nchecked=0\nend\nobject h:hourhand\nkey=action\naction=00\nend\n"
      "end\n[Times]\nopt_slidescount=3\n"
      "[Slide1]\nobject TheEffect:AnEffect\nref=default\nend\n"
      "[Slide2]\nobject TheEffect:AnEffect\nref=defowntime\ntime=900\nend\n"
      "[Slide3]\nobject TheEffect:AnEffect\nref=quick\ntime=900\nend\n");
  auto manager = MakeRef<TKYVEffectManager>(project.Get(), 640, 480);
  EXPECT_FALSE(manager->IsAnyEffectEnabled());
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(manager->GetEffectTime(i), 0) << i;
  EXPECT_EQ(TEffectProp::GetKind(manager->GetSlideEffectEntry(0)), 0);
  EXPECT_EQ(TEffectProp::GetKind(manager->GetSlideEffectEntry(2)), 3);
  EXPECT_EQ(manager->Width(), 640);

  // A project without the group gets one of 2000 ms.
  auto bare = ParseIniText("[Times]\nopt_slidescount=1\n[Slide1]\n");
  auto second = MakeRef<TKYVEffectManager>(bare.Get(), 0, 0);
  EXPECT_EQ(second->GetGroupTime(), 2000);
  EXPECT_EQ(second->LibraryCount(), 3);
  EXPECT_THROW(TKYVEffectManager(nullptr, 1, 1), EAssertionFailed);
}

TEST(KyvEffManager, CheckedState) {
  struct Case {
    const char* keys;
    std::int32_t state;
  } cases[] = {
      {"key=p,q\np=11\nq=10\n", 1},
      {"key=p,q\np=11\nq=00\n", 0},
      {"key=p,q\np=11\nq=1\n", 2},
      {"key=p,q\np=11\n", 0},
      {"", 0},
      {"checked=1\n", 2},
      {"checked=0\n", 0},
      {"key=p\np=x\n", 1},
  };
  for (const Case& c : cases) {
    auto project = ParseIniText(std::string("[Main]\nobject TheEffect:AnEffect\nobject e:page\n") +
                                c.keys + "end\nend\n");
    auto manager = MakeRef<TKYVEffectManager>(project.Get(), 1, 1);
    EXPECT_EQ(TEffectProp::GetCheckedState(manager->GetLibraryEntry(0)), c.state) << c.keys;
  }
  EXPECT_EQ(TEffectProp::GetCheckedState(nullptr), 0);
}

TEST(KyvEffManager, ReferencesReadThroughToTheLibrary) {
  Library lib;
  TEffectProp* hour = lib.manager->GetSlideEffectEntry(0);
  TEffectProp* cube = lib.manager->GetSlideEffectEntry(3);
  TEffectProp* nowhere = lib.manager->GetSlideEffectEntry(4);
  ASSERT_TRUE(hour && cube && nowhere);
  EXPECT_TRUE(hour->IsReference());
  // The caption always comes from the library; other keys are the slide's own first.
  EXPECT_EQ(TEffectProp::ReadParam(hour, u"caption"), u"Hour hand");
  EXPECT_EQ(TEffectProp::ReadParam(hour, u"time"), u"700");
  EXPECT_EQ(TEffectProp::ReadParam(hour, u"direction"), u"100000001");
  EXPECT_EQ(TEffectProp::ReadParam(hour, u"bcolor"), u"");
  // A reference to nothing reads the group's keys.
  EXPECT_EQ(TEffectProp::ReadParam(nowhere, u"bcolor"), u"7");
  EXPECT_EQ(TEffectProp::ReadParam(nowhere, u"caption"), u"");

  struct Case {
    TEffectProp* effect;
    std::int32_t kind;
    const char* type;
  } cases[] = {
      {hour, 4, "hourhand"},
      {cube, -1, "Custom"},
      {nowhere, 2, "nowhere"},
      {lib.manager->GetSlideEffectEntry(1), 1, "defowntime"},
      // The library's own "default" (without "stdidx") is found before the built-in.
      {lib.manager->GetSlideEffectEntry(2), -1, "default"},
      {lib.manager->GetLibraryEntry(1), 2, "dissolve"},
      {nullptr, 3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TEffectProp::GetKind(c.effect), c.kind) << c.type;
    EXPECT_EQ(Utf8(TEffectProp::GetTypeName(c.effect)), c.type);
  }
}

TEST(KyvEffManager, VariantsOfACustomEffect) {
  Library lib;
  TEffectProp* cube = lib.manager->GetLibraryEntry(2);
  TEffectProp* slide = lib.manager->GetSlideEffectEntry(3);
  EXPECT_EQ(TEffectProp::VariantCount(cube), 8);
  EXPECT_EQ(TEffectProp::VariantCount(lib.manager->GetLibraryEntry(0)), 0);
  // Field b is the last digit: variant 3 is a = choice 1, b = choice 1.
  EXPECT_EQ(TEffectProp::FindVariantItem(cube, 3)->Value.View(), "cube_x");
  EXPECT_EQ(TEffectProp::FindVariantItem(cube, 2)->Value.View(), "cube_y");
  EXPECT_EQ(TEffectProp::FindVariantItem(cube, 5), nullptr);  // slide_0010_01 not written
  struct Case {
    std::int32_t variant;
    bool library, slide;  // checked in the library (b=10) and on slide 4 (b=11)
  } cases[] = {{0, false, false}, {2, true, true},   {3, false, true},  {4, true, true},
               {7, false, false}, {8, false, false}, {-1, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(TEffectProp::IsVariantChecked(cube, c.variant), c.library) << c.variant;
    EXPECT_EQ(TEffectProp::IsVariantChecked(slide, c.variant), c.slide) << c.variant;
  }
}

TEST(KyvEffManager, VariantParamsCarryUserPropertiesAndBackground) {
  Library lib;
  TRef<TIniSection> params =
      TEffectProp::CreateVariantParams(lib.manager->GetSlideEffectEntry(3), 2);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->Name().View(), "effect_cube_y");
  const TIniObject* container = params->FindObjectOfType(u"Container", u"Root");
  ASSERT_NE(container, nullptr);
  // prop2 chooses the variant and is left out; the slide's own depth wins.
  EXPECT_EQ(container->ReadString(u"prop1", u""), u"name:Depth;id:depth");
  EXPECT_EQ(container->ReadString(u"depth", u""), u"9");
  EXPECT_EQ(container->FindItem(u"prop2"), nullptr);
  EXPECT_EQ(container->FindItem(u"prop3"), nullptr);
  struct Key {
    std::u16string_view name, value;
  } keys[] = {{u"CustomEffBg", u"0"}, {u"bstyle", u"3"},           {u"bcolor1", u"16711680"},
              {u"bcolor2", u"255"},   {u"bcolorStyle", u"1"},      {u"TransparentBg", u"0"},
              {u"CoverMode", u"1"},   {u"opt_scr_width", u"1920"}, {u"opt_scr_height", u"1080"}};
  for (const Key& k : keys)
    EXPECT_EQ(params->ReadString(k.name, u"?"), k.value) << Utf8(std::u16string(k.name));
  // The project's own section is left as it was.
  EXPECT_EQ(lib.project->ReadString(u"effect_cube_y", u"CoverMode", u""), u"0");
  // A variant without an item has no parameters.
  EXPECT_FALSE(TEffectProp::CreateVariantParams(lib.manager->GetLibraryEntry(2), 5));
}

TEST(KyvEffManager, CustomEffectWithoutFieldsMakesItsOwnSection) {
  auto project =
      ParseIniText("[Main]\nobject TheEffect:AnEffect\nobject Swirl:custom\nchecked=1\nend\nend\n");
  auto manager = MakeRef<TKYVEffectManager>(project.Get(), 800, 600);
  TEffectProp* swirl = manager->GetLibraryEntry(0);
  EXPECT_EQ(TEffectProp::VariantCount(swirl), 1);
  EXPECT_TRUE(TEffectProp::IsVariantChecked(swirl, 0));
  EXPECT_FALSE(TEffectProp::IsVariantChecked(swirl, 1));
  ASSERT_NE(TEffectProp::FindVariantItem(swirl, 0), nullptr);
  EXPECT_EQ(TIniList::ReadString(swirl->Object(), u"slide_1", u""), u"swirl");
  EXPECT_EQ(swirl->GetVariantSection(0, false), nullptr);
  TIniSection* made = swirl->GetVariantSection(0, true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Name().View(), "effect_swirl");
  EXPECT_EQ(made->ReadString(u"CoverMode", u""), u"1");
  EXPECT_EQ(made->ReadString(u"ScaleMode", u""), u"1");
  const TIniObject* root = made->FindObjectOfType(u"Container", u"Root");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(TObjectList::Count(root->Objects()), 2);
  const char* buffers[] = {"2", "1"};
  for (std::int32_t i = 0; i < 2; ++i) {
    const TIniObject* image = root->Objects()->GetObject(i);
    EXPECT_EQ(image->Value.View(), "Image");
    EXPECT_EQ(Utf8(image->ReadString(u"ReplaceWithEffectBuffer", u"")), buffers[i]);
    EXPECT_EQ(image->ReadString(u"FitMode", u""), u"PlaceInto");
    EXPECT_EQ(image->ReadString(u"GUID", u"").size(), 38u);
    const TIniObject* last = image->FindObject(u"KeyPoint2");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->ReadString(u"Origin", u""), u"SlideEnd");
    EXPECT_EQ(last->ReadString(u"Position", u""), i == 1 ? u"0,200" : u"");
  }
  EXPECT_EQ(swirl->GetVariantSection(0, true), made);
}

// Show data that would make the reads run away: references naming each other in a ring, and
// option texts whose choices multiply past any real effect.
TEST(KyvEffManager, HostileLibrariesStayBounded) {
  std::string longChoice(200, '1');
  auto project = ParseIniText(
      "[Main]\nobject TheEffect:AnEffect\ntime=100\n"
      "object ring:AnEffect\nref=loop\nend\nobject loop:AnEffect\nref=ring\nend\n"
      "object Big:custom\nsectionfield=a,b,c,d\na=" +
      longChoice + "\nb=" + longChoice + "\nc=" + longChoice + "\nd=" + longChoice +
      "\nend\n"
      "end\n[Times]\nopt_slidescount=2147483647\n"
      "[Slide1]\nobject TheEffect:AnEffect\nref=ring\nend\n");
  auto manager = MakeRef<TKYVEffectManager>(project.Get(), 1, 1);
  TEffectProp* slide = manager->GetSlideEffectEntry(0);
  ASSERT_NE(slide, nullptr);
  EXPECT_EQ(TEffectProp::ReadParam(slide, u"speed"), u"");
  EXPECT_EQ(TEffectProp::ReadParam(slide, u"caption"), u"");
  EXPECT_EQ(TEffectProp::GetKind(slide), 2);
  EXPECT_EQ(TEffectProp::VariantCount(slide), 0);
  EXPECT_EQ(TEffectProp::FindVariantItem(slide, 0), nullptr);
  EXPECT_EQ(TEffectProp::VariantCount(manager->GetLibraryEntry(2)), MaxEffectVariants);
  EXPECT_TRUE(TEffectProp::IsVariantChecked(manager->GetLibraryEntry(2), MaxEffectVariants - 1));
  // A slide index far out gets no entry and allocates nothing for the ones before it.
  EXPECT_EQ(manager->GetSlideEffectEntry(2147483646), nullptr);
  EXPECT_EQ(manager->GetEffectTime(2147483646), 0);
}

TEST(KyvEffManager, DeleteEffectMovesLaterEntriesDown) {
  Library lib;
  TEffectProp* cube = lib.manager->GetLibraryEntry(2);
  EXPECT_TRUE(lib.manager->DeleteEffect(lib.manager->GetSlideEffectEntry(0)));
  EXPECT_EQ(lib.manager->IndexOfName(u"hourhand"), -1);
  EXPECT_EQ(lib.manager->GetLibraryEntry(1), cube);
  EXPECT_FALSE(lib.manager->DeleteEffect(lib.manager->GetSlideEffectEntry(4)));
}

}  // namespace
}  // namespace kyv
