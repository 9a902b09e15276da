// The kyvpack developer tool, run as a separate program: a fixture show written by the show
// builder packed with each method, listed and extracted again byte for byte; packages from the
// test writer listed with their escaped names; names that would leave the folder refused; each
// bad entry (unknown method, a name that is no UTF-8 text or leaves the folder) refused by name
// while every good one is written; links in the folder not followed; the package opened once
// however many entries it holds; errors naming the package and the entry; control characters in
// names shown escaped.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "platform/os/WinPath.h"
#include "show/package/qxKyvUnpack.h"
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

// The tool's output (both streams) and exit status.
std::pair<std::string, int> RunTool(const std::string& args) {
  const std::string command = "'" + ToolPath().string() + "' " + args + " 2>&1";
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

// How often the file was opened (by any process) while run ran; -1 when it cannot be watched.
int OpensOfFileDuring(const fs::path& file, const std::function<void()>& run) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  // Closes are watched too, so that no two events in a row are alike (the kernel would merge
  // them into one).
  if (inotify_add_watch(fd, file.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    close(fd);
    return -1;
  }
  run();
  int opens = 0;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->mask & IN_OPEN) ++opens;
      p += sizeof(inotify_event) + event->len;
    }
  close(fd);
  return opens;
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
      {"list " + Quoted(Dir / "missing.kyvav"), "kyvpack: "},
      {"pack " + Quoted(Dir / "nothing") + " " + Quoted(Dir / "p.kyvav"), "no folder"},
  };
  for (const auto& [args, message] : cases) {
    auto [out, status] = RunTool(args);
    EXPECT_EQ(status, 1) << args;
    EXPECT_NE(out.find(message), std::string::npos) << out;
  }
  EXPECT_EQ(RunTool("frobnicate x").second, 2);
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
  WriteFileBytes(Dir / "controls.kyvav", writer.Build());
  auto [listed, status] = RunTool("list " + Quoted(Dir / "controls.kyvav"));
  EXPECT_EQ(status, 0) << listed;
  EXPECT_EQ(listed,
            "version 7.0.1\nrelocation 0\n"
            "<00>\t1\tstore\t1\n"
            "a<01>b.txt\t2\tstore\t2\n"
            "tab<09>and<0A>line\t3\tstore\t3\n"
            "del<7F>\t4\tstore\t4\n");
}

}  // namespace
}  // namespace kyvtest
