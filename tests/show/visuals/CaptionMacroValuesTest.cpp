// The values behind caption macros on a real slide: slide number and count, pictures found by
// number or as the main picture, sizes, and EXIF and IPTC texts read from exiftool-written
// JPEG files (data/caption-photo.jpg: DateTimeOriginal 2019:05:04 10:11:12 and IPTC texts with
// blanks around some; data/caption-digitized.jpg: only CreateDate and ModifyDate).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/documents/qxIni.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/metadata/JpegExif.h"
#include "image/metadata/ZavkExifIPTC.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/text/Kyv_MacrosToTextParser.h"
#include "show/visuals/CaptionMacroValues.h"
#include "show/visuals/KyvSlide.h"
#include "tests/show/objects/KyvObjectFixture.h"
#include "tests/support/TestSupport.h"

namespace kyvtest {
namespace {

// The fixture files by their base names; every other name is missing.
class TFixtureFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    const std::filesystem::path dir = SourceDir() / "tests/show/visuals/data";
    std::string file;
    if (name == u"photo.jpg")
      file = "caption-photo.jpg";
    else if (name == u"digitized.jpg")
      file = "caption-digitized.jpg";
    else
      return nullptr;
    return MakeRef<TStringStream>(ReadFileBytes(dir / file));
  }
};

// Test objects with "Still" 1 are still pictures: their "ImageName", "ImageIndex" and, with
// "Loaded" 1, a 40 x 30 picture.
TRef<TImage> StillPicture() {
  return ImageFromBitmapHook(CreateSysBitmap(40, 30, PixelFormatA8R8G8B8).Detach(), true, u"still");
}

bool TestPictureInfo(TKyvObject* object, std::int32_t& index, std::u16string& fileName,
                     TRef<TImage>& picture) {
  TKyvObjectProps* props = object->Props;
  if (!props || TIniItem::ReadInteger(props->FindItem(u"Still"), 0) != 1) return false;
  index = TIniItem::ReadInteger(props->FindItem(u"ImageIndex"), NoImageIndex);
  fileName = TIniItem::ReadString(props->FindItem(u"ImageName"));
  picture = TIniItem::ReadInteger(props->FindItem(u"Loaded"), 0) == 1 ? StillPicture() : nullptr;
  return true;
}

// A video clip found as the main picture ahead of the still ones, as the clip unit chains in.
TKyvObject* ClipFirst(TKyvObject* tree, std::u16string& fileName, TRef<TImage>& picture) {
  for (auto& child : tree->Children)
    if (child->Props && TIniItem::ReadInteger(child->Props->FindItem(u"Clip"), 0) == 1) {
      fileName = u"photo.jpg";  // a clip's file: its metadata must not be read
      picture = StillPicture();
      return child.Get();
    }
  return FindMainPicture(tree, fileName, picture);
}

class MacroSlide {
 public:
  explicit MacroSlide(ShowBuilder& show) {
    Source = MakeRef<TFixtureFiles>();
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [] {
          return TSize{640, 360};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    Host->SlideCount = 10;
    Ini = ParseProject(show.ProjectText());
    Slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
    Slide->Size = {640, 360};
    Slide->LoadFromShow(Ini->FindSection(u"Main"), Ini->FindSection(u"Slide3"),
                        Ini->FindSection(u"Times"), 2, 0, 0, false);
    Text = Slide->GetChild(0);
    Parser = MakeRef<TMTParser>();
    Parser->Callback = [](void* data, const std::u16string& macro, std::int32_t number,
                          std::u16string& value) {
      auto* self = static_cast<MacroSlide*>(data);
      value = CaptionMacroValue(self->Text, self->Exif, *self->Iptc, macro, number);
    };
    Parser->CallbackData = this;
  }
  ~MacroSlide() {
    Slide.Reset();
    Host.Reset();
  }
  std::u16string Expand(const std::u16string& text) { return Parser->Expand(text); }

  TestFactoryScope Factory;
  TRef<TFixtureFiles> Source;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;
  TKyvObject* Text = nullptr;
  TRef<TMTParser> Parser;
  TExif Exif;
  TRef<TIPTCData> Iptc = MakeRef<TIPTCData>();
};

class HookScope {
 public:
  explicit HookScope(TFindMainPictureFunc main = &FindMainPicture)
      : FInfo(PictureInfoHook.exchange(&TestPictureInfo)),
        FMain(FindMainPictureHook.exchange(main)) {}
  ~HookScope() {
    PictureInfoHook.store(FInfo);
    FindMainPictureHook.store(FMain);
  }

 private:
  TPictureInfoFunc FInfo;
  TFindMainPictureFunc FMain;
};

// Slide 3 of 10: the text, a picture without index, the main picture (index 4, loaded), a
// second with index 2 whose file is missing, one with only a digitized date (index 5).
void BuildSlides(ShowBuilder& show) {
  show.AddSlide(1000);
  show.AddSlide(1000);
  ShowBlock& root = show.AddSlide(1000);
  root.Object("Caption", "Text");
  root.Object("Plain", "Image").Set("Still", 1).Set("ImageName", "other.jpg");
  root.Object("Main", "Image")
      .Set("Still", 1)
      .Set("ImageName", "photo.jpg")
      .Set("ImageIndex", 4)
      .Set("Loaded", 1);
  root.Object("Missing", "Image").Set("Still", 1).Set("ImageName", "gone.jpg").Set("ImageIndex", 2);
  root.Object("Dated", "Image")
      .Set("Still", 1)
      .Set("ImageName", "digitized.jpg")
      .Set("ImageIndex", 5);
  root.Object("Clip", "Video").Set("Clip", 1);
}

TEST(CaptionMacroValuesTest, SlideMacrosAndPicturesByNumber) {
  HookScope hooks;
  ShowBuilder show(640, 360);
  BuildSlides(show);
  MacroSlide s(show);
  struct {
    const char16_t* Text;
    const char16_t* Expected;
  } const cases[] = {
      {u"Slide <%slideindex%> of <%SLIDESCOUNT%>", u"Slide 3 of 10"},
      {u"<%MainImg.FileNameExt%> <%MainImg.Width%>x<%MainImg.Height%>", u"photo.jpg 40x30"},
      {u"<%MainImg4.FileName%>", u"photo"},
      // Found, but not loaded: no size.
      {u"<%MainImg2.FileNameExt%>[<%MainImg2.Width%>]", u"gone.jpg[]"},
      {u"<%MainImg7.Width%>", u" "},
      {u"<%MainImgX.Height%>", u"30"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.Expand(c.Text), c.Expected)
        << "text: " << testing::PrintToString(std::u16string(c.Text));
}

TEST(CaptionMacroValuesTest, ExifAndIptcOfTheMainPicture) {
  HookScope hooks;
  ShowBuilder show(640, 360);
  BuildSlides(show);
  MacroSlide s(show);
  struct {
    const char16_t* Text;
    const char16_t* Expected;
  } const cases[] = {
      {u"<%MainImg.Exif.Date%>", u"2019:05:04"},
      {u"<%MainImg.Exif.Time%>", u"10:11:12"},
      {u"<%MainImg5.Exif.Date%> <%MainImg5.Exif.Time%>", u"2018:02:03 04:05:06"},
      {u"[<%MainImg.Exif.Comment%>]", u"[Hello comment]"},
      {u"[<%MainImg.Exif.Description%>]", u"[A quiet lake]"},
      {u"[<%MainImg.IPTC.DocumentTitle%>]", u"[Lake at dawn]"},
      {u"<%MainImg.IPTC.SpecialInstructions%>", u"None"},
      {u"[<%MainImg.IPTC.AuthorByline%>]", u"[Ann Example]"},
      {u"<%MainImg.IPTC.AuthorTitle%>", u"Photographer"},
      {u"<%MainImg.IPTC.City%>/<%MainImg.IPTC.Sublocation%>/<%MainImg.IPTC.ProvinceState%>/"
       u"<%MainImg.IPTC.Country%>",
       u"Zurich/Old Town/ZH/Switzerland"},
      {u"<%MainImg.IPTC.OTR%>|<%MainImg.IPTC.Headline%>|<%MainImg.IPTC.Credits%>|"
       u"<%MainImg.IPTC.Source%>|<%MainImg.IPTC.Copyright%>",
       u"OTR1|Morning|Kyv Credit|Archive|(c) Ann"},
      {u"<%MainImg.IPTC.CaptionDescription%>|<%MainImg.IPTC.CaptionWriter%>",
       u"Boats on the lake|Carl"},
      // A missing file has no metadata.
      {u"[<%MainImg2.Exif.Date%>][<%MainImg2.IPTC.City%>]", u"[][]"},
      // No IPTC in the second file.
      {u"[<%MainImg5.IPTC.City%>]", u"[]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.Expand(c.Text), c.Expected)
        << "text: " << testing::PrintToString(std::u16string(c.Text));
}

TEST(CaptionMacroValuesTest, AClipAsMainPictureHasNameAndSizeButNoMetadata) {
  HookScope hooks(&ClipFirst);
  ShowBuilder show(640, 360);
  BuildSlides(show);
  MacroSlide s(show);
  EXPECT_EQ(s.Expand(u"<%MainImg.FileNameExt%> <%MainImg.Width%>"), u"photo.jpg 40");
  EXPECT_EQ(s.Expand(u"[<%MainImg.Exif.Date%>][<%MainImg.IPTC.City%>]"), u"[][]");
}

}  // namespace
}  // namespace kyvtest
