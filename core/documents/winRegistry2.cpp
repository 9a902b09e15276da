/*
 * Wraps the Windows registry functions so that each result becomes a bool. The lower layer works
 * on whatever key handle it is given; above it, OpenKey, CloseKey and the reading methods work on
 * Key and IsOpen, which change together. The upper layer reaches the system only through the
 * virtual calls, so an override takes effect there too. OpenKey has to succeed before values can
 * be read, and SaveKey uses the older save function until winRegistry2Initialization has found the
 * extended one.
 */
#include "core/documents/winRegistry2.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/os/WinModule.h"

namespace kyv {
namespace {

TRegSaveKeyExProc LookUpRegSaveKeyEx() {
  // Finds the module only if it is already loaded and adds no reference, so there is nothing to
  // free.
  win::HMODULE advapi = win::GetModuleHandleW(u"advapi32.dll");
  if (!advapi) return nullptr;
  return reinterpret_cast<TRegSaveKeyExProc>(win::GetProcAddress(advapi, "RegSaveKeyExW"));
}

// Indexed by the mode of OpenKey, so the order is part of its contract.
constexpr win::REGSAM ModeAccess[] = {win::KEY_READ, win::KEY_WRITE, win::KEY_ALL_ACCESS};

}  // namespace

TRegistryFactory RegistryFactory = NewRegistry;
TRegSaveKeyExProc RegSaveKeyExProc = nullptr;

void winRegistry2Initialization() {
  RegSaveKeyExProc = LookUpRegSaveKeyEx();
}

TRef<TRegistry> NewRegistry() {
  return MakeRef<TRegistry>();
}

// A false answer also comes for an index past the last subkey, which is how a loop counting up
// from 0 ends.
bool TRegistry::EnumKey(win::HKEY key, std::uint32_t index, std::u16string& name) {
  std::vector<char16_t> buffer(260);
  win::DWORD length = static_cast<win::DWORD>(buffer.size());
  win::LSTATUS r =
      win::RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  if (r == static_cast<win::LSTATUS>(win::ERROR_MORE_DATA)) {
    // A reported length of 300 gives 301 units, leaving room for the terminator; if the call left
    // the length at 260 or less, 16384 is used instead.
    buffer.resize(length > buffer.size() ? length + 1 : 16384);
    // The first call may have overwritten length, which must hold the buffer's capacity again.
    length = static_cast<win::DWORD>(buffer.size());
    r = win::RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  }
  if (r != win::ERROR_SUCCESS) return false;
  name.assign(buffer.data(), std::min<std::size_t>(length, buffer.size()));
  return true;
}

bool TRegistry::CreateKeyRaw(win::HKEY key, const std::u16string& subKey, win::REGSAM access,
                             win::HKEY& result) {
  // Opens the key when it already exists. The caller has to close result.
  return win::RegCreateKeyExW(key, subKey.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE, access,
                              nullptr, &result, nullptr) == win::ERROR_SUCCESS;
}

bool TRegistry::DeleteKeyRaw(win::HKEY key, const std::u16string& subKey) {
  // The system refuses to delete a key that still has subkeys.
  return win::RegDeleteKeyW(key, subKey.c_str()) == win::ERROR_SUCCESS;
}

bool TRegistry::OpenKeyRaw(win::HKEY key, const std::u16string& subKey, win::REGSAM access,
                           win::HKEY& result) {
  return win::RegOpenKeyExW(key, subKey.c_str(), 0, access, &result) == win::ERROR_SUCCESS;
}

bool TRegistry::CloseKeyRaw(win::HKEY key) {
  return win::RegCloseKey(key) == win::ERROR_SUCCESS;
}

bool TRegistry::SaveKey(win::HKEY key, const std::u16string& fileName) {
  if (RegSaveKeyExProc)
    return RegSaveKeyExProc(key, fileName.c_str(), nullptr, win::REG_STANDARD_FORMAT) ==
           win::ERROR_SUCCESS;
  return win::RegSaveKeyW(key, fileName.c_str(), nullptr) == win::ERROR_SUCCESS;
}

bool TRegistry::EnumValue(win::HKEY key, std::uint32_t index, char16_t* name,
                          win::DWORD& nameLength, win::DWORD& type, win::DWORD& dataSize,
                          win::BYTE* data) {
  // nameLength and dataSize carry the capacities in and the lengths used out, so a loop must set
  // both again before each call.
  return win::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &dataSize) ==
         win::ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(win::HKEY key, const std::u16string& name) {
  return win::RegDeleteValueW(key, name.c_str()) == win::ERROR_SUCCESS;
}

bool TRegistry::QueryValue(win::HKEY key, const std::u16string& name, win::DWORD* type,
                           win::BYTE* data, win::DWORD& dataSize) {
  // With data null the system only stores the needed size in dataSize; GetValueSize relies on
  // this.
  return win::RegQueryValueExW(key, name.c_str(), nullptr, type, data, &dataSize) ==
         win::ERROR_SUCCESS;
}

bool TRegistry::SetValue(win::HKEY key, const std::u16string& name, win::DWORD type,
                         const void* data, win::DWORD size) {
  // size counts bytes. For text it should include the terminator, since TryReadString drops the
  // last unit.
  return win::RegSetValueExW(key, name.c_str(), 0, type, static_cast<const win::BYTE*>(data),
                             size) == win::ERROR_SUCCESS;
}

bool TRegistry::SetValueEx(win::HKEY key, const std::u16string& name, win::DWORD type,
                           const void* data, win::DWORD size, win::DWORD) {
  // The last argument is ignored here; it only reaches an override.
  return SetValue(key, name, type, data, size);
}

bool TRegistry::OpenKey(win::HKEY root, const std::u16string& path, std::int32_t mode) {
  // Closed before the mode is checked, so a bad mode also leaves the object without an open key.
  CloseKey();
  if (mode < 0 || mode >= static_cast<std::int32_t>(std::size(ModeAccess))) return false;
  win::HKEY opened = nullptr;
  IsOpen = OpenKeyRaw(root, path, ModeAccess[mode], opened);
  Key = IsOpen ? opened : nullptr;
  return IsOpen;
}

void TRegistry::CloseKey() {
  if (IsOpen) CloseKeyRaw(Key);
  IsOpen = false;
  Key = nullptr;
}

std::int32_t TRegistry::GetValueSize(const std::u16string& name) {
  if (!IsOpen) return -1;
  win::DWORD size = 0;
  if (!QueryValue(Key, name, nullptr, nullptr, size)) return -1;
  // A size beyond the signed 32-bit range cannot be returned and is reported like a missing value.
  return size > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(size);
}

bool TRegistry::TryReadString(const std::u16string& name, std::u16string& text) {
  text.clear();
  std::int32_t size = GetValueSize(name);
  if (size == -1) return false;
  // One unit at most is taken to be just the terminator, so the value counts as present and empty.
  if (size <= 2) return true;
  std::size_t units = static_cast<std::size_t>(size) / 2;
  // One unit more than the size holds, so that an odd byte count stays inside the buffer.
  std::vector<char16_t> buffer(units + 1, u'\0');
  // Passes the size measured before as the capacity: if the value has grown since, the query fails
  // and text stays empty.
  win::DWORD dataSize = static_cast<win::DWORD>(size);
  if (!QueryValue(Key, name, nullptr, reinterpret_cast<win::BYTE*>(buffer.data()), dataSize))
    return false;
  // The last whole unit is taken as the terminator. "abc" stored with its zero has 8 bytes, so 4
  // units, of which 3 are kept.
  text.assign(buffer.data(), units - 1);
  return true;
}

std::u16string TRegistry::ReadString(const std::u16string& name,
                                     const std::u16string& defaultValue) {
  std::u16string text;
  // An empty value that exists gives empty text; the default stands in only for a failed read.
  return TryReadString(name, text) ? text : defaultValue;
}

void TRegistry::Dispose() {
  CloseKey();
  TRefObject::Dispose();
}

}  // namespace kyv
