/*
 * Collects facts about the running system: the Windows version and its class, the locale, and
 * whether another copy of the program holds a named mutex. Version and mutex each sit behind their
 * own once flag, so whichever comes first, start-up or first use, does the work and later calls
 * reuse the globals. GetSystemLocale needs the version and IsOtherInstanceRunning the mutex, so
 * both trigger that set-up themselves.
 */
#include "core/os/kvSysInfo.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/base/SysLock.h"
#include "core/base/kvExceptions.h"
#include "core/os/winFileAPI.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxHashUtils.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinError.h"
#include "platform/os/WinNamedMutex.h"
#include "platform/os/WinNls.h"
#include "platform/os/WinSync.h"
#include "platform/os/WinVersion.h"
#include "platform/window/WinDisplay.h"

namespace kyv {

TWindowsVersion WindowsVersion;
win::HANDLE InstanceMutex = nullptr;
std::string InstanceMutexName;

namespace {

std::once_flag VersionOnce;
std::int32_t WindowsKind = 0;
std::once_flag InstanceOnce;
std::atomic<TThreadLocaleProc> ThreadLocaleProc{nullptr};

// Record and class are filled in one guarded step, so a caller returning from here finds both. A
// direct ReadWindowsVersion call refreshes the record but leaves WindowsKind as it was.
void ReadVersionOnce() {
  std::call_once(VersionOnce, [] {
    ReadWindowsVersion();
    WindowsKind = ClassifyWindowsVersion(WindowsVersion);
  });
}

std::u16string DecimalText(std::uint32_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

void LogOnce(std::atomic<bool>& done, const std::u16string& text) {
  // The log stands above this unit: its line goes through the hook the log installs.
  if (!done.exchange(true)) SysLockLog(UTF16ToUTF8(text));
}

std::atomic<bool> CreateFailureLogged{false};
std::atomic<bool> WaitFailureLogged{false};

}  // namespace

void ReadWindowsVersion() {
  win::OSVERSIONINFOA info;
  info.dwOSVersionInfoSize = sizeof info;
  WindowsVersion = TWindowsVersion{};
  if (!win::GetVersionExA(&info)) return;
  WindowsVersion.PlatformId = info.dwPlatformId;
  WindowsVersion.MajorVersion = info.dwMajorVersion;
  WindowsVersion.MinorVersion = info.dwMinorVersion;
  WindowsVersion.BuildNumber = info.dwPlatformId == win::VER_PLATFORM_WIN32_WINDOWS
                                   ? (info.dwBuildNumber & 0xFFFF)
                                   : info.dwBuildNumber;
  WindowsVersion.ServicePack.assign(info.szCSDVersion,
                                    strnlen(info.szCSDVersion, sizeof info.szCSDVersion - 1));
}

// For example, 5.1 gives 8, 6.1 gives 11, and 6.3 and 10.0 both give 13. A failed query leaves
// major 0 and so class 0.
std::int32_t ClassifyWindowsVersion(const TWindowsVersion& v) {
  std::uint32_t major = v.MajorVersion;
  std::uint32_t minor = v.MinorVersion;
  if (major <= 2) return 0;
  if (major == 3) return 6;
  if (major == 4) {
    if (minor < 10) return 1;
    if (minor < 90) return v.ServicePack == "A" ? 4 : 3;
    return 5;
  }
  if (major == 5) return minor == 0 ? 7 : minor == 1 ? 8 : 9;
  if (major == 6) return minor == 0 ? 10 : minor == 1 ? 11 : minor == 2 ? 12 : 13;
  return 13;
}

std::int32_t GetWindowsKind() {
  ReadVersionOnce();
  return WindowsKind;
}

void SetThreadLocaleProc(TThreadLocaleProc proc) {
  ThreadLocaleProc.store(proc);
}

void GetSystemLocale(TLocaleInfo& info) {
  info = TLocaleInfo{};
  info.LCID = 1033;
  info.PrimaryLanguage = 9;
  info.SubLanguage = 1;
  TThreadLocaleProc proc = ThreadLocaleProc.load();
  std::uint32_t lcid = proc ? proc() : win::GetThreadLocale();
  if (lcid != 0) {
    info.LCID = lcid;
    // The low 10 bits are the primary language, the next 6 the sublanguage: 2057 (0x809) gives 9
    // and 2. With a zero low word the default languages stay.
    if ((lcid & 0xFFFF) != 0) {
      info.PrimaryLanguage = lcid & 0x3FF;
      info.SubLanguage = (lcid >> 10) & 0x3F;
    }
  }
  ReadVersionOnce();
  if (WindowsVersion.PlatformId == win::VER_PLATFORM_WIN32_NT && WindowsVersion.MajorVersion > 4) {
    info.MiddleEast = true;
  } else {
    info.MiddleEast = win::GetSystemMetrics(win::SM_MIDEASTENABLED) != 0;
  }
  info.DBCS = win::GetSystemMetrics(win::SM_DBCSENABLED) != 0;
  if (info.DBCS) {
    win::CPINFO cp;
    if (win::GetCPInfo(win::CP_ACP, &cp)) {
      for (int i = 0; i + 1 < win::MAX_LEADBYTES; i += 2) {
        win::BYTE first = cp.LeadByte[i];
        win::BYTE last = cp.LeadByte[i + 1];
        if (first == 0 && last == 0) break;
        // The counter is wider than a byte, since a range ending at 255 would otherwise never
        // finish.
        for (unsigned b = first; b <= last; ++b) info.LeadBytes.set(b);
      }
    }
  }
}

// For C:\App\show.exe the folder is C:\App and the file show.exe. The folder enters as a hash
// alone, which keeps its backslashes out of the mutex name, where Windows does not allow them.
std::u16string InstanceMutexNameOf(const std::u16string& exePath) {
  std::size_t slash = exePath.find_last_of(u'\\');
  std::u16string folder =
      slash == std::u16string::npos ? std::u16string() : exePath.substr(0, slash);
  std::u16string file = slash == std::u16string::npos ? exePath : exePath.substr(slash + 1);
  return u"Instance_ID" + DecimalText(ElfHashWide(exePath)) + DecimalText(ElfHashWide(folder)) +
         DecimalText(ElfHashWide(file)) + file;
}

void CreateInstanceMutex() {
  std::call_once(InstanceOnce, [] {
    std::u16string path;
    FileAPI().GetModuleFileName(nullptr, path);
    std::u16string name = InstanceMutexNameOf(path);
    InstanceMutexName = UnicodeToAnsiText(name);
    // A name the ANSI code page cannot carry would come out empty (an unnamed mutex that
    // nobody else sees): its characters beyond ASCII become "_" instead.
    if (InstanceMutexName.empty()) {
      for (char16_t c : name) InstanceMutexName += c < 0x80 ? static_cast<char>(c) : '_';
    }
    // Opening does not take ownership, so the first copy stays the owner. If another copy creates
    // the mutex between the two calls, CreateMutexA returns a handle without ownership, and the
    // later wait still tells the copies apart.
    InstanceMutex = win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::TRUE, InstanceMutexName.c_str());
    if (!InstanceMutex)
      InstanceMutex = win::CreateMutexA(nullptr, win::TRUE, InstanceMutexName.c_str());
    if (!InstanceMutex)
      LogOnce(CreateFailureLogged, u"Instance mutex could not be made: " +
                                       AnsiTextToUnicode(SystemErrorText(win::GetLastError())));
  });
}

bool IsOtherInstanceRunning() {
  CreateInstanceMutex();
  win::DWORD result = win::WaitForSingleObject(InstanceMutex, 0);
  // The wait succeeds when this thread already owns the mutex or takes it over now. Abandoned
  // means the former owner ended without releasing it, and ownership passes to this thread.
  if (result == win::WAIT_OBJECT_0 || result == win::WAIT_ABANDONED) return false;
  // A timeout is the normal sign of another owner; a null handle ends here as a failed wait.
  if (result != win::WAIT_TIMEOUT)
    LogOnce(WaitFailureLogged, u"Instance mutex cannot be waited on; another instance is assumed");
  return true;
}

void kvSysInfoInitialization() {
  ReadVersionOnce();
  CreateInstanceMutex();
}

}  // namespace kyv
