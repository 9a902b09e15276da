/*
 * Paints vector paths onto 32-bit bitmaps and turns path text into paths. Drawing has to happen
 * between a begin call and EndPaint: path points are mapped, curves are broken into short lines,
 * and the result reaches the outline directly for a fill or as offset contours for a stroke. The
 * rasterizer calls back with rows of coverage, which are blended into the target in the plain
 * colour or from the gradient's table. Separately, a parser builds paths from command letters and
 * numbers, and two helpers draw clipped rectangles and frames.
 */
#include "text/vector/qxRasterizerUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {

namespace {

// Coordinates stay within ±2^26 so that 28.4 fixed point cannot overflow.
constexpr float CoordinateLimit = 67108864.0f;

// NaN is tested first because clamp would let it through: its comparisons are all false for a NaN.
float Limit(float v) {
  if (std::isnan(v)) return 0;
  return std::clamp(v, -CoordinateLimit, CoordinateLimit);
}

// Judges a piece of a curve by its two end points alone: it is short enough for a straight line
// when they differ by less than 2 on both axes.
bool Flat(const TFloatPoint& a, const TFloatPoint& b) {
  return std::fabs(b.x - a.x) < 2 && std::fabs(b.y - a.y) < 2;
}

// Coverage runs from 0 to 256 and affects the alpha alone; the colour channels stay as they are.
// Alpha 255 at coverage 128 gives 32640 / 256 = 127, rounded down.
TColorARGB ScaleAlpha(TColorARGB c, std::uint32_t coverage) {
  std::uint32_t a = (c >> 24) * coverage / 256;
  return (c & 0x00FFFFFFu) | (a << 24);
}

}  // namespace

// --- gradient --------------------------------------------------------------------------------

void TLinearGradient::AddStop(float position, TColorARGB color) {
  // Stops stay sorted whatever the order of the calls. upper_bound puts a stop behind those at the
  // same position, so two stops at one place keep their order and make a hard colour change. The
  // table is not touched until BuildTable runs.
  auto at = std::upper_bound(FStops.begin(), FStops.end(), position,
                             [](float p, const TStop& s) { return p < s.Position; });
  FStops.insert(at, TStop{position, color});
}

// Fills the lookup table that ColorAt reads, with the opacity already worked into the alpha. It
// has to run again after a change of stops or opacity. Without stops the table is opaque black
// scaled by the opacity; a single stop gives one uniform colour.
void TLinearGradient::BuildTable(float opacity) {
  auto scaled = [opacity](TColorARGB c) {
    auto a = static_cast<std::uint32_t>(std::clamp<long>(std::lround((c >> 24) * opacity), 0, 255));
    return (c & 0x00FFFFFFu) | (a << 24);
  };
  TColorARGB first = scaled(FStops.empty() ? 0xFF000000u : FStops[0].Color);
  if (FStops.size() < 2) {
    std::fill(std::begin(FTable), std::end(FTable), first);
    return;
  }
  for (std::size_t s = 0; s + 1 < FStops.size(); ++s) {
    // Position 0..1 becomes table index 0..1024, both ends included. Stops at 0 and 0.5 span
    // indices 0 to 512, and index 256 is mixed with weight 128 of 256.
    auto i0 = static_cast<std::int32_t>(std::lround(1024.0 * FStops[s].Position));
    auto i1 = static_cast<std::int32_t>(std::lround(1024.0 * FStops[s + 1].Position));
    KYV_ASSERT(i0 >= 0 && i1 <= 1024 && i0 <= i1, "TLinearGradient.BuildTable: stop positions");
    TColorARGB c = scaled(FStops[s].Color), d = scaled(FStops[s + 1].Color);
    std::int32_t n = i1 - i0;
    if (n == 0) {
      // Both stops fall on one entry, so the later colour replaces what the pair before wrote
      // there.
      FTable[i0] = d;
      continue;
    }
    for (std::int32_t i = 0; i <= n; ++i)
      FTable[i0 + i] = ColorLerp(c, d, static_cast<std::int32_t>(std::lround(i * 256.0 / n)));
  }
}

bool TLinearGradient::SetPoints(const TFloatPoint& start, const TFloatPoint& end) {
  // One step of the axis is 1/1024 of the way from start to end, which matches one table entry:
  // from (0, 0) to (100, 0) a step is 100 / 1024 pixel. The second vector is perpendicular and
  // equally long. With start equal to end both are zero; the caller gets the result of Init.
  TFlatVector axis{(end.x - start.x) / 1024, (end.y - start.y) / 1024};
  TFlatVector cross{axis.y, -axis.x};
  return FBasis.Init(start, axis, cross);
}

TColorARGB TLinearGradient::ColorAt(float x, float y) const {
  double v = ((static_cast<double>(x) - FBasis.Origin.x) * FBasis.V.y -
              (static_cast<double>(y) - FBasis.Origin.y) * FBasis.V.x) *
             FBasis.InvDet;
  // A NaN would pass through clamp and make the cast undefined, so it takes the first entry.
  // Points beyond either end of the axis take the end entries through the clamp.
  if (std::isnan(v)) v = 0;
  auto i = static_cast<std::int32_t>(std::clamp(std::round(v), 0.0, 1024.0));
  return FTable[i];
}

// --- painter ---------------------------------------------------------------------------------

TRasterHelper::TRasterHelper()
    : FRasterizer(MakeRef<TRasterizer>()), FOutline(MakeRef<TOutline>()) {
  // The callback holds a plain pointer to this helper, so it forms no reference cycle, but it must
  // not be called once the helper is gone.
  FOutline->SpanCallback = [this](TOutline*, std::int32_t y, std::int32_t first, std::int32_t last,
                                  const std::uint16_t* coverage) {
    BlendSpan(y, first, last, coverage);
  };
  ResetMapper();
}

// The default mapper passes coordinates through unchanged. DrawPath asserts that some mapper is
// set, so restoring the default means calling this rather than clearing PointMapper.
void TRasterHelper::ResetMapper() {
  PointMapper = [](const TPathItem& p) { return TFloatPoint{p.X, p.Y}; };
}

void TRasterHelper::Dispose() {
  // A paint left open is given up rather than asserted: this runs on the last release, where
  // an exception could not be reported.
  FTarget.Reset();
  FOutline.Reset();
  FRasterizer.Reset();
  TRefObject::Dispose();
}

void TRasterHelper::BeginPaint(std::int32_t width, std::int32_t height, TColorARGB background) {
  KYV_ASSERT(!FTarget, "Previous TRasterHelper.BeginPaint not Closed");
  KYV_ASSERT(width >= 1 && height >= 1, "TRasterHelper.BeginPaint: W or H = 0");
  // The new bitmap becomes the open target; it stays so until EndPaint hands it out, and a second
  // begin call before that asserts.
  FTarget = MakeRef<TDirectBitmap>(width, height, PixelFormatA8R8G8B8);
  TFColorA bg = ColorToFColorA(background);
  for (auto& row : FTarget->Rows32) std::fill(row.begin(), row.end(), bg);
}

void TRasterHelper::BeginPaintTransparent(std::int32_t width, std::int32_t height) {
  // The fill is the current Color with alpha 0, so Color has to be set before this call, not after
  // it.
  BeginPaint(width, height, Color & 0x00FFFFFFu);
}

void TRasterHelper::BeginPaintBitmap(TDirectBitmap* bitmap) {
  KYV_ASSERT(!FTarget, "Previous TRasterHelper.BeginPaint not Closed");
  KYV_ASSERT(bitmap, "ABitmap Parameter Not Assigned");
  KYV_ASSERT(bitmap->PixelFormat == PixelFormatA8R8G8B8 ||
                 bitmap->PixelFormat == PixelFormatA8B8G8R8 ||
                 bitmap->PixelFormat == PixelFormatA8r8g8b8,
             "Ivalid ABitmap PixelFormat");
  // Painting goes onto the bitmap's existing pixels; unlike BeginPaint, nothing is filled first.
  FTarget = TRef<TDirectBitmap>(bitmap);
}

TRef<TDirectBitmap> TRasterHelper::EndPaint() {
  KYV_ASSERT(FTarget, "No Previous Call of TRasterHelper.BeginPaint");
  // The exchange hands the reference to the caller and leaves FTarget null, which the next begin
  // call requires.
  return std::exchange(FTarget, nullptr);
}

void TRasterHelper::BlendSpan(std::int32_t y, std::int32_t first, std::int32_t last,
                              const std::uint16_t* coverage) {
  // The rasterizer delivers rows from 0 on, so only the upper clip and the bitmap's height need a
  // test here.
  if (!FTarget || y < ClipTop || y >= FTarget->Height) return;
  auto& row = FTarget->Rows32[y];
  last = std::min(last, FTarget->Width - 1);
  for (std::int32_t x = std::max(first, ClipLeft); x <= last; ++x) {
    // Coverage is indexed from the span's own first column, not from the clipped start: with first
    // = 3 and ClipLeft = 5 the loop begins at coverage[2].
    std::uint32_t v = coverage[x - first];
    if (v == 0) continue;
    TColorARGB c =
        Gradient ? Gradient->ColorAt(static_cast<float>(x), static_cast<float>(y)) : Color;
    // 256 is full coverage, where scaling would change nothing.
    if (v != 256) c = ScaleAlpha(c, v);
    TColorARGB pixel = FColorAToColor(row[x]);
    BlendColorOver(pixel, c);
    row[x] = ColorToFColorA(pixel);
  }
}

// Receives the points of lines and flattened curves alike. A fill passes them straight on; a
// stroke has to collect them, because its offsets need both ends of each segment.
void TRasterHelper::Emit(const TFloatPoint& p) {
  if (FStrokeMode == 0)
    FOutline->AddPoint(p);
  else
    FStroke.push_back(p);
}

void TRasterHelper::StrokeMoveTo(const TFloatPoint& p) {
  // The previous figure is turned into contours first, since FStroke holds one figure at a time.
  StrokeFlush();
  FStroke.push_back(p);
}

// Turns the collected centre line into contours half a pen width to each side. The first pass
// follows the points forwards, the second backwards, where the same normal formula yields the
// other side. A figure with fewer than two points or too thin a pen leaves no contour.
void TRasterHelper::StrokeFlush() {
  std::vector<TFloatPoint> points = std::move(FStroke);
  // A moved-from vector has no specified content, so it is cleared before the next figure is
  // collected.
  FStroke.clear();
  if (points.size() < 2 || !(FPenWidth > 0.0001f)) return;
  float half = FPenWidth / 2;
  auto offset = [half](const TFloatPoint& p0, const TFloatPoint& p1) {
    // The normal is the segment turned by a right angle. For (0, 0) to (10, 0) and pen width 2 it
    // is (0, -1); on the way back it is (0, 1), which gives a band 2 high.
    float nx = p1.y - p0.y, ny = p0.x - p1.x;
    float len = std::sqrt(nx * nx + ny * ny);
    if (len > 1e-6f) {
      nx = nx / len * half;
      ny = ny / len * half;
    }
    return TFloatPoint{nx, ny};
  };
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) std::reverse(points.begin(), points.end());
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      const TFloatPoint& p0 = points[i];
      const TFloatPoint& p1 = points[i + 1];
      TFloatPoint n = offset(p0, p1);
      TFloatPoint a{Limit(p0.x + n.x), Limit(p0.y + n.y)}, b{Limit(p1.x + n.x), Limit(p1.y + n.y)};
      // A closed stroke starts a second contour for the way back, giving two loops in opposite
      // directions, so under the non-zero rule the inside stays empty. An open stroke continues
      // the same contour, and the connecting lines form its flat ends.
      if (i == 0 && (pass == 0 || FStrokeMode == 1))
        FOutline->MoveTo(a);
      else
        FOutline->AddPoint(a);
      // Both offset ends of a segment are added, so the line to the next segment's offset start
      // bridges the corner.
      FOutline->AddPoint(b);
    }
  }
}

// Fills the path, or strokes it when StrokePath has set the mode. False means a figure did not
// begin with a move or a curve lacked points; nothing is painted then, as rendering comes last.
// Points left over from such a call are dropped by the resets at the start of the next one.
bool TRasterHelper::DrawPath(const TPath& path, bool evenOdd) {
  KYV_ASSERT(PointMapper, "TRasterHelper.DrawPath: no point mapper");
  KYV_ASSERT(FTarget, "No Previous Call of TRasterHelper.BeginPaint");
  FOutline->Reset();
  if (FStrokeMode == 0) {
    FOutline->EvenOdd = evenOdd;
  } else {
    // Written as a negated comparison so that a NaN width also counts as nothing to draw.
    if (!(FPenWidth > 0.0001f)) return true;
    FStroke.clear();
    FOutline->EvenOdd = false;
  }
  auto map = [this](const TPathItem& item) {
    TFloatPoint p = PointMapper(item);
    return TFloatPoint{Limit(p.x), Limit(p.y)};
  };
  // Guards against a Count larger than the stored points.
  std::int32_t count =
      std::min<std::int32_t>(path.Count, static_cast<std::int32_t>(path.Points.size()));
  bool needMove = true;
  TFloatPoint current;
  TPointEmitter emit = [this](const TFloatPoint& p) { Emit(p); };
  // Curves of one path make at most this many points (far more than any glyph or icon needs).
  std::int32_t budget = 1 << 16;
  for (std::int32_t i = 0; i < count; ++i) {
    const TPathItem& item = path.Points[i];
    if (item.Kind == PathEndFigure) {
      // After an end mark the next item has to be a move, or the path is rejected.
      needMove = true;
      continue;
    }
    if (needMove && item.Kind != PathMove) return false;
    TFloatPoint p = map(item);
    switch (item.Kind) {
      case PathMove:
        if (FStrokeMode == 0)
          FOutline->MoveTo(p);
        else
          StrokeMoveTo(p);
        needMove = false;
        current = p;
        break;
      case PathLine:
        Emit(p);
        current = p;
        break;
      case PathCurve2: {
        // A curve item holds its control point and the end point is the next item, taken by
        // position without looking at its Kind.
        if (i + 1 >= count) return false;
        TFloatPoint end = map(path.Points[++i]);
        FlattenQuadratic(emit, current, p, end, current, end, 0, 1, 32, &budget);
        current = end;
        break;
      }
      case PathCurve3: {
        if (i + 2 >= count) return false;
        // The two items that follow are the second control point and the end; the index is
        // advanced past both.
        TFloatPoint c2 = map(path.Points[i + 1]);
        TFloatPoint end = map(path.Points[i + 2]);
        i += 2;
        FlattenCubic(emit, current, p, c2, end, current, end, 0, 1, 32, &budget);
        current = end;
        break;
      }
      default:
        KYV_ASSERT_FAIL("Unknown Path Command");
    }
  }
  // Earlier figures were flushed by the move that followed them; the last one has no such move.
  if (FStrokeMode != 0) StrokeFlush();
  // MaxWidth and MaxHeight can narrow the painted area but not extend it beyond the bitmap.
  std::int32_t w = std::min(FTarget->Width, MaxWidth), h = std::min(FTarget->Height, MaxHeight);
  if (w >= 1 && h >= 1) FRasterizer->Render(FOutline.Get(), w, h);
  FOutline->Reset();
  return true;
}

bool TRasterHelper::StrokePath(const TPath& path, float width, bool closed) {
  FPenWidth = width;
  FStrokeMode = closed ? 1 : 2;
  // The destructor sets the mode back to 0 on every way out, including an exception from an
  // assertion; otherwise the next DrawPath would stroke instead of fill.
  struct TRestore {
    std::int32_t& Mode;
    ~TRestore() { Mode = 0; }
  } restore{FStrokeMode};
  return DrawPath(path, false);
}

// --- curves ----------------------------------------------------------------------------------

double QuadraticBezierValue(double p0, double p1, double p2, double t) {
  double u = 1 - t;
  // For 0, 10, 0 at t = 0.5 the result is 2 * 0.25 * 10 = 5: the curve reaches half the height of
  // its control point.
  return u * u * p0 + 2 * t * u * p1 + t * t * p2;
}

double CubicBezierValue(float p0, float p1, float p2, float p3, double t) {
  double u = 1 - t;
  return u * u * u * p0 + 3 * t * u * u * p1 + 3 * t * t * u * p2 + t * t * t * p3;
}

void FlattenQuadratic(const TPointEmitter& emit, const TFloatPoint& p0, const TFloatPoint& p1,
                      const TFloatPoint& p2, const TFloatPoint& start, const TFloatPoint& end,
                      float t0, float t1, std::int32_t depth, std::int32_t* budget) {
  // The depth falls by one with each halving and bounds the recursion.
  if (depth < 2) return;
  // Halves the parameter range until a piece is flat, then emits just its end, because its start
  // was emitted before. The points (0, 0), (4, 0), (8, 0) are split into lengths 4, 2 and 1, since
  // 2 is not yet below the limit, which gives 8 points.
  if (t1 - t0 > 0 && !Flat(start, end) && (!budget || *budget > 0)) {
    float tm = (t0 + t1) / 2;
    // The middle is computed from the original control points rather than from split ones, so
    // rounding does not build up with depth.
    TFloatPoint mid{static_cast<float>(QuadraticBezierValue(p0.x, p1.x, p2.x, tm)),
                    static_cast<float>(QuadraticBezierValue(p0.y, p1.y, p2.y, tm))};
    FlattenQuadratic(emit, p0, p1, p2, start, mid, t0, tm, depth - 1, budget);
    FlattenQuadratic(emit, p0, p1, p2, mid, end, tm, t1, depth - 1, budget);
    return;
  }
  // Counts emitted points. Once the budget is used up, pending pieces are no longer split but
  // still emit their ends, so the line follows on to the end of the curve.
  if (budget) --*budget;
  emit(end);
}

void FlattenCubic(const TPointEmitter& emit, const TFloatPoint& p0, const TFloatPoint& p1,
                  const TFloatPoint& p2, const TFloatPoint& p3, const TFloatPoint& start,
                  const TFloatPoint& end, float t0, float t1, std::int32_t depth,
                  std::int32_t* budget) {
  if (depth < 2) return;
  // Same scheme as the quadratic form: the left half is finished before the right, so points come
  // out in order along the curve.
  if (t1 - t0 > 0 && !Flat(start, end) && (!budget || *budget > 0)) {
    float tm = (t0 + t1) / 2;
    TFloatPoint mid{static_cast<float>(CubicBezierValue(p0.x, p1.x, p2.x, p3.x, tm)),
                    static_cast<float>(CubicBezierValue(p0.y, p1.y, p2.y, p3.y, tm))};
    FlattenCubic(emit, p0, p1, p2, p3, start, mid, t0, tm, depth - 1, budget);
    FlattenCubic(emit, p0, p1, p2, p3, mid, end, tm, t1, depth - 1, budget);
    return;
  }
  if (budget) --*budget;
  emit(end);
}

// --- path strings ----------------------------------------------------------------------------

namespace {

// Control characters count as blanks too, so tabs and line breaks may separate numbers.
bool IsBlank(char16_t c) {
  return c <= 0x20;
}
bool IsNumberStart(char16_t c) {
  return c == u'+' || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9');
}
// Signs and exponent letters are accepted anywhere in a token, so "10-5" is taken as one token and
// then refused by Number; two numbers need a blank or a comma between them.
bool IsNumberChar(char16_t c) {
  return IsNumberStart(c) || c == u'E' || c == u'e';
}

// Reads the text once from left to right and appends items to the path as it goes. Run picks the
// command, Command reads its numbers through Point and Number, and a failure travels back as false
// with the position in FStopped.
class TPathParser {
 public:
  TPathParser(const std::u16string& text, TPath& path, bool chained)
      : FText(text), FPath(path), FChained(chained) {}

  // Returns 0 when the whole text was read, otherwise the 1-based position where reading stopped.
  // "M 1" gives 4, the place where the second number is missing.
  std::int32_t Run() {
    char16_t command = 0;
    bool needMove = true, lastSegment = false;
    for (;;) {
      SkipBlanks();
      if (FPos >= FText.size()) return 0;
      char16_t c = FText[FPos];
      // A number where a letter could stand repeats the last command, except that further pairs
      // after a move are lines: "M 0 0 5 5" moves, then draws. Nothing can be repeated before the
      // first command or after a Z.
      if (IsNumberStart(c)) {
        if (command == 0 || command == u'Z' || command == u'z') return Stop();
        if (command == u'M') command = u'L';
        if (command == u'm') command = u'l';
      } else if (std::u16string_view(u"MmLlHhVvCcQqSsTtZz").find(c) != std::u16string_view::npos) {
        ++FPos;
        bool isMove = c == u'M' || c == u'm';
        bool mirrored = c == u'S' || c == u's' || c == u'T' || c == u't';
        // A mirrored curve needs a drawn segment before it in the same subpath, because its first
        // control point is derived from that segment.
        if ((needMove && !isMove) || (mirrored && !lastSegment)) return Stop();
        command = c;
        if (c == u'Z' || c == u'z') {
          needMove = true;
          lastSegment = false;
          // Closing adds no item to the path; it only returns to the subpath's start and demands a
          // new move.
          FCurrent = FSubpathStart;
          continue;
        }
      } else {
        return Stop();
      }
      if (!Command(command)) return FStopped;
      needMove = false;
      lastSegment = !(command == u'M' || command == u'm');
    }
  }

 private:
  // The 1-based position of the character at FPos: just after a letter that was read, or the
  // character that cannot start anything.
  std::int32_t Stop() { return static_cast<std::int32_t>(FPos) + 1; }
  void SkipBlanks() {
    while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
  }
  bool Number(float& value) {
    SkipBlanks();
    std::size_t start = FPos;
    while (FPos < FText.size() && IsNumberChar(FText[FPos])) ++FPos;
    if (FPos == start) {
      FStopped = static_cast<std::int32_t>(start) + 1;
      return false;
    }
    // The token holds only ASCII characters at this point, so narrowing loses nothing.
    std::string ascii(FText.begin() + static_cast<std::ptrdiff_t>(start),
                      FText.begin() + static_cast<std::ptrdiff_t>(FPos));
    char* end = nullptr;
    double v = std::strtod(ascii.c_str(), &end);
    // The token must be used up completely and the value be finite, so "1e" and an overflowing
    // "1e999" are both refused at their first character.
    if (end != ascii.c_str() + ascii.size() || !std::isfinite(v)) {
      FStopped = static_cast<std::int32_t>(start) + 1;
      return false;
    }
    value = static_cast<float>(v);
    SkipBlanks();
    // One comma is consumed; a second one in a row makes the next number fail.
    if (FPos < FText.size() && FText[FPos] == u',') ++FPos;
    return true;
  }
  // A point of the command: absolute, or relative to the base, which moves with chained.
  bool Point(bool relative, TFloatPoint& p) {
    float x = 0, y = 0;
    if (!Number(x) || !Number(y)) return false;
    p = relative ? TFloatPoint{FBase.x + x, FBase.y + y} : TFloatPoint{x, y};
    // From (10, 10), "c 1 1 2 2 3 3" gives (11, 11), (12, 12), (13, 13). Chained, each pair counts
    // from the one before: (11, 11), (13, 13), (16, 16).
    if (relative && FChained) FBase = p;
    return true;
  }
  void Add(const TFloatPoint& p, std::int32_t kind) { PathAddPoint(FPath, p.x, p.y, kind); }

  bool Command(char16_t command) {
    bool relative = command >= u'a';
    // Relative points count from the current point as it was when the command began.
    FBase = FCurrent;
    TFloatPoint p, c1, c2;
    // Setting this bit folds upper case to lower, so both forms share a case and differ only in
    // relative.
    switch (command | 0x20) {
      case u'm':
        if (!Point(relative, p)) return false;
        Add(p, PathMove);
        FCurrent = FSubpathStart = FLastControl = p;
        return true;
      case u'l':
        if (!Point(relative, p)) return false;
        Add(p, PathLine);
        // Must come before FCurrent changes. The line's start serves as the last control point, so
        // a mirrored curve after it continues in the line's direction: from (0, 0) to (10, 0) the
        // mirrored point is (20, 0).
        FLastControl = FCurrent;
        FCurrent = p;
        return true;
      case u'h':
      case u'v': {
        float v = 0;
        if (!Number(v)) return false;
        p = FCurrent;
        // The reference selects the coordinate to change; the other keeps its current value.
        float& axis = (command | 0x20) == u'h' ? p.x : p.y;
        axis = relative ? axis + v : v;
        Add(p, PathLine);
        FLastControl = FCurrent;
        FCurrent = p;
        return true;
      }
      case u'c':
        if (!Point(relative, c1)) return false;
        // Items are added while the numbers are still being read, so a cut-off curve leaves its
        // first points in the path; DrawPath refuses such a path when the curve's items run out.
        Add(c1, PathCurve3);
        if (!Point(relative, c2)) return false;
        Add(c2, 2);
        if (!Point(relative, p)) return false;
        Add(p, 1);
        FLastControl = c2;
        FCurrent = p;
        return true;
      case u'q':
        if (!Point(relative, c1)) return false;
        Add(c1, PathCurve2);
        if (!Point(relative, p)) return false;
        Add(p, 1);
        FLastControl = c1;
        FCurrent = p;
        return true;
      case u's':
        // Reflects the last control point through the current point: control (5, 0) and current
        // (10, 0) give (15, 0), so the curves join smoothly.
        c1 = {2 * FCurrent.x - FLastControl.x, 2 * FCurrent.y - FLastControl.y};
        if (!Point(relative, c2) || !Point(relative, p)) return false;
        Add(c1, PathCurve3);
        Add(c2, 2);
        Add(p, 1);
        FLastControl = c2;
        FCurrent = p;
        return true;
      case u't':
        c1 = {2 * FCurrent.x - FLastControl.x, 2 * FCurrent.y - FLastControl.y};
        if (!Point(relative, p)) return false;
        Add(c1, PathCurve2);
        Add(p, 1);
        FLastControl = c1;
        FCurrent = p;
        return true;
      default:
        return false;
    }
  }

  // Text and path are held by reference, so a parser must not outlive the call that made it.
  const std::u16string& FText;
  TPath& FPath;
  bool FChained;
  std::size_t FPos = 0;
  std::int32_t FStopped = 0;
  TFloatPoint FCurrent, FBase, FLastControl, FSubpathStart;
};

}  // namespace

// Nothing is taken back on failure: the items read before the stop remain in the path.
std::int32_t ParsePath(const std::u16string& text, TPath& path, bool chained) {
  return TPathParser(text, path, chained).Run();
}

void FillRectClipped(TDirectBitmap* bitmap, std::int32_t left, std::int32_t top, std::int32_t right,
                     std::int32_t bottom, TColorARGB color, const TRect& clip) {
  // Right and bottom are exclusive; an empty intersection with the clip draws nothing.
  TRect r{std::max(left, clip.left), std::max(top, clip.top), std::min(right, clip.right),
          std::min(bottom, clip.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return;
  DirectBitmapFillRect(bitmap, r, color);
}

void DrawBevelFrame(TDirectBitmap* bitmap, const TRect& rect, TColorARGB color1, TColorARGB color2,
                    const TRect& clip) {
  // The left and top lines stop one pixel short, so the top right and bottom left corners belong
  // to color2. The inside of the frame is not touched.
  FillRectClipped(bitmap, rect.left, rect.top, rect.left + 1, rect.bottom - 1, color1, clip);
  FillRectClipped(bitmap, rect.left, rect.top, rect.right - 1, rect.top + 1, color1, clip);
  FillRectClipped(bitmap, rect.right - 1, rect.top, rect.right, rect.bottom, color2, clip);
  FillRectClipped(bitmap, rect.left, rect.bottom - 1, rect.right, rect.bottom, color2, clip);
}

}  // namespace kyv
