// A thin registry wrapper: one object holds one open key. The raw calls are virtual so that
// another implementation can stand in, and objects come from the factory hook RegistryFactory.
// Every failure is a false answer (or -1, or the caller's default); nothing raises.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "platform/os/WinRegistry.h"

namespace kyv {

class TRegistry : public TRefObject {
 public:
  win::HKEY Key = nullptr;
  bool IsOpen = false;

  // The raw calls; each answers whether the system answered ERROR_SUCCESS.
  // A 260-unit buffer that grows once when the name does not fit.
  virtual bool EnumKey(win::HKEY key, std::uint32_t index, std::u16string& name);
  virtual bool CreateKeyRaw(win::HKEY key, const std::u16string& subKey, win::REGSAM access,
                            win::HKEY& result);
  virtual bool DeleteKeyRaw(win::HKEY key, const std::u16string& subKey);
  virtual bool OpenKeyRaw(win::HKEY key, const std::u16string& subKey, win::REGSAM access,
                          win::HKEY& result);
  virtual bool CloseKeyRaw(win::HKEY key);
  virtual bool SaveKey(win::HKEY key, const std::u16string& fileName);
  virtual bool EnumValue(win::HKEY key, std::uint32_t index, char16_t* name, win::DWORD& nameLength,
                         win::DWORD& type, win::DWORD& dataSize, win::BYTE* data);
  virtual bool DeleteValue(win::HKEY key, const std::u16string& name);
  // type and data may be nil.
  virtual bool QueryValue(win::HKEY key, const std::u16string& name, win::DWORD* type,
                          win::BYTE* data, win::DWORD& dataSize);
  virtual bool SetValue(win::HKEY key, const std::u16string& name, win::DWORD type,
                        const void* data, win::DWORD size);
  virtual bool SetValueEx(win::HKEY key, const std::u16string& name, win::DWORD type,
                          const void* data, win::DWORD size, win::DWORD unused);

  // Access by mode: 0 read, 1 write, 2 full; another mode opens nothing.
  bool OpenKey(win::HKEY root, const std::u16string& path, std::int32_t mode);
  void CloseKey();
  // The value's size in bytes; -1 when no key is open or the value is absent.
  std::int32_t GetValueSize(const std::u16string& name);
  // The value's bytes as UTF-16 text, whatever its type, without the terminating zero.
  bool TryReadString(const std::u16string& name, std::u16string& text);
  std::u16string ReadString(const std::u16string& name, const std::u16string& defaultValue);

 protected:
  void Dispose() override;
};

using TRegistryFactory = TRef<TRegistry> (*)();
// The hook that makes registry objects; NewRegistry is installed at start.
extern TRegistryFactory RegistryFactory;
TRef<TRegistry> NewRegistry();

// RegSaveKeyExW when the system offers it (looked up in advapi32.dll at start), else nil.
using TRegSaveKeyExProc = win::LSTATUS (*)(win::HKEY key, const char16_t* fileName,
                                           win::SECURITY_ATTRIBUTES* security, win::DWORD flags);
extern TRegSaveKeyExProc RegSaveKeyExProc;
// Unit start-up: looks RegSaveKeyExProc up (StartCoreUnits runs it).
void winRegistry2Initialization();

}  // namespace kyv
