#include "show/package/qxVirtFileResSys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/containers/qxStrings.h"
#include "core/os/kvFileUtils.h"
#include "platform/os/WinPath.h"
#include "tests/show/package/LockHolder.h"
#include "tests/support/ReadOnlyMedium.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;

std::u16string VirtWin(const fs::path& p) {
  return win::UnixPathToWin(p.string());
}

std::string LinkItem(const std::string& item1) {
  return "item1=" + item1 + "\n";
}

// Store folders A and B of a project; B is the default folder unless a test says otherwise.
class VirtFileResSysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"A/in-a.jpg", "A/both.jpg", "B/both.jpg", "B/only-b.jpg",
                             "B/sub/pic.jpg", "A/Slide Styles/frame.png", "A/y.jpg", "B/real.jpg"})
      kyvtest::WriteFileBytes(FDir / file, "data");
    kyvtest::WriteFileBytes(FDir / "A/x.jpg.kyvlnk", LinkItem("y.jpg"));
    kyvtest::WriteFileBytes(FDir / "B/lb.jpg.kyvlnk", LinkItem("real.jpg"));
    A = VirtWin(FDir / "A") + u"\\";
    B = VirtWin(FDir / "B") + u"\\";
    Setup(1);
  }
  void TearDown() override { SetupVirtualFileSystem({}, 1); }

  void Setup(std::int32_t defaultIndex) {
    SetupVirtualFileSystem({RemovePathDelimiter(A), RemovePathDelimiter(B)}, defaultIndex);
  }

  kyvtest::TempDir FDir;
  std::u16string A, B;
};

TEST_F(VirtFileResSysTest, NamesResolveThroughTheStoreFolders) {
  struct Case {
    const char16_t* name;
    const char* folder;  // "A", "B", or "" for the name as it stands
    const char16_t* expected;
  } cases[] = {
      {u"only-b.jpg", "B", u"only-b.jpg"},
      {u"nowhere.jpg", "B", u"nowhere.jpg"},  // a new file goes to the default folder
      {u"in-a.jpg", "A", u"in-a.jpg"},
      {u"both.jpg", "A", u"both.jpg"},
      {u"x.jpg", "A", u"y.jpg"},  // through x.jpg.kyvlnk
      {u"lb.jpg", "B", u"real.jpg"},
      {u"sub/pic.jpg", "B", u"sub\\pic.jpg"},
      {u"sub\\pic.jpg", "B", u"sub\\pic.jpg"},
      {u"%styles%\\frame.png", "A", u"Slide Styles\\\\frame.png"},
      {u"%STYLES%/frame.png", "A", u"Slide Styles\\\\frame.png"},
      {u"%store%only-b.jpg", "B", u"only-b.jpg"},
      {u"%effects%\\t.kyv", "B", u"Transitions\\\\t.kyv"},
      {u"%other%x.jpg", "B", u"%other%x.jpg"},
  };
  for (const Case& c : cases) {
    const std::u16string folder = c.folder[0] == 'A' ? A : B;
    EXPECT_EQ(ResolveVirtualPath(c.name), folder + c.expected)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
  // Absolute names: inside a folder they stand; outside every folder they are only normalised.
  EXPECT_EQ(ResolveVirtualPath(B + u"only-b.jpg"), B + u"only-b.jpg");
  EXPECT_EQ(ResolveVirtualPath(B + u"nowhere.jpg"), B + u"nowhere.jpg");
  EXPECT_EQ(ResolveVirtualPath(A + u"x.jpg"), A + u"y.jpg");
  EXPECT_EQ(ResolveVirtualPath(u"Z:/elsewhere/a.jpg"), u"Z:\\elsewhere\\a.jpg");
}

TEST_F(VirtFileResSysTest, TheDefaultFolderTakesNamesThatExistNowhere) {
  struct Case {
    std::int32_t defaultIndex;
    const char16_t* name;
    bool inA;
  } cases[] = {
      {0, u"only-b.jpg", false},   // found further on
      {0, u"lb.jpg", false},       // a link further on counts as existing
      {0, u"nowhere.jpg", true},   // stays in the default folder
      {5, u"nowhere.jpg", false},  // no default: runs on to the last folder
      {-1, u"in-a.jpg", true},
  };
  for (const Case& c : cases) {
    Setup(c.defaultIndex);
    const std::u16string name = c.name;
    const std::u16string expected = name == u"lb.jpg" ? B + u"real.jpg" : (c.inA ? A : B) + name;
    EXPECT_EQ(ResolveVirtualPath(name), expected) << c.defaultIndex;
  }
}

TEST_F(VirtFileResSysTest, WithoutStoreFoldersNamesAreOnlyNormalised) {
  SetupVirtualFileSystem({}, 1);
  EXPECT_FALSE(VirtualFileSystemChain());
  EXPECT_EQ(ResolveVirtualPath(u"%store%/x.jpg"), u"%store%\\x.jpg");
  EXPECT_EQ(ResolveVirtualPath(u"a/b\\c.jpg"), u"a\\b\\c.jpg");
}

TEST_F(VirtFileResSysTest, LinkCyclesAndEndlessChainsEndAsNotFound) {
  // c0 -> c1 -> ... -> c(n-1) -> target or back to a visited name.
  struct Case {
    const char* label;
    int length;
    const char* last;  // item1 of the last link
    bool found;
  } cases[] = {
      {"self", 1, "c0.jpg", false},
      {"two", 2, "C0.JPG", false},  // visited names compare without case
      {"loop into the middle", 5, "c2.jpg", false},
      {"limit reached", MaxLinkSteps, "end.jpg", true},
      {"beyond the limit", MaxLinkSteps + 8, "end.jpg", false},
      {"a hundred in a ring", 100, "c0.jpg", false},
  };
  kyvtest::WriteFileBytes(FDir / "A/end.jpg", "data");
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(FDir / "A"))
      if (entry.path().filename().string().rfind("c", 0) == 0) fs::remove(entry.path());
    for (int i = 0; i < c.length; ++i)
      kyvtest::WriteFileBytes(
          FDir / "A" / ("c" + std::to_string(i) + ".jpg.kyvlnk"),
          LinkItem(i + 1 < c.length ? "c" + std::to_string(i + 1) + ".jpg" : c.last));
    const std::u16string expected = c.found ? A + u"end.jpg" : A + u"c0.jpg";
    EXPECT_EQ(ResolveVirtualPath(u"c0.jpg"), expected) << c.label;
    EXPECT_FALSE(fs::exists(FDir / "A/end.jpg.kyvlnk")) << c.label;
  }
}

TEST_F(VirtFileResSysTest, LinkersLeaveNoFilesBehind) {
  // The target's link file made while the linker held it goes with the linker, also when the
  // link dangles; a link that climbs out of the store makes nothing out there.
  kyvtest::WriteFileBytes(FDir / "A/d.jpg.kyvlnk", LinkItem("gone.jpg"));
  kyvtest::WriteFileBytes(FDir / "A/e.jpg.kyvlnk", LinkItem("../outside/gone.jpg"));
  EXPECT_EQ(ResolveVirtualPath(u"x.jpg"), A + u"y.jpg");
  EXPECT_EQ(ResolveVirtualPath(u"d.jpg"), A + u"gone.jpg");
  EXPECT_EQ(ResolveVirtualPath(u"e.jpg"), A + u"..\\outside\\gone.jpg");
  EXPECT_FALSE(fs::exists(FDir / "A/y.jpg.kyvlnk"));
  EXPECT_FALSE(fs::exists(FDir / "A/gone.jpg.kyvlnk"));
  EXPECT_FALSE(fs::exists(FDir / "outside"));
  EXPECT_EQ(kyvtest::ReadFileBytes(FDir / "A/x.jpg.kyvlnk"), LinkItem("y.jpg"));
}

TEST_F(VirtFileResSysTest, ALinkerReadsTheAliasesOfItsTarget) {
  kyvtest::WriteFileBytes(FDir / "A/y.jpg.kyvlnk",
                          "item1=x.jpg\nitem2=sub/z.jpg\nitem2b=no\n"
                          "item3=x.jpg\nitem5=skipped\n");
  TRef<TFileLinker> linker = TFileLinker::Create(A, u"x.jpg", true);
  EXPECT_EQ(linker->FileName, A + u"x.jpg");
  EXPECT_EQ(linker->GetTarget(), A + u"y.jpg");
  ASSERT_EQ(linker->Links->GetCount(), 2);
  EXPECT_EQ(linker->Links->GetString(0), u"x.jpg");
  EXPECT_EQ(linker->Links->GetString(1), u"sub\\z.jpg");
  linker.Reset();
  // A link file with aliases stays.
  EXPECT_TRUE(fs::exists(FDir / "A/y.jpg.kyvlnk"));
  EXPECT_THROW(TFileLinker::Create(A, B + u"only-b.jpg", true), Exception);
}

TEST_F(VirtFileResSysTest, ResolvingChangesNothingInTheStoreAlsoOnReadOnlyMedia) {
  // LinkItem files that name nothing (an item under a section header, no item at all, a target's
  // comment) are not followed and stay; a link to an absolute name makes no folder of it in the
  // store; a target without a link file of its own gets none, not even for a while. On a read-only
  // medium every name resolves as on a writable one.
  kyvtest::WriteFileBytes(FDir / "A/h.jpg.kyvlnk", "[links]\nitem1=y.jpg\n");
  kyvtest::WriteFileBytes(FDir / "B/e.jpg.kyvlnk", "");
  kyvtest::WriteFileBytes(FDir / "A/kept.jpg", "data");
  kyvtest::WriteFileBytes(FDir / "A/kept.jpg.kyvlnk", "; kept\n");
  kyvtest::WriteFileBytes(FDir / "A/r.jpg.kyvlnk", LinkItem("kept.jpg"));
  kyvtest::WriteFileBytes(FDir / "B/abs.jpg.kyvlnk", LinkItem("Z:/tmp/elsewhere/x.jpg"));
  const std::set<std::string> before = kyvtest::FolderState(FDir.Path());
  struct Case {
    const char16_t* name;
    std::u16string expected;  // empty: not checked
  } cases[] = {
      {u"x.jpg", A + u"y.jpg"},    {u"h.jpg", A + u"h.jpg"}, {u"e.jpg", B + u"e.jpg"},
      {u"r.jpg", A + u"kept.jpg"}, {u"abs.jpg", u""},
  };
  for (const bool readOnly : {false, true})
    for (const std::int32_t defaultIndex : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "read-only " << readOnly << ", default " << defaultIndex);
      Setup(defaultIndex);
      std::optional<kyvtest::ScopedReadOnlyMedium> medium;
      if (readOnly) medium.emplace();
      for (const Case& c : cases) {
        std::u16string got;
        EXPECT_NO_THROW(got = ResolveVirtualPath(c.name));
        // With A as the default folder a name found nowhere stays in A.
        if (!c.expected.empty() && (defaultIndex == 1 || c.expected.rfind(B, 0) != 0)) {
          EXPECT_EQ(got, c.expected) << std::string(c.name, c.name + 5);
        }
      }
      if (medium) {
        EXPECT_EQ(medium->Refused(), 0);
      }
      medium.reset();
      EXPECT_EQ(kyvtest::FolderState(FDir.Path()), before);
    }
}

TEST_F(VirtFileResSysTest, ALinkFileHeldByAnotherProcessStopsTheResolution) {
  KYV_REQUIRE_TOOL("python3");
  kyvtest::WriteFileBytes(FDir / "A/y.jpg.kyvlnk", "item1=x.jpg\n");
  {
    kyvtest::LockHolder holder((FDir / "A/y.jpg.kyvlnk").string());
    ASSERT_TRUE(holder.Held());
    EXPECT_THROW(ResolveVirtualPath(u"x.jpg"), EFileOpenError);
  }
  EXPECT_EQ(ResolveVirtualPath(u"x.jpg"), A + u"y.jpg");
  EXPECT_EQ(kyvtest::ReadFileBytes(FDir / "A/y.jpg.kyvlnk"), "item1=x.jpg\n");
}

}  // namespace
}  // namespace kyv
