// Long lines through text elements: a 100,000-character Latin caption and a Hebrew line with
// numbers, each laid out whole and cut into 100 lines of 1,000 characters. Layout time should
// grow with the line's length, so the whole line costs about what its 100 pieces cost together.
// The same holds for one letter followed by up to 100,000 combining accents.
// "Layout" fills the elements; "Paint" also reads every glyph's info, as drawing the caption
// does; "Produce" makes the caption's picture through the vector text producer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "image/store/qxImage.h"
#include "text/StartUp.h"
#include "text/fonts/winFontUtils.h"
#include "text/layout/winTextElement.h"
#include "text/vector/qxTextProducer2.h"

using namespace kyv;

namespace {

constexpr std::size_t LineLength = 100000;

std::u16string Repeat(const std::u16string& words) {
  std::u16string line;
  line.reserve(LineLength + words.size());
  while (line.size() < LineLength) line += words;
  line.resize(LineLength);
  return line;
}

const std::u16string& Caption() {
  static const std::u16string text =
      Repeat(u"The player shows slides with music and captions, quickly and well. ");
  return text;
}

const std::u16string& HebrewWithDigits() {
  static const std::u16string text = Repeat(
      u"\u05E9\u05DC\u05D5\u05DD 123 \u05E2\u05D5\u05DC\u05DD 4567 \u05D8\u05E7\u05E1\u05D8 "
      u"89, ");
  return text;
}

// The line as pieces: 1 piece is the whole line.
std::vector<std::u16string> Pieces(const std::u16string& line, int count) {
  std::vector<std::u16string> pieces;
  std::size_t size = line.size() / static_cast<std::size_t>(count);
  for (int i = 0; i < count; ++i) pieces.push_back(line.substr(i * size, size));
  return pieces;
}

void LayOut(benchmark::State& state, const std::u16string& line, bool readGlyphs) {
  StartTextUnits();
  TFontParams font;
  MakeFontParams(font, u"Arial", 12, 0, TFColor{}, TFColor{}, true);
  std::vector<std::u16string> pieces = Pieces(line, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::int64_t width = 0;
    for (const std::u16string& piece : pieces) {
      auto e = MakeRef<TWinTextElement>(font, tdNone);
      e->InsertText(1, piece, 1, static_cast<std::int32_t>(piece.size()));
      width += e->GetTextWidth();
      if (readGlyphs) {
        TGlyphInfo info;
        for (std::int32_t g = 0; g < e->GetGlyphCount(); ++g) {
          e->GetGlyphInfo(g, info);
          width += info.X;
        }
      }
    }
    benchmark::DoNotOptimize(width);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void CaptionLayout(benchmark::State& state) {
  LayOut(state, Caption(), false);
}
void CaptionPaint(benchmark::State& state) {
  LayOut(state, Caption(), true);
}
void HebrewDigitsLayout(benchmark::State& state) {
  LayOut(state, HebrewWithDigits(), false);
}
void HebrewDigitsPaint(benchmark::State& state) {
  LayOut(state, HebrewWithDigits(), true);
}

// Makes the lines into a caption's picture through the vector text producer, as a text object
// does.
void Produce(benchmark::State& state, const char16_t* face,
             const std::vector<std::u16string>& lines, std::int64_t items) {
  StartTextUnits();
  TFontParams font;
  MakeFontParams(font, face, 12, 0, TFColor{}, TFColor{}, true);
  for (auto _ : state) {
    TRef<TSimpleVectorText> text = CreateVectorText(font, lines);
    auto producer = MakeRef<TTextProducer>();
    producer->SetVectorText(text.Get(), true);
    TRef<TImage> image = producer->RenderImage(0xFF000000, 0x00000000, 1);
    benchmark::DoNotOptimize(image.Get());
  }
  state.SetItemsProcessed(state.iterations() * items);
}

void CaptionProduce(benchmark::State& state) {
  Produce(state, u"Arial", Pieces(Caption(), static_cast<int>(state.range(0))),
          static_cast<std::int64_t>(LineLength));
}

// A letter followed by a row of combining accents (argument: how many), laid out and made into
// a caption's picture as a text object does. The cost should grow with the row's length, as
// for any other text.
std::u16string LetterWithAccents(std::int64_t marks) {
  return u"a" + std::u16string(static_cast<std::size_t>(marks), u'\u0301');
}

void AccentsLayout(benchmark::State& state) {
  StartTextUnits();
  TFontParams font;
  MakeFontParams(font, u"DejaVu Sans", 12, 0, TFColor{}, TFColor{}, true);
  const std::u16string text = LetterWithAccents(state.range(0));
  for (auto _ : state) {
    auto e = MakeRef<TWinTextElement>(font, tdNone);
    e->InsertText(1, text, 1, static_cast<std::int32_t>(text.size()));
    benchmark::DoNotOptimize(e->GetTextWidth());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void AccentsProduce(benchmark::State& state) {
  Produce(state, u"DejaVu Sans", {LetterWithAccents(state.range(0))}, state.range(0));
}

void AccentRows(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(20000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(AccentsLayout)->Apply(AccentRows);
BENCHMARK(AccentsProduce)->Apply(AccentRows);

// Argument: the number of pieces the line is cut into. A row whose iteration takes longer than
// its minimum time runs once, so each row first warms up: the first layout of a thread (and
// of the process) also loads faces and grows the thread's working memory, which is not what the
// rows compare.
void Rows(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(0.5)->MinWarmUpTime(0.5);
}
BENCHMARK(CaptionLayout)->Apply(Rows);
BENCHMARK(CaptionPaint)->Apply(Rows);
BENCHMARK(HebrewDigitsLayout)->Apply(Rows);
BENCHMARK(HebrewDigitsPaint)->Apply(Rows);
BENCHMARK(CaptionProduce)->Apply(Rows);

}  // namespace
