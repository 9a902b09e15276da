/*
 * Turns a JSON button style into a drawn face and the lines that cut it into nine cells. SetStyle
 * fills one record per state, which RenderState and GetMargins then read. Both derive the border
 * and corner sizes from the same fractions of the face height, so their formulas must change
 * together. RenderCustomButtonKey runs parsing and drawing for one key under the generator's lock,
 * because the records are shared by its users.
 */
#include "show/visuals/qxBtnWizzard.h"

#include <algorithm>
#include <cmath>

#include "core/documents/qxJSON.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/draw/qxRasterizerTypes.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/values/ParamStrUtils.h"
#include "show/visuals/ButtonGenerator2.h"
#include "text/vector/qxRasterizerUtils.h"

namespace kyv {

namespace {

constexpr TColorARGB StyleGrey = 0xFF808080u;
// SetStyle indexes this and States with one counter, so the order here decides which state a name
// fills.
constexpr std::array<std::u16string_view, 3> StateNames = {u"None", u"Hot", u"Pressed"};

// Style numbers come from show data. Beyond these the face is a degenerate shape anyway; the
// bound keeps every coordinate a float the rasterizer can take and every margin an integer.
constexpr double MaxStyleFraction = 1000;

double StyleNumber(const TJSONItem* item) {
  const double v = TJSONItem::AsFloat(item, 0);
  // A NaN would pass through the clamp, so non-finite values become 0 first.
  return std::isfinite(v) ? std::clamp(v, -MaxStyleFraction, MaxStyleFraction) : 0;
}

TColorARGB StyleColor(const TJSONItem* item, TColorARGB def) {
  TColorARGB color = def;
  // The colour is written only on success, so unreadable text yields the default just as a missing
  // item does.
  if (item) ReadStyleColor(TJSONItem::AsString(item), color);
  return color;
}

}  // namespace

bool ReadStyleColor(std::u16string_view text, TColorARGB& color) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char16_t c : text) {
    std::uint32_t digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return false;
    v = v << 4 | digit;
  }
  // FF0000FF splits into a = FF, b = 00, g = 00, r = FF and gives FFFF0000, opaque red. A bare FF
  // leaves a at 0 and gives 00FF0000, fully transparent.
  const std::uint32_t a = v >> 24;
  const std::uint32_t b = (v >> 16) & 0xFF;
  const std::uint32_t g = (v >> 8) & 0xFF;
  const std::uint32_t r = v & 0xFF;
  color = a << 24 | r << 16 | g << 8 | b;
  return true;
}

void TButtonGenerator::SetStyle(const std::u16string& text) {
  TRef<TJSONItem> root = TRef<TJSONItem>::Adopt(ParseJSON(ByteStrFromUnicode(text)));
  if (!root) return;
  for (std::size_t s = 0; s < States.size(); ++s) {
    const TJSONItem* state = TJSONItem::FindPath(root.Get(), StateNames[s]);
    const TJSONItem* border = TJSONItem::FindPath(state, u"Border");
    const TJSONItem* fill = TJSONItem::FindPath(state, u"FillColor");
    TButtonStateStyle& style = States[s];
    style.Radius = StyleNumber(TJSONItem::FindPath(border, u"Radius"));
    style.Width = StyleNumber(TJSONItem::FindPath(border, u"Width"));
    // A missing border colour becomes transparent, whereas missing fill colours become grey.
    style.BorderColor = StyleColor(TJSONItem::FindPath(border, u"Color"), 0);
    style.FillType =
        static_cast<std::uint8_t>(TJSONItem::AsInteger(TJSONItem::FindPath(fill, u"FillType"), 0));
    style.Color1 = StyleColor(TJSONItem::FindPath(fill, u"Color1"), StyleGrey);
    style.Color2 = StyleColor(TJSONItem::FindPath(fill, u"Color2"), StyleGrey);
    style.Color3 = StyleColor(TJSONItem::FindPath(fill, u"Color3"), StyleGrey);
  }
}

TRef<TImage> TButtonGenerator::RenderState(std::int32_t state) {
  const TButtonStateStyle& style = Style(state);
  const float h = ButtonFaceHeight;
  const float w = ButtonFaceWidth;
  // A Radius of 0.1 and a Width of 0.05 give r = 400 × 0.1 × 0.5 = 20 and b = 400 × 0.05 × 0.25 =
  // 5.
  const float r = static_cast<float>(h * style.Radius * 0.5);
  const float b = static_cast<float>(h * style.Width * 0.25);

  auto helper = MakeRef<TRasterHelper>();
  helper->Color = style.BorderColor;
  helper->BeginPaintTransparent(ButtonFaceBitmapWidth, ButtonFaceBitmapHeight);
  TPath figure;
  if (r != 0) {
    // Inset by half the border width, which leaves room for the outer half of the stroke drawn
    // along this outline below.
    PathAddRoundRect(figure, b / 2, b / 2, w - b, h - b, r);
  } else {
    TPath whole;
    PathAddRect(whole, 0, 0, w, h);
    // Square corners get no stroke: the whole face is filled while Color still holds the border
    // colour, then the figure, smaller by b on each side, is painted over it.
    helper->DrawPath(whole, false);
    PathAddRect(figure, b, b, w - 2 * b, h - 2 * b);
  }

  auto gradient = MakeRef<TLinearGradient>();
  const std::uint8_t fill = style.FillType;
  if (fill >= 1 && fill <= 4) {
    const bool vertical = fill <= 2;
    gradient->SetPoints(TFloatPoint{0, 0}, vertical ? TFloatPoint{0, h} : TFloatPoint{w, 0});
    gradient->AddStop(0, style.Color1);
    if (fill == 2 || fill == 4) gradient->AddStop(0.5f, style.Color3);
    gradient->AddStop(1, style.Color2);
    gradient->BuildTable(1.0f);
    helper->Gradient = gradient.Get();
  } else {
    helper->Color = style.Color1;
  }
  helper->DrawPath(figure, false);
  // Cleared so that the stroke below is drawn in the plain border colour.
  helper->Gradient = nullptr;

  if (r != 0) {
    helper->Color = style.BorderColor;
    helper->StrokePath(figure, b, true);
  }
  TRef<TDirectBitmap> bitmap = helper->EndPaint();
  if (!bitmap) return nullptr;
  TImageFromBitmapFunc hook = ImageFromBitmapHook;
  // Detach gives up this function's reference, so the image function called next has to take the
  // bitmap over.
  TBitmap* raw = bitmap.Detach();
  return hook ? hook(raw, true, u"") : ImageFromBitmap(raw, true, u"");
}

void TButtonGenerator::GetMargins(std::int32_t& left, std::int32_t& top, std::int32_t& right,
                                  std::int32_t& bottom, std::int32_t state) {
  const TButtonStateStyle& style = Style(state);
  // Border plus corner: Width 0.05 and Radius 0.1 give 5 + 20 = 25, hence left and top 25, right
  // 1175 and bottom 375. Right and bottom are positions on the face, not thicknesses.
  const double margin =
      RoundHalfEven(ButtonFaceHeight * style.Width * 0.25 + ButtonFaceHeight * style.Radius * 0.5);
  left = top = static_cast<std::int32_t>(margin);
  right = ButtonFaceWidth - left;
  bottom = ButtonFaceHeight - top;
}

TRef<TImage> RenderCustomButtonKey(TKyvSlideHost* host, const std::u16string& key) {
  auto* generator = host ? dynamic_cast<TButtonGenerator*>(host->ButtonGenerator.Get()) : nullptr;
  if (!generator) return nullptr;
  std::int32_t state;
  std::u16string style;
  ParseCustomKey(key, state, style);
  // Keys of two styles may be drawn on two threads at once; the style must not change between
  // being set and being drawn.
  std::lock_guard<std::mutex> guard(generator->Lock);
  generator->SetStyle(style);
  return generator->RenderState(state);
}

}  // namespace kyv
