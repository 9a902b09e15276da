// Where the shell would take an icon from: the drive letter of the Windows folder, a folder's
// "desktop.ini", and the registry's DefaultIcon entries of a class id or of a file extension
// (extension lookups are cached for the life of the process).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"

namespace kyv {

class TIniFile;

// The first letter of the Windows folder, "C" when there is none; asked once.
char16_t GetSystemDriveLetter();
// The folder's "desktop.ini" — only for folders marked read-only or system, as the shell
// marks customised folders — or nil.
TRef<TIniFile> FolderDesktopIni(const std::u16string& folder);
// "IconResource", else "IconFile" with ",IconIndex" when there is one, else the icon of the
// "CLSID", from the ".ShellClassInfo" section; empty when none is given.
std::u16string DesktopIniIconLocation(TIniFile* ini);
// "LocalizedResourceName": as it stands, or for the form "@file,-id" the string id of the
// file's string table; empty when it cannot be read.
std::u16string DesktopIniLocalizedName(TIniFile* ini);
// The default value of HKEY_CLASSES_ROOT\CLSID\<clsid>\DefaultIcon, or empty.
std::u16string ClsidIconLocation(const std::u16string& clsid);
// The DefaultIcon of the extension's file type (HKEY_CLASSES_ROOT, then the machine's
// classes), its path cleaned; longer answers are cached.
std::u16string GetExtIconLocation(const std::u16string& extension);

// The path part of a DefaultIcon value (the range start, length of value, start counting from
// 0): outer double quotes removed, and a bare file name placed in "%SystemRoot%\system32\".
std::u16string CleanIconPath(const std::u16string& value, std::int32_t start, std::int32_t length);

}  // namespace kyv
