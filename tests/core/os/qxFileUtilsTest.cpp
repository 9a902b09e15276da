/*
 * Checks path handling from the bottom up: small string helpers, joining a relative path to a
 * base, finding a %NAME% macro, looking up its value, and expanding whole paths. The macro table
 * and the environment are shared by the whole process, so macros set in one test are still there
 * in the next, and the table test counts from whatever it finds. Expected values are mostly built
 * from the program's own folder and a fresh temporary folder, which must be in TMPDIR before the
 * temp folder is asked for.
 */
#include "core/os/qxFileUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/os/kvFileUtils.h"
#include "core/os/kvFileUtilsEx.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
namespace fs = std::filesystem;

namespace {

// Cuts each UTF-16 unit to one char, which is enough for the ASCII paths in failure messages.
std::string Narrow(const std::u16string& s) {
  return std::string(s.begin(), s.end());
}

// AppFolder ends with a backslash; this drops it, for comparison with results that come without
// one.
std::u16string AppFolderWithout() {
  std::u16string f = AppFolder();
  f.pop_back();
  return f;
}

}  // namespace

TEST(PathMacros, SmallPathHelpers) {
  struct RootCase {
    std::u16string Path;
    bool RootOnly;
  };
  // A drive or a server share counts as root with or without its final backslash; one more name
  // after it ends that.
  const RootCase roots[] = {{u"C:", true},
                            {u"C:\\", true},
                            {u"C:\\x", false},
                            {u"\\\\srv\\share", true},
                            {u"\\\\srv\\share\\", true},
                            {u"\\\\srv\\share\\x", false},
                            {u"x", false},
                            {u"", false}};
  for (const RootCase& c : roots) EXPECT_EQ(IsRootOnlyPath(c.Path), c.RootOnly) << Narrow(c.Path);

  std::u16string s = u"C:\\a";
  SetTrailingBackslash(s, true);
  EXPECT_EQ(s, u"C:\\a\\");
  SetTrailingBackslash(s, true);
  EXPECT_EQ(s, u"C:\\a\\");
  SetTrailingBackslash(s, false);
  EXPECT_EQ(s, u"C:\\a");
  std::u16string copy = u"untouched";
  // The new character comes before the old one in the arguments. There is no slash to replace
  // here, so the result is false and the target keeps its former text.
  EXPECT_FALSE(ReplaceCharCopy(copy, u"a\\b", u'\\', u'/'));
  EXPECT_EQ(copy, u"untouched");
  EXPECT_TRUE(ReplaceCharCopy(copy, u"a/b/c", u'\\', u'/'));
  EXPECT_EQ(copy, u"a\\b\\c");
  s = u"a|b|c";
  ReplaceCharByBackslash(s, u'|');
  EXPECT_EQ(s, u"a\\b\\c");
  EXPECT_EQ(PathSeparatorOf(u"/usr"), u'/');
  // Only a leading slash selects the slash; one further inside does not.
  EXPECT_EQ(PathSeparatorOf(u"C:/usr"), u'\\');
  EXPECT_EQ(PathSeparatorOf(u""), u'\\');
}

TEST(PathMacros, ExpandRelativePath) {
  struct Case {
    std::u16string Base, Path;
    // The character that divides Path into names. The result is joined with backslashes, so a/b
    // stays one name when the separator is a backslash.
    char16_t Separator;
    std::u16string Out;
  };
  // Each .. removes the last name of the base, whether or not the base ends with a backslash:
  // C:\P\Q with ..\..\z\w gives C:\z\w. One .. too many removes the drive as well and leaves the
  // bare y. A single leading backslash does not make a path absolute, while a drive or a share
  // replaces the base. A trailing backslash is dropped.
  const Case cases[] = {
      {u"C:\\P\\", u"..\\y", u'\\', u"C:\\y"},
      {u"C:\\P\\", u"..\\..\\y", u'\\', u"y"},
      {u"C:\\P\\Q\\", u"..\\", u'\\', u"C:\\P"},
      {u"C:\\P\\Q", u"..\\..\\z\\w", u'\\', u"C:\\z\\w"},
      {u"C:\\P\\", u"x\\y", u'\\', u"C:\\P\\x\\y"},
      {u"C:\\P\\", u"\\x", u'\\', u"C:\\P\\x"},
      {u"C:\\P\\", u"", u'\\', u"C:\\P"},
      {u"C:\\P\\", u"D:\\z", u'\\', u"D:\\z"},
      {u"C:\\P\\", u"\\\\srv\\share\\x", u'\\', u"\\\\srv\\share\\x"},
      {u"C:/P/", u"../y", u'/', u"C:\\y"},
      {u"C:\\P\\", u"a/b", u'/', u"C:\\P\\a\\b"},
      {u"C:\\P\\", u"a/b", u'\\', u"C:\\P\\a/b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpandRelativePath(c.Base, c.Path, c.Separator), c.Out)
        << Narrow(c.Base) << " + " << Narrow(c.Path);
}

TEST(PathMacros, FindPathMacro) {
  struct Case {
    std::u16string Text;
    // Positions count from 1, and 0 works like 1. After a hit the position stands just behind the
    // macro: in dir\%APPPATH% the macro fills 5 to 13, which gives 14.
    std::int32_t Position;
    // Fold returns the name in lower case. Without Scan only a macro at the very start of the text
    // counts, so %B% at position 4 is missed. A miss leaves the position alone without Scan, but
    // moves it past the end with Scan: a%b gives 4.
    bool Fold, Scan, Found;
    std::u16string Name;
    std::int32_t After;
  };
  const Case cases[] = {
      {u"%TEMP%\\x", 1, false, true, true, u"%TEMP%", 7},
      {u"%Temp%\\x", 0, true, false, true, u"%temp%", 7},
      {u"dir\\%APPPATH%", 1, false, true, true, u"%APPPATH%", 14},
      {u"dir\\%APPPATH%", 1, false, false, false, u"", 1},
      {u"%A%%B%", 4, false, false, false, u"", 4},
      {u"%A%%B%", 4, false, true, true, u"%B%", 7},
      {u"a%b", 1, false, true, false, u"", 4},
      {u"ab%", 1, false, true, false, u"", 4},
      {u"%%", 1, false, true, true, u"%%", 3},
      {u"", 1, false, false, false, u"", 1},
  };
  for (const Case& c : cases) {
    std::int32_t pos = c.Position;
    std::u16string name;
    EXPECT_EQ(FindPathMacro(c.Text, pos, name, c.Fold, c.Scan), c.Found) << Narrow(c.Text);
    if (c.Found) {
      EXPECT_EQ(name, c.Name) << Narrow(c.Text);
    }
    EXPECT_EQ(pos, c.After) << Narrow(c.Text);
  }
}

TEST(PathMacros, MacroValues) {
  kyvtest::TempDir dir;
  setenv("TMPDIR", dir.Path().c_str(), 1);
  setenv("KYV_MACRO_ENV", "from env", 1);
  // Asked for after TMPDIR is set, so that it names the test's own folder.
  const std::u16string temp = GetTempFolder(false);
  ASSERT_FALSE(temp.empty());
  struct Case {
    std::u16string Name;
    bool Delimiter;
    std::u16string Value;
  };
  // Names match in either case and with or without percent signs. The delimiter is added even to a
  // value that is no folder, such as Win64. A name that is no macro is looked up in the
  // environment, and an unknown one gives an empty value. The APPNAME case depends on the name of
  // the test program.
  const Case cases[] = {
      {u"TARGETOS", false, u"Win64"},
      {u"%targetos%", true, u"Win64\\"},
      {u"%TEMP%", false, temp},
      {u"%temp%", true, temp + u"\\"},
      {u"%EXENAME%", false, ExePath()},
      {u"%APPPATH%", false, AppFolderWithout()},
      {u"%APPPATH%", true, AppFolder()},
      {u"%APPNAME%", false, u"test_core_os"},
      {u"%SystemRoot%", false, u"C:\\Windows"},
      {u"%PROGRAMDATA%", false, u"Z:\\usr\\share"},
      {u"%KYV_MACRO_ENV%", false, u"from env"},
      {u"KYV_MACRO_ENV", false, u"from env"},
      {u"%KYV_NOT_SET_ANYWHERE%", false, u""},
      {u"%", false, u""},
      {u"", false, u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetPathMacroValue(c.Name, c.Delimiter), c.Value) << Narrow(c.Name);

  // User macros come after the built-in ones and cannot replace them.
  EXPECT_TRUE(SetPathMacro(u"TEMP", u"elsewhere", false));
  EXPECT_EQ(GetPathMacroValue(u"%TEMP%", false), temp);
  EXPECT_TRUE(SetPathMacro(u"%KyvUser%", u"user value", false));
  EXPECT_EQ(GetPathMacroValue(u"%KYVUSER%", false), u"user value");
  std::u16string value;
  EXPECT_TRUE(GetUserPathMacro(u"kyvuser", value));
  EXPECT_EQ(value, u"user value");
  EXPECT_FALSE(GetUserPathMacro(u"kyvnobody", value));

  // With expansion the value must be an existing folder, kept without its backslash.
  const std::u16string folder = win::UnixPathToWin(dir.Path().string());
  EXPECT_TRUE(SetPathMacro(u"KYVDIR", folder + u"/", true));
  EXPECT_EQ(GetPathMacroValue(u"%KYVDIR%", false), folder);
  EXPECT_FALSE(SetPathMacro(u"KYVMISSING", folder + u"\\missing", true));
  // A refused folder must leave no entry behind. The lookup passes false because true would add
  // the name itself.
  EXPECT_LT(PathMacroIndex(u"KYVMISSING", false), 0);
  EXPECT_FALSE(SetPathMacro(u"", u"x", false));
  unsetenv("KYV_MACRO_ENV");
  unsetenv("TMPDIR");
}

TEST(PathMacros, TableGrowsByDoubling) {
  TPathMacroTable& t = PathMacros();
  for (int i = 0; i < 20; ++i) {
    std::int32_t before = t.Count;
    std::size_t capacity = t.Items.size();
    std::u16string name = u"KyvGrow" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    std::int32_t index = PathMacroIndex(name, true);
    EXPECT_EQ(index, before);
    EXPECT_EQ(t.Count, before + 1);
    // A full table doubles, with 8 as the least size: 0 becomes 8, 8 becomes 16, 16 becomes 32.
    // Otherwise the size stays and only Count grows.
    std::size_t expected = before == static_cast<std::int32_t>(capacity)
                               ? std::max<std::size_t>(2 * capacity, 8)
                               : capacity;
    EXPECT_EQ(t.Items.size(), expected);
    EXPECT_EQ(PathMacroIndex(
                  u"%kyvgrow" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u"%", false),
              index);
  }
}

TEST(PathMacros, ExpandPathNormalises) {
  kyvtest::TempDir dir;
  setenv("TMPDIR", dir.Path().c_str(), 1);
  const std::u16string temp = GetTempFolder(false);
  struct Case {
    std::u16string In, Out;
  };
  // An unknown macro stays in the text as it is, so the path counts as relative and lands in the
  // program's folder.
  const Case cases[] = {
      {u"", AppFolderWithout()},
      {u"data/x.png", AppFolder() + u"data\\x.png"},
      {u"C:/a/b.png", u"C:\\a\\b.png"},
      {u"\\\\srv\\share\\x", u"\\\\srv\\share\\x"},
      {u"%TEMP%\\name.txt", temp + u"\\name.txt"},
      {u"%temp%/name.txt", temp + u"\\name.txt"},
      {u"%KYV_UNKNOWN_MACRO%\\x", AppFolder() + u"%KYV_UNKNOWN_MACRO%\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandPath(c.In), c.Out) << Narrow(c.In);

  std::u16string text = u"%KYV_UNKNOWN_MACRO%\\x";
  EXPECT_FALSE(ExpandPathMacros(text, false));
  EXPECT_EQ(text, u"%KYV_UNKNOWN_MACRO%\\x");
  text = u"%APPPATH%\\x";
  EXPECT_TRUE(ExpandPathMacros(text, true));
  EXPECT_EQ(text, AppFolder() + u"x");
  text = u"dir\\%APPPATH%\\x";
  EXPECT_FALSE(ExpandPathMacros(text, true));
  EXPECT_EQ(text, u"dir\\%APPPATH%\\x");
  // A value holding a macro is not expanded again; the text after it still is.
  ASSERT_TRUE(SetPathMacro(u"KYVRAW", u"a%TEMP%b", false));
  // Going on behind the inserted value also keeps a macro whose value names itself from expanding
  // forever.
  text = u"%KYVRAW%|%TARGETOS%";
  EXPECT_TRUE(ExpandPathMacros(text, false));
  EXPECT_EQ(text, u"a%TEMP%b|Win64");
  unsetenv("TMPDIR");
}
