/*
 * Checks the layout, hit areas, toggling and icons of the styled check box and radio button on a
 * headless form with the built-in sheet. CheckBoxForm builds the styles for a chosen resolution
 * and a root that hands them out; controls are then made through their creator hooks. Captions
 * have empty text and get their width from a child control, so expected positions follow from box,
 * gap and that width. Mouse events go straight to the control under test, with no hit testing in
 * between.
 */
#include "controls/styled/qxStyledCheckBox.h"
#include "controls/styled/qxStyledRadioButton.h"

#include <gtest/gtest.h>

#include <string>

#include "core/streams/qxStream.h"
#include "image/store/qxImage.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

// Does not own the styles; the form's counted reference keeps them alive while the root exists.
class CheckBoxRoot : public TFrameControl {
 public:
  CheckBoxRoot(TDrawFrame* frame, TControlStyles* styles) : TFrameControl(frame), Styles(styles) {}
  TControlStyles* GetStyles() override { return Styles; }
  TControlStyles* Styles;
};

class CheckBoxClicks : public TEventHandler {
 public:
  int Clicks = 0;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    // Adds 1 only when the tag is ceClick, so other events leave the count alone.
    Clicks += tag == ceClick;
  }
};

struct CheckBoxForm {
  explicit CheckBoxForm(float ppi = 96) {
    auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
    Store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
    Device = MakeRef<ProbeDevice>();
    // Has to be set before TControlStyles is built from the device, so that the styles see the
    // requested resolution: 144 against 96 means a scale of 1.5.
    Device->PixelsPerInchX = Device->PixelsPerInchY = ppi;
    Styles = MakeRef<TControlStyles>(Store.Get(), *Device);
    Root = TRef<CheckBoxRoot>::Adopt(new CheckBoxRoot(CreateRootFrame(Device.Get()), Styles.Get()));
    Root->SetSize(400, 300);
  }
  // The update scope comes first and so outlives the other members; the root, declared last, is
  // released before the styles and device beneath it.
  TFrameUpdateScope Bracket;
  TRef<TStylesStore> Store;
  TRef<ProbeDevice> Device;
  TRef<TControlStyles> Styles;
  TRef<CheckBoxRoot> Root;
};

// A measured caption without a font: a child of that width.
void CheckBoxCaptionWidth(TFrameControl* control, std::int32_t width) {
  // Relies on the caption being the last child, which also holds for a radio button, whose box is
  // a child too. Without children the pointer is null and the assertion ends this helper, though
  // not the calling test.
  auto* caption =
      static_cast<TFrameCaption*>(control->Children.empty() ? nullptr : control->Children.back());
  ASSERT_NE(caption, nullptr);
  auto* box = new TFrameControl(caption->NewChildFrame());
  box->SetSize(width, 10);
  caption->Relayout(true, false);
}

// Sends no capture flag; whether the pointer is over the control follows from the position alone.
void Send(TFrameControl* c, TMouseEx* m, std::uint8_t kind, std::int32_t x, std::int32_t y,
          std::int32_t button = mbNone) {
  m->Kind = kind;
  m->Pos = {x, y};
  m->Button = button;
  m->Shift = kind == mkDown ? ssLeft : 0;
  c->MouseEvent(m);
}

TEST(StyledCheckBox, BoxAndGapFollowTheScaleRoundingHalvesToEven) {
  struct Case {
    // At 144 the side is 13 * 1.5 = 19.5, which goes to the even 20, and the gap is 6 * 1.5 = 9.
    float Ppi;
    std::int32_t Side, Gap;
  } cases[] = {{96, 13, 6}, {144, 20, 9}, {192, 26, 12}};
  for (const Case& c : cases) {
    CheckBoxForm f(c.Ppi);
    auto* box = static_cast<TStyledCheckBox*>(StyledCheckBoxCreator(f.Root->NewChildFrame(), u""));
    CheckBoxCaptionWidth(box, 50);
    EXPECT_EQ(box->Style->BoxRect.right, c.Side) << c.Ppi;
    EXPECT_EQ(box->Style->Gap, c.Gap) << c.Ppi;
    EXPECT_EQ(box->Height, c.Side);
    EXPECT_EQ(box->Width, c.Side + c.Gap + 50);  // auto-size
    EXPECT_EQ(box->Caption->GetPosition(), (TPoint{c.Side + c.Gap, 0}));
  }
}

TEST(StyledCheckBox, OnlyTheBoxTheGapAndTheCaptionAreClickable) {
  CheckBoxForm f;
  auto* box = static_cast<TStyledCheckBox*>(StyledCheckBoxCreator(f.Root->NewChildFrame(), u""));
  CheckBoxCaptionWidth(box, 50);
  // Auto-size would keep the width at 13 + 6 + 50 = 69; it is turned off so that empty space
  // remains right of the caption.
  box->AutoSize = false;
  box->SetSize(300, 0);
  ASSERT_EQ(box->Width, 300);
  // The points sit on both sides of each border: box 0 to 12, gap 13 to 18, caption 19 to 68,
  // nothing from 69 on.
  struct Case {
    std::int32_t X, Code;
  } cases[] = {{0, chBox},      {12, chBox},     {13, chBand}, {18, chBand},
               {19, chCaption}, {68, chCaption}, {69, chNone}, {299, chNone}};
  for (const Case& c : cases) EXPECT_EQ(box->HitCode(c.X, 5), c.Code) << c.X;
  // Right aligned the box moves to the right edge and the caption goes left of it.
  box->RightToLeft = true;
  // RightToLeft is assigned as a plain field, so the layout is redone by hand. In 300 pixels the
  // box then takes 287 to 299, the gap 281 to 286 and the caption 231 to 280.
  box->UpdateLayout();
  EXPECT_EQ(box->HitCode(299, 5), chBox);
  EXPECT_EQ(box->HitCode(285, 5), chBand);
  EXPECT_EQ(box->HitCode(281, 5), chBand);  // box at 287, caption 231 .. 281
  EXPECT_EQ(box->HitCode(280, 5), chCaption);
  EXPECT_EQ(box->HitCode(231, 5), chCaption);
  EXPECT_EQ(box->HitCode(230, 5), chNone);
}

TEST(StyledCheckBox, ReleaseOverTheControlTogglesAndReleaseOffItDoesNot) {
  CheckBoxForm f;
  auto* box = static_cast<TStyledCheckBox*>(StyledCheckBoxCreator(f.Root->NewChildFrame(), u""));
  CheckBoxCaptionWidth(box, 50);
  auto clicks = MakeRef<CheckBoxClicks>();
  box->GetEvents()->Subscribe(ceClick, clicks.Get());
  auto m = MakeRef<TMouseEx>();
  Send(box, m.Get(), mkMove, 5, 5);
  Send(box, m.Get(), mkDown, 5, 5, mbLeft);
  EXPECT_TRUE(box->Focused);
  // 200 is past the control's 69 pixels, so the release there must neither toggle the state nor
  // send a click.
  Send(box, m.Get(), mkMove, 200, 5);
  Send(box, m.Get(), mkUp, 200, 5, mbLeft);
  EXPECT_EQ(box->State, cbUnchecked);
  EXPECT_EQ(clicks->Clicks, 0);
  Send(box, m.Get(), mkMove, 30, 5);  // on the caption
  Send(box, m.Get(), mkDown, 30, 5, mbLeft);
  Send(box, m.Get(), mkUp, 30, 5, mbLeft);
  EXPECT_EQ(box->State, cbChecked);
  EXPECT_EQ(clicks->Clicks, 1);
  // Once disabled, the same press and release on the caption must leave the box checked.
  box->SetEnabled(false);
  Send(box, m.Get(), mkDown, 30, 5, mbLeft);
  Send(box, m.Get(), mkUp, 30, 5, mbLeft);
  EXPECT_EQ(box->State, cbChecked);
}

TEST(StyledCheckBox, IconsByStateAreCachedPerEnabledState) {
  CheckBoxForm f;
  auto* box = static_cast<TStyledCheckBox*>(StyledCheckBoxCreator(f.Root->NewChildFrame(), u""));
  TCheckBoxStyle* s = box->Style;
  EXPECT_EQ(std::u16string(s->IconName(cbUnchecked)), u"CheckBox");
  EXPECT_EQ(std::u16string(s->IconName(cbGrayed)), u"CheckNet");
  EXPECT_EQ(std::u16string(s->IconName(cbChecked)), u"Check");
  // A state outside the known ones falls back to the unchecked icon's name, whereas GetCheckIcon
  // below answers null for 3.
  EXPECT_EQ(std::u16string(s->IconName(7)), u"CheckBox");
  TImage* grayed = s->GetCheckIcon(cbGrayed, true);
  ASSERT_NE(grayed, nullptr);
  EXPECT_EQ(grayed->Params.Size.cx, 13);
  // The same pointer shows that the icon came from the cache; the disabled variant must be a
  // separate image.
  EXPECT_EQ(s->GetCheckIcon(cbGrayed, true), grayed);
  EXPECT_NE(s->GetCheckIcon(cbGrayed, false), grayed);
  EXPECT_EQ(s->GetCheckIcon(3, true), nullptr);
}

TEST(StyledRadioButton, PressingTheCircleChecksAtThePressAndUnchecksTheSibling) {
  CheckBoxForm f;
  auto* a =
      static_cast<TStyledRadioButton*>(StyledRadioButtonCreator(f.Root->NewChildFrame(), u""));
  auto* b =
      static_cast<TStyledRadioButton*>(StyledRadioButtonCreator(f.Root->NewChildFrame(), u""));
  CheckBoxCaptionWidth(a, 40);
  ASSERT_NE(a->Box, nullptr);
  EXPECT_EQ(a->Box->GetBoundsRect().right, 13);
  EXPECT_EQ(a->Width, 13 + 6 + 40);
  EXPECT_EQ(std::u16string(a->Style->IconName(cbUnchecked)), u"CheckOpt");
  // Checked beforehand, so that the press on a has a sibling to uncheck.
  b->SetChecked(true);
  auto m = MakeRef<TMouseEx>();
  Send(a->Box, m.Get(), mkMove, 6, 6);
  // No release follows: the press by itself has to check a, clear b and move the overlay to a's
  // box.
  Send(a->Box, m.Get(), mkDown, 6, 6, mbLeft);
  EXPECT_TRUE(a->Checked);
  EXPECT_FALSE(b->Checked);
  EXPECT_NE(a->Box->Overlay.Get(), nullptr);
  EXPECT_EQ(b->Box->Overlay.Get(), nullptr);
  // The caption answers for the control; the box for itself.
  EXPECT_TRUE(a->ContainsPoint(20, 5));
  EXPECT_FALSE(a->ContainsPoint(5, 5));
  // Sent to the control instead of its box, at an x beyond the 13 pixel box and the 6 pixel gap,
  // so the caption side must check at the press as well.
  Send(b, m.Get(), mkDown, 20, 5, mbLeft);
  EXPECT_TRUE(b->Checked);
  EXPECT_FALSE(a->Checked);
}

}  // namespace
}  // namespace kyvtest
