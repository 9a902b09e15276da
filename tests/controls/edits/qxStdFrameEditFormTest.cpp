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

// Carets and hit positions stand where measuring each prefix by itself puts them, masked or
// not, and a text is measured once per change however often the caret moves or the pointer
// hits: the clicks and steps below would measure every prefix again each time.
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
      for (std::int32_t x = -3; x <= alone[n] + 3; ++x) {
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

// Keeps what a paint fills, in the painted control's coordinates.
class EditFillsSurface : public TDrawSurfaceEx {
 public:
  std::vector<TRect> Fills;
  void FillRect(const TRect& rect, TFColorA) override { Fills.push_back(rect); }
  void DrawTextElement(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage*, const TRect&, std::int32_t, std::int32_t) override {}
  void DrawImageParams(TImage*, const TRect&, TImageDrawParams&) override {}
};

// The highlight of a selection covers the glyphs of the selected characters where the line
// draws them: the first letter of right-to-left text stands at the right of its run, and a
// selection across a change of direction is drawn in pieces.
TEST_F(EditFormTest, TheSelectionHighlightCoversTheGlyphsOfTheSelectedCharacters) {
  TRef<TFormServices> services;
  TFrameEditText* edit = FocusedEdit(services);
  ASSERT_NE(edit, nullptr);
  TFontUtils* fonts = GetFontUtils();
  auto width = [&](const std::u16string& s) {
    return fonts->GetTextWidth(edit->Store->Font, s, 1, static_cast<std::int32_t>(s.size()));
  };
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
    edit->Select(c.start, c.count);
    edit->CaretShown = false;
    EditFillsSurface surface;
    edit->Paint(&surface);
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
  edit->Select(4, 1);
  edit->CaretShown = false;
  EditFillsSurface surface;
  edit->Paint(&surface);
  ASSERT_EQ(surface.Fills.size(), 1u);
  EXPECT_NEAR(surface.Fills[0].right, width(arabic), 1);
  EXPECT_GT(surface.Fills[0].left, (width(u"abc ") + width(arabic)) / 2);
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
