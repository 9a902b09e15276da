/*
 * Exercises the styled speed button: its least size, caption placement, click parts and visible
 * state. SpeedButtonForm loads the built-in sheet, with the button keys swapped if asked, before
 * the store parses it, and creates buttons on its root control. Mouse events go straight to the
 * button through SpeedButtonSend. PartRecorder notes the click part during each notification, and
 * StateOf turns the current state into a name that can be compared.
 */
#include "controls/styled/qxStyledSpeedButton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

// Answers GetStyles for the buttons placed under it, through a pointer it does not own.
class SpeedButtonRoot : public TFrameControl {
 public:
  SpeedButtonRoot(TDrawFrame* frame, TControlStyles* styles)
      : TFrameControl(frame), Styles(styles) {}
  TControlStyles* GetStyles() override { return Styles; }
  TControlStyles* Styles;
};

// Notes the part of every click notification while it is delivered.
class PartRecorder : public TEventHandler {
 public:
  std::vector<std::int32_t> Parts;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    // ClickPart is back at cpNone after the click, so it has to be copied during delivery. The
    // cast requires that the recorder be subscribed to speed buttons only.
    if (tag == ceClick) Parts.push_back(static_cast<TFrameSpeedButton*>(sender)->ClickPart);
  }
};

// Must match the sheet's text exactly, including key order and line ends, because it is searched
// for as one string.
constexpr const char* BuiltInKeys = "def_w=29\ndef_h=27\ndrop_w=16\ncontent_marg=10,6,10,6\n";

// A form with the built-in sheet at a DPI, or with both speed-button sections' keys replaced.
struct SpeedButtonForm {
  explicit SpeedButtonForm(float ppi = 96, std::string keys = {}) {
    std::string text(BuiltInStyleSheet());
    if (!keys.empty()) {
      int replaced = 0;
      // Each search starts again from the beginning, so the new keys must not contain the old text
      // or the loop would not end.
      for (std::size_t at; (at = text.find(BuiltInKeys)) != std::string::npos; ++replaced)
        text.replace(at, std::string(BuiltInKeys).size(), keys);
      // Catches a changed sheet, where the cases would otherwise run on keys that were never
      // replaced.
      EXPECT_EQ(replaced, 2);
    }
    auto stream = MakeRef<TStringStream>(text);
    Store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
    Device = MakeRef<ProbeDevice>();
    Device->PixelsPerInchX = Device->PixelsPerInchY = ppi;
    Styles = MakeRef<TControlStyles>(Store.Get(), *Device);
    Root = TRef<SpeedButtonRoot>::Adopt(
        new SpeedButtonRoot(CreateRootFrame(Device.Get()), Styles.Get()));
    Root->SetSize(400, 300);
  }
  TStyledSpeedButton* Button(const std::u16string& caption = u"") {
    return static_cast<TStyledSpeedButton*>(
        StyledSpeedButtonCreator(Root->NewChildFrame(), caption));
  }
  TFrameUpdateScope Bracket;
  TRef<TStylesStore> Store;
  TRef<ProbeDevice> Device;
  TRef<TControlStyles> Styles;
  TRef<SpeedButtonRoot> Root;
};

void SpeedButtonSend(TFrameControl* c, TMouseEx* m, std::uint8_t kind, std::int32_t x,
                     std::int32_t y, std::int32_t button = mbNone) {
  m->Kind = kind;
  m->Pos = {x, y};
  m->Button = button;
  // The left button is reported as held on the press alone; moves and releases carry no shift
  // bits. Captured is left untouched.
  m->Shift = kind == mkDown ? ssLeft : 0;
  c->MouseEvent(m);
}

std::u16string StateOf(TStyledSpeedButton* b) {
  // A button without a state draws no box, which is how an idle flat button is told from one in
  // "def".
  if (!b->State) return u"none";
  for (const char16_t* name : {u"def", u"hot", u"down", u"disabled"})
    if (b->Style->GetState(name) == b->State) return name;
  return u"other";
}

TEST(StyledSpeedButton, LeastSizeComesFromTheSheetWithAndWithoutTheDropPart) {
  struct Case {
    float Ppi;
    std::string Keys;
    std::int32_t W, H, WithDrop;
    float MarginLeft;
  } cases[] = {
      {96, {}, 29, 27, 45, 10},
      {192, {}, 58, 54, 90, 20},
      // Missing keys take the defaults 32, 32, 16 and margins of 5.
      {96, "x=1\n", 32, 32, 48, 5},
      // Outside data: sizes are clamped before they size a bitmap, unreadable margins are 5.
      {96, "def_w=-4\ndef_h=99999999\ncontent_marg=a,b\n", 1, MaxSpeedButtonSide, 1 + 16, 5},
  };
  // At 192 DPI everything doubles: 29 becomes 58, and with the drop part (29 + 16) x 2 = 90. A
  // width of -4 is raised to 1, so the drop part makes it 17.
  for (const Case& c : cases) {
    SpeedButtonForm f(c.Ppi, c.Keys);
    TStyledSpeedButton* b = f.Button();
    EXPECT_EQ(b->Width, c.W) << c.Ppi << c.Keys;
    EXPECT_EQ(b->Height, c.H) << c.Ppi << c.Keys;
    EXPECT_EQ(b->Style->Margins[0], c.MarginLeft) << c.Keys;
    // The built-in margins are 10 and 6, hence the factor 0.6; in the replaced cases all margins
    // are equal.
    EXPECT_EQ(b->Style->Margins[3], c.MarginLeft * (c.Keys.empty() ? 0.6f : 1.0f)) << c.Keys;
    b->HasDropDown = true;
    // HasDropDown is a plain field, so the button must be told to lay itself out again.
    b->LayoutChanged();
    EXPECT_EQ(b->Width, c.WithDrop) << c.Ppi << c.Keys;
    EXPECT_EQ(b->Height, c.H);
    // A fixed-size button takes any size.
    b->SetFixedSize(true);
    b->SetSize(3, 2);
    EXPECT_EQ(b->Width, 3);
  }
}

TEST(StyledSpeedButton, CaptionSitsInTheContentRectLeftOfTheDropPart) {
  SpeedButtonForm f;
  TStyledSpeedButton* b = f.Button(u"Go");
  b->SetSize(100, 40);
  ASSERT_NE(b->Caption, nullptr);
  // Margins 10, 6, 10, 6 inside 100 x 40; the drop part later takes 16 more from the right, 90 -
  // 16 = 74.
  EXPECT_EQ(b->Caption->GetBoundsRect(), (TRect{10, 6, 90, 34}));
  b->HasDropDown = true;
  b->LayoutChanged();
  EXPECT_EQ(b->Caption->GetBoundsRect(), (TRect{10, 6, 74, 34}));
  // Auto width follows the caption: margins 20 and the drop part 16 around it.
  auto* ink = new TFrameControl(b->Caption->NewChildFrame());
  ink->SetSize(70, 10);
  b->AutoWidth = true;
  b->Caption->Relayout(true, false);
  EXPECT_EQ(b->Width, b->Caption->GetWidth() + 20 + 16);
  EXPECT_GE(b->Width, 70 + 36);
}

TEST(StyledSpeedButton, DropPartClicksAtThePressAndTheMainPartAtTheRelease) {
  SpeedButtonForm f;
  TStyledSpeedButton* b = f.Button();
  b->HasDropDown = true;
  b->LayoutChanged();
  ASSERT_EQ(b->Width, 45);
  auto parts = MakeRef<PartRecorder>();
  b->GetEvents()->Subscribe(ceClick, parts.Get());
  // The drop part is the last 16 of 45 pixels, so it begins at x = 29.
  EXPECT_EQ(b->HitPart(28, 10), sbhMain);
  EXPECT_EQ(b->HitPart(29, 10), sbhDropDown);
  auto m = MakeRef<TMouseEx>();
  SpeedButtonSend(b, m.Get(), mkMove, 35, 10);
  SpeedButtonSend(b, m.Get(), mkDown, 35, 10, mbLeft);
  EXPECT_EQ(parts->Parts, (std::vector<std::int32_t>{cpDropDown}));
  // The press on the drop part is not kept, so the release that follows adds no second click.
  EXPECT_FALSE(b->MousePressed);
  SpeedButtonSend(b, m.Get(), mkUp, 35, 10, mbLeft);
  SpeedButtonSend(b, m.Get(), mkMove, 10, 10);
  SpeedButtonSend(b, m.Get(), mkDown, 10, 10, mbLeft);
  EXPECT_EQ(parts->Parts.size(), 1u);
  EXPECT_EQ(StateOf(b), u"down");
  SpeedButtonSend(b, m.Get(), mkUp, 10, 10, mbLeft);
  EXPECT_EQ(parts->Parts, (std::vector<std::int32_t>{cpDropDown, cpMain}));
  EXPECT_EQ(b->ClickPart, cpNone);
  // Released off the button: no click.
  SpeedButtonSend(b, m.Get(), mkDown, 10, 10, mbLeft);
  // Sliding off before the release cancels the click, leaving the count at 2.
  SpeedButtonSend(b, m.Get(), mkMove, 200, 10);
  SpeedButtonSend(b, m.Get(), mkUp, 200, 10, mbLeft);
  EXPECT_EQ(parts->Parts.size(), 2u);
}

TEST(StyledSpeedButton, FlatButtonShowsABoxOnlyUnderThePointerAndToggleKeepsItDown) {
  SpeedButtonForm f;
  TStyledSpeedButton* b = f.Button();
  b->Toggles = true;
  EXPECT_TRUE(b->Flat);
  EXPECT_EQ(StateOf(b), u"none");
  auto m = MakeRef<TMouseEx>();
  SpeedButtonSend(b, m.Get(), mkMove, 5, 5);
  EXPECT_EQ(StateOf(b), u"hot");
  SpeedButtonSend(b, m.Get(), mkDown, 5, 5, mbLeft);
  SpeedButtonSend(b, m.Get(), mkUp, 5, 5, mbLeft);
  EXPECT_TRUE(b->Down);
  // Leaving removes the hover and press, so the state below can come from the latch alone.
  b->MouseLeave();
  EXPECT_EQ(StateOf(b), u"down");  // latched
  SpeedButtonSend(b, m.Get(), mkMove, 5, 5);
  SpeedButtonSend(b, m.Get(), mkDown, 5, 5, mbLeft);
  SpeedButtonSend(b, m.Get(), mkUp, 5, 5, mbLeft);
  EXPECT_FALSE(b->Down);
  b->MouseLeave();
  EXPECT_EQ(StateOf(b), u"none");
  b->SetFlat(false);
  EXPECT_EQ(StateOf(b), u"def");
  b->SetEnabled(false);
  EXPECT_EQ(StateOf(b), u"disabled");
  b->SetFlat(true);
  // Flat wins over disabled: without a pointer or latch, no box is shown.
  EXPECT_EQ(StateOf(b), u"none");
  // A disabled button ignores the pointer.
  SpeedButtonSend(b, m.Get(), mkMove, 5, 5);
  EXPECT_FALSE(b->Hot);
}

}  // namespace
}  // namespace kyvtest
