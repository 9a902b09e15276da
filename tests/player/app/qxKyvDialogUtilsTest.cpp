// The show's password prompt through scripted modal runs of the input box, and printing, which
// writes BMP files into a locked temporary folder and hands each to a stub print spooler.
#include "player/app/qxKyvDialogUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controls/dialogs/qxFrameInputBox.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinUser.h"
#include "player/base/qxKyvShellCommands.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/AppFixture.h"
#include "ui/app/qxApplication.h"
#include "ui/events/qxTimer2.h"

namespace kyvtest {
namespace {

using namespace kyv;
namespace fs = std::filesystem;

class CaptureLog : public TLog {
 public:
  std::vector<std::u16string> Lines;
  void Output(const std::u16string& line) override { Lines.push_back(line); }
};

class PasswordPromptTest : public AppFixture {
 protected:
  void SetUp() override {
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
    }
    AppFixture::SetUp();
    Keeper = CreateFrameForm(0, false);  // the program would end with its last form
    // Headless boxes open no form unless a script lets them run.
    SetInputBoxScript(
        [](void*, const TInputBoxRequest&, std::u16string&) { return InputBoxRunModal; }, nullptr);
    Log = new CaptureLog;
    Log->AddRef();
    SetLog(Log);
  }
  void BeforeFinalize() override {
    SetInputBoxScript(nullptr, nullptr);
    Keeper.Reset();
    FreeMultiTimer();
    SetLog(nullptr);
    Log->Release();
  }
  TRef<TFormServices> Keeper;
  CaptureLog* Log = nullptr;
};

// Once the modal run has started: the characters, then Enter or Escape, to the focused window.
struct Answer {
  std::u16string Chars;
  std::uint16_t Key = 13;
  void Run(TRefObject*, std::int32_t, TRefObject*) {
    win::HWND w = win::GetFocus();
    if (!w) w = win::GetActiveWindow();
    for (char16_t c : Chars) win::SendMessageW(w, win::WM_CHAR, c, 0);
    win::SendMessageW(w, win::WM_KEYDOWN, Key, 0);
    win::SendMessageW(w, win::WM_KEYUP, Key, 0);
  }
};

TEST_F(PasswordPromptTest, OnlyTheExactPasswordIsAcceptedAndNeitherIsLogged) {
  struct Case {
    bool UsePass;
    const char16_t* Password;  // nil: the show has none
    const char16_t* Typed;
    std::uint16_t Key;
    bool Refused;
  } cases[] = {
      {true, u"Sesame", u"Sesame", 13, false},
      {true, u"Sesame", u"sesame", 13, true},  // another letter case
      {true, u"Sesame", u"Sesame", 27, true},  // cancelled
      {true, nullptr, u"", 13, true},          // no password: nothing matches
      {true, nullptr, u"anything", 13, true},
      {true, u"", u"", 13, false},         // an empty password set on purpose
      {false, u"Sesame", u"", 13, false},  // not asked at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Typed, c.Typed + std::char_traits<char16_t>::length(c.Typed)));
    auto ini = MakeRef<TIniFile>();
    ini->WriteString(u"Main", u"opt_usepass", c.UsePass ? u"1" : u"0");
    if (c.Password) ini->WriteString(u"Main", u"opt_pass", c.Password);
    Answer answer{c.Typed, c.Key};
    if (c.UsePass)
      Application->QueueCall(TQueuedMethod::Bind<&Answer::Run>(&answer), nullptr, 0, nullptr);
    EXPECT_EQ(PasswordPrompt(nullptr, ini.Get()), c.Refused);
  }
  for (const std::u16string& line : Log->Lines) {
    EXPECT_EQ(line.find(u"esame"), std::u16string::npos) << std::string(line.begin(), line.end());
    EXPECT_EQ(line.find(u"anything"), std::u16string::npos);
  }
}

// A 32-bit picture of w x h pixels.
TRef<TImage> Picture(std::int32_t w, std::int32_t h) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) bitmap->View32(y)[x] = TFColorA{200, 100, 50, 255};
  return ImageFromBitmapHook(bitmap.Get(), false, u"");
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

TEST(PrintImage, TwoPrintsWriteTwoBmpFilesHandedToTheSpooler) {
  KYV_REQUIRE_TOOL("file");
  TempDir dir;
  const fs::path bin = dir / "bin";
  const fs::path log = dir / "lp.log";
  fs::create_directories(bin);
  WriteFileBytes(bin / "lp",
                 "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> '" + log.string() + "'\n");
  fs::permissions(bin / "lp", fs::perms::owner_all);
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ScopedEnv pathEnv("PATH", path.c_str());
  ScopedEnv tmpEnv("TMPDIR", (dir / "tmp").c_str());
  // Without a display nothing is handed to the spooler: this check stands for a display.
  struct DisplayForPrinting {
    TDisplayCheck Previous = SetDisplayCheck([] { return true; });
    ~DisplayForPrinting() { SetDisplayCheck(Previous); }
  } display;
  fs::create_directories(dir / "tmp");

  PrintImage(nullptr, nullptr);  // nothing to print: no folder either
  EXPECT_TRUE(PrintFolder.empty());
  PrintImage(nullptr, Picture(8, 6).Get());
  const std::u16string folder = PrintFolder;
  EXPECT_FALSE(folder.empty());
  PrintImage(nullptr, Picture(5, 3).Get());
  EXPECT_EQ(PrintFolder, folder);

  // The spooler runs in processes of its own: wait (bounded) for both names.
  std::vector<std::string> names;
  for (int i = 0; i < 500 && names.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    names.clear();
    std::istringstream lines(ReadFileBytes(log));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) names.push_back(line);
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(fs::path(names[0]).parent_path(), fs::path(names[1]).parent_path());
  // The two spoolers run side by side, so either may log first.
  int sizes8x6 = 0, sizes5x3 = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(fs::path(names[i]).extension(), ".bmp");
    EXPECT_EQ(fs::path(names[i]).stem().string().size(), 38u);  // {GUID}
    const std::string kind = Output("file -b '" + names[i] + "'");
    EXPECT_NE(kind.find("bitmap"), std::string::npos) << kind;
    sizes8x6 += kind.find("8 x 6") != std::string::npos;
    sizes5x3 += kind.find("5 x 3") != std::string::npos;
  }
  EXPECT_EQ(sizes8x6, 1);
  EXPECT_EQ(sizes5x3, 1);
}

}  // namespace
}  // namespace kyvtest
