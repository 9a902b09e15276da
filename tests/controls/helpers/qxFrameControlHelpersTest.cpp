#include "controls/helpers/qxFrameControlHelpers.h"

#include <gtest/gtest.h>

#include "controls/helpers/qxFrameCaptionUtils.h"
#include "core/streams/qxStream.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

TRect Abs(TFrameControl* c) {
  TPoint o{0, 0};
  for (TFrameControl* p = c; p; p = p->Parent) {
    o.x += p->GetPosition().x;
    o.y += p->GetPosition().y;
  }
  return {o.x, o.y, o.x + c->Width, o.y + c->Height};
}

// The reference and the target lie in different branches, so the anchor has to work in
// absolute coordinates.
struct AnchorTree : ProbeTree {
  Probe* RefParent = Add(Root.Get(), "rp", {10, 20, 190, 190});
  Probe* Reference = Add(RefParent, "ref", {5, 5, 105, 65});  // absolute (15,25)-(115,85)
  Probe* TargetParent = Add(Root.Get(), "tp", {30, 40, 190, 190});
  Probe* Target = Add(TargetParent, "target", {0, 0, 50, 30});  // absolute (30,40)-(80,70)
};

TEST(FrameAnchor, AllSidesWithZeroMarginsFollowTheReference) {
  AnchorTree t;
  auto anchor = MakeRef<TFrameAnchor>(t.Reference, t.Target, asLeft | asTop | asRight | asBottom);
  anchor->Apply();
  EXPECT_EQ(RectText(Abs(t.Target)), "(15,25,115,85)");
  t.Reference->SetBoundsRect({0, 0, 40, 30});
  EXPECT_EQ(RectText(Abs(t.Target)), "(10,20,50,50)");
  // Bounds are set in the target parent's coordinates.
  EXPECT_EQ(RectText(t.Target->GetBoundsRect()), "(-20,-20,20,10)");
}

TEST(FrameAnchor, OneSidedAnchorsKeepTheSizeOrMoveOnlyTheirEdge) {
  struct Case {
    std::uint8_t sides;
    const char* afterGrowth;  // the reference grows by 20 to the right and 10 down
  };
  // Margins as measured: left 15, top 15, right 35, bottom 15.
  const Case cases[] = {
      {asRight, "(50,40,100,70)"},           // keeps its width, follows the right edge
      {asBottom, "(30,50,80,80)"},           // keeps its height, follows the bottom edge
      {asLeft | asRight, "(30,40,100,70)"},  // stretches
      {asTop | asBottom, "(30,40,80,80)"},
      {asLeft | asTop, "(30,40,80,70)"},  // the left and top edges did not move
  };
  for (const Case& c : cases) {
    AnchorTree t;
    auto anchor = MakeRef<TFrameAnchor>(t.Reference, t.Target, c.sides);
    EXPECT_EQ(anchor->MarginLeft, 15);
    EXPECT_EQ(anchor->MarginTop, 15);
    EXPECT_EQ(anchor->MarginRight, 35);
    EXPECT_EQ(anchor->MarginBottom, 15);
    t.Reference->SetSize(120, 70);
    EXPECT_EQ(RectText(Abs(t.Target)), c.afterGrowth) << int(c.sides);
  }
}

TEST(FrameAnchor, MovingTheTargetByHandKeepsTheNewDistanceAndDisposalIsForgotten) {
  AnchorTree t;
  auto anchor = MakeRef<TFrameAnchor>(t.Reference, t.Target, asLeft | asTop);
  t.Target->SetPosition(10, 5);  // absolute (40,45): left margin 25, top margin 20
  EXPECT_EQ(anchor->MarginLeft, 25);
  EXPECT_EQ(anchor->MarginTop, 20);
  // Absolute (10,20): only the left and top edges move, so the target grows.
  t.Reference->SetPosition(0, 0);
  EXPECT_EQ(RectText(Abs(t.Target)), "(35,40,90,75)");

  t.Reference->Parent->RemoveChildAt(t.Reference->Index)->Free();
  EXPECT_EQ(anchor->Reference, nullptr);
  anchor->Apply();  // nothing to follow: nothing happens
  EXPECT_EQ(RectText(Abs(t.Target)), "(35,40,90,75)");
}

TEST(FadeState, ProgressRunsToTheTargetAndStops) {
  TFadeState s;
  EXPECT_EQ(FadeProgress(s, 1000), 0.0f);
  EXPECT_FALSE(FadeStart(s, 0, 100, 1000));  // already there
  EXPECT_TRUE(FadeStart(s, 1, 100, 1000));
  EXPECT_FLOAT_EQ(FadeProgress(s, 1025), 0.25f);
  EXPECT_FLOAT_EQ(FadeProgress(s, 1099), 0.99f);
  EXPECT_EQ(FadeProgress(s, 1100), 1.0f);
  EXPECT_FALSE(s.Animating);
  EXPECT_EQ(FadeProgress(s, 5000), 1.0f);
  // A duration of 0 switches at once.
  EXPECT_TRUE(FadeStart(s, 0, 0, 6000));
  EXPECT_EQ(FadeProgress(s, 6000), 0.0f);
}

TEST(FadeState, AFadeReversedHalfwayContinuesFromWhereItWas) {
  TFadeState s;
  FadeStart(s, 1, 100, 0xFFFFFFF0u);  // across the clock's wrap
  const std::uint32_t half = 0xFFFFFFF0u + 50;
  EXPECT_FLOAT_EQ(FadeProgress(s, half), 0.5f);
  EXPECT_TRUE(FadeStart(s, 0, 100, half));
  EXPECT_FLOAT_EQ(FadeProgress(s, half), 0.5f);
  EXPECT_FLOAT_EQ(FadeProgress(s, half + 25), 0.25f);
  EXPECT_EQ(FadeProgress(s, half + 50), 0.0f);
  EXPECT_FALSE(s.Animating);
  // A fade whose remaining time rounds below a millisecond ends at once.
  FadeStart(s, 1, 1000, 0);
  EXPECT_TRUE(FadeStart(s, 0, 1000, 0));
  EXPECT_FALSE(s.Animating);
  EXPECT_EQ(FadeProgress(s, 0), 0.0f);
}

class StyledRoot : public Probe {
 public:
  StyledRoot(TDrawFrame* frame, TControlStyles* styles)
      : Probe(frame, "root", nullptr), Styles(styles) {}
  TControlStyles* GetStyles() override { return Styles; }
  TControlStyles* Styles;
};

TEST(HyperlinkHelper, HoverUnderlinesInTheLinkColourAndADisabledCaptionNever) {
  auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
  TRef<TStylesStore> store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
  ASSERT_NE(store.Get(), nullptr);
  TFrameUpdateScope bracket;
  auto device = MakeRef<ProbeDevice>();
  auto styles = MakeRef<TControlStyles>(store.Get(), *device);
  styles->SelFill = 0xFF0000FF;
  styles->DefColor = 0xFFFFFFFF;
  styles->Shadow3D = 0xFF123456;
  auto root = TRef<StyledRoot>::Adopt(new StyledRoot(CreateRootFrame(device.Get()), styles.Get()));
  root->SetSize(200, 100);
  auto* caption = new TFrameCaption(root->NewChildFrame());
  caption->SetBoundsRect({0, 0, 100, 20});
  TFontParams plain;
  caption->GetFontParams(plain);

  THyperlinkHelper* helper = GetHyperlinkHelper(caption);
  EXPECT_EQ(GetHyperlinkHelper(caption), helper);
  EXPECT_FALSE(caption->MouseTransparent);
  // Blue moved 96/256 of the way to white: 0 + 96 * 255 / 256 = 95 for red and green.
  EXPECT_EQ(helper->LinkColor.R, 95);
  EXPECT_EQ(helper->LinkColor.G, 95);
  EXPECT_EQ(helper->LinkColor.B, 255);

  auto font = [&] {
    TFontParams f;
    caption->GetFontParams(f);
    return f;
  };
  auto mouse = MakeRef<TMouseEx>();
  helper->Hover = 1;
  helper->ApplyLook();
  EXPECT_EQ(font().TextColor, helper->LinkColor);
  EXPECT_EQ(font().Style, 4);
  caption->Notify(ceMouseLeave);
  EXPECT_EQ(font().TextColor, plain.TextColor);
  EXPECT_EQ(font().Style, plain.Style);

  helper->SetLink(true);
  EXPECT_EQ(font().TextColor, helper->LinkColor);
  EXPECT_EQ(font().Style, plain.Style);
  caption->SetEnabled(false);
  helper->Hover = 1;
  helper->ApplyLook();
  EXPECT_EQ(font().TextColor, FColor(0x12, 0x34, 0x56));
  EXPECT_EQ(font().Style, plain.Style);
  caption->SetEnabled(true);
  EXPECT_EQ(font().TextColor, helper->LinkColor);

  helper->SetClickThrough(true);
  EXPECT_FALSE(caption->MouseTransparent);  // only a static caption lets the mouse through
  helper->SetStatic(true);
  EXPECT_TRUE(caption->MouseTransparent);
  EXPECT_EQ(font().Style, plain.Style);
  helper->SetStatic(false);
  EXPECT_FALSE(caption->MouseTransparent);
}

}  // namespace
}  // namespace kyvtest
