/*
 * Checks the file gateway behind FileAPI() and the path helpers around it. Two table tests run
 * LongPathName and StripLongPathPrefix on plain strings; the disk tests work in a temporary folder
 * whose Unix path UnixPathToWin turns into a Windows one. The installed gateway is shared by the
 * whole process, so the test that swaps it through SetFileAPI has to put the standard one back
 * before it ends.
 */
#include "core/os/winFileAPI.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/TRef.h"
#include "core/os/kvFileUtils.h"
#include "platform/os/WinError.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
namespace fs = std::filesystem;

TEST(FileAPI, LongPathFormStartsAt248Units) {
  // Three units for the drive root plus 244 make 247, the longest path that stays without a
  // prefix.
  const std::u16string local247 = u"C:\\" + std::u16string(244, u'a');
  const std::u16string local248 = local247 + u"b";
  // The server and share part takes 15 units, so 233 more land exactly on 248.
  const std::u16string unc248 = u"\\\\server\\share\\" + std::u16string(233, u'u');
  ASSERT_EQ(local247.size(), 247u);
  ASSERT_EQ(unc248.size(), 248u);
  struct Case {
    std::u16string In, Out;
  };
  // A share path gives up one of its two leading backslashes, hence substr(1). A path that already
  // has the prefix must come back unchanged, not prefixed twice.
  const Case cases[] = {
      {local247, local247},
      {local248, u"\\\\?\\" + local248},
      {u"\\\\?\\" + local248, u"\\\\?\\" + local248},
      {unc248, u"\\\\?\\UNC" + unc248.substr(1)},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(LongPathName(c.In), c.Out);
}

TEST(FileAPI, ReturnedPathsLoseThePrefix) {
  struct Case {
    std::u16string In;
    std::int32_t Count;
    std::u16string Out;
  };
  // Count limits how many units are used: 4 units of "C:\plain" give "C:\p", and -1 gives an empty
  // string. "UNCX" has no backslash after UNC, so it loses just the four-unit prefix.
  const Case cases[] = {
      {u"\\\\?\\UNC\\srv\\share\\x", -1, u""},
      {u"\\\\?\\UNC\\srv\\share\\x", 19, u"\\\\srv\\share\\x"},
      {u"\\\\?\\unc\\srv\\x", 13, u"\\\\srv\\x"},
      {u"\\\\?\\C:\\dir\\x", 12, u"C:\\dir\\x"},
      {u"\\\\?\\UNCX", 8, u"UNCX"},
      {u"\\\\?\\", 4, u"\\\\?\\"},
      {u"C:\\plain", 8, u"C:\\plain"},
      {u"C:\\plain", 4, u"C:\\p"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripLongPathPrefix(c.In.c_str(), c.Count), c.Out);
}

TEST(FileAPI, LongPathsReachTheDisk) {
  kyvtest::TempDir dir;
  std::u16string path = win::UnixPathToWin(dir.Path().string());
  // Folders of 60 units until the path passes the 248-unit bound.
  while (path.size() < 300) {
    // Each round adds 61 units and creates that folder before the next one goes inside it.
    path += u"\\" + std::u16string(60, u'f');
    ASSERT_TRUE(FileAPI().CreateDirectory(path, nullptr));
  }
  std::u16string file = path + u"\\x.txt";
  win::HANDLE h = FileAPI().CreateFile(file, win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW,
                                       win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  // The handle was opened with share mode 0, so it is closed before the file is deleted.
  EXPECT_TRUE(FileAPI().CloseHandle(h));
  EXPECT_EQ(FileAPI().GetFileAttributes(file), win::FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(FileAPI().DeleteFile(file));
}

TEST(FileAPI, SizesWithAllLowBitsSetAreValid) {
  kyvtest::TempDir dir;
  const fs::path file = dir / "sparse.bin";
  kyvtest::WriteFileBytes(file, "");
  // truncate sets a length of 4 GiB minus 1 without writing the data. The low 32 bits of that
  // length equal the value Windows uses to report failure, so success has to be told apart by the
  // last error.
  ASSERT_EQ(truncate(file.c_str(), 0xFFFFFFFFLL), 0);
  win::HANDLE h = OpenFileHandle(win::UnixPathToWin(file.string()),
                                 win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
  EXPECT_EQ(FileAPI().GetFileSize(h), 0xFFFFFFFFLL);
  EXPECT_EQ(TFileAPI::SetFilePointer(h, 0xFFFFFFFFLL, win::FILE_BEGIN), 0xFFFFFFFFLL);
  // 0xFFFFFFFF + 0x100000000 = 0x1FFFFFFFF: the low half is all ones again, and the target lies
  // past the end of the file.
  EXPECT_EQ(TFileAPI::SetFilePointer(h, 0x100000000LL, win::FILE_CURRENT), 0x1FFFFFFFFLL);
  // Here -1 is a real failure, and the last error is read at once, before another call can change
  // it.
  EXPECT_EQ(TFileAPI::SetFilePointer(h, -1, win::FILE_BEGIN), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_NEGATIVE_SEEK);
  CloseFileHandle(h);
  EXPECT_EQ(FileAPI().GetFileSize(h), -1);
}

namespace {

// A gateway whose file creation throws, installed in place of the standard one.
class TThrowingFileAPI : public TFileAPI {
 public:
  win::HANDLE CreateFile(const std::u16string&, win::DWORD, win::DWORD, win::SECURITY_ATTRIBUTES*,
                         win::DWORD, win::DWORD, win::HANDLE) override {
    throw std::runtime_error("refused");
  }
};

}  // namespace

TEST(FileAPI, InstalledDescendantRunsForEveryCaller) {
  // This reference keeps the object alive after SetFileAPI(nullptr), so the address compared at
  // the end cannot have been reused by another gateway.
  TRef<TThrowingFileAPI> api = MakeRef<TThrowingFileAPI>();
  SetFileAPI(api.Get());
  try {
    OpenFileHandle(u"Z:\\x.txt", win::GENERIC_READ, 0, win::OPEN_EXISTING);
    ADD_FAILURE() << "no exception";
  } catch (const EFileOpenError& e) {
    // The runtime_error arrives as an EFileOpenError that carries the path as its message and 0 as
    // its code.
    EXPECT_EQ(e.Message(), "Z:\\x.txt");
    EXPECT_EQ(e.ErrorCode, 0u);
  }
  SetFileAPI(nullptr);
  EXPECT_NE(&FileAPI(), api.Get());
}

TEST(FileAPI, ShortPathsVersionsAndMoves) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "Long Name.txt", "x");
  const std::u16string folder = win::UnixPathToWin(dir.Path().string());
  std::string shortPath;
  // No 8.3 names on Linux: an existing path is its own short path.
  EXPECT_TRUE(FileAPI().GetShortAnsiPath(folder + u"\\long name.txt", shortPath));
  // The file is found although the case differs, and the result keeps the caller's spelling.
  EXPECT_EQ(shortPath, std::string(folder.begin(), folder.end()) + "\\long name.txt");
  EXPECT_FALSE(FileAPI().GetShortAnsiPath(folder + u"\\missing.txt", shortPath));
  // Even on failure the output receives the path that was asked for.
  EXPECT_EQ(shortPath, std::string(folder.begin(), folder.end()) + "\\missing.txt");

  // A plain text file has no version data, which is reported as all bits set.
  EXPECT_EQ(FileAPI().GetFileVersionMS(folder + u"\\Long Name.txt"), 0xFFFFFFFFu);

  EXPECT_TRUE(FileAPI().MoveFileEx(folder + u"\\long name.txt", folder + u"\\moved.txt", 0));
  EXPECT_TRUE(fs::exists(dir / "moved.txt"));
  kyvtest::WriteFileBytes(dir / "other.txt", "y");
  // OTHER.TXT matches other.txt without regard to case, so the move is refused until replacing is
  // allowed.
  EXPECT_FALSE(FileAPI().MoveFileEx(folder + u"\\moved.txt", folder + u"\\OTHER.TXT", 0));
  EXPECT_TRUE(FileAPI().MoveFileEx(folder + u"\\moved.txt", folder + u"\\OTHER.TXT",
                                   win::MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(kyvtest::ReadFileBytes(dir / "other.txt"), "x");
}
