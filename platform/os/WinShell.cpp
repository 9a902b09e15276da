#include "platform/os/WinShell.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/os/WinDebug.h"
#include "platform/os/WinError.h"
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
// component is opened itself, not followed. Allocates nothing and calls only what may be called
// in a child between fork and exec.
int OpenWithoutLinks(const char* path) {
  if (path[0] != '/') {
    errno = ENOENT;
    return -1;
  }
  open_how how = {};
  how.flags = O_PATH | O_CLOEXEC | O_NOFOLLOW;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  // Without openat2 (an older kernel, or a filter that refuses it): one component at a time,
  // each folder opened without following a link in its place.
  char name[PATH_MAX];
  const char* rest = path + 1;
  int at = open("/", O_PATH | O_CLOEXEC | O_DIRECTORY);
  while (at >= 0) {
    std::size_t length = 0;
    while (rest[length] != '\0' && rest[length] != '/') ++length;
    if (length >= sizeof name) {
      close(at);
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(name, rest, length);
    name[length] = '\0';
    rest += length;
    while (*rest == '/') ++rest;
    const bool last = *rest == '\0';
    if (length == 0 && last) return at;
    const int next = openat(at, name, O_PATH | O_CLOEXEC | O_NOFOLLOW | (last ? 0 : O_DIRECTORY));
    const int error = errno;
    close(at);
    errno = error;
    if (last || next < 0) return next;
    at = next;
  }
  return -1;
}

// Whether the path, looked up again with no link followed, still names the file of `held`: the
// same device, inode and change time (a rename, an exchange and every write move the change
// time). Allocates nothing, as OpenWithoutLinks.
bool PathNamesFile(const char* path, const struct stat& held) {
  const int fd = OpenWithoutLinks(path);
  if (fd < 0) return false;
  struct stat now;
  const bool same = fstat(fd, &now) == 0 && now.st_dev == held.st_dev &&
                    now.st_ino == held.st_ino && now.st_ctim.tv_sec == held.st_ctim.tv_sec &&
                    now.st_ctim.tv_nsec == held.st_ctim.tv_nsec;
  close(fd);
  return same;
}

void LogNotTheCheckedFile() {
  OutputDebugStringW(
      u"ShellExecuteW: the program's path no longer names the file that was checked, nothing "
      u"started");
}

// Whether the request may start: a program held open is still the file its path names.
bool StillTheFileThatWasChecked(const TLaunchRequest& request) {
  if (!request.Opened || request.Opened->Fd < 0) return true;
  struct stat held;
  if (fstat(request.Opened->Fd, &held) == 0 && PathNamesFile(request.Program.c_str(), held))
    return true;
  LogNotTheCheckedFile();
  return false;
}

// Why a child made by StartHeldProgram did not become the program.
enum class TChildFailure : int { None, Setup, NotTheCheckedFile, Exec };
struct TChildReport {
  TChildFailure Failure = TChildFailure::None;
  int Error = 0;
};

// Whether a program started from a descriptor (execveat with an empty path) is named after its
// file, as by its path, rather than after the descriptor's number: newer kernels name it by the
// file. Asked once, by starting `true` from a descriptor and reading the name of the ended
// process before it is reaped.
bool DescriptorStartKeepsTheName() {
  static const bool keeps = [] {
    std::string program;
    for (const char* candidate : {"/usr/bin/true", "/bin/true"})
      if (access(candidate, X_OK) == 0) {
        program = candidate;
        break;
      }
    if (program.empty()) return false;
    const int fd = open(program.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    char name[] = "true";
    char* const argv[] = {name, nullptr};
    char* const env[] = {nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      syscall(SYS_execveat, fd, "", argv, env, AT_EMPTY_PATH);
      _exit(127);
    }
    close(fd);
    if (pid < 0) return false;
    siginfo_t info = {};
    while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    char comm[32] = {};
    const int commFd = open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY);
    const ssize_t n = commFd >= 0 ? read(commFd, comm, sizeof comm - 1) : -1;
    if (commFd >= 0) close(commFd);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return info.si_code == CLD_EXITED && info.si_status == 0 && n > 0 &&
           std::string_view(comm, static_cast<std::size_t>(n)) == "true\n";
  }();
  return keeps;
}

// Starts a program held open, as posix_spawn would with the settings of SpawnProcess, from a
// child of our own, so that only the file that was checked starts, under its own name:
// - a program file starts from the descriptor itself where the kernel then names the process
//   after the file: nothing is looked up again;
// - otherwise (a script, whose interpreter must get a path it can open as $0; or an older
//   kernel) by its path, after a last check, made in the child right before execve, that the
//   path looked up with no link followed still names the held file. Only the kernel's own
//   lookup in execve, and a script interpreter's open of its $0, follow that check.
// Between fork and execve the child calls only what may be called there; what went wrong comes
// back through a pipe that closes with a successful execve.
std::intptr_t StartHeldProgram(const TLaunchRequest& request, char* const argv[]) {
  struct stat held;
  const int heldFd = request.Opened->Fd;
  if (fstat(heldFd, &held) != 0) return SE_ERR_FNF;
  const bool fromDescriptor = DescriptorStartKeepsTheName();
  const char* program = request.Program.c_str();
  const char* folder = request.Folder.empty() ? nullptr : request.Folder.c_str();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    SetLastErrorFromErrno();
    return SE_ERR_NOASSOC;
  }
  // No handler of ours may run in the child: every signal is held from before the fork until
  // the child has put each back to its default.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    TChildReport failure{TChildFailure::Setup, 0};
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &fallback, nullptr);
    const int input = open("/dev/null", O_RDONLY);
    if (setsid() >= 0 && input >= 0 && (input == 0 || dup2(input, 0) == 0) &&
        (!folder || chdir(folder) == 0)) {
      // The started program inherits no descriptor of ours (the held one and the report's end
      // included): every one from 3 on closes as it starts.
      if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < report[1]; ++fd)
          if (fd != heldFd) close(fd);
        closefrom(std::max(report[1], heldFd) + 1);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      failure = {TChildFailure::Exec, ENOENT};
      // A script fails here with ENOENT: its interpreter could not open a descriptor that
      // closes as it starts.
      if (fromDescriptor) {
        syscall(SYS_execveat, heldFd, "", argv, environ, AT_EMPTY_PATH);
        failure.Error = errno;
      }
      if (failure.Error == ENOENT) {
        if (PathNamesFile(program, held)) {
          execve(program, argv, environ);
          failure.Error = errno;
        } else {
          failure = {TChildFailure::NotTheCheckedFile, errno};
        }
      }
    } else {
      failure.Error = errno;
    }
    [[maybe_unused]] const ssize_t written = write(report[1], &failure, sizeof failure);
    _exit(127);
  }
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    SetLastError(ErrorFromErrno(forkError));
    return SE_ERR_NOASSOC;
  }
  TChildReport failure;
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (failure.Failure == TChildFailure::NotTheCheckedFile) {
      LogNotTheCheckedFile();
      SetLastError(ERROR_ACCESS_DENIED);
      return SE_ERR_ACCESSDENIED;
    }
    SetLastError(ErrorFromErrno(failure.Error));
    return SE_ERR_NOASSOC;
  }
  std::lock_guard guard(ChildrenLock);
  Children.push_back(pid);
  return ShellExecuteStarted;
}

std::intptr_t SpawnProcess(const TLaunchRequest& request) {
  // posix_spawnp and a relative name would look in the working folder, where a show may have
  // put a program of the same name.
  const std::string& program =
      request.Program.empty() && !request.Argv.empty() ? request.Argv[0] : request.Program;
  if (request.Argv.empty() || program.empty() || program[0] != '/') {
    SetLastError(ERROR_BAD_PATHNAME);
    return SE_ERR_NOASSOC;
  }
  ReapChildren();
  std::vector<char*> argv;
  for (const std::string& a : request.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Started by its path, so that a script's interpreter gets that path ($0) and the process is
  // named after the program.
  if (request.Opened && request.Opened->Fd >= 0) return StartHeldProgram(request, argv.data());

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
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(ErrorFromErrno(rc));
    return SE_ERR_NOASSOC;
  }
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
  if (!StillTheFileThatWasChecked(request)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return SE_ERR_ACCESSDENIED;
  }
  if (launcher(request)) return ShellExecuteStarted;
  SetLastError(ERROR_INVALID_FUNCTION);
  return SE_ERR_NOASSOC;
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

// Whether the file held open (a path descriptor) is a program file by its first bytes, which the
// kernel starts with the argument vector as given, its name (argv[0]) included. Anything else
// that may be started (a script by its "#!" line, a file of a format registered with the kernel)
// is handed to its interpreter by the path it starts by, which the interpreter makes its name. A
// file that cannot be read here keeps the name: only a program file could start unread.
bool IsProgramFile(int pathFd) {
  const int fd = open(("/proc/self/fd/" + std::to_string(pathFd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  constexpr char ElfMagic[] = {'\x7F', 'E', 'L', 'F'};
  char head[sizeof ElfMagic] = {};
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, ElfMagic, sizeof head) == 0;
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
  const int fd = OpenWithoutLinks(target.File.c_str());
  if (fd < 0) return SE_ERR_FNF;
  request.Opened = std::make_shared<const TOpenedFile>(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return SE_ERR_FNF;
  if (!IsProgramFile(fd)) request.Argv[0] = target.File;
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
