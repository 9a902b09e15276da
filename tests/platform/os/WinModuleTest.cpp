/*
 * Checks library loading by name and by path: bare names go to the system's search, Windows system
 * names give pseudo-modules with registered entries, and paths lead to files on disk. Handles from
 * LoadLibraryW feed GetProcAddress, GetModuleFileNameW and FreeLibrary. One test changes the
 * process-wide current folder and has to restore it.
 */
#include "platform/os/WinModule.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/os/WinError.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace win;
namespace fs = std::filesystem;

TEST(WinModule, BareNamesUseTheSystemSearch) {
  HMODULE z = LoadLibraryW(u"libz.so.1");
  ASSERT_NE(z, nullptr);
  using Version = const char* (*)();
  auto version = reinterpret_cast<Version>(GetProcAddress(z, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_NE(version()[0], 0);
  EXPECT_EQ(GetProcAddress(z, "noSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // A loaded module has one handle, so asking by name gives the value LoadLibraryW returned.
  EXPECT_EQ(GetModuleHandleW(u"libz.so.1"), z);
  EXPECT_EQ(FreeLibrary(z), TRUE);

  EXPECT_EQ(LoadLibraryW(u"d3dcompiler_47.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(WinModule, SystemLibrariesArePseudoModules) {
  HMODULE k = LoadLibraryW(u"KERNEL32.DLL");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"kernel32"), k);
  auto isDebugger = reinterpret_cast<BOOL (*)()>(GetProcAddress(k, "IsDebuggerPresent"));
  ASSERT_NE(isDebugger, nullptr);
  EXPECT_EQ(isDebugger(), FALSE);
  // A pseudo-module knows only the entries registered for it, so a real Windows function name can
  // still be missing.
  EXPECT_EQ(GetProcAddress(k, "CreateFileW"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(FreeLibrary(k), TRUE);
  EXPECT_NE(GetProcAddress(LoadLibraryW(u"shell32.dll"), "SHGetPathFromIDListW"), nullptr);

  // Static, because the registration keeps its address beyond this test.
  static int marker;
  RegisterModuleEntry("KyvTestLib.DLL", "Marker", &marker);
  // The module is found although both the letter case and the ".DLL" ending differ from the
  // registration.
  EXPECT_EQ(GetProcAddress(LoadLibraryW(u"kyvtestlib"), "Marker"), &marker);
}

TEST(WinModule, PathsNeverCountFromTheCurrentFolder) {
  fs::path zlib = kyvtest::SharedLibraryFile("libz.so.1");
  ASSERT_FALSE(zlib.empty());
  kyvtest::TempDir dir;
  fs::create_directory(dir / "sub");
  fs::copy_file(zlib, dir / "sub/libplanted.so");
  char16_t saved[4096];
  GetCurrentDirectoryW(4096, saved);
  std::u16string folder = UnixPathToWin(dir.Path().string());
  ASSERT_EQ(SetCurrentDirectoryW(folder.c_str()), TRUE);
  // Relative to the current folder the library exists, relative to the program's it does not.
  EXPECT_EQ(LoadLibraryW(u"sub\\libplanted.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // A drive letter without a backslash after it is still a relative path.
  EXPECT_EQ(LoadLibraryW(u"Z:sub\\libplanted.so"), nullptr);
  SetCurrentDirectoryW(saved);
  // The absolute path loads, whatever the letter case.
  HMODULE h = LoadLibraryW((folder + u"\\SUB\\LIBPLANTED.SO").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "zlibVersion"), nullptr);
  char16_t name[4096];
  DWORD n = GetModuleFileNameW(h, name, 4096);
  // The name comes back in the spelling on disk, not in the one passed to LoadLibraryW.
  EXPECT_EQ(std::u16string(name, n), folder + u"\\sub\\libplanted.so");
  FreeLibrary(h);
}

TEST(WinModule, ProgramFileName) {
  char16_t name[4096];
  DWORD n = GetModuleFileNameW(nullptr, name, 4096);
  ASSERT_GT(n, 3u);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(std::u16string(name, n), UnixPathToWin(self));
  EXPECT_EQ(std::string(ProgramUnixPath()), self);
  // A short buffer is filled with what fits and answered with its size.
  char16_t small[4];
  // Four places hold "Z:\" and its closing zero. The result equals the buffer size, which marks a
  // cut name.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), u"Z:\\");
}
