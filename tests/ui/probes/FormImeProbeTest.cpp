// Independent probes of a form's input-method placement: the position and font it is given reach
// its window's input context when they change and again whenever a composition starts, and a
// composition's result reaches the form as typed characters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/WinImm.h"
#include "platform/window/WinInput.h"
#include "tests/ui/AppFixture.h"
#include "text/fonts/winFontUtils.h"
#include "ui/forms/winForms.h"

using namespace kyv;

namespace {

struct TKeys : public TEventHandler {
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    if (tag != feKey) return;
    auto* k = reinterpret_cast<TKeybordData*>(param);
    Seen.push_back({k->Kind, k->Key});
  }
  std::vector<std::pair<int, int>> Seen;  // (kind, key)
};

struct TImeState {
  win::COMPOSITIONFORM Window{};
  win::LOGFONTW Font;
};

TFontParams Font(const char16_t* name, float size, std::uint8_t style) {
  TFontParams f;
  f.Name = name;
  f.Size = size;
  f.Style = style;
  return f;
}

class FormImeProbe : public kyvtest::AppFixture {
 protected:
  void BeforeFinalize() override { Form = nullptr; }
  win::HWND Show() {
    Form = TRef<TQxForm>::Adopt(new TQxForm);
    Controller = static_cast<TWinFormController*>(Form->Controller());
    Form->SetVisible(true);
    App->ProcessMessages();
    return Controller->GetHandle();
  }
  static TImeState Read(win::HWND h) {
    TImeState s;
    win::HIMC imc = win::ImmGetContext(h);
    EXPECT_TRUE(win::ImmGetCompositionWindow(imc, &s.Window));
    EXPECT_TRUE(win::ImmGetCompositionFontW(imc, &s.Font));
    win::ImmReleaseContext(h, imc);
    return s;
  }
  // Puts a marker into the context so that a later read shows whether the form wrote it again.
  static void Scribble(win::HWND h) {
    win::HIMC imc = win::ImmGetContext(h);
    win::COMPOSITIONFORM form{win::CFS_DEFAULT, {-1, -1}, {}};
    win::ImmSetCompositionWindow(imc, &form);
    win::LOGFONTW font;
    font.lfHeight = 1;
    font.lfFaceName[0] = u'?';
    win::ImmSetCompositionFontW(imc, &font);
    win::ImmReleaseContext(h, imc);
  }
  static void ExpectPoint(const TImeState& s, int x, int y, const char* where) {
    EXPECT_EQ(s.Window.dwStyle, win::CFS_POINT) << where;
    EXPECT_EQ(s.Window.ptCurrentPos.x, x) << where;
    EXPECT_EQ(s.Window.ptCurrentPos.y, y) << where;
  }
  static void ExpectScribbledPoint(const TImeState& s, const char* where) {
    EXPECT_EQ(s.Window.dwStyle, win::CFS_DEFAULT) << where;
    EXPECT_EQ(s.Window.ptCurrentPos.x, -1) << where;
  }
  // The logical font of a font at the screen's resolution: height -round(dpi * size / 72),
  // weight 700 for bold, the italic flag, the face name.
  static void ExpectFont(const TImeState& s, const std::u16string& face, float size, bool bold,
                         bool italic, const char* where) {
    const int dpi = ScreenDpiY();
    EXPECT_EQ(s.Font.lfHeight, -static_cast<int>(std::lround(dpi * size / 72.0))) << where;
    EXPECT_EQ(s.Font.lfWeight, bold ? 700 : 0) << where;
    EXPECT_EQ(s.Font.lfItalic, italic ? 1 : 0) << where;
    EXPECT_EQ(std::u16string(s.Font.lfFaceName), face) << where;
  }
  static void ExpectScribbledFont(const TImeState& s, const char* where) {
    EXPECT_EQ(s.Font.lfHeight, 1) << where;
    EXPECT_EQ(std::u16string(s.Font.lfFaceName), u"?") << where;
  }
  TRef<TQxForm> Form;
  TWinFormController* Controller = nullptr;
};

}  // namespace

TEST_F(FormImeProbe, ChangesReachTheContextAndEveryCompositionStartAppliesBoth) {
  win::HWND h = Show();
  ASSERT_NE(h, nullptr);
  const TFontParams big = Font(u"Probe Sans", 12, 3);
  const TFontParams small = Font(u"Probe Serif", 9, 0);

  Controller->SetImeParams(true, 10, 20, big);
  TImeState s = Read(h);
  ExpectPoint(s, 10, 20, "first");
  ExpectFont(s, u"Probe Sans", 12, true, true, "first");

  // Nothing changed (colours are no part of the font's identity): the context is left alone.
  Scribble(h);
  TFontParams recoloured = big;
  recoloured.TextColor = TFColor{0, 0, 255};
  Controller->SetImeParams(true, 10, 20, recoloured);
  s = Read(h);
  ExpectScribbledPoint(s, "unchanged");
  ExpectScribbledFont(s, "unchanged");

  // A composition starting puts both back.
  win::InjectComposition(h, u"ka", 2);
  App->ProcessMessages();
  s = Read(h);
  ExpectPoint(s, 10, 20, "start");
  ExpectFont(s, u"Probe Sans", 12, true, true, "start");
  win::InjectComposition(h, u"", 0);
  App->ProcessMessages();

  // Only the font changes: only the font is written.
  Scribble(h);
  Controller->SetImeParams(true, 10, 20, small);
  s = Read(h);
  ExpectScribbledPoint(s, "font change");
  ExpectFont(s, u"Probe Serif", 9, false, false, "font change");

  // Only the position changes: only the position is written.
  Scribble(h);
  Controller->SetImeParams(true, -7, 300, small);
  s = Read(h);
  ExpectPoint(s, -7, 300, "move");
  ExpectScribbledFont(s, "move");

  // Switched off: the composition window goes far outside, the font stays as it was.
  Scribble(h);
  Controller->SetImeParams(false, 1, 2, big);
  s = Read(h);
  ExpectPoint(s, -2147483647, -2147483647, "off");
  ExpectScribbledFont(s, "off");
  win::InjectComposition(h, u"n", 1);
  App->ProcessMessages();
  s = Read(h);
  ExpectPoint(s, -2147483647, -2147483647, "off, start");
  ExpectFont(s, u"Probe Serif", 9, false, false, "off, start");
  win::InjectComposition(h, u"", 0);
  App->ProcessMessages();
}

TEST_F(FormImeProbe, PlacementGivenBeforeTheWindowExistsAppliesAtTheFirstComposition) {
  Form = TRef<TQxForm>::Adopt(new TQxForm);
  Controller = static_cast<TWinFormController*>(Form->Controller());
  ASSERT_FALSE(Controller->HandleAllocated());
  Controller->SetImeParams(true, 33, 44, Font(u"Probe Sans", 10.5f, 2));
  win::HWND h = Controller->GetHandle();
  ASSERT_NE(h, nullptr);
  win::InjectComposition(h, u"a", 1);
  App->ProcessMessages();
  TImeState s = Read(h);
  ExpectPoint(s, 33, 44, "first start");
  ExpectFont(s, u"Probe Sans", 10.5f, false, true, "first start");
  win::InjectComposition(h, u"", 0);
  App->ProcessMessages();
  // A re-created window has a fresh context; the form's placement goes to it at its first
  // composition.
  Controller->RecreateHandle();
  win::HWND again = Controller->GetHandle();
  ASSERT_NE(again, nullptr);
  win::InjectComposition(again, u"b", 1);
  App->ProcessMessages();
  s = Read(again);
  ExpectPoint(s, 33, 44, "re-created");
  ExpectFont(s, u"Probe Sans", 10.5f, false, true, "re-created");
  win::InjectComposition(again, u"", 0);
  App->ProcessMessages();
}

TEST_F(FormImeProbe, AFaceNameTooLongForALogicalFontBecomesTheSubstitute) {
  win::HWND h = Show();
  ASSERT_NE(h, nullptr);
  const std::u16string longName(40, u'N');
  Controller->SetImeParams(true, 0, 0, Font(longName.c_str(), 12, 0));
  ExpectFont(Read(h), u"Arial", 12, false, false, "long name");
}

TEST_F(FormImeProbe, TheResultOfACompositionReachesTheFormAsCharacters) {
  win::HWND h = Show();
  ASSERT_NE(h, nullptr);
  auto keys = MakeRef<TKeys>();
  Form->Events()->Subscribe(feKey, keys.Get());
  win::InjectComposition(h, u"ka", 2);
  win::InjectComposition(h, u"kan", 3);
  win::InjectText(h, u"\u6F22\u5B57");
  App->ProcessMessages();
  EXPECT_EQ(keys->Seen, (std::vector<std::pair<int, int>>{{2, 0x6F22}, {2, 0x5B57}}));
  Form->Events()->Unsubscribe(feKey, keys.Get());
}
