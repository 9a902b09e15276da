/*
 * Wraps the Win32 file functions in replaceable operations. FileAPI() picks the installed object
 * or a default one, and most operations that take a path widen it with LongPathName before the
 * call, while the paths Windows returns for the module and the current directory lose the prefix
 * again through StripLongPathPrefix. Failures come back as false, -1 or the Windows marker value;
 * nothing here throws on them, and the Windows last error stays the source of detail.
 */
#include "core/os/winFileAPI.h"

#include <atomic>
#include <vector>

#include "core/text/kvStringUtils.h"
#include "platform/os/WinEnv.h"
#include "platform/os/WinError.h"
#include "platform/os/WinModule.h"

namespace kyv {

namespace {

// CreateDirectoryW limits plain paths to 248 units, which is below the 260 of MAX_PATH, so one
// bound serves files and directories alike.
constexpr std::size_t LongPathBound = 248;

TFileAPI* DefaultFileAPI() {
  // Lives as long as the process, like the class it stands for.
  static TFileAPI* api = new TFileAPI;
  return api;
}

std::atomic<TFileAPI*> InstalledFileAPI{nullptr};

char16_t UpperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

}  // namespace

TFileAPI& FileAPI() {
  // Pairs with the release store in SetFileAPI: a thread that sees the new pointer also sees the
  // object behind it fully built.
  TFileAPI* api = InstalledFileAPI.load(std::memory_order_acquire);
  return api ? *api : *DefaultFileAPI();
}

void SetFileAPI(TFileAPI* api) {
  InstalledFileAPI.store(api, std::memory_order_release);
}

std::u16string LongPathName(const std::u16string& path) {
  // The prefix turns off Windows' own path normalisation, so a path this long has to come in
  // absolute and with backslashes.
  if (path.size() < LongPathBound) return path;
  if (path.compare(0, 4, u"\\\\?\\") == 0) return path;
  if (path.compare(0, 2, u"\\\\") != 0) return u"\\\\?\\" + path;
  // Drops one of the two leading backslashes, so \\server\share becomes \\?\UNC\server\share.
  return u"\\\\?\\UNC" + path.substr(1);
}

std::u16string StripLongPathPrefix(const char16_t* text, std::int32_t count) {
  if (count <= 0 || !text) return std::u16string();
  std::u16string s(text, static_cast<std::size_t>(count));
  if (s.size() > 4 && s.compare(0, 4, u"\\\\?\\") == 0) {
    // Tested before the plain prefix is cut, since a network path needs its double backslash back:
    // \\?\UNC\server\share is cut at index 7 to \server\share and gets one backslash in front.
    if (s.size() > 8 && UpperAscii(s[4]) == u'U' && UpperAscii(s[5]) == u'N' &&
        UpperAscii(s[6]) == u'C' && s[7] == u'\\')
      return u"\\" + s.substr(7);
    return s.substr(4);
  }
  return s;
}

void TFileAPI::GetModuleFileName(win::HMODULE module, std::u16string& name) {
  std::vector<char16_t> buf(32767, 0);
  // A failed call answers 0, which leaves the name empty.
  win::DWORD n = win::GetModuleFileNameW(module, buf.data(), 32767);
  name = StripLongPathPrefix(buf.data(), static_cast<std::int32_t>(n));
}

void TFileAPI::GetCommandLine(std::u16string& line) {
  line = win::GetCommandLineW();
}

void TFileAPI::GetCurrentDirectory(std::u16string& path) {
  std::vector<char16_t> buf(32768, 0);
  win::DWORD n = win::GetCurrentDirectoryW(32768, buf.data());
  // When the buffer is too small Windows answers the size it needs, not the count it copied; the
  // clamp keeps the copy inside the buffer.
  if (n > 32767) n = 32767;
  path = StripLongPathPrefix(buf.data(), static_cast<std::int32_t>(n));
}

bool TFileAPI::SetCurrentDirectory(const std::u16string& path) {
  return win::SetCurrentDirectoryW(LongPathName(path).c_str()) != win::FALSE;
}

win::HANDLE TFileAPI::FindFirstFile(const std::u16string& path, win::WIN32_FIND_DATAW& data) {
  return win::FindFirstFileW(LongPathName(path).c_str(), &data);
}

bool TFileAPI::FindNextFile(win::HANDLE find, win::WIN32_FIND_DATAW& data) {
  // False means the end of the listing as well as a failure; the last error tells them apart.
  return win::FindNextFileW(find, &data) != win::FALSE;
}

bool TFileAPI::FindClose(win::HANDLE find) {
  // Search handles are closed here and not through CloseHandle, which is for file handles.
  return win::FindClose(find) != win::FALSE;
}

win::DWORD TFileAPI::GetFileAttributes(const std::u16string& path) {
  return win::GetFileAttributesW(LongPathName(path).c_str());
}

bool TFileAPI::SetFileAttributes(const std::u16string& path, win::DWORD attributes) {
  return win::SetFileAttributesW(LongPathName(path).c_str(), attributes) != win::FALSE;
}

bool TFileAPI::CreateDirectory(const std::u16string& path, win::SECURITY_ATTRIBUTES* security) {
  return win::CreateDirectoryW(LongPathName(path).c_str(), security) != win::FALSE;
}

bool TFileAPI::RemoveDirectory(const std::u16string& path) {
  return win::RemoveDirectoryW(LongPathName(path).c_str()) != win::FALSE;
}

win::HANDLE TFileAPI::CreateFile(const std::u16string& path, win::DWORD access,
                                 win::DWORD shareMode, win::SECURITY_ATTRIBUTES* security,
                                 win::DWORD creationDisposition, win::DWORD flagsAndAttributes,
                                 win::HANDLE templateFile) {
  return win::CreateFileW(LongPathName(path).c_str(), access, shareMode, security,
                          creationDisposition, flagsAndAttributes, templateFile);
}

std::int64_t TFileAPI::GetFileSize(win::HANDLE file) {
  // A size whose low half has every bit set is valid: only the last error tells a failure.
  win::SetLastError(0);
  win::DWORD high = 0;
  win::DWORD low = win::GetFileSize(file, &high);
  if (low == win::INVALID_FILE_SIZE && win::GetLastError() != 0) return -1;
  // The high half is widened before the shift, or its bits would be lost: high 1 and low 5 give
  // 4294967301.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

bool TFileAPI::CloseHandle(win::HANDLE handle) {
  return win::CloseHandle(handle) != win::FALSE;
}

bool TFileAPI::MoveFileEx(const std::u16string& oldPath, const std::u16string& newPath,
                          std::uint8_t flags) {
  return win::MoveFileExW(oldPath.c_str(), newPath.c_str(), flags) != win::FALSE;
}

bool TFileAPI::DeleteFile(const std::u16string& path) {
  return win::DeleteFileW(LongPathName(path).c_str()) != win::FALSE;
}

win::DWORD TFileAPI::GetFileVersionMS(const std::u16string& path) {
  std::u16string name = LongPathName(path);
  win::DWORD handle = 0;
  win::DWORD size = win::GetFileVersionInfoSizeW(name.c_str(), &handle);
  if (size == 0) return 0xFFFFFFFFu;
  std::vector<std::uint8_t> block(size);
  void* value = nullptr;
  win::UINT length = 0;
  if (!win::GetFileVersionInfoW(name.c_str(), handle, size, block.data()) ||
      !win::VerQueryValueW(block.data(), u"\\", &value, &length) || !value ||
      length < sizeof(win::VS_FIXEDFILEINFO))
    return 0xFFFFFFFFu;
  // The major version is in the high 16 bits and the minor in the low ones, so 10.2 reads
  // 0x000A0002. The value points into block and must be read before block goes away.
  return static_cast<const win::VS_FIXEDFILEINFO*>(value)->dwFileVersionMS;
}

bool TFileAPI::GetShortAnsiPath(const std::u16string& path, std::string& shortPath) {
  char16_t buf[260] = {};
  win::DWORD n = win::GetShortPathNameW(LongPathName(path).c_str(), buf, 260);
  // On success n leaves out the terminator; for a buffer that is too small it is the size needed,
  // which is above 260.
  if (n == 0 || n > 260) {
    shortPath = UnicodeToAnsiText(path);
    return false;
  }
  std::u16string_view s(buf, n < 260 ? n : 259);
  bool ascii = true;
  // ASCII text can be narrowed unit by unit; anything else needs the code-page conversion.
  for (char16_t c : s) ascii = ascii && c <= 127;
  if (ascii) {
    shortPath.assign(s.begin(), s.end());
  } else {
    shortPath = UnicodeToAnsiText(s);
  }
  return true;
}

// This and the three operations below are static, so an installed descendant does not replace
// them.
std::int64_t TFileAPI::SetFilePointer(win::HANDLE file, std::int64_t distance,
                                      std::uint32_t origin) {
  // A low half of 0xFFFFFFFF is also a valid position, for example 0x1FFFFFFFF, so the last error
  // is cleared first and decides.
  win::SetLastError(0);
  // The distance travels as two halves, with the sign in the high one: -1 becomes high -1 and low
  // 0xFFFFFFFF. Windows writes the high half of the new position back into the same variable.
  win::LONG high = static_cast<win::LONG>(static_cast<std::uint64_t>(distance) >> 32);
  win::DWORD low =
      win::SetFilePointer(file, static_cast<win::LONG>(distance & 0xFFFFFFFF), &high, origin);
  if (low == win::INVALID_SET_FILE_POINTER && win::GetLastError() != 0) return -1;
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low);
}

bool TFileAPI::SetEndOfFile(win::HANDLE file) {
  return win::SetEndOfFile(file) != win::FALSE;
}

bool TFileAPI::ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD& done,
                        win::OVERLAPPED* overlapped) {
  // At the end of a file a synchronous read still succeeds, with done at 0, so callers have to
  // check the count too.
  return win::ReadFile(file, buffer, count, &done, overlapped) != win::FALSE;
}

bool TFileAPI::WriteFile(win::HANDLE file, const void* buffer, win::DWORD count, win::DWORD& done,
                         win::OVERLAPPED* overlapped) {
  return win::WriteFile(file, buffer, count, &done, overlapped) != win::FALSE;
}

}  // namespace kyv
