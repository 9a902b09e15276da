/*
 * Builds containers in memory from header fields and a deflated BMP, then checks how they are
 * loaded, declined or replaced by a green picture. The header alone settles acceptance, size and
 * pixel format, while the payload is decoded when a bitmap is first requested. A bad header
 * therefore means no store, and a bad payload still gives a picture of the declared size. Other
 * cases cover the stream's position and ownership, progress reports and random damage. Loading by
 * name needs the registry, which the fixture fills.
 */
#include "image/store/SysGfxLoader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "core/streams/qxStreamUtils.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImageLoaders.h"
#include "tests/support/GfxContainer.h"

namespace kyv {
namespace {

using TFields = kyvtest::TGfxFields;
using kyvtest::Bmp32;
using kyvtest::RawDeflate;
constexpr auto Container = kyvtest::GfxContainer;
constexpr auto StandardFields = kyvtest::StandardGfxFields;

// Channels stand in the order blue, green, red, alpha. The alphas 255, 128, 0 and 64 are mixed so
// that a dropped or forced alpha shows up in a comparison.
const std::vector<TFColorA> Pixels3x2 = {{1, 2, 3, 255},    {4, 5, 6, 128},   {7, 8, 9, 0},
                                         {10, 11, 12, 255}, {13, 14, 15, 64}, {16, 17, 18, 255}};

TRef<TMemoryStream> GfxStreamOf(const std::string& bytes) {
  auto s = MakeRef<TMemoryStream>();
  auto n = static_cast<std::int32_t>(bytes.size());
  if (n > 0) s->Write(bytes.data(), n, 0, n);
  s->SetPosition(0);
  return s;
}

// Collects the global log's lines while it lives.
class LogCapture {
 public:
  // The callback holds this object's address, so the capture must stay in place while it is
  // installed. The destructor's body runs before Lines is destroyed, which is why the log is reset
  // there.
  LogCapture() {
    auto* log = new TLog;
    log->OutputMethod = [this](const std::u16string& line) { Lines.push_back(line); };
    SetLog(log);
  }
  ~LogCapture() { ResetLog(); }
  // Counts lines, not occurrences: a line that holds the text twice adds 1.
  int Naming(const std::u16string& text) const {
    int n = 0;
    for (const std::u16string& line : Lines) n += line.find(text) != line.npos;
    return n;
  }
  std::vector<std::u16string> Lines;
};

class GfxLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { InitImageLoaders(); }
};

TEST_F(GfxLoaderTest, ReadsWhatTheWriterWrote) {
  TFields fields = StandardFields(3, 2);
  fields.push_back({"Comment", "first"});
  fields.push_back({"Comment", "second"});
  fields.push_back({"Ünïcode", "wert ✓"});
  const std::string bytes = Container(fields, RawDeflate(Bmp32(3, 2, Pixels3x2)));
  TRef<TImage> image = LoadImageFromString(bytes, u"shows\\pic.qxgfx");
  ASSERT_TRUE(image);
  auto* store = dynamic_cast<TGfxBitmapStore*>(image->Store.Get());
  ASSERT_TRUE(store);
  EXPECT_EQ(image->Params.Size, (TSize{3, 2}));
  EXPECT_EQ(image->Params.PixelFormat, PixelFormatA8R8G8B8);
  TGfxImage& gfx = *store->Gfx;
  EXPECT_EQ(gfx.FileName, u"pic.bmp");
  EXPECT_EQ(gfx.OriginalSize, 1234);
  EXPECT_EQ(gfx.SourceName, u"shows\\pic.qxgfx");
  // Of two fields with the same name, the lookup returns the one written first.
  EXPECT_EQ(gfx.FindField(u"Comment")->Value, u"first");
  EXPECT_EQ(gfx.FindField(u"Ünïcode")->Value, u"wert ✓");
  // Field names are matched by case, so "comment" does not find "Comment".
  EXPECT_FALSE(gfx.FindField(u"comment"));
  // Every picture of a container has a profile object: a name, no ICC bytes.
  auto* profile = dynamic_cast<TDumpColorProfile*>(store->ColorProfile.Get());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->Name, u"shows\\pic.qxgfx");
  EXPECT_TRUE(profile->Data.empty());

  // The size and format above were known before any decoding, since the compressed payload is
  // still held here.
  ASSERT_TRUE(gfx.Data);
  auto* bitmap = dynamic_cast<TDirectBitmap*>(image->GetBitmap());
  ASSERT_TRUE(bitmap);
  EXPECT_FALSE(gfx.Data);  // the compressed bytes are dropped after the first decode
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(bitmap->Rows32[y][x], Pixels3x2[y * 3 + x]);
  // Level 0 stays the container's; the store's cache does not own it.
  EXPECT_EQ(store->Levels[0].FirstOwned, 1);
  // Half of width 3 is 1.5, and level 1 rounds it up to 2.
  EXPECT_EQ(store->GetBitmap(1)->Width, 2);
}

TEST_F(GfxLoaderTest, ContainerUnderBmpNameAndFieldNamesAreExact) {
  const std::string payload = RawDeflate(Bmp32(3, 2, Pixels3x2));
  TRef<TImage> image = LoadImageFromString(Container(StandardFields(3, 2), payload), u"a.bmp");
  ASSERT_TRUE(image);
  EXPECT_TRUE(dynamic_cast<TGfxBitmapStore*>(image->Store.Get()));
  TFields lower = StandardFields(3, 2);
  // Index 1 is the Width field. With its name in lower case, the required Width counts as absent.
  lower[1].first = "width";
  // Declined by the container loader, and the BMP loader does not read it either.
  EXPECT_FALSE(LoadImageFromString(Container(lower, payload), u"a.bmp"));
}

TEST_F(GfxLoaderTest, ZeroAlphaIsKeptUnderPngOnly) {
  // Every pixel has alpha 0. Under a .bmp name such a picture comes out opaque, while under .png,
  // in either letter case, it stays transparent.
  std::vector<TFColorA> clear(6, TFColorA{50, 60, 70, 0});
  const std::string bytes = Container(StandardFields(3, 2), RawDeflate(Bmp32(3, 2, clear)));
  TRef<TImage> png = LoadImageFromString(bytes, u"x.PNG");
  TRef<TImage> bmp = LoadImageFromString(bytes, u"x.bmp");
  ASSERT_TRUE(png && bmp);
  EXPECT_EQ(static_cast<TDirectBitmap*>(png->GetBitmap())->Rows32[1][2], (TFColorA{50, 60, 70, 0}));
  EXPECT_EQ(static_cast<TDirectBitmap*>(bmp->GetBitmap())->Rows32[1][2],
            (TFColorA{50, 60, 70, 255}));
}

TEST_F(GfxLoaderTest, BadPayloadsGiveGreenAndOneLogLine) {
  struct Case {
    const char* what;
    std::string payload;
  };
  // The first payload is given an explicit length of 6 because it contains a zero byte, at which a
  // plain literal would end. The "other size" case is a valid 2 × 1 BMP inside a container that
  // declares 3 × 2.
  const Case cases[] = {
      {"not deflate", std::string("\xFF\xFF\xFF\xFF\x00\x01", 6)},
      {"no BMP", RawDeflate("plain text, not a bitmap file")},
      {"other size", RawDeflate(Bmp32(2, 1, {{1, 2, 3, 4}, {5, 6, 7, 8}}))},
      {"empty", ""},
      // A good picture followed by more than the declared size can need: the inflate stops.
      {"beyond the size", RawDeflate(Bmp32(3, 2, Pixels3x2) + std::string(1 << 21, '\0'))},
  };
  for (const Case& c : cases) {
    // Installed before the load, so lines from both the load and the later decode are counted.
    LogCapture log;
    TRef<TImage> image =
        LoadImageFromString(Container(StandardFields(3, 2), c.payload), u"bad.qxgfx");
    ASSERT_TRUE(image) << c.what;
    auto* bitmap = dynamic_cast<TDirectBitmap*>(image->GetBitmap());
    ASSERT_TRUE(bitmap) << c.what;
    EXPECT_EQ(bitmap->PixelFormat, PixelFormatA8R8G8B8);
    ASSERT_EQ(bitmap->Width, 3);
    ASSERT_EQ(bitmap->Height, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(bitmap->Rows32[y][x], (TFColorA{0, 255, 0, 255})) << c.what;
    EXPECT_EQ(log.Naming(u"bad.qxgfx"), 1) << c.what;
    EXPECT_TRUE(dynamic_cast<TDumpColorProfile*>(image->Store->ColorProfile.Get()));
  }
}

TEST_F(GfxLoaderTest, MalformedHeadersAreDeclined) {
  const std::string payload = RawDeflate(Bmp32(3, 2, Pixels3x2));
  // The standard fields stand in the order File, Width, Height, OriginalSize, at indexes 0 to 3.
  // Both helpers rely on that order.
  auto without = [](std::size_t index) {
    TFields f = StandardFields(3, 2);
    f.erase(f.begin() + std::ptrdiff_t(index));
    return f;
  };
  auto with = [](std::size_t index, const std::string& value) {
    TFields f = StandardFields(3, 2);
    f[index].second = value;
    return f;
  };
  const std::string full = Container(StandardFields(3, 2), payload);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // 4294967298 is 2^32 + 2 and would wrap to the correct height 2, so the parser has to notice the
  // overflow. 65536 × 4097 is one row more than 2^28 pixels. The cuts follow the layout: 4 bytes
  // of magic, 2 of field count, then strings with a 2-byte length. Seven bytes end inside the
  // first length, and twelve end right after the name "File", before its value.
  const Case cases[] = {
      {"no File", Container(without(0), payload)},
      {"no OriginalSize", Container(without(3), payload)},
      {"Width not a number", Container(with(1, "3px"), payload)},
      {"Width empty", Container(with(1, ""), payload)},
      {"Height above 32 bits", Container(with(2, "4294967298"), payload)},
      {"zero width", Container(with(1, "0"), payload)},
      {"negative height", Container(with(2, "-2"), payload)},
      {"above 2^28 pixels", Container(StandardFields(65536, 4097), payload)},
      {"field cut off", full.substr(0, 12)},
      {"string length cut off", full.substr(0, 7)},
      {"invalid UTF-8", Container({{"File", "\xC3"}}, payload)},
      {"wrong magic", "QXGE" + full.substr(4)},
      {"magic cut off", "QXG"},
  };
  for (const Case& c : cases) {
    auto stream = GfxStreamOf("--" + c.bytes);
    stream->SetPosition(2);
    // Ownership is offered, but a loader that declines hands the reference back. The count stays 1
    // without an extra AddRef, and the position returns to 2, behind the prefix.
    EXPECT_FALSE(GfxImageLoader(stream.Get(), u"m.qxgfx", true, {})) << c.what;
    EXPECT_EQ(stream->GetPosition(), 2) << c.what;
    EXPECT_EQ(stream->RefCount(), 1) << c.what;
  }
}

TEST_F(GfxLoaderTest, FieldCountCutOffRaisesAndReleasesAnOwnedStream) {
  // The magic is followed by one byte of the two-byte field count. Unlike a cut string, which is
  // declined, this raises.
  auto stream = GfxStreamOf("QXGF\x01");
  // Gives the search a reference of its own to release when the exception passes through it.
  stream->AddRef();
  EXPECT_THROW(FindImageLoader(stream.Get(), u"c.qxgfx", true, {}), EStreamReadError);
  EXPECT_EQ(stream->RefCount(), 1);
  EXPECT_EQ(stream->GetPosition(), 0);
}

TEST_F(GfxLoaderTest, PayloadOfAWindowReportsProgressLikeItsSource) {
  const std::string bytes = Container(StandardFields(3, 2), RawDeflate(Bmp32(3, 2, Pixels3x2)));
  // The window starts at 6, the length of "prefix", and ends before "trailer", so offsets inside
  // it differ from those of the stream beneath.
  auto whole = GfxStreamOf("prefix" + bytes + "trailer");
  auto window = MakeRef<TPartialStream>(whole.Get(), 6, std::int64_t(bytes.size()), false);
  int calls = 0;
  window->SetProgress([&calls](TRefObject*) { ++calls; }, 256);
  TRef<TBitmapStore> store = FindImageLoader(window.Get(), u"w.qxgfx", false, {});
  ASSERT_TRUE(store);
  auto& gfx = *static_cast<TGfxBitmapStore*>(store.Get())->Gfx;
  auto* data = dynamic_cast<TPartialStream*>(gfx.Data.Get());
  ASSERT_TRUE(data);
  // The payload stream takes over the window's chunk size. It is checked before GetBitmap, because
  // the first decode drops gfx.Data and this pointer must not be used after that.
  EXPECT_EQ(data->ChunkSize(), 256);
  // Reading the header may already have reported progress, so the count restarts to cover the
  // decode alone.
  calls = 0;
  ASSERT_TRUE(store->GetBitmap(0));
  EXPECT_GT(calls, 0);
  EXPECT_EQ(static_cast<TDirectBitmap*>(store->GetBitmap(0))->Rows32[0][1], Pixels3x2[1]);
}

TEST_F(GfxLoaderTest, MutatedContainersFailCleanly) {
  // Deterministic mutations of a valid container: flipped bytes anywhere, cut ends and changed
  // length fields. Each one is declined, raises the stream read error of a cut-off count, or
  // gives a picture of its declared size; AddressSanitizer watches every read.
  std::vector<TFColorA> pixels(8 * 5);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = TFColorA{std::uint8_t(i * 7), std::uint8_t(i * 13), std::uint8_t(i), 255};
  TFields fields = StandardFields(8, 5);
  fields.push_back({"Extra", "value"});
  const std::string valid = Container(fields, RawDeflate(Bmp32(8, 5, pixels)));
  // A fixed seed gives the same 3000 inputs on each run, so a failing round can be repeated.
  std::mt19937 random(20240611);
  int pictures = 0;
  // Takes in the log lines that damaged payloads cause, keeping them out of the test output.
  LogCapture quiet;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = valid;
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // The remainder needs a length above 0, which the refill with "Q" at the end of each edit
      // ensures. Edits build on each other, so the position is drawn from the current length.
      const std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = char(random());
          break;
        case 1:
          bytes[at] ^= char(1 << (random() % 8));
          break;
        case 2:
          bytes.resize(at);
          break;
        default:
          bytes.insert(at, 1, char(random()));
          break;
      }
      if (bytes.empty()) bytes = "Q";
    }
    // Every third round gets its magic back, so that enough inputs reach the field and payload
    // code. The min covers short inputs: a lone "Q" is replaced and grows to "QXGF".
    if (round % 3 == 0) bytes.replace(0, std::min<std::size_t>(4, bytes.size()), "QXGF");
    auto stream = GfxStreamOf(bytes);
    TRef<TBitmapStore> store;
    // Only the read error of a cut-off count is accepted here. Any other exception leaves the test
    // and fails it.
    try {
      store = FindImageLoader(stream.Get(), u"f.qxgfx", false, {});
    } catch (const EStreamReadError&) {
      continue;
    }
    if (!store) continue;
    ++pictures;
    TBitmap* level0 = store->GetBitmap(0);
    ASSERT_TRUE(level0);
    EXPECT_EQ(level0->Width, store->Params.Size.cx);
    EXPECT_EQ(level0->Height, store->Params.Size.cy);
    // Building the next level reads the whole of level 0 again; the result itself is not checked.
    store->GetBitmap(1);
  }
  // Guards against a run that passes only because nearly every input was declined.
  EXPECT_GT(pictures, 100);
}

}  // namespace
}  // namespace kyv
