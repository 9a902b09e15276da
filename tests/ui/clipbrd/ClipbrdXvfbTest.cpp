// The clipboard on a real X server against xclip: Xvfb is started for the test, text put here is
// what xclip reads from the CLIPBOARD selection, and texts xclip puts one after the other each
// raise the sequence number and the change event once and read back, long ones sent in parts
// too, and a text too long to take is refused while its owner still finishes the transfer and
// serves the next program. One test per file: the
// window layer's backend is chosen once per process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/text/qxUTF8.h"
#include "platform/os/WinError.h"
#include "platform/window/WinClipboard.h"
#include "platform/window/WinUser.h"
#include "tests/support/TestStartUp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"
#include "ui/StartUp.h"
#include "ui/app/winApplication.h"
#include "ui/clipbrd/winClipbrd.h"

// The display must be chosen before the framework starts.
KYV_TEST_STARTS_ITSELF()

namespace {

using namespace kyv;
using Clock = std::chrono::steady_clock;

class XvfbChangeCounter : public TEventHandler {
 public:
  int Count = 0;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    if (tag == TClipbrd::ChangedEventID) ++Count;
  }
};

// A program with stdin and stdout on pipes (either may be unused).
struct Child {
  pid_t Pid = -1;
  int In = -1, Out = -1;

  bool Start(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    In = in[1];
    Out = out[0];
    fcntl(Out, F_SETFL, fcntl(Out, F_GETFL) | O_NONBLOCK);
    if (rc != 0) Pid = -1;
    return rc == 0;
  }
  void Write(const std::string& text) {
    if (!text.empty()) {
      EXPECT_EQ(write(In, text.data(), text.size()), ssize_t(text.size()));
    }
    close(In);
    In = -1;
  }
  // Reads what is there; true once the output ended.
  bool Read(std::string& into) {
    char buffer[65536];
    for (;;) {
      ssize_t n = read(Out, buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, std::size_t(n));
        continue;
      }
      return n == 0;
    }
  }
  ~Child() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      int status;
      waitpid(Pid, &status, 0);
    }
    if (In >= 0) close(In);
    if (Out >= 0) close(Out);
  }
};

void Pump() {
  WinApp->ProcessMessages();
}

// Pumps until the condition holds or the time is up.
template <class F>
bool PumpUntil(F&& done, int timeoutMs = 5000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(ClipbrdXvfb, TextGoesBothWaysThroughTheClipboardSelection) {
  const std::string xvfb = kyvtest::FindProgram("Xvfb");
  const std::string xclip = kyvtest::FindProgram("xclip");
  if (xvfb.empty()) KYV_SKIP_MISSING("no Xvfb installed: the X clipboard is not tested");
  if (xclip.empty()) KYV_SKIP_MISSING("no xclip installed: the X clipboard is not tested");
  kyvtest::XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  server.UseAsDisplay();
  StartUIUnits();
  CreateApplicationHook();
  ASSERT_NE(WinApp, nullptr);
  ASSERT_FALSE(win::WindowLayerHeadless());
  ASSERT_NE(WinClipboard, nullptr);

  // A shown window makes this thread the one that answers the X server's selection requests.
  win::WNDCLASSW wc;
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = u"KyvClipboardXvfb";
  ASSERT_NE(win::RegisterClassW(&wc), 0);
  win::HWND shown =
      win::CreateWindowExW(0, u"KyvClipboardXvfb", u"clipboard", win::WS_OVERLAPPEDWINDOW, 10, 10,
                           100, 80, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(shown, nullptr);
  win::ShowWindow(shown, win::SW_SHOW);
  Pump();

  auto counter = MakeRef<XvfbChangeCounter>();
  WinClipboard->Subscribe(TClipbrd::ChangedEventID, counter.Get());
  WinClipboard->CheckChanged();
  counter->Count = 0;

  // Texts of another program, one after the other.
  std::vector<std::unique_ptr<Child>> owners;
  for (const std::string text : {"first text", "second text"}) {
    const win::DWORD before = win::GetClipboardSequenceNumber();
    const int events = counter->Count;
    owners.push_back(std::make_unique<Child>());
    ASSERT_TRUE(owners.back()->Start({xclip, "-quiet", "-selection", "clipboard", "-i"}));
    owners.back()->Write(text);
    EXPECT_TRUE(PumpUntil([&] { return counter->Count > events; })) << text;
    // Anything else would have arrived by now.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(win::GetClipboardSequenceNumber(), before + 1) << text;
    EXPECT_EQ(counter->Count, events + 1) << text;
    EXPECT_EQ(WinClipboard->GetText(), kyv::UTF8ToUTF16(text));
  }

  // Text offered only as STRING or TEXT is Latin-1; ill-formed UTF-8 (overlong forms, encoded
  // surrogates) becomes one U+FFFD per ill-formed sequence, as other bad bytes do.
  const struct {
    const char* Target;
    std::string Bytes;
    std::u16string Want;
  } encoded[] = {
      {"STRING", "caf\xE9", u"caf\u00E9"},
      {"TEXT", "\xA1S\xED!", u"\u00A1S\u00ED!"},
      {"UTF8_STRING",
       "ab\xC0\x80"
       "cd",
       u"ab\uFFFDcd"},
      {"UTF8_STRING", "a\xED\xA0\x80z", u"a\uFFFDz"},
      {"UTF8_STRING", "\xE0\x80\xAF/\xF0\x80\x80\x80!", u"\uFFFD/\uFFFD!"},
      {"UTF8_STRING", "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : encoded) {
    SCOPED_TRACE(std::string(c.Target) + " " + c.Bytes);
    const int events = counter->Count;
    owners.push_back(std::make_unique<Child>());
    ASSERT_TRUE(
        owners.back()->Start({xclip, "-quiet", "-selection", "clipboard", "-t", c.Target, "-i"}));
    owners.back()->Write(c.Bytes);
    ASSERT_TRUE(PumpUntil([&] { return counter->Count > events; }));
    EXPECT_EQ(WinClipboard->GetText(), c.Want);
  }

  // Text of ours, read by another program.
  const std::u16string ours = u"Gr\u00fc\u00dfe \u2713";
  WinClipboard->SetText(ours);
  Child reader;
  ASSERT_TRUE(reader.Start({xclip, "-o", "-selection", "clipboard"}));
  reader.Write("");
  std::string printed;
  EXPECT_TRUE(PumpUntil([&] { return reader.Read(printed); }));
  EXPECT_EQ(printed,
            "Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x9c\x93");
  EXPECT_EQ(WinClipboard->GetText(), ours);

  // Long texts of another program: xclip sends those above its request size in parts. Each is
  // taken whole or, past the limit, refused; either way another program reads it whole after.
  const struct {
    std::size_t Bytes;
    bool Taken;
  } longTexts[] = {
      {1000000, true},
      {1048576, true},
      {4u << 20, true},
      {win::MaxClipboardTextBytes, true},
      {win::MaxClipboardTextBytes + 1, false},
  };
  for (const auto& c : longTexts) {
    SCOPED_TRACE(c.Bytes);
    const std::string text = std::string(c.Bytes - 1, 'a') + "z";
    const int events = counter->Count;
    owners.push_back(std::make_unique<Child>());
    ASSERT_TRUE(owners.back()->Start({xclip, "-quiet", "-selection", "clipboard", "-i"}));
    owners.back()->Write(text);
    ASSERT_TRUE(PumpUntil([&] { return counter->Count > events; }, 30000));
    if (c.Taken) {
      const std::u16string got = WinClipboard->GetText();
      EXPECT_EQ(got.size(), c.Bytes);
      EXPECT_TRUE(got.size() == c.Bytes && got.back() == u'z' &&
                  got.find_first_not_of(u'a') == c.Bytes - 1);
    } else {
      ASSERT_TRUE(win::OpenClipboard(nullptr));
      EXPECT_EQ(win::GetClipboardData(win::CF_UNICODETEXT), nullptr);
      EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_ENOUGH_MEMORY);
      ASSERT_TRUE(win::CloseClipboard());
    }
    Child next;
    ASSERT_TRUE(next.Start({xclip, "-o", "-selection", "clipboard"}));
    next.Write("");
    std::string read;
    EXPECT_TRUE(PumpUntil([&] { return next.Read(read); }, 30000))
        << "the owner was left in the transfer";
    EXPECT_EQ(read.size(), c.Bytes);
  }

  counter.Reset();
  win::DestroyWindow(shown);
  WinApp->Finalize();
  WinApp->Free();
  owners.clear();
}

}  // namespace
