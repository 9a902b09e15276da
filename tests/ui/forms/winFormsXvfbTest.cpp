// A form on a real window: an Xvfb server, the SDL backend, and key presses, typed text (also a
// non-ASCII character), clicks, a wheel turn and a move of the window sent through the X server
// with xdotool. One test in this file: the backend is chosen once per process, at the first window
// call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/window/WinUser.h"
#include "tests/support/TestStartUp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"
#include "ui/StartUp.h"
#include "ui/app/winApplication.h"
#include "ui/forms/winForms.h"

// The display is chosen after the test has started its X server.
KYV_TEST_STARTS_ITSELF()

using namespace kyv;

namespace {

class TXvfbInputLog : public TEventHandler {
 public:
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    if (tag == feKey) {
      auto* k = reinterpret_cast<TKeybordData*>(param);
      Keys.push_back({k->Kind, k->Key});
    } else if (tag == feMouse) {
      auto* m = reinterpret_cast<TMouseData*>(param);
      (m->Action != 0 ? Clicks : Moves).push_back({m->Button, m->Action, m->X, m->Y});
    } else if (tag == feWheel) {
      Wheel.push_back(reinterpret_cast<TMouseWheelData*>(param)->Wheel.VerticalSteps);
    }
  }
  struct TKey {
    int Kind, Key;
    bool operator==(const TKey&) const = default;
  };
  struct TClick {
    int Button, Action, X, Y;
    bool operator==(const TClick&) const = default;
  };
  bool HasKey(int kind, int key) const {
    for (const TKey& k : Keys)
      if (k.Kind == kind && k.Key == key) return true;
    return false;
  }
  // The key events around the first character ch: the key that went down before it and the
  // one that came up after it (0 for none).
  std::pair<int, int> KeysAround(int ch) const {
    std::pair<int, int> around{0, 0};
    for (std::size_t i = 0; i < Keys.size(); ++i) {
      if (Keys[i].Kind != 2 || Keys[i].Key != ch) continue;
      if (i > 0 && Keys[i - 1].Kind == 1) around.first = Keys[i - 1].Key;
      if (i + 1 < Keys.size() && Keys[i + 1].Kind == 0) around.second = Keys[i + 1].Key;
      break;
    }
    return around;
  }
  std::vector<TKey> Keys;
  std::vector<TClick> Clicks;
  std::vector<TClick> Moves;
  std::vector<int> Wheel;
};

// Handles messages until the condition holds or five seconds have passed.
bool PumpUntil(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

TEST(WinFormsXvfb, KeysTextClicksAndTheWheelReachTheFormThroughTheXServer) {
  std::string xvfb = kyvtest::FindProgram("Xvfb");
  std::string xdotool = kyvtest::FindProgram("xdotool");
  std::string xmodmap = kyvtest::FindProgram("xmodmap");
  if (xvfb.empty() || xdotool.empty() || xmodmap.empty())
    KYV_SKIP_MISSING("Xvfb, xdotool or xmodmap is not installed: no real-window input test");
  kyvtest::XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  // A key of its own for a non-ASCII character, put on the server before this process connects.
  // xdotool would otherwise lend a spare key the character for the length of one press and take
  // it back before a busy client has read the press, which then types nothing.
  ASSERT_EQ(kyvtest::RunProgram(
                {xmodmap, "-display", server.Display, "-e", "keycode 97 = eacute Eacute"}, 10000),
            0);
  server.UseAsDisplay();
  ASSERT_FALSE(win::WindowLayerHeadless());

  StartUIUnits();
  CreateApplicationHook();
  auto form = TRef<TQxForm>::Adopt(new TQxForm);
  auto log = MakeRef<TXvfbInputLog>();
  form->Events()->SubscribeMany({feKey, feMouse, feWheel}, log.Get());
  form->SetCaption(u"KyvXdoForm");
  form->SetBoundsRect(TRect{100, 100, 500, 400});
  form->SetVisible(true);
  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), xdotool);
    return kyvtest::RunProgram(args, 10000);
  };
  // The window is on the server once xdotool finds it by its title.
  ASSERT_TRUE(PumpUntil([&] { return xdo({"search", "--name", "KyvXdoForm"}) == 0; }));
  xdo({"search", "--name", "KyvXdoForm", "windowfocus", "--sync"});
  Application->ProcessMessages();

  // The pointer goes to client point (50, 60), then a key (with its typed character), a key
  // typing a non-ASCII character, a click and one notch of the wheel towards the user.
  xdo({"mousemove", "150", "160"});
  xdo({"key", "a"});
  ASSERT_TRUE(PumpUntil([&] { return log->HasKey(0, 'A'); }));
  EXPECT_TRUE(log->HasKey(1, 'A'));
  EXPECT_TRUE(log->HasKey(2, 'a'));
  xdo({"key", "eacute"});
  EXPECT_TRUE(PumpUntil([&] { return log->KeysAround(0xE9).second != 0; }));
  // The key that typed it goes down before the character and up after it, as any other key.
  auto [down, up] = log->KeysAround(0xE9);
  EXPECT_NE(down, 0);
  EXPECT_EQ(down, up);
  xdo({"click", "1"});
  ASSERT_TRUE(PumpUntil([&] { return log->Clicks.size() >= 2; }));
  using C = TXvfbInputLog::TClick;
  EXPECT_EQ(log->Clicks[0], (C{1, 1, 50, 60}));
  EXPECT_EQ(log->Clicks[1], (C{1, 2, 50, 60}));
  xdo({"click", "5"});
  ASSERT_TRUE(PumpUntil([&] { return !log->Wheel.empty(); }));
  EXPECT_EQ(log->Wheel, std::vector<int>{-1});

  // The window moves away from under the pointer: the pointer has not moved over the form, so
  // the form hears nothing of it. A key pressed afterwards marks the end of what the move sent.
  log->Moves.clear();
  xdo({"search", "--name", "KyvXdoForm", "windowmove", "700", "600"});
  ASSERT_TRUE(PumpUntil([&] { return form->Bounds().left == 700; }));
  xdo({"key", "b"});
  ASSERT_TRUE(PumpUntil([&] { return log->HasKey(0, 'B'); }));
  EXPECT_TRUE(log->Moves.empty()) << "a move at (" << log->Moves[0].X << ", " << log->Moves[0].Y
                                  << ")";

  form.Reset();
  WinApp->Finalize();
  WinApp->Free();
}
