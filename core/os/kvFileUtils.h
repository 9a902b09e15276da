// File handles with the EFileError exceptions, and the small path, folder and environment
// helpers of the whole system. Paths use the backslash; positions count from 1.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/kvExceptions.h"
#include "platform/os/WinHandle.h"
#include "platform/os/WinTypes.h"

namespace kyv {

// A Windows error code for the exceptions made from one (CreateCode); LastSystemErrorCode()
// takes the calling thread's last error (CreateLastError).
struct TSystemErrorCode {
  win::DWORD Code = 0;
};
TSystemErrorCode LastSystemErrorCode();

// Base of the file errors (the run time's exception, not TCommonException). Made from a code,
// the message is the system's text for it and ErrorCode holds it; made from a text, ErrorCode
// stays 0.
class EFileError : public Exception {
 public:
  explicit EFileError(std::string message) : Exception(std::move(message)) {}
  explicit EFileError(TSystemErrorCode code);
  win::DWORD ErrorCode = 0;
};
class EFileOpenError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileSeekError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileReadError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileWriteError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFileAccessError : public EFileError {
 public:
  using EFileError::EFileError;
};

// Handle operations; every failure raises (EFileOpenError carries the path as its message, the
// others are made from the last error).
win::HANDLE OpenFileHandle(const std::u16string& path, win::DWORD access, std::uint8_t shareMode,
                           std::uint8_t creationDisposition,
                           win::SECURITY_ATTRIBUTES* security = nullptr);
// Origin 0 begin, 1 current, 2 end; the new position.
std::int64_t SeekFileHandle(win::HANDLE handle, std::int64_t offset, std::uint32_t origin);
std::int64_t GetFileHandleSize(win::HANDLE handle);
// Cuts or extends the file; the position before the call is restored, even past the new end.
void SetFileHandleSize(win::HANDLE handle, std::int64_t size);
// Sets the size, then the position; answers the position.
std::int64_t SetFileHandleSizePos(win::HANDLE handle, std::int64_t size, std::int64_t position);
// Reads count bytes into the buffer from byte start on; fewer at the end of the file.
std::int32_t ReadFileHandle(win::HANDLE handle, void* buffer, std::int32_t start,
                            std::int32_t count);
std::int32_t WriteFileHandle(win::HANDLE handle, const void* buffer, std::int32_t start,
                             std::int32_t count);
void CloseFileHandle(win::HANDLE handle);
// Deletes a file, also a read-only one; a missing file is no error. EFileAccessError with the
// decimal code, a blank and the path when the file stays.
void DeleteFileForced(const std::u16string& path);

// Path and folder helpers: they never raise.
std::u16string AddPathDelimiter(const std::u16string& path);
std::u16string RemovePathDelimiter(const std::u16string& path);
std::u16string GetCurrentFolder(bool withDelimiter);
bool SetCurrentFolder(const std::u16string& path);
// 2 for "X:" with a letter X; the length of "\\server\share" for a network path; else 0.
std::int32_t PathRootLength(const std::u16string& path);
std::u16string PathRoot(const std::u16string& path);
// Everything before the last backslash that precedes the path's last character.
std::u16string FileFolderPart(const std::u16string& path, bool withDelimiter);
// The last component; one trailing backslash is ignored.
std::u16string FileNamePart(const std::u16string& path);
// Position of the last "." of the last component, length + 1 when there is none.
std::int32_t FileExtPosition(const std::u16string& path);
// The extension with its dot; empty without one or when the dot is the last character.
std::u16string FileExtPart(const std::u16string& path);
std::u16string ReplaceFileExt(const std::u16string& path, const std::u16string& newExt);
bool FolderExists(const std::u16string& path);
bool RegularFileExists(const std::u16string& path);
// Creates the folder and every missing parent; true when it exists afterwards.
bool CreateFolderPath(const std::u16string& path);
// Deletes a folder with everything in it. A symbolic link (inside the tree or the path itself)
// is removed as a link and never followed: nothing outside the tree is touched.
bool DeleteFolderTree(const std::u16string& path);
// The target relative to the base folder (compared without regard to case).
std::u16string RelativePathTo(const std::u16string& baseFolder, const std::u16string& target);
// The two joined with exactly one backslash between them.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);
// Equality under Unicode case folding.
bool SamePath(const std::u16string& a, const std::u16string& b);
// A file name as a person reads it in a message: a name on the drive that stands for the Linux
// file system in the form it has there ("Z:\tmp\x" is "/tmp/x"), and every control character
// (also direction marks, line separators and unpaired surrogates) and every character that draws
// nothing or looks like a blank (format characters such as U+200B, U+00AD and U+2060, fillers,
// variation selectors, blanks other than the space), every character drawn as the same empty box
// (private-use, unassigned and noncharacter code points) and every combining mark that would not
// sit on a letter shown as it is (marks at the start, after a blank or a written-out character,
// marks that take no room at the end, and runs of more than four) written as "\x" and two
// hexadecimal digits, "\u" and four above 0xFF, or "\U" and eight above 0xFFFF, so that a name
// can neither steer the terminal or the log it is printed to nor hide a part of itself from the
// reader, nor look like another.
std::u16string ReadableFileName(const std::u16string& path);
// Any text shown to a person with its characters written out as ReadableFileName writes them (no
// conversion of paths); the start and end of the text are those of the marks' rules.
std::u16string ReadableText(const std::u16string& text);

// Environment.
std::u16string ExpandEnvStrings(const std::u16string& text);
// A variable by its bare name or in percent signs; empty when it is not set.
std::u16string GetEnvVarValue(const std::u16string& name);
// With EnvCodePageWorkaround set: the text to the ANSI code page and back from UTF-8.
void CodePageRoundTrip(std::u16string& text);

// The executable's full path and its folder with a trailing backslash.
const std::u16string& ExePath();
const std::u16string& AppFolder();
// Set at start when environment texts arrive as UTF-8 decoded in the ANSI code page (a process
// started by a debugger); never on Linux, where no debugger is reported.
extern bool EnvCodePageWorkaround;
// Unit start-up: decides EnvCodePageWorkaround (StartCoreUnits runs it).
void kvFileUtilsInitialization();

}  // namespace kyv
