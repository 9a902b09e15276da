// Independent probes of the temporary folders and the ZIP extractor. The folder manager keeps
// its root and sweeps it once per process, so every temporary-folder scenario runs in a fresh
// child process of this test (the same executable, one scenario selected, a private TMPDIR of
// its own). Archives are written by Python's zipfile module.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/os/kvFileStream.h"
#include "core/streams/qxStream.h"
#include "platform/os/WinEnv.h"
#include "platform/os/WinPath.h"
#include "show/package/qxFileUnzipper.h"
#include "show/package/qxTempManager.h"
#include "tests/show/package/LockHolder.h"
#include "tests/support/TestSupport.h"

// Checks the temporary-folder functions and TFileUnzipper by what they leave on disk. A
// TempFoldersProbe test makes a temporary directory and calls RunScenario, which starts this
// executable again for one TempScenario test and judges it by exit status and log. Without the
// scenario variable those TempScenario tests skip themselves, so an ordinary run of the whole
// executable passes over them. The extractor tests stay in the parent process: Member lists become
// Python statements, Python writes the archives, and the extracted tree is compared by name and by
// content. They share one well-formed archive, while each test has its own Dir for output.
extern char** environ;

namespace kyv {
namespace {

namespace fs = std::filesystem;

// Lossy: a code unit of 128 or more becomes '?', so different non-ASCII strings can come out
// equal. It suits messages and paths known to be ASCII.
std::string NarrowZip(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}
std::u16string Win(const fs::path& p) {
  return win::UnixPathToWin(p.string());
}
// A failed conversion is recorded as a non-fatal failure and the test goes on with whatever out
// holds.
fs::path Unix(const std::u16string& p) {
  std::string out;
  win::DWORD error = 0;
  EXPECT_TRUE(win::WinPathToUnix(p, out, error)) << NarrowZip(p);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Child-process scenarios

const char* const ChildVar = "KYV_TEMP_PROBE_SCENARIO";

// getenv gives null when the variable is unset, so v is tested before a string is built from it.
bool InScenario(const char* name) {
  const char* v = std::getenv(ChildVar);
  return v && std::string(v) == name;
}
// GTEST_SKIP returns from the enclosing function, so the macro must stand directly in the test
// body, before anything that touches the temporary root. The empty loop takes the semicolon
// written after the macro.
#define SCENARIO(name)                                        \
  if (!InScenario(name)) GTEST_SKIP() << "run by its parent"; \
  do {                                                        \
  } while (0)

// Runs one scenario in a child with TMPDIR set; true when the child's test passed (or, for a
// scenario that ends the process abruptly, when it exited with 0). The child's output is added
// to the failure message.
bool RunScenario(const char* name, const fs::path& tmpdir, bool abrupt = false) {
  // Named after the scenario, so two scenarios that share one tmpdir, such as Leave and Return,
  // keep separate logs.
  fs::path log = tmpdir / (std::string(name) + ".log");
  std::string filter = std::string("--gtest_filter=TempScenario.") + name;
  // The link gives the full path of the running executable, whatever argv[0] or the current
  // directory is.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> env;
  // Inherited values of the two variables are dropped first; with duplicate entries the child's
  // getenv could find the old one.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("TMPDIR=", 0) != 0 && std::string(*e).rfind(ChildVar, 0) != 0)
      env.push_back(*e);
  env.push_back("TMPDIR=" + tmpdir.string());
  env.push_back(std::string(ChildVar) + "=" + name);
  std::vector<char*> envp;
  // Pointers are taken once env is complete. A later push_back could reallocate the vector and
  // move the short strings, which would leave dangling pointers here.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Order matters: descriptor 1 is opened on the log first and then copied onto 2. The other way
  // round, error output would go to the parent's standard output.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, and pid is meaningful only when that is 0.
  int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "spawn failed";
    return false;
  }
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 1200 && !ended; ++i) {  // at most 120 s
    // WNOHANG returns 0 while the child still runs, so a hung scenario cannot block the parent
    // beyond the loop's limit.
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    // SIGKILL cannot be caught, so the blocking waitpid that follows will return and reap the
    // child. ended stays false, which makes the result a failure even though status is now filled
    // in.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::string out = kyvtest::ReadFileBytes(log);
  // Exit code 0 is not enough, because a run whose test was skipped, or whose filter matched
  // nothing, also exits with 0. The summary line proves that one test ran and passed. An abrupt
  // scenario ends before the summary is printed, so there the exit code decides alone.
  bool passed = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                (abrupt || out.find("[  PASSED  ] 1 test") != std::string::npos);
  EXPECT_TRUE(passed) << "scenario " << name << (ended ? "" : " timed out") << ":\n" << out;
  return passed;
}

// Where the manager is expected to put its root. Scenarios also use it before the first
// GetTempRoot, to lay out what the sweep will meet.
fs::path PrivateRoot() {
  return fs::path(win::PrivateTempFolderUnix()) / "KETREL_TEMP_ROOT1";
}

// Whether another open of the file can take an exclusive lock (false while someone holds it).
bool CanLock(const fs::path& p) {
  // An flock lock belongs to the open file description, so this separate open conflicts even with
  // a lock held by the same process. A file that cannot be opened also gives false, which is why
  // callers check that it exists first. Closing the descriptor drops a lock gained here.
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return ok;
}

// Upper-case hex digits in groups of 8-4-4-4-12 inside square brackets. regex_match requires the
// whole name to fit.
const std::regex FolderName(R"(\[[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\])");

// The stale entries and the held lock must be in place before the first GetTempRoot, since the
// sweep does not run again in this process.
TEST(TempScenario, Sweep) {
  SCENARIO("Sweep");
  const fs::path priv = win::PrivateTempFolderUnix();
  ASSERT_FALSE(priv.empty());
  struct stat st {};
  ASSERT_EQ(stat(priv.c_str(), &st), 0);
  // 077 covers all permission bits of group and others.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the private folder is the user's alone";

  const fs::path root = PrivateRoot();
  fs::create_directories(root);
  // create_directories leaves the mode to the umask; this sets it to owner only.
  chmod(root.c_str(), 0700);
  auto file = [](const fs::path& p) { kyvtest::WriteFileBytes(p, "data"); };
  // The entries cover the sweep's cases: a folder with a free lock file, a folder whose lock is
  // held below, a folder without a lock file, and a lock file without a folder.
  file(root / "[STALE]" / "a" / "b.txt");
  file(root / "[STALE].lock");
  file(root / "[HELD]" / "f.txt");
  file(root / "[HELD].lock");
  file(root / "[NOLOCK]" / "f.txt");
  file(root / "orphan.lock");
  const fs::path outside = priv.parent_path() / "outside";
  file(outside / "keep.txt");
  // A link with a free lock file looks like a stale folder. A recursive delete that followed it
  // would remove keep.txt, which lies outside the root.
  fs::create_directory_symlink(outside, root / "[LINKED]");
  file(root / "[LINKED].lock");

  // Taken before the sweep and kept until the test ends, so [HELD] must also survive the releases
  // further down.
  kyvtest::LockHolder held((root / "[HELD].lock").string());
  ASSERT_TRUE(held.Held());
  // This first call runs the sweep. The returned root is a Windows path with a trailing backslash.
  EXPECT_EQ(NarrowZip(GetTempRoot()), NarrowZip(Win(root)) + "\\");

  EXPECT_FALSE(fs::exists(root / "[STALE]"));
  EXPECT_FALSE(fs::exists(root / "[STALE].lock"));
  EXPECT_TRUE(fs::exists(root / "[HELD]" / "f.txt")) << "a running instance's folder stays";
  EXPECT_TRUE(fs::exists(root / "[HELD].lock"));
  EXPECT_TRUE(fs::exists(root / "[NOLOCK]" / "f.txt")) << "only lock files lead the sweep";
  EXPECT_FALSE(fs::exists(root / "orphan.lock"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "the sweep followed a link";

  // A new folder: named by a GUID, empty, its lock file beside it and held.
  std::u16string withDelimiter;
  CreateLockedTempFolder(withDelimiter, true);
  std::string w = NarrowZip(withDelimiter);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back(), '\\');
  EXPECT_EQ(w.rfind(NarrowZip(Win(root)) + "\\[", 0), 0u) << w;
  std::u16string path;
  CreateLockedTempFolder(path, false);
  // The name is what follows the last backslash, which works because this path was asked for
  // without a trailing delimiter.
  std::string name = fs::path(NarrowZip(path).substr(NarrowZip(path).rfind('\\') + 1)).string();
  EXPECT_TRUE(std::regex_match(name, FolderName)) << name;
  fs::path folder = root / name, lock = root / (name + ".lock");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  ASSERT_TRUE(fs::exists(lock));
  EXPECT_FALSE(CanLock(lock)) << "the lock file is held while the folder is in use";
  // The delimiter is cut off so that the two paths differ only if the folders do.
  EXPECT_NE(path, withDelimiter.substr(0, withDelimiter.size() - 1));

  // Puts a file in a subfolder, so the release has to remove a whole tree and not just an empty
  // folder.
  file(folder / "deep" / "x.bin");
  EXPECT_TRUE(ReleaseLockedTempFolder(path));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(ReleaseLockedTempFolder(path)) << "no longer in the list";
  EXPECT_FALSE(ReleaseTempFolder(Win(root / "[NEVER]"), nullptr));

  std::u16string p1, p2;
  CreateLockedTempFolder(p1, false);
  CreateLockedTempFolder(p2, true);
  // Must release everything still listed: p1, p2 and also the first folder, withDelimiter, which
  // nothing above has released.
  ReleaseTempFolders();
  EXPECT_FALSE(fs::exists(Unix(p1)));
  EXPECT_FALSE(fs::exists(Unix(p2)));
  // Looks for leftovers of any name. Besides the entries the sweep had to keep, [LINKED] and its
  // lock file are accepted, since their own fate is left open.
  for (auto& e : fs::directory_iterator(root)) {
    std::string n = e.path().filename().string();
    EXPECT_TRUE(n.rfind("[HELD]", 0) == 0 || n == "[NOLOCK]" || n.rfind("[LINKED]", 0) == 0)
        << "left behind: " << n;
  }
}

// The first start leaves its folder behind without releasing it (it ends abruptly).
TEST(TempScenario, Leave) {
  SCENARIO("Leave");
  std::u16string path;
  CreateLockedTempFolder(path, false);
  // Hands the folder's path to the next process, where Return reads it from the same root.
  kyvtest::WriteFileBytes(PrivateRoot() / "left-path.txt", NarrowZip(path));
  std::string name = NarrowZip(path).substr(NarrowZip(path).rfind('\\') + 1);
  kyvtest::WriteFileBytes(PrivateRoot() / name / "inside.txt", "x");
  // _Exit runs no exit handlers or static destructors and need not flush stdio. Without this
  // flush, output still buffered could be missing from the log.
  std::fflush(nullptr);
  // Status 0 is what RunScenario accepts for an abrupt scenario. The lock goes with the process,
  // so the next start finds the lock file free.
  std::_Exit(0);
}

TEST(TempScenario, Return) {
  SCENARIO("Return");
  std::string left = kyvtest::ReadFileBytes(PrivateRoot() / "left-path.txt");
  std::string name = left.substr(left.rfind('\\') + 1);
  // Shows that the folder outlived the first process, so its absence below is the work of the
  // sweep.
  ASSERT_TRUE(fs::exists(PrivateRoot() / name / "inside.txt"));
  // Called for its sweep; the returned path is not needed.
  GetTempRoot();
  EXPECT_FALSE(fs::exists(PrivateRoot() / name)) << "the ended instance's folder is swept";
  EXPECT_FALSE(fs::exists(PrivateRoot() / (name + ".lock")));
}

TEST(TempScenario, RootIsALink) {
  SCENARIO("RootIsALink");
  const fs::path priv = win::PrivateTempFolderUnix();
  const fs::path elsewhere = priv.parent_path() / "elsewhere";
  // A folder with a free lock file is exactly what a sweep removes, so it would vanish if the link
  // were taken as the root.
  kyvtest::WriteFileBytes(elsewhere / "[OLD]" / "keep.txt", "x");
  kyvtest::WriteFileBytes(elsewhere / "[OLD].lock", "");
  fs::create_directory_symlink(elsewhere, PrivateRoot());
  try {
    GetTempRoot();
    ADD_FAILURE() << "a root that is a link was taken";
  } catch (const Exception& e) {
    // rfind with position 0 tests for a prefix, so the rest of the message is free to vary.
    EXPECT_EQ(e.Message().rfind("VendorTemp Create Error: ", 0), 0u) << e.Message();
  }
  EXPECT_TRUE(fs::exists(elsewhere / "[OLD]" / "keep.txt"));
  EXPECT_TRUE(fs::exists(elsewhere / "[OLD].lock"));
}

TEST(TempScenario, FreshRoot) {
  SCENARIO("FreshRoot");
  std::u16string root = GetTempRoot();
  EXPECT_EQ(NarrowZip(root), NarrowZip(Win(PrivateRoot())) + "\\");
  struct stat st {};
  // lstat looks at the entry itself; stat would let a link to a directory pass as a directory.
  ASSERT_EQ(lstat(PrivateRoot().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // 022 covers the write bits of group and others; read access is not checked here.
  EXPECT_EQ(st.st_mode & 022, 0u) << "nobody else may write into the root";
  EXPECT_EQ(GetTempRoot(), root);
}

TEST(TempScenario, NoRootName) {
  SCENARIO("NoRootName");
  // Must come before anything that fixes the root. The change to this global ends with the child
  // process, so other scenarios keep the name.
  TempRootName.clear();
  std::u16string path;
  CreateLockedTempFolder(path, false);
  fs::path priv = win::PrivateTempFolderUnix();
  std::string name = NarrowZip(path).substr(NarrowZip(path).rfind('\\') + 1);
  // With no root name the folder lies directly in the private folder.
  EXPECT_TRUE(fs::is_directory(priv / name)) << NarrowZip(path);
  EXPECT_FALSE(fs::exists(priv / (name + ".lock"))) << "no lock files without a root name";
  EXPECT_TRUE(ReleaseLockedTempFolder(path));
  EXPECT_FALSE(fs::exists(priv / name));
}

TEST(TempFoldersProbe, SweepRulesAndFolderLifetime) {
  kyvtest::TempDir tmp;
  // The result can be ignored because RunScenario records the failure itself.
  RunScenario("Sweep", tmp.Path());
}

TEST(TempFoldersProbe, ASecondStartSweepsWhatTheFirstLeft) {
  kyvtest::TempDir tmp;
  // Both children get the same TMPDIR, so the second finds what the first left. Return is
  // pointless if Leave failed, as the files it reads would be missing.
  if (RunScenario("Leave", tmp.Path(), true)) RunScenario("Return", tmp.Path());
}

TEST(TempFoldersProbe, RootThatIsALinkIsRefused) {
  kyvtest::TempDir tmp;
  RunScenario("RootIsALink", tmp.Path());
}

TEST(TempFoldersProbe, FreshRootIsPrivate) {
  kyvtest::TempDir tmp;
  RunScenario("FreshRoot", tmp.Path());
}

TEST(TempFoldersProbe, WithoutRootNameNoLockFiles) {
  kyvtest::TempDir tmp;
  RunScenario("NoRootName", tmp.Path());
}

// ---------------------------------------------------------------------------------------------
// ZIP extraction

struct Member {
  // Goes into a Python literal in single quotes, so it must not contain one.
  std::string Name;
  std::string Data;  // Python expression of the bytes
  bool Stored = false;
};

// Python statements that write the archive with zipfile; the names go in as written.
std::string ZipScript(const fs::path& zip, const std::vector<Member>& members) {
  std::string script = "z = zipfile.ZipFile(r'''" + zip.string() + "''', 'w')\n";
  for (const Member& m : members) {
    std::string name;
    // Doubles each backslash for the Python literal: ..\evil.txt is written as ..\\evil.txt, which
    // Python reads back as one backslash.
    for (char c : m.Name) name += c == '\\' ? std::string("\\\\") : std::string(1, c);
    script += "i = zipfile.ZipInfo('" + name + "')\n";
    script += std::string("i.compress_type = zipfile.") +
              (m.Stored ? "ZIP_STORED" : "ZIP_DEFLATED") + "\n";
    // The upper 16 bits of external_attr hold the Unix mode, here a directory with permissions
    // 755.
    if (!m.Name.empty() && m.Name.back() == '/') script += "i.external_attr = 0o40755 << 16\n";
    script += "z.writestr(i, " + m.Data + ")\n";
  }
  // close writes the central directory, without which the archive is incomplete.
  return script + "z.close()\n";
}

// Runs Python once over the statements (its start is slow, so archives are made in batches).
bool RunPython(const fs::path& py, const std::string& statements) {
  // The import is added here once, so the output of several ZipScript calls can be joined into one
  // script.
  kyvtest::WriteFileBytes(py, "import zipfile\n" + statements);
  return std::system(("python3 '" + py.string() + "'").c_str()) == 0;
}

// Starts Python for a single archive and leaves the script beside it, as in crc.zip.py.
bool MakeZip(const fs::path& zip, const std::vector<Member>& members) {
  return RunPython(zip.string() + ".py", ZipScript(zip, members)) && fs::exists(zip);
}

// Every file and folder below a folder, relative, folders with a trailing '/'.
std::set<std::string> Tree(const fs::path& root) {
  // A missing root gives an empty set. The trailing '/' keeps a file from passing for a folder of
  // the same name.
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  return out;
}

// SuiteDir holds the shared archive, written once for the suite because starting Python is slow;
// tests must not change it. Dir is new for each test, since the fixture object is.
class UnzipProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { delete SuiteDir; }
  void SetUp() override {
    // Comes before the archive check, which could not succeed without Python.
    KYV_REQUIRE_TOOL("python3");
    ASSERT_TRUE(fs::exists(NestedZip()));
  }
  static fs::path NestedZip() { return SuiteDir->Path() / "n.zip"; }
  static inline kyvtest::TempDir* SuiteDir = nullptr;
  // Uses a new extractor for each call, so no state carries over between archives.
  void Extract(const fs::path& zip, const fs::path& out) {
    auto u = MakeRef<TFileUnzipper>();
    u->Extract(Win(zip), Win(out));
  }
  kyvtest::TempDir Dir;
};

// Mixes stored and deflated members. data.bin is 256 * 40 = 10240 bytes covering every byte value,
// so any text translation would show. sub/ and sub/deeper/ have no entries of their own and must
// come from the file names. The last two names contain ".." without being a step to the parent, so
// a plain search for ".." would wrongly refuse them.
const std::vector<Member> Nested = {
    {"top.txt", "b'hello top'"},
    {"sub/mid.txt", "b'middle'", true},
    {"sub/deeper/data.bin", "bytes(range(256)) * 40"},
    {"emptydir/", "b''", true},
    {"\xC3\xBC-name.txt", "'\xC3\xBC'.encode()"},  // UTF-8 name
    {"a..b.txt", "b'dots inside a name'"},
    {"..hidden", "b'leading dots'"},
};

void UnzipProbe::SetUpTestSuite() {
  SuiteDir = new kyvtest::TempDir;
  // The result is not checked here; SetUp asserts that the archive exists before each test.
  MakeZip(NestedZip(), Nested);
}

void ExpectNested(const fs::path& out) {
  std::set<std::string> want = {"top.txt",
                                "sub/",
                                "sub/mid.txt",
                                "sub/deeper/",
                                "sub/deeper/data.bin",
                                "emptydir/",
                                "\xC3\xBC-name.txt",
                                "a..b.txt",
                                "..hidden"};
  std::set<std::string> got = Tree(out);
  // The folder entry may or may not be made; everything else must be there and nothing more.
  got.erase("emptydir/");
  want.erase("emptydir/");
  EXPECT_EQ(got, want);
  EXPECT_EQ(kyvtest::ReadFileBytes(out / "top.txt"), "hello top");
  EXPECT_EQ(kyvtest::ReadFileBytes(out / "sub" / "mid.txt"), "middle");
  std::string data;
  for (int r = 0; r < 40; ++r)
    for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  EXPECT_EQ(kyvtest::ReadFileBytes(out / "sub" / "deeper" / "data.bin"), data);
  EXPECT_EQ(kyvtest::ReadFileBytes(out / "\xC3\xBC-name.txt"), "\xC3\xBC");
}

TEST_F(UnzipProbe, SubFoldersAreMadeUnderTheOutputFolder) {
  // Neither out nor new exists yet, so the extractor has to make both levels.
  Extract(NestedZip(), Dir / "out" / "new");
  ExpectNested(Dir / "out" / "new");
}

TEST_F(UnzipProbe, ExistingFilesAreReplacedWhole) {
  // The old files are longer than the new contents (300 bytes against 9, 40 against 6), so writing
  // over them without truncation would leave a visible tail.
  kyvtest::WriteFileBytes(Dir / "out" / "top.txt", std::string(300, 'Z'));
  kyvtest::WriteFileBytes(Dir / "out" / "sub" / "mid.txt", std::string(40, 'Q'));
  Extract(NestedZip(), Dir / "out");
  ExpectNested(Dir / "out");
}

TEST_F(UnzipProbe, ArchiveFromAStream) {
  auto u = MakeRef<TFileUnzipper>();
  u->Source = MakeRef<TStringStream>(kyvtest::ReadFileBytes(NestedZip()));
  // The file path names no existing archive, so success shows that the data came from Source.
  u->Extract(Win(Dir / "no-such.zip"), Win(Dir / "out"));
  ExpectNested(Dir / "out");
}

TEST_F(UnzipProbe, NamesThatLeaveTheFolderAreRefused) {
  // Covers steps to the parent with both kinds of slash, an absolute path, drive paths with and
  // without a slash, and names such as sub/.. that resolve to a folder rather than a file.
  const char* names[] = {"../evil.txt",   "sub/../../evil.txt",
                         "/tmp/evil.txt", "C:/evil.txt",
                         "C:evil.txt",    "..",
                         "sub/..",        "../",
                         "..\\evil.txt",  "sub\\..\\..\\evil.txt"};
  // Each name gets its own tree with the output folder two levels down. Both ../evil.txt and
  // sub/../../evil.txt would land in a/, where the check below sees them.
  auto base = [&](int i) { return Dir / ("case" + std::to_string(i)); };
  std::string statements;
  for (int i = 0; i < static_cast<int>(std::size(names)); ++i) {
    fs::create_directories(base(i) / "a" / "out");
    // The good member comes first, so the bad name is met after an acceptable one.
    statements += ZipScript(base(i) / "bad.zip", {{"good.txt", "b'fine'"}, {names[i], "b'EVIL'"}});
  }
  ASSERT_TRUE(RunPython(Dir / "bad.py", statements));
  for (int i = 0; i < static_cast<int>(std::size(names)); ++i) {
    SCOPED_TRACE(names[i]);
    fs::path zip = base(i) / "bad.zip", out = base(i) / "a" / "out";
    EXPECT_THROW(Extract(zip, out), EFileUnzipError);
    // Nothing outside the output folder, and no member named like the bad one inside it (the
    // good member before it may or may not have been written).
    std::set<std::string> inside = Tree(base(i) / "a");
    inside.erase("out/good.txt");
    EXPECT_EQ(inside, (std::set<std::string>{"out/"})) << "written outside or under a bad name";
    std::set<std::string> rest = Tree(base(i));
    // Ignores what is expected, so any other entry beside bad.zip or under a/ is reported.
    rest.erase("a/");
    rest.erase("a/out/");
    rest.erase("a/out/good.txt");
    EXPECT_EQ(rest, (std::set<std::string>{"bad.zip"}));
  }
  // The absolute name would land outside the test's own folders, where Tree does not look.
  EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
}

TEST_F(UnzipProbe, SymbolicLinkMembersLeadNowhere) {
  // A member marked as a symbolic link to a folder outside, then a member through it.
  fs::create_directories(Dir / "target");
  fs::create_directories(Dir / "out");
  // create_system 3 marks the entry as made on Unix, and 0o120777 in the upper 16 bits is the mode
  // of a symbolic link. The content of such a member is the link's target.
  std::string script = "import zipfile\nz = zipfile.ZipFile(r'''" + (Dir / "ln.zip").string() +
                       "''', 'w')\ni = zipfile.ZipInfo('ln')\ni.create_system = 3\n"
                       "i.external_attr = 0o120777 << 16\nz.writestr(i, r'''" +
                       (Dir / "target").string() +
                       "''')\nz.writestr('ln/evil.txt', b'EVIL')\n"
                       "z.close()\n";
  kyvtest::WriteFileBytes(Dir / "ln.py", script);
  ASSERT_EQ(std::system(("python3 '" + (Dir / "ln.py").string() + "'").c_str()), 0);
  try {
    Extract(Dir / "ln.zip", Dir / "out");
  } catch (const Exception&) {
    // Refusing the archive is as good as writing the member as a plain file.
  }
  // If ln had become a link, ln/evil.txt would have been written here.
  EXPECT_TRUE(fs::is_empty(Dir / "target")) << "written through a link member";
  EXPECT_FALSE(fs::is_symlink(Dir / "out" / "ln")) << "a link was made";
}

TEST_F(UnzipProbe, DamagedArchivesAreErrors) {
  // A stored member whose bytes were changed after the checksum was taken.
  ASSERT_TRUE(MakeZip(Dir / "crc.zip", {{"m.txt", "b'ABCDEFGHIJKLMNOPQRSTUVWXYZ'", true}}));
  std::string bytes = kyvtest::ReadFileBytes(Dir / "crc.zip");
  // The member is stored uncompressed, so its text appears unchanged in the archive and can be
  // found.
  std::size_t at = bytes.find("ABCDEFGHIJ");
  ASSERT_NE(at, std::string::npos);
  // Turns the 'D' into 'x'. The length stays the same, so the sizes in the headers still agree and
  // only the checksum can reveal the change.
  bytes[at + 3] = 'x';
  kyvtest::WriteFileBytes(Dir / "crc.zip", bytes);
  EXPECT_THROW(Extract(Dir / "crc.zip", Dir / "o1"), EFileUnzipError);

  // 500 times the letter Z, with no ZIP signature anywhere.
  kyvtest::WriteFileBytes(Dir / "junk.zip", std::string(500, '\x5A'));
  EXPECT_THROW(Extract(Dir / "junk.zip", Dir / "o2"), EFileUnzipError);

  std::string whole = kyvtest::ReadFileBytes(NestedZip());
  // The central directory lies at the end of an archive, so the first half has lost it. Any
  // exception type passes here and for the missing file below.
  kyvtest::WriteFileBytes(Dir / "cut.zip", whole.substr(0, whole.size() / 2));
  EXPECT_ANY_THROW(Extract(Dir / "cut.zip", Dir / "o3"));

  EXPECT_ANY_THROW(Extract(Dir / "missing.zip", Dir / "o4"));
}

}  // namespace
}  // namespace kyv
