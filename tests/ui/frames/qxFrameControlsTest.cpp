/*
 * Checks how controls move the keyboard focus, inherit their enabled state, constrain their size,
 * keep their child order and handle text, tags and scaling. Tests build a fresh tree of probes, so
 * no focus or log entry carries over from one case to the next. Keys enter at the root through
 * DispatchKey, and the outcome is read from the FocusedChild chain, the Focused flags and the
 * key's Handled field. Other effects are read from the shared log or from a listener subscribed to
 * a control's events.
 */
#include "ui/frames/qxFrameControls.h"

#include <gtest/gtest.h>

#include "tests/ui/frames/FrameProbes.h"

namespace kyvtest {
namespace {

using namespace kyv;
using Words = std::vector<std::string>;

// Keeps the ids of the events in order of arrival, so a test can check both which events came and
// that no others did.
class Listener : public TEventHandler {
 public:
  std::vector<int> Ids;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    Ids.push_back(tag);
  }
};

// root { a, panel { b, c }, d }: every leaf a tab stop, the panel not.
struct TabTree : ProbeTree {
  // These initialisers run after the ProbeTree constructor, so Root exists, and in order of
  // declaration, so Panel is there before B and C. The order a, b, c, d is also the one in which
  // the cases expect Tab to move.
  Probe* A = Add(Root.Get(), "a", {0, 0, 10, 10});
  Probe* Panel = Add(Root.Get(), "panel", {0, 20, 50, 50});
  Probe* B = Add(Panel, "b", {0, 0, 10, 10});
  Probe* C = Add(Panel, "c", {0, 10, 10, 20});
  Probe* D = Add(Root.Get(), "d", {0, 80, 10, 90});
  TabTree() {
    for (Probe* p : {A, B, C, D}) p->SetTabStop(true);
  }
  Probe* ByName(char n) {
    switch (n) {
      case 'a':
        return A;
      case 'b':
        return B;
      case 'c':
        return C;
      default:
        return D;
    }
  }
  // Gives "root" when no child has the focus. The cast holds because every control in this tree is
  // a Probe.
  std::string Deepest() {
    TFrameControl* c = Root.Get();
    while (c->FocusedChild) c = c->FocusedChild;
    return static_cast<Probe*>(c)->Name;
  }
};

TEST(FrameControlKeys, TabAndArrowsMoveTheFocusSkippingHiddenOrDisabledSubtrees) {
  enum Panel { Shown, Hidden, Disabled };
  struct Case {
    Panel PanelState;
    char From;
    std::uint8_t State;
    std::uint16_t Key;
    std::uint8_t Shift;
    const char* Want;
    bool Handled;
  } cases[] = {
      {Shown, 'a', ksChar, 9, 0, "b", true},
      {Shown, 'c', ksChar, 9, 0, "d", true},
      {Shown, 'd', ksChar, 9, 0, "a", true},        // wraps to the first
      {Shown, 'a', ksChar, 9, ssShift, "d", true},  // wraps to the last
      {Shown, 'b', ksChar, 9, ssShift, "a", true},
      {Hidden, 'a', ksChar, 9, 0, "d", true},
      {Hidden, 'd', ksChar, 9, ssShift, "a", true},
      {Disabled, 'a', ksChar, 9, 0, "d", true},
      {Hidden, 'b', ksChar, 9, 0, "a", true},  // focus inside the hidden panel
      {Hidden, 'b', ksChar, 9, ssShift, "d", true},
      {Shown, 'a', ksChar, 9, ssCtrl, "a", false},  // Ctrl+Tab is no navigation
      {Shown, 'a', ksChar, 9, ssAlt | ssShift, "a", false},
      {Shown, 'a', ksDown, 9, 0, "a", false},  // Tab moves as a character only
      {Shown, 'a', ksDown, 40, 0, "b", true},  // down arrow
      {Shown, 'a', ksDown, 38, 0, "d", true},  // up arrow, wrapping
      {Shown, 'a', ksUp, 40, 0, "a", false},
  };
  for (const Case& c : cases) {
    TabTree t;
    // The focus is set before the panel changes, so the Hidden cases from 'b' start with a panel
    // that was hidden while it held the focus. They expect the first stop a going forward and the
    // last stop d going back, not the nearest visible neighbours, which would be d and a.
    t.ByName(c.From)->SetFocus();
    if (c.PanelState == Hidden) t.Panel->SetFrameVisible(false);
    if (c.PanelState == Disabled) t.Panel->SetEnabled(false);
    TKeyboardData key;
    key.Key = c.Key;
    key.Shift = c.Shift;
    key.State = c.State;
    t.Root->DispatchKey(&key);
    SCOPED_TRACE(std::string(1, c.From) + " key " + std::to_string(c.Key) + " shift " +
                 std::to_string(c.Shift));
    EXPECT_EQ(t.Deepest(), c.Want);
    EXPECT_EQ(bool(key.Handled), c.Handled);
    // Exactly the chain to the focused control carries the flag.
    for (Probe* p : {t.A, t.B, t.C, t.D}) EXPECT_EQ(bool(p->Focused), p->Name == c.Want) << p->Name;
    // The panel is no tab stop itself but lies on the chain to b and c, so it must carry the flag
    // exactly when one of them has the focus.
    EXPECT_EQ(bool(t.Panel->Focused), c.Want[0] == 'b' || c.Want[0] == 'c');
  }
}

TEST(FrameControlKeys, KeyHandledBelowNeverReachesNavigation) {
  TabTree t;
  t.A->SetFocus();
  t.A->HandleKeys = true;
  TKeyboardData key;
  key.Key = 40;
  key.State = ksDown;
  auto listener = MakeRef<Listener>();
  // Down arrow would move the focus if it got as far as navigation, and the root would report it
  // if it were left unhandled. An empty list and the focus still on a rule out both.
  t.Root->GetEvents()->SubscribeMany({ceKeyDown, ceKeyUnhandled}, listener.Get());
  t.Root->DispatchKey(&key);
  EXPECT_EQ(t.Deepest(), "a");
  EXPECT_TRUE(listener->Ids.empty());
  // Unhandled, it goes up as unhandled past every ancestor: the root hears it once.
  t.A->HandleKeys = false;
  // The record is reused and still marked as handled from the first dispatch, so it has to be
  // cleared. Key 65 moves no focus, and the root is expected to hear ceKeyUnhandled alone,
  // although it also listens for ceKeyDown.
  key.Handled = 0;
  key.Key = 65;
  t.Root->DispatchKey(&key);
  EXPECT_EQ(listener->Ids, (std::vector<int>{ceKeyUnhandled}));
}

TEST(FrameControlState, EnabledStateInheritsAndNotifiesOnlyInheritingChildren) {
  ProbeTree t;
  Probe* parent = t.Add(t.Root.Get(), "parent", {});
  Probe* inherit = t.Add(parent, "inherit", {});
  Probe* own = t.Add(parent, "own", {});
  // A state of its own cuts this control off from its parent, which is why it stays enabled below
  // and has no entry in the log.
  own->SetEnabledState(esEnabled);
  parent->SetEnabled(false);
  EXPECT_FALSE(inherit->IsEnabled());
  EXPECT_TRUE(own->IsEnabled());
  inherit->SetEnabled(true);  // inherits, so stays disabled
  EXPECT_FALSE(inherit->IsEnabled());
  t.Log.clear();
  parent->SetEnabled(true);
  EXPECT_EQ(t.Log, (Words{"parent:enabled", "inherit:enabled"}));
  EXPECT_TRUE(inherit->IsEnabled());
}

TEST(FrameControlState, SizeIsConstrainedAndAnUnchangedSizeIsNoResize) {
  ProbeTree t;
  Probe* c = t.Add(t.Root.Get(), "c", {});
  auto listener = MakeRef<Listener>();
  c->GetEvents()->SubscribeMany({ceResizing, ceResized}, listener.Get());
  c->SetSize(-5, 7);
  EXPECT_EQ(c->Width, 0);
  EXPECT_EQ(c->Height, 7);
  // The width -1 is raised to 0, which makes the size 0 × 7 again. The comparison has to use the
  // constrained size, or a second pair of events would follow.
  c->SetSize(-1, 7);
  EXPECT_EQ(listener->Ids, (std::vector<int>{ceResizing, ceResized}));
  EXPECT_EQ(c->SetWidthAutoHeight(12), 7);
  EXPECT_EQ(c->GetBoundsRect(), (TRect{0, 0, 12, 7}));
}

TEST(FrameControlTree, ControlsTakeTheOrderOfTheirFramesAndLeaveFocusBeforeRemoval) {
  ProbeTree t;
  TDrawFrame* first = t.Root->NewChildFrame();
  TDrawFrame* second = t.Root->NewChildFrame();
  // The control of the second frame is made first on purpose: indices must follow the frames, not
  // the order in which controls are created.
  auto* b = new Probe(second, "b", &t.Log);
  auto* a = new Probe(first, "a", &t.Log);
  ASSERT_EQ(t.Root->ChildCount(), 2);
  EXPECT_EQ(t.Root->FirstChild(), a);
  EXPECT_EQ(a->NextSibling(), b);
  EXPECT_EQ(b->Index, 1);

  a->SetFocus();
  t.Log.clear();
  a->Free();  // the parent's reference
  EXPECT_EQ(t.Log, (Words{"root:removed,focused=no"}));
  EXPECT_EQ(t.Root->FocusedChild, nullptr);
  EXPECT_EQ(b->Index, 0);
  EXPECT_EQ(t.Root->Frame->ChildCount(), 1);
}

struct Tag : TRefObject {};
struct SubTag : Tag {};
struct OtherTag : TRefObject {};

TEST(FrameControlState, TextTagsAndScaling) {
  ProbeTree t;
  t.Root->SetText(u"Größe ✓");
  // A hex escape takes in every hex digit after it, so the literal is split to keep the letter e
  // out of \x9F.
  EXPECT_EQ(t.Root->Text,
            "Gr\xC3\xB6\xC3\x9F"
            "e \xE2\x9C\x93");
  EXPECT_EQ(t.Root->GetText(), u"Größe ✓");
  EXPECT_EQ(TFrameControl::GetText(nullptr), u"");

  EXPECT_EQ(t.Root->FindTag<Tag>(), nullptr);
  // The unrelated tag goes in first, so the search must pass over it. The SubTag then answers for
  // its base type as well.
  t.Root->GetTags().push_back(MakeRef<OtherTag>());
  t.Root->GetTags().push_back(MakeRef<SubTag>());
  EXPECT_NE(t.Root->FindTag<Tag>(), nullptr);
  EXPECT_EQ(t.Root->FindTag<SubTag>(), t.Root->FindTag<Tag>());

  // The hook outlives this tree, so it is set back to null at the end; otherwise later tests would
  // scale by these factors.
  StylesScaleHook = [](TControlStyles*, double& x, double& y) {
    x = 1.5;
    y = 2.5;
  };
  struct {
    double V;
    int X, Y;
  } cases[] = {{3, 4, 8}, {5, 8, 12}, {1, 2, 2}, {-3, -4, -8}};
  // Each product is an exact half: 3 gives 4.5 and 7.5, which round to 4 and 8, where rounding
  // halves up would give 5 and 8.
  for (auto& c : cases) {
    EXPECT_EQ(t.Root->ScaleX(c.V), c.X) << c.V;  // ties to even
    EXPECT_EQ(t.Root->ScaleY(c.V), c.Y) << c.V;
  }
  StylesScaleHook = nullptr;
}

}  // namespace
}  // namespace kyvtest
