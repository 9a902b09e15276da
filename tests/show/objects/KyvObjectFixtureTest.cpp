// The show folders that the object tests are built on: what the fixture builder writes must read
// back through the player's own INI-tree reader and picture loaders as an authored show would.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/documents/qxIni.h"
#include "core/text/qxByteString.h"
#include "image/store/qxImage.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

// Gives the bytes as a std::string, so the checks below can compare them with plain literals.
std::string Utf8(const TByteString& s) {
  return s.ToString();
}

// Returns the key's stored text, not a parsed number, so the checks also pin how the builder
// formats numbers: 0 must read "0" and 25.5 must keep its fraction.
std::string Value(const TIniList* list, const char16_t* key) {
  return Utf8(TIniItem::GetValueBytes(TIniList::FindItem(list, key)));
}

// Builds a two-slide show, writes it to a temporary folder, then reads the project and the picture
// back from disk. ASSERT is used where later lines depend on the result, since a failed EXPECT
// would carry on into a null pointer.
TEST(KyvObjectFixtureTest, ProjectReadsBackAsWritten) {
  kyvtest::ShowBuilder show(1280, 720);
  kyvtest::ShowBlock& root1 = show.AddSlide(4000);
  kyvtest::ShowBlock& pic = root1.Object("Photo", "Image").Set("ImageName", "pics/a.bmp");
  pic.KeyPoint(0).Set("Opacity", 100).Position(-50, 25.5).Center(0, 0);
  kyvtest::ShowBlock& k1 = pic.KeyPoint(1500.5, "SlideEnd").Groups(3).Set("Opacity", 40);
  k1.Filter("HSL").Set("Hue", 180);
  k1.Mod("Opacity", "value*2");
  pic.Object("Caption", "Text");
  show.AddSlide(2500);
  show.SlideSection(2).Set("bstyle", 1);
  // Each pixel gets its own colour, so a flipped row or a shifted column shows up: x raises the
  // low byte, y the middle one, and at 3 x 2 neither carries into the next.
  show.WriteBmp("pics/a.bmp", 3, 2, [](int x, int y) { return 0x102030u + x * 0x40 + y * 0x4000; });

  kyvtest::TempDir dir;
  const auto project = show.Write(dir.Path() / "Show");
  EXPECT_EQ(project.filename(), "Project.kyv");
  // Slides are numbered from 1 and follow one another: the second starts where the first ends,
  // 4000, and ends at 4000 + 2500 = 6500.
  EXPECT_EQ(show.SlideStart(2), 4000);
  EXPECT_EQ(show.SlideEnd(2), 6500);

  TRef<TIniFile> ini = TRef<TIniFile>::Adopt(new TIniFile());
  ASSERT_TRUE(ini->LoadFromFile(project.u16string()));
  EXPECT_EQ(ini->ReadInteger(u"Main", u"opt_scr_width", 0), 1280);
  EXPECT_EQ(ini->ReadInteger(u"Main", u"opt_scr_height", 0), 720);
  EXPECT_EQ(ini->ReadInteger(u"Times", u"opt_slidescount", 0), 2);
  // The sync positions are running slide ends, not durations.
  EXPECT_EQ(ini->ReadInteger(u"Times", u"opt_synchpos1", 0), 4000);
  EXPECT_EQ(ini->ReadInteger(u"Times", u"opt_synchpos2", 0), 6500);
  EXPECT_EQ(ini->ReadInteger(u"Slide2", u"bstyle", 0), 1);

  TIniObject* root = TIniList::FindObject(ini->FindSection(u"Slide1"), u"Container");
  ASSERT_NE(root, nullptr);
  // A block is found by its name, while its Value holds the type word.
  EXPECT_EQ(Utf8(root->Value), "Root");
  TIniObject* photo = root->FindObject(u"Photo");
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(Utf8(photo->Value), "Image");
  EXPECT_EQ(Value(photo, u"ImageName"), "pics/a.bmp");

  // Key frames first, then the child object, each a block of its own.
  ASSERT_EQ(TObjectList::Count(photo->Objects()), 3);
  TIniObject* key0 = photo->Objects()->GetObject(0);
  TIniObject* key1 = photo->Objects()->GetObject(1);
  EXPECT_EQ(Utf8(key0->Value), "KeyPoint");
  EXPECT_EQ(Value(key0, u"Time"), "0");
  EXPECT_EQ(Value(key0, u"Position"), "-50,25.5");
  EXPECT_EQ(Value(key0, u"CenterPos"), "0,0");
  // The time stays as given beside its origin; it is not converted to a time on the slide.
  EXPECT_EQ(Value(key1, u"Time"), "1500.5");
  EXPECT_EQ(Value(key1, u"Origin"), "SlideEnd");
  EXPECT_EQ(Value(key1, u"grps"), "3");
  TIniObject* hsl = key1->FindObject(u"HSL");
  ASSERT_NE(hsl, nullptr);
  EXPECT_EQ(Utf8(hsl->Value), "Filter");
  EXPECT_EQ(Value(hsl, u"Hue"), "180");
  // Taken by position: the modifier was added after the HSL filter, so it is at index 1.
  TIniObject* mod = TObjectList::GetObject(key1->Objects(), 1);
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(Utf8(mod->Value), "Mod");
  EXPECT_EQ(Value(mod, u"dst"), "Opacity");
  EXPECT_EQ(Value(mod, u"fn"), "value*2");
  EXPECT_EQ(Utf8(photo->Objects()->GetObject(2)->Value), "Text");

  // Every object, filter and modifier has its own identity.
  std::set<std::string> ids{Value(photo, u"GUID"), Value(photo->FindObject(u"Caption"), u"GUID"),
                            Value(hsl, u"id"), Value(mod, u"id")};
  // The set drops duplicates, so four entries mean four different ids.
  EXPECT_EQ(ids.size(), 4u);
  // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces: 38 characters.
  for (const std::string& id : ids) EXPECT_EQ(id.size(), 38u) << id;

  // The picture decodes with its pixels where they were put (bottom-up rows, row padding).
  TRef<TImage> image = LoadImageFromFile((dir.Path() / "Show" / "pics" / "a.bmp").u16string());
  ASSERT_TRUE(image);
  // The mask leaves the top byte out of the comparison. At (2, 0) the low byte is 0x30 + 2 * 0x40
  // = 0xB0; at (1, 1) the lower two are 0x60 and 0x70.
  EXPECT_EQ(image->GetPixel(0, 0) & 0xFFFFFF, 0x102030u);
  EXPECT_EQ(image->GetPixel(2, 0) & 0xFFFFFF, 0x1020B0u);
  EXPECT_EQ(image->GetPixel(1, 1) & 0xFFFFFF, 0x106070u);
}

}  // namespace
}  // namespace kyv
