// No-share opens between processes, and folders of this user alone: what the temporary folders
// and the link files of the show document rely on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/os/WinError.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinHandle.h"
#include "platform/os/WinPath.h"
#include "tests/show/package/LockHolder.h"
#include "tests/support/TestSupport.h"

using namespace win;
namespace fs = std::filesystem;

namespace {

// The file calls under test take Windows paths, so each Unix path is turned into its Z: form
// first.
std::u16string W(const fs::path& p) {
  return UnixPathToWin(p.string());
}

HANDLE Open(const fs::path& p, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(W(p).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

TEST(WinFileLockTest, AFileHeldByAnotherProcessCannotBeOpenedOrDeleted) {
  KYV_REQUIRE_TOOL("python3");
  kyvtest::TempDir dir;
  const fs::path file = dir / "x.lock";
  kyvtest::WriteFileBytes(file, "held");
  {
    // The holder lives only in this inner block, so its lock is gone before the open further down.
    // Held() is asserted first because without a lock the refusals below would prove nothing.
    kyvtest::LockHolder holder(file.string());
    ASSERT_TRUE(holder.Held());
    // The second case asks only to read and offers to share reading, yet is refused too: the
    // holder's claim decides, not just the newcomer's share mode. CREATE_ALWAYS and OPEN_ALWAYS
    // show that a disposition able to create or empty a file gets no way round it.
    struct Case {
      DWORD access, share, disposition;
    } cases[] = {
        {GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING},
        {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING},
        {GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS},
        {GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(Open(file, c.access, c.share, c.disposition), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << c.disposition;
    }
    EXPECT_EQ(DeleteFileW(W(file).c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // A refused CREATE_ALWAYS leaves the holder's data alone.
    EXPECT_EQ(kyvtest::ReadFileBytes(file), "held");
  }
  // With the holder gone the same exclusive open succeeds. The handle is closed before the delete,
  // since an open that shares nothing would stand in its way.
  HANDLE h = Open(file, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CloseHandle(h), TRUE);
  EXPECT_EQ(DeleteFileW(W(file).c_str()), TRUE);
  EXPECT_FALSE(fs::exists(file));
}

TEST(WinFileLockTest, PrivateDirectoriesBelongToThisUserAlone) {
  enum class Form { Missing, OwnOpenToAll, Own, LinkToOwn, OtherUser, File, ParentMissing };
  struct Case {
    const char* label;
    Form form;
    DWORD error;  // 0: accepted
  } cases[] = {
      {"missing", Form::Missing, 0},
      {"own, open to all", Form::OwnOpenToAll, 0},
      {"own, private", Form::Own, 0},
      {"link to an own folder", Form::LinkToOwn, ERROR_ACCESS_DENIED},
      {"another user's", Form::OtherUser, ERROR_ACCESS_DENIED},
      {"a file", Form::File, ERROR_ACCESS_DENIED},
      {"parent missing", Form::ParentMissing, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case means "root" doesn't exist until the switch below creates it,
    // and no case sees another's leftovers.
    kyvtest::TempDir dir;
    fs::path path = dir / "root";
    const fs::path target = dir / "target";
    fs::create_directory(target);
    // The mode is set explicitly because the umask would narrow the one create_directory asks for.
    // The check at the end of the loop needs the full 0777 as its starting point.
    fs::permissions(target, fs::perms::all);
    switch (c.form) {
      case Form::Missing:
        break;
      case Form::OwnOpenToAll:
        fs::create_directory(path);
        fs::permissions(path, fs::perms::all);
        break;
      case Form::Own:
        fs::create_directory(path);
        fs::permissions(path, fs::perms::owner_all);
        break;
      case Form::LinkToOwn:
        fs::create_directory_symlink(target, path);
        break;
      case Form::OtherUser:
        fs::create_directory(path);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        break;
      case Form::File:
        kyvtest::WriteFileBytes(path, "");
        break;
      case Form::ParentMissing:
        // Neither "no" nor "root" exists here. Only the last folder of a path is created, so a
        // missing parent gives ERROR_PATH_NOT_FOUND.
        path = dir / "no" / "root";
        break;
    }
    // Clears the error so that a code left by an earlier case can't pass for this one's.
    SetLastError(0);
    const BOOL ok = EnsurePrivateDirectoryW(W(path).c_str());
    if (c.error == 0) {
      EXPECT_EQ(ok, TRUE) << c.label;
      // symlink_status looks at the path itself without following a link. An accepted folder must
      // end as 0700 whatever it began as: the one open to all goes from 0777 to 0700, and the
      // private one stays as it was.
      EXPECT_EQ(fs::symlink_status(path).permissions() & fs::perms::all, fs::perms::owner_all)
          << c.label;
    } else {
      EXPECT_EQ(ok, FALSE) << c.label;
      EXPECT_EQ(GetLastError(), c.error) << c.label;
    }
    // What a link leads to is never changed.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::all) << c.label;
  }
}

}  // namespace
