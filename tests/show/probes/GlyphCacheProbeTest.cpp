// Independent probes of the glyph cache and of text pictures drawn from stored layouts: the two
// stream forms written here byte by byte, outlines scaled from the size they were taken at, line
// extents worked out by hand, damaged and lying streams, and a text whose font exists only as a
// stored resource of the show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "core/values/qxRectUtils.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/text/TextParamsCodec.h"
#include "show/text/qxGlyphCache.h"
#include "show/text/qxTextImage.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

// Little-endian stream bytes.
struct TGlyphBytes {
  std::string data;
  // Shifting out the low byte first fixes the byte order whatever machine runs the test. The
  // builders return the object itself so that a record can be written as one chain.
  TGlyphBytes& u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) data += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  TGlyphBytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  // Copies the bit pattern instead of converting the number, so NaN and infinity reach the stream
  // unchanged.
  TGlyphBytes& f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  // A key is its length in UTF-16 units followed by the units, with no terminator. u"F1" takes 4 +
  // 2 * 2 = 8 bytes.
  TGlyphBytes& key(std::u16string_view k) {
    u32(static_cast<std::uint32_t>(k.size()));
    for (char16_t c : k) u16(c);
    return *this;
  }
  // Gives a new stream over the first "length" bytes, which is how the tests cut a record short.
  // The default, npos, takes everything.
  TRef<TStringStream> Stream(std::size_t length = std::string::npos) const {
    return MakeRef<TStringStream>(data.substr(0, length));
  }
};

struct Glyph {
  std::uint16_t index;
  std::int32_t a, b, c, ascent, descent;
  float size;
  std::vector<TPathItem> points;
};

// Writes the font form: glyph count, font key, then the glyph records. A record is the 2-byte
// index, five 4-byte metrics, the size the outline was taken at and the point count, 30 bytes in
// all, followed by 12 bytes per point. The count comes before the key, so a reader knows it before
// it knows which font it is reading.
TGlyphBytes FontBytes(std::u16string_view key, const std::vector<Glyph>& glyphs) {
  TGlyphBytes b;
  b.u32(static_cast<std::uint32_t>(glyphs.size())).key(key);
  for (const Glyph& g : glyphs) {
    b.u16(g.index);
    // The order of this list is the order in the stream. Negative metrics go out as their two's
    // complement bits, so -3 is written as FD FF FF FF.
    for (std::int32_t v : {g.a, g.b, g.c, g.ascent, g.descent})
      b.u32(static_cast<std::uint32_t>(v));
    b.f32(g.size).u32(static_cast<std::uint32_t>(g.points.size()));
    for (const TPathItem& p : g.points) b.f32(p.X).f32(p.Y).u32(static_cast<std::uint32_t>(p.Kind));
  }
  return b;
}

struct Pointer {
  std::int32_t x;
  float size;
  std::uint16_t index;
  std::u16string key;
};

// Writes the layout form: line count, ascent and descent, four floats, then per line a glyph count
// and its pointers. Each pointer repeats the key of its font in full, so glyphs of several fonts
// can share a line.
TGlyphBytes LayoutBytes(std::int32_t ascent, std::int32_t descent,
                        const std::vector<std::vector<Pointer>>& lines) {
  TGlyphBytes b;
  b.u32(static_cast<std::uint32_t>(lines.size()))
      .u32(static_cast<std::uint32_t>(ascent))
      .u32(static_cast<std::uint32_t>(descent));
  // In stream order these are underline position and size, then strike-out position and size. The
  // four differ so that a swapped pair is noticed when they are read back.
  b.f32(-7.5f).f32(1.5f).f32(20.25f).f32(2.0f);
  for (const auto& line : lines) {
    // An empty line still writes its count of 0; without it the following lines would move up.
    b.u32(static_cast<std::uint32_t>(line.size()));
    for (const Pointer& p : line)
      b.u32(static_cast<std::uint32_t>(p.x)).f32(p.size).u16(p.index).key(p.key);
  }
  return b;
}

const std::u16string ProbeFace = u"Probe Face Nowhere:1";
// Glyph 5: a 30 x 30 square on the baseline taken at 60 points; glyph 7 has no outline.
const Glyph Square{
    5,  -3, 10,   2,
    50, 12, 60.f, {{0, -30, PathMove}, {30, -30, 1}, {30, 0, 1}, {0, 0, 1}, {0, -30, 1}}};
// The same square with metrics that match its outline, for drawing.
const Glyph Box{5, 0, 30, 0, 50, 12, 60.f, Square.points};
const Glyph Empty{7, -2, 8, -2, 40, 15, 60.f, {}};

// FontCache() hands every test the same cache, so it is emptied before and after each one.
// Otherwise a font left by an earlier test would satisfy a lookup that is supposed to fail or to
// load from a stream.
class GlyphCacheProbe : public ::testing::Test {
 protected:
  void SetUp() override { FontCache()->Clear(); }
  void TearDown() override { FontCache()->Clear(); }

  // Looks a font up under the cache's lock. The index starts at -2, a value that is no valid
  // position, so a Find that returned a font without setting the index would fail the check. The
  // pointer outlives the guard, so it is good only until something clears the cache.
  static TGlyphCache* Cached(const std::u16string& key) {
    auto guard = FontCache()->Lock();
    std::int32_t index = -2;
    TGlyphCache* font = FontCache()->Find(key, index);
    EXPECT_EQ(index >= 0, font != nullptr);
    return font;
  }
};

TEST_F(GlyphCacheProbe, FontStreamLoadsAndOutlinesScaleToEveryUse) {
  TRef<TGlyphCache> font =
      FontCache()->LoadFont(FontBytes(ProbeFace, {Square, Empty}).Stream().Get());
  ASSERT_TRUE(font);
  // The cache must hold the very object LoadFont returned, not a second copy of the font.
  ASSERT_EQ(Cached(ProbeFace), font.Get());
  EXPECT_EQ(font->FontKey, ProbeFace);
  ASSERT_EQ(font->Glyphs.size(), 2u);
  std::int32_t index = -2;
  // The index returned is the position in Glyphs, not the glyph number: glyph 7 was stored second,
  // so it is 1. A glyph the font lacks gives null and -1.
  TGlyphData* data = font->Find(7, index);
  ASSERT_TRUE(data);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(data->Info.A, -2);
  EXPECT_EQ(data->Info.Descent, 15);
  EXPECT_EQ(data->Info.Height, 0);  // not carried by the stream
  EXPECT_TRUE(data->Info.FontKey.empty());
  EXPECT_FALSE(font->Find(6, index));
  EXPECT_EQ(index, -1);

  // One line: glyph 5 at 36 (from 60), at 60, at 120, then glyph 7, then a glyph nobody has.
  auto text = MakeRef<TCachedVectorText>(1);
  // Add takes the font key, the glyph number, the pen position and the size in use. The text holds
  // no outlines itself; they are looked up in the cache by key and number when asked for.
  text->Lines[0].Add(ProbeFace, 5, 100, 36);
  text->Lines[0].Add(ProbeFace, 5, 200, 60);
  text->Lines[0].Add(ProbeFace, 5, 300, 120);
  text->Lines[0].Add(ProbeFace, 9, 400, 60);
  text->Lines[0].Add(u"No Such Font", 5, 500, 60);
  EXPECT_EQ(text->GetGlyphCount(0), 5);
  // Line numbers outside the text, on either side, count as lines without glyphs.
  EXPECT_EQ(text->GetGlyphCount(1), 0);
  EXPECT_EQ(text->GetGlyphCount(-1), 0);
  // The factor is the size in use divided by the size the outline was taken at: 36 / 60 = 0.6 and
  // 120 / 60 = 2. With 0.6 the corner (30, -30) becomes (18, -18); the kinds of the points are
  // left alone.
  const float factors[] = {0.6f, 1.f, 2.f};
  for (int g = 0; g < 3; ++g) {
    TPath path;
    text->GetGlyphPath(path, 0, g);
    ASSERT_EQ(path.Count, 5) << g;
    for (int i = 0; i < 5; ++i) {
      EXPECT_FLOAT_EQ(path.Points[i].X, Square.points[i].X * factors[g]) << g << " " << i;
      EXPECT_FLOAT_EQ(path.Points[i].Y, Square.points[i].Y * factors[g]) << g << " " << i;
      EXPECT_EQ(path.Points[i].Kind, Square.points[i].Kind);
    }
  }
  // Glyph 9 is missing from a font that is cached, and the last pointer names a font that is not
  // cached at all. Both must leave the path empty.
  for (int g = 3; g < 5; ++g) {
    TPath path;
    text->GetGlyphPath(path, 0, g);
    EXPECT_EQ(path.Count, 0) << g;
  }
  TVectorGlyphMetrics metrics;
  text->GetGlyphInfo(metrics, 0, 0);
  // The metrics are handed over as stored and are not scaled: this glyph is used at 36 but still
  // reports the widths given with size 60. X alone comes from the pointer in the line.
  EXPECT_EQ(metrics.A, -3);
  EXPECT_EQ(metrics.B, 10);
  EXPECT_EQ(metrics.C, 2);
  EXPECT_EQ(metrics.Ascent, 50);
  EXPECT_EQ(metrics.X, 100);
}

TEST_F(GlyphCacheProbe, LineExtentsByHand) {
  FontCache()->LoadFont(FontBytes(ProbeFace, {Square, Empty}).Stream().Get());
  auto text = MakeRef<TCachedVectorText>(3);
  text->Metrics.Ascent = 66;
  text->Metrics.Descent = 11;
  // Glyph 5 at 100: x 100, d 97, e 107, f 109. Glyph 7 at 113: x 113, d 111, e 119, f 117.
  text->Lines[0].Add(ProbeFace, 5, 100, 36);
  text->Lines[0].Add(ProbeFace, 7, 113, 36);
  text->Lines[1].Add(u"No Such Font", 5, 10, 36);  // no glyph with data
  // For each glyph the ink starts at x + A and ends B later, and C leads on to the next pen
  // position: 100 - 3 = 97, 97 + 10 = 107, 107 + 2 = 109.
  TLineExtent e = text->GetLineExtent(0);
  // left 100, right 117, ink 97 .. 119.
  EXPECT_EQ(e.Advance, 17);
  EXPECT_EQ(e.A, -3);
  EXPECT_EQ(e.C, -2);
  EXPECT_EQ(e.B, 22);
  // Ascent and descent are the largest among the line's glyphs, 50 from glyph 5 and 15 from glyph
  // 7. The 66 and 11 of the whole text are not used when a glyph has data.
  EXPECT_EQ(e.Ascent, 50);
  EXPECT_EQ(e.Descent, 15);
  EXPECT_EQ(e.Height, 65);
  for (int line : {1, 2}) {
    e = text->GetLineExtent(line);
    EXPECT_EQ(e.A, 0) << line;
    EXPECT_EQ(e.B, 0) << line;
    EXPECT_EQ(e.C, 0) << line;
    EXPECT_EQ(e.Advance, 0) << line;
    EXPECT_EQ(e.Ascent, 66) << line;
    EXPECT_EQ(e.Descent, 11) << line;
    EXPECT_EQ(e.Height, 77) << line;
  }
}

TEST_F(GlyphCacheProbe, LayoutStreamRoundTrip) {
  const TGlyphBytes bytes = LayoutBytes(
      60, 14, {{{0, 36, 5, u"F1"}, {-20, 48.5f, 65535, u"Font Two:3"}}, {}, {{7, 12, 1, u"F1"}}});
  std::vector<std::u16string> heard;
  TRef<TCachedVectorText> text = TCachedVectorText::LoadFromStream(
      bytes.Stream().Get(), [&](const std::u16string& key) { heard.push_back(key); });
  ASSERT_TRUE(text);
  EXPECT_EQ(text->LineCount, 3);
  EXPECT_EQ(text->Metrics.Ascent, 60);
  EXPECT_EQ(text->Metrics.Descent, 14);
  EXPECT_FLOAT_EQ(text->Metrics.UnderlinePosition, -7.5f);
  EXPECT_FLOAT_EQ(text->Metrics.UnderlineSize, 1.5f);
  EXPECT_FLOAT_EQ(text->Metrics.StrikeOutPosition, 20.25f);
  EXPECT_FLOAT_EQ(text->Metrics.StrikeOutSize, 2.0f);
  // The callback hears the key of each pointer in stream order, repeats included; whoever loads
  // fonts from it has to deal with duplicates.
  EXPECT_EQ(heard, (std::vector<std::u16string>{u"F1", u"Font Two:3", u"F1"}));
  ASSERT_EQ(text->Lines.size(), 3u);
  const TGlyphPointer* p = text->Lines[0].Get(1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->X, -20);
  EXPECT_FLOAT_EQ(p->Size, 48.5f);
  // The largest 16-bit index must come back as 65535 and not as -1.
  EXPECT_EQ(p->GlyphIndex, 65535);
  EXPECT_EQ(p->FontKey, u"Font Two:3");
  // Get answers null for positions outside the line, so callers can test the result instead of
  // checking the count first.
  EXPECT_FALSE(text->Lines[0].Get(2));
  EXPECT_FALSE(text->Lines[0].Get(-1));
  EXPECT_EQ(text->Lines[1].Count(), 0);

  auto out = MakeRef<TStringStream>();
  text->SaveToStream(out.Get());
  // Saving must reproduce the input byte for byte, the empty middle line included, so a stored
  // layout can be read and written again without drifting.
  EXPECT_EQ(out->DataString(), bytes.data);
}

TEST_F(GlyphCacheProbe, ShortAndLyingStreamsAreRefused) {
  // Every cut of a good layout or font stream is short somewhere.
  const TGlyphBytes layout = LayoutBytes(60, 14, {{{0, 36, 5, u"F1"}, {9, 36, 6, u"F1"}}, {}});
  // Runs from the empty stream up to one byte missing, so each field is at some point the one that
  // breaks off. A cut that falls between two fields must throw as well, not return a shorter text.
  for (std::size_t n = 0; n < layout.data.size(); ++n)
    EXPECT_THROW(TCachedVectorText::LoadFromStream(layout.Stream(n).Get(), nullptr),
                 EStreamReadError)
        << n;
  const TGlyphBytes font = FontBytes(ProbeFace, {Square, Empty});
  for (std::size_t n = 0; n < font.data.size(); ++n) {
    EXPECT_THROW(FontCache()->LoadFont(font.Stream(n).Get()), EStreamReadError) << n;
    // A damaged font never joins the cache.
    EXPECT_FALSE(Cached(ProbeFace)) << n;
    EXPECT_EQ(FontCache()->FontCount(), 0) << n;
  }

  // Counts and lengths far beyond the stream: refused without allocating for them.
  const std::uint32_t huge[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000000u};
  // 0xFFFFFFFF turns into -1 when read as a signed count, 0x7FFFFFFF is the largest positive one,
  // and 0x10000000 looks modest but would mean over 3 GB at 12 bytes per point.
  for (std::uint32_t count : huge) {
    TGlyphBytes lines;
    // The lie is in the number of lines; just one empty line follows.
    lines.u32(count).u32(60).u32(14).f32(0).f32(0).f32(0).f32(0).u32(0);
    EXPECT_THROW(TCachedVectorText::LoadFromStream(lines.Stream().Get(), nullptr), EStreamReadError)
        << count;
    TGlyphBytes glyphs;
    // Here the number of glyphs in the line lies, followed by a single pointer that breaks off
    // before its key.
    glyphs.u32(1).u32(60).u32(14).f32(0).f32(0).f32(0).f32(0).u32(count).u32(0).f32(36).u16(5);
    EXPECT_THROW(TCachedVectorText::LoadFromStream(glyphs.Stream().Get(), nullptr),
                 EStreamReadError)
        << count;
    // Here the length of the font key lies: one character follows where the count promises far
    // more.
    TGlyphBytes keyLength;
    keyLength.u32(1)
        .u32(60)
        .u32(14)
        .f32(0)
        .f32(0)
        .f32(0)
        .f32(0)
        .u32(1)
        .u32(0)
        .f32(36)
        .u16(5)
        .u32(count)
        .u16('F');
    EXPECT_THROW(TCachedVectorText::LoadFromStream(keyLength.Stream().Get(), nullptr),
                 EStreamReadError)
        << count;

    TGlyphBytes fontGlyphs;
    // The glyph count of a font lies, and nothing at all follows the key.
    fontGlyphs.u32(count).key(u"Big");
    EXPECT_THROW(FontCache()->LoadFont(fontGlyphs.Stream().Get()), EStreamReadError) << count;
    TGlyphBytes fontKey;
    fontKey.u32(1).u32(count).u16('B');
    EXPECT_THROW(FontCache()->LoadFont(fontKey.Stream().Get()), EStreamReadError) << count;
    TGlyphBytes points;
    // The metrics of this glyph are complete and its point count lies, with a single point behind
    // it. The failure comes deep inside the record, and still no half-read font may be left in the
    // cache.
    points.u32(1)
        .key(u"Big")
        .u16(5)
        .u32(0)
        .u32(1)
        .u32(0)
        .u32(9)
        .u32(2)
        .f32(60)
        .u32(count)
        .f32(1)
        .f32(2)
        .u32(1);
    EXPECT_THROW(FontCache()->LoadFont(points.Stream().Get()), EStreamReadError) << count;
    EXPECT_EQ(FontCache()->FontCount(), 0) << count;
  }
}

TEST_F(GlyphCacheProbe, OwnerIdKeepsOrEmptiesTheCache) {
  FontCache()->SetOwnerId(u"show-A");
  FontCache()->LoadFont(FontBytes(ProbeFace, {Square}).Stream().Get());
  // Setting the id that is already in force is not a change and must keep the fonts; a different
  // id empties the cache, so fonts of one show are not used for another that has the same key.
  FontCache()->SetOwnerId(u"show-A");
  EXPECT_TRUE(Cached(ProbeFace));
  EXPECT_EQ(FontCache()->OwnerId(), u"show-A");
  FontCache()->SetOwnerId(u"show-B");
  EXPECT_FALSE(Cached(ProbeFace));
  EXPECT_EQ(FontCache()->FontCount(), 0);
  FontCache()->SetOwnerId(u"");
}

TEST_F(GlyphCacheProbe, InstalledFontGlyphTakenOnceAndScaled) {
  kyvtest::PinTestFonts();
  TFontParams font = DefaultVectorFontParams();
  EXPECT_EQ(font.Name, u"Arial");
  EXPECT_FLOAT_EQ(font.Size, 72);
  TRef<TCachedVectorText> text = MakeCachedVectorText(font, {u"oo", u"o"});
  // Without a vectorizer or fonts on the machine there is nothing to compare, so the test is
  // skipped and not failed.
  if (!text || text->GetGlyphCount(0) == 0) GTEST_SKIP() << "no vectorizer or fonts installed";
  ASSERT_EQ(text->LineCount, 2);
  ASSERT_EQ(text->GetGlyphCount(0), 2);
  ASSERT_EQ(text->GetGlyphCount(1), 1);
  const TGlyphPointer a = *text->Lines[0].Get(0);
  const TGlyphPointer* b = text->Lines[0].Get(1);
  const TGlyphPointer* c = text->Lines[1].Get(0);
  // The same letter must resolve to the same glyph number and key wherever it stands, within a
  // line or on another one. That is what lets the three uses share one cached outline.
  EXPECT_EQ(b->GlyphIndex, a.GlyphIndex);
  EXPECT_EQ(c->GlyphIndex, a.GlyphIndex);
  EXPECT_EQ(c->FontKey, a.FontKey);
  EXPECT_FLOAT_EQ(a.Size, 72);
  TGlyphCache* cache = Cached(a.FontKey);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->Glyphs.size(), 1u);  // one outline for all three uses

  auto half = MakeRef<TCachedVectorText>(1);
  // A text put together by hand needs no vectorizer: the key and number taken from the first text
  // are enough to reach the cached outline, now at 36 instead of 72.
  half->Lines[0].Add(a.FontKey, a.GlyphIndex, 0, 36);
  TPath full, halved;
  text->GetGlyphPath(full, 0, 0);
  half->GetGlyphPath(halved, 0, 0);
  // Makes sure there is an outline to compare; two empty paths would pass the loop without testing
  // anything.
  ASSERT_GT(full.Count, 2);
  ASSERT_EQ(halved.Count, full.Count);
  for (int i = 0; i < full.Count; ++i) {
    EXPECT_FLOAT_EQ(halved.Points[i].X, full.Points[i].X * 0.5f) << i;
    EXPECT_FLOAT_EQ(halved.Points[i].Y, full.Points[i].Y * 0.5f) << i;
  }
}

TEST_F(GlyphCacheProbe, HostileStoredNumbersStayBounded) {
  // Sizes of 0 and NaN, outlines far away, pens and widths at the ends of their range.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Metrics at the top of the 32-bit range make the sum of pen position and widths overflow:
  // 0x7FFFFFFF + 0x7FFFFFFF does not fit. The taken size of 0 makes the scale factor a division by
  // zero.
  const Glyph zero{5,          0x7FFFFFFF,
                   0x7FFFFFFF, 0x7FFFFFFF,
                   0x7FFFFFFF, 0x7FFFFFFF,
                   0.f,        {{0, 0, PathMove}, {1e30f, -1e30f, PathLine}, {nan, nan, PathLine}}};
  // The smallest 32-bit value is written as -0x7FFFFFFF - 1 because the literal 0x80000000 has an
  // unsigned type. The taken size is NaN here, so the factor is NaN too.
  const Glyph low{6,
                  -0x7FFFFFFF - 1,
                  -0x7FFFFFFF - 1,
                  -0x7FFFFFFF - 1,
                  -5,
                  -5,
                  nan,
                  {{0, 0, PathMove}, {10, 10, PathLine}}};
  FontCache()->LoadFont(FontBytes(ProbeFace, {zero, low}).Stream().Get());
  auto text = MakeRef<TCachedVectorText>(2);
  text->Lines[0].Add(ProbeFace, 5, 0x7FFFFFFF, 36);
  text->Lines[0].Add(ProbeFace, 6, -0x7FFFFFFF - 1, 36);
  text->Lines[1].Add(ProbeFace, 5, 0, nan);
  // The results are dropped because no particular number is right for such input. What matters is
  // that each call returns, with no overflow or bad conversion on the way.
  for (int line = 0; line < 2; ++line) {
    text->GetLineExtent(line);
    for (int g = 0; g < text->GetGlyphCount(line); ++g) {
      TPath path;
      text->GetGlyphPath(path, line, g);
      TVectorGlyphMetrics metrics;
      text->GetGlyphInfo(metrics, line, g);
    }
  }
  SUCCEED();  // reaching here under the sanitizers is the check
}

// ---- text pictures from a layout the show stores

class TShowResources : public TFileSource {
 public:
  // The stored resources by full name. Tests fill or replace entries between calls, and the next
  // open sees the new bytes.
  std::map<std::u16string, std::string> Files;
  // Records each name asked for, found or not, so a test can tell both what was read and how
  // often.
  std::vector<std::u16string> Asked;

  // Logs the name before looking it up, so misses are recorded too. A hit gets a new stream over
  // the bytes each time, so that repeated reads start at the beginning; a miss answers null.
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    Asked.push_back(name);
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    return MakeRef<TStringStream>(it->second);
  }
};

// Summed alpha of a level-0 bitmap, in pixels.
double Coverage(TBitmapStore* store, std::int32_t level = 0) {
  // Partly covered edge pixels count by their alpha, so the sum is an area and does not depend on
  // where the edges fall. A missing bitmap, or one of another class, gives -1, which no expected
  // area comes near.
  auto* bitmap = dynamic_cast<TDirectBitmap*>(
      store->GetBitmap(level, PixelFormatA8R8G8B8, TDirectBitmap::ClassRef()));
  if (!bitmap) return -1;
  double sum = 0;
  for (auto& row : bitmap->Rows32)
    for (const TFColorA& p : row) sum += p.A / 255.0;
  return sum;
}

TEST_F(GlyphCacheProbe, StoredLayoutDrawsWithoutItsFontInstalled) {
  auto source = MakeRef<TShowResources>();
  auto accessor = MakeRef<TFileAccessor>(source.Get());
  TTextParams params;
  params.FontName = u"Probe Face Nowhere";
  params.Scale = 2;
  const std::u16string key = TextParamsToKey(EscapeTextLines({u"a\\b", u"C"}), params, false);
  // The vector key with its backslash doubled and its line break written as \n.
  const std::u16string stored = u"VectTxt2: Probe Face Nowhere::\"a\\\\b\\n<C>\"";
  // Line 0: two squares used at the size they were taken at; line 1: one.
  source->Files[stored] =
      LayoutBytes(50, 12,
                  {{{0, 60, 5, ProbeFace}, {40, 60, 5, ProbeFace}}, {{0, 60, 5, ProbeFace}}})
          .data;
  // The font lies under its own prefix plus the key that the layout's pointers carry. Loading the
  // layout is what leads to it; nothing in the test loads it directly.
  source->Files[u"VectTextCache: " + ProbeFace] = FontBytes(ProbeFace, {Box}).data;

  TRef<TVectorText> text;
  TTextParams decoded;
  // Starts as true so that the false expected below proves the call wrote it.
  bool perGlyph = true;
  const TPoint size = MakeVectorText(key, accessor.Get(), text, decoded, perGlyph);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->LineCount, 2);
  EXPECT_FALSE(perGlyph);
  EXPECT_DOUBLE_EQ(decoded.Scale, 2);
  // MakeVectorText alone has to bring the stored font into the cache, before anything is drawn.
  EXPECT_TRUE(Cached(ProbeFace));
  ASSERT_GT(size.x, 0);
  ASSERT_GT(size.y, 0);
  EXPECT_EQ(std::count(source->Asked.begin(), source->Asked.end(), stored), 1);

  // Each square: 30 units at scale 2 is 60 x 60 pixels.
  auto store = MakeRef<TTextBitmapStore>(key, size, PixelFormatA8R8G8B8, TLevelHookFactory{}, text,
                                         decoded, false);
  // Three squares that do not touch, since the pens are 40 apart and the squares 30 wide: 3 * 3600
  // = 10800 pixels. The 2 percent leaves room for soft edges.
  EXPECT_NEAR(Coverage(store.Get()), 3 * 60 * 60, 3 * 60 * 60 * 0.02);
  auto* rects = store->FindTag<TRectListWrapper>();
  ASSERT_TRUE(rects);
  EXPECT_EQ(rects->List.Count, 2);  // one per line

  // Asked for level 2 first: a quarter of each side, a sixteenth of the ink.
  auto fresh = MakeRef<TTextBitmapStore>(key, size, PixelFormatA8R8G8B8, TLevelHookFactory{}, text,
                                         decoded, false);
  // A new store is used so that level 2 is asked for while no level 0 exists. The ink is 10800 /
  // 16 = 675 pixels, and the tolerance is wider because edges weigh more in a small picture.
  TBitmap* level2 = fresh->GetBitmap(2);
  ASSERT_TRUE(level2);
  EXPECT_NEAR(level2->Width, size.x / 4.0, 1);
  EXPECT_NEAR(level2->Height, size.y / 4.0, 1);
  EXPECT_NEAR(Coverage(fresh.Get(), 2), 3 * 60 * 60 / 16.0, 3 * 60 * 60 / 16.0 * 0.05);

  // Per glyph: a small placeholder at level 0 and one picture per glyph.
  auto glyphs = MakeRef<TTextBitmapStore>(key, size, PixelFormatA8R8G8B8, TLevelHookFactory{}, text,
                                          decoded, true);
  TBitmap* placeholder = glyphs->GetBitmap(0);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->Width, 8);
  EXPECT_EQ(placeholder->Height, 8);
  std::vector<TRef<TImage>> pictures;
  // The pictures count glyphs, not lines: two from the first line and one from the second. Each
  // must hold one whole square of 3600 pixels.
  ASSERT_TRUE(TextGlyphPictures(glyphs.Get(), pictures));
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(glyphs->GlyphBitmaps.size(), 3u);
  for (const TRef<TImage>& picture : pictures)
    EXPECT_NEAR(Coverage(picture->Store.Get()), 60 * 60, 60 * 60 * 0.03);
}

TEST_F(GlyphCacheProbe, HostileStoredLayoutGivesABoundedPicture) {
  auto source = MakeRef<TShowResources>();
  auto host = MakeRef<TKyvSlideHost>(
      MakeRef<TFileAccessor>(source.Get()).Get(), false, u"",
      [] {
        return TSize{640, 360};
      },
      [](const std::u16string&) -> TIniSection* { return nullptr; });
  TTextParams params;
  params.FontName = u"Probe Face Nowhere";
  const std::u16string key = TextParamsToKey(EscapeTextLines({u"x"}), params, false);
  const std::u16string stored = u"VectTxt2: Probe Face Nowhere::\"x\"";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Extreme widths and heights, a taken size of 0 and points at 1e30 and NaN: each would ask for
  // an enormous picture if it were used as it stands.
  const Glyph wide{5,          0,
                   0x7FFFFFF0, 0,
                   0x7FFFFFF0, 0x7FFFFFF0,
                   0.f,        {{0, 0, PathMove}, {1e30f, -1e30f, PathLine}, {nan, 3, PathLine}}};
  struct Case {
    std::int32_t ascent, descent, x;
    float size;
  };
  // The rows press on different sums: ascent plus descent overflowing, a negative line height with
  // the pen at the lowest position, the pen at the highest with a NaN size, and a huge size on
  // otherwise plain numbers.
  const Case cases[] = {{0x7FFFFFFF, 0x7FFFFFFF, 0, 36},
                        {-100, -100, -0x7FFFFFFF - 1, 36},
                        {50, 12, 0x7FFFFFFF, nan},
                        {50, 12, 0, 1e30f}};
  for (const Case& c : cases) {
    // Without this the font from the previous round would be found in the cache, and the stored
    // stream would not be read again.
    FontCache()->Clear();
    source->Files[stored] = LayoutBytes(c.ascent, c.descent, {{{c.x, c.size, 5, ProbeFace}}}).data;
    source->Files[u"VectTextCache: " + ProbeFace] = FontBytes(ProbeFace, {wide}).data;
    TRef<TImage> picture = MakeTextPicture(host.Get(), key);
    // No picture, or a picture without a bitmap, is an accepted answer. If there is one, it may
    // hold at most 2^28 pixels.
    if (picture) {
      TBitmap* level0 = picture->GetBitmap();
      if (level0) {
        // The product is formed in 64 bits because a width times a height can pass the 32-bit
        // range, and a wrapped value could slip under the limit.
        EXPECT_LE(std::int64_t(level0->Width) * level0->Height, std::int64_t(1) << 28) << c.x;
      }
    }
  }
  host.Reset();
}

TEST_F(GlyphCacheProbe, HalfScaleGivesAboutHalfThePicture) {
  auto source = MakeRef<TShowResources>();
  auto accessor = MakeRef<TFileAccessor>(source.Get());
  source->Files[u"VectTxt2: Probe Face Nowhere::\"wide\""] =
      LayoutBytes(50, 12,
                  {{{0, 60, 5, ProbeFace}, {40, 60, 5, ProbeFace}, {80, 60, 5, ProbeFace}},
                   {{0, 60, 5, ProbeFace}}})
          .data;
  source->Files[u"VectTextCache: " + ProbeFace] = FontBytes(ProbeFace, {Box}).data;
  TTextParams params;
  params.FontName = u"Probe Face Nowhere";
  TPoint sizes[2];
  for (int i = 0; i < 2; ++i) {
    // Scale is not part of the layout's name, so both rounds read the same resource, and the sizes
    // differ through the scale alone.
    params.Scale = i == 0 ? 4 : 2;
    TRef<TVectorText> text;
    TTextParams decoded;
    bool perGlyph = false;
    // The stored layout decides what is measured, not the text: "wide" is one line of four
    // letters, yet the layout has two lines with three squares and one.
    sizes[i] = MakeVectorText(TextParamsToKey(EscapeTextLines({u"wide"}), params, false),
                              accessor.Get(), text, decoded, perGlyph);
  }
  // The picture must be large enough for halving to show. The widest line covers 110 units, about
  // 440 pixels at scale 4, and the tolerance of 3 absorbs rounding to whole pixels.
  ASSERT_GT(sizes[0].x, 100);
  EXPECT_NEAR(sizes[1].x, sizes[0].x / 2.0, 3);
  EXPECT_NEAR(sizes[1].y, sizes[0].y / 2.0, 3);
}

TEST_F(GlyphCacheProbe, KeysDifferingInPlacementAskForOneLayout) {
  auto source = MakeRef<TShowResources>();
  auto accessor = MakeRef<TFileAccessor>(source.Get());
  TTextParams a;
  a.FontName = u"Probe Face Nowhere";
  // b differs from a just in where and how large the text is placed, plus the per-glyph flag used
  // below. None of that may reach the layout's name.
  TTextParams b = a;
  b.Scale = 0.5;
  b.OffsetX = 3;
  b.OffsetY = -2;
  b.Align = 2;
  b.LineSpacing = 12;
  b.HeightRatio = 1.5;
  TTextParams c = a;
  c.Style = 1;  // a different font style is a different layout
  const std::u16string stored = u"VectTxt2: Probe Face Nowhere::\"<H>i\"";
  source->Files[stored] = LayoutBytes(50, 12, {{{0, 30, 5, ProbeFace}}}).data;
  source->Files[u"VectTextCache: " + ProbeFace] = FontBytes(ProbeFace, {Square}).data;
  for (const auto& [params, perGlyph] :
       {std::pair{a, false}, std::pair{b, true}, std::pair{c, false}}) {
    TRef<TVectorText> text;
    TTextParams decoded;
    bool flag = false;
    // The returned size and text are ignored; the test looks at nothing but the names that reached
    // the source. The bold layout is not among the files, so that request is answered with null.
    MakeVectorText(TextParamsToKey(EscapeTextLines({u"Hi"}), params, perGlyph), accessor.Get(),
                   text, decoded, flag);
  }
  // Every layout asked for is the shared one, or the bold one.
  const std::u16string bold = u"VectTxt2: Probe Face Nowhere:Bold:\"<H>i\"";
  std::vector<std::u16string> layouts;
  // Font resources are logged in the same list, so the layout names are picked out by their
  // prefix.
  for (const std::u16string& name : source->Asked)
    if (name.starts_with(u"VectTxt2: ")) layouts.push_back(name);
  // At least one, since the second text may or may not ask again for a layout already read; the
  // number of repeats is left open.
  EXPECT_GE(std::count(layouts.begin(), layouts.end(), stored), 1);
  EXPECT_EQ(std::count(layouts.begin(), layouts.end(), bold), 1);
  // The shared name and the single bold one must add up to the whole list, so a third name, for
  // example one carrying the scale of b, would break the equality.
  EXPECT_EQ(std::count(layouts.begin(), layouts.end(), stored) + 1,
            static_cast<std::ptrdiff_t>(layouts.size()));
  // The stored font is read once; later texts find it cached.
  EXPECT_EQ(std::count(source->Asked.begin(), source->Asked.end(), u"VectTextCache: " + ProbeFace),
            1);
}

}  // namespace
}  // namespace kyv
