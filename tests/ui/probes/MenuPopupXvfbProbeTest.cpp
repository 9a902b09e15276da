// Probe of the popup menu shown on a real X server, driven by xdotool: arrow keys move over the
// items (a separator is passed over), Enter chooses the highlighted item, Escape chooses nothing.
// The keys start once the menu is about to open, so a slow start cannot lose them; a click
// outside afterwards ends a popup that missed its keys instead of leaving it open.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestStartUp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"
#include "ui/StartUp.h"
#include "ui/app/winApplication.h"
#include "ui/forms/qxForms.h"
#include "ui/menus/winMenu2.h"

KYV_TEST_STARTS_ITSELF()

namespace kyvprobe {
namespace {

using namespace kyv;

// xdotool in the background: the popup's own loop runs while it types.
struct Typist {
  pid_t Pid = -1;
  void Start(const std::string& xdotool, std::vector<std::string> script) {
    std::vector<std::string> args{xdotool};
    args.insert(args.end(), script.begin(), script.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&Pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) Pid = -1;
  }
  ~Typist() {
    if (Pid <= 0) return;
    int status = 0;
    for (int i = 0; i < 500 && waitpid(Pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(Pid, &status, WNOHANG) == 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &status, 0);
    }
  }
};

// Starts the typist when the menu is about to open, so that the keys follow the popup.
struct OpenTrigger {
  Typist* Pending = nullptr;
  std::string Program;
  std::vector<std::string> Script;
  void On(TQxMenu*) {
    if (Pending == nullptr) return;
    Pending->Start(Program, Script);
    Pending = nullptr;
  }
};

struct Clicks {
  std::vector<TQxMenuItem*> Items;
  void On(TQxMenuItem* item) { Items.push_back(item); }
};

TEST(MenuPopupXvfbProbe, ArrowsEnterAndEscape) {
  const std::string xvfb = kyvtest::FindProgram("Xvfb");
  const std::string xdotool = kyvtest::FindProgram("xdotool");
  if (xvfb.empty() || xdotool.empty()) {
    KYV_SKIP_MISSING("Xvfb or xdotool is not installed: no real popup probe");
  }
  kyvtest::XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  server.UseAsDisplay();
  StartUIUnits();
  CreateApplicationHook();
  TWinApplication* app = WinApp;
  ASSERT_NE(app, nullptr);
  auto form = TRef<TQxForm>::Adopt(new TQxForm());
  form->SetVisible(true);
  for (int i = 0; i < 20; ++i) {
    app->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  Clicks clicks;
  auto menu = MakeRef<TQxMenu>();
  for (const char16_t* caption : {u"One", u"-", u"Two", u"Three", u"Four"}) {
    TQxMenuItem* item = menu->AddItem();
    item->SetCaption(caption);
    item->OnClick = TMethod<void(TQxMenuItem*)>::Bind<&Clicks::On>(&clicks);
  }

  OpenTrigger trigger;
  trigger.Program = xdotool;
  menu->OnInitPopup = TMethod<void(TQxMenu*)>::Bind<&OpenTrigger::On>(&trigger);
  {
    Typist typist;
    trigger.Pending = &typist;
    trigger.Script = {"sleep",  "3",     "key", "--delay",   "200", "Down", "Down",  "Down",
                      "Return", "sleep", "3",   "mousemove", "2",   "2",    "click", "1"};
    TRef<TQxMenuItem> chosen = PopupMenu(menu.Get(), 200, 150, false);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->Caption, u"Three");
    EXPECT_EQ(clicks.Items.size(), 1u);
  }
  {
    Typist typist;
    trigger.Pending = &typist;
    trigger.Script = {"sleep", "3", "key",       "--delay", "200", "Down",  "Escape",
                      "sleep", "3", "mousemove", "2",       "2",   "click", "1"};
    clicks.Items.clear();
    TRef<TQxMenuItem> chosen = PopupMenu(menu.Get(), 200, 150, false);
    EXPECT_EQ(chosen, nullptr);
    EXPECT_TRUE(clicks.Items.empty());
  }
  menu.Reset();
  form.Reset();
  app->Finalize();
  app->Free();
}

}  // namespace
}  // namespace kyvprobe
