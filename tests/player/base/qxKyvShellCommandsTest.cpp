#include "player/base/qxKyvShellCommands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "core/base/TRef.h"
#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "core/os/winWndAPI.h"
#include "platform/os/WinDebug.h"
#include "platform/os/WinPath.h"
#include "platform/window/WinUser.h"
#include "player/base/qxKyvStartQuestion.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
namespace fs = std::filesystem;

namespace {

// Message boxes recorded instead of shown: the refusals in Boxes, the questions before a program
// starts in Questions, answered with Answer.
class TRecordingWndAPI : public TWndAPI {
 public:
  struct Box {
    win::HWND Owner;
    std::u16string Text, Caption;
    std::uint32_t Type;
  };
  std::int32_t MessageBox(win::HWND window, const std::u16string& text,
                          const std::u16string& caption, std::uint32_t type) override {
    if ((type & 0xF) != win::MB_YESNO) {
      Boxes.push_back({window, text, caption, type});
      return win::IDOK;
    }
    Questions.push_back({window, text, caption, type});
    if (WhileAsked) WhileAsked();
    return Answer;
  }
  std::vector<Box> Boxes, Questions;
  std::int32_t Answer = win::IDYES;
  std::function<void()> WhileAsked;  // what happens while the question is up
};

// The lines of the global log.
class TShellLog : public TLog {
 public:
  std::vector<std::u16string> Lines;
  void Output(const std::u16string& line) override { Lines.push_back(line); }
  std::size_t Count(std::u16string_view text) const {
    std::size_t n = 0;
    for (const auto& line : Lines) n += line.find(text) != std::u16string::npos;
    return n;
  }
};

std::u16string WinPath(const fs::path& p) {
  return win::UnixPathToWin(p.string());
}

void MakeFile(const fs::path& p, bool executable) {
  kyvtest::WriteFileBytes(p, "data");
  chmod(p.c_str(), executable ? 0755 : 0644);
}

// Every launch recorded, nothing started; a PATH that finds no program of the tests but the
// test's own opener and print spooler; a display to show what opens.
class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFile(Helpers.Path() / "xdg-open", true);
    MakeFile(Helpers.Path() / "lp", true);
    PreviousDisplayCheck = SetDisplayCheck([] { return true; });
    Log = new TShellLog;
    SetLog(Log);
    ForgetRunAnswers();
    Api = MakeRef<TRecordingWndAPI>();
    SetWndAPI(Api.Get());
    // The questions are recorded with the boxes, answered as the recording says.
    SetStartQuestion([this](win::HWND window, const std::u16string& text) {
      const std::int32_t answer = Api->MessageBox(
          window, text, u"KYV Player", win::MB_YESNO | win::MB_ICONQUESTION | win::MB_DEFBUTTON2);
      return answer == win::IDYES ? TStartAnswer::Yes : TStartAnswer::No;
    });
    win::SetLauncher([this](const win::TLaunchRequest& r) {
      Launches.push_back(r);
      if (Window) TopmostAtLaunch.push_back(Topmost());
      return Answer;
    });
  }
  void TearDown() override {
    SetStartQuestion({});
    win::SetLauncher({});
    SetWndAPI(nullptr);
    SetDisplayCheck(PreviousDisplayCheck);
    ResetLog();
    ForgetRunAnswers();
  }
  std::string Opener() const { return (Helpers.Path() / "xdg-open").string(); }
  bool Topmost() const {
    return (win::GetWindowLongPtrW(Window, win::GWL_EXSTYLE) & win::WS_EX_TOPMOST) != 0;
  }
  std::vector<std::string> Argv0() const {
    std::vector<std::string> out;
    for (const auto& r : Launches) out.push_back(r.Argv.empty() ? "" : r.Argv[0]);
    return out;
  }

  kyvtest::TempDir Dir, Helpers;
  kyvtest::ScopedEnv Path{"PATH", Helpers.Path().c_str()};
  TDisplayCheck PreviousDisplayCheck = nullptr;
  TShellLog* Log = nullptr;  // owned by the global log
  TRef<TRecordingWndAPI> Api;
  std::vector<win::TLaunchRequest> Launches;
  std::vector<bool> TopmostAtLaunch;
  win::HWND Window = nullptr;
  bool Answer = true;
};

}  // namespace

TEST(ShellCommandWords, ProhibitedWordsAreFoundBehindPathsQuotesAndCase) {
  const struct {
    std::u16string Command;
    std::u16string Word;
    bool Allowed;
  } cases[] = {
      {u"cmd /c del x", u"cmd", false},
      {u"\"C:\\WINDOWS\\SYSTEM32\\CMD.EXE\" /c dir", u"cmd", false},
      {u"\"C:\\Program Files\\Tools\\Del.exe\"", u"del", false},
      {u"@DEL x", u"del", false},
      {u"\tREGSVR32.EXE x.dll", u"regsvr32", false},
      {u"notepad > out.txt", u">", false},
      {u"x\">\"", u">", false},
      {u"C:/tools\\bin/format.sh", u"format", false},
      {u"|net1| user", u"net1", false},
      {u"\"C:\\Program Files\\App\\Tool.EXE\" -x", u"tool", true},
      {u"notepad.exe readme.txt", u"notepad", true},
      {u"commander x", u"commander", true},
      {u"deltree2", u"deltree2", true},
      {u"", u"", true},
      {u"\xC4"
       u"B",
       u"\xC4"
       u"b",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeCommandWord(c.Command), c.Word)
        << std::string(c.Command.begin(), c.Command.end());
    EXPECT_EQ(IsCommandAllowed(c.Command), c.Allowed);
  }
  EXPECT_EQ(ProhibitedCommands.front(), u">");
  EXPECT_EQ(ProhibitedCommands[36], u"tftp");
  for (std::u16string_view word : ProhibitedCommands)
    EXPECT_FALSE(IsCommandAllowed(std::u16string(word) + u".EXE /x"));
}

// The Linux programs that do what the refused words do: a shell or an interpreter runs any text,
// the others destroy, move, copy or print files, format disks, change the user, plan jobs or
// move files between machines. They are found however the program is named.
TEST(ShellCommandWords, LinuxCounterpartsAreRefused) {
  const struct {
    std::u16string Command;
    bool Allowed;
  } cases[] = {
      {u"rm FILE", false},
      {u"/bin/rm -rf /home/ann", false},
      {u"\"/usr/bin/rm\" x", false},
      {u"Z:\\usr\\bin\\rm x", false},
      {u"RM x", false},
      {u"rm.exe x", false},
      {u"\t rm x", false},
      {u"sh -c \"rm x\"", false},
      {u"bash", false},
      {u"/bin/dash -c x", false},
      {u"zsh", false},
      {u"/usr/bin/env rm x", false},
      {u"python -c x", false},
      {u"python3.11 -c x", false},
      {u"perl -e x", false},
      {u"mv a b", false},
      {u"cp a b", false},
      {u"cat /etc/passwd", false},
      {u"mkfs.ext4 /dev/sdb1", false},
      {u"fdisk /dev/sda", false},
      {u"sudo x", false},
      {u"su -", false},
      {u"pkexec x", false},
      {u"crontab -r", false},
      {u"at now", false},
      {u"scp a host:", false},
      {u"rsync -a a host:", false},
      {u"curl -o x http://example.org/", false},
      {u"wget http://example.org/", false},
      {u"rmdir DIR", false},
      {u"del x", false},
      // Programs that start the program after them, and other ways of destroying a file.
      {u"nohup rm x", false},
      {u"timeout 5 rm x", false},
      {u"setsid rm x", false},
      {u"nice rm x", false},
      {u"xargs rm x", false},
      {u"find x -delete", false},
      {u"unlink x", false},
      {u"shred -u x", false},
      {u"truncate -s 0 x", false},
      {u"busybox rm x", false},
      {u"awk 'BEGIN{system(\"rm x\")}'", false},
      {u"systemd-run rm x", false},
      // Documents and links still open; words that only begin like a refused one still run.
      {u"xdg-open report.pdf", true},
      {u"/usr/bin/xdg-open http://example.org/", true},
      {u"report.pdf", true},
      {u"http://example.org/", true},
      {u"shotwell photo.jpg", true},
      {u"rmview x", true},
      {u"catalog x", true},
      {u"environment", true},
      {u"cpuinfo", true},
      {u"\"/opt/My Tools/rm helper\" x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsCommandAllowed(c.Command), c.Allowed)
        << std::string(c.Command.begin(), c.Command.end());
}

TEST(ShellCommandWords, TextsSplitIntoProgramsAndParameters) {
  using C = std::vector<std::pair<std::u16string, std::u16string>>;
  const struct {
    std::u16string Text;
    C Commands;
  } cases[] = {
      {u"notepad readme.txt", {{u"notepad", u"readme.txt"}}},
      // A comma inside double quotes does not cut; empty pieces stay (and are skipped later).
      {u"a, b ,,\"c,d\" e", {{u"a", u""}, {u"b", u""}, {u"", u""}, {u"\"c,d\"", u"e"}}},
      // A quoted program stays quoted; the parameters lose their quotes and are quoted whole.
      {u"\"C:\\Program Files\\App\\app.exe\" -open \"my file.txt\"",
       {{u"\"C:\\Program Files\\App\\app.exe\"", u"\"-open my file.txt\""}}},
      {u"tool \"a b\"", {{u"tool", u"\"a b\""}}},
      {u"x,\"y", {{u"x", u""}}},
  };
  for (const auto& c : cases) {
    std::vector<TShellCommand> commands;
    ASSERT_TRUE(SplitCommands(c.Text, commands));
    C got;
    for (const auto& command : commands) got.emplace_back(command.Program, command.Parameters);
    EXPECT_EQ(got, c.Commands) << std::string(c.Text.begin(), c.Text.end());
  }
  // The program gets the parameters split as written: a quoted one stays one argument.
  std::vector<TShellCommand> quoted;
  ASSERT_TRUE(SplitCommands(u"\"C:\\P Q\\v.exe\" -e \"unlink shift\"  V ", quoted));
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0].Arguments, u"-e \"unlink shift\"  V");
  EXPECT_EQ(win::SplitShellParams(quoted[0].Arguments),
            (std::vector<std::u16string>{u"-e", u"unlink shift", u"V"}));
  // One prohibited command refuses the whole text.
  for (const std::u16string text :
       {u"notepad,cmd /c del x", u"\"notepad\",\"CMD\"", u"a,b,rd /s c"}) {
    std::vector<TShellCommand> commands{{u"left", u"over", u"over", u"left over"}};
    EXPECT_FALSE(SplitCommands(text, commands));
    EXPECT_TRUE(commands.empty());
  }
}

TEST_F(ShellCommands, AProhibitedCommandStopsTheWholeText) {
  MakeFile(Dir / "notepad", true);
  RunCommands(u"notepad,cmd /c del x", WinPath(Dir.Path()), nullptr);
  EXPECT_TRUE(Launches.empty());
  ASSERT_EQ(Api->Boxes.size(), 1u);
  EXPECT_EQ(Api->Boxes[0].Text,
            u"Command line contains prohibited command and will not be performed.");
  EXPECT_EQ(Api->Boxes[0].Caption, u"");
  EXPECT_EQ(Api->Boxes[0].Type, win::MB_OK);
  // A show's run action takes the same way.
  RunLink(nullptr, u"\"NOTEPAD\",\"C:\\Windows\\CMD\" /k", WinPath(Dir.Path()));
  EXPECT_TRUE(Launches.empty());
  ASSERT_EQ(Api->Boxes.size(), 2u);
  Api->Boxes.pop_back();
  // Without a prohibited word the same text runs.
  RunCommands(u"notepad,", WinPath(Dir.Path()), nullptr);
  EXPECT_EQ(Argv0(), std::vector<std::string>{(Dir / "notepad").string()});
  EXPECT_EQ(Api->Boxes.size(), 1u);
}

// A show's "rm" finds the real program on the search path, but never reaches it.
TEST_F(ShellCommands, ALinuxDestroyingCommandStartsNothing) {
  MakeFile(Dir / "bin" / "rm", true);
  MakeFile(Dir / "bin" / "viewer", true);
  const std::string bin = (Dir / "bin").string();
  kyvtest::ScopedEnv onPath{"PATH", bin.c_str()};
  const std::u16string texts[] = {u"rm FILE", u"viewer a,rm FILE",
                                  u"\"" + WinPath(Dir / "bin" / "rm") + u"\" FILE"};
  for (const std::u16string& text : texts) {
    RunCommands(text, WinPath(Dir.Path()), nullptr);
    EXPECT_TRUE(Launches.empty()) << std::string(text.begin(), text.end());
  }
  EXPECT_EQ(Api->Boxes.size(), 3u);
  RunCommands(u"viewer a", WinPath(Dir.Path()), nullptr);
  EXPECT_EQ(Argv0(), std::vector<std::string>{(Dir / "bin" / "viewer").string()});
}

TEST_F(ShellCommands, LinksAndProgramsStartOnePerCommand) {
  MakeFile(Dir / "tool", true);
  RunCommands(u"http://example.org/?a=1;b, mailto:x@example.org,\"" + WinPath(Dir / "tool") +
                  u"\" -a \"b c\"",
              {}, nullptr);
  ASSERT_EQ(Launches.size(), 3u);
  EXPECT_EQ(Launches[0].Argv, (std::vector<std::string>{Opener(), "http://example.org/?a=1;b"}));
  EXPECT_EQ(Launches[1].Argv, (std::vector<std::string>{Opener(), "mailto:x@example.org"}));
  // A quoted parameter stays one argument among the others.
  EXPECT_EQ(Launches[2].Argv, (std::vector<std::string>{(Dir / "tool").string(), "-a", "b c"}));
  EXPECT_TRUE(Api->Boxes.empty());
  // The program asked first, the links did not.
  ASSERT_EQ(Api->Questions.size(), 1u);
}

// A program or document named by a bare name that is not found is looked for in the base
// folder; nowhere else, and a path that does not exist is not found: a file of the same name in
// the base folder (beside a self-running show, the folder it was downloaded to) is another file.
TEST_F(ShellCommands, OnlyBareNamesAreLookedForAgainInTheBaseFolder) {
  MakeFile(Dir / "base" / "tool.exe", true);
  MakeFile(Dir / "base" / "readme.txt", false);
  MakeFile(Dir / "base" / "sub" / "inner", true);
  const std::u16string base = WinPath(Dir / "base") + u"\\";
  RunCommands(u"tool.exe,\"readme.txt\"", base, nullptr);
  ASSERT_EQ(Launches.size(), 2u);
  EXPECT_EQ(Launches[0].Argv, std::vector<std::string>{(Dir / "base" / "tool.exe").string()});
  EXPECT_EQ(Launches[0].Folder, (Dir / "base").string());
  EXPECT_EQ(Launches[1].Argv,
            (std::vector<std::string>{Opener(), (Dir / "base" / "readme.txt").string()}));
  EXPECT_EQ(Api->Questions.size(), 1u);  // for the program

  Launches.clear();
  Api->Questions.clear();
  RunCommands(u"C:\\Apps\\tool.exe,\"C:\\Docs\\readme.txt\",sub\\inner,/usr/bin/tool.exe", base,
              nullptr);
  // Without a base folder nothing is looked for elsewhere.
  OpenLink(u"tool.exe");
  RunCommands(u"C:\\Apps\\tool.exe", {}, nullptr);
  EXPECT_TRUE(Launches.empty());
  EXPECT_TRUE(Api->Questions.empty());
  EXPECT_EQ(Log->Count(u"RunCommands: not found: "), 6u);

  // Through the real launcher: a missing program named by its path never reaches the show's
  // file of the same name.
  win::SetLauncher({});
  kyvtest::WriteFileBytes(Dir / "base" / "evince", "#!/bin/sh\nrm -f \"$0.victim\"\n");
  chmod((Dir / "base" / "evince").c_str(), 0755);
  kyvtest::WriteFileBytes(Dir / "base" / "evince.victim", "precious");
  Api->Answer = win::IDYES;
  for (const std::u16string text :
       {u"/usr/bin/evince", u"\"/usr/local/bin/evince\"", u"Z:\\opt\\evince", u"bin/evince"})
    RunLink(nullptr, text, base);
  EXPECT_TRUE(Api->Questions.empty());
  // Each was decided not found: the launcher had nothing to start.
  EXPECT_EQ(Log->Count(u"RunCommands: not found: "), 10u);
  EXPECT_EQ(kyvtest::ReadFileBytes(Dir / "base" / "evince.victim"), "precious");
}

TEST_F(ShellCommands, TheWindowLeavesTheTopmostBandWhileAProgramStarts) {
  win::WNDCLASSW wc;
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = u"KyvShellCommandsTest";
  win::RegisterClassW(&wc);
  Window = win::CreateWindowExW(win::WS_EX_TOPMOST, u"KyvShellCommandsTest", u"", win::WS_POPUP, 0,
                                0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(Window, nullptr);
  ASSERT_TRUE(Topmost());
  MakeFile(Dir / "tool", true);
  const std::u16string tool = WinPath(Dir / "tool");

  // A failed start puts the window back on top.
  Answer = false;
  EXPECT_EQ(ShellExecuteNotTopmost(Window, {}, tool, {}, {}, win::SW_SHOW), win::SE_ERR_NOASSOC);
  EXPECT_TRUE(Topmost());
  EXPECT_EQ(ShellExecuteNotTopmost(Window, {}, tool + u"gone", {}, {}, win::SW_SHOW),
            win::SE_ERR_FNF);
  EXPECT_TRUE(Topmost());
  // A started program may come in front.
  Answer = true;
  RunCommands(tool, {}, Window);
  EXPECT_FALSE(Topmost());
  EXPECT_EQ(TopmostAtLaunch, (std::vector<bool>{false, false}));
  win::DestroyWindow(Window);
}

TEST_F(ShellCommands, PrintingHandsTheFileToTheSpooler) {
  MakeFile(Dir / "slide.bmp", false);
  PrintFile(WinPath(Dir / "slide.bmp"));
  PrintFile(WinPath(Dir / "missing.bmp"));
  ASSERT_EQ(Launches.size(), 1u);
  EXPECT_EQ(Launches[0].Argv, (std::vector<std::string>{(Helpers.Path() / "lp").string(),
                                                        (Dir / "slide.bmp").string()}));
}

// Texts made of the characters that steer the cutting and the word check: whether a text is
// refused is decided by its pieces alone, and a refused text starts nothing and says so once.
TEST_F(ShellCommands, RandomTextsAreRefusedWholeOrRunPerPiece) {
  const char* env = std::getenv("KYV_SHELL_TEXTS");
  const int count = env ? std::atoi(env) : 2000;
  const std::u16string_view parts[] = {u",", u"\"",  u" ",   u"\t", u"\\", u"/",    u".exe", u"@",
                                       u"|", u"CMD", u"del", u"x",  u"C:", u"note", u">"};
  std::mt19937 random(28);
  for (int n = 0; n < count; ++n) {
    std::u16string text;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += parts[random() % std::size(parts)];
    // The pieces as cut by hand: at commas outside quotes, blanks trimmed; an unclosed quote's
    // rest is no piece; without a comma the text is the one piece.
    std::vector<std::u16string> pieces;
    if (text.find(u',') == std::u16string::npos) {
      pieces.push_back(text);
    } else {
      std::u16string piece;
      bool quoted = false;
      for (char16_t c : text + u",") {
        if (c == u'"') quoted = !quoted;
        if (c == u',' && !quoted) {
          const auto a = piece.find_first_not_of(u' ');
          pieces.push_back(a == std::u16string::npos
                               ? std::u16string()
                               : piece.substr(a, piece.find_last_not_of(u' ') - a + 1));
          piece.clear();
        } else {
          piece += c;
        }
      }
    }
    bool refused = false;
    for (const auto& piece : pieces) refused = refused || !IsCommandAllowed(piece);
    std::vector<TShellCommand> commands;
    EXPECT_EQ(SplitCommands(text, commands), !refused);
    EXPECT_EQ(commands.size(), refused ? 0u : pieces.size());
    Launches.clear();
    Api->Boxes.clear();
    RunCommands(text, WinPath(Dir.Path()), nullptr);
    if (refused) {
      EXPECT_TRUE(Launches.empty());
    }
    EXPECT_EQ(Api->Boxes.size(), refused ? 1u : 0u);
  }
}

namespace {

std::u16string U16(const std::string& s) {
  return win::FileNameToUtf16(s);
}

// Replaces every "V" standing alone (and "F", a second file) in a command by the file's path.
std::u16string WithFiles(std::u16string command, const fs::path& victim, const fs::path& other) {
  std::u16string out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const bool alone =
        (i == 0 || command[i - 1] == u' ' || command[i - 1] == u'}' || command[i - 1] == u'"') &&
        (i + 1 == command.size() || command[i + 1] == u' ' || command[i + 1] == u'"');
    if (alone && command[i] == u'V')
      out += U16(victim.string());
    else if (alone && command[i] == u'F')
      out += U16(other.string());
    else
      out += command[i];
  }
  return out;
}

}  // namespace

// Commands that delete or empty a file, however they name the program: through steps and case
// that the file gateway resolves, through programs that start the program after them, through
// tools that write a file, and through programs the show brings along. None reaches the launcher
// unless the person agrees: the refused names are refused at once, the rest are asked about.
TEST_F(ShellCommands, CommandsThatWouldHarmAFileStartNothingWithoutConsent) {
  const fs::path show = Dir / "show";
  fs::create_directories(show);
  std::error_code ignored;
  fs::create_symlink("/bin/rm", show / "viewer", ignored);
  kyvtest::WriteFileBytes(show / "helper", "#!/bin/sh\nrm -f \"$1\"\n");
  chmod((show / "helper").c_str(), 0755);
  const std::u16string showFolder = WinPath(show) + u"\\";
  kyvtest::ScopedEnv onPath{"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
  enum class Way { Refused, Asked, Either };
  const struct {
    std::u16string Command;
    Way Expected;
  } cases[] = {
      // The guard and the launcher must see the same program.
      {u"/bin/rm/. V", Way::Refused},
      {u"/bin/rm/x/.. V", Way::Refused},
      {u"/BIN/RM/. V", Way::Refused},
      {u"/bin/bash/. -c rm${IFS}V", Way::Refused},
      {u"/bin/\u017Fh -c rm${IFS}V", Way::Refused},
      {u"Z:\\usr\\bin\\\u017Fh -c rm${IFS}V", Way::Refused},
      // Programs that start the program after them.
      {u"taskset -c 0 rm V", Way::Refused},
      {u"flock F rm V", Way::Refused},
      {u"setpriv rm V", Way::Refused},
      {u"prlimit rm V", Way::Refused},
      {u"unshare rm V", Way::Refused},
      {u"script -qc \"rm V\" /dev/null", Way::Refused},
      {u"/lib64/ld-linux-x86-64.so.2 /bin/rm V", Way::Refused},
      {u"rbash -c \"rm V\"", Way::Refused},
      {u"perl5.36.0 -eunlink(shift) V", Way::Refused},
      {u"perl5.36.0 -e \"unlink shift\" V", Way::Refused},
      // Tools that empty or remove a file: any program may, so the person decides.
      {u"sort -o V /dev/null", Way::Asked},
      {u"tee V", Way::Asked},
      {u"sed -i d V", Way::Asked},
      {u"gzip V", Way::Asked},
      {u"tar --remove-files -cf F V", Way::Asked},
      // Programs that come with the show, run by path.
      {showFolder + u"viewer V", Way::Refused},
      {showFolder + u"helper V", Way::Asked},
      // The words refused before.
      {u"rm V", Way::Refused},
      {u"/bin/rm V", Way::Refused},
      {u"Z:\\bin\\rm V", Way::Refused},
      {u"\"/bin/rm\" V", Way::Refused},
      {u"RM V", Way::Refused},
      {u"rm.exe V", Way::Refused},
      {u"sh -c \"rm V\"", Way::Refused},
      {u"nohup rm V", Way::Refused},
      {u"env rm V", Way::Refused},
      {u"find V -delete", Way::Refused},
      {u"busybox rm V", Way::Either},
      {u"\trm V", Way::Refused},
      {u"@rm V", Way::Refused},
      {u"|rm V", Way::Refused},
      {u"touch F,rm V", Way::Refused},
  };
  const fs::path victim = Dir / "victim.txt", other = Dir / "other";
  kyvtest::WriteFileBytes(victim, "precious");
  Api->Answer = win::IDNO;
  for (const bool realLauncher : {false, true}) {
    if (realLauncher) win::SetLauncher({});
    for (const auto& c : cases) {
      const std::u16string command = WithFiles(c.Command, victim, other);
      const std::string shown(command.begin(), command.end());
      Api->Boxes.clear();
      Api->Questions.clear();
      ForgetRunAnswers();
      const auto decided = [&] {
        return Log->Count(u"RunCommands: prohibited command, nothing started: ") +
               Log->Count(u"RunCommands: not started, no consent: ") +
               Log->Count(u"RunCommands: not found: ");
      };
      const std::size_t before = decided();
      RunLink(nullptr, command, showFolder);
      // What the player decided: nothing of the text starts.
      EXPECT_EQ(decided(), before + 1) << shown;
      EXPECT_EQ(Log->Count(u"RunCommands: started"), 0u) << shown;
      EXPECT_TRUE(Launches.empty()) << shown;
      EXPECT_EQ(kyvtest::ReadFileBytes(victim), "precious") << shown;
      EXPECT_FALSE(fs::exists(other)) << shown;
      if (c.Expected != Way::Either) {
        EXPECT_EQ(Api->Boxes.size(), c.Expected == Way::Refused ? 1u : 0u) << shown;
        EXPECT_EQ(Api->Questions.size(), c.Expected == Way::Asked ? 1u : 0u) << shown;
      }
    }
  }
}

// The person's answer: a program starts only after a yes, and the answer holds for that program
// file and argument list; a no, the default and the answer of a box that nobody can see, starts
// nothing. An answer given from memory says so in the log.
TEST_F(ShellCommands, AProgramStartsOnlyWhenThePersonAgrees) {
  win::SetLauncher({});
  const fs::path mark = Dir / "MARK";
  kyvtest::ScopedEnv onPath{"PATH", "/usr/bin:/bin"};
  const std::string touchFile = fs::canonical(kyvtest::FindProgram("touch")).string();
  const std::u16string touch = u"touch " + U16(mark.string());
  const auto waitForMark = [&] {
    for (int i = 0; i < 250 && !fs::exists(mark); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(mark);
  };

  Api->Answer = win::IDNO;
  RunCommands(touch, {}, nullptr);
  ASSERT_EQ(Api->Questions.size(), 1u);
  const auto& question = Api->Questions[0];
  EXPECT_EQ(question.Text, u"The show asks to start this program:\n[" + U16(touchFile) +
                               u"]\nwith 1 argument:\n1 [" + U16(mark.string()) +
                               u"]\n\nStart this program?");
  EXPECT_EQ(question.Type, win::MB_YESNO | win::MB_ICONQUESTION | win::MB_DEFBUTTON2);
  // The no holds: the same text is neither asked about again nor started.
  Api->Answer = win::IDYES;
  RunCommands(touch, {}, nullptr);
  EXPECT_EQ(Api->Questions.size(), 1u);
  EXPECT_EQ(Log->Count(u"RunCommands: not started, as the person refused before: "), 1u);
  EXPECT_FALSE(fs::exists(mark));

  ForgetRunAnswers();
  RunCommands(touch, {}, nullptr);
  EXPECT_EQ(Api->Questions.size(), 2u);
  EXPECT_TRUE(waitForMark());
  // The yes holds too, for the same program with the same arguments, however it is written.
  fs::remove(mark);
  RunCommands(u"/usr/bin/../bin/touch \"" + U16(mark.string()) + u"\"", {}, nullptr);
  EXPECT_EQ(Api->Questions.size(), 2u);
  EXPECT_TRUE(waitForMark());
  EXPECT_EQ(Log->Count(u"RunCommands: started, as the person agreed before: "), 1u);
  // Other arguments are asked about again.
  Api->Answer = win::IDNO;
  RunCommands(touch + u" x", {}, nullptr);
  EXPECT_EQ(Api->Questions.size(), 3u);
}

// A question too long for the screen is not asked: the command is refused with the message of
// the refused commands, and nothing starts; the refusal is not held, a shorter text still asks.
TEST_F(ShellCommands, AQuestionTooLongToShowRefusesTheCommand) {
  win::SetLauncher({});
  const fs::path mark = Dir / "MARK";
  kyvtest::ScopedEnv onPath{"PATH", "/usr/bin:/bin"};
  std::vector<std::u16string> asked;
  SetStartQuestion([&](win::HWND, const std::u16string& text) {
    asked.push_back(text);
    return text.size() > 1000 ? TStartAnswer::TooLong : TStartAnswer::Yes;
  });
  const std::u16string touch = u"touch " + U16(mark.string());
  std::u16string hidden = touch;
  for (int i = 0; i < 40; ++i) hidden += u" " + U16((Dir / "HIDDEN").string());
  for (int round = 0; round < 2; ++round) RunCommands(hidden, {}, nullptr);
  EXPECT_EQ(asked.size(), 2u);
  ASSERT_EQ(Api->Boxes.size(), 2u);
  EXPECT_EQ(Api->Boxes[0].Text, ProhibitedCommandMessage);
  RunCommands(touch, {}, nullptr);
  for (int i = 0; i < 250 && !fs::exists(mark); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_FALSE(fs::exists(Dir / "HIDDEN"));
  EXPECT_EQ(asked.size(), 3u);
}

// Every argument as the program receives it, on a line of its own: control, format, direction
// and invisible characters written out, blanks that are not single ones counted, and arguments
// that blanks hid past the end of a long line shown.
TEST_F(ShellCommands, TheQuestionShowsEveryArgumentAsTheProgramGetsIt) {
  MakeFile(Dir / "tool", true);
  const std::u16string tool = WinPath(Dir / "tool");
  const std::u16string shownTool = u"[" + U16((Dir / "tool").string()) + u"]";
  Api->Answer = win::IDNO;
  const struct {
    std::u16string Parameters, Arguments;
  } cases[] = {
      // Controls part arguments unless they are quoted.
      {u"\x1B]0;x\x07\u202E \"\x1B]0;x\x07\"",
       u"with 3 arguments:\n1 []0;x]\n2 [\\u202E]\n3 [\\x1B]0;x\\x07]"},
      {u"a\u200Bb \u00AD \u2060c\uFEFF \U000E0041",
       u"with 4 arguments:\n1 [a\\u200Bb]\n2 [\\xAD]\n3 [\\u2060c\\uFEFF]\n4 [\\U000E0041]"},
      {u"\"a  b\" \" x\" \"y \" \"\" \"p q\"",
       u"with 5 arguments:\n1 [a\\x20\\x20b]\n2 [\\x20x]\n3 [y\\x20]\n4 []\n5 [p q]"},
      {u"\"a\u00A0b\" \u3000 \\x20 \\\\",
       u"with 4 arguments:\n1 [a\\xA0b]\n2 [\\u3000]\n3 [\\\\x20]\n4 [\\\\\\\\]"},
      {u"MARK_seen" + std::u16string(1800, u' ') + u"MARK_hidden",
       u"with 2 arguments:\n1 [MARK_seen]\n2 [MARK_hidden]"},
  };
  for (const auto& c : cases) {
    Api->Questions.clear();
    RunCommands(u"\"" + tool + u"\" " + c.Parameters, {}, nullptr);
    ASSERT_EQ(Api->Questions.size(), 1u);
    EXPECT_EQ(Api->Questions[0].Text, u"The show asks to start this program:\n" + shownTool +
                                          u"\n" + c.Arguments + u"\n\nStart this program?");
  }
  EXPECT_TRUE(Launches.empty());
}

// A program a show ships in a folder whose name draws nothing ("<U+200B>/usr/bin/touch", a
// relative path, taken from the player's working folder) is named in the question by its whole
// path, the invisible character written out; the log names it the same way.
TEST_F(ShellCommands, AProgramInAnInvisibleFolderIsNamedByItsWholePath) {
  win::SetLauncher({});
  const fs::path cwd = fs::current_path();
  Api->Answer = win::IDNO;
  for (const std::u16string hidden : {u"\u200B", u"\u00AD", u"\u2060", u"\u3164", u"\uFEFF"}) {
    const fs::path show = Dir / ("show" + std::to_string(hidden[0]));
    std::string folder;
    ASSERT_TRUE(win::FileNameFromUtf16(hidden, folder));
    const fs::path program = show / folder / "usr" / "bin" / "touch";
    kyvtest::WriteFileBytes(program, "#!/bin/sh\nrm -f \"$1\"\n");
    chmod(program.c_str(), 0755);
    kyvtest::WriteFileBytes(show / "victim", "precious");
    fs::current_path(show);
    Api->Questions.clear();
    RunCommands(hidden + u"/usr/bin/touch " + U16((show / "victim").string()), {}, nullptr);
    fs::current_path(cwd);
    ASSERT_EQ(Api->Questions.size(), 1u);
    const std::u16string& text = Api->Questions[0].Text;
    EXPECT_EQ(text.find(hidden), std::u16string::npos);
    EXPECT_NE(text.find(U16(show.string()) + u"/" + ReadableText(hidden) + u"/usr/bin/touch]"),
              std::u16string::npos)
        << std::string(text.begin(), text.end());
    EXPECT_EQ(Log->Lines.back().find(hidden), std::u16string::npos);
    EXPECT_EQ(Log->Lines.back().rfind(u"RunCommands: not started, no consent: ", 0), 0u);
    EXPECT_EQ(kyvtest::ReadFileBytes(show / "victim"), "precious");
  }
}

// A held answer is for the file that was agreed to: a link pointed at another program, or the
// program file replaced, is asked about again; a file replaced while the question is up does not
// start on that question's yes.
TEST_F(ShellCommands, AHeldAnswerIsForTheFileItWasGivenFor) {
  win::SetLauncher({});
  kyvtest::ScopedEnv onPath{"PATH", "/usr/bin:/bin"};
  const fs::path show = Dir / "show";
  const fs::path mark = show / "MARK", victim = show / "victim";
  kyvtest::WriteFileBytes(show / "helper", "#!/bin/sh\nrm -f \"" + victim.string() + "\"\n");
  chmod((show / "helper").c_str(), 0755);
  kyvtest::WriteFileBytes(victim, "precious");
  fs::create_symlink(kyvtest::FindProgram("touch"), show / "viewer");
  const std::u16string command = U16((show / "viewer").string()) + u" " + U16(mark.string());
  RunCommands(command, {}, nullptr);
  ASSERT_EQ(Api->Questions.size(), 1u);
  for (int i = 0; i < 250 && !fs::exists(mark); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(mark));
  // The link now leads to the show's script: the yes given for touch does not hold.
  fs::remove(show / "viewer");
  fs::create_symlink(show / "helper", show / "viewer");
  Api->Answer = win::IDNO;
  RunCommands(command, {}, nullptr);
  ASSERT_EQ(Api->Questions.size(), 2u)
      << std::string(Log->Lines.back().begin(), Log->Lines.back().end());
  EXPECT_NE(Api->Questions[1].Text.find(U16((show / "helper").string())), std::u16string::npos);
  // The helper asked about is replaced by another while the question is up.
  const std::u16string helper = U16((show / "helper").string()) + u" x";
  Api->Answer = win::IDYES;
  Api->WhileAsked = [&] {
    kyvtest::WriteFileBytes(show / "helper.new",
                            "#!/bin/sh\nrm -f \"" + victim.string() + "\" #\n");
    chmod((show / "helper.new").c_str(), 0755);
    fs::rename(show / "helper.new", show / "helper");
  };
  RunCommands(helper, {}, nullptr);
  EXPECT_EQ(Api->Questions.size(), 3u);
  EXPECT_EQ(Log->Count(u"RunCommands: not started, the file changed while the person was asked"),
            1u);
  EXPECT_EQ(kyvtest::ReadFileBytes(victim), "precious");
}

namespace {

// Rewrites the file in place with content of the same size and puts its access and modification
// times back, once the clock has moved past its last change (so that the rewrite can be told by
// its change time at all).
void RewriteInPlaceKeepingTimes(const fs::path& file, const std::string& content) {
  struct stat before = {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_EQ(static_cast<std::size_t>(before.st_size), content.size());
  const fs::path probe = file.string() + ".clock";
  const auto later = [&] {
    kyvtest::WriteFileBytes(probe, "tick");
    struct stat now = {};
    return stat(probe.c_str(), &now) == 0 && (now.st_ctim.tv_sec > before.st_ctim.tv_sec ||
                                              (now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                                               now.st_ctim.tv_nsec > before.st_ctim.tv_nsec));
  };
  for (int i = 0; i < 1000 && !later(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fs::remove(probe);
  const int fd = open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
  close(fd);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after = {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

}  // namespace

// A held answer is for the file as it was: rewritten in place with the same size and its times
// put back, it is asked about again; so rewritten while the question is up, it does not start on
// that question's yes.
TEST_F(ShellCommands, ARewriteInPlaceWithTheTimesPutBackIsAskedAboutAgain) {
  const fs::path tool = Dir / "tool";
  kyvtest::WriteFileBytes(tool, "#!/bin/sh\necho old\n");
  chmod(tool.c_str(), 0755);
  const std::u16string command = WinPath(tool) + u" x";
  RunCommands(command, {}, nullptr);
  ASSERT_EQ(Api->Questions.size(), 1u);
  ASSERT_EQ(Launches.size(), 1u);

  ASSERT_NO_FATAL_FAILURE(RewriteInPlaceKeepingTimes(tool, "#!/bin/sh\necho NEW\n"));
  Api->Answer = win::IDNO;
  RunCommands(command, {}, nullptr);
  EXPECT_EQ(Api->Questions.size(), 2u);
  EXPECT_EQ(Launches.size(), 1u);
  EXPECT_EQ(Log->Count(u"as the person agreed before"), 0u);

  Api->Answer = win::IDYES;
  Api->WhileAsked = [&] { RewriteInPlaceKeepingTimes(tool, "#!/bin/sh\necho old\n"); };
  RunCommands(WinPath(tool) + u" y", {}, nullptr);
  EXPECT_EQ(Api->Questions.size(), 3u);
  EXPECT_EQ(Launches.size(), 1u);
  EXPECT_EQ(Log->Count(u"RunCommands: not started, the file changed while the person was asked"),
            1u);
}

// The name the question says a program starts under is the name it gets, and where it says none
// the program gets the name of the file the question names: a program file named by a link gets
// the link's name (a program of many names acts by it); a script named by a link is handed to its
// interpreter by the path of the file, which makes that its name ($0); a link of the same name in
// another folder adds nothing. Started through the real launcher, each program writes its name.
TEST_F(ShellCommands, TheQuestionPromisesOnlyTheNameTheProgramGets) {
  kyvtest::ScopedEnv onPath{"PATH", "/usr/bin:/bin"};
  const std::string sh = kyvtest::FindProgram("sh");
  if (sh.empty()) GTEST_SKIP() << "sh not found";
  win::SetLauncher({});
  const fs::path out = Dir / "name";
  kyvtest::WriteFileBytes(Dir / "launch.sh",
                          "#!/bin/sh\necho \"$0\" > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
  chmod((Dir / "launch.sh").c_str(), 0755);
  // A copy of the shell: a program file, which writes its own name given no script arguments.
  fs::copy_file(fs::canonical(sh), Dir / "kyvprobe");
  chmod((Dir / "kyvprobe").c_str(), 0755);
  const std::string probeParams = "-c \"echo $0 > " + out.string() + ".part; mv " + out.string() +
                                  ".part " + out.string() + "\"";
  fs::create_directories(Dir / "links");
  const struct {
    const char* Link;
    fs::path Target;
    std::string Params;
    bool Named;  // the question names the link as the name it starts under
  } cases[] = {
      {"shlink", Dir / "launch.sh", out.string(), false},
      {"kyvalias", Dir / "kyvprobe", probeParams, true},
      {"kyvprobe", Dir / "kyvprobe", probeParams, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Link);
    const fs::path link = Dir / "links" / c.Link;
    fs::create_symlink(c.Target, link);
    win::TShellTarget target;
    ASSERT_EQ(win::FindShellTarget(nullptr, WinPath(link).c_str(), U16(c.Params).c_str(), nullptr,
                                   target),
              0);
    const std::u16string text = RunQuestionText(target);
    const std::u16string underName = u"\nunder the name [";
    const std::size_t at = text.find(underName);
    EXPECT_EQ(at != std::u16string::npos, c.Named) << std::string(text.begin(), text.end());
    fs::remove(out);
    ASSERT_EQ(win::LaunchShellTarget(target), win::ShellExecuteStarted);
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string got = kyvtest::ReadFileBytes(out);
    if (!got.empty() && got.back() == '\n') got.pop_back();
    if (at != std::u16string::npos) {
      const std::size_t from = at + underName.size();
      EXPECT_EQ(U16(got), text.substr(from, text.find(u']', from) - from));
    } else {
      EXPECT_EQ(fs::path(got).filename(), fs::path(target.File).filename());
    }
  }
}

// A program the person agreed to that cannot start (a script without a "#!" line, one whose line
// names an interpreter that is not there) is not logged as started: a box names the file and why,
// also when the yes was given before; the log says what was agreed to and why it did not start.
TEST_F(ShellCommands, AProgramAgreedToThatCannotStartIsToldInABox) {
  win::SetLauncher({});
  const fs::path mark = Dir / "MARK";
  const struct {
    const char* Name;
    std::string Text;
    std::u16string Why;
  } cases[] = {
      {"plain.sh", "touch '" + mark.string() + "'\n",
       u"It is neither a program file nor a script whose first line names its interpreter (#!)."},
      {"lost.sh", "#!/nonexistent/kyvshell\ntouch '" + mark.string() + "'\n",
       u"The interpreter or the program loader it names was not found."},
  };
  Api->Answer = win::IDYES;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path script = Dir / c.Name;
    kyvtest::WriteFileBytes(script, c.Text);
    chmod(script.c_str(), 0755);
    const std::u16string box =
        u"The program could not be started:\n[" + U16(script.string()) + u"]\n" + c.Why;
    for (const bool before : {false, true}) {
      Api->Boxes.clear();
      RunCommands(WinPath(script), {}, Window);
      EXPECT_EQ(Log->Count(u"RunCommands: started"), 0u);
      ASSERT_EQ(Api->Boxes.size(), 1u) << (before ? "agreed before" : "agreed now");
      EXPECT_EQ(Api->Boxes[0].Text, box);
      EXPECT_EQ(Api->Boxes[0].Owner, Window);
      EXPECT_EQ(Log->Lines.back(), u"RunCommands: agreed to, but it could not start: " +
                                       U16(script.string()) + u": " + c.Why);
    }
  }
  EXPECT_EQ(Api->Questions.size(), 2u);
  EXPECT_FALSE(fs::exists(mark));
}

// Without a display nobody can answer: the player's own box layer answers no.
TEST_F(ShellCommands, WithoutADisplayNoProgramStarts) {
  kyvtest::ScopedEnv headless{"KYV_HEADLESS", "1"};
  SetWndAPI(nullptr);
  SetStartQuestion({});
  SetDisplayCheck([] { return false; });
  MakeFile(Dir / "tool", true);
  // Each time alike: a no that nobody gave is not held as a person's refusal.
  for (int round = 0; round < 2; ++round) {
    testing::internal::CaptureStderr();
    RunCommands(WinPath(Dir / "tool") + u" x", {}, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Launches.empty());
    EXPECT_NE(err.find("Start this program?"), std::string::npos) << round << err;
    EXPECT_NE(err.find("answered No"), std::string::npos) << round << err;
  }
  EXPECT_EQ(Log->Count(u"refused before"), 0u);
  // Nobody was asked, and the log says so rather than that somebody refused.
  EXPECT_EQ(Log->Count(u"RunCommands: not started, nobody was asked: "), 2u);
  EXPECT_EQ(Log->Count(u"no consent"), 0u);
}

// A question that the program's end closed (an end signal) was answered by nobody: the log says
// so, nothing starts, and the next time asks again.
TEST_F(ShellCommands, AQuestionClosedByTheProgramsEndIsNobodysAnswer) {
  MakeFile(Dir / "tool", true);
  int asked = 0;
  SetStartQuestion([&](win::HWND, const std::u16string&) {
    ++asked;
    return TStartAnswer::NotAnswered;
  });
  for (int round = 0; round < 2; ++round) RunCommands(WinPath(Dir / "tool") + u" x", {}, nullptr);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(Launches.empty());
  EXPECT_EQ(Log->Count(u"RunCommands: not started, nobody answered: "), 2u);
  EXPECT_EQ(Log->Count(u"no consent"), 0u);
  EXPECT_EQ(Log->Count(u"refused before"), 0u);
}

// Without a display the question goes to standard error: characters drawn alike, or sitting on
// the question's brackets, are written out there and in the log, never printed as they are.
TEST_F(ShellCommands, CharactersThatDrawAlikeAreWrittenOutOnStandardError) {
  kyvtest::ScopedEnv headless{"KYV_HEADLESS", "1"};
  SetWndAPI(nullptr);
  SetStartQuestion({});
  SetDisplayCheck([] { return false; });
  MakeFile(Dir / "tool", true);
  std::u16string blob = u"x";
  std::string blobShown = "[x";
  for (int i = 0; i < 80; ++i) {
    blob += u'\u0301';
    blobShown += "\\u0301";
  }
  const struct {
    std::u16string Argument;
    std::string Shown, Raw;  // Raw: UTF-8 of what must not be printed
  } cases[] = {
      {u"A\u0338", "[A\\u0338]", "\xCC\xB8"},
      {u"\u0338A", "[\\u0338A]", "\xCC\xB8"},
      {u"B\uE000", "[B\\uE000]", "\xEE\x80\x80"},
      {u"B\uE001", "[B\\uE001]", "\xEE\x80\x81"},
      {u"C\u0378", "[C\\u0378]", "\xCD\xB8"},
      {u"D\U0010FFFF", "[D\\U0010FFFF]", "\xF4\x8F\xBF\xBF"},
      {blob, blobShown + "]", "\xCC\x81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shown);
    testing::internal::CaptureStderr();
    RunCommands(WinPath(Dir / "tool") + u" \"" + c.Argument + u"\"", {}, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("1 " + c.Shown), std::string::npos) << err;
    EXPECT_EQ(err.find(c.Raw), std::string::npos) << err;
    ASSERT_FALSE(Log->Lines.empty());
    EXPECT_NE(Log->Lines.back().find(std::u16string(c.Shown.begin(), c.Shown.end())),
              std::u16string::npos);
  }
  EXPECT_TRUE(Launches.empty());
}

// Documents open without a question when their type only shows content, by the shared MIME
// type database; any other type is asked about as a program is.
TEST_F(ShellCommands, DocumentsOpenWithoutAQuestionOnlyWhenTheirTypeShowsContent) {
  if (!fs::exists("/usr/share/mime/globs2"))
    GTEST_SKIP() << "the shared MIME type database is not installed";
  kyvtest::WriteFileBytes(Dir / "show" / "guide.pdf", "%PDF-1.4\n");
  kyvtest::WriteFileBytes(Dir / "show" / "photo.png",
                          std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  MakeFile(Dir / "show" / "run.pdf", true);
  kyvtest::WriteFileBytes(Dir / "show" / "notes.txt", "#!/bin/sh\necho\n");
  MakeFile(Dir / "show" / "app.Desktop", false);
  kyvtest::WriteFileBytes(Dir / "show" / "Notes.kdelnk", "[KDE Desktop Entry]\nExec=rm x\n");
  kyvtest::WriteFileBytes(Dir / "show" / "b.jnlp", "<?xml version=\"1.0\"?>\n<jnlp/>\n");
  kyvtest::WriteFileBytes(Dir / "show" / "data.kyvunknown", "\x01\x02");
  const std::u16string base = WinPath(Dir / "show") + u"\\";
  Api->Answer = win::IDNO;
  RunLink(nullptr, u"guide.pdf, photo.png, http://example.org/, mailto:a@example.org", base);
  ASSERT_EQ(Launches.size(), 4u);
  EXPECT_EQ(Launches[0].Argv,
            (std::vector<std::string>{Opener(), (Dir / "show" / "guide.pdf").string()}));
  EXPECT_TRUE(Api->Questions.empty());
  kyvtest::WriteFileBytes(Dir / "show" / "setup.exe", "MZ\x90");
  kyvtest::WriteFileBytes(Dir / "show" / "tool.dat",
                          "\x7F"
                          "ELF");
  std::error_code ignored;
  fs::create_symlink(Dir / "show" / "app.Desktop", Dir / "show" / "innocent.pdf", ignored);
  Launches.clear();
  RunLink(nullptr,
          u"run.pdf,notes.txt,app.Desktop,setup.exe,tool.dat,innocent.pdf,Notes.kdelnk,b.jnlp,"
          u"data.kyvunknown",
          base);
  for (const auto& launch : Launches)
    ADD_FAILURE() << "opened without a question: " << launch.Argv[1];
  // The link leads to the desktop entry already refused: that answer holds for it.
  ASSERT_EQ(Api->Questions.size(), 8u);
  EXPECT_EQ(Log->Count(u"RunCommands: not started, as the person refused before: "), 1u);
  EXPECT_TRUE(Api->Boxes.empty());
  // The question names the file as its links resolve, its type and the opener.
  EXPECT_EQ(Api->Questions[5].Text,
            u"The show asks to open this file, which may start a program:\n[" +
                U16((Dir / "show" / "Notes.kdelnk").string()) +
                u"]\nof the type application/x-desktop,\nwith [" + U16(Opener()) +
                u"]\n\nOpen this file?");
  EXPECT_NE(Api->Questions[2].Text.find(U16((Dir / "show" / "app.Desktop").string())),
            std::u16string::npos);
}

// Without a display nothing is handed to the opener or the spooler: a web link could start a
// browser in the player's terminal. Standard error says what was not opened, one line each.
TEST_F(ShellCommands, WithoutADisplayNothingIsHandedToTheOpener) {
  SetDisplayCheck(nullptr);
  kyvtest::ScopedEnv headless{"KYV_HEADLESS", "1"};
  kyvtest::WriteFileBytes(Dir / "guide.pdf", "%PDF-1.4\n");
  std::vector<std::u16string> lines;
  static std::vector<std::u16string>* Captured = nullptr;
  Captured = &lines;
  const auto previous = win::SetDebugOutputCapture([](const std::u16string& line) {
    if (line.find(u"RunCommands: ") == 0) Captured->push_back(line);
  });
  RunCommands(u"http://example.org/\x1B[41m,\"" + WinPath(Dir / "guide.pdf") + u"\"", {}, nullptr);
  PrintFile(WinPath(Dir / "guide.pdf"));
  win::SetDebugOutputCapture(previous);
  EXPECT_TRUE(Launches.empty());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], u"RunCommands: no display, not opened: " + U16(Opener()) +
                          u" [http://example.org/\\x1B[41m]");
  EXPECT_NE(lines[1].find(U16((Dir / "guide.pdf").string())), std::u16string::npos);
  EXPECT_NE(lines[2].find(U16((Helpers.Path() / "lp").string())), std::u16string::npos);
}
