// kernel32 file functions over POSIX: handles, reading and writing, searching, attributes,
// folders, deleting and moving. Every path is in Windows form on drive Z: and goes through the
// case-insensitive resolution of WinPath; another drive letter does not exist (error 3).
#pragma once

#include <cstdint>

#include "platform/os/WinHandle.h"
#include "platform/os/WinTime.h"
#include "platform/os/WinTypes.h"

namespace win {

constexpr DWORD MAX_PATH = 260;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD FILE_SHARE_DELETE = 4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 8;

constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

constexpr DWORD FSCTL_GET_REPARSE_POINT = 0x000900A8;
constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
constexpr DWORD MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16384;
constexpr DWORD SYMLINK_FLAG_RELATIVE = 1;

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_FIXED = 3;

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, split in two 32-bit halves.
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD dwReserved0 = 0;  // the reparse tag of a reparse point
  DWORD dwReserved1 = 0;
  char16_t cFileName[MAX_PATH] = {};
  char16_t cAlternateFileName[14] = {};  // no 8.3 names on Linux: always empty
};

struct OVERLAPPED;  // asynchronous I/O is not offered; pass nullptr

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// Handles. Only regular files are opened for data (a folder needs FILE_FLAG_BACKUP_SEMANTICS,
// devices and FIFOs are refused with ERROR_ACCESS_DENIED). Share modes are kept between handles
// through flock: share mode 0 takes an exclusive lock, any other a shared one, so a no-share open
// of a file that is open elsewhere fails with ERROR_SHARING_VIOLATION. CREATE_ALWAYS and
// OPEN_ALWAYS report ERROR_ALREADY_EXISTS when the file was there.
HANDLE CreateFileW(const char16_t* fileName, DWORD desiredAccess, DWORD shareMode,
                   SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped);
// Without distanceHigh the distance is a signed 32-bit value; with it, the high half of a 64-bit
// one, which receives the high half of the new position.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
// Only FSCTL_GET_REPARSE_POINT, on a symbolic link opened with FILE_FLAG_OPEN_REPARSE_POINT: a
// REPARSE_DATA_BUFFER of the symbolic-link kind whose print name is the link's target.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize,
                     void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned,
                     OVERLAPPED* overlapped);

// Searching. The last component may hold "*" and "?" (matched without regard to case); the
// entries are listed in byte order of their names, "." and ".." first (not at the root). A
// symbolic link is listed with FILE_ATTRIBUTE_REPARSE_POINT (and FILE_ATTRIBUTE_DIRECTORY when
// it leads to a folder), never as what it points to.
HANDLE FindFirstFileW(const char16_t* fileName, WIN32_FIND_DATAW* findData);
BOOL FindNextFileW(HANDLE findFile, WIN32_FIND_DATAW* findData);
BOOL FindClose(HANDLE findFile);

// Attributes come from lstat: FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_READONLY when
// the owner may not write, FILE_ATTRIBUTE_REPARSE_POINT for symbolic links, otherwise
// FILE_ATTRIBUTE_NORMAL. Setting FILE_ATTRIBUTE_READONLY removes every write permission; setting
// attributes without it gives the owner write permission back. A symbolic link has no
// permissions of its own: setting its attributes changes nothing and succeeds.
DWORD GetFileAttributesW(const char16_t* fileName);
BOOL SetFileAttributesW(const char16_t* fileName, DWORD fileAttributes);

BOOL CreateDirectoryW(const char16_t* pathName, SECURITY_ATTRIBUTES* securityAttributes);
// Our own, for folders that must belong to this user alone (temporary roots): creates the folder
// (mode 0700, its parent must exist) when missing; TRUE when the entry is a real folder (not a
// symbolic link) owned by the effective user, whose group and other permissions are then
// removed. FALSE with ERROR_ACCESS_DENIED for a link, a file or another user's folder.
BOOL EnsurePrivateDirectoryW(const char16_t* pathName);
// Removes an empty folder, or a symbolic link to a folder (the link only).
BOOL RemoveDirectoryW(const char16_t* pathName);
// Removes a file or a symbolic link to a file (the link only). A read-only file, a folder or a
// link to a folder gives ERROR_ACCESS_DENIED; a file that another handle holds without
// FILE_SHARE_DELETE gives ERROR_SHARING_VIOLATION.
BOOL DeleteFileW(const char16_t* fileName);
BOOL MoveFileExW(const char16_t* existingFileName, const char16_t* newFileName, DWORD flags);

DWORD GetFullPathNameW(const char16_t* fileName, DWORD bufferLength, char16_t* buffer,
                       char16_t** filePart);
DWORD GetCurrentDirectoryW(DWORD bufferLength, char16_t* buffer);
BOOL SetCurrentDirectoryW(const char16_t* pathName);
// No 8.3 names: an existing path is its own short path.
DWORD GetShortPathNameW(const char16_t* longPath, char16_t* shortPath, DWORD bufferLength);
// Nothing is compressed: the file size.
DWORD GetCompressedFileSizeW(const char16_t* fileName, DWORD* fileSizeHigh);

// No critical-error boxes exist; the mode is only stored and answered.
UINT SetErrorMode(UINT mode);
UINT GetErrorMode();

// There is no Windows folder: both answer 0 (ERROR_PATH_NOT_FOUND).
UINT GetSystemWindowsDirectoryW(char16_t* buffer, UINT size);
UINT GetWindowsDirectoryW(char16_t* buffer, UINT size);
// DRIVE_FIXED for "Z:\", DRIVE_NO_ROOT_DIR for every other root.
UINT GetDriveTypeW(const char16_t* rootPathName);

// Linux files carry no version resource: size 0 (ERROR_RESOURCE_TYPE_NOT_FOUND), the others FALSE.
DWORD GetFileVersionInfoSizeW(const char16_t* fileName, DWORD* handle);
BOOL GetFileVersionInfoW(const char16_t* fileName, DWORD handle, DWORD length, void* data);
BOOL VerQueryValueW(const void* block, const char16_t* subBlock, void** buffer, UINT* length);

// Times.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);
std::uint64_t FileTimeValue(const FILETIME& ft);
// UTC to local time by the time-zone rules of the moment described.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
// Calendar fields; FALSE (ERROR_INVALID_PARAMETER) at or above 2^63.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

}  // namespace win
