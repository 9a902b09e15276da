// advapi32 registry calls over an in-memory store. Linux has no registry: the store is empty
// when the process starts, so every read finds nothing, as on a machine without the key. What a
// process writes stays in its memory (tests fill it this way); nothing is saved.
#pragma once

#include <cstdint>

#include "platform/os/WinHandle.h"
#include "platform/os/WinTypes.h"

namespace win {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003});
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(std::uintptr_t{0x80000005});

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
constexpr DWORD REG_STANDARD_FORMAT = 1;

constexpr LSTATUS ERROR_KEY_DELETED = 1018;
constexpr LSTATUS ERROR_PRIVILEGE_NOT_HELD = 1314;

// Names compare without regard to case; sub-key paths are separated by backslashes, and an
// empty or nil sub-key opens the key itself again. Every call answers ERROR_SUCCESS (0) or a
// Windows error code: ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_INVALID_HANDLE
// for a key that is not open, ERROR_ACCESS_DENIED when the key was opened without the right.
LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* className,
                        DWORD options, REGSAM access, SECURITY_ATTRIBUTES* security, HKEY* result,
                        DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);
// A key with sub-keys is not deleted (ERROR_ACCESS_DENIED).
LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey);
// Sub-keys in name order. nameLength: units of the buffer in, the name's length without the
// zero out; a buffer that is too small gives ERROR_MORE_DATA with the length needed.
// ERROR_NO_MORE_ITEMS past the last one.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved,
                      char16_t* className, DWORD* classLength, void* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved,
                      DWORD* type, BYTE* data, DWORD* dataSize);
// A nil or empty name is the key's default value. Without a buffer only the size is told; a
// buffer that is too small gives ERROR_MORE_DATA with the size needed.
LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize);
LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS RegDeleteValueW(HKEY key, const char16_t* name);
// Saving a key to a file needs a privilege the process never has: ERROR_PRIVILEGE_NOT_HELD.
LSTATUS RegSaveKeyW(HKEY key, const char16_t* fileName, SECURITY_ATTRIBUTES* security);

}  // namespace win
