/*
 * Checks the viewer's built-in text table, the naming of languages from locale numbers, and the
 * date conventions set at start-up. The table is first parsed directly as an ini document, then
 * used as callers use it: a language name goes into the global LanguageName, the initialisation
 * loads the texts for it, and references are resolved through LocalizeRef. LanguageName,
 * TranslationHook and the locale reader are process-wide, so a test that changes them has to put
 * them back, and the name must be set before the initialisation runs.
 */
#include "player/base/qxKyvViewerLocal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/documents/qxLocal.h"
#include "core/os/kvSysInfo.h"
#include "core/streams/qxStream.h"
#include "tests/support/TestSupport.h"

using namespace kyv;

namespace {

// The eleven keys looked up in each language section. Adding or removing one also changes the
// counts 11 and 110 below.
const char16_t* const Keys[] = {u"MNU:About",
                                u"MNU:Quit",
                                u"BTN:Ok",
                                u"BTN:CLOSE",
                                u"BTN:DOWNLOAD_PLAYER",
                                u"BTN:VISIT_SITE",
                                u"MSG:INVALID_FILE_OPEN",
                                u"MSG:INVALID_FILE_FORMAT",
                                u"MSG:INVALID_FILE_VERSION",
                                u"MSG:INVALID_PLAYER_VERSION",
                                u"MSG:About"};

// Resolves a reference of the form group:key:default, where the default may be left out, as in
// "BTN:CLOSE".
std::u16string Ref(const std::u16string& reference) {
  std::u16string text;
  LocalizeRef(text, reference);
  return text;
}

// Loads the table for a language name and puts the start-up's choice back afterwards.
class ViewerTexts : public ::testing::Test {
 protected:
  void SetUp() override { FSaved = LanguageName; }
  // Initialising again after restoring the name reloads the texts for it, and also brings back the
  // hook that a test may have removed.
  void TearDown() override {
    LanguageName = FSaved;
    qxKyvViewerLocalInitialization();
  }
  static void UseLanguage(const std::u16string& name) {
    LanguageName = name;
    qxKyvViewerLocalInitialization();
  }
  std::u16string FSaved;
};

// Kept at namespace scope because the locale reader is a plain function without arguments and
// cannot capture a test's local value.
std::uint32_t LocaleId = 0;
std::uint32_t ReadLocaleId() {
  return LocaleId;
}

}  // namespace

TEST(ViewerTextTable, TenLanguagesWithTheSameKeys) {
  const std::string_view text = ViewerTextTable();
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  // Line ends must be CR LF throughout; the test i > 0 keeps a line feed at the very start from
  // reading before the text.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
  }

  auto ini = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(std::string(text));
  ASSERT_TRUE(ini->LoadFromStream(stream.Get()));
  const std::vector<std::u16string> sections = {u"English", u"Russian", u"French",     u"German",
                                                u"Italian", u"Korean",  u"Nederlands", u"Slovenian",
                                                u"Spanish", u"Slovak"};
  ASSERT_EQ(TObjectList::Count(ini->Sections()), 10);
  int entries = 0;
  for (int i = 0; i < 10; ++i) {
    TIniSection* s = ini->Sections()->GetSection(i);
    EXPECT_EQ(TIniItem::GetName(s), sections[i]);
    // Eleven named entries together with the eleven lookups below mean that a section holds these
    // keys and no others.
    EXPECT_EQ(s->NamedCount(), 11) << i;
    for (const char16_t* key : Keys) {
      const TIniItem* item = s->FindItem(key);
      ASSERT_NE(item, nullptr);
      EXPECT_FALSE(TIniItem::ReadString(item).empty());
      ++entries;
    }
  }
  EXPECT_EQ(entries, 110);

  const struct {
    const char16_t* key;
    const char16_t* text;
  } english[] = {
      {u"MNU:About", u"About KYV Player"},
      {u"MNU:Quit", u"Quit KYV Player"},
      {u"BTN:Ok", u"OK"},
      {u"BTN:CLOSE", u"Close"},
      {u"BTN:DOWNLOAD_PLAYER", u"Download new KYV Player"},
      {u"BTN:VISIT_SITE", u"Visit Website"},
      {u"MSG:INVALID_FILE_OPEN", u"File Open Error"},
      {u"MSG:INVALID_FILE_FORMAT", u"Unknown File Format"},
      {u"MSG:INVALID_FILE_VERSION",
       u"This show file is out of date and is not supported by KYV Player."},
      {u"MSG:INVALID_PLAYER_VERSION",
       u"KYV Player is out of date. Download and install the new version."},
      {u"MSG:About", u"KYV Player application plays shows created in KYV Studio."},
  };
  // The default "?" matches none of the expected texts, so a missing key shows up as a failure.
  for (const auto& e : english) EXPECT_EQ(ini->ReadString(u"English", e.key, u"?"), e.text);
}

TEST(LanguageNames, PrimaryAndSubLanguages) {
  const struct {
    std::uint32_t primary, sub;
    std::u16string want;
  } cases[] = {
      {7, 3, u"German (Austrian)"},
      {7, 1, u"German"},  // sub-language 1 is not listed
      {9, 1, u"English (USA)"},
      {9, 11, u"English (Trinidad)"},
      {19, 1, u"Dutch"},
      {19, 2, u"Dutch (Belgian)"},
      {22, 1, u"Portugese (Brazilian)"},
      {22, 2, u"Portugese"},
      {26, 2, u"Serbian (Latin)"},
      {26, 1, u"Croatian"},
      {1, 16, u"Arabic (Qatar)"},
      {1, 17, u"Arabic"},
      {4, 2, u"Chinese (PR China)"},
      {25, 1, u"Russian"},
      {56, 1, u"Faeroese"},
      {23, 1, u"(default)"},  // 23 is not in the table
      {57, 1, u"(default)"},
      {0, 0, u"(default)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qxKyvViewerLocal::LanguageNameOf(c.primary, c.sub, u"(default)"), c.want)
        << c.primary << "/" << c.sub;

  // Through the system's locale: primary language in the low 10 bits, sub-language above.
  SetThreadLocaleProc(&ReadLocaleId);
  // 0x0C07 has 7 in its low 10 bits and 3 above them, hence Austrian German. 0x0439 gives primary
  // language 57, which has no name, so the caller's default "English" comes back.
  const struct {
    std::uint32_t lcid;
    std::u16string want;
  } ids[] = {{0x0C07, u"German (Austrian)"},
             {0x0413, u"Dutch"},
             {0x0419, u"Russian"},
             {0x0439, u"English"}};
  for (const auto& id : ids) {
    LocaleId = id.lcid;
    EXPECT_EQ(qxKyvViewerLocal::LanguageName(u"English"), id.want) << id.lcid;
  }
  // The checks above do not end the test when they fail, so the reader is taken out in that case
  // too.
  SetThreadLocaleProc(nullptr);
}

TEST_F(ViewerTexts, LanguageSectionThenEnglish) {
  // The name with its region still finds the section called plain "German".
  UseLanguage(u"German (Austrian)");
  EXPECT_EQ(Ref(u"BTN:CLOSE"), u"Schließen");
  EXPECT_EQ(Ref(u"MNU:Quit:Quit"), u"KYV Player beenden");
  // The result is "OK" and not the reference's own default "Ok", so it comes from the table.
  EXPECT_EQ(Ref(u"BTN:OK:Ok"), u"OK");

  UseLanguage(u"Korean");
  EXPECT_EQ(Ref(u"BTN:OK:Ok"), u"확인");
  EXPECT_EQ(Ref(u"btn:close"), u"닫기");

  // The table names its Dutch section "Nederlands", which no system language is called.
  UseLanguage(u"Dutch (Belgian)");
  // With no section of that name, the English texts are used.
  EXPECT_EQ(Ref(u"BTN:CLOSE"), u"Close");
  EXPECT_EQ(Ref(u"MSG:About"), u"KYV Player application plays shows created in KYV Studio.");

  UseLanguage(u"Klingon");
  EXPECT_EQ(Ref(u"MNU:About"), u"About KYV Player");
}

TEST_F(ViewerTexts, MissingKeys) {
  UseLanguage(u"English (USA)");
  // For a menu caption the key wins even over a given default: "MNU:Help:Hilfe" yields "Help",
  // while a missing MSG key yields its default.
  const struct {
    std::u16string reference, want;
  } cases[] = {
      {u"BTN:OK:Ok", u"OK"},                  // keys compare without regard to case
      {u"MSG:NOPE:Not there", u"Not there"},  // the default text
      {u"MNU:Help:Hilfe", u"Help"},           // menu captions fall back to their key
      {u"MNU:Help", u"Help"},
      {u"XYZ:Key", u"?Key@XYZ"},  // no default: the lookup's marker
      {u"plain text", u"plain text"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ref(c.reference), c.want) << std::string(c.reference.begin(), c.reference.end());
  std::u16string text;
  Localize(text, u"", u"", u"default");
  EXPECT_EQ(text, u"default");
  Localize(text, u"", u"BTN:CLOSE", u"default");  // an empty section uses the key alone
  EXPECT_EQ(text, u"Close");
}

// Without the table (after its finalisation) texts are the defaults again.
TEST_F(ViewerTexts, FinalisationRemovesTheHook) {
  qxKyvViewerLocalFinalization();
  EXPECT_EQ(TranslationHook, nullptr);
  EXPECT_EQ(Ref(u"BTN:CLOSE:Shut"), u"Shut");
  // The key still replaces the default "x", so the rule for menu captions does not depend on the
  // hook.
  EXPECT_EQ(TTrans::Translate(u"MNU", u"Quit", u"x"), u"Quit");
}

// Headless runs take English conventions for the date formatter.
TEST(LanguageNameStartUp, DateFormatterGetsTheLocaleConventions) {
  // Has to be set before the initialisation below, which chooses the conventions.
  kyvtest::ScopedEnv headless("KYV_HEADLESS", "1");
  LanguageNameInitialization();
  EXPECT_EQ(DecimalSeparator, u'.');
  ASSERT_NE(LongDateConverter, nullptr);
  ASSERT_NE(ShortDateConverter, nullptr);
  // The day of the week stays zero, which would mean Sunday; the expected "Tuesday" must therefore
  // be worked out from year, month and day.
  win::SYSTEMTIME date{};
  date.wYear = 2024;
  date.wMonth = 3;
  date.wDay = 5;  // a Tuesday
  std::u16string text;
  LongDateConverter->Format(text, date, LongDateConverter->Pattern);
  EXPECT_EQ(text, u"Tuesday, March 5, 2024");
  ShortDateConverter->Format(text, date, ShortDateConverter->Pattern);
  EXPECT_EQ(text, u"3/5/2024");
  // Both name arrays count from zero: 11 is December, and 2 is Tuesday in a week that starts on
  // Sunday.
  EXPECT_EQ(LongMonthNames[11], u"December");
  EXPECT_EQ(ShortDayNames[2], u"Tue");
}
