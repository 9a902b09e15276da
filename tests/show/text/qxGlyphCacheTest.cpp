/*
 * Checks the shared font cache and the text layouts that draw from it. A layout stores only a
 * position, size, glyph index and font key per glyph; outlines and metrics are looked up in the
 * cache by that key and index, so a stored layout needs its fonts loaded before it can draw. Small
 * streams built in memory feed both loaders. The tests cover scaling, line extents, byte-exact
 * saving, the refusal of damaged data and the rules for when the cache is emptied or filled.
 */
#include "show/text/qxGlyphCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "tests/show/text/GlyphStreams.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

using namespace kyvtest;

// A key is the face name, a colon and the style. The colon stays when no style follows, as in "A:"
// further down.
const std::u16string StoredKey = u"Stored Face:Bold";
// Glyph 7 at 72 units: A 2, B 30, C 4, ascent 50, descent 12; glyph 9: A -3, B 10, C 1.
const std::vector<TStoredGlyph> StoredGlyphs = {
    {7, 2, 30, 4, 50, 12, 72.f, {{10, -20, 1}, {30, -20, 2}, {30.5f, 0, 2}, {10, 0, 3}}},
    {9, -3, 10, 1, 44, 15, 72.f, {{1, 1, 1}}},
};

// FontCache() is shared by all tests, so it is cleared on both sides: nothing left over affects a
// test, and a test that stops early leaves nothing behind.
class GlyphCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::PinTestFonts(); }
  void SetUp() override { FontCache()->Clear(); }
  void TearDown() override { FontCache()->Clear(); }
};

TEST_F(GlyphCacheTest, GlyphCachedAt72ServesSize36Halved) {
  FontCache()->LoadFont(FontStream(StoredKey, StoredGlyphs).Get());
  const auto layout =
      TCachedVectorText::LoadFromStream(LayoutStream({{{0, 36, 7, StoredKey}}}).Get(), {});
  TPath path;
  layout->GetGlyphPath(path, 0, 0);
  ASSERT_EQ(path.Count, 4);
  // Size 36 against the stored 72 halves both coordinates, so 30.5 becomes 15.25. The point kinds
  // are not scaled.
  const TPathItem expected[] = {{5, -10, 1}, {15, -10, 2}, {15.25f, 0, 2}, {5, 0, 3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(path.Points[i].X, expected[i].X);
    EXPECT_FLOAT_EQ(path.Points[i].Y, expected[i].Y);
    EXPECT_EQ(path.Points[i].Kind, expected[i].Kind);
  }
}

TEST_F(GlyphCacheTest, LineExtentAndMetricsComeFromTheCachedGlyphs) {
  FontCache()->LoadFont(FontStream(StoredKey, StoredGlyphs).Get());
  // Glyph 7 at x 100: 100, 102, 132, 136. Glyph 9 at x 140: 140, 137, 147, 148.
  const auto layout = TCachedVectorText::LoadFromStream(
      LayoutStream(
          {{{100, 72, 7, StoredKey}, {140, 72, 9, StoredKey}, {999, 72, 5, StoredKey}}, {}})
          .Get(),
      {});
  ASSERT_EQ(layout->LineCount, 2);
  // Glyph 9 starts its ink at 137 and ends its advance at 140 - 3 + 10 + 1 = 148. Ascent and
  // descent are each the largest among the cached glyphs, even from different ones: 50 from glyph
  // 7 and 15 from glyph 9, together 65.
  const TLineExtent e = layout->GetLineExtent(0);
  EXPECT_EQ(e.Advance, 48);  // 148 - 100; glyph 5 is not cached and so not counted
  EXPECT_EQ(e.A, 0);         // ink from 100
  EXPECT_EQ(e.C, 0);         // ink to 148
  EXPECT_EQ(e.B, 48);
  EXPECT_EQ(e.Ascent, 50);
  EXPECT_EQ(e.Descent, 15);
  EXPECT_EQ(e.Height, 65);

  const TLineExtent empty = layout->GetLineExtent(1);
  EXPECT_EQ(empty.Advance, 0);
  EXPECT_EQ(empty.Height, 50);  // the text's own ascent and descent

  TVectorGlyphMetrics m;
  layout->GetGlyphInfo(m, 0, 1);
  EXPECT_EQ((std::vector<std::int32_t>{m.A, m.B, m.C, m.Ascent, m.Descent, m.X}),
            (std::vector<std::int32_t>{-3, 10, 1, 44, 15, 140}));
  // Glyph 5 is not in the cache, but its position is part of the layout and is still reported.
  layout->GetGlyphInfo(m, 0, 2);
  EXPECT_EQ(m.X, 999);
  EXPECT_EQ(layout->GetGlyphCount(0), 3);
  // A line index past the end counts as a line without glyphs.
  EXPECT_EQ(layout->GetGlyphCount(5), 0);
}

TEST_F(GlyphCacheTest, StoredLayoutWithoutItsFontsDrawsNothingAndKeepsTheTextMetrics) {
  const auto layout = TCachedVectorText::LoadFromStream(
      LayoutStream({{{0, 72, 7, u"Missing Face:"}, {20, 72, 8, u"Missing Face:"}}}).Get(), {});
  TPath path;
  layout->GetGlyphPath(path, 0, 1);
  EXPECT_EQ(path.Count, 0);
  // Horizontal values stay 0 although the glyphs stand at 0 and 20. The height falls back to the
  // metrics stored with the text, 40 + 10.
  const TLineExtent e = layout->GetLineExtent(0);
  EXPECT_EQ((std::vector<std::int32_t>{e.A, e.B, e.C, e.Advance, e.Ascent, e.Descent, e.Height}),
            (std::vector<std::int32_t>{0, 0, 0, 0, 40, 10, 50}));
}

TEST_F(GlyphCacheTest, LayoutRoundTripsAndReportsEveryGlyphsFont) {
  // Covers the awkward values: a negative position, the highest 16-bit glyph index, a fractional
  // size and an empty line in the middle.
  const std::vector<std::vector<TStoredPointer>> lines = {
      {{3, 72, 7, u"A:"}, {-8, 36, 65535, u"B:Italic"}}, {}, {{5, 18.5f, 1, u"A:"}}};
  std::vector<std::u16string> heard;
  const auto layout = TCachedVectorText::LoadFromStream(
      LayoutStream(lines).Get(), [&](const std::u16string& key) { heard.push_back(key); });
  // The callback runs once per glyph, not once per font, so "A:" is heard twice. A caller that
  // wants each font once has to drop the repeats itself.
  EXPECT_EQ(heard, (std::vector<std::u16string>{u"A:", u"B:Italic", u"A:"}));
  EXPECT_EQ(layout->Metrics.Ascent, 40);
  EXPECT_EQ(layout->Metrics.StrikeOutPosition, 12.f);

  auto saved = MakeRef<TMemoryStream>();
  layout->SaveToStream(saved.Get());
  const auto original = LayoutStream(lines);
  EXPECT_EQ(saved->GetSize(), original->GetSize());
  EXPECT_EQ(0, std::memcmp(saved->Memory(), original->Memory(),
                           static_cast<std::size_t>(saved->GetSize())));
}

TEST_F(GlyphCacheTest, FontStreamRoundTrips) {
  TRef<TGlyphCache> font = FontCache()->LoadFont(FontStream(StoredKey, StoredGlyphs).Get());
  EXPECT_EQ(font->FontKey, StoredKey);
  std::int32_t index;
  // Find returns the entry and passes its place back through index, which becomes -1 when nothing
  // matches.
  ASSERT_EQ(FontCache()->Find(StoredKey, index), font.Get());
  EXPECT_EQ(index, 0);
  EXPECT_EQ(FontCache()->Find(u"stored face:Bold", index), nullptr);  // case counts
  EXPECT_EQ(index, -1);
  ASSERT_NE(font->Find(9, index), nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(font->Find(9, index)->Info.FontKey.empty());

  auto saved = MakeRef<TMemoryStream>();
  font->WriteToStream(saved.Get());
  const auto original = FontStream(StoredKey, StoredGlyphs);
  // Has to stop the test on a mismatch, because memcmp below reads that many bytes from both
  // buffers.
  ASSERT_EQ(saved->GetSize(), original->GetSize());
  EXPECT_EQ(0, std::memcmp(saved->Memory(), original->Memory(),
                           static_cast<std::size_t>(saved->GetSize())));
}

TEST_F(GlyphCacheTest, DamagedFontStreamLeavesTheCacheAsItWas) {
  const auto whole = FontStream(StoredKey, StoredGlyphs);
  // Tries every proper prefix, the empty one included. A font that breaks off after its first
  // glyph must not stay in the cache half read.
  for (std::int64_t length = 0; length < whole->GetSize(); ++length) {
    EXPECT_THROW(FontCache()->LoadFont(Cut(whole.Get(), length).Get()), EStreamReadError) << length;
    EXPECT_EQ(FontCache()->FontCount(), 0) << length;
  }
  // Counts that the stream cannot hold are refused before anything is made for them.
  auto s = MakeRef<TMemoryStream>();
  // Claims the largest possible number of glyphs with only a key behind it.
  s->WriteUInt32(0xFFFFFFFF);
  PutKey(s.Get(), u"F:");
  s->SetPosition(0);
  EXPECT_THROW(FontCache()->LoadFont(s.Get()), EStreamReadError);
  auto points = FontStream(u"F:", {{1, 0, 0, 0, 0, 0, 72.f, {}}});
  // Skips the glyph count, the key's length and its two UTF-16 units, the 16-bit glyph index, five
  // metrics and the size, 38 bytes in all, to overwrite the point count. A longer key would move
  // this offset.
  points->SetPosition(4 + 4 + 4 + 2 + 5 * 4 + 4);
  points->WriteUInt32(0x7FFFFFFF);
  points->SetPosition(0);
  EXPECT_THROW(FontCache()->LoadFont(points.Get()), EStreamReadError);
  EXPECT_EQ(FontCache()->FontCount(), 0);
  // The rasteriser knows moves, lines, the two curves and figure ends: a stored point of any
  // other kind is damage, refused like the rest (not a broken invariant later, when drawn).
  for (std::int32_t kind : {-1, 4, 8, 10}) {
    const auto odd = FontStream(u"F:", {{1, 0, 0, 0, 0, 0, 72.f, {{0, 0, 0}, {5, 5, kind}}}});
    EXPECT_THROW(FontCache()->LoadFont(odd.Get()), EStreamReadError) << kind;
  }
  EXPECT_EQ(FontCache()->FontCount(), 0);
}

TEST_F(GlyphCacheTest, DamagedLayoutStreamsRaiseTheReadError) {
  const auto whole = LayoutStream({{{3, 72, 7, u"A:"}}, {{5, 18.5f, 1, u"Bc:"}}});
  for (std::int64_t length = 0; length < whole->GetSize(); ++length)
    EXPECT_THROW(TCachedVectorText::LoadFromStream(Cut(whole.Get(), length).Get(), {}),
                 EStreamReadError)
        << length;
  // 3 is a believable count that is merely too high, 0x7FFFFFFF is the largest signed value, and
  // the last two would turn into -2 and -1 if read as signed.
  for (std::uint32_t claimed : {3u, 0x7FFFFFFFu, 0xFFFFFFFFu - 1, 0xFFFFFFFFu}) {
    auto s = LayoutStream({{}}, 0);
    s->WriteUInt32(claimed);  // header rewritten in place
    s->SetPosition(0);
    EXPECT_THROW(TCachedVectorText::LoadFromStream(s.Get(), {}), EStreamReadError) << claimed;
  }
}

TEST_F(GlyphCacheTest, OwnerIdEmptiesTheCacheOnlyWhenItChanges) {
  // The id is set before loading, because a change of id empties the cache. Setting the same id
  // again must keep the font.
  FontCache()->SetOwnerId(u"{show-1}");
  FontCache()->LoadFont(FontStream(StoredKey, StoredGlyphs).Get());
  FontCache()->SetOwnerId(u"{show-1}");
  EXPECT_EQ(FontCache()->FontCount(), 1);
  FontCache()->SetOwnerId(u"{show-2}");
  EXPECT_EQ(FontCache()->FontCount(), 0);
  EXPECT_EQ(FontCache()->OwnerId(), u"{show-2}");
  // The id belongs to the shared cache, so the test does not leave its own behind for later ones.
  FontCache()->SetOwnerId(u"");
}

TEST_F(GlyphCacheTest, LayingOutTheSameLetterTwiceCachesItOnce) {
  TFontParams font = DefaultVectorFontParams();
  const auto text = MakeCachedVectorText(font, {u"AA", u"xA"});
  ASSERT_EQ(text->LineCount, 2);
  ASSERT_EQ(text->GetGlyphCount(0), 2);
  ASSERT_EQ(text->GetGlyphCount(1), 2);
  const TGlyphPointer* a = text->Lines[0].Get(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Size, 72.f);
  // The same letter on another line points to the same cached glyph; only its position differs.
  EXPECT_EQ(text->Lines[1].Get(1)->GlyphIndex, a->GlyphIndex);
  std::int32_t index;
  TGlyphCache* cache = FontCache()->Find(a->FontKey, index);
  ASSERT_NE(cache, nullptr);
  // Four letters were laid out, three of them "A", yet each shape is stored once.
  EXPECT_EQ(cache->Glyphs.size(), 2u);  // "A" and "x"
  // The second "A" of a line stands further right than the first.
  EXPECT_GT(text->Lines[0].Get(1)->X, a->X);
  TPath path;
  text->GetGlyphPath(path, 0, 0);
  // Only lower bounds are checked here, since the outline and advance come from the font and not
  // from numbers in this test.
  EXPECT_GT(path.Count, 3);
  EXPECT_GT(text->GetLineExtent(0).Advance, 0);
}

}  // namespace
}  // namespace kyv
