#include "core/os/kvFileUtils.h"

#include <utility>
#include <vector>

#include "core/os/winFileAPI.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxCodePointKind.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinEnv.h"
#include "platform/os/WinError.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinNls.h"
#include "platform/os/WinPath.h"

namespace kyv {

bool EnvCodePageWorkaround = false;

namespace {

// Switches the process error mode to SEM_FAILCRITICALERRORS for the life of the object.
class TCriticalErrorsOff {
 public:
  TCriticalErrorsOff() : FOld(win::SetErrorMode(win::SEM_FAILCRITICALERRORS)) {}
  ~TCriticalErrorsOff() { win::SetErrorMode(FOld); }
  TCriticalErrorsOff(const TCriticalErrorsOff&) = delete;
  TCriticalErrorsOff& operator=(const TCriticalErrorsOff&) = delete;

 private:
  win::UINT FOld;
};

win::DWORD QuietAttributes(const std::u16string& path) {
  TCriticalErrorsOff guard;
  return FileAPI().GetFileAttributes(path);
}

bool HasAttribute(win::DWORD attributes, win::DWORD bit) {
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & bit) != 0;
}

// Removes a symbolic link itself (folder links with RemoveDirectory, file links with DeleteFile).
bool RemoveLink(const std::u16string& path, win::DWORD attributes) {
  return (attributes & win::FILE_ATTRIBUTE_DIRECTORY) ? FileAPI().RemoveDirectory(path)
                                                      : FileAPI().DeleteFile(path);
}

bool DeleteTree(const std::u16string& folder, win::DWORD attributes) {
  if (attributes == win::INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & win::FILE_ATTRIBUTE_REPARSE_POINT) return RemoveLink(folder, attributes);
  // A folder without write permission keeps its entries on Linux: it loses the read-only
  // attribute before its entries go, not after.
  if ((attributes & win::FILE_ATTRIBUTE_READONLY) &&
      !FileAPI().SetFileAttributes(folder, win::FILE_ATTRIBUTE_DIRECTORY))
    return false;

  bool ok = true;
  win::WIN32_FIND_DATAW data;
  win::HANDLE find = FileAPI().FindFirstFile(folder + u"\\*.*", data);
  if (find != win::INVALID_HANDLE_VALUE) {
    do {
      std::size_t len = 0;
      while (len < win::MAX_PATH && data.cFileName[len]) ++len;
      std::u16string name(data.cFileName, len);
      if (name == u"." || name == u"..") continue;
      std::u16string child = folder + u"\\" + name;
      win::DWORD a = data.dwFileAttributes;
      if (a & win::FILE_ATTRIBUTE_REPARSE_POINT) {
        ok = RemoveLink(child, a);
      } else if (a & win::FILE_ATTRIBUTE_DIRECTORY) {
        ok = DeleteTree(child, a);
      } else {
        if (a & win::FILE_ATTRIBUTE_READONLY)
          FileAPI().SetFileAttributes(child, win::FILE_ATTRIBUTE_NORMAL);
        ok = FileAPI().DeleteFile(child);
      }
    } while (ok && FileAPI().FindNextFile(find, data));
    FileAPI().FindClose(find);
  }
  if (!ok) return false;
  return FileAPI().RemoveDirectory(folder);
}

bool DebuggerPresent() {
  // The platform is NT 10 throughout, so only the run-time look-up decides.
  win::HMODULE kernel = win::LoadLibraryW(u"kernel32.dll");
  if (!kernel) return false;
  auto isDebuggerPresent =
      reinterpret_cast<win::BOOL (*)()>(win::GetProcAddress(kernel, "IsDebuggerPresent"));
  bool present = isDebuggerPresent && isDebuggerPresent();
  win::FreeLibrary(kernel);
  return present;
}

bool AppDataNeedsRoundTrip() {
  bool saved = EnvCodePageWorkaround;
  EnvCodePageWorkaround = false;
  bool needed = false;
  if (!FolderExists(ExpandEnvStrings(u"%APPDATA%"))) {
    EnvCodePageWorkaround = true;
    needed = FolderExists(ExpandEnvStrings(u"%APPDATA%"));
  }
  EnvCodePageWorkaround = saved;
  return needed;
}

std::string PathMessage(const std::u16string& path) {
  return UTF16ToUTF8(path);
}

}  // namespace

void kvFileUtilsInitialization() {
  EnvCodePageWorkaround = DebuggerPresent() && AppDataNeedsRoundTrip();
}

TSystemErrorCode LastSystemErrorCode() {
  return TSystemErrorCode{win::GetLastError()};
}

EFileError::EFileError(TSystemErrorCode code)
    : Exception(SystemErrorText(code.Code)), ErrorCode(code.Code) {}

// ---------------------------------------------------------------------------------------------
// Handles

win::HANDLE OpenFileHandle(const std::u16string& path, win::DWORD access, std::uint8_t shareMode,
                           std::uint8_t creationDisposition, win::SECURITY_ATTRIBUTES* security) {
  win::HANDLE h = win::INVALID_HANDLE_VALUE;
  try {
    h = FileAPI().CreateFile(path, access, shareMode, security, creationDisposition,
                             win::FILE_ATTRIBUTE_NORMAL, nullptr);
  } catch (...) {
    throw EFileOpenError(PathMessage(path));
  }
  if (h == nullptr || h == win::INVALID_HANDLE_VALUE) throw EFileOpenError(PathMessage(path));
  return h;
}

std::int64_t SeekFileHandle(win::HANDLE handle, std::int64_t offset, std::uint32_t origin) {
  std::int64_t pos = TFileAPI::SetFilePointer(handle, offset, origin);
  if (pos == -1) throw EFileSeekError(LastSystemErrorCode());
  return pos;
}

std::int64_t GetFileHandleSize(win::HANDLE handle) {
  std::int64_t size = FileAPI().GetFileSize(handle);
  if (size == -1) throw EFileError(LastSystemErrorCode());
  return size;
}

void SetFileHandleSize(win::HANDLE handle, std::int64_t size) {
  std::int64_t pos = TFileAPI::SetFilePointer(handle, 0, win::FILE_CURRENT);
  if (pos == -1 || TFileAPI::SetFilePointer(handle, size, win::FILE_BEGIN) == -1 ||
      !TFileAPI::SetEndOfFile(handle) ||
      TFileAPI::SetFilePointer(handle, pos, win::FILE_BEGIN) == -1)
    throw EFileAccessError(LastSystemErrorCode());
}

std::int64_t SetFileHandleSizePos(win::HANDLE handle, std::int64_t size, std::int64_t position) {
  if (TFileAPI::SetFilePointer(handle, size, win::FILE_BEGIN) == -1 ||
      !TFileAPI::SetEndOfFile(handle) ||
      TFileAPI::SetFilePointer(handle, position, win::FILE_BEGIN) == -1)
    throw EFileAccessError(LastSystemErrorCode());
  return position;
}

std::int32_t ReadFileHandle(win::HANDLE handle, void* buffer, std::int32_t start,
                            std::int32_t count) {
  if (count <= 0) return 0;
  if (start < 0 || !buffer) throw EFileReadError(TSystemErrorCode{win::ERROR_INVALID_PARAMETER});
  win::DWORD done = 0;
  if (!TFileAPI::ReadFile(handle, static_cast<std::uint8_t*>(buffer) + start,
                          static_cast<win::DWORD>(count), done, nullptr))
    throw EFileReadError(LastSystemErrorCode());
  return static_cast<std::int32_t>(done);
}

std::int32_t WriteFileHandle(win::HANDLE handle, const void* buffer, std::int32_t start,
                             std::int32_t count) {
  if (count <= 0) return 0;
  if (start < 0 || !buffer) throw EFileWriteError(TSystemErrorCode{win::ERROR_INVALID_PARAMETER});
  win::DWORD done = 0;
  if (!TFileAPI::WriteFile(handle, static_cast<const std::uint8_t*>(buffer) + start,
                           static_cast<win::DWORD>(count), done, nullptr))
    throw EFileWriteError(LastSystemErrorCode());
  return static_cast<std::int32_t>(done);
}

void CloseFileHandle(win::HANDLE handle) {
  if (!FileAPI().CloseHandle(handle)) throw EFileAccessError(LastSystemErrorCode());
}

void DeleteFileForced(const std::u16string& path) {
  if (FileAPI().DeleteFile(path)) return;
  if (!RegularFileExists(path)) return;
  win::DWORD old = FileAPI().GetFileAttributes(path);
  if (FileAPI().SetFileAttributes(path, win::FILE_ATTRIBUTE_NORMAL) && FileAPI().DeleteFile(path))
    return;
  win::DWORD code = win::GetLastError();
  FileAPI().SetFileAttributes(path, old);
  throw EFileAccessError(std::to_string(code) + " " + PathMessage(path));
}

// ---------------------------------------------------------------------------------------------
// Paths and folders

std::u16string AddPathDelimiter(const std::u16string& path) {
  if (!path.empty() && path.back() == u'\\') return path;
  return path + u"\\";
}

std::u16string RemovePathDelimiter(const std::u16string& path) {
  if (!path.empty() && path.back() == u'\\') return path.substr(0, path.size() - 1);
  return path;
}

std::u16string GetCurrentFolder(bool withDelimiter) {
  std::u16string path;
  FileAPI().GetCurrentDirectory(path);
  return withDelimiter ? AddPathDelimiter(path) : RemovePathDelimiter(path);
}

bool SetCurrentFolder(const std::u16string& path) {
  return FileAPI().SetCurrentDirectory(path);
}

std::int32_t PathRootLength(const std::u16string& path) {
  const std::size_t n = path.size();
  if (n >= 2 && path[1] == u':') {
    char16_t c = path[0];
    return ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) ? 2 : 0;
  }
  if (n >= 5 && path[0] == u'\\' && path[1] == u'\\') {
    std::size_t serverEnd = path.find(u'\\', 2);
    if (serverEnd == std::u16string::npos || serverEnd == 2) return 0;
    std::size_t shareStart = serverEnd + 1;
    if (shareStart >= n || path[shareStart] == u'\\') return 0;
    std::size_t shareEnd = path.find(u'\\', shareStart);
    return static_cast<std::int32_t>(shareEnd == std::u16string::npos ? n : shareEnd);
  }
  return 0;
}

std::u16string PathRoot(const std::u16string& path) {
  return path.substr(0, static_cast<std::size_t>(PathRootLength(path)));
}

std::u16string FileFolderPart(const std::u16string& path, bool withDelimiter) {
  if (path.size() < 2) return std::u16string();
  std::size_t slash = path.rfind(u'\\', path.size() - 2);
  if (slash == std::u16string::npos) return std::u16string();
  return path.substr(0, withDelimiter ? slash + 1 : slash);
}

std::u16string FileNamePart(const std::u16string& path) {
  std::u16string p = RemovePathDelimiter(path);
  std::size_t slash = p.rfind(u'\\');
  return slash == std::u16string::npos ? p : p.substr(slash + 1);
}

std::int32_t FileExtPosition(const std::u16string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char16_t c = path[i - 1];
    if (c == u'\\') break;
    if (c == u'.') return static_cast<std::int32_t>(i);
  }
  return static_cast<std::int32_t>(path.size()) + 1;
}

std::u16string FileExtPart(const std::u16string& path) {
  std::size_t pos = static_cast<std::size_t>(FileExtPosition(path));
  if (pos >= path.size()) return std::u16string();  // no dot, or the dot is the last character
  return path.substr(pos - 1);
}

std::u16string ReplaceFileExt(const std::u16string& path, const std::u16string& newExt) {
  std::u16string result = path.substr(0, static_cast<std::size_t>(FileExtPosition(path)) - 1);
  if (!newExt.empty() && newExt[0] != u'.') result.push_back(u'.');
  return result + newExt;
}

bool FolderExists(const std::u16string& path) {
  return HasAttribute(QuietAttributes(path), win::FILE_ATTRIBUTE_DIRECTORY);
}

bool RegularFileExists(const std::u16string& path) {
  win::DWORD a = QuietAttributes(path);
  return a != win::INVALID_FILE_ATTRIBUTES && !(a & win::FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateFolderPath(const std::u16string& path) {
  if (path.empty()) return false;
  if (FolderExists(path)) return true;
  // The chain of missing folders, innermost first; created from the outermost on. (The same
  // order a recursive walk takes, without recursion as deep as the path is long.)
  std::vector<std::u16string> chain{RemovePathDelimiter(path)};
  for (;;) {
    std::u16string parent = FileFolderPart(chain.back(), false);
    if (parent.empty()) return false;
    if (FolderExists(parent)) break;
    chain.push_back(std::move(parent));
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (!FileAPI().CreateDirectory(*it, nullptr)) return false;
  return true;
}

bool DeleteFolderTree(const std::u16string& path) {
  if (path.empty()) return false;
  std::u16string folder = RemovePathDelimiter(path);
  return DeleteTree(folder, FileAPI().GetFileAttributes(folder));
}

std::u16string RelativePathTo(const std::u16string& baseFolder, const std::u16string& target) {
  std::u16string base = UpperCaseText(baseFolder);
  std::u16string upper = UpperCaseText(target);
  if (!base.empty() && base.back() != u'\\') base.push_back(u'\\');
  std::size_t root = static_cast<std::size_t>(PathRootLength(base));
  if (root == 0 || PathRoot(base) != PathRoot(upper)) return target;
  // 0-based index of the last backslash both share; it starts just after the root.
  std::size_t last = root;
  std::size_t n = std::min(base.size(), upper.size());
  std::size_t i = root;
  for (; i < n && base[i] == upper[i]; ++i)
    if (base[i] == u'\\') last = i;
  if (i == upper.size() && i < base.size() && base[i] == u'\\') last = i;
  std::u16string result;
  for (std::size_t k = last + 1; k < base.size(); ++k)
    if (base[k] == u'\\') result += u"..\\";
  if (last + 1 < target.size()) result += target.substr(last + 1);
  return result;
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  bool folderHas = folder.back() == u'\\';
  bool nameHas = !name.empty() && name[0] == u'\\';
  if (folderHas && nameHas) return folder + name.substr(1);
  if (!folderHas && !nameHas && !name.empty()) return folder + u"\\" + name;
  return folder + name;
}

std::u16string ReadableFileName(const std::u16string& path) {
  std::u16string name = path;
  std::string unixPath;
  win::DWORD error = 0;
  if (path.size() >= 3 &&
      (path[0] == win::UnixDriveLetter || path[0] == win::UnixDriveLetter + 32) &&
      path[1] == u':' && (path[2] == u'\\' || path[2] == u'/') &&
      win::WinPathToUnix(path, unixPath, error))
    name = win::FileNameToUtf16(unixPath);
  return ReadableText(name);
}

namespace {

// Characters that draw nothing or nothing a reader can tell from a blank, besides the controls:
// the format characters (Unicode category Cf), the default-ignorable ones (variation selectors,
// fillers, tags) and the blanks other than the plain space.
constexpr std::pair<char32_t, char32_t> InvisibleRanges[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
    {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF}};

// C0, DEL and C1 (which holds a terminal's one-byte sequence introducer), the halves of pairs
// that stand alone (bytes of a Linux name that are no UTF-8), and the invisible characters above,
// among them the line and paragraph separators and the marks that turn the direction of the text.
bool WrittenOut(char32_t c) {
  if (c < 32 || c == 127 || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c < 0xE000)) return true;
  for (const auto& [first, last] : InvisibleRanges)
    if (c >= first && c <= last) return true;
  return false;
}

// The most marks that writing stacks on one character (a Vietnamese vowel takes two, pointed
// Hebrew with cantillation up to four); more draw as one blob nobody can read.
constexpr std::size_t MaxStackedMarks = 4;

}  // namespace

std::u16string ReadableText(const std::u16string& name) {
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  // The text's code points, each with where its code units start (pairs joined, halves that
  // stand alone taken as they are).
  struct TPoint {
    char32_t Code;
    std::size_t At, Units;
    TCodePointKind Kind;
    bool Out;
  };
  std::vector<TPoint> points;
  points.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    const bool pairedHigh = c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() &&
                            name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000;
    if (pairedHigh) c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
    const TCodePointKind kind = CodePointKind(c);
    points.push_back({c, i, pairedHigh ? 2u : 1u, kind, WrittenOut(c) || kind == cpkNoGlyph});
    if (pairedHigh) ++i;
  }
  // Marks, run by run: a run drawn on a character of its own that is shown as it is stays; a
  // run with nothing to sit on (at the start, after a blank or a written-out character), a run
  // at the end that takes no room (it would sit on whatever follows the text), and a run longer
  // than marks are stacked in writing (they draw as one blob) are written out.
  const auto isMark = [](const TPoint& p) {
    return !p.Out && (p.Kind == cpkNonSpacingMark || p.Kind == cpkSpacingMark);
  };
  for (std::size_t first = 0; first < points.size();) {
    if (!isMark(points[first])) {
      ++first;
      continue;
    }
    std::size_t end = first;
    bool takesNoRoom = false;
    for (; end < points.size() && isMark(points[end]); ++end)
      takesNoRoom = takesNoRoom || points[end].Kind == cpkNonSpacingMark;
    const bool noBase = first == 0 || points[first - 1].Out || points[first - 1].Code == u' ';
    if (noBase || (end == points.size() && takesNoRoom) || end - first > MaxStackedMarks)
      for (std::size_t k = first; k < end; ++k) points[k].Out = true;
    first = end;
  }
  std::u16string out;
  out.reserve(name.size());
  for (const TPoint& p : points) {
    if (!p.Out) {
      out.append(name, p.At, p.Units);
      continue;
    }
    const char32_t c = p.Code;
    const int digits = c <= 0xFF ? 2 : c <= 0xFFFF ? 4 : 8;
    out += digits == 2 ? u"\\x" : digits == 4 ? u"\\u" : u"\\U";
    for (int d = digits - 1; d >= 0; --d) out += Hex[(c >> (4 * d)) & 15];
  }
  return out;
}

bool SamePath(const std::u16string& a, const std::u16string& b) {
  return SameTextFolded(a, b);
}

// ---------------------------------------------------------------------------------------------
// Environment

std::u16string ExpandEnvStrings(const std::u16string& text) {
  std::u16string result;
  win::DWORD size = win::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  while (size > 0) {
    std::vector<char16_t> buf(size, 0);
    win::DWORD n = win::ExpandEnvironmentStringsW(text.c_str(), buf.data(), size);
    if (n == 0) break;
    if (n <= size) {
      result.assign(buf.data(), n - 1);
      break;
    }
    size = n;  // the environment grew in between
  }
  CodePageRoundTrip(result);
  return result;
}

std::u16string GetEnvVarValue(const std::u16string& name) {
  if (name.empty() || name == u"%") return std::u16string();
  bool first = name.front() == u'%', last = name.back() == u'%';
  if (!first && !last) return GetEnvVarValue(u"%" + name + u"%");
  if (first != last) return std::u16string();
  std::u16string value = ExpandEnvStrings(name);
  return SameTextFolded(value, name) ? std::u16string() : value;
}

void CodePageRoundTrip(std::u16string& text) {
  if (!EnvCodePageWorkaround) return;
  std::vector<std::uint8_t> bytes =
      UnicodeToMultiByte(text, 1, static_cast<std::int32_t>(text.size()), win::CP_ACP);
  std::u16string decoded;
  // Text that does not decode was no UTF-8 read in the wrong code page: it stays.
  if (TryUTF8BufferToUTF16(bytes, 0, static_cast<std::int32_t>(bytes.size()), decoded))
    text = std::move(decoded);
}

const std::u16string& ExePath() {
  static const std::u16string path = [] {
    std::u16string p;
    FileAPI().GetModuleFileName(nullptr, p);
    return p;
  }();
  return path;
}

const std::u16string& AppFolder() {
  static const std::u16string folder = FileFolderPart(ExePath(), true);
  return folder;
}

}  // namespace kyv
