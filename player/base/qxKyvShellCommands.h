// Web pages, e-mail, programs and documents that a show, the about box and printing open: a
// command text is cut into commands, every command is checked against the words that are never
// run, and the rest start through the platform's launcher, which takes an argument vector and
// never a shell.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/WinShell.h"

namespace kyv {

class TQxForm;

// The command words that are refused: the 37 that shows have always been checked against, in
// their stored order, then their counterparts on Linux.
extern const std::array<std::u16string_view, 96> ProhibitedCommands;

// The text of the message shown when a command text holds a refused command.
inline constexpr std::u16string_view ProhibitedCommandMessage =
    u"Command line contains prohibited command and will not be performed.";

// One command of a text: the program (back between double quotes when the command started with
// one) and its parameters (between one pair of double quotes when they held any). Arguments are
// the parameters as the text wrote them, quotes and all: the program gets them split at blanks
// outside double quotes, so that a quoted parameter stays one argument among the others.
struct TShellCommand {
  std::u16string Program;
  std::u16string Parameters;
  std::u16string Arguments;
  std::u16string Text;  // the command as cut from the text
};

// Cuts the text into commands and each command into program and parameters. False (and no
// commands) when any command is refused; then nothing of the text may run.
bool SplitCommands(const std::u16string& text, std::vector<TShellCommand>& commands);

// The word a command runs, reduced to the bare program name: lower case, without path and
// extension; ">" when the command redirects anywhere.
std::u16string NormalizeCommandWord(const std::u16string& command);
bool IsCommandAllowed(const std::u16string& command);
// Whether a program found on the disk may start, judged by the names it is known by there (the
// name as found and the name of the file its links lead to): lower case, cut at the first dot,
// and also without a version behind the name ("perl5.36.0", "python3.11").
bool IsProgramAllowed(const std::vector<std::string>& programNames);

// The question put to the person before a show's command starts a program: the file that will
// start (the program, or the document that its opener might run), through its links, the name
// it starts under when that is another (a link's name, which a program may act by), and every
// argument as the program receives it, each on a line of its own between brackets, with every
// character that would not show written out (ReadableText, a backslash doubled, and a blank that
// is not a single one between two other characters as "\x20").
std::u16string RunQuestionText(const win::TShellTarget& target);
// The target on one line, as the log and standard error name it.
std::u16string ShownTarget(const win::TShellTarget& target);
// What became of the question before a program starts.
enum class TConsent : std::uint8_t {
  Refused,       // no, or nobody answered: nothing starts
  Given,         // the person said yes just now
  GivenBefore,   // the person said yes to the same file and request before
  ChangedSince,  // yes, but the file was changed while the question was up: nothing starts
};
// Asks the question unless an answer is held. The answer holds for that file (as long as it stays
// the same file: device, inode, size, modification and change time) with that argument list and
// working folder until the player ends; anything else is asked again. Without a display nobody
// can answer, and the program does not start. Logs a refusal; whether a program the person agreed
// to started is for the caller to log once it knows.
TConsent PersonAgreesToRun(const win::TShellTarget& target, win::HWND window);
// The answers given so far are forgotten (a fresh start of the player, as tests make it).
void ForgetRunAnswers();

// Whether what would open can be shown to anybody (a window layer with a display); a test may
// install another check. Answers the check that was installed before.
using TDisplayCheck = bool (*)();
TDisplayCheck SetDisplayCheck(TDisplayCheck check);

// Starts every command of the text; a refused command shows the message (owned by the window)
// and starts none. A command is refused by its words as written and by the program it would
// really start. A bare program name that cannot be found is looked for once more in the base
// folder; a path that does not exist is not found, and without a base folder there is no second
// look. A command that starts a program (rather than opening a document that only shows
// content, a web page or a mail address) starts only when the person agrees
// (PersonAgreesToRun); the log says it started once it has, and a program the person agreed to
// that does not start is told in a box (owned by the window) that names the file and why.
// Without a display nothing is handed to the opener.
void RunCommands(const std::u16string& text, const std::u16string& baseFolder, win::HWND window);
// Draws the form's caption inactive while the started program comes up, then RunCommands.
void RunLink(TQxForm* form, const std::u16string& text, const std::u16string& baseFolder);
// A web page of the version and about boxes.
void OpenLink(const std::u16string& text);
// Hands a file to the system's print spooler (not without a display); the result is not looked
// at.
void PrintFile(const std::u16string& fileName);

// Judges what a command would start, right before it starts: false keeps it from starting.
using TStartGate = std::function<bool(const win::TShellTarget& target)>;

// ShellExecuteW with the window taken out of the topmost band while the program starts, so that
// it can come in front of a full-screen player (and the question before it in front of the
// player); put back when the start failed. A gate that refuses answers SE_ERR_ACCESSDENIED.
std::intptr_t ShellExecuteNotTopmost(win::HWND window, const std::u16string& verb,
                                     const std::u16string& file, const std::u16string& parameters,
                                     const std::u16string& folder, std::int32_t showMode,
                                     const TStartGate& gate = {});

}  // namespace kyv
