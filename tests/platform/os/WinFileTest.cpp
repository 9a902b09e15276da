/*
 * Exercises Windows-style file calls on real files in a scratch folder: opening, sharing, seeking,
 * searching, attributes, links, moves and the current folder. The fixture tests mostly arrange
 * files from the Unix side under one spelling, act through the Windows calls on paths built by
 * W(), often in another letter case, and then check the result from either side. Failures are
 * judged by GetLastError(), which later calls may overwrite, so it is read straight after the call
 * under test. The conversion of file times is checked separately, without the fixture.
 */
#include "platform/os/WinFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace win;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so Dir and the files in it are not carried
// from one test to the next.
class WinFileTest : public ::testing::Test {
 protected:
  // The scratch folder in Windows form, with a name appended.
  std::u16string W(const std::u16string& name = u"") const {
    std::u16string base = UnixPathToWin(Dir.Path().string());
    // An empty name gives the folder itself without a trailing backslash. The name may hold
    // several parts: W(u"a\\b") gives base\a\b.
    return name.empty() ? base : base + u"\\" + name;
  }
  // Passes no backup semantics, so it cannot be used to open folders. The caller owns the handle
  // and must close it before opening the same file in a way its share mode forbids.
  HANDLE Open(const std::u16string& name, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileW(W(name).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }
  // Returns the names in the order the search gives them, so callers check the order too. The
  // result is empty when the search cannot start. attrsOfLink is written only if an entry called
  // "link" turns up.
  std::vector<std::u16string> List(const std::u16string& mask, DWORD* attrsOfLink = nullptr) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(W(mask).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      // FindFirstFileW has already delivered the first entry, so it is stored before FindNextFileW
      // is asked for another.
      names.emplace_back(fd.cFileName);
      if (attrsOfLink && names.back() == u"link") *attrsOfLink = fd.dwFileAttributes;
    } while (FindNextFileW(h, &fd));
    // FALSE ends the loop for the end of the list and for a real failure alike; only this code
    // tells them apart. It must be read before FindClose can change it.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(FindClose(h), TRUE);
    return names;
  }
  kyvtest::TempDir Dir;
};

}  // namespace

TEST_F(WinFileTest, ShowNamesOpenFilesWrittenInAnotherCase) {
  kyvtest::WriteFileBytes(Dir / "Photos/IMG_0001.JPG", "jpeg bytes");
  HANDLE h = Open(u"photos\\img_0001.jpg", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[32] = {};
  DWORD got = 0;
  ASSERT_EQ(ReadFile(h, buf, sizeof buf, &got, nullptr), TRUE);
  // The buffer takes 32 bytes but the file has 10, so got is 10 and bounds the string.
  EXPECT_EQ(std::string(buf, got), "jpeg bytes");
  // At the end a read succeeds with nothing.
  ASSERT_EQ(ReadFile(h, buf, sizeof buf, &got, nullptr), TRUE);
  EXPECT_EQ(got, 0u);
  // This handle shares reading only, so it has to be closed before the open for writing below.
  EXPECT_EQ(CloseHandle(h), TRUE);

  // Creating under an existing name in another case writes the existing file.
  h = Open(u"PHOTOS\\img_0001.jpg", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS succeeds here and still sets a code, which is how a caller learns that the file
  // was there before.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CloseHandle(h), TRUE);
  EXPECT_EQ(fs::file_size(Dir / "Photos/IMG_0001.JPG"), 0u);
  // A second file under the other spelling would make this count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "Photos"), fs::directory_iterator()), 1);
}

TEST_F(WinFileTest, OpenFailuresGiveTheWindowsCodes) {
  struct Case {
    std::u16string Path;
    DWORD Disposition, Error;
  };
  // A missing last part gives FILE_NOT_FOUND and a missing folder on the way gives PATH_NOT_FOUND,
  // even for CREATE_ALWAYS, which creates the file but not its folders.
  const Case cases[] = {
      {W(u"missing.txt"), OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {W(u"nofolder\\x.txt"), OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {W(u"nofolder\\x.txt"), CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {u"C:\\Windows\\win.ini", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {W(), OPEN_EXISTING, ERROR_ACCESS_DENIED},  // a folder without backup semantics
  };
  for (const Case& c : cases) {
    // Cleared so that a code left by the previous row cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(CreateFileW(c.Path.c_str(), GENERIC_READ, 0, nullptr, c.Disposition, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.Error) << std::string(c.Path.begin(), c.Path.end());
  }
  // A FIFO is never opened for data (and the open does not block).
  ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0600), 0);
  // A plain POSIX open of a FIFO for reading waits for a writer. None exists here, so such an open
  // would hang the test.
  EXPECT_EQ(Open(u"fifo", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(u"fifo", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);

  HANDLE h = Open(u"new.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The FIFO failure above left a code behind, so a zero here shows that a successful create
  // resets it.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Closed first, because the handle shares nothing: the next failure must come from the existing
  // name, not from a sharing conflict.
  CloseHandle(h);
  EXPECT_EQ(Open(u"NEW.TXT", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

TEST_F(WinFileTest, ShareModesKeepHandlesApart) {
  kyvtest::WriteFileBytes(Dir / "held.lock", "data");
  // OPEN_ALWAYS keeps the existing content, and share mode 0 keeps out every further open until
  // this handle closes.
  HANDLE a = Open(u"held.lock", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  // A second open is refused, and a refused CREATE_ALWAYS leaves the holder's data alone.
  EXPECT_EQ(Open(u"held.lock", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(u"held.lock", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // For this to hold, the file may be truncated only after the share check has passed.
  EXPECT_EQ(kyvtest::ReadFileBytes(Dir / "held.lock"), "data");
  // Deleting needs FILE_SHARE_DELETE from each open handle, which this one did not grant.
  EXPECT_EQ(DeleteFileW(W(u"held.lock").c_str()), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(CloseHandle(a), TRUE);

  // Both handles read and both allow reading, so they agree with each other. The writer below
  // fails because neither of them shares writing.
  HANDLE r1 = Open(u"held.lock", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  HANDLE r2 = Open(u"held.lock", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(r1, INVALID_HANDLE_VALUE);
  EXPECT_NE(r2, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(u"held.lock", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // Both readers must be closed before the delete, since neither shares deletion.
  CloseHandle(r1);
  CloseHandle(r2);
  EXPECT_EQ(DeleteFileW(W(u"held.lock").c_str()), TRUE);
}

TEST_F(WinFileTest, SixtyFourBitPositionsAndSizes) {
  HANDLE h = Open(u"big.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Position 2^32 + 5 (sparse), then cut the file there.
  LONG high = 1;
  // The offset is high * 2^32 + low, here 4294967296 + 5. The new position comes back the same
  // way: the low half as the result, the high half through the pointer.
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  ASSERT_EQ(SetEndOfFile(h), TRUE);
  DWORD sizeHigh = 0;
  // The size is split like the position: 1 * 2^32 + 5 = 4294967301 bytes.
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 5u);
  EXPECT_EQ(sizeHigh, 1u);
  // From the end, back 0x100000005 bytes: position 0.
  high = -2;
  // The low half counts as unsigned: -5 is 4294967291, and -2 * 2^32 + 4294967291 = -4294967301,
  // exactly the file's size.
  EXPECT_EQ(SetFilePointer(h, -5, &high, FILE_END), 0u);  // -(2^32 + 5) as high:low
  EXPECT_EQ(high, 0);
  // Before the start is refused.
  SetLastError(0);
  // Without a high half the distance is a signed 32-bit number, so this is -1. The returned value
  // could also be the low half of a valid position, which is why the last error is cleared before
  // and checked after.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // A short file: write, seek back, read.
  high = 0;
  SetFilePointer(h, 0, &high, FILE_BEGIN);
  // The position is 0, so this empties the file before the short write.
  ASSERT_EQ(SetEndOfFile(h), TRUE);
  DWORD done = 0;
  ASSERT_EQ(WriteFile(h, "abcdef", 6, &done, nullptr), TRUE);
  EXPECT_EQ(done, 6u);
  // Writing left the position at 6, and 6 - 4 = 2.
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_CURRENT), 2u);
  char buf[8];
  ASSERT_EQ(ReadFile(h, buf, 8, &done, nullptr), TRUE);
  // Eight bytes are asked for but only four remain after position 2. buf is not initialised, so
  // done must bound the string.
  EXPECT_EQ(std::string(buf, done), "cdef");
  // This handle shares nothing and would block the read-only open below.
  EXPECT_EQ(CloseHandle(h), TRUE);

  // A read-only handle cannot write.
  h = Open(u"big.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(WriteFile(h, "x", 1, &done, nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

TEST_F(WinFileTest, SearchListsMatchesWithoutFollowingLinks) {
  for (const char* name : {"b.txt", "A.TXT", "c.jpg"}) kyvtest::WriteFileBytes(Dir / name, "x");
  fs::create_directory(Dir / "Sub");
  fs::create_directory_symlink(Dir / "Sub", Dir / "link");
  // b.txt was written first, so the expected order is by name and not by creation.
  EXPECT_EQ(List(u"*.txt"), (std::vector<std::u16string>{u"A.TXT", u"b.txt"}));
  DWORD linkAttrs = 0;
  // "*.*" also matches names without a dot, such as Sub. Upper case sorts before lower case, which
  // puts Sub ahead of b.txt.
  EXPECT_EQ(List(u"*.*", &linkAttrs), (std::vector<std::u16string>{u".", u"..", u"A.TXT", u"Sub",
                                                                   u"b.txt", u"c.jpg", u"link"}));
  // The entry describes the link itself, while the directory bit tells that it leads to a folder.
  EXPECT_EQ(linkAttrs, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  // A name without wildcards finds the entry in its real case.
  EXPECT_EQ(List(u"SUB"), (std::vector<std::u16string>{u"Sub"}));

  WIN32_FIND_DATAW fd;
  EXPECT_EQ(FindFirstFileW(W(u"*.png").c_str(), &fd), INVALID_HANDLE_VALUE);
  // The folder exists but nothing in it matches; a missing folder gives the other code below.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(W(u"none\\*.*").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  HANDLE h = FindFirstFileW(W(u"c.jpg").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 1u);
  // FILE_ATTRIBUTE_NORMAL stands alone: it means that no other attribute is set.
  EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  FindClose(h);
}

TEST_F(WinFileTest, AttributesFollowPermissionsAndLinks) {
  kyvtest::WriteFileBytes(Dir / "f.txt", "x");
  // Spelled unlike the file on disk, so each call below also has to find the real name.
  std::u16string f = W(u"F.TXT");
  EXPECT_EQ(GetFileAttributesW(f.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(W().c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(W(u"none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(W(u"none\\x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  ASSERT_EQ(SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY), TRUE);
  EXPECT_EQ(GetFileAttributesW(f.c_str()), FILE_ATTRIBUTE_READONLY);
  // POSIX lets a read-only file be unlinked if its folder is writable, so the refusal has to come
  // from the Windows layer.
  EXPECT_EQ(DeleteFileW(f.c_str()), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Setting NORMAL clears the read-only attribute, which lets the delete succeed.
  ASSERT_EQ(SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL), TRUE);
  EXPECT_EQ(DeleteFileW(f.c_str()), TRUE);
  EXPECT_FALSE(fs::exists(Dir / "f.txt"));
  EXPECT_EQ(DeleteFileW(f.c_str()), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinFileTest, LinksAreRemovedAsLinks) {
  fs::create_directory(Dir / "target");
  kyvtest::WriteFileBytes(Dir / "target/sentinel", "keep");
  fs::create_directory_symlink(Dir / "target", Dir / "dirlink");
  fs::create_symlink(Dir / "target/sentinel", Dir / "filelink");

  EXPECT_EQ(DeleteFileW(W(u"dirlink").c_str()), FALSE);  // a folder link is no file
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RemoveDirectoryW(W(u"filelink").c_str()), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  // The target folder still holds a file, so success means that the link was removed and not the
  // folder.
  EXPECT_EQ(RemoveDirectoryW(W(u"DIRLINK").c_str()), TRUE);
  EXPECT_EQ(DeleteFileW(W(u"filelink").c_str()), TRUE);
  // symlink_status looks at the link itself. Following it would report a dangling link as missing
  // too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Dir / "dirlink")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Dir / "filelink")));
  EXPECT_EQ(kyvtest::ReadFileBytes(Dir / "target/sentinel"), "keep");

  EXPECT_EQ(RemoveDirectoryW(W(u"target").c_str()), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(CreateDirectoryW(W(u"TARGET").c_str(), nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Only the last folder of a path is created, and its parent "a" does not exist.
  EXPECT_EQ(CreateDirectoryW(W(u"a\\b").c_str(), nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(WinFileTest, ReparseDataNamesTheLinkTarget) {
  fs::create_directory(Dir / "target");
  fs::create_directory_symlink(Dir / "target", Dir / "abs");
  fs::create_directory_symlink("target", Dir / "rel");
  struct Case {
    std::u16string Link, Print;
    DWORD Flags;
  };
  // An absolute link reports its target as a full Windows path with flags 0; a relative one keeps
  // its stored text and sets the flag.
  const Case cases[] = {{u"abs", W(u"target"), 0}, {u"rel", u"target", SYMLINK_FLAG_RELATIVE}};
  for (const Case& c : cases) {
    // Backup semantics allow a folder to be opened, and FILE_FLAG_OPEN_REPARSE_POINT opens the
    // link instead of its target. Access 0 is enough for a query.
    HANDLE h = CreateFileW(W(c.Link).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<unsigned char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    ASSERT_EQ(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                              static_cast<DWORD>(buf.size()), &got, nullptr),
              TRUE);
    CloseHandle(h);
    std::uint32_t tag, flags;
    std::uint16_t printOffset, printLength;
    // The tag is at byte 0, the print name's offset and length at 12 and 14, the flags at 16, and
    // the names start at 20. memcpy reads them without relying on the buffer's alignment.
    std::memcpy(&tag, buf.data(), 4);
    std::memcpy(&printOffset, buf.data() + 12, 2);
    std::memcpy(&printLength, buf.data() + 14, 2);
    std::memcpy(&flags, buf.data() + 16, 4);
    EXPECT_EQ(tag, IO_REPARSE_TAG_SYMLINK);
    EXPECT_EQ(flags, c.Flags);
    // Lengths and offsets are in bytes: "target" has a length of 12 and makes 6 units.
    std::u16string print(printLength / 2, u'\0');
    std::memcpy(print.data(), buf.data() + 20 + printOffset, printLength);
    EXPECT_EQ(print, c.Print);
  }
  // A plain folder is no reparse point.
  HANDLE h = CreateFileW(W(u"target").c_str(), 0, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[64];
  DWORD got;
  EXPECT_EQ(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, 64, &got, nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_A_REPARSE_POINT);
  CloseHandle(h);
}

TEST_F(WinFileTest, MovesKeepOrReplaceAsAsked) {
  kyvtest::WriteFileBytes(Dir / "a.txt", "a");
  kyvtest::WriteFileBytes(Dir / "b.txt", "b");
  // b.txt occupies the name B.txt as well, so the move is refused without the replace flag.
  EXPECT_EQ(MoveFileExW(W(u"a.txt").c_str(), W(u"B.txt").c_str(), 0), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(MoveFileExW(W(u"a.txt").c_str(), W(u"B.txt").c_str(), MOVEFILE_REPLACE_EXISTING), TRUE);
  // The replaced file keeps its old spelling: the new content is found under b.txt.
  EXPECT_EQ(kyvtest::ReadFileBytes(Dir / "b.txt"), "a");
  // A change of letter case alone renames.
  EXPECT_EQ(MoveFileExW(W(u"b.txt").c_str(), W(u"B.TXT").c_str(), 0), TRUE);
  EXPECT_TRUE(fs::exists(Dir / "B.TXT"));
  EXPECT_FALSE(fs::exists(Dir / "b.txt"));
  EXPECT_EQ(MoveFileExW(W(u"none").c_str(), W(u"x").c_str(), 0), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinFileTest, CurrentFolderInWindowsForm) {
  char16_t saved[4096];
  // The current folder belongs to the whole process, so it is saved here and put back below for
  // the tests that follow.
  DWORD n = GetCurrentDirectoryW(4096, saved);
  ASSERT_GT(n, 0u);
  ASSERT_EQ(SetCurrentDirectoryW(W().c_str()), TRUE);
  char16_t now[4096];
  // Both constructor arguments are evaluated before the string is built, so now is already filled
  // when it is read.
  EXPECT_EQ(std::u16string(now, GetCurrentDirectoryW(4096, now)), W());
  // Too small a buffer gives the size needed with its zero.
  EXPECT_EQ(GetCurrentDirectoryW(3, now), W().size() + 1);
  ASSERT_EQ(SetCurrentDirectoryW(saved), TRUE);
  EXPECT_EQ(SetCurrentDirectoryW(u"Q:\\"), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(WinFileTime, SystemTimeMatchesTheCalendar) {
  struct Case {
    std::uint64_t Ticks;
    WORD Year, Month, DayOfWeek, Day, Hour, Minute, Second, Ms;
  };
  // Expected values computed with Python's datetime, counted from 1601-01-01.
  const Case cases[] = {
      {0, 1601, 1, 1, 1, 0, 0, 0, 0},
      {116444736000000000ULL, 1970, 1, 4, 1, 0, 0, 0, 0},
      {125963012967890000ULL, 2000, 2, 2, 29, 12, 34, 56, 789},
      {157784543999990000ULL, 2100, 12, 5, 31, 23, 59, 59, 999},
  };
  for (const Case& c : cases) {
    // A FILETIME counts 100-nanosecond ticks from 1601 in two 32-bit halves; the first cast keeps
    // the low one.
    FILETIME ft{static_cast<DWORD>(c.Ticks), static_cast<DWORD>(c.Ticks >> 32)};
    SYSTEMTIME st;
    ASSERT_EQ(FileTimeToSystemTime(&ft, &st), TRUE);
    EXPECT_EQ(st.wYear, c.Year);
    EXPECT_EQ(st.wMonth, c.Month);
    // Sunday is 0, so Monday 1601-01-01 gives 1 and Thursday 1970-01-01 gives 4.
    EXPECT_EQ(st.wDayOfWeek, c.DayOfWeek);
    EXPECT_EQ(st.wDay, c.Day);
    EXPECT_EQ(st.wHour, c.Hour);
    EXPECT_EQ(st.wMinute, c.Minute);
    EXPECT_EQ(st.wSecond, c.Second);
    EXPECT_EQ(st.wMilliseconds, c.Ms);
  }
  // The top bit is set, which makes the tick count 2^63, too large for a signed 64-bit number.
  FILETIME bad{0, 0x80000000u};
  SYSTEMTIME st;
  EXPECT_EQ(FileTimeToSystemTime(&bad, &st), FALSE);
  // Unix time zero lies 11644473600 seconds after 1601, times 10000000 ticks.
  EXPECT_EQ(FileTimeValue(FileTimeFromUnix(0, 0)), 116444736000000000ULL);
}
