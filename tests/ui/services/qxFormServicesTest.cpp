/*
 * Tests form services at two levels. The first group runs on a fake whose window is a plain
 * rectangle, so placement, modal ownership, main-form choice and root tags can be checked without
 * a real window. The later group installs drawn-form services through the AllocFormFunc hook and
 * sends size changes, moves, keys and a modal run through actual forms. Both lean on process-wide
 * state (the display list, the screen's monitors, the allocation hook, the current style set and
 * the count of live services), so a test that changes such state has to put it back before the
 * next one runs.
 */
#include "ui/services/qxFormServices.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "core/base/kvExceptions.h"
#include "core/os/kvScreen.h"
#include "platform/window/WinDisplay.h"
#include "tests/support/SmallFormServices.h"
#include "tests/ui/AppFixture.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/app/qxApplication.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

// Services over a bare window rectangle; the modal run is the test's.
class RectServices : public TFormServices {
 public:
  RectServices() : TFormServices(0) {}
  TRect Window;
  // Stands in for the modal loop: ExecuteModal reaches it through RunModal, and its return value
  // becomes the modal result. Left empty, the run ends at once with 0.
  std::function<std::int32_t(TFormServices*)> Run;
  void GetCaption(std::u16string&) override {}
  void SetCaption(const std::u16string&) override {}
  bool GetState(std::int32_t) override { return false; }
  void SetState(std::int32_t, bool) override {}
  void GetWindowRect(TRect& rect) override { rect = Window; }
  void SetWindowRect(const TRect& rect) override { Window = rect; }
  bool FormRequest(std::intptr_t, std::intptr_t, std::intptr_t) override { return false; }
  std::int32_t RunModal(TFormServices* owner) override { return Run ? Run(owner) : 0; }
  void EndModal(std::int32_t) override {}
};

win::DisplayInfo Display(win::RECT bounds, win::RECT work) {
  win::DisplayInfo d;
  d.Bounds = bounds;
  d.WorkArea = work;
  return d;
}

// Two monitors side by side: 1920 × 1080 on the left (primary, task bar 40 high at the bottom)
// and 1280 × 1024 on the right with a work area 1000 high.
class TwoMonitors : public ::testing::Test {
 protected:
  // The display list has to be replaced before UpdateMonitors, which brings the screen object in
  // line with it. A failed assertion here skips the test body, but TearDown still runs and
  // restores the displays.
  void SetUp() override {
    ASSERT_TRUE(win::SetHeadlessDisplays({Display({0, 0, 1920, 1080}, {0, 0, 1920, 1040}),
                                          Display({1920, 0, 3200, 1024}, {1920, 0, 3200, 1000})}));
    GetScreen()->UpdateMonitors();
  }
  // The empty list brings back the default headless display. Later tests depend on that: the
  // CreateFrameForm test expects a work area of 1920 × 1080.
  void TearDown() override {
    win::SetHeadlessDisplays({});
    GetScreen()->UpdateMonitors();
  }
};

TEST_F(TwoMonitors, FitToMonitorPlacesTheWindowOnTheMonitorItOverlapsMost) {
  // Center matters only for a window that overlaps a monitor without fitting its work area: false
  // clamps it to the edges, true centres it. A window that already fits stays put even with true,
  // and one outside every monitor is centred with either value.
  struct Case {
    const char* Name;
    TRect Window;
    bool Center;
    TRect Want;
  } cases[] = {
      {"inside the left work area, touching the right monitor",
       {1700, 100, 1920, 300},
       false,
       {1700, 100, 1920, 300}},
      {"inside the right work area", {2000, 10, 2100, 990}, true, {2000, 10, 2100, 990}},
      // (0 + 1920 - 100) / 2, (0 + 1040 - 100) / 2 on the primary.
      {"outside every monitor", {5000, 5000, 5100, 5100}, false, {910, 470, 1010, 570}},
      {"outside every monitor, centred", {-900, -900, -800, -800}, true, {910, 470, 1010, 570}},
      // Overlaps the right one more (280 against 120 columns): pulled in at its left edge.
      {"straddling, clamped", {1800, 100, 2200, 400}, false, {1920, 100, 2320, 400}},
      // (1920 + 3200 - 400) / 2, (0 + 1000 - 300) / 2.
      {"straddling, centred", {1800, 100, 2200, 400}, true, {2360, 350, 2760, 650}},
      {"running past the bottom", {100, 900, 300, 1100}, false, {100, 840, 300, 1040}},
      // Taller than every work area: centred vertically, (0 + 1040 - 1200) / 2 = -80, and
      // clamped horizontally.
      {"too tall", {-30, -50, 370, 1150}, false, {0, -80, 400, 1120}},
      // (1040 - 1201) / 2 truncates towards zero: -80, not -81.
      {"too tall by an odd amount", {-30, -50, 370, 1151}, false, {0, -80, 400, 1121}},
  };
  // The size survives in every case, only the corner moves. For the window running past the
  // bottom, the height is 1100 - 900 = 200, so the top is pulled up to 1040 - 200 = 840 while the
  // left edge stays at 100.
  for (const auto& c : cases) {
    auto s = MakeRef<RectServices>();
    s->Window = c.Window;
    s->FitToMonitor(c.Center);
    EXPECT_EQ(RectText(s->Window), RectText(c.Want)) << c.Name;
  }
}

// Each step starts from the rectangle the previous one left, so the order matters. SetPosition
// keeps the 100 × 50 size, giving -5 + 100 = 95 and 7 + 50 = 57; SetSize keeps the corner, giving
// -5 + 30 = 25 and 7 + 40 = 47.
TEST_F(TwoMonitors, PlacementOperationsKeepTheSizeOrTheCorner) {
  auto s = MakeRef<RectServices>();
  s->Window = {10, 20, 110, 70};
  s->SetPosition(-5, 7);
  EXPECT_EQ(RectText(s->Window), "(-5,7,95,57)");
  s->SetSize(30, 40);
  EXPECT_EQ(RectText(s->Window), "(-5,7,25,47)");
  // (0 + 1920 - 30) / 2 = 945 and (0 + 1040 - 40) / 2 = 500.
  s->CenterInRect({});  // empty: the primary work area
  EXPECT_EQ(RectText(s->Window), "(945,500,975,540)");
  // Vertically (0 + 10 - 40) / 2 = -15, so a window larger than the rectangle sticks out on both
  // sides.
  s->CenterInRect({-11, 0, 0, 10});  // (-11 + 0 - 30) / 2 = -20 (towards zero)
  EXPECT_EQ(RectText(s->Window), "(-20,-15,10,25)");
  s->FillWorkArea();
  EXPECT_EQ(RectText(s->Window), "(0,0,1920,1040)");
}

TEST(FormServices, AnEmptyWorkAreaLeavesTheWindowWhereItIs) {
  // Centring on an empty work area would ask for the work area again, without end.
  ASSERT_TRUE(win::SetHeadlessDisplays({Display({0, 0, 800, 600}, {0, 0, 0, 0})}));
  GetScreen()->UpdateMonitors();
  auto s = MakeRef<RectServices>();
  // Lies outside the 800 × 600 display, so FitToMonitor has to take the centring path rather than
  // find that the window already fits.
  s->Window = {5000, 5000, 5100, 5100};
  s->FitToMonitor(false);
  s->CenterOnWorkArea();
  EXPECT_EQ(RectText(s->Window), "(5000,5000,5100,5100)");
  // There is no fixture to restore the displays, so it is done by hand. The check above is an
  // EXPECT, which lets the test go on to this point even when it fails.
  win::SetHeadlessDisplays({});
  GetScreen()->UpdateMonitors();
}

// Runs the same scenario with a normal return and with an exception, because the owner's count and
// the dialog's previous ModalOwner must be restored on both ways out.
TEST(FormServices, ExecuteModalRaisesTheOwnersCountForExactlyTheRun) {
  for (bool throws : {false, true}) {
    auto owner = MakeRef<RectServices>();
    auto earlier = MakeRef<RectServices>();
    auto dialog = MakeRef<RectServices>();
    // A previous owner that is not null tells restoring the old value apart from merely clearing
    // it.
    dialog->ModalOwner = earlier.Get();
    std::int32_t countInside = -1;
    TFormServices* ownerInside = nullptr;
    bool childInside = false;
    // Called from within ExecuteModal, so it records the state that holds only during the run: a
    // count of 1 and the new owner in place of the earlier one.
    dialog->Run = [&](TFormServices* o) -> std::int32_t {
      countInside = o->ModalCount;
      ownerInside = dialog->ModalOwner;
      childInside = o->HasModalChild();
      if (throws) throw std::runtime_error("run failed");
      return 7;
    };
    if (throws)
      EXPECT_THROW(dialog->ExecuteModal(owner.Get()), std::runtime_error);
    else
      EXPECT_EQ(dialog->ExecuteModal(owner.Get()), 7);
    EXPECT_EQ(countInside, 1) << throws;
    EXPECT_EQ(ownerInside, owner.Get()) << throws;
    EXPECT_TRUE(childInside) << throws;
    EXPECT_EQ(owner->ModalCount, 0) << throws;
    EXPECT_FALSE(owner->HasModalChild()) << throws;
    EXPECT_EQ(dialog->ModalOwner, earlier.Get()) << throws;
    // The lambda refers to locals declared after dialog, which are destroyed before it. Clearing
    // Run drops those references while they are still valid.
    dialog->Run = nullptr;
  }
}

TEST(FormServices, TheFirstLiveServicesAreTheMainFormsAndAnnounceTheirEnd) {
  // The main-form role goes to services created when none are alive, so any left over from an
  // earlier test would make the expectations below meaningless.
  ASSERT_EQ(TFormServices::LiveCount(), 0);
  auto first = MakeRef<RectServices>();
  auto second = MakeRef<RectServices>();
  EXPECT_EQ(first->IsMainForm, 1);
  EXPECT_EQ(second->IsMainForm, 0);
  EXPECT_EQ(first->InputEnabled, 1);
  struct Counter : TEventHandler {
    int Ends = 0;
    void HandleEvent(TRefObject* s, std::int32_t tag, std::intptr_t p) override {
      TEventHandler::HandleEvent(s, tag, p);
      // Counts tag 0 only, the notification that the services send at their end.
      Ends += tag == 0;
    }
  };
  auto counter = MakeRef<Counter>();
  first->Events->Subscribe(0, counter.Get());
  first.Reset();
  // The counter is subscribed to the first services alone, so releasing the second must leave Ends
  // at 1.
  second.Reset();
  EXPECT_EQ(counter->Ends, 1);
  EXPECT_EQ(TFormServices::LiveCount(), 0);
  // With the live count back at 0, the next services created take the main-form role again.
  EXPECT_EQ(MakeRef<RectServices>()->IsMainForm, 1);
}

TEST(FormServices, TheRootTagFollowsTheRootAndGoesWithIt) {
  ProbeTree t;
  Probe* child = t.Add(t.Root.Get(), "child", {0, 0, 10, 10});
  auto s = MakeRef<RectServices>();
  s->SetRoot(t.Root.Get());
  EXPECT_EQ(TFormServices::OfControl(child), s.Get());
  EXPECT_EQ(TFormServices::OfControl(t.Root.Get()), s.Get());
  EXPECT_EQ(TFormServices::OfControl(nullptr), nullptr);
  // Kept as a bare pointer to compare identity after the root changes; it holds no reference that
  // could keep the tag alive.
  TRootTag* tag = s->RootTag;
  ASSERT_NE(tag, nullptr);

  // Moving to another root takes the same tag along.
  auto other = TRef<Probe>::Adopt(new Probe(CreateRootFrame(t.Device.Get()), "other", &t.Log));
  // The tag leaves the old root as it joins the new one, so a child of the old root no longer
  // leads to any services.
  s->SetRoot(other.Get());
  EXPECT_EQ(s->RootTag, tag);
  EXPECT_EQ(TFormServices::OfControl(child), nullptr);
  EXPECT_EQ(TFormServices::OfControl(other.Get()), s.Get());

  // Disposing the root releases the tag.
  other.Reset();
  EXPECT_EQ(s->RootTag, nullptr);
  EXPECT_EQ(s->Root, nullptr);

  // A nil root releases it too.
  s->SetRoot(t.Root.Get());
  ASSERT_NE(s->RootTag, nullptr);
  s->SetRoot(nullptr);
  EXPECT_EQ(s->RootTag, nullptr);
  EXPECT_EQ(TFormServices::OfControl(child), nullptr);

  // Services released before their root leave no tag naming them.
  s->SetRoot(t.Root.Get());
  // The root outlives the services here, the reverse of the disposal above, and a lookup through
  // its child must then give null rather than a dead object.
  s.Reset();
  EXPECT_EQ(TFormServices::OfControl(child), nullptr);
}

// Logs how it was made; its children come from Build.
class Component : public TFormComponent {
 public:
  explicit Component(TFrameControl* parent) : TFormComponent(parent) {}
  int Builds = 0;
  std::vector<std::uint16_t> Keys;
  void Build() override {
    ++Builds;
    // The pointer is not kept: the control attaches through the child frame, which is how
    // ChildCount comes to be 1 after one Build.
    new TFrameControl(NewChildFrame());
  }
  void KeyDown(TKeyboardData* key) override {
    // Logged before the base handler runs, so the entry does not depend on what the base does with
    // the key.
    Keys.push_back(key->Key);
    TFrameControl::KeyDown(key);
  }
};

TEST(FormComponent, AnAnchoredComponentKeepsItsMarginsInsideTheParent) {
  ProbeTree t;
  auto s = MakeRef<RectServices>();
  s->SetRoot(t.Root.Get());
  auto* c = TFormComponent::Create<Component>(t.Root.Get(), true, true, true);
  EXPECT_EQ(c->ParentControl, t.Root.Get());
  EXPECT_EQ(c->Services, s.Get());
  EXPECT_EQ(c->Builds, 1);
  EXPECT_EQ(c->ChildCount(), 1);
  EXPECT_EQ(t.Root->FocusedChild, c);
  EXPECT_EQ(RectText(c->GetBoundsRect()), "(0,0,200,200)");  // zero margins fill the parent

  // Margins are changed while the component is loose, and anchoring again applies them: in the 200
  // × 200 parent the far edges land at 200 - 10 = 190. Widening the parent to 300 then moves only
  // the right edge, to 290.
  c->SetAnchored(false);
  c->Margins = {10, 10, 10, 10};
  c->SetAnchored(true);
  EXPECT_EQ(RectText(c->GetBoundsRect()), "(10,10,190,190)");
  t.Root->SetSize(300, 200);
  EXPECT_EQ(RectText(c->GetBoundsRect()), "(10,10,290,190)");

  // Once loose, the component keeps its last rectangle when the parent grows.
  c->SetAnchored(false);
  t.Root->SetSize(400, 300);
  EXPECT_EQ(RectText(c->GetBoundsRect()), "(10,10,290,190)");

  // Not anchored, not built, not focused.
  auto* plain = TFormComponent::Create<Component>(t.Root.Get(), false, false, false);
  EXPECT_EQ(plain->Builds, 0);
  EXPECT_EQ(RectText(plain->GetBoundsRect()), "(0,0,0,0)");
  EXPECT_EQ(t.Root->FocusedChild, c);
}

TEST(CreateFrameForm, AssertsWithoutAHookOrServicesAndPassesTheBaseColour) {
  const TAllocFormFunc saved = AllocFormFunc;
  const std::uint8_t savedSet = CurrentStyleSet;
  // Turns the outcome of a call into text. A call that raises no assertion yields "no assertion",
  // which contains neither expected message, so the searches below fail as they should.
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const EAssertionFailed& e) {
      return e.Message();
    }
    return std::string("no assertion");
  };
  AllocFormFunc = nullptr;
  EXPECT_NE(message([] { CreateFrameForm(0, false); }).find("AllocFormFunc not Assigned"),
            std::string::npos);
  AllocFormFunc = [](std::uint8_t, TColorARGB&) { return TRef<TFormServices>(); };
  EXPECT_NE(message([] { CreateFrameForm(0, false); }).find("FormServices not Allocated"),
            std::string::npos);

  // Static, so the hook can write to them without capturing anything.
  static TColorARGB seen;
  static std::uint8_t seenStyle;
  AllocFormFunc = [](std::uint8_t borderStyle, TColorARGB& color) {
    seen = color;
    seenStyle = borderStyle;
    auto s = MakeRef<RectServices>();
    // An arbitrary small start rectangle, so the full work area seen below can only come from
    // CreateFrameForm placing the window.
    s->Window = {1, 2, 3, 4};
    return TRef<TFormServices>(s);
  };
  CurrentStyleSet = 0;  // light: its "0" colour is #FFF0F0F0
  TRef<TFormServices> s = CreateFrameForm(5, true);
  EXPECT_EQ(seen, 0xFFF0F0F0u);
  EXPECT_EQ(seenStyle, 5);
  TRect bounds;
  TFormServices::GetBounds(s.Get(), bounds);
  EXPECT_EQ(RectText(bounds), "(0,0,1920,1080)");  // the default headless work area
  TFormServices::GetBounds(nullptr, bounds);
  EXPECT_EQ(RectText(bounds), "(0,0,0,0)");
  // The hook and the style set are global; left changed, they would affect every later form in the
  // program.
  AllocFormFunc = saved;
  CurrentStyleSet = savedSet;
}

// Forms made through CreateFrameForm with the small drawn-form services installed.
class ServiceFormTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The hook that was installed before is kept and put back in BeforeFinalize.
    Saved = InstallDrawFormServices();
  }
  void BeforeFinalize() override { AllocFormFunc = Saved; }
  TAllocFormFunc Saved = nullptr;
};

TEST_F(ServiceFormTest, AComponentOnAFormFollowsTheClientSizeAndTakesItsKeys) {
  TRef<TFormServices> services = CreateFrameForm(3, false);
  auto* drawn = dynamic_cast<TDrawFormServices*>(services.Get());
  ASSERT_NE(drawn, nullptr);
  TFrameControl* root = services->Root;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(TFormServices::OfControl(root), services.Get());
  ASSERT_NE(root->GetStyles(), nullptr);
  EXPECT_EQ(root->GetStyles()->Store.Get(), GetControlStyles(CurrentStyleSet));
  auto* c = TFormComponent::Create<Component>(root, true, true, true);
  EXPECT_EQ(c->Services, services.Get());

  // The new size travels from the form to the root and on to the anchored component, whose zero
  // margins make it fill the client area.
  services->SetClientSize(300, 200);
  EXPECT_EQ(root->Width, 300);
  EXPECT_EQ(root->Height, 200);
  EXPECT_EQ(RectText(c->GetBoundsRect()), "(0,0,300,200)");
  services->SetCaption(u"Services");
  std::u16string caption;
  services->GetCaption(caption);
  EXPECT_EQ(caption, u"Services");
  services->Show();
  EXPECT_TRUE(services->IsVisible());

  // Moving the window tells the root; the size stays.
  struct Moves : TEventHandler {
    int Count = 0;
    void HandleEvent(TRefObject* s, std::int32_t tag, std::intptr_t p) override {
      TEventHandler::HandleEvent(s, tag, p);
      Count += tag == ceMoved;
    }
  };
  auto moves = MakeRef<Moves>();
  TFrameControl::GetEvents(root)->Subscribe(ceMoved, moves.Get());
  TRect before, after;
  TFormServices::GetBounds(services.Get(), before);
  services->SetPosition(before.left + 40, before.top + 30);
  TFormServices::GetBounds(services.Get(), after);
  EXPECT_EQ(after.left, before.left + 40);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  // One SetPosition must give exactly one notification. The handler counts ceMoved alone, so other
  // events would not hide a duplicate.
  EXPECT_EQ(moves->Count, 1);
  EXPECT_EQ(root->Width, 300);
  services->SetFormValue(7);
  EXPECT_EQ(drawn->Form->DefaultCursor, 7);

  // Keys reach the focused component unless input is switched off.
  for (bool enabled : {true, false}) {
    c->Keys.clear();
    services->SetFormOption(enabled);
    std::uint16_t key = 'A';
    // Enters at the form, as a real key would, and reaches Component::KeyDown through the root's
    // focused child. Clearing Keys each round keeps the first key from being counted in the
    // second.
    drawn->Form->KeyEvent(0, key, 1);
    EXPECT_EQ(c->Keys.size(), enabled ? 1u : 0u) << enabled;
    EXPECT_EQ(drawn->Form->InputDisabled, enabled ? 0 : 1);
  }
  // Releases the services while the moves handler still exists; left to scope exit, the handler's
  // reference would go first.
  services.Reset();
}

TEST_F(ServiceFormTest, ExecuteModalOverAnotherFormEndsWithTheResultOfEndModal) {
  TRef<TFormServices> owner = CreateFrameForm(0, false);
  owner->Show();
  TRef<TFormServices> dialog = CreateFrameForm(3, false);
  struct Inside {
    TFormServices* Owner;
    TFormServices* Dialog;
    std::int32_t Count = -1;
    bool Visible = false;
    // Runs inside the modal loop and is the only thing that ends it. The 5 given to EndModal comes
    // back as ExecuteModal's result.
    void Run(TRefObject*, std::int32_t, TRefObject*) {
      Count = Owner->ModalCount;
      Visible = Dialog->IsVisible();
      Dialog->EndModal(5);
    }
  } inside{owner.Get(), dialog.Get()};
  // Must be queued before ExecuteModal, which does not return until the dialog ends: queued
  // afterwards, the call would never be reached. The bound object lives on this stack frame, which
  // stays alive for the whole run.
  Application->QueueCall(TQueuedMethod::Bind<&Inside::Run>(&inside), nullptr, 0, nullptr);
  EXPECT_EQ(dialog->ExecuteModal(owner.Get()), 5);
  EXPECT_EQ(inside.Count, 1);
  EXPECT_TRUE(inside.Visible);
  EXPECT_EQ(owner->ModalCount, 0);
  // The test never shows the dialog itself, so the modal run both shows it and hides it again.
  EXPECT_FALSE(dialog->IsVisible());
  dialog.Reset();
  owner.Reset();
}

}  // namespace
}  // namespace kyvtest
