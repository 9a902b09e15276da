/*
 * Opens show projects from folders and from packages and checks what the resulting locator gives:
 * file streams, pictures, versions, path roots and colour profiles. The tests build their input in
 * a temporary folder, open it with OpenShowProject or OpenShow and then read through the locator's
 * Accessor, so that name mapping, store folders and path roots are judged by the bytes that come
 * out. Opening a show changes settings of the entire process, so tests which open one use the
 * LocatorTest fixture, whose TearDown puts those settings back; outside it they would leak into
 * later tests.
 */
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "platform/os/WinPath.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/package/qxVirtFileResSys.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "tests/support/GfxContainer.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;

// The loader takes Windows path names, while the tests write through std::filesystem, so paths are
// converted here on the way to it.
std::u16string WinPathOf(const fs::path& p) {
  return win::UnixPathToWin(p.string());
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c);  // paths in these tests are ASCII
  return out;
}

// The whole stream as bytes; "<nil>" for no stream.
std::string ReadAll(TStream* stream) {
  // A marker instead of an empty text, so that a missing file is not mistaken for an empty one.
  if (!stream) return "<nil>";
  std::string bytes(static_cast<std::size_t>(stream->GetSize()), '\0');
  const auto n = static_cast<std::int32_t>(bytes.size());
  EXPECT_EQ(stream->ReadData(bytes.data(), n, n), n);
  return bytes;
}

// Lets a stream returned by a call be passed straight on; the temporary reference keeps it alive
// until the read is done.
std::string ReadAll(const TRef<TStream>& stream) {
  return ReadAll(stream.Get());
}

// Process-wide state that opening a show changes, put back after every test.
class LocatorTest : public ::testing::Test {
 protected:
  // The roots are the one setting saved beforehand, because the others have fixed values to go
  // back to.
  void SetUp() override { FRoots = GetRoots(); }
  // Runs even when a test body ended early on an ASSERT, and after the body's own references are
  // gone. If the loader comes to change a further global setting, it needs a line here, or the
  // outcome of a test would depend on which tests ran before it.
  void TearDown() override {
    SetCurrentShow(nullptr);
    SetRoots(FRoots);
    SetupVirtualFileSystem({}, 1);
    VirtualPathMapper.store(nullptr);
    RememberedExeName.clear();
    RememberedProjectName.clear();
    ColorManagementOff = false;
    TargetColorProfile.Reset();
    DisplayProfileName = u"sRGB";
    UsesOwnDisplayProfile.store(false);
    ColorConversionDisabled.store(false);
    SetDisplayColorProfile(nullptr, false);
  }

  // A disk project with the builder's sections, written into its own folder.
  std::u16string WriteProject(const kyvtest::ShowBuilder& show,
                              const std::string& folder = "show") {
    return WinPathOf(show.Write(FDir / folder));
  }
  // The name may contain folders, such as own/sub/deep.txt, and the result is the full Windows
  // name of the written file.
  std::u16string WriteFile(const std::string& name, const std::string& bytes) {
    kyvtest::WriteFileBytes(FDir / name, bytes);
    return WinPathOf(FDir / name);
  }

  kyvtest::TempDir FDir;
  TPathRootTable FRoots;
};

// ---------------------------------------------------------------------------------------------
// Entries of FileMap and RotationState

TEST(FileMapEntry, ParsesCommentLinesAndRefusesIncompleteOnes) {
  // The semicolon and the quotes may be left out, but both sides have to hold something. In
  // ;"a.jpg=b.jpg the quote is never closed, so the '=' counts as part of the name and no target
  // is left.
  struct Case {
    const char16_t* Text;
    bool Ok;
    const char16_t* Key;
    const char16_t* Value;
  } cases[] = {
      {u";\"a.jpg\"=\"b.jpg\"", true, u"a.jpg", u"b.jpg"},
      {u"; \"a.jpg\" = \"b.jpg\" ", true, u"a.jpg", u"b.jpg"},
      // '=' inside quotes is part of the name.
      {u";\"x=y.jpg\"=\"z.jpg\"", true, u"x=y.jpg", u"z.jpg"},
      // Without the semicolon, and without quotes.
      {u"a.jpg=b.jpg", true, u"a.jpg", u"b.jpg"},
      {u";\"a.jpg\"", false, u"", u""},
      {u";\"a.jpg\"=", false, u"", u""},
      {u";\"a.jpg\"=\"\"", false, u"", u""},
      {u";=\"b.jpg\"", false, u"", u""},
      {u";\"a.jpg=b.jpg", false, u"", u""},
      {u"", false, u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string key, value;
    SCOPED_TRACE(Utf8(c.Text));
    ASSERT_EQ(ParseFileMapEntry(c.Text, key, value), c.Ok);
    if (!c.Ok) continue;
    EXPECT_EQ(key, c.Key);
    EXPECT_EQ(value, c.Value);
  }
}

TEST(RotationEntry, TakesOnlyQuotedNamesWithAnOrientationCode) {
  // Stricter than FileMap lines: the semicolon, both quotes and an '=' right after the closing
  // quote are required. Codes 1, 3, 6 and 8 are taken; 2 is refused, as is text that is no number.
  struct Case {
    const char16_t* Text;
    bool Ok;
    const char16_t* Name;
    std::int32_t Code;
  } cases[] = {
      {u";\"photo.jpg\"=6", true, u"photo.jpg", 6},
      {u";\"photo.jpg\"=1", true, u"photo.jpg", 1},
      {u";\"photo.jpg\"=3", true, u"photo.jpg", 3},
      {u";\"photo.jpg\"=8", true, u"photo.jpg", 8},
      // The name ends at the first quote followed by '='.
      {u";\"a\"b.jpg\"=3", true, u"a\"b.jpg", 3},
      {u";\"photo.jpg\"=2", false, u"", 0},
      {u";\"photo.jpg\"=x", false, u"", 0},
      {u";\"\"=6", false, u"", 0},
      {u"\"photo.jpg\"=6", false, u"", 0},
      {u";photo.jpg=6", false, u"", 0},
      {u";\"photo.jpg\" =6", false, u"", 0},
  };
  for (const Case& c : cases) {
    std::u16string name;
    std::int32_t code = 0;
    SCOPED_TRACE(Utf8(c.Text));
    ASSERT_EQ(ParseRotationEntry(c.Text, name, code), c.Ok);
    if (!c.Ok) continue;
    EXPECT_EQ(name, c.Name);
    EXPECT_EQ(code, c.Code);
  }
}

// ---------------------------------------------------------------------------------------------
// Mapped file source

TEST_F(LocatorTest, FileMapChainsEndAfterSixteenMappingsOrARepeat) {
  const std::u16string one = WriteFile("one.txt", "one");
  const std::u16string two = WriteFile("two.txt", "two");
  // Maps m0 to m1, m1 to m2 and so on, with the final link leading to last: chain(2, one) gives m0
  // to m1 and m1 to the path in one.
  auto chain = [](int links, const std::u16string& last) {
    std::vector<std::u16string> lines;
    for (int i = 0; i < links; ++i)
      lines.push_back(u";\"m" + IntToText(i) + u"\"=\"" +
                      (i + 1 == links ? last : u"m" + IntToText(i + 1)) + u"\"");
    return lines;
  };
  // Lookup ignores case, the first of two lines with one key wins, and a part after '|' is cut off
  // before the name is mapped or opened. A chain of 16 links still arrives at its file, 17 do not,
  // and a cycle ends without a stream, also when its names differ in case or in the part after
  // '|'.
  struct Case {
    const char* What;
    std::vector<std::u16string> Lines;
    std::u16string Name;
    std::string Expected;
  } cases[] = {
      {"upper-cased key", {u";\"a.jpg\"=\"" + one + u"\""}, u"A.JPG", "one"},
      {"first of two targets",
       {u";\"a.jpg\"=\"" + one + u"\"", u";\"A.jpg\"=\"" + two + u"\""},
       u"a.jpg",
       "one"},
      {"member cut, then mapped", {u";\"a.jpg\"=\"" + one + u"\""}, u"a.jpg|inner", "one"},
      {"unmapped member cut", {}, two + u"|inner", "two"},
      {"folder is no file", {}, WinPathOf(FDir.Path()), "<nil>"},
      {"sixteen mappings", chain(16, one), u"m0", "one"},
      {"seventeen mappings", chain(17, one), u"m0", "<nil>"},
      {"cycle", {u";\"a\"=\"b\"", u";\"b\"=\"A\""}, u"a", "<nil>"},
      {"self", {u";\"a\"=\"a\""}, u"a", "<nil>"},
      {"cycle through members", {u";\"a\"=\"b|x\"", u";\"b\"=\"a|y\""}, u"a", "<nil>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto source = MakeRef<TMappedFileSource>();
    for (const auto& line : c.Lines) ASSERT_TRUE(source->AddMapping(line));
    EXPECT_EQ(ReadAll(source->OpenRaw(c.Name)), c.Expected);
  }
}

TEST_F(LocatorTest, ProjectFileMapAndRotationsReachTheDiskProjectsSource) {
  const std::u16string target = WriteFile("b.jpg", "picture b");
  kyvtest::ShowBuilder show;
  // The show has no file a.jpg, so the bytes read below can come only through the mapping, and
  // asking for A.JPG shows that the key's case does not matter.
  show.MapFile("a.jpg", Utf8(target));
  // A key=value item is no entry: only its value would be read, and it holds no '='.
  show.Section("FileMap").Set("c.jpg", Utf8(target));
  TRef<TKyvShowLocator> locator = OpenShowProject(WriteProject(show));
  ASSERT_TRUE(locator);
  EXPECT_FALSE(locator->Packed);
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"A.JPG")), "picture b");
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"c.jpg")), "<nil>");
}

TEST_F(LocatorTest, RotationStateTurnsPicturesByOrientation) {
  // Width and height differ, so a quarter turn also shows in the size.
  constexpr int W = 3, H = 2;
  // Puts x in bits 16 to 23 and y in bits 8 to 15, so that no two pixels share a colour: (0, 0)
  // gives 0x141E80 and (2, 1) gives 0x645A80.
  auto colour = [](int x, int y) {
    return static_cast<std::uint32_t>(((40 * x + 20) << 16) | ((60 * y + 30) << 8) | 0x80);
  };
  // ParseRotationEntry refuses code 2, and the picture listed with it has to load as it was
  // stored. For code 6 the loaded corner (0, 0) comes from the source's (0, 1), its bottom left
  // pixel.
  struct Case {
    int Code;
    bool Swapped;
    // The source pixel that lands at (x, y) of the loaded picture.
    std::pair<int, int> (*From)(int x, int y);
  } cases[] = {
      {1, false,
       [](int x, int y) {
         return std::pair{x, y};
       }},
      {2, false,
       [](int x, int y) {
         return std::pair{x, y};
       }},
      {3, false,
       [](int x, int y) {
         return std::pair{W - 1 - x, H - 1 - y};
       }},
      // Clockwise: the top row becomes the right column.
      {6, true,
       [](int x, int y) {
         return std::pair{y, H - 1 - x};
       }},
      {8, true,
       [](int x, int y) {
         return std::pair{W - 1 - y, x};
       }},
  };
  kyvtest::ShowBuilder show;
  // Has to be the folder that WriteProject uses by default, because the rotation entries hold full
  // path names.
  const fs::path folder = FDir / "show";
  for (const Case& c : cases) {
    const std::string file = "pic" + std::to_string(c.Code) + ".bmp";
    show.WriteBmp(file, W, H, colour);
    show.RotatePicture(Utf8(WinPathOf(folder / file)), c.Code);
  }
  TRef<TKyvShowLocator> locator = OpenShowProject(WriteProject(show));
  ASSERT_TRUE(locator);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    // Looked up without regard to letter case.
    std::u16string name = UpperCaseText(WinPathOf(folder / ("pic" + std::to_string(c.Code))));
    TRef<TImage> image = locator->Accessor->GetImage(name + u".bmp");
    ASSERT_TRUE(image);
    const int width = c.Swapped ? H : W, height = c.Swapped ? W : H;
    // The size in Params and the bitmap's own size are separate values, and a quarter turn has to
    // swap both.
    ASSERT_EQ(image->Params.Size.cx, width);
    ASSERT_EQ(image->Params.Size.cy, height);
    ASSERT_EQ(image->GetBitmap()->Width, width);
    ASSERT_EQ(image->GetBitmap()->Height, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const auto [sx, sy] = c.From(x, y);
        EXPECT_EQ(image->GetPixel(x, y) & 0xFFFFFF, colour(sx, sy)) << x << "," << y;
      }
  }
}

// ---------------------------------------------------------------------------------------------
// Disk projects: roots, store folders, show folder

TEST_F(LocatorTest, StoreFoldersResolveLinkFilesThroughTheLocator) {
  kyvtest::WriteFileBytes(FDir / "A" / "y.jpg", "content of y");
  // There is no x.jpg itself; the link file beside it sends the name to y.jpg in the same folder.
  kyvtest::WriteFileBytes(FDir / "A" / "x.jpg.kyvlnk", "item1=y.jpg\r\n");
  kyvtest::WriteFileBytes(FDir / "B" / "only-b.jpg", "content of b");
  kyvtest::ShowBuilder show;
  show.StorePaths({Utf8(WinPathOf(FDir / "A")), Utf8(WinPathOf(FDir / "B"))});
  TRef<TKyvShowLocator> locator = OpenShowProject(WriteProject(show));
  ASSERT_TRUE(locator);
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"%store%\\x.jpg")), "content of y");
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"%store%\\only-b.jpg")), "content of b");
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"%store%\\none.jpg")), "<nil>");
}

TEST_F(LocatorTest, PathModifiersInstallTheProjectsRootsOnly) {
  kyvtest::WriteFileBytes(FDir / "pics" / "c.txt", "in pics");
  kyvtest::ShowBuilder show;
  show.PathRoot("%pics%", Utf8(WinPathOf(FDir / "pics")), true);
  TRef<TKyvShowLocator> locator = OpenShowProject(WriteProject(show));
  ASSERT_TRUE(locator);
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"%pics%\\c.txt")), "in pics");
  const TPathRootTable roots = GetRoots();
  // One entry means that no root other than the project's is in the table after opening.
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].Name, u"%pics%");
  EXPECT_TRUE(roots[0].Fallback);
}

TEST_F(LocatorTest, AHugeRootCountVisitsOnlyTheRootsWritten) {
  kyvtest::WriteFileBytes(FDir / "pics" / "c.txt", "in pics");
  kyvtest::ShowBuilder show;
  // A loop up to Count would take some two billion steps, so the loader has to go by the keys that
  // exist. Env07 and Path07 make no root, since their number is written with a leading zero, and
  // entry 7, which sets no fallback value, reads as false.
  show.Section("PathModifiers")
      .Set("Count", 2147483647)
      .Set("Env7", "%late%")
      .Set("Path7", Utf8(WinPathOf(FDir / "pics")))
      .Set("Env07", "%padded%")
      .Set("Path07", "Z:\\nowhere");
  TRef<TKyvShowLocator> locator = OpenShowProject(WriteProject(show));
  ASSERT_TRUE(locator);
  const TPathRootTable roots = GetRoots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].Name, u"%late%");
  EXPECT_FALSE(roots[0].Fallback);
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"%late%\\c.txt")), "in pics");
}

TEST_F(LocatorTest, ProjectOpensWithVersionsShowFolderAndOneSource) {
  kyvtest::ShowBuilder show;
  show.AddSlide(3000);
  // The executable's name need not exist on disk: its folder part becomes the BaseFolder checked
  // below.
  show.Main().Set("KyvVersion", "9.1").Set("opt_exefn", "Z:\\shows\\demo\\demo.exe");
  const std::u16string project = WriteProject(show);
  TRef<TKyvShowLocator> locator = OpenShowProject(project);
  ASSERT_TRUE(locator);
  EXPECT_EQ(locator->ProjectName, project);
  EXPECT_EQ(locator->ShowVersion, u"9.1");
  EXPECT_EQ(locator->MinorVersion, 34);
  EXPECT_EQ(locator->Accessor->BaseFolder, u"Z:\\shows\\demo\\");
  TKyvSource* source = locator->GetSource();
  ASSERT_TRUE(source);
  EXPECT_EQ(locator->GetSource(), source);
  EXPECT_EQ(source->Accessor, locator->Accessor);
  EXPECT_EQ(source->Project, locator->Project.Get());
  EXPECT_EQ(source->SlideCount, 1);

  EXPECT_FALSE(OpenShowProject(WinPathOf(FDir / "missing" / "Project.kyv")));
}

// A project's relative names are its own folder's files, whatever the working directory; full
// names and names found nowhere are left as they are.
TEST_F(LocatorTest, RelativeNamesOfADiskProjectAreItsOwnFoldersFiles) {
  kyvtest::ShowBuilder show;
  const std::u16string project = WriteProject(show, "own");
  WriteFile("own/pic.txt", "beside the project");
  WriteFile("own/sub/deep.txt", "below the project");
  const std::u16string full = WriteFile("elsewhere.txt", "anywhere");
  TRef<TKyvShowLocator> locator = OpenShowProject(project);
  ASSERT_TRUE(locator);
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"pic.txt")), "beside the project");
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"sub/deep.txt")), "below the project");
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(full)), "anywhere");
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"none.txt")), "<nil>");
  // Names read from disk past the show's sources (a clip's "LoadFromDisk") the same way.
  EXPECT_EQ(ReadAll(locator->Accessor->OpenDiskFile(u"pic.txt")), "beside the project");
  EXPECT_EQ(ReadAll(locator->Accessor->OpenDiskFile(u"sub/deep.txt")), "below the project");
  EXPECT_EQ(ReadAll(locator->Accessor->OpenDiskFile(full)), "anywhere");
  EXPECT_EQ(ReadAll(locator->Accessor->OpenDiskFile(u"none.txt")), "<nil>");
}

// ---------------------------------------------------------------------------------------------
// Packages

class PackageTest : public LocatorTest {
 protected:
  // Writes to the same file name by default, so a loop that calls this replaces the package of the
  // round before.
  std::u16string WritePackage(kyvtest::PackageWriter& pack,
                              const std::string& name = "show.kyvav") {
    return WriteFile(name, pack.Build());
  }
};

TEST_F(PackageTest, PackagedProjectOpensWhateverMethodItIsStoredWith) {
  kyvtest::ShowBuilder show;
  show.AddSlide(2000);
  show.Main().Set("minorversion", 33).Set("KyvVersion", "7.5");
  show.MapFile("a.jpg", "pictures\\b.jpg");
  // The project and its picture are stored the same way in each round, so both the opening of the
  // project and the later reads go through that method.
  for (int method : {kyvtest::PackageWriter::Stored, kyvtest::PackageWriter::Deflated,
                     kyvtest::PackageWriter::Enciphered}) {
    SCOPED_TRACE(method);
    kyvtest::PackageWriter pack;
    pack.Add("Project.kyv", show.ProjectText(), method);
    pack.Add("pictures\\b.jpg", "packed picture", method);
    const std::u16string file = WritePackage(pack);
    // Starts with a text so that the check below proves a successful open clears it.
    std::u16string error = u"untouched";
    TRef<TKyvShowLocator> locator = OpenShow(file, error);
    ASSERT_TRUE(locator);
    EXPECT_EQ(error, u"");
    EXPECT_TRUE(locator->Packed);
    EXPECT_EQ(locator->ProjectName, u"Project.kyv");
    EXPECT_EQ(locator->MinorVersion, 33);
    EXPECT_EQ(locator->ShowVersion, u"7.5");
    // For a package the base folder is the one that holds the package file.
    EXPECT_EQ(locator->Accessor->BaseFolder, WinPathOf(FDir.Path()) + u"\\");
    // The package's FileMap names package entries.
    EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"A.JPG")), "packed picture");
    EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"PICTURES\\B.JPG")), "packed picture");
    EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"missing.jpg")), "<nil>");
  }
}

TEST_F(PackageTest, FailedOpensGiveTheirTexts) {
  kyvtest::PackageWriter noProject;
  noProject.Add("picture.jpg", "bytes");
  kyvtest::PackageWriter moved;
  moved.Add("Project.kyv", kyvtest::ShowBuilder().ProjectText());
  // A package whose structure is recorded one byte off, together with AllowModify 0, has to be
  // reported as modified and not with the general open error.
  moved.AllowModify = "0";
  moved.StrucPosShift = -1;
  kyvtest::PackageWriter damagedEntry;
  // The entry claims to start at 999999, far past the end of this small file.
  damagedEntry.Add("Project.kyv", "not deflate data at all", kyvtest::PackageWriter::Stored)
      .PositionText = "999999";

  // A file that is no package fails with an empty text, unlike the others. For the file that does
  // not exist the text comes from the failed open and is not compared, only required to be set.
  struct Case {
    const char* What;
    std::u16string File;
    bool ErrorEmpty;
    const char16_t* Error;
  } cases[] = {
      {"no Project.kyv", WritePackage(noProject, "a.kyvav"), false,
       u"Executable SlideShow Open Error"},
      {"entry outside the file", WritePackage(damagedEntry, "b.kyvav"), false,
       u"Executable SlideShow Open Error"},
      {"moved without permission", WritePackage(moved, "c.kyvav"), false,
       u"Slide-show File Modified"},
      {"no package", WriteFile("d.kyvav", "just some text that is no package"), true, u""},
      // The open error itself is the text.
      {"missing file", WinPathOf(FDir / "missing.kyvav"), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::u16string error = u"untouched";
    EXPECT_FALSE(OpenShow(c.File, error));
    EXPECT_EQ(error.empty(), c.ErrorEmpty) << Utf8(error);
    if (c.Error) {
      EXPECT_EQ(error, c.Error);
    }
    EXPECT_NE(error, u"untouched");
  }
}

// The limits of a project text are counted as the reader reads it: lines ending in CR LF, LF
// or CR, objects open at once (an end line or a section line closes the innermost), and bytes.
TEST(ProjectLimits, AreCountedAsTheReaderReadsTheText) {
  auto repeat = [](const std::string& part, std::int64_t n) {
    std::string text;
    text.reserve(part.size() * static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) text += part;
    return text;
  };
  // The texts spell the limits as literal numbers, 33554432 bytes being 32 × 1024 × 1024, while
  // the inputs are sized from the constants, so a changed limit has to be changed here as well.
  const std::u16string lines = u"Slide-show project too large: Project.kyv has over 524288 lines";
  const std::u16string nested =
      u"Slide-show project too large: Project.kyv has over 256 objects nested";
  // A line ending closes a line and does not start another, so MaxProjectLines lines with endings
  // are within the limit, while k=v after them without an ending counts as one more. Objects that
  // are closed again do not add up: MaxProjectDepth + 1 of them in a row are accepted, since one
  // at most is open at a time.
  const struct {
    const char* What;
    std::string Text;
    std::u16string Error;
  } cases[] = {
      {"lines at the limit", repeat("k=v\r\n", MaxProjectLines), u""},
      {"one line more", repeat("k=v\r\n", MaxProjectLines) + "k=v", lines},
      {"LF lines", repeat(";\n", MaxProjectLines + 1), lines},
      {"CR lines", repeat("\r", MaxProjectLines + 1), lines},
      {"nesting at the limit", repeat("object o:Box\r\n", MaxProjectDepth) + "end\r\n", u""},
      {"one object deeper", repeat("object o:Box\r\n", MaxProjectDepth + 1), nested},
      {"closed by end lines", repeat("object o:Box\r\nend\r\n", MaxProjectDepth + 1), u""},
      {"closed by sections", repeat("object o:Box\r\n[S]\r\n", MaxProjectDepth + 1), u""},
      {"one byte more", std::string(MaxProjectBytes + 1, ' '),
       u"Slide-show project too large: Project.kyv has over 33554432 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ProjectLimitError(u"Project.kyv", TByteString(std::string_view(c.Text))), c.Error);
  }
}

// A project text beyond the limits is refused with a text that names the file, before its
// document is made (a few megabytes of text would otherwise take hundreds of megabytes), from a
// package and from a folder alike.
TEST_F(PackageTest, ProjectsBeyondTheLimitsAreRefusedNamingTheFile) {
  kyvtest::ShowBuilder show;
  show.AddSlide(2000);
  const std::string text = show.ProjectText();
  std::string manyLines = text, deep = text;
  manyLines.reserve(text.size() + 7 * static_cast<std::size_t>(MaxProjectLines));
  // The base text has lines of its own, so MaxProjectLines more go over the limit.
  for (std::int64_t i = 0; i < MaxProjectLines; ++i) manyLines += ";line\r\n";
  deep += "[Deep]\r\n";
  // Runs to MaxProjectDepth inclusive and so opens one object more than allowed, with none closed.
  for (std::int32_t i = 0; i <= MaxProjectDepth; ++i) deep += "object o:Box\r\n";
  std::string large = text + std::string(MaxProjectBytes, ' ');
  const std::u16string tooLarge = u"Slide-show project too large: Project.kyv has over ";
  const struct {
    const char* What;
    // A reference, because the texts run to megabytes and need no copy for each case; the strings
    // above have to outlive the table.
    const std::string& Text;
    std::u16string Error;
  } cases[] = {
      {"lines", manyLines, tooLarge + u"524288 lines"},
      {"nesting", deep, tooLarge + u"256 objects nested"},
      {"bytes", large, tooLarge + u"33554432 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    kyvtest::PackageWriter pack;
    pack.Add("Project.kyv", c.Text, kyvtest::PackageWriter::Deflated);
    std::u16string error;
    EXPECT_FALSE(OpenShow(WritePackage(pack), error));
    EXPECT_EQ(error, c.Error);
    kyvtest::WriteFileBytes(FDir / "folder" / "Project.kyv", c.Text);
    // Set again, because the package open before it has left the very text that is expected here,
    // and a second open that wrote nothing would pass unnoticed.
    error = u"untouched";
    EXPECT_FALSE(OpenShowProject(WinPathOf(FDir / "folder" / "Project.kyv"), error));
    EXPECT_EQ(error, c.Error);
  }
  // The text within the limits opens.
  kyvtest::PackageWriter pack;
  pack.Add("Project.kyv", text, kyvtest::PackageWriter::Deflated);
  std::u16string error = u"untouched";
  EXPECT_TRUE(OpenShow(WritePackage(pack), error));
  EXPECT_EQ(error, u"");
}

TEST_F(PackageTest, RememberedShowNameOpensItsProjectInstead) {
  kyvtest::ShowBuilder show;
  show.Main().Set("KyvVersion", "from disk");
  RememberedProjectName = WriteProject(show);
  // Differs in case from the name opened below. No file is written under that name, so the open
  // can succeed only by way of the remembered project.
  RememberedExeName = u"Z:\\Shows\\Demo.EXE";
  std::u16string error;
  TRef<TKyvShowLocator> locator = OpenShow(u"z:\\shows\\demo.exe", error);
  ASSERT_TRUE(locator);
  EXPECT_FALSE(locator->Packed);
  EXPECT_EQ(locator->ShowVersion, u"from disk");
}

// Names a package show reads from disk (a clip's or a sound's "LoadFromDisk") are files beside
// the package, folders included, whatever the working directory holds; a bare name found only
// beside the package, and full names, open as before.
TEST_F(PackageTest, RelativeDiskNamesOfAPackageAreFilesBesideIt) {
  kyvtest::ShowBuilder show;
  kyvtest::PackageWriter pack;
  pack.Add("Project.kyv", show.ProjectText(), kyvtest::PackageWriter::Stored);
  const std::u16string file = WritePackage(pack, "pkg/show.kyvav");
  WriteFile("pkg/media/clip.txt", "beside the package");
  WriteFile("pkg/bare.txt", "bare beside the package");
  const std::u16string full = WriteFile("elsewhere.txt", "anywhere");
  // The working directory holds a file of the same relative name, and the player was started
  // elsewhere than beside the package.
  WriteFile("cwd/media/clip.txt", "working directory");
  // The working directory belongs to the process and is moved into the temporary folder, so it is
  // put back before the first ASSERT can leave the test. For the same reason the reads are
  // collected in an array and compared afterwards.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(FDir.Path() / "cwd");
  std::u16string error;
  TRef<TKyvShowLocator> locator = OpenShow(file, error);
  std::string read[5];
  if (locator) {
    read[0] = ReadAll(locator->Accessor->OpenDiskFile(u"media\\clip.txt"));
    read[1] = ReadAll(locator->Accessor->OpenDiskFile(u"media/clip.txt"));
    read[2] = ReadAll(locator->Accessor->OpenDiskFile(u"bare.txt"));
    read[3] = ReadAll(locator->Accessor->OpenDiskFile(full));
    read[4] = ReadAll(locator->Accessor->OpenDiskFile(u"media\\none.txt"));
  }
  std::filesystem::current_path(before);
  ASSERT_TRUE(locator) << UTF16ToUTF8(error);
  EXPECT_EQ(read[0], "beside the package");
  EXPECT_EQ(read[1], "beside the package");
  EXPECT_EQ(read[2], "bare beside the package");
  EXPECT_EQ(read[3], "anywhere");
  EXPECT_EQ(read[4], "<nil>");
}
// ---------------------------------------------------------------------------------------------
// Colour management

TEST_F(LocatorTest, ColorManagementChoosesTheDisplayProfile) {
  const std::u16string ownProfile = WriteFile("own.icc", std::string(200, 'p'));
  // Recognised by the sRGB name inside its bytes, so the case with this file ends on the sRGB
  // profile.
  const std::u16string srgbFile = WriteFile("srgb.icc", "....sRGB IEC61966-2.1....");
  // Written into the project's own folder, where the relative name mine.icc is looked for.
  WriteFile("show/mine.icc", std::string(200, 'm'));
  InitColorUnits();
  auto target = MakeRef<TColorProfile>(u"target", std::vector<std::uint8_t>{1, 2, 3});
  // The last three fields are the outcome, the ones before them the input. Own is not compared
  // when Disabled is set. With "?" as the setting the profile is read from the file in
  // DisplayName, falling back to sRGB if that cannot be read.
  struct Case {
    const char* What;
    std::u16string Cm;
    bool Off = false;
    bool Target = false;
    std::u16string DisplayName = u"sRGB";
    bool Disabled = false;
    const char16_t* Profile = u"sRGB";
    bool Own = false;
  } cases[] = {
      {"empty", u"", false, false, u"sRGB", true, u"sRGB", false},
      {"noicc", u"AdobeRGB", true, false, u"sRGB", true, u"sRGB", false},
      {"star", u"*", false, false, u"sRGB", false, u"VazuvOVO", false},
      {"star with icc", u"*", false, true, u"sRGB", false, u"target", true},
      {"icc wins", u"AdobeRGB", false, true, u"sRGB", false, u"target", true},
      {"built-in by folded name", u"adobergb", false, false, u"sRGB", false, u"AdobeRGB", true},
      {"built-in sRGB", u"SRGB", false, false, u"sRGB", false, u"sRGB", false},
      {"display's file", u"?", false, false, ownProfile, false, ownProfile.c_str(), true},
      {"display's file unreadable", u"?", false, false, WinPathOf(FDir / "none.icc"), false,
       u"sRGB", false},
      {"file that is sRGB", srgbFile, false, false, u"sRGB", false, u"sRGB", false},
      {"file beside the project", u"mine.icc", false, false, u"sRGB", false, u"mine.icc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ColorConversionDisabled.store(false);
    SetDisplayColorProfile(nullptr, false);
    // Starts from the opposite of the expected value, so a loader that leaves the flag alone fails
    // the case.
    UsesOwnDisplayProfile.store(!c.Own);
    ColorManagementOff = c.Off;
    TargetColorProfile = c.Target ? target : nullptr;
    DisplayProfileName = c.DisplayName;
    kyvtest::ShowBuilder show;
    show.Main().Set("ColorManagement", Utf8(c.Cm));
    TRef<TKyvShowLocator> locator = OpenShowProject(WriteProject(show));
    ASSERT_TRUE(locator);
    EXPECT_EQ(ColorConversionDisabled.load(), c.Disabled);
    EXPECT_EQ(GetDisplayColorProfile()->Name, c.Profile);
    if (!c.Disabled) {
      EXPECT_EQ(UsesOwnDisplayProfile.load(), c.Own);
    }
  }
}

// A file source over named byte strings.
class TMemorySource : public TFileSource {
 public:
  // Looked up by the exact name, without mapping or case folding, so the keys have to be spelled
  // just as the loader asks for them.
  std::map<std::u16string, std::string> Files;
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    return MakeRef<TStringStream>(it->second);
  }
};

// Spreads a step from 0 to 31 over the 8-bit range: 0 gives 0, 3 gives 24, 7 gives 57 and 31 gives
// 248 + 7 = 255.
std::uint8_t Level(int n) {
  return static_cast<std::uint8_t>(8 * n + n / 4);
}

TEST_F(LocatorTest, PackagedColorTablesReplaceTransformsOfTheShowOnScreen) {
  InitColorUnits();
  // Differences from the identity table: zero except two pixels, one of which wraps around.
  std::vector<TFColorA> diff(32 * 1024, TFColorA{0, 0, 0, 255});
  // Row 3 * 32 + 7 and column 5 stand for the steps 3, 7 and 5 of the three components, whose
  // identity values are 24, 57 and 41. With the differences 1, 2 and 3 the probe below expects 25,
  // 59 and 44.
  diff[(3 * 32 + 7) * 32 + 5] = TFColorA{1, 2, 3, 255};
  diff[1023 * 32 + 31] = TFColorA{10, 20, 30, 255};
  auto source = MakeRef<TMemorySource>();
  source->Files[u"Project.kyv"] = kyvtest::ShowBuilder().ProjectText();
  source->Files[u"ColorSpaceExe_sRGB].QXGFX"] = kyvtest::GfxContainerOf(32, 1024, diff);
  source->Files[u"ColorSpaceExe_AdobeRGB].QXGFX"] =
      kyvtest::GfxContainerOf(16, 16, std::vector<TFColorA>(256, TFColorA{0, 0, 0, 255}));
  auto accessor = MakeRef<TFileAccessor>(source.Get());
  auto locator = MakeRef<TKyvShowLocator>(accessor.Get(), false, u"Project.kyv");
  ASSERT_TRUE(locator->Project);
  // The packaged tables are used for a packed show that is the current one, so both have to be set
  // by hand here, where no OpenShow is called.
  locator->Packed = true;
  SetCurrentShow(locator.Get());

  // The table is found by the name of the source profile, here sRGB.
  TRef<TColorTransform> transform = ColorTransformFactory(SRGBProfile, VazuvOVOProfile, 0, 0);
  auto* embedded = dynamic_cast<TEmbededColorTransform*>(transform.Get());
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->Source.Get(), SRGBProfile);
  EXPECT_EQ(embedded->Destination.Get(), VazuvOVOProfile);
  TRef<TSysBitmap> lut = CreateSysBitmap(32, 1024, PixelFormatR8G8B8);
  // The bitmap has to have the table's size, 32 by 1024; the 16 by 16 one below is refused.
  ASSERT_TRUE(embedded->TransformBitmap(lut.Get()));
  struct Probe {
    int X, Y;
    TFColor Expected;
  } probes[] = {
      {0, 0, TFColor{0, 0, 0}},
      {31, 0, TFColor{0, 0, 255}},
      {5, 3 * 32 + 7,
       TFColor{std::uint8_t(Level(3) + 1), std::uint8_t(Level(7) + 2), std::uint8_t(Level(5) + 3)}},
      // 255 + 10 wraps to 9.
      {31, 1023, TFColor{9, 19, 29}},
      {12, 20 * 32 + 9, TFColor{Level(20), Level(9), Level(12)}},
  };
  for (const Probe& p : probes) {
    const TFColor got = lut->View24(p.Y)[p.X];
    EXPECT_EQ(got.B, p.Expected.B) << p.X << "," << p.Y;
    EXPECT_EQ(got.G, p.Expected.G) << p.X << "," << p.Y;
    EXPECT_EQ(got.R, p.Expected.R) << p.X << "," << p.Y;
  }
  TRef<TSysBitmap> small = CreateSysBitmap(16, 16, PixelFormatR8G8B8);
  EXPECT_FALSE(embedded->TransformBitmap(small.Get()));

  // A table of another size, and no table at all: the identity transform.
  EXPECT_TRUE(dynamic_cast<TEmptyColorTransform*>(
      ColorTransformFactory(AdobeRGBProfile, SRGBProfile, 0, 0).Get()));
  EXPECT_TRUE(dynamic_cast<TEmptyColorTransform*>(
      ColorTransformFactory(VazuvOVOProfile, SRGBProfile, 0, 0).Get()));

  // With an own display profile, or for a show from disk, the general factory decides.
  UsesOwnDisplayProfile.store(true);
  // The result must be neither the table's transform nor the identity, although the table for sRGB
  // is still there.
  TRef<TColorTransform> general = ColorTransformFactory(SRGBProfile, VazuvOVOProfile, 0, 0);
  EXPECT_FALSE(dynamic_cast<TEmbededColorTransform*>(general.Get()));
  EXPECT_FALSE(dynamic_cast<TEmptyColorTransform*>(general.Get()));
  UsesOwnDisplayProfile.store(false);
  // With the flag above reset first, Packed is the one thing that differs from the setup at the
  // start.
  locator->Packed = false;
  general = ColorTransformFactory(SRGBProfile, VazuvOVOProfile, 0, 0);
  EXPECT_FALSE(dynamic_cast<TEmbededColorTransform*>(general.Get()));
  EXPECT_FALSE(dynamic_cast<TEmptyColorTransform*>(general.Get()));
}

}  // namespace
}  // namespace kyv
