/*
 * Answers questions about files and folders from directory search records, the shell and the
 * environment. EnumFolder and GetFileParams share one path: a search fills a WIN32_FIND_DATAW,
 * FindDataNameLength rejects the dot entries and FillFileParams turns the rest into a TFileParams.
 * When Windows denies access to a link, both ask ResolveReparsePoint for its target and search
 * there instead. The well-known folders are tried from several sources in turn, and an empty text
 * means that none answered. The shell allocator and the shell32 entry are looked up once and kept
 * for the life of the process.
 */
#include "core/os/kvFileUtilsEx.h"

#include <cstring>
#include <vector>

#include "core/os/winFileAPI.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinCom.h"
#include "platform/os/WinError.h"
#include "platform/os/WinModule.h"

namespace kyv {

namespace {

// Closes a find handle on every way out.
class TFindGuard {
 public:
  explicit TFindGuard(win::HANDLE h) : FHandle(h) {}
  ~TFindGuard() {
    if (FHandle != win::INVALID_HANDLE_VALUE) FileAPI().FindClose(FHandle);
  }
  // A copied guard would close the same handle a second time, so copying is ruled out.
  TFindGuard(const TFindGuard&) = delete;
  TFindGuard& operator=(const TFindGuard&) = delete;

 private:
  win::HANDLE FHandle;
};

// COM is initialized before the allocator is requested, on the first call only. The result stays
// null when SHGetMalloc delivers nothing, and GetSpecialFolderPath then frees its list with
// ILFree.
win::IMalloc* ShellMalloc() {
  static win::IMalloc* malloc = [] {
    win::CoInitialize(nullptr);
    win::IMalloc* m = nullptr;
    win::SHGetMalloc(&m);
    return m;
  }();
  return malloc;
}

using TGetPathFromIDListW = win::BOOL (*)(win::LPCITEMIDLIST, char16_t*);

// The library is never unloaded here, so the kept pointer stays valid. Null, when the library or
// the entry is missing, sends PathFromIDList to the ANSI function.
TGetPathFromIDListW GetPathFromIDListEntry() {
  static TGetPathFromIDListW entry = [] {
    win::HMODULE shell = win::LoadLibraryW(u"shell32.dll");
    return shell ? reinterpret_cast<TGetPathFromIDListW>(
                       win::GetProcAddress(shell, "SHGetPathFromIDListW"))
                 : nullptr;
  }();
  return entry;
}

std::u16string FolderIfExists(const std::u16string& path) {
  return !path.empty() && FolderExists(path) ? path : std::u16string();
}

// Depth counts the links already followed: EnumFolder starts at 0 and each denied link adds 1, so
// at most eight targets are tried before the denial is raised.
std::int32_t EnumEntries(void* context, const std::u16string& folder, const std::u16string& mask,
                         const TEnumFolderCallback& callback, int depth) {
  std::int32_t count = 0;
  win::WIN32_FIND_DATAW data;
  win::HANDLE find = FileAPI().FindFirstFile(JoinPath(folder, mask), data);
  if (find == win::INVALID_HANDLE_VALUE) {
    // Taken before anything else runs, because resolving a link below makes system calls that can
    // replace the thread's last error. The exception thus reports the failure of this search.
    win::DWORD code = win::GetLastError();
    switch (code) {
      // An existing folder without a match for the mask is an empty result and no error.
      case win::ERROR_FILE_NOT_FOUND:
        return 0;
      case win::ERROR_PATH_NOT_FOUND:
        throw EFolderNotFound(TSystemErrorCode{code});
      case win::ERROR_ACCESS_DENIED: {
        std::u16string target;
        bool junction = false;
        // A link that leads to another link is followed a few steps at most.
        if (depth < 8 && ResolveReparsePoint(folder, target, junction))
          return EnumEntries(context, target, mask, callback, depth + 1);
        throw EFolderAccessDenied(TSystemErrorCode{code});
      }
      default:
        // Made from a text, so the message is the folder's path and ErrorCode stays 0, unlike in
        // the other cases.
        throw EFolderError(UTF16ToUTF8(folder));
    }
  }
  TFindGuard guard(find);
  TFileParams params;
  do {
    std::int32_t len = FindDataNameLength(data);
    // In a do loop, continue goes to the condition, so a skipped entry still moves the search on.
    if (len < 1) continue;
    FillFileParams(data, params, len);
    if (!callback) {
      ++count;
      continue;
    }
    bool stop = false;
    // The callback sees the number accepted so far, without the current entry. An entry that is
    // accepted and also sets stop is still counted.
    if (callback(context, count, params, stop)) ++count;
    if (stop) return count;
  } while (FileAPI().FindNextFile(find, data));
  // The loop ends here only after FindNextFile has failed, so the last error tells a normal end
  // from a real failure. The guard closes the handle later, when the function is left.
  win::DWORD code = win::GetLastError();
  switch (code) {
    case 0:
    case win::ERROR_NO_MORE_FILES:
      return count;
    case win::ERROR_PATH_NOT_FOUND:
      throw EFolderNotFound(TSystemErrorCode{code});
    case win::ERROR_ACCESS_DENIED:
      throw EFolderAccessDenied(TSystemErrorCode{code});
    default:
      throw EFolderError(TSystemErrorCode{code});
  }
}

}  // namespace

bool TryGetFileAttributes(const std::u16string& path, std::uint16_t& attributes) {
  // Keeps Windows from showing a message box for a drive that is not ready. The old mode is put
  // back right after the query, since the setting reaches beyond this call.
  win::UINT old = win::SetErrorMode(win::SEM_FAILCRITICALERRORS);
  win::DWORD a = FileAPI().GetFileAttributes(path);
  win::SetErrorMode(old);
  if (a != win::INVALID_FILE_ATTRIBUTES) {
    attributes = static_cast<std::uint16_t>(a);
    return true;
  }
  // The attribute query can fail for an entry that its parent folder still lists, such as a file
  // locked by the system, so the directory record is the second source.
  win::WIN32_FIND_DATAW data;
  win::HANDLE find = FileAPI().FindFirstFile(path, data);
  if (find == win::INVALID_HANDLE_VALUE) return false;
  attributes = static_cast<std::uint16_t>(data.dwFileAttributes);
  FileAPI().FindClose(find);
  return true;
}

// When either conversion fails, the result is all zeros, which is no valid date (month 0).
win::SYSTEMTIME FileTimeToLocalSystemTime(const win::FILETIME& time) {
  win::FILETIME local;
  win::SYSTEMTIME st{};
  if (win::FileTimeToLocalFileTime(&time, &local)) win::FileTimeToSystemTime(&local, &st);
  return st;
}

std::int32_t FindDataNameLength(const win::WIN32_FIND_DATAW& data) {
  std::int32_t len = 0;
  while (len < static_cast<std::int32_t>(win::MAX_PATH) && data.cFileName[len]) ++len;
  // Only the exact names "." and ".." give -1; ".git" is an ordinary name of length 4.
  if (data.cFileName[0] == u'.' && (len == 1 || (len == 2 && data.cFileName[1] == u'.'))) return -1;
  return len;
}

void FillFileParams(const win::WIN32_FIND_DATAW& data, TFileParams& params,
                    std::int32_t nameLength) {
  if (nameLength < 0) nameLength = 0;
  if (nameLength > static_cast<std::int32_t>(win::MAX_PATH))
    nameLength = static_cast<std::int32_t>(win::MAX_PATH);
  params.Name.assign(data.cFileName, static_cast<std::size_t>(nameLength));
  // Preset for a name without a dot: "readme" gives 7. The search runs from the end, so "a.tar.gz"
  // gives 6, the place of its last dot counted from 1.
  params.ExtPos = nameLength + 1;
  for (std::int32_t i = nameLength; i > 0; --i) {
    if (params.Name[static_cast<std::size_t>(i - 1)] == u'.') {
      params.ExtPos = i;
      break;
    }
  }
  std::size_t altLen = 0;
  while (altLen < 14 && data.cAlternateFileName[altLen]) ++altLen;
  // The field has 14 places, the last meant for the closing zero, so at most 13 characters are
  // taken.
  if (altLen > 13) altLen = 13;
  params.ShortName = altLen ? std::u16string(data.cAlternateFileName, altLen) : params.Name;
  params.Attributes = static_cast<std::uint16_t>(data.dwFileAttributes);
  params.IsFolder = (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (params.IsFolder) {
    params.Size = 0;
    params.SizeOnDisk = 0;
  } else {
    // The high half is widened before the shift; a high part of 1 and a low part of 0 give
    // 4294967296 bytes.
    params.Size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                            data.nFileSizeLow);
    params.SizeOnDisk = params.Size;
    if (data.dwFileAttributes & win::FILE_ATTRIBUTE_COMPRESSED) {
      // The record carries no folder: the query goes by name and keeps the plain size when
      // it cannot answer.
      win::DWORD high = 0;
      // INVALID_FILE_SIZE can also be the true low half of a large size. Only an error set after
      // this reset shows that the call failed.
      win::SetLastError(0);
      win::DWORD low = win::GetCompressedFileSizeW(params.Name.c_str(), &high);
      if (!(low == win::INVALID_FILE_SIZE && win::GetLastError() != 0))
        params.SizeOnDisk =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
    }
  }
  params.Created = FileTimeToLocalSystemTime(data.ftCreationTime);
  params.LastAccess = FileTimeToLocalSystemTime(data.ftLastAccessTime);
  params.LastWrite = FileTimeToLocalSystemTime(data.ftLastWriteTime);
}

bool GetFileParams(const std::u16string& path, TFileParams& params) {
  win::WIN32_FIND_DATAW data;
  win::HANDLE find = FileAPI().FindFirstFile(path, data);
  // The last error must be read directly after the failed search. If the target is found instead,
  // the record describes the target, including its name.
  if (find == win::INVALID_HANDLE_VALUE && win::GetLastError() == win::ERROR_ACCESS_DENIED) {
    std::u16string target;
    bool junction = false;
    if (ResolveReparsePoint(path, target, junction)) find = FileAPI().FindFirstFile(target, data);
  }
  if (find == win::INVALID_HANDLE_VALUE) return false;
  TFindGuard guard(find);
  std::int32_t len = FindDataNameLength(data);
  // A search that ends on "." or ".." counts as not found, and params keeps its old content.
  if (len < 1) return false;
  FillFileParams(data, params, len);
  return true;
}

std::int32_t EnumFolder(void* context, const std::u16string& folder, const std::u16string& mask,
                        const TEnumFolderCallback& callback) {
  return EnumEntries(context, folder, mask, callback, 0);
}

std::u16string PathFromIDList(win::LPCITEMIDLIST idList) {
  if (TGetPathFromIDListW entry = GetPathFromIDListEntry()) {
    // Both buffers start as zeros and are read up to 260 characters, so the text ends inside them
    // in any case.
    char16_t buf[261] = {};
    if (!entry(idList, buf)) return std::u16string();
    std::size_t len = 0;
    while (len < 260 && buf[len]) ++len;
    return std::u16string(buf, len);
  }
  char buf[261] = {};
  if (!win::SHGetPathFromIDListA(idList, buf)) return std::u16string();
  return AnsiTextToUnicode(std::string_view(buf, strnlen(buf, 260)));
}

std::u16string GetSpecialFolderPath(int csidl) {
  win::LPITEMIDLIST list = nullptr;
  if (win::FAILED(win::SHGetSpecialFolderLocation(nullptr, csidl, &list)) || !list)
    return std::u16string();
  std::u16string path = PathFromIDList(list);
  CodePageRoundTrip(path);
  // The shell allocated the list and the caller must free it, which may happen only after the path
  // has been read from it.
  if (win::IMalloc* malloc = ShellMalloc())
    malloc->Free(list);
  else
    win::ILFree(list);
  return path;
}

void SetTrailingBackslashEx(std::u16string& path, bool add) {
  // An empty path stays empty, so "no folder" can't turn into "\", the root of the current drive.
  if (path.empty()) return;
  bool has = path.back() == u'\\';
  if (add && !has) path.push_back(u'\\');
  if (!add && has) path.pop_back();
}

std::u16string GetWindowsFolder(bool withDelimiter) {
  std::u16string folder;
  char16_t buf[261] = {};
  win::UINT n = win::GetSystemWindowsDirectoryW(buf, 261);
  // 0 means failure, and a value above 260 is the size needed while the buffer holds no usable
  // path. Both leave the folder empty for the next source.
  if (n >= 1 && n <= 260) folder.assign(buf, n);
  if (folder.empty()) folder = GetEnvVarValue(u"%SYSTEMROOT%");
  if (folder.empty()) folder = u"C:\\Windows";
  SetTrailingBackslashEx(folder, withDelimiter);
  return folder;
}

std::u16string GetShellFolder(int kind, bool withDelimiter) {
  static constexpr int Csidl[] = {win::CSIDL_COMMON_APPDATA, win::CSIDL_LOCAL_APPDATA,
                                  win::CSIDL_APPDATA};
  // The kind is the index into the table, so other values must be turned away first.
  if (kind < 0 || kind > 2) return std::u16string();
  std::u16string folder = GetSpecialFolderPath(Csidl[kind]);
  if (folder.empty()) folder = GetEnvVarValue(kind == 1 ? u"%LOCALAPPDATA%" : u"%APPDATA%");
  SetTrailingBackslashEx(folder, withDelimiter);
  return folder;
}

std::u16string GetTempFolder(bool withDelimiter) {
  // %TEMP% and %TMP% name the private per-user folder of the os layer. The Windows folder's
  // TEMP counts only when %WINDIR% is set: joined to an empty text it would name a folder of
  // the current directory. A folder next to the program is never made.
  std::u16string folder = FolderIfExists(GetEnvVarValue(u"%TEMP%"));
  if (folder.empty()) folder = FolderIfExists(GetEnvVarValue(u"%TMP%"));
  if (folder.empty()) {
    std::u16string windows = GetEnvVarValue(u"%WINDIR%");
    if (!windows.empty()) folder = FolderIfExists(JoinPath(windows, u"TEMP"));
  }
  SetTrailingBackslashEx(folder, withDelimiter);
  return folder;
}

bool IsReparsePointPath(const std::u16string& path) {
  win::DWORD a = win::GetFileAttributesW(path.c_str());
  // The failure value has all bits set and would pass the bit test, so it is excluded first.
  return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_REPARSE_POINT);
}

bool ResolveReparsePoint(const std::u16string& path, std::u16string& target, bool& isJunction) {
  isJunction = false;
  if (!IsReparsePointPath(path)) return false;
  // The flags open the link itself and not its target, and allow a folder to be opened. Access 0
  // is enough, as only the link's data is queried.
  win::HANDLE h = win::CreateFileW(
      path.c_str(), 0, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING,
      win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  std::vector<std::uint8_t> buf(win::MAXIMUM_REPARSE_DATA_BUFFER_SIZE, 0);
  win::DWORD got = 0;
  bool ok = win::DeviceIoControl(h, win::FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                                 static_cast<win::DWORD>(buf.size()), &got, nullptr) != 0;
  win::CloseHandle(h);
  if (!ok || got < 16) return false;
  // Copies the bytes, since the buffer is a plain byte array that gives no 16-bit alignment.
  auto read16 = [&buf](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, buf.data() + at, 2);
    return static_cast<std::size_t>(v);
  };
  std::uint32_t tag;
  std::memcpy(&tag, buf.data(), 4);
  std::size_t subLength = read16(10), printOffset = read16(12), printLength = read16(14);
  if (got < subLength + 2) return false;
  // Start of the names in the buffer. A symbolic link has four bytes of flags ahead of them, a
  // junction has none.
  std::size_t pathBuffer;
  if (tag == win::IO_REPARSE_TAG_MOUNT_POINT) {
    pathBuffer = 16;
    isJunction = true;
  } else if (tag == win::IO_REPARSE_TAG_SYMLINK) {
    pathBuffer = 20;
  } else {
    return false;
  }
  // The print name must lie inside what the call returned.
  if (pathBuffer + printOffset + printLength > got || (printLength & 1)) {
    // Taken back because the junction branch may have set it; a false result never leaves
    // isJunction true.
    isJunction = false;
    return false;
  }
  // Lengths are in bytes, two per character. For a symbolic link with print offset 0 and length
  // 24, bytes 20 to 43 become 12 characters, and the call must have returned at least 44.
  target.assign(printLength / 2, u'\0');
  std::memcpy(target.data(), buf.data() + pathBuffer + printOffset, printLength);
  return true;
}

}  // namespace kyv
