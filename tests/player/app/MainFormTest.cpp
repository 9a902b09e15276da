#include "player/app/MainUnit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controls/StartUp.h"
#include "controls/dialogs/qxFrameInputBox.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/logs/kvLog.h"
#include "core/os/kvScreen.h"
#include "core/os/qxScreenSaverUtils.h"
#include "device3d/StartUp.h"
#include "platform/os/WinPath.h"
#include "platform/window/WinFileDialog.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinUser.h"
#include "player/StartUp.h"
#include "player/viewer/qxKyvShowViewer.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/source/qxKyvSource2.h"
#include "tests/player/app/CommandLineScope.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/ReadOnlyMedium.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/AppFixture.h"
#include "ui/events/qxTimer2.h"
#include "ui/postman/qxAppPostman.h"
#include "ui/styles/qxControlStyles.h"

namespace kyv {
namespace {

std::u16string Win(const std::filesystem::path& p) {
  return win::UnixPathToWin(p.string());
}
std::string Narrow(const std::u16string& s) {
  return std::string(s.begin(), s.end());
}
// A path of the test's (ASCII) folders as messages show it.
std::u16string ShownPath(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// Keeps every line written to the program's log (the slide loader writes from its thread).
class TRecordLog : public TLog {
 public:
  void Write(const std::u16string& text) override {
    std::lock_guard<std::mutex> hold(Lock);
    Lines.push_back(text);
  }
  bool Has(std::u16string_view part) const {
    std::lock_guard<std::mutex> hold(Lock);
    for (const std::u16string& line : Lines)
      if (line.find(part) != std::u16string::npos) return true;
    return false;
  }
  std::vector<std::u16string> Copy() const {
    std::lock_guard<std::mutex> hold(Lock);
    return Lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(Lock);
    Lines.clear();
  }

 private:
  mutable std::mutex Lock;
  std::vector<std::u16string> Lines;
};

TEST(MainFormCommandLine, StartPositionFromSlideOrTime) {
  const struct {
    std::u16string Line;
    std::int32_t Pos;
    bool IsTime;
  } cases[] = {
      {u"p -time 5000", 4999, true},
      {u"p -time 1", 0, true},
      {u"p -slide 3 show.kyvav", 2, false},
      {u"p -slide 0", 0, false},
      {u"p -slide x", 0, false},
      {u"p -slide -4", 0, false},
      {u"p -slide 2 -time 9000", 1, false},
      {u"p -time " + std::u16string(256, u'1'), 0, true},
      {u"p show.kyvav", 0, false},
  };
  for (const auto& c : cases) {
    kyvtest::CommandLineScope line(c.Line);
    bool isTime = !c.IsTime;
    EXPECT_EQ(GetStartPosition(Commands, isTime), c.Pos) << Narrow(c.Line);
    EXPECT_EQ(isTime, c.IsTime) << Narrow(c.Line);
  }
}

TEST(MainFormCommandLine, TokensAndExtensions) {
  kyvtest::CommandLineScope line(u"p -startup /S -slide 3");
  EXPECT_TRUE(IsTokenPresent(u"-startup"));
  EXPECT_TRUE(IsTokenPresent(u"/S"));
  EXPECT_FALSE(IsTokenPresent(u"/s"));
  EXPECT_FALSE(IsTokenPresent(u"-Startup"));
  const struct {
    std::u16string Name;
    std::int32_t High;
    bool Has;
  } cases[] = {
      {u"show.KYVAV", 2, true},  {u"show.kyvav", 1, false}, {u"a.b\\show.Exe", 0, true},
      {u"show.kyshow", 1, true}, {u"show", 2, false},       {u"show.", 2, false},
      {u"show.kyv", 2, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HasShowExtension(c.Name, ShowExtensions.data(), c.High), c.Has) << Narrow(c.Name);
  EXPECT_EQ(BuildShowFilter(), u"Kyv Slideshow|*.kyvav;*.kyshow;*.exe|All Files|*.*");
}

TEST(MainFormCommandLine, ShowPackageByExtensionOrBundle) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "a.exe", "x");
  kyvtest::WriteFileBytes(dir / "b.kyshow", "x");
  kyvtest::WriteFileBytes(dir / "b.exe", "x");
  kyvtest::WriteFileBytes(dir / "c.app/Contents/Resources/slideshow.dat", "x");
  std::filesystem::create_directories(dir / "d.kyvav");
  const struct {
    const char* Name;
    std::string Found;
  } cases[] = {
      {"a.kyvav", "a.exe"},
      {"b.kyvav", "b.kyshow"},
      {"b", "b.kyshow"},
      {"c.kyvav", "c.app/Contents/Resources/slideshow.dat"},
      {"c.app", "c.app/Contents/Resources/slideshow.dat"},
      {"d.kyvav", "d.kyvav"},  // a folder is no package
      {"e.kyvav", "e.kyvav"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindShowPackage(Win(dir / c.Name)), Win(dir / c.Found)) << c.Name;
}

// "filename" names a project file, its folder, or a project present only as its link file.
TEST(MainFormCommandLine, ProjectFileByFolderOrLink) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "a" / "Project.kyv", "x");
  kyvtest::WriteFileBytes(dir / "b" / "Project.kyv.kyvlnk", "item1=real\\Project.kyv\r\n");
  kyvtest::WriteFileBytes(dir / "b" / "real" / "Project.kyv", "x");
  kyvtest::WriteFileBytes(dir / "c" / "Project.kyv.kyvlnk", "item1=mid.kyv\r\n");
  kyvtest::WriteFileBytes(dir / "c" / "mid.kyv.kyvlnk", "item1=last\\Project.kyv\r\n");
  kyvtest::WriteFileBytes(dir / "c" / "last" / "Project.kyv", "x");
  kyvtest::WriteFileBytes(dir / "d" / "Project.kyv.kyvlnk", "item1=gone.kyv\r\n");
  kyvtest::WriteFileBytes(dir / "e" / "Project.kyv.kyvlnk", "item1=x.kyv\r\n");
  kyvtest::WriteFileBytes(dir / "e" / "x.kyv.kyvlnk", "item1=Project.kyv\r\n");
  const struct {
    const char* Name;
    std::string Found;
  } cases[] = {
      {"a", "a/Project.kyv"},
      {"a/Project.kyv", "a/Project.kyv"},
      {"b", "b/real/Project.kyv"},
      {"c", "c/last/Project.kyv"},  // links chain
      {"d", "d/Project.kyv"},       // a link to nothing: the name, which does not open
      {"e", "e/Project.kyv"},       // a cycle ends
      {"none", "none"},
  };
  // Following a link changes nothing in the show's folders, and it follows the same way on a
  // medium that cannot be written.
  const std::set<std::string> before = kyvtest::FolderState(dir.Path());
  for (const bool readOnly : {false, true}) {
    std::optional<kyvtest::ScopedReadOnlyMedium> medium;
    if (readOnly) medium.emplace();
    for (const auto& c : cases)
      EXPECT_EQ(FindProjectFile(Win(dir / c.Name)), Win(dir / c.Found))
          << c.Name << (readOnly ? " (read-only)" : "");
    if (medium) {
      EXPECT_EQ(medium->Refused(), 0);
    }
  }
  EXPECT_EQ(kyvtest::FolderState(dir.Path()), before);
}

// ---- the form on a drawn form, opening shows

void DropQuitMessages() {
  win::MSG msg;
  while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
  }
}

// The window layer's scripted file chooser: ChosenFile, or a cancel when it is empty.
std::u16string ChosenFile;
bool ChooseFile(void*, const win::FileDialogRequest&, std::vector<std::u16string>& paths) {
  if (ChosenFile.empty()) return false;
  paths = {ChosenFile};
  return true;
}

class MainFormTest : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    DropQuitMessages();
    AppFixture::SetUp();
    StartControlsUnits();
    StartDevice3DUnits();
    StartPlayerUnits();
    qxAppPostmanFinalization();
    qxAppPostmanInitialization();
    Log = new TRecordLog;
    SetLog(Log);
    SavedExe = PlayerExeName;
    TRef<TFormServices> s = CreateFrameForm(0, false);
    Services = s;
    Form = static_cast<TMainForm*>(CreateMainForm(Services.Get()));
    ASSERT_NE(Form, nullptr);
  }
  void BeforeFinalize() override {
    if (Form && Form->Viewer && Form->Viewer->Engine) Form->Viewer->SetPause(true);
    App->ProcessMessages();
    Services.Reset();
    CurrentShow.Reset();
    SetCurrentShow(nullptr);
    win::SetFileDialogScript(nullptr, nullptr);
    ChosenFile.clear();
    PlayerExeName = SavedExe;
    RememberedExeName.clear();
    RememberedProjectName.clear();
    FreeMultiTimer();
    qxAppPostmanFinalization();
    ResetLog();
    DropQuitMessages();
  }

  // A package of three 2-second slides with the minor version given.
  std::u16string WritePackage(const std::string& name, int minorVersion,
                              const std::function<void(kyvtest::ShowBuilder&)>& more = {}) {
    kyvtest::ShowBuilder show(320, 180);
    for (int i = 0; i < 3; ++i) show.AddSlide(2000);
    show.Main().Set("minorversion", minorVersion);
    if (more) more(show);
    kyvtest::PackageWriter pack;
    pack.Add("Project.kyv", show.ProjectText(), kyvtest::PackageWriter::Deflated);
    kyvtest::WriteFileBytes(Dir / name, pack.Build());
    return Win(Dir / name);
  }

  // A show that does at its end what repeat says ("opt_repeat") and names a program to run when
  // it closes.
  std::u16string WriteShowNamingAnExitProgram(const std::string& repeat) {
    return WritePackage("show.kyvav", 34, [&](kyvtest::ShowBuilder& b) {
      b.Main()
          .Set("opt_repeat", repeat)
          .Set("opt_runapponexit", 1)
          .Set("opt_runapponexitfn", "other.kyvav");
    });
  }

  kyvtest::TempDir Dir;
  TRecordLog* Log = nullptr;  // the global log holds it
  std::u16string SavedExe;
  TRef<TFormServices> Services;
  TMainForm* Form = nullptr;  // the form's tree holds it
};

// The first token that is no switch is the 3, no show name: the player's own file opens, at the
// third slide.
TEST_F(MainFormTest, ASlideNumberBeforeTheShowOpensThePlayersOwnFile) {
  WritePackage("player.kyvav", 33);
  kyvtest::WriteFileBytes(Dir / "player", "the program");
  WritePackage("show.kyvav", 34);
  PlayerExeName = Win(Dir / "player");
  kyvtest::CommandLineScope line(u"player -slide 3 " + Win(Dir / "show.kyvav"));
  ASSERT_TRUE(Form->Start(u""));
  EXPECT_EQ(Form->CurrentName, PlayerExeName);
  ASSERT_TRUE(CurrentShow);
  EXPECT_EQ(CurrentShow->MinorVersion, 33);
  // Slide 3 starts at 4000; without a transition into it the start moves 1 ms inside it.
  EXPECT_EQ(Form->OpenedAtMs, 4001);
  EXPECT_FALSE(Form->Viewer->Paused);
  EXPECT_EQ(Form->CurrentFolder, Win(Dir.Path()));
}

// Without arguments the player opens its own file: a package beside it with its name first, else
// the show appended to the program.
TEST_F(MainFormTest, WithoutArgumentsThePlayerOpensItsOwnFile) {
  kyvtest::ShowBuilder show(320, 180);
  show.AddSlide(1000);
  show.Main().Set("minorversion", 33).Set("opt_scr_caption", "Appended");
  kyvtest::PackageWriter pack;
  pack.Add("Project.kyv", show.ProjectText(), kyvtest::PackageWriter::Deflated);
  kyvtest::WriteFileBytes(Dir / "player", pack.BuildAppended(std::string(5000, '\x7f')));
  PlayerExeName = Win(Dir / "player");
  kyvtest::CommandLineScope line(u"player -log");
  std::u16string caption;
  ASSERT_TRUE(Form->Start(u""));
  Services->GetCaption(caption);
  EXPECT_EQ(caption, u"Appended");

  WritePackage("player.kyvav", 34,
               [](kyvtest::ShowBuilder& b) { b.Main().Set("opt_scr_caption", "Beside"); });
  ASSERT_TRUE(Form->Start(u""));
  Services->GetCaption(caption);
  EXPECT_EQ(caption, u"Beside");
  EXPECT_EQ(Form->CurrentName, PlayerExeName);
}

TEST_F(MainFormTest, AStartTimeIsOneMillisecondEarly) {
  const std::u16string show = WritePackage("show.kyvav", 34);
  kyvtest::CommandLineScope line(u"player " + show + u" -time 5000");
  ASSERT_TRUE(Form->Start(u""));
  EXPECT_EQ(Form->CurrentName, show);
  EXPECT_EQ(Form->OpenedAtMs, 4999);
}

TEST_F(MainFormTest, AFileThatIsNoPackageWithTheDialogCancelledFailsSilently) {
  kyvtest::WriteFileBytes(Dir / "bad.kyvav", std::string(4096, 'z'));
  kyvtest::CommandLineScope line(u"player " + Win(Dir / "bad.kyvav"));
  win::SetFileDialogScript(&ChooseFile, nullptr);
  EXPECT_FALSE(Form->Start(u""));
  EXPECT_FALSE(CurrentShow);
  EXPECT_FALSE(Log->Has(u"Message box"));
  EXPECT_EQ(win::TakeFileDialogRequests().size(), 1u);
  // A chosen file that fails too is reported, naming it.
  ChosenFile = Win(Dir / "bad.kyvav");
  EXPECT_FALSE(Form->Start(u""));
  EXPECT_TRUE(Log->Has(u"Message box \"" + ProgramErrorCaption() + u"\" (Ok): Can`t Load Show\n\"" +
                       ShownPath((Dir / "bad.kyvav").string()) + u"\" - answered 0"));
  // A chosen file that opens is played.
  ChosenFile = WritePackage("good.kyvav", 33);
  EXPECT_TRUE(Form->Start(u""));
  EXPECT_EQ(Form->CurrentName, ChosenFile);
}

// A start that opens nothing, where no file chooser can be shown, is reported: the file as
// given, in the form a person typed it on Linux (a name from the root as such, not under the
// working directory), once, or with the name that was tried in its place; a file that is not
// there as not found; control characters of a name escaped; and a start token passed over for
// the player's own file as no show file, without the player's own file.
TEST_F(MainFormTest, AFailedStartIsReportedNamingTheFile) {
  kyvtest::WriteFileBytes(Dir / "bad.kyvav", std::string(4096, 'z'));
  kyvtest::WriteFileBytes(Dir / "other.exe", std::string(4096, 'z'));
  kyvtest::WriteFileBytes(Dir / "Project.kyv", "[Main]\r\n");
  const std::u16string bad = Win(Dir / "bad.kyvav");
  const std::u16string project = Win(Dir / "Project.kyv");
  const std::u16string shownBad = ShownPath((Dir / "bad.kyvav").string());
  const std::u16string shownProject = ShownPath((Dir / "Project.kyv").string());
  PlayerExeName = Win(Dir / "player");
  const struct {
    std::u16string Line, Box;
  } cases[] = {
      {u"player " + bad, u"(Ok): Can`t Load Show\n\"" + shownBad + u"\" - answered 0"},
      {u"player " + Win(Dir / "other.kyvav"),
       u"(Ok): Can`t Load Show\n\"" + ShownPath((Dir / "other.kyvav").string()) + u"\" or \"" +
           ShownPath((Dir / "other.exe").string()) + u"\" - answered 0"},
      {u"player " + project,
       u"(Ok): \"" + shownProject + u"\"" + std::u16string(NotAShowFileMessage) + u" - answered 0"},
      {u"player " + Win(Dir.Path()), u"(Ok): \"" + ShownPath(Dir.Path().string()) + u"\"" +
                                         std::u16string(NotAShowFileMessage) + u" - answered 0"},
      {u"player /nowhere/x.kyvav", u"(Ok): Can`t Load Show\n\"/nowhere/x.kyvav\" not found"},
      // A name that would retitle the terminal and ring its bell.
      {u"player \"/nowhere/\x1B]0;X\a.kyvav\"",
       u"(Ok): Can`t Load Show\n\"/nowhere/\\x1B]0;X\\x07.kyvav\" not found - answered 0"},
      {u"player -filename /nowhere/x.kyv",
       u"(Ok): Can`t Load .kyv File\n\"/nowhere/x.kyv\" not found - answered 0"},
      // Repeated separators mean one on Linux, also at the start (no network share).
      {u"player -filename //nowhere//x.kyv",
       u"(Ok): Can`t Load .kyv File\n\"/nowhere/x.kyv\" not found - answered 0"},
  };
  for (const auto& c : cases) {
    Log->Clear();
    kyvtest::CommandLineScope line(c.Line);
    EXPECT_FALSE(Form->Start(u"")) << Narrow(c.Line);
    EXPECT_TRUE(Log->Has(u"Message box \"" + ProgramErrorCaption() + u"\" " + c.Box))
        << Narrow(c.Line);
    for (const std::u16string& logged : Log->Copy())
      if (logged.starts_with(u"Message box")) {
        EXPECT_EQ(logged.find(u"Z:"), logged.npos) << Narrow(logged);
        EXPECT_EQ(logged.find(u'\x1B'), logged.npos) << Narrow(logged);
      }
  }
}

// A package whose project entry does not decode (a storage method the player does not know, a
// cipher with another key, a first entry of the name that is no project, which a second one
// that is does not replace) is damaged, and the message names it; it is no show of an unknown
// version.
TEST_F(MainFormTest, AnUndecodableProjectEntryIsReportedAsDamaged) {
  kyvtest::ShowBuilder show(320, 180);
  show.AddSlide(1000);
  show.Main().Set("minorversion", 34);
  const std::string text = show.ProjectText();
  const std::string hidden = kyvtest::XorWithKey(text, kyvtest::PackageWriter::DefaultKey);
  const struct {
    const char* Name;
    std::function<void(kyvtest::PackageWriter&)> Fill;
  } cases[] = {
      {"method7.kyvav", [&](kyvtest::PackageWriter& p) { p.Add("Project.kyv", hidden, 7); }},
      {"otherkey.kyvav",
       [&](kyvtest::PackageWriter& p) {
         p.Key = "0123456789ABCDEF0123456789ABCDEF";
         p.Add("Project.kyv", text, kyvtest::PackageWriter::Enciphered);
       }},
      {"twice.kyvav",
       [&](kyvtest::PackageWriter& p) {
         p.Add("Project.kyv", hidden, kyvtest::PackageWriter::Stored);
         p.Add("Project.kyv", text, kyvtest::PackageWriter::Deflated);
       }},
  };
  for (const auto& c : cases) {
    Log->Clear();
    kyvtest::PackageWriter pack;
    c.Fill(pack);
    kyvtest::WriteFileBytes(Dir / c.Name, pack.Build());
    EXPECT_FALSE(Form->OpenShowFile(Win(Dir / c.Name), true, 0, false, true)) << c.Name;
    EXPECT_TRUE(Log->Has(u"(Ok): Slide-show File Damaged\n\"" + ShownPath((Dir / c.Name).string()) +
                         u"\" - answered 0"))
        << c.Name;
    EXPECT_FALSE(Log->Has(u"out of date")) << c.Name;
    EXPECT_FALSE(CurrentShow) << c.Name;
  }
}

// A show with nothing to play is refused like a project without "Main", naming the file and the
// reason: played, it would stand still or end at once, and repeated it would spin.
TEST_F(MainFormTest, AShowWithNothingToPlayIsRefused) {
  const struct {
    const char* Name;
    std::string Project;  // empty: the show below with the changes of Change
    std::function<void(kyvtest::ShowBuilder&)> Change;
    std::u16string Reason;
  } cases[] = {
      {"nomain",
       "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n",
       {},
       u"The project has no Main section"},
      {"main", "[Main]\r\n", {}, u"The show has no slides"},
      {"notimes",
       "[Main]\r\nminorversion=34\r\nopt_repeat=repeat\r\n",
       {},
       u"The show has no slides"},
      {"count0", "", [](kyvtest::ShowBuilder& b) { b.Times().Set("opt_slidescount", 0); },
       u"The show has no slides"},
      {"countm1", "", [](kyvtest::ShowBuilder& b) { b.Times().Set("opt_slidescount", -1); },
       u"The show has no slides"},
      {"countnan", "", [](kyvtest::ShowBuilder& b) { b.Times().Set("opt_slidescount", "NaN"); },
       u"The show has no slides"},
      {"zerorepeat", "",
       [](kyvtest::ShowBuilder& b) {
         b.Main().Set("opt_repeat", "repeat");
         b.Times().Set("opt_synchpos1", 0).Set("opt_synchpos2", 0);
       },
       u"The show's slides all end at 0 ms"},
      {"zeroclose", "",
       [](kyvtest::ShowBuilder& b) {
         b.Main().Set("opt_repeat", "close");
         b.Times().Set("opt_synchpos1", 0).Set("opt_synchpos2", 0);
       },
       u"The show's slides all end at 0 ms"},
  };
  for (const auto& c : cases) {
    Log->Clear();
    std::filesystem::path project = Dir / c.Name / "Project.kyv";
    if (!c.Project.empty()) {
      kyvtest::WriteFileBytes(project, c.Project);
    } else {
      kyvtest::ShowBuilder show(320, 180);
      show.AddSlide(1000);
      show.AddSlide(1000);
      c.Change(show);
      project = show.Write(Dir / c.Name);
    }
    EXPECT_FALSE(Form->OpenShowFile(Win(project), false, 0, false, true)) << c.Name;
    EXPECT_TRUE(Log->Has(u"(Ok): Can`t Load .kyv File\n\"" + ShownPath(project.string()) + u"\"\n" +
                         c.Reason + u" - answered 0"))
        << c.Name;
    EXPECT_FALSE(CurrentShow) << c.Name;
  }
  // The same of a package.
  Log->Clear();
  const std::u16string loop = WritePackage("loop.kyvav", 34, [](kyvtest::ShowBuilder& b) {
    b.Main().Set("opt_repeat", "repeat");
    b.Times().Set("opt_synchpos1", 0).Set("opt_synchpos2", 0).Set("opt_synchpos3", 0);
  });
  EXPECT_FALSE(Form->OpenShowFile(loop, true, 0, false, true));
  EXPECT_TRUE(Log->Has(u"(Ok): Can`t Load Show\n\"" + ShownPath((Dir / "loop.kyvav").string()) +
                       u"\"\nThe show's slides all end at 0 ms - answered 0"));
  EXPECT_FALSE(CurrentShow);
}

TEST_F(MainFormTest, PackagesOfAnotherMinorVersionAreRefused) {
  const struct {
    int Minor;
    std::u16string Box, Answer;
  } cases[] = {
      {32, u"\"KYV Player\" (Close): This show file is out of date", u" - answered 0"},
      {-1, u"\"KYV Player\" (Close): This show file is out of date", u" - answered 0"},
      {35, u"\"KYV Player\" (Download new KYV Player, Close): KYV Player is out of date",
       u" - answered 1"},
  };
  for (const auto& c : cases) {
    Log->Clear();
    const std::u16string show = WritePackage("v.kyvav", c.Minor, [&](kyvtest::ShowBuilder& b) {
      if (c.Minor < 0) b.Main().Unset("minorversion");
    });
    EXPECT_FALSE(Form->OpenShowFile(show, true, 0, false, true)) << c.Minor;
    EXPECT_TRUE(Log->Has(c.Box)) << c.Minor;
    EXPECT_TRUE(Log->Has(c.Answer)) << c.Minor;  // Escape: Close, no download page opens
    EXPECT_FALSE(CurrentShow);
  }
}

TEST_F(MainFormTest, ProjectsOnDiskHaveNoVersionGateButBrokenTimesFail) {
  kyvtest::ShowBuilder good(320, 180);
  good.AddSlide(1000);
  good.Main().Set("minorversion", 20).Set("opt_scr_caption", "Holiday");
  const std::filesystem::path goodProject = good.Write(Dir / "good");
  kyvtest::CommandLineScope line(u"player -filename " + Win(goodProject));
  ASSERT_TRUE(Form->Start(u""));
  EXPECT_TRUE(Form->ProjectMode);
  std::u16string caption;
  Services->GetCaption(caption);
  EXPECT_EQ(caption, u"Holiday");

  kyvtest::ShowBuilder broken(320, 180);
  broken.AddSlide(2000);
  broken.AddSlide(2000);
  broken.Times().Set("opt_synchpos2", 1000);  // before the end of slide 1
  const std::filesystem::path brokenProject = broken.Write(Dir / "broken");
  EXPECT_FALSE(Form->OpenShowFile(Win(brokenProject), false, 0, false, false));
  EXPECT_TRUE(Log->Has(u"Can`t Load .kyv File"));
  EXPECT_FALSE(Form->OpenShowFile(Win(Dir / "missing" / "Project.kyv"), false, 0, false, false));
}

// A project marked as UTF-8 whose bytes are not UTF-8 is refused, and the box says why.
TEST_F(MainFormTest, AProjectThatIsNotUTF8IsRefusedSayingWhy) {
  kyvtest::ShowBuilder show(320, 180);
  show.AddSlide(1000);
  const std::filesystem::path project = Dir / "notutf8" / "Project.kyv";
  std::filesystem::create_directories(project.parent_path());
  // Marked as UTF-8; a picture name in the file map is not.
  kyvtest::WriteFileBytes(project,
                          show.ProjectText() + "[FileMap]\r\n;\"a\xFF.jpg\"=\"b.jpg\"\r\n");
  EXPECT_FALSE(Form->OpenShowFile(Win(project), false, 0, false, false));
  std::string lines;
  for (const std::u16string& line : Log->Copy()) lines += Narrow(line) + "\n";
  EXPECT_TRUE(Log->Has(u"Can`t Load .kyv File\n\"" + ShownPath(project.string()) + u"\"\n" +
                       std::u16string(ProjectNotUTF8Message)))
      << lines;
  EXPECT_FALSE(CurrentShow);
}

TEST_F(MainFormTest, APasswordShowIsRefused) {
  const std::u16string show =
      WritePackage("p.kyvav", 34, [](kyvtest::ShowBuilder& b) { b.Main().Set("opt_usepass", 1); });
  // Headless, nobody answers the prompt: refused.
  EXPECT_FALSE(Form->OpenShowFile(show, true, 0, false, true));
  EXPECT_TRUE(Log->Has(u"password"));
  EXPECT_FALSE(CurrentShow);
}

TEST_F(MainFormTest, APasswordShowOpensOnlyWithItsPassword) {
  const std::u16string show = WritePackage("q.kyvav", 34, [](kyvtest::ShowBuilder& b) {
    b.Main().Set("opt_usepass", 1).Set("opt_pass", "Sesame");
  });
  struct Reply {
    std::u16string Text, Prompt;
  } reply;
  SetInputBoxScript(
      [](void* data, const TInputBoxRequest& request, std::u16string& answer) {
        auto* r = static_cast<Reply*>(data);
        r->Prompt = request.Prompt;
        answer = r->Text;
        return 1;
      },
      &reply);
  reply.Text = u"SESAME";
  EXPECT_FALSE(Form->OpenShowFile(show, true, 0, false, true));
  EXPECT_EQ(reply.Prompt, u"Enter password:");
  EXPECT_FALSE(CurrentShow);
  reply.Text = u"Sesame";
  EXPECT_TRUE(Form->OpenShowFile(show, true, 0, false, true));
  SetInputBoxScript(nullptr, nullptr);
  for (const std::u16string& line : Log->Copy()) EXPECT_EQ(line.find(u"esame"), line.npos);
}

TEST_F(MainFormTest, SlideTimesOfTheCurrentShow) {
  const std::u16string show = WritePackage(
      "show.kyvav", 34, [](kyvtest::ShowBuilder& b) { b.Main().Set("opt_repeat", "close"); });
  ASSERT_TRUE(Form->OpenShowFile(show, true, 0, false, true));
  // Slides at 0, 2000 and 4000, no transitions.
  EXPECT_EQ(Form->SlideStartTime(-3), 1);
  EXPECT_EQ(Form->SlideStartTime(1), 2001);
  EXPECT_TRUE(Form->IsEndOfShow(3));
  EXPECT_EQ(Form->SlideStartTime(3), 6000);
  EXPECT_EQ(Form->NextSlideTime(500, false), 2001);
  EXPECT_EQ(Form->NextSlideTime(4500, false), 6000);  // the end of the show
  EXPECT_EQ(Form->NextSlideTime(500, true), 2001);
  // "Previous" from inside a slide goes to the start of the one before.
  EXPECT_EQ(Form->PrevSlideTime(4800), 2000);
  EXPECT_EQ(Form->PrevSlideTime(6000), 4000);
  EXPECT_EQ(Form->PrevSlideTime(2300), 0);
  // Slides of late passes start past the 32-bit range: their times hold at its end.
  EXPECT_EQ(Form->SlideStartTime(2147483646), 2147483647);
  const std::u16string loop = WritePackage(
      "loop.kyvav", 34, [](kyvtest::ShowBuilder& b) { b.Main().Set("opt_repeat", "repeat"); });
  ASSERT_TRUE(Form->OpenShowFile(loop, true, 0, false, true));
  EXPECT_EQ(Form->SlideStartTime(2147483646), 2147483647);
  EXPECT_EQ(Form->NextSlideTime(2147483000, true), 2147483647);
  EXPECT_EQ(Form->NextSlideTime(2147483647, false), 2147483647);
}

TEST_F(MainFormTest, CursorHidingFollowsTheShow) {
  ASSERT_TRUE(Form->MouseMonitor);
  const struct {
    int Rule, Interval;
    std::int32_t Delay;
    bool Hidden;
  } cases[] = {{0, 5, 0, false}, {1, 5, 0, true}, {2, 5, 5000, true}, {3, 5, 0, false}};
  for (const auto& c : cases) {
    const std::u16string show = WritePackage("c.kyvav", 34, [&](kyvtest::ShowBuilder& b) {
      b.Main().Set("opt_hidecursor", c.Rule).Set("opt_hc2_hideinterval", c.Interval);
    });
    ASSERT_TRUE(Form->OpenShowFile(show, true, 0, false, true)) << c.Rule;
    EXPECT_EQ(Form->MouseMonitor->HideDelay, c.Delay) << c.Rule;
    EXPECT_EQ(Form->MouseMonitor->Hidden, c.Hidden) << c.Rule;
  }
}

// The pointer takes its hidden or shown shape where it is, without waiting for another mouse
// message: the monitor hides it after the idle delay while the mouse rests, and a move of more
// than 4 pixels shows it at once.
TEST_F(MainFormTest, TheCursorHidesWhereItRestsAndAMoveShowsItAtOnce) {
  // The delay passing is played by the test (SetHidden); a delay far longer than the test keeps
  // the monitor's own poll from hiding the pointer between a move and its check on a slow run.
  const std::u16string show = WritePackage("h.kyvav", 34, [](kyvtest::ShowBuilder& b) {
    b.Main().Set("opt_hidecursor", 2).Set("opt_hc2_hideinterval", 600);
  });
  Services->SetWindowRect({100, 100, 420, 280});
  Services->Show();
  ASSERT_TRUE(Form->OpenShowFile(show, true, 0, false, true));
  const win::HWND window = Services->WindowHandle();
  ASSERT_NE(window, nullptr);
  win::InjectMouseMove(window, 100, 80);  // far from where the show hid it: shown
  App->ProcessMessages();
  ASSERT_FALSE(Form->MouseMonitor->Hidden);
  EXPECT_NE(win::GetCursor(), nullptr);
  Form->MouseMonitor->SetHidden(true);  // what the poll does once the delay has passed
  EXPECT_EQ(win::GetCursor(), nullptr);
  win::InjectMouseMove(window, 103, 80);  // jitter
  App->ProcessMessages();
  EXPECT_EQ(win::GetCursor(), nullptr);
  win::InjectMouseMove(window, 110, 80);
  App->ProcessMessages();
  ASSERT_FALSE(Form->MouseMonitor->Hidden);
  EXPECT_NE(win::GetCursor(), nullptr);
}

TEST_F(MainFormTest, LosingActivationPausesUnlessTheShowSaysOtherwise) {
  for (bool pauseWhenInactive : {true, false}) {
    const std::u16string show = WritePackage("a.kyvav", 34, [&](kyvtest::ShowBuilder& b) {
      b.Main().Set("opt_pausewheninactive", pauseWhenInactive);
    });
    ASSERT_TRUE(Form->OpenShowFile(show, true, 0, false, true));
    Form->Viewer->SetPause(false);
    Form->OnActivate(nullptr, false);
    EXPECT_EQ(Form->Viewer->Paused, pauseWhenInactive);
    Form->OnActivate(nullptr, true);
    EXPECT_FALSE(Form->Viewer->Paused);
    // A show paused before it lost activation stays paused when it comes back.
    Form->Viewer->SetPause(true);
    Form->OnActivate(nullptr, false);
    Form->OnActivate(nullptr, true);
    EXPECT_TRUE(Form->Viewer->Paused);
  }
}

std::u16string ScreenSaverProgram() {
  return u"Z:\\bin\\player.scr";
}

// A screen-saver run ("/s" and the player's file named ".scr") marks the screen saver as running
// and is refused while one runs; other runs keep the display awake instead.
TEST_F(MainFormTest, AScreenSaverRunMarksTheScreenSaver) {
  const std::u16string show = WritePackage("s.kyvav", 34);
  TRef<TScreenSaverUtils> saver = GetScreenSaverUtils();
  saver->ClearRunning();
  GetScreen()->SetKeepAwake(false);
  const TProgramNameFunc savedName = SourceProgramName;
  SourceProgramName = &ScreenSaverProgram;
  {
    kyvtest::CommandLineScope line(u"player.scr /s");
    ASSERT_TRUE(Form->OpenShowFile(show, true, 0, false, true));
    EXPECT_TRUE(saver->ClearRunning());
    saver->SetRunning();
    CurrentShow.Reset();
    EXPECT_FALSE(Form->OpenShowFile(show, true, 0, false, true));
    EXPECT_FALSE(CurrentShow);
    saver->ClearRunning();
    EXPECT_FALSE(GetScreen()->KeepAwake);
  }
  SourceProgramName = savedName;
  kyvtest::CommandLineScope line(u"player /s");
  ASSERT_TRUE(Form->OpenShowFile(show, true, 0, false, true));
  EXPECT_FALSE(saver->ClearRunning());
  EXPECT_TRUE(GetScreen()->KeepAwake);
  GetScreen()->SetKeepAwake(false);
}

// Only a close that the show asks for at its end runs what the show names for the exit; the
// window's own close ends the program at once.
TEST_F(MainFormTest, ClosingEndsTheProgram) {
  const std::u16string show = WriteShowNamingAnExitProgram("close");
  ASSERT_TRUE(Form->OpenShowFile(show, true, 0, false, true));
  EXPECT_TRUE(Form->CloseQuery(Services.Get()));
  EXPECT_FALSE(Log->Has(u"Action 10"));
  EXPECT_TRUE(App->TerminateCalled());
  EXPECT_TRUE(Form->Viewer->Paused);
}

TEST_F(MainFormTest, TheShowsEndCloseRunsTheExitProgram) {
  const std::u16string show = WriteShowNamingAnExitProgram("close");
  ASSERT_TRUE(Form->OpenShowFile(show, true, 0, false, true));
  Form->OnPosition(nullptr, 6000, true);
  App->ProcessMessages();  // the close the end asked for
  EXPECT_TRUE(Log->Has(u"Action 10"));
  EXPECT_TRUE(App->TerminateCalled());
}

// In a window a show that stops at its end stays until the person closes it; headless nobody
// can, so it ends as a show that closes at its end does, running what it names for the exit.
TEST_F(MainFormTest, HeadlessAShowThatStopsAtItsEndEndsAsAtAClose) {
  const std::u16string show = WriteShowNamingAnExitProgram("stop");
  ASSERT_TRUE(Form->OpenShowFile(show, true, 0, false, true));
  Form->OnPosition(nullptr, 3000, false);
  App->ProcessMessages();
  EXPECT_FALSE(App->TerminateCalled());
  Form->OnPosition(nullptr, 6000, true);
  App->ProcessMessages();
  const bool headless = win::WindowLayerHeadless();
  EXPECT_EQ(App->TerminateCalled(), headless);
  EXPECT_EQ(Log->Has(u"Action 10"), headless);
}

// The whole program, each start in a process of its own.
TEST(PlayerProgram, AStartThatOpensNoShowEndsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "bad.kyvav", std::string(4096, 'z'));
  const std::u16string bad = Win(dir / "bad.kyvav");
  // The player's own file (this test program) is no package either.
  for (const std::u16string& args : {u" " + bad, std::u16string()}) {
    EXPECT_EXIT(
        {
          static kyvtest::CommandLineScope line(u"player -log" + args);
          PlayerMainBlock();
        },
        ::testing::ExitedWithCode(1), "DragDrop FN: (.|\n)*Init Finish");
  }
  // Without a log, without a file chooser and without a display the error still reaches
  // standard error, naming the file.
  EXPECT_EXIT(
      {
        static kyvtest::CommandLineScope line(u"player " + bad);
        PlayerMainBlock();
      },
      ::testing::ExitedWithCode(1), "Error: Can`t Load Show\n\"/.*bad\\.kyvav\"\n");
  // A project with nothing to play ends the same way, at once, naming the file; the alarm bounds
  // a run that would go on.
  kyvtest::WriteFileBytes(dir / "empty" / "Project.kyv", "[Main]\r\n");
  EXPECT_EXIT(
      {
        static kyvtest::CommandLineScope line(u"player -filename " + Win(dir / "empty"));
        alarm(60);
        PlayerMainBlock();
      },
      ::testing::ExitedWithCode(1),
      "Error: Can`t Load \\.kyv File\n\"/.*empty/Project\\.kyv\"\nThe show has no slides");
}

}  // namespace
}  // namespace kyv
