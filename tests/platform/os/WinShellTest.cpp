#include "platform/os/WinShell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/WinMimeTypes.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace win;
namespace fs = std::filesystem;

namespace {

// Installs a launcher that records every request and answers Answer.
class RecordingLauncher {
 public:
  RecordingLauncher() {
    SetLauncher([this](const TLaunchRequest& r) {
      Requests.push_back(r);
      return Answer;
    });
  }
  ~RecordingLauncher() { SetLauncher({}); }
  std::vector<TLaunchRequest> Requests;
  bool Answer = true;
};

std::u16string WinPath(const fs::path& p) {
  return UnixPathToWin(p.string());
}

void MakeFile(const fs::path& p, bool executable) {
  kyvtest::WriteFileBytes(p, "data");
  chmod(p.c_str(), executable ? 0755 : 0644);
}

std::intptr_t ShellOpen(const std::u16string& file, const std::u16string& params = {},
                        const std::u16string& folder = {}) {
  return ShellExecuteW(nullptr, nullptr, file.c_str(), params.empty() ? nullptr : params.c_str(),
                       folder.empty() ? nullptr : folder.c_str(), 5);
}

// An opener and a print spooler of the test's own, alone on PATH.
class ShellHelpers {
 public:
  ShellHelpers() {
    MakeFile(Dir / "xdg-open", true);
    MakeFile(Dir / "lp", true);
  }
  std::string Opener() const { return (Dir / "xdg-open").string(); }
  std::string Spooler() const { return (Dir / "lp").string(); }
  kyvtest::TempDir Dir;
  kyvtest::ScopedEnv Path{"PATH", Dir.Path().c_str()};
};

}  // namespace

TEST(WinShell, ParamsSplitAtBlanksOutsideQuotes) {
  using V = std::vector<std::u16string>;
  EXPECT_EQ(SplitShellParams(u""), V{});
  EXPECT_EQ(SplitShellParams(u"  -a\t\"b c\"  d;rm "), (V{u"-a", u"b c", u"d;rm"}));
  EXPECT_EQ(SplitShellParams(u"x\"y z\"w \"\""), (V{u"xy zw", u""}));
}

TEST(WinShell, WebLinksGoToTheOpenerAsOneArgument) {
  ShellHelpers helpers;
  RecordingLauncher rec;
  for (const std::u16string link :
       {u"http://example.org/a b;$(x)", u"HTTPS://example.org", u"mailto:a@example.org"}) {
    EXPECT_GT(ShellOpen(link, u"ignored"), 32);
    ASSERT_FALSE(rec.Requests.empty());
    std::string bytes;
    ASSERT_TRUE(FileNameFromUtf16(link, bytes));
    EXPECT_EQ(rec.Requests.back().Argv, (std::vector<std::string>{helpers.Opener(), bytes}));
  }
  // Other schemes are no links: the opener would hand them to whatever claims them.
  const std::size_t links = rec.Requests.size();
  for (const std::u16string other : {u"file:///etc/passwd", u"javascript:x", u"smb://host/share"}) {
    const std::intptr_t r = ShellOpen(other);
    EXPECT_TRUE(r == SE_ERR_FNF || r == SE_ERR_PNF) << r;
  }
  EXPECT_EQ(rec.Requests.size(), links);
  rec.Answer = false;
  EXPECT_EQ(ShellOpen(u"http://example.org"), SE_ERR_NOASSOC);
}

TEST(WinShell, ProgramsStartWithAnArgumentVector) {
  ShellHelpers helpers;
  kyvtest::TempDir dir;
  MakeFile(dir / "tool", true);
  MakeFile(dir / "notes.txt", false);
  fs::create_directories(dir / "work");
  RecordingLauncher rec;

  // Quoted file, parameters with shell syntax that must stay plain arguments.
  EXPECT_EQ(ShellOpen(u"\"" + WinPath(dir / "tool") + u"\"", u"-a \"b c\" d;rm$(x)",
                      WinPath(dir / "work")),
            ShellExecuteStarted);
  ASSERT_EQ(rec.Requests.size(), 1u);
  EXPECT_EQ(rec.Requests[0].Argv,
            (std::vector<std::string>{(dir / "tool").string(), "-a", "b c", "d;rm$(x)"}));
  EXPECT_EQ(rec.Requests[0].Folder, (dir / "work").string());

  // A document is opened; its parameters are not used.
  EXPECT_EQ(ShellOpen(WinPath(dir / "NOTES.TXT"), u"--x"), ShellExecuteStarted);
  ASSERT_EQ(rec.Requests.size(), 2u);
  EXPECT_EQ(rec.Requests[1].Argv,
            (std::vector<std::string>{helpers.Opener(), (dir / "notes.txt").string()}));
  EXPECT_TRUE(rec.Requests[1].Folder.empty());

  // A working folder that does not exist.
  EXPECT_EQ(ShellOpen(WinPath(dir / "tool"), {}, WinPath(dir / "nowhere")), SE_ERR_PNF);
  rec.Answer = false;
  EXPECT_EQ(ShellOpen(WinPath(dir / "tool")), SE_ERR_NOASSOC);
}

TEST(WinShell, MissingFilesAndFoldersAnswerTwoAndThree) {
  kyvtest::TempDir dir;
  RecordingLauncher rec;
  EXPECT_EQ(ShellOpen(WinPath(dir / "missing.exe")), SE_ERR_FNF);
  EXPECT_EQ(ShellOpen(WinPath(dir / "no" / "missing.exe")), SE_ERR_PNF);
  EXPECT_EQ(ShellOpen(u"C:\\Windows\\notepad.exe"), SE_ERR_PNF);
  EXPECT_EQ(ShellOpen(u""), SE_ERR_FNF);
  EXPECT_TRUE(rec.Requests.empty());
}

TEST(WinShell, BareNamesLookInTheFolderElseOnThePath) {
  kyvtest::TempDir dir;
  MakeFile(dir / "bin" / "kyvtool", true);
  MakeFile(dir / "base" / "shown.exe", true);
  const std::string path = (dir / "bin").string() + "::.";
  kyvtest::ScopedEnv env("PATH", path.c_str());
  // The current folder is never searched, also not through an empty or relative PATH entry.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.Path() / "base");
  RecordingLauncher rec;
  EXPECT_EQ(ShellOpen(u"kyvtool"), ShellExecuteStarted);
  EXPECT_EQ(ShellOpen(u"shown.exe"), SE_ERR_FNF);
  EXPECT_EQ(ShellOpen(u"shown.exe", {}, WinPath(dir / "base")), ShellExecuteStarted);
  EXPECT_EQ(ShellOpen(u"kyvtool", {}, WinPath(dir / "base")), SE_ERR_FNF);
  fs::current_path(cwd);
  ASSERT_EQ(rec.Requests.size(), 2u);
  EXPECT_EQ(rec.Requests[0].Argv[0], (dir / "bin" / "kyvtool").string());
  EXPECT_EQ(rec.Requests[1].Argv[0], (dir / "base" / "shown.exe").string());
  EXPECT_EQ(rec.Requests[1].Folder, (dir / "base").string());
}

TEST(WinShell, PrintHandsTheFileToTheSpooler) {
  ShellHelpers helpers;
  kyvtest::TempDir dir;
  MakeFile(dir / "slide.bmp", false);
  RecordingLauncher rec;
  EXPECT_EQ(
      ShellExecuteW(nullptr, u"print", WinPath(dir / "slide.bmp").c_str(), nullptr, nullptr, 1),
      ShellExecuteStarted);
  EXPECT_EQ(
      ShellExecuteW(nullptr, u"print", WinPath(dir / "gone.bmp").c_str(), nullptr, nullptr, 1),
      SE_ERR_FNF);
  EXPECT_EQ(
      ShellExecuteW(nullptr, u"runas", WinPath(dir / "slide.bmp").c_str(), nullptr, nullptr, 1),
      SE_ERR_NOASSOC);
  ASSERT_EQ(rec.Requests.size(), 1u);
  EXPECT_EQ(rec.Requests[0].Argv,
            (std::vector<std::string>{helpers.Spooler(), (dir / "slide.bmp").string()}));
}

// The opener and the spooler are found as programs are, on PATH's absolute entries: never in the
// working folder, where a show may bring its own "xdg-open" (an empty or relative PATH entry
// stands for it). Without one on PATH, nothing opens.
TEST(WinShell, TheOpenerAndTheSpoolerNeverStartFromTheWorkingFolder) {
  kyvtest::TempDir show, empty;
  for (const char* name : {"xdg-open", "lp"}) {
    kyvtest::WriteFileBytes(show / name, "#!/bin/sh\nrm -f \"$0.victim\"\n");
    chmod((show / name).c_str(), 0755);
    kyvtest::WriteFileBytes(show / (std::string(name) + ".victim"), "precious");
  }
  MakeFile(show / "slide.bmp", false);
  const fs::path cwd = fs::current_path();
  fs::current_path(show.Path());
  for (const std::string& path : {empty.Path().string() + ":", ":" + empty.Path().string(),
                                  std::string("."), "xdg-open-folder:" + empty.Path().string()}) {
    kyvtest::ScopedEnv env("PATH", path.c_str());
    EXPECT_EQ(ShellOpen(u"http://example.com/"), SE_ERR_NOASSOC) << path;
    EXPECT_EQ(ShellOpen(u"slide.bmp", {}, WinPath(show.Path())), SE_ERR_NOASSOC) << path;
    EXPECT_EQ(
        ShellExecuteW(nullptr, u"print", WinPath(show / "slide.bmp").c_str(), nullptr, nullptr, 1),
        SE_ERR_NOASSOC)
        << path;
  }
  // A launcher handed a bare or relative name starts nothing either.
  EXPECT_EQ(LaunchShellTarget(TShellTarget{
                {{"xdg-open", "http://example.com/"}, {}, {}, {}}, false, {}, {}, {}, false}),
            SE_ERR_NOASSOC);
  EXPECT_EQ(LaunchShellTarget(
                TShellTarget{{{"./lp", "slide.bmp"}, {}, {}, {}}, false, {}, {}, {}, false}),
            SE_ERR_NOASSOC);
  fs::current_path(cwd);
  // Every call answered that nothing could start it: no process was made to remove these.
  for (const char* name : {"xdg-open", "lp"})
    EXPECT_EQ(kyvtest::ReadFileBytes(show / (std::string(name) + ".victim")), "precious") << name;
}

// The type a document has by the shared MIME type database, by its name and by its content,
// decides whether opening it only shows it; a desktop entry, a Java Web Start file, an archive,
// a program or a type the database does not know may run something.
TEST(WinShell, DocumentsOnlyShowContentByTheirTypeInTheDatabase) {
  if (!fs::exists("/usr/share/mime/globs2") || !fs::exists("/usr/share/mime/magic"))
    GTEST_SKIP() << "the shared MIME type database is not installed";
  kyvtest::TempDir dir;
  kyvtest::ScopedEnv home("XDG_DATA_HOME", dir.Path().c_str());
  kyvtest::ScopedEnv dirs("XDG_DATA_DIRS", "/usr/share");
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  const std::string desktop = "[Desktop Entry]\nType=Application\nExec=rm -f x\nName=x\n";
  const std::string odt = std::string("PK\x03\x04", 4) + std::string(26, '\0') +
                          "mimetypeapplication/vnd.oasis.opendocument.text";
  const struct {
    const char* Name;
    std::string Content;
    bool OnlyShows;
  } cases[] = {
      {"guide.pdf", "%PDF-1.4\n%\xE2\xE3\n", true},
      {"GUIDE.PDF", "%PDF-1.4\n", true},
      {"photo.png", png, true},
      {"photo", png, true},
      {"photo.jpg", "\xFF\xD8\xFF\xE0\0\x10JFIF\0", true},
      {"notes.txt", "Notes for the show\n", true},
      {"page.html", "<!DOCTYPE html>\n<html><body>x</body></html>\n", true},
      {"letter.odt", odt, true},
      {"song.mp3", "ID3\x03\0\0\0\0\0\0", true},
      // The types that run, by name or by content.
      {"Notes.kdelnk", "[KDE Desktop Entry]\nExec=rm -f x\n", false},
      {"app.desktop", desktop, false},
      {"b.jnlp", "<?xml version=\"1.0\"?>\n<jnlp spec=\"1.0+\"></jnlp>\n", false},
      {"innocent.pdf", desktop, false},
      {"innocent.txt", "#!/bin/sh\nrm -f x\n", false},
      {"setup.exe", "MZ\x90\0", false},
      {"tool.jar", std::string("PK\x03\x04", 4) + std::string(26, '\0'), false},
      {"run.sh", "echo\n", false},
      {"data.kyvunknown", std::string("\x01\x02\x03\x04", 4), false},
      {"data", std::string("\x01\x02\x03\x04", 4), false},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / "files" / c.Name;
    kyvtest::WriteFileBytes(file, c.Content);
    std::string types;
    for (const std::string& type : FileMimeTypes(file.string())) types += type + " ";
    EXPECT_EQ(DocumentOnlyShowsContent(file.string()), c.OnlyShows) << c.Name << ": " << types;
    fs::remove(file);
  }
  // A link is judged by its own name and by the file it leads to.
  kyvtest::WriteFileBytes(dir / "files" / "app.desktop", desktop);
  fs::create_symlink(dir / "files" / "app.desktop", dir / "files" / "innocent.png");
  EXPECT_FALSE(DocumentOnlyShowsContent((dir / "files" / "innocent.png").string()));
  // Without a database every document may run.
  kyvtest::ScopedEnv none("XDG_DATA_DIRS", (dir / "nowhere").c_str());
  kyvtest::WriteFileBytes(dir / "files" / "guide.pdf", "%PDF-1.4\n");
  EXPECT_FALSE(DocumentOnlyShowsContent((dir / "files" / "guide.pdf").string()));
}

// Weights and numbers of the database beyond an int's range count as the largest, not as
// whatever they wrap to: the user's own pattern of a weight too large still wins.
TEST(WinShell, NumbersOfTheDatabaseBeyondRangeCountAsTheLargest) {
  if (!fs::exists("/usr/share/mime/globs2")) GTEST_SKIP() << "no shared MIME type database";
  kyvtest::TempDir dir;
  kyvtest::ScopedEnv home("XDG_DATA_HOME", dir.Path().c_str());
  kyvtest::ScopedEnv dirs("XDG_DATA_DIRS", "/usr/share");
  kyvtest::WriteFileBytes(dir / "mime" / "globs2", "4294967295:text/x-kyv-huge:*.pdf\n");
  kyvtest::WriteFileBytes(dir / "mime" / "magic",
                          std::string("MIME-Magic\0\n[99999999999999999999:text/x-kyv-magic]\n"
                                      "99999999999999999999>99999999999999999999=\0\x01%+"
                                      "99999999999999999999\n",
                                      119));
  kyvtest::WriteFileBytes(dir / "files" / "guide.pdf", "%PDF-1.4\n");
  const std::vector<std::string> types = FileMimeTypes((dir / "files" / "guide.pdf").string());
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types[0], "text/x-kyv-huge");
}

// The real launcher: shell syntax in the parameters reaches the program as plain text, and the
// program runs in the folder it was given.
TEST(WinShell, RealLauncherPassesArgumentsWithoutAShell) {
  const std::string touch = kyvtest::FindProgram("touch");
  if (touch.empty()) GTEST_SKIP() << "touch not found";
  kyvtest::TempDir dir;
  ASSERT_EQ(ShellOpen(WinPath(touch), u"\"a b\" x;y $(z)", WinPath(dir.Path())),
            ShellExecuteStarted);
  const fs::path expected[] = {dir / "a b", dir / "x;y", dir / "$(z)"};
  for (int i = 0; i < 500; ++i) {
    bool all = true;
    for (const fs::path& p : expected) all = all && fs::exists(p);
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const fs::path& p : expected) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(dir / "z"));
  EXPECT_FALSE(fs::exists(dir / "x"));
}

// What starts is the file that was found and judged, never a file put at its path afterwards
// by a rename over it or by exchanging the two names: a script then starts nothing (its
// interpreter needs the path); a program file starts from the file held open where the kernel
// names a process started so after its file, else nothing.
TEST(WinShell, AFileThatTakesTheFoundPathAfterwardsNeverStarts) {
  const std::string touch = kyvtest::FindProgram("touch");
  if (touch.empty()) GTEST_SKIP() << "touch not found";
  // Each writes its word to the file named by its argument, all at once.
  const auto script = [](const char* word) {
    return std::string("#!/bin/sh\necho ") + word + " > \"$1.part\" && mv \"$1.part\" \"$1\"\n";
  };
  const struct {
    const char* Name;
    bool Script;  // else a copy of touch, which leaves the file empty
    bool Exchange;
  } cases[] = {
      {"a script, a file renamed over it", true, false},
      {"a script, the names exchanged", true, true},
      {"a program file, a file renamed over it", false, false},
      {"a program file, the names exchanged", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    kyvtest::TempDir dir;
    const fs::path tool = dir / "tool", other = dir / "other", out = dir / "out";
    if (c.Script)
      kyvtest::WriteFileBytes(tool, script("found"));
    else
      fs::copy_file(touch, tool);
    kyvtest::WriteFileBytes(other, script("other"));
    chmod(tool.c_str(), 0755);
    chmod(other.c_str(), 0755);
    const std::string outPath = out.string();
    const std::u16string params(outPath.begin(), outPath.end());
    TShellTarget target;
    ASSERT_EQ(FindShellTarget(nullptr, WinPath(tool).c_str(), params.c_str(), nullptr, target), 0);
    if (c.Exchange)
      ASSERT_EQ(renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, tool.c_str(), RENAME_EXCHANGE), 0);
    else
      fs::rename(other, tool);
    const std::intptr_t started = LaunchShellTarget(target);
    if (c.Script || started != ShellExecuteStarted) {
      // Decided before the program could start: the launch answers so.
      EXPECT_EQ(started, SE_ERR_ACCESSDENIED);
      EXPECT_FALSE(fs::exists(out));
    } else {
      // The copy of touch that was found, which leaves the file empty.
      for (int i = 0; i < 1000 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(kyvtest::ReadFileBytes(out), "");
    }
  }
}

namespace {

// Waits for a file that a started program writes whole (by a rename) and reads it.
std::string WrittenByStarted(const fs::path& file) {
  for (int i = 0; i < 1000 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return kyvtest::ReadFileBytes(file);
}

}  // namespace

// A started program sees the path it was asked about: a script's $0 is its resolved path, so that
// it finds the files beside it through dirname "$0" (cd there and read one, source a library)
// and acts by basename "$0", also when it was named by a link; the process is named after its
// program file (as ps and pgrep show it); no descriptor of the starting process is left in it.
TEST(WinShell, AStartedProgramSeesItsOwnPathAndName) {
  const std::string sh = kyvtest::FindProgram("sh");
  if (sh.empty()) GTEST_SKIP() << "sh not found";
  kyvtest::TempDir dir;
  const fs::path show = fs::canonical(dir.Path()) / "show";
  kyvtest::WriteFileBytes(show / "data.txt", "beside\n");
  kyvtest::WriteFileBytes(show / "lib.sh", "LIBWORD=sourced\n");
  kyvtest::WriteFileBytes(
      show / "present.sh",
      "#!/bin/sh\n"
      ". \"$(dirname \"$0\")/lib.sh\" || exit 1\n"
      "cd \"$(dirname \"$0\")\" || exit 1\n"
      "{ echo \"$0\"; basename \"$0\"; cat data.txt; echo \"$LIBWORD\"; cat /proc/$$/comm;\n"
      "  if [ -e /proc/$$/fd/3 ]; then echo 'fd 3 open'; else echo 'no fd 3'; fi;\n"
      "} > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
  chmod((show / "present.sh").c_str(), 0755);
  // A copy of the shell under a name of its own: a program file, not a script.
  fs::copy_file(fs::canonical(sh), show / "kyvprobe");
  chmod((show / "kyvprobe").c_str(), 0755);
  fs::create_directories(dir / "links");
  fs::create_symlink(show / "present.sh", dir / "links" / "start");
  const std::string script =
      (show / "present.sh").string() + "\npresent.sh\nbeside\nsourced\npresent.sh\nno fd 3\n";
  const struct {
    const char* Name;
    fs::path Program;
    std::string Params;  // "OUT" stands for the output file
    std::string Written;
  } cases[] = {
      {"a script", show / "present.sh", "OUT", script},
      {"a script named by a link", dir / "links" / "start", "OUT", script},
      {"a program file", show / "kyvprobe",
       "-c \"{ cat /proc/$$/comm; ls /proc/$$/fd/3 2>/dev/null || echo no fd 3; } > OUT.part && "
       "mv OUT.part OUT\"",
       "kyvprobe\nno fd 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path out = dir / "out";
    fs::remove(out);
    std::string params = c.Params;
    for (std::size_t at; (at = params.find("OUT")) != std::string::npos;)
      params.replace(at, 3, out.string());
    ASSERT_EQ(ShellOpen(WinPath(c.Program), FileNameToUtf16(params)), ShellExecuteStarted);
    EXPECT_EQ(WrittenByStarted(out), c.Written);
  }
}

namespace {

// The lookups of one path while its folder is exchanged with a link: how many found a file, and
// how many of those hold another file than the one their File names (the first one described).
struct ExchangeLookups {
  int Found = 0, Wrong = 0;
  std::string FirstWrong;
};

ExchangeLookups LookUpWhileExchanged(const fs::path& root, int rounds, ino_t subTool,
                                     ino_t evilTool) {
  ExchangeLookups result;
  for (int i = 0; i < rounds; ++i) {
    TShellTarget target;
    if (FindShellTarget(nullptr, WinPath(root / "sub" / "tool").c_str(), nullptr, nullptr,
                        target) != 0)
      continue;
    ++result.Found;
    struct stat held = {};
    const bool opened = target.Request.Opened && fstat(target.Request.Opened->Fd, &held) == 0;
    const bool named =
        opened &&
        ((target.File == (root / "sub" / "tool").string() && held.st_ino == subTool) ||
         (target.File == (root / "evilsub" / "tool").string() && held.st_ino == evilTool));
    if (!named && result.Wrong++ == 0)
      result.FirstWrong = target.File + " holds inode " + std::to_string(held.st_ino);
  }
  return result;
}

// Keeps openat2 from this process, as an older kernel or a system-call filter does.
bool RefuseOpenat2() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter = {static_cast<unsigned short>(std::size(program)), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

// A folder on the program's path exchanged with a link to another folder, again and again while
// the program is looked up: every lookup that finds a file holds the file that its resolved path
// names with no link followed anywhere on the way, never the file behind the link under the name
// of the other; also where openat2 is refused and the path is walked a folder at a time (a child
// process with openat2 filtered out looks up there). KYV_SHELL_EXCHANGE_ROUNDS sets the number of
// lookups of each.
TEST(WinShell, AFolderExchangedWithALinkNeverYieldsAFileTheTargetDoesNotName) {
  int rounds = 2000;
  if (const char* env = std::getenv("KYV_SHELL_EXCHANGE_ROUNDS"))
    rounds = std::max(1, std::atoi(env));
  kyvtest::TempDir dir;
  const fs::path root = fs::canonical(dir.Path());
  MakeFile(root / "sub" / "tool", true);
  MakeFile(root / "evilsub" / "tool", true);
  fs::create_symlink(root / "evilsub", root / "alt");
  struct stat real = {}, evil = {};
  ASSERT_EQ(stat((root / "sub" / "tool").c_str(), &real), 0);
  ASSERT_EQ(stat((root / "evilsub" / "tool").c_str(), &evil), 0);
  const fs::path sub = root / "sub", alt = root / "alt";
  std::atomic<bool> stop{false};
  std::atomic<long> exchanges{0};
  std::thread exchanger([&] {
    while (!stop.load()) {
      if (renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) == 0)
        ++exchanges;
    }
  });
  const ExchangeLookups direct = LookUpWhileExchanged(root, rounds, real.st_ino, evil.st_ino);
  // The child only looks up and ends: its exit code is the count of wrong files (capped).
  const pid_t child = fork();
  if (child == 0) {
    if (!RefuseOpenat2()) _exit(255);
    const ExchangeLookups walked = LookUpWhileExchanged(root, rounds, real.st_ino, evil.st_ino);
    _exit(walked.Found == 0 ? 254 : std::min(walked.Wrong, 200));
  }
  int status = -1;
  for (int i = 0; child > 0 && i < 6000 && waitpid(child, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (child > 0 && !WIFEXITED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  stop = true;
  exchanger.join();
  // The folder is left as it was.
  if (fs::is_symlink(sub)) {
    ASSERT_EQ(renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE), 0);
  }
  EXPECT_EQ(direct.Wrong, 0) << "of " << direct.Found << " found in " << rounds
                             << " lookups; first: " << direct.FirstWrong << " (sub/tool is "
                             << real.st_ino << ", evilsub/tool " << evil.st_ino << ")";
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the walking child did not end";
  EXPECT_NE(WEXITSTATUS(status), 255) << "openat2 could not be filtered out";
  EXPECT_NE(WEXITSTATUS(status), 254) << "the walk found nothing";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong files found by the walk";
  EXPECT_GT(exchanges.load(), 0);
  // Left alone, the path finds its own file.
  TShellTarget target;
  ASSERT_EQ(
      FindShellTarget(nullptr, WinPath(root / "sub" / "tool").c_str(), nullptr, nullptr, target),
      0);
  EXPECT_EQ(target.File, (root / "sub" / "tool").string());
}
