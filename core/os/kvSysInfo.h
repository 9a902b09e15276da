// The Windows version the system runs on and its class, the locale with its double-byte lead
// bytes, and the named mutex that tells whether another copy of the program runs.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "platform/os/WinTypes.h"

namespace kyv {

struct TWindowsVersion {
  std::uint32_t PlatformId = 0;
  std::uint32_t MajorVersion = 0;
  std::uint32_t MinorVersion = 0;
  std::uint32_t BuildNumber = 0;  // only the low 16 bits on the 9x platform
  std::string ServicePack;        // ANSI, at most 127 characters
};

// Filled once at start (all 0 and empty when the query fails).
extern TWindowsVersion WindowsVersion;
void ReadWindowsVersion();
// The version class of the version table (0 .. 13).
std::int32_t ClassifyWindowsVersion(const TWindowsVersion& version);
// The class of WindowsVersion, computed once.
std::int32_t GetWindowsKind();

struct TLocaleInfo {
  std::uint32_t LCID = 0;
  std::uint32_t PrimaryLanguage = 0;
  std::uint32_t SubLanguage = 0;
  bool DBCS = false;
  bool MiddleEast = false;
  std::bitset<256> LeadBytes;
};

void GetSystemLocale(TLocaleInfo& info);
// The thread locale that GetSystemLocale reads; replaceable for tests (nullptr restores it).
using TThreadLocaleProc = std::uint32_t (*)();
void SetThreadLocaleProc(TThreadLocaleProc proc);

// The instance mutex: its handle (nullptr when it could be neither opened nor made) and name.
extern win::HANDLE InstanceMutex;
extern std::string InstanceMutexName;
// The name for an executable path: "Instance_ID" + the decimal ELF hashes of the path, its
// folder and its file name + the file name.
std::u16string InstanceMutexNameOf(const std::u16string& exePath);
// Opens the mutex of this executable's name, or makes it owned by this process. Runs once.
void CreateInstanceMutex();
// True when another process holds the mutex; also true (fail-closed) when the mutex cannot be
// had or waited on, which is logged once.
bool IsOtherInstanceRunning();

// The unit's start-up (StartCoreUnits runs it): the version record, its class and the instance
// mutex, which a copy of the program holds from its start on, so that a later copy sees it
// whether or not this one ever asks.
void kvSysInfoInitialization();

}  // namespace kyv
