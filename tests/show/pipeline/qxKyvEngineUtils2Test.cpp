/*
 * Checks the options read from the command line and the controller that tells a player whether a
 * frame is due and can be drawn. The option tests swap the global switch table and, for displays,
 * the list of monitors, and put both back. The controller tests run first without a screen and
 * then on an offscreen device. There they follow GetState through redraw requests, view changes
 * and a device loss. GetState uses up what it reports, so the order and number of calls matter in
 * each test.
 */
#include "show/pipeline/qxKyvEngineUtils2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "compositor/draw/DrawManager3D3.h"
#include "core/containers/qxStrings.h"
#include "core/documents/kvCommandLine.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvScreen.h"
#include "device3d/DX11Wrapper.h"
#include "platform/window/WinDisplay.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyv {
namespace {

// The process's switch table replaced for one test.
class CommandLineScope {
 public:
  // The old table is saved in the initializer list, before the body replaces it. Commands is a raw
  // pointer, so the new storage must be held by this object for as long as it is in place.
  explicit CommandLineScope(const std::u16string& line)
      : FTokens(MakeRef<TStringList>()),
        FStorage(MakeRef<TCommandsStorage>(251)),
        FSaved(Commands) {
    ParseCommandLine(line, FTokens.Get(), FStorage.Get());
    Commands = FStorage.Get();
  }
  // The destructor body runs before the members are released, so Commands is moved off the storage
  // before that is freed. Scopes that overlap must end in reverse order.
  ~CommandLineScope() { Commands = FSaved; }

 private:
  TRef<TStringList> FTokens;
  TRef<TCommandsStorage> FStorage;
  TCommandsStorage* FSaved;
};

// Two headless displays side by side: the second starts at x = 1920, where the first ends. The
// screen object keeps its own list, so UpdateMonitors must follow each change.
class TwoDisplays : public ::testing::Test {
 protected:
  void SetUp() override {
    win::DisplayInfo primary, second;
    primary.Bounds = primary.WorkArea = {0, 0, 1920, 1080};
    second.Bounds = second.WorkArea = {1920, 0, 3200, 1024};
    ASSERT_TRUE(win::SetHeadlessDisplays({primary, second}));
    GetScreen()->UpdateMonitors();
    ASSERT_EQ(GetScreen()->GetMonitorCount(), 2);
  }
  // GoogleTest also runs this when an ASSERT in SetUp failed, so the real display list comes back
  // in that case too.
  void TearDown() override {
    win::SetHeadlessDisplays({});
    GetScreen()->UpdateMonitors();
  }
};

TEST_F(TwoDisplays, DisplayOptionCountsFromOneAndFallsBackToThePrimary) {
  struct Case {
    const char16_t* Line;
    std::int32_t Index;
  };
  // The option counts from 1 and the result from 0, so 2 gives 1. Zero, a number past the last
  // display, text, or no value at all gives 0, and of two values the first counts.
  const Case cases[] = {
      {u"p.exe -display 2", 1},
      {u"p.exe -display 1", 0},
      {u"p.exe -display 0", 0},
      {u"p.exe -display 3", 0},
      {u"p.exe -display x", 0},
      {u"p.exe -display", 0},
      {u"p.exe", 0},
      {u"p.exe -display 2 1", 1},
  };
  for (const Case& c : cases) {
    CommandLineScope scope(c.Line);
    EXPECT_EQ(GetDisplayOption(), c.Index)
        << std::string(c.Line, c.Line + std::char_traits<char16_t>::length(c.Line));
  }
}

TEST(DrawOptions, DesktopAlignIsASwitchOfItsOwn) {
  {
    CommandLineScope scope(u"p.exe show.kyv -DesktopAlign");
    EXPECT_TRUE(GetDesktopAlignOption());
  }
  // Without the leading dash the word is an ordinary argument and must not turn the option on.
  CommandLineScope scope(u"p.exe desktopalign");
  EXPECT_FALSE(GetDesktopAlignOption());
}

TEST(DrawController, WithoutScreenOnlyARequestedRedrawIsReportedAndNothingDraws) {
  auto c = MakeRef<TKyvDrawController>(nullptr);
  EXPECT_EQ(c->GetState(), 0u);
  c->Invalidate();
  EXPECT_EQ(c->GetState(), DrawState::Redraw);
  // The call before reported the redraw and cleared it, so a caller that ignores the result loses
  // the request.
  EXPECT_EQ(c->GetState(), 0u);
  T3DViewParams view;
  EXPECT_FALSE(c->DrawItem(nullptr, view));
}

// The loader thread reads the rectangle while the viewer replaces it: a read never sees half
// of one rectangle and half of another.
TEST(DrawController, ViewRectIsReadWholeWhileAnotherThreadReplacesIt) {
  auto c = MakeRef<TKyvDrawController>(nullptr);
  EXPECT_EQ(c->GetViewRect(), (TRect{0, 0, 0, 0}));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The four sides are tied to one number, so a mix of two rectangles breaks the relation. For i
    // = 7 it is 7, 7, 14, 21. The zero rectangle from before the first write fits it as well.
    for (std::int32_t i = 1; i <= 2000; ++i) c->SetViewRect({i, i, i * 2, i * 3});
    done = true;
  });
  std::int32_t torn = 0;
  while (!done) {
    TRect r = c->GetViewRect();
    torn += r.top != r.left || r.right != r.left * 2 || r.bottom != r.left * 3;
  }
  // The thread must be joined before the final check, so that the last write, i = 2000, is sure to
  // be in.
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(c->GetViewRect(), (TRect{2000, 2000, 4000, 6000}));
}

class TCountingItem : public TDrawItem {
 public:
  std::int32_t Draws = 0;
  void Draw(T3DDrawer*) override { ++Draws; }
};

class DrawControllerOnDevice : public kyvtest::OffscreenScreen {
 protected:
  void SetUp() override {
    OffscreenScreen::SetUp();
    C = MakeRef<TKyvDrawController>(S.Get());
    auto* log = new TLog;
    // The log calls back into this fixture, so it has to be taken down before Lines is destroyed.
    log->OutputMethod = [this](const std::u16string& line) { Lines.push_back(line); };
    SetLog(log);
  }
  // The controller is released before the base class ends the screen and device it was made on.
  void TearDown() override {
    ResetLog();
    C.Reset();
    OffscreenScreen::TearDown();
  }
  // Counts lines that contain the text, not the times it occurs, so a line that has it twice
  // counts once.
  std::int32_t Count(const std::u16string& text) const {
    std::int32_t n = 0;
    for (const auto& line : Lines) n += line.find(text) != line.npos;
    return n;
  }
  TRef<TKyvDrawController> C;
  std::vector<std::u16string> Lines;
};

// A redraw is due only when one was asked for or the output moved, also with screen and
// compositor: a frame that would show what the last one showed is not drawn.
TEST_F(DrawControllerOnDevice, RedrawIsDueOnlyWhenAskedForOrTheViewMoves) {
  EXPECT_EQ(C->GetState(), DrawState::ScreenOk);
  C->Invalidate();
  EXPECT_EQ(C->GetState(), DrawState::ScreenOk | DrawState::Redraw);
  EXPECT_EQ(C->GetState(), DrawState::ScreenOk);
  C->InitDrawer();
  T3DDrawer* first = C->Drawer.Get();
  C->InitDrawer();  // a later show keeps the compositor
  EXPECT_EQ(C->Drawer.Get(), first);
  const std::uint32_t ready = DrawState::ScreenOk | DrawState::Drawable;
  EXPECT_EQ(C->GetState(), ready);
  C->Invalidate();
  EXPECT_EQ(C->GetState(), ready | DrawState::Redraw);
  EXPECT_EQ(C->GetState(), ready);
  C->SetViewRect({0, 0, 64, 32});
  EXPECT_EQ(C->GetState(), ready | DrawState::Redraw);
  // The same rectangle again is no change and asks for no redraw.
  C->SetViewRect({0, 0, 64, 32});
  EXPECT_EQ(C->GetState(), ready);
  auto item = MakeRef<TCountingItem>();
  T3DViewParams view;
  S->GetView(view);
  EXPECT_TRUE(C->DrawItem(item.Get(), view));
  EXPECT_EQ(item->Draws, 1);
}

TEST_F(DrawControllerOnDevice, ProvokedLossGivesLostUntilTheDeviceIsBackThenLostAndDrawable) {
  C->InitDrawer();
  C->InitDrawer();  // a second subscription would report the loss twice
  S->BeginScene();
  auto* r = static_cast<TDX11Renderer*>(S->Renderer.Get());
  win::D3D11ProvokeDeviceLoss(r->DXDevice->Device);
  EXPECT_FALSE(S->EndScene(true));
  EXPECT_EQ(Count(u"TKyvDrawController.RndLost"), 1);
  // Asking again does not clear the loss while the device is gone.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(C->GetState(), DrawState::Lost);
  EXPECT_EQ(Count(u"Inited, not Reinited"), 0);
  S->BeginScene();  // makes the device again
  S->EndScene(false);
  // The first call after the device is back reports Lost once more together with Drawable and
  // writes the log line; the next call no longer has it.
  EXPECT_EQ(C->GetState(), DrawState::ScreenOk | DrawState::Lost | DrawState::Drawable);
  EXPECT_EQ(Count(u"TKyvDrawController.GetState: Inited, not Reinited"), 1);
  EXPECT_EQ(C->GetState(), DrawState::ScreenOk | DrawState::Drawable);
  // Other notices of the screen are not losses.
  C->RndLost(S.Get(), 2, 0);
  EXPECT_FALSE(C->Lost);
}

// The controller may hold the last reference to the screen: ending it frees everything safely.
TEST_F(DrawControllerOnDevice, LastReferenceToTheScreenGoesAfterTheCompositor) {
  C->InitDrawer();
  auto item = MakeRef<TCountingItem>();
  T3DViewParams view;
  S->GetView(view);
  EXPECT_TRUE(C->DrawItem(item.Get(), view));
  // The test's own reference goes first, the reverse of TearDown, which leaves the controller to
  // end the screen.
  S.Reset();
  C.Reset();
}

}  // namespace
}  // namespace kyv
