/*
 * Takes the process from its command line to its exit code. PlayerMainBlock answers a help
 * request, or sets up error handling, logging, colour management and still image loading, and then
 * enters RunPlayer, which creates the main form and runs the message loop. The form is started by
 * a call queued into that loop, and Started keeps the outcome for the exit code. Exceptions caught
 * on the way are logged, and a failed start ends the loop. The main form and FFmpeg are reached
 * through function pointers that can be replaced.
 */
#include "player/app/KyvPlayerMain.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include "controls/dialogs/qxFrameMessageBox.h"
#include "core/base/SysObj.h"
#include "core/base/kvRunTime.h"
#include "core/containers/qxStrings.h"
#include "core/documents/kvCommandLine.h"
#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "core/os/kvScreen.h"
#include "core/os/winWndAPI.h"
#include "core/streams/qxStream.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxStringUtils.h"
#include "core/text/qxUTF8.h"
#include "image/color/qxColorProfile.h"
#include "media/ffmpeg/FFMpegImageLoader.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "platform/os/WinFile.h"
#include "platform/window/WinSignals.h"
#include "platform/window/WinUser.h"
#include "player/app/winScreenSaverUtils.h"
#include "show/loading/qxKyvLoader2.h"
#include "ui/app/qxApplication.h"
#include "ui/styles/qxControlStyles.h"

namespace kyv {

// Must be set before RunPlayer. While it is null, or when it answers null, RunPlayer throws "no
// main form" and the process ends with 1.
TMainFormCreator MainFormCreator = nullptr;
TPlayerMainForm* MainForm = nullptr;
std::u16string PlayerExeName;
// Doubles as the mark that FFmpeg was loaded: empty until FindFFmpegLibraries succeeds.
std::u16string FFmpegFolder;
TFFmpegInitFunc InitFFmpegHook = &InitFFMpeg;
namespace {
void RegisterFFmpegStillImages(const std::vector<std::u16string>& extensions) {
  RegisterFFMpegImageExtensions(extensions);
}
}  // namespace
TFFmpegImageExtensionsFunc RegisterFFmpegImageExtensionsHook = &RegisterFFmpegStillImages;

namespace {

// SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX.
constexpr win::UINT StartErrorMode = 0x8001;

// GUI thread only.
bool Started = false;

// Compares whole tokens in exact case and skips token 0.
bool HelpAsked() {
  if (!CommandTokens) return false;
  for (std::int32_t i = 1; i < CommandTokens->GetCount(); ++i) {
    const std::u16string token = CommandTokens->GetString(i);
    if (token == u"--help" || token == u"-h") return true;
  }
  return false;
}
// The main form's services live as long as the process.
TRef<TFormServices> MainServices;

// Without a parsed command line every option counts as not given.
TCommand* FindCmd(const char16_t* name) {
  return Commands ? Commands->FindCommand(name) : nullptr;
}

// An exception_ptr does not tell its type, so the exception is thrown again and caught by
// reference, which lets typeid see the derived class. The name is the compiler's own spelling:
// with GCC a std::runtime_error gives "St13runtime_error".
std::string SwallowedClassName(const std::exception_ptr& obj) {
  if (!obj) return "unknown";
  try {
    std::rethrow_exception(obj);
  } catch (const std::exception& e) {
    return typeid(e).name();
  } catch (...) {
    return "unknown";
  }
}

std::string SwallowedMessage(const std::exception_ptr& obj) {
  if (!obj) return {};
  try {
    std::rethrow_exception(obj);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

// Ends the loop when the start failed; the process then ends with 1.
void DeferredStart(void*, TRefObject*, std::int32_t, TRefObject*) {
  GetLog()->Write(u"DragDrop FN: ");
  bool ok = false;
  try {
    ok = MainForm != nullptr && MainForm->Start(std::u16string());
  } catch (...) {
    // An exception counts as a failed start, so it leads to Terminate below instead of leaving the
    // queued call.
    LogSwallowedException("start", std::current_exception());
    ok = false;
  }
  if (ok) {
    // From here on RunPlayer's exit code is 0, even if showing the form fails.
    Started = true;
    GetLog()->Write(u"Init Ok");
    if (MainForm->Services) MainForm->Services->Show();
  } else if (Application) {
    Application->Terminate();
  }
  GetLog()->Write(u"Init Finish");
}

}  // namespace

// Writes one line for each pair of place and exception class, so an error that repeats in a loop
// cannot flood the log. Two runtime errors from "start" give one line, with the first one's
// message; a third from "run" has another key and gives a second line.
void LogSwallowedException(const char* place, const std::exception_ptr& obj) {
  static std::mutex lock;
  static std::set<std::string> logged;
  const std::string className = SwallowedClassName(obj);
  {
    // The lock covers only the set; the log is written after it is released.
    std::lock_guard<std::mutex> guard(lock);
    if (!logged.insert(std::string(place) + "/" + className).second) return;
  }
  GetLog()->Write(UTF8ToUTF16(std::string("Exception swallowed in ") + place + ": " + className +
                              " " + SwallowedMessage(obj)));
}

// All exceptions that arrive here share the place "program", so a class is logged once however
// often it comes. The function returns normally to its caller.
void SilentExceptProc(const std::exception_ptr& obj, const void*) {
  LogSwallowedException("program", obj);
}

std::u16string ProgramErrorCaption() {
  std::u16string name = FileNamePart(ProgramFileName);
  // The position counts from 1, hence the dot - 1: in "Player.exe" the dot is at 7, the name is
  // cut to 6 characters and the caption reads "Player Error". A position outside the name leaves
  // it whole.
  const std::int32_t dot = FileExtPosition(name);
  if (dot >= 1 && dot <= static_cast<std::int32_t>(name.size())) name.resize(dot - 1);
  return name + u" Error";
}

void ShowStartupWarning(const std::u16string& text) {
  WndAPI().MessageBox(nullptr, PlainMessageText(text), ProgramErrorCaption(), win::MB_ICONWARNING);
}

bool CheckDisplayColorDepth() {
  // A depth of 15 bits is refused, 16 bits pass.
  if (GetScreen()->GetColorDepth() > 15) return true;
  ShowStartupWarning(std::u16string(LowColorDepthWarning));
  return false;
}

void ShowPlayerError(TFormServices* owner, const std::u16string& text) {
  CurrentStyleSet = 0;
  TIconImageRec icon;
  MessageBoxIcon(icon, mbiError);
  FrameMessageBox(owner, text, ProgramErrorCaption(), {u"Ok"}, icon, 0, 1);
}

void SetupLogging() {
  // -filelog wins when both options are given. The log has to be chosen before the banner is
  // written, or the banner would go to the previous one.
  if (FindCmd(u"filelog")) {
    SetLog(new TFileLog(ReplaceFileExt(ProgramFileName, u".log"), false));
  } else if (FindCmd(u"log")) {
    SetLog(new TStdLog());
  }
  GetLog()->WriteStartBanner();
  SetupColorManagement();
}

// The display profile's name is stored even with -noicc, which in turn wins over -icc. With
// neither option TargetColorProfile is left as it was.
void SetupColorManagement() {
  if (DisplayProfileProvider) {
    std::u16string name;
    DisplayProfileProvider(name, 0);
    DisplayProfileName = name;
  }
  if (FindCmd(u"noicc")) {
    ColorManagementOff = true;
    return;
  }
  TCommand* icc = FindCmd(u"icc");
  if (!icc) return;
  std::u16string arg;
  if (TCommandItem* item = icc->GetArg(0)) arg = item->Value;
  // A bare -icc means the same as "auto". The display's profile name then goes through the same
  // comparisons as a typed one, so it can be a built-in name or a file.
  if (arg.empty() || SameTextFolded(arg, u"auto")) arg = DisplayProfileName;
  InitColorUnits();
  TRef<TColorProfile> profile;
  if (SameTextFolded(arg, u"sRGB")) {
    profile = TRef<TColorProfile>(SRGBProfile);
  } else if (SameTextFolded(arg, u"AdobeRGB")) {
    profile = TRef<TColorProfile>(AdobeRGBProfile);
  } else if (SameTextFolded(arg, u"VazuvOVO")) {
    profile = TRef<TColorProfile>(VazuvOVOProfile);
  } else if (RegularFileExists(arg)) {
    std::vector<std::uint8_t> bytes;
    // A file that exists but cannot be read falls back to sRGB.
    if (ReadFileBytes(arg, bytes))
      profile = CreateColorProfile(std::move(bytes), arg);
    else
      profile = TRef<TColorProfile>(SRGBProfile);
  }
  // A name that is neither built in nor a file arrives here as a null profile, which replaces the
  // earlier target.
  TargetColorProfile = profile;
}

void RegisterStillImageExtensions() {
  const std::vector<std::u16string> extensions = SplitWordsWithPrefix(u"tif tiff webp", u".");
  if (RegisterFFmpegImageExtensionsHook) RegisterFFmpegImageExtensionsHook(extensions);
}

void FindFFmpegLibraries(TKyvShowLocator*) {
  // Later calls end here after a success. A failed load leaves the folder empty, so the next call
  // tries again.
  if (!FFmpegFolder.empty()) return;
  if (!InitFFmpegHook || !InitFFmpegHook()) return;
  FFmpegFolder = u"System";
  // The debugger output is standard error here, which a person reads: the line goes to the log.
  if (LogLoadTimes) GetLog()->Write(u"FFMpeg Inited from : System");
}

bool PlayerStarted() {
  return Started;
}

// Callers count on this not returning: PlayerMainBlock has no return after its help and colour
// depth exits and would otherwise go on to start the player.
void ExitProcess(int code) {
  // The logs write straight to their files; only the C streams hold anything back.
  std::fflush(nullptr);
  win::EndProcess(code);
}

// Deferred, the form starts from inside the running loop; otherwise it starts first, and the loop
// is entered only if that succeeded. Application must exist before the call. Both ways end in
// ExitProcess.
void RunPlayer(bool deferred) {
  try {
    MainServices = CreateFrameForm(0, false);
    // The creator is not called without services; that case ends in the same exception as a
    // missing creator.
    MainForm = MainFormCreator && MainServices ? MainFormCreator(MainServices.Get()) : nullptr;
    if (!MainForm) throw std::runtime_error("no main form");
    if (deferred) {
      // The caller's handle of the pending call is dropped unreleased: releasing it would cancel
      // the call, and once run the runner has released it.
      Application->QueueCall(TQueuedMethod{&DeferredStart, nullptr}, nullptr,
                             Application->NewEventID(), nullptr);
      Application->Run();
    } else if (MainForm->Start(std::u16string())) {
      Started = true;
      MainForm->Services->Show();
      Application->Run();
    }
  } catch (...) {
    LogSwallowedException("run", std::current_exception());
    if (Application) Application->Terminate();
  }
  // Placed after the catch so that failed runs pass through it too.
  ClearScreenSaverRunning();
  ExitProcess(Started ? 0 : 1);
}

// Begins with a space because it is printed directly behind the program's name.
const char* const PlayerUsage =
    " [SHOW] [-slide N | -time MS] [-log | -filelog] [-nomouse]\n"
    "       [-filename PROJECT] [-exename FILE] [-noicc | -icc NAME]\n"
    "\n"
    "Plays a KYV show, full screen or in the window size the show asks for.\n"
    "\n"
    "  SHOW               a show package (.kyvav, .kyshow or .exe). Without one the player\n"
    "                     plays the package named like itself beside it, or a show appended\n"
    "                     to its own file.\n"
    "  -filename PROJECT  a show project on disk: its Project.kyv, its folder or its link file\n"
    "  -exename FILE      a show package of any name\n"
    "  -slide N           start at slide N (counted from 1)\n"
    "  -time MS           start MS milliseconds into the show\n"
    "  -log               write the log to standard error\n"
    "  -filelog           write the log to a file beside the player, named like it with \".log\"\n"
    "  -nomouse           ignore the mouse\n"
    "  -noicc, -icc NAME  no colour management, or the display profile to use (auto, sRGB,\n"
    "                     AdobeRGB, VazuvOVO or a profile file)\n"
    "  -h, --help         print this and end\n"
    "\n"
    "Environment:\n"
    "  DISPLAY, WAYLAND_DISPLAY  the display to play on; without one the player plays headless\n"
    "  KYV_HEADLESS=1            play without a window, also where a display is\n"
    "  KYV_AUDIO=null|sdl        no sound (the default headless), or the sound device\n"
    "  KYV_DEMO_FRAMES=N         headless: draw at most N frames, then print a summary and end\n"
    "  KYV_DEMO_SHOTS=MS,...     with KYV_DEMO_FRAMES: write the frames at these play positions\n"
    "  KYV_DEMO_OUT=FOLDER       ... as PNG files into this folder (default: the current one)\n"
    "  KYV_DEMO_UNTIL=MS         with KYV_DEMO_FRAMES: end once the show reaches this position\n"
    "\n"
    "The process ends with 0 after a show was played, 1 when none could be opened;\n"
    "SIGTERM, SIGINT and SIGHUP close the show at any moment, and it then ends by that signal;\n"
    "SIGINT and SIGHUP that the player was started ignoring stay ignored.\n";

void PlayerMainBlock() {
  // Comes first, so that help needs no display and opens no log.
  if (HelpAsked()) {
    const std::string name = UTF16ToUTF8(ReadableFileName(FileNamePart(ProgramFileName)));
    std::printf("usage: %s%s", name.c_str(), PlayerUsage);
    ExitProcess(0);
  }
  UnhandledExceptionHandler = &SilentExceptProc;
  win::SetErrorMode(StartErrorMode);
  NoLeakReport = true;
  // Checked before SetupLogging, so a refused display ends the process before a log is chosen.
  if (!CheckDisplayColorDepth()) ExitProcess(1);
  SetupLogging();
  RegisterStillImageExtensions();
  // RunPlayer relies on Application being set; one that is already there is kept.
  if (!Application) CreateApplicationHook();
  RunPlayer(true);
}

void KyvPlayerMainInitialization() {
  // Takes a copy, so ProgramFileName must have its value by now and later changes to it do not
  // show here.
  PlayerExeName = ProgramFileName;
}

}  // namespace kyv
