// Input contexts and compositions of the window layer, driven through the injection path the
// backends use.
#include "platform/window/WinImm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/window/WinUser.h"

using namespace win;

namespace {

// The IME messages and characters a window got, with the composition it could read while
// handling each WM_IME_COMPOSITION.
std::vector<std::string>* Seen = nullptr;

// Pads to at least four uppercase digits, so 0x6B gives "006B", the form the expected strings in
// the step table use.
std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// Records only while Drain has set Seen; messages that arrive at other times, such as during
// window creation, go straight to the default procedure. Recorded messages are passed on to it as
// well.
LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!Seen) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_IME_STARTCOMPOSITION:
      Seen->push_back("start");
      break;
    case WM_IME_ENDCOMPOSITION:
      Seen->push_back("end");
      break;
    case WM_CHAR:
      Seen->push_back("char " + Hex(static_cast<unsigned>(wParam)));
      break;
    case WM_IME_COMPOSITION: {
      HIMC imc = ImmGetContext(hwnd);
      char16_t text[16] = {};
      // The result is a byte count, so the loop below halves it to get UTF-16 units: "ab" returns
      // 4 and gives two entries. An error code is negative and would add no text.
      LONG bytes = ImmGetCompositionStringW(imc, GCS_COMPSTR, text, sizeof text);
      std::string entry = "comp";
      for (LONG i = 0; i < bytes / 2; ++i) entry += " " + Hex(text[i]);
      // The cursor position comes back as the return value itself, so no buffer is passed.
      entry += " @" + std::to_string(ImmGetCompositionStringW(imc, GCS_CURSORPOS, nullptr, 0));
      if (lParam != static_cast<LPARAM>(GCS_COMPSTR | GCS_CURSORPOS)) entry += " flags?";
      Seen->push_back(entry);
      ImmReleaseContext(hwnd, imc);
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND MakeWindow() {
  // The static initializer runs once per process, because registering the same class name again
  // would fail for the second window.
  static bool registered = [] {
    WNDCLASSW wc;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = u"KyvImeWindow";
    return RegisterClassW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  HWND h = CreateWindowExW(0, u"KyvImeWindow", u"", WS_POPUP, 10, 10, 200, 100, nullptr, nullptr,
                           nullptr, nullptr);
  EXPECT_NE(h, nullptr);
  return h;
}

// Dispatches what is queued and returns what RecordingProc noted meanwhile. Seen points at a local
// here, so it must be cleared before returning. The limit of 100 messages keeps a queue that never
// empties from hanging the test.
std::vector<std::string> Drain() {
  std::vector<std::string> seen;
  Seen = &seen;
  MSG msg;
  for (int n = 0; n < 100 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  Seen = nullptr;
  return seen;
}

}  // namespace

TEST(WinImm, ACompositionBecomesImeMessagesAndItsResultTypedCharacters) {
  HWND h = MakeWindow();
  struct Step {
    bool Typed;  // typed text (the result) rather than a composition change
    std::u16string Text;
    int Cursor;
    std::vector<std::string> Seen;
  };
  // The steps share one window and run in order, each starting from the composition the one before
  // left. "start" is therefore expected only when none is open, and the third step's cursor of 9
  // comes back as 2, the length of its text.
  const Step steps[] = {
      {false, u"k", 1, {"start", "comp 006B @1"}},
      {false, u"\u304B", 0, {"comp 304B @0"}},
      {false, u"\u304B\u3093", 9, {"comp 304B 3093 @2"}},  // the cursor stays in the text
      {true, u"\u611F", 0, {"char 611F", "end"}},
      {true, u"x", 0, {"char 0078"}},  // typing without a composition ends nothing
      {false, u"ab", 1, {"start", "comp 0061 0062 @1"}},
      {false, u"", 0, {"end"}},  // given up: no result
      {false, u"", 0, {}},
  };
  for (const Step& s : steps) {
    if (s.Typed) {
      InjectText(h, s.Text);
    } else {
      InjectComposition(h, s.Text, s.Cursor);
    }
    // Draining after each step keeps its messages apart from those of the next.
    EXPECT_EQ(Drain(), s.Seen) << s.Seen.size();
  }
  // A disabled window gets nothing.
  EnableWindow(h, FALSE);
  // The last steps left no composition open, so an accepted injection would show up as "start"
  // here.
  InjectComposition(h, u"k", 1);
  EXPECT_TRUE(Drain().empty());
  DestroyWindow(h);
}

TEST(WinImm, EachWindowHasAContextThatKeepsItsCompositionWindowAndFontAndGoesWithIt) {
  EXPECT_EQ(ImmGetContext(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  HWND a = MakeWindow();
  HWND b = MakeWindow();
  HIMC ca = ImmGetContext(a);
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ImmGetContext(a), ca);
  EXPECT_NE(ImmGetContext(b), ca);

  COMPOSITIONFORM form{};
  form.dwStyle = CFS_POINT;
  form.ptCurrentPos = POINT{30, -40};
  EXPECT_TRUE(ImmSetCompositionWindow(ca, &form));
  COMPOSITIONFORM back{};
  EXPECT_TRUE(ImmGetCompositionWindow(ca, &back));
  EXPECT_EQ(back.dwStyle, CFS_POINT);
  EXPECT_EQ(back.ptCurrentPos.x, 30);
  EXPECT_EQ(back.ptCurrentPos.y, -40);
  // back still holds CFS_POINT from the first window, so reading CFS_DEFAULT shows both that the
  // call filled it and that the contexts are separate.
  EXPECT_TRUE(ImmGetCompositionWindow(ImmGetContext(b), &back));
  EXPECT_EQ(back.dwStyle, CFS_DEFAULT);
  LOGFONTW font;
  font.lfHeight = -16;
  font.lfFaceName[0] = u'X';
  EXPECT_TRUE(ImmSetCompositionFontW(ca, &font));
  LOGFONTW fontBack;
  EXPECT_TRUE(ImmGetCompositionFontW(ca, &fontBack));
  EXPECT_EQ(fontBack.lfHeight, -16);
  EXPECT_EQ(fontBack.lfFaceName[0], u'X');

  // The text in whole UTF-16 units as far as the buffer holds; its size when there is none.
  InjectComposition(a, u"\u65E5\u672C\u8A9E", 3);
  // Zeroed because the 5-byte read below copies just two whole units, 4 bytes, and the string
  // comparison needs a terminator after them.
  char16_t text[4] = {};
  // The composition is readable as soon as it is injected, before its queued messages are
  // dispatched. Three units make 6 bytes.
  EXPECT_EQ(ImmGetCompositionStringW(ca, GCS_COMPSTR, nullptr, 0), 6);
  EXPECT_EQ(ImmGetCompositionStringW(ca, GCS_COMPSTR, text, 5), 4);
  EXPECT_EQ(std::u16string(text), u"\u65E5\u672C");
  EXPECT_EQ(ImmGetCompositionStringW(ca, GCS_RESULTSTR, text, sizeof text), IMM_ERROR_NODATA);
  EXPECT_EQ(ImmGetCompositionStringW(ImmGetContext(b), GCS_COMPSTR, nullptr, 0), 0);

  // A handle kept after its window went finds nothing.
  DestroyWindow(a);
  EXPECT_FALSE(ImmGetCompositionWindow(ca, &back));
  EXPECT_FALSE(ImmSetCompositionWindow(ca, &form));
  // A dead context reports an error, unlike the living window without a composition above, which
  // reports 0.
  EXPECT_EQ(ImmGetCompositionStringW(ca, GCS_COMPSTR, nullptr, 0), IMM_ERROR_GENERAL);
  // Clears what the injection left in the thread's queue, so that it can't reach a later test.
  Drain();
  DestroyWindow(b);
}
