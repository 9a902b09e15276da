// Independent probes of input-method compositions as the headless window layer reports them: the
// messages of a composition and what the window's input context reads back during each, the
// typed result, and contexts of windows that are gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window/WinImm.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinUser.h"

namespace {

// What the window saw, one entry per message, as text: "start", "comp ka@2", "char 6F22", "end".
std::vector<std::string>* gSeen = nullptr;

std::string CompositionNow(win::HWND hwnd, win::LPARAM flags) {
  win::HIMC imc = win::ImmGetContext(hwnd);
  char16_t text[32] = {};
  win::LONG bytes = win::ImmGetCompositionStringW(imc, win::GCS_COMPSTR, text, sizeof text);
  win::LONG cursor = win::ImmGetCompositionStringW(imc, win::GCS_CURSORPOS, nullptr, 0);
  win::ImmReleaseContext(hwnd, imc);
  std::string out = "comp ";
  for (win::LONG i = 0; i < bytes / 2; ++i) out += static_cast<char>(text[i]);
  out += "@" + std::to_string(cursor);
  if ((flags & (win::GCS_COMPSTR | win::GCS_CURSORPOS)) != (win::GCS_COMPSTR | win::GCS_CURSORPOS))
    out += " flags?";
  return out;
}

win::LRESULT Recorder(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  if (gSeen != nullptr) {
    char hex[16];
    switch (msg) {
      case win::WM_IME_STARTCOMPOSITION:
        gSeen->push_back("start");
        break;
      case win::WM_IME_COMPOSITION:
        gSeen->push_back(CompositionNow(hwnd, lParam));
        break;
      case win::WM_IME_ENDCOMPOSITION:
        gSeen->push_back("end");
        break;
      case win::WM_CHAR:
        std::snprintf(hex, sizeof hex, "char %04X", static_cast<unsigned>(wParam));
        gSeen->push_back(hex);
        break;
      default:
        break;
    }
  }
  return win::DefWindowProcW(hwnd, msg, wParam, lParam);
}

class ImmCompositionProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KYV_HEADLESS", "1", 0);
    win::WNDCLASSW wc;
    wc.lpfnWndProc = Recorder;
    wc.lpszClassName = u"KyvImmProbe";
    win::RegisterClassW(&wc);
    Wnd = Make();
    ASSERT_NE(Wnd, nullptr);
    Pump();
    gSeen = &Seen;
  }
  void TearDown() override {
    gSeen = nullptr;
    if (Wnd != nullptr) win::DestroyWindow(Wnd);
    Pump();
  }
  static win::HWND Make() {
    return win::CreateWindowExW(0, u"KyvImmProbe", u"", win::WS_POPUP | win::WS_VISIBLE, 10, 10,
                                120, 80, nullptr, nullptr, nullptr, nullptr);
  }
  static void Pump() {
    win::MSG m;
    while (win::PeekMessageW(&m, nullptr, 0, 0, win::PM_REMOVE)) {
      win::TranslateMessage(&m);
      win::DispatchMessageW(&m);
    }
  }
  std::vector<std::string> Take() {
    Pump();
    std::vector<std::string> out;
    out.swap(Seen);
    return out;
  }
  win::HWND Wnd = nullptr;
  std::vector<std::string> Seen;
};

struct Step {
  bool Typed;  // the result typed (InjectText) instead of a composition change
  std::u16string Text;
  int Cursor;
  std::vector<std::string> Messages;
};

}  // namespace

TEST_F(ImmCompositionProbe, ACompositionStartsOnceChangesPerStepAndEndsWithItsResult) {
  using V = std::vector<std::string>;
  const std::vector<std::vector<Step>> scripts = {
      // Start with the first change, one message per change (a cursor move is a change), the
      // result as characters and then the end.
      {{false, u"ka", 2, V{"start", "comp ka@2"}},
       {false, u"kan", 3, V{"comp kan@3"}},
       {false, u"kan", 1, V{"comp kan@1"}},
       {true, u"\u6F22", 0, V{"char 6F22", "end"}}},
      // The cursor is kept within the text; an empty composition ends it with nothing typed.
      {{false, u"ab", 10, V{"start", "comp ab@2"}},
       {false, u"ab", -3, V{"comp ab@0"}},
       {false, u"", 0, V{"end"}}},
      // Nothing under way: an empty composition is no event, typing is characters alone.
      {{false, u"", 0, V{}}, {true, u"x", 0, V{"char 0078"}}},
      // A result outside the basic plane arrives as its two UTF-16 units.
      {{false, u"e", 1, V{"start", "comp e@1"}},
       {true, u"\U0001F600", 0, V{"char D83D", "char DE00", "end"}}},
      // A second composition after the end starts again.
      {{false, u"a", 1, V{"start", "comp a@1"}},
       {false, u"", 0, V{"end"}},
       {false, u"b", 0, V{"start", "comp b@0"}},
       {false, u"", 0, V{"end"}}},
  };
  for (std::size_t s = 0; s < scripts.size(); ++s) {
    for (std::size_t i = 0; i < scripts[s].size(); ++i) {
      const Step& step = scripts[s][i];
      if (step.Typed)
        win::InjectText(Wnd, step.Text);
      else
        win::InjectComposition(Wnd, step.Text, step.Cursor);
      EXPECT_EQ(Take(), step.Messages) << "script " << s << " step " << i;
    }
    // Between scripts no composition is left over.
    win::HIMC imc = win::ImmGetContext(Wnd);
    EXPECT_EQ(win::ImmGetCompositionStringW(imc, win::GCS_COMPSTR, nullptr, 0), 0) << s;
    win::ImmReleaseContext(Wnd, imc);
  }
}

TEST_F(ImmCompositionProbe, TheContextReadsBackWhatItHolds) {
  win::HIMC imc = win::ImmGetContext(Wnd);
  ASSERT_NE(imc, nullptr);
  EXPECT_EQ(win::ImmGetContext(Wnd), imc);
  win::InjectComposition(Wnd, u"kan", 1);
  Take();
  // Sizes in bytes; a short buffer takes the whole units that fit.
  EXPECT_EQ(win::ImmGetCompositionStringW(imc, win::GCS_COMPSTR, nullptr, 0), 6);
  char16_t small[3] = {u'#', u'#', u'#'};
  EXPECT_EQ(win::ImmGetCompositionStringW(imc, win::GCS_COMPSTR, small, 5), 4);
  EXPECT_EQ(std::u16string(small, 3), u"ka#");
  EXPECT_EQ(win::ImmGetCompositionStringW(imc, win::GCS_CURSORPOS, nullptr, 0), 1);
  EXPECT_EQ(win::ImmGetCompositionStringW(imc, win::GCS_RESULTSTR, nullptr, 0),
            win::IMM_ERROR_NODATA);
  win::InjectComposition(Wnd, u"", 0);
  Take();

  win::COMPOSITIONFORM form{win::CFS_POINT, {-5, 70000}, {1, 2, 3, 4}};
  EXPECT_TRUE(win::ImmSetCompositionWindow(imc, &form));
  win::COMPOSITIONFORM back{};
  EXPECT_TRUE(win::ImmGetCompositionWindow(imc, &back));
  EXPECT_EQ(back.dwStyle, win::CFS_POINT);
  EXPECT_EQ(back.ptCurrentPos.x, -5);
  EXPECT_EQ(back.ptCurrentPos.y, 70000);
  win::LOGFONTW font;
  font.lfHeight = -16;
  font.lfWeight = 700;
  font.lfItalic = 1;
  std::u16string face = u"Probe Face";
  face.copy(font.lfFaceName, face.size());
  EXPECT_TRUE(win::ImmSetCompositionFontW(imc, &font));
  win::LOGFONTW fontBack;
  EXPECT_TRUE(win::ImmGetCompositionFontW(imc, &fontBack));
  EXPECT_EQ(fontBack.lfHeight, -16);
  EXPECT_EQ(fontBack.lfWeight, 700);
  EXPECT_EQ(fontBack.lfItalic, 1);
  EXPECT_EQ(std::u16string(fontBack.lfFaceName), face);

  // Another window has a context of its own.
  win::HWND other = Make();
  win::HIMC otherImc = win::ImmGetContext(other);
  EXPECT_NE(otherImc, nullptr);
  EXPECT_NE(otherImc, imc);
  win::ImmReleaseContext(other, otherImc);
  win::DestroyWindow(other);
  win::ImmReleaseContext(Wnd, imc);
}

TEST_F(ImmCompositionProbe, AContextGoesWithItsWindow) {
  win::HWND doomed = Make();
  ASSERT_NE(doomed, nullptr);
  win::HIMC imc = win::ImmGetContext(doomed);
  ASSERT_NE(imc, nullptr);
  win::InjectComposition(doomed, u"ka", 2);  // queued for a window about to go
  win::DestroyWindow(doomed);
  Take();
  // The old context is no longer one (and is not read through a freed record).
  EXPECT_EQ(win::ImmGetCompositionStringW(imc, win::GCS_COMPSTR, nullptr, 0),
            win::IMM_ERROR_GENERAL);
  win::COMPOSITIONFORM form{win::CFS_POINT, {1, 1}, {}};
  EXPECT_FALSE(win::ImmSetCompositionWindow(imc, &form));
  EXPECT_FALSE(win::ImmGetCompositionWindow(imc, &form));
  EXPECT_EQ(win::ImmGetContext(doomed), nullptr);
  EXPECT_EQ(win::ImmGetContext(nullptr), nullptr);
  // A composition for a window that is gone is dropped.
  win::InjectComposition(doomed, u"ka", 2);
  win::InjectText(doomed, u"k");
  EXPECT_EQ(Take(), std::vector<std::string>{});
}
