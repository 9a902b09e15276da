/*
 * Serves the Windows module calls from dlopen, dlsym and an in-memory registry of pseudo-modules.
 * A handle can be the address of a PseudoModule, a dlopen handle or a data-file module from
 * MapDataFile, so functions that take a handle sort out the kinds before they pass it to the
 * loader. The registry is shared by all threads and guarded by its Lock. The program's path is
 * read once from /proc/self/exe and is the base for relative library paths.
 */
#include "platform/os/WinModule.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/os/WinEnv.h"
#include "platform/os/WinError.h"
#include "platform/os/WinPEImage.h"
#include "platform/os/WinPath.h"

namespace win {

namespace {

// The address of this object is the HMODULE handed to callers, so an object must stay where it is
// once made; the registry holds it by unique_ptr for that reason.
struct PseudoModule {
  std::string Name;
  std::unordered_map<std::string, FARPROC> Entries;
};

// Modules are added but never erased, so a PseudoModule pointer stays valid after Lock is
// released. Entries can still grow and needs Lock for each access.
struct ModuleRegistry {
  std::mutex Lock;
  std::map<std::string, std::unique_ptr<PseudoModule>> Modules;
};

// Gives the registry key: "USER32.DLL" and "user32" both become "user32", while "libz.so.1" keeps
// its ending. A name that is just ".dll" is left whole, so the key does not become empty.
std::string NormalModuleName(std::string_view name) {
  std::string n;
  for (char c : name) n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dll") == 0) n.resize(n.size() - 4);
  return n;
}

// Callers hold r.Lock, except while Registry builds the object and no other thread can see it.
// Registering the same entry again replaces the earlier address.
void AddEntry(ModuleRegistry& r, const char* library, const char* proc, FARPROC address) {
  auto& m = r.Modules[NormalModuleName(library)];
  if (!m) {
    m = std::make_unique<PseudoModule>();
    m->Name = NormalModuleName(library);
  }
  m->Entries[proc] = address;
}

// The registry is allocated once and never freed, so it still works for calls made while static
// objects are destroyed.
ModuleRegistry& Registry() {
  static ModuleRegistry* registry = [] {
    auto* r = new ModuleRegistry;
    AddEntry(*r, "kernel32", "IsDebuggerPresent", reinterpret_cast<FARPROC>(&IsDebuggerPresent));
    AddEntry(*r, "shell32", "SHGetPathFromIDListW",
             reinterpret_cast<FARPROC>(&SHGetPathFromIDListW));
    return r;
  }();
  return *registry;
}

// Compares addresses without following the handle, so a dlopen handle or a data-file module can be
// passed in and simply gives nullptr.
PseudoModule* FindPseudo(HMODULE module) {
  ModuleRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  for (auto& [name, m] : r.Modules)
    if (static_cast<void*>(m.get()) == module) return m.get();
  return nullptr;
}

// A name with a unit of 0x80 or above gives nullptr here, which lets LoadLibraryW go on to the
// system loader with it.
PseudoModule* FindPseudoByName(std::u16string_view name) {
  std::string ascii;
  for (char16_t c : name) {
    if (c >= 0x80) return nullptr;
    ascii.push_back(static_cast<char>(c));
  }
  ModuleRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  auto it = r.Modules.find(NormalModuleName(ascii));
  return it == r.Modules.end() ? nullptr : it->second.get();
}

// The colon counts as a separator too, so "Z:x.so" is not bare and is resolved against the
// program's folder.
bool IsBareName(std::u16string_view name) {
  return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

struct ProgramPaths {
  std::string Path, Folder;
};

const ProgramPaths& Program() {
  static const ProgramPaths paths = [] {
    ProgramPaths p;
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink adds no zero and cuts silently, so a result that fills the buffer may be incomplete
    // and is dropped; Path and Folder then stay empty.
    if (n > 0 && static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      p.Path = buf;
      std::string::size_type slash = buf.rfind('/');
      // "/opt/kyv/player" gives "/opt/kyv"; a program directly in the root, "/player", keeps "/"
      // and not an empty folder.
      p.Folder = slash == 0 ? "/" : buf.substr(0, slash);
    }
    return p;
  }();
  return paths;
}

// The handle is taken once and kept, so that FreeLibrary and GetModuleFileNameW can recognise the
// program by comparing pointers.
HMODULE MainModule() {
  static void* main = dlopen(nullptr, RTLD_NOW);
  return main;
}

}  // namespace

HMODULE LoadLibraryW(const char16_t* libFileName) {
  std::u16string_view name(libFileName ? libFileName : u"", WStrLen(libFileName));
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (IsBareName(name)) {
    // Registered names come first, so a Windows library name that a layer offers never reaches
    // dlopen.
    if (PseudoModule* m = FindPseudoByName(name)) return m;
    std::string bytes;
    if (!FileNameFromUtf16(name, bytes)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    HMODULE h = dlopen(bytes.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
    return h;
  }
  // A relative path counts from the program's folder, never from the current one.
  std::u16string full(name);
  bool rooted = name[0] == u'\\' || name[0] == u'/' ||
                (name.size() >= 3 && name[1] == u':' && (name[2] == u'\\' || name[2] == u'/'));
  if (!rooted) {
    std::u16string_view rest = name;
    // "Z:x.so" loses its first two units and counts from the program's folder like "x.so"; another
    // drive letter has no folder here and fails.
    if (rest.size() >= 2 && rest[1] == u':') {
      if (rest[0] != UnixDriveLetter && rest[0] != u'z') {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
      rest.remove_prefix(2);
    }
    full = UnixPathToWin(Program().Folder) + u"\\" + std::u16string(rest);
  }
  ResolvedPath r;
  DWORD error;
  if (Program().Folder.empty() || !ResolveWinPath(full, r, error) || r.State != PathState::Exists) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  HMODULE h = dlopen(r.Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
  return h;
}

HMODULE LoadLibraryExW(const char16_t* fileName, HANDLE file, DWORD flags) {
  if (file != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)))
    return LoadLibraryW(fileName);
  // Checked here because LoadLibraryW, which has its own check for an empty name, is bypassed on
  // this route.
  std::u16string_view path(fileName ? fileName : u"", fileName ? WStrLen(fileName) : 0);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return MapDataFile(path, (flags & LOAD_LIBRARY_AS_IMAGE_RESOURCE) != 0);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Pseudo-modules and the program are not counted, so freeing them changes nothing. Both this
  // test and the data-file test must precede dlclose, since those handles did not come from a
  // counted dlopen.
  if (FindPseudo(module) || module == MainModule()) return TRUE;
  if (IsDataFileModule(module)) return FreeDataFileModule(module);
  if (dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  // Lookups by ordinal (values below 65536 in place of a name) do not exist on Linux.
  if (!module || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (PseudoModule* m = FindPseudo(module)) {
    // FindPseudo has released the lock again, and std::mutex is not recursive, so it is taken anew
    // here for the search in Entries.
    std::lock_guard<std::mutex> guard(Registry().Lock);
    auto it = m->Entries.find(procName);
    if (it != m->Entries.end()) return it->second;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* p = dlsym(module, procName);
  if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
  return p;
}

HMODULE GetModuleHandleW(const char16_t* moduleName) {
  if (!moduleName) return MainModule();
  std::u16string_view name(moduleName, WStrLen(moduleName));
  if (PseudoModule* m = FindPseudoByName(name)) return m;
  std::string bytes;
  if (IsBareName(name) && FileNameFromUtf16(name, bytes)) {
    // RTLD_NOLOAD finds a library only if it is loaded already, but adds a reference, which the
    // dlclose below gives back.
    if (HMODULE h = dlopen(bytes.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(h);  // the library stays loaded through its other references
      return h;
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, char16_t* fileName, DWORD size) {
  std::string path;
  if (!module || module == MainModule()) {
    path = Program().Path;
  } else if (!FindPseudo(module)) {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
  }
  // Pseudo-modules arrive here with an empty path, and a loader name that is not absolute is no
  // usable file path; both fail.
  if (path.empty() || path[0] != '/') {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string text = UnixPathToWin(path);
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The final zero needs room too: a path of 10 units with size 10 is cut to 9 units and a zero,
  // and 10 is returned.
  if (text.size() + 1 > size) {
    text.copy(fileName, size - 1);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  text.copy(fileName, text.size());
  fileName[text.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

BOOL IsDebuggerPresent() {
  return FALSE;
}

// May be called from any thread. The first call builds the registry with its own entries, so a
// later registration adds to them.
void RegisterModuleEntry(const char* libraryName, const char* procName, FARPROC address) {
  if (!libraryName || !procName) return;
  ModuleRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  AddEntry(r, libraryName, procName, address);
}

const char* ProgramUnixPath() {
  return Program().Path.c_str();
}

const char* ProgramUnixFolder() {
  return Program().Folder.c_str();
}

}  // namespace win
