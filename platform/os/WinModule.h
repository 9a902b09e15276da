// kernel32 module functions over dlopen: loading libraries, looking up their entry points, the
// program's own path, and the Windows system libraries that the platform layers stand in for.
#pragma once

#include "platform/os/WinTypes.h"

namespace win {

using FARPROC = void*;

// Loads a shared library. The name is in Windows form:
// - a bare name without any folder ("libz.so.1") goes to the system loader's own search
//   (LD_LIBRARY_PATH, the loader cache, the system folders), never to the current folder;
// - an absolute path ("Z:\...", rooted "\...") is resolved on drive Z: (letter case resolved as
//   for files) and loaded from there;
// - a relative path with a folder ("lib\x.so", "Z:x.so") counts from the program's folder,
//   never from the current one.
// A Windows system library name ("user32.dll", "kernel32", ...) gives a pseudo-module when a
// platform layer offers entry points under that name (RegisterModuleEntry); any other name that
// cannot be loaded fails with ERROR_MOD_NOT_FOUND (126).
HMODULE LoadLibraryW(const char16_t* libFileName);

constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
// With one of the data-file flags the file is opened as data by the PE reader (WinPEImage.h;
// only its resource functions accept the handle); without them the call is LoadLibraryW. file
// must be nullptr. Errors: those of MapDataFile.
HMODULE LoadLibraryExW(const char16_t* fileName, HANDLE file, DWORD flags);
BOOL FreeLibrary(HMODULE module);
// nullptr with ERROR_PROC_NOT_FOUND (127) when the module has no such entry.
FARPROC GetProcAddress(HMODULE module, const char* procName);
// nullptr names the program itself; a pseudo-module's name gives it; a library that is loaded
// already gives its handle (no reference is added); anything else nullptr (126).
HMODULE GetModuleHandleW(const char16_t* moduleName);
// The module's file in Windows form (nullptr: the program, from /proc/self/exe). Copies at most
// size - 1 units and a zero; when the path was cut the result is size with
// ERROR_INSUFFICIENT_BUFFER, else its length.
DWORD GetModuleFileNameW(HMODULE module, char16_t* fileName, DWORD size);

// kernel32: no debugger is ever reported.
BOOL IsDebuggerPresent();

// Offers an entry point under a Windows library name ("user32.dll" or "user32", any case), so
// that LoadLibraryW and GetModuleHandleW of that name give a pseudo-module and GetProcAddress
// finds the entry. The os layer registers kernel32 IsDebuggerPresent and shell32
// SHGetPathFromIDListW itself; other layers register theirs from their start-up code.
void RegisterModuleEntry(const char* libraryName, const char* procName, FARPROC address);

// The program's own path and folder in Linux form ("/opt/kyv/player", "/opt/kyv").
const char* ProgramUnixPath();
const char* ProgramUnixFolder();

}  // namespace win
