/*
 * Reads resources out of PE files and offers them as a TResSource. Start-up puts CreatePEResSource
 * at the head of the creator chain; it maps a ".dll" or ".exe" as data and gives the module to a
 * TWinResSource. GetNames then enumerates names as text, and GetData turns such a text back into
 * an id or a string and copies the bytes out. The rest asks the shell to extract an icon, a route
 * that yields no image on this platform.
 */
#include "image/icons/winResUtils.h"

#include <algorithm>
#include <cstring>

#include "core/os/kvFileUtils.h"
#include "core/os/qxFileUtils.h"
#include "core/os/qxLibUtils.h"
#include "core/text/qxCaseFolding.h"
#include "image/store/qxImage.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinPEImage.h"

namespace kyv {

namespace {

using HICON = void*;
constexpr win::HRESULT E_NOTIMPL = static_cast<win::HRESULT>(0x80004001u);

using TSHDefExtractIconW = win::HRESULT (*)(const char16_t* iconFile, int index, win::UINT flags,
                                            HICON* large, HICON* small, win::UINT iconSize);

// Has the signature of the real export, so callers need no null check and see an ordinary failure
// code.
win::HRESULT NoShellExtraction(const char16_t*, int, win::UINT, HICON*, HICON*, win::UINT) {
  return E_NOTIMPL;
}

// Looked up once; a shell without the export gets the substitute.
TSHDefExtractIconW ShellExtractIcon() {
  static TSHDefExtractIconW proc = [] {
    static TLib* shell32 = new TLib(u"shell32.dll", false);
    void* address = TLib::GetProc(shell32, u"SHDefExtractIconW");
    return address ? reinterpret_cast<TSHDefExtractIconW>(address) : &NoShellExtraction;
  }();
  return proc;
}

// Data-file mappings and normally loaded modules have separate release functions; the handle
// itself tells which one applies.
bool FreeModule(win::HMODULE module) {
  if (win::IsDataFileModule(module)) return win::FreeDataFileModule(module);
  UnloadLibrary(module);
  return true;
}

// A numeric id is listed as decimal text, so 143 becomes "143", which ResNameId can turn back into
// the id. The result asks for more: with a MaxCount of 3 it is false after the third name.
bool AddName(TResList2* list, win::LPCWSTR name) {
  if (win::IS_INTRESOURCE(name))
    list->Add(IntToText(static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(name))));
  else
    list->Add(std::u16string(name));
  return list->Count < list->MaxCount;
}

win::BOOL EnumNameCallback(win::HMODULE, win::LPCWSTR, win::LPWSTR name, win::LONG_PTR param) {
  return AddName(reinterpret_cast<TResList2*>(param), name) ? win::TRUE : win::FALSE;
}

// Set by the start-up function and called for whatever the PE creator does not open; null ends the
// chain.
TResSourceCreator PreviousCreator = nullptr;

}  // namespace

// Without the check, a second run in a row would store the PE creator as its own predecessor, and
// any path it cannot open would recurse without end.
void winResUtilsInitialization() {
  // The PE creator goes in front of the creators installed before it, once.
  if (ResSourceCreator == CreatePEResSource) return;
  PreviousCreator = ResSourceCreator;
  ResSourceCreator = CreatePEResSource;
}

// ---- TWinResSource ----

bool TWinResSource::Open(const std::u16string& path, win::HMODULE module, bool ownsModule) {
  Close();
  Module = module;
  if (module) Path = path;
  OwnsModule = ownsModule && module;
  return module != nullptr;
}

// Can be called repeatedly: after the first call Module is null and nothing is freed twice.
void TWinResSource::Close() {
  if (!Module) return;
  if (OwnsModule) FreeModule(Module);
  Module = nullptr;
  OwnsModule = false;
  Path.clear();
}

void TWinResSource::Dispose() {
  Close();
  TResSource::Dispose();
}

// Returns nil, not an empty list, when closed, when maxCount is not positive, when the type has no
// id, or when no name is found.
TRef<TResList> TWinResSource::GetNames(const TResType& type, std::int32_t maxCount) {
  win::LPCWSTR typeId = nullptr;
  if (!Module || maxCount <= 0 || !ResTypeId(type, typeId)) return nullptr;
  auto list = MakeRef<TResList2>(type);
  list->MaxCount = maxCount;
  // The list travels through the callback's parameter as a bare pointer; the local reference keeps
  // it alive during the enumeration.
  const bool complete = win::EnumResourceNamesW(Module, typeId, EnumNameCallback,
                                                reinterpret_cast<win::LONG_PTR>(list.Get()));
  // A stop by the callback reports failure: the list counts all the same.
  if (list->Count > 0 && (complete || list->Count == list->MaxCount)) return list;
  return nullptr;
}

// The output is cleared first, so a closed source or an unknown type leaves it empty and not with
// old bytes.
void TWinResSource::GetData(const TResType& type, const std::u16string& name,
                            std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  win::LPCWSTR typeId = nullptr;
  if (Module && ResTypeId(type, typeId)) bytes = ReadPEResource(Module, name, typeId);
}

// ---- helpers ----

bool ResTypeId(const TResType& type, win::LPCWSTR& id) {
  switch (type.Kind) {
    case 0:
      id = win::RT_GROUP_ICON;
      return true;
    case 1:
      id = win::RT_ICON;
      return true;
    case 2: {
      // Types of kind 2 are accepted only as numbers from 1 to 65535. Zero would make a null id,
      // and a text name comes back from ResNameId as a string pointer; both are refused.
      win::LPCWSTR number = ResNameId(type.Name);
      if (!win::IS_INTRESOURCE(number) || number == nullptr) return false;
      id = number;
      return true;
    }
    default:
      return false;
  }
}

// Digits up to 65535 become an integer id: "143" gives 143, while "70000" and "icon1" stay
// strings. Ten digits at most keep the sum far within 64 bits. In the string case the result
// points into name, so name must outlive its use.
win::LPCWSTR ResNameId(const std::u16string& name) {
  if (name.empty() || name.size() > 10 ||
      !std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
    return name.c_str();
  std::uint64_t value = 0;
  for (char16_t c : name) value = value * 10 + (c - u'0');
  return value <= 0xFFFF ? win::MAKEINTRESOURCEW(static_cast<std::uintptr_t>(value)) : name.c_str();
}

std::vector<std::uint8_t> ReadPEResource(win::HMODULE module, const std::u16string& name,
                                         win::LPCWSTR type) {
  const win::LPCWSTR id = ResNameId(name);
  // Handles of data-file mappings and of loaded modules are not interchangeable, so the find, size
  // and load steps must all follow this one choice.
  const bool data = win::IsDataFileModule(module);
  win::HRSRC resource =
      data ? win::FindDataFileResource(module, id, type) : win::FindResourceW(module, id, type);
  if (!resource) return {};
  const win::DWORD size =
      data ? win::SizeofDataFileResource(module, resource) : win::SizeofResource(module, resource);
  if (size == 0) return {};
  win::HGLOBAL loaded =
      data ? win::LoadDataFileResource(module, resource) : win::LoadResource(module, resource);
  const void* bytes = loaded ? win::LockResource(loaded) : nullptr;
  if (!bytes) return {};
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  // Copies the bytes, because the locked memory belongs to the module and goes away with it.
  return {p, p + size};
}

// The data flags map the file without running its code, and they match what FreeModule releases
// through the data-file branch.
win::HMODULE LoadLibraryAsData(const std::u16string& path) {
  return win::LoadLibraryExW(ExpandPath(path).c_str(), nullptr,
                             win::LOAD_LIBRARY_AS_IMAGE_RESOURCE | win::LOAD_LIBRARY_AS_DATAFILE);
}

// A file with a fitting extension that fails to load is still offered to the previous creator, as
// are all other extensions. On success the new source owns the module.
TRef<TResSource> CreatePEResSource(const std::u16string& path) {
  const std::u16string ext = FileExtPart(path);
  if (SameTextFolded(ext, u".dll") || SameTextFolded(ext, u".exe")) {
    if (win::HMODULE module = LoadLibraryAsData(path)) {
      auto source = MakeRef<TWinResSource>();
      source->Open(path, module, true);
      return source;
    }
  }
  return PreviousCreator ? PreviousCreator(path) : nullptr;
}

TRef<TImage> LoadShellIcon(const std::u16string& location, std::int32_t width,
                           std::int32_t height) {
  std::u16string path;
  std::int32_t index = 0;
  SplitIconLocation(location, path, index);
  return ExtractShellIconImage(path, index, width, height);
}

TRef<TImage> ExtractShellIconImage(const std::u16string& file, std::int32_t index,
                                   std::int32_t width, std::int32_t height) {
  const std::int64_t n = std::max(width, height);
  // The size is shifted into the high word below, so it must fit in 16 bits.
  if (n >= 65536) return nullptr;
  HICON icon = nullptr;
  // The high word carries the size of the small icon, the only one requested: 48 is passed as 48
  // << 16, which is 3145728. Negative sizes are passed as 0.
  const win::HRESULT result =
      ShellExtractIcon()(file.c_str(), index, 0, nullptr, &icon,
                         static_cast<win::UINT>(std::max<std::int64_t>(n, 0)) << 16);
  if (result != win::S_OK || !icon) return nullptr;
  // An icon handle can only be drawn by the Windows shell, which this platform does not have:
  // whatever answered, there is no picture to make from it.
  return nullptr;
}

}  // namespace kyv
