#include "text/fonts/winDWTextUtils.h"

#include <algorithm>
#include <stdexcept>

#include "text/fonts/winFontUtils.h"

namespace kyv {

namespace winDWTextUtils {

bool TBitSet::Contains(std::uint8_t low) {
  return (FBits[low >> 5] >> (low & 31)) & 1;
}

TBitSet* SharedFullPage() {
  static TBitSet* page = new TFullBitSet;  // one reference, kept for the whole run
  return page;
}

}  // namespace winDWTextUtils

void TFontUnicodeChars::AddRange(std::uint32_t first, std::uint32_t last) {
  if (last < first || first > 0x10FFFF) return;
  last = std::min<std::uint32_t>(last, 0x10FFFF);
  for (std::uint32_t page = first >> 8; page <= (last >> 8); ++page) {
    if (page >= FPages.size()) {
      std::size_t size = std::max<std::size_t>(FPages.size(), 4);
      while (size <= page) size *= 2;
      FPages.resize(size);
    }
    FPageCount = std::max<std::int32_t>(FPageCount, static_cast<std::int32_t>(page) + 1);
    std::uint32_t lo = page == (first >> 8) ? first & 0xFF : 0;
    std::uint32_t hi = page == (last >> 8) ? last & 0xFF : 0xFF;
    TRef<winDWTextUtils::TBitSet>& slot = FPages[page];
    if (slot.Get() == winDWTextUtils::SharedFullPage()) continue;
    if (!slot && lo == 0 && hi == 0xFF) {
      slot = TRef<winDWTextUtils::TBitSet>(winDWTextUtils::SharedFullPage());
      continue;
    }
    if (!slot) slot = MakeRef<winDWTextUtils::TBitSet>();
    for (std::uint32_t b = lo; b <= hi; ++b) slot->Set(static_cast<std::uint8_t>(b));
  }
}

bool TFontUnicodeChars::Contains(std::uint32_t codePoint) const {
  std::uint32_t page = codePoint >> 8;
  if (page >= static_cast<std::uint32_t>(FPageCount) || !FPages[page]) return false;
  return FPages[page]->Contains(static_cast<std::uint8_t>(codePoint & 0xFF));
}

bool IsDirectWriteFace1Available() {
  return false;
}

bool GetFontUnicodeRangesDW(const TFontParams&, TFontUnicodeChars&) {
  return false;
}

bool EnumFontFamiliesDW(TStringList&) {
  return false;
}

bool LoadCoverageGDI(const TFontParams& font, TFontUnicodeChars& coverage) {
  TScreenFont screen(font);
  win::DWORD size = win::GetFontUnicodeRanges(screen.DC(), nullptr);
  if (size < sizeof(win::GLYPHSET)) return false;
  std::vector<std::uint8_t> buffer(size);
  auto* set = reinterpret_cast<win::GLYPHSET*>(buffer.data());
  if (win::GetFontUnicodeRanges(screen.DC(), set) != size) return false;
  for (win::DWORD i = 0; i < set->cRanges; ++i) {
    const win::WCRANGE& r = set->ranges[i];
    if (r.cGlyphs > 0) coverage.AddRange(r.wcLow, r.wcLow + r.cGlyphs - 1u);
  }
  return true;
}

bool GetGlyphABCWidths(win::HDC dc, const std::vector<win::WORD>& glyphs, std::int32_t first,
                       std::int32_t count, std::vector<win::ABC>& widths) {
  if (count < 0 || first < 0 || static_cast<std::size_t>(first) + count > glyphs.size())
    throw std::out_of_range("GetGlyphABCWidths: range outside the glyph array");
  widths.assign(static_cast<std::size_t>(count), win::ABC());
  if (count == 0) return true;
  return win::GetCharABCWidthsI(dc, 0, static_cast<win::UINT>(count), glyphs.data() + first,
                                widths.data()) != 0;
}

}  // namespace kyv
