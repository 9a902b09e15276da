// The file gateway: every file-system call of the system goes through the operations of the
// class that FileAPI() names, which add the long-path form to the paths they pass on.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinTypes.h"

namespace kyv {

// The class-level file operations. The system never works with an instance of its own: the
// process-wide class reference FileAPI() stands for the class whose operations run, and a
// descendant that overrides operations may be installed in its place (SetFileAPI).
class TFileAPI : public TRefObject {
 public:
  // GetModuleFileNameW into a buffer of 32767 units; a "\\?\" prefix of the result is removed.
  virtual void GetModuleFileName(win::HMODULE module, std::u16string& name);
  virtual void GetCommandLine(std::u16string& line);
  // GetCurrentDirectoryW with a buffer of 32768 units, the count clamped to 32767, the prefix
  // removed.
  virtual void GetCurrentDirectory(std::u16string& path);
  virtual bool SetCurrentDirectory(const std::u16string& path);
  // INVALID_HANDLE_VALUE on failure.
  virtual win::HANDLE FindFirstFile(const std::u16string& path, win::WIN32_FIND_DATAW& data);
  virtual bool FindNextFile(win::HANDLE find, win::WIN32_FIND_DATAW& data);
  virtual bool FindClose(win::HANDLE find);
  // INVALID_FILE_ATTRIBUTES on failure.
  virtual win::DWORD GetFileAttributes(const std::u16string& path);
  virtual bool SetFileAttributes(const std::u16string& path, win::DWORD attributes);
  virtual bool CreateDirectory(const std::u16string& path, win::SECURITY_ATTRIBUTES* security);
  virtual bool RemoveDirectory(const std::u16string& path);
  virtual win::HANDLE CreateFile(const std::u16string& path, win::DWORD access,
                                 win::DWORD shareMode, win::SECURITY_ATTRIBUTES* security,
                                 win::DWORD creationDisposition, win::DWORD flagsAndAttributes,
                                 win::HANDLE templateFile);
  // The size, -1 on error.
  virtual std::int64_t GetFileSize(win::HANDLE file);
  virtual bool CloseHandle(win::HANDLE handle);
  // The paths go to Windows as they are, without the long-path form.
  virtual bool MoveFileEx(const std::u16string& oldPath, const std::u16string& newPath,
                          std::uint8_t flags);
  virtual bool DeleteFile(const std::u16string& path);
  // The dwFileVersionMS word of the file's version resource; 0xFFFFFFFF (-1) without one.
  virtual win::DWORD GetFileVersionMS(const std::u16string& path);
  // The 8.3 form of a path as 8-bit text; false (and the path in the ANSI code page) when
  // there is none.
  virtual bool GetShortAnsiPath(const std::u16string& path, std::string& shortPath);

  // Origin 0 begin, 1 current, 2 end; the new position or -1.
  static std::int64_t SetFilePointer(win::HANDLE file, std::int64_t distance, std::uint32_t origin);
  static bool SetEndOfFile(win::HANDLE file);
  static bool ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD& done,
                       win::OVERLAPPED* overlapped);
  static bool WriteFile(win::HANDLE file, const void* buffer, win::DWORD count, win::DWORD& done,
                        win::OVERLAPPED* overlapped);
};

// The class in use (TFileAPI unless another one was installed).
TFileAPI& FileAPI();
// Installs another class; nullptr restores TFileAPI. The object is kept for the process life;
// it is meant for start-up and for tests.
void SetFileAPI(TFileAPI* api);

// The path as the gateway passes it on: 248 units or more get "\\?\" ("\\?\UNC" for network
// paths); shorter paths and paths with the prefix are passed unchanged.
std::u16string LongPathName(const std::u16string& path);
// A path Windows returned, count units long, without the long-path prefix; a negative count
// gives an empty text.
std::u16string StripLongPathPrefix(const char16_t* text, std::int32_t count);

}  // namespace kyv
