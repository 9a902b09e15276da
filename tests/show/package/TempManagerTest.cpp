/*
 * Tests the temporary root: how it is created and checked, which leftovers a new start sweeps
 * away, and what happens when a folder or its lock file cannot be made. A process prepares and
 * sweeps its root on its first folder request, so a fresh start is played by running this same
 * test binary again with its own TMPDIR and reading its exit code and output. Within this process
 * the fixture points TMPDIR at one scratch folder for the whole suite, so its tests share a root
 * and must allow for entries left by one another. The last test covers colour profile lookup
 * without a colour system.
 */
#include "show/package/qxTempManager.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/os/winFileAPI.h"
#include "core/text/qxUTF8.h"
#include "image/color/qxColorProfile.h"
#include "platform/os/WinError.h"
#include "platform/os/WinPath.h"
#include "tests/show/package/LockHolder.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;

std::u16string TempWin(const fs::path& p) {
  return win::UnixPathToWin(p.string());
}

// A failed conversion is recorded as a test failure but does not stop the caller.
fs::path Unix(const std::u16string& path) {
  std::string unix;
  win::DWORD error = 0;
  EXPECT_TRUE(win::WinPathToUnix(path, unix, error));
  return unix;
}

// What a second start of the player does first: its first folder request prepares the root and
// sweeps it. Run in a process of its own by the tests below, never on its own.
TEST(TempManagerSecondInstance, DISABLED_FirstFolderRequest) {
  // The name has to be replaced before GetTempRoot is called, since that call does the preparing.
  // Without the variable the default name stays.
  if (const char* name = std::getenv("KYV_TEST_TEMP_ROOT_NAME")) TempRootName = UTF8ToUTF16(name);
  int code = 0;
  try {
    std::printf("%s\n", UTF16ToUTF8(GetTempRoot()).c_str());
  } catch (const Exception& e) {
    std::printf("%s\n", e.what());
    // Code 3 tells a refused root apart from success (0) and from a process that never ran (-1).
    code = 3;
  }
  // _Exit ends the process without the usual cleanup and need not write out buffered output, so
  // the message is flushed first. It also keeps the test framework from replacing the exit code
  // with its own result.
  std::fflush(stdout);
  std::_Exit(code);
}

struct SecondInstance {
  // Stays -1 when the pipe or the process could not be started.
  int Code = -1;
  std::string Output;
};

// Runs the start above in another process with TMPDIR (and the root name when given) set.
SecondInstance RunSecondInstance(const fs::path& tmpdir, const char* rootName = nullptr) {
  SecondInstance result;
  // Resolves to the running test binary, so the child contains the same disabled test.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env;
  // Drops an inherited TMPDIR before the new one is added; with two entries of the same name it
  // would be open which one the child sees.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  env.push_back("TMPDIR=" + tmpdir.string());
  if (rootName) env.push_back(std::string("KYV_TEST_TEMP_ROOT_NAME=") + rootName);
  // These pointers refer to the strings in env, so env must not change from here until the child
  // has been started.
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=TempManagerSecondInstance.DISABLED_FirstFolderRequest";
  // The filter alone is not enough: a test whose name starts with DISABLED_ is skipped unless this
  // flag is given.
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {const_cast<char*>(self.c_str()), disabled.data(), filter.data(), nullptr};

  int out[2];
  // Both ends close on exec, while the copy made by dup2 as descriptor 1 does not. The child thus
  // keeps the pipe only as its standard output.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before reading; while it is open, the read below would never
  // see the end of the output.
  close(out[1]);
  if (started) {
    char buffer[4096];
    pollfd p{out[0], POLLIN, 0};
    // The 60 seconds apply to each wait for output, not to the whole run.
    while (poll(&p, 1, 60000) == 1) {
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.Output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    for (int i = 0; i < 6000 && waitpid(pid, &status, WNOHANG) != pid; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out[0]);
  return result;
}

// One folder per user: with an effective user id of 1000 the name is "kyv-1000".
fs::path PrivateTemp(const fs::path& tmpdir) {
  return tmpdir / ("kyv-" + std::to_string(geteuid()));
}

// This process's private temporary folder lives in a scratch folder of the test.
class TempManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Scratch = std::make_unique<kyvtest::TempDir>();
    Env = std::make_unique<kyvtest::ScopedEnv>("TMPDIR", Scratch->Path().c_str());
  }
  // Undoes the setup in reverse: the temporary folders are released while TMPDIR and the scratch
  // folder still exist.
  static void TearDownTestSuite() {
    ReleaseTempFolders();
    Env.reset();
    Scratch.reset();
  }
  // Builds the expected path independently of GetTempRoot, so the tests can compare the two.
  static fs::path Root() { return PrivateTemp(Scratch->Path()) / "KETREL_TEMP_ROOT1"; }

  static std::unique_ptr<kyvtest::TempDir> Scratch;
  static std::unique_ptr<kyvtest::ScopedEnv> Env;
};
std::unique_ptr<kyvtest::TempDir> TempManagerTest::Scratch;
std::unique_ptr<kyvtest::ScopedEnv> TempManagerTest::Env;

TEST_F(TempManagerTest, ASecondInstanceSweepsOnlyTheFoldersNobodyHolds) {
  KYV_REQUIRE_TOOL("python3");
  const std::u16string root = GetTempRoot();
  // The root comes back as a Windows path with a trailing backslash, which the regular expression
  // below relies on when it cuts off the root.
  EXPECT_EQ(root, TempWin(Root()) + u"\\");
  EXPECT_EQ(fs::status(Root()).permissions() & fs::perms::all, fs::perms::owner_all);

  std::u16string held;
  // The second argument decides about the trailing backslash: with true the path ends in one, with
  // false (see the busy folder below) ".lock" can be appended directly.
  CreateLockedTempFolder(held, true);
  EXPECT_TRUE(std::regex_match(UTF16ToUTF8(held.substr(root.size())),
                               std::regex(R"(\[[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\]\\)")))
      << UTF16ToUTF8(held);
  // The trailing backslash is cut so that appending ".lock" names the lock file beside the folder,
  // not a file inside it.
  const fs::path heldDir = Unix(held.substr(0, held.size() - 1));
  kyvtest::WriteFileBytes(heldDir / "LibAVLite.zip", "in use");
  ASSERT_TRUE(fs::exists(heldDir.string() + ".lock"));

  // Left by ended instances: a folder with its free lock file, a lock file alone, a link to a
  // folder outside the root; and a folder without a lock file, which no sweep touches.
  kyvtest::WriteFileBytes(Root() / "[STALE]/sub/file.bmp", "old");
  kyvtest::WriteFileBytes(Root() / "[STALE].lock", "");
  kyvtest::WriteFileBytes(Root() / "[ORPHAN].lock", "");
  kyvtest::TempDir outside;
  kyvtest::WriteFileBytes(outside / "keep.txt", "keep");
  // The sweep may remove this link but must not follow it; keep.txt behind it shows the
  // difference.
  fs::create_directory_symlink(outside.Path(), Root() / "[LINKED]");
  kyvtest::WriteFileBytes(Root() / "[LINKED].lock", "");
  fs::create_directory(Root() / "[NOLOCK]");

  // A folder whose contents cannot go at release keeps a fresh lock file for the next start.
  std::u16string busy;
  CreateLockedTempFolder(busy, false);
  kyvtest::WriteFileBytes(Unix(busy) / "printed.bmp", "busy");
  {
    // While the holder has its lock on the file, the release must report failure. The block ends
    // the holder, so the second instance finds the file free again.
    kyvtest::LockHolder holder((Unix(busy) / "printed.bmp").string());
    ASSERT_TRUE(holder.Held());
    EXPECT_FALSE(ReleaseLockedTempFolder(busy));
  }
  EXPECT_TRUE(fs::exists(Unix(busy)));
  EXPECT_TRUE(fs::exists(Unix(busy).string() + ".lock"));

  // At this point this process still holds only the first folder's lock; the leftovers and the
  // busy folder are free to be swept.
  SecondInstance second = RunSecondInstance(Scratch->Path());
  EXPECT_EQ(second.Code, 0) << second.Output;

  EXPECT_EQ(kyvtest::ReadFileBytes(heldDir / "LibAVLite.zip"), "in use");
  EXPECT_TRUE(fs::exists(heldDir.string() + ".lock"));
  for (const char* gone : {"[STALE]", "[STALE].lock", "[ORPHAN].lock", "[LINKED]", "[LINKED].lock"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(Root() / gone))) << gone;
  EXPECT_FALSE(fs::exists(Unix(busy)));
  EXPECT_FALSE(fs::exists(Unix(busy).string() + ".lock"));
  EXPECT_EQ(kyvtest::ReadFileBytes(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(Root() / "[NOLOCK]"));

  EXPECT_TRUE(ReleaseLockedTempFolder(held));
  EXPECT_FALSE(fs::exists(heldDir));
  EXPECT_FALSE(fs::exists(heldDir.string() + ".lock"));
  // A folder that has already been released is no longer known, so a second release returns false.
  EXPECT_FALSE(ReleaseLockedTempFolder(held));
}

TEST_F(TempManagerTest, OnlyAPrivateRootIsUsedOrSwept) {
  // Each case is a fresh start in a temporary folder of its own, where the root already exists
  // in some form, holding a free lock file with its folder.
  enum class Form { Link, OtherUser, OpenToAll, NoRootName };
  struct Case {
    const char* label;
    Form form;
    bool accepted;
  } cases[] = {
      {"a link to another folder", Form::Link, false},
      {"another user's folder", Form::OtherUser, false},
      {"an own folder open to all", Form::OpenToAll, true},
      {"no root name: the private folder itself", Form::NoRootName, true},
  };
  for (const Case& c : cases) {
    kyvtest::TempDir tmp;
    const fs::path privateTemp = PrivateTemp(tmp.Path());
    fs::create_directory(privateTemp);
    fs::permissions(privateTemp, fs::perms::owner_all);
    const fs::path root = privateTemp / "KETREL_TEMP_ROOT1";
    kyvtest::TempDir elsewhere;
    // Names the folder that holds the sample files: the root itself, the private folder when no
    // root name is used, or the target when the root is a link.
    fs::path swept = c.form == Form::NoRootName ? privateTemp : root;
    if (c.form == Form::Link) {
      fs::create_directory_symlink(elsewhere.Path(), root);
      swept = elsewhere.Path();
    } else {
      fs::create_directory(root);
    }
    if (c.form == Form::OtherUser) {
      // Giving a folder to another user takes root privileges, so this case stops the test when
      // run by an ordinary user.
      ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
    }
    if (c.form == Form::OpenToAll) fs::permissions(root, fs::perms::all);
    kyvtest::WriteFileBytes(swept / "x" / "f.txt", "data");
    kyvtest::WriteFileBytes(swept / "x.lock", "");

    // Only the case without a root name passes one on; nullptr leaves the variable out and the
    // child uses its default.
    SecondInstance second =
        RunSecondInstance(tmp.Path(), c.form == Form::NoRootName ? "" : nullptr);
    if (c.accepted) {
      EXPECT_EQ(second.Code, 0) << c.label << ": " << second.Output;
    } else {
      EXPECT_EQ(second.Code, 3) << c.label;
      // The output also holds the test framework's own lines, so the message is searched for; the
      // leading newline requires it to start a line.
      EXPECT_NE(second.Output.find("\nVendorTemp Create Error: "), std::string::npos)
          << second.Output;
    }
    // Only the sweep of an accepted root of our own removes anything.
    const bool removed = c.form == Form::OpenToAll;
    EXPECT_EQ(fs::exists(swept / "x" / "f.txt"), !removed) << c.label;
    if (c.form == Form::OpenToAll) {
      // The root started out open to everybody, so this shows that the start narrowed it to the
      // owner.
      EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    }
  }
}

// Fails to make folders, or lock files, under the temporary root.
class NoTempFoldersAPI : public TFileAPI {
 public:
  // When set, folders are created normally and only their lock files fail; otherwise every folder
  // fails.
  bool FailLocks = false;
  // Counts each folder request, whether it is refused or passed on.
  int Attempts = 0;
  bool CreateDirectory(const std::u16string& path, win::SECURITY_ATTRIBUTES* security) override {
    ++Attempts;
    if (FailLocks) return TFileAPI::CreateDirectory(path, security);
    // The error code is set before returning, because a Windows-style call reports only failure
    // and leaves the reason in the last error.
    win::SetLastError(win::ERROR_ACCESS_DENIED);
    return false;
  }
  win::HANDLE CreateFile(const std::u16string& path, win::DWORD access, win::DWORD share,
                         win::SECURITY_ATTRIBUTES* security, win::DWORD creation, win::DWORD flags,
                         win::HANDLE templateFile) override {
    // The length check comes first: for a shorter path, size() - 5 would wrap around and compare
    // would throw.
    if (FailLocks && path.size() > 5 && path.compare(path.size() - 5, 5, u".lock") == 0) {
      win::SetLastError(win::ERROR_ACCESS_DENIED);
      return win::INVALID_HANDLE_VALUE;
    }
    return TFileAPI::CreateFile(path, access, share, security, creation, flags, templateFile);
  }
};

TEST_F(TempManagerTest, AFolderThatCannotBeMadeEndsTheRequestWithAnError) {
  // Makes sure the root exists before it is listed, and keeps its own creation out of the counted
  // attempts.
  GetTempRoot();
  const auto entries = [] {
    return std::distance(fs::directory_iterator(Root()), fs::directory_iterator());
  };
  const auto before = entries();
  for (bool failLocks : {false, true}) {
    auto api = MakeRef<NoTempFoldersAPI>();
    api->FailLocks = failLocks;
    SetFileAPI(api.Get());
    std::u16string path;
    try {
      CreateLockedTempFolder(path, false);
      // Unlike FAIL, this does not leave the test, so the failing file API is still taken out
      // below.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      if (!failLocks) {
        EXPECT_EQ(std::string(e.what()).rfind("Temp Folder Create Error: ", 0), 0u) << e.what();
      }
    }
    SetFileAPI(nullptr);
    // A refused folder is tried again until the limit is used up. A refused lock file ends the
    // request after its first folder, which must then be removed again.
    EXPECT_EQ(api->Attempts, failLocks ? 1 : MaxTempFolderAttempts);
    // A folder without its lock file would never be swept: none is left.
    EXPECT_EQ(entries(), before) << failLocks;
  }
}

TEST_F(TempManagerTest, WithoutAColourSystemThereIsNoProfileFolderAndSRGBStays) {
  EXPECT_EQ(GetColorFolder(), u"");
  for (std::uint32_t profileId : {0u, 0x73524742u /* sRGB */, 0x57696E20u}) {
    // Starts with a value that must disappear, so a function that left the name untouched would be
    // caught.
    std::u16string name = u"stale";
    GetDisplayICMProfile(name, profileId);
    EXPECT_EQ(name, u"") << profileId;
  }
  EXPECT_EQ(DisplayProfileProvider, &GetDisplayICMProfile);

  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "display.icc", "icc");
  std::u16string existing = TempWin(dir / "display.icc");
  // A full path to an existing file is accepted and left as it is.
  EXPECT_TRUE(ResolveProfilePath(existing));
  EXPECT_EQ(existing, TempWin(dir / "display.icc"));
  std::u16string bare = u"sRGB Color Space Profile.icm";
  // A bare name that cannot be resolved gives false and keeps its text, so the caller still has
  // the original name.
  EXPECT_FALSE(ResolveProfilePath(bare));
  EXPECT_EQ(bare, u"sRGB Color Space Profile.icm");
}

}  // namespace
}  // namespace kyv
