/*
 * Checks how the root item turns a window of slide containers and a time into a draw list, and how
 * it draws that list. The first tests set a time, call ArrangeSlides and compare the resulting
 * items, transition fields and changed flag. A small group then counts the stop calls passed down
 * from the root. The last ones fill the list by hand or through ArrangeSlides, draw on an
 * off-screen device, and read back either logged calls or pixels. Arranging comes before drawing,
 * since drawing works from the items and the transition left in the root.
 */
#include "show/pipeline/KyvRootItem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compositor/transitions/qxKyvTypes2.h"
#include "show/visuals/KyvSlide.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/pipeline/ThreeSlideShow.h"

namespace kyv {
namespace {

// Stands for the overlay: draws nothing.
class TQuietItem : public TDrawItem {
 public:
  void Draw(T3DDrawer*) override {}
};

// Containers holds the references and Entries the plain pointers taken from them, so Entries is
// good only while Containers keeps its elements. The overlay and the root live for one test, which
// lets a test compare successive arrangements of the same root.
class RootArrangement : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) Containers.push_back(Show.Producer->CreateContainer(i));
    for (auto& c : Containers) Entries.push_back(c.Get());
    // The dissolve between slides 0 and 1 belongs to the incoming container, number 1. A failure
    // here also keeps the test body from running, so the tests may dereference the transition
    // unchecked.
    ASSERT_TRUE(Containers[1]->Transition && Containers[1]->Transition->Effect);
  }
  TDrawItem* SlideOf(int i) { return Containers[static_cast<std::size_t>(i)]->Slide.Get(); }
  // Sets the show's time first, then offers count entries beginning at first: Arrange(3000, 1, 2)
  // offers slides 1 and 2 alone. The result is that of ArrangeSlides, false when there is nothing
  // to draw.
  bool Arrange(double t, int first = 0, int count = 3) {
    Show.SetTime(t);
    return Root->ArrangeSlides(Entries.data() + first, count, Overlay.Get());
  }

  kyvtest::ThreeSlideShow Show;
  std::vector<TRef<TDrawContainer>> Containers;
  std::vector<TDrawContainer*> Entries;
  TRef<TQuietItem> Overlay = MakeRef<TQuietItem>();
  TRef<TRootItem> Root = MakeRef<TRootItem>(true);
};

TEST_F(RootArrangement, PicksTheSlideOrTheTwoSlidesOfARunningTransition) {
  // The transition time counts from the start of the incoming slide: 5500 - 5000 = 500 and 8500 -
  // 8000 = 500. With one slide in the list it is back at 0.
  struct Case {
    double time;
    std::vector<int> slides;  // the draw list before the overlay
    bool transition;
    double transitionTime;
  } cases[] = {
      {3000, {0}, false, 0},
      {5500, {0, 1}, true, 500},
      {7000, {1}, false, 0},
      // Slide 0 is on screen up to its end plus the dissolve out, both ends included.
      {6000, {0, 1}, true, 1000},
      {6001, {1}, false, 0},
      {8500, {1, 2}, true, 500},
  };
  // The same root serves the whole table, so a case also proves that the previous one left nothing
  // behind: at 7000 slide 0 and the transition of 5500 must be gone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    ASSERT_TRUE(Arrange(c.time));
    std::vector<TDrawItem*> want;
    for (int i : c.slides) want.push_back(SlideOf(i));
    want.push_back(Overlay.Get());
    EXPECT_EQ(Root->Items, want);
    EXPECT_EQ(Root->HasTransition, c.transition);
    EXPECT_EQ(Root->TransitionTime, c.transitionTime);
    EXPECT_EQ(Root->Transition != nullptr, c.transition);
    EXPECT_EQ(Root->CurrentTime, c.time);
  }
}

TEST_F(RootArrangement, NothingToDrawBeforeAnyContainerStarts) {
  // Slides 1 and 2 start at 5000 and 8000.
  EXPECT_FALSE(Arrange(3000, 1, 2));
  EXPECT_TRUE(Root->Items.empty());
  // An empty window gives the same answer as one whose slides have not begun: false, and not even
  // the overlay is listed.
  EXPECT_FALSE(Arrange(3000, 0, 0));
  EXPECT_TRUE(Root->Items.empty());
}

TEST_F(RootArrangement, TheLastSlideHoldsItsEndAndAHeldFrameShowsTheEarlierTime) {
  // Only slide 0 is prepared: at 7000 it stays at its end plus the dissolve out.
  ASSERT_TRUE(Arrange(7000, 0, 1));
  EXPECT_EQ(Root->Items, (std::vector<TDrawItem*>{SlideOf(0), Overlay.Get()}));
  // The time is held at slide 0's end plus its dissolve out, 5000 + 1000, instead of running on to
  // 7000.
  EXPECT_EQ(Root->CurrentTime, 6000);

  // The engine holds the frame drawn at 5500 while the play time is already at 7000.
  Root->TimeOffset = -1500;
  // The offset is added to the play time before the slides are chosen: 7000 - 1500 = 5500, which
  // lies 500 ms into the first dissolve.
  ASSERT_TRUE(Arrange(7000));
  EXPECT_TRUE(Root->HasTransition);
  EXPECT_EQ(Root->TransitionTime, 500);
}

TEST_F(RootArrangement, WithoutAnEffectTheOlderSlideStaysUntilTheOverlapEnds) {
  // The transition object stays and just its effect goes, so the overlap from 5000 to 6000 still
  // exists but nothing can mix the two slides. Slide 1 therefore has to wait until 6001, as 6000
  // still belongs to the overlap.
  Containers[1]->Transition->Effect.Reset();
  ASSERT_TRUE(Arrange(5500));
  EXPECT_EQ(Root->Items, (std::vector<TDrawItem*>{SlideOf(0), Overlay.Get()}));
  EXPECT_FALSE(Root->HasTransition);
  EXPECT_EQ(Root->Transition, nullptr);
  ASSERT_TRUE(Arrange(6000));
  EXPECT_EQ(Root->Items, (std::vector<TDrawItem*>{SlideOf(0), Overlay.Get()}));
  ASSERT_TRUE(Arrange(6001));
  EXPECT_EQ(Root->Items, (std::vector<TDrawItem*>{SlideOf(1), Overlay.Get()}));
}

TEST_F(RootArrangement, ChangedOnlyWhenTheListOrTheTransitionMoves) {
  // The order of the steps matters, since each flag is relative to the arrangement before it. From
  // 5500 to 5600 the list is the same and the transition time moves from 500 to 600; the second
  // 5600 moves neither. At 7000 the list shrinks to one slide.
  struct Step {
    double time;
    bool changed;
  } steps[] = {
      {3000, true}, {3000, false}, {3100, false},  // the same slide: its own state tells
      {5500, true}, {5600, true},  {5600, false},  // a moving transition changes every frame
      {7000, true}, {7000, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.time);
    ASSERT_TRUE(Arrange(s.time));
    EXPECT_EQ(Root->Changed, s.changed);
  }
  // Another overlay is another list.
  auto other = MakeRef<TQuietItem>();
  // The time repeats that of the last step, which leaves the overlay as the one difference.
  Show.SetTime(7000);
  ASSERT_TRUE(Root->ArrangeSlides(Entries.data(), 3, other.Get()));
  EXPECT_TRUE(Root->Changed);
}

TEST_F(RootArrangement, ASlideIsCentredInTheOutputAtItsDesignSize) {
  ASSERT_TRUE(Arrange(3000));
  auto* slide = dynamic_cast<TKyvSlide*>(SlideOf(0));
  ASSERT_NE(slide, nullptr);
  // The size is smaller than the output in both directions, so both offsets in the expected origin
  // are non-zero and a mix-up of width and height would show.
  slide->Size = {1000, 500};
  Root->View.Viewport = {100, 50, 1300, 850};
  const T3DViewParams view = Root->MakeItemView(slide);
  // The item keeps the root's whole viewport; centring is done through the scale and the pixel
  // origin alone.
  EXPECT_EQ(view.Viewport, Root->View.Viewport);
  EXPECT_EQ(view.Scale.x, 1000);
  EXPECT_EQ(view.Scale.y, 500);
  EXPECT_EQ(view.PixelOrigin.x, 200);  // 100 + (1200 - 1000) / 2
  EXPECT_EQ(view.PixelOrigin.y, 200);  // 50 + (800 - 500) / 2
  // Anything else is drawn in the root's own view.
  const T3DViewParams plain = Root->MakeItemView(Overlay.Get());
  EXPECT_EQ(plain.Scale.x, Root->View.Scale.x);
  EXPECT_EQ(plain.PixelOrigin.x, Root->View.PixelOrigin.x);
}

class TStoppingItem : public TDrawItem {
 public:
  int Stops = 0;
  void StopPlayback() override { ++Stops; }
  void Draw(T3DDrawer*) override {}
};

class TStoppingFilter : public TDrawFilter {
 public:
  int Stops = 0;
  void Render(TEffController*) override {}
  void Stop() override { ++Stops; }
};

TEST(RootItem, StopPlaybackReachesEveryEntryAndTheTransitionsFilter) {
  auto root = MakeRef<TRootItem>(true);
  auto a = MakeRef<TStoppingItem>(), b = MakeRef<TStoppingItem>();
  auto transition = MakeRef<TKyvFilter>();
  root->Items = {a.Get(), nullptr, b.Get()};
  root->StopPlayback();  // no transition: the entries only, the nil one skipped
  EXPECT_EQ(a->Stops, 1);
  EXPECT_EQ(b->Stops, 1);
  root->Transition = transition.Get();
  root->StopPlayback();  // a transition without a filter yet
  auto filter = MakeRef<TStoppingFilter>();
  transition->Filter = filter;
  root->StopPlayback();
  // StopPlayback ran three times, but the filter was attached just before the third call, hence 3
  // stops here and 1 there.
  EXPECT_EQ(a->Stops, 3);
  EXPECT_EQ(filter->Stops, 1);
  // Local references go in reverse order, the transition's before the root's, so the root is made
  // to let go of it first.
  root->Transition = nullptr;
}

// --- drawing on the off-screen device

// Records its draws: the order and whether an unsharp layer was open.
struct DrawLog {
  std::vector<std::string> Calls;
};

// Notes its name, with a suffix if the drawer has an unsharp target at that moment, and then
// really fills its rectangle, so one item serves both the order checks and the pixel checks.
class TLoggingItem : public kyvtest::TFillItem {
 public:
  TLoggingItem(DrawLog* log, std::string name) : FLog(log), FName(std::move(name)) {}
  void Draw(T3DDrawer* drawer) override {
    FLog->Calls.push_back(FName + (drawer->UnsharpTarget ? " in layer" : ""));
    TFillItem::Draw(drawer);
  }

 private:
  // Not owned. The fixture declares its log ahead of the items, so the log is destroyed after the
  // fixture's own references to them.
  DrawLog* FLog;
  std::string FName;
};

constexpr int W = 128, H = 96;
constexpr int Band = 20;  // the show area leaves bands above and below

class RootDrawing : public kyvtest::DrawerScreen<W, H> {
 protected:
  void SetUp() override {
    DrawerScreen::SetUp();
    View = kyvtest::FullView(W, H);
    // The visible area covers rows 20 to 76 of 96. The slide gets the same rectangle, so whatever
    // colour appears outside it cannot come from the slide.
    View.VisibleArea = FloatRect(0, Band, W, H - Band);
    Root->View = View;
    Root->HiderColour = {30, 20, 200};  // B, G, R
    Slide->Rect = FloatRect(0, Band, W, H - Band);
    Slide->Left = Slide->Right = 0xFF00FF00;
  }
  bool Draw() { return D->DrawItemInView(Root.Get(), View); }

  T3DViewParams View;
  DrawLog Log;
  TRef<TRootItem> Root = MakeRef<TRootItem>(true);
  TRef<TLoggingItem> Slide = MakeRef<TLoggingItem>(&Log, "slide");
  TRef<TLoggingItem> Overlay = MakeRef<TLoggingItem>(&Log, "overlay");
};

TEST_F(RootDrawing, TheRootFillsTheHiderOnlyWithoutAnOverlay) {
  struct Case {
    bool overlay;
    bool hasHider;
    bool hiderDrawn;
  } cases[] = {{false, true, true}, {true, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.overlay << c.hasHider);
    Root->HasHider = c.hasHider;
    Overlay->Rect = FloatRect(0, 0, 0, 0);  // draws nothing visible
    // The last place in the list is the overlay's and is kept, as null, when there is none.
    Root->Items = {Slide.Get(), c.overlay ? Overlay.Get() : nullptr};
    // Clearing to black matters from the second case on: the red bands drawn by the first would
    // otherwise still be there where no hider is expected.
    ASSERT_TRUE(Frame([](T3DDrawer* d) { d->ClearRect(0xFF000000, {0, 0, W, H}); }));
    ASSERT_TRUE(Draw());
    auto shot = Shot();
    // The probes sit at (64, 10) in the upper band, (3, 93) near the corner of the lower one and
    // (64, 48) in the slide.
    const kyvtest::Rgba band = PixelAt(shot.Get(), W / 2, Band / 2);
    const kyvtest::Rgba below = PixelAt(shot.Get(), 3, H - 3);
    const kyvtest::Rgba inside = PixelAt(shot.Get(), W / 2, H / 2);
    EXPECT_EQ(inside.g, 255);
    if (c.hiderDrawn) {
      EXPECT_EQ(band.r, 200);
      EXPECT_EQ(band.g, 20);
      EXPECT_EQ(band.b, 30);
      EXPECT_EQ(below.r, 200);
    } else {
      EXPECT_EQ(band.r, 0);
      EXPECT_EQ(below.r, 0);
    }
  }
}

TEST_F(RootDrawing, SlidesAreSharpenedInALayerAndTheOverlayIsDrawnLastOutsideIt) {
  kyvtest::ThreeSlideShow show;
  TRef<TDrawContainer> incoming = show.Producer->CreateContainer(1);
  ASSERT_TRUE(incoming->Transition && incoming->Transition->Effect);
  // Puts the transition 500 ms in, so that both slides are needed to draw it.
  incoming->SetTime(5500);
  auto second = MakeRef<TLoggingItem>(&Log, "second");
  second->Rect = Slide->Rect;

  struct Case {
    float unsharp;
    bool transition;
    std::vector<std::string> calls;
  } cases[] = {
      {0, false, {"slide", "overlay"}},
      {50, false, {"slide in layer", "overlay"}},
      {50, true, {"slide in layer", "second in layer", "overlay"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.unsharp << c.transition);
    Log.Calls.clear();
    Root->UnsharpAmount = c.unsharp;
    if (c.transition) {
      Root->Items = {Slide.Get(), second.Get(), Overlay.Get()};
      Root->Transition = incoming->Transition.Get();
    } else {
      Root->Items = {Slide.Get(), Overlay.Get()};
      Root->Transition = nullptr;
    }
    ASSERT_TRUE(Draw());
    // A transition may draw each slide more than once (into its layers); the order holds.
    std::vector<std::string> distinct;
    // Drops a call only if it equals the one just kept: slide, slide, second becomes slide,
    // second. A return to an earlier item, as in slide, second, slide, stays visible and fails the
    // comparison.
    for (const std::string& call : Log.Calls)
      if (distinct.empty() || distinct.back() != call) distinct.push_back(call);
    EXPECT_EQ(distinct, c.calls);
  }
  // The container that holds the transition is local to this test, while the root belongs to the
  // fixture and outlives it.
  Root->Transition = nullptr;
}

// The whole road on the device: three coloured slides of a 1920 × 1080 show in a 1280 × 800
// output leave 40-pixel bands above and below, filled with the hider colour.
class RootOnDevice : public kyvtest::DrawerScreen<1280, 800> {};

TEST_F(RootOnDevice, SlidesAndTheirDissolveFillTheShowAreaBetweenHiderBands) {
  kyvtest::ThreeSlideShow show;
  show.Producer->SetViewSize({W, H}, 100, 100, false);
  std::vector<TRef<TDrawContainer>> containers;
  std::vector<TDrawContainer*> entries;
  for (int i = 0; i < 3; ++i) {
    containers.push_back(show.Producer->CreateContainer(i));
    entries.push_back(containers.back().Get());
  }
  auto root = MakeRef<TRootItem>(true);
  root->HiderColour = {90, 60, 30};  // B, G, R
  // The show is fitted to the full width: 1280 × 1080 / 1920 = 720 rows, and (800 - 720) / 2 = 40
  // remain on either side, giving 40 to 760.
  const TRect area = show.Producer->CalcSlideViewRect({W, H});
  ASSERT_EQ(area, (TRect{0, 40, 1280, 760}));
  T3DViewParams view;
  view.Viewport = {0, 0, W, H};
  view.VisibleArea =
      FloatRect(float(area.left), float(area.top), float(area.right), float(area.bottom));
  // The three slides are red, green and blue. At 5500 red and green each contribute half of 255;
  // 9500 is past the second dissolve, which starts at 8000.
  struct Case {
    double time;
    kyvtest::Rgba centre;
  } cases[] = {
      {3000, {255, 0, 0}},
      {5500, {127.5, 127.5, 0}},  // halfway through the dissolve
      {7000, {0, 255, 0}},
      {9500, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    show.SetTime(c.time);
    root->View = view;
    // No overlay is passed, because with one in the list the root would not fill the bands itself.
    ASSERT_TRUE(root->ArrangeSlides(entries.data(), 3, nullptr));
    ASSERT_TRUE(D->DrawItemInView(root.Get(), view));
    auto shot = Shot();
    // The probes straddle the edges: rows 42 and 757 are just inside the area, row 39 is the last
    // above it, and row 760 the first below, as the bottom bound is exclusive.
    struct Probe {
      int x, y;
      bool hider;
    } probes[] = {{640, 400, false}, {2, 42, false},    {1277, 757, false}, {640, 20, true},
                  {5, 39, true},     {1275, 760, true}, {640, 790, true}};
    for (const Probe& p : probes) {
      SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
      const kyvtest::Rgba want = p.hider ? kyvtest::Rgba{30, 60, 90} : c.centre;
      const kyvtest::Rgba got = PixelAt(shot.Get(), p.x, p.y);
      // An 8-bit channel cannot hold 127.5, so the comparison needs some tolerance.
      EXPECT_NEAR(got.r, want.r, 2);
      EXPECT_NEAR(got.g, want.g, 2);
      EXPECT_NEAR(got.b, want.b, 2);
    }
  }
}

}  // namespace
}  // namespace kyv
