// Developer tool: renders text through the text producer (glyph outlines from the installed
// fonts, fallback faces, the polygon rasterizer) into a PNG, so that a person can look at it.
//
//   kyvtext [--font NAME] [--size POINTS] [--style biuS] [--color RRGGBB] [--background RRGGBB]
//           [--align left|center|right] [--spacing PERCENT] [--scale S] OUTPUT.png LINE...
//
// Each LINE is one line of text (UTF-8). Style letters: b bold, i italic, u underline, S
// strike-out. Without --background the picture is transparent around the text.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/qxImage.h"
#include "text/StartUp.h"
#include "text/vector/qxTextProducer2.h"
#include "tools/PngFile.h"

using namespace kyv;

namespace {

// Style is a bit set: 1 bold, 2 italic, 4 underline, 8 strike-out. Align holds 0 for left, 1 for
// center and 2 for right. Both colours carry alpha in the top byte, so the defaults are opaque
// black on a fully transparent background.
struct TOptions {
  std::string Font = "Arial";
  float Size = 36;
  std::uint8_t Style = 0;
  TColorARGB Color = 0xFF000000;
  TColorARGB Background = 0x00000000;
  std::uint8_t Align = 0;
  float Spacing = 0;
  float Scale = 1;
  std::string Output;
  std::vector<std::string> Lines;
};

// Exit status 2 marks a bad command line, while main returns 1 when rendering or writing fails.
[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: kyvtext [--font NAME] [--size POINTS] [--style biuS] [--color RRGGBB] "
               "[--background RRGGBB] [--align left|center|right] [--spacing PERCENT] "
               "[--scale S] OUTPUT.png LINE...\n");
  std::exit(2);
}

// Keeps the low 24 bits and forces full alpha, so "FF8000" becomes 0xFFFF8000. Text that doesn't
// start with a hex number parses as 0 and gives opaque black.
TColorARGB Hex(const char* text) {
  return 0xFF000000u | static_cast<TColorARGB>(std::strtoul(text, nullptr, 16) & 0xFFFFFF);
}

TOptions Parse(int argc, char** argv) {
  TOptions o;
  // The default background depends on the text colour, and --color may come at any position, so it
  // is settled after the loop. With --color FF0000 and no --background it becomes 0x00FF0000.
  bool background = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop's own i, so the value consumed here is not examined again as an argument.
    // An option at the very end has no value and goes to Usage, which does not return.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--font") {
      o.Font = value();
    } else if (a == "--size") {
      o.Size = std::strtof(value(), nullptr);
    } else if (a == "--style") {
      // Letters combine by OR, so "bu" gives 1 | 4 = 5; unknown letters add nothing.
      for (const char* c = value(); *c; ++c)
        o.Style |= *c == 'b' ? 1 : *c == 'i' ? 2 : *c == 'u' ? 4 : *c == 'S' ? 8 : 0;
    } else if (a == "--color") {
      o.Color = Hex(value());
    } else if (a == "--background") {
      o.Background = Hex(value());
      background = true;
    } else if (a == "--align") {
      std::string v = value();
      // Any word other than center or right means left.
      o.Align = v == "center" ? 1 : v == "right" ? 2 : 0;
    } else if (a == "--spacing") {
      o.Spacing = std::strtof(value(), nullptr);
    } else if (a == "--scale") {
      o.Scale = std::strtof(value(), nullptr);
    } else if (a.rfind("--", 0) == 0) {
      Usage();
    } else if (o.Output.empty()) {
      // The first bare argument is the output path and later ones are text lines in their given
      // order; options may stand between them.
      o.Output = a;
    } else {
      o.Lines.push_back(a);
    }
  }
  // Written as a negated comparison so that NaN is refused too; a scale that isn't a number parses
  // as 0 and also ends here.
  if (o.Output.empty() || o.Lines.empty() || !(o.Scale > 0)) Usage();
  // The transparent picture keeps the text colour in its empty pixels.
  if (!background) o.Background = o.Color & 0x00FFFFFFu;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  StartTextUnits();
  TOptions o = Parse(argc, argv);
  try {
    TFontParams font;
    // Only bold and italic belong to the font; underline and strike-out go to RenderImageEx below.
    // Style 5 passes 1 here and 4 there.
    MakeFontParams(font, UTF8ToUTF16(o.Font), o.Size, o.Style & 3, TFColor{}, TFColor{}, true);
    std::vector<std::u16string> lines;
    for (const std::string& l : o.Lines) lines.push_back(UTF8ToUTF16(l));
    auto start = std::chrono::steady_clock::now();
    TRef<TSimpleVectorText> text = CreateVectorText(font, lines);
    if (!text) throw std::runtime_error("no vectorizer is installed");
    auto producer = MakeRef<TTextProducer>();
    producer->SetVectorText(text.Get(), true);
    producer->Alignment = o.Align;
    producer->LineSpacing = o.Spacing;
    TRef<TImage> image = producer->RenderImageEx(o.Color, o.Background, o.Scale, o.Style & 4,
                                                 o.Style & 8, TFloatPoint{0, 0}, u"");
    // Taken before the pixels are copied and encoded, so the printed time covers only building and
    // rendering the text.
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    if (!image) throw std::runtime_error("nothing was rendered");
    TBitmap* b = image->GetBitmap();
    std::vector<std::uint8_t> samples;
    samples.reserve(static_cast<std::size_t>(b->Width) * b->Height * 4);
    std::vector<TFColorA> row(static_cast<std::size_t>(b->Width));
    // One row buffer is reused for every line of pixels, and the samples are appended row by row
    // as R, G, B, A, matching the 4 channels given to EncodePng.
    for (std::int32_t y = 0; y < b->Height; ++y) {
      b->GetPixels32(row, 0, 0, y, b->Width);
      for (const TFColorA& p : row) samples.insert(samples.end(), {p.R, p.G, p.B, p.A});
    }
    std::string png = kyvtools::EncodePng(b->Width, b->Height, 4, samples);
    // Binary mode keeps newline bytes inside the PNG data from being translated on Windows.
    FILE* f = std::fopen(o.Output.c_str(), "wb");
    if (!f || std::fwrite(png.data(), 1, png.size(), f) != png.size())
      throw std::runtime_error("cannot write " + o.Output);
    std::fclose(f);
    std::printf("%s: %d x %d pixels, %d lines, %.1f ms\n", o.Output.c_str(), b->Width, b->Height,
                static_cast<int>(lines.size()), ms.count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kyvtext: %s\n", e.what());
    return 1;
  }
  return 0;
}
