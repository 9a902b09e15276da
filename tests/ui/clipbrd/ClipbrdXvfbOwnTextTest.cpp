// Our own text on a real X server, read by xclip: texts up to the clipboard's limit go out whole,
// those above the server's largest request in parts, and as Latin-1 to a program that asks for
// STRING; a text above the limit is refused, the text put before stays and the program goes on.
// One test per file: the window layer's backend is chosen once per process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

namespace ownclip {
namespace {

using namespace kyv;
using Clock = std::chrono::steady_clock;

// Runs the program to its end, pumping the messages meanwhile; its standard output, or nothing
// when it did not end within the time.
std::optional<std::string> OutputWhilePumping(const std::vector<std::string>& args, int timeoutMs) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::nullopt;
  }
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  std::string text;
  std::vector<char> buffer(1 << 20);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    WinApp->ProcessMessages();
    ssize_t n;
    while ((n = read(out[0], buffer.data(), buffer.size())) > 0)
      text.append(buffer.data(), static_cast<std::size_t>(n));
    ended = n == 0;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  close(out[0]);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ended) return std::nullopt;
  return text;
}

TEST(ClipbrdXvfbOwnText, LongTextsGoOutWholeAndOneAboveTheLimitIsRefusedKeepingTheLast) {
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
  win::WNDCLASSW wc;
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = u"KyvClipboardOwnText";
  ASSERT_NE(win::RegisterClassW(&wc), 0);
  win::HWND shown =
      win::CreateWindowExW(0, u"KyvClipboardOwnText", u"clipboard", win::WS_OVERLAPPEDWINDOW, 10,
                           10, 100, 80, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(shown, nullptr);
  win::ShowWindow(shown, win::SW_SHOW);
  WinApp->ProcessMessages();
  const std::vector<std::string> read = {xclip, "-o", "-selection", "clipboard"};

  // A short text, as Latin-1 to a program that asks for STRING ('?' for what Latin-1 lacks).
  WinClipboard->SetText(u"Gr\u00fc\u00dfe \u2713");
  EXPECT_EQ(OutputWhilePumping(read, 10000),
            "Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x9c\x93");
  std::vector<std::string> asString = read;
  asString.insert(asString.end(), {"-t", "STRING"});
  EXPECT_EQ(OutputWhilePumping(asString, 10000),
            "Gr\xfc\xdf"
            "e ?");

  // The largest text one request carries (with the server's big requests: 2^24 bytes less the
  // request's 28), the first one above it, and the limit; each ends in a two-byte character.
  for (const std::size_t bytes :
       {std::size_t{16777184}, std::size_t{16777185}, win::MaxClipboardTextBytes}) {
    SCOPED_TRACE(bytes);
    const std::u16string text = std::u16string(bytes - 2, u'a') + u"\u00e9";
    WinClipboard->SetText(text);
    const std::optional<std::string> out = OutputWhilePumping(read, 60000);
    ASSERT_TRUE(out.has_value()) << "xclip did not get the text";
    EXPECT_EQ(out->size(), bytes);
    EXPECT_TRUE(out->size() == bytes && out->compare(bytes - 2, 2, "\xc3\xa9") == 0 &&
                out->find_first_not_of('a') == bytes - 2);
    EXPECT_EQ(WinClipboard->GetText(), text);
  }

  // Above the limit: refused, the block stays the caller's, the last text stays out.
  WinClipboard->SetText(u"kept");
  const std::size_t tooLong = win::MaxClipboardTextBytes + 1;
  ASSERT_TRUE(win::OpenClipboard(shown));
  ASSERT_TRUE(win::EmptyClipboard());
  win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE, (tooLong + 1) * sizeof(char16_t));
  ASSERT_NE(block, nullptr);
  auto* chars = static_cast<char16_t*>(win::GlobalLock(block));
  std::fill(chars, chars + tooLong, u'a');
  win::GlobalUnlock(block);
  EXPECT_EQ(win::SetClipboardData(win::CF_UNICODETEXT, block), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(win::GlobalFree(block), nullptr);
  ASSERT_TRUE(win::CloseClipboard());
  EXPECT_EQ(OutputWhilePumping(read, 10000), "kept");
  EXPECT_EQ(WinClipboard->GetText(), u"kept");

  win::DestroyWindow(shown);
  WinApp->Finalize();
  WinApp->Free();
}

}  // namespace
}  // namespace ownclip
