/*
 * Checks how a styled button sizes itself, which state it shows under mouse, keyboard and focus,
 * and when it reports a click, on a headless form. Form turns the style sheet text into a store,
 * joins that with a device into the styles, and puts a root control on top that hands those styles
 * out. The tests pass mouse and key events straight to a button, so pointer capture is only what
 * the caller claims in the event. Results are read back as state objects of the sheet, click
 * counts and pixel sizes.
 */
#include "controls/styled/qxStyledButton.h"

#include <gtest/gtest.h>

#include <string>

#include "core/streams/qxStream.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

// Every text line is 16 pixels high at any DPI scale.
class LineDevice : public ProbeDevice {
 public:
  // The font is ignored on purpose: the expected heights below are this fixed 16 plus the top and
  // bottom margins, so another height here would shift the whole H column of the size table.
  void GetTextMetrics(TFontMetrics& metrics, const TFontParams&) override {
    metrics = {};
    metrics.Ascent = 12;
    metrics.Descent = 4;
    metrics.Height = 16;
  }
};

// Holds the styles by plain pointer; Form keeps the counted reference and must outlive this
// control's use of it.
class StyledRoot : public TFrameControl {
 public:
  StyledRoot(TDrawFrame* frame, TControlStyles* styles) : TFrameControl(frame), Styles(styles) {}
  TControlStyles* GetStyles() override { return Styles; }
  TControlStyles* Styles;
};

class ClickCounter : public TEventHandler {
 public:
  int Clicks = 0;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    // The comparison adds 1 for a click and 0 for other tags, so unrelated notifications do not
    // disturb the count.
    Clicks += tag == ceClick;
  }
};

// A form with the built-in sheet, or with its "btn" section replaced.
struct Form {
  explicit Form(std::string btnKeys = {}) {
    std::string text(BuiltInStyleSheet());
    if (!btnKeys.empty()) {
      // Both schemes' button sections get the keys under test.
      for (const char* head : {"[btn]\ndef_w=85\ncontent_marg=10,6,10,6\n",
                               "[light_btn]\ndef_w=85\ncontent_marg=10,6,10,6\n"}) {
        // The section head and its two keys must match the built-in sheet letter for letter. If
        // the sheet's text changes, the expectation below fails and replace then throws on npos.
        const std::size_t at = text.find(head);
        EXPECT_NE(at, std::string::npos);
        // Keeps just the header line, "[btn]\n" for instance, so def_w and content_marg both
        // vanish unless btnKeys brings them back. That is why "def_w=-4\n" alone yields a height
        // of 26: with no margins given, 5 + 16 + 5.
        const std::string name = std::string(head).substr(0, std::string(head).find('\n') + 1);
        text.replace(at, std::string(head).size(), name + btnKeys);
      }
    }
    auto stream = MakeRef<TStringStream>(text);
    Store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
    Device = MakeRef<LineDevice>();
    Styles = MakeRef<TControlStyles>(Store.Get(), *Device);
    Root = TRef<StyledRoot>::Adopt(new StyledRoot(CreateRootFrame(Device.Get()), Styles.Get()));
    Root->SetSize(400, 300);
  }
  TStyledButton* Button(const std::u16string& caption = u"OK") {
    return static_cast<TStyledButton*>(StyledButtonCreator(Root->NewChildFrame(), caption));
  }
  // Declared first, so the update scope opens before the form is built and closes last. Members go
  // in reverse order, which releases the root before the styles, device and store it relies on.
  TFrameUpdateScope Bracket;
  TRef<TStylesStore> Store;
  TRef<LineDevice> Device;
  TRef<TControlStyles> Styles;
  TRef<StyledRoot> Root;
};

// Gives the caption a measured width without a font: a child of that width.
void CaptionWidth(TStyledButton* b, std::int32_t width) {
  auto* box = new TFrameControl(b->CaptionControl()->NewChildFrame());
  box->SetSize(width, 10);
  // Runs after the box has its width, so that the caption measures the final size.
  b->CaptionControl()->Relayout(true, false);
}

TEST(StyledButton, SizesFollowTheSheetTheFlagsAndTheCaption) {
  struct Case {
    // Margins read left, top, right, bottom. In the 1e9 row the left one is capped at 256, giving
    // 256 + 10 + 3 wide and 2 + 16 + 4 = 22 high.
    const char* Keys;  // "" = the built-in sheet
    // With flags 5 the caption asks for 10 + 40 + 10 = 60 and is raised to the default 85; with
    // flags 6 it asks for 140 and is cut to 85.
    std::uint8_t Flags;
    std::int32_t Caption;
    std::int32_t W, H;
  } cases[] = {
      {"", 3, 0, 85, 28},     // 6 + 16 + 6
      {"", 4, 120, 140, 28},  // 10 + 120 + 10
      {"", 5, 40, 85, 28},
      {"", 6, 120, 85, 28},
      // Unreadable margins are 5 each: 5 + 16 + 5.
      {"def_w=85\ncontent_marg=a,b\n", 3, 0, 85, 26},
      {"def_w=85\ncontent_marg=1,x\n", 4, 50, 56, 26},  // 1 + 50 + 5
      {"", 3, 0, 85, 28},
      // Sizes that would make no button or a giant bitmap are clamped.
      {"def_w=-4\n", 3, 0, 1, 26},
      {"def_w=99999999\n", 3, 0, MaxButtonDefW, 26},
      {"def_w=80\ncontent_marg=1e9,2,3,4\n", 4, 10, 256 + 10 + 3, 22},
      {"content_marg=10,6,10,6\n", 3, 0, 85, 28},  // no def_w: 85
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Keys) + " flags " + std::to_string(c.Flags));
    Form f(c.Keys);
    TStyledButton* b = f.Button();
    if (c.Caption) CaptionWidth(b, c.Caption);
    b->SetWidthSizing(c.Flags);
    EXPECT_EQ(b->Width, c.W);
    EXPECT_EQ(b->Height, c.H);
    EXPECT_EQ(b->GetWidth(), c.W);
  }
}

// One event object is reused for a whole sequence, so Send sets every field it uses anew each
// time.
struct Mouse {
  TRef<TMouseEx> M = MakeRef<TMouseEx>();
  void Send(TStyledButton* b, std::uint8_t kind, std::int32_t x, std::int32_t button = mbNone,
            bool captured = false) {
    M->Kind = kind;
    M->Pos = {x, 10};
    M->Button = button;
    M->Captured = captured;
    // The conditional binds weaker than ||, so presses and captured moves carry ssLeft, while a
    // release or a free move carries 0.
    M->Shift = kind == mkDown || (captured && kind != mkUp) ? ssLeft : 0;
    b->MouseEvent(M.Get());
  }
};

// Compares object identity, not names. It tells states apart only if their names resolve to
// different objects, which the click test asserts before relying on it.
bool Is(TStyledButton* b, const char16_t* state) {
  return b->State == b->Style->GetState(b, state);
}

TEST(StyledButton, PressSlideOffAndBackClicksOnceAndReleaseOffDoesNot) {
  Form f;
  TStyledButton* b = f.Button();
  auto clicks = MakeRef<ClickCounter>();
  b->GetEvents()->Subscribe(ceClick, clicks.Get());
  Mouse m;
  // The states under test are distinct objects of the sheet.
  const char16_t* names[] = {u"def", u"hot", u"focused", u"down", u"disabled"};
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j)
      ASSERT_NE(b->Style->GetState(b, names[i]), b->Style->GetState(b, names[j]));
  EXPECT_TRUE(Is(b, u"def"));
  m.Send(b, mkMove, 10);
  EXPECT_TRUE(Is(b, u"hot"));
  m.Send(b, mkDown, 10, mbLeft);
  EXPECT_TRUE(Is(b, u"down"));
  EXPECT_TRUE(b->Focused);
  // 200 lies beyond the 85 wide button, and captured stands for the pointer still being held by
  // it.
  m.Send(b, mkMove, 200, mbNone, true);
  EXPECT_TRUE(Is(b, u"hot"));  // pressed, off the shape
  m.Send(b, mkMove, 10, mbNone, true);
  EXPECT_TRUE(Is(b, u"down"));
  m.Send(b, mkUp, 10, mbLeft, true);
  EXPECT_EQ(clicks->Clicks, 1);
  EXPECT_TRUE(Is(b, u"hot"));

  m.Send(b, mkDown, 10, mbLeft);
  m.Send(b, mkMove, 200, mbNone, true);
  m.Send(b, mkUp, 200, mbLeft, true);
  EXPECT_EQ(clicks->Clicks, 1);
  EXPECT_TRUE(Is(b, u"focused"));  // it kept the focus from the press
  b->MouseLeave();
  EXPECT_FALSE(b->Hot);

  // The right button does nothing; a zero-width button cannot be pressed.
  m.Send(b, mkDown, 10, mbRight);
  EXPECT_FALSE(b->MousePressed);
  // Width sizing is turned off first, so that the width of 0 set next is not replaced by one
  // derived from the sheet.
  b->SetWidthSizing(0);
  b->SetSize(0, 28);
  EXPECT_FALSE(b->ContainsPoint(0, 10));
  m.Send(b, mkMove, 0);
  m.Send(b, mkDown, 0, mbLeft);
  EXPECT_FALSE(b->MousePressed);
}

// Presses, releases and characters all go through KeyDown and differ only in State. The data is
// new for each call, so the returned Handled belongs to this key alone.
std::uint8_t Key(TFrameControl* c, std::uint16_t key, std::uint8_t state) {
  auto data = MakeRef<TKeyboardData>();
  data->Key = key;
  data->State = state;
  c->KeyDown(data.Get());
  return data->Handled;
}

TEST(StyledButton, SpaceClicksOnReleaseAndAFocusMoveAbandonsIt) {
  Form f;
  TStyledButton* a = f.Button(u"A");
  TStyledButton* other = f.Button(u"B");
  auto clicks = MakeRef<ClickCounter>();
  a->GetEvents()->Subscribe(ceClick, clicks.Get());
  a->SetFocus();
  EXPECT_EQ(Key(a, 32, ksDown), 1);
  // The repeated press is handled but must not count as a second one: the release below still
  // brings exactly one click.
  EXPECT_EQ(Key(a, 32, ksDown), 1);  // auto-repeat
  EXPECT_TRUE(Is(a, u"down"));
  EXPECT_EQ(Key(a, 32, ksUp), 1);
  EXPECT_EQ(clicks->Clicks, 1);
  EXPECT_EQ(Key(a, 32, ksChar), 0);
  EXPECT_EQ(Key(a, 13, ksDown), 0);

  Key(a, 32, ksDown);
  // Losing the focus drops the pending press, so the later release goes unhandled and the count
  // stays at 1.
  other->SetFocus();
  EXPECT_FALSE(a->KeyPressed);
  EXPECT_TRUE(Is(a, u"def"));
  EXPECT_EQ(Key(a, 32, ksUp), 0);
  EXPECT_EQ(clicks->Clicks, 1);

  a->SetEnabled(false);
  EXPECT_TRUE(Is(a, u"disabled"));
  EXPECT_EQ(Key(a, 32, ksDown), 0);
}

TEST(StyledButton, TheDefaultButtonLooksFocusedOnlyWhileNoButtonHasTheFocus) {
  Form f;
  TStyledButton* ok = f.Button(u"OK");
  TStyledButton* cancel = f.Button(u"Cancel");
  ok->SetDefault(true);
  EXPECT_TRUE(Is(ok, u"focused"));
  EXPECT_TRUE(Is(cancel, u"def"));
  cancel->SetFocus();
  EXPECT_TRUE(Is(cancel, u"focused"));
  EXPECT_TRUE(Is(ok, u"def"));
  // Being down outranks the rest: ok shows it although cancel has the focus.
  ok->SetDown(true);
  EXPECT_TRUE(Is(ok, u"down"));
}

TEST(StyledButton, ADisabledButtonWritesInTheSheetsShadowColour) {
  Form f;
  // Read as alpha, red, green, blue from the top byte down, so the text colour must come out as
  // 0x12, 0x34, 0x56.
  f.Styles->Shadow3D = 0xFF123456;
  TStyledButton* b = f.Button();
  TFontParams font;
  b->SetEnabled(false);
  b->GetFontParams(font);
  EXPECT_EQ(font.TextColor.R, 0x12);
  EXPECT_EQ(font.TextColor.G, 0x34);
  EXPECT_EQ(font.TextColor.B, 0x56);
}

TEST(StyledButton, TheCreatorHookMakesAStyledButtonWithItsCaption) {
  Form f;
  // Must come before ButtonCreator is used, as the cast below expects that hook to deliver the
  // styled class.
  qxStyledButtonInitialization();
  TFrameButton* b = ButtonCreator(f.Root->NewChildFrame(), u"&Retry");
  auto* styled = dynamic_cast<TStyledButton*>(b);
  ASSERT_NE(styled, nullptr);
  EXPECT_EQ(b->GetText(), u"&Retry");
  EXPECT_EQ(b->CaptionControl()->ShownText, u"Retry");
  // A plain button that keeps its size and look still places its caption in the content
  // rectangle of 85 x 28: 10 in from the sides, 6 from the top and the bottom.
  EXPECT_EQ(b->CaptionControl()->GetBoundsRect(), (TRect{10, 6, 75, 22}));
}

}  // namespace
}  // namespace kyvtest
