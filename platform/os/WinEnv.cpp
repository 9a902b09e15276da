/*
 * Answers the Windows questions about environment, command line and shell folders from the Linux
 * process state. Variable lookups, whether direct or inside an expanded string, go through
 * LookupVariable, which computes the folder variables and takes other names from the process
 * environment. The folder functions work on Linux paths, with an empty string for "no folder", and
 * the results are turned into Windows form just before they reach the caller. Shell item lists are
 * plain path strings here, allocated and freed through one shared allocator.
 */
#include "platform/os/WinEnv.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/os/WinError.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinNls.h"
#include "platform/os/WinPath.h"

extern char** environ;

namespace win {

namespace {

// Folds only ASCII letters; other characters must match exactly. The cast to unsigned char keeps
// bytes from 0x80 up from turning negative in the comparison.
bool SameAsciiNoCase(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != static_cast<unsigned char>(y)) return false;
  }
  return true;
}

// A relative value counts as unset, so callers fall back to their default instead of depending on
// the current folder.
std::string AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? std::string(v) : std::string();
}

// HOME comes first, then the password database entry of the effective user; empty when neither
// gives an absolute path.
std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir &&
      pw.pw_dir[0] == '/')
    return pw.pw_dir;
  return std::string();
}

// Makes sure a folder is ours alone: created 0700 when missing; refused when it is a link,
// belongs to someone else or others could have put entries into it.
bool EnsurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // Mode 0775 has a write bit in 022 and is refused, since tightening it now would not remove
  // entries already there. Mode 0755 passes and is narrowed to 0700 by the next step.
  if (st.st_mode & 022) return false;
  if ((st.st_mode & 077) && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

// Creates the missing folders of a path (mode 0700); true when it is a folder afterwards.
bool MakeFolders(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string::size_type slash = path.rfind('/');
  // Parents come first: for /a/b/c with only /a present, the recursion creates /a/b before /a/b/c.
  // The test for slash > 0 ends it below the root.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::u16string ValueToWin(const std::string& value) {
  // An absolute Linux path enters the system in Z: form; a list of paths (":") stays as it is.
  if (!value.empty() && value[0] == '/' && value.find(':') == std::string::npos)
    return UnixPathToWin(value);
  return FileNameToUtf16(value);
}

// The folder names are matched before the environment is read, so a TEMP or APPDATA set in the
// process has no effect here. Asking for TEMP or TMP also creates the private folder if it is
// missing.
std::optional<std::u16string> LookupVariable(std::u16string_view name) {
  auto folder = [](const std::string& unix) -> std::optional<std::u16string> {
    if (unix.empty()) return std::nullopt;
    return UnixPathToWin(unix);
  };
  if (SameAsciiNoCase(name, "TEMP") || SameAsciiNoCase(name, "TMP"))
    return folder(PrivateTempFolderUnix());
  if (SameAsciiNoCase(name, "APPDATA")) return folder(RoamingDataFolderUnix());
  if (SameAsciiNoCase(name, "LOCALAPPDATA")) return folder(LocalDataFolderUnix());
  if (SameAsciiNoCase(name, "PROGRAMDATA")) return folder(CommonDataFolderUnix());
  // Reported as not set even when the process environment holds such a variable.
  if (SameAsciiNoCase(name, "SYSTEMROOT") || SameAsciiNoCase(name, "WINDIR")) return std::nullopt;
  std::string bytes;
  if (!FileNameFromUtf16(name, bytes) || bytes.find('=') != std::string::npos) return std::nullopt;
  // An exact match wins over one that differs in case, so with both Path and PATH set each
  // spelling finds its own value.
  if (const char* v = std::getenv(bytes.c_str())) return ValueToWin(v);
  // Windows names are case-insensitive; take the first variable that matches so.
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq && SameAsciiNoCase(name, std::string_view(*e, static_cast<std::size_t>(eq - *e))))
      return ValueToWin(eq + 1);
  }
  return std::nullopt;
}

// A single static object serves all callers, so the reference count is a constant 1 and Release
// never destroys it.
class ShellMalloc : public IMalloc {
 public:
  DWORD AddRef() override { return 1; }
  DWORD Release() override { return 1; }
  // A size of 0 still asks for one byte, so a null result means failure and nothing else.
  void* Alloc(std::size_t size) override { return std::malloc(size ? size : 1); }
  void* Realloc(void* p, std::size_t size) override { return std::realloc(p, size ? size : 1); }
  void Free(void* p) override { std::free(p); }
};

ShellMalloc TheShellMalloc;

// An item list in this layer is a zero-terminated UTF-16 path behind another pointer type, as
// SHGetSpecialFolderLocation builds it.
const char16_t* IdListPath(LPCITEMIDLIST idList) {
  return reinterpret_cast<const char16_t*>(idList);
}

}  // namespace

DWORD ExpandEnvironmentStringsW(const char16_t* src, char16_t* dst, DWORD size) {
  if (!src) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view s(src, WStrLen(src));
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != u'%') {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t close = s.find(u'%', i + 1);
    if (close == std::u16string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    std::optional<std::u16string> value;
    // An empty name, as in "%%", is not looked up; it takes the unknown branch.
    if (close > i + 1) value = LookupVariable(s.substr(i + 1, close - i - 1));
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // Unknown: the text stays; the closing sign may open the next reference.
      out.append(s.substr(i, close - i));
      // With A unknown and B set to x, "%A%B%" first copies "%A", then reads "%B%" from the second
      // sign and gives "%Ax".
      i = close;
    }
  }
  // The count includes the terminator in both cases; when the buffer is missing or too small
  // nothing is written, and the caller can allocate that many units and call again.
  if (!dst || out.size() + 1 > size) return static_cast<DWORD>(out.size() + 1);
  out.copy(dst, out.size());
  dst[out.size()] = 0;
  return static_cast<DWORD>(out.size() + 1);
}

DWORD GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, DWORD size) {
  std::optional<std::u16string> value;
  if (name && *name) value = LookupVariable(std::u16string_view(name, WStrLen(name)));
  // Only a missing variable is an error; one set to an empty value goes on to the copy.
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyToBuffer(*value, buffer, size);
}

// For user 1000 without TMPDIR the first choice is /tmp/kyv-1000. If that folder cannot be made
// private, kyv/tmp under the user's cache folder is tried, and an empty string means both failed.
// The checks run again on each call.
std::string PrivateTempFolderUnix() {
  std::string name = "kyv-" + std::to_string(geteuid());
  std::string base = AbsoluteEnv("TMPDIR");
  if (base.empty()) base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string path = (base == "/" ? "" : base) + "/" + name;
  if (EnsurePrivateFolder(path)) return path;
  std::string cache = AbsoluteEnv("XDG_CACHE_HOME");
  if (cache.empty()) {
    std::string home = HomeFolder();
    if (home.empty()) return std::string();
    cache = home + "/.cache";
  }
  std::string kyv = cache + "/kyv";
  // The cache folder is shared with other programs and only has to exist; kyv and the tmp folder
  // inside it must both pass the private check.
  if (!MakeFolders(cache) || !EnsurePrivateFolder(kyv)) return std::string();
  path = kyv + "/tmp";
  return EnsurePrivateFolder(path) ? path : std::string();
}

std::u16string PrivateTempFolder() {
  std::string path = PrivateTempFolderUnix();
  return path.empty() ? std::u16string() : UnixPathToWin(path);
}

std::string RoamingDataFolderUnix() {
  std::string v = AbsoluteEnv("XDG_CONFIG_HOME");
  if (!v.empty()) return v;
  std::string home = HomeFolder();
  return home.empty() ? home : home + "/.config";
}

std::string LocalDataFolderUnix() {
  std::string v = AbsoluteEnv("XDG_DATA_HOME");
  if (!v.empty()) return v;
  std::string home = HomeFolder();
  return home.empty() ? home : home + "/.local/share";
}

std::string CommonDataFolderUnix() {
  return "/usr/share";
}

const char16_t* GetCommandLineW() {
  // Built once and kept for the life of the process, so the returned pointer stays valid.
  static const std::u16string line = [] {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::u16string text;
    std::size_t i = 0;
    while (i < all.size()) {
      std::size_t end = all.find('\0', i);
      if (end == std::string::npos) end = all.size();
      std::string arg = all.substr(i, end - i);
      i = end + 1;
      std::u16string w;
      struct stat st;
      // Only an argument that names an existing entry becomes a Windows path; an option such as /s
      // stays as typed unless a file of that name exists.
      if (!arg.empty() && arg[0] == '/' && lstat(arg.c_str(), &st) == 0)
        w = UnixPathToWin(arg);
      else
        w = FileNameToUtf16(arg);
      // An empty argument needs quotes too, or it would vanish between the separating spaces.
      bool quote = w.empty();
      for (char16_t c : w) quote = quote || c <= u' ';
      if (!text.empty()) text.push_back(u' ');
      if (quote) text.push_back(u'"');
      text += w;
      if (quote) text.push_back(u'"');
    }
    return text;
  }();
  return line.c_str();
}

HRESULT SHGetMalloc(IMalloc** malloc) {
  if (!malloc) return E_INVALIDARG;
  *malloc = &TheShellMalloc;
  return S_OK;
}

HRESULT SHGetSpecialFolderLocation(void*, int csidl, LPITEMIDLIST* idList) {
  if (!idList) return E_INVALIDARG;
  *idList = nullptr;
  std::string folder;
  switch (csidl) {
    case CSIDL_APPDATA:
      folder = RoamingDataFolderUnix();
      break;
    case CSIDL_LOCAL_APPDATA:
      folder = LocalDataFolderUnix();
      break;
    case CSIDL_COMMON_APPDATA:
      folder = CommonDataFolderUnix();
      break;
    default:
      return E_INVALIDARG;
  }
  if (folder.empty()) return E_FAIL;
  std::u16string path = UnixPathToWin(folder);
  // Two bytes per UTF-16 unit, terminator included. The caller owns the block and frees it with
  // ILFree or the allocator from SHGetMalloc.
  auto* block = static_cast<char16_t*>(TheShellMalloc.Alloc((path.size() + 1) * 2));
  if (!block) return E_OUTOFMEMORY;
  path.copy(block, path.size());
  block[path.size()] = 0;
  *idList = reinterpret_cast<LPITEMIDLIST>(block);
  return S_OK;
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST idList, char16_t* path) {
  if (!idList || !path) return FALSE;
  std::u16string_view p(IdListPath(idList), WStrLen(IdListPath(idList)));
  // The caller's buffer is taken to hold MAX_PATH units, so the longest path that fits is one
  // shorter, leaving room for the terminator.
  if (p.size() >= MAX_PATH) {
    path[0] = 0;
    return FALSE;
  }
  p.copy(path, p.size());
  path[p.size()] = 0;
  return TRUE;
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST idList, char* path) {
  if (!idList || !path) return FALSE;
  const char16_t* p = IdListPath(idList);
  int n = WideCharToMultiByte(CP_ACP, 0, p, static_cast<int>(WStrLen(p)), path,
                              static_cast<int>(MAX_PATH) - 1, nullptr, nullptr);
  // Zero bytes is also the correct result for an empty path, so only a non-empty one counts as
  // failed.
  if (n <= 0 && WStrLen(p) > 0) {
    path[0] = 0;
    return FALSE;
  }
  path[n] = 0;
  return TRUE;
}

void ILFree(LPITEMIDLIST idList) {
  TheShellMalloc.Free(idList);
}

// Keeps only the absolute entries, in order: "bin:/usr/bin::/opt" becomes "/usr/bin:/opt". An
// empty entry would mean the current folder, so it is dropped as well. If nothing remains, the
// system's default search path is used.
std::string AbsoluteSearchPath(std::string_view path) {
  std::string kept;
  for (;;) {
    const std::size_t colon = path.find(':');
    const std::string_view entry = path.substr(0, colon);
    if (!entry.empty() && entry[0] == '/') {
      if (!kept.empty()) kept += ':';
      kept += entry;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  if (!kept.empty()) return kept;
  const std::size_t size = confstr(_CS_PATH, nullptr, 0);
  std::string fallback(size, '\0');
  if (size == 0 || confstr(_CS_PATH, fallback.data(), size) != size) return "/bin:/usr/bin";
  // confstr counts the terminating zero, which must not stay inside the string.
  fallback.resize(size - 1);
  return fallback;
}

// Call it before other threads start, because setenv may change the environment while they read
// it. An unset PATH stays unset.
void KeepAbsoluteSearchPath() {
  const char* path = std::getenv("PATH");
  if (!path) return;
  const std::string kept = AbsoluteSearchPath(path);
  if (kept != path) setenv("PATH", kept.c_str(), 1);
}

}  // namespace win
