// Independent probes of opening a show: packages written here by hand (stored entries, raw
// deflate through zlib), project texts written by hand, expected values from hand computation.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "image/store/qxImage.h"
#include "platform/os/WinPath.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

// Gives raw deflate data: the negative window bits (-15) leave out the zlib header and checksum,
// so a reader must inflate it in raw mode too.
Bytes LocatorDeflate(const Bytes& in) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound is an upper limit for compressing in one pass, so a single deflate call with
  // Z_FINISH can reach Z_STREAM_END; total_out then cuts the buffer to the bytes really written.
  Bytes out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Appends the low n bytes of v, lowest first, and drops the rest: 54 in 4 bytes becomes 36 00 00
// 00 in hex. n must not exceed 8, the width of v.
void PutLE(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct LocatorEntry {
  std::string name;
  Bytes plain;
  bool deflated = false;
};

// A plain package: entries, raw-deflated directory, its position, ".dne".
Bytes BuildLocatorPackage(const std::vector<LocatorEntry>& entries) {
  Bytes body;
  std::string dir;
  for (const LocatorEntry& e : entries) {
    Bytes stored = e.deflated ? LocatorDeflate(e.plain) : e.plain;
    // The position is the body's size before this entry is appended, so the entry's text must be
    // built before its bytes are added. The size is that of the stored bytes, after compression if
    // there was any.
    dir += "[" + e.name + "]\n_ps=" + std::to_string(body.size()) +
           "\n_sz=" + std::to_string(stored.size()) + "\n_pm=" + (e.deflated ? "1" : "0") + "\n";
    body += stored;
  }
  // Taken before the directory is appended, because this offset is written twice: inside the
  // directory as strucpos and in the 8 bytes just before the closing ".dne".
  const std::uint64_t dirPos = body.size();
  body += LocatorDeflate("[$protection$]\nstrucpos=" + std::to_string(dirPos) +
                         "\nallowmodify=1\nkyvversion=7.5\n" + dir);
  PutLE(body, dirPos, 8);
  body += ".dne";
  return body;
}

// A 24-bit bottom-up BMP of one row of pixels given as 0xRRGGBB.
Bytes OneRowBmp(const std::vector<std::uint32_t>& row) {
  // Rows are padded to a multiple of 4 bytes: three pixels take 9 bytes and give 12, one pixel
  // takes 3 and gives 4.
  const std::uint32_t stride = (static_cast<std::uint32_t>(row.size()) * 3 + 3) & ~3u;
  Bytes b = "BM";
  // Total file size: a 14-byte file header, a 40-byte info header and the padded row, so 54 + 12 =
  // 66 for three pixels.
  PutLE(b, 54 + stride, 4);
  PutLE(b, 0, 4);
  PutLE(b, 54, 4);
  PutLE(b, 40, 4);
  PutLE(b, row.size(), 4);
  PutLE(b, 1, 4);
  PutLE(b, 1, 2);
  PutLE(b, 24, 2);
  PutLE(b, 0, 4);
  PutLE(b, stride, 4);
  PutLE(b, 2835, 4);
  PutLE(b, 2835, 4);
  PutLE(b, 0, 4);
  PutLE(b, 0, 4);
  for (std::uint32_t c : row) PutLE(b, c, 3);  // B, G, R
  // Fills the row up to its stride with zeros; three pixels end at byte 63 and get 3 more.
  b.resize(54 + stride, '\0');
  return b;
}

// A null stream reads as "<nil>", which keeps a name that was not found apart from an empty entry.
// Short reads are fine, as the loop goes on until Read returns zero or less.
Bytes ReadLocated(TRef<TStream> s) {
  if (!s) return "<nil>";
  Bytes out;
  char buf[512];
  for (;;) {
    std::int32_t n = s->Read(buf, sizeof buf, 0, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

class LocatorProbe : public ::testing::Test {
 protected:
  // Writes bytes unchanged below the temporary folder, making parent folders as needed, and
  // returns the Windows form of the path. The stream is a temporary, so it is closed before the
  // path is handed out.
  std::u16string Write(const fs::path& rel, const Bytes& bytes) {
    fs::path p = FDir.Path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return win::UnixPathToWin(p.string());
  }
  // Each call overwrites the same show.exe, so a test that opens several packages should be done
  // with one locator before it asks for the next.
  TRef<TKyvShowLocator> OpenPackage(const std::vector<LocatorEntry>& entries,
                                    std::u16string& error) {
    return OpenShow(Write("show.exe", BuildLocatorPackage(entries)), error);
  }
  kyvtest::TempDir FDir;
};

// Quotes let a key contain "=", and spaces around the quoted sides are dropped. An entry with an
// empty key, an empty value or no "=" is refused.
TEST(FileMapEntryProbe, QuotedSidesAndRefusals) {
  struct Case {
    const char16_t* text;
    bool ok;
    const char16_t* key;
    const char16_t* value;
  } cases[] = {
      {u";\"a.jpg\"=\"b.jpg\"", true, u"a.jpg", u"b.jpg"},
      {u"; \"x=y.jpg\" = \"z.jpg\" ", true, u"x=y.jpg", u"z.jpg"},
      {u"a.jpg=b.jpg", true, u"a.jpg", u"b.jpg"},
      {u";\"a.jpg\"", false, u"", u""},
      {u";\"a.jpg\"=", false, u"", u""},
      {u";=\"b.jpg\"", false, u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string key, value;
    ASSERT_EQ(ParseFileMapEntry(c.text, key, value), c.ok) << fs::path(c.text).string();
    if (!c.ok) continue;
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(LocatorProbe, PackageFileMapChainsAndCycles) {
  std::string project =
      "[Main]\nKyvVersion=7.5\n[FileMap]\n;\"a.jpg\"=\"b.jpg\"\n;\"a.jpg\"=\"c.jpg\"\n";
  // m0 … m16: sixteen mappings reach end.bin; n0 … n17: seventeen do not.
  for (int i = 0; i < 16; ++i)
    project += ";\"m" + std::to_string(i) + "\"=\"" +
               (i == 15 ? std::string("end.bin") : "m" + std::to_string(i + 1)) + "\"\n";
  for (int i = 0; i < 17; ++i)
    project += ";\"n" + std::to_string(i) + "\"=\"" +
               (i == 16 ? std::string("end.bin") : "n" + std::to_string(i + 1)) + "\"\n";
  // Two names that map to each other, and one that maps to itself in other letter case, must end
  // without a stream instead of looping.
  project += ";\"p\"=\"q\"\n;\"q\"=\"p\"\n;\"self\"=\"SELF\"\n";
  // A non-empty start value makes the later check prove that a successful open clears the error
  // text.
  std::u16string error = u"unset";
  TRef<TKyvShowLocator> loc = OpenPackage({{"Project.kyv", project},
                                           {"b.jpg", "content b"},
                                           {"c.jpg", "content c"},
                                           {"end.bin", "the end", true}},
                                          error);
  ASSERT_TRUE(loc);
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(loc->Packed);
  EXPECT_EQ(loc->ShowVersion, u"7.5");
  // Of the two mappings for a.jpg the first wins. The limit lies between n0, seventeen steps from
  // end.bin, and n1, sixteen steps from it.
  struct Case {
    const char16_t* name;
    const char* content;
  } cases[] = {
      {u"A.JPG", "content b"}, {u"a.jpg", "content b"}, {u"m0", "the end"}, {u"n0", "<nil>"},
      {u"n1", "the end"},      {u"p", "<nil>"},         {u"self", "<nil>"}, {u"end.bin", "the end"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadLocated(loc->Accessor->OpenStream(c.name)), c.content)
        << fs::path(c.name).string();
}

TEST_F(LocatorProbe, PackageWithoutProjectIsRefused) {
  std::u16string error;
  TRef<TKyvShowLocator> loc = OpenPackage({{"other.kyv", "[Main]\n"}}, error);
  EXPECT_FALSE(loc);
  EXPECT_EQ(error, u"Executable SlideShow Open Error");
}

TEST_F(LocatorProbe, RotationSixTurnsClockwise) {
  // Three different colours show the direction of the turn: clockwise puts red at the top,
  // counterclockwise would put blue there.
  const Bytes bmp = OneRowBmp({0xFF0000, 0x00FF00, 0x0000FF});
  std::string project = "[Main]\n[RotationState]\n;\"photo.bmp\"=6\n;\"other.bmp\"=2\n";
  std::u16string error;
  TRef<TKyvShowLocator> loc = OpenPackage(
      {{"Project.kyv", project}, {"photo.bmp", bmp, true}, {"plain.bmp", bmp}, {"other.bmp", bmp}},
      error);
  ASSERT_TRUE(loc);
  TRef<TImage> plain = loc->Accessor->GetImage(u"plain.bmp");
  // Asked for in capitals, so the rotation entry and the package entry must both match without
  // regard to case.
  TRef<TImage> turned = loc->Accessor->GetImage(u"PHOTO.BMP");
  TRef<TImage> other = loc->Accessor->GetImage(u"other.bmp");
  ASSERT_TRUE(plain && turned && other);
  // The sizes are asserted first because the pixel loop relies on a 3 x 1 and a 1 x 3 picture.
  ASSERT_EQ(plain->GetBitmap()->Width, 3);
  ASSERT_EQ(plain->GetBitmap()->Height, 1);
  EXPECT_EQ(other->GetBitmap()->Width, 3);
  ASSERT_EQ(turned->GetBitmap()->Width, 1);
  ASSERT_EQ(turned->GetBitmap()->Height, 3);
  // Clockwise: the left end of the row comes to the top.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(turned->GetPixel(0, i) & 0xFFFFFF, plain->GetPixel(i, 0) & 0xFFFFFF) << i;
}

TEST_F(LocatorProbe, EmptyColorManagementSwitchesConversionOff) {
  // This flag is global, so it is set here to let the project's text alone decide the outcome.
  ColorManagementOff = false;
  struct Case {
    const char* main;
    bool disabled;
  } cases[] = {{"[Main]\nColorManagement=sRGB\n", false},
               {"[Main]\nColorManagement=\n", true},
               {"[Main]\n", true}};
  for (const Case& c : cases) {
    // Reset on each pass; otherwise the third case would pass on the value left by the second.
    ColorConversionDisabled = false;
    std::u16string error;
    TRef<TKyvShowLocator> loc = OpenPackage({{"Project.kyv", c.main}}, error);
    ASSERT_TRUE(loc) << c.main;
    EXPECT_EQ(ColorConversionDisabled.load(), c.disabled) << c.main;
  }
}

// A has no x.jpg, only a link file whose item1 names y.jpg beside it, so the read must yield y's
// content. The second name exists only in B, which shows that the search goes on past the first
// folder in the "|" list.
TEST_F(LocatorProbe, DiskProjectStoreFoldersFollowLinkFiles) {
  const fs::path a = FDir.Path() / "A", b = FDir.Path() / "B";
  Write("A/y.jpg", "content of y");
  Write("A/x.jpg.kyvlnk", "item1=y.jpg\r\n");
  Write("B/b-only.jpg", "content in b");
  const std::u16string project =
      Write("proj/Project.kyv", "[Main]\n[PathModifiers]\nCount=0\nstorepaths=" +
                                    fs::path(win::UnixPathToWin(a.string())).string() + "|" +
                                    fs::path(win::UnixPathToWin(b.string())).string() + "\n");
  TRef<TKyvShowLocator> loc = OpenShowProject(project);
  ASSERT_TRUE(loc);
  EXPECT_FALSE(loc->Packed);
  EXPECT_EQ(ReadLocated(loc->Accessor->OpenStream(u"%store%\\x.jpg")), "content of y");
  EXPECT_EQ(ReadLocated(loc->Accessor->OpenStream(u"%store%\\b-only.jpg")), "content in b");
}

}  // namespace
}  // namespace kyv
