// Web pages, e-mail, programs and documents that a show, the about box and printing open: a
// command text is cut into commands, every command is checked against the words that are never
// run, and the rest start through the platform's launcher, which takes an argument vector and
// never a shell.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/WinShell.h"

namespace kyv {

class TQxForm;

// The command words that are refused: the 37 that shows have always been checked against, in
// their stored order, then their counterparts on Linux.
extern const std::array<std::u16string_view, 86> ProhibitedCommands;

// The text of the message shown when a command text holds a refused command.
inline constexpr std::u16string_view ProhibitedCommandMessage =
    u"Command line contains prohibited command and will not be performed.";

// One command of a text: the program (back between double quotes when the command started with
// one) and its parameters (between one pair of double quotes when they held any).
struct TShellCommand {
  std::u16string Program;
  std::u16string Parameters;
};

// Cuts the text into commands and each command into program and parameters. False (and no
// commands) when any command is refused; then nothing of the text may run.
bool SplitCommands(const std::u16string& text, std::vector<TShellCommand>& commands);

// The word a command runs, reduced to the bare program name: lower case, without path and
// extension; ">" when the command redirects anywhere.
std::u16string NormalizeCommandWord(const std::u16string& command);
bool IsCommandAllowed(const std::u16string& command);

// Starts every command of the text; a refused command shows the message (owned by the window)
// and starts none. A program that cannot be found is looked for once more in the base folder,
// by its file name and joined to the folder; without a base folder there is no second look.
void RunCommands(const std::u16string& text, const std::u16string& baseFolder, win::HWND window);
// Draws the form's caption inactive while the started program comes up, then RunCommands.
void RunLink(TQxForm* form, const std::u16string& text, const std::u16string& baseFolder);
// A web page of the version and about boxes.
void OpenLink(const std::u16string& text);
// Hands a file to the system's print spooler; the result is not looked at.
void PrintFile(const std::u16string& fileName);

// ShellExecuteW with the window taken out of the topmost band while the program starts, so that
// it can come in front of a full-screen player; put back when the start failed.
std::intptr_t ShellExecuteNotTopmost(win::HWND window, const std::u16string& verb,
                                     const std::u16string& file, const std::u16string& parameters,
                                     const std::u16string& folder, std::int32_t showMode);

}  // namespace kyv
