#include "player/app/qxMainFormActions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controls/StartUp.h"
#include "controls/dialogs/qxFrameMessageBox.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/base/TickTimer.h"
#include "core/base/kvRunTime.h"
#include "core/logs/kvLog.h"
#include "core/text/qxUTF8.h"
#include "device3d/StartUp.h"
#include "platform/os/WinPath.h"
#include "platform/os/WinShell.h"
#include "platform/window/WinInput.h"
#include "player/StartUp.h"
#include "player/base/qxKyvActionCodes.h"
#include "player/base/qxKyvShellCommands.h"
#include "player/base/qxKyvStartQuestion.h"
#include "player/viewer/qxKyvShowViewer.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/pipeline/qxKyvSlideLoader2.h"
#include "tests/player/app/CommandLineScope.h"
#include "tests/player/engine/OverlayShow.h"
#include "tests/support/FixtureSlide.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/AppFixture.h"
#include "ui/events/qxTimer2.h"
#include "ui/frames/qxDrawFrameUtils.h"
#include "ui/postman/qxAppPostman.h"

namespace kyv {
namespace {

std::u16string ActionsWin(const std::filesystem::path& p) {
  return win::UnixPathToWin(p.string());
}

// ---- pieces without a form

TEST(PlayerActions, UrlPrefixes) {
  const std::vector<std::u16string> web = {u"http://", u"https://"};
  const struct {
    std::vector<std::u16string> Schemes;
    std::u16string Text, Result;
  } cases[] = {
      {web, u"example.org", u"http://example.org"},
      {web, u"HTTP://Example.org", u"HTTP://Example.org"},
      {web, u"https://example.org/a", u"https://example.org/a"},
      {web, u"http:/x", u"http://http:/x"},
      {web, u"", u"http://"},
      {{u"mailto:"}, u"ann@example.org", u"mailto:ann@example.org"},
      {{u"mailto:"}, u"MailTo:ann@example.org", u"MailTo:ann@example.org"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EnsureUrlPrefix(c.Schemes, c.Text), c.Result)
        << std::string(c.Text.begin(), c.Text.end());
  EXPECT_EQ(ProductVersionText(), u"KYV Player 11.0 Beta 3");
}

// The run-stack entry is read back as a command line: a name with a double quote in it would
// bring switches of its own, so it gets none.
TEST(PlayerActions, RunStackEntries) {
  EXPECT_EQ(RunStackURI(u"Z:\\shows\\a b.kyvav", 3), u"\"Z:\\shows\\a b.kyvav\" -slide 3");
  EXPECT_EQ(RunStackURI(u"Z:\\shows\\x\" -filename \"evil", 1), u"");
}

TEST(PlayerActions, ActionSetsAndTheRegistry) {
  TRef<TActionsSet> set = MainMenuActions();
  TAction* quit = set->ActionAt(MainMenuQuitIndex);
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->Name, "constMainMenuQuit");
  EXPECT_EQ(quit->Caption, u"MNU:Quit");
  ASSERT_EQ(quit->Shortcuts.size(), 1u);
  EXPECT_EQ(quit->Shortcuts[0].Key, 'Q');
  EXPECT_EQ(quit->Shortcuts[0].Shift, 8);
  EXPECT_EQ(set->FindAction("constMainMenuAbout")->Index, MainMenuAboutIndex);
  EXPECT_EQ(set->ActionAt(0), set->UnknownAction);
  EXPECT_EQ(ActionByGlobalIndex(quit->GlobalIndex), quit);

  EXPECT_ANY_THROW(set->AddAction(MainMenuQuitIndex, "other"));
  EXPECT_ANY_THROW(set->AddAction(7, "constMainMenuQuit"));
  EXPECT_ANY_THROW(set->AddAction(TActionsSet::MaxIndex + 1, ""));
  EXPECT_ANY_THROW(set->AddAction(-1, ""));

  // Execution goes to the set's handler unless the action is disabled; a checkable action
  // toggles instead.
  std::vector<std::int32_t> executed;
  struct TSink {
    std::vector<std::int32_t>* Out;
    void Execute(TActionsSet*, TAction* a) { Out->push_back(a->Index); }
  } sink{&executed};
  set->SetHandlers(TActionsSet::THandler::Bind<&TSink::Execute>(&sink), {});
  EXPECT_TRUE(quit->Execute());
  TAction* extra = set->AddAction(5000, "", u"Extra");  // far past the first capacity
  extra->Checkable = true;
  EXPECT_TRUE(extra->Execute());
  EXPECT_TRUE(extra->Checked);
  quit->Disabled = true;
  EXPECT_FALSE(quit->Execute());
  EXPECT_EQ(executed, std::vector<std::int32_t>{MainMenuQuitIndex});

  // A disposed set's actions leave the registry.
  const std::int32_t slot = quit->GlobalIndex;
  set->SetHandlers({}, {});
  set.Reset();
  EXPECT_EQ(ActionByGlobalIndex(slot), nullptr);
  EXPECT_EQ(ActionByGlobalIndex(RegisteredActionCount()), nullptr);
}

// ---- the form on a drawn form

class TActionRecordLog : public TLog {
 public:
  // The show's slide loader writes here from its own thread.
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
  mutable std::mutex Lock;
  std::vector<std::u16string> Lines;
};

void DropActionQuitMessages() {
  win::MSG msg;
  while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
  }
}

class MainFormActionsTest : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    DropActionQuitMessages();
    AppFixture::SetUp();
    StartControlsUnits();
    StartDevice3DUnits();
    StartPlayerUnits();
    qxAppPostmanFinalization();
    qxAppPostmanInitialization();
    Log = new TActionRecordLog;
    SetLog(Log);
    win::SetLauncher([this](const win::TLaunchRequest& r) {
      Launches.push_back(r);
      return true;
    });
    // An opener and a spooler to hand links and pictures to, and a display to show them on.
    for (const char* helper : {"xdg-open", "lp"}) {
      kyvtest::WriteFileBytes(Helpers / helper, "#!/bin/sh\n");
      std::filesystem::permissions(Helpers / helper, std::filesystem::perms::owner_all);
    }
    PreviousDisplayCheck = SetDisplayCheck([] { return true; });
    TRef<TFormServices> s = CreateFrameForm(0, false);
    Services = s;
    Form = static_cast<TActionsMainForm*>(CreateActionsMainForm(Services.Get()));
    ASSERT_NE(Form, nullptr);
    Form->CreatedAt -= 5000;  // past the quiet first second for the mouse
  }
  void BeforeFinalize() override {
    if (Form && Form->Viewer && Form->Viewer->Engine) Form->Viewer->SetPause(true);
    App->ProcessMessages();
    Services.Reset();
    CurrentShow.Reset();
    SetCurrentShow(nullptr);
    win::SetLauncher({});
    SetDisplayCheck(PreviousDisplayCheck);
    FreeMultiTimer();
    qxAppPostmanFinalization();
    ResetLog();
    DropActionQuitMessages();
  }

  // Three 2-second slides.
  std::u16string WritePackage(const std::string& name,
                              const std::function<void(kyvtest::ShowBuilder&)>& more = {}) {
    kyvtest::ShowBuilder show(320, 180);
    for (int i = 0; i < 3; ++i) show.AddSlide(2000);
    show.Main().Set("minorversion", 34);
    if (more) more(show);
    kyvtest::PackageWriter pack;
    pack.Add("Project.kyv", show.ProjectText(), kyvtest::PackageWriter::Deflated);
    kyvtest::WriteFileBytes(Dir / name, pack.Build());
    return ActionsWin(Dir / name);
  }
  void Open(const std::u16string& show) {
    ASSERT_TRUE(Form->OpenShowFile(show, true, 0, false, true));
    Form->CurrentName = show;
  }
  TKyvActionInfo Action(TKyvActionCode code, std::int32_t number = 0, std::u16string text = {}) {
    return MakeAction(code, number, std::move(text));
  }

  bool PassUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      App->ProcessMessages();
      Form->Viewer->Engine->Paint(false);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  kyvtest::TempDir Dir, Helpers;
  kyvtest::ScopedEnv Path{"PATH", Helpers.Path().c_str()};
  TDisplayCheck PreviousDisplayCheck = nullptr;
  TActionRecordLog* Log = nullptr;
  TRef<TFormServices> Services;
  TActionsMainForm* Form = nullptr;
  std::vector<win::TLaunchRequest> Launches;
};

TEST_F(MainFormActionsTest, KeysBecomeActions) {
  Open(WritePackage("show.kyvav"));
  ASSERT_TRUE(Form->Viewer->Paused);
  // Ctrl+P pauses and resumes; Shift+Space does nothing; keys going up do nothing.
  EXPECT_TRUE(Form->HandleKey(8, 'P', KeyKindDown));
  EXPECT_FALSE(Form->Viewer->Paused);
  EXPECT_FALSE(Form->HandleKey(2, 32, KeyKindDown));
  EXPECT_FALSE(Form->Viewer->Paused);
  EXPECT_FALSE(Form->HandleKey(0, 32, KeyKindUp));
  EXPECT_FALSE(Form->Viewer->Paused);
  EXPECT_TRUE(Form->HandleKey(0, 32, KeyKindDown));
  EXPECT_TRUE(Form->Viewer->Paused);
  // Right goes to the next slide (1 ms inside it, no transition), End to the last one.
  EXPECT_TRUE(Form->HandleKey(0, 39, KeyKindDown));
  EXPECT_EQ(Form->Viewer->PositionMs, 2001);
  EXPECT_TRUE(Form->HandleKey(0, 35, KeyKindDown));
  EXPECT_EQ(Form->Viewer->PositionMs, 4001);
  EXPECT_TRUE(Form->HandleKey(0, 36, KeyKindDown));
  EXPECT_EQ(Form->Viewer->PositionMs, 1);
  // The viewer's key callback uses up a key that acted, so it is not handled twice.
  std::uint16_t key = 32;
  Form->OnKey(nullptr, 0, key, KeyKindDown);
  EXPECT_EQ(key, 0);
  EXPECT_FALSE(Form->Viewer->Paused);
  key = 'A';
  Form->OnKey(nullptr, 0, key, KeyKindDown);
  EXPECT_EQ(key, 'A');
  // Esc closes as the show asks.
  EXPECT_TRUE(Form->HandleKey(0, 27, KeyKindDown));
  EXPECT_TRUE(Form->ClosedByShow || App->TerminateCalled());
}

TEST_F(MainFormActionsTest, StartupModeOnlyExitsOnEnter) {
  Open(WritePackage("show.kyvav"));
  Form->StartupMode = true;
  EXPECT_FALSE(Form->HandleKey(0, 32, KeyKindDown));
  EXPECT_TRUE(Form->Viewer->Paused);
  EXPECT_TRUE(Form->HandleKey(0, 13, KeyKindDown));
  EXPECT_TRUE(Form->ClosedByShow || App->TerminateCalled());
}

TEST_F(MainFormActionsTest, TheWheelMovesByNotches) {
  Open(WritePackage("show.kyvav"));
  Form->Viewer->Seek(3000, true);
  Form->OnWheel(nullptr, 0, 0, 0, 2);  // two notches away from the user: back
  EXPECT_EQ(Form->Viewer->PositionMs, 1600);
  Form->OnWheel(nullptr, 0, 0, 0, -1);
  EXPECT_EQ(Form->Viewer->PositionMs, 2300);
  EXPECT_TRUE(Form->Viewer->Paused);
  Form->OnWheel(nullptr, 0, 0, 0, 5);  // past the start: the start
  EXPECT_EQ(Form->Viewer->PositionMs, 0);
  // With Ctrl alone whole slides.
  Form->OnWheel(nullptr, 8, 0, 0, -1);
  EXPECT_EQ(Form->Viewer->PositionMs, 2001);
  // A show that locks the wheel ignores it.
  Open(WritePackage("locked.kyvav",
                    [](kyvtest::ShowBuilder& b) { b.Main().Set("opt_lockwheel", 1); }));
  Form->Viewer->Seek(3000, true);
  Form->OnWheel(nullptr, 0, 0, 0, 1);
  EXPECT_EQ(Form->Viewer->PositionMs, 3000);
}

TEST_F(MainFormActionsTest, GoToSlide) {
  Open(WritePackage("show.kyvav"));
  const struct {
    std::int32_t Number;
    std::u16string Name;
    std::int32_t Position;
  } cases[] = {
      {3, u"", 4001}, {0, u"", 1}, {1, u"", 1}, {-1, u"no such slide", 1}, {2, u"", 2001},
  };
  for (const auto& c : cases) {
    Form->Viewer->Seek(3500, true);
    EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::GoToSlide, c.Number, c.Name)));
    EXPECT_EQ(Form->Viewer->PositionMs, c.Position) << c.Number;
    EXPECT_TRUE(Form->Viewer->Paused);
  }
  // From a playing show: paused until the slides there are prepared.
  Form->Viewer->SetPause(false);
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::GoToSlide, 2)));
  EXPECT_TRUE(Form->ResumeAfterSeek);
  // A stop or a pause while the jump waits to resume keeps the show standing.
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::PauseResume)));
  EXPECT_FALSE(Form->ResumeAfterSeek);
  App->ProcessMessages();
  EXPECT_TRUE(Form->Viewer->Paused);
  Form->Viewer->SetPause(false);
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::GoToSlide, 2)));
  // Stop, seek by time.
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::Stop)));
  EXPECT_TRUE(Form->Viewer->Paused);
  EXPECT_EQ(Form->Viewer->PositionMs, 0);
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::SeekTime, 4500)));
  EXPECT_EQ(Form->Viewer->PositionMs, 4500);
  EXPECT_FALSE(Form->DoActionInfo(Action(TKyvActionCode::Help)));
  EXPECT_FALSE(Form->DoActionInfo(Action(static_cast<TKyvActionCode>(99))));
}

TEST_F(MainFormActionsTest, WebMailAndProgramsGoThroughTheCommandFilter) {
  Open(WritePackage("show.kyvav"));
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::OpenWebSite, 0, u"example.org")));
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::OpenWebSite, 0, u"HTTPS://example.org")));
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::WriteEmail, 0, u"ann@example.org")));
  ASSERT_EQ(Launches.size(), 3u);
  const std::vector<std::string> expected = {"http://example.org", "HTTPS://example.org",
                                             "mailto:ann@example.org"};
  for (std::size_t i = 0; i < Launches.size(); ++i) {
    ASSERT_EQ(Launches[i].Argv.size(), 2u);
    EXPECT_EQ(Launches[i].Argv[0], (Helpers / "xdg-open").string());
    EXPECT_EQ(Launches[i].Argv[1], expected[i]);
  }
  // One prohibited command stops the whole text: nothing runs, the message says why.
  Launches.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::RunProgram, 0, u"notepad,cmd /c del x")));
  const std::string box = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Launches.empty());
  EXPECT_NE(box.find("Command line contains prohibited command and will not be performed."),
            std::string::npos)
      << box;
}

TEST_F(MainFormActionsTest, OpenAnotherShowAndReturn) {
  const std::u16string first = WritePackage("first.kyvav");
  const std::u16string second = WritePackage("second.kyvav");
  Open(first);
  Form->Viewer->Seek(2500, true);
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::OpenShowAndReturn, 0, second)));
  EXPECT_EQ(Form->CurrentName, second);
  ASSERT_EQ(Form->RunStack.size(), 1u);
  EXPECT_EQ(Form->RunStack[0]->URI, u"\"" + first + u"\" -slide 2");
  EXPECT_FALSE(Form->Viewer->Paused);
  EXPECT_TRUE(Log->Has(u"Open show: " + second));

  // The return entry opens the first show at that slide.
  Form->Viewer->SetPause(true);
  const std::u16string uri = Form->RunStack[0]->URI;
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::OpenShow, 0, uri)));
  EXPECT_EQ(Form->CurrentName, first);
  EXPECT_EQ(Form->OpenedAtMs, 2001);

  // A missing show and a file that is no package are reported; the current show stays.
  Form->RunStack.clear();
  EXPECT_FALSE(Form->DoActionInfo(
      Action(TKyvActionCode::OpenShowAndReturn, 0, ActionsWin(Dir / "missing.kyvav"))));
  EXPECT_TRUE(Log->Has(ShowNotFoundMessage));
  kyvtest::WriteFileBytes(Dir / "junk.kyvav", std::string(2048, 'j'));
  EXPECT_FALSE(Form->DoActionInfo(
      Action(TKyvActionCode::OpenShowAndReturn, 0, ActionsWin(Dir / "junk.kyvav"))));
  EXPECT_TRUE(Log->Has(NotAShowMessage));
  EXPECT_EQ(Form->CurrentName, first);
  EXPECT_TRUE(Form->RunStack.empty());
}

TEST_F(MainFormActionsTest, AShowWhoseNameHoldsAQuoteIsNotReturnedTo) {
  const std::filesystem::path quoted = Dir / "a\"b.kyvav";
  const std::u16string second = WritePackage("second.kyvav");
  std::filesystem::copy_file(Dir / "second.kyvav", quoted);
  Open(ActionsWin(quoted));
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::OpenShowAndReturn, 0, second)));
  EXPECT_EQ(Form->CurrentName, second);
  EXPECT_TRUE(Form->RunStack.empty());
  EXPECT_TRUE(Log->Has(u"Not put on the run stack"));
}

TEST_F(MainFormActionsTest, AReportDuringAnActionIsDropped) {
  Open(WritePackage("show.kyvav"));
  Form->InAction = true;
  Form->OnActionReport(nullptr, Action(TKyvActionCode::PauseResume));
  EXPECT_TRUE(Form->Viewer->Paused);
  Form->InAction = false;
  Form->OnActionReport(nullptr, Action(TKyvActionCode::PauseResume));
  EXPECT_FALSE(Form->Viewer->Paused);
  EXPECT_FALSE(Form->InAction);
}

TEST_F(MainFormActionsTest, MouseButtonsOfTheShow) {
  Open(WritePackage("show.kyvav", [](kyvtest::ShowBuilder& b) {
    b.Main().Set("opt_leftmouse", "Next slide").Set("opt_hidecursor", 1);
  }));
  ASSERT_TRUE(Form->MouseMonitor && Form->MouseMonitor->Hidden);
  // With the cursor hidden the button's action runs at once.
  Form->OnMouse(nullptr, 0, 10, 10, MouseButtonLeft, MouseKindRelease);
  EXPECT_EQ(Form->Viewer->PositionMs, 2001);
  // In the first second after start the mouse is ignored.
  Form->CreatedAt = GetMilliseconds();
  Form->OnMouse(nullptr, 0, 10, 10, MouseButtonLeft, MouseKindRelease);
  EXPECT_EQ(Form->Viewer->PositionMs, 2001);
}

// The print action's picture is the frame on the window, not nothing.
TEST_F(MainFormActionsTest, PrintingGetsTheFrame) {
  Services->Show();  // the window's device comes with the window
  Open(WritePackage("show.kyvav"));
  ASSERT_TRUE(PassUntil([&] { return Form->Viewer->Engine->Slides()->Count() == 3; }));
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::PrintSlide)));
  // The picture goes to the spooler as a BMP file of the window's frame, not of 0 x 0.
  auto printed = [&]() -> std::string {
    for (const win::TLaunchRequest& r : Launches)
      if (r.Argv.size() == 2 && r.Argv[0] == (Helpers / "lp").string()) return r.Argv[1];
    return {};
  };
  ASSERT_TRUE(PassUntil([&] { return !printed().empty(); }));
  const std::string bmp = kyvtest::ReadFileBytes(printed());
  ASSERT_GT(bmp.size(), 26u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  std::int32_t width = 0, height = 0;
  std::memcpy(&width, bmp.data() + 18, 4);
  std::memcpy(&height, bmp.data() + 22, 4);
  EXPECT_GT(width, 0);
  EXPECT_NE(height, 0);
}

// The pointer is a hand over an object that carries an action, unless the object is a button
// (whose own face shows that it is hot), and the arrow elsewhere; a hidden pointer stays hidden.
// Over the navigation bar it does not hide when the idle delay runs out.
TEST_F(MainFormActionsTest, ThePointerIsAHandOverAnObjectWithAnActionThatIsNoButton) {
  kyvtest::ShowBuilder show(320, 180);
  show.Main().Set("minorversion", 34).Set("opt_hidecursor", 2).Set("opt_hc2_hideinterval", 600);
  kyvtest::AddOverlayOptions(show);  // with a navigation bar at the bottom edge
  show.WriteBmp("p.bmp", 64, 36, 0x4080C0);
  kyvtest::ShowBlock& root = show.AddSlide(600000);
  // Three objects of 96 x 54 side by side across the middle of the slide, centred on x = 53,
  // 160 and 267.
  const auto place = [](kyvtest::ShowBlock& object, double x) {
    object.KeyPoint(0).Position(x, 0).Set("ScaleX", 30).Set("ScaleY", 30);
  };
  place(root.Object("Link", "Image").Set("ImageName", "p.bmp").Set("Action", "gotoslide(1)"),
        -66.7);
  place(root.Object("Plain", "Image").Set("ImageName", "p.bmp"), 0);
  place(root.Object("Button", "Button")
            .Set("Theme", kyvtest::fixture::ButtonStyle)
            .Set("Action", "nextslide"),
        66.7);
  const std::filesystem::path project = show.Write(Dir / "hand");
  Services->SetWindowRect({100, 100, 420, 280});
  Services->Show();
  ASSERT_TRUE(Form->OpenShowFile(ActionsWin(project), false, 0, false, true));
  const win::HWND window = Services->WindowHandle();
  ASSERT_NE(window, nullptr);
  // Where a point of the slide lies in the window: the slide is fitted into the viewer.
  const double scale = std::min(Form->Viewer->Width / 320.0, Form->Viewer->Height / 180.0);
  const auto hoverAt = [&](int x, int y) {
    win::InjectMouseMove(window, x, y);
    App->ProcessMessages();
    Form->Viewer->Engine->Paint(false);
  };
  const auto hover = [&](double x, double y) {
    hoverAt(static_cast<int>((Form->Viewer->Width - 320 * scale) / 2 + x * scale),
            static_cast<int>((Form->Viewer->Height - 180 * scale) / 2 + y * scale));
  };
  // The slide is prepared when the engine first names the object under the pointer.
  ASSERT_TRUE(PassUntil([&] {
    hover(53, 90);
    return Form->Viewer->Engine->HitText == "TKyvImage";
  }));
  const win::HCURSOR hand = win::LoadCursorW(nullptr, win::MakeIntResourceW(win::IDC_HAND));
  const win::HCURSOR arrow = win::LoadCursorW(nullptr, win::MakeIntResourceW(win::IDC_ARROW));
  const struct {
    const char* Over;
    double X, Y;
    std::int32_t Kind;
  } spots[] = {
      {"the picture with an action", 53, 90, 4},
      {"the button", 267, 90, 0},
      {"the picture without an action", 160, 90, 0},
      {"the picture with an action, again", 53, 90, 4},
  };
  for (const auto& s : spots) {
    hover(s.X, s.Y);  // the engine learns what is under the pointer
    hover(s.X + 1, s.Y);
    EXPECT_EQ(Form->Viewer->Cursor, s.Kind) << s.Over;
    EXPECT_EQ(win::GetCursor(), s.Kind == 4 ? hand : arrow) << s.Over;
  }
  Form->MouseMonitor->SetHidden(true);  // the idle delay has passed
  hover(54, 90);
  EXPECT_EQ(Form->Viewer->Cursor, -1);
  EXPECT_EQ(win::GetCursor(), nullptr);

  // Over the navigation bar at the bottom the pointer is shown again as soon as it hides.
  ASSERT_TRUE(PassUntil([&] {
    hoverAt(Form->Viewer->Width / 2, Form->Viewer->Height - 3);
    hoverAt(Form->Viewer->Width / 2 + 10, Form->Viewer->Height - 3);
    return Form->Viewer->Engine->HitText == "NavPanel";
  }));
  Form->MouseMonitor->SetHidden(true);
  EXPECT_FALSE(Form->MouseMonitor->Hidden);
  EXPECT_NE(win::GetCursor(), nullptr);
}

// A show opened with return hands back to the show that opened it when it closes itself.
TEST_F(MainFormActionsTest, ClosingTheSecondShowReturnsToTheFirst) {
  const std::u16string first = WritePackage("first.kyvav");
  const std::u16string second = WritePackage("second.kyvav");
  Open(first);
  Form->Viewer->Seek(4200, true);
  ASSERT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::OpenShowAndReturn, 0, second)));
  ASSERT_EQ(Form->CurrentName, second);
  // The close the show asks for (code 1) comes back to the close handler; the returned show
  // plays, so it is paused again before messages run.
  Form->ClosedByShow = true;
  EXPECT_FALSE(Form->CloseQuery(Services.Get()));
  Form->Viewer->SetPause(true);
  EXPECT_EQ(Form->CurrentName, first);
  EXPECT_EQ(Form->OpenedAtMs, 4001);  // the start of slide 3, where it was
  EXPECT_TRUE(Form->RunStack.empty());
  // With nothing to return to the show's close ends the program.
  Form->ClosedByShow = true;
  EXPECT_TRUE(Form->CloseQuery(Services.Get()));
  EXPECT_TRUE(App->TerminateCalled());
}

// Alt+Enter works before any show; a double click that nothing on the slide takes switches
// too when the show asks for it.
TEST_F(MainFormActionsTest, FullScreenByAltEnterAndDoubleClick) {
  EXPECT_FALSE(Services->IsFullScreen());
  EXPECT_TRUE(Form->HandleKey(4, 13, KeyKindDown));
  EXPECT_TRUE(Services->IsFullScreen());
  EXPECT_FALSE(Form->HandleKey(4 | 8, 13, KeyKindDown));
  EXPECT_TRUE(Services->IsFullScreen());
  Open(WritePackage("f.kyvav", [](kyvtest::ShowBuilder& b) { b.Main().Set("opt_fcp", 1); }));
  Form->OnMouse(nullptr, 0, 10, 10, MouseButtonLeft, MouseKindDoubleClick);
  EXPECT_FALSE(Services->IsFullScreen());
  Open(WritePackage("g.kyvav"));
  Form->OnMouse(nullptr, 0, 10, 10, MouseButtonLeft, MouseKindDoubleClick);
  EXPECT_FALSE(Services->IsFullScreen());
}

// Alt+Enter held down queues presses faster than the window can switch: the presses waiting
// behind one another switch once at most, to where their number leads, and the window's place
// agrees with the form's state. A press with nothing behind it switches at once.
TEST_F(MainFormActionsTest, AltEnterPressesQueuedBehindOneAnotherSwitchOnceAtMost) {
  const TRect windowed{100, 100, 420, 280};
  Services->SetWindowRect(windowed);
  Services->Show();
  const win::HWND window = Services->WindowHandle();
  ASSERT_NE(window, nullptr);
  const struct {
    int Presses;
    bool FullScreen;
  } cases[] = {{1, true}, {2, false}, {50, false}, {51, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Presses);
    Services->SetFullScreen(false);
    Services->SetWindowRect(windowed);
    for (int i = 0; i < c.Presses; ++i) {
      win::InjectKey(window, win::VK_MENU, true, 0x38);
      win::InjectKey(window, win::VK_RETURN, true, 0x1C);
      win::InjectKey(window, win::VK_RETURN, false, 0x1C);
      win::InjectKey(window, win::VK_MENU, false, 0x38);
    }
    // The message loop's work, one message at a time, watching the form's state in between.
    int switches = 0, messages = 0;
    bool fullScreen = false, atTheReturnKey = false;
    for (win::MSG msg; win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE) && messages < 10000;
         ++messages) {
      win::TranslateMessage(&msg);
      win::DispatchMessageW(&msg);
      if (Services->IsFullScreen() == fullScreen) continue;
      fullScreen = !fullScreen;
      if (switches++ == 0)
        atTheReturnKey = msg.message == win::WM_SYSKEYDOWN && msg.wParam == win::VK_RETURN;
    }
    EXPECT_EQ(switches, c.FullScreen ? 1 : 0);
    EXPECT_EQ(Services->IsFullScreen(), c.FullScreen);
    if (c.Presses == 1) {
      EXPECT_TRUE(atTheReturnKey);
    }
    TRect bounds;
    Services->GetWindowRect(bounds);
    if (c.FullScreen)
      EXPECT_EQ(bounds, (TRect{0, 0, 1920, 1080}));
    else
      EXPECT_EQ(bounds, windowed);
  }
  Services->SetFullScreen(false);
}

// A key nothing took reaches the form's mapping once and is then marked handled.
TEST_F(MainFormActionsTest, AnUnhandledKeyActsOnce) {
  Open(WritePackage("show.kyvav"));
  TRef<TKeyboardData> key = MakeRef<TKeyboardData>();
  key->Key = 32;
  key->State = ksDown;
  Form->KeyUnhandled(key.Get());
  EXPECT_FALSE(Form->Viewer->Paused);
  EXPECT_EQ(key->Key, 0);
  EXPECT_TRUE(key->Handled);
  key = MakeRef<TKeyboardData>();
  key->Key = 'A';
  key->State = ksDown;
  Form->KeyUnhandled(key.Get());
  EXPECT_FALSE(Form->Viewer->Paused);
  EXPECT_EQ(key->Key, 'A');
  Form->Viewer->SetPause(true);
}

// The menu's About shows the box (answered with Ok headless: no page opens); Quit closes.
TEST_F(MainFormActionsTest, MainMenuAboutAndQuit) {
  ASSERT_TRUE(Form->ActionSet);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Form->ActionSet->ActionAt(MainMenuAboutIndex)->Execute());
  const std::string box = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(box.find("KYV Player 11.0 Beta 3"), std::string::npos) << box;
  EXPECT_TRUE(Launches.empty());
  // A scripted "Visit Site" opens the site.
  SetMessageBoxScript([](void*, const TMessageBoxRequest&) { return 0; }, nullptr);
  EXPECT_TRUE(Form->ActionSet->ActionAt(MainMenuAboutIndex)->Execute());
  SetMessageBoxScript(nullptr, nullptr);
  ASSERT_EQ(Launches.size(), 1u);
  ASSERT_EQ(Launches[0].Argv.size(), 2u);
  EXPECT_EQ(Launches[0].Argv[1], UTF16ToUTF8(PlayerWebSiteLink));
  EXPECT_FALSE(App->TerminateCalled());
  EXPECT_TRUE(Form->ActionSet->ActionAt(MainMenuQuitIndex)->Execute());
  App->ProcessMessages();
  EXPECT_TRUE(App->TerminateCalled());
}

// A command line that names no show is reported as a missing show; the current show stays.
// The show's exit closes like any close, leaving the exit code at 0.
TEST_F(MainFormActionsTest, NoShowNamedAndExit) {
  const std::u16string show = WritePackage("show.kyvav");
  Open(show);
  {
    std::lock_guard<std::mutex> hold(Log->Lock);
    Log->Lines.clear();
  }
  EXPECT_FALSE(Form->DoActionInfo(Action(TKyvActionCode::OpenShowAndReturn, 0, u"-slide 2")));
  EXPECT_TRUE(Log->Has(ShowNotFoundMessage));
  EXPECT_FALSE(Log->Has(u"Can`t Load"));
  EXPECT_EQ(Form->CurrentName, show);
  EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::Exit)));
  App->ProcessMessages();
  EXPECT_TRUE(App->TerminateCalled());
  EXPECT_EQ(RunTimeExitCode.load(), 0);
}

// Who answers a show's run and exit: the person (yes or no), or nobody, without a display.
enum class RunAndExitAnswer { Yes, No, NobodyHeadless };

class MainFormRunAndExit : public MainFormActionsTest,
                           public ::testing::WithParamInterface<RunAndExitAnswer> {
 protected:
  void TearDown() override {
    SetStartQuestion({});
    MainFormActionsTest::TearDown();
  }
};

// Run and exit asks while the player still runs (the modal question of a player that is ending
// leaves at once, taken for a no) and ends the player after the answer: a yes starts the
// program, a no starts nothing. Headless nobody is asked: nothing starts, the log says nobody
// was asked, and the next time is not answered from memory.
TEST_P(MainFormRunAndExit, TheQuestionComesBeforeThePlayerEnds) {
  const RunAndExitAnswer answer = GetParam();
  const bool nobody = answer == RunAndExitAnswer::NobodyHeadless;
  if (nobody && !win::WindowLayerHeadless()) GTEST_SKIP() << "the window layer has a display";
  if (!std::filesystem::exists("/usr/bin/touch")) GTEST_SKIP() << "no /usr/bin/touch";
  Open(WritePackage("show.kyvav"));
  std::vector<bool> endingWhenAsked;
  if (!nobody)
    SetStartQuestion([&](win::HWND, const std::u16string&) {
      App->ProcessMessages();  // as the question's modal loop does
      endingWhenAsked.push_back(App->TerminateCalled());
      return answer == RunAndExitAnswer::Yes ? TStartAnswer::Yes : TStartAnswer::No;
    });
  const std::u16string command = u"/usr/bin/touch " + UTF8ToUTF16((Dir / "MARK").string());
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(Form->DoActionInfo(Action(TKyvActionCode::RunAndExit, 0, command)));
    App->ProcessMessages();
    EXPECT_TRUE(App->TerminateCalled()) << round;
  }
  // Asked once, before the end; the second time is answered from memory.
  EXPECT_EQ(endingWhenAsked, std::vector<bool>(nobody ? 0 : 1, false));
  EXPECT_EQ(Launches.size(), answer == RunAndExitAnswer::Yes ? 2u : 0u);
  std::size_t notAsked = 0;
  {
    std::lock_guard<std::mutex> hold(Log->Lock);
    for (const std::u16string& line : Log->Lines)
      notAsked +=
          line.find(u"RunCommands: not started, nobody was asked: ") != std::u16string::npos;
  }
  EXPECT_EQ(notAsked, nobody ? 2u : 0u);
  EXPECT_EQ(Log->Has(u"no consent"), answer == RunAndExitAnswer::No);
}

std::string RunAndExitAnswerName(const ::testing::TestParamInfo<RunAndExitAnswer>& info) {
  switch (info.param) {
    case RunAndExitAnswer::Yes:
      return "Yes";
    case RunAndExitAnswer::No:
      return "No";
    default:
      return "NobodyHeadless";
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, MainFormRunAndExit,
                         ::testing::Values(RunAndExitAnswer::Yes, RunAndExitAnswer::No,
                                           RunAndExitAnswer::NobodyHeadless),
                         RunAndExitAnswerName);

}  // namespace
}  // namespace kyv
