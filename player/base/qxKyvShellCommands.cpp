#include "player/base/qxKyvShellCommands.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "core/os/winWndAPI.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinDebug.h"
#include "platform/os/WinError.h"
#include "platform/os/WinPath.h"
#include "platform/window/WinUser.h"
#include "player/base/qxKyvStartQuestion.h"
#include "ui/forms/qxForms.h"

namespace kyv {

const std::array<std::u16string_view, 96> ProhibitedCommands = {
    u">", u"at", u"attrib", u"call", u"cmd", u"command", u"copy", u"del", u"deltree", u"erase",
    u"for", u"format", u"fdisk", u"runonce", u"move", u"net", u"runas", u"net1", u"ren", u"rename",
    u"replace", u"rmdir", u"rd", u"recover", u"regedit", u"rundll", u"qstart", u"start", u"sys",
    u"type", u"xcopy", u"regsrv", u"regedt32", u"regsvr32", u"rcp", u"ftp", u"tftp",
    // The same commands as this system names them: shells and interpreters that would run any
    // text (env runs whatever program follows it), removing, moving and copying files, printing
    // one out, making file systems, running as another user, timed jobs and transfers between
    // machines. xdg-open is no command of this kind: it opens documents and links.
    u"sh", u"bash", u"dash", u"zsh", u"env", u"python", u"python3", u"perl", u"rm", u"mv", u"cp",
    u"cat", u"mkfs", u"sudo", u"su", u"pkexec", u"crontab", u"scp", u"rsync", u"curl", u"wget",
    // Further shells and interpreters, commands that destroy a file's contents, and the
    // counterparts of start, call and for: programs that start the program named after them,
    // which would carry any refused command past the first word.
    u"ksh", u"csh", u"tcsh", u"fish", u"busybox", u"awk", u"gawk", u"mawk", u"ruby", u"node",
    u"php", u"lua", u"tclsh", u"unlink", u"shred", u"truncate", u"dd", u"find", u"nohup", u"setsid",
    u"nice", u"ionice", u"timeout", u"stdbuf", u"xargs", u"chroot", u"doas", u"systemd-run",
    // More programs that start the program named after them, the restricted shell and the
    // program loader, which starts any program file it is given.
    u"taskset", u"flock", u"setpriv", u"prlimit", u"unshare", u"script", u"rbash", u"chrt",
    u"ld-linux-x86-64", u"ld-linux"};

namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

char16_t LowerAsciiChar(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

std::u16string TrimSpaces(std::u16string_view s) {
  const std::size_t first = s.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(u' ');
  return std::u16string(s.substr(first, last - first + 1));
}

bool IsNotFound(std::intptr_t r) {
  return r == win::SE_ERR_FNF || r == win::SE_ERR_PNF;
}

// Drops a leading and a trailing double quote, but only from texts longer than five characters.
std::u16string StripQuotes(const std::u16string& s) {
  if (s.size() <= 5) return s;
  std::u16string_view v(s);
  if (v.front() == u'"') v.remove_prefix(1);
  if (!v.empty() && v.back() == u'"') v.remove_suffix(1);
  return std::u16string(v);
}

std::u16string CommandFileName(const std::u16string& path) {
  const std::size_t cut = path.find_last_of(u"\\/:");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

std::vector<std::u16string> CutAtCommas(const std::u16string& text) {
  if (text.find(u',') == std::u16string::npos) return {text};
  std::vector<std::u16string> pieces;
  std::u16string piece;
  bool quoted = false;
  for (char16_t c : text + u",") {
    if (c == u'"') quoted = !quoted;
    if (c == u',' && !quoted) {
      pieces.push_back(TrimSpaces(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  // What follows an unclosed double quote never reaches a cut: it is no command.
  return pieces;
}

TShellCommand SplitProgram(const std::u16string& command) {
  TShellCommand out;
  out.Text = command;
  const bool startsQuoted = !command.empty() && command[0] == u'"';
  bool inParameters = false;
  bool parametersQuoted = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char16_t c = command[i];
    if (inParameters) {
      out.Arguments += c;
      if (c == u'"')
        parametersQuoted = true;
      else
        out.Parameters += c;
      continue;
    }
    if (c != u'"') out.Program += c;
    if (i >= 1 && (c == u'"' || (c == u' ' && !startsQuoted))) inParameters = true;
  }
  out.Program = TrimSpaces(out.Program);
  out.Parameters = TrimSpaces(out.Parameters);
  out.Arguments = TrimSpaces(out.Arguments);
  if (startsQuoted) out.Program = u"\"" + out.Program + u"\"";
  if (parametersQuoted) out.Parameters = u"\"" + out.Parameters + u"\"";
  return out;
}

// The tries of one command in their order, each made only when the one before found nothing:
// the command as written, then (without parameters) its file name in the base folder and the
// base folder joined to it, or (with parameters) the program and parameters without their outer
// double quotes. The program gets the parameters as written; their outer quotes come from the
// command's own quoting, which the split undid.
// Answers the last try's result.
template <class TTry>
std::intptr_t TryCommand(const TShellCommand& command, const std::u16string& baseFolder,
                         TTry&& attempt) {
  const std::u16string& p = command.Program;
  const std::u16string& q = command.Parameters;
  if (p.empty()) return win::ShellExecuteStarted;
  std::intptr_t r = attempt(p, command.Arguments, std::u16string());
  if (!IsNotFound(r)) return r;
  if (q.empty()) {
    // The second look stays inside the base folder; a text without one (a web page of the
    // about box) has nowhere else to look. It is for a bare name only: a path names one file,
    // and another one of the same name elsewhere is not what the text asked for.
    if (baseFolder.empty()) return r;
    const std::u16string p2 = StripQuotes(p);
    if (CommandFileName(p2) != p2) return r;
    r = attempt(p2, std::u16string(), baseFolder);
    if (!IsNotFound(r)) return r;
    std::u16string base = baseFolder;
    if (base.size() > 3 && base.back() == u'\\') base.pop_back();
    return attempt(base + u"\\" + p2, std::u16string(), std::u16string());
  }
  return attempt(StripQuotes(p), command.Arguments, std::u16string());
}

// The refused words as the names of programs on the disk are matched against them.
bool IsRefusedName(std::u16string name) {
  for (char16_t& c : name) c = LowerAsciiChar(c);
  const auto refused = [](std::u16string_view word) {
    return !word.empty() && std::find(ProhibitedCommands.begin(), ProhibitedCommands.end(), word) !=
                                ProhibitedCommands.end();
  };
  const std::size_t dot = name.find(u'.');
  if (refused(std::u16string_view(name).substr(0, dot))) return true;
  // A version behind the name: "perl5.36.0" is perl.
  std::size_t end = name.size();
  while (end > 0 && ((name[end - 1] >= u'0' && name[end - 1] <= u'9') || name[end - 1] == u'.'))
    --end;
  return end < name.size() && refused(std::u16string_view(name).substr(0, end));
}

// Whether any program a command would start is refused, found as the launcher finds it.
bool StartsRefusedProgram(const TShellCommand& command, const std::u16string& baseFolder) {
  bool refused = false;
  TryCommand(command, baseFolder,
             [&](const std::u16string& file, const std::u16string& params,
                 const std::u16string& folder) -> std::intptr_t {
               win::TShellTarget target;
               const std::intptr_t r = win::FindShellTarget(nullptr, file.c_str(), params.c_str(),
                                                            folder.c_str(), target);
               if (r != 0) return r;
               if (target.StartsProgram && !IsProgramAllowed(target.ProgramNames)) refused = true;
               return win::ShellExecuteStarted;
             });
  return refused;
}

// A file name or an argument as the question shows it: every character that would not show
// written out, a backslash doubled (so that a written-out character cannot be faked), and every
// blank that is not a single one between two other characters as "\x20", so that runs of blanks
// and blanks at either end can be counted.
std::u16string ShownArgument(const std::string& bytes) {
  std::u16string text;
  for (char16_t c : win::FileNameToUtf16(bytes)) {
    if (c == u'\\') text += u'\\';
    text += c;
  }
  const std::u16string readable = ReadableText(text);
  std::u16string shown;
  for (std::size_t i = 0; i < readable.size(); ++i) {
    const bool single =
        i > 0 && i + 1 < readable.size() && readable[i - 1] != u' ' && readable[i + 1] != u' ';
    if (readable[i] == u' ' && !single)
      shown += u"\\x20";
    else
      shown += readable[i];
  }
  return shown;
}

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::u16string Bracketed(const std::string& bytes) {
  return u"[" + ShownArgument(bytes) + u"]";
}

std::u16string Number(std::size_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// What a held answer is for: the file (as long as it is the same file) and the whole request.
struct TRunKey {
  win::TFileIdentity File;
  std::vector<std::string> Argv;
  std::string Folder;
  auto operator<=>(const TRunKey&) const = default;
};

// False when the file cannot be looked at (then no answer can be held for it).
bool RunKeyOf(const win::TShellTarget& target, TRunKey& key) {
  if (!win::FileIdentityOf(target, key.File)) return false;
  key.Argv = target.Request.Argv;
  key.Folder = target.Request.Folder;
  return true;
}

std::mutex AnswersLock;
std::map<TRunKey, bool> Answers;  // guarded by AnswersLock

bool HasDisplay() {
  return !win::WindowLayerHeadless();
}

std::atomic<TDisplayCheck> DisplayCheck{HasDisplay};

// Without a display what the opener or the spooler would start cannot be seen (a web link may
// even start a browser in the player's terminal): it is not handed over, and standard error says
// so on one line.
bool CanHand(const win::TShellTarget& target) {
  if (!target.Handed || DisplayCheck.load()()) return true;
  win::OutputDebugStringW((u"RunCommands: no display, not opened: " + ShownTarget(target)).c_str());
  return false;
}

}  // namespace

bool IsProgramAllowed(const std::vector<std::string>& programNames) {
  for (const std::string& name : programNames)
    if (IsRefusedName(win::FileNameToUtf16(name))) return false;
  return true;
}

std::u16string RunQuestionText(const win::TShellTarget& target) {
  const std::vector<std::string>& argv = target.Request.Argv;
  std::u16string text;
  if (target.Handed) {
    text = u"The show asks to open this file, which may start a program:\n" +
           Bracketed(target.File) + u"\n";
    if (target.Types.empty()) {
      text += u"of a type the system does not know";
    } else {
      text += u"of the type ";
      for (std::size_t i = 0; i < target.Types.size(); ++i)
        text += (i ? u", " : u"") + ShownArgument(target.Types[i]);
    }
    if (!argv.empty()) text += u",\nwith " + Bracketed(argv[0]);
    return text + u"\n\nOpen this file?";
  }
  text = u"The show asks to start this program:\n" + Bracketed(target.File) + u"\n";
  // A program may act by the name it is started under (a link to a program of many names).
  if (!argv.empty() && FileNameOf(argv[0]) != FileNameOf(target.File))
    text += u"under the name " + Bracketed(argv[0]) + u"\n";
  const std::size_t count = argv.empty() ? 0 : argv.size() - 1;
  if (count == 0)
    text += u"with no arguments";
  else
    text += u"with " + Number(count) + (count == 1 ? u" argument:" : u" arguments:");
  for (std::size_t i = 1; i < argv.size(); ++i)
    text += u"\n" + Number(i) + u" " + Bracketed(argv[i]);
  if (!target.Request.Folder.empty())
    text += u"\nin the folder " + Bracketed(target.Request.Folder);
  return text + u"\n\nStart this program?";
}

std::u16string ShownTarget(const win::TShellTarget& target) {
  const std::vector<std::string>& argv = target.Request.Argv;
  std::u16string text =
      ShownArgument(target.Handed || target.File.empty() ? (argv.empty() ? std::string() : argv[0])
                                                         : target.File);
  for (std::size_t i = 1; i < argv.size(); ++i) text += u" " + Bracketed(argv[i]);
  return text;
}

TConsent PersonAgreesToRun(const win::TShellTarget& target, win::HWND window) {
  TRunKey key;
  const bool known = RunKeyOf(target, key);
  if (known) {
    std::lock_guard guard(AnswersLock);
    const auto held = Answers.find(key);
    if (held != Answers.end()) {
      if (held->second) return TConsent::GivenBefore;
      GetLog()->Write(u"RunCommands: not started, as the person refused before: " +
                      ShownTarget(target));
      return TConsent::Refused;
    }
  }
  const TStartAnswer answer = AskToStart(window, RunQuestionText(target));
  if (answer == TStartAnswer::TooLong) {
    // What cannot be shown whole is not started unseen.
    GetLog()->Write(u"RunCommands: not started, too long to show: " + ShownTarget(target));
    WndAPI().MessageBox(window, std::u16string(ProhibitedCommandMessage), u"", win::MB_OK);
    return TConsent::Refused;
  }
  if (answer == TStartAnswer::NotAsked) {
    // Nobody saw the question: no answer is held, and the next time asks again.
    GetLog()->Write(u"RunCommands: not started, nobody was asked: " + ShownTarget(target));
    return TConsent::Refused;
  }
  if (answer == TStartAnswer::NotAnswered) {
    // The program is ending under the question: nobody answered, and nothing is held.
    GetLog()->Write(u"RunCommands: not started, nobody answered: " + ShownTarget(target));
    return TConsent::Refused;
  }
  const bool agreed = answer == TStartAnswer::Yes;
  // The file may have been replaced while the question was up: the answer was not for that one.
  TRunKey now;
  if (agreed && (!known || !RunKeyOf(target, now) || now != key)) {
    GetLog()->Write(u"RunCommands: not started, the file changed while the person was asked: " +
                    ShownTarget(target));
    return TConsent::ChangedSince;
  }
  // Without a display nobody answered: the next time is not a person's refusal either.
  if (known && DisplayCheck.load()()) {
    std::lock_guard guard(AnswersLock);
    Answers[key] = agreed;
  }
  if (agreed) return TConsent::Given;
  GetLog()->Write(u"RunCommands: not started, no consent: " + ShownTarget(target));
  return TConsent::Refused;
}

void ForgetRunAnswers() {
  std::lock_guard guard(AnswersLock);
  Answers.clear();
}

namespace {

// Why a program the person agreed to did not start, from the launcher's answer and last error.
std::u16string WhyNotStarted(TConsent consent, std::intptr_t result, win::DWORD error) {
  if (consent == TConsent::ChangedSince) return u"It was changed while the question was up.";
  if (result == win::SE_ERR_ACCESSDENIED) return u"It is no longer the file that was asked about.";
  switch (error) {
    case win::ERROR_BAD_FORMAT:
      return u"It is neither a program file nor a script whose first line names its interpreter "
             u"(#!).";
    case win::ERROR_FILE_NOT_FOUND:
    case win::ERROR_PATH_NOT_FOUND:
      return u"The interpreter or the program loader it names was not found.";
    case win::ERROR_ACCESS_DENIED:
      return u"Running it is not permitted.";
    default:
      return UTF8ToUTF16(win::SystemErrorMessage(error));
  }
}

// Logs a program the person agreed to once it has started; one that did not start is told in a
// box that names the file and why, as a refused command is.
void ReportAgreedStart(const win::TShellTarget& target, TConsent consent, std::intptr_t result,
                       win::DWORD error, win::HWND window) {
  if (consent != TConsent::ChangedSince && result > 32) {
    GetLog()->Write(std::u16string(consent == TConsent::Given
                                       ? u"RunCommands: started with the person's consent: "
                                       : u"RunCommands: started, as the person agreed before: ") +
                    ShownTarget(target));
    return;
  }
  const std::u16string why = WhyNotStarted(consent, result, error);
  if (consent != TConsent::ChangedSince)
    GetLog()->Write(u"RunCommands: agreed to, but it could not start: " + ShownTarget(target) +
                    u": " + why);
  const std::string& file =
      target.File.empty() && !target.Request.Argv.empty() ? target.Request.Argv[0] : target.File;
  WndAPI().MessageBox(window,
                      u"The program could not be started:\n" + Bracketed(file) + u"\n" + why,
                      u"KYV Player", win::MB_OK | win::MB_ICONERROR);
}

}  // namespace

std::u16string NormalizeCommandWord(const std::u16string& command) {
  if (command.find(u'>') != std::u16string::npos) return u">";
  std::u16string text;
  bool quoted = false;
  for (char16_t c : command) {
    if (c == u'"') quoted = !quoted;
    if (quoted && IsBlank(c)) c = u'_';
    if (c != u'@' && c != u'"' && c != u'|') text += c;
  }
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  std::u16string word;
  for (; i < text.size() && !IsBlank(text[i]); ++i) word += LowerAsciiChar(text[i]);
  if (word.empty()) return word;
  for (char16_t separator : {u'\\', u'/'}) {
    const std::size_t cut = word.rfind(separator);
    if (cut != std::u16string::npos) word.erase(0, cut + 1);
  }
  const std::size_t dot = word.find(u'.');
  if (dot != std::u16string::npos) word.erase(dot);
  return word;
}

bool IsCommandAllowed(const std::u16string& command) {
  const std::u16string word = NormalizeCommandWord(command);
  return std::find(ProhibitedCommands.begin(), ProhibitedCommands.end(), word) ==
         ProhibitedCommands.end();
}

bool SplitCommands(const std::u16string& text, std::vector<TShellCommand>& commands) {
  commands.clear();
  const std::vector<std::u16string> pieces = CutAtCommas(text);
  for (const std::u16string& piece : pieces)
    if (!IsCommandAllowed(piece)) return false;
  commands.reserve(pieces.size());
  for (const std::u16string& piece : pieces) commands.push_back(SplitProgram(piece));
  return true;
}

std::intptr_t ShellExecuteNotTopmost(win::HWND window, const std::u16string& verb,
                                     const std::u16string& file, const std::u16string& parameters,
                                     const std::u16string& folder, std::int32_t showMode,
                                     const TStartGate& gate) {
  bool wasTopmost = false;
  if (window && (win::GetWindowLongPtrW(window, win::GWL_EXSTYLE) & win::WS_EX_TOPMOST) != 0) {
    win::SetWindowPos(window, win::HWND_NOTOPMOST, 0, 0, 0, 0,
                      win::SWP_NOSIZE | win::SWP_NOMOVE | win::SWP_NOACTIVATE);
    wasTopmost = true;
  }
  std::intptr_t r = 0;
  if (gate) {
    win::TShellTarget target;
    r = win::FindShellTarget(verb.c_str(), file.c_str(), parameters.c_str(), folder.c_str(),
                             target);
    if (r == 0) r = gate(target) ? win::LaunchShellTarget(target) : win::SE_ERR_ACCESSDENIED;
  } else {
    r = win::ShellExecuteW(window, verb.c_str(), file.c_str(), parameters.c_str(), folder.c_str(),
                           showMode);
  }
  if (r <= 32 && wasTopmost) {
    // The caller may ask why the start failed.
    const win::DWORD error = win::GetLastError();
    win::SetWindowPos(window, win::HWND_TOPMOST, 0, 0, 0, 0, win::SWP_NOSIZE | win::SWP_NOMOVE);
    win::SetLastError(error);
  }
  return r;
}

void RunCommands(const std::u16string& text, const std::u16string& baseFolder, win::HWND window) {
  if (text.empty()) return;
  std::vector<TShellCommand> commands;
  bool allowed = SplitCommands(text, commands);
  for (std::size_t i = 0; allowed && i < commands.size(); ++i)
    allowed = !StartsRefusedProgram(commands[i], baseFolder);
  if (!allowed) {
    GetLog()->Write(u"RunCommands: prohibited command, nothing started: " + ReadableText(text));
    WndAPI().MessageBox(window, std::u16string(ProhibitedCommandMessage), u"", win::MB_OK);
    return;
  }
  for (const TShellCommand& command : commands) {
    // What the person said about the program that was to start, and that program.
    TConsent consent = TConsent::Refused;
    win::TShellTarget agreedTo;
    // The program is judged again as it is about to start; only a program asks the person.
    const TStartGate gate = [&](const win::TShellTarget& target) {
      consent = TConsent::Refused;
      if (!CanHand(target)) return false;
      if (!target.StartsProgram) return true;
      if (!IsProgramAllowed(target.ProgramNames)) return false;
      consent = PersonAgreesToRun(target, window);
      agreedTo = target;
      return consent == TConsent::Given || consent == TConsent::GivenBefore;
    };
    const std::intptr_t r = TryCommand(command, baseFolder,
                                       [&](const std::u16string& file, const std::u16string& params,
                                           const std::u16string& folder) {
                                         return ShellExecuteNotTopmost(window, {}, file, params,
                                                                       folder, win::SW_SHOW, gate);
                                       });
    const win::DWORD why = win::GetLastError();
    if (consent != TConsent::Refused) {
      ReportAgreedStart(agreedTo, consent, r, why, window);
      continue;
    }
    // Nobody is told (the show goes on), but the log says why nothing started.
    if (IsNotFound(r))
      GetLog()->Write(u"RunCommands: not found: " + ReadableText(command.Text));
    else if (r == win::SE_ERR_NOASSOC)
      GetLog()->Write(u"RunCommands: nothing could start it: " + ReadableText(command.Text));
  }
}

void RunLink(TQxForm* form, const std::u16string& text, const std::u16string& baseFolder) {
  win::HWND window = nullptr;
  if (form && form->Controller()) window = form->Controller()->GetHandle();
  if (window) WndAPI().SendMessage(window, win::WM_NCACTIVATE, 0, 0);
  RunCommands(text, baseFolder, window);
}

void OpenLink(const std::u16string& text) {
  RunCommands(text, {}, nullptr);
}

void PrintFile(const std::u16string& fileName) {
  win::TShellTarget target;
  if (win::FindShellTarget(u"print", fileName.c_str(), nullptr, nullptr, target) == 0 &&
      CanHand(target))
    win::LaunchShellTarget(target);
}

TDisplayCheck SetDisplayCheck(TDisplayCheck check) {
  return DisplayCheck.exchange(check ? check : HasDisplay);
}

}  // namespace kyv
