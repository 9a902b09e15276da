/*
 * Checks how a text key becomes a measured layout and then bitmaps, with a show whose resources
 * live in memory. A test builds its key with KeyOf, in most cases stores a layout and a font of
 * plain squares for it, and then goes through MakeVectorText, MakeTextPicture, or a
 * TTextImageRecord whose results feed a TTextBitmapStore. The squares have a known area, so summed
 * alpha shows whether the right glyphs were drawn at the right size. The font cache outlives a
 * single test, so the fixture empties it before and after each one.
 */
#include "show/text/qxTextImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/documents/qxIniParser2.h"
#include "core/streams/qxStream.h"
#include "core/text/qxByteString.h"
#include "core/values/qxRectUtils.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/text/qxGlyphCache.h"
#include "tests/show/text/GlyphStreams.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

using namespace kyvtest;

// Resources of a show held in memory; remembers every name asked for.
class TMemorySource : public TFileSource {
 public:
  std::map<std::u16string, TRef<TMemoryStream>> Files;
  std::vector<std::u16string> Asked;

  TRef<TStream> OpenRaw(const std::u16string& name) override {
    // Noted before the lookup, so names that are not found count as asked for too.
    Asked.push_back(name);
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    // Each caller gets a stream of its own. Reading one copy to its end therefore leaves the next
    // OpenRaw of the same name unaffected.
    auto copy = MakeRef<TMemoryStream>();
    it->second->SetPosition(0);
    copy->CopyFrom(it->second.Get(), it->second->GetSize());
    copy->SetPosition(0);
    return copy;
  }
};

// The name under which a show stores the layout of a text key.
std::u16string StoredLayoutName(const std::u16string& key) {
  // The text key is first reduced to its vector key, so settings that do not shape the layout drop
  // out of the name; then it is escaped the way an ini value is.
  return ByteStrToUnicode(EscapeIniValue(TextKeyToVectorKey(key)));
}

std::u16string KeyOf(const TTextLines& lines, const TTextParams& params, bool perGlyph = false) {
  return TextParamsToKey(EscapeTextLines(lines), params, perGlyph);
}

// Total coverage of a picture level in pixels (alpha summed, divided by 255).
double Coverage(TBitmapStore* store, std::int32_t level = 0) {
  auto* bitmap = dynamic_cast<TDirectBitmap*>(
      store->GetBitmap(level, PixelFormatA8R8G8B8, TDirectBitmap::ClassRef()));
  // A negative result cannot be mistaken for an empty picture, whose coverage is 0.
  if (!bitmap) return -1;
  double sum = 0;
  for (auto& row : bitmap->Rows32)
    for (const TFColorA& p : row) sum += p.A / 255.0;
  return sum;
}

// The font a stored layout names; no key asks for it, so only the show's copy can supply it.
const std::u16string AbsentKey = u"Kyv Stored Face:";
// A 40 x 40 square standing on the baseline, taken at 72 points.
const TStoredGlyph Square = {5,
                             0,
                             40,
                             0,
                             50,
                             10,
                             72.f,
                             {{0, -40, PathMove},
                              {40, -40, PathLine},
                              {40, 0, PathLine},
                              {0, 0, PathLine},
                              {0, -40, PathLine}}};

class TextImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PinTestFonts(); }
  void SetUp() override {
    // A font left over from an earlier test would hide whether this test's show supplied it, and
    // would spoil the checks that look a font up in the cache.
    FontCache()->Clear();
    Source = MakeRef<TMemorySource>();
    Accessor = MakeRef<TFileAccessor>(Source.Get());
  }
  void TearDown() override {
    // Released in the reverse order of SetUp, because the accessor was made from the source's raw
    // pointer.
    Accessor.Reset();
    Source.Reset();
    FontCache()->Clear();
  }
  // Stores a layout of one line of squares (at x 0, 50, ...) for the key, and the square font.
  void StoreSquares(const std::u16string& key, int count, float size) {
    std::vector<TStoredPointer> line;
    // The 5 repeats the first field of Square, and AbsentKey is the name the font is filed under
    // below, so layout and font have to agree on both.
    for (int i = 0; i < count; ++i) line.push_back({50 * i, size, 5, AbsentKey});
    Source->Files[StoredLayoutName(key)] = LayoutStream({line});
    Source->Files[u"VectTextCache: " + AbsentKey] = FontStream(AbsentKey, {Square});
  }

  TRef<TMemorySource> Source;
  TRef<TFileAccessor> Accessor;
};

TEST_F(TextImageTest, StoredLayoutRendersWithoutItsFontInstalled) {
  TTextParams params;
  params.FontName = u"Kyv Absent Face";
  const std::u16string key = KeyOf({u"AB"}, params);
  StoreSquares(key, 2, 36);  // used at half the stored size: two 20 x 20 squares

  TTextImageRecord record;
  record.Measure(key, Accessor.Get());
  ASSERT_TRUE(record.HasKey(key));
  // One trailing blank is enough to make another key.
  EXPECT_FALSE(record.HasKey(key + u" "));
  EXPECT_EQ(record.VectorText->LineCount, 1);
  EXPECT_EQ(record.Size, record.TextSize());
  std::int32_t index;
  // Measuring has brought the font from the show into the cache; no other step here could have put
  // it there.
  EXPECT_NE(FontCache()->Find(AbsentKey, index), nullptr);

  auto store = MakeRef<TTextBitmapStore>(key, record.Size, PixelFormatA8R8G8B8, TLevelHookFactory{},
                                         record.VectorText, record.Params, false);
  TBitmap* level0 = store->GetBitmap(0);
  ASSERT_NE(level0, nullptr);
  // Stored at 72 and used at 36, each 40 x 40 square shrinks to 20 x 20, so two of them cover 800
  // pixels. The tolerance of 4 leaves room for soft edges and rounding.
  EXPECT_NEAR(Coverage(store.Get()), 2 * 20 * 20, 4);
  auto* rects = store->FindTag<TRectListWrapper>();
  ASSERT_NE(rects, nullptr);
  // The list holds one rectangle per text line, not per glyph: two squares on one line give 1.
  EXPECT_EQ(rects->List.Count, 1);
}

TEST_F(TextImageTest, KeysDifferingOnlyInPlacementShareOneStoredLayout) {
  TTextParams a, b;
  a.FontName = b.FontName = u"Kyv Absent Face";
  b.Scale = 0.5;
  b.OffsetX = 4;
  b.Align = 2;
  b.LineSpacing = 30;
  b.HeightRatio = 3;
  const std::u16string keyA = KeyOf({u"Hello World"}, a), keyB = KeyOf({u"Hello World"}, b);
  // Only the first key's layout is stored. The second key can find it only if both reduce to the
  // same name.
  StoreSquares(keyA, 3, 72);
  TRef<TVectorText> text;
  TTextParams decoded;
  bool perGlyph;
  const TPoint full = MakeVectorText(keyA, Accessor.Get(), text, decoded, perGlyph);
  const TPoint half = MakeVectorText(keyB, Accessor.Get(), text, decoded, perGlyph);
  // The second call has overwritten the parameters, so these are keyB's: the shared layout does
  // not bring keyA's scale along.
  EXPECT_EQ(decoded.Scale, 0.5);
  // Two calls, two requests for the same name.
  EXPECT_EQ(std::count(Source->Asked.begin(), Source->Asked.end(), StoredLayoutName(keyA)), 2);
  // Half the scale gives about half the picture (the 2-pixel margin does not scale).
  EXPECT_NEAR(half.x, full.x / 2.0, 2);
  EXPECT_NEAR(half.y, full.y / 2.0, 2);
}

TEST_F(TextImageTest, InstalledFontsLayOutWhatTheShowDoesNotStore) {
  const std::u16string key = KeyOf({u"Hi", u"there"}, DefaultTextParams());
  // Without an accessor there is no show to ask, so the layout must come from installed fonts.
  TRef<TImage> picture = MakeTextPicture(nullptr, key);
  ASSERT_NE(picture, nullptr);
  TBitmap* level0 = picture->GetBitmap();
  ASSERT_NE(level0, nullptr);
  EXPECT_EQ(level0->Width, picture->Store->Params.Size.cx);
  // The shapes depend on the installed font, so this asks only that a fair amount of ink was
  // drawn, not for an exact area.
  EXPECT_GT(Coverage(picture->Store.Get()), 100);
  auto* rects = picture->Store->FindTag<TRectListWrapper>();
  ASSERT_NE(rects, nullptr);
  ASSERT_EQ(rects->List.Count, 2);
  // The lines run downwards; they may overlap by one pixel through rounding.
  EXPECT_LE(rects->List.Items[0].bottom, rects->List.Items[1].top + 1);
  // Deeper levels are halvings: level 2 may be asked for first.
  TBitmap* level2 = picture->Store->GetBitmap(2);
  ASSERT_NE(level2, nullptr);
  // Two halvings may each round: a width of 101 gives 50 and then 25, against an exact 25.25.
  EXPECT_NEAR(level2->Width, level0->Width / 4.0, 1);
}

TEST_F(TextImageTest, PerGlyphStoresKeepOneBitmapPerGlyph) {
  TTextParams params;
  params.FontName = u"Kyv Absent Face";
  const std::u16string key = KeyOf({u"xyz"}, params, true);
  StoreSquares(key, 3, 72);
  TRef<TImage> picture = MakeTextPicture(nullptr, key);  // no accessor: installed fonts
  ASSERT_NE(picture, nullptr);
  TBitmap* placeholder = picture->GetBitmap();
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->Width, 8);
  std::vector<TRef<TImage>> glyphs;
  ASSERT_TRUE(TextGlyphPictures(picture->Store.Get(), glyphs));
  EXPECT_EQ(glyphs.size(), 3u);

  TTextImageRecord record;
  record.Measure(key, Accessor.Get());
  auto stored =
      MakeRef<TTextBitmapStore>(key, record.Size, PixelFormatA8R8G8B8, TLevelHookFactory{},
                                record.VectorText, record.Params, true);
  ASSERT_TRUE(TextGlyphPictures(stored.Get(), glyphs));
  // The vector still held three pictures from the first call, so a count of 3 also shows that it
  // is refilled and not appended to.
  ASSERT_EQ(glyphs.size(), 3u);
  // Layout and glyph are both at 72, so nothing is scaled and each picture holds one full square
  // of 1600 pixels.
  for (const auto& g : glyphs) EXPECT_NEAR(Coverage(g->Store.Get()), 40 * 40, 4);
}

TEST_F(TextImageTest, DamagedStoredDataRaisesAndHugePicturesAreRefused) {
  TTextParams params;
  params.FontName = u"Kyv Absent Face";
  const std::u16string key = KeyOf({u"a"}, params);
  TRef<TVectorText> text;
  TTextParams decoded;
  bool perGlyph;

  Source->Files[StoredLayoutName(key)] = LayoutStream({{}});
  Source->Files[StoredLayoutName(key)]->WriteUInt32(0xFFFFFFFF);
  // A stored layout that cannot be read raises an error; it does not quietly fall back on
  // installed fonts as an absent one would.
  EXPECT_THROW(MakeVectorText(key, Accessor.Get(), text, decoded, perGlyph), EStreamReadError);

  // Puts a good layout back, so that the shortened font below is the only thing left to fail.
  StoreSquares(key, 1, 72);
  const auto font = FontStream(AbsentKey, {Square});
  Source->Files[u"VectTextCache: " + AbsentKey] = Cut(font.Get(), font->GetSize() - 3);
  EXPECT_THROW(MakeVectorText(key, Accessor.Get(), text, decoded, perGlyph), EStreamReadError);
  std::int32_t index;
  // A font that failed to load must not stay in the cache, where later texts would pick it up half
  // read.
  EXPECT_EQ(FontCache()->Find(AbsentKey, index), nullptr);

  // Sizes beyond what a picture may have give none; scales that are no number give a picture
  // that draws nothing.
  for (double scale : {1e6, 1e30}) {
    TTextParams huge;
    huge.Scale = scale;
    // The refusal is a null picture, not an exception. With 1e30 the size no longer fits a 32-bit
    // integer, so the limit has to hold for overflowing values as well.
    EXPECT_EQ(MakeTextPicture(nullptr, KeyOf({u"big"}, huge)), nullptr) << scale;
  }
  for (double scale : {double(INFINITY), double(NAN), -1.0}) {
    TTextParams odd;
    odd.Scale = scale;
    TRef<TImage> picture = MakeTextPicture(nullptr, KeyOf({u"odd"}, odd));
    // Null is accepted here too; what matters is that a picture, once given, can also deliver its
    // bitmap.
    if (picture) {
      EXPECT_NE(picture->GetBitmap(), nullptr) << scale;
    }
  }
}

}  // namespace
}  // namespace kyv
