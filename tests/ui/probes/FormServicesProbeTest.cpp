// Probes of the form services and the form component from the outside: centring arithmetic,
// placement on two headless monitors, anchoring, modal counts, the root tag and the form hook;
// and the caption's reading direction.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/os/kvScreen.h"
#include "platform/window/WinDisplay.h"
#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/services/qxFormServices.h"
#include "ui/styles/qxControlStyles.h"

namespace kyvprobe {
namespace {

using namespace kyv;

std::string RectText(const TRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// Services over a bare window rectangle; the modal run looks at its owner while it lasts.
class Services : public TFormServices {
 public:
  Services() : TFormServices(0) {}
  TRect Window{0, 0, 100, 50};
  int StateCalls = 0;
  bool FullScreen = false;
  bool Throw = false;
  std::int32_t CountDuringRun = -1;
  TFormServices* OwnerDuringRun = nullptr;

  void GetCaption(std::u16string&) override {}
  void SetCaption(const std::u16string&) override {}
  bool GetState(std::int32_t kind) override { return kind == fsFullScreen && FullScreen; }
  void SetState(std::int32_t kind, bool value) override {
    ++StateCalls;
    if (kind == fsFullScreen) FullScreen = value;
  }
  void GetWindowRect(TRect& rect) override { rect = Window; }
  void SetWindowRect(const TRect& rect) override { Window = rect; }
  bool FormRequest(std::intptr_t, std::intptr_t, std::intptr_t) override { return false; }
  std::int32_t RunModal(TFormServices* owner) override {
    CountDuringRun = owner ? owner->ModalCount : -1;
    OwnerDuringRun = ModalOwner;
    if (Throw) throw std::runtime_error("modal run");
    return 7;
  }
  void EndModal(std::int32_t) override {}
};

win::DisplayInfo Display(win::RECT bounds, win::RECT work) {
  win::DisplayInfo d;
  d.Bounds = bounds;
  d.WorkArea = work;
  return d;
}

class TwoScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win::SetHeadlessDisplays({Display({0, 0, 1920, 1080}, {0, 0, 1920, 1040}),
                                          Display({1920, 0, 3200, 1024}, {1920, 0, 3200, 1024})}));
    kvScreen::GetScreen()->UpdateMonitors();
  }
  void TearDown() override {
    win::SetHeadlessDisplays({});
    kvScreen::GetScreen()->UpdateMonitors();
  }
};

TEST_F(TwoScreens, CenterInRectArithmetic) {
  struct Case {
    TRect Rect;
    const char* Want;  // window 100 x 50
  } const cases[] = {
      {{0, 0, 301, 201}, "100,75,200,125"},        // 201 div 2, 151 div 2
      {{-301, -201, 0, 0}, "-200,-125,-100,-75"},  // -401 div 2 and -251 div 2 truncate
      {{2000000000, 0, 2100000000, 10}, "2049999950,-20,2050000050,30"},  // 64-bit sums
      {{0, 0, 0, 0}, "910,495,1010,545"},       // empty: the primary work area
      {{10, 10, 10, 500}, "910,495,1010,545"},  // empty too
  };
  for (const Case& c : cases) {
    auto s = MakeRef<Services>();
    s->CenterInRect(c.Rect);
    EXPECT_EQ(RectText(s->Window), c.Want) << RectText(c.Rect);
  }
}

TEST_F(TwoScreens, FitToMonitor) {
  // Primary work area (0, 0, 1920, 1040); second (1920, 0, 3200, 1024).
  struct Case {
    const char* Name;
    TRect Window;
    bool Center;
    const char* Want;
  } const cases[] = {
      {"inside the primary", {100, 100, 500, 400}, false, "100,100,500,400"},
      {"inside the second, touching the primary",
       {1920, 100, 2320, 400},
       true,
       "1920,100,2320,400"},
      {"outside all: primary centre", {5000, 5000, 5100, 5100}, false, "910,470,1010,570"},
      {"mostly on the second, clamped", {1800, 100, 2200, 400}, false, "1920,100,2320,400"},
      {"mostly on the second, centred", {1800, 100, 2200, 400}, true, "2360,362,2760,662"},
      {"a tie goes to the first", {1720, 100, 2120, 400}, false, "1520,100,1920,400"},
      {"past the bottom", {100, 1000, 500, 1200}, false, "100,840,500,1040"},
      {"wider than every work area", {-100, 500, 3900, 700}, false, "-1040,500,2960,700"},
      // An area beyond 32 bits: centred on the best monitor along both axes.
      {"huge",
       {-1000000000, -1000000000, 1000000000, 1000000000},
       false,
       "-999999040,-999999480,1000000960,1000000520"},
  };
  for (const Case& c : cases) {
    auto s = MakeRef<Services>();
    s->Window = c.Window;
    s->FitToMonitor(c.Center);
    EXPECT_EQ(RectText(s->Window), c.Want) << c.Name;
  }
  auto s = MakeRef<Services>();
  s->FillWorkArea();
  EXPECT_EQ(RectText(s->Window), "0,0,1920,1040");
}

class Part : public TFormComponent {
 public:
  explicit Part(TFrameControl* parent) : TFormComponent(parent) {}
  int Built = 0;
  void Build() override { ++Built; }
};

TEST(FormServicesProbe, AnchoredComponentRootTagAndModalCount) {
  BareTree tree(96, 100, 100);
  auto services = MakeRef<Services>();
  services->SetRoot(tree.Root.Get());
  ASSERT_NE(services->RootTag, nullptr);
  Rec* holder = tree.Add(tree.Root.Get(), "holder", {0, 0, 50, 50});
  EXPECT_EQ(TFormServices::OfControl(holder), services.Get());

  Part* part = TFormComponent::Create<Part>(holder, true, true, true);
  EXPECT_EQ(part->Built, 1);
  EXPECT_EQ(holder->FocusedChild, part);
  EXPECT_EQ(part->Services, services.Get());
  EXPECT_EQ(part->ParentControl, holder);
  EXPECT_EQ(RectText(part->GetBoundsRect()), "0,0,50,50");  // no margins: fills the parent
  part->Margins = {10, 10, 10, 10};
  holder->SetSize(300, 200);
  EXPECT_EQ(RectText(part->GetBoundsRect()), "10,10,290,190");
  part->SetAnchored(false);
  holder->SetSize(400, 300);
  EXPECT_EQ(RectText(part->GetBoundsRect()), "10,10,290,190");
  part->SetAnchored(true);  // places itself at once
  EXPECT_EQ(RectText(part->GetBoundsRect()), "10,10,390,290");
  part->Margins = {10, 10, 500, 500};  // more than the parent has: no size at all
  holder->SetSize(300, 200);
  EXPECT_EQ(part->Width, 0);
  EXPECT_EQ(part->Height, 0);
  EXPECT_EQ(part->GetPosition(), (TPoint{10, 10}));

  // Client size grows the window by the root's difference.
  services->Window = {0, 0, 120, 130};
  services->SetClientSize(150, 90);  // root is 100 x 100
  EXPECT_EQ(RectText(services->Window), "0,0,170,120");
  services->SetFullScreen(false);
  EXPECT_EQ(services->StateCalls, 0);
  services->SetFullScreen(true);
  services->SetFullScreen(true);
  EXPECT_EQ(services->StateCalls, 1);

  for (bool raises : {false, true}) {
    auto owner = MakeRef<Services>();
    auto before = MakeRef<Services>();
    auto dialog = MakeRef<Services>();
    EXPECT_FALSE(dialog->IsMainForm);
    dialog->ModalOwner = before.Get();
    dialog->Throw = raises;
    if (raises) {
      EXPECT_THROW(dialog->ExecuteModal(owner.Get()), std::runtime_error);
    } else {
      EXPECT_EQ(dialog->ExecuteModal(owner.Get()), 7);
    }
    EXPECT_EQ(dialog->CountDuringRun, 1);
    EXPECT_EQ(dialog->OwnerDuringRun, owner.Get());
    EXPECT_EQ(owner->ModalCount, 0);
    EXPECT_FALSE(owner->HasModalChild());
    EXPECT_EQ(dialog->ModalOwner, before.Get());
  }
  TRect none{1, 2, 3, 4};
  TFormServices::GetBounds(nullptr, none);
  EXPECT_EQ(RectText(none), "0,0,0,0");
  services->SetRoot(nullptr);
  EXPECT_EQ(TFormServices::OfControl(holder), nullptr);
}

TEST(FormServicesProbe, RootTagSurvivesEitherOrderOfRelease) {
  for (bool servicesFirst : {true, false}) {
    BareTree tree;
    auto services = MakeRef<Services>();
    services->SetRoot(tree.Root.Get());
    Rec* child = tree.Add(tree.Root.Get(), "child", {0, 0, 10, 10});
    EXPECT_EQ(TFormServices::OfControl(child), services.Get());
    if (servicesFirst) {
      services.Reset();
      EXPECT_EQ(TFormServices::OfControl(child), nullptr);
    } else {
      tree.Root->FreeChildren();
      tree.Root.Reset();
      EXPECT_EQ(services->RootTag, nullptr);
      services->SetRoot(nullptr);
    }
  }
  EXPECT_EQ(TFormServices::OfControl(nullptr), nullptr);
  // Modal runs nest: each raises the owner's count for its own length.
  auto owner = MakeRef<Services>();
  auto inner = MakeRef<Services>();
  struct Nest : Services {
    Services* Inner = nullptr;
    std::int32_t RunModal(TFormServices* o) override {
      Services::RunModal(o);
      return Inner->ExecuteModal(o) + 1;
    }
  };
  auto nest = MakeRef<Nest>();
  nest->Inner = inner.Get();
  EXPECT_EQ(nest->ExecuteModal(owner.Get()), 8);
  EXPECT_EQ(nest->CountDuringRun, 1);
  EXPECT_EQ(inner->CountDuringRun, 2);
  EXPECT_EQ(owner->ModalCount, 0);
}

TRef<TFormServices> Made;
TColorARGB MadeWith = 0;
TRef<TFormServices> MakeServices(std::uint8_t, TColorARGB& color) {
  MadeWith = color;
  return Made;
}

TEST_F(TwoScreens, CreateFrameFormTakesTheCurrentSetsBaseColour) {
  auto saved = AllocFormFunc;
  auto savedSet = CurrentStyleSet;
  AllocFormFunc = &MakeServices;
  struct Case {
    std::uint8_t Set;
    bool Place;
    const char* Window;
  } const cases[] = {{0, true, "0,0,1920,1040"}, {1, false, "0,0,100,50"}};
  for (const Case& c : cases) {
    CurrentStyleSet = c.Set;
    auto s = MakeRef<Services>();
    Made = s;
    TRef<TFormServices> got = CreateFrameForm(0, c.Place);
    EXPECT_EQ(got.Get(), s.Get());
    // The fraction 0 of the set's sheet is its "min" colour (the process-wide sheet: another
    // test may be trying a styles.txt beside the programs, so no literal here).
    ASSERT_NE(GetControlStyles(c.Set), nullptr);
    EXPECT_EQ(MadeWith, GetControlStyles(c.Set)->MinColor);
    EXPECT_EQ(RectText(s->Window), c.Window);
    Made.Reset();
  }
  CurrentStyleSet = savedSet;
  AllocFormFunc = saved;
}

TEST(FormServicesProbe, CaptionReadingDirection) {
  struct Case {
    const char16_t* Text;
    bool RightToLeft;
  } const cases[] = {
      {u"123 \u05E9\u05DC\u05D5\u05DD", true},  // digits, then Hebrew
      {u"123.,!? ", false},                     // no strong character
      {u"", false},
      {u"abc \u05E9", false},
      {u"\u0627\u0644", true},     // Arabic
      {u"(\u05D0)", true},         // punctuation first
      {u"\u0660\u0661 x", false},  // Arabic-Indic digits are not strong
      {u"\u064B\u05D0", true},     // a mark, then Hebrew
      {u"\u00F7\u05D0", true},     // the division sign is not strong
      {u"\u00E9\u05D0", false},    // Latin letter first
      {u"\u0416\u05D0", false},    // Cyrillic letter first
      {u"\u202E\u0041", false},    // an override control is not strong
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(IsRightToLeftText(cases[i].Text), cases[i].RightToLeft) << "case " << i;
}

}  // namespace
}  // namespace kyvprobe
