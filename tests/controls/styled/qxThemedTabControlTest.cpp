#include "controls/styled/qxThemedTabControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/styled/qxSimpleTabControlTheme.h"
#include "core/streams/qxStream.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

class TabControlRoot : public TFrameControl {
 public:
  TabControlRoot(TDrawFrame* frame, TControlStyles* styles)
      : TFrameControl(frame), Styles(styles) {}
  TControlStyles* GetStyles() override { return Styles; }
  TControlStyles* Styles;
};

class SignalCounter : public TEventHandler {
 public:
  int Signals = 0;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    Signals += tag == ceSignal;
  }
};

// The simple theme with tabs 20 pixels high, whatever the fonts.
class TwentyTheme : public TSimpleTabControlTheme {
 public:
  std::int32_t TabHeight(TDrawFrame*) override { return 20; }
};

// Installs the test theme for one test and puts the start-up's back.
struct ThemeScope {
  ThemeScope() {
    Saved = TabControlThemeClass;
    TabControlThemeClass.IsInstance = [](const TFrameControlTheme* t) {
      return dynamic_cast<const TwentyTheme*>(t) != nullptr;
    };
    TabControlThemeClass.Create = []() -> TRef<TFrameTabControlTheme> {
      return MakeRef<TwentyTheme>();
    };
  }
  ~ThemeScope() { TabControlThemeClass = Saved; }
  TTabControlThemeClass Saved;
};

// The built-in sheet, which has no "tabctrl" section: the item falls back to the default one.
struct TabControlForm {
  TabControlForm() {
    auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
    Store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
    Device = MakeRef<ProbeDevice>();
    Styles = MakeRef<TControlStyles>(Store.Get(), *Device);
    Root = TRef<TabControlRoot>::Adopt(
        new TabControlRoot(CreateRootFrame(Device.Get()), Styles.Get()));
    Root->SetSize(800, 600);
  }
  TThemedTabControl* Tabs(std::int32_t width, std::int32_t height,
                          const std::vector<std::int32_t>& tabWidths) {
    auto* c = static_cast<TThemedTabControl*>(ThemedTabControlCreator(Root->NewChildFrame()));
    c->SetSize(width, height);
    for (std::int32_t w : tabWidths) {
      TFramePage* page = c->AddPage();
      // The caption measured without a font: a child of the width; the theme adds 14.
      auto* caption = static_cast<TFrameCaption*>(page->TabCaption());
      auto* box = new TFrameControl(caption->NewChildFrame());
      box->SetSize(w - 14, 10);
      caption->Relayout(true, false);
    }
    return c;
  }
  ThemeScope Theme;
  TFrameUpdateScope Bracket;
  TRef<TStylesStore> Store;
  TRef<ProbeDevice> Device;
  TRef<TControlStyles> Styles;
  TRef<TabControlRoot> Root;
};

struct TabLook {
  std::int32_t X, Width, Kind, Clip;
  bool Out;
  bool operator==(const TabLook&) const = default;
};
std::ostream& operator<<(std::ostream& o, const TabLook& t) {
  return o << "{x " << t.X << " w " << t.Width << " kind " << t.Kind << " clip " << t.Clip
           << (t.Out ? " out" : "") << "}";
}

std::vector<TabLook> Looks(TThemedTabControl* c) {
  std::vector<TabLook> looks;
  for (TThemedPage* p : c->Pages)
    looks.push_back({p->Tab->GetPosition().x, p->Tab->Width, p->Tab->CornerKind, p->Tab->ClipFlags,
                     p->ScrolledOut});
  return looks;
}

TEST(ThemedTabControl, NaturalTabsFitFromTheLeftWithEdgeKinds) {
  TabControlForm f;
  TThemedTabControl* c = f.Tabs(400, 200, {60, 80, 70});
  ASSERT_NE(c->Theme, nullptr);
  EXPECT_EQ(Looks(c), (std::vector<TabLook>{
                          {0, 60, 4, 0, false}, {60, 80, 1, 0, false}, {140, 70, 2, 0, false}}));
  EXPECT_FALSE(c->ArrowsShown());
  // Top tabs stand on the strip's bottom: strip 22 high, tabs 20.
  EXPECT_EQ(c->Pages[0]->Tab->GetPosition().y, 2);
  EXPECT_EQ(c->Pages[0]->Tab->Height, 20);
  // Centred, the row of 210 sits in the middle of 400.
  c->SetAlignment(1);
  c->Relayout();
  EXPECT_EQ(c->Pages[0]->Tab->GetPosition().x, 95);
}

TEST(ThemedTabControl, OverflowingTabsScrollByOneTabWithTheArrows) {
  TabControlForm f;
  TThemedTabControl* c = f.Tabs(150, 200, {60, 80, 70});
  EXPECT_TRUE(c->ArrowsShown());
  EXPECT_EQ(c->StripRect(true).right, 110);
  const std::vector<TabLook> looks = Looks(c);
  EXPECT_EQ(looks[0], (TabLook{0, 60, 4, 0, false}));
  EXPECT_EQ(looks[1], (TabLook{60, 80, 1, tcCutEnd, false}));
  EXPECT_TRUE(looks[2].Out);
  // The arrows sit right of the strip, each as wide as the tabs are high.
  EXPECT_EQ(c->Arrows[adForward]->GetBoundsRect(), (TRect{130, 0, 150, 20}));
  EXPECT_EQ(c->Arrows[adBack]->GetBoundsRect(), (TRect{110, 0, 130, 20}));
  c->ArrowClick(adForward);
  EXPECT_EQ(c->ScrollOffset, 42);
  const TRect second = c->Pages[1]->Tab->GetBoundsRect();
  EXPECT_EQ(second.right, 110 - 12);
  EXPECT_EQ(c->Pages[1]->Tab->ClipFlags, 0);
  // The first tab is now cut at its start; back brings the row to the start again.
  EXPECT_EQ(c->Pages[0]->Tab->ClipFlags, tcCutStart);
  c->ArrowClick(adBack);
  EXPECT_EQ(c->ScrollOffset, 0);
  // Centred alignment with overflowing tabs lays out from the left.
  c->SetAlignment(1);
  c->Relayout();
  EXPECT_EQ(c->Pages[0]->Tab->GetPosition().x, 0);
  // Selecting the scrolled-out page scrolls it into view, ending at the strip's end (last page).
  c->SelectPage(c->Pages[2]);
  EXPECT_EQ(c->ScrollOffset, 210 - 110);
  EXPECT_FALSE(c->Pages[2]->ScrolledOut);
  EXPECT_EQ(c->Pages[2]->Tab->GetBoundsRect().right, 110);
}

TEST(ThemedTabControl, StretchedTabsAbutAndTheLastTakesTheRest) {
  TabControlForm f;
  TThemedTabControl* c = f.Tabs(301, 200, {150, 150, 150});
  c->SetLayoutMode(tlStretched);
  EXPECT_EQ(Looks(c),
            (std::vector<TabLook>{
                {0, 100, 4, 0, false}, {100, 100, 1, 0, false}, {200, 101, 5, 0, false}}));
  EXPECT_FALSE(c->ArrowsShown());
  // Tabs that fit keep their natural widths.
  c->SetSize(600, 200);
  EXPECT_EQ(Looks(c)[2], (TabLook{300, 150, 2, 0, false}));
}

TEST(ThemedTabControl, CtrlTabWrapsOverPagesWithVisibleTabs) {
  TabControlForm f;
  TThemedTabControl* c = f.Tabs(400, 200, {60, 60, 60});
  auto signals = MakeRef<SignalCounter>();
  c->GetEvents()->Subscribe(ceSignal, signals.Get());
  c->Pages[0]->SetTabVisible(false);
  c->SelectPage(c->Pages[2]);
  EXPECT_EQ(signals->Signals, 1);
  EXPECT_TRUE(c->Pages[2]->IsEnabled());
  EXPECT_FALSE(c->Pages[1]->IsEnabled());
  struct Case {
    std::uint8_t Shift;
    TThemedPage* Expected;
  } cases[] = {{8, c->Pages[1]}, {8, c->Pages[2]}, {10, c->Pages[1]}, {10, c->Pages[2]}};
  for (const Case& k : cases) {
    auto key = MakeRef<TKeyboardData>();
    key->Key = 9;
    key->Shift = k.Shift;
    key->State = ksChar;
    c->KeyUnhandled(key.Get());
    EXPECT_TRUE(key->Handled);
    EXPECT_EQ(c->ActivePage(), k.Expected);
  }
  // Plain Tab and Ctrl+Alt+Tab are not page switches.
  bool forward = false;
  auto key = MakeRef<TKeyboardData>();
  key->Key = 9;
  for (std::uint8_t shift : {0, 2, 12}) {
    key->Shift = shift;
    EXPECT_FALSE(c->IsPageSwitchKey(key.Get(), forward)) << int(shift);
  }
  EXPECT_EQ(c->NextPage(1, nullptr), c->Pages[1]);
}

TEST(ThemedTabControl, PressOnATabSelectsItsPage) {
  TabControlForm f;
  TThemedTabControl* c = f.Tabs(400, 200, {60, 80, 70});
  auto m = MakeRef<TMouseEx>();
  m->Kind = mkMove;
  m->Pos = {10, 5};
  c->Pages[1]->Tab->MouseEvent(m.Get());
  m->Kind = mkDown;
  m->Button = mbLeft;
  m->Shift = ssLeft;
  c->Pages[1]->Tab->MouseEvent(m.Get());
  EXPECT_EQ(c->ActivePage(), c->Pages[1]);
  EXPECT_TRUE(c->Pages[1]->IsFrameVisible());
  EXPECT_FALSE(c->Pages[0]->IsFrameVisible());
  // The active page takes the page area: 6 in at the sides, 4 below the 22 of the strip.
  EXPECT_EQ(c->Pages[1]->GetBoundsRect(), (TRect{6, 26, 394, 194}));
  // The selected tab's face reaches 2 beyond it on every side but the strip edge.
  TImage* face = c->Pages[1]->Tab->EnsureFace();
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(c->Pages[1]->Tab->FaceRect(), (TRect{-2, -2, 82, 22}));
  c->Pages[0]->Tab->DropFace();
  c->SelectPage(c->Pages[0]);
  c->Pages[0]->Tab->EnsureFace();
  EXPECT_EQ(c->Pages[0]->Tab->FaceRect(), (TRect{0, -2, 60, 22}));  // kind 4 keeps x and width
}

TEST(ThemedTabControl, TabPositionStaysOnTopAndAutoSizeStopsAt50) {
  TabControlForm f;
  TThemedTabControl* c = f.Tabs(400, 300, {60});
  EXPECT_EQ(c->Pages[0]->Tab->CornerKind, ckSingle);
  c->SetTabPosition(tpBottom);
  EXPECT_EQ(c->GetTabPosition(), tpTop);
  auto* small = new TFrameControl(c->GetCommonPage()->NewChildFrame());
  small->SetSize(10, 10);
  c->SetAutoSize(tsFitWidth | tsFitHeight);
  EXPECT_EQ(c->Width, 50);
  EXPECT_EQ(c->Height, 50);
  // Content of 100 x 50 gets a page area of exactly that size.
  small->SetSize(100, 50);
  EXPECT_EQ(c->Width, 112);
  EXPECT_EQ(c->Height, 82);
  EXPECT_EQ(c->PageArea(), (TRect{6, 26, 106, 76}));
}

TEST(ThemedTabControl, WithoutAThemeClassTheControlStaysEmptyButUsable) {
  TabControlForm f;
  TabControlThemeClass = {};
  TThemedTabControl* c = f.Tabs(400, 200, {60, 80});
  EXPECT_EQ(c->Theme, nullptr);
  EXPECT_EQ(c->PageCount(), 2);
  c->SelectPage(c->Pages[1]);
  EXPECT_EQ(c->ActivePage(), c->Pages[1]);
}

TEST(SimpleTabControlTheme, TabsAndBackgroundAreRaisedBevelsInTheSheetsColours) {
  TabControlForm f;
  TThemedTabControl* c = f.Tabs(400, 200, {60});
  TFrameTabControlTheme* theme = c->UseTheme();
  ASSERT_NE(theme, nullptr);
  TControlStyles* s = f.Styles.Get();
  struct Px {
    std::int32_t X, Y;
    TColorARGB Color;
  };
  auto check = [](TImage* image, std::initializer_list<Px> pixels, const char* what) {
    ASSERT_NE(image, nullptr) << what;
    for (const Px& p : pixels)
      EXPECT_EQ(image->GetPixel(p.X, p.Y), p.Color) << what << " at " << p.X << "," << p.Y;
  };
  TPoint at{};
  TRef<TImage> tab = theme->RenderTab(u"", ckMiddle, 0, {10, 6}, at);
  EXPECT_EQ(at, (TPoint{0, 0}));
  check(tab.Get(),
        {{0, 0, 0},
         {0, 1, 0},
         {0, 3, s->HiLight3D},
         {1, 1, s->HiLight3D},
         {1, 3, s->DefFill},
         {5, 0, s->HiLight3D},
         {5, 3, s->DefFill},
         {9, 3, s->DefColor},
         {8, 1, s->DefColor},
         {8, 3, s->DkShadow3D},
         {9, 0, 0}},
        "tab");
  // Cut at both ends: the body reaches the edges.
  tab = theme->RenderTab(u"", ckMiddle, tcCutStart | tcCutEnd, {10, 6}, at);
  check(tab.Get(), {{0, 0, s->HiLight3D}, {0, 3, s->DefFill}, {9, 3, s->DefFill}}, "cut tab");
  // Selected: 4 wider and taller, drawn 2 up and left.
  tab = theme->RenderTab(u"s", ckMiddle, 0, {10, 6}, at);
  EXPECT_EQ(at, (TPoint{-2, -2}));
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->Params.Size, (TSize{14, 10}));
  TRef<TImage> back = theme->RenderBackground(u"", 5, {20, 20}, at);
  check(back.Get(),
        {{3, 2, 0},
         {0, 5, s->HiLight3D},
         {19, 10, s->DefColor},
         {1, 6, s->Light3D},
         {18, 10, s->Shadow3D},
         {10, 10, s->DefFill}},
        "background");
  // A pressed arrow has its glyph one pixel further right and down; height 10 gives 5 rows.
  TRef<TImage> arrow = theme->RenderArrow(u"", adForward, {20, 20});
  check(arrow.Get(), {{8, 5, 0xFF000000}, {8, 14, 0xFF000000}, {7, 5, s->DefFill}}, "arrow");
  arrow = theme->RenderArrow(u"s", adForward, {20, 20});
  check(arrow.Get(), {{9, 6, 0xFF000000}, {8, 5, s->DefFill}}, "pressed arrow");
  // Pictures are not made for sizes beyond the bound.
  EXPECT_EQ(theme->RenderBackground(u"", 5, {MaxTabThemeSide + 1, 20}, at), nullptr);
}

}  // namespace
}  // namespace kyvtest
