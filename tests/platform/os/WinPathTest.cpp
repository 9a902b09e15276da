/*
 * Checks how Windows paths are normalised, translated to and from Linux paths, compared and
 * matched against masks, and found on disk when the letter case differs. The lexical tests need no
 * files, while the last one makes a folder tree of its own. Windows paths live on drive Z:, which
 * stands for the root of the Linux file system.
 */
#include "platform/os/WinPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os/WinError.h"
#include "platform/os/WinFile.h"
#include "tests/support/TestSupport.h"

using namespace win;

namespace {

std::u16string CurrentFolder() {
  char16_t buf[4096];
  DWORD n = GetCurrentDirectoryW(4096, buf);
  return std::u16string(buf, n);
}

// Returns "<fail>" when the call answers 0. The last error is cleared before the call and fetched
// right after it, so it belongs to this call alone.
std::u16string Full(const std::u16string& path, DWORD* error = nullptr) {
  char16_t buf[4096];
  SetLastError(0);
  DWORD n = GetFullPathNameW(path.c_str(), 4096, buf, nullptr);
  if (error) *error = GetLastError();
  return n ? std::u16string(buf, n) : u"<fail>";
}

}  // namespace

TEST(WinPath, FullPathNamesAreFormedLexically) {
  struct Case {
    std::u16string In, Out;
  };
  const Case cases[] = {
      {u"Z:\\a\\b\\..\\c", u"Z:\\a\\c"},
      {u"z:/a//b/./c/", u"Z:\\a\\b\\c\\"},
      {u"Z:\\..\\..\\x", u"Z:\\x"},
      {u"\\\\?\\Z:\\long\\name.txt", u"Z:\\long\\name.txt"},
      {u"C:\\x\\..\\y", u"C:\\y"},
      {u"\\\\server\\share\\a\\..\\b", u"\\\\server\\share\\b"},
      {u"\\\\?\\UNC\\server\\share\\x", u"\\\\server\\share\\x"},
      {u"\\rooted\\x", u"Z:\\rooted\\x"},
      {u"Z:\\", u"Z:\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(Full(c.In), c.Out) << std::string(c.In.begin(), c.In.end());
  EXPECT_EQ(Full(u"rel\\x.txt"), CurrentFolder() + u"\\rel\\x.txt");
  DWORD error;
  // A digit is no drive letter.
  EXPECT_EQ(Full(u"1:\\x", &error), u"<fail>");
  EXPECT_EQ(error, ERROR_INVALID_NAME);
  EXPECT_EQ(Full(u"", &error), u"<fail>");
}

TEST(WinPath, LinuxFileSystemIsDriveZ) {
  std::string unix;
  DWORD error = 0;
  ASSERT_TRUE(WinPathToUnix(u"Z:\\home\\a\\x.jpg", unix, error));
  EXPECT_EQ(unix, "/home/a/x.jpg");
  ASSERT_TRUE(WinPathToUnix(u"z:\\", unix, error));
  EXPECT_EQ(unix, "/");
  // Other drives and network shares have no place in the Linux file system, so both are reported
  // as missing paths.
  EXPECT_FALSE(WinPathToUnix(u"C:\\home\\a\\x.jpg", unix, error));
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(WinPathToUnix(u"\\\\server\\share\\x", unix, error));
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);

  EXPECT_EQ(UnixPathToWin("/home/a/x.jpg"), u"Z:\\home\\a\\x.jpg");
  EXPECT_EQ(UnixPathToWin("/"), u"Z:\\");
  // "." goes, ".." cancels "b", and the trailing slash is dropped, unlike in GetFullPathNameW
  // above.
  EXPECT_EQ(UnixPathToWin("/a/./b/../c/"), u"Z:\\a\\c");
}

TEST(WinPath, FileNamesSurviveTheRoundTrip) {
  // "é" (valid UTF-8), an invalid byte pair and an encoded surrogate (invalid in UTF-8).
  const std::string name = "x\xC3\xA9\xFF\xFEy\xED\xA0\x80z";
  std::u16string w = FileNameToUtf16(name);
  EXPECT_EQ(w.substr(0, 2), u"x\u00E9");
  // A byte that is not valid UTF-8 is kept as a lone low surrogate, 0xDC00 + 0xFF = 0xDCFF, from
  // which the way back restores the same byte.
  EXPECT_EQ(w[2], 0xDCFF);
  std::string back;
  ASSERT_TRUE(FileNameFromUtf16(w, back));
  EXPECT_EQ(back, name);
  // U+1F600 from a surrogate pair becomes four bytes.
  ASSERT_TRUE(FileNameFromUtf16(u"\U0001F600", back));
  EXPECT_EQ(back, "\xF0\x9F\x98\x80");
  // A lone high surrogate stands for no byte.
  EXPECT_FALSE(FileNameFromUtf16(std::u16string(1, char16_t(0xD83D)), back));
}

TEST(WinPath, NamesCompareAndMatchWithoutCase) {
  EXPECT_TRUE(SameFileName(u"\u00C4PFEL.JPG", u"\u00E4pfel.jpg"));
  // Characters are compared one to one, so "ß" never equals "SS".
  EXPECT_FALSE(SameFileName(u"Stra\u00DFe", u"STRASSE"));
  EXPECT_TRUE(SameFileName(u"\u212A", u"k"));
  EXPECT_FALSE(SameFileName(u"\u0130", u"i"));
  EXPECT_TRUE(SameFileName(u"\U00010400", u"\U00010428"));

  struct Case {
    std::u16string Name, Mask;
    bool Match;
  };
  // "*.*" and "noext.*" also match names without a dot. For "*abd" on "abcabd" the matcher must go
  // back: "ab" at the start is followed by "c", and the match is found at position 3.
  const Case cases[] = {
      {u"IMG_0001.JPG", u"*.jpg", true},
      {u"a.txt", u"*.*", true},
      {u"noext", u"*.*", true},
      {u"noext", u"noext.*", true},
      {u"a.txt", u"?.TXT", true},
      {u"ab.txt", u"?.txt", false},
      {u"x.lock", u"*.lock", true},
      {u"x.lock.bak", u"*.lock", false},
      {u"abcabd", u"*abd", true},
      {u"a", u"a*", true},
      {u"", u"*", true},
      {u"abc", u"a*c*d", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchFileMask(c.Name, c.Mask), c.Match)
        << std::string(c.Name.begin(), c.Name.end()) << " / "
        << std::string(c.Mask.begin(), c.Mask.end());
}

TEST(WinPath, MissingCaseIsResolvedComponentByComponent) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "Photos/IMG_0001.JPG", "jpeg");
  std::u16string base = UnixPathToWin(dir.Path().string());
  ResolvedPath r;
  DWORD error;
  ASSERT_TRUE(ResolveWinPath(base + u"\\photos\\img_0001.jpg", r, error));
  EXPECT_EQ(r.State, PathState::Exists);
  EXPECT_EQ(r.Path, (dir / "Photos/IMG_0001.JPG").string());

  // The existing folder takes its spelling from the disk, PHOTOS becoming Photos, while the
  // missing last part keeps the spelling asked for.
  ASSERT_TRUE(ResolveWinPath(base + u"\\PHOTOS\\new.jpg", r, error));
  EXPECT_EQ(r.State, PathState::Missing);
  EXPECT_EQ(r.Path, (dir / "Photos/new.jpg").string());

  ASSERT_TRUE(ResolveWinPath(base + u"\\nothing\\new.jpg", r, error));
  EXPECT_EQ(r.State, PathState::ParentMissing);
  // A file used as a folder is a missing path as well.
  ASSERT_TRUE(ResolveWinPath(base + u"\\photos\\img_0001.jpg\\x", r, error));
  EXPECT_EQ(r.State, PathState::ParentMissing);
}
