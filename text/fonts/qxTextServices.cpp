/*
 * Keeps the process-wide font services behind a lock and supplies the default measuring methods.
 * These build on one another: spans come from prefix widths, those from GetTextWidth, and that
 * from the subclass's GetTextWidthEx, so overriding one also changes the results above it.
 */
#include "text/fonts/qxTextServices.h"

#include <algorithm>
#include <mutex>

#include "image/store/qxImage.h"

namespace kyv {

namespace {

struct ServicesSlot {
  std::mutex Lock;
  TRef<TFontUtils> Services;
};

ServicesSlot& Slot() {
  static ServicesSlot* slot = new ServicesSlot;  // lives as long as the process
  return *slot;
}

}  // namespace

void TFontUtils::GetDefaultFontParams(TFontParams& font) {
  MakeFontParams(font, u"Arial", 9, 0, TFColor{0, 0, 0}, TFColor{255, 255, 255}, true);
}

std::int32_t TFontUtils::GetTextWidth(const TFontParams& font, const std::u16string& text,
                                      std::int32_t start, std::int32_t count) {
  std::int32_t left = 0, right = 0;
  return GetTextWidthEx(font, text, start, count, left, right);
}

void TFontUtils::GetPrefixWidths(const TFontParams& font, const std::u16string& text,
                                 std::int32_t start, std::int32_t count,
                                 std::vector<std::int32_t>& widths) {
  // A negative count gives an empty vector, and the loop then does not run.
  widths.assign(static_cast<std::size_t>(std::max(count, 0)), 0);
  for (std::int32_t i = 0; i < count; ++i) widths[i] = GetTextWidth(font, text, start, i + 1);
}

void TFontUtils::GetCharSpans(const TFontParams& font, const std::u16string& text,
                              std::int32_t start, std::int32_t count,
                              std::vector<TCharSpan>& spans) {
  std::vector<std::int32_t> widths;
  GetPrefixWidths(font, text, start, count, widths);
  spans.assign(widths.size(), TCharSpan());
  for (std::size_t i = 0; i < widths.size(); ++i)
    spans[i] = TCharSpan{i > 0 ? widths[i - 1] : 0, widths[i]};
}

TFontUtils* GetFontUtils() {
  std::lock_guard guard(Slot().Lock);
  // The lock covers the read alone. The pointer carries no reference, so it is good while the
  // services stay installed.
  return Slot().Services.Get();
}

void SetFontUtils(TRef<TFontUtils> services) {
  // Declared outside the locked block, so the old services are released after the unlock; a
  // destructor that calls GetFontUtils then cannot deadlock.
  TRef<TFontUtils> old;
  {
    std::lock_guard guard(Slot().Lock);
    old = std::exchange(Slot().Services, std::move(services));
  }
}

}  // namespace kyv
