// Independent probes of caption macros: the expander against a recording callback (which macro
// and picture number it asks for, how file names and dates are split, what is left or removed),
// and the values of a real slide whose main picture is a JPEG tagged by exiftool at run time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "image/metadata/JpegExif.h"
#include "image/metadata/ZavkExifIPTC.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/text/Kyv_MacrosToTextParser.h"
#include "show/visuals/CaptionMacroValues.h"
#include "show/visuals/KyvSlide.h"
#include "tests/show/objects/KyvObjectFixture.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

// Expands caption texts and compares the result with expected strings, first with made-up answers
// and then with a loaded slide. TMTParser finds the macros and asks its callback for each value,
// passing the macro in its standard spelling and a picture number. Recorder answers from a table
// and logs the questions, which separates the parser's own work from the lookup of values. The
// last test connects the same parser to CaptionMacroValue and a picture tagged on the spot; it is
// skipped where the command-line tools are absent.
std::string NarrowMacro(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Answers from a table keyed by the macro; records every question.
struct Recorder {
  // Keys must have the exact spelling the parser asks with, not the one in the caption. A macro
  // without an entry gets an empty answer.
  std::map<std::u16string, std::u16string> Values;
  std::vector<std::pair<std::u16string, std::int32_t>> Asked;
  TRef<TMTParser> Parser = MakeRef<TMTParser>();

  Recorder() {
    // The parser keeps the address of this object, so a Recorder must not be copied or moved while
    // its parser is in use.
    Parser->CallbackData = this;
    Parser->Callback = [](void* data, const std::u16string& macro, std::int32_t number,
                          std::u16string& value) {
      auto* self = static_cast<Recorder*>(data);
      self->Asked.emplace_back(macro, number);
      auto it = self->Values.find(macro);
      value = it == self->Values.end() ? u"" : it->second;
    };
  }
};

TEST(CaptionMacrosProbe, SlideMacros) {
  Recorder r;
  r.Values[u"<%SlideIndex%>"] = u"3";
  r.Values[u"<%SlidesCount%>"] = u"10";
  EXPECT_EQ(r.Parser->Expand(u"Slide <%slideindex%> of <%SLIDESCOUNT%>"), u"Slide 3 of 10");
  ASSERT_EQ(r.Asked.size(), 2u);
  // The question arrives in the standard letter case although the caption has another, and slide
  // macros come with the number 1.
  EXPECT_EQ(r.Asked[0], (std::pair<std::u16string, std::int32_t>{u"<%SlideIndex%>", 1}));
  EXPECT_EQ(r.Asked[1], (std::pair<std::u16string, std::int32_t>{u"<%SlidesCount%>", 1}));
  // A macro that is not known stays in the text as it is.
  EXPECT_EQ(r.Parser->Expand(u"<%SlideIndex%>/<%SlideIndex%> <%Other%>"), u"3/3 <%Other%>");
  // An expansion that would be empty gives a single blank instead. Other cases put brackets around
  // a macro to tell an empty value from this blank.
  EXPECT_EQ(r.Parser->Expand(u""), u" ");
}

TEST(CaptionMacrosProbe, PictureMacrosSplitTheValue) {
  struct Case {
    const char16_t* text;
    const char16_t* path;  // the callback's ".PathNameExt%>" answer
    const char16_t* date;  // the callback's answer for the date suffixes
    const char16_t* expected;
  };
  // The file name macros all ask for the full path and the parser cuts out its part, accepting
  // both kinds of slash; FolderPath keeps the last one. Dates are split at the blank, so a value
  // without a time gives an empty Time. For an unknown picture suffix only the "<%MainImg" in
  // front is removed, and a macro that never closes is dropped.
  const Case cases[] = {
      {u"<%MainImg.FileName%>", u"C:\\Photos\\Trip\\beach.jpg", u"", u"beach"},
      {u"<%MainImg.FileNameExt%>", u"C:\\Photos\\Trip\\beach.jpg", u"", u"beach.jpg"},
      {u"<%MainImg.FolderName%>", u"C:\\Photos\\Trip\\beach.jpg", u"", u"Trip"},
      {u"<%MainImg.FolderPath%>", u"C:\\Photos\\Trip\\beach.jpg", u"", u"C:\\Photos\\Trip\\"},
      {u"<%MainImg.PathName%>", u"C:\\Photos\\Trip\\beach.jpg", u"", u"C:\\Photos\\Trip\\beach"},
      {u"<%MainImg.PathNameExt%>", u"C:\\Photos\\Trip\\beach.jpg", u"",
       u"C:\\Photos\\Trip\\beach.jpg"},
      {u"<%mainimg.foldername%>", u"/home/ann/pics/lake.png", u"", u"pics"},
      {u"[<%MainImg.FolderName%>]", u"lake.png", u"", u"[]"},
      {u"<%MainImg.Exif.Date%>", u"", u"2019:05:04 10:11:12", u"2019:05:04"},
      {u"<%MainImg.Exif.Time%>", u"", u"2019:05:04 10:11:12", u"10:11:12"},
      {u"<%MainImg.Exif.Date%>", u"", u"2019:05:04", u"2019:05:04"},
      {u"[<%MainImg.Exif.Time%>]", u"", u"2019:05:04", u"[]"},
      {u"<%MainImg.Bogus%>", u"x", u"", u".Bogus%>"},
      {u"a<%MainImg", u"x", u"", u"a"},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.Values[u".PathNameExt%>"] = c.path;
    // Date and Time get the same full answer, so the expected halves can only come from the
    // parser's split.
    r.Values[u".Exif.Date%>"] = c.date;
    r.Values[u".Exif.Time%>"] = c.date;
    EXPECT_EQ(NarrowMacro(r.Parser->Expand(c.text)), NarrowMacro(c.expected))
        << NarrowMacro(c.text);
  }
}

TEST(CaptionMacrosProbe, PictureNumbersAndAskedSuffixes) {
  struct Case {
    const char16_t* text;
    const char16_t* macro;
    std::int32_t number;
  };
  // The number is -1 when there is none, when it is not a number ("X") or when it does not fit
  // into 32 bits. A negative number such as -3 is passed on unchanged.
  const Case cases[] = {
      {u"<%MainImg.Width%>", u".Width%>", -1},
      {u"<%MainImg7.Width%>", u".Width%>", 7},
      {u"<%MainImgX.Height%>", u".Height%>", -1},
      {u"<%MAINIMG2.iptc.city%>", u".IPTC.City%>", 2},
      {u"<%MainImg3.FileName%>", u".PathNameExt%>", 3},
      {u"<%MainImg12.FolderPath%>", u".PathNameExt%>", 12},
      {u"<%MainImg1.IPTC.CaptionWriter%>", u".IPTC.CaptionWriter%>", 1},
      {u"<%MainImg.Exif.Comment%>", u".Exif.Comment%>", -1},
      {u"<%MainImg99999999999.Width%>", u".Width%>", -1},
      {u"<%MainImg-3.Width%>", u".Width%>", -3},
      {u"<%MainImg2.exif.DATE%>", u".Exif.Date%>", 2},
  };
  for (const Case& c : cases) {
    Recorder r;
    EXPECT_EQ(r.Parser->Expand(c.text), u" ") << NarrowMacro(c.text);  // empty answer: one blank
    // Exactly one question for each macro: a second one would mean that the parser also tried
    // another suffix or number.
    ASSERT_EQ(r.Asked.size(), 1u) << NarrowMacro(c.text);
    EXPECT_EQ(NarrowMacro(r.Asked[0].first), NarrowMacro(c.macro)) << NarrowMacro(c.text);
    EXPECT_EQ(r.Asked[0].second, c.number) << NarrowMacro(c.text);
  }
  // The table: every suffix is known and in its place.
  EXPECT_EQ(CaptionImageSuffixes[0], u".PathNameExt%>");
  EXPECT_EQ(CaptionImageSuffixes[9], u".Exif.Time%>");
  EXPECT_EQ(CaptionImageSuffixes[12], u".IPTC.DocumentTitle%>");
  EXPECT_EQ(CaptionImageSuffixes[20], u".IPTC.OTR%>");
  EXPECT_EQ(CaptionImageSuffixes[26], u".IPTC.CaptionWriter%>");
}

TEST(CaptionMacrosProbe, ValuesHoldingMacrosEndTheExpansion) {
  // Values that are macros themselves are not expanded again (the expansion must end).
  Recorder r;
  r.Values[u"<%SlideIndex%>"] = u"<%SlideIndex%>";
  r.Values[u"<%SlidesCount%>"] = u"<%SlidesCount%>";
  // The answer has no slash, so FileNameExt takes all of it as the file name and the macro's own
  // text comes back.
  r.Values[u".PathNameExt%>"] = u"<%MainImg.FileNameExt%>";
  EXPECT_EQ(r.Parser->Expand(u"<%SlideIndex%> <%SlidesCount%>"), u"<%SlideIndex%> <%SlidesCount%>");
  EXPECT_EQ(r.Parser->Expand(u"<%MainImg.FileNameExt%>!"), u"<%MainImg.FileNameExt%>!");

  // Many large values: the text grows by a bounded amount.
  Recorder big;
  // Inserted in full, the 64 answers of 65536 characters would add 4194304. The check limits only
  // the growth and does not say what becomes of the macros past the limit.
  big.Values[u".Exif.Comment%>"] = std::u16string(64 * 1024, u'x');
  std::u16string text;
  for (int i = 0; i < 64; ++i) text += u"<%MainImg.Exif.Comment%>";
  EXPECT_LE(big.Parser->Expand(text).size(), text.size() + MaxInsertedMacroText);
}

// ---- a real slide whose main picture carries EXIF and IPTC written by exiftool

class TDirFiles : public TFileSource {
 public:
  explicit TDirFiles(std::filesystem::path dir) : FDir(std::move(dir)) {}
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    // Characters outside ASCII become "?" here, so only files with plain ASCII names can be found.
    const std::filesystem::path file = FDir / NarrowMacro(name);
    // A null stream reports a missing file. The slide below names other.jpg, which is never
    // created.
    if (!std::filesystem::exists(file)) return nullptr;
    return MakeRef<TStringStream>(kyvtest::ReadFileBytes(file));
  }

 private:
  std::filesystem::path FDir;
};

bool Shell(const std::string& command) {
  // Output is thrown away and only exit status 0 counts as success. The command passes through a
  // shell, so paths must be quoted by the caller.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(CaptionMacrosProbe, ExiftoolTaggedMainPictureOnSlideThreeOfTen) {
  if (!Shell("command -v exiftool") || !Shell("command -v convert"))
    GTEST_SKIP() << "exiftool or ImageMagick convert is not installed";
  kyvtest::TempDir dir;
  const std::string jpg = (dir / "photo.jpg").string();
  ASSERT_TRUE(Shell("convert -size 16x8 xc:'#3366cc' '" + jpg + "'"));
  // The two dates differ, so the expected 2019 value proves that DateTimeOriginal is used and not
  // ModifyDate. The blanks around the city show that IPTC values are trimmed.
  ASSERT_TRUE(
      Shell("exiftool -q -overwrite_original -DateTimeOriginal='2019:05:04 10:11:12' "
            "-ModifyDate='2001:01:01 01:01:01' -IPTC:City='  Bern ' -IPTC:By-line='Ann' '" +
            jpg + "'"));

  kyvtest::ShowBuilder show(640, 360);
  show.AddSlide(1000);
  show.AddSlide(1000);
  kyvtest::ShowBlock& root = show.AddSlide(1000);
  // The caption must be added first, because it is fetched below as child 0.
  root.Object("Caption", "Text");
  root.Object("Other", "Image").Set("ImageName", "other.jpg");  // no index: never the main one
  // Index 4 is what MainImg4 refers to. MainImg without a number has to find this picture too,
  // while MainImg7 finds none and gives an empty value.
  root.Object("Main", "Image").Set("ImageName", "photo.jpg").Set("ImageIndex", 4);

  auto source = MakeRef<TDirFiles>(dir.Path());
  auto host = MakeRef<TKyvSlideHost>(
      MakeRef<TFileAccessor>(source.Get()).Get(), false, u"",
      [] {
        return TSize{640, 360};
      },
      [](const std::u16string&) -> TIniSection* { return nullptr; });
  // The show has only three slides, so "of 10" can come only from this field.
  host->SlideCount = 10;
  TRef<TIniFile> ini = kyvtest::ParseProject(show.ProjectText());
  auto slide = MakeRef<TKyvSlide>(host.Get(), 0, nullptr);
  slide->Size = {640, 360};
  // The slide index counts from 0: 2 goes with the section Slide3 and is shown as 3.
  slide->LoadFromShow(ini->FindSection(u"Main"), ini->FindSection(u"Slide3"),
                      ini->FindSection(u"Times"), 2, 0, 0, false);
  TKyvObject* text = slide->GetChild(0);
  ASSERT_TRUE(text);

  struct Ctx {
    TKyvObject* text = nullptr;
    TExif exif;
    TRef<TIPTCData> iptc = MakeRef<TIPTCData>();
  } ctx;
  // The parser holds a pointer to ctx, so ctx must live as long as texts are expanded. Nothing in
  // this test fills its exif and iptc, so the tag values have to come from the picture.
  ctx.text = text;
  auto parser = MakeRef<TMTParser>();
  parser->CallbackData = &ctx;
  parser->Callback = [](void* data, const std::u16string& macro, std::int32_t number,
                        std::u16string& value) {
    auto* c = static_cast<Ctx*>(data);
    value = CaptionMacroValue(c->text, c->exif, *c->iptc, macro, number);
  };
  struct Case {
    const char16_t* text;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"Slide <%slideindex%> of <%SLIDESCOUNT%>", u"Slide 3 of 10"},
      {u"<%MainImg.Exif.Date%>", u"2019:05:04"},
      {u"<%MainImg.Exif.Time%>", u"10:11:12"},
      {u"<%MainImg4.Exif.Date%>|<%MainImg4.FileName%>", u"2019:05:04|photo"},
      {u"[<%MainImg.IPTC.City%>][<%MainImg.IPTC.AuthorByline%>]", u"[Bern][Ann]"},
      {u"[<%MainImg7.FileNameExt%>]", u"[]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NarrowMacro(parser->Expand(c.text)), NarrowMacro(c.expected)) << NarrowMacro(c.text);
  // The slide was built on the host and goes first. After this ctx.text must not be used, so the
  // parser may not expand anything more.
  slide.Reset();
  host.Reset();
}

}  // namespace
}  // namespace kyv
