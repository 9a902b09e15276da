// The environment, the command line and the well-known folders as kernel32 and shell32 give
// them, over the Linux environment and the XDG folders. Folder paths are in Z: form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/os/WinTypes.h"

namespace win {

// Expands %NAME% references; names are compared without regard to case and an unknown name
// stays as written. The result is the number of units needed including the zero; when the
// buffer is smaller nothing is written. Besides the Linux environment (values that are absolute
// Linux paths come in Z: form):
//   TEMP, TMP      the private per-user temporary folder (PrivateTempFolder)
//   APPDATA        $XDG_CONFIG_HOME, else ~/.config
//   LOCALAPPDATA   $XDG_DATA_HOME, else ~/.local/share
//   PROGRAMDATA    /usr/share
//   SYSTEMROOT, WINDIR   never set (there is no Windows folder)
DWORD ExpandEnvironmentStringsW(const char16_t* src, char16_t* dst, DWORD size);
// One variable by the same rules; 0 with ERROR_ENVVAR_NOT_FOUND when it is not set.
DWORD GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, DWORD size);
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;

// The private per-user temporary folder: "kyv-<uid>" in $TMPDIR (absolute) or /tmp, created
// with mode 0700 when missing. A folder that is a link, belongs to another user or that others
// may write into is refused; then ~/.cache/kyv/tmp ($XDG_CACHE_HOME/kyv/tmp) is tried by the
// same rules. Empty when neither can be had. Checked at every call.
std::u16string PrivateTempFolder();
std::string PrivateTempFolderUnix();
// The XDG folders in Linux form.
std::string RoamingDataFolderUnix();
std::string LocalDataFolderUnix();
std::string CommonDataFolderUnix();

// The process command line, rebuilt from argv: tokens that hold a blank or a control character
// (or are empty) are put in double quotes; arguments that are absolute Linux paths of existing
// entries come in Z: form. Built once; the pointer stays valid.
const char16_t* GetCommandLineW();

// The search path with its empty and relative entries left out (each would name the working
// folder, or a folder below it, when a program is looked for); the system's default search path
// when no absolute entry is left, since an empty PATH would itself mean the working folder.
std::string AbsoluteSearchPath(std::string_view path);
// Puts AbsoluteSearchPath in place of the process's own PATH (an unset PATH stays unset), so
// that neither the program nor a library in it looks for a program in the working folder. A
// program calls it first thing in main, before another thread could read the environment.
void KeepAbsoluteSearchPath();

// shell32 folder locations. An item-id list here simply holds a path.
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

constexpr int CSIDL_APPDATA = 26;         // roaming application data
constexpr int CSIDL_LOCAL_APPDATA = 28;   // local application data
constexpr int CSIDL_COMMON_APPDATA = 35;  // common application data
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

// The shell's allocator (the C heap); item-id lists are freed through it.
struct IMalloc {
  virtual DWORD AddRef() = 0;
  virtual DWORD Release() = 0;
  virtual void* Alloc(std::size_t size) = 0;
  virtual void* Realloc(void* p, std::size_t size) = 0;
  virtual void Free(void* p) = 0;

 protected:
  ~IMalloc() = default;
};
HRESULT SHGetMalloc(IMalloc** malloc);
// The three data folders above; any other CSIDL gives E_INVALIDARG.
HRESULT SHGetSpecialFolderLocation(void* owner, int csidl, LPITEMIDLIST* idList);
// Copies the list's path into a buffer of MAX_PATH units; FALSE when it does not fit.
BOOL SHGetPathFromIDListW(LPCITEMIDLIST idList, char16_t* path);
// The same in the ANSI code page.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST idList, char* path);
void ILFree(LPITEMIDLIST idList);

}  // namespace win
