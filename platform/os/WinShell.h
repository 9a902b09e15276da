// shell32's ShellExecuteW over Linux, in a form where no text ever reaches a shell: programs
// start through posix_spawn with an argument vector, documents and web links go to xdg-open as
// its one argument. The last step, starting the process, goes through a replaceable launcher so
// that tests can see what would have run without running anything.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/WinTypes.h"

namespace win {

struct HWND__;
using HWND = HWND__*;

// A file held open from the moment it was judged until it starts, so that what starts is that
// file, whatever is put at its path in between. Closed with its last holder.
class TOpenedFile {
 public:
  explicit TOpenedFile(int fd) : Fd(fd) {}
  ~TOpenedFile();
  TOpenedFile(const TOpenedFile&) = delete;
  TOpenedFile& operator=(const TOpenedFile&) = delete;
  const int Fd;
};

// What the launcher starts. Argv[0] is the name the program gets, an absolute Linux path: the
// program as it was found (the opener "xdg-open" and the print spooler "lp" too are found on PATH
// first); for a file that is no program file by its first bytes (a script), which its interpreter
// gets by the path it starts by, that path. Program, when set, is the file that runs under that
// name: the one its links led to when it was judged, so that a link pointed elsewhere since starts
// nothing else. A program by a bare name or a relative path is never started: the launcher would
// look for it in the working folder. Folder is the working folder in Linux form; empty keeps the
// player's own. Opened, when set, is Program held open since it was judged: the program starts
// by the path Program (a script's interpreter gets that path, the process is named after the
// file) only while that path, looked up with no link followed, still names the held file (device,
// inode, change time); the started process keeps no descriptor of the player's.
struct TLaunchRequest {
  std::vector<std::string> Argv;
  std::string Folder;
  std::string Program;
  std::shared_ptr<const TOpenedFile> Opened;
};

// Answers whether the process was started. The real launcher does not wait for it: the started
// program runs on by itself and is reaped at a later launch. An installed launcher is given only
// requests whose held program its path still names.
using TLauncher = std::function<bool(const TLaunchRequest& request)>;
// Installs another launcher (a test's recorder); an empty one restores posix_spawn. Answers the
// launcher that was installed before (empty for the real one).
TLauncher SetLauncher(TLauncher launcher);

// ShellExecuteW's answers: above 32 is success; the failures used here.
constexpr std::intptr_t ShellExecuteStarted = 42;
constexpr std::intptr_t SE_ERR_FNF = 2;           // the file does not exist
constexpr std::intptr_t SE_ERR_PNF = 3;           // a folder on its way does not exist
constexpr std::intptr_t SE_ERR_ACCESSDENIED = 5;  // the start was not allowed
constexpr std::intptr_t SE_ERR_NOASSOC = 31;      // nothing could start it

// What a ShellExecuteW call would start, found without starting anything, so that a caller can
// judge it (and ask the person) before it starts.
struct TShellTarget {
  TLaunchRequest Request;
  // Whether a program starts: an executable file, or a document the opener might run (one that
  // may be executed, starts with "#!", is a program file by its first bytes, or is of any type
  // but those that only show content, by the shared MIME type database, by name and by content).
  // Web links, mail addresses, documents that only show content and printing are no programs.
  bool StartsProgram = false;
  // For a program: the names it is known by, the last component of its path as found (after
  // "." and ".." and the folders' letter case are resolved) and of the file that path leads to
  // through its links.
  std::vector<std::string> ProgramNames;
  // The file that starts or is opened, through its links: the program, or the document handed to
  // the opener (empty for web links, mail addresses and printing).
  std::string File;
  // For a document: the types the shared MIME type database gives for it.
  std::vector<std::string> Types;
  // Whether the request goes to the opener or the print spooler rather than starting the file.
  bool Handed = false;
};

// What tells a file from another one put in its place, or from itself rewritten: device, inode,
// size, modification and change time (nanoseconds). A writer can put the modification time
// back; the change time moves with every write and with that.
struct TFileIdentity {
  std::uint64_t Device = 0, Inode = 0;
  std::int64_t Size = 0, Modified = 0, Changed = 0;
  auto operator<=>(const TFileIdentity&) const = default;
};
// The identity of the file a path leads to now; false when it cannot be looked at.
bool FileIdentityOf(const std::string& path, TFileIdentity& identity);
// The identity of the file that would start or open for the target now: the file it holds open
// when it holds one, else the file its path leads to.
bool FileIdentityOf(const TShellTarget& target, TFileIdentity& identity);

// The same lookup as ShellExecuteW: 0 and the target, or ShellExecuteW's error. A program is
// opened here, its path resolved through its links first and then opened with no link followed
// anywhere on the way (a link met there now answers 2): File names exactly the file held open.
std::intptr_t FindShellTarget(const char16_t* verb, const char16_t* file, const char16_t* params,
                              const char16_t* folder, TShellTarget& target);
// Starts a found target: ShellExecuteStarted; SE_ERR_ACCESSDENIED when the path of the program
// held open no longer names that file (nothing starts); SE_ERR_NOASSOC when the launcher could
// not start it. On failure the last error says why (ERROR_BAD_FORMAT: neither a program file nor
// a script that names its interpreter; ERROR_FILE_NOT_FOUND: the interpreter or loader it names
// is missing; ERROR_ACCESS_DENIED: not permitted, or no longer the file that was checked).
std::intptr_t LaunchShellTarget(const TShellTarget& target);

// The verb nil, empty or "open":
// - File "http:", "https:" or "mailto:" (any letter case): xdg-open with File as its argument.
//   The opener, and the spooler for printing, are found on PATH's absolute entries; without one
//   the answer is 31.
// - Otherwise File is a path in Windows form (one pair of enclosing double quotes is dropped).
//   A bare name (no folder part) is looked for in Folder when one is given, else on PATH; a
//   relative path is taken from Folder when one is given. A missing file answers 2, a missing
//   folder on the way 3 (a drive other than Z: too).
// - A regular file that may be executed starts with argv = [its path] and the tokens of Params
//   (split at blanks outside double quotes, the quotes removed), in Folder when one is given
//   (3 when that folder does not exist).
// - Any other existing entry goes to xdg-open; Params are not used.
// - Names of the file system are found as the file gateway finds them: "." and ".." steps,
//   doubled and trailing separators, and letter case that differs from the disk's.
// The verb "print": File must exist and is handed to "lp". Other verbs answer 31, and so does a
// launcher that could not start the process. Window and ShowMode change nothing here.
std::intptr_t ShellExecuteW(HWND window, const char16_t* verb, const char16_t* file,
                            const char16_t* params, const char16_t* folder, int showMode);

// Params split as ShellExecuteW hands them to a program.
std::vector<std::u16string> SplitShellParams(std::u16string_view params);

}  // namespace win
