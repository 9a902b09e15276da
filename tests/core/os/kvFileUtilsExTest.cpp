/*
 * Tests the way from raw find records to file parameters and folder listings. Records made by hand
 * check how name length, extension position, short name and size are filled in; scratch folders
 * then check lookups by name, counting with and without a callback, and stopping early. A file
 * gateway that refuses one path forces the detour through a link's target. The gateway and the
 * environment variables are shared by the whole process, so the tests do not leave their own
 * settings in place.
 */
#include "core/os/kvFileUtilsEx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/TRef.h"
#include "core/os/winFileAPI.h"
#include "platform/os/WinError.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
namespace fs = std::filesystem;

namespace {

std::u16string ExPath(const fs::path& p) {
  return win::UnixPathToWin(p.string());
}

using kyvtest::ScopedEnv;

win::WIN32_FIND_DATAW FindData(const std::u16string& name, win::DWORD attributes,
                               std::uint64_t size, const std::u16string& alternate = u"") {
  win::WIN32_FIND_DATAW d;
  d.dwFileAttributes = attributes;
  d.nFileSizeHigh = static_cast<win::DWORD>(size >> 32);
  d.nFileSizeLow = static_cast<win::DWORD>(size);
  // copy writes no terminating zero, so the name arrays of the record have to start out as zeros.
  name.copy(d.cFileName, name.size());
  alternate.copy(d.cAlternateFileName, alternate.size());
  return d;
}

}  // namespace

TEST(FileUtilsEx, FileParamsFromFindRecords) {
  struct Case {
    std::u16string Name, Alternate;
    win::DWORD Attributes;
    std::uint64_t Size;
    std::int32_t NameLength, ExtPos;
    std::int64_t ParamSize;
    std::u16string ShortName;
  };
  // ExtPos is the place of the last dot counted from one, or one past the end without a dot:
  // Folder.d gives 7, noext gives 6. Folders report size 0 even when the record says 4096, and a
  // missing alternate name is replaced by the full one.
  const Case cases[] = {
      {u"a.b.c", u"", win::FILE_ATTRIBUTE_NORMAL, 7, 5, 4, 7, u"a.b.c"},
      {u"noext", u"", win::FILE_ATTRIBUTE_NORMAL, 0x100000002ULL, 5, 6, 0x100000002LL, u"noext"},
      {u"Folder.d", u"", win::FILE_ATTRIBUTE_DIRECTORY, 4096, 8, 7, 0, u"Folder.d"},
      {u"Long Name.jpeg", u"LONGNA~1.JPE", win::FILE_ATTRIBUTE_READONLY, 1, 14, 10, 1,
       u"LONGNA~1.JPE"},
      {u"...", u"", win::FILE_ATTRIBUTE_NORMAL, 0, 3, 3, 0, u"..."},
  };
  for (const Case& c : cases) {
    win::WIN32_FIND_DATAW d = FindData(c.Name, c.Attributes, c.Size, c.Alternate);
    ASSERT_EQ(FindDataNameLength(d), c.NameLength);
    TFileParams p;
    FillFileParams(d, p, c.NameLength);
    EXPECT_EQ(p.Name, c.Name);
    EXPECT_EQ(p.ExtPos, c.ExtPos);
    EXPECT_EQ(p.ShortName, c.ShortName);
    EXPECT_EQ(p.Size, c.ParamSize);
    EXPECT_EQ(p.SizeOnDisk, c.ParamSize);
    EXPECT_EQ(p.IsFolder, (c.Attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0);
    EXPECT_EQ(p.Attributes, c.Attributes);
  }
  // -1 marks the entries for the folder itself and its parent. Three dots are an ordinary name, as
  // the table shows.
  EXPECT_EQ(FindDataNameLength(FindData(u".", 0x10, 0)), -1);
  EXPECT_EQ(FindDataNameLength(FindData(u"..", 0x10, 0)), -1);
}

TEST(FileUtilsEx, LocalTimesFollowTheTimeZone) {
  win::SYSTEMTIME st;
  {
    ScopedEnv tz("TZ", "XYZ-2");  // two hours east of UTC, no daylight saving
    // The C library reads TZ again on this call, so it is needed after setting the variable and
    // once more after the scope has restored it.
    tzset();
    // 2000-02-29 23:30:00 UTC (ticks from Python's datetime) is 2000-03-01 01:30 local.
    const std::uint64_t ticks = 125963406000000000ULL;
    win::FILETIME ft{static_cast<win::DWORD>(ticks), static_cast<win::DWORD>(ticks >> 32)};
    st = FileTimeToLocalSystemTime(ft);
  }
  tzset();
  // Two hours past 23:30 crosses midnight on a leap day, so the day and the month change as well
  // as the hour.
  EXPECT_EQ(st.wYear, 2000);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 1);
  EXPECT_EQ(st.wMinute, 30);
}

TEST(FileUtilsEx, EntriesAndAttributesOfRealFiles) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "Show/Slide.JPG", "12345");
  TFileParams p;
  ASSERT_TRUE(GetFileParams(ExPath(dir.Path()) + u"\\show\\slide.jpg", p));
  // The path was given in lower case; the name comes back as it is spelled on disk.
  EXPECT_EQ(p.Name, u"Slide.JPG");
  EXPECT_EQ(p.Size, 5);
  EXPECT_EQ(p.ExtPos, 6);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(p.LastWrite.wYear, local.tm_year + 1900);
  ASSERT_TRUE(GetFileParams(ExPath(dir / "Show"), p));
  EXPECT_TRUE(p.IsFolder);
  EXPECT_EQ(p.Size, 0);
  EXPECT_FALSE(GetFileParams(ExPath(dir / "none"), p));

  std::uint16_t attributes = 0;
  EXPECT_TRUE(TryGetFileAttributes(ExPath(dir / "SHOW"), attributes));
  EXPECT_EQ(attributes, win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(TryGetFileAttributes(ExPath(dir / "none"), attributes));
}

TEST(FileUtilsEx, EnumFolderCountsAndStops) {
  kyvtest::TempDir dir;
  for (const char* name : {"a.txt", "B.TXT", "c.jpg"}) kyvtest::WriteFileBytes(dir / name, "x");
  fs::create_directory(dir / "sub");
  const std::u16string folder = ExPath(dir.Path());

  // Without a callback the matches are simply counted: three files and the folder sub.
  EXPECT_EQ(EnumFolder(nullptr, folder, u"*.*", nullptr), 4);
  EXPECT_EQ(EnumFolder(nullptr, folder + u"\\", u"*.txt", nullptr), 2);
  EXPECT_EQ(EnumFolder(nullptr, folder, u"*.png", nullptr), 0);
  EXPECT_THROW(EnumFolder(nullptr, folder + u"\\missing", u"*.*", nullptr), EFolderNotFound);

  std::vector<std::u16string> seen;
  int context = 0;
  // count is the number of entries accepted so far, so it equals the size of seen. Returning false
  // for the folder leaves it out of the total.
  auto onlyFiles = [&seen](void* ctx, std::int32_t count, TFileParams& params, bool&) {
    EXPECT_EQ(*static_cast<int*>(ctx), 0);
    EXPECT_EQ(count, static_cast<std::int32_t>(seen.size()));
    if (params.IsFolder) return false;
    seen.push_back(params.Name);
    return true;
  };
  EXPECT_EQ(EnumFolder(&context, folder, u"*", onlyFiles), 3);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"B.TXT", u"a.txt", u"c.jpg"}));

  // Setting stop ends the listing after the current entry, whose return value still decides
  // whether it is counted.
  for (bool accept : {false, true}) {
    int calls = 0;
    auto stopAtOnce = [&](void*, std::int32_t, TFileParams&, bool& stop) {
      ++calls;
      stop = true;
      return accept;
    };
    EXPECT_EQ(EnumFolder(nullptr, folder, u"*", stopAtOnce), accept ? 1 : 0);
    EXPECT_EQ(calls, 1);
  }
  auto throws = [](void*, std::int32_t, TFileParams&, bool&) -> bool {
    throw std::runtime_error("callback");
  };
  EXPECT_THROW(EnumFolder(nullptr, folder, u"*", throws), std::runtime_error);
}

namespace {

// A gateway that denies searching below one path, as Windows denies listing a junction.
class TDenyingFileAPI : public TFileAPI {
 public:
  std::u16string Denied;
  win::HANDLE FindFirstFile(const std::u16string& path, win::WIN32_FIND_DATAW& data) override {
    // A prefix test, which covers a search pattern behind the folder as well. An empty Denied
    // would match every path, so it must be set before the gateway is installed.
    if (path.compare(0, Denied.size(), Denied) == 0) {
      win::SetLastError(win::ERROR_ACCESS_DENIED);
      return win::INVALID_HANDLE_VALUE;
    }
    return TFileAPI::FindFirstFile(path, data);
  }
};

}  // namespace

TEST(FileUtilsEx, DeniedLinksAreListedThroughTheirTarget) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "target/one.jpg", "1");
  kyvtest::WriteFileBytes(dir / "target/two.jpg", "2");
  fs::create_directory_symlink(dir / "target", dir / "link");
  fs::create_directory(dir / "plain");

  std::u16string target;
  bool junction = true;
  ASSERT_TRUE(ResolveReparsePoint(ExPath(dir / "link"), target, junction));
  EXPECT_EQ(target, ExPath(dir / "target"));
  EXPECT_FALSE(junction);
  EXPECT_FALSE(ResolveReparsePoint(ExPath(dir / "plain"), target, junction));
  EXPECT_TRUE(IsReparsePointPath(ExPath(dir / "link")));
  EXPECT_FALSE(IsReparsePointPath(ExPath(dir / "plain")));

  TRef<TDenyingFileAPI> api = MakeRef<TDenyingFileAPI>();
  api->Denied = ExPath(dir / "link");
  SetFileAPI(api.Get());
  // The refused listing is repeated on the folder the link points to, which lies outside the
  // denied prefix and holds two files.
  EXPECT_EQ(EnumFolder(nullptr, ExPath(dir / "link"), u"*.jpg", nullptr), 2);
  TFileParams p;
  EXPECT_TRUE(GetFileParams(ExPath(dir / "link"), p));
  EXPECT_EQ(p.Name, u"target");
  api->Denied = ExPath(dir / "plain");
  // plain is no link, so there is no target to turn to and the refusal is reported.
  EXPECT_THROW(EnumFolder(nullptr, ExPath(dir / "plain"), u"*", nullptr), EFolderAccessDenied);
  SetFileAPI(nullptr);
}

TEST(FileUtilsEx, WellKnownFolders) {
  kyvtest::TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.Path().c_str());
  ScopedEnv cfg("XDG_CONFIG_HOME", (dir / "config").c_str());
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
  // The user id keeps the temporary folders of different users apart; the folder itself is there
  // after the calls.
  const std::u16string temp = ExPath(dir / ("kyv-" + std::to_string(geteuid())));
  EXPECT_EQ(GetTempFolder(false), temp);
  EXPECT_EQ(GetTempFolder(true), temp + u"\\");
  EXPECT_TRUE(fs::is_directory(dir / ("kyv-" + std::to_string(geteuid()))));

  // 2 is the settings folder, 1 the data folder and 0 the shared one; 3 gives an empty string.
  EXPECT_EQ(GetShellFolder(2, false), ExPath(dir / "config"));
  EXPECT_EQ(GetShellFolder(1, true), ExPath(dir / "data") + u"\\");
  EXPECT_EQ(GetShellFolder(0, false), u"Z:\\usr\\share");
  EXPECT_EQ(GetShellFolder(3, false), u"");
  EXPECT_EQ(GetSpecialFolderPath(win::CSIDL_APPDATA), ExPath(dir / "config"));
  EXPECT_EQ(GetSpecialFolderPath(5), u"");
  EXPECT_EQ(GetWindowsFolder(false), u"C:\\Windows");
  EXPECT_EQ(GetWindowsFolder(true), u"C:\\Windows\\");

  std::u16string s = u"C:\\a";
  SetTrailingBackslashEx(s, true);
  EXPECT_EQ(s, u"C:\\a\\");
  SetTrailingBackslashEx(s, false);
  EXPECT_EQ(s, u"C:\\a");
  s.clear();
  // An empty path stays empty, for a lone backslash would mean a root.
  SetTrailingBackslashEx(s, true);
  EXPECT_EQ(s, u"");
}
