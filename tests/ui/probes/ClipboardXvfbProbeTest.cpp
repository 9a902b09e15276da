// Probe of the system clipboard on a real X server against xclip: a text we put is what another
// program reads, and texts another program puts raise the sequence number and event 1 once each
// and read back.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestStartUp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"
#include "ui/StartUp.h"
#include "ui/app/winApplication.h"
#include "ui/clipbrd/winClipbrd.h"
#include "ui/forms/qxForms.h"

KYV_TEST_STARTS_ITSELF()

namespace kyvprobe {
namespace {

using namespace kyv;
using Clock = std::chrono::steady_clock;

// A program started with its standard output in a pipe (or discarded); not waited for.
struct Child {
  pid_t Pid = -1;
  int Out = -1;
  std::string Output;
  int Status = -1;

  bool Start(const std::vector<std::string>& args, bool captureOutput) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (captureOutput && pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOutput) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
      posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (captureOutput) {
      close(fds[1]);
      Out = fds[0];
      fcntl(Out, F_SETFL, O_NONBLOCK);
    }
    return rc == 0;
  }
  // Reads what is there; true once the program ended.
  bool Poll() {
    if (Out >= 0) {
      char buf[256];
      ssize_t n;
      while ((n = read(Out, buf, sizeof buf)) > 0) Output.append(buf, std::size_t(n));
    }
    if (Pid > 0 && waitpid(Pid, &Status, WNOHANG) == Pid) Pid = -1;
    return Pid <= 0;
  }
  ~Child() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &Status, 0);
    }
    if (Out >= 0) close(Out);
  }
};

class Counter : public TEventHandler {
 public:
  int Count = 0;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    if (tag == TClipbrd::ChangedEventID) ++Count;
  }
};

// Runs the message loop until the condition holds or the time is out.
bool PumpUntil(TWinApplication* app, const std::function<bool()>& done, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    app->ProcessMessages();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  app->ProcessMessages();
  return done();
}

TEST(ClipboardXvfbProbe, TextsCrossToAndFromAnotherProgram) {
  const std::string xvfb = kyvtest::FindProgram("Xvfb");
  const std::string xclip = kyvtest::FindProgram("xclip");
  if (xvfb.empty() || xclip.empty()) {
    KYV_SKIP_MISSING("Xvfb or xclip is not installed: no real clipboard probe");
  }
  kyvtest::XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  server.UseAsDisplay();
  StartUIUnits();
  CreateApplicationHook();
  TWinApplication* app = WinApp;
  ASSERT_NE(app, nullptr);
  ASSERT_NE(WinClipboard, nullptr);
  // The selection is served through the windows of the program: a shown form, as the program
  // always has one while it runs.
  auto form = TRef<TQxForm>::Adopt(new TQxForm());
  form->SetVisible(true);
  auto counter = MakeRef<Counter>();
  WinClipboard->Subscribe(TClipbrd::ChangedEventID, counter.Get());
  PumpUntil(
      app, [] { return false; }, 200);

  // Ours, read by xclip (which waits for our answer while we run the loop).
  WinClipboard->SetText(u"Grüße ✓");
  {
    Child reader;
    ASSERT_TRUE(reader.Start({xclip, "-o", "-selection", "clipboard"}, true));
    EXPECT_TRUE(PumpUntil(
        app, [&] { return reader.Poll(); }, 10000))
        << "xclip -o hangs";
    EXPECT_EQ(reader.Output,
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x9C\x93");
  }
  PumpUntil(
      app, [] { return false; }, 300);

  // Theirs: each text raises the sequence number and event 1 once and reads back. Each xclip
  // serves its text in the foreground until the next one takes the selection.
  const std::string dir = ::testing::TempDir();
  int expected = counter->Count;
  std::vector<std::unique_ptr<Child>> writers;
  int n = 0;
  for (const char* text : {"first from xclip", "second from xclip"}) {
    SCOPED_TRACE(text);
    const std::string file = dir + "/kyv-clip-probe" + std::to_string(++n) + ".txt";
    std::ofstream(file, std::ios::binary) << text;
    const std::int32_t seq = WinClipboard->GetSequenceNumber();
    writers.push_back(std::make_unique<Child>());
    ASSERT_TRUE(
        writers.back()->Start({xclip, "-quiet", "-selection", "clipboard", "-i", file}, false));
    ++expected;
    EXPECT_TRUE(PumpUntil(
        app, [&] { return counter->Count >= expected; }, 5000));
    PumpUntil(
        app, [] { return false; }, 300);
    EXPECT_EQ(counter->Count, expected);
    EXPECT_NE(WinClipboard->GetSequenceNumber(), seq);
    const std::string want(text);
    EXPECT_EQ(WinClipboard->GetText(), std::u16string(want.begin(), want.end()));
  }
  writers.clear();

  WinClipboard->Unsubscribe(TClipbrd::ChangedEventID, counter.Get());
  counter.Reset();
  form.Reset();
  app->Finalize();
  app->Free();
}

}  // namespace
}  // namespace kyvprobe
