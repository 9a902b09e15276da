// Probes of the windowless control tree from the outside: Tab and arrow navigation, mouse
// routing with capture and hover, enabled inheritance and sizing, and the drawn form's redraw
// interval.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/frames/qxDrawFrameForm.h"

namespace kyvprobe {
namespace {

using namespace kyv;

// Builds small trees of recording controls, sends keys, mouse events and property changes through
// them, and compares the outcome with written-out expectations. Keys enter at the root's
// DispatchKey and mouse events at the device's RouteMouse. The controls write lines such as
// "x:move@10,10" into the log of their tree, so a comparison covers the order of delivery as well
// as the content. Property events are tallied by the counter below, per sender and id. Focus,
// hover and capture persist between calls, so steps on one tree depend on those before them, and
// table cases start from a fresh tree.
class RoutingCounter : public TEventHandler {
 public:
  // The sender is part of the key so that one counter can serve several controls, as it does for
  // inherit and own in the enabled test. The pointers serve only as keys here.
  std::map<std::pair<TRefObject*, std::int32_t>, int> Seen;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    ++Seen[{sender, tag}];
  }
  // An event that never fired reads as 0, because operator[] creates the missing entry. That is
  // also why this cannot be const.
  int Of(TRefObject* sender, std::int32_t id) { return Seen[{sender, id}]; }
};

// root: a, panel[p1, p2], b, c. Every control but the panel is a tab stop.
struct NavTree : BareTree {
  Rec *A, *Panel, *P1, *P2, *B, *C;
  NavTree() {
    A = Add(Root.Get(), "a", {0, 0, 10, 10});
    Panel = Add(Root.Get(), "panel", {0, 20, 100, 60});
    P1 = Add(Panel, "p1", {0, 0, 10, 10});
    P2 = Add(Panel, "p2", {20, 0, 30, 10});
    B = Add(Root.Get(), "b", {0, 70, 10, 80});
    C = Add(Root.Get(), "c", {0, 90, 10, 100});
    // The panel is left out, so Tab goes from a straight to p1. The PanelStop arrangement adds it.
    for (Rec* r : {A, P1, P2, B, C}) r->SetTabStop(true);
  }
  // Follows FocusedChild from the root down to the deepest control, then also asks for its Focused
  // flag. A chain that is merely remembered, without real focus at its end, therefore gives "?"
  // and not a name.
  std::string Focus() {
    TFrameControl* c = Root.Get();
    while (c->FocusedChild) c = c->FocusedChild;
    auto* r = dynamic_cast<Rec*>(c);
    return r && c->Focused ? r->Name : "?";
  }
  // Presses a key at the root; answers whether it was marked handled.
  bool Press(std::uint16_t code, std::uint8_t state, std::uint8_t shift) {
    // A new key object for every press keeps the Handled mark of one step out of the next.
    auto key = MakeRef<TKeyboardData>();
    key->Key = code;
    key->State = state;
    key->Shift = shift;
    Root->DispatchKey(key.Get());
    return key->Handled != 0;
  }
};

enum Arrangement {
  Plain,
  PanelDisabled,
  PanelHidden,
  CDisabled,
  FocusInsideHiddenPanel,
  PanelStop
};

TEST(FrameRoutingProbe, TabAndArrowNavigation) {
  // Tab navigates on its character message (ksChar) and the arrows on key down (ksDown). Two steps
  // in the cases send the opposite state and expect the focus to stay on b with the key unhandled.
  constexpr std::uint16_t Tab = 9, Left = 37, Right = 39, Down = 40, Up = 38;
  struct Step {
    std::uint16_t Key;
    std::uint8_t State;
    std::uint8_t Shift;
    const char* Focus;  // after the key
    bool Handled;
  };
  struct Case {
    const char* Name;
    Arrangement Setup;
    const char* Start;  // focused first ("" = nothing)
    // The steps run on one tree, so each starts from the focus the step before it left.
    std::vector<Step> Steps;
  } const cases[] = {
      {"tab walks in order and wraps",
       Plain,
       "",
       {{Tab, ksChar, 0, "a", true},
        {Tab, ksChar, 0, "p1", true},
        {Tab, ksChar, 0, "p2", true},
        {Tab, ksChar, 0, "b", true},
        {Tab, ksChar, 0, "c", true},
        {Tab, ksChar, 0, "a", true}}},
      {"shift tab walks back and wraps",
       Plain,
       "a",
       {{Tab, ksChar, ssShift, "c", true},
        {Tab, ksChar, ssShift, "b", true},
        {Tab, ksChar, ssShift, "p2", true}}},
      {"ctrl, alt and win tab are no navigation",
       Plain,
       "b",
       {{Tab, ksChar, ssCtrl, "b", false},
        {Tab, ksChar, ssAlt, "b", false},
        {Tab, ksChar, ssCtrl | ssShift, "b", false},
        {Tab, ksChar, ssWin, "b", false},
        {Tab, ksDown, 0, "b", false}}},
      {"a disabled panel is skipped with its children",
       PanelDisabled,
       "a",
       {{Tab, ksChar, 0, "b", true}, {Tab, ksChar, ssShift, "a", true}}},
      {"a hidden panel is skipped with its children",
       PanelHidden,
       "a",
       {{Tab, ksChar, 0, "b", true}, {Tab, ksChar, ssShift, "a", true}}},
      {"a disabled last control is skipped when wrapping",
       CDisabled,
       "b",
       {{Tab, ksChar, 0, "a", true}, {Tab, ksChar, ssShift, "b", true}}},
      {"focus inside a hidden panel restarts at the first",
       FocusInsideHiddenPanel,
       "p2",
       {{Tab, ksChar, 0, "a", true}}},
      {"a container that is a stop takes the focus itself",
       PanelStop,
       "a",
       {{Tab, ksChar, 0, "panel", true}, {Tab, ksChar, 0, "p1", true}}},
      {"arrows move forwards and backwards",
       Plain,
       "b",
       {{Right, ksDown, 0, "c", true},
        {Down, ksDown, 0, "a", true},
        {Left, ksDown, 0, "c", true},
        {Up, ksDown, 0, "b", true},
        {Right, ksChar, 0, "b", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NavTree t;
    std::map<std::string, Rec*> byName{{"a", t.A}, {"p1", t.P1}, {"p2", t.P2},
                                       {"b", t.B}, {"c", t.C},   {"panel", t.Panel}};
    // Focusing p2 and then a leaves p2 behind as the panel's remembered child. Focus() follows
    // that link, so the expected "panel" after the first Tab also requires the link to be cleared
    // when the panel takes the focus. The second Tab must then give p1, the first child, not p2.
    if (c.Setup == PanelStop) {
      t.Panel->SetTabStop(true);
      t.P2->SetFocus();  // the panel remembers p2 as its focused child
    }
    // Runs before the panel is disabled or hidden, so that p2 can take the focus while its panel
    // is still visible and lose its footing afterwards. Start has to be a name in byName:
    // operator[] yields a null pointer for an unknown one.
    if (*c.Start) byName[c.Start]->SetFocus();
    if (c.Setup == PanelDisabled) t.Panel->SetEnabled(false);
    if (c.Setup == PanelHidden || c.Setup == FocusInsideHiddenPanel)
      t.Panel->SetFrameVisible(false);
    if (c.Setup == CDisabled) t.C->SetEnabled(false);
    for (const Step& s : c.Steps) {
      bool handled = t.Press(s.Key, s.State, s.Shift);
      // Shift is a std::uint8_t, which a stream would print as a character, hence the int().
      EXPECT_EQ(t.Focus(), s.Focus) << "key " << s.Key << " shift " << int(s.Shift);
      EXPECT_EQ(handled, s.Handled) << "key " << s.Key << " shift " << int(s.Shift);
    }
    if (c.Setup == PanelStop) {
      EXPECT_EQ(t.Panel->FocusedChild, t.P1);
    }
  }
}

// The only tab stop in this tree is disabled, so the search comes round without a place to land.
// Tab must still be consumed, and the root must not end up naming the disabled control as focused.
TEST(FrameRoutingProbe, TabWithNoCandidateIsStillHandled) {
  BareTree t;
  Rec* a = t.Add(t.Root.Get(), "a", {0, 0, 10, 10});
  a->SetTabStop(true);
  a->SetEnabled(false);
  auto key = MakeRef<TKeyboardData>();
  key->Key = 9;
  key->State = ksChar;
  t.Root->DispatchKey(key.Get());
  EXPECT_TRUE(key->Handled);
  EXPECT_EQ(t.Root->FocusedChild, nullptr);
}

// x covers (50, 50)-(100, 100) of a 200 x 200 root.
struct MouseTree : BareTree {
  Rec* X;
  MouseTree() { X = Add(Root.Get(), "x", {50, 50, 100, 100}); }
  // Gives the same point for both position arguments and asks for hit testing with the final true.
  // Logged positions are relative to the control that gets the event: p = (60, 60) on x, whose
  // corner is (50, 50), is logged as 10,10.
  void Route(std::uint8_t kind, std::int32_t button, std::uint8_t shift, TPoint p) {
    Device->RouteMouse(Root->Frame, p, p, shift, kind, button, true);
  }
};

TEST(FrameRoutingProbe, CaptureHoverAndLeave) {
  struct Event {
    std::uint8_t Kind;
    std::int32_t Button;
    // Holds the mouse buttons that are down as well. A move with ssLeft continues a drag, while a
    // move with 0 after a press tells the router that the release was missed.
    std::uint8_t Shift;
    TPoint At;
  };
  // In the drag case the press at (60, 60) captures the mouse for x, so the move to (250, 20)
  // still goes to x, as 250 - 50 = 200 and 20 - 50 = -30. The up at (150, 150) ends the capture;
  // the pointer is then outside x, which brings x's leave and a move for the root without a
  // further mouse event.
  struct Case {
    const char* Name;
    std::vector<Event> Events;
    // The whole log, compared line for line, so an extra event fails as much as a missing one. For
    // the missed release over x, the move to (61, 62) has to appear as "x:up@11,12" alone, with no
    // move after it.
    std::vector<std::string> Log;
  } const cases[] = {
      {"a captured drag reports positions relative to the control",
       {{mkDown, mbLeft, ssLeft, {60, 60}},
        {mkMove, mbNone, ssLeft, {250, 20}},
        {mkMove, mbNone, ssLeft, {10, 10}},
        {mkUp, mbLeft, 0, {150, 150}}},
       {"x:down@10,10", "x:move@200,-30", "x:move@-40,-40", "x:up@100,100", "x:leave",
        "root:move@150,150"}},
      {"a right press captures too",
       {{mkDown, mbRight, ssRight, {60, 60}},
        {mkMove, mbNone, ssRight, {150, 150}},
        {mkUp, mbRight, 0, {150, 150}}},
       {"x:down@10,10", "x:move@100,100", "x:up@100,100", "x:leave", "root:move@150,150"}},
      {"a release the window missed becomes an up",
       {{mkDown, mbLeft, ssLeft, {60, 60}}, {mkMove, mbNone, 0, {61, 62}}},
       {"x:down@10,10", "x:up@11,12"}},
      {"a release missed outside the control ends with a leave",
       {{mkDown, mbLeft, ssLeft, {60, 60}}, {mkMove, mbNone, 0, {150, 150}}},
       {"x:down@10,10", "x:up@100,100", "x:leave", "root:move@150,150"}},
      {"a double click does not capture",
       {{mkDoubleClick, mbLeft, ssLeft, {60, 60}}, {mkMove, mbNone, ssLeft, {150, 150}}},
       {"x:dbl@10,10", "x:leave", "root:move@150,150"}},
      {"hover moves between controls",
       {{mkMove, mbNone, 0, {60, 60}},
        {mkMove, mbNone, 0, {70, 60}},
        {mkMove, mbNone, 0, {10, 10}}},
       {"x:move@10,10", "x:move@20,10", "x:leave", "root:move@10,10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MouseTree t;
    for (const Event& e : c.Events) t.Route(e.Kind, e.Button, e.Shift, e.At);
    EXPECT_EQ(t.Log, c.Log);
  }
  // Leaving the window: the hot control gets its leave.
  MouseTree t;
  t.Route(mkMove, mbNone, 0, {60, 60});
  // The point lies outside the 200 x 200 root, so unlike a move within the window this gives the
  // root no move after x's leave.
  t.Device->RouteMouseOutside(t.Root->Frame, {300, 300}, {300, 300});
  EXPECT_EQ(t.Log, (std::vector<std::string>{"x:move@10,10", "x:leave"}));
  // A hidden control is not hit.
  MouseTree h;
  // Hidden before the first move, so x never becomes the hover target and no leave is expected.
  // The root gets the point in its own coordinates, 60,60.
  h.X->SetFrameVisible(false);
  h.Route(mkMove, mbNone, 0, {60, 60});
  EXPECT_EQ(h.Log, (std::vector<std::string>{"root:move@60,60"}));
}

TEST(FrameRoutingProbe, EnabledInheritanceAndSizing) {
  BareTree t;
  auto counter = MakeRef<RoutingCounter>();
  Rec* parent = t.Add(t.Root.Get(), "parent", {0, 0, 100, 100});
  Rec* inherit = t.Add(parent, "inherit", {0, 0, 10, 10});
  Rec* own = t.Add(parent, "own", {0, 0, 10, 10});
  // An explicit state cuts own off from its parent. inherit keeps the default and follows the
  // parent.
  own->SetEnabledState(esEnabled);
  // Subscribed only after own got its state, so that the set-up is not counted.
  for (Rec* r : {inherit, own}) r->GetEvents()->Subscribe(ceEnabledChanged, counter.Get());
  parent->SetEnabled(false);
  EXPECT_FALSE(inherit->IsEnabled());
  EXPECT_TRUE(own->IsEnabled());
  inherit->SetEnabled(true);  // inherits: still disabled
  EXPECT_FALSE(inherit->IsEnabled());
  parent->SetEnabled(true);
  EXPECT_TRUE(inherit->IsEnabled());
  // The two events come from the parent going off and on again. SetEnabled(true) on inherit in
  // between left the effective state as it was and must not raise one.
  EXPECT_EQ(counter->Of(inherit, ceEnabledChanged), 2);
  EXPECT_EQ(counter->Of(own, ceEnabledChanged), 0);

  inherit->GetEvents()->SubscribeMany({ceResizing, ceResized}, counter.Get());
  inherit->SetSize(-5, 7);
  EXPECT_EQ(inherit->Width, 0);
  EXPECT_EQ(inherit->Height, 7);
  inherit->SetSize(0, 7);
  // The first call turns 10 x 10 into 0 x 7, as the width of -5 is raised to 0. The second asks
  // for the size already reached, so both counts stay at 1.
  EXPECT_EQ(counter->Of(inherit, ceResizing), 1);
  EXPECT_EQ(counter->Of(inherit, ceResized), 1);
}

// Writes whether the removed child was still the focused child, and keeps keys it is told to.
class Parent : public Rec {
 public:
  using Rec::Rec;
  bool KeepKeys = false;
  void ChildRemoved(TFrameControl* child) override {
    // Written before the base class runs, so the log shows FocusedChild as it stood when the
    // notification arrived.
    Write(std::string("removed,focused=") + (FocusedChild == child ? "yes" : "no"));
    Rec::ChildRemoved(child);
  }
  void KeyDown(TKeyboardData* key) override {
    // Marked before the base handler sees the key, so that the root's arrow navigation, which
    // comes later, finds it handled already.
    if (KeepKeys) key->Handled = 1;
    Rec::KeyDown(key);
  }
};

TEST(FrameRoutingProbe, TreeOrderFocusOnDisposalDeferredReleaseAndWheel) {
  BareTree t;
  auto* holder = new Parent(t.Root->NewChildFrame(), "holder", &t.Log);
  Rec* a = t.Add(holder, "a", {0, 0, 10, 10});
  Rec* c = t.Add(holder, "c", {0, 0, 10, 10});
  // A control on a frame placed before c's frame goes before c among the controls too.
  auto* b = new Rec(holder->Frame->InsertChild(c->Frame), "b", &t.Log);
  // ASSERT and not EXPECT, because the next lines index Children up to 2 and would read past the
  // end of a shorter array.
  ASSERT_EQ(holder->ChildCount(), 3);
  EXPECT_EQ(holder->Children[0], a);
  EXPECT_EQ(holder->Children[1], b);
  EXPECT_EQ(holder->Children[2], c);
  // Inserting b in the middle has to renumber what follows it: c moves from index 1 to 2, and back
  // to 1 once b is disposed.
  EXPECT_EQ(b->Index, 1);
  EXPECT_EQ(c->Index, 2);
  EXPECT_EQ(a->NextSibling(), b);

  // Disposing the focused child: the parent no longer names it when told of the removal.
  b->SetFocus();
  // Cleared so that the comparison below sees only what the release writes.
  t.Log.clear();
  b->Release();  // the holder's array held the only reference
  EXPECT_EQ(t.Log, (std::vector<std::string>{"holder:removed,focused=no"}));
  EXPECT_EQ(holder->FocusedChild, nullptr);
  EXPECT_EQ(holder->ChildCount(), 2);
  EXPECT_EQ(c->Index, 1);

  // A handled arrow key never reaches the root's navigation.
  a->SetTabStop(true);
  c->SetTabStop(true);
  a->SetFocus();
  auto key = MakeRef<TKeyboardData>();
  key->Key = 39;
  key->State = ksDown;
  t.Root->DispatchKey(key.Get());
  // First the ordinary course: KeepKeys is off in holder, so nobody marks the key and Right moves
  // the focus from a to c, the next stop now that b is gone.
  EXPECT_EQ(t.Root->FocusedChild, holder);
  EXPECT_EQ(holder->FocusedChild, c);
  auto kept = MakeRef<TKeyboardData>();
  kept->Key = 39;
  kept->State = ksDown;
  auto* keeper = new Parent(t.Root->NewChildFrame(), "keeper", &t.Log);
  keeper->SetTabStop(true);
  keeper->KeepKeys = true;
  keeper->SetFocus();
  t.Root->DispatchKey(kept.Get());
  // a and c are still enabled tab stops, so the focus would have somewhere to go if the root
  // ignored the mark.
  EXPECT_EQ(t.Root->FocusedChild, keeper);

  // A control made while the wheel counter is at 0 is not hit by the wheel.
  std::int32_t saved = WheelHitCounter;
  WheelHitCounter = 0;
  Rec* deaf = t.Add(t.Root.Get(), "deaf", {0, 0, 50, 50});
  // Restored at once. The counter is global and read when a control is made, so controls made
  // later would otherwise be deaf to the wheel too.
  WheelHitCounter = saved;
  EXPECT_FALSE(deaf->AcceptsWheel);
  EXPECT_TRUE(a->AcceptsWheel);
  auto wheel = MakeRef<TMouseEx>();
  wheel->Kind = mkWheel;
  wheel->Pos = {5, 5};
  // The same record and position are tested twice with only Kind changed, which shows that the
  // miss is due to the wheel and not to the point.
  EXPECT_EQ(deaf->HitTest(wheel.Get()), 0);
  wheel->Kind = mkMove;
  EXPECT_NE(deaf->HitTest(wheel.Get()), 0);
}

// A control that takes itself out of the tree and releases itself when pressed.
class SelfRemover : public Rec {
 public:
  using Rec::Rec;
  // The base class logs the press first, while the control is still in the tree. Release comes
  // last, and no member is touched after it.
  void MouseEvent(qxDrawFrameUtils::TMouseData* m) override {
    Rec::MouseEvent(m);
    if (m->Kind == mkDown) {
      // Parent is the inherited member here; it hides the class Parent declared above. Index must
      // be read while the control is still in the parent's array.
      Parent->RemoveChildAt(Index);
      Release();
    }
  }
};

TEST(FrameRoutingProbe, AControlReleasedInItsOwnPressStaysReadableUntilTheBracketEnds) {
  BareTree t;
  auto* gone = new SelfRemover(t.Root->NewChildFrame(), "gone", &t.Log);
  gone->SetBoundsRect({10, 10, 50, 50});
  {
    // Nested in the bracket the tree holds. Closing this one must not free the control, which is
    // why InPendingList is checked again after the block.
    TFrameUpdateScope inner;
    t.Device->RouteMouse(t.Root->Frame, {20, 20}, {20, 20}, ssLeft, mkDown, mbLeft, true);
    // Still readable: the memory is only queued.
    EXPECT_EQ(gone->InPendingList, 1);
    EXPECT_EQ(gone->Name, "gone");
  }
  // The outer bracket of the tree still holds it.
  EXPECT_EQ(gone->InPendingList, 1);
  // A left press normally captures the mouse, and both points lie where the control used to be.
  // The router must have let go of it: the final move has to reach the root, at 25,25.
  t.Device->RouteMouse(t.Root->Frame, {20, 20}, {20, 20}, 0, mkUp, mbLeft, true);
  t.Device->RouteMouse(t.Root->Frame, {25, 25}, {25, 25}, 0, mkMove, mbNone, true);
  EXPECT_EQ(t.Log.front(), "gone:down@10,10");
  EXPECT_EQ(t.Log.back(), "root:move@25,25");
}

TEST(FrameRoutingProbe, MovesAndTheHoverAfterTheTreeChanged) {
  MouseTree t;
  auto counter = MakeRef<RoutingCounter>();
  t.X->GetEvents()->SubscribeMany({ceMoving, ceMoved}, counter.Get());
  t.X->SetPosition(50, 50);  // unchanged: no notifications
  EXPECT_EQ(counter->Of(t.X, ceMoving), 0);
  EXPECT_EQ(counter->Of(t.X, ceMoved), 0);
  t.Route(mkMove, mbNone, 0, {60, 60});
  // Takes x from under the pointer, which stays at (60, 60).
  t.X->SetPosition(120, 120);
  EXPECT_EQ(counter->Of(t.X, ceMoving), 1);
  EXPECT_EQ(counter->Of(t.X, ceMoved), 1);
  // The hover is worked out again at the last position.
  t.Device->LayoutFrames(t.Root->Frame, {0, 0}, {0, 0, 200, 200});
  t.Root->TopControl();
  // No mouse event was routed after x moved away, so the leave and the root's move come from the
  // tree change alone. The root's move therefore carries the old point, 60,60.
  EXPECT_EQ(t.Log, (std::vector<std::string>{"x:move@10,10", "x:leave", "root:move@60,60"}));
  // Routing without hit testing finds no target.
  t.Log.clear();
  // x now covers (120, 120) to (170, 170), so this point would hit it if hit testing were on. With
  // it off, the root only loses the hover and nobody gets a move.
  t.Device->RouteMouse(t.Root->Frame, {130, 130}, {130, 130}, 0, mkMove, mbNone, false);
  EXPECT_EQ(t.Log, (std::vector<std::string>{"root:leave"}));
}

// Claims the wheel it gets; counts its frame changes; tells when it is shown.
class Taker : public Rec {
 public:
  using Rec::Rec;
  int Changes = 0;
  // Works once: it is cleared before the new request, or every pass would register the control for
  // another.
  bool Reregister = false;
  void MouseEvent(qxDrawFrameUtils::TMouseData* m) override {
    if (m->Kind == mkWheel) ClaimWheel(m->Wheel, this);
    Rec::MouseEvent(m);
  }
  void DoFrameChange() override {
    ++Changes;
    if (Reregister) {
      Reregister = false;
      TDrawFrame::RequestUpdate(this);
    }
    Rec::DoFrameChange();
  }
  void ShownChanged(bool shown) override { Write(shown ? "shown" : "hidden"); }
};

class TimerDevice : public BareDevice {
 public:
  // The requests in the order they came, so a needless repeat shows up as an extra entry.
  std::vector<bool> Timer;
  void SetUpdateTimer(bool on) override { Timer.push_back(on); }
};

TEST(FrameRoutingProbe, ClippedHitsWheelOwnersUpdatesAndShownState) {
  // A clipping parent hides the part of its child outside it from the mouse as well.
  for (bool clip : {true, false}) {
    BareTree t;
    Rec* parent = t.Add(t.Root.Get(), "parent", {10, 10, 60, 40});
    TDrawFrame::SetClipRect(parent->Frame, {0, 0, 50, 30});
    TDrawFrame::SetClipping(parent->Frame, clip);
    t.Add(parent, "child", {40, 20, 80, 60});
    // The child starts at (10 + 40, 10 + 20) = (50, 30) in the root and reaches beyond the parent,
    // which ends at (60, 40). The point (70, 50) is on the child but outside the parent, so
    // clipping hands it to the root; (55, 35) is inside both and gives 5,5 either way.
    t.Device->RouteMouse(t.Root->Frame, {70, 50}, {70, 50}, 0, mkMove, mbNone, true);
    t.Device->RouteMouse(t.Root->Frame, {55, 35}, {55, 35}, 0, mkMove, mbNone, true);
    EXPECT_EQ(t.Log,
              clip ? (std::vector<std::string>{"root:move@70,50", "root:leave", "child:move@5,5"})
                   : (std::vector<std::string>{"child:move@20,20", "child:move@5,5"}));
  }

  // The wheel goes to a wheel-deaf control's neighbour below, and its owner comes back.
  {
    BareTree t;
    auto* below = new Taker(t.Root->NewChildFrame(), "below", &t.Log);
    below->SetBoundsRect({0, 0, 100, 100});
    std::int32_t saved = WheelHitCounter;
    WheelHitCounter = 0;
    auto* deaf = new Taker(t.Root->NewChildFrame(), "deaf", &t.Log);
    WheelHitCounter = saved;
    deaf->SetBoundsRect({0, 0, 100, 100});
    // RouteWheel takes no position, so this move provides it, and below logs its wheel at 30,30.
    // The move itself goes to deaf, which was made last and lies on top.
    t.Device->RouteMouse(t.Root->Frame, {30, 30}, {30, 30}, 0, mkMove, mbNone, true);
    TWheelRecord wheel = MakeWheelRecord(1, 0, nullptr);
    EXPECT_TRUE(t.Device->RouteWheel(t.Root->Frame, 0, wheel));
    EXPECT_EQ(wheel.Owner, below);
    // The wheel takes the hover along: deaf gets its leave before below gets the wheel.
    EXPECT_EQ(t.Log,
              (std::vector<std::string>{"deaf:move@30,30", "deaf:leave", "below:wheel@30,30"}));
    TWheelRecord foreign = MakeWheelRecord(1, 0, deaf);
    // An owner named beforehand stays.
    EXPECT_TRUE(t.Device->RouteWheel(t.Root->Frame, 0, foreign));
    EXPECT_EQ(foreign.Owner, deaf);
  }

  // Updates: once per registration pass; one made during the pass waits for the next.
  {
    // This tree is built by hand, so the block opens its own bracket. Being declared first, it is
    // closed last, after the root and the device reference are gone.
    TFrameUpdateScope bracket;
    auto device = MakeRef<TimerDevice>();
    auto root = TRef<Taker>::Adopt(new Taker(CreateRootFrame(device.Get()), "root", nullptr));
    auto* a = new Taker(root->NewChildFrame(), "a", nullptr);
    auto* b = new Taker(root->NewChildFrame(), "b", nullptr);
    EXPECT_TRUE(TDrawFrame::RequestUpdate(a));
    EXPECT_TRUE(TDrawFrame::RequestUpdate(a));
    EXPECT_TRUE(TDrawFrame::RequestUpdate(b));
    EXPECT_TRUE(device->UnregisterUpdate(b));
    EXPECT_FALSE(device->UnregisterUpdate(b));
    a->Reregister = true;
    device->FlushUpdates();
    // Two requests for a before the pass make one call. The request a makes from inside that call
    // is not served until the second flush.
    EXPECT_EQ(a->Changes, 1);
    EXPECT_EQ(b->Changes, 0);
    device->FlushUpdates();
    EXPECT_EQ(a->Changes, 2);
    device->FlushUpdates();
    EXPECT_EQ(a->Changes, 2);
    // One switch on and one off for three flushes: the request made during the first pass keeps
    // the timer running over it.
    EXPECT_EQ(device->Timer, (std::vector<bool>{true, false}));
  }

  // Shown state follows layout passes: hidden with its parent, shown again after.
  {
    BareTree t;
    Rec* parent = t.Add(t.Root.Get(), "parent", {10, 10, 60, 40});
    auto* child = new Taker(parent->NewChildFrame(), "child", &t.Log);
    child->SetBoundsRect({5, 5, 20, 20});
    // The shown state is worked out during layout, so every change below is followed by a pass,
    // and each pass is expected to write exactly one line.
    auto layout = [&] { t.Device->LayoutFrames(t.Root->Frame, {0, 0}, {0, 0, 200, 200}); };
    layout();
    parent->SetFrameVisible(false);
    layout();
    parent->SetFrameVisible(true);
    layout();
    child->SetPosition(300, 300);  // out of the device's clip
    layout();
    EXPECT_EQ(t.Log, (std::vector<std::string>{"child:shown", "child:hidden", "child:shown",
                                               "child:hidden"}));
  }
}

TEST(FrameRoutingProbe, RedrawIntervalFollowsTheRefreshRate) {
  // trunc(1000 / r) with r clamped to 60..1000 Hz.
  struct Case {
    // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit in an int.
    std::int32_t Hz;
    std::uint32_t Ms;
  } const cases[] = {{50, 16},       {144, 6}, {1000, 1}, {2000, 1},
                     {60, 16},       {61, 16}, {120, 8},  {240, 4},
                     {999, 1},       {0, 16},  {-5, 16},  {-2147483647 - 1, 16},
                     {2147483647, 1}};
  // 50 is raised to 60, and 1000 / 60 = 16.67 gives 16; 144 gives 6.94, so 6; 2000 is lowered to
  // 1000 and gives 1. Zero and negative rates end at 60 as well, so there is no division by zero.
  for (const Case& c : cases) EXPECT_EQ(RedrawIntervalFor(c.Hz), c.Ms) << c.Hz;
}

}  // namespace
}  // namespace kyvprobe
