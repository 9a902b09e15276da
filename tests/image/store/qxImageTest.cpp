/*
 * Tests the registry that picks an image loader from the file name and the stream, with fake
 * loaders in place of real decoders. Each fake notes its name and start position in Calls, so a
 * test can see who was asked, in which order and from where. The suite exchanges the global
 * registry for its own five entries and puts the saved one back at the end. Separate tests cover
 * extension forms, the PNG signature, and the references and pixel reads of TImage.
 */
#include "image/store/qxImage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/store/SysImage.h"

using namespace kyv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const std::string PngBytes("\x89PNG\r\n\x1A\n....", 12);

// What the loaders saw: their name and the stream position they found.
struct Call {
  std::string Loader;
  std::int64_t Position;
  friend bool operator==(const Call&, const Call&) = default;
};
// Global because the loaders are plain functions with nowhere else to keep a record. The fixture
// empties it before each test.
std::vector<Call> Calls;
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const Call& c : Calls) names.push_back(c.Loader);
  return names;
}

// A loader that takes streams beginning with its magic and declines the rest, keeping the
// registry's contract: decline with the position put back, accept having released an owned
// stream.
template <const char* Name, const char* Magic>
TRef<TBitmapStore> MagicLoader(TStream* stream, const std::u16string& fileName, bool owns,
                               const TLevelHookFactory& factory) {
  TLoaderStream input(stream, owns);
  Calls.push_back({Name, input.Start()});
  std::string magic(Magic);
  std::string head(magic.size(), '\0');
  std::int32_t n =
      stream->Read(head.data(), std::int32_t(head.size()), 0, std::int32_t(head.size()));
  // A short read counts as a mismatch: a stream holding only "B" gives n = 1 against the two bytes
  // of "BM".
  if (n != std::int32_t(magic.size()) || head != magic) return input.Decline();
  auto bitmap = CreateSysBitmap(1, 1, PixelFormatR8G8B8);
  // Nothing here releases an owned stream explicitly; that happens when input goes out of scope.
  // StreamReferencesFollowOwnership checks the count.
  return MakeRef<TWrapperBitmapStore>(fileName, bitmap.Get(), false, factory);
}

// A loader that raises the stream read error for streams beginning with "!" (after reading
// them) and declines the rest.
TRef<TBitmapStore> RaisingLoader(TStream* stream, const std::u16string&, bool owns,
                                 const TLevelHookFactory&) {
  TLoaderStream input(stream, owns);
  Calls.push_back({"raising", input.Start()});
  char head = 0;
  // The exception passes through input as well, so an owned stream is given up on this path too.
  if (stream->Read(&head, 1, 0, 1) == 1 && head == '!') throw EStreamReadError("broken");
  return input.Decline();
}

// A string literal cannot be a template argument, so names and magics are arrays with static
// storage whose addresses can be.
constexpr char GfxName[] = "gfx", GfxMagic[] = "QXGF";
constexpr char BmpName[] = "bmp", BmpMagic[] = "BM";
constexpr char PngName[] = "png", PngMagic[] = "\x89PNG";
constexpr char UmlautName[] = "umlaut", UmlautMagic[] = "U";

class Registry : public ::testing::Test {
 protected:
  // The suite's own registry in place of the one start-up filled.
  static void SetUpTestSuite() {
    Saved = ExchangeImageLoaders({});
    // The order of registration matters to the tests: for ".bmp" this loader is asked before the
    // BMP one, and for ".png" before the PNG one.
    RegisterImageLoader(MagicLoader<GfxName, GfxMagic>, {u".qxgfx", u".bmp", u".png"});
    RegisterImageLoader(MagicLoader<BmpName, BmpMagic>, {u"bmp", u"*.dib"});
    RegisterImageLoader(MagicLoader<PngName, PngMagic>, {u"  png"});
    RegisterImageLoader(MagicLoader<UmlautName, UmlautMagic>, {u".\u00C4bc"});
    // Comes after the BMP loader for ".dib", so a search can see one loader decline before this
    // one raises.
    RegisterImageLoader(RaisingLoader, {u".dib"});
  }
  static void TearDownTestSuite() { ExchangeImageLoaders(std::move(Saved)); }
  void SetUp() override { Calls.clear(); }
  static inline std::vector<TImageLoaderEntry> Saved;

  // A stream over the bytes, positioned after a prefix of skip bytes.
  static TRef<TStream> StreamOf(const std::string& bytes, std::int64_t skip = 0) {
    auto s = MakeRef<TStringStream>(bytes);
    s->SetPosition(skip);
    return s;
  }
};

}  // namespace

TEST_F(Registry, EntriesKeepOrderAndNormalisedExtensions) {
  std::span<const TImageLoaderEntry> loaders = ImageLoaders();
  ASSERT_EQ(loaders.size(), 5u);
  EXPECT_THAT(loaders[0].Extensions, ElementsAre(u".qxgfx", u".bmp", u".png"));
  EXPECT_THAT(loaders[1].Extensions, ElementsAre(u".bmp", u".dib"));
  EXPECT_THAT(loaders[2].Extensions, ElementsAre(u".png"));
  EXPECT_TRUE(ImageExtensionMatches(loaders[1], u".DIB"));
  EXPECT_TRUE(ImageExtensionMatches(loaders[3], u".\u00E4BC"));  // folded beyond ASCII
  // The whole extension has to match; a listed extension that is merely a prefix is not enough.
  EXPECT_FALSE(ImageExtensionMatches(loaders[1], u".dibs"));
}

TEST(NormalizeImageExtension, Forms) {
  // Leading blanks go first, then one star, and a dot is added if the rest does not start with
  // one. So "**.x" becomes "*.x" and then ".*.x", while a text with nothing left stays empty and
  // gets no dot.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"*.png", u".png"}, {u"png", u".png"},
      {u"  png", u".png"}, {u".png", u".png"},
      {u" .jpg", u".jpg"}, {u"\t*.jpg", u".jpg"},
      {u"", u""},          {u"*", u""},
      {u"**.x", u".*.x"},  {u"gif|framesatlas", u".gif|framesatlas"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(NormalizeImageExtension(text), expected);
}

TEST_F(Registry, LoadersMatchingTheExtensionRunInRegistrationOrder) {
  // Both loaders listing ".bmp" are asked, the first that accepts wins.
  auto bmp = StreamOf("BM....");
  // The folder name contains a dot too; the extension must come from the last part of the path.
  TRef<TBitmapStore> store = FindImageLoader(bmp.Get(), u"C:\\a.b\\x.bmp", false, {});
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.FileName, u"C:\\a.b\\x.bmp");
  EXPECT_THAT(Names(), ElementsAre("gfx", "bmp"));
  Calls.clear();
  auto gfx = StreamOf("QXGF..");
  EXPECT_TRUE(FindImageLoader(gfx.Get(), u"x.bmp", false, {}));
  EXPECT_THAT(Names(), ElementsAre("gfx"));
}

TEST_F(Registry, OnlyLowerCaseBmpIsSniffedForPng) {
  // ".BMP" matches the ".bmp" loaders without regard to case, but is not sniffed: both
  // decline and the PNG loader is never asked.
  auto upper = StreamOf(PngBytes);
  EXPECT_FALSE(FindImageLoader(upper.Get(), u"photo.BMP", false, {}));
  EXPECT_THAT(Names(), ElementsAre("gfx", "bmp"));
  EXPECT_EQ(upper->GetPosition(), 0);
  Calls.clear();
  auto lower = StreamOf(PngBytes);
  // Once the signature is found, the search goes on as for a PNG. The gfx loader is asked because
  // it lists ".png" as well, and the BMP loader is left out.
  EXPECT_TRUE(FindImageLoader(lower.Get(), u"photo.bmp", false, {}));
  EXPECT_THAT(Names(), ElementsAre("gfx", "png"));
}

TEST_F(Registry, NoExtensionTriesAllAndUnknownExtensionNone) {
  auto any = StreamOf("xxU", 2);
  // The dot in the folder name does not count as an extension. The umlaut loader accepts, so the
  // raising loader after it is never reached.
  EXPECT_TRUE(FindImageLoader(any.Get(), u"folder.d\\noext", false, {}));
  // Every loader started where the caller left the stream.
  EXPECT_THAT(Calls,
              ElementsAre(Call{"gfx", 2}, Call{"bmp", 2}, Call{"png", 2}, Call{"umlaut", 2}));
  Calls.clear();
  auto unknown = StreamOf("BM", 1);
  EXPECT_FALSE(FindImageLoader(unknown.Get(), u"x.tif", false, {}));
  EXPECT_THAT(Calls, IsEmpty());
  EXPECT_EQ(unknown->GetPosition(), 1);
}

TEST_F(Registry, StreamReferencesFollowOwnership) {
  enum TOutcome { Accepted, Declined, Raised };
  struct Case {
    std::string Bytes;
    bool Owns;
    TOutcome Outcome;
  };
  // "!": the BMP loader declines, then the raising loader raises.
  for (const Case& c :
       {Case{"BM", false, Accepted}, Case{"--", false, Declined}, Case{"!", false, Raised},
        Case{"BM", true, Accepted}, Case{"--", true, Declined}, Case{"!", true, Raised}}) {
    // The test keeps one reference of its own. With ownership the search gets a second one and
    // must release it exactly once; without, it must release none. Either way the count ends at 1,
    // whatever the outcome.
    TRef<TStream> stream = StreamOf(c.Bytes);
    if (c.Owns) stream->AddRef();  // the reference handed to the search
    // Stays Raised if the search throws, since the assignment below is then never carried out.
    TOutcome outcome = Raised;
    try {
      outcome = FindImageLoader(stream.Get(), u"a.dib", c.Owns, {}) ? Accepted : Declined;
    } catch (const EStreamReadError&) {
    }
    EXPECT_EQ(outcome, c.Outcome) << c.Bytes << c.Owns;
    EXPECT_EQ(stream->RefCount(), 1) << c.Bytes << c.Owns;
  }
  EXPECT_FALSE(FindImageLoader(nullptr, u"a.dib", true, {}));
}

TEST_F(Registry, LoadImageFromStringAndFile) {
  TRef<TImage> image = LoadImageFromString("BM", u"s.bmp");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Store->RefCount(), 1);  // the image holds the store's only reference
  EXPECT_EQ(image->Params.FileName, u"s.bmp");
  EXPECT_EQ(image->GetBitmap()->Width, 1);
  EXPECT_FALSE(LoadImageFromString("??", u"s.bmp"));

  // The hook is global, so it is saved and put back for the tests that follow. The checks in
  // between are EXPECT rather than ASSERT, so a failure still reaches the restoring line.
  TReadFileHook saved = ReadFile;
  ReadFile = [](const std::u16string& name) -> TRef<TStream> {
    if (name == u"Z:\\pic.qxgfx") return MakeRef<TStringStream>(std::string("QXGF"));
    return nullptr;
  };
  EXPECT_TRUE(LoadImageFromFile(u"Z:\\pic.qxgfx"));
  EXPECT_FALSE(LoadImageFromFile(u"Z:\\missing.qxgfx"));
  ReadFile = saved;
}

TEST_F(Registry, FreeImagesClearsUpToTheCount) {
  std::vector<TRef<TImage>> images;
  for (int i = 0; i < 3; ++i) images.push_back(LoadImageFromString("BM", u"i.bmp"));
  // A negative count frees nothing.
  EXPECT_EQ(FreeImages(images, -1), 0);
  EXPECT_EQ(FreeImages(images, 1), 1);
  EXPECT_FALSE(images[0]);
  EXPECT_TRUE(images[1]);
  // The count is capped at the three slots there are, and the result includes the first slot,
  // which was already empty.
  EXPECT_EQ(FreeImages(images, 9), 3);
  EXPECT_FALSE(images[2]);
  EXPECT_FALSE(FreeImageAndNil(images[2]));
}

TEST(IsPngStream, NeedsAllEightBytesAndRestoresThePosition) {
  auto full = MakeRef<TStringStream>(PngBytes);
  EXPECT_TRUE(IsPngStream(full.Get()));
  EXPECT_EQ(full->GetPosition(), 0);
  auto shortStream = MakeRef<TStringStream>(PngBytes.substr(0, 7));
  // Only five bytes remain from position 2, and the position must come back to 2, not to 0.
  shortStream->SetPosition(2);
  EXPECT_FALSE(IsPngStream(shortStream.Get()));
  EXPECT_EQ(shortStream->GetPosition(), 2);
  // Eleven bytes are long enough, so this one fails on content alone.
  auto other = MakeRef<TStringStream>(std::string("BM123456789"));
  EXPECT_FALSE(IsPngStream(other.Get()));
  EXPECT_EQ(other->GetPosition(), 0);
}

TEST(TImage, TagsAndStoreReference) {
  auto bitmap = CreateSysBitmap(1, 1, PixelFormatR8G8B8);
  auto store = MakeRef<TWrapperBitmapStore>(u"t", bitmap.Get(), false, TLevelHookFactory{});
  auto tag = MakeRef<TList>();
  {
    auto image = MakeRef<TImage>(store.Get());
    EXPECT_EQ(store->RefCount(), 2);
    TList* tags = image->GetTagList();
    EXPECT_EQ(image->GetTagList(), tags);
    // The list takes over a reference, so one is added for it and the test keeps its own. When the
    // image dies at the end of the block, both the tag and the store drop back to 1.
    tag->AddRef();
    tags->Add(tag.Get());  // owned by the image from here
  }
  EXPECT_EQ(store->RefCount(), 1);
  EXPECT_EQ(tag->RefCount(), 1);
  EXPECT_THROW(MakeRef<TImage>(nullptr), EAssertionFailed);
}

TEST(TImage, PixelOfLevelZeroAsARGB) {
  // Pixel (1, 0) of a 2 × 1 picture in each format, and the ARGB value read back.
  struct Case {
    TPixelFormat* Format;
    std::vector<std::uint8_t> Bytes;  // pixel (1, 0) as stored
    // Bytes are stored low to high, so 30 20 10 80 reads as 80102030. Formats without alpha give
    // FF for it. In the 16-bit case, 00 F8 is the value F800, whose top five bits are 31.
    TColorARGB Expected;
  } cases[] = {
      {PixelFormatR8G8B8, {0x30, 0x20, 0x10}, 0xFF102030},
      {PixelFormatA8R8G8B8, {0x30, 0x20, 0x10, 0x80}, 0x80102030},
      {PixelFormatR5G6B5, {0x00, 0xF8}, 0xFFFF0000},  // 5-bit red 31 widens to 255
  };
  for (const Case& c : cases) {
    auto bitmap = CreateSysBitmap(2, 1, c.Format);
    // The byte count of one pixel is also the offset of pixel (1, 0), for example 3 in the 24-bit
    // format.
    std::copy(c.Bytes.begin(), c.Bytes.end(), bitmap->ScanLines[0] + c.Bytes.size());
    auto store = MakeRef<TWrapperBitmapStore>(u"t", bitmap.Get(), false, TLevelHookFactory{});
    auto image = MakeRef<TImage>(store.Get());
    EXPECT_EQ(image->GetPixel(1, 0), c.Expected) << c.Format->Name.View();
    // Coordinates outside the picture give 0; x = 2 is the first column past a width of 2.
    EXPECT_EQ(image->GetPixel(2, 0), 0u);
    EXPECT_EQ(image->GetPixel(0, -1), 0u);
  }
}
