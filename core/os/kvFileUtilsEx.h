// Attribute probing, directory-entry records, folder enumeration with EFolderError, the
// well-known folders (temporary, application data, Windows) and the resolution of junctions and
// symbolic links.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/os/kvFileUtils.h"
#include "platform/os/WinEnv.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinTime.h"

namespace kyv {

// One directory entry.
struct TFileParams {
  std::u16string Name;
  // Position (from 1) of the last "." in the name, the name's length + 1 without one.
  std::int32_t ExtPos = 0;
  // The 8.3 alternate name when there is one, else the name.
  std::u16string ShortName;
  std::uint16_t Attributes = 0;  // the low 16 bits
  bool IsFolder = false;
  std::int64_t Size = 0;        // 0 for a folder
  std::int64_t SizeOnDisk = 0;  // 0 for a folder; the compressed size of a compressed file
  win::SYSTEMTIME Created{};    // local times
  win::SYSTEMTIME LastAccess{};
  win::SYSTEMTIME LastWrite{};
};

class EFolderError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFolderAccessDenied : public EFolderError {
 public:
  using EFolderError::EFolderError;
};
class EFolderNotFound : public EFolderError {
 public:
  using EFolderError::EFolderError;
};

// True and the attributes when the path exists (attribute query, then a search for the entry).
bool TryGetFileAttributes(const std::u16string& path, std::uint16_t& attributes);
win::SYSTEMTIME FileTimeToLocalSystemTime(const win::FILETIME& time);
// The name's length up to its zero; -1 for "." and "..".
std::int32_t FindDataNameLength(const win::WIN32_FIND_DATAW& data);
void FillFileParams(const win::WIN32_FIND_DATAW& data, TFileParams& params,
                    std::int32_t nameLength);
// True when the path names an existing entry.
bool GetFileParams(const std::u16string& path, TFileParams& params);

// Answers whether the entry counts; may set stop to end the enumeration at once. The record is
// filled anew for every entry.
using TEnumFolderCallback =
    std::function<bool(void* context, std::int32_t count, TFileParams& params, bool& stop)>;
// The number of accepted entries of folder\mask ("." and ".." never come); without a callback
// every entry counts. Raises EFolderNotFound, EFolderAccessDenied or EFolderError.
std::int32_t EnumFolder(void* context, const std::u16string& folder, const std::u16string& mask,
                        const TEnumFolderCallback& callback);

// The file-system path of a shell item-id list; empty on failure.
std::u16string PathFromIDList(win::LPCITEMIDLIST idList);
// The path of a CSIDL folder; empty on failure.
std::u16string GetSpecialFolderPath(int csidl);
void SetTrailingBackslashEx(std::u16string& path, bool add);
// The Windows folder (there is none on Linux: the fallback "C:\Windows", which does not exist).
std::u16string GetWindowsFolder(bool withDelimiter);
// Kind 0 common, 1 local, 2 roaming application data.
std::u16string GetShellFolder(int kind, bool withDelimiter);
// The private per-user temporary folder (%TEMP%, then %TMP%, then %WINDIR%\TEMP); empty when
// no private folder can be had.
std::u16string GetTempFolder(bool withDelimiter);
bool IsReparsePointPath(const std::u16string& path);
// True and the target when the path is a junction or a symbolic link.
bool ResolveReparsePoint(const std::u16string& path, std::u16string& target, bool& isJunction);

}  // namespace kyv
