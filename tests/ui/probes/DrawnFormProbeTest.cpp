// Probes of the drawn frame form on a headless window: its redraw pace follows the display's
// refresh rate, and nested update brackets give one flush and one render at the outermost end.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/os/kvScreen.h"
#include "platform/window/WinDisplay.h"
#include "tests/ui/AppFixture.h"
#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/frames/qxDrawFrameForm.h"
#include "ui/postman/qxAppPostman.h"

namespace kyvprobe {
namespace {

using namespace kyv;

// Tests here may replace the headless display list, so the fixture empties it again and has the
// screen reread its monitors before the application is finalized.
class DrawnFormProbe : public kyvtest::AppFixture {
 protected:
  void BeforeFinalize() override {
    win::SetHeadlessDisplays({});
    kvScreen::GetScreen()->UpdateMonitors();
  }
};

TEST_F(DrawnFormProbe, RedrawPaceFollowsTheRefreshRate) {
  struct Case {
    int Hz;
    // Expected timer interval: 1000 / Hz rounded down, held between 1 and 16. So 50 Hz gives 16
    // rather than 20, 144 Hz gives 6, and 2000 Hz gives 1 rather than 0.
    std::uint32_t Ms;
  } const cases[] = {{50, 16}, {144, 6}, {1000, 1}, {2000, 1}};
  for (const Case& c : cases) {
    win::DisplayInfo d;
    d.Bounds = {0, 0, 1920, 1080};
    d.WorkArea = {0, 0, 1920, 1040};
    d.RefreshRate = c.Hz;
    ASSERT_TRUE(win::SetHeadlessDisplays({d}));
    // The screen must reread the displays before the form is made, as the interval is checked
    // straight after construction.
    kvScreen::GetScreen()->UpdateMonitors();
    auto form = MakeRef<TDrawFrameForm>(DrawerSoftware);
    ASSERT_TRUE(form->RedrawTimer) << "no application queue";
    EXPECT_EQ(form->RedrawTimer->Interval(), c.Ms) << c.Hz;
    EXPECT_FALSE(form->RedrawTimer->Enabled());
  }
}

TEST_F(DrawnFormProbe, NestedBracketsFlushAndRenderOnceAtTheOutermostEnd) {
  auto form = MakeRef<TDrawFrameForm>(DrawerSoftware);
  form->SetBorderStyle(0);
  form->SetBoundsRect({100, 100, 300, 300});
  form->SetVisible(true);
  form->RootFrame->AddRef();  // the root control takes a reference of its own
  auto root = TRef<Rec>::Adopt(new Rec(form->RootFrame, "root", nullptr));
  root->SetSize(200, 200);
  Rec* a = new Rec(root->NewChildFrame(), "a", nullptr);
  a->SetBoundsRect({10, 10, 50, 50});
  Rec* b = new Rec(root->NewChildFrame(), "b", nullptr);
  b->SetBoundsRect({60, 60, 90, 90});
  // An empty bracket and a message pass settle what showing and laying out left pending, so the
  // first case can expect no render.
  form->BeginUpdate(1);
  form->EndUpdate();
  App->ProcessMessages();

  struct Case {
    const char* Name;
    int Invalidations;  // in the inner brackets
    int Renders, Flushes;
  } const cases[] = {{"nothing changed", 0, 0, 0}, {"three changes", 3, 1, 1}};
  for (const Case& c : cases) {
    const int renders = form->Renders, flushes = form->Flushes;
    form->BeginUpdate(1);
    // With the outer bracket open, each inner pair takes the depth from 1 to 2 and back, so its
    // end must not render. With three changes, a is invalidated twice and b once, yet one render
    // follows.
    for (int i = 0; i < 3; ++i) {
      form->BeginUpdate(1);
      if (i < c.Invalidations) TDrawFrame::Invalidate(i % 2 ? b : a);
      form->EndUpdate();
      EXPECT_EQ(form->Renders, renders) << c.Name;
    }
    EXPECT_EQ(form->UpdateCount, 1);
    form->EndUpdate();
    EXPECT_EQ(form->UpdateCount, 0);
    EXPECT_EQ(form->Renders - renders, c.Renders) << c.Name;
    EXPECT_EQ(form->Flushes - flushes, c.Flushes) << c.Name;
  }
  root.Reset();
  form.Reset();
}

// Records the form's bracket depth at each delivery.
struct Depths {
  TDrawFrameForm* Form = nullptr;
  std::vector<std::int32_t> Seen;
  void Handle(std::int32_t, TRefObject*&) { Seen.push_back(Form->UpdateCount); }
};

TEST_F(DrawnFormProbe, PostmanDeliveriesRunInsideTheFormsBracket) {
  qxAppPostmanFinalization();
  qxAppPostmanInitialization();
  {
    auto form = MakeRef<TDrawFrameForm>(DrawerSoftware);
    Depths depths;
    depths.Form = form.Get();
    // The box keeps the address of depths, which is declared first and so is destroyed after the
    // box.
    auto box = AppPostman->CreateBox(TPostHandler::Bind<&Depths::Handle>(&depths));
    ASSERT_TRUE(box->Post(1, nullptr));
    ASSERT_TRUE(box->Post(2, nullptr));
    // Deliveries arrive through the message loop. The wait is bounded, so a lost one fails the
    // comparison below instead of hanging.
    for (int i = 0; i < 2000 && depths.Seen.size() < 2; ++i) {
      App->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Depth 1 at both deliveries means that exactly one bracket was open around each.
    EXPECT_EQ(depths.Seen, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(form->UpdateCount, 0);
  }
  // Runs after the inner scope, when the box and the form are already released.
  qxAppPostmanFinalization();
  qxAppPostmanInitialization();
}

}  // namespace
}  // namespace kyvprobe
