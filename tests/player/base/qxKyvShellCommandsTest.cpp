#include "player/base/qxKyvShellCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "core/base/TRef.h"
#include "core/os/winWndAPI.h"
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
    return Answer;
  }
  std::vector<Box> Boxes, Questions;
  std::int32_t Answer = win::IDYES;
};

std::u16string WinPath(const fs::path& p) {
  return win::UnixPathToWin(p.string());
}

void MakeFile(const fs::path& p, bool executable) {
  kyvtest::WriteFileBytes(p, "data");
  chmod(p.c_str(), executable ? 0755 : 0644);
}

// Every launch recorded, nothing started; a PATH that finds no program of the tests.
class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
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
    ForgetRunAnswers();
  }
  bool Topmost() const {
    return (win::GetWindowLongPtrW(Window, win::GWL_EXSTYLE) & win::WS_EX_TOPMOST) != 0;
  }
  std::vector<std::string> Argv0() const {
    std::vector<std::string> out;
    for (const auto& r : Launches) out.push_back(r.Argv.empty() ? "" : r.Argv[0]);
    return out;
  }

  kyvtest::TempDir Dir;
  kyvtest::ScopedEnv Path{"PATH", "/nonexistent-kyv-path"};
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
  EXPECT_EQ(Launches[0].Argv, (std::vector<std::string>{"xdg-open", "http://example.org/?a=1;b"}));
  EXPECT_EQ(Launches[1].Argv, (std::vector<std::string>{"xdg-open", "mailto:x@example.org"}));
  // A quoted parameter stays one argument among the others.
  EXPECT_EQ(Launches[2].Argv, (std::vector<std::string>{(Dir / "tool").string(), "-a", "b c"}));
  EXPECT_TRUE(Api->Boxes.empty());
  // The program asked first, the links did not.
  ASSERT_EQ(Api->Questions.size(), 1u);
}

// A program or document that is not where the text says is looked for by its file name in the
// base folder, then joined to the base folder; nowhere else.
TEST_F(ShellCommands, MissingProgramsAreRetriedInTheBaseFolder) {
  MakeFile(Dir / "base" / "tool.exe", true);
  MakeFile(Dir / "base" / "readme.txt", false);
  MakeFile(Dir / "base" / "sub" / "inner", true);
  const std::u16string base = WinPath(Dir / "base") + u"\\";
  RunCommands(u"C:\\Apps\\tool.exe,\"C:\\Docs\\readme.txt\",sub\\inner", base, nullptr);
  ASSERT_EQ(Launches.size(), 3u);
  EXPECT_EQ(Launches[0].Argv, std::vector<std::string>{(Dir / "base" / "tool.exe").string()});
  EXPECT_EQ(Launches[0].Folder, (Dir / "base").string());
  EXPECT_EQ(Launches[1].Argv,
            (std::vector<std::string>{"xdg-open", (Dir / "base" / "readme.txt").string()}));
  EXPECT_EQ(Launches[2].Argv, std::vector<std::string>{(Dir / "base" / "sub" / "inner").string()});

  // Without a base folder nothing is looked for elsewhere.
  Launches.clear();
  OpenLink(u"tool.exe");
  RunCommands(u"C:\\Apps\\tool.exe", {}, nullptr);
  EXPECT_TRUE(Launches.empty());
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
  EXPECT_EQ(Launches[0].Argv, (std::vector<std::string>{"lp", (Dir / "slide.bmp").string()}));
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
      RunLink(nullptr, command, showFolder);
      EXPECT_TRUE(Launches.empty()) << shown;
      EXPECT_EQ(kyvtest::ReadFileBytes(victim), "precious") << shown;
      EXPECT_FALSE(fs::exists(other)) << shown;
      if (c.Expected != Way::Either) {
        EXPECT_EQ(Api->Boxes.size(), c.Expected == Way::Refused ? 1u : 0u) << shown;
        EXPECT_EQ(Api->Questions.size(), c.Expected == Way::Asked ? 1u : 0u) << shown;
      }
    }
  }
  // Whatever a real start would have done, it had time to do it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(kyvtest::ReadFileBytes(victim), "precious");
}

// The person's answer: a program starts only after a yes, and the answer holds for the command
// text; a no, the default and the answer of a box that nobody can see, starts nothing.
TEST_F(ShellCommands, AProgramStartsOnlyWhenThePersonAgrees) {
  win::SetLauncher({});
  const fs::path mark = Dir / "MARK";
  kyvtest::ScopedEnv onPath{"PATH", "/usr/bin:/bin"};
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
  EXPECT_NE(question.Text.find(touch), std::u16string::npos);
  EXPECT_EQ(question.Type, win::MB_YESNO | win::MB_ICONQUESTION | win::MB_DEFBUTTON2);
  // The no holds: the same text is neither asked about again nor started.
  Api->Answer = win::IDYES;
  RunCommands(touch, {}, nullptr);
  EXPECT_EQ(Api->Questions.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(mark));

  ForgetRunAnswers();
  RunCommands(touch, {}, nullptr);
  EXPECT_EQ(Api->Questions.size(), 2u);
  EXPECT_TRUE(waitForMark());
  // The yes holds too.
  fs::remove(mark);
  RunCommands(touch, {}, nullptr);
  EXPECT_EQ(Api->Questions.size(), 2u);
  EXPECT_TRUE(waitForMark());

  // The question shows control characters written out, never as they are.
  Api->Answer = win::IDNO;
  RunCommands(u"touch \x1B]0;x\x07\u202E", {}, nullptr);
  ASSERT_EQ(Api->Questions.size(), 3u);
  EXPECT_NE(Api->Questions[2].Text.find(u"touch \\x1B]0;x\\x07\\u202E"), std::u16string::npos);
  EXPECT_EQ(Api->Questions[2].Text.find(u'\x1B'), std::u16string::npos);

  // A long command is shown in short lines, all of it: whether it fits the screen is the box's
  // to judge.
  const std::u16string padded = u"touch " + std::u16string(300, u' ') + u"notes";
  RunCommands(padded, {}, nullptr);
  RunCommands(u"touch " + std::u16string(5000, u'B'), {}, nullptr);
  ASSERT_EQ(Api->Questions.size(), 5u);
  const std::pair<std::size_t, std::u16string> shown[] = {
      {3, padded}, {4, u"touch " + std::u16string(5000, u'B')}};
  for (const auto& [index, command] : shown) {
    const std::u16string& asked = Api->Questions[index].Text;
    std::size_t longest = 0;
    std::u16string joined;
    for (std::size_t at = 0; at <= asked.size();) {
      const std::size_t end = std::min(asked.find(u'\n', at), asked.size());
      longest = std::max(longest, end - at);
      joined.append(asked, at, end - at);
      at = end + 1;
    }
    EXPECT_LE(longest, 80u);
    EXPECT_NE(joined.find(command), std::u16string::npos) << index;
  }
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
  const std::u16string hidden = touch + std::u16string(1800, u' ') + U16((Dir / "HIDDEN").string());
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

// Without a display nobody can answer: the player's own box layer answers no.
TEST_F(ShellCommands, WithoutADisplayNoProgramStarts) {
  kyvtest::ScopedEnv headless{"KYV_HEADLESS", "1"};
  SetWndAPI(nullptr);
  SetStartQuestion({});
  MakeFile(Dir / "tool", true);
  testing::internal::CaptureStderr();
  RunCommands(WinPath(Dir / "tool") + u" x", {}, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Launches.empty());
  EXPECT_NE(err.find("Start this program?"), std::string::npos) << err;
  EXPECT_NE(err.find("answered No"), std::string::npos) << err;
}

// Documents open without a question, unless opening them would run them.
TEST_F(ShellCommands, DocumentsOpenWithoutAQuestionUnlessTheyWouldRun) {
  MakeFile(Dir / "show" / "guide.pdf", false);
  MakeFile(Dir / "show" / "run.pdf", true);
  kyvtest::WriteFileBytes(Dir / "show" / "notes.txt", "#!/bin/sh\necho\n");
  MakeFile(Dir / "show" / "app.Desktop", false);
  const std::u16string base = WinPath(Dir / "show") + u"\\";
  Api->Answer = win::IDNO;
  RunLink(nullptr, u"guide.pdf, http://example.org/, mailto:a@example.org", base);
  ASSERT_EQ(Launches.size(), 3u);
  EXPECT_EQ(Launches[0].Argv,
            (std::vector<std::string>{"xdg-open", (Dir / "show" / "guide.pdf").string()}));
  EXPECT_TRUE(Api->Questions.empty());
  kyvtest::WriteFileBytes(Dir / "show" / "setup.exe", "MZ\x90");
  kyvtest::WriteFileBytes(Dir / "show" / "tool.dat",
                          "\x7F"
                          "ELF");
  std::error_code ignored;
  fs::create_symlink(Dir / "show" / "app.Desktop", Dir / "show" / "innocent.pdf", ignored);
  Launches.clear();
  RunLink(nullptr, u"run.pdf,notes.txt,app.Desktop,setup.exe,tool.dat,innocent.pdf", base);
  EXPECT_TRUE(Launches.empty());
  EXPECT_EQ(Api->Questions.size(), 6u);
  EXPECT_TRUE(Api->Boxes.empty());
}
