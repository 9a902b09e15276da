/*
 * Holds what the navigation bars share: picking a bar through the installed creator, bringing skin
 * images into 32-bit form, and parsing text values. Images come only through OnLoadBitmap, so the
 * owner of the bar decides where they are read from. The parsers keep no state and report bad
 * input by their result; ParseBounds takes fields that are already split and reads each with
 * TryParseInt32.
 */
#include "player/overlay/CustomNavBar.h"

#include <limits>

#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {

TNavBarCreator NavBarCreator;

// Answers nil when no creator is installed, so the caller has to check the result.
TRef<TCustomNavBar> CreateNavBar(std::u16string_view kind) {
  if (!NavBarCreator) return nullptr;
  return NavBarCreator(kind);
}

void TCustomNavBar::SetButtons(const std::int32_t* buttons, std::int32_t count) {
  Buttons.assign(buttons, buttons + (count > 0 ? count : 0));
}

void TCustomNavBar::Dispose() {
  Bitmap.Reset();
  ExitBitmap.Reset();
  FSkin.Reset();
  TRefObject::Dispose();
}

TRef<TSysBitmap> TCustomNavBar::LoadSkinBitmap(const std::u16string& fileName) {
  if (!OnLoadBitmap) return nullptr;
  TRef<TBitmap> loaded = OnLoadBitmap(this, fileName);
  if (!loaded || loaded->Width <= 0 || loaded->Height <= 0) return nullptr;
  // An image already in the wanted format is shared rather than copied.
  if (auto* sys = dynamic_cast<TSysBitmap*>(loaded.Get());
      sys && sys->PixelFormat == PixelFormatA8R8G8B8)
    return TRef<TSysBitmap>(sys);
  // Blending works on straight 32-bit pixels only.
  TRef<TSysBitmap> copy(
      CreateWrappedDirectBitmap(loaded->Width, loaded->Height, PixelFormatA8R8G8B8).Get());
  copy->CopyRect({0, 0, loaded->Width, loaded->Height}, loaded.Get(), {0, 0}, 0);
  return copy;
}

void TCustomNavBar::LogSkinError(std::u16string_view text) {
  if (TLog* log = GetLog()) log->Write(u"Navigation skin: " + std::u16string(text));
}

std::vector<std::u16string> SplitCommaList(std::u16string_view text) {
  std::vector<std::u16string> out;
  std::u16string part;
  bool quoted = false;
  auto flush = [&] {
    std::size_t a = part.find_first_not_of(u' ');
    std::size_t b = part.find_last_not_of(u' ');
    out.push_back(a == std::u16string::npos ? std::u16string() : part.substr(a, b - a + 1));
    part.clear();
  };
  // Blank text gives no field at all, while "a," gives two, the second one empty.
  if (text.find_first_not_of(u' ') == std::u16string_view::npos) return out;
  for (char16_t c : text) {
    // Quotes only switch the splitting off and on; they stay part of the field.
    if (c == u'"') quoted = !quoted;
    if (c == u',' && !quoted) {
      flush();
      continue;
    }
    part.push_back(c);
  }
  flush();
  return out;
}

bool TryParseInt32(std::u16string_view text, std::int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  std::size_t start = i;
  std::int64_t v = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    v = v * 10 + (text[i++] - u'0');
    // Stops long digit runs before the 64-bit value can overflow. One more than the maximum passes
    // here, because 2147483648 with a minus sign is still a valid result.
    if (v > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
  }
  if (i == start) return false;
  while (i < text.size() && text[i] == u' ') ++i;
  if (i != text.size()) return false;
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min())
    return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

namespace {
std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b) {
  std::int64_t s = std::int64_t{a} + b;
  if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(s);
}
}  // namespace

// Missing values count as 0 and extra ones are ignored. The fields 10, 20, 100, 50 become left 10,
// top 20, right 110, bottom 70.
TRect ParseBounds(const std::vector<std::u16string>& values) {
  std::int32_t v[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < 4 && i < values.size(); ++i)
    if (!TryParseInt32(values[i], v[i])) v[i] = 0;
  return {v[0], v[1], SaturatingAdd(v[0], v[2]), SaturatingAdd(v[1], v[3])};
}

}  // namespace kyv
