// The player program's start: the main block that runs after the unit start-ups, the run
// procedure with the message loop and the deferred start-up call, and the start-up routines the
// main form uses while it opens the first show (logging, colour management, the display check,
// error boxes and the FFmpeg search). The process ends through ExitProcess, without destructors
// or unit shutdowns: 1 when no show was opened, 0 otherwise.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "ui/services/qxFormServices.h"

namespace kyv {

class TKyvShowLocator;

// The main form as the start-up drives it; the player's main form derives from it and installs
// its creator.
class TPlayerMainForm : public TFormComponent {
 public:
  // Reads the command line (name empty), opens the show and starts playing; false when no show
  // was opened.
  virtual bool Start(const std::u16string& name) = 0;

 protected:
  using TFormComponent::TFormComponent;
};

// Makes the main form on the services' root control.
using TMainFormCreator = TPlayerMainForm* (*)(TFormServices* services);
// Installed by the main form's unit; nil: the start opens nothing.
extern TMainFormCreator MainFormCreator;

// The main form, set by the run procedure.
extern TPlayerMainForm* MainForm;
// The program's own file name.
extern std::u16string PlayerExeName;
// Where the FFmpeg libraries came from once a search succeeded ("" before); the libraries are the
// system's, so the text names the source, not a folder.
extern std::u16string FFmpegFolder;
// The library search writes its timings and its source to the program's log.
constexpr bool LogLoadTimes = true;

// The media layer's FFmpeg entry points (tests replace them). Loading binds the system's
// libraries by name (the media layer's folder stays empty); the still-image registration hands
// the TIFF and WebP extensions to the FFmpeg picture loader.
using TFFmpegInitFunc = bool (*)();
extern TFFmpegInitFunc InitFFmpegHook;
using TFFmpegImageExtensionsFunc = void (*)(const std::vector<std::u16string>& extensions);
extern TFFmpegImageExtensionsFunc RegisterFFmpegImageExtensionsHook;

// The run time's handler of exceptions that escape everything: shows nothing; each class is
// logged once.
void SilentExceptProc(const std::exception_ptr& obj, const void* location);
// Writes a swallowed exception to the program's log the first time its class reaches the place.
void LogSwallowedException(const char* place, const std::exception_ptr& obj);

// True for more than 15 bits per pixel; otherwise shows the start-up warning.
bool CheckDisplayColorDepth();
inline constexpr std::u16string_view LowColorDepthWarning =
    u"Currently you have 256 or 16 colors display mode.\rSet True color or High color display "
    u"mode.";
// The window layer's plain box without owner, warning icon, caption ProgramErrorCaption.
void ShowStartupWarning(const std::u16string& text);
// The program's file name without folder and extension, then " Error".
std::u16string ProgramErrorCaption();
// The player's error box: light colours, one "Ok", error icon; the answer is ignored.
void ShowPlayerError(TFormServices* owner, const std::u16string& text);

// Installs the log the commands "filelog" (a file beside the program named like it, ".log") or
// "log" (the debugger output) ask for, writes the start banner, then SetupColorManagement.
void SetupLogging();
// The display's profile name, and the "noicc" and "icc" commands.
void SetupColorManagement();

// Registers the FFmpeg still-image loader for the extensions of "tif tiff webp".
void RegisterStillImageExtensions();

// Loads the FFmpeg libraries once per run. Only the system's libraries are used: nothing is
// loaded from a development folder, from an archive in the program or from a show. The show is
// kept for the callers' sake and not read.
void FindFFmpegLibraries(TKyvShowLocator* show);

// Creates the main form and runs the message loop (deferred: the start happens in the first
// queued call); ends the process.
[[noreturn]] void RunPlayer(bool deferred);
// What "--help" or "-h" prints on standard output (the program's own name goes first).
extern const char* const PlayerUsage;
// The main block, after the unit start-ups; ends the process. "--help" or "-h" anywhere on the
// command line prints the usage and ends with 0 before anything else starts.
[[noreturn]] void PlayerMainBlock();
// Flushes what the process has buffered and ends it at once with the code, or by the end signal
// (SIGINT, SIGTERM, SIGHUP) that asked the player to close.
[[noreturn]] void ExitProcess(int code);

// Whether a show was opened by the start (the process then ends with 0).
bool PlayerStarted();

// Unit start-up: the program's own file name.
void KyvPlayerMainInitialization();

}  // namespace kyv
