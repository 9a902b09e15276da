/*
 * Checks how the player starts, first step by step and then as a whole. The steps (message text,
 * colour depth, log choice, target colour profile, FFmpeg search) run inside the test process and
 * work on process-wide globals and hooks, which the tests set before a call and put back
 * afterwards. The whole start goes through PlayerMainBlock or RunPlayer, which end the process, so
 * those tests run as gtest death tests in a child process. There a fake main form takes the place
 * of the real one, and the exit code and the text on standard error are compared.
 */
#include "player/app/KyvPlayerMain.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "controls/dialogs/qxFrameMessageBox.h"
#include "core/base/TRef.h"
#include "core/containers/qxStrings.h"
#include "core/documents/kvCommandLine.h"
#include "core/logs/kvLog.h"
#include "image/color/qxColorProfile.h"
#include "platform/gdi/WinGdi.h"
#include "platform/os/WinPath.h"
#include "player/app/winScreenSaverUtils.h"
#include "show/loading/qxKyvLoader2.h"
#include "tests/player/app/CommandLineScope.h"
#include "tests/support/TestSupport.h"
#include "ui/app/qxApplication.h"
#include "ui/styles/qxControlStyles.h"

namespace kyv {
namespace {

using ScopedCommandLine = kyvtest::CommandLineScope;

// Program names and file arguments on the player's command line are Windows paths, so temporary
// Unix paths are converted before use.
std::u16string MainWin(const std::filesystem::path& p) {
  return win::UnixPathToWin(p.string());
}

TEST(PlayerStart, TheWarningsCarriageReturnsBreakLines) {
  const struct {
    std::u16string In, Out;
  } cases[] = {
      {u"one line", u"one line"},
      {std::u16string(LowColorDepthWarning),
       u"Currently you have 256 or 16 colors display mode.\nSet True color or High color display "
       u"mode."},
      {u"a\r\nb\rc\r", u"a\nb\nc\n"},
  };
  // In the third case "\r\n" becomes one line break, not two, and a lone "\r" becomes one as well,
  // even at the end of the text.
  for (const auto& c : cases) EXPECT_EQ(PlainMessageText(c.In), c.Out);
}

// Only the file name's own extension is cut: in Z:\a.b\player.scr the dot in the folder name must
// not count.
TEST(PlayerStart, ErrorCaptionIsTheProgramNameWithoutExtension) {
  const struct {
    std::u16string Program, Caption;
  } cases[] = {
      {u"Z:\\usr\\bin\\kyvplayer", u"kyvplayer Error"},
      {u"Z:\\shows\\My Show.exe", u"My Show Error"},
      {u"Z:\\a.b\\player.scr", u"player Error"},
  };
  for (const auto& c : cases) {
    ScopedCommandLine line(u"", c.Program);
    EXPECT_EQ(ProgramErrorCaption(), c.Caption);
  }
}

TEST(PlayerStart, PlayerErrorsUseTheLightColours) {
  const std::uint8_t saved = CurrentStyleSet;
  // Starts from a value other than 0, so the 0 seen after the call must have been set by
  // ShowPlayerError. The call leaves it that way, hence the saved value is put back by hand.
  CurrentStyleSet = 1;
  ShowPlayerError(nullptr, u"Can`t Load Show");
  EXPECT_EQ(CurrentStyleSet, 0);
  CurrentStyleSet = saved;
}

TEST(PlayerStart, DisplayNeedsMoreThan15BitsPerPixel) {
  const struct {
    int Bits;
    bool Ok;
  } cases[] = {{4, false}, {8, false}, {15, false}, {16, true}, {24, true}, {32, true}};
  for (const auto& c : cases) {
    win::GdiSetScreenInfo(1920, 1080, c.Bits, 96);
    EXPECT_EQ(CheckDisplayColorDepth(), c.Ok) << c.Bits;
  }
  // The screen info is shared by the whole process, so a 32-bit display is set again for the tests
  // that follow.
  win::GdiSetScreenInfo(1920, 1080, 32, 96);
}

// -filelog wins when -log is given too, and with neither switch the log is a dump log.
TEST(PlayerStart, LogCommandsChooseTheLog) {
  kyvtest::TempDir dir;
  // The file log is written beside the program and named after it, so a program path in the
  // temporary folder puts kyvplayer.log there.
  const std::u16string program = MainWin(dir / "kyvplayer");
  const struct {
    std::u16string Line;
    const char* Kind;
  } cases[] = {
      {u"kyvplayer -filelog -log", "file"},
      {u"kyvplayer -log", "std"},
      {u"kyvplayer show.kyvav", "dump"},
  };
  for (const auto& c : cases) {
    // Drops the log of the case before, so that SetupLogging has to choose afresh.
    ResetLog();
    {
      ScopedCommandLine line(c.Line, program);
      SetupLogging();
    }
    TLog* log = GetLog();
    const char* kind = dynamic_cast<TFileLog*>(log)   ? "file"
                       : dynamic_cast<TStdLog*>(log)  ? "std"
                       : dynamic_cast<TDumpLog*>(log) ? "dump"
                                                      : "other";
    EXPECT_STREQ(kind, c.Kind) << std::string(c.Line.begin(), c.Line.end());
    if (std::string(c.Kind) == "file") {
      log->Write(u"after the banner");
      // The file log is let go before its file is read back.
      ResetLog();
      const std::string text = kyvtest::ReadFileBytes(dir / "kyvplayer.log");
      EXPECT_NE(text.find("after the banner"), std::string::npos);
    }
  }
  ResetLog();
  ColorManagementOff = false;
  TargetColorProfile = nullptr;
  DisplayProfileName = u"sRGB";
}

// The display's profile as a test names it.
std::u16string FakeDisplayProfile;
// Has the signature of DisplayProfileProvider and reports whatever profile the current case names,
// so the result does not depend on the machine's display.
void FakeDisplayProfileProvider(std::u16string& fileName, std::uint32_t) {
  fileName = FakeDisplayProfile;
}

TEST(PlayerStart, ColourCommandsChooseTheTargetProfile) {
  InitColorUnits();
  kyvtest::TempDir dir;
  // These bytes are no real ICC profile, yet the cases below expect a target made from the file:
  // only a missing file leaves the target null.
  kyvtest::WriteFileBytes(dir / "display.icc", std::string(200, 'x'));
  const std::u16string file = MainWin(dir / "display.icc");
  const std::u16string missing = MainWin(dir / "missing.icc");
  const TDisplayProfileProviderFunc savedProvider = DisplayProfileProvider;
  DisplayProfileProvider = &FakeDisplayProfileProvider;
  enum Expect { None, SRGB, Adobe, Vazuv, FromFile };
  // -noicc wins over -icc. A bare -icc, or "auto" in any case, takes the display's profile, which
  // may be a built-in name or a file. Other values are a built-in name in any case or a file path,
  // and an unknown name leaves no target.
  const struct {
    std::u16string Display, Line;
    bool Off;
    Expect Target;
  } cases[] = {
      {u"sRGB", u"p -noicc -icc sRGB", true, None},
      {u"sRGB", u"p show.kyvav", false, None},
      {u"AdobeRGB", u"p -icc", false, Adobe},
      {u"sRGB", u"p -icc AUTO", false, SRGB},
      {file, u"p -icc Auto", false, FromFile},
      {u"sRGB", u"p -icc vazuvovo", false, Vazuv},
      {u"sRGB", u"p -icc adobergb", false, Adobe},
      {u"sRGB", u"p -icc \"" + file + u"\"", false, FromFile},
      {u"sRGB", u"p -icc \"" + missing + u"\"", false, None},
      {u"sRGB", u"p -icc NoSuchProfile", false, None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Line.begin(), c.Line.end()));
    // Both results are cleared before each case, or a target left by the case before could pass
    // for the answer of this one.
    ColorManagementOff = false;
    TargetColorProfile = nullptr;
    FakeDisplayProfile = c.Display;
    {
      ScopedCommandLine line(c.Line);
      SetupColorManagement();
    }
    // The display's name is recorded in each case, even when -noicc turns colour management off.
    EXPECT_EQ(DisplayProfileName, c.Display);
    EXPECT_EQ(ColorManagementOff, c.Off);
    TColorProfile* p = TargetColorProfile.Get();
    switch (c.Target) {
      case None:
        EXPECT_EQ(p, nullptr);
        break;
      case SRGB:
        EXPECT_EQ(p, SRGBProfile);
        break;
      case Adobe:
        EXPECT_EQ(p, AdobeRGBProfile);
        break;
      case Vazuv:
        EXPECT_EQ(p, VazuvOVOProfile);
        break;
      // A profile from a file has no global to compare with, so the check is that one exists and
      // is neither of these two built-in ones.
      case FromFile:
        ASSERT_NE(p, nullptr);
        EXPECT_NE(p, SRGBProfile);
        EXPECT_NE(p, AdobeRGBProfile);
        break;
    }
  }
  DisplayProfileProvider = savedProvider;
  ColorManagementOff = false;
  TargetColorProfile = nullptr;
  DisplayProfileName = u"sRGB";
}

std::vector<std::u16string> RegisteredExtensions;
// Keeps the list in a global because the hook is a plain function and has no object to store it
// in.
void RecordExtensions(const std::vector<std::u16string>& extensions) {
  RegisteredExtensions = extensions;
}

TEST(PlayerStart, StillImageExtensionsGoToTheFFmpegLoader) {
  RegisterFFmpegImageExtensionsHook = &RecordExtensions;
  RegisterStillImageExtensions();
  RegisterFFmpegImageExtensionsHook = nullptr;
  EXPECT_EQ(RegisteredExtensions, (std::vector<std::u16string>{u".tif", u".tiff", u".webp"}));
}

int FFmpegInitCalls = 0;
bool FFmpegInitAnswer = false;
// Stands in for the FFmpeg initialisation: counts its calls and gives the answer the test has set.
bool CountFFmpegInit() {
  ++FFmpegInitCalls;
  return FFmpegInitAnswer;
}

// An empty FFmpegFolder means not loaded yet. The first search fails and leaves it empty, the
// second succeeds and fills it, and the third returns without calling the hook, which makes 2
// calls in all.
TEST(PlayerStart, FFmpegIsLoadedOncePerRun) {
  InitFFmpegHook = &CountFFmpegInit;
  FFmpegFolder.clear();
  FFmpegInitAnswer = false;
  FindFFmpegLibraries(nullptr);
  EXPECT_TRUE(FFmpegFolder.empty());
  FFmpegInitAnswer = true;
  FindFFmpegLibraries(nullptr);
  EXPECT_FALSE(FFmpegFolder.empty());
  FindFFmpegLibraries(nullptr);
  EXPECT_EQ(FFmpegInitCalls, 2);
  InitFFmpegHook = nullptr;
  FFmpegFolder.clear();
}

// Keeps the lines written to the program's log.
class TStartLineLog : public TLog {
 public:
  void Write(const std::u16string& text) override { Lines.push_back(text); }
  std::vector<std::u16string> Lines;
};

// Where the libraries came from is for the log: standard error is a person's, at every start.
TEST(PlayerStart, TheLibrarySourceGoesToTheLogNotToStandardError) {
  InitFFmpegHook = &CountFFmpegInit;
  FFmpegFolder.clear();
  FFmpegInitAnswer = true;
  // The test never deletes this object: SetLog takes it over, so Lines has to be read before
  // ResetLog.
  auto* log = new TStartLineLog;
  SetLog(log);
  ::testing::internal::CaptureStderr();
  FindFFmpegLibraries(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(log->Lines, std::vector<std::u16string>{u"FFMpeg Inited from : System"});
  ResetLog();
  InitFFmpegHook = nullptr;
  FFmpegFolder.clear();
}

// ClearRunning reports whether the mark was set, so a second clear in a row answers false.
// ClearScreenSaverRunning clears the same mark without an object.
TEST(PlayerStart, ScreenSaverMarkIsAProcessFlag) {
  TWinScreenSaverUtils utils;
  // The object lives on the stack. Holding one reference keeps its count above zero, so a later
  // release cannot try to delete it.
  utils.AddRef();
  EXPECT_FALSE(utils.ClearRunning());
  EXPECT_TRUE(utils.SetRunning());
  EXPECT_TRUE(utils.IsRunning());
  EXPECT_TRUE(utils.ClearRunning());
  EXPECT_FALSE(utils.ClearRunning());
  utils.SetRunning();
  ClearScreenSaverRunning();
  EXPECT_FALSE(utils.ClearRunning());
}

// --- the whole start, each in a process of its own: the player ends the process itself.

enum class StartMode { Fails, Opens, Throws };
// A global, because MainFormCreator receives only the services and so the form cannot be told its
// mode when it is created.
StartMode FakeStart = StartMode::Fails;

class TFakeMainForm : public TPlayerMainForm {
 public:
  explicit TFakeMainForm(TFrameControl* parent) : TPlayerMainForm(parent) {}
  bool Start(const std::u16string&) override {
    // The death tests look for this line to see that the start got as far as the form.
    GetLog()->Write(u"fake start");
    switch (FakeStart) {
      case StartMode::Fails:
        return false;
      case StartMode::Throws:
        throw std::runtime_error("broken show");
      case StartMode::Opens:
        // The show would play until closed; here it closes at once.
        Application->Terminate();
        return true;
    }
    // The switch returns or throws for each StartMode; this line only gives the function a result
    // for a value outside the enum.
    return false;
  }
};

TPlayerMainForm* MakeFakeMainForm(TFormServices* services) {
  return TFormComponent::Create<TFakeMainForm>(services->Root, true, true, true);
}

// Runs in the death test's child process. Passing withForm as false leaves no creator, which tests
// the "no main form" ending.
void StartWith(StartMode mode, bool withForm) {
  // Allocated and never deleted, so the command line stays in place until the process is gone,
  // even while static objects are destroyed. The -log switch sends the log to standard error,
  // where EXPECT_EXIT reads it.
  static ScopedCommandLine* line = new ScopedCommandLine(u"kyvplayer -log");
  (void)line;
  FakeStart = mode;
  MainFormCreator = withForm ? &MakeFakeMainForm : nullptr;
  PlayerMainBlock();
}

class PlayerRun : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program anew for each child instead of only forking it,
  // which matters when the process may already have threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PlayerRun, AStartThatOpensAShowEndsWithZero) {
  // The pattern also fixes the order of the log lines. Each (.|\n)* lets other lines stand between
  // them.
  EXPECT_EXIT(StartWith(StartMode::Opens, true), ::testing::ExitedWithCode(0),
              "DragDrop FN: (.|\n)*fake start(.|\n)*Init Ok(.|\n)*Init Finish");
}

TEST_F(PlayerRun, AStartThatOpensNoShowEndsWithOne) {
  EXPECT_EXIT(StartWith(StartMode::Fails, true), ::testing::ExitedWithCode(1),
              "DragDrop FN: (.|\n)*fake start(.|\n)*Init Finish");
}

TEST_F(PlayerRun, AFailingStartIsLoggedAndEndsWithOne) {
  EXPECT_EXIT(StartWith(StartMode::Throws, true), ::testing::ExitedWithCode(1),
              "broken show(.|\n)*Init Finish");
  // Without a creator the start fails before any form exists, and still ends with 1.
  EXPECT_EXIT(StartWith(StartMode::Fails, false), ::testing::ExitedWithCode(1), "no main form");
}

TEST_F(PlayerRun, ALowColourDisplayEndsBeforeTheLog) {
  // The 8-bit display is set inside the statement, so only the child process sees it. FakeStart
  // would open a show and end with 0, so the 1 must come from the colour depth check.
  EXPECT_EXIT(
      {
        win::GdiSetScreenInfo(1920, 1080, 8, 96);
        StartWith(StartMode::Opens, true);
      },
      ::testing::ExitedWithCode(1), "256 or 16 colors");
}

// "--help" and "-h" print the usage on standard output and end with 0 before any start; the
// usage names the show file, the start position and the log switches, and the environment.
TEST_F(PlayerRun, HelpPrintsTheUsageAndEndsWithZero) {
  // The last line shows that -h also works after a show name. A fake show that opens would end
  // with 0 as well, so it is the usage pattern, not the exit code, that proves the help was
  // printed.
  for (const char16_t* line : {u"kyvplayer --help", u"kyvplayer -h", u"kyvplayer show.kyvav -h"}) {
    EXPECT_EXIT(
        {
          static ScopedCommandLine* scope = new ScopedCommandLine(line);
          (void)scope;
          MainFormCreator = &MakeFakeMainForm;
          FakeStart = StartMode::Opens;
          dup2(2, 1);  // the usage goes to standard output, which the test reads here
          PlayerMainBlock();
        },
        ::testing::ExitedWithCode(0),
        "usage: [^ ]+ \\[SHOW\\] \\[-slide N \\| -time MS\\] \\[-log \\| -filelog\\]"
        "(.|\n)*-filename PROJECT(.|\n)*KYV_HEADLESS(.|\n)*KYV_DEMO_FRAMES(.|\n)*ends with 0");
  }
}

// Does by hand what comes before RunPlayer, in the order it needs: the command line first, because
// SetupLogging reads it, then the log, then the application.
TEST_F(PlayerRun, WithoutDeferringAFailedStartRunsNoLoop) {
  EXPECT_EXIT(
      {
        static ScopedCommandLine line(u"kyvplayer -log");
        FakeStart = StartMode::Fails;
        MainFormCreator = &MakeFakeMainForm;
        SetupLogging();
        CreateApplicationHook();
        RunPlayer(false);
      },
      ::testing::ExitedWithCode(1), "fake start");
}

}  // namespace
}  // namespace kyv
