// The player program, run as a separate process on the demo show the run command plays: the
// show as a project folder (-filename), as a package given as the first token, as a package
// appended to a copy of the player started without arguments, and as a folder that holds its
// project only as a link file, each from folders that cannot be written (by a user other than
// root when the test runs as root). Each start logs "Init Ok" and the first frame's report, ends
// with 0 and draws the same frame at 3 s (however long the player's passes take on a slow
// machine), whose colours are those the demo writer gives slide 1, and leaves the show's files as
// they were. Only one start plays the show to its end; the others stop after that frame.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/PackageWriter.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyvtest {
namespace {

namespace fs = std::filesystem;

fs::path PlayerBuildDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path();
}

std::string Quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// Output (both streams) and exit status of a shell command.
std::pair<std::string, int> RunStartCommand(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"", -1};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status)};
}

// The RGB pixels of an 8-bit RGB PNG as the demo run writes it (one IDAT stream, filter 0).
struct Frame {
  std::uint32_t Width = 0, Height = 0;
  std::string Rows;
  std::uint32_t At(std::uint32_t x, std::uint32_t y) const {
    const std::size_t o = static_cast<std::size_t>(y) * (Width * 3 + 1) + 1 + x * 3;
    return static_cast<std::uint8_t>(Rows[o]) << 16 | static_cast<std::uint8_t>(Rows[o + 1]) << 8 |
           static_cast<std::uint8_t>(Rows[o + 2]);
  }
};

std::uint32_t BigEndian(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) << 24 | static_cast<std::uint8_t>(s[at + 1]) << 16 |
         static_cast<std::uint8_t>(s[at + 2]) << 8 | static_cast<std::uint8_t>(s[at + 3]);
}

bool ReadFrame(const fs::path& path, Frame& frame) {
  const std::string png = ReadFileBytes(path);
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  std::string packed;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = BigEndian(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (at + 12 + length > png.size()) return false;
    if (type == "IHDR") {
      frame.Width = BigEndian(png, at + 8);
      frame.Height = BigEndian(png, at + 12);
    } else if (type == "IDAT") {
      packed += png.substr(at + 8, length);
    }
    at += 12 + length;
  }
  if (frame.Width == 0 || frame.Height == 0 || frame.Width > 10000 || frame.Height > 10000)
    return false;
  uLongf size = static_cast<uLongf>(frame.Height) * (frame.Width * 3 + 1);
  frame.Rows.assign(size, '\0');
  return uncompress(reinterpret_cast<Bytef*>(frame.Rows.data()), &size,
                    reinterpret_cast<const Bytef*>(packed.data()),
                    static_cast<uLong>(packed.size())) == Z_OK &&
         size == frame.Rows.size();
}

// Takes the write permission off every file and folder of the trees for the object's life.
class ReadOnlyTrees {
 public:
  explicit ReadOnlyTrees(std::vector<fs::path> roots) : FRoots(std::move(roots)) { Set(false); }
  ~ReadOnlyTrees() { Set(true); }
  ReadOnlyTrees(const ReadOnlyTrees&) = delete;
  ReadOnlyTrees& operator=(const ReadOnlyTrees&) = delete;

 private:
  void Set(bool writable) {
    const fs::perms write =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    auto apply = [&](const fs::path& p) {
      fs::permissions(p, writable ? fs::perms::owner_write : write,
                      writable ? fs::perm_options::add : fs::perm_options::remove);
    };
    for (const fs::path& root : FRoots) {
      if (writable) apply(root);  // a folder first, so that its entries can be reached
      if (fs::is_directory(root))
        for (const auto& e : fs::recursive_directory_iterator(root)) apply(e.path());
      if (!writable) apply(root);
    }
  }
  std::vector<fs::path> FRoots;
};

// What runs a command as a user who cannot write the read-only trees: nothing when the test
// does not run as root, else setpriv as "nobody" when both are there.
std::string UnprivilegedPrefix() {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) return "";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody || nobody->pw_uid == 0) return "";
  return "/usr/bin/setpriv --reuid=" + std::to_string(nobody->pw_uid) +
         " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups ";
}

TEST(PlayerStartForms, EveryFormOfTheDemoShowStartsAndDrawsTheSameFrameAtThreeSeconds) {
  const fs::path build = PlayerBuildDir();
  const fs::path player = build / "program" / "kyvplayer";
  if (!fs::exists(player) || !fs::exists(build / "tools" / "kyvdemo") ||
      !fs::exists(build / "tools" / "kyvpack"))
    GTEST_SKIP() << "the player, kyvdemo or kyvpack is not built";
  TempDir dir;
  const fs::path show = dir.Path() / "show";
  // The folder that was packed, inside a folder that holds its project only as a link file.
  const fs::path linked = dir.Path() / "linked";
  const fs::path pack = linked / "pack";
  const fs::path package = dir.Path() / "demo.kyvav";
  ASSERT_EQ(RunStartCommand(Quoted(build / "tools" / "kyvdemo") + " " + Quoted(show)).second, 0);
  ASSERT_EQ(
      RunStartCommand(Quoted(build / "tools" / "kyvdemo") + " " + Quoted(pack) + " --relative")
          .second,
      0);
  ASSERT_EQ(RunStartCommand(Quoted(build / "tools" / "kyvpack") + " pack " + Quoted(pack) + " " +
                            Quoted(package))
                .second,
            0);
  // A copy of the player with the package behind it and the package's length (8 bytes,
  // little-endian) at the very end.
  const fs::path appended = dir.Path() / "copy" / "demoplayer";
  {
    const std::string bytes = ReadFileBytes(package);
    std::string tail;
    for (int i = 0; i < 8; ++i) tail += static_cast<char>((bytes.size() >> (8 * i)) & 0xFF);
    WriteFileBytes(appended, ReadFileBytes(player) + bytes + tail);
    fs::permissions(appended, fs::perms::owner_all, fs::perm_options::add);
  }
  // The link leads into its own folder: following it must not touch that folder.
  WriteFileBytes(linked / "Project.kyv.kyvlnk", "item1=pack\\Project.kyv\r\n");

  // The shows stand in folders nobody may write, as on read-only media: run as root, the
  // player runs as a user to whom that applies. Playing changes nothing there.
  const std::vector<fs::path> shows = {show, linked, package, appended.parent_path()};
  ReadOnlyTrees readOnly(shows);
  // Every entry but the frames the runs write.
  auto showState = [&] {
    std::set<std::string> state;
    for (const std::string& line : FolderState(dir.Path()))
      if (line.rfind("frames ", 0) != 0) state.insert(line);
    return state;
  };
  const std::set<std::string> before = showState();
  fs::permissions(dir.Path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  const std::string user = UnprivilegedPrefix();
  // Names on the command lines are relative to the working directory, the temporary folder.
  const std::string cd = "cd " + Quoted(dir.Path()) + " && ";
  const struct {
    const char* Name;
    std::string Command;
    bool ToTheEnd;  // else the run ends once the shot at 3 s is written
  } cases[] = {
      {"package as first token", Quoted(player) + " demo.kyvav -log", true},
      {"project folder", Quoted(player) + " -filename show -log", false},
      // Started without arguments: the log is asked for through the environment.
      {"appended package", Quoted(appended), false},
      {"link file", Quoted(player) + " -filename linked -log", false},
  };
  Frame first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path out = dir.Path() / (std::string("frames ") + c.Name);
    fs::create_directory(out);
    fs::permissions(out, fs::perms::all);
    // The show is 12 s long and closes itself: the frame limit is only a bound.
    const auto [log, status] = RunStartCommand(
        cd + "KYV_HEADLESS=1 KYV_DEMO_FRAMES=100000 KYV_DEMO_SHOTS=3000 KYV_DEMO_OUT=" +
        Quoted(out) + (c.ToTheEnd ? "" : " KYV_DEMO_UNTIL=3000") + " KYV_DEMO_LOG=1 timeout 120 " +
        user + c.Command);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Init Ok"), std::string::npos) << log;
    EXPECT_NE(log.find("Report 1: first frame"), std::string::npos) << log;
    EXPECT_NE(log.find(c.ToTheEnd ? "3 slides, reached 12000 ms" : "3 slides, reached"),
              std::string::npos)
        << log;
    Frame frame;
    ASSERT_TRUE(ReadFrame(out / "frame_3000.png", frame)) << log;
    if (first.Rows.empty()) {
      first = frame;
      // Slide 1 of the demo writer: red over blue on a 320 x 180 picture filling the screen,
      // squares of 16 picture pixels alternating with the colour or'ed with 0x202020.
      const std::uint32_t sx = frame.Width / 320, sy = frame.Height / 180;
      auto at = [&](std::uint32_t x, std::uint32_t y) {
        return frame.At(x * sx + sx / 2, y * sy + sy / 2);
      };
      EXPECT_EQ(at(2, 2), 0xE02020u);
      EXPECT_EQ(at(20, 2), 0xE02020u);
      EXPECT_EQ(at(2, 170), 0x2060E0u);
      EXPECT_EQ(at(20, 170), 0x2040E0u);
    } else {
      EXPECT_EQ(frame.Width, first.Width);
      EXPECT_EQ(frame.Height, first.Height);
      EXPECT_TRUE(frame.Rows == first.Rows);
    }
  }
  EXPECT_EQ(showState(), before);
}

// Bad input ends the start with 1 and the reason (or, for a file that is no package and a file
// dialog that chooses nothing, no message at all); a missing music file leaves the show silent
// and is logged.
TEST(PlayerStartForms, BadInputEndsWithOneAndAMissingMusicFileIsSilent) {
  const fs::path build = PlayerBuildDir();
  const fs::path player = build / "program" / "kyvplayer";
  if (!fs::exists(player) || !fs::exists(build / "tools" / "kyvdemo"))
    GTEST_SKIP() << "the player or kyvdemo is not built";
  TempDir dir;
  WriteFileBytes(dir.Path() / "bad.kyvav", std::string(4096, 'z'));
  WriteFileBytes(dir.Path() / "empty" / "Project.kyv", "[Main]\r\n");
  {
    ShowBuilder show(320, 180);
    show.AddSlide(1000);
    show.Main().Set("minorversion", 32);
    PackageWriter pack;
    pack.Add("Project.kyv", show.ProjectText(), PackageWriter::Deflated);
    WriteFileBytes(dir.Path() / "old.kyvav", pack.Build());
  }
  {
    ShowBuilder show(320, 180);
    show.AddSlide(2000);
    show.AddSlide(2000);
    show.Times().Set("opt_synchpos2", 1000);  // slide 2 before the end of slide 1
    show.Write(dir.Path() / "backwards");
  }
  {
    // A project text of half a million short lines more than a show has: a package of some
    // kilobytes that would take hundreds of megabytes once read.
    ShowBuilder show(320, 180);
    show.AddSlide(1000);
    std::string text = show.ProjectText();
    for (int i = 0; i < 524288; ++i) text += ";\r\n";
    PackageWriter pack;
    pack.Add("Project.kyv", text, PackageWriter::Deflated);
    WriteFileBytes(dir.Path() / "lines.kyvav", pack.Build());
    WriteFileBytes(dir.Path() / "lines" / "Project.kyv", text);
  }
  ASSERT_EQ(
      RunStartCommand(Quoted(build / "tools" / "kyvdemo") + " " + Quoted(dir.Path() / "quiet"))
          .second,
      0);
  fs::remove(dir.Path() / "quiet" / "music.wav");

  const struct {
    const char* Name;
    std::string Arguments;
    int Status;
    std::vector<std::string> Present, Absent;
  } cases[] = {
      // Headless there is no file chooser: the error box says what failed.
      {"no package",
       "bad.kyvav",
       1,
       {"DragDrop FN", "(Ok): Can`t Load Show", "bad.kyvav\""},
       {"Init Ok", "\" or \""}},
      {"nothing to play",
       "-filename empty",
       1,
       {"(Ok): Can`t Load .kyv File", "empty/Project.kyv\"\nThe show has no slides"},
       {"Init Ok", "frames,"}},
      {"minor version 32", "old.kyvav", 1, {"(Close): ", " - answered 0"}, {"Init Ok", "Download"}},
      {"positions backwards", "-filename backwards", 1, {"Can`t Load .kyv File"}, {"Init Ok"}},
      {"package project too large",
       "lines.kyvav",
       1,
       {"(Ok): Slide-show project too large: Project.kyv has over 524288 lines\n\"",
        "lines.kyvav\""},
       {"Init Ok"}},
      {"folder project too large",
       "-filename lines",
       1,
       {"(Ok): Can`t Load .kyv File",
        "lines/Project.kyv\"\nSlide-show project too large: Project.kyv has over 524288 lines"},
       {"Init Ok"}},
      {"missing music",
       "-filename quiet",
       0,
       {"Init Ok", "Music file not found: ", "(peak 0)"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto [log, status] = RunStartCommand(
        "cd " + Quoted(dir.Path()) + " && KYV_HEADLESS=1 KYV_DEMO_FRAMES=100000 " +
        "KYV_DEMO_SHOTS=1000 KYV_DEMO_UNTIL=1500 KYV_DEMO_OUT=" + Quoted(dir.Path() / "frames") +
        " timeout 120 " + Quoted(player) + " " + c.Arguments + " -log");
    EXPECT_EQ(status, c.Status) << log;
    for (const std::string& text : c.Present)
      EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    for (const std::string& text : c.Absent)
      EXPECT_EQ(log.find(text), std::string::npos) << text << "\n" << log;
  }
}

}  // namespace
}  // namespace kyvtest
