// Dynamic libraries: loading by a path that may use the path notation of ExpandPath, and
// looking up entry points.
#pragma once

#include <string>

#include "core/base/SysObj.h"
#include "platform/os/WinTypes.h"

namespace kyv {

// The module of a library, 0 on failure. A bare name goes to the system loader's own search; a
// relative path with a folder counts from the program's folder; nothing is ever looked up in
// the current folder.
win::HMODULE LoadLibraryFile(const std::u16string& path);
void UnloadLibrary(win::HMODULE module);
// The entry point, looked up by its name in the ANSI code page; nil for module 0.
void* GetProcAddressW(win::HMODULE module, const std::u16string& procName);

// Releases the object held in the variable (one reference) and sets the variable to nil.
template <class T>
void FreeObjAndNil(T*& obj) {
  FreeAndNil(obj);
}

// A loaded library.
class TLib : public TRefObject {
 public:
  // Loads the library when the path is not empty.
  TLib(const std::u16string& path, bool expand);

  // Unloads, then loads the path. With expand, ExpandPath of it is loaded, and only when that
  // file exists; without it the path goes to LoadLibraryFile as it is. True when loaded.
  virtual bool Load(const std::u16string& path, bool expand);
  // Frees the module and clears both paths; nothing when none is loaded.
  void Unload();
  // The entry point of a loaded library; nil for a nil lib or when it has no such entry.
  static void* GetProc(const TLib* lib, const std::u16string& procName);

  std::u16string Path;          // the path given to the last load
  std::u16string ExpandedPath;  // the path passed on to the system
  win::HMODULE Handle = nullptr;

 protected:
  void Dispose() override;
};

}  // namespace kyv
