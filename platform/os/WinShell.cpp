#include "platform/os/WinShell.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Opens the file that the absolute path names with no link followed anywhere on the way, as a
// path (no read) descriptor; -1 with errno (ELOOP for a link met on the way). A link as the last
// component is opened itself, not followed.
int OpenWithoutLinks(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    errno = ENOENT;
    return -1;
  }
  open_how how = {};
  how.flags = O_PATH | O_CLOEXEC | O_NOFOLLOW;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  // Without openat2 (an older kernel, or a filter that refuses it): one component at a time,
  // each folder opened without following a link in its place.
  int at = open("/", O_PATH | O_CLOEXEC | O_DIRECTORY);
  std::string_view rest = std::string_view(path).substr(1);
  while (at >= 0) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const bool last = rest.empty();
    if (name.empty() && last) return at;
    const int next =
        openat(at, name.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW | (last ? 0 : O_DIRECTORY));
    const int error = errno;
    close(at);
    errno = error;
    if (last || next < 0) return next;
    at = next;
  }
  return -1;
}

// Whether the path, looked up again with no link followed, still names the held file: the same
// device, inode and change time (a rename, an exchange and every write move the change time).
bool PathNamesHeldFile(const std::string& path, const TOpenedFile& held) {
  const int fd = OpenWithoutLinks(path);
  if (fd < 0) return false;
  struct stat now, then;
  const bool same = fstat(fd, &now) == 0 && fstat(held.Fd, &then) == 0 &&
                    now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
                    now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
                    now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
  close(fd);
  return same;
}

// Whether the request may start: a program held open is still the file its path names.
bool StillTheFileThatWasChecked(const TLaunchRequest& request) {
  if (!request.Opened || request.Opened->Fd < 0) return true;
  if (PathNamesHeldFile(request.Program, *request.Opened)) return true;
  OutputDebugStringW(
      u"ShellExecuteW: the program's path no longer names the file that was checked, nothing "
      u"started");
  return false;
}

std::intptr_t SpawnProcess(const TLaunchRequest& request) {
  if (request.Argv.empty()) return SE_ERR_NOASSOC;
  // posix_spawnp and a relative name would look in the working folder, where a show may have
  // put a program of the same name.
  const std::string& program = request.Program.empty() ? request.Argv[0] : request.Program;
  if (program.empty() || program[0] != '/') return SE_ERR_NOASSOC;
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
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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
  // Started by its path, so that a script's interpreter gets that path ($0) and the process is
  // named after the program. The kernel looks the path up once more as it starts it: the check
  // comes last, so that nothing but that lookup follows it.
  const bool checked = StillTheFileThatWasChecked(request);
  pid_t pid = 0;
  const int rc =
      checked ? posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ) : 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (!checked) return SE_ERR_ACCESSDENIED;
  if (rc != 0) return SE_ERR_NOASSOC;
  std::lock_guard guard(ChildrenLock);
  Children.push_back(pid);
  return ShellExecuteStarted;
}

std::intptr_t Launch(const TLaunchRequest& request) {
  TLauncher launcher;
  {
    std::lock_guard guard(LauncherLock);
    launcher = Installed;
  }
  if (!launcher) return SpawnProcess(request);
  if (!StillTheFileThatWasChecked(request)) return SE_ERR_ACCESSDENIED;
  return launcher(request) ? ShellExecuteStarted : SE_ERR_NOASSOC;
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

std::string LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The names a program is known by: as found, with "." and ".." steps taken, and the file its
// links lead to (real).
std::vector<std::string> ProgramNamesOf(const std::string& path, const std::string& real) {
  std::vector<std::string> names;
  const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  names.push_back(LastComponent(normal.string()));
  std::string name = LastComponent(real);
  if (name != names.front()) names.push_back(std::move(name));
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
    if (target.StartsProgram) target.ProgramNames = ProgramNamesOf(path, target.File);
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
  // Held open from here: the file judged and asked about is this one, and only this one starts.
  // File is the end of its links already: a link met anywhere on its way now (a folder
  // exchanged with one) would lead to a file the question does not name, so none is followed.
  // A path (no read) descriptor, so that a program that may be run but not read still starts.
  const int fd = OpenWithoutLinks(target.File);
  if (fd < 0) return SE_ERR_FNF;
  request.Opened = std::make_shared<const TOpenedFile>(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return SE_ERR_FNF;
  target.Request = std::move(request);
  target.StartsProgram = true;
  target.ProgramNames = ProgramNamesOf(path, target.File);
  return 0;
}

std::intptr_t LaunchShellTarget(const TShellTarget& target) {
  return Launch(target.Request);
}

std::intptr_t ShellExecuteW(HWND, const char16_t* verb, const char16_t* file,
                            const char16_t* params, const char16_t* folder, int) {
  TShellTarget target;
  if (const std::intptr_t error = FindShellTarget(verb, file, params, folder, target)) return error;
  return LaunchShellTarget(target);
}

}  // namespace win
