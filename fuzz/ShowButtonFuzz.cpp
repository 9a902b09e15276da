// Button themes from shows. The first byte picks the reader, the rest is its input:
//   0: a "btn.ini" theme file, whose skins are then composed at a few widths (the next byte
//      gives one of them) from a state picture of the theme's own natural size when that is
//      small, else of a fixed size;
//   1: the style text of a "CustomBtn:" key, whose margins are checked; one input in eight
//      also draws a face;
//   2: a "Button: " or "CustomBtn:" key, read by the key parsers; a button key made again from
//      what was read must read back the same.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/streams/qxStream.h"
#include "fuzz/FuzzTarget.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/visuals/ButtonGenerator2.h"
#include "show/visuals/qxBtnWizzard.h"

namespace {

using namespace kyv;

TRef<TImage> Artwork(std::int32_t w, std::int32_t h, const std::u16string& key) {
  if (w < 1 || h < 1 || w > 256 || h > 256) {
    w = 16;
    h = 8;
  }
  TRef<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  SysBitmapFillRect(bitmap.Get(), TRect{0, 0, w, h}, 0xFF336699u);
  return ImageFromBitmapHook(bitmap.Detach(), true, key);
}

void ReadTheme(const std::string& text, std::uint8_t widthByte) {
  auto producer = MakeRef<TButtonProducer>();
  TButtonProducer* raw = producer.Get();
  producer->LoadPicture = [raw](const std::u16string& key) {
    return Artwork(raw->NaturalWidth, raw->NaturalHeight, key);
  };
  auto stream = MakeRef<TStringStream>(text);
  producer->LoadFromIni(stream.Get(), u"fuzz");
  for (std::int32_t state : {0, 1, 2, 3})
    for (std::int32_t width : {1, 40, std::int32_t(widthByte) * 4 - 100}) {
      TRef<TImage> skin = producer->RenderSkin(state, width, widthByte, -20, 7);
      // An error picture (text drawn at 72 points) says all there is to say about the state.
      if (!skin || skin->Params.FileName != MakeButtonKey(u"fuzz", state, width, widthByte, -20, 7))
        break;
    }
  // The cache keeps every theme's pictures for the run; a fuzzing run has no end.
  ButtonGenerator2Finalization();
  ButtonGenerator2Initialization();
}

void ReadStyle(const std::u16string& style) {
  auto generator = MakeRef<TButtonGenerator>();
  generator->SetStyle(style);
  for (std::int32_t state : {0, 1, 2, 5}) {
    std::int32_t l, t, r, b;
    generator->GetMargins(l, t, r, b, state);
    if (l != t || r != ButtonFaceWidth - l || b != ButtonFaceHeight - t)
      throw std::logic_error("margins are not symmetric");
  }
  // A face costs far more than reading its style: one input in eight draws one.
  if (style.size() % 8 == 0)
    if (TRef<TImage> face = generator->RenderState(static_cast<std::int32_t>(style.size() / 8 % 3)))
      (void)face->GetBitmap();
}

void ReadKey(const std::u16string& key) {
  std::int32_t state, width, hue, saturation, lightness;
  std::u16string theme;
  ParseButtonKey(key, state, width, hue, saturation, lightness, theme);
  const std::u16string again = MakeButtonKey(theme, state, width, hue, saturation, lightness);
  std::int32_t n[5];
  std::u16string theme2;
  ParseButtonKey(again, n[0], n[1], n[2], n[3], n[4], theme2);
  if (n[0] != state || n[1] != width || n[2] != hue || n[3] != saturation || n[4] != lightness ||
      theme2 != theme)
    throw std::logic_error("a made button key does not read back");
  std::u16string style;
  ParseCustomKey(key, state, style);
  if (style.size() > key.size()) throw std::logic_error("style longer than its key");
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::string rest = fuzz::BytesOf(data + 1, size - 1);
  // Keys and styles reach the readers as UTF-16 whatever their bytes: each byte one unit.
  std::u16string units(rest.size(), u'\0');
  std::transform(rest.begin(), rest.end(), units.begin(),
                 [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
  fuzz::Read([&] {
    switch (data[0] % 3) {
      case 0:
        ReadTheme(rest, size > 1 ? data[1] : 0);
        break;
      case 1:
        ReadStyle(units);
        break;
      default:
        ReadKey(units);
        break;
    }
  });
}
