// Independent probes of the store folders and link files: the order in which folders are asked,
// the default folder, the store macros, link chains, cycles and over-long chains, link files a
// resolution must leave as it found them, a link file held by another process, and the linker
// itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/containers/qxStrings.h"
#include "core/os/kvFileStream.h"
#include "platform/os/WinPath.h"
#include "show/package/qxVirtFileResSys.h"
#include "tests/show/package/LockHolder.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;

std::string NarrowLink(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}
std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

std::string WinOf(const fs::path& p) {
  return NarrowLink(win::UnixPathToWin(p.string()));
}

// Every file below a folder, as relative paths with '/', and their contents.
std::set<std::string> Listing(const fs::path& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out.insert(fs::relative(e.path(), root).generic_string() + "=" +
                 kyvtest::ReadFileBytes(e.path()));
  return out;
}

class VfsProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    A = Dir / "A";
    B = Dir / "B";
    fs::create_directories(A);
    fs::create_directories(B);
  }
  void TearDown() override { SetupVirtualFileSystem({}, 0); }
  void File(const fs::path& p, const std::string& bytes = "x") {
    kyvtest::WriteFileBytes(p, bytes);
  }
  void Link(const fs::path& p, const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
      text += "item" + std::to_string(i + 1) + "=" + items[i] + "\r\n";
    File(p.string() + ".kyvlnk", text);
  }
  void Chain(int defaultIndex) {
    SetupVirtualFileSystem({win::UnixPathToWin(A.string()), win::UnixPathToWin(B.string())},
                           defaultIndex);
  }
  std::string Resolve(const std::string& name) {
    return NarrowLink(ResolveVirtualPath(Wide(name)));
  }
  std::string InA(const std::string& rel) { return WinOf(A) + "\\" + rel; }
  std::string InB(const std::string& rel) { return WinOf(B) + "\\" + rel; }

  kyvtest::TempDir Dir;
  fs::path A, B;
};

TEST_F(VfsProbe, FoldersAskedInTurnWithTheDefaultFolder) {
  File(A / "a.jpg");
  File(B / "b.jpg");
  File(A / "both.jpg");
  File(B / "both.jpg");
  File(B / "sub" / "deep.jpg");
  struct Case {
    int Default;
    std::string Name;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {1, "a.jpg", InA("a.jpg")},
      {1, "b.jpg", InB("b.jpg")},
      {1, "both.jpg", InA("both.jpg")},
      {1, "none.jpg", InB("none.jpg")},  // a new file goes to the default folder
      {1, "sub/deep.jpg", InB("sub\\deep.jpg")},
      {1, "sub\\deep.jpg", InB("sub\\deep.jpg")},
      {0, "b.jpg", InB("b.jpg")},
      {0, "none.jpg", InA("none.jpg")},
      {0, "sub/none.jpg", InA("sub\\none.jpg")},
      {7, "none.jpg", InB("none.jpg")},  // no default: the last folder
      {7, "a.jpg", InA("a.jpg")},
      {-1, "b.jpg", InB("b.jpg")},
      // Absolute names: inside a folder as they are, outside only normalised.
      {1, InB("b.jpg"), InB("b.jpg")},
      {1, InA("none.jpg"), InA("none.jpg")},
      {1, "Z:/elsewhere/x.jpg", "Z:\\elsewhere\\x.jpg"},
  };
  for (const Case& c : cases) {
    Chain(c.Default);
    EXPECT_EQ(Resolve(c.Name), c.Want) << c.Name << " with default " << c.Default;
  }
}

TEST_F(VfsProbe, StoreMacros) {
  File(B / "Slide Styles" / "frame.png");
  File(A / "Transitions" / "wipe.kyv");
  File(A / "a.jpg");
  Chain(1);
  // "%styles%\frame.png" maps to "Slide Styles" + '\' + "\frame.png": two backslashes, which
  // name the same file.
  for (const char* name : {"%styles%\\frame.png", "%STYLES%/frame.png"}) {
    std::string got = Resolve(name);
    EXPECT_EQ(got.rfind(InB("Slide Styles\\"), 0), 0u) << name << " -> " << got;
    std::string collapsed = got;
    for (std::size_t p; (p = collapsed.find("\\\\", 2)) != std::string::npos;)
      collapsed.erase(p, 1);
    EXPECT_EQ(collapsed, InB("Slide Styles\\frame.png")) << name;
  }
  EXPECT_EQ(Resolve("%effects%wipe.kyv"), InA("Transitions\\wipe.kyv"));
  EXPECT_EQ(Resolve("%store%a.jpg"), InA("a.jpg"));
  EXPECT_EQ(Resolve("%Store%none.jpg"), InB("none.jpg"));
  EXPECT_EQ(Resolve("%other%x.jpg"), InB("%other%x.jpg"));  // not a store macro

  SetupVirtualFileSystem({}, 0);
  EXPECT_EQ(Resolve("%store%a/b.jpg"), "%store%a\\b.jpg");
  EXPECT_EQ(Resolve("%styles%/frame.png"), "%styles%\\frame.png");
  EXPECT_EQ(Resolve("x/y.jpg"), "x\\y.jpg");
}

TEST_F(VfsProbe, LinksAreFollowedAndLeaveNothingBehind) {
  File(A / "y.jpg");
  Link(A / "x.jpg", {"y.jpg"});
  File(A / "c3.jpg");
  Link(A / "c1.jpg", {"c2.jpg"});
  Link(A / "c2.jpg", {"c3.jpg"});
  File(A / "sub" / "z.jpg");
  Link(A / "s.jpg", {"sub/z.jpg"});
  File(B / "m.jpg");
  Link(B / "l.jpg", {"m.jpg"});
  // A real file that lists its aliases.
  File(A / "t.jpg");
  Link(A / "t.jpg", {"u.jpg", "sub/v.jpg"});
  Link(A / "u.jpg", {"t.jpg"});
  const std::set<std::string> beforeA = Listing(A), beforeB = Listing(B);

  Chain(1);
  struct Case {
    std::string Name, Want;
  };
  const std::vector<Case> cases = {
      {"x.jpg", InA("y.jpg")},      {"X.JPG", InA("y.jpg")},          {"c1.jpg", InA("c3.jpg")},
      {"s.jpg", InA("sub\\z.jpg")}, {"l.jpg", InB("m.jpg")},          {"u.jpg", InA("t.jpg")},
      {InA("x.jpg"), InA("y.jpg")}, {"%store%c1.jpg", InA("c3.jpg")},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.Name), c.Want) << c.Name;
  EXPECT_EQ(Listing(A), beforeA) << "link files made or changed in A";
  EXPECT_EQ(Listing(B), beforeB) << "link files made or changed in B";
}

TEST_F(VfsProbe, DanglingLinksStillClaimTheirName) {
  // A link whose chain ends at a missing file names that file: the name counts as existing in
  // its folder (it has an alias), so the default folder does not take it.
  Link(B / "l2.jpg", {"gone.jpg"});
  Link(A / "l3.jpg", {"gone3.jpg"});
  const std::set<std::string> beforeA = Listing(A), beforeB = Listing(B);
  Chain(0);
  EXPECT_EQ(Resolve("l2.jpg"), InB("gone.jpg"));
  Chain(1);
  EXPECT_EQ(Resolve("l3.jpg"), InA("gone3.jpg"));
  EXPECT_EQ(Listing(A), beforeA);
  EXPECT_EQ(Listing(B), beforeB);
}

TEST_F(VfsProbe, CyclesAndOverlongChainsEndAsNotFound) {
  Link(A / "p.jpg", {"q.jpg"});
  Link(A / "q.jpg", {"p.jpg"});
  Link(A / "self.jpg", {"SELF.JPG"});
  // 40 links in a row before a real file: past any sane bound; 10 links: followed.
  for (int i = 0; i < 40; ++i)
    Link(A / ("long" + std::to_string(i) + ".jpg"), {"long" + std::to_string(i + 1) + ".jpg"});
  File(A / "long40.jpg");
  for (int i = 0; i < 10; ++i)
    Link(A / ("short" + std::to_string(i) + ".jpg"), {"short" + std::to_string(i + 1) + ".jpg"});
  File(A / "short10.jpg");
  const std::set<std::string> before = Listing(A);
  Chain(0);
  // Not found: the name asked for, which does not exist.
  EXPECT_EQ(Resolve("p.jpg"), InA("p.jpg"));
  EXPECT_EQ(Resolve("q.jpg"), InA("q.jpg"));
  EXPECT_EQ(Resolve("self.jpg"), InA("self.jpg"));
  EXPECT_EQ(Resolve("long0.jpg"), InA("long0.jpg"));
  EXPECT_EQ(Resolve("short0.jpg"), InA("short10.jpg"));
  EXPECT_EQ(Listing(A), before);
}

TEST_F(VfsProbe, LinkFileHeldElsewhereRaisesItsOpenError) {
  File(A / "y2.jpg");
  Link(A / "y2.jpg", {"x2.jpg"});
  Link(A / "x2.jpg", {"y2.jpg"});
  Chain(0);
  {
    kyvtest::LockHolder holder((A / "y2.jpg.kyvlnk").string());
    ASSERT_TRUE(holder.Held());
    EXPECT_ANY_THROW(Resolve("x2.jpg"));
  }
  EXPECT_EQ(Resolve("x2.jpg"), InA("y2.jpg"));
}

TEST_F(VfsProbe, LinkerOfRealAndMissingNames) {
  File(A / "t.jpg");
  Link(A / "t.jpg", {"u.jpg", "sub/v.jpg"});
  Link(A / "u.jpg", {"t.jpg"});
  const std::set<std::string> before = Listing(A);
  const std::u16string root = win::UnixPathToWin(A.string());
  auto strings = [](TStringList* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->GetCount(); ++i) out.push_back(NarrowLink(list->GetString(i)));
    return out;
  };
  {
    TRef<TFileLinker> l = TFileLinker::Create(root, u"t.jpg", true);
    EXPECT_EQ(NarrowLink(l->Root), InA(""));
    EXPECT_EQ(NarrowLink(l->FileName), InA("t.jpg"));
    EXPECT_EQ(NarrowLink(l->Target), InA("t.jpg"));
    EXPECT_EQ(NarrowLink(l->GetTarget()), InA("t.jpg"));
    EXPECT_EQ(strings(l->Links.Get()), (std::vector<std::string>{"u.jpg", "sub\\v.jpg"}));
    EXPECT_TRUE(l->LinkStream);
  }
  {
    TRef<TFileLinker> l =
        TFileLinker::Create(root, win::UnixPathToWin((A / "u.jpg").string()), true);
    EXPECT_EQ(NarrowLink(l->FileName), InA("u.jpg"));
    EXPECT_EQ(NarrowLink(l->Target), InA("t.jpg"));
    std::vector<std::string> links = strings(l->Links.Get());
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{"sub\\v.jpg", "u.jpg"})) << "no alias twice";
  }
  {
    // A name with neither file nor link: its own target, with no link file to hold; none is
    // made for it, nor its folder.
    TRef<TFileLinker> l = TFileLinker::Create(root + u"/", u"new/n.jpg", false);
    EXPECT_EQ(NarrowLink(l->GetTarget()), InA("new\\n.jpg"));
    EXPECT_FALSE(l->LinkStream);
    EXPECT_FALSE(fs::exists(A / "new"));
  }
  EXPECT_FALSE(fs::exists(A / "new"));
  EXPECT_EQ(Listing(A), before);

  try {
    TFileLinker::Create(root, win::UnixPathToWin((B / "t.jpg").string()), true);
    ADD_FAILURE() << "a name outside the root was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TFileLinker.Create: AFileName Error");
  }
}

}  // namespace
}  // namespace kyv
