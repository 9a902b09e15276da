/*
 * Tests resource packages, the icon groups stored in them and the helpers that open a source or
 * split an icon location. Most tests build a package in memory with PackageWriter, open it from a
 * stream, and then read records directly or load a TResIconGroup, which turns entry ids into icon
 * records of the same source. The package has to open before a group can load, and the group has
 * to load before it gives images. Damaged input is expected to give a closed source, empty data or
 * nil.
 */
#include "image/icons/qxResUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"
#include "image/store/qxImage.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinPath.h"
#include "tests/image/icons/IconTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

using icontest::GroupEntry;
using icontest::IconGroup;
using icontest::PackageWriter;
using icontest::PatternPng;
using icontest::PixelOf;
using icontest::SizeOf;
using icontest::StreamOf;

// Appends the 32-bit directory length that ends a package. The directory is found by counting back
// this many bytes from the trailer, so the value also decides where it starts.
std::string WithTrailer(const std::string& body, std::uint32_t length) {
  std::string out = body;
  icontest::Put32(out, length);
  return out;
}

// An empty result stands for a missing record as well as for an empty one; GetStream gives nil in
// both cases.
std::string DataOf(TResSource* source, const TResType& type, const std::u16string& name) {
  std::vector<std::uint8_t> bytes;
  source->GetData(type, name, bytes);
  return {bytes.begin(), bytes.end()};
}

// With false the source does not take over the caller's reference but holds its own, so the
// package stays readable after the local stream reference is gone.
TRef<TQxResSource> OpenPackage(const std::string& bytes) {
  auto source = MakeRef<TQxResSource>();
  TRef<TStream> stream = StreamOf(bytes);
  EXPECT_TRUE(source->Open(stream.Get(), false));
  return source;
}

TEST(ResourcePackageTest, OpenChecksMagicSizeAndDirectoryLength) {
  // These 8 bytes make a package of 6 + 8 + 4 = 18 bytes. Length 8 puts the directory at 18 - 4 -
  // 8 = 6, right behind the magic, while 9 would start it at 5, inside the magic. 0xFFFFFFFF is -1
  // when read as a signed number.
  const std::string dir = "[icon]\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;
  } cases[] = {
      {"13 bytes", "QXRES0" + std::string(7, '\0'), false},
      {"14 bytes, empty directory", WithTrailer("QXRES0" + std::string(4, '\0'), 0), true},
      {"directory right after the magic", WithTrailer("QXRES0" + dir, 8), true},
      {"directory one byte longer", WithTrailer("QXRES0" + dir, 9), false},
      {"negative length", WithTrailer("QXRES0" + dir, 0xFFFFFFFFu), false},
      {"length beyond the file", WithTrailer("QXRES0" + dir, 0x7FFFFFFFu), false},
      {"wrong magic", WithTrailer("QXRES1" + dir, 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRef<TStream> stream = StreamOf(c.bytes);
    stream->AddRef();  // the reference the source takes over
    auto source = MakeRef<TQxResSource>();
    // With true the extra reference belongs to the source whether or not Open succeeds, so the
    // caller must not release it after a failure.
    EXPECT_EQ(source->Open(stream.Get(), true), c.opens);
    EXPECT_EQ(source->IsOpen(), c.opens);
    // A failed open leaves the source closed and the stream released.
    EXPECT_EQ(stream->RefCount(), c.opens ? 2 : 1);
    // A closed source gives nil, an open one gives a list, even when the directory is empty.
    TRef<TResList> names = source->GetNames(ResTypeIcon, 10);
    EXPECT_EQ(static_cast<bool>(names), c.opens);
  }
}

TEST(ResourcePackageTest, RecordsByKeyForm) {
  PackageWriter w;
  // A stored key carries one underscore more than the name in these two forms: _16 is read as 16
  // and __16 as _16. Without the second underscore the two names would collide.
  w.Add("icon", "_16", "sixteen");
  w.Add("icon", "__16", "underscore");
  w.Add("icon", "Dlg_Error", "error");
  w.Add("png", "logo", "png-bytes");
  w.Add("icon", "empty", "");
  // These lines have no record behind them. Offset 0 would point at the magic and 99999 lies past
  // the end, so both are listed as names but give no data.
  w.AddLine("icon", "zero=0");
  w.AddLine("icon", "late=99999");
  const std::string bytes = w.Build();
  TRef<TQxResSource> source = OpenPackage(bytes);

  EXPECT_EQ(DataOf(source.Get(), ResTypeIcon, u"16"), "sixteen");
  EXPECT_EQ(DataOf(source.Get(), ResTypeIcon, u"_16"), "underscore");
  EXPECT_EQ(DataOf(source.Get(), ResTypeIcon, u"dlg_error"), "error");
  // The type's name selects the section without regard to case, here PNG for [png]. A type without
  // a name finds nothing, as the check for TResType{2, u""} shows.
  EXPECT_EQ(DataOf(source.Get(), TResType{2, u"PNG"}, u"logo"), "png-bytes");
  EXPECT_EQ(DataOf(source.Get(), ResTypeIconGroup, u"16"), "");
  EXPECT_EQ(DataOf(source.Get(), TResType{2, u""}, u"16"), "");
  for (const char16_t* missing : {u"empty", u"zero", u"late", u"nothing"}) {
    EXPECT_EQ(DataOf(source.Get(), ResTypeIcon, missing), "");
    EXPECT_FALSE(source->GetStream(ResTypeIcon, missing));
  }
  // An empty name is a caller's error and raises, whereas an unknown name just gives no data.
  EXPECT_THROW(DataOf(source.Get(), ResTypeIcon, u""), EAssertionFailed);

  TRef<TStream> stream = source->GetStream(ResTypeIcon, u"16");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetPosition(), 0);
  // Seven is the length of "sixteen", so the stream covers the data alone and not the length
  // stored in front of it.
  EXPECT_EQ(stream->GetSize(), 7);

  // The names come in directory order, in their stored case and with the extra underscore removed.
  // The 1 does not limit the list, since six names come back.
  TRef<TResList> names = source->GetNames(ResTypeIcon, 1);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->Names,
            (std::vector<std::u16string>{u"16", u"_16", u"Dlg_Error", u"empty", u"zero", u"late"}));
  EXPECT_EQ(source->GetName(ResTypeIcon, 2), u"Dlg_Error");
  EXPECT_EQ(source->GetName(ResTypeIcon, 6), u"");
  EXPECT_EQ(source->GetName(ResTypeIcon, -1), u"");
  // A type without a section gives an empty list here and not nil, because the source is open.
  EXPECT_EQ(source->GetNames(ResTypeIconGroup, 5)->Count, 0);
}

TEST(ResourcePackageTest, RecordLengthsAreCheckedAgainstTheFile) {
  // "QXRES0", a record at 6 (length, "abc"), a 13-byte directory and the trailer: 30 bytes.
  // A record is taken while 6 + 4 + n < 30.
  const std::string dir = "[icon]\r\nx=6\r\n";
  // With 19 the record ends at 6 + 4 + 19 = 29 and is taken; with 20 it ends at 30 and is refused.
  // The larger values probe the arithmetic: 10 + 0x7FFFFFFF does not fit a signed 32-bit integer,
  // and 0x80000000 is negative when read as one.
  for (std::uint32_t n : {3u, 19u, 20u, 0x7FFFFFFFu, 0x80000000u}) {
    SCOPED_TRACE(n);
    std::string body = "QXRES0";
    icontest::Put32(body, n);
    std::string bytes = WithTrailer(body + "abc" + dir, static_cast<std::uint32_t>(dir.size()));
    ASSERT_EQ(bytes.size(), 30u);
    TRef<TQxResSource> source = OpenPackage(bytes);
    std::string data = DataOf(source.Get(), ResTypeIcon, u"x");
    EXPECT_EQ(data.size(), n <= 19 ? n : 0u);
    if (n == 3) {
      EXPECT_EQ(data, "abc");
    }
  }
}

// expectedId is an icon id and not a position in entries, so a case can reorder its entries
// without changing the expected result.
struct GroupCase {
  std::vector<GroupEntry> entries;
  int wantW, wantH;
  int expectedId;
};

// A package whose icon ids name PNG pictures of the declared size with red = id.
TRef<TQxResSource> GroupPackage(const std::vector<GroupEntry>& entries, const std::string& name) {
  // Ids have to differ within a group and stay below 256, because each becomes both a record name
  // and a red value by which the tests recognise the picture.
  PackageWriter w;
  w.Add("icogrp", name, IconGroup(entries));
  for (const GroupEntry& e : entries)
    w.Add("icon", "_" + std::to_string(e.Id), PatternPng(e.Width, e.Height, e.Id));
  return OpenPackage(w.Build());
}

TEST(ResourceIconGroupTest, BestImageOfAGroup) {
  icontest::EnsurePngLoader();
  // The first three cases hold the same entries in different orders, and the exact 32 has to win
  // each time. For 64 × 64 every entry is short, so the largest, 48, is taken. With equal sizes
  // the higher bit count wins, whichever comes first. A single entry is used however short it is.
  const GroupCase cases[] = {
      {{{16, 16, 32, 1}, {32, 32, 32, 2}, {48, 48, 32, 3}}, 32, 32, 2},
      {{{48, 48, 32, 3}, {16, 16, 32, 1}, {32, 32, 32, 2}}, 32, 32, 2},
      {{{48, 48, 32, 3}, {32, 32, 32, 2}, {16, 16, 32, 1}}, 32, 32, 2},
      {{{16, 16, 32, 1}, {32, 32, 32, 2}, {48, 48, 32, 3}}, 64, 64, 3},
      {{{32, 32, 8, 4}, {32, 32, 32, 5}}, 32, 32, 5},
      {{{32, 32, 32, 5}, {32, 32, 8, 4}}, 32, 32, 5},
      // Icon groups call an entry short when it is narrower or lower: 32 × 32 is short for
      // 40 × 10, so the 64 covers.
      {{{32, 32, 32, 6}, {64, 64, 32, 7}}, 40, 10, 7},
      // A higher bit count wins even against a closer size.
      {{{32, 32, 8, 8}, {48, 48, 32, 9}}, 20, 20, 9},
      {{{16, 16, 32, 10}}, 256, 256, 10},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wantW << "x" << c.wantH << " -> " << c.expectedId);
    TRef<TQxResSource> source = GroupPackage(c.entries, "group");
    auto group = MakeRef<TResIconGroup>(source.Get(), false);
    ASSERT_TRUE(group->Load(u"GROUP"));
    TRef<TImage> image = group->GetBestImage(c.wantW, c.wantH);
    ASSERT_TRUE(image);
    EXPECT_EQ(PixelOf(image.Get(), 1, 1).R, c.expectedId);
  }
}

TEST(ResourceIconGroupTest, MalformedDirectoriesDoNotLoad) {
  // A stored width or height of 0 stands for 256, since one byte cannot hold that number; the
  // second entry checks this. The directory's length has to fit its entry count exactly, so one
  // byte more or less makes the load fail.
  const std::string good = IconGroup({{16, 16, 32, 1}, {0, 0, 32, 2}});
  struct Case {
    const char* what;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"good", good, true},
      {"one trailing byte", good + "x", false},
      {"cursor group", IconGroup({{16, 16, 32, 1}}, 2), false},
      {"no entries", IconGroup({}), false},
      {"cut entry", good.substr(0, good.size() - 1), false},
      {"five bytes", good.substr(0, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageWriter w;
    w.Add("icogrp", "g", c.bytes);
    TRef<TQxResSource> source = OpenPackage(w.Build());
    auto group = MakeRef<TResIconGroup>(source.Get(), false);
    EXPECT_EQ(group->Load(u"g"), c.loads);
    EXPECT_EQ(group->Count, c.loads ? 2 : 0);
    if (c.loads) {
      EXPECT_EQ(group->Entries[1]->GetSize(), (TSize{256, 256}));
      EXPECT_EQ(group->Entries[1]->Planes, 1);
      EXPECT_FALSE(group->GetImage(0));  // no icon records in this package
    }
  }
  PackageWriter other;
  other.Add("icon", "_1", "not a group");
  TRef<TQxResSource> source = OpenPackage(other.Build());
  auto group = MakeRef<TResIconGroup>(source.Get(), false);
  // Unlike GetData, Load answers an empty name with false. A group that has not loaded gives no
  // best image either.
  EXPECT_FALSE(group->Load(u""));
  EXPECT_FALSE(group->Load(u"missing"));
  EXPECT_FALSE(group->GetBestImage(32, 32));
  EXPECT_THROW(MakeRef<TResIconGroup>(nullptr, false), EAssertionFailed);
}

TEST(ResourceIconGroupTest, IconDibsMadeByIcotool) {
  if (!icontest::HaveIcotool()) KYV_SKIP_MISSING("icotool not installed");
  kyvtest::TempDir dir;
  icontest::WritePatternPngs(dir.Path(), {16, 32});
  ASSERT_TRUE(icontest::Icotool(dir.Path(), "-c -o a.ico p16.png p32.png"));
  // An icon record holds a single picture without the ICO directory, so the image blocks are taken
  // out of the file and stored one by one.
  std::vector<std::string> images = icontest::IcoImages(kyvtest::ReadFileBytes(dir / "a.ico"));
  ASSERT_EQ(images.size(), 2u);
  PackageWriter w;
  // The declared depths follow icotool's own choice for these pictures, 8 bits for 16 and 24 bits
  // for 32.
  w.Add("icogrp", "app", IconGroup({{16, 16, 8, 1}, {32, 32, 24, 2}}));
  w.Add("icon", "_1", images[0]);
  w.Add("icon", "_2", images[1]);
  TRef<TQxResSource> source = OpenPackage(w.Build());
  auto group = MakeRef<TResIconGroup>(source.Get(), false);
  ASSERT_TRUE(group->Load(u"app"));
  for (int index : {0, 1}) {
    // GetImage takes the position in the group and not the icon id: index 0 leads to id 1 and so
    // to record _1.
    TRef<TImage> image = group->GetImage(index);
    ASSERT_TRUE(image);
    const int size = index == 0 ? 16 : 32;
    EXPECT_EQ(SizeOf(image.Get()), (TSize{size, size}));
    // Column 0 is transparent through the AND mask; the rest keeps the picture's colours.
    EXPECT_EQ(PixelOf(image.Get(), 0, 3).A, 0);
    EXPECT_EQ(PixelOf(image.Get(), 5, 3), icontest::PatternPixel(5, 3, size));
    EXPECT_EQ(PixelOf(image.Get(), size - 1, size - 2),
              icontest::PatternPixel(size - 1, size - 2, size));
  }
}

TEST(ResourcePackageTest, OpenResSourceByExtensionThenTheCreatorChain) {
  kyvtest::TempDir dir;
  PackageWriter w;
  w.Add("icon", "a", "bytes");
  kyvtest::WriteFileBytes(dir / "icons.QXRES", w.Build());
  // The magic is right, but the last four bytes, "kage", are read as the directory length
  // 0x6567616B, far beyond the file, so the open fails.
  kyvtest::WriteFileBytes(dir / "bad.qxres", "QXRES0 but not a package");

  // Static, so that the lambda below can use it without a capture. It keeps its contents when the
  // test is repeated in one process, hence the clear.
  static std::vector<std::u16string> asked;
  asked.clear();
  // The creator is a global hook; it is put back at the end so that later tests find the one they
  // expect.
  TResSourceCreator saved = ResSourceCreator;
  ResSourceCreator = [](const std::u16string& path) -> TRef<TResSource> {
    asked.push_back(path);
    return nullptr;
  };
  const std::u16string good = win::UnixPathToWin((dir / "icons.QXRES").string());
  // The extension is matched without regard to case, and a package that opens ends the search
  // before the creator is asked.
  TRef<TResSource> package = OpenResSource(good);
  ASSERT_TRUE(package);
  EXPECT_EQ(DataOf(package.Get(), ResTypeIcon, u"a"), "bytes");
  EXPECT_TRUE(asked.empty());
  const std::u16string bad = win::UnixPathToWin((dir / "bad.qxres").string());
  // A package that does not open is passed on to the creator like a file of another kind, so both
  // paths appear in asked, in call order.
  EXPECT_FALSE(OpenResSource(bad));
  EXPECT_FALSE(OpenResSource(u"Z:\\nowhere\\x.exe"));
  EXPECT_EQ(asked, (std::vector<std::u16string>{bad, u"Z:\\nowhere\\x.exe"}));
  ResSourceCreator = nullptr;
  // The hook may be null; a path that is no package then simply gives nil.
  EXPECT_FALSE(OpenResSource(u"Z:\\nowhere\\x.exe"));
  ResSourceCreator = saved;
}

TEST(ResourcePackageTest, SplitIconLocation) {
  const std::u16string programFolder = win::UnixPathToWin(win::ProgramUnixFolder());
  // The last comma divides path and index, so "a,b.dll,2" keeps its inner comma. An index that is
  // missing, not a number or too large, such as 99999999999 against a 32-bit limit of 2147483647,
  // becomes 0, but the text behind the comma is still cut off. An empty path stays empty and does
  // not turn into the program's folder.
  struct Case {
    std::u16string location;
    std::u16string path;
    std::int32_t index;
  } cases[] = {
      {u"Z:\\icons\\app.exe,-98", u"Z:\\icons\\app.exe", -98},
      {u"Z:\\icons\\app.exe,3", u"Z:\\icons\\app.exe", 3},
      {u"Z:/icons/a,b.dll,2", u"Z:\\icons\\a,b.dll", 2},
      {u",-98", u"", -98},
      {u"Z:\\icons\\app.ico", u"Z:\\icons\\app.ico", 0},
      {u"Z:\\icons\\app.exe,x1", u"Z:\\icons\\app.exe", 0},
      {u"Z:\\icons\\app.exe,", u"Z:\\icons\\app.exe", 0},
      {u"Z:\\icons\\app.exe,99999999999", u"Z:\\icons\\app.exe", 0},
      // A bare file name counts from the program's folder.
      {u"app.dll,1", programFolder + u"\\app.dll", 1},
  };
  for (const Case& c : cases) {
    // Both outputs start with values no case expects, so a path or index that was left unset would
    // show.
    std::u16string path = u"junk";
    std::int32_t index = 77;
    SplitIconLocation(c.location, path, index);
    EXPECT_EQ(path, c.path) << std::string(c.location.begin(), c.location.end());
    EXPECT_EQ(index, c.index);
  }
}

// Damaged packages and icon groups give no data and no image; nothing reads outside a buffer.
TEST(ResourcePackageTest, MutatedPackagesFailCleanly) {
  icontest::EnsurePngLoader();
  std::vector<GroupEntry> entries = {{16, 16, 32, 1}, {32, 32, 32, 2}};
  PackageWriter w;
  w.Add("icogrp", "g", IconGroup(entries));
  w.Add("icon", "_1", PatternPng(16, 16));
  w.Add("icon", "_2", PatternPng(32, 32));
  const std::string original = w.Build();
  // The fixed seed repeats the same damage in each run, so a failing round can be reproduced.
  std::mt19937 random(7);
  int groups = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = original;
    const int flips = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
    auto source = MakeRef<TQxResSource>();
    TRef<TStream> stream = StreamOf(bytes);
    if (!source->Open(stream.Get(), false)) continue;
    auto group = MakeRef<TResIconGroup>(source.Get(), false);
    if (!group->Load(u"g")) continue;
    ++groups;
    for (std::int32_t i = 0; i < group->Count; ++i) {
      // No handler surrounds this call: a damaged picture has to give nil, as an exception would
      // fail the test.
      TRef<TImage> image = group->GetImage(i);
      // The last pixel lies furthest into the buffer, so this read relies on the declared size
      // matching the decoded pixels.
      if (image) PixelOf(image.Get(), image->Params.Size.cx - 1, image->Params.Size.cy - 1);
    }
  }
  // Keeps the test from passing without having tested much: more than 100 of the 1500 rounds must
  // get as far as a loaded group.
  EXPECT_GT(groups, 100);
}

}  // namespace
}  // namespace kyv
