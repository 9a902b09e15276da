/*
 * Finds icon locations (texts of the form "path,index") and localised folder names without loading
 * an icon itself. For a folder, FolderDesktopIni yields the parsed desktop.ini, which the two
 * DesktopIni functions then read; a CLSID found there leads on into the registry. For an
 * extension, GetExtIconLocation asks a process-wide cache, then two registry roots, and cleans the
 * path before storing it. The shared state is that cache, guarded by its mutex, and the atomic
 * drive letter. Missing files, keys and values end in a nil or empty result.
 */
#include "image/icons/winFileUtils.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/documents/qxIni.h"
#include "core/documents/winRegistry2.h"
#include "core/os/kvFileUtils.h"
#include "core/os/kvFileUtilsEx.h"
#include "core/os/qxFileUtils.h"
#include "core/text/qxByteString.h"
#include "core/text/qxByteStringLists.h"
#include "core/text/qxCaseFolding.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinPEImage.h"
#include "platform/os/WinRegistry.h"

namespace kyv {

namespace {

constexpr char16_t ShellClassInfo[] = u".ShellClassInfo";
constexpr std::uint16_t AttributeReadOnly = 1;
constexpr std::uint16_t AttributeSystem = 4;
constexpr std::uint16_t AttributeDirectory = 0x10;
// Must stay equal to the mask in BucketOf plus one: 0xFFF gives the buckets 0 to 4095.
constexpr std::int32_t ExtCacheBuckets = 4096;

// 0 means not asked yet. Relaxed order is enough because the letter stands alone and publishes no
// other data.
std::atomic<char16_t> SystemDriveLetter{0};

// The extension cache: entries are never removed, so an index stays valid for the process.
struct TExtIconEntry {
  TByteString Key;  // the case-folded extension
  std::u16string Location;
  std::int32_t Next = 0;  // index + 1 of the next entry of the bucket, 0 for none
};
// A hash table chained by indices instead of pointers, so growth of Entries breaks no link.
// Buckets and Next both hold index + 1: the third entry has index 2 and is stored as 3, which
// leaves 0 free to mean the end of a chain.
struct TExtIconCache {
  std::mutex Lock;
  std::vector<TExtIconEntry> Entries;
  std::vector<std::int32_t> Buckets = std::vector<std::int32_t>(ExtCacheBuckets, 0);
};
// The cache is allocated once and never deleted, so it can still be used while other static
// objects are being destroyed.
TExtIconCache& ExtCache() {
  static TExtIconCache* cache = new TExtIconCache;
  return *cache;
}

std::int32_t BucketOf(const TByteString& key) {
  return static_cast<std::int32_t>(ByteStrHashNoCase(key) & 0xFFF);
}

// The location is copied out while the lock is held, since a push_back in another thread may move
// the entries.
bool FindCached(const TByteString& key, std::u16string& location) {
  TExtIconCache& cache = ExtCache();
  std::lock_guard guard(cache.Lock);
  for (std::int32_t i = cache.Buckets[BucketOf(key)]; i != 0;
       i = cache.Entries[static_cast<std::size_t>(i - 1)].Next) {
    const TExtIconEntry& e = cache.Entries[static_cast<std::size_t>(i - 1)];
    if (e.Key == key) {
      location = e.Location;
      return true;
    }
  }
  return false;
}

// The new entry takes the old head of its bucket as Next and then becomes the head. The size after
// push_back is exactly the new entry's index + 1. No check for duplicates is made: if two threads
// miss the same key and both add it, the newer entry is found first.
void AddCached(const TByteString& key, const std::u16string& location) {
  TExtIconCache& cache = ExtCache();
  std::lock_guard guard(cache.Lock);
  if (cache.Entries.capacity() == 0) cache.Entries.reserve(64);
  const std::int32_t bucket = BucketOf(key);
  cache.Entries.push_back({key, location, cache.Buckets[bucket]});
  cache.Buckets[bucket] = static_cast<std::int32_t>(cache.Entries.size());
}

// The registry layer takes key paths relative to the root; the leading backslash with which
// the paths below are written would make it refuse them.
std::u16string RelativeKey(std::u16string path) {
  if (!path.empty() && path[0] == u'\\') path.erase(0, 1);
  return path;
}

// A missing key and a missing default value look the same to the caller: both give empty text.
std::u16string DefaultValueOf(win::HKEY root, const std::u16string& path) {
  TRef<TRegistry> registry = NewRegistry();
  std::u16string value;
  if (registry->OpenKey(root, RelativeKey(path), 0)) {
    value = registry->ReadString(u"", u"");
    registry->CloseKey();
  }
  return value;
}

// Takes two steps: the default value of the extension's key names the file type, and that type's
// DefaultIcon key holds the location. For example ".txt" may name "txtfile", which leads to
// "txtfile\DefaultIcon". The first key is closed before the same registry object opens the second.
std::u16string RegDefaultIcon(win::HKEY root, const std::u16string& prefix,
                              const std::u16string& extension) {
  TRef<TRegistry> registry = NewRegistry();
  if (!registry->OpenKey(root, RelativeKey(prefix + FileExtPart(extension)), 0)) return {};
  std::u16string progId = registry->ReadString(u"", u"");
  registry->CloseKey();
  // Without a file type the DefaultIcon key is looked for directly under the extension.
  if (progId.empty()) progId = extension;
  if (!registry->OpenKey(root, RelativeKey(prefix + progId + u"\\DefaultIcon"), 0)) return {};
  std::u16string location = registry->ReadString(u"", u"");
  registry->CloseKey();
  return location;
}

// Cleans only the part before the last comma and puts the index back unchanged. For
// "C:\App\a.exe",2 with its quotes, CleanIconPath gets the 14 characters before the comma, drops
// both quotes and returns C:\App\a.exe, to which ",2" is appended.
std::u16string CleanLocation(const std::u16string& location) {
  const std::size_t comma = location.rfind(u',');
  const std::int32_t length =
      static_cast<std::int32_t>(comma == std::u16string::npos ? location.size() : comma);
  std::u16string result = CleanIconPath(location, 0, length);
  if (comma != std::u16string::npos) result += location.substr(comma);
  return result;
}

TRef<TIniFile> LoadDesktopIni(const std::u16string& folder) {
  const std::u16string file = JoinPath(folder, u"desktop.ini");
  if (!RegularFileExists(file)) return nullptr;
  auto ini = MakeRef<TIniFile>();
  try {
    if (ini->LoadFromFile(file)) return ini;
  } catch (const Exception&) {
    // An unreadable desktop.ini means no customisation, as for the shell.
  }
  return nullptr;
}

// The string of a module's string table; the module is a data-file mapping of the file.
std::u16string ModuleString(const std::u16string& file, std::int32_t id) {
  win::HMODULE module = win::GetModuleHandleW(file.c_str());
  bool loaded = false;
  if (!module) {
    module = win::LoadLibraryExW(
        file.c_str(), nullptr, win::LOAD_LIBRARY_AS_IMAGE_RESOURCE | win::LOAD_LIBRARY_AS_DATAFILE);
    loaded = module != nullptr;
  }
  // Neither already loaded nor loadable: the caller gets an empty name.
  if (!module) return {};
  std::u16string name;
  const char16_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the string inside the module and
  // returns its length. That text need not end in a zero, so the length decides, and it must be
  // copied before the module is freed.
  const int length =
      win::LoadStringW(module, static_cast<win::UINT>(id), reinterpret_cast<char16_t*>(&text), 0);
  if (length > 0 && text) name.assign(text, static_cast<std::size_t>(length));
  // GetModuleHandleW adds no reference, so only a mapping made here may be released.
  if (loaded) win::FreeDataFileModule(module);
  return name;
}

}  // namespace

char16_t GetSystemDriveLetter() {
  char16_t letter = SystemDriveLetter.load(std::memory_order_relaxed);
  if (letter) return letter;
  char16_t buffer[281] = {};
  // The zeroed buffer makes a failed call fall through to "C". Threads that race here compute and
  // store the same letter, so no lock is needed.
  letter = win::GetWindowsDirectoryW(buffer, 281) != 0 && buffer[0] ? buffer[0] : u'C';
  SystemDriveLetter.store(letter, std::memory_order_relaxed);
  return letter;
}

TRef<TIniFile> FolderDesktopIni(const std::u16string& folder) {
  std::uint16_t attributes = 0;
  if (!TryGetFileAttributes(folder, attributes)) return nullptr;
  if (!(attributes & AttributeDirectory)) return nullptr;
  // Either bit will do: attributes 0x11 pass, while a plain folder's 0x10 gives nil without a look
  // for the file.
  if (!(attributes & (AttributeReadOnly | AttributeSystem))) return nullptr;
  return LoadDesktopIni(folder);
}

// An IconFile "a.ico" with IconIndex "2" gives "a.ico,2"; without an index the bare file is
// returned, which SplitIconLocation reads as index 0. The CLSID lookup may itself come back empty,
// so callers need a default of their own.
std::u16string DesktopIniIconLocation(TIniFile* ini) {
  std::u16string resource = ini->ReadString(ShellClassInfo, u"IconResource", u"");
  if (!resource.empty()) return resource;
  std::u16string file = ini->ReadString(ShellClassInfo, u"IconFile", u"");
  if (!file.empty()) {
    std::u16string index = ini->ReadString(ShellClassInfo, u"IconIndex", u"");
    return index.empty() ? file : file + u"," + index;
  }
  std::u16string clsid = ini->ReadString(ShellClassInfo, u"CLSID", u"");
  if (!clsid.empty()) return ClsidIconLocation(clsid);
  return {};
}

std::u16string DesktopIniLocalizedName(TIniFile* ini) {
  const std::u16string value = ini->ReadString(ShellClassInfo, u"LocalizedResourceName", u"");
  if (value.empty() || value[0] != u'@') return value;
  TCommaList fields;
  fields.SetUnicodeText(std::u16string_view(value).substr(1), ',');
  if (fields.Count() != 2) return {};
  std::u16string file = fields.GetString(0);
  if (!file.empty()) NormalizePath(file);
  // In "@file,-21770" the id reads as -21770 and string 21770 is loaded. Only -1 to -65535 are
  // accepted; text that is no number becomes 0 and is refused with the positive values.
  const std::int32_t id = fields.GetInt(1, 0);
  if (id >= 0 || id < -0xFFFF || !RegularFileExists(file)) return {};
  return ModuleString(file, -id);
}

std::u16string ClsidIconLocation(const std::u16string& clsid) {
  return DefaultValueOf(win::HKEY_CLASSES_ROOT, u"\\CLSID\\" + clsid + u"\\DefaultIcon");
}

std::u16string CleanIconPath(const std::u16string& value, std::int32_t start, std::int32_t length) {
  // The start is clamped first and the length then against what remains, so a range outside the
  // value shrinks instead of making substr throw.
  start = std::clamp<std::int32_t>(start, 0, static_cast<std::int32_t>(value.size()));
  length = std::clamp<std::int32_t>(length, 0, static_cast<std::int32_t>(value.size()) - start);
  std::int32_t first = start, count = length;
  // The count must exceed 1, or a lone quote would match as both ends and leave a negative count.
  if (count > 1 && value[first] == u'"' && value[first + count - 1] == u'"') {
    ++first;
    count -= 2;
  }
  std::u16string part =
      value.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
  const std::size_t backslash = value.find(u'\\');
  const bool inside = backslash != std::u16string::npos &&
                      backslash >= static_cast<std::size_t>(first) &&
                      backslash < static_cast<std::size_t>(first + count);
  return inside ? part : u"%SystemRoot%\\system32\\" + part;
}

std::u16string GetExtIconLocation(const std::u16string& extension) {
  // Folding first lets ".TXT" and ".txt" share one cache entry.
  const std::u16string folded = FoldCase(extension);
  const TByteString key = ByteStrFromUnicode(folded);
  std::u16string location;
  if (FindCached(key, location)) return location;
  // The registry is read without the cache lock, so a slow lookup does not hold up other threads.
  // The machine's classes are asked only when the first root gives nothing.
  location = RegDefaultIcon(win::HKEY_CLASSES_ROOT, u"\\", folded);
  if (location.empty())
    location = RegDefaultIcon(win::HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Classes\\", folded);
  // Empty and one-character answers are asked again next time.
  if (location.size() <= 1) return location;
  location = CleanLocation(location);
  AddCached(key, location);
  return location;
}

}  // namespace kyv
