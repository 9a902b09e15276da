/*
 * Opens small executables as resource sources and checks the names, raw data and icons read back
 * from them. The fixture writes one executable to a temporary folder for each of its tests, which
 * reach it by path, list its resources, or load an icon group and ask it for the image that best
 * fits a size. The last test damages the same bytes at random, loads them from memory and takes
 * the same way from module to source, group and image.
 */
#include "image/icons/winResUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/codecs/SysPng.h"
#include "image/store/qxImage.h"
#include "platform/os/WinPEImage.h"
#include "platform/os/WinPath.h"
#include "tests/image/icons/IconTestSupport.h"
#include "tests/support/PEBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

using icontest::GroupEntry;
using icontest::IconGroup;
using icontest::PatternPng;
using icontest::PixelOf;
using icontest::SizeOf;
using kyvtest::PEId;
using kyvtest::PEName;

// A small executable: group "MAINICON" (icons 1 and 2, 16 and 32, with red = id), group 98
// (icon 3, 48), group 5 (icon 2), and a data resource of type 10.
std::vector<kyvtest::PEResourceItem> AppResources() {
  // Icon 2 is shared by two groups. Group 98 is listed before 5, though the names are expected
  // back in ascending order. The name "70000" does not fit a 16 bit id, so it can be stored just
  // as a string.
  return {
      {PEId(14), PEName(u"MAINICON"), 0, IconGroup({{16, 16, 32, 1}, {32, 32, 32, 2}})},
      {PEId(14), PEId(98), 0, IconGroup({{48, 48, 32, 3}})},
      {PEId(14), PEId(5), 0, IconGroup({{32, 32, 32, 2}})},
      {PEId(3), PEId(1), 0, PatternPng(16, 16, 1)},
      {PEId(3), PEId(2), 0, PatternPng(32, 32, 2)},
      {PEId(3), PEId(3), 0, PatternPng(48, 48, 3)},
      {PEId(10), PEId(12), 0, "twelve"},
      {PEId(10), PEName(u"70000"), 0, "string name"},
  };
}

// Ignores what GetData reports; a resource that is not found shows up as an empty string.
std::string WinDataOf(TResSource* source, const TResType& type, const std::u16string& name) {
  std::vector<std::uint8_t> bytes;
  source->GetData(type, name, bytes);
  return {bytes.begin(), bytes.end()};
}

// The directory member is built before SetUp runs and lives as long as the test. The upper case
// extension also checks that opening ignores case.
class PEFile : public testing::Test {
 protected:
  void SetUp() override {
    icontest::EnsurePngLoader();
    kyvtest::WriteFileBytes(Dir / "App.EXE", kyvtest::BuildPE(AppResources()));
    Path = win::UnixPathToWin((Dir / "App.EXE").string());
  }
  kyvtest::TempDir Dir;
  std::u16string Path;
};

TEST_F(PEFile, OpenedThroughTheCreatorChain) {
  TRef<TResSource> source = OpenResSource(Path);
  ASSERT_TRUE(source);
  auto* pe = dynamic_cast<TWinResSource*>(source.Get());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->Path, Path);
  EXPECT_TRUE(pe->OwnsModule);
  EXPECT_TRUE(win::IsDataFileModule(pe->Module));

  // Named groups come before numbered ones, numbers in ascending order, as stored.
  TRef<TResList> names = source->GetNames(ResTypeIconGroup, 100);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->Names, (std::vector<std::u16string>{u"MAINICON", u"5", u"98"}));
  // A stop after one name reports failure from the enumeration, and still counts.
  TRef<TResList> one = source->GetNames(ResTypeIconGroup, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Count, 1);
  // Positions count from 0, so 2 is the third and last group, and 3 gives an empty name.
  EXPECT_EQ(source->GetName(ResTypeIconGroup, 2), u"98");
  EXPECT_EQ(source->GetName(ResTypeIconGroup, 3), u"");
  EXPECT_FALSE(source->GetNames(ResTypeIconGroup, 0));
  EXPECT_FALSE(source->GetNames(TResType{2, u"24"}, 10));  // no such type in the file
  EXPECT_FALSE(source->GetNames(TResType{2, u"abc"}, 10));

  // Leading zeros do not matter: "00012" finds id 12. "70000" is beyond 65535 and must be looked
  // up as a string name.
  EXPECT_EQ(WinDataOf(source.Get(), TResType{2, u"10"}, u"00012"), "twelve");
  EXPECT_EQ(WinDataOf(source.Get(), TResType{2, u"10"}, u"70000"), "string name");
  // Names and types that cannot be ids give no data: -1 is negative, type 0 is not in the file,
  // and 65536 is one more than 16 bits hold.
  EXPECT_EQ(WinDataOf(source.Get(), TResType{2, u"10"}, u"-1"), "");
  EXPECT_EQ(WinDataOf(source.Get(), TResType{2, u"0"}, u"12"), "");
  EXPECT_EQ(WinDataOf(source.Get(), TResType{2, u"65536"}, u"12"), "");
  EXPECT_EQ(WinDataOf(source.Get(), TResType{3, u""}, u"12"), "");

  // pe and source are the same object, so after this call the source must answer with no list
  // although the caller still holds it.
  pe->Close();
  EXPECT_EQ(pe->Module, nullptr);
  EXPECT_EQ(pe->Path, u"");
  EXPECT_FALSE(source->GetNames(ResTypeIconGroup, 10));
}

TEST_F(PEFile, IconGroupsOfTheExecutable) {
  TRef<TResSource> source = OpenResSource(Path);
  ASSERT_TRUE(source);
  auto group = MakeRef<TResIconGroup>(source.Get(), false);
  // The stored name is upper case, so group names are matched without regard to case.
  ASSERT_TRUE(group->Load(u"mainicon"));
  EXPECT_EQ(group->Count, 2);
  // The group has 16 and 32; for 20 the larger one is chosen and returned at its own size.
  TRef<TImage> image = group->GetBestImage(20, 20);
  ASSERT_TRUE(image);
  EXPECT_EQ(SizeOf(image.Get()), (TSize{32, 32}));
  EXPECT_EQ(PixelOf(image.Get(), 4, 5), icontest::PatternPixel(4, 5, 2));
  // Loads a second group into the same object. Getting 48 for a request of 16 shows that the 16
  // pixel image of the first group is gone.
  ASSERT_TRUE(group->Load(u"98"));
  EXPECT_EQ(SizeOf(group->GetBestImage(16, 16).Get()), (TSize{48, 48}));
  EXPECT_FALSE(group->Load(u"99"));
}

TEST_F(PEFile, OnlyExecutablesAndLibrariesOpen) {
  // A byte for byte copy of the working executable, so its extension is the one thing that can
  // make it fail. text.dll is the reverse case: a fitting extension with contents that are no
  // executable.
  kyvtest::WriteFileBytes(Dir / "app.bin", kyvtest::ReadFileBytes(Dir / "App.EXE"));
  kyvtest::WriteFileBytes(Dir / "text.dll", std::string(300, 't'));
  EXPECT_EQ(ResSourceCreator, &CreatePEResSource);
  for (const char* name : {"app.bin", "text.dll", "missing.exe"})
    EXPECT_FALSE(OpenResSource(win::UnixPathToWin((Dir / name).string()))) << name;
  EXPECT_TRUE(CreatePEResSource(Path));
}

TEST(ShellIconTest, NoShellExtractionOnThisPlatform) {
  EXPECT_FALSE(ExtractShellIconImage(u"Z:\\x.exe", 0, 65536, 16));
  EXPECT_FALSE(ExtractShellIconImage(u"Z:\\x.exe", 0, 32, 32));
  EXPECT_FALSE(LoadShellIcon(u"%SystemRoot%\\system32\\imageres.dll,-98", 32, 32));
}

// Damaged executables: every answer is "not found" or no image, and nothing reads outside the
// file under AddressSanitizer.
TEST(PEMutationTest, MutatedExecutablesFailCleanly) {
  icontest::EnsurePngLoader();
  const std::string original = kyvtest::BuildPE(AppResources());
  // The fixed seed makes each run produce the same damage, so a failing round can be repeated.
  std::mt19937 random(1234567);
  int groups = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = original;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      // Half of the changes hit the headers and the resource tree.
      std::size_t at = random() % 2 ? 0x40 + random() % 0x400 : random() % bytes.size();
      // The header range reaches up to 0x43F, which the remainder keeps inside the data. About a
      // third of the changes write 0xFF, which turns counts and offsets into very large values.
      bytes[at % bytes.size()] = static_cast<char>(random() % 3 == 0 ? 0xFF : random());
    }
    // About one round in ten also cuts the data, possibly down to nothing.
    if (random() % 10 == 0) bytes.resize(random() % bytes.size());
    win::HMODULE module =
        win::LoadDataFileFromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (!module) continue;
    auto source = MakeRef<TWinResSource>();
    // The module comes from memory, so no file of this name has to exist.
    source->Open(u"fuzz.exe", module, true);
    TRef<TResList> names = source->GetNames(ResTypeIconGroup, 10);
    for (std::int32_t n = 0; names && n < names->Count; ++n) {
      auto group = MakeRef<TResIconGroup>(source.Get(), false);
      if (!group->Load(names->Names[static_cast<std::size_t>(n)])) continue;
      ++groups;
      TRef<TImage> image = group->GetBestImage(24, 24);
      // Touches the last pixel, so that a pixel buffer shorter than its stated size shows up.
      if (image) PixelOf(image.Get(), image->Params.Size.cx - 1, image->Params.Size.cy - 1);
    }
  }
  // Without this lower bound the test would also pass if nearly all the damaged modules were
  // refused and no icon code ran.
  EXPECT_GT(groups, 1000);
}

}  // namespace
}  // namespace kyv
