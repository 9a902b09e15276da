/*
 * Checks the resources built into the program: the files of the source folder must be found with
 * identical bytes, and lookups must follow the rules for names, ids and types. A null module
 * handle stands for the program itself. The second test adds resources of its own with
 * AddProgramResource and reads them back through the ordinary find, size and load calls.
 */
#include "platform/os/WinResource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/os/WinError.h"
#include "tests/support/TestSupport.h"

namespace win {
namespace {

std::string ResourceBytes(HRSRC r) {
  DWORD size = SizeofResource(nullptr, r);
  const void* p = LockResource(LoadResource(nullptr, r));
  if (!p) return "(not loaded)";
  return std::string(static_cast<const char*>(p), size);
}

// Every file of resources/ is in the program under its name up to the first ".".
TEST(WinResource, ProgramTableHoldsTheResourceFiles) {
  std::filesystem::path dir = kyvtest::SourceDir() / "resources";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string fname = entry.path().filename().string();
    if (!entry.is_regular_file() || fname == "README.md" || fname == "CMakeLists.txt") continue;
    ++files;
    // A name such as "a.b.c" gives "a", and one without a dot is taken whole. The widening below
    // copies byte by byte, which is right for ASCII names.
    std::string base = fname.substr(0, fname.find('.'));
    std::u16string name(base.begin(), base.end());
    HRSRC r = FindResourceW(nullptr, name.c_str(), RT_RCDATA);
    ASSERT_NE(r, nullptr) << fname;
    EXPECT_EQ(ResourceBytes(r), kyvtest::ReadFileBytes(entry.path())) << fname;
  }
  std::size_t count = 0;
  ProgramResourceTable(count);
  EXPECT_EQ(count, files);
}

TEST(WinResource, LookupRules) {
  AddProgramResource(RT_RCDATA, u"Probe-Res", "abc", 3);
  AddProgramResource(RT_RCDATA, MAKEINTRESOURCEW(42), "id", 2);
  AddProgramResource(u"CUSTOM", u"Other", "xyz", 3);
  AddProgramResource(RT_RCDATA, u"ZeroSize", "", 0);

  EXPECT_EQ(ResourceBytes(FindResourceW(nullptr, u"probe-RES", RT_RCDATA)), "abc");
  EXPECT_EQ(ResourceBytes(FindResourceW(nullptr, MAKEINTRESOURCEW(42), RT_RCDATA)), "id");
  // Both the name and the type may be written as "#" and a number; type 10 is RT_RCDATA.
  EXPECT_EQ(ResourceBytes(FindResourceW(nullptr, u"#42", u"#10")), "id");
  EXPECT_EQ(ResourceBytes(FindResourceW(nullptr, u"OTHER", u"custom")), "xyz");

  HRSRC zero = FindResourceW(nullptr, u"ZeroSize", RT_RCDATA);
  ASSERT_NE(zero, nullptr);
  // A resource of no bytes is still found, so a size of 0 must not be taken for a missing one.
  EXPECT_EQ(SizeofResource(nullptr, zero), 0u);

  SetLastError(0);
  EXPECT_EQ(FindResourceW(nullptr, u"Missing", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), 1814u);  // name not found
  EXPECT_EQ(FindResourceW(nullptr, u"Probe-Res", MAKEINTRESOURCEW(7777)), nullptr);
  EXPECT_EQ(GetLastError(), 1813u);  // type not found
  EXPECT_EQ(FindResourceW(nullptr, u"", RT_RCDATA), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, u"Probe", RT_RCDATA), nullptr);  // no prefix match
  int other = 0;
  // The address of a local variable serves as a handle that is neither null nor a loaded module.
  EXPECT_EQ(FindResourceW(&other, u"Probe-Res", RT_RCDATA), nullptr);  // another module

  // A later resource of the same name hides the earlier one.
  AddProgramResource(RT_RCDATA, u"PROBE-RES", "new", 3);
  // The two names differ only in case, so they count as the same name and the newer bytes are
  // returned.
  EXPECT_EQ(ResourceBytes(FindResourceW(nullptr, u"Probe-Res", RT_RCDATA)), "new");
}

}  // namespace
}  // namespace win
