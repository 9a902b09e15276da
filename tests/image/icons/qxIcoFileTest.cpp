#include "image/icons/qxIcoFile.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"
#include "image/codecs/SysPng.h"
#include "image/store/qxImage.h"
#include "tests/image/icons/IconTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

using icontest::PixelOf;
using icontest::SizeOf;
using icontest::StreamOf;

TRef<TIcoFile> IcoOf(const std::string& bytes) {
  TRef<TStream> stream = StreamOf(bytes);
  return MakeRef<TIcoFile>(stream.Detach(), true, u"test.ico");
}

// A directory entry as stored.
std::string Entry(int w, int h, int planes, int bits, std::uint32_t offset) {
  std::string s;
  s += static_cast<char>(w & 0xFF);
  s += static_cast<char>(h & 0xFF);
  s += std::string(2, '\0');
  icontest::Put16(s, static_cast<std::uint32_t>(planes));
  icontest::Put16(s, static_cast<std::uint32_t>(bits));
  icontest::Put32(s, 0);
  icontest::Put32(s, offset);
  return s;
}

TEST(IcoFileTest, HeaderDecidesWhetherTheDirectoryIsRead) {
  const std::string entry = Entry(32, 32, 3, 5, 22);
  struct Case {
    std::string head;
    std::int32_t count;
    bool cursor;
  } cases[] = {
      {std::string("\0\0\2\0\1\0", 6), 1, true},  {std::string("\0\0\1\0\1\0", 6), 1, false},
      {std::string("\0\0\3\0\1\0", 6), 0, false}, {std::string("\1\0\1\0\1\0", 6), 0, false},
      {std::string("\0\0\1\0\0\0", 6), 0, false},
  };
  for (const Case& c : cases) {
    TRef<TStream> stream = StreamOf(c.head + entry);
    auto ico = MakeRef<TIcoFile>(stream.Get(), false, u"");
    EXPECT_EQ(ico->Count, c.count);
    EXPECT_EQ(ico->IsCursor, c.cursor);
    // Nothing beyond the header is read for a file that is none.
    EXPECT_EQ(stream->GetPosition(), c.count ? 22 : 6);
    EXPECT_FALSE(ico->GetBestImage(32, 32, true));  // no image data behind the entry
  }
  TRef<TIcoFile> cursor = IcoOf(cases[0].head + entry);
  EXPECT_EQ(cursor->Entries[0].Planes, 3);
  EXPECT_EQ(cursor->Entries[0].BitCount, 5);
  EXPECT_EQ(cursor->Entries[0].ImageOffset, 22u);
  EXPECT_EQ(cursor->Name, u"test.ico");
}

TEST(IcoFileTest, CutDirectoryRaisesAndReleasesTheStream) {
  const std::string bytes = std::string("\0\0\1\0\2\0", 6) + Entry(16, 16, 1, 32, 38);
  TRef<TStream> stream = StreamOf(bytes);
  stream->AddRef();
  EXPECT_THROW(MakeRef<TIcoFile>(stream.Get(), true, u""), EStreamReadError);
  EXPECT_EQ(stream->RefCount(), 1);
  EXPECT_THROW(MakeRef<TIcoFile>(nullptr, false, u""), EAssertionFailed);
}

class IcotoolFiles : public testing::Test {
 protected:
  void SetUp() override {
    if (!icontest::HaveIcotool()) KYV_SKIP_MISSING("icotool not installed");
    icontest::EnsurePngLoader();
    icontest::WritePatternPngs(Dir.Path(), {16, 32, 48, 64, 256});
  }
  std::string Make(const std::string& name, const std::string& arguments) {
    EXPECT_TRUE(icontest::Icotool(Dir.Path(), "-c -o " + name + " " + arguments)) << arguments;
    return kyvtest::ReadFileBytes(Dir / name);
  }
  kyvtest::TempDir Dir;
};

TEST_F(IcotoolFiles, BestEntryAndMipLevels) {
  // Entries 16, 32, 48 as 32-bit DIBs; a single 256 PNG entry; DIBs and a PNG together; and
  // icotool's own choice of depths (16 as 8 bits, 32 as 24), where the bit count decides.
  const std::string three = Make("three.ico", "-b 32 p16.png p32.png p48.png");
  const std::string big = Make("big.ico", "-r p256.png");
  const std::string mixed = Make("mixed.ico", "-b 32 p16.png p48.png -r p256.png");
  const std::string depths = Make("depths.ico", "p16.png p32.png");
  // source: the entry the picture comes from (its width is in every pixel's red), 0 when the
  // level is too small to tell.
  struct Case {
    const std::string* file;
    int wantW, wantH;
    bool mips;
    int expected, source;
  } cases[] = {
      {&three, 20, 20, true, 32, 32},
      {&three, 100, 100, true, 48, 48},
      {&three, 32, 32, true, 32, 32},
      {&three, 8, 8, false, 16, 16},
      {&three, 8, 8, true, 8, 0},
      {&big, 32, 32, true, 32, 256},
      {&big, 100, 100, true, 128, 256},
      {&big, 100, 100, false, 256, 256},
      {&big, 256, 256, true, 256, 256},
      {&big, 300, 300, true, 256, 256},
      {&mixed, 40, 40, true, 48, 48},
      {&mixed, 64, 64, true, 64, 256},
      {&mixed, 64, 64, false, 256, 256},
      {&depths, 8, 8, false, 32, 32},
      {&depths, 20, 20, false, 32, 32},
      // A wanted size below 1 counts as 1: the walk ends on the 1 × 1 level.
      {&three, 0, 0, true, 1, 0},
      {&big, -5, 0, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wantW << "x" << c.wantH << " mips " << c.mips);
    TRef<TIcoFile> ico = IcoOf(*c.file);
    TRef<TImage> image = ico->GetBestImage(c.wantW, c.wantH, c.mips);
    ASSERT_TRUE(image);
    EXPECT_EQ(SizeOf(image.Get()), (TSize{c.expected, c.expected}));
    if (c.source) {
      EXPECT_EQ(PixelOf(image.Get(), 1, 1).R, c.source % 256);
    }
  }
}

TEST_F(IcotoolFiles, DibEntriesMatchTheirPictures) {
  // icotool writes 16 as an 8-bit palette DIB, 32 as 24 bits, and 48 with -b 32 as 32 bits
  // with alpha; each must give the source pixels back, column 0 transparent.
  const std::string low = Make("low.ico", "p16.png p32.png");
  const std::string deep = Make("deep.ico", "-b 32 p48.png");
  for (const std::string* file : {&low, &deep}) {
    TRef<TIcoFile> ico = IcoOf(*file);
    for (std::int32_t i = 0; i < ico->Count; ++i) {
      TRef<TImage> image = ico->GetImage(i);
      ASSERT_TRUE(image);
      const int size = SizeOf(image.Get()).cx;
      for (int y : {0, 3, size - 1})
        for (int x : {1, 7, size - 1})
          EXPECT_EQ(PixelOf(image.Get(), x, y), icontest::PatternPixel(x, y, size))
              << size << " at " << x << "," << y;
      EXPECT_EQ(PixelOf(image.Get(), 0, 2).A, 0);
    }
  }
  EXPECT_FALSE(IcoOf(low)->GetImage(2));
  EXPECT_FALSE(IcoOf(low)->GetImage(-1));
}

TEST_F(IcotoolFiles, CursorHotSpotsAndEmbeddedFiles) {
  const std::string cur = Make("c.cur", "--cursor -X 3 -Y 9 p32.png");
  TRef<TIcoFile> ico = IcoOf(cur);
  ASSERT_EQ(ico->Count, 1);
  EXPECT_TRUE(ico->IsCursor);
  EXPECT_EQ(ico->Entries[0].Planes, 3);
  EXPECT_EQ(ico->Entries[0].BitCount, 9);
  EXPECT_EQ(SizeOf(ico->GetBestImage(32, 32, true).Get()), (TSize{32, 32}));

  // The same file behind other bytes reads from where the stream stands.
  TRef<TStream> stream = StreamOf("some leading bytes" + Make("e.ico", "p16.png -r p64.png"));
  stream->SetPosition(18);
  auto embedded = MakeRef<TIcoFile>(stream.Get(), false, u"");
  EXPECT_EQ(embedded->StartPos, 18);
  EXPECT_EQ(SizeOf(embedded->GetImage(0).Get()), (TSize{16, 16}));
  EXPECT_EQ(SizeOf(embedded->GetImage(1).Get()), (TSize{64, 64}));
}

TEST_F(IcotoolFiles, IconFileTracksDifferFromIconGroups) {
  // For 40 × 10 both entries cover (each is at least as tall as 10): the first, 32, stays.
  TRef<TIcoFile> ico = IcoOf(Make("two.ico", "p32.png p64.png"));
  EXPECT_EQ(SizeOf(ico->GetBestImage(40, 10, false).Get()), (TSize{32, 32}));
  // Short only when narrower and lower: for 40 × 40 the 64 covers.
  EXPECT_EQ(SizeOf(ico->GetBestImage(40, 40, false).Get()), (TSize{64, 64}));
}

// Damaged ICO files: every failure is nil or the documented stream and PNG errors, and nothing
// reads outside a buffer.
TEST_F(IcotoolFiles, MutatedFilesFailCleanly) {
  const std::string original = Make("fuzz.ico", "p16.png p32.png -b 32 p48.png -r p64.png");
  std::mt19937 random(4242);
  int images = 0;
  for (int round = 0; round < 2500; ++round) {
    std::string bytes = original;
    const int flips = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < flips; ++i) {
      // Half of the changes go to the header, the directory and the DIB headers.
      std::size_t at = random() % 2 ? random() % 120 : random() % bytes.size();
      bytes[at % bytes.size()] = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
    }
    if (random() % 8 == 0) bytes.resize(random() % bytes.size());
    try {
      TRef<TIcoFile> ico = IcoOf(bytes);
      for (std::int32_t i = 0; i < ico->Count; ++i) {
        TRef<TImage> image = ico->GetImage(i);
        if (!image) continue;
        ++images;
        PixelOf(image.Get(), image->Params.Size.cx - 1, image->Params.Size.cy - 1);
      }
      ico->GetBestImage(24, 24, true);
    } catch (const EStreamError&) {
    } catch (const EPngError&) {
    }
  }
  EXPECT_GT(images, 1000);
}

}  // namespace
}  // namespace kyv
