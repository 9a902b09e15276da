// The text edit on a drawn form with the fixture fonts: focus, the input client's registration,
// hit positions and horizontal scrolling measured with real text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "controls/edits/qxStdFrameEdit.h"
#include "controls/services/qxDrawFormServices.h"
#include "image/store/qxImage.h"
#include "platform/gdi/WinGdiDetail.h"
#include "platform/window/WinUser.h"
#include "tests/ui/AppFixture.h"
#include "text/fonts/qxTextServices.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/events/qxTimer2.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/frames/qxDrawFrameUtils.h"

namespace kyvtest {
namespace {

using namespace kyv;

class EditFormTest : public AppFixture {
 protected:
  void SetUp() override {
    // An earlier test's main form left a quit message behind.
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
    }
    AppFixture::SetUp();
    SavedKind = DrawFormKind;
    DrawFormKind = 0;
  }
  void BeforeFinalize() override {
    DrawFormKind = SavedKind;
    FreeMultiTimer();
  }
  // A focused edit of 280 by 20 on a form of its own, which services holds.
  TFrameEditText* FocusedEdit(TRef<TFormServices>& services) {
    services = CreateFrameForm(0, false);
    auto* form = dynamic_cast<TDrawFormServices*>(services.Get());
    if (!form) return nullptr;
    form->SetClientSize(300, 100);
    auto* edit = new TFrameEditText(form->Root->NewChildFrame());
    edit->SetBoundsRect({10, 10, 290, 30});
    edit->SetFocus();
    return edit;
  }
  // The width of a text measured by itself in the edit's font.
  static std::int32_t TextWidthIn(TFrameEditText* edit, const std::u16string& s) {
    return GetFontUtils()->GetTextWidth(edit->Store->Font, s, 1,
                                        static_cast<std::int32_t>(s.size()));
  }
  std::uint8_t SavedKind = 1;
};

TEST_F(EditFormTest, FocusSelectsAllRegistersTheClientAndTheCaretScrollsIntoView) {
  TRef<TFormServices> services = CreateFrameForm(0, false);
  auto* form = dynamic_cast<TDrawFormServices*>(services.Get());
  ASSERT_NE(form, nullptr);
  form->SetClientSize(300, 100);
  auto* edit = new TFrameEditText(form->Root->NewChildFrame());
  edit->SetBoundsRect({10, 10, 110, 30});
  const std::u16string text = u"The quick brown fox jumps over the lazy dog";
  edit->SetText(text);

  edit->SetFocus();
  ASSERT_TRUE(edit->Focused);
  EXPECT_EQ(edit->GetSelectedText(), text);
  EXPECT_EQ(form->InputClient(), edit->InputClient.Get());

  TTextStore* store = edit->Store.Get();
  const std::int32_t width = store->TextWidth();
  ASSERT_GT(width, 100);  // longer than the box
  EXPECT_GT(store->LineHeight, 0);
  // Boundaries grow with the position; a point nearer a boundary hits it, ties go left.
  for (int k = 1; k <= static_cast<int>(text.size()); ++k)
    ASSERT_LT(store->CharX(k), store->CharX(k + 1)) << k;
  edit->Select(0, 0);
  EXPECT_EQ(edit->Scroll, 0);
  const std::int32_t x4 = store->CharX(5), x5 = store->CharX(6);
  EXPECT_EQ(edit->CharAtPoint(x4 + 1), 4);
  EXPECT_EQ(edit->CharAtPoint(x5 - 1), 5);
  EXPECT_EQ(edit->CharAtPoint(-50), 0);
  // Beyond the end the hit lies past the text until the selection clamps it.
  edit->Select(edit->CharAtPoint(100000), 0);
  EXPECT_EQ(edit->Caret, static_cast<int>(text.size()));
  edit->Select(0, 0);

  // End: the caret at the text's end is inside the box, scrolled at most to the overhang.
  auto key = MakeRef<TKeyboardData>();
  key->State = ksDown;
  key->Key = 35;
  edit->KeyDown(key.Get());
  const std::int32_t over = width - (edit->Width - 1);
  EXPECT_GT(edit->Scroll, 0);
  EXPECT_LE(edit->Scroll, over);
  EXPECT_GE(edit->CaretX, 0);
  EXPECT_LT(edit->CaretX, edit->Width);
  key->Handled = 0;
  key->Key = 36;  // Home
  edit->KeyDown(key.Get());
  EXPECT_EQ(edit->Scroll, 0);
  EXPECT_EQ(edit->CaretX, 0);

  form->Root->SetFocusedChild(nullptr);
  EXPECT_FALSE(edit->Focused);
  EXPECT_EQ(form->InputClient(), nullptr);
}

// The installed font services, counting the requests that measure text.
class CountingFontUtils : public TFontUtils {
 public:
  explicit CountingFontUtils(TFontUtils* real) : Real(real) {}
  TRef<TFontUtils> Real;
  int Measures = 0;
  void GetDefaultFontParams(TFontParams& font) override { Real->GetDefaultFontParams(font); }
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) override {
    Real->GetFontMetrics(metrics, font);
  }
  void GetUnderlineMetrics(const TFontParams& font, std::int32_t& position,
                           std::int32_t& size) override {
    Real->GetUnderlineMetrics(font, position, size);
  }
  std::int32_t GetTextWidth(const TFontParams& font, const std::u16string& text, std::int32_t start,
                            std::int32_t count) override {
    ++Measures;
    return Real->GetTextWidth(font, text, start, count);
  }
  void GetPrefixWidths(const TFontParams& font, const std::u16string& text, std::int32_t start,
                       std::int32_t count, std::vector<std::int32_t>& widths) override {
    ++Measures;
    Real->GetPrefixWidths(font, text, start, count, widths);
  }
  std::int32_t GetTextWidthEx(const TFontParams& font, const std::u16string& text,
                              std::int32_t start, std::int32_t count, std::int32_t& left,
                              std::int32_t& right) override {
    ++Measures;
    return Real->GetTextWidthEx(font, text, start, count, left, right);
  }
  TRef<TImage> RenderTextImage(const TFontParams& font, const std::u16string& text,
                               std::int32_t start, std::int32_t count, TPoint& position) override {
    return Real->RenderTextImage(font, text, start, count, position);
  }
};

// The texts a user types: Latin with kerned pairs and ligatures, combining marks, Hebrew and
// Arabic among Latin and digits.
const char16_t* const MixedTexts[] = {
    u"AVAWAY To. LT office \"fluffy\" Ta, Yo!",
    u"e\u0301e\u0308\u0301 o\u0323\u0302 n\u0303 cafe\u0301",
    u"abc \u05D0\u05D1\u05B8\u05D2 12 \u05D3 (x) end",
    u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0643 123 abc \u0644\u0627",
};

// Carets stand where measuring each prefix by itself puts them, and so do the hit positions of
// text read left to right, masked or not (right-to-left text has its own test), and a text is
// measured once per change however often the caret moves or the pointer hits: the clicks and
// steps below would measure every prefix again each time.
TEST_F(EditFormTest, CaretsAndHitsComeFromOneMeasurementOfThePrefixes) {
  TRef<TFormServices> services = CreateFrameForm(0, false);
  auto* form = dynamic_cast<TDrawFormServices*>(services.Get());
  ASSERT_NE(form, nullptr);
  form->SetClientSize(300, 100);
  auto* edit = new TFrameEditText(form->Root->NewChildFrame());
  edit->SetBoundsRect({10, 10, 290, 30});
  edit->SetFocus();
  TRef<TFontUtils> real(GetFontUtils());
  TTextStore* store = edit->Store.Get();
  for (char16_t mask : {u'\0', u'*'}) {
    edit->SetPasswordChar(mask);
    for (std::size_t t = 0; t < std::size(MixedTexts); ++t) {
      const std::u16string text = MixedTexts[t];
      const auto n = static_cast<std::int32_t>(text.size());
      const std::u16string shown = mask ? std::u16string(text.size(), mask) : text;
      edit->SetText(text);
      std::vector<std::int32_t> alone(n + 1, 0);
      for (std::int32_t k = 1; k <= n; ++k) alone[k] = real->GetTextWidth(store->Font, shown, 1, k);
      for (std::int32_t k = 0; k <= n; ++k)
        ASSERT_EQ(store->CharX(k + 1), alone[k]) << "text " << t << " boundary " << k;
      const bool leftToRight = mask || t < 2;
      for (std::int32_t x = -3; leftToRight && x <= alone[n] + 3; ++x) {
        std::int32_t i = 0;
        while (i <= n && alone[std::min(i, n)] < x) ++i;
        if (i > 0 && x - alone[i - 1] <= alone[std::min(i, n)] - x) --i;
        ASSERT_EQ(edit->CharAtPoint(x), i) << "text " << t << " x " << x;
      }
    }
  }
  edit->SetPasswordChar(0);

  std::u16string longer;
  while (longer.size() < 3000) longer += u"Lorem ipsum dolor sit amet, AVAWAY To. ";
  auto counting = MakeRef<CountingFontUtils>(real.Get());
  SetFontUtils(counting);
  edit->SetText(longer);
  auto mouse = MakeRef<TMouseEx>();
  mouse->Button = mbLeft;
  auto key = MakeRef<TKeyboardData>();
  key->State = ksDown;
  key->Key = 39;  // Right
  for (int i = 0; i < 20; ++i) {
    mouse->Kind = mkDown;
    mouse->Pos = {7 * i, 5};
    edit->MouseEvent(mouse.Get());
    mouse->Kind = mkUp;
    edit->MouseEvent(mouse.Get());
    key->Handled = 0;
    edit->KeyDown(key.Get());
  }
  key->Key = 35;  // End
  key->Handled = 0;
  edit->KeyDown(key.Get());
  const int measures = counting->Measures;
  SetFontUtils(real);
  EXPECT_EQ(edit->Caret, static_cast<std::int32_t>(longer.size()));
  // The text itself is measured once: its width is its longest prefix.
  EXPECT_EQ(measures, 1);
}

// Keeps what a paint fills and the texts it draws, in the painted control's coordinates.
class EditFillsSurface : public TDrawSurfaceEx {
 public:
  std::vector<TRect> Fills;
  std::vector<std::u16string> Texts;
  void FillRect(const TRect& rect, TFColorA) override { Fills.push_back(rect); }
  void DrawTextElement(TTextElement* element, const TPoint&, const TRect&) override {
    if (auto* image = dynamic_cast<TImageTextElement*>(element)) Texts.push_back(image->Text());
  }
  void DrawImage(TImage*, const TRect&, std::int32_t, std::int32_t) override {}
  void DrawImageParams(TImage*, const TRect&, TImageDrawParams&) override {}
};

// A paint of the edit with the selection and no caret.
void PaintSelection(TFrameEditText* edit, std::int32_t start, std::int32_t count,
                    EditFillsSurface& surface) {
  edit->Select(start, count);
  edit->CaretShown = false;
  edit->Paint(&surface);
}

// The highlight of a selection covers the glyphs of the selected characters where the line
// draws them: the first letter of right-to-left text stands at the right of its run, and a
// selection across a change of direction is drawn in pieces.
TEST_F(EditFormTest, TheSelectionHighlightCoversTheGlyphsOfTheSelectedCharacters) {
  TRef<TFormServices> services;
  TFrameEditText* edit = FocusedEdit(services);
  ASSERT_NE(edit, nullptr);
  auto width = [&](const std::u16string& s) { return TextWidthIn(edit, s); };
  // Each stretch is given by the two texts whose widths are its edges.
  struct Case {
    const char16_t* text;
    std::int32_t start, count;
    std::vector<std::pair<std::u16string, std::u16string>> stretches;
  };
  const std::u16string shin4 = u"\u05E9\u05E9\u05E9\u05E9 \u05D5";
  const Case cases[] = {
      {u"abc def", 1, 2, {{u"a", u"abc"}}},
      {shin4.c_str(), 0, 1, {{u"\u05E9\u05E9\u05E9 \u05D5", shin4}}},
      {shin4.c_str(), 0, 2, {{u"\u05E9\u05E9 \u05D5", shin4}}},
      {u"abc \u05D0\u05D1\u05D2", 4, 1, {{u"abc \u05D1\u05D2", u"abc \u05D0\u05D1\u05D2"}}},
      {u"\u05D0\u05D1\u05D2 abc", 0, 1, {{u"\u05D1\u05D2", u"\u05D0\u05D1\u05D2"}}},
      {u"\u05D0\u05D1 cd", 1, 3, {{u"", u"\u05D1"}, {u"\u05D0\u05D1", u"\u05D0\u05D1 c"}}},
      // Characters that the font fallback draws, before right-to-left ones.
      {u"\u65E5\u672C \u05D0\u05D1",
       3,
       1,
       {{u"\u65E5\u672C \u05D1", u"\u65E5\u672C \u05D0\u05D1"}}},
  };
  for (const Case& c : cases) {
    edit->SetText(c.text);
    EditFillsSurface surface;
    PaintSelection(edit, c.start, c.count, surface);
    // A pixel either way: the texts that give the edges are measured without their neighbours
    // (a kerned pair, a rounded run).
    const std::string name = std::to_string(c.start) + "+" + std::to_string(c.count);
    ASSERT_EQ(surface.Fills.size(), c.stretches.size()) << name;
    for (std::size_t i = 0; i < c.stretches.size(); ++i) {
      EXPECT_NEAR(surface.Fills[i].left, width(c.stretches[i].first), 1) << name;
      EXPECT_NEAR(surface.Fills[i].right, width(c.stretches[i].second), 1) << name;
    }
  }
  // Arabic letters take their joined forms, which no text by itself measures: the first one
  // read stands at the right end of the word.
  const std::u16string arabic = u"abc \u0645\u0631\u062D\u0628\u0627";
  edit->SetText(arabic);
  EditFillsSurface surface;
  PaintSelection(edit, 4, 1, surface);
  ASSERT_EQ(surface.Fills.size(), 1u);
  EXPECT_NEAR(surface.Fills[0].right, width(arabic), 1);
  EXPECT_GT(surface.Fills[0].left, (width(u"abc ") + width(arabic)) / 2);
}

// The caret bar that a paint of the edit with the caret at position fills: its middle.
std::int32_t PaintedCaretX(TFrameEditText* edit, std::int32_t position) {
  edit->Select(position, 0);
  edit->CaretShown = true;
  EditFillsSurface surface;
  edit->Paint(&surface);
  if (surface.Fills.size() != 1) return -1000;
  const TRect& bar = surface.Fills[0];
  return bar.left + (bar.right - bar.left) / 2;
}

// The caret stands where reading leaves the glyphs of the character before it, so that what is
// typed there appears at the caret: at their left edge in right-to-left text, and before the
// first character at the right edge of its glyphs. A right-to-left character's glyphs run from
// the width of the characters after it in its run; Latin text keeps the width of the text before
// the caret, measured by itself.
TEST_F(EditFormTest, TheCaretStandsWhereReadingLeavesTheGlyphsBeforeIt) {
  TRef<TFormServices> services;
  TFrameEditText* edit = FocusedEdit(services);
  ASSERT_NE(edit, nullptr);
  auto width = [&](const std::u16string& s) { return TextWidthIn(edit, s); };
  const std::u16string latin = u"AVAWAY To. fluffy", hebrew = u"\u05E9\u05E9\u05E9\u05E9 \u05D5";
  edit->SetText(latin);
  for (std::int32_t p = 0; p <= static_cast<std::int32_t>(latin.size()); ++p)
    EXPECT_EQ(PaintedCaretX(edit, p), width(latin.substr(0, p))) << "Latin " << p;
  edit->SetText(hebrew);
  for (std::int32_t p = 0; p <= static_cast<std::int32_t>(hebrew.size()); ++p)
    EXPECT_NEAR(PaintedCaretX(edit, p), width(hebrew.substr(p)), 1) << "Hebrew " << p;

  // Arabic letters take their joined forms, which no text by itself measures: within the word
  // the caret steps left from its right end, and after the word it stands at the word's left
  // edge, where the next Arabic letter goes.
  const std::u16string mixed = u"ab \u0645\u0631\u062D\u0628\u0627 cd";
  edit->SetText(mixed);
  std::vector<std::int32_t> x;
  for (std::int32_t p = 0; p <= static_cast<std::int32_t>(mixed.size()); ++p)
    x.push_back(PaintedCaretX(edit, p));
  const std::int32_t wordLeft = width(u"ab "), wordRight = width(mixed.substr(0, 8));
  for (std::int32_t p : {0, 1, 2, 3, 9, 10, 11})
    EXPECT_NEAR(x[p], width(mixed.substr(0, p)), 1) << "Arabic in Latin " << p;
  EXPECT_LT(x[4], wordRight - 1);
  for (std::int32_t p = 5; p <= 8; ++p) EXPECT_LT(x[p], x[p - 1]) << "Arabic in Latin " << p;
  EXPECT_NEAR(x[8], wordLeft, 1);
}

// A click puts the caret at the boundary drawn nearest to it: on the right half of the
// rightmost letter of right-to-left text the caret goes before it, on its left half after it,
// and the typed text goes there. At a change of direction, where two boundaries are drawn at
// one place, the click takes the one of the glyphs it landed on.
TEST_F(EditFormTest, AClickInRightToLeftTextGoesToTheBoundaryDrawnNearestIt) {
  TRef<TFormServices> services;
  TFrameEditText* edit = FocusedEdit(services);
  ASSERT_NE(edit, nullptr);
  auto width = [&](const std::u16string& s) { return TextWidthIn(edit, s); };
  const std::u16string text = u"\u05D0\u05D1\u05D2\u05D3 \u05D4";
  // The alef is drawn rightmost, the he leftmost.
  const std::int32_t alefLeft = width(text.substr(1)), alefRight = width(text);
  const std::int32_t heRight = width(u"\u05D4");
  auto mouse = MakeRef<TMouseEx>();
  mouse->Button = mbLeft;
  auto click = [&](std::int32_t x) {
    mouse->Pos = {x, 5};
    mouse->Kind = mkDown;
    edit->MouseEvent(mouse.Get());
    mouse->Kind = mkUp;
    edit->MouseEvent(mouse.Get());
  };
  auto key = MakeRef<TKeyboardData>();
  key->State = ksChar;
  key->Key = u'|';
  const struct {
    std::int32_t x;
    const char16_t* after;
  } cases[] = {
      {alefRight - (alefRight - alefLeft) / 4, u"|\u05D0\u05D1\u05D2\u05D3 \u05D4"},
      {alefLeft + (alefRight - alefLeft) / 4, u"\u05D0|\u05D1\u05D2\u05D3 \u05D4"},
      {heRight / 4, u"\u05D0\u05D1\u05D2\u05D3 \u05D4|"},
      {heRight - heRight / 4, u"\u05D0\u05D1\u05D2\u05D3 |\u05D4"},
      {alefRight + 30, u"|\u05D0\u05D1\u05D2\u05D3 \u05D4"},
      {-5, u"\u05D0\u05D1\u05D2\u05D3 \u05D4|"},
  };
  for (const auto& c : cases) {
    edit->SetText(text);
    edit->Select(3, 0);
    click(c.x);
    key->Handled = 0;
    edit->KeyDown(key.Get());
    EXPECT_EQ(edit->GetText(), c.after) << "x " << c.x;
  }

  // A click where a boundary's caret is drawn keeps the caret there, whatever the directions
  // around it; after the Latin space and after the Arabic word both stand at the word's left
  // edge, and a click just on the word takes the one after the word.
  for (const char16_t* mixed : {text.c_str(), u"ab \u0645\u0631\u062D\u0628\u0627 cd"}) {
    edit->SetText(mixed);
    const auto n = static_cast<std::int32_t>(edit->GetText().size());
    for (std::int32_t p = 0; p <= n; ++p) {
      const std::int32_t x = PaintedCaretX(edit, p);
      click(x);
      EXPECT_EQ(PaintedCaretX(edit, edit->Caret), x) << "boundary " << p;
    }
  }
  click(width(u"ab ") + 1);
  EXPECT_EQ(edit->Caret, 8);
}

// A space between two right-to-left words reads right to left with them, whether the words are
// in the edit's own font (Hebrew) or in one the font fallback finds (Arabic): the caret after
// the space stands at the space's left edge, a step left of the caret before it, the space's
// highlight lies between the two carets, and a click there keeps the caret after the space.
TEST_F(EditFormTest, ASpaceBetweenRightToLeftWordsReadsRightToLeft) {
  TRef<TFormServices> services;
  TFrameEditText* edit = FocusedEdit(services);
  ASSERT_NE(edit, nullptr);
  auto mouse = MakeRef<TMouseEx>();
  mouse->Button = mbLeft;
  const struct {
    const char* Name;
    std::u16string Text;
    std::int32_t Space;
  } cases[] = {
      {"Arabic", u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", 5},
      {"Hebrew", u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    edit->SetText(c.Text);
    std::vector<std::int32_t> x;
    for (std::int32_t p = 0; p <= static_cast<std::int32_t>(c.Text.size()); ++p)
      x.push_back(PaintedCaretX(edit, p));
    // Every step to the next position moves the caret left.
    for (std::size_t p = 1; p < x.size(); ++p) EXPECT_LT(x[p], x[p - 1]) << "position " << p;
    EditFillsSurface surface;
    PaintSelection(edit, c.Space, 1, surface);
    ASSERT_EQ(surface.Fills.size(), 1u);
    EXPECT_NEAR(surface.Fills[0].left, x[c.Space + 1], 1);
    EXPECT_NEAR(surface.Fills[0].right, x[c.Space], 1);
    edit->Select(0, 0);
    mouse->Pos = {x[c.Space + 1], 5};
    mouse->Kind = mkDown;
    edit->MouseEvent(mouse.Get());
    mouse->Kind = mkUp;
    edit->MouseEvent(mouse.Get());
    EXPECT_EQ(edit->Caret, c.Space + 1);
  }
}

// A masked edit shows one mask character for each character typed, one of two units included,
// and its carets stand between them.
TEST_F(EditFormTest, AMaskedEditShowsOneMaskCharacterPerCharacter) {
  TRef<TFormServices> services;
  TFrameEditText* edit = FocusedEdit(services);
  ASSERT_NE(edit, nullptr);
  auto width = [&](const std::u16string& s) { return TextWidthIn(edit, s); };
  edit->SetPasswordChar(u'*');
  const std::u16string text = u"a\U0001F600b\U0001F431";
  edit->SetText(text);
  EditFillsSurface surface;
  PaintSelection(edit, 0, 0, surface);
  ASSERT_FALSE(surface.Texts.empty());
  EXPECT_EQ(surface.Texts[0], u"****");
  EXPECT_EQ(edit->Store->TextWidth(), width(u"****"));
  const std::int32_t boundaries[] = {0, 1, 3, 4, 6};
  for (std::int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(PaintedCaretX(edit, boundaries[i]), width(std::u16string(i, u'*'))) << i;
    EXPECT_EQ(edit->CharAtPoint(width(std::u16string(i, u'*'))), boundaries[i]) << i;
  }
  // A selection of the emoji is the one mask character's place.
  EditFillsSurface selected;
  PaintSelection(edit, 1, 2, selected);
  ASSERT_EQ(selected.Fills.size(), 1u);
  EXPECT_EQ(selected.Fills[0].left, width(u"*"));
  EXPECT_EQ(selected.Fills[0].right, width(u"**"));
}

// A key typed into a long line that holds a character no face of the edit's font draws costs
// what a key in a Latin line costs: the line is laid out about once, however the fallback
// splits it.
TEST_F(EditFormTest, AKeyInALongLineWithAFallbackCharacterLaysTheLineOutAboutOnce) {
  TRef<TFormServices> services;
  TFrameEditText* edit = FocusedEdit(services);
  ASSERT_NE(edit, nullptr);
  std::u16string latin;
  while (latin.size() < 20000) latin += u"Lorem ipsum dolor sit amet, ";
  auto key = MakeRef<TKeyboardData>();
  key->State = ksChar;
  key->Key = u'x';
  std::int64_t latinUnits = 0;
  for (const char16_t* other : {u"", u"\u65E5", u"\U0001F600"}) {
    std::u16string text = latin;
    text.insert(text.size() / 2, other);
    edit->SetText(text);
    edit->Select(static_cast<std::int32_t>(text.size() / 2) - 50, 0);
    const std::int64_t before = win::gdi_detail::LaidOutUnits();
    key->Handled = 0;
    edit->KeyDown(key.Get());
    const std::int64_t units = win::gdi_detail::LaidOutUnits() - before;
    ASSERT_EQ(edit->GetText().size(), text.size() + 1);
    if (!*other) {
      latinUnits = units;
      EXPECT_GE(units, static_cast<std::int64_t>(text.size()));
    } else {
      EXPECT_LE(units, latinUnits * 3 / 2) << "U+" << std::hex << static_cast<int>(other[0]);
    }
  }
}

}  // namespace
}  // namespace kyvtest
