#include "controls/styled/qxFrameScrollBox.h"

#include <gtest/gtest.h>

#include <string>

#include "core/streams/qxStream.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

class ScrollBoxRoot : public TFrameControl {
 public:
  ScrollBoxRoot(TDrawFrame* frame, TControlStyles* styles) : TFrameControl(frame), Styles(styles) {}
  TControlStyles* GetStyles() override { return Styles; }
  TControlStyles* Styles;
};

// A headless form with the built-in sheet (bars 16 thick) and a scroll box on it.
struct BoxForm {
  explicit BoxForm(TSize size) {
    auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
    Store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
    Device = MakeRef<ProbeDevice>();
    Styles = MakeRef<TControlStyles>(Store.Get(), *Device);
    Root =
        TRef<ScrollBoxRoot>::Adopt(new ScrollBoxRoot(CreateRootFrame(Device.Get()), Styles.Get()));
    Root->SetSize(600, 600);
    Box = new TFrameScrollBox(Root->NewChildFrame());
    Box->SetSize(size.cx, size.cy);
  }
  std::string Bars() const {
    std::string s;
    if (Box->HorzBar) s += "H" + RectText(Box->HorzBar->GetBoundsRect());
    if (Box->VertBar) s += "V" + RectText(Box->VertBar->GetBoundsRect());
    return s + "view" + RectText(Box->Viewport->GetBoundsRect());
  }

  TFrameUpdateScope Bracket;
  TRef<TStylesStore> Store;
  TRef<ProbeDevice> Device;
  TRef<TControlStyles> Styles;
  TRef<ScrollBoxRoot> Root;
  TFrameScrollBox* Box = nullptr;
};

TEST(FrameScrollBox, BarsComeWithContentThatDoesNotFit) {
  ASSERT_NE(ScrollBarCreator, nullptr);
  struct Case {
    TSize Content;
    std::int32_t Set;
    const char* Bars;
  } cases[] = {
      {{200, 100}, 0, "view(0,0,200,100)"},
      // One pixel wider: the horizontal bar; the content still fits the 84 left in height.
      {{201, 84}, sbHorizontal, "H(0,84,200,100)view(0,0,200,84)"},
      // ... but not 85: the vertical bar follows.
      {{201, 85}, sbHorizontal | sbVertical, "H(0,84,184,100)V(184,0,200,84)view(0,0,184,84)"},
      // Taller only: the vertical bar, whose width then calls for the horizontal one.
      {{190, 101}, sbHorizontal | sbVertical, "H(0,84,184,100)V(184,0,200,84)view(0,0,184,84)"},
      {{184, 101}, sbVertical, "V(184,0,200,100)view(0,0,184,100)"},
  };
  for (const Case& c : cases) {
    BoxForm f({200, 100});
    f.Box->Content->SetSize(c.Content.cx, c.Content.cy);
    EXPECT_EQ(f.Box->BarSet, c.Set) << c.Content.cx << "x" << c.Content.cy;
    EXPECT_EQ(f.Bars(), c.Bars) << c.Content.cx << "x" << c.Content.cy;
  }
}

TEST(FrameScrollBox, BarsTakeTheRangeAndScrollTheContent) {
  BoxForm f({200, 100});
  f.Box->Content->SetSize(400, 84);
  TFrameScrollBar* bar = f.Box->HorzBar;
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->IsEnabled());
  EXPECT_FLOAT_EQ(bar->PageSize, 0.5f);  // 200 of 400
  EXPECT_FLOAT_EQ(bar->SmallStep, 8.0f / 200);
  EXPECT_FLOAT_EQ(bar->LargeStep, 64.0f / 200);
  bar->SetParams(0.25f, bar->PageSize, true);
  EXPECT_EQ(f.Box->Content->GetPosition(), (TPoint{-50, 0}));
  // Moved beyond the range from outside, the content snaps back.
  f.Box->Content->SetPosition(-500, 0);
  EXPECT_EQ(f.Box->Content->GetPosition(), (TPoint{-200, 0}));
  EXPECT_FLOAT_EQ(bar->Position, 1.0f);
  f.Box->Content->SetPosition(30, 0);
  EXPECT_EQ(f.Box->Content->GetPosition(), (TPoint{0, 0}));
  EXPECT_FLOAT_EQ(bar->Position, 0.0f);
  // Shrunk below the viewport, the bars go and the content is back at 0.
  f.Box->Content->SetPosition(-120, 0);
  f.Box->Content->SetSize(150, 50);
  EXPECT_EQ(f.Box->HorzBar, nullptr);
  EXPECT_EQ(f.Box->VertBar, nullptr);
  EXPECT_EQ(f.Box->Content->GetPosition(), (TPoint{0, 0}));
  EXPECT_EQ(f.Box->Viewport->Width, 200);
}

TEST(FrameScrollBox, BarsKeepTheirLeastLengthAndControlsLandInTheContent) {
  BoxForm f({30, 20});
  f.Box->Content->SetSize(100, 100);
  ASSERT_NE(f.Box->HorzBar, nullptr);
  ASSERT_NE(f.Box->VertBar, nullptr);
  EXPECT_EQ(f.Box->HorzBar->Width, 48);
  EXPECT_EQ(f.Box->VertBar->Height, 48);
  auto* child = new TFrameControl(f.Box->NewChildFrame());
  EXPECT_EQ(child->Parent, f.Box->Content);
  EXPECT_FALSE(f.Box->ContainsPoint(5, 5));
  // Bars on demand: without automatic bars the set is the caller's.
  f.Box->SetAutoBars(false);
  f.Box->SetBars(sbVertical);
  EXPECT_EQ(f.Box->HorzBar, nullptr);
  EXPECT_NE(f.Box->VertBar, nullptr);
  f.Box->SetBars(0);
  EXPECT_EQ(f.Box->VertBar, nullptr);
  EXPECT_EQ(f.Box->Viewport->Width, 30);
}

}  // namespace
}  // namespace kyvtest
