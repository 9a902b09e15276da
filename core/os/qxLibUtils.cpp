/*
 * Wraps the system's module calls and ties a loaded module to a reference-counted object. Load
 * first releases the module held so far, and Dispose releases the last one, so a TLib holds at
 * most one.
 */
#include "core/os/qxLibUtils.h"

#include "core/os/kvFileUtils.h"
#include "core/os/qxFileUtils.h"
#include "core/text/kvStringUtils.h"
#include "platform/os/WinModule.h"

namespace kyv {

win::HMODULE LoadLibraryFile(const std::u16string& path) {
  return win::LoadLibraryW(path.c_str());
}

void UnloadLibrary(win::HMODULE module) {
  win::FreeLibrary(module);
}

void* GetProcAddressW(win::HMODULE module, const std::u16string& procName) {
  if (!module) return nullptr;
  return win::GetProcAddress(module, UnicodeToAnsiText(procName).c_str());
}

// A virtual call in a constructor does not reach a derived class, so this runs TLib::Load even
// when Load is overridden.
TLib::TLib(const std::u16string& path, bool expand) {
  if (!path.empty()) Load(path, expand);
}

bool TLib::Load(const std::u16string& path, bool expand) {
  Unload();
  Path = path;
  if (expand) {
    ExpandedPath = ExpandPath(path);
    // A missing file is never handed to the loader, which would search elsewhere.
    if (RegularFileExists(ExpandedPath)) Handle = LoadLibraryFile(ExpandedPath);
  } else {
    ExpandedPath = path;
    Handle = LoadLibraryFile(path);
  }
  return Handle != nullptr;
}

void TLib::Unload() {
  // After a failed load Handle is null, so both paths keep what was tried.
  if (!Handle) return;
  UnloadLibrary(Handle);
  Handle = nullptr;
  Path.clear();
  ExpandedPath.clear();
}

void* TLib::GetProc(const TLib* lib, const std::u16string& procName) {
  return lib ? GetProcAddressW(lib->Handle, procName) : nullptr;
}

void TLib::Dispose() {
  Unload();
  TRefObject::Dispose();
}

}  // namespace kyv
