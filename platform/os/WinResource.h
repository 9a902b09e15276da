// The program's own resources with the semantics of FindResourceW / LoadResource: a table that
// the build compiles from the files under resources/ (see resources/README.md), plus resources
// added at run time. Resources of other modules are not served here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/WinTypes.h"

namespace win {

inline const LPCWSTR RT_ICON = MAKEINTRESOURCEW(3);
inline const LPCWSTR RT_RCDATA = MAKEINTRESOURCEW(10);
inline const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(14);

// One entry of the table compiled from resources/. Type and Name are either integer ids
// (MAKEINTRESOURCEW) or zero-terminated names.
struct ProgramResource {
  LPCWSTR Type;
  LPCWSTR Name;
  const std::uint8_t* Data;
  std::size_t Size;
};

// Defined by the generated source of the kyv_resources library; count receives the entries.
const ProgramResource* ProgramResourceTable(std::size_t& count);

// Adds a resource of the program at run time (the bytes are copied); a later entry of the same
// type and name hides an earlier one.
void AddProgramResource(LPCWSTR type, LPCWSTR name, const void* data, std::size_t size);

// module: nullptr for the program itself (any other module finds nothing). Names and types
// compare without regard to ASCII case; "#123" stands for the integer id 123. Missing: nullptr
// with ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND as the last error.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The resource's bytes stay valid for the life of the process.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
void* LockResource(HGLOBAL data);

}  // namespace win
