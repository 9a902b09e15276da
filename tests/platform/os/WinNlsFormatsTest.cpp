/*
 * Checks how POSIX locale data becomes Windows date patterns, names and separators.
 * WindowsDatePattern is tested alone on strftime formats, then the readers on the C locale and on
 * German and Russian data that the fixture compiles, and last GetUserLocaleFormats, which chooses
 * by environment variables. The locale tests depend on LOCPATH pointing at the compiled data and
 * are skipped if it could not be made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os/WinNlsFormats.h"
#include "tests/support/TestSupport.h"

using namespace win;

TEST(WinNlsFormats, DatePatternsFromStrftimeFormats) {
  // x is the locale's own date format, put in wherever format has %x. longNames turns short names
  // into long ones: "%a %b %e %H:%M:%S %Y" gives "dddd MMMM d yyyy" with it and "ddd MMM d yyyy"
  // without, the time being dropped in both.
  const struct {
    const char* format;
    bool longNames;
    const char* x;
    std::u16string want;
  } cases[] = {
      {"%m/%d/%y", false, "", u"MM/dd/yy"},
      {"%d.%m.%Y", false, "", u"dd.MM.yyyy"},
      {"%-d/%-m/%Y", false, "", u"d/M/yyyy"},
      {"%e. %B %Y", false, "", u"d. MMMM yyyy"},
      {"%D", false, "", u"MM/dd/yy"},
      {"%F", false, "", u"yyyy-MM-dd"},
      {"%EY %Od", false, "", u"yyyy dd"},
      {"%d%%", false, "", u"dd%"},
      // Date and time formats lose their time, zone and the separators around them.
      {"%a %d %b %Y %T %Z", true, "", u"dddd dd MMMM yyyy"},
      {"%a %b %e %H:%M:%S %Y", true, "", u"dddd MMMM d yyyy"},
      {"%a %b %e %H:%M:%S %Y", false, "", u"ddd MMM d yyyy"},
      {"%A, %-d de %B de %Y, %H:%M", true, "", u"dddd, d 'de' MMMM 'de' yyyy"},
      {"%Y年%m月%d日 %H時%M分%S秒", true, "", u"yyyy年MM月dd日"},
      {"%x %A %H시 %M분 %S초", true, "%Y년 %m월 %d일", u"yyyy년 MM월 dd일 dddd"},
      {"%x", true, "", u""},
      {"%j.%Y", false, "", u"yyyy"},
      // A single quote doubled outside the quoted run, a double quote inside one.
      {"%d 'x\" %Y", false, "", u"dd '''x\"' yyyy"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowsDatePattern(c.format, c.longNames, c.x), c.want) << c.format;
}

TEST(WinNlsFormats, EnglishAndTheCLocale) {
  const LocaleFormats en = EnglishLocaleFormats();
  EXPECT_EQ(en.DecimalSeparator, u".");
  EXPECT_EQ(en.ShortDate, u"M/d/yyyy");
  EXPECT_EQ(en.LongDate, u"dddd, MMMM d, yyyy");
  // The name lists count from zero, so 8 is September; day names start with Sunday.
  EXPECT_EQ(en.ShortMonthNames[8], u"Sep");
  EXPECT_EQ(en.LongMonthNames[11], u"December");
  EXPECT_EQ(en.ShortDayNames[0], u"Sun");
  EXPECT_EQ(en.LongDayNames[6], u"Saturday");

  // The C locale's own data (POSIX): "%m/%d/%y" and "%a %b %e %H:%M:%S %Y".
  LocaleFormats c{};
  ASSERT_TRUE(ReadLocaleTimeFormats("C", c));
  ASSERT_TRUE(ReadLocaleNumericFormats("C", c));
  EXPECT_EQ(c.ShortDate, u"MM/dd/yy");
  EXPECT_EQ(c.LongDate, u"dddd MMMM d yyyy");
  EXPECT_EQ(c.DecimalSeparator, u".");
  EXPECT_EQ(c.ShortMonthNames, en.ShortMonthNames);
  EXPECT_EQ(c.LongMonthNames, en.LongMonthNames);
  EXPECT_EQ(c.ShortDayNames, en.ShortDayNames);
  EXPECT_EQ(c.LongDayNames, en.LongDayNames);

  // Starts from known values to show that a failed read leaves the formats as they were.
  LocaleFormats kept = en;
  EXPECT_FALSE(ReadLocaleTimeFormats("xx_XX.UTF-8", kept));
  EXPECT_FALSE(ReadLocaleNumericFormats("xx_XX.UTF-8", kept));
  EXPECT_EQ(kept.ShortDate, en.ShortDate);
  EXPECT_EQ(kept.DecimalSeparator, en.DecimalSeparator);
}

// German and Russian data compiled for the test from the system's locale sources; expected
// values from those sources (de_DE, ru_RU).
class WinNlsLocales : public ::testing::Test {
 protected:
  // Runs once for the suite, since compiling is slow work to repeat. Each early return leaves
  // Ready false, which makes SetUp skip the tests.
  static void SetUpTestSuite() {
    Dir = new kyvtest::TempDir;
    for (const char* name : {"de_DE", "ru_RU"}) {
      if (!std::filesystem::exists(std::string("/usr/share/i18n/locales/") + name) ||
          !kyvtest::HaveProgram("localedef"))
        return;
      const std::string out = (*Dir / (std::string(name) + ".UTF-8")).string();
      kyvtest::RunCommand("localedef -i " + std::string(name) + " -f UTF-8 '" + out +
                          "' >/dev/null 2>&1");
      // Success is judged by the compiled folder being there, not by the command's exit status.
      if (!std::filesystem::exists(out)) return;
    }
    Ready = true;
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override {
    if (!Ready) KYV_SKIP_MISSING("could not compile de_DE and ru_RU with localedef");
  }

  // Static, because the suite-wide functions have no fixture object; a pointer, so that the folder
  // is removed at the suite's end.
  static inline kyvtest::TempDir* Dir = nullptr;
  static inline bool Ready = false;
};

TEST_F(WinNlsLocales, NamesPatternsAndSeparators) {
  // glibc looks for locales in LOCPATH, so the names below find the compiled data.
  kyvtest::ScopedEnv path("LOCPATH", Dir->Path().c_str());
  LocaleFormats de = EnglishLocaleFormats();
  ASSERT_TRUE(ReadLocaleTimeFormats("de_DE.UTF-8", de));
  ASSERT_TRUE(ReadLocaleNumericFormats("de_DE.UTF-8", de));
  EXPECT_EQ(de.ShortDate, u"dd.MM.yyyy");
  EXPECT_EQ(de.LongDate, u"dddd dd MMMM yyyy");
  EXPECT_EQ(de.DecimalSeparator, u",");
  EXPECT_EQ(de.LongMonthNames[2], u"März");
  EXPECT_EQ(de.ShortDayNames[0], u"So");
  EXPECT_EQ(de.LongDayNames[0], u"Sonntag");

  LocaleFormats ru = EnglishLocaleFormats();
  ASSERT_TRUE(ReadLocaleTimeFormats("ru_RU.UTF-8", ru));
  EXPECT_EQ(ru.ShortDate, u"dd.MM.yyyy");
  EXPECT_EQ(ru.LongDate, u"dddd dd MMMM yyyy");
  // The stand-alone name, not the "января" a date uses.
  EXPECT_EQ(ru.LongMonthNames[0], u"Январь");
  EXPECT_EQ(ru.LongDayNames[0], u"Воскресенье");
}

// Each category follows its own variable; headless runs and the C locale get English.
TEST_F(WinNlsLocales, TheUsersFormats) {
  kyvtest::ScopedEnv path("LOCPATH", Dir->Path().c_str());
  // LC_ALL outranks the variables for single categories, so it must be unset for LC_TIME and
  // LC_NUMERIC to count.
  kyvtest::ScopedEnv all("LC_ALL", nullptr);
  kyvtest::ScopedEnv time("LC_TIME", "de_DE.UTF-8");
  kyvtest::ScopedEnv numeric("LC_NUMERIC", "ru_RU.UTF-8");
  kyvtest::ScopedEnv lang("LANG", "C");
  kyvtest::ScopedEnv display("DISPLAY", ":0");
  {
    // Lasts only to the end of this block, after which the outer settings apply again.
    kyvtest::ScopedEnv headless("KYV_HEADLESS", "1");
    EXPECT_EQ(GetUserLocaleFormats().ShortDate, u"M/d/yyyy");
    EXPECT_EQ(GetUserLocaleFormats().DecimalSeparator, u".");
  }
  kyvtest::ScopedEnv shown("KYV_HEADLESS", "0");
  LocaleFormats f = GetUserLocaleFormats();
  EXPECT_EQ(f.ShortDate, u"dd.MM.yyyy");
  EXPECT_EQ(f.LongMonthNames[2], u"März");
  EXPECT_EQ(f.DecimalSeparator, u",");
  {
    kyvtest::ScopedEnv cAll("LC_ALL", "C.UTF-8");
    f = GetUserLocaleFormats();
    // The C locale's own pattern would be MM/dd/yy, so this shows that the English formats replace
    // it.
    EXPECT_EQ(f.ShortDate, u"M/d/yyyy");
    EXPECT_EQ(f.DecimalSeparator, u".");
  }
  {
    kyvtest::ScopedEnv missing("LC_ALL", "xx_XX.UTF-8");
    // A locale that cannot be read falls back to English, even though LC_TIME names a usable one.
    EXPECT_EQ(GetUserLocaleFormats().LongDate, u"dddd, MMMM d, yyyy");
  }
}
