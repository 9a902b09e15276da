/*
 * Exercises the environment layer, which answers Windows-style queries from the Unix environment
 * of the process. Each test sets variables through ScopedEnv, then compares what the Windows calls
 * return with the expected text, mostly through the Expand helper. Absolute Unix paths are
 * expected back in Z: form, while a colon-separated list stays as it is. The temporary-folder test
 * also changes real folders on disk step by step, so its order matters: each check builds on the
 * state the previous one left.
 */
#include "platform/os/WinEnv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/os/WinError.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace win;
namespace fs = std::filesystem;

namespace {

using kyvtest::ScopedEnv;

// Expands in two passes: the first call, with no buffer, answers the size needed, and the second
// must answer the same. That size counts the terminating null, so "value" gives 6 and the resize
// trims it to 5. The size must be at least 1, or need - 1 would wrap around.
std::u16string Expand(const std::u16string& text) {
  DWORD need = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  std::u16string out(need, u'\0');
  EXPECT_EQ(ExpandEnvironmentStringsW(text.c_str(), out.data(), need), need);
  out.resize(need - 1);
  return out;
}

}  // namespace

TEST(WinEnv, ExpansionFollowsWindowsRules) {
  ScopedEnv a("KYV_TEST_VALUE", "value");
  ScopedEnv b("KYV_TEST_HOME", "/home/someone");
  ScopedEnv c("KYV_TEST_LIST", "/usr/bin:/bin");
  // Set on purpose: the %SystemRoot% case below must stay unexpanded even though the Unix
  // environment has a variable of that name.
  ScopedEnv d("SYSTEMROOT", "/should/not/appear");
  struct Case {
    std::u16string In, Out;
  };
  // Names match without regard to case. An unknown name keeps its opening percent sign and text,
  // and its closing percent sign may open the next name: in %KYV_NOT_SET%KYV_TEST_VALUE% the
  // second sign starts KYV_TEST_VALUE, which leaves "%KYV_NOT_SET" followed by "value".
  const Case cases[] = {
      {u"%kyv_test_value%\\x", u"value\\x"},
      {u"a%KYV_TEST_VALUE%b%KYV_TEST_VALUE%", u"avaluebvalue"},
      {u"%KYV_NOT_SET%", u"%KYV_NOT_SET%"},
      {u"%KYV_NOT_SET%KYV_TEST_VALUE%", u"%KYV_NOT_SETvalue"},
      {u"%%", u"%%"},
      {u"100%", u"100%"},
      {u"%KYV_TEST_HOME%\\x", u"Z:\\home\\someone\\x"},
      {u"%KYV_TEST_LIST%", u"/usr/bin:/bin"},
      {u"%SystemRoot%", u"%SystemRoot%"},
      {u"%WINDIR%", u"%WINDIR%"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.In), c.Out);
  // A buffer one unit too small receives nothing and the size needed is answered.
  char16_t small[5] = {u'#', u'#', u'#', u'#', u'#'};
  // "value" needs 5 units plus the null, so 6 is answered for a buffer of 5.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%KYV_TEST_VALUE%", small, 5), 6u);
  EXPECT_EQ(small[0], u'#');

  char16_t buf[64];
  // On success this call counts the text without its null, 5 here, unlike
  // ExpandEnvironmentStringsW above.
  EXPECT_EQ(GetEnvironmentVariableW(u"kyv_test_value", buf, 64), 5u);
  EXPECT_EQ(std::u16string(buf), u"value");
  EXPECT_EQ(GetEnvironmentVariableW(u"KYV_NOT_SET", buf, 64), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST(WinEnv, DataFoldersComeFromXdg) {
  ScopedEnv a("XDG_CONFIG_HOME", "/cfg/home");
  // A relative XDG folder is ignored, so the local data folder falls back to .local/share under
  // HOME.
  ScopedEnv b("XDG_DATA_HOME", "relative/ignored");
  ScopedEnv c("HOME", "/home/u");
  EXPECT_EQ(Expand(u"%APPDATA%"), u"Z:\\cfg\\home");
  EXPECT_EQ(Expand(u"%LOCALAPPDATA%"), u"Z:\\home\\u\\.local\\share");
  EXPECT_EQ(Expand(u"%ProgramData%"), u"Z:\\usr\\share");

  const std::pair<int, std::u16string> kinds[] = {
      {CSIDL_APPDATA, u"Z:\\cfg\\home"},
      {CSIDL_LOCAL_APPDATA, u"Z:\\home\\u\\.local\\share"},
      {CSIDL_COMMON_APPDATA, u"Z:\\usr\\share"}};
  IMalloc* malloc = nullptr;
  ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
  for (const auto& [csidl, folder] : kinds) {
    LPITEMIDLIST list = nullptr;
    // The same three folders must come out of the shell route, where a folder kind gives an item
    // list and the list gives a path. The caller owns each list and frees it through the shell's
    // allocator.
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, csidl, &list), S_OK);
    char16_t path[MAX_PATH + 1];
    ASSERT_EQ(SHGetPathFromIDListW(list, path), TRUE);
    EXPECT_EQ(std::u16string(path), folder);
    char ansi[MAX_PATH + 1];
    ASSERT_EQ(SHGetPathFromIDListA(list, ansi), TRUE);
    // Widening byte by byte is a valid comparison here because the expected folders are plain
    // ASCII.
    EXPECT_EQ(std::u16string(folder.begin(), folder.end()),
              std::u16string(ansi, ansi + std::strlen(ansi)));
    malloc->Free(list);
  }
  LPITEMIDLIST list = nullptr;
  // A folder kind other than the three above is refused with E_INVALIDARG.
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 5, &list), E_INVALIDARG);
}

TEST(WinEnv, TemporaryFolderIsPrivate) {
  kyvtest::TempDir dir;
  ScopedEnv a("TMPDIR", dir.Path().c_str());
  ScopedEnv b("XDG_CACHE_HOME", (dir.Path() / "cache").c_str());
  const fs::path mine = dir / ("kyv-" + std::to_string(geteuid()));
  const fs::path fallback = dir / "cache/kyv/tmp";
  // Uses lstat so that a link reports on itself, not its target. The failure value 0xFFFF lies
  // outside the 07777 mask, so it can't match a real mode.
  auto mode = [](const fs::path& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
  };

  EXPECT_EQ(PrivateTempFolderUnix(), mine.string());
  EXPECT_EQ(mode(mine), 0700u);
  EXPECT_EQ(Expand(u"%TEMP%"), UnixPathToWin(mine.string()));
  EXPECT_EQ(Expand(u"%tmp%"), UnixPathToWin(mine.string()));
  // Read access for others is taken back; write access makes the folder untrustworthy.
  chmod(mine.c_str(), 0755);
  EXPECT_EQ(PrivateTempFolderUnix(), mine.string());
  EXPECT_EQ(mode(mine), 0700u);
  chmod(mine.c_str(), 0770);
  EXPECT_EQ(PrivateTempFolderUnix(), fallback.string());
  EXPECT_EQ(mode(fallback), 0700u);

  // A planted link is refused, and so is a folder of another user.
  fs::remove(mine);
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", mine);
  EXPECT_EQ(PrivateTempFolderUnix(), fallback.string());
  fs::remove(mine);
  // Only root can give a folder to another user, so this step runs for root alone.
  if (geteuid() == 0) {
    fs::create_directory(mine);
    chmod(mine.c_str(), 0700);
    ASSERT_EQ(chown(mine.c_str(), 12345, 12345), 0);
    EXPECT_EQ(PrivateTempFolderUnix(), fallback.string());
    fs::remove(mine);
  }
  // Nowhere to go: no temporary folder at all, and %TEMP% stays unexpanded.
  fs::remove(fallback);
  // Both candidates are now blocked: a plain file sits where the fallback folder would go, and a
  // link takes the place of the first choice.
  kyvtest::WriteFileBytes(fallback, "a file in the way");
  fs::create_directory_symlink(dir / "elsewhere", mine);
  EXPECT_EQ(PrivateTempFolderUnix(), "");
  EXPECT_EQ(Expand(u"%TEMP%\\x"), u"%TEMP%\\x");
}

TEST(WinEnv, CommandLineStartsWithTheProgram) {
  std::u16string line = GetCommandLineW();
  // The program is taken as the text up to the first space; without a space, find gives npos and
  // the whole line is kept.
  std::u16string first = line.substr(0, line.find(u' '));
  const std::u16string self = u"test_platform_os";
  ASSERT_GE(first.size(), self.size());
  EXPECT_EQ(first.substr(first.size() - self.size()), self);
  // An absolute program path comes in Z: form, a relative one as written.
  EXPECT_NE(first[0], u'/');
  EXPECT_EQ(GetCommandLineW(), GetCommandLineW());
}

// The search path keeps its absolute entries in their order; an empty entry (at either end or
// doubled) and a relative one, which a program lookup would take from the working folder, go.
// With none left it is the system's default, which names no working folder either.
TEST(WinEnv, TheSearchPathKeepsOnlyAbsoluteEntries) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"/usr/bin:/bin", "/usr/bin:/bin"},
      {":/usr/bin:/bin", "/usr/bin:/bin"},
      {"/usr/bin:/bin:", "/usr/bin:/bin"},
      {"/usr/bin::/bin", "/usr/bin:/bin"},
      {".:/usr/bin:bin:./x:../y:/bin", "/usr/bin:/bin"},
      {"/opt/a b/bin:/usr/bin", "/opt/a b/bin:/usr/bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsoluteSearchPath(c.In), c.Out) << c.In;
  for (const char* none : {"", ":", ".:bin", "::"}) {
    // Filtering the default a second time must change nothing, which shows that it holds absolute
    // entries only.
    const std::string fallback = AbsoluteSearchPath(none);
    EXPECT_FALSE(fallback.empty()) << none;
    EXPECT_EQ(AbsoluteSearchPath(fallback), fallback) << none;
  }
  {
    ScopedEnv path("PATH", ":/usr/bin:.:/bin:");
    KeepAbsoluteSearchPath();
    EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin");
  }
  {
    // An unset PATH stays unset; the default is not written in its place.
    ScopedEnv path("PATH", nullptr);
    KeepAbsoluteSearchPath();
    EXPECT_EQ(std::getenv("PATH"), nullptr);
  }
}
