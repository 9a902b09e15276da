// A file gateway that behaves as a read-only medium whoever runs the test (root included): every
// call that would make, change or remove a file or folder fails with ERROR_WRITE_PROTECT and is
// counted. Installed for the life of the object.
#pragma once

#include <atomic>
#include <string>

#include "core/base/TRef.h"
#include "core/os/kvFileUtils.h"
#include "core/os/winFileAPI.h"
#include "platform/os/WinError.h"

namespace kyvtest {

class ReadOnlyMediumAPI : public kyv::TFileAPI {
 public:
  std::atomic<int> Refused{0};

  ::win::HANDLE CreateFile(const std::u16string& path, ::win::DWORD access, ::win::DWORD shareMode,
                           ::win::SECURITY_ATTRIBUTES* security, ::win::DWORD creation,
                           ::win::DWORD flags, ::win::HANDLE templateFile) override {
    const bool makes = creation == win::CREATE_NEW || creation == win::CREATE_ALWAYS ||
                       creation == win::TRUNCATE_EXISTING ||
                       (creation == win::OPEN_ALWAYS && !kyv::RegularFileExists(path));
    if ((access & win::GENERIC_WRITE) || makes) return Refuse(win::INVALID_HANDLE_VALUE);
    return TFileAPI::CreateFile(path, access, shareMode, security, creation, flags, templateFile);
  }
  bool CreateDirectory(const std::u16string&, ::win::SECURITY_ATTRIBUTES*) override {
    return Refuse(false);
  }
  bool RemoveDirectory(const std::u16string&) override { return Refuse(false); }
  bool DeleteFile(const std::u16string&) override { return Refuse(false); }
  bool MoveFileEx(const std::u16string&, const std::u16string&, std::uint8_t) override {
    return Refuse(false);
  }
  bool SetFileAttributes(const std::u16string&, ::win::DWORD) override { return Refuse(false); }

 private:
  template <typename T>
  T Refuse(T failed) {
    ++Refused;
    ::win::SetLastError(::win::ERROR_WRITE_PROTECT);
    return failed;
  }
};

class ScopedReadOnlyMedium {
 public:
  ScopedReadOnlyMedium() : FApi(kyv::MakeRef<ReadOnlyMediumAPI>()) { kyv::SetFileAPI(FApi.Get()); }
  ~ScopedReadOnlyMedium() { kyv::SetFileAPI(nullptr); }
  ScopedReadOnlyMedium(const ScopedReadOnlyMedium&) = delete;
  ScopedReadOnlyMedium& operator=(const ScopedReadOnlyMedium&) = delete;
  // Calls refused so far.
  int Refused() const { return FApi->Refused.load(); }

 private:
  kyv::TRef<ReadOnlyMediumAPI> FApi;
};

}  // namespace kyvtest
