// The kyvpack developer tool, run as a separate program: a fixture show written by the show
// builder packed with each method, listed and extracted again byte for byte; packages from the
// test writer listed with their escaped names; names that would leave the folder refused; each
// bad entry (unknown method, a method that is no whole number, a name that is no UTF-8 text,
// holds a control character or leaves the folder) refused by name while every good one is
// written; a second entry of a name reported and the first kept; links in the folder not
// followed, hard links not written through, a file that cannot be written whole not left
// behind, nor one whose writing an end signal stopped; an entry larger than memory holds packed
// and read back in memory of a fixed size; a directory beyond the reader's limits refused; the
// package opened once however many entries it holds; errors naming the package and the entry;
// control characters (C0, DEL, C1) in names shown escaped; past the file size limit each entry
// reported and the rest written; files whose names a package cannot give back left out of it by
// name; each entry a reader leaves out reported by its own spelling; entries whose stored bytes
// overlap refused and what an entry and an extraction inflate bounded by the stated limits,
// which are lowered only by values in digits alone; a pack stopped by an end signal or that
// cannot be written whole leaving the package that was there as it was, and a package replacing
// the file of its name with its owner, group, mode and extended attributes kept; a pack that cannot
// give them, or whose folder will not let the package be replaced, or over a package or in a folder
// that is append-only or immutable, refused before any work; every signal that ends the tool
// removing the file it writes, and the next pack or extraction removing the files that tools ended
// by SIGKILL left, and no other, and a pack leaving such files out; output that cannot be written
// ending the tool with an error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/WinPath.h"
#include "show/package/qxKyvUnpack.h"
#include "tests/show/package/LockHolder.h"
#include "tests/support/Deflate.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyvtest {
namespace {

namespace fs = std::filesystem;

fs::path ToolPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path() / "tools" / "kyvpack";
}

// The tool's output (both streams) and exit status; a command that starts it (as another user)
// may come before it.
std::pair<std::string, int> RunTool(const std::string& args, const std::string& starter = "") {
  const std::string command = starter + "'" + ToolPath().string() + "' " + args + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status)};
}

std::string Quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// A run of the tool with its peak resident memory.
struct MeasuredRun {
  std::string Out;  // both streams
  int Status = -1;
  long PeakKilobytes = -1;
};

// Runs the tool as the shell's own process (the shell runs prelude first, then becomes the
// tool) below a small Python process that reports the peak memory of its child. The tool is
// not started from this process directly: a program started by a process keeps that process's
// peak as its own when it is made, and a test process can be far larger than the tool.
MeasuredRun RunToolMeasured(const std::string& args, const std::string& prelude = "") {
  static constexpr char Marker[] = "kyvtest-peak-kilobytes ";
  static constexpr char Reporter[] =
      "import resource, subprocess, sys\n"
      "status = subprocess.call(['/bin/sh', '-c', sys.argv[1]])\n"
      "print('\\nkyvtest-peak-kilobytes', resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss,"
      " file=sys.stderr)\n"
      "sys.exit(status if status >= 0 else 255)\n";
  MeasuredRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  const std::string command = prelude + "exec '" + ToolPath().string() + "' " + args;
  char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-c"),
                  const_cast<char*>(Reporter), const_cast<char*>(command.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    run.Out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::size_t marker = run.Out.rfind(std::string("\n") + Marker);
  if (marker != std::string::npos) {
    run.PeakKilobytes = std::atol(run.Out.c_str() + marker + 1 + std::strlen(Marker));
    run.Out.erase(marker);
  }
  return run;
}

// The most memory a run of the tool in memory of a fixed size may take, in kilobytes: its peak
// when it lists a package of one small entry (the sanitizers' own share included), and 64 MB
// for buffers.
long ToolMemoryBound(const fs::path& folder) {
  PackageWriter writer;
  writer.Add("small.txt", "small", PackageWriter::Deflated);
  WriteFileBytes(folder / "small.kyvav", writer.Build());
  const MeasuredRun run = RunToolMeasured("list " + Quoted(folder / "small.kyvav"));
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_GT(run.PeakKilobytes, 0);
  return run.PeakKilobytes + 64 * 1024;
}

// How many events of the kind counted (one of those watched) the file or folder saw, from any
// process, while run ran; -1 when it cannot be watched. The kernel merges an event into the one
// before when the two are alike: a count of 0 is exact, a larger one tells that there were some.
int EventsDuring(const fs::path& path, std::uint32_t watched, std::uint32_t counted,
                 const std::function<void()>& run) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  if (inotify_add_watch(fd, path.c_str(), watched) < 0) {
    close(fd);
    return -1;
  }
  run();
  int events = 0;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->mask & counted) ++events;
      p += sizeof(inotify_event) + event->len;
    }
  close(fd);
  return events;
}

// How often the file was opened (by any process) while run ran; -1 when it cannot be watched.
// Closes are watched too, so that no two opens in a row are alike (the kernel would merge them).
int OpensOfFileDuring(const fs::path& file, const std::function<void()>& run) {
  return EventsDuring(file, IN_OPEN | IN_CLOSE, IN_OPEN, run);
}

// Whether any process wrote to a file in the folder while run ran (-1 when it cannot be watched).
int WritesInFolderDuring(const fs::path& folder, const std::function<void()>& run) {
  return EventsDuring(folder, IN_MODIFY, IN_MODIFY, run);
}

// The tool started as the user nobody (user and group 65534, no other groups).
constexpr char AsNobody[] = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// Why a test cannot run the tool as nobody on a folder (empty when it can): that needs root, the
// setpriv tool, and a way for nobody to reach the folder and the tool.
std::string WhyNobodyCannotPack(const fs::path& folder) {
  if (geteuid() != 0) return "acting as another user needs root";
  if (!HaveProgram("setpriv")) return "program not found: setpriv";
  const std::string check = std::string(AsNobody) + "test -x " + Quoted(folder) + " -a -x " +
                            Quoted(ToolPath()) + " >/dev/null 2>&1";
  if (std::system(check.c_str()) != 0) return "nobody cannot reach " + folder.string();
  return "";
}

// Lets every user read what is below a folder.
void OpenToEveryone(const fs::path& folder) {
  fs::permissions(folder, fs::perms(0755));
  for (const auto& e : fs::recursive_directory_iterator(folder))
    fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
}

// The list of a package alone (standard output) and the exit status.
std::pair<std::string, int> ListedOnly(const fs::path& package) {
  const MeasuredRun run = RunToolMeasured("list " + Quoted(package) + " 2>/dev/null");
  return {run.Out, run.Status};
}

// Every file below a folder: relative name -> bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file())
      files[fs::relative(e.path(), folder).generic_string()] = ReadFileBytes(e.path());
  return files;
}

class KyvPackToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KYV_REQUIRE_TOOL(ToolPath());
    ShowBlock& root = Show.AddSlide(4000);
    root.Object("Photo", "Image").Set("ImageName", "photo.bmp");
    root.Object("Icon", "Image").Set("ImageName", "pictures\\icon.bmp");
    Show.WriteBmp("photo.bmp", 120, 80, [](int x, int y) { return std::uint32_t(x * 2000 + y); });
    Show.WriteBmp("pictures/icon.bmp", 16, 16, 0x102030);
    Show.Write(Dir.Path() / "show");
  }

  ShowBuilder Show;
  TempDir Dir;
};

TEST_F(KyvPackToolTest, PacksListsAndExtractsAShow) {
  const auto original = FilesBelow(Dir.Path() / "show");
  ASSERT_EQ(original.size(), 3u);
  for (const char* method : {"store", "deflate", "xor"}) {
    SCOPED_TRACE(method);
    const fs::path package = Dir.Path() / (std::string(method) + ".kyvav");
    auto [packed, packStatus] =
        RunTool("pack " + Quoted(Dir.Path() / "show") + " " + Quoted(package) + " --method " +
                method + " --version 'test 1.2'");
    ASSERT_EQ(packStatus, 0) << packed;

    // The list: version, relocation, then name, stored size, method and unpacked size.
    auto [listed, listStatus] = RunTool("list " + Quoted(package));
    EXPECT_EQ(listStatus, 0) << listed;
    std::istringstream lines(listed);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "version test 1.2");
    std::getline(lines, line);
    EXPECT_EQ(line, "relocation 0");
    std::set<std::string> names;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string name, stored, how, unpacked;
      std::getline(fields, name, '\t');
      std::getline(fields, stored, '\t');
      std::getline(fields, how, '\t');
      std::getline(fields, unpacked, '\t');
      names.insert(name);
      std::string relative = name;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      ASSERT_TRUE(original.count(relative)) << line;
      EXPECT_EQ(how, method);
      EXPECT_EQ(unpacked, std::to_string(original.at(relative).size()));
      if (std::string(method) != "deflate") {
        EXPECT_EQ(stored, unpacked);
      }
    }
    EXPECT_EQ(names, (std::set<std::string>{"Project.kyv", "photo.bmp", "pictures\\icon.bmp"}));

    // The player's reader finds the project in it.
    auto unpack = kyv::MakeRef<kyv::TKyvUnpack>(win::UnixPathToWin(package.string()));
    std::int64_t position, size;
    std::int32_t how;
    ASSERT_TRUE(unpack->GetEntryInfo(u"project.kyv", position, size, how));

    const fs::path out = Dir.Path() / (std::string("out-") + method);
    auto [extracted, extractStatus] = RunTool("extract " + Quoted(package) + " " + Quoted(out));
    EXPECT_EQ(extractStatus, 0) << extracted;
    EXPECT_TRUE(FilesBelow(out) == original);
  }
}

TEST_F(KyvPackToolTest, ReadsWriterPackagesAndRefusesEscapingNames) {
  PackageWriter writer;
  writer.Add("a[1].jpg", "bracketed", PackageWriter::Deflated);
  writer.Add("..\\evil.txt", "outside", PackageWriter::Stored);
  writer.Add("\\rooted.txt", "rooted", PackageWriter::Stored);
  writer.Add("C:\\drive.txt", "drive", PackageWriter::Stored);
  writer.Add("ok\\..\\..\\up.txt", "up", PackageWriter::Enciphered);
  writer.Version = "9.9";
  WriteFileBytes(Dir / "moved.exe", writer.BuildAppended("MZ program"));

  auto [listed, listStatus] = RunTool("list " + Quoted(Dir / "moved.exe"));
  EXPECT_EQ(listStatus, 0);
  EXPECT_EQ(listed,
            "version 9.9\nrelocation 10\n"
            "a[1].jpg\t" +
                std::to_string(writer.Entries[0].StoredBytes.size()) +
                "\tdeflate\t9\n"
                "..\\evil.txt\t7\tstore\t7\n"
                "\\rooted.txt\t6\tstore\t6\n"
                "C:\\drive.txt\t5\tstore\t5\n"
                "ok\\..\\..\\up.txt\t2\txor\t2\n");

  const fs::path out = Dir.Path() / "deep" / "out";
  auto [extracted, status] = RunTool("extract " + Quoted(Dir / "moved.exe") + " " + Quoted(out));
  EXPECT_EQ(status, 1);
  for (const char* name : {"..\\evil.txt", "\\rooted.txt", "C:\\drive.txt", "ok\\..\\..\\up.txt"})
    EXPECT_NE(extracted.find(std::string("refused entry name ") + name), std::string::npos)
        << extracted;
  EXPECT_EQ(FilesBelow(Dir.Path() / "deep"),
            (std::map<std::string, std::string>{{"out/a[1].jpg", "bracketed"}}));

  // One entry by name.
  auto [one, oneStatus] =
      RunTool("extract " + Quoted(Dir / "moved.exe") + " " + Quoted(Dir / "one") + " a[1].jpg");
  EXPECT_EQ(oneStatus, 0) << one;
  EXPECT_EQ(ReadFileBytes(Dir / "one" / "a[1].jpg"), "bracketed");
}

TEST_F(KyvPackToolTest, ReportsWhatItCannotOpen) {
  WriteFileBytes(Dir / "plain.txt", "no package here");
  PackageWriter writer;
  writer.Add("x", "y");
  writer.AllowModify = "0";
  WriteFileBytes(Dir / "fixed.exe", writer.BuildAppended("MZ"));
  const std::pair<std::string, std::string> cases[] = {
      {"list " + Quoted(Dir / "plain.txt"), "no show package"},
      {"list " + Quoted(Dir / "fixed.exe"), "Slide-show File Modified"},
      // The path as it was given, not in the system's own form.
      {"list missing.kyvav", "kyvpack: missing.kyvav: The system cannot find the file specified."},
      {"extract missing.kyvav " + Quoted(Dir / "out"),
       "kyvpack: missing.kyvav: The system cannot find the file specified."},
      {"pack " + Quoted(Dir / "nothing") + " " + Quoted(Dir / "p.kyvav"), "no folder"},
  };
  for (const auto& [args, message] : cases) {
    auto [out, status] = RunTool(args, "cd " + Quoted(Dir.Path()) + " && ");
    EXPECT_EQ(status, 1) << args;
    EXPECT_NE(out.find(message), std::string::npos) << out;
  }
  EXPECT_EQ(RunTool("frobnicate x").second, 2);
}

// The tool started with its standard output on a file descriptor (its standard error read
// back), and the status waitpid gives; -1 when it did not start.
std::pair<std::string, int> RunToolWritingTo(int output, const std::vector<std::string>& args) {
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) return {"", -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  DefaultEndSignalsIn(attributes);
  const std::string tool = ToolPath().string();
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(errors[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(errors[0]);
  int status = -1;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return {text, -1};
  return {text, status};
}

// Output that cannot be written (a full disk, a pipe that no one reads any more) ends the tool
// with 1 and a message, for a list and for the report of a pack alike; the pack's package is
// written whole all the same. Its output is large enough to be written before the tool ends.
TEST_F(KyvPackToolTest, OutputThatCannotBeWrittenIsAnError) {
  PackageWriter writer;
  for (int i = 0; i < 400; ++i)
    writer.Add("entry-" + std::to_string(i) + ".txt", "x", PackageWriter::Stored);
  const fs::path package = Dir / "many.kyvav";
  WriteFileBytes(package, writer.Build());
  const fs::path packed = Dir / "packed.kyvav";
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    bool ToAFullDisk;  // else to a pipe that no one reads
    const char* Says;
  } cases[] = {
      {"a list to a full disk",
       {"list", package.string()},
       true,
       "kyvpack: standard output: No space left on device\n"},
      {"a list to a pipe",
       {"list", package.string()},
       false,
       "kyvpack: standard output: Broken pipe\n"},
      {"a pack to a pipe",
       {"pack", (Dir / "show").string(), packed.string()},
       false,
       "kyvpack: standard output: Broken pipe (the package is written whole)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(packed);
    int output = -1;
    if (c.ToAFullDisk) {
      output = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      close(ends[0]);
      output = ends[1];
    }
    ASSERT_GE(output, 0);
    const auto [errors, status] = RunToolWritingTo(output, c.Args);
    close(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << errors;
    EXPECT_EQ(errors, c.Says);
    if (c.Args[0] == "pack") {
      EXPECT_EQ(RunTool("list " + Quoted(packed)).second, 0);
    }
  }
}

// Every entry that cannot be written is refused by name, however many there are and wherever
// they lie, and every good entry around them is written with its bytes; the tool then ends
// with 1. A method the tool does not know is not taken for stored bytes; a name whose bytes
// are no UTF-8 text (an overlong '/' or '.', a stray byte) is shown by its bytes.
TEST_F(KyvPackToolTest, RefusesEachBadEntryAndWritesEveryGoodOne) {
  const struct {
    const char* What;
    std::pair<std::string, int> Bad[2];  // name and method
    std::string Messages[2];
  } cases[] = {
      {"unknown method",
       {{"odd.bin", 7}, {"sub\\neg.bin", -1}},
       {"odd.bin: unknown pack method 7", "sub\\neg.bin: unknown pack method -1"}},
      {"no UTF-8 text",
       {{"..\xC0\xAF..\\x.txt", PackageWriter::Stored}, {"a\xFF.txt", PackageWriter::Deflated}},
       {"refused entry name ..<C0><AF>..\\x.txt", "refused entry name a<FF>.txt"}},
      {"overlong dots",
       {{"\xC0\xAE\xC0\xAE\\up.txt", PackageWriter::Stored},
        {"sub\\\xE0\x80\xAE\xE0\x80\xAE\\up.txt", PackageWriter::Enciphered}},
       {"refused entry name <C0><AE><C0><AE>\\up.txt",
        "refused entry name sub\\<E0><80><AE><E0><80><AE>\\up.txt"}},
      {"leaves the folder",
       {{"..\\up.txt", PackageWriter::Stored}, {"sub\\..\\..\\up.txt", PackageWriter::Deflated}},
       {"refused entry name ..\\up.txt", "refused entry name sub\\..\\..\\up.txt"}},
      {"control characters",
       {{"line\nfeed.txt", PackageWriter::Stored},
        {"sub\\carriage\rreturn.txt", PackageWriter::Deflated}},
       {"refused entry name line<0A>feed.txt: control character",
        "refused entry name sub\\carriage<0D>return.txt: control character"}},
      {"C1 control characters",
       {{"next\xC2\x85line.txt", PackageWriter::Stored},
        {"sub\\program\xC2\x9F"
         "command.txt",
         PackageWriter::Deflated}},
       {"refused entry name next<C2><85>line.txt: control character",
        "refused entry name sub\\program<C2><9F>command.txt: control character"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    PackageWriter writer;
    writer.Add("first.txt", "first", PackageWriter::Deflated);
    writer.Add(c.Bad[0].first, "bad one", c.Bad[0].second);
    writer.Add("sub\\middle.txt", "middle", PackageWriter::Enciphered);
    writer.Add(c.Bad[1].first, "bad two", c.Bad[1].second);
    writer.Add("last.txt", "last", PackageWriter::Stored);
    const fs::path package = Dir / "bad.kyvav";
    WriteFileBytes(package, writer.Build());
    const fs::path below = Dir.Path() / c.What;

    auto [out, status] = RunTool("extract " + Quoted(package) + " " + Quoted(below / "out"));
    EXPECT_EQ(status, 1) << out;
    for (const std::string& message : c.Messages)
      EXPECT_NE(out.find("kyvpack: " + package.string() + ": " + message), std::string::npos)
          << "wants: " << message << "\ngot:\n"
          << out;
    EXPECT_EQ(FilesBelow(below),
              (std::map<std::string, std::string>{{"out/first.txt", "first"},
                                                  {"out/sub/middle.txt", "middle"},
                                                  {"out/last.txt", "last"}}));
  }
}

// What lies in the folder already is taken as named: an entry whose way passes a link (to a
// folder or to a file) fails, and nothing is written where the link points.
TEST_F(KyvPackToolTest, DoesNotFollowLinksInTheFolder) {
  const fs::path out = Dir / "out", elsewhere = Dir / "elsewhere";
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  WriteFileBytes(elsewhere / "kept.txt", "kept");
  fs::create_directory_symlink(elsewhere, out / "sub");
  fs::create_symlink(elsewhere / "kept.txt", out / "linked.txt");
  PackageWriter writer;
  writer.Add("sub\\new.txt", "through the folder link");
  writer.Add("linked.txt", "through the file link");
  writer.Add("good.txt", "good");
  const fs::path package = Dir / "links.kyvav";
  WriteFileBytes(package, writer.Build());

  auto [text, status] = RunTool("extract " + Quoted(package) + " " + Quoted(out));
  EXPECT_EQ(status, 1) << text;
  for (const char* name : {"sub\\new.txt", "linked.txt"})
    EXPECT_NE(text.find(std::string(name) + ": a link in the way is not followed"),
              std::string::npos)
        << text;
  EXPECT_EQ(FilesBelow(elsewhere), (std::map<std::string, std::string>{{"kept.txt", "kept"}}));
  EXPECT_EQ(ReadFileBytes(out / "good.txt"), "good");
}

// A package of many entries is opened once for the whole list or extraction, not once more for
// every entry.
TEST_F(KyvPackToolTest, OpensThePackageOnce) {
  PackageWriter writer;
  for (int i = 0; i < 8; ++i)
    writer.Add("e" + std::to_string(i), std::string(i, 'x'),
               i % 3 == 0 ? PackageWriter::Deflated
                          : (i % 3 == 1 ? PackageWriter::Stored : PackageWriter::Enciphered));
  const fs::path package = Dir / "eight.kyvav";
  WriteFileBytes(package, writer.Build());
  for (const std::string& command :
       {"list " + Quoted(package), "extract " + Quoted(package) + " " + Quoted(Dir / "out")}) {
    std::pair<std::string, int> result;
    const int opens = OpensOfFileDuring(package, [&] { result = RunTool(command); });
    EXPECT_EQ(result.second, 0) << result.first;
    EXPECT_EQ(opens, 1) << command;
  }
  EXPECT_EQ(FilesBelow(Dir / "out").size(), 8u);
}

// Every failure names the package, and an entry's failure the entry too: a damaged deflated
// entry, an entry that lies past the file's end, a directory that does not inflate.
TEST_F(KyvPackToolTest, ErrorsNameThePackageAndTheEntry) {
  PackageWriter writer;
  writer.Add("good.txt", "fine", PackageWriter::Deflated);
  writer.Add("bad.txt", "damaged bytes follow", PackageWriter::Deflated);
  writer.Add("far.txt", "short", PackageWriter::Stored).SizeText = "100000";
  std::string bytes = writer.Build();
  // Block type 3 does not exist: the deflate data is damaged from its first byte.
  bytes[static_cast<std::size_t>(writer.Entries[1].Position)] = '\xFF';
  const fs::path package = Dir / "damaged.kyvav";
  WriteFileBytes(package, bytes);
  PackageWriter broken;
  broken.Add("x", "y");
  broken.RawDirectory = "not deflate data at all";
  const fs::path noDirectory = Dir / "nodirectory.kyvav";
  WriteFileBytes(noDirectory, broken.Build());

  const std::string named = "kyvpack: " + package.string() + ": ";
  const struct {
    std::string Args;
    std::vector<std::string> Lines;
  } cases[] = {
      {"list " + Quoted(package),
       {named + "bad.txt: ", named + "far.txt: Insufficient Source Size"}},
      {"extract " + Quoted(package) + " " + Quoted(Dir / "out"),
       {named + "bad.txt: ", named + "far.txt: Insufficient Source Size"}},
      {"list " + Quoted(noDirectory), {"kyvpack: " + noDirectory.string() + ": "}},
  };
  for (const auto& c : cases) {
    auto [out, status] = RunTool(c.Args);
    EXPECT_EQ(status, 1) << c.Args;
    for (const std::string& line : c.Lines)
      EXPECT_NE(out.find(line), std::string::npos) << c.Args << "\nwants: " << line << "\ngot:\n"
                                                   << out;
  }
  // The list still shows every entry, the damaged ones with their error.
  auto [listed, status] = RunTool("list " + Quoted(package) + " 2>/dev/null");
  EXPECT_NE(listed.find("good.txt\t"), std::string::npos) << listed;
  EXPECT_NE(listed.find("far.txt\t100000\tstore\terror: Insufficient Source Size\n"),
            std::string::npos)
      << listed;
}

// Only a whole number in range names a method, as the player's reader reads numbers; any other
// text is an unknown method, shown in quotes by the list and refused by the extraction, never
// taken for stored bytes.
TEST_F(KyvPackToolTest, AMethodIsAWholeNumber) {
  PackageWriter writer;
  const char* texts[] = {"abc", "0x1", "1.0", "4294967297", ""};
  for (const char* text : texts)
    writer.Add(std::string("m-") + text, "deflated bytes", PackageWriter::Deflated).MethodText =
        text;
  writer.Add("padded.txt", "read as deflate", PackageWriter::Deflated).MethodText = " +1";
  const fs::path package = Dir / "methods.kyvav";
  WriteFileBytes(package, writer.Build());

  auto [listed, listStatus] = RunTool("list " + Quoted(package) + " 2>/dev/null");
  EXPECT_EQ(listStatus, 1) << listed;
  for (std::size_t i = 0; i < std::size(texts); ++i)
    EXPECT_NE(listed.find("m-" + std::string(texts[i]) + "\t" +
                          std::to_string(writer.Entries[i].StoredBytes.size()) + "\t\"" + texts[i] +
                          "\"\t"),
              std::string::npos)
        << listed;
  EXPECT_NE(listed.find("padded.txt\t" + std::to_string(writer.Entries[5].StoredBytes.size()) +
                        "\tdeflate\t15\n"),
            std::string::npos)
      << listed;

  auto [out, status] = RunTool("extract " + Quoted(package) + " " + Quoted(Dir / "out"));
  EXPECT_EQ(status, 1) << out;
  for (const char* text : texts)
    EXPECT_NE(out.find("m-" + std::string(text) + ": unknown pack method \"" + text + "\""),
              std::string::npos)
        << out;
  EXPECT_EQ(FilesBelow(Dir / "out"),
            (std::map<std::string, std::string>{{"padded.txt", "read as deflate"}}));
}

// Each file is written as a new file that takes its name once whole: a hard link in the folder
// to a file elsewhere is replaced, not written through, and a longer file there keeps none of
// its bytes. A file that cannot be written whole (here the file size limit stands in for a full
// disk: the write fails part way) leaves nothing behind, and a file that was there stays as it
// was.
TEST_F(KyvPackToolTest, WritesEachFileAfresh) {
  KYV_REQUIRE_TOOL("python3");
  const fs::path out = Dir / "out", elsewhere = Dir / "elsewhere";
  fs::create_directories(out / "sub");
  fs::create_directories(elsewhere);
  WriteFileBytes(elsewhere / "kept.txt", "kept outside");
  fs::create_hard_link(elsewhere / "kept.txt", out / "linked.txt");
  fs::create_hard_link(elsewhere / "kept.txt", out / "sub" / "linked.txt");
  WriteFileBytes(out / "longer.txt", "a longer file that was there first");
  PackageWriter writer;
  writer.Add("linked.txt", "new", PackageWriter::Stored);
  writer.Add("sub\\linked.txt", "new below", PackageWriter::Deflated);
  writer.Add("longer.txt", "short", PackageWriter::Enciphered);
  const fs::path package = Dir / "afresh.kyvav";
  WriteFileBytes(package, writer.Build());

  auto [text, status] = RunTool("extract " + Quoted(package) + " " + Quoted(out));
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(FilesBelow(elsewhere),
            (std::map<std::string, std::string>{{"kept.txt", "kept outside"}}));
  EXPECT_EQ(FilesBelow(out),
            (std::map<std::string, std::string>{
                {"linked.txt", "new"}, {"sub/linked.txt", "new below"}, {"longer.txt", "short"}}));

  PackageWriter large;
  large.Add("large.bin", std::string(3 * 1048576, 'x'), PackageWriter::Deflated);
  large.Add("longer.txt", std::string(3 * 1048576, 'y'), PackageWriter::Stored);
  large.Add("small.txt", "fits", PackageWriter::Stored);
  const fs::path largePackage = Dir / "large.kyvav";
  WriteFileBytes(largePackage, large.Build());
  // The limit in blocks of 512 or 1024 bytes, as the shell counts: 1 or 2 MiB either way. The
  // tool itself ignores the signal the limit raises, so that the write fails instead and the
  // entries after it are still written.
  const MeasuredRun limited =
      RunToolMeasured("extract " + Quoted(largePackage) + " " + Quoted(out), "ulimit -f 2048; ");
  EXPECT_EQ(limited.Status, 1) << limited.Out;
  EXPECT_NE(limited.Out.find("large.bin: File too large"), std::string::npos) << limited.Out;
  EXPECT_NE(limited.Out.find("longer.txt: File too large"), std::string::npos) << limited.Out;
  EXPECT_EQ(FilesBelow(out), (std::map<std::string, std::string>{{"linked.txt", "new"},
                                                                 {"sub/linked.txt", "new below"},
                                                                 {"longer.txt", "short"},
                                                                 {"small.txt", "fits"}}));
  // Nothing else either: no file in the making is left.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(out)) ++entries;
  EXPECT_EQ(entries, 5u);
}

// Raw deflate data of size zero bytes, made a megabyte at a time.
std::string DeflatedZerosForSignalTest(std::size_t size) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  const std::string zeros(1048576, '\0');
  std::string out;
  char buffer[65536];
  for (std::size_t left = size;;) {
    const std::size_t n = std::min(left, zeros.size());
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    if (!left) break;
  }
  deflateEnd(&z);
  return out;
}

// A run of the tool that an end signal was sent to.
struct SignalledToolRun {
  bool Sent = false;  // the file was seen growing and the signal sent
  int Status = 0;     // as waitpid gives it; -1 when the tool had to be killed
};

// Starts the tool with args and sends it sig once a file it writes in folder is seen growing:
// any file there but those `old` answers true for (by entry and size), seen at one size and then
// at a larger one below `below` (looked at again and again, at most two minutes, while the tool
// runs); whileGrowing runs first, when given. Then waits at most two minutes for the tool's end.
// The tool starts with the end signals and sig at their defaults, however the test run was
// started: a hang-up ignored by nohup, or an interrupt by a shell's background job, stays ignored
// in the tool, as it should.
SignalledToolRun SignalToolOnceGrowing(
    const std::vector<std::string>& args, int sig, const fs::path& folder,
    const std::function<bool(const fs::directory_entry&, std::uintmax_t)>& old,
    std::uintmax_t below = UINTMAX_MAX, const std::function<void()>& whileGrowing = {}) {
  std::uintmax_t seen = 0;
  auto growing = [&] {
    for (const auto& e : fs::directory_iterator(folder)) {
      std::error_code ec;
      const std::uintmax_t size = e.file_size(ec);
      if (ec || old(e, size)) continue;
      const bool larger = seen > 0 && size > seen && size < below;
      seen = std::max(seen, size);
      if (larger) return true;
    }
    return false;
  };
  SignalledToolRun run;
  const std::string tool = ToolPath().string();
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  DefaultEndSignalsIn(attributes);
  sigset_t defaults;
  posix_spawnattr_getsigdefault(&attributes, &defaults);
  sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ADD_FAILURE() << "the tool did not start";
    run.Status = -1;
    return run;
  }
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    if (growing()) {
      if (whileGrowing) whileGrowing();
      run.Sent = kill(pid, sig) == 0;
      break;
    }
    ended = waitpid(pid, &run.Status, WNOHANG) == pid;
    if (!ended) usleep(100);
  }
  deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = waitpid(pid, &run.Status, WNOHANG) == pid;
    if (!ended) usleep(100);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    run.Status = -1;
  }
  return run;
}

// SignalToolOnceGrowing for an extraction of one large entry into folder, made ready by prepare
// first. A busy machine may let the tool write the whole file between two looks at it: then the
// folder is made ready again and the extraction starts again, at most three times in all.
SignalledToolRun SignalExtractionOnceGrowing(
    const std::function<void()>& prepare, const std::vector<std::string>& args, int sig,
    const fs::path& folder,
    const std::function<bool(const fs::directory_entry&, std::uintmax_t)>& old,
    std::uintmax_t below) {
  SignalledToolRun run;
  for (int attempt = 0; attempt < 3 && !run.Sent && run.Status != -1; ++attempt) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    prepare();
    run = SignalToolOnceGrowing(args, sig, folder, old, below);
  }
  return run;
}

// The files in a folder by name, with their sizes.
std::map<std::string, std::uintmax_t> FileSizesIn(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> sizes;
  for (const auto& e : fs::directory_iterator(folder)) sizes[e.path().filename()] = e.file_size();
  return sizes;
}

// An end signal in the middle of writing an entry removes the file being written and ends the
// tool by the signal: no file stays cut short under the entry's name or a passing one, and a
// file that was there keeps its old bytes. The signal is sent once the file is seen growing,
// while less than half of it is written.
TEST_F(KyvPackToolTest, AnEndSignalLeavesNoFileCutShort) {
  constexpr std::size_t EntrySize = 128u * 1048576;
  PackageWriter writer;
  writer.Add("big.bin", DeflatedZerosForSignalTest(EntrySize)).MethodText = "1";
  const fs::path package = Dir / "big.kyvav";
  WriteFileBytes(package, writer.Build());
  const struct {
    int Signal;
    const char* OldContent;  // nil: no file of the name before
  } cases[] = {{SIGTERM, nullptr}, {SIGHUP, "the old bytes"}, {SIGINT, "the old bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.Signal));
    const fs::path out = Dir / ("out" + std::to_string(c.Signal));
    // The file in the making: any file but the one that was there, and far from its end, so
    // that the signal comes while the file is written.
    const SignalledToolRun run = SignalExtractionOnceGrowing(
        [&] {
          if (c.OldContent) WriteFileBytes(out / "big.bin", c.OldContent);
        },
        {"extract", package.string(), out.string()}, c.Signal, out,
        [&](const fs::directory_entry& e, std::uintmax_t) {
          return c.OldContent && e.path().filename() == "big.bin";
        },
        EntrySize / 2);
    ASSERT_TRUE(run.Sent) << "the entry's file was not seen growing";
    EXPECT_TRUE(WIFSIGNALED(run.Status) && WTERMSIG(run.Status) == c.Signal) << run.Status;
    // By name and size: a file cut short is megabytes of zeros.
    std::map<std::string, std::uintmax_t> expected;
    if (c.OldContent) expected["big.bin"] = std::strlen(c.OldContent);
    EXPECT_EQ(FileSizesIn(out), expected);
    if (c.OldContent) {
      EXPECT_EQ(ReadFileBytes(out / "big.bin"), c.OldContent);
    }
  }
}

// A folder that takes a pack long to write: 8 MiB of bytes that do not compress, which the
// package takes in steps while they are read, and after them 16 GiB of zeros (a sparse file) that
// take tens of seconds to deflate. A pack of it is still running long after its package is seen
// growing, however slowly the test is scheduled.
fs::path WriteSlowPackFolder(const fs::path& folder) {
  fs::create_directories(folder);
  std::string noise(8u * 1048576, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (char& byte : noise) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  WriteFileBytes(folder / "a-noise.bin", noise);
  { std::ofstream(folder / "b-zeros.bin").close(); }
  fs::resize_file(folder / "b-zeros.bin", std::uintmax_t{16} << 30);
  return folder;
}

// Whether a file's name is one the tool writes a package or a file under until it is whole.
bool IsPassingName(const fs::path& file) {
  return file.filename().string().rfind(".kyvpack-", 0) == 0;
}

// No core file for the tool ended by a signal that dumps one, for the holder's life.
class NoCoreFiles {
 public:
  NoCoreFiles() {
    getrlimit(RLIMIT_CORE, &FOld);
    const rlimit none{0, FOld.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &FOld); }
  NoCoreFiles(const NoCoreFiles&) = delete;
  NoCoreFiles& operator=(const NoCoreFiles&) = delete;

 private:
  rlimit FOld{};
};

// Every signal that ends the tool by its default action, in the middle of a pack, removes the
// package being written and ends the tool by the signal: a package that was there keeps its
// bytes, and no other file is left beside it. The signal is sent once a new file in the package's
// folder (or the package itself changed) is seen growing.
TEST_F(KyvPackToolTest, AnEndSignalInAPackKeepsThePackageThatWasThere) {
  const fs::path folder = WriteSlowPackFolder(Dir / "packed");
  PackageWriter writer;
  writer.Add("Project.kyv", "the old project", PackageWriter::Deflated);
  writer.Add("photo.bmp", std::string(5000, 'p'), PackageWriter::Stored);
  const std::string old = writer.Build();
  const NoCoreFiles noCores;
  const struct {
    int Signal;
    bool OldPackage;
  } cases[] = {{SIGTERM, true},   {SIGINT, true},    {SIGHUP, true},  {SIGTERM, false},
               {SIGQUIT, true},   {SIGUSR1, true},   {SIGUSR2, true}, {SIGALRM, true},
               {SIGPIPE, true},   {SIGVTALRM, true}, {SIGXCPU, true}, {SIGPROF, true},
               {SIGRTMIN, false}, {SIGRTMAX, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.Signal)) + (c.OldPackage ? " over a package" : ""));
    const fs::path out = Dir / ("pack" + std::to_string(n++));
    fs::create_directories(out);
    const fs::path package = out / "show.kyvav";
    if (c.OldPackage) WriteFileBytes(package, old);
    const SignalledToolRun run =
        SignalToolOnceGrowing({"pack", folder.string(), package.string()}, c.Signal, out,
                              [&](const fs::directory_entry& e, std::uintmax_t size) {
                                return c.OldPackage && e.path() == package && size == old.size();
                              });
    ASSERT_TRUE(run.Sent) << "the package was not seen growing";
    EXPECT_TRUE(WIFSIGNALED(run.Status) && WTERMSIG(run.Status) == c.Signal) << run.Status;
    // By name and size first: the package cut short is megabytes.
    std::map<std::string, std::uintmax_t> expected;
    if (c.OldPackage) expected["show.kyvav"] = old.size();
    const std::map<std::string, std::uintmax_t> left = FileSizesIn(out);
    EXPECT_EQ(left, expected);
    if (c.OldPackage && left == expected) {
      EXPECT_TRUE(ReadFileBytes(package) == old);
    }
  }
}

// SIGKILL cannot be caught: a pack it ends leaves the file it was writing. The next pack into
// that folder removes every such file that no running tool is writing (the one a tool holds
// locked), whatever process now has the number in its name, and no other file: here the killed
// pack's file, and one of a number that a live process has, left while another pack is writing in
// the folder, are removed; the file of that pack, one locked by a live process, and names or
// files of other kinds stay. The pack still running ends by its signal without a trace.
TEST_F(KyvPackToolTest, TheNextPackRemovesTheFilesOfPacksThatDied) {
  KYV_REQUIRE_TOOL("python3");
  const fs::path folder = WriteSlowPackFolder(Dir / "packed"), out = Dir / "out";
  fs::create_directories(out);
  const auto none = [](const fs::directory_entry&, std::uintmax_t) { return false; };
  const SignalledToolRun killed = SignalToolOnceGrowing(
      {"pack", folder.string(), (out / "killed.kyvav").string()}, SIGKILL, out, none);
  ASSERT_TRUE(killed.Sent) << "the package was not seen growing";
  EXPECT_TRUE(WIFSIGNALED(killed.Status) && WTERMSIG(killed.Status) == SIGKILL) << killed.Status;
  ASSERT_EQ(std::count_if(fs::directory_iterator(out), fs::directory_iterator(),
                          [](const fs::directory_entry& e) { return IsPassingName(e.path()); }),
            1)
      << "the killed pack left no file";

  // A number of no process on a file that another process holds locked.
  WriteFileBytes(out / ".kyvpack-0-901", "locked");
  LockHolder locked((out / ".kyvpack-0-901").string());
  ASSERT_TRUE(locked.Held());
  // Other names and kinds of file.
  WriteFileBytes(out / ".kyvpack-12-3.old", "not a passing name");
  WriteFileBytes(out / ".kyvpack-x-1", "not a passing name");
  WriteFileBytes(out / "kyvpack-12-3", "not a passing name");
  fs::create_symlink("show.kyvav", out / ".kyvpack-77-0");
  fs::create_directory(out / ".kyvpack-78-0");
  std::set<std::string> before;
  for (const auto& e : fs::directory_iterator(out)) before.insert(e.path().filename());

  std::set<std::string> left;
  std::pair<std::string, int> next;
  const SignalledToolRun running = SignalToolOnceGrowing(
      {"pack", folder.string(), (out / "running.kyvav").string()}, SIGTERM, out,
      [&](const fs::directory_entry& e, std::uintmax_t) {
        return before.count(e.path().filename()) > 0;
      },
      UINTMAX_MAX,
      [&] {
        // A number in use by a live process (this one) on a file no one writes.
        WriteFileBytes(out / (".kyvpack-" + std::to_string(getpid()) + "-900"), "dead");
        next = RunTool("pack " + Quoted(Dir / "show") + " " + Quoted(out / "next.kyvav"));
        for (const auto& e : fs::directory_iterator(out)) left.insert(e.path().filename());
      });
  locked.Release();
  ASSERT_TRUE(running.Sent) << "the package was not seen growing";
  EXPECT_EQ(next.second, 0) << next.first;
  std::set<std::string> expected = {".kyvpack-0-901", ".kyvpack-12-3.old", ".kyvpack-x-1",
                                    "kyvpack-12-3",   ".kyvpack-77-0",     ".kyvpack-78-0",
                                    "next.kyvav"};
  // The running pack's file, by elimination: the one passing name that was not there before.
  std::string runningFile;
  for (const std::string& name : left)
    if (IsPassingName(name) && !before.count(name)) runningFile = name;
  EXPECT_FALSE(runningFile.empty()) << "the running pack's file was removed";
  expected.insert(runningFile);
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(WIFSIGNALED(running.Status) && WTERMSIG(running.Status) == SIGTERM) << running.Status;
  EXPECT_FALSE(fs::exists(out / runningFile));
  EXPECT_EQ(RunTool("list " + Quoted(out / "next.kyvav")).second, 0);
}

// An extraction that SIGKILL ends leaves the file it was writing. A pack of that folder leaves
// such a file out, as it leaves out every file of a passing name: silently when no running tool
// writes it, reported by name when one does (its folder is being written meanwhile), and packs
// the rest, names that only look alike among them. The next extraction into that folder removes
// the dead file, and leaves the one a running tool writes.
TEST_F(KyvPackToolTest, AKilledExtractionsFileIsLeftOutOfPacksAndRemovedByTheNextExtraction) {
  KYV_REQUIRE_TOOL("python3");
  constexpr std::size_t EntrySize = 128u * 1048576;
  PackageWriter writer;
  writer.Add("sub\\big.bin", DeflatedZerosForSignalTest(EntrySize)).MethodText = "1";
  writer.Add("sub\\small.txt", "small", PackageWriter::Stored);
  const fs::path package = Dir / "big.kyvav", out = Dir / "out", sub = out / "sub";
  WriteFileBytes(package, writer.Build());
  const SignalledToolRun killed = SignalExtractionOnceGrowing(
      [] {}, {"extract", package.string(), out.string(), "sub/big.bin"}, SIGKILL, sub,
      [](const fs::directory_entry&, std::uintmax_t) { return false; }, EntrySize / 2);
  ASSERT_TRUE(killed.Sent) << "the entry's file was not seen growing";
  EXPECT_TRUE(WIFSIGNALED(killed.Status) && WTERMSIG(killed.Status) == SIGKILL) << killed.Status;
  std::string dead;
  for (const auto& e : fs::directory_iterator(sub))
    if (IsPassingName(e.path())) dead = e.path().filename();
  ASSERT_FALSE(dead.empty()) << "the killed extraction left no file";
  WriteFileBytes(out / "keep.txt", "kept");
  WriteFileBytes(out / ".kyvpack-1-2.txt", "not a passing name");
  WriteFileBytes(sub / ".kyvpack-0-7", "written by a running tool");
  LockHolder written((sub / ".kyvpack-0-7").string());
  ASSERT_TRUE(written.Held());

  const fs::path packed = Dir / "packed.kyvav";
  const auto [packing, packStatus] = RunTool("pack " + Quoted(out) + " " + Quoted(packed));
  EXPECT_EQ(packStatus, 1) << packing;
  EXPECT_EQ(packing, "kyvpack: " + out.string() +
                         ": sub/.kyvpack-0-7: a file that a running kyvpack writes, left out\n"
                         "2 entries\n");
  const auto [listed, listStatus] = RunTool("list " + Quoted(packed));
  EXPECT_EQ(listStatus, 0) << listed;
  EXPECT_NE(listed.find("\n.kyvpack-1-2.txt\t"), std::string::npos) << listed;
  EXPECT_NE(listed.find("\nkeep.txt\t"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("sub\\"), std::string::npos) << listed;

  const auto [extracted, extractStatus] =
      RunTool("extract " + Quoted(package) + " " + Quoted(out) + " sub/small.txt");
  EXPECT_EQ(extractStatus, 0) << extracted;
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(sub)) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{".kyvpack-0-7", "small.txt"}));
}

// A package is written whole and then takes its name: a new one gets the mode a new file gets
// (0666 less the umask), one packed over another keeps the permissions of the one it replaces
// (a hard link to that one keeps its bytes), and a link named as the package leads to the file
// it names, which is replaced while the link stays. Each package lists as the folder packed.
TEST_F(KyvPackToolTest, APackageReplacesTheFileOfItsName) {
  const std::string show = Quoted(Dir / "show");
  const fs::path fresh = Dir / "fresh.kyvav", kept = Dir / "kept.kyvav",
                 target = Dir / "target.kyvav", link = Dir / "link.kyvav";
  WriteFileBytes(kept, "old");
  fs::permissions(kept, fs::perms(0604));
  fs::create_hard_link(kept, Dir / "kept-link.kyvav");
  WriteFileBytes(target, "old target");
  fs::create_symlink("target.kyvav", link);
  for (const fs::path& package : {fresh, kept, link}) {
    SCOPED_TRACE(package.filename().string());
    const mode_t umaskBefore = umask(027);
    const auto [packed, packStatus] = RunTool("pack " + show + " " + Quoted(package));
    umask(umaskBefore);
    EXPECT_EQ(packStatus, 0) << packed;
    const auto [listed, status] = RunTool("list " + Quoted(package));
    EXPECT_EQ(status, 0) << listed;
    EXPECT_NE(listed.find("pictures\\icon.bmp\t"), std::string::npos) << listed;
  }
  EXPECT_EQ(static_cast<unsigned>(fs::status(fresh).permissions()), 0640u);
  EXPECT_EQ(static_cast<unsigned>(fs::status(kept).permissions()), 0604u);
  EXPECT_EQ(ReadFileBytes(Dir / "kept-link.kyvav"), "old");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "target.kyvav");
  EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(fresh));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(Dir.Path())) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"show", "fresh.kyvav", "kept.kyvav", "target.kyvav",
                                          "link.kyvav", "kept-link.kyvav"}));
}

// A package's owner, group and mode (its permission, set-user-ID and set-group-ID bits) as one
// number each.
struct FileOwnership {
  uid_t Owner;
  gid_t Group;
  mode_t Mode;
  bool operator==(const FileOwnership&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileOwnership& o) {
  return out << o.Owner << ":" << o.Group << " " << std::oct << o.Mode << std::dec;
}

FileOwnership OwnershipOf(const fs::path& file) {
  struct stat st {};
  stat(file.c_str(), &st);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// A file's extended attributes: name -> value.
using FileAttributes = std::map<std::string, std::string>;

// The extended attributes of a file, but the security labels that a system gives every new file
// by its own policy, unless wanted names them.
FileAttributes AttributesOf(const fs::path& file, const FileAttributes& wanted = {}) {
  FileAttributes attributes;
  std::string names(65536, '\0'), value(65536, '\0');
  const ssize_t listed = llistxattr(file.c_str(), names.data(), names.size());
  for (std::size_t at = 0; listed > 0 && at < static_cast<std::size_t>(listed);) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.rfind("security.", 0) == 0 && !wanted.count(name)) continue;
    const ssize_t got = lgetxattr(file.c_str(), name.c_str(), value.data(), value.size());
    attributes[name] = got < 0 ? "(unreadable)" : value.substr(0, static_cast<std::size_t>(got));
  }
  return attributes;
}

// An access control list as its extended attribute holds it (system.posix_acl_access or
// system.posix_acl_default): the entries' tags, permissions (rwx as 4, 2, 1) and ids, in order.
std::string AccessListValue(
    std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
  std::string value;
  auto put = [&](std::uint32_t n, int bytes) {
    for (int i = 0; i < bytes; ++i) value += static_cast<char>(n >> (8 * i));
  };
  put(POSIX_ACL_XATTR_VERSION, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return value;
}

// Who packs, and how the package is named.
enum class PackedHow {
  Plainly,
  // Root without the right to act for other owners (CAP_FOWNER).
  WithoutFowner,
  // On a read-only mount of the package's folder.
  OnAReadOnlyMount,
  // By its bare name, from its folder.
  ByItsBareName,
};

// A package packed over another one, by a user who may write that one, in a folder where it may
// be replaced, in a case of a table.
struct ReplacedPackageCase {
  const char* Name;
  mode_t FolderMode;         // of a folder of root's
  FileOwnership Before;      // of the package that was there
  bool ByNobody = false;     // packed by nobody, else by root
  bool ThroughLink = false;  // packed through a link that names the package
  bool Packed = false;       // else refused
  // What a refusal says of its reason (besides the package, and that it is left as it was).
  const char* Says = nullptr;
  PackedHow How = PackedHow::Plainly;
  // The package's extended attributes, which one packed over it has too.
  FileAttributes Attributes = {};
  // Those of the folder, given once the package is there.
  FileAttributes FolderAttributes = {};
  // The inode flags (FS_APPEND_FL, FS_IMMUTABLE_FL) of the package and of its folder, given last.
  int PackageFlags = 0;
  int FolderFlags = 0;
};

// Gives a file or folder inode flags (as chattr does) for the holder's life.
class InodeFlagsGiven {
 public:
  InodeFlagsGiven(const fs::path& file, int flags)
      : FFd(flags ? open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1) {
    if (!flags) return;
    int old = 0;
    FGiven = FFd >= 0 && ioctl(FFd, FS_IOC_GETFLAGS, &old) == 0 &&
             (FOld = old, old |= flags, ioctl(FFd, FS_IOC_SETFLAGS, &old) == 0);
    if (!FGiven) ADD_FAILURE() << file << " cannot have its flags: " << std::strerror(errno);
  }
  ~InodeFlagsGiven() {
    if (FGiven) ioctl(FFd, FS_IOC_SETFLAGS, &FOld);
    if (FFd >= 0) close(FFd);
  }
  InodeFlagsGiven(const InodeFlagsGiven&) = delete;
  InodeFlagsGiven& operator=(const InodeFlagsGiven&) = delete;

 private:
  int FFd;
  int FOld = 0;
  bool FGiven = false;
};

// Sets each attribute on a file; false when one cannot be set.
bool SetAttributes(const fs::path& file, const FileAttributes& attributes) {
  for (const auto& [name, value] : attributes)
    if (lsetxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
      ADD_FAILURE() << name << " cannot be set on " << file << ": " << std::strerror(errno);
      return false;
    }
  return true;
}

// Why a folder cannot be mounted read-only in a mount namespace of a tool's own (empty when it
// can).
std::string WhyNoReadOnlyMount(const fs::path& folder) {
  if (!HaveProgram("unshare") || !HaveProgram("mount")) return "programs not found: unshare, mount";
  const std::string check =
      "unshare -m sh -c 'mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind "
      "\"$0\" \"$0\" && ! touch \"$0/probe\"' " +
      Quoted(folder) + " >/dev/null 2>&1";
  if (std::system(check.c_str()) != 0) return "a folder cannot be mounted read-only here";
  return "";
}

// Packs in each case of the table over a package that was there, in a folder of its own below
// dir, and checks the pack's result and the folder after it. A package packed over another is
// whole, with the owner, group, mode and extended attributes of the one it replaces; a package
// refused stays as it was, nothing was written in its folder (the refusal came before any work),
// and the message says why and that the package is left as it was, naming the folder's path when
// folderRefuses.
void PackOverPackagesOfOthers(const TempDir& dir, const ReplacedPackageCase* cases,
                              std::size_t count, bool folderRefuses) {
  for (std::size_t i = 0; i < count; ++i) {
    const ReplacedPackageCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    const fs::path folder = dir / ("over" + std::to_string(i)), package = folder / "show.kyvav";
    fs::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), c.FolderMode), 0);
    const std::string old = "the old package, " + std::string(c.Name);
    WriteFileBytes(package, old);
    // Owner first: a change of owner takes the set-user-ID and set-group-ID bits away.
    ASSERT_EQ(chown(package.c_str(), c.Before.Owner, c.Before.Group), 0);
    ASSERT_EQ(chmod(package.c_str(), c.Before.Mode), 0);
    ASSERT_TRUE(SetAttributes(package, c.Attributes));
    ASSERT_TRUE(SetAttributes(folder, c.FolderAttributes));
    ASSERT_EQ(OwnershipOf(package), c.Before);
    ASSERT_EQ(AttributesOf(package, c.Attributes), c.Attributes);
    const InodeFlagsGiven packageFlags(package, c.PackageFlags), folderFlags(folder, c.FolderFlags);
    fs::path named = package;
    std::string starter = c.ByNobody ? AsNobody : "";
    if (c.ThroughLink) {
      named = dir / ("link" + std::to_string(i) + ".kyvav");
      fs::create_symlink(package, named);
    }
    switch (c.How) {
      case PackedHow::Plainly:
        break;
      case PackedHow::WithoutFowner:
        starter = "setpriv --bounding-set=-fowner ";
        break;
      case PackedHow::OnAReadOnlyMount:
        starter = "unshare -m sh -c 'mount --bind " + Quoted(folder) + " " + Quoted(folder) +
                  " && mount -o remount,ro,bind " + Quoted(folder) + " " + Quoted(folder) +
                  " && exec \"$0\" \"$@\"' ";
        break;
      case PackedHow::ByItsBareName:
        named = package.filename();
        starter = "cd " + Quoted(folder) + " && " + starter;
        break;
    }
    std::pair<std::string, int> result;
    const int writes = WritesInFolderDuring(folder, [&] {
      result = RunTool("pack " + Quoted(dir / "show") + " " + Quoted(named), starter);
    });
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"show.kyvav"});
    EXPECT_EQ(OwnershipOf(package), c.Before);
    EXPECT_EQ(AttributesOf(package, c.Attributes), c.Attributes);
    if (c.Packed) {
      EXPECT_EQ(result.second, 0) << result.first;
      const auto [listed, status] = RunTool("list " + Quoted(package));
      EXPECT_EQ(status, 0) << listed;
      EXPECT_NE(listed.find("pictures\\icon.bmp\t"), std::string::npos) << listed;
    } else {
      EXPECT_EQ(result.second, 1) << result.first;
      EXPECT_EQ(writes, 0) << result.first;
      EXPECT_TRUE(ReadFileBytes(package) == old) << "the package was replaced";
      EXPECT_EQ(result.first.rfind("kyvpack: " + named.string() + ": ", 0), 0u) << result.first;
      EXPECT_NE(result.first.find("the package is left as it was"), std::string::npos)
          << result.first;
      if (c.Says) {
        EXPECT_NE(result.first.find(c.Says), std::string::npos) << result.first;
      }
      if (folderRefuses) {
        EXPECT_NE(result.first.find("folder " + folder.string()), std::string::npos)
            << result.first;
      }
    }
  }
}

// A package packed over another keeps the owner, group and mode of the one it replaces, with
// its set-user-ID and set-group-ID bits: root packing over another user's package, in a sticky
// folder and through a link; its owner packing over a package of its own with the set-user-ID bit
// (which a write of a user other than root takes away). A user who cannot give the new package
// the old one's owner is refused before anything is written.
TEST_F(KyvPackToolTest, APackageKeepsTheOwnerAndModeOfTheOneItReplaces) {
  OpenToEveryone(Dir.Path());
  if (const std::string why = WhyNobodyCannotPack(Dir.Path()); !why.empty()) KYV_SKIP_MISSING(why);
  const ReplacedPackageCase cases[] = {
      {"nobody's, by root", 0755, {65534, 65534, 0640}, false, false, true},
      {"set-user-ID", 0755, {65534, 65534, 04755}, false, false, true},
      {"set-group-ID", 0755, {65534, 65534, 02750}, false, false, true},
      {"in a sticky folder", 01777, {65534, 65534, 0600}, false, false, true},
      {"through a link", 0755, {65534, 65534, 0604}, false, true, true},
      {"nobody's own, by nobody", 0777, {65534, 65534, 04604}, true, false, true},
      {"root's, by nobody", 0777, {0, 0, 0666}, true, false, false, "belongs to root:root"},
      {.Name = "root's group, by nobody",
       .FolderMode = 0777,
       .Before = {65534, 0, 0666},
       .ByNobody = true,
       .Says = "its group root, which this user is not in"},
      {.Name = "root's, which nobody may not write",
       .FolderMode = 0777,
       .Before = {0, 0, 0644},
       .ByNobody = true,
       .Says = "this user may not write the package (Permission denied)"},
      {.Name = "nobody's, by root without CAP_FOWNER",
       .FolderMode = 0755,
       .Before = {65534, 65534, 0640},
       .Says = "may not change the mode of a file of another user",
       .How = PackedHow::WithoutFowner},
  };
  PackOverPackagesOfOthers(Dir, cases, std::size(cases), false);
}

// A package that is append-only or immutable, or whose folder is (chattr +a, +i), cannot be
// replaced by anyone: the pack is refused before any work, by a message that names the reason;
// so is each entry of an extraction into such a folder.
TEST_F(KyvPackToolTest, AnAppendOnlyOrImmutablePackageIsRefusedBeforeAnyWork) {
  OpenToEveryone(Dir.Path());
  if (geteuid() != 0) KYV_SKIP_MISSING("inode flags need root");
  WriteFileBytes(Dir / "probe", "");
  const int probe = open((Dir / "probe").c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  const bool flagged = probe >= 0 && ioctl(probe, FS_IOC_GETFLAGS, &flags) == 0;
  if (probe >= 0) close(probe);
  if (!flagged) KYV_SKIP_MISSING("the file system has no inode flags");
  const ReplacedPackageCase cases[] = {
      {.Name = "append-only",
       .FolderMode = 0755,
       .Before = {65534, 65534, 0644},
       .Says = "the package is append-only (chattr +a)",
       .PackageFlags = FS_APPEND_FL},
      {.Name = "immutable",
       .FolderMode = 0755,
       .Before = {0, 0, 0644},
       .Says = "the package is immutable (chattr +i)",
       .PackageFlags = FS_IMMUTABLE_FL},
      {.Name = "in an append-only folder",
       .FolderMode = 0755,
       .Before = {0, 0, 0644},
       .Says = "is append-only (chattr +a)",
       .FolderFlags = FS_APPEND_FL},
      {.Name = "in an immutable folder",
       .FolderMode = 0755,
       .Before = {0, 0, 0644},
       .Says = "is immutable (chattr +i)",
       .FolderFlags = FS_IMMUTABLE_FL},
  };
  PackOverPackagesOfOthers(Dir, cases, std::size(cases), false);

  // An extraction into an append-only folder, where no file can take its name: each entry is
  // refused before it is written, and nothing is left there.
  PackageWriter writer;
  writer.Add("a.txt", "a", PackageWriter::Stored);
  WriteFileBytes(Dir / "a.kyvav", writer.Build());
  const fs::path out = Dir / "append-only";
  fs::create_directory(out);
  const InodeFlagsGiven appendOnly(out, FS_APPEND_FL);
  const auto [extracted, status] =
      RunTool("extract " + Quoted(Dir / "a.kyvav") + " " + Quoted(out));
  EXPECT_EQ(status, 1) << extracted;
  EXPECT_NE(extracted.find("a.txt: its folder is append-only (chattr +a)"), std::string::npos)
      << extracted;
  EXPECT_TRUE(fs::is_empty(out));
}

// A package on a read-only mount is refused before any work, by a message that says so.
TEST_F(KyvPackToolTest, APackageOnAReadOnlyMountIsRefusedSayingSo) {
  OpenToEveryone(Dir.Path());
  if (geteuid() != 0) KYV_SKIP_MISSING("a mount needs root");
  if (const std::string why = WhyNoReadOnlyMount(Dir.Path()); !why.empty()) KYV_SKIP_MISSING(why);
  const ReplacedPackageCase cases[] = {
      {.Name = "root's",
       .FolderMode = 0755,
       .Before = {0, 0, 0644},
       .Says = "mounted read-only",
       .How = PackedHow::OnAReadOnlyMount},
  };
  PackOverPackagesOfOthers(Dir, cases, std::size(cases), false);
}

// A package packed over another gets its extended attributes before a byte is written: its
// access control list (also none where the folder's default list would give the new file one),
// a user's comment, a trusted attribute and file capabilities (which a write takes away). A user
// who cannot give one of them (file capabilities, for any user but root) is refused before any
// work, the attribute named.
TEST_F(KyvPackToolTest, APackageKeepsTheExtendedAttributesOfTheOneItReplaces) {
  OpenToEveryone(Dir.Path());
  if (const std::string why = WhyNobodyCannotPack(Dir.Path()); !why.empty()) KYV_SKIP_MISSING(why);
  // user::rw- user:nobody:rw- group::r-- mask::rw- other::---, with the mode 0660 it stands for.
  const std::string nobodyMayWrite = AccessListValue({{ACL_USER_OBJ, 6, ACL_UNDEFINED_ID},
                                                      {ACL_USER, 6, 65534},
                                                      {ACL_GROUP_OBJ, 4, ACL_UNDEFINED_ID},
                                                      {ACL_MASK, 6, ACL_UNDEFINED_ID},
                                                      {ACL_OTHER, 0, ACL_UNDEFINED_ID}});
  // Revision 2 file capabilities: CAP_NET_RAW permitted.
  std::string capabilities(sizeof(vfs_cap_data), '\0');
  vfs_cap_data data{};
  data.magic_etc = VFS_CAP_REVISION_2;
  data.data[0].permitted = 1u << CAP_NET_RAW;
  std::memcpy(capabilities.data(), &data, sizeof data);
  const FileAttributes all = {{"system.posix_acl_access", nobodyMayWrite},
                              {"user.comment", "the show of the week"},
                              {"trusted.kyvtest", "kept"},
                              {"security.capability", capabilities}};
  const ReplacedPackageCase cases[] = {
      {.Name = "nobody's, by root",
       .FolderMode = 0755,
       .Before = {65534, 65534, 0660},
       .Packed = true,
       .Attributes = all},
      {.Name = "nobody's own, with a list and a comment, by nobody",
       .FolderMode = 0777,
       .Before = {65534, 65534, 0660},
       .ByNobody = true,
       .Packed = true,
       .Attributes = {{"system.posix_acl_access", nobodyMayWrite}, {"user.comment", "mine"}}},
      {.Name = "none, in a folder whose default list gives one",
       .FolderMode = 0755,
       .Before = {0, 0, 0644},
       .Packed = true,
       .FolderAttributes = {{"system.posix_acl_default", nobodyMayWrite}}},
      {.Name = "nobody's own, with file capabilities, by nobody",
       .FolderMode = 0777,
       .Before = {65534, 65534, 0644},
       .ByNobody = true,
       .Packed = false,
       .Says = "security.capability",
       .Attributes = {{"security.capability", capabilities}}},
  };
  PackOverPackagesOfOthers(Dir, cases, std::size(cases), false);
}

// A user who may write a package but cannot replace it in its folder, which lets the user make no
// file there or is sticky while the package is another's, is refused before anything is written,
// by a message that names the folder; the package stays as it was. In a sticky folder the user's
// own package is packed.
TEST_F(KyvPackToolTest, APackageItsFolderWillNotLetBeReplacedIsRefusedBeforeAnyWork) {
  OpenToEveryone(Dir.Path());
  if (const std::string why = WhyNobodyCannotPack(Dir.Path()); !why.empty()) KYV_SKIP_MISSING(why);
  const ReplacedPackageCase cases[] = {
      {"no file made", 0755, {65534, 65534, 0644}, true, false, false},
      {"no file made, through a link", 0755, {65534, 65534, 0644}, true, true, false},
      {"sticky", 01777, {0, 0, 0666}, true, false, false},
      {"sticky, through a link", 01777, {0, 0, 0666}, true, true, false},
      {"sticky, nobody's own", 01777, {65534, 65534, 0644}, true, false, true},
      {.Name = "no file made, by its bare name",
       .FolderMode = 0755,
       .Before = {65534, 65534, 0644},
       .ByNobody = true,
       .How = PackedHow::ByItsBareName},
  };
  PackOverPackagesOfOthers(Dir, cases, std::size(cases), true);
}

// A limit is a whole number of bytes, written in digits alone; any other value of either
// variable is refused before anything is written, naming the variable, and the tool ends with
// 1. An empty value stands for none. A value above the tool's own limit leaves that limit.
TEST_F(KyvPackToolTest, ALimitIsWrittenInDigitsAlone) {
  PackageWriter four;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    four.Add(name, std::string(1000, name[0]), PackageWriter::Deflated);
  const fs::path package = Dir / "four.kyvav";
  WriteFileBytes(package, four.Build());
  const char* const odd[] = {"1G",
                             "1e9",
                             "0x10",
                             "1.5",
                             "abc",
                             "-1",
                             "5 ",
                             " 5",
                             "+5",
                             "5\n",
                             "１２",
                             "9223372036854775808",
                             "99999999999999999999999"};
  int n = 0;
  for (const char* variable : {"KYVPACK_MAX_EXTRACT_BYTES", "KYVPACK_MAX_ENTRY_BYTES"}) {
    for (const char* value : odd) {
      SCOPED_TRACE(std::string(variable) + "='" + value + "'");
      const ScopedEnv limit(variable, value);
      const fs::path out = Dir / ("odd" + std::to_string(n++));
      auto [text, status] = RunTool("extract " + Quoted(package) + " " + Quoted(out));
      EXPECT_EQ(status, 1) << text;
      EXPECT_NE(text.find(std::string("kyvpack: ") + variable + ": "), std::string::npos) << text;
      EXPECT_NE(text.find("is not a whole number of bytes"), std::string::npos) << text;
      EXPECT_FALSE(fs::exists(out));
    }
  }
  const std::string all = "abcd", none;
  const struct {
    const char* Variable;
    const char* Value;
    const std::string& Written;  // the first letters of the files written
    int Status;
  } good[] = {
      {"KYVPACK_MAX_EXTRACT_BYTES", "", all, 0},
      {"KYVPACK_MAX_EXTRACT_BYTES", "2999", "ab", 1},
      {"KYVPACK_MAX_EXTRACT_BYTES", "0003000", "abc", 1},
      {"KYVPACK_MAX_EXTRACT_BYTES", "0", none, 1},
      {"KYVPACK_MAX_EXTRACT_BYTES", "9223372036854775807", all, 0},
      {"KYVPACK_MAX_ENTRY_BYTES", "", all, 0},
      {"KYVPACK_MAX_ENTRY_BYTES", "1000", all, 0},
      {"KYVPACK_MAX_ENTRY_BYTES", "999", none, 1},
      {"KYVPACK_MAX_ENTRY_BYTES", "9223372036854775807", all, 0},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(std::string(c.Variable) + "='" + c.Value + "'");
    const ScopedEnv limit(c.Variable, c.Value);
    const fs::path out = Dir / ("good" + std::to_string(n++));
    auto [text, status] = RunTool("extract " + Quoted(package) + " " + Quoted(out));
    EXPECT_EQ(status, c.Status) << text;
    std::map<std::string, std::string> expected;
    for (char letter : c.Written)
      expected[std::string(1, letter) + ".txt"] = std::string(1000, letter);
    EXPECT_EQ(FilesBelow(out), expected) << text;
  }
}

// A second entry of a name (names are compared without regard to case, so the directory holds
// both under one section) is reported and the first is kept; so is a second entry that names
// the same file by other separators or parts. The list shows the first and the second as such.
TEST_F(KyvPackToolTest, ASecondEntryOfANameIsReportedAndTheFirstKept) {
  KYV_REQUIRE_TOOL("python3");
  PackageWriter writer;
  writer.Add("same.txt", "first", PackageWriter::Stored);
  writer.Add("other.txt", "other", PackageWriter::Deflated);
  writer.Add("same.txt", "second", PackageWriter::Deflated);
  writer.Add("Case.TXT", "first case", PackageWriter::Enciphered);
  writer.Add("case.txt", "second case", PackageWriter::Stored);
  writer.Add("sub\\file.txt", "first file", PackageWriter::Stored);
  writer.Add("sub/./file.txt", "second file", PackageWriter::Stored);
  const fs::path package = Dir / "twice.kyvav";
  WriteFileBytes(package, writer.Build());

  // The list alone (standard output).
  const auto [listed, listStatus, peak] =
      RunToolMeasured("list " + Quoted(package) + " 2>/dev/null");
  EXPECT_EQ(listStatus, 1) << listed;
  EXPECT_EQ(listed,
            "version 7.0.1\nrelocation 0\n"
            "same.txt\t5\tstore\t5\n"
            "other.txt\t" +
                std::to_string(writer.Entries[1].StoredBytes.size()) +
                "\tdeflate\t5\n"
                "same.txt\ta second entry of the same name (the first is kept)\n"
                "Case.TXT\t10\txor\t10\n"
                "case.txt\ta second entry of the same name (the first is kept)\n"
                "sub\\file.txt\t10\tstore\t10\n"
                "sub/./file.txt\ta second entry of the same file (the first is kept)\n");

  auto [out, status] = RunTool("extract " + Quoted(package) + " " + Quoted(Dir / "out"));
  EXPECT_EQ(status, 1) << out;
  for (const char* line : {"same.txt: a second entry of the same name (the first is kept)",
                           "case.txt: a second entry of the same name (the first is kept)",
                           "sub/./file.txt: a second entry of the same file (the first is kept)"})
    EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(FilesBelow(Dir / "out"),
            (std::map<std::string, std::string>{{"same.txt", "first"},
                                                {"other.txt", "other"},
                                                {"Case.TXT", "first case"},
                                                {"sub/file.txt", "first file"}}));
}

// Each entry a reader leaves out for its place in the directory is reported once, by its own
// spelling, by the list and the extraction alike, and both end with 1: later entries of a name
// (equal but for case, also where case folding joins three letters into one), a second entry
// of a file by the other separator, and an entry of an empty name.
TEST_F(KyvPackToolTest, EachDroppedEntryIsReportedByItsOwnSpelling) {
  KYV_REQUIRE_TOOL("python3");
  const std::pair<const char*, const char*> entries[] = {
      {"dup.txt", nullptr},
      {"DUP.txt", "a second entry of the same name (the first is kept)"},
      {"Dup.txt", "a second entry of the same name (the first is kept)"},
      {"dUP.txt", "a second entry of the same name (the first is kept)"},
      {"\xCE\xA3.txt", nullptr},                                                // capital sigma
      {"\xCF\x82.txt", "a second entry of the same name (the first is kept)"},  // final sigma
      {"\xCF\x83.txt", "a second entry of the same name (the first is kept)"},  // small sigma
      {"sub\\a.bmp", nullptr},
      {"sub/a.bmp", "a second entry of the same file (the first is kept)"},
      {"", "empty name"},
  };
  PackageWriter writer;
  std::string wanted = "version 7.0.1\nrelocation 0\n";
  int n = 0;
  for (const auto& [name, dropped] : entries) {
    writer.Add(name, std::to_string(n++), PackageWriter::Stored);
    wanted += std::string(name) + "\t" + (dropped ? dropped : "1\tstore\t1") + "\n";
  }
  const fs::path package = Dir / "dropped.kyvav";
  WriteFileBytes(package, writer.Build());

  EXPECT_EQ(ListedOnly(package), std::make_pair(wanted, 1));

  for (const char* command : {"list", "extract"}) {
    SCOPED_TRACE(command);
    auto [out, status] = RunTool(std::string(command) + " " + Quoted(package) +
                                 (command == std::string("list") ? "" : " " + Quoted(Dir / "out")));
    EXPECT_EQ(status, 1) << out;
    for (const auto& [name, dropped] : entries) {
      if (!dropped || !*name) continue;
      const std::string line = "kyvpack: " + package.string() + ": " + name + ": " + dropped + "\n";
      const std::size_t at = out.find(line);
      EXPECT_NE(at, std::string::npos) << line << "\ngot:\n" << out;
      EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "twice: " << line;
    }
    EXPECT_NE(out.find("empty name"), std::string::npos) << out;
    EXPECT_EQ(out.find("name not in UTF-8"), std::string::npos) << out;
  }
  EXPECT_EQ(FilesBelow(Dir / "out"),
            (std::map<std::string, std::string>{
                {"dup.txt", "0"}, {"\xCE\xA3.txt", "4"}, {"sub/a.bmp", "7"}}));
}

// Entries whose stored bytes overlap are refused by the list and the extraction alike, without
// inflating them: twenty entries of one deflated blob. The list tells the inflated size of a
// deflated entry only up to a megabyte. The extraction refuses an entry that inflates past the
// entry limit and entries that would take it past the extraction's limit (both lowered here by
// their environment variables).
TEST_F(KyvPackToolTest, OverlappingEntriesAndInflatedSizesAreBounded) {
  KYV_REQUIRE_TOOL("python3");
  const std::string zeros(2 * 1048576, '\0');
  PackageWriter writer;
  writer.Add("blob.bin", zeros, PackageWriter::Deflated);
  writer.Add("big.bin", zeros, PackageWriter::Deflated);
  writer.Add("good.txt", "good", PackageWriter::Stored);
  const std::string blobSize = std::to_string(RawDeflate(zeros).size());
  std::string wanted = "version 7.0.1\nrelocation 0\nblob.bin\t" + blobSize +
                       "\tdeflate\terror: stored bytes overlap another entry\n"
                       "big.bin\t" +
                       blobSize +
                       "\tdeflate\tover 1048576\n"
                       "good.txt\t4\tstore\t4\n";
  for (int i = 1; i < 20; ++i) {
    auto& copy = writer.Add("copy" + std::to_string(i), "", PackageWriter::Stored);
    copy.PositionText = "0";
    copy.SizeText = blobSize;
    copy.MethodText = "1";
    wanted += "copy" + std::to_string(i) + "\t" + blobSize +
              "\tdeflate\terror: stored bytes overlap another entry\n";
  }
  const fs::path package = Dir / "overlap.kyvav";
  WriteFileBytes(package, writer.Build());

  EXPECT_EQ(ListedOnly(package), std::make_pair(wanted, 1));

  auto [out, status] = RunTool("extract " + Quoted(package) + " " + Quoted(Dir / "out"));
  EXPECT_EQ(status, 1) << out;
  for (int i = 0; i < 20; ++i) {
    const std::string name = i ? "copy" + std::to_string(i) : "blob.bin";
    EXPECT_NE(out.find(package.string() + ": " + name + ": stored bytes overlap another entry"),
              std::string::npos)
        << out;
  }
  EXPECT_EQ(FilesBelow(Dir / "out"),
            (std::map<std::string, std::string>{{"big.bin", zeros}, {"good.txt", "good"}}));

  const MeasuredRun entryLimited =
      RunToolMeasured("extract " + Quoted(package) + " " + Quoted(Dir / "entry"),
                      "export KYVPACK_MAX_ENTRY_BYTES=1048576; ");
  EXPECT_EQ(entryLimited.Status, 1) << entryLimited.Out;
  EXPECT_NE(entryLimited.Out.find("big.bin: Package entry inflates past 1048576 bytes"),
            std::string::npos)
      << entryLimited.Out;
  EXPECT_EQ(FilesBelow(Dir / "entry"), (std::map<std::string, std::string>{{"good.txt", "good"}}));

  PackageWriter three;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    three.Add(name, std::string(1000, name[0]), PackageWriter::Deflated);
  const fs::path threePackage = Dir / "three.kyvav";
  WriteFileBytes(threePackage, three.Build());
  const MeasuredRun extractLimited =
      RunToolMeasured("extract " + Quoted(threePackage) + " " + Quoted(Dir / "whole"),
                      "export KYVPACK_MAX_EXTRACT_BYTES=2500; ");
  EXPECT_EQ(extractLimited.Status, 1) << extractLimited.Out;
  for (const char* name : {"c.txt", "d.txt"})
    EXPECT_NE(extractLimited.Out.find(std::string(name) +
                                      ": the extraction would pass its limit of 2500 bytes"),
              std::string::npos)
        << extractLimited.Out;
  EXPECT_EQ(FilesBelow(Dir / "whole"),
            (std::map<std::string, std::string>{{"a.txt", std::string(1000, 'a')},
                                                {"b.txt", std::string(1000, 'b')}}));
}

// A name on the command line finds its entry with either separator, whichever the package
// holds.
TEST_F(KyvPackToolTest, EitherSeparatorNamesAnEntry) {
  PackageWriter writer;
  writer.Add("sub\\good.txt", "good", PackageWriter::Deflated);
  writer.Add("other/way.txt", "way", PackageWriter::Stored);
  const fs::path package = Dir / "separators.kyvav";
  WriteFileBytes(package, writer.Build());
  const std::pair<const char*, const char*> cases[] = {{"sub/good.txt", "sub/good.txt"},
                                                       {"sub\\good.txt", "sub/good.txt"},
                                                       {"other\\way.txt", "other/way.txt"},
                                                       {"other/way.txt", "other/way.txt"}};
  int n = 0;
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    const fs::path out = Dir / ("out" + std::to_string(n++));
    auto [text, status] =
        RunTool("extract " + Quoted(package) + " " + Quoted(out) + " '" + name + "'");
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(FilesBelow(out).count(file), 1u);
  }
}

// An entry larger than a memory stream holds (over 512 MB), packed with the default deflate,
// is listed (read through) and, with KYV_PACK_EXTRACT_LARGE set (tools/deep.sh), extracted
// whole (which writes 520 MB to the disk); packing, listing and extracting it each take memory
// of a fixed size, far below the entry's. The file is sparse: zeros cost no disk and deflate
// quickly.
TEST_F(KyvPackToolTest, PacksAndReadsBackAnEntryLargerThanMemoryHolds) {
  KYV_REQUIRE_TOOL("python3");
  constexpr std::uintmax_t Size = 520ull * 1048576;
  const long MemoryBound = ToolMemoryBound(Dir.Path());
  const fs::path folder = Dir / "large";
  fs::create_directories(folder);
  { std::ofstream(folder / "zeros.bin").close(); }
  fs::resize_file(folder / "zeros.bin", Size);
  WriteFileBytes(folder / "after.txt", "after");
  const fs::path package = Dir / "large.kyvav";

  const MeasuredRun packed = RunToolMeasured("pack " + Quoted(folder) + " " + Quoted(package));
  EXPECT_EQ(packed.Status, 0) << packed.Out;
  EXPECT_LT(packed.PeakKilobytes, MemoryBound);
  EXPECT_LT(fs::file_size(package), 2u * 1048576);

  const MeasuredRun listed = RunToolMeasured("list " + Quoted(package));
  EXPECT_EQ(listed.Status, 0) << listed.Out;
  EXPECT_NE(listed.Out.find("\tdeflate\tover 1048576\n"), std::string::npos) << listed.Out;
  EXPECT_LT(listed.PeakKilobytes, MemoryBound);

  if (!std::getenv("KYV_PACK_EXTRACT_LARGE")) return;
  const fs::path out = Dir / "out";
  const MeasuredRun extracted =
      RunToolMeasured("extract " + Quoted(package) + " " + Quoted(out) + " zeros.bin");
  EXPECT_EQ(extracted.Status, 0) << extracted.Out;
  EXPECT_LT(extracted.PeakKilobytes, MemoryBound);
  ASSERT_EQ(fs::file_size(out / "zeros.bin"), Size);
  // Its last megabyte is zeros: the whole was inflated, not a cut part padded by the system.
  std::ifstream in(out / "zeros.bin", std::ios::binary);
  in.seekg(static_cast<std::streamoff>(Size - 1048576));
  std::string tail(1048576, 'x');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(tail, std::string(1048576, '\0'));
}

// A directory beyond the reader's limits is refused with a message before its document is
// made: two million tiny entries in a package of a few megabytes take little memory and time.
TEST_F(KyvPackToolTest, RefusesADirectoryBeyondTheLimits) {
  KYV_REQUIRE_TOOL("python3");
  std::string text = "\xEF\xBB\xBF[$protection$]\r\nallowmodify=1\r\n";
  text.reserve(70u * 1048576);
  for (int i = 0; i < 2000000; ++i) {
    char name[16];
    text += "[e";
    text.append(name, std::to_chars(name, name + sizeof name, i).ptr);
    text += "]\r\n_ps=0\r\n_sz=1\r\n_pm=0\r\n";
  }
  PackageWriter writer;
  writer.Add("e5", "x");
  writer.RawDirectory = RawDeflate(text, 1);
  const fs::path package = Dir / "many.kyvav";
  WriteFileBytes(package, writer.Build());
  EXPECT_LT(fs::file_size(package), 8u * 1048576);

  const MeasuredRun run =
      RunToolMeasured("extract " + Quoted(package) + " " + Quoted(Dir / "out") + " e5");
  EXPECT_EQ(run.Status, 1) << run.Out;
  EXPECT_NE(
      run.Out.find(package.string() + ": Slide-show directory too large: over 16777216 bytes"),
      std::string::npos)
      << run.Out;
  EXPECT_LT(run.PeakKilobytes, ToolMemoryBound(Dir.Path()));
  EXPECT_FALSE(fs::exists(Dir / "out" / "e5"));
}

// Control characters (the package stores them as '#' and two digits) are shown as '<', the
// code and '>': none is lost, none breaks a line or a column.
TEST_F(KyvPackToolTest, ControlCharactersInNamesAreShownEscaped) {
  PackageWriter writer;
  writer.Add(std::string("\0", 1), "a");
  writer.Add(
      "a\x01"
      "b.txt",
      "bb");
  writer.Add("tab\tand\nline", "ccc");
  writer.Add("del\x7F", "dddd");
  writer.Add("next\xC2\x85line", "eeeee");
  WriteFileBytes(Dir / "controls.kyvav", writer.Build());
  auto [listed, status] = RunTool("list " + Quoted(Dir / "controls.kyvav"));
  EXPECT_EQ(status, 0) << listed;
  EXPECT_EQ(listed,
            "version 7.0.1\nrelocation 0\n"
            "<00>\t1\tstore\t1\n"
            "a<01>b.txt\t2\tstore\t2\n"
            "tab<09>and<0A>line\t3\tstore\t3\n"
            "del<7F>\t4\tstore\t4\n"
            "next<C2><85>line\t5\tstore\t5\n");
}

// A file whose name the package cannot give back as it is (extract refuses it, the
// directory's escapes read it as another name, or it differs from another only in case) is
// reported by name and left out, and the
// others are packed: the package holds only what reads back. A package that cannot be
// written whole is not left behind.
TEST_F(KyvPackToolTest, PackRefusesNamesItCannotReadBack) {
  KYV_REQUIRE_TOOL("python3");
  const std::pair<const char*, const char*> cases[] = {
      {"line\nfeed.txt", "line<0A>feed.txt: control character"},
      {"escape\x1B[0m.txt", "escape<1B>[0m.txt: control character"},
      {"sub/delete\x7F.txt", "sub/delete<7F>.txt: control character"},
      {"next\xC2\x85line.txt", "next<C2><85>line.txt: control character"},
      {"#0A.txt", "#0A.txt: the package cannot hold it as it is"},
      {"angle<d>.txt", "angle<d>.txt: the package cannot hold it as it is"},
      {"back\\slash.txt", "back\\slash.txt: the package cannot hold it as it is"},
      {"drive:c.txt", "drive:c.txt: the package cannot hold it as it is"},
      {"stray\xFF.txt", "stray<FF>.txt: name not in UTF-8"},
      {"$protection$", "$protection$: the package cannot hold it as it is"},
      {" lead.txt", " lead.txt: the package cannot hold it as it is"},
      {"trail.txt ", "trail.txt : the package cannot hold it as it is"},
  };
  const fs::path folder = Dir / "named";
  fs::create_directories(folder / "sub");
  for (const auto& [name, message] : cases) WriteFileBytes(folder / name, "bad");
  WriteFileBytes(folder / "good.txt", "good");
  WriteFileBytes(folder / "sub" / "[bracketed].txt", "bracketed");
  // Names are looked up without regard to case: the second would take the first's entry.
  WriteFileBytes(folder / "Same.txt", "first");
  WriteFileBytes(folder / "same.TXT", "second");
  const fs::path package = Dir / "named.kyvav";

  auto [packed, status] = RunTool("pack " + Quoted(folder) + " " + Quoted(package));
  EXPECT_EQ(status, 1) << packed;
  for (const auto& [name, message] : cases)
    EXPECT_NE(packed.find("kyvpack: " + folder.string() + ": refused file name " + message),
              std::string::npos)
        << "wants: " << message << "\ngot:\n"
        << packed;
  EXPECT_NE(packed.find("kyvpack: " + folder.string() +
                        ": same.TXT: a second file of the same name, compared without regard to "
                        "case (the first is packed)"),
            std::string::npos)
      << packed;
  auto [extracted, extractStatus] =
      RunTool("extract " + Quoted(package) + " " + Quoted(Dir / "out"));
  EXPECT_EQ(extractStatus, 0) << extracted;
  EXPECT_EQ(
      FilesBelow(Dir / "out"),
      (std::map<std::string, std::string>{
          {"good.txt", "good"}, {"Same.txt", "first"}, {"sub/[bracketed].txt", "bracketed"}}));

  const fs::path large = Dir / "large";
  fs::create_directories(large);
  WriteFileBytes(large / "large.bin", std::string(3 * 1048576, 'x'));
  // A package that cannot be written whole leaves nothing but the package that was there.
  const fs::path packages = Dir / "packages", largePackage = packages / "large.kyvav";
  fs::create_directories(packages);
  for (const char* old : {"", "the old package"}) {
    SCOPED_TRACE(old);
    std::map<std::string, std::string> before;
    if (*old) {
      WriteFileBytes(largePackage, old);
      before["large.kyvav"] = old;
    }
    const MeasuredRun limited =
        RunToolMeasured("pack " + Quoted(large) + " " + Quoted(largePackage) + " --method store",
                        "ulimit -f 2048; ");
    EXPECT_EQ(limited.Status, 1) << limited.Out;
    EXPECT_NE(limited.Out.find("kyvpack: " + largePackage.string() + ": File too large"),
              std::string::npos)
        << limited.Out;
    EXPECT_EQ(FilesBelow(packages), before);
  }
}

}  // namespace
}  // namespace kyvtest
