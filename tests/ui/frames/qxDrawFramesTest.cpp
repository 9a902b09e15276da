#include "ui/frames/qxDrawFrames.h"

#include <gtest/gtest.h>

#include "tests/ui/frames/FrameProbes.h"

namespace kyvtest {
namespace {

using namespace kyv;
using Words = std::vector<std::string>;

TEST(DrawFrameUtils, RectangleHelpersKeepTheirTwoEmptyForms) {
  TRect a{0, 0, 10, 10};
  EXPECT_TRUE(IntersectRectInPlace(a, {5, 5, 20, 20}));
  EXPECT_EQ(a, (TRect{5, 5, 10, 10}));
  EXPECT_FALSE(IntersectRectInPlace(a, {10, 0, 20, 20}));
  EXPECT_EQ(a, InvertedRect);
  TRect u{};
  UnionRect(u, InvertedRect);
  EXPECT_EQ(u, TRect{});
  UnionRect(u, {1, 2, 3, 4});
  EXPECT_EQ(u, (TRect{1, 2, 3, 4}));
  UnionRect(u, {-1, 5, 0, 6});
  EXPECT_EQ(u, (TRect{-1, 2, 3, 6}));
  TClipRef* clip = TClipRef::Make(InvertedRect);
  clip->AddRef();
  EXPECT_TRUE(ClipRefEquals(clip, TRect{}));
  EXPECT_FALSE(ClipRefEquals(nullptr, TRect{}));
  clip->Release();
}

// Press on a control, drag out of the window, release: the control gets every move relative to
// itself and the up, and only then MouseLeave; the frame under the pointer gets the event as a
// move.
TEST(FrameRouting, CapturedControlFollowsTheDragAndIsLeftAfterTheUp) {
  struct Case {
    TPoint Release;
    Words Want;
  } cases[] = {
      {{300, -10},
       {"child:move@5,5", "child:down1@5,5", "child:move@250,-60", "child:up1@250,-60",
        "child:leave"}},
      {{10, 20},
       {"child:move@5,5", "child:down1@5,5", "child:move@-40,-30", "child:up1@-40,-30",
        "child:leave", "root:move1@10,20"}},
  };
  for (const Case& c : cases) {
    ProbeTree t;
    t.Add(t.Root.Get(), "child", {50, 50, 70, 70});
    TFrameDevice& d = *t.Device;
    d.RouteMouse(t.RootFrame(), {55, 55}, {}, 0, mkMove, 0, true);
    d.RouteMouse(t.RootFrame(), {55, 55}, {}, ssLeft, mkDown, mbLeft, true);
    d.RouteMouse(t.RootFrame(), c.Release, {}, ssLeft, mkMove, 0, true);
    d.RouteMouse(t.RootFrame(), c.Release, {}, 0, mkUp, mbLeft, true);
    EXPECT_EQ(t.Log, c.Want) << RectText({c.Release.x, c.Release.y, 0, 0});
    EXPECT_FALSE(d.Mouse->Captured);
  }
}

// A button released where the window did not see it: the next event finds its bit clear and the
// captured control gets an up of the capture button.
TEST(FrameRouting, LostButtonUpIsSynthesisedForTheCapturedControl) {
  ProbeTree t;
  t.Add(t.Root.Get(), "child", {50, 50, 70, 70});
  TFrameDevice& d = *t.Device;
  d.RouteMouse(t.RootFrame(), {55, 55}, {}, ssRight, mkDown, mbRight, true);
  d.RouteMouse(t.RootFrame(), {60, 61}, {}, 0, mkMove, 0, true);
  EXPECT_EQ(t.Log, (Words{"child:down4@5,5", "child:up4@10,11"}));
  EXPECT_FALSE(d.Mouse->Captured);
}

TEST(FrameRouting, DownsOfTheThreeButtonsCaptureButADoubleClickDoesNot) {
  struct Case {
    std::uint8_t Kind;
    std::int32_t Button;
    std::uint8_t Held;
    bool Captures;
  } cases[] = {
      {mkDown, mbLeft, ssLeft, true},
      {mkDown, mbRight, ssRight, true},
      {mkDown, mbMiddle, ssMiddle, true},
      {mkDoubleClick, mbLeft, ssLeft, false},
  };
  for (const Case& c : cases) {
    ProbeTree t;
    t.Add(t.Root.Get(), "child", {50, 50, 70, 70});
    t.Device->RouteMouse(t.RootFrame(), {55, 55}, {}, c.Held, c.Kind, c.Button, true);
    EXPECT_EQ(bool(t.Device->Mouse->Captured), c.Captures) << int(c.Kind) << " " << c.Button;
    t.Log.clear();
    // Dragging off with the button still held.
    t.Device->RouteMouse(t.RootFrame(), {5, 5}, {}, c.Held, mkMove, 0, true);
    EXPECT_EQ(t.Log.front(), c.Captures ? "child:move@-45,-45" : "child:leave");
  }
}

TEST(FrameRouting, WheelPassesThroughAControlMadeWhileWheelHitsAreOff) {
  ProbeTree t;
  --WheelHitCounter;
  Probe* deaf = t.Add(t.Root.Get(), "deaf", {50, 50, 70, 70});
  ++WheelHitCounter;
  EXPECT_FALSE(deaf->AcceptsWheel);
  t.Device->RouteMouse(t.RootFrame(), {55, 55}, {}, 0, mkMove, 0, true);
  TWheelRecord wheel = MakeWheelRecord(1, 0, nullptr);
  EXPECT_TRUE(t.Device->RouteWheel(t.RootFrame(), ssCtrl, wheel));
  EXPECT_EQ(t.Log, (Words{"deaf:move@5,5", "deaf:leave", "root:wheel@55,55"}));
  EXPECT_EQ(wheel.Owner, t.Root.Get());
  EXPECT_EQ(t.Device->Mouse->Shift & 0x0F, ssCtrl);
  // A record that already names an owner keeps it: the root's claim does not take it over.
  TWheelRecord owned = MakeWheelRecord(1, 0, deaf);
  EXPECT_TRUE(t.Device->RouteWheel(t.RootFrame(), 0, owned));
  EXPECT_EQ(owned.Owner, deaf);
}

TEST(FrameRouting, MouseLeaveOutsideTheWindowAndChildBeyondItsParent) {
  ProbeTree t;
  Probe* panel = t.Add(t.Root.Get(), "panel", {10, 10, 50, 50});
  // Sticks out of the panel, which does not clip: still hit there.
  t.Add(panel, "wide", {30, 0, 100, 10});
  t.Device->RouteMouse(t.RootFrame(), {100, 15}, {}, 0, mkMove, 0, true);
  t.Device->RouteMouseOutside(t.RootFrame(), {-1, -1}, {});
  EXPECT_EQ(t.Log, (Words{"wide:move@60,5", "wide:leave"}));
  EXPECT_EQ(t.Device->Hot, nullptr);
}

TEST(FrameLayout, InvalidatesOldAndNewAreasAndHidesWhatItsClipCutsAway) {
  ProbeTree t;
  Probe* panel = t.Add(t.Root.Get(), "panel", {10, 10, 60, 60});
  Probe* child = t.Add(panel, "child", {5, 5, 25, 25});
  TDrawFrame::SetClipRect(panel->Frame, {0, 0, 50, 50});
  TDrawFrame::SetClipping(panel->Frame, true);
  ProbeDevice& d = *t.Device;
  d.LayoutFrames(t.RootFrame(), {0, 0}, {0, 0, 200, 200});
  EXPECT_EQ(d.Invalidated,
            (std::vector<TRect>{{0, 0, 200, 200}, {10, 10, 60, 60}, {15, 15, 35, 35}}));
  EXPECT_EQ(t.Log, (Words{"root:shown", "panel:shown", "child:shown"}));

  d.Invalidated.clear();
  d.LayoutRequests = 0;
  t.Log.clear();
  child->SetPosition(30, 40);  // now cut by the panel's clip
  EXPECT_EQ(d.LayoutRequests, 1);
  d.LayoutFrames(t.RootFrame(), {0, 0}, {0, 0, 200, 200});
  EXPECT_EQ(d.Invalidated, (std::vector<TRect>{{15, 15, 35, 35}, {40, 50, 60, 60}}));
  EXPECT_TRUE(child->Frame->Flags & TDrawFrame::ffClipped);

  // Wholly outside the panel's clip: hidden, neither painted nor hit.
  d.Invalidated.clear();
  child->SetPosition(100, 100);
  d.LayoutFrames(t.RootFrame(), {0, 0}, {0, 0, 200, 200});
  EXPECT_EQ(d.Invalidated, (std::vector<TRect>{{40, 50, 60, 60}}));
  EXPECT_EQ(t.Log, (Words{"child:hidden"}));
  ProbeSurface s;
  d.PaintFrames(&s, t.RootFrame(), {0, 0}, {0, 0, 200, 200});
  EXPECT_EQ(s.Fills, (std::vector<TRect>{{0, 0, 200, 200}, {10, 10, 60, 60}}));
  t.Log.clear();
  d.RouteMouse(t.RootFrame(), {115, 115}, {}, 0, mkMove, 0, true);
  EXPECT_EQ(t.Log, (Words{"root:move@115,115"}));

  // Moving by zero is no move.
  d.LayoutRequests = 0;
  child->SetPosition(100, 100);
  EXPECT_EQ(d.LayoutRequests, 0);

  // An empty device clip hides the whole tree.
  t.Log.clear();
  d.LayoutFrames(t.RootFrame(), {0, 0}, {});
  EXPECT_EQ(t.Log, (Words{"root:hidden", "panel:hidden"}));
}

TEST(FramePaint, ChildrenPaintOverParentsInOrderAndOutsideAnUnclippedParent) {
  ProbeTree t;
  Probe* panel = t.Add(t.Root.Get(), "panel", {10, 10, 30, 30});
  t.Add(panel, "a", {15, 15, 40, 20});
  t.Add(panel, "b", {0, 0, 5, 5});
  ProbeSurface s;
  s.Offset = {7, 7};
  s.Clip = {1, 1, 2, 2};
  t.Device->PaintFrames(&s, t.RootFrame(), {0, 0}, {0, 0, 100, 100});
  EXPECT_EQ(s.Fills, (std::vector<TRect>{
                         {0, 0, 100, 100}, {10, 10, 30, 30}, {25, 25, 50, 30}, {10, 10, 15, 15}}));
  EXPECT_EQ(s.Offset, (TPoint{7, 7}));
  EXPECT_EQ(s.Clip, (TRect{1, 1, 2, 2}));
}

class UpdateProbe : public TFrameHandler {
 public:
  int Calls = 0;
  int Again = 0;
  void DoFrameChange() override {
    ++Calls;
    if (Again > 0) {
      --Again;
      TDrawFrame::RequestUpdate(this);
    }
  }
};

TEST(FrameUpdates, HandlerThatRegistersAgainKeepsTheTimerOn) {
  TFrameUpdateScope bracket;
  auto device = MakeRef<ProbeDevice>();
  TDrawFrame* root = CreateRootFrame(device.Get());
  auto a = MakeRef<UpdateProbe>();
  auto b = MakeRef<UpdateProbe>();
  TDrawFrame::SetHandler(a.Get(), root);
  TDrawFrame::SetHandler(b.Get(), root->AddChild(nullptr));
  a->Again = 1;
  EXPECT_TRUE(TDrawFrame::RequestUpdate(a.Get()));
  EXPECT_TRUE(TDrawFrame::RequestUpdate(b.Get()));
  EXPECT_TRUE(TDrawFrame::RequestUpdate(a.Get()));  // once only
  EXPECT_TRUE(device->UnregisterUpdate(b.Get()));
  EXPECT_FALSE(device->UnregisterUpdate(b.Get()));
  EXPECT_TRUE(device->TimerOn);
  device->FlushUpdates();
  EXPECT_EQ(a->Calls, 1);
  EXPECT_EQ(b->Calls, 0);
  EXPECT_TRUE(device->TimerOn);
  device->FlushUpdates();
  EXPECT_EQ(a->Calls, 2);
  EXPECT_FALSE(device->TimerOn);
  EXPECT_EQ(device->TimerSwitches, 2);
  // The handlers own their frames' references.
  a.Reset();
  b.Reset();
}

// A control released inside its own mouse handler keeps its memory until the outermost bracket
// ends (ASan reads the routing's later accesses).
TEST(FrameRelease, ControlReleasedInItsOwnHandlerLivesUntilTheOutermostBracketEnds) {
  int destroyed = 0;
  {
    ProbeTree t;
    Probe* child = t.Add(t.Root.Get(), "child", {50, 50, 70, 70});
    child->Destroyed = &destroyed;
    child->ReleaseSelfOnDown = true;
    BeginFrameUpdate();
    t.Device->RouteMouse(t.RootFrame(), {55, 55}, {}, ssLeft, mkDown, mbLeft, true);
    EXPECT_EQ(t.Root->ChildCount(), 0);
    EXPECT_EQ(child->Name, "child");
    EndFrameUpdate();
    EXPECT_EQ(destroyed, 0);  // the tree's own bracket is still open
    t.Device->RouteMouse(t.RootFrame(), {56, 56}, {}, 0, mkUp, mbLeft, true);
  }
  EXPECT_EQ(destroyed, 1);
}

// A control keeps an unbound part frame of its own until its destructor: the control's frame goes
// first and must leave the part to its holder rather than release it too.
class Composite : public TFrameControl {
 public:
  explicit Composite(TDrawFrame* frame) : TFrameControl(frame) {
    Part = TRef<TDrawFrame>::Adopt(NewChildFrame());
  }
  TRef<TDrawFrame> Part;
};

TEST(FrameRelease, UnboundPartFrameStaysWithItsHolderWhenTheParentFrameGoes) {
  ProbeTree t;
  auto* c = new Composite(t.Root->NewChildFrame());
  TDrawFrame* part = c->Part.Get();
  ASSERT_EQ(c->Frame->ChildCount(), 1);
  TRef<TDrawFrame> keep(part);
  c->Free();  // disposes the control and its frame; the part is detached
  EXPECT_EQ(part->Parent, nullptr);
  EXPECT_EQ(part->Device, nullptr);
  EXPECT_EQ(part->RefCount(), 2);
}

}  // namespace
}  // namespace kyvtest
