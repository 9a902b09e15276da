// Which characters a font covers, kept per font and style as pages of 256 bits, and the
// platform queries behind it: the system's coverage interface when it offers one, the GDI
// coverage call otherwise; and the glyph-index ABC widths that the text elements and the
// vectorizer read.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/TRef.h"
#include "core/containers/qxStrings.h"
#include "core/values/qxColorTypes.h"
#include "platform/gdi/WinDWrite.h"
#include "platform/gdi/WinFont.h"

namespace kyv {

namespace winDWTextUtils {

// One coverage page: bit n stands for the page's base + n.
class TBitSet : public TRefObject {
 public:
  virtual bool Contains(std::uint8_t low);
  void Set(std::uint8_t low) { FBits[low >> 5] |= 1u << (low & 31); }

 private:
  std::uint32_t FBits[8] = {};
};

// A page covered completely; one shared instance.
class TFullBitSet : public TBitSet {
 public:
  bool Contains(std::uint8_t) override { return true; }
};

TBitSet* SharedFullPage();

}  // namespace winDWTextUtils

class TFontUnicodeChars : public TRefObject {
 public:
  // Marks first..last (inclusive).
  void AddRange(std::uint32_t first, std::uint32_t last);
  bool Contains(std::uint32_t codePoint) const;
  std::int32_t PageCount() const { return FPageCount; }
  winDWTextUtils::TBitSet* Page(std::int32_t index) const {
    return index >= 0 && index < FPageCount ? FPages[index].Get() : nullptr;
  }

 private:
  std::vector<TRef<winDWTextUtils::TBitSet>> FPages;
  std::int32_t FPageCount = 0;
};

// Whether the system's font faces tell their Unicode ranges (computed once).
bool IsDirectWriteFace1Available();
// The ranges of the face of the font, through the face of its GDI font; false when unread.
bool GetFontUnicodeRangesDW(const TFontParams& font, TFontUnicodeChars& coverage);
// The Win32 family names of the system's font collection, shorter than 32 characters, sorted
// and without repeats, added to the list; true when at least one was found.
bool EnumFontFamiliesDW(TStringList& list);

// The GDI coverage loader: the ranges of the font selected on the screen.
bool LoadCoverageGDI(const TFontParams& font, TFontUnicodeChars& coverage);
// ABC widths of count glyph indices from position first of the array; false when the call
// fails. A first position beyond the array or a negative count is a range error.
bool GetGlyphABCWidths(win::HDC dc, const std::vector<win::WORD>& glyphs, std::int32_t first,
                       std::int32_t count, std::vector<win::ABC>& widths);

}  // namespace kyv
