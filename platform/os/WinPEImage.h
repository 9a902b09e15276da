// Windows executables and libraries opened as data files: LoadLibraryExW (WinModule.h) with
// LOAD_LIBRARY_AS_DATAFILE or LOAD_LIBRARY_AS_IMAGE_RESOURCE maps the file and reads its
// resource directory with this PE reader, so that the icons and string tables of foreign
// ".exe" and ".dll" files can be read on Linux. Nothing of such a file is ever executed. The
// module and resource units call down into this one.
//
// Every offset, size and count of the file is checked against the file before it is used: a
// damaged or hostile file gives "not found" answers, never a read outside the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/os/WinTypes.h"

namespace win {

using LONG_PTR = std::intptr_t;
using LPWSTR = char16_t*;

inline const LPCWSTR RT_STRING = MAKEINTRESOURCEW(6);

// Maps an executable's file as data (a handle that only the functions below accept; its tag
// tells an image-resource mapping from a plain data file); the path is absolute, in Windows form.
// Errors: ERROR_MOD_NOT_FOUND for a relative path, ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for
// a missing file, ERROR_BAD_EXE_FORMAT (193) for a file that is no PE image.
HMODULE MapDataFile(std::u16string_view path, bool imageResource);

// The module functions of data-file modules. FreeLibrary, FindResourceW, SizeofResource and
// LoadResource of the os layer serve the program's own modules; a caller that may hold a
// data-file module asks IsDataFileModule and uses these instead.
bool IsDataFileModule(HMODULE module);
// Unmaps the file; FALSE (ERROR_INVALID_HANDLE) for anything but a live data-file module.
BOOL FreeDataFileModule(HMODULE module);
// name and type: integer ids (MAKEINTRESOURCEW) or names; names compare without regard to
// ASCII case and "#123" stands for the id 123. Of several languages the neutral one is taken,
// then US English, then the first.
HRSRC FindDataFileResource(HMODULE module, LPCWSTR name, LPCWSTR type);
DWORD SizeofDataFileResource(HMODULE module, HRSRC resource);
// The resource's bytes inside the mapped file, valid until the module is freed.
HGLOBAL LoadDataFileResource(HMODULE module, HRSRC resource);

// The callback gets integer names as MAKEINTRESOURCEW ids and string names as zero-terminated
// texts that live until it returns; FALSE stops the enumeration.
using ENUMRESNAMEPROCW = BOOL (*)(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param);
// Names in the order the file stores them. FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND when the
// type is missing, with ERROR_RESOURCE_ENUM_USER_STOP (15106) when the callback stopped it.
BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW callback, LONG_PTR param);

// String id of a data-file module's string tables. bufferMax 0: *(const char16_t**)buffer
// receives the string inside the mapped file (not zero-terminated) and the result is its
// length; otherwise up to bufferMax - 1 units and a zero are copied and their count returned.
// 0 when there is no such string.
int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int bufferMax);

// The same parser over bytes in memory (taken over by the module), for files that are already
// read; nullptr with ERROR_BAD_EXE_FORMAT when they are no PE image.
HMODULE LoadDataFileFromBytes(std::vector<std::uint8_t> bytes);

}  // namespace win
