// A paragraph of 1,000 words laid out and produced as vector text (glyph outlines, fallback
// runs, the filled picture), beside HarfBuzz shaping plus FreeType rendering of the same lines
// into a grey picture in the same run.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/store/qxImage.h"
#include "text/StartUp.h"
#include "text/vector/qxTextProducer2.h"

using namespace kyv;

namespace {

constexpr int WordCount = 1000;
constexpr int LineLength = 80;
constexpr int Pixels = 16;  // 12 points at 96 DPI

// Builds the same text on each call, since the seed is fixed, so both benchmarks work on identical
// lines. Words are packed greedily: one goes onto the last line while it still fits, otherwise it
// opens a new line.
std::vector<std::string> Paragraph() {
  static const char* const words[] = {"the",     "player",  "shows",    "slides", "with",
                                      "music",   "and",     "text",     "Waffle", "office",
                                      "quickly", "AVATAR",  "jumps",    "over",   "lazy",
                                      "dogs",    "kerning", "ligature", "fluffy", "glyphs"};
  std::vector<std::string> lines(1);
  std::uint32_t seed = 12345;
  for (int i = 0; i < WordCount; ++i) {
    // The unsigned product wraps modulo 2^32, which this generator relies on. The word is picked
    // from the upper 16 bits because the low bits of such a sequence repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    std::string w = words[(seed >> 16) % (sizeof(words) / sizeof(words[0]))];
    // The 1 counts the joining space: at 74 characters a five-letter word still fits (80), while a
    // six-letter one (81) starts a new line.
    if (lines.back().size() + w.size() + 1 > LineLength) lines.emplace_back();
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += w;
  }
  return lines;
}

void KyvProducer(benchmark::State& state) {
  StartTextUnits();
  std::vector<std::u16string> lines;
  // Widening char by char is enough because the words are plain ASCII.
  for (const std::string& l : Paragraph()) lines.emplace_back(l.begin(), l.end());
  TFontParams font;
  MakeFontParams(font, u"Arial", 12, 0, TFColor{}, TFColor{}, true);
  for (auto _ : state) {
    // Text and producer are made anew in each pass, so the layout is timed together with the
    // picture.
    TRef<TSimpleVectorText> text = CreateVectorText(font, lines);
    auto producer = MakeRef<TTextProducer>();
    producer->SetVectorText(text.Get(), true);
    TRef<TImage> image = producer->RenderImage(0xFF000000, 0x00000000, 1);
    benchmark::DoNotOptimize(image.Get());
  }
}
BENCHMARK(KyvProducer)->Unit(benchmark::kMillisecond);

void HarfBuzzFreeType(benchmark::State& state) {
  std::vector<std::string> lines = Paragraph();
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  if (FT_New_Face(lib, "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 0,
                  &face) != 0) {
    state.SkipWithError("Liberation Sans is not installed");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, Pixels);
  // HarfBuzz takes its scale from the face here, so the pixel size has to be set before. The font
  // holds its own reference to the face.
  hb_font_t* font = hb_ft_font_create_referenced(face);
  hb_ft_font_set_load_flags(font, FT_LOAD_NO_HINTING);
  hb_buffer_t* buf = hb_buffer_create();
  const int width = LineLength * Pixels, lineHeight = Pixels * 5 / 4;
  std::vector<std::uint8_t> picture;
  for (auto _ : state) {
    picture.assign(static_cast<std::size_t>(width) * lineHeight * lines.size(), 0);
    int baseline = Pixels;
    for (const std::string& line : lines) {
      // Clearing also drops the script and direction, hence the new guess for each line.
      hb_buffer_clear_contents(buf);
      hb_buffer_add_utf8(buf, line.c_str(), static_cast<int>(line.size()), 0, -1);
      hb_buffer_guess_segment_properties(buf);
      hb_shape(font, buf, nullptr, 0);
      unsigned n = 0;
      hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
      hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
      int pen = 0;
      for (unsigned g = 0; g < n; ++g) {
        if (FT_Load_Glyph(face, info[g].codepoint, FT_LOAD_NO_HINTING) == 0) {
          // The pen counts 1/64 pixels: at 100 the outline shifts by 36/64 before rendering, and
          // the bitmap is placed 1 whole pixel along.
          FT_Outline_Translate(&face->glyph->outline, pen & 63, 0);
          if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bm = face->glyph->bitmap;
            int left = (pen >> 6) + face->glyph->bitmap_left,
                top = baseline - face->glyph->bitmap_top;
            for (unsigned r = 0; r < bm.rows; ++r)
              for (unsigned c = 0; c < bm.width; ++c) {
                int x = left + static_cast<int>(c), y = top + static_cast<int>(r);
                // Glyph parts beyond the picture are clipped; size divided by width gives its row
                // count.
                if (x >= 0 && x < width && y >= 0 && y < static_cast<int>(picture.size() / width)) {
                  std::uint8_t& p = picture[static_cast<std::size_t>(y) * width + x];
                  // Overlapping glyphs add up and saturate, so 200 + 100 gives 255 instead of
                  // wrapping to 44.
                  p = static_cast<std::uint8_t>(std::min(255, p + bm.buffer[r * bm.pitch + c]));
                }
              }
          }
        }
        pen += pos[g].x_advance;
      }
      baseline += lineHeight;
    }
    benchmark::DoNotOptimize(picture.data());
  }
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(HarfBuzzFreeType)->Unit(benchmark::kMillisecond);

}  // namespace
