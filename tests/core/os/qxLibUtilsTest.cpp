/*
 * Checks how a name becomes a loaded library, with zlib as the sample. A bare name reaches the
 * system loader unchanged, while a name with folders is resolved to a full path first. Each test
 * reuses one TLib for several loads, which also shows what a failed load or an Unload leaves in
 * its fields.
 */
#include "core/os/qxLibUtils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/TRef.h"
#include "core/os/kvFileUtils.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
namespace fs = std::filesystem;

namespace {

using TZlibVersion = const char* (*)();

}  // namespace

TEST(Lib, BareNamesGoToTheSystemLoader) {
  TRef<TLib> lib = TRef<TLib>::Adopt(new TLib(u"libz.so.1", false));
  ASSERT_NE(lib->Handle, nullptr);
  EXPECT_EQ(lib->Path, u"libz.so.1");
  EXPECT_EQ(lib->ExpandedPath, u"libz.so.1");
  auto version = reinterpret_cast<TZlibVersion>(TLib::GetProc(lib.Get(), u"zlibVersion"));
  ASSERT_NE(version, nullptr);
  // Calling the entry proves that the address is the real function, not just non-null.
  EXPECT_EQ(std::string(version()).substr(0, 1), "1");
  EXPECT_EQ(TLib::GetProc(lib.Get(), u"noSuchEntry"), nullptr);
  EXPECT_EQ(TLib::GetProc(nullptr, u"zlibVersion"), nullptr);

  lib->Unload();
  EXPECT_EQ(lib->Handle, nullptr);
  EXPECT_EQ(lib->Path, u"");
  EXPECT_EQ(TLib::GetProc(lib.Get(), u"zlibVersion"), nullptr);
  EXPECT_FALSE(lib->Load(u"d3dcompiler_47.dll", false));
  // A failed load still records the requested path, whereas Unload cleared it.
  EXPECT_EQ(lib->Path, u"d3dcompiler_47.dll");
  EXPECT_EQ(GetProcAddressW(nullptr, u"zlibVersion"), nullptr);
}

TEST(Lib, NothingLoadsFromTheCurrentFolder) {
  const fs::path zlib = kyvtest::SharedLibraryFile("libz.so.1");
  ASSERT_FALSE(zlib.empty());
  kyvtest::TempDir dir;
  fs::create_directory(dir / "plugins");
  fs::copy_file(zlib, dir / "plugins/libplugin.so");
  const std::u16string folder = win::UnixPathToWin(dir.Path().string());
  const std::u16string saved = GetCurrentFolder(true);
  // The plugin does exist below this folder, so the failed loads show that the current folder is
  // not searched.
  ASSERT_TRUE(SetCurrentFolder(folder));
  TRef<TLib> lib = TRef<TLib>::Adopt(new TLib(u"", false));
  EXPECT_EQ(lib->Handle, nullptr);
  // Relative paths count from the program's folder, with or without expansion.
  EXPECT_FALSE(lib->Load(u"plugins\\libplugin.so", false));
  EXPECT_FALSE(lib->Load(u"plugins/libplugin.so", true));
  EXPECT_EQ(lib->ExpandedPath, AppFolder() + u"plugins\\libplugin.so");
  SetCurrentFolder(saved);

  // An absolute path (here with macros and slashes) loads.
  setenv("KYV_PLUGIN_ROOT", dir.Path().c_str(), 1);
  // The folder was created as plugins: the file is found regardless of case, and ExpandedPath
  // keeps the spelling of the request.
  EXPECT_TRUE(lib->Load(u"%KYV_PLUGIN_ROOT%/PLUGINS/libplugin.so", true));
  EXPECT_EQ(lib->ExpandedPath, folder + u"\\PLUGINS\\libplugin.so");
  EXPECT_NE(TLib::GetProc(lib.Get(), u"zlibVersion"), nullptr);
  // A missing file is refused before the loader sees it.
  EXPECT_FALSE(lib->Load(u"%KYV_PLUGIN_ROOT%/plugins/missing.so", true));
  unsetenv("KYV_PLUGIN_ROOT");
}
