/*
 * Hands out uniquely named temporary folders guarded by lock files, and finds the system's colour
 * profile files. The first folder request prepares the root and sweeps leftovers; a new folder
 * then goes into a process-wide list together with its open lock stream, if it has one. Release
 * takes the entry off that list, gives up the lock, and deletes the lock file before the folder.
 * The colour half loads the system library on demand, remembers failures as well as successes, and
 * turns profile names into paths of existing files. Both halves keep unsynchronised shared state,
 * so calls must not overlap between threads.
 */
#include "show/package/qxTempManager.h"

#include <map>
#include <utility>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvFileStream.h"
#include "core/os/kvFileUtils.h"
#include "core/os/kvFileUtilsEx.h"
#include "core/os/winFileAPI.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxUTF8.h"
#include "image/color/qxColorProfile.h"
#include "platform/gdi/WinGdi.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinModule.h"

namespace kyv {

std::u16string TempRootName = u"KETREL_TEMP_ROOT1";

namespace {

const char16_t LockExtension[] = u".lock";

struct TTempFolder {
  std::u16string Path;  // without a trailing delimiter
  TRef<TFileStream> Lock;
};

// Never destroyed: the process may end with folders still listed.
struct TTempState {
  std::u16string Root;
  // Case-folded path -> the folder.
  std::map<std::u16string, TTempFolder> Folders;
};

TTempState& TempState() {
  static TTempState* state = new TTempState;
  return *state;
}

std::string Utf8(const std::u16string& text) {
  return UTF16ToUTF8(text);
}

// An empty lock file nobody holds, so that the next start's sweep retries the folder.
void LeaveFreeLockFile(const std::u16string& lockFile) {
  try {
    // The temporary stream ends with this statement, which closes the handle and leaves the file
    // unheld. CREATE_ALWAYS also accepts a lock file that is still there.
    MakeRef<TFileStream>(lockFile, win::GENERIC_READ | win::GENERIC_WRITE, 0,
                         static_cast<std::uint8_t>(win::CREATE_ALWAYS));
  } catch (const Exception& e) {
    GetLog()->Write(u"Temp lock file not made: " + lockFile + u": " + UTF8ToUTF16(e.what()));
  }
}

// Removes the folders of ended instances: a lock file that can be deleted is held by nobody.
// Links are removed as links, never followed.
void Sweep(const std::u16string& root) {
  // Names are gathered first and the search closed, so that deleting lock files and making new
  // ones below cannot disturb the enumeration.
  std::vector<std::u16string> names;
  win::WIN32_FIND_DATAW data;
  win::HANDLE find = FileAPI().FindFirstFile(root + u"*" + LockExtension, data);
  if (find == win::INVALID_HANDLE_VALUE) return;
  do {
    if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
    std::size_t length = 0;
    while (length < win::MAX_PATH && data.cFileName[length]) ++length;
    names.emplace_back(data.cFileName, length);
  } while (FileAPI().FindNextFile(find, data));
  FileAPI().FindClose(find);

  const std::size_t extension = std::char_traits<char16_t>::length(LockExtension);
  for (const std::u16string& name : names) {
    const std::u16string lockFile = root + name;
    try {
      // This deletion is the test for a live owner: a lock held without sharing makes it throw,
      // which skips the folder deletion below.
      DeleteFileForced(lockFile);
      // Cutting the 5 characters of the extension turns "[x].lock" into the folder "[x]".
      const std::u16string folder = lockFile.substr(0, lockFile.size() - extension);
      if (FolderExists(folder) && !DeleteFolderTree(folder)) LeaveFreeLockFile(lockFile);
    } catch (const Exception&) {
      // Held by a running instance (or not ours to delete): left alone.
    }
  }
}

// Gives the same key with or without a trailing delimiter and in either letter case, so both path
// forms CreateLockedTempFolder can return are found.
std::u16string FolderKey(const std::u16string& path) {
  return FoldCase(RemovePathDelimiter(path));
}

}  // namespace

std::u16string GetTempRoot() {
  TTempState& state = TempState();
  if (!state.Root.empty()) return state.Root;
  std::u16string root = GetTempFolder(true);
  if (root.empty()) throw Exception("Temp Path not Found");
  if (!TempRootName.empty()) {
    root += TempRootName + u"\\";
    // The root is shared by every instance of this user and swept with recursive deletes: it
    // must be a real folder of this user's alone.
    if (!win::EnsurePrivateDirectoryW(RemovePathDelimiter(root).c_str()))
      throw Exception("VendorTemp Create Error: " + Utf8(root));
    // Lock files are ours only in our own root; elsewhere they belong to other programs.
    Sweep(root);
  }
  if (!FolderExists(root)) throw Exception("Temp Path not Found");
  // Stored only after the checks have passed, so a failed preparation is tried again on the next
  // call. Later changes to TempRootName do not move the root, but they still switch the use of
  // lock files on or off.
  state.Root = root;
  return root;
}

void CreateLockedTempFolder(std::u16string& path, bool withTrailingDelimiter) {
  const std::u16string root = GetTempRoot();
  bool created = false;
  for (std::int32_t attempt = 0; attempt < MaxTempFolderAttempts && !created; ++attempt) {
    TGUID guid;
    NewGUID(guid);
    const std::u16string text = GUIDToText(guid);
    path = root + u"[" + text.substr(1, text.size() - 2) + u"]";
    // CreateDirectory has the final say: if another process makes the same name after the check,
    // the call fails and the loop tries a new GUID.
    created = !FolderExists(path) && FileAPI().CreateDirectory(path, nullptr);
  }
  if (!created) throw Exception("Temp Folder Create Error: " + Utf8(root));

  TRef<TFileStream> lock;
  if (!TempRootName.empty()) {
    try {
      lock = MakeRef<TFileStream>(path + LockExtension, win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                  static_cast<std::uint8_t>(win::CREATE_ALWAYS));
    } catch (...) {
      // A folder without its lock file would never be swept.
      FileAPI().RemoveDirectory(path);
      throw;
    }
  }
  TempState().Folders[FoldCase(path)] = TTempFolder{path, std::move(lock)};
  if (withTrailingDelimiter) path += u"\\";
}

bool ReleaseTempFolder(const std::u16string& path, TRef<TFileStream> lockStream) {
  const std::u16string folder = RemovePathDelimiter(path);
  const std::u16string lockFile = folder + LockExtension;
  if (lockStream) {
    // Our own handle was opened without sharing, so it must be closed before the file can be
    // deleted.
    lockStream->Close();
    lockStream.Reset();
    try {
      DeleteFileForced(lockFile);
    } catch (const Exception&) {
    }
    // The exception above is ignored because this check decides: with the lock file still there
    // the folder is kept, and a later sweep can take both.
    if (RegularFileExists(lockFile)) return false;
  }
  if (!FolderExists(folder)) return false;
  if (DeleteFolderTree(folder)) return true;
  if (!TempRootName.empty()) LeaveFreeLockFile(lockFile);
  return false;
}

bool ReleaseLockedTempFolder(const std::u16string& path) {
  TTempState& state = TempState();
  auto it = state.Folders.find(FolderKey(path));
  if (it == state.Folders.end()) return false;
  // The entry is moved out before the erase destroys it, and it stays off the list even when the
  // release then fails.
  TTempFolder entry = std::move(it->second);
  state.Folders.erase(it);
  return ReleaseTempFolder(entry.Path, std::move(entry.Lock));
}

void ReleaseTempFolders() {
  std::map<std::u16string, TTempFolder> folders = std::move(TempState().Folders);
  // A moved-from map has no guaranteed content, hence the explicit clear.
  TempState().Folders.clear();
  for (auto& [key, entry] : folders) ReleaseTempFolder(entry.Path, std::move(entry.Lock));
}

// ---------------------------------------------------------------------------------------------
// Colour-profile folder

namespace {

using TGetColorDirectoryW = win::BOOL (*)(const char16_t* machine, char16_t* buffer,
                                          win::DWORD* size);
using TGetStandardColorSpaceProfileW = win::BOOL (*)(const char16_t* machine, win::DWORD profileId,
                                                     char16_t* profile, win::DWORD* size);

// Profile names are paths; anything longer than this from the colour service is refused.
constexpr win::DWORD MaxProfileNameBytes = 65536;

struct TColorState {
  // The flags are separate from the pointers because a null pointer is also the remembered result
  // of a failed attempt.
  bool LoadTried = false;
  win::HMODULE Module = nullptr;
  bool StandardTried = false;
  TGetStandardColorSpaceProfileW GetStandard = nullptr;
  // The value "?" means not asked yet; a result is either empty or ends with a backslash, so the
  // two cannot collide.
  std::u16string Folder = u"?";
};

TColorState& ColorState() {
  static TColorState* state = new TColorState;
  return *state;
}

// Loaded on first use; a failed load is not retried.
win::HMODULE ColorModule() {
  TColorState& state = ColorState();
  if (!state.LoadTried) {
    state.LoadTried = true;
    state.Module = win::LoadLibraryW(u"Mscms.dll");
  }
  return state.Module;
}

TGetStandardColorSpaceProfileW StandardProfileEntry() {
  TColorState& state = ColorState();
  if (!state.StandardTried) {
    state.StandardTried = true;
    if (win::HMODULE module = ColorModule())
      state.GetStandard = reinterpret_cast<TGetStandardColorSpaceProfileW>(
          win::GetProcAddress(module, "GetStandardColorSpaceProfileW"));
  }
  return state.GetStandard;
}

// Text of at most count units up to its first zero.
std::u16string TextOf(const char16_t* buffer, std::size_t count) {
  std::size_t length = 0;
  while (length < count && buffer[length]) ++length;
  return std::u16string(buffer, length);
}

std::u16string ScreenProfileName() {
  win::HDC dc = win::CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  if (!dc) return std::u16string();
  std::u16string name;
  win::DWORD size = 0;
  // With no buffer the call only reports the needed size, counted in characters, so the byte limit
  // is halved: 65536 becomes 32768.
  win::GetICMProfileW(dc, &size, nullptr);
  if (size > 0 && size < MaxProfileNameBytes / 2) {
    std::vector<char16_t> buffer(size + 1, 0);
    if (win::GetICMProfileW(dc, &size, buffer.data())) name = TextOf(buffer.data(), size);
  }
  win::DeleteDC(dc);
  return name;
}

std::u16string StandardProfileName(std::uint32_t profileId) {
  TGetStandardColorSpaceProfileW getStandard = StandardProfileEntry();
  if (!getStandard) return std::u16string();
  win::DWORD bytes = 0;
  getStandard(nullptr, profileId, nullptr, &bytes);
  if (bytes == 0 || bytes > MaxProfileNameBytes) return std::u16string();
  // Here the size is in bytes: 84 bytes make 42 characters, plus one spare zero. An odd count such
  // as 85 also fits, in 43 units.
  std::vector<char16_t> buffer(bytes / 2 + 1, 0);
  if (!getStandard(nullptr, profileId, buffer.data(), &bytes)) return std::u16string();
  return TextOf(buffer.data(), buffer.size());
}

}  // namespace

std::u16string GetColorFolder() {
  TColorState& state = ColorState();
  if (state.Folder != u"?") return state.Folder;
  // Cleared before asking, so that a missing library or a failed call is remembered as empty and
  // not tried again.
  state.Folder.clear();
  if (win::HMODULE module = ColorModule()) {
    if (auto getFolder = reinterpret_cast<TGetColorDirectoryW>(
            win::GetProcAddress(module, "GetColorDirectoryW"))) {
      char16_t buffer[262] = {};
      win::DWORD size = sizeof buffer;
      if (getFolder(nullptr, buffer, &size))
        state.Folder = TextOf(buffer, sizeof buffer / sizeof buffer[0]) + u"\\";
    }
  }
  return state.Folder;
}

bool ResolveProfilePath(std::u16string& name) {
  if (RegularFileExists(name)) return true;
  const std::u16string folder = GetColorFolder();
  if (folder.empty()) return false;
  std::u16string path = folder + name;
  if (!RegularFileExists(path)) return false;
  name = std::move(path);
  return true;
}

void GetDisplayICMProfile(std::u16string& fileName, std::uint32_t profileId) {
  fileName.clear();
  if (profileId == 0) {
    std::u16string name = ScreenProfileName();
    if (!name.empty() && ResolveProfilePath(name)) {
      fileName = std::move(name);
      return;
    }
  }
  // Reached for profileId 0 too, when the screen has no profile name or its file is not found.
  std::u16string name = StandardProfileName(profileId);
  if (!name.empty() && ResolveProfilePath(name)) fileName = std::move(name);
}

void qxTempManagerInitialization() {
  DisplayProfileProvider = &GetDisplayICMProfile;
}

}  // namespace kyv
