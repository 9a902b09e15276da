// A three-line caption's picture at rasterising scales 1, 5 and 10, made the way a show makes it
// (text key -> laid-out glyphs from the glyph cache -> text picture store -> level 0), beside the
// text producer alone filling the same lines in the same font at 72 points x scale, in one run.
// Each show-path iteration asks the text key's picture maker for a fresh picture, so nothing
// comes from the accessor's shared-picture cache; the glyph cache stays warm, as it does in a
// running show. A paired benchmark times both paths in turn and gives the ratio of their medians;
// the split ones show where the difference lies: the two layouts, the producer's fill alone and
// the store's copy of the producer's picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/StartUp.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/text/TextParamsCodec.h"
#include "show/text/qxTextImage.h"
#include "show/visuals/KyvText.h"
#include "text/vector/qxTextProducer2.h"

namespace {

using namespace kyv;

// Short lines: at scale 10 the picture stays within a text object's side and area limits, so a
// text object really rasterises this caption at every scale timed here.
const std::vector<std::u16string> CaptionLines = {u"Oslo", u"Day 3", u"2019"};
const std::u16string CaptionFont = u"DejaVu Sans";
constexpr float FontPoints = 72;  // the size every show text is laid out at
constexpr std::uint8_t Centred = 1;
constexpr TColorARGB White = 0xFFFFFFFF;
constexpr TColorARGB TransparentWhite = 0x00FFFFFF;

// A show without files: every stored-layout look-up misses, as for a text the show never saved.
class TNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

struct TCaptionShow {
  TRef<TNoFiles> Source;
  TRef<TKyvSlideHost> Host;

  TCaptionShow() {
    StartShowUnits();
    Source = MakeRef<TNoFiles>();
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [] {
          return TSize{1920, 1080};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
  }
  ~TCaptionShow() { Host.Reset(); }
};

std::u16string CaptionKey(double scale) {
  TTextParams params = DefaultTextParams();
  params.FontName = CaptionFont;
  params.Align = Centred;
  params.Scale = scale;
  return TextParamsToKey(EscapeTextLines(CaptionLines), params, false);
}

TFontParams CaptionFontParams() {
  TFontParams font;
  MakeFontParams(font, CaptionFont, FontPoints, 0, TFColor{255, 255, 255}, TFColor{}, false);
  return font;
}

void PixelCounters(benchmark::State& state, TBitmap* bitmap) {
  if (!bitmap) return;
  state.counters["width"] = bitmap->Width;
  state.counters["height"] = bitmap->Height;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

bool SamePixels(TBitmap* a, TBitmap* b) {
  if (a->Width != b->Width || a->Height != b->Height || a->PixelFormat != b->PixelFormat ||
      !a->PixelFormat)
    return false;
  const auto bytes = static_cast<std::size_t>(a->Width) * a->PixelFormat->BytesPerPixel;
  std::vector<std::uint8_t> rowA(bytes), rowB(bytes);
  for (std::int32_t y = 0; y < a->Height; ++y) {
    a->GetPixels(std::span(rowA), 0, 0, y, a->Width);
    b->GetPixels(std::span(rowB), 0, 0, y, b->Width);
    if (rowA != rowB) return false;
  }
  return true;
}

// The natural size must allow the scale, or the show would rasterise at a smaller one.
bool ShowWouldUseScale(TFileAccessor* accessor, double scale) {
  TTextImageRecord record;
  record.Measure(CaptionKey(1), accessor);
  const TPoint size = record.TextSize();
  const TFloatPoint natural{static_cast<float>(size.x - 2), static_cast<float>(size.y - 2)};
  // A parent as high as scale x the text, the text keyed at 100 %: the object's own scale.
  return TextRenderScale(100, scale * natural.y, natural) == scale;
}

void BM_ShowTextPicture(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  TCaptionShow show;
  if (!ShowWouldUseScale(show.Host->Accessor.Get(), scale)) {
    state.SkipWithError("the caption is too large for this scale");
    return;
  }
  const std::u16string key = CaptionKey(scale);
  TBitmap* last = nullptr;
  TRef<TImage> kept;
  for (auto _ : state) {
    TRef<TImage> picture = MakeTextPicture(show.Host.Get(), key);
    TBitmap* bitmap = picture ? picture->GetBitmap() : nullptr;
    if (!bitmap) {
      state.SkipWithError("no text picture");
      return;
    }
    benchmark::DoNotOptimize(bitmap);
    last = bitmap;
    kept = std::move(picture);
  }
  PixelCounters(state, last);
}
BENCHMARK(BM_ShowTextPicture)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

// The producer alone: the same lines laid out from the installed font and filled at the scale.
void BM_BareProducer(benchmark::State& state) {
  const auto scale = static_cast<float>(state.range(0));
  TCaptionShow show;  // the same start-up as the show path
  const TFontParams font = CaptionFontParams();
  TBitmap* last = nullptr;
  TRef<TImage> kept;
  for (auto _ : state) {
    TRef<TSimpleVectorText> text = CreateVectorText(font, CaptionLines);
    auto producer = MakeRef<TTextProducer>();
    producer->SetVectorText(text.Get(), true);
    producer->Alignment = Centred;
    TRef<TImage> picture = producer->RenderImage(White, TransparentWhite, scale);
    TBitmap* bitmap = picture ? picture->GetBitmap() : nullptr;
    if (!bitmap) {
      state.SkipWithError("no producer picture");
      return;
    }
    benchmark::DoNotOptimize(bitmap);
    last = bitmap;
    kept = std::move(picture);
  }
  PixelCounters(state, last);
}
BENCHMARK(BM_BareProducer)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

// Both paths in turn within every iteration, so that both meet the same load on a shared
// machine: the counters give each one's median time (ms) and the ratio of the medians (show path
// over producer), and whether the two pictures hold the same pixels.
void BM_PairedRatio(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  TCaptionShow show;
  if (!ShowWouldUseScale(show.Host->Accessor.Get(), scale)) {
    state.SkipWithError("the caption is too large for this scale");
    return;
  }
  const std::u16string key = CaptionKey(scale);
  const TFontParams font = CaptionFontParams();
  using Clock = std::chrono::steady_clock;
  std::vector<double> showMs, bareMs;
  bool same = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    TRef<TImage> shown = MakeTextPicture(show.Host.Get(), key);
    TBitmap* a = shown ? shown->GetBitmap() : nullptr;
    const auto t1 = Clock::now();
    TRef<TSimpleVectorText> text = CreateVectorText(font, CaptionLines);
    auto producer = MakeRef<TTextProducer>();
    producer->SetVectorText(text.Get(), true);
    producer->Alignment = Centred;
    TRef<TImage> bare = producer->RenderImage(White, TransparentWhite, static_cast<float>(scale));
    TBitmap* b = bare ? bare->GetBitmap() : nullptr;
    const auto t2 = Clock::now();
    if (!a || !b) {
      state.SkipWithError("no picture");
      return;
    }
    if (showMs.empty()) same = SamePixels(a, b);
    showMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    bareMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  const double s = Median(showMs), b = Median(bareMs);
  state.counters["show_ms"] = s;
  state.counters["bare_ms"] = b;
  state.counters["ratio"] = b > 0 ? s / b : 0;
  state.counters["same_pixels"] = same ? 1 : 0;
}
BENCHMARK(BM_PairedRatio)->Arg(1)->Arg(5)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- where the time goes

// The producer filling an already laid-out text: the fill alone.
void BM_BareProducerFillOnly(benchmark::State& state) {
  const auto scale = static_cast<float>(state.range(0));
  TCaptionShow show;
  TRef<TSimpleVectorText> text = CreateVectorText(CaptionFontParams(), CaptionLines);
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), false);
  producer->Alignment = Centred;
  for (auto _ : state) {
    TRef<TImage> picture = producer->RenderImage(White, TransparentWhite, scale);
    benchmark::DoNotOptimize(picture ? picture->GetBitmap() : nullptr);
  }
}
BENCHMARK(BM_BareProducerFillOnly)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

// The show path's layout of the key (stored-layout look-up, glyph cache, cached stream read back).
void BM_ShowKeyLayout(benchmark::State& state) {
  TCaptionShow show;
  const std::u16string key = CaptionKey(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    TRef<TVectorText> text;
    TTextParams params;
    bool perGlyph = false;
    benchmark::DoNotOptimize(
        MakeVectorText(key, show.Host->Accessor.Get(), text, params, perGlyph));
  }
}
BENCHMARK(BM_ShowKeyLayout)->Arg(1)->Unit(benchmark::kMillisecond);

// The producer's own layout of the lines from the installed font, for comparison with the above.
void BM_BareLayout(benchmark::State& state) {
  TCaptionShow show;
  const TFontParams font = CaptionFontParams();
  for (auto _ : state) {
    TRef<TSimpleVectorText> text = CreateVectorText(font, CaptionLines);
    benchmark::DoNotOptimize(text.Get());
  }
}
BENCHMARK(BM_BareLayout)->Unit(benchmark::kMillisecond);

// The text picture store keeps a copy of the producer's picture as its level 0: that copy alone.
void BM_PictureCopy(benchmark::State& state) {
  TCaptionShow show;
  TRef<TSimpleVectorText> text = CreateVectorText(CaptionFontParams(), CaptionLines);
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), false);
  producer->Alignment = Centred;
  TRef<TImage> picture =
      producer->RenderImage(White, TransparentWhite, static_cast<float>(state.range(0)));
  TBitmap* bitmap = picture ? picture->GetBitmap() : nullptr;
  if (!bitmap) {
    state.SkipWithError("no producer picture");
    return;
  }
  for (auto _ : state) {
    TRef<TBitmap> copy = bitmap->Clone();
    benchmark::DoNotOptimize(copy.Get());
  }
}
BENCHMARK(BM_PictureCopy)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
