// Desktop-switch hooks told through the application queue, the form position helper across
// maximising, and update-hook chains.
#include "ui/helpers/qxFormsUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/WinEventHook.h"
#include "tests/ui/AppFixture.h"
#include "tests/ui/HeadlessController.h"
#include "ui/forms/qxForms.h"
#include "ui/helpers/winDesktops.h"

using namespace kyv;
using kyvtest::AppFixture;

namespace {

// Shared by all hooks, so that it shows their order relative to each other; SetUp empties it for
// each test.
std::vector<std::string> Told;

struct NamedHook {
  std::string Name;
  TRef<TDesktopChangeHook> Hook = MakeRef<TDesktopChangeHook>();
  explicit NamedHook(std::string name) : Name(std::move(name)) {
    // The binding holds this object's address, so a NamedHook must stay where it was built and not
    // be copied or moved.
    Hook->OnChange = TDesktopChangeHook::TOnChange::Bind<&NamedHook::Changed>(this);
  }
  void Changed(TDesktopChangeHook* hook) {
    EXPECT_EQ(hook, Hook.Get());
    Told.push_back(Name);
  }
};

class DesktopSwitch : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Told.clear();
  }
  // Raises the system event directly, so the hooks are exercised without any real change of
  // desktop.
  void Switch() { win::NotifyWinEvent(win::EVENT_SYSTEM_DESKTOPSWITCH, nullptr, 0, 0); }
};

TEST_F(DesktopSwitch, EveryHookHearsOneSwitchNewestFirstOnceTheEventIsHandled) {
  NamedHook older("older"), newer("newer");
  Switch();
  EXPECT_TRUE(Told.empty());  // the callback only posts
  App->ProcessMessages();
  EXPECT_EQ(Told, (std::vector<std::string>{"newer", "older"}));
  // Other system events are not desktop switches.
  win::NotifyWinEvent(win::EVENT_SYSTEM_DESKTOPSWITCH + 1, nullptr, 0, 0);
  App->ProcessMessages();
  EXPECT_EQ(Told.size(), 2u);
}

TEST_F(DesktopSwitch, HookLeavingFromTheMiddleLeavesTheOthersTold) {
  NamedHook first("first");
  // Held by pointer so that it can be destroyed while the hooks made before and after it are still
  // alive.
  auto middle = std::make_unique<NamedHook>("middle");
  NamedHook last("last");
  middle.reset();
  Switch();
  App->ProcessMessages();
  EXPECT_EQ(Told, (std::vector<std::string>{"last", "first"}));
}

TEST(FormPosHelper, LeavingMaximisedRestoresTheBoundsFromBefore) {
  auto form = TRef<TQxForm>::Adopt(new TQxForm(kyvtest::MakeHeadless<640, 480>));
  form->SetBoundsRect(TRect{100, 100, 500, 400});
  auto helper = MakeRef<TFormPosHelper>(form.Get());
  // Differs from the bounds the form had when the helper was made, so the later checks show that
  // the helper follows moves and does not just keep its first reading.
  const TRect normal{120, 110, 520, 410};
  form->SetBoundsRect(normal);
  form->SetWindowState(wsMaximized);
  // The maximised window moves and grows.
  form->SetBoundsRect(TRect{0, 0, 1920, 1080});
  // Bounds set while maximised must not be saved, or leaving that state would bring back 0, 0,
  // 1920, 1080.
  EXPECT_EQ(helper->SavedBounds, normal);
  form->SetWindowState(0);
  EXPECT_EQ(form->Bounds(), normal);
  // A normal move afterwards is remembered again.
  form->SetBoundsRect(TRect{10, 10, 300, 200});
  EXPECT_EQ(helper->SavedBounds, (TRect{10, 10, 300, 200}));

  form.Reset();
  // The helper does not keep the form alive. It outlives the form here and must drop its pointer.
  EXPECT_EQ(helper->Form, nullptr);
}

struct HookLog {
  std::vector<int> Ran;
  // Each method notes its number before returning, and only this one reports a changed region.
  bool Node1(TRect&) { return Ran.push_back(1), true; }
  bool Node2(TRect&) { return Ran.push_back(2), false; }
  bool Node3(TRect&) { return Ran.push_back(3), false; }
};

TEST(UpdateHooks, AnyHookChangingTheRegionCountsAndAllRunFarEndFirst) {
  HookLog log;
  TUpdateHookNode n3, n2, n1;
  n1.Next = &n2;
  n2.Next = &n3;
  n1.Method = TMethod<bool(TRect&)>::Bind<&HookLog::Node1>(&log);
  n2.Method = TMethod<bool(TRect&)>::Bind<&HookLog::Node2>(&log);
  n3.Method = TMethod<bool(TRect&)>::Bind<&HookLog::Node3>(&log);
  TRect region{0, 0, 10, 10};
  // Node1 runs last, after two false results, so its true must be combined with theirs. Starting
  // at n2 leaves n1 out, and the result turns false.
  EXPECT_TRUE(CallUpdateHooks(&n1, region));
  EXPECT_EQ(log.Ran, (std::vector<int>{3, 2, 1}));
  log.Ran.clear();
  EXPECT_FALSE(CallUpdateHooks(&n2, region));
  EXPECT_EQ(log.Ran, (std::vector<int>{3, 2}));
  // A node without a method is passed over.
  TUpdateHookNode empty;
  // The empty node is the head of the chain, so the call has to get past it to n3, whose false is
  // then the result.
  empty.Next = &n3;
  EXPECT_FALSE(CallUpdateHooks(&empty, region));
}

}  // namespace
