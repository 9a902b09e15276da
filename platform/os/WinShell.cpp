#include "platform/os/WinShell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/os/WinDebug.h"
#include "platform/os/WinMimeTypes.h"
#include "platform/os/WinPath.h"

extern char** environ;

namespace win {

namespace {

std::mutex LauncherLock;
TLauncher Installed;  // guarded by LauncherLock; empty: SpawnProcess

// Children that were started and not yet reaped; reaped without waiting at every launch, so
// that no more of them linger as zombies than were started since the last one.
std::mutex ChildrenLock;
std::vector<pid_t> Children;  // guarded by ChildrenLock

void ReapChildren() {
  std::lock_guard guard(ChildrenLock);
  std::erase_if(Children, [](pid_t pid) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// Where a program held open lies in the started process, and the path it starts by: the
// descriptor itself, so that a script's interpreter can read it too.
constexpr int OpenedProgramSlot = 3;
constexpr const char* OpenedProgramPath = "/proc/self/fd/3";

bool SpawnProcess(const TLaunchRequest& request) {
  if (request.Argv.empty()) return false;
  // posix_spawnp and a relative name would look in the working folder, where a show may have
  // put a program of the same name.
  const std::string& program = request.Program.empty() ? request.Argv[0] : request.Program;
  if (program.empty() || program[0] != '/') return false;
  const bool opened = request.Opened && request.Opened->Fd >= 0;
  ReapChildren();
  std::vector<char*> argv;
  for (const std::string& a : request.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The started program must not read the player's input nor inherit its open files.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (opened) {
    // Also when it already is that descriptor: the duplicate is kept open across the start.
    posix_spawn_file_actions_adddup2(&actions, request.Opened->Fd, OpenedProgramSlot);
    posix_spawn_file_actions_addclosefrom_np(&actions, OpenedProgramSlot + 1);
  } else {
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  if (!request.Folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, request.Folder.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Its own session: closing the player's terminal or group does not end the started program.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, opened ? OpenedProgramPath : program.c_str(), &actions, &attr,
                             argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  std::lock_guard guard(ChildrenLock);
  Children.push_back(pid);
  return true;
}

bool Launch(const TLaunchRequest& request) {
  TLauncher launcher;
  {
    std::lock_guard guard(LauncherLock);
    launcher = Installed;
  }
  return launcher ? launcher(request) : SpawnProcess(request);
}

std::u16string_view OrEmpty(const char16_t* s) {
  return s ? std::u16string_view(s) : std::u16string_view();
}

char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
    if (Lower(text[i]) != lowerPrefix[i]) return false;
  return true;
}

bool SameNoCase(std::u16string_view a, std::u16string_view lower) {
  return a.size() == lower.size() && StartsWithNoCase(a, lower);
}

bool IsWebLink(std::u16string_view file) {
  return StartsWithNoCase(file, u"http:") || StartsWithNoCase(file, u"https:") ||
         StartsWithNoCase(file, u"mailto:");
}

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool IsBareFileName(std::u16string_view file) {
  for (char16_t c : file)
    if (IsSeparator(c) || c == u':') return false;
  return true;
}

bool IsAbsolute(std::u16string_view file) {
  return (!file.empty() && IsSeparator(file[0])) || (file.size() >= 2 && file[1] == u':');
}

std::u16string JoinFolder(std::u16string_view folder, std::u16string_view name) {
  std::u16string joined(folder);
  if (!joined.empty() && !IsSeparator(joined.back())) joined += u'\\';
  joined += name;
  return joined;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A bare program name on PATH (absolute entries only: an empty or relative entry would mean
// the player's current folder). The opener and the print spooler are found the same way.
bool FindOnPath(const std::string& name, std::string& found) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = std::string(dir) + "/" + name;
    if (IsExecutableFile(candidate)) {
      found = std::move(candidate);
      return true;
    }
  }
  return false;
}

// The file's Linux path, or the ShellExecuteW error when it cannot be found.
std::intptr_t LocateFile(std::u16string_view file, std::u16string_view folder, std::string& path) {
  if (IsBareFileName(file) && folder.empty()) {
    std::string name;
    if (!FileNameFromUtf16(file, name) || !FindOnPath(name, path)) return SE_ERR_FNF;
    return 0;
  }
  const std::u16string full =
      !folder.empty() && !IsAbsolute(file) ? JoinFolder(folder, file) : std::u16string(file);
  ResolvedPath resolved;
  DWORD error = 0;
  if (!ResolveWinPath(full, resolved, error)) return SE_ERR_PNF;
  if (resolved.State == PathState::ParentMissing) return SE_ERR_PNF;
  struct stat st;
  if (resolved.State == PathState::Missing || stat(resolved.Path.c_str(), &st) != 0)
    return SE_ERR_FNF;
  path = std::move(resolved.Path);
  return 0;
}

std::intptr_t Started(bool started) {
  return started ? ShellExecuteStarted : SE_ERR_NOASSOC;
}

std::string LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The names a program is known by: as found, with "." and ".." steps taken, and the file its
// links lead to.
std::vector<std::string> ProgramNamesOf(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  names.push_back(LastComponent(normal.string()));
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  if (!error) {
    std::string name = LastComponent(real.string());
    if (name != names.front()) names.push_back(std::move(name));
  }
  return names;
}

// A document that the opener might run rather than show: one that may be executed (a folder
// aside), a script by its "#!" line, a program file of this or another system by its first
// bytes, or a file of any type but those that only show content.
bool DocumentStartsProgram(const std::string& path, const std::vector<std::string>& types) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  char head[4] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  const std::string_view bytes(head, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (bytes.starts_with("#!") || bytes.starts_with("MZ") ||
      bytes.starts_with("\x7F"
                        "ELF"))
    return true;
  return types.empty() || !std::all_of(types.begin(), types.end(), MimeTypeOnlyShowsContent);
}

// The file a path leads to through its links; the path itself when that cannot be told.
std::string RealFile(const std::string& path) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  return error ? path : real.string();
}

TFileIdentity IdentityOf(const struct stat& st) {
  const auto nanoseconds = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  TFileIdentity identity;
  identity.Device = st.st_dev;
  identity.Inode = st.st_ino;
  identity.Size = st.st_size;
  identity.Modified = nanoseconds(st.st_mtim);
  identity.Changed = nanoseconds(st.st_ctim);
  return identity;
}

}  // namespace

TLauncher SetLauncher(TLauncher launcher) {
  std::lock_guard guard(LauncherLock);
  std::swap(Installed, launcher);
  return launcher;
}

TOpenedFile::~TOpenedFile() {
  if (Fd >= 0) close(Fd);
}

bool FileIdentityOf(const std::string& path, TFileIdentity& identity) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  identity = IdentityOf(st);
  return true;
}

bool FileIdentityOf(const TShellTarget& target, TFileIdentity& identity) {
  const std::shared_ptr<const TOpenedFile>& opened = target.Request.Opened;
  if (!opened) return FileIdentityOf(target.File, identity);
  struct stat st;
  if (fstat(opened->Fd, &st) != 0) return false;
  identity = IdentityOf(st);
  return true;
}

std::vector<std::u16string> SplitShellParams(std::u16string_view params) {
  std::vector<std::u16string> tokens;
  std::size_t i = 0;
  const std::size_t n = params.size();
  while (i < n) {
    while (i < n && params[i] <= u' ') ++i;
    if (i >= n) break;
    std::u16string token;
    bool quoted = false;
    while (i < n && (quoted || params[i] > u' ')) {
      if (params[i] == u'"')
        quoted = !quoted;
      else
        token += params[i];
      ++i;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::intptr_t FindShellTarget(const char16_t* verb, const char16_t* file, const char16_t* params,
                              const char16_t* folder, TShellTarget& target) {
  target = {};
  std::u16string_view name = OrEmpty(file);
  if (name.size() >= 2 && name.front() == u'"' && name.back() == u'"')
    name = name.substr(1, name.size() - 2);
  const std::u16string_view how = OrEmpty(verb);
  const std::u16string_view where = OrEmpty(folder);
  if (name.empty()) return SE_ERR_FNF;

  std::string helper;
  if (SameNoCase(how, u"print")) {
    std::string path;
    if (const std::intptr_t error = LocateFile(name, {}, path)) return error;
    if (!FindOnPath("lp", helper)) return SE_ERR_NOASSOC;
    target.Request = {{helper, path}, {}, {}, {}};
    target.Handed = true;
    return 0;
  }
  if (!how.empty() && !SameNoCase(how, u"open")) return SE_ERR_NOASSOC;

  std::string text;
  if (IsWebLink(name)) {
    if (!FileNameFromUtf16(name, text) || !FindOnPath("xdg-open", helper)) return SE_ERR_NOASSOC;
    target.Request = {{helper, text}, {}, {}, {}};
    target.Handed = true;
    return 0;
  }
  std::string path;
  if (const std::intptr_t error = LocateFile(name, where, path)) return error;
  if (!IsExecutableFile(path)) {
    if (!FindOnPath("xdg-open", helper)) return SE_ERR_NOASSOC;
    target.File = RealFile(path);
    target.Types = FileMimeTypes(path);
    target.StartsProgram = DocumentStartsProgram(path, target.Types);
    if (target.StartsProgram) target.ProgramNames = ProgramNamesOf(path);
    // The opener gets the file that was judged, not a link that may be pointed elsewhere.
    target.Request = {{helper, target.File}, {}, {}, {}};
    target.Handed = true;
    return 0;
  }

  TLaunchRequest request;
  request.Argv.push_back(path);
  for (const std::u16string& token : SplitShellParams(OrEmpty(params))) {
    if (!FileNameFromUtf16(token, text)) {
      OutputDebugStringW(u"ShellExecuteW: a parameter is no valid text, nothing started");
      return SE_ERR_NOASSOC;
    }
    request.Argv.push_back(text);
  }
  if (!where.empty()) {
    ResolvedPath resolved;
    DWORD error = 0;
    struct stat st;
    if (!ResolveWinPath(where, resolved, error) || resolved.State != PathState::Exists ||
        stat(resolved.Path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return SE_ERR_PNF;
    request.Folder = resolved.Path;
  }
  target.File = RealFile(path);
  request.Program = target.File;
  // Held open from here: the file judged, asked about and started is this one. A path (no read)
  // descriptor, so that a program that may be run but not read still starts; File is the end
  // of its links already, so a link found there now is no file that was judged.
  const int fd = open(target.File.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return SE_ERR_FNF;
  request.Opened = std::make_shared<const TOpenedFile>(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return SE_ERR_FNF;
  target.Request = std::move(request);
  target.StartsProgram = true;
  target.ProgramNames = ProgramNamesOf(path);
  return 0;
}

std::intptr_t LaunchShellTarget(const TShellTarget& target) {
  return Started(Launch(target.Request));
}

std::intptr_t ShellExecuteW(HWND, const char16_t* verb, const char16_t* file,
                            const char16_t* params, const char16_t* folder, int) {
  TShellTarget target;
  if (const std::intptr_t error = FindShellTarget(verb, file, params, folder, target)) return error;
  return LaunchShellTarget(target);
}

}  // namespace win
