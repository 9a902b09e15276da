/*
 * Finds out which characters a font covers and which font families are installed, through
 * DirectWrite and, for coverage, also through GDI. Coverage is collected in TFontUnicodeChars, a
 * table of pages of 256 characters, made on demand. The DirectWrite functions hold their
 * interfaces in TDWrite objects, so every early return releases what was obtained. They report
 * failure as false and do not turn to GDI coverage themselves; LoadCoverageGDI is a separate call
 * that fills the same kind of table.
 */
#include "text/fonts/winDWTextUtils.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

#include "text/fonts/winFontUtils.h"

namespace kyv {

namespace winDWTextUtils {

bool TBitSet::Contains(std::uint8_t low) {
  // The upper three bits pick the 32-bit word, the lower five the bit: 0x41 is bit 1 of word 2.
  return (FBits[low >> 5] >> (low & 31)) & 1;
}

// Stands for a completely covered page in any number of tables at once, so it must not be written
// to; AddRange recognises it by its address.
TBitSet* SharedFullPage() {
  static TBitSet* page = new TFullBitSet;  // one reference, kept for the whole run
  return page;
}

}  // namespace winDWTextUtils

// Both ends are inclusive. The range is split by page: 0x1F0 to 0x305 sets 0xF0 to 0xFF in page 1,
// fills page 2 and sets 0x00 to 0x05 in page 3. A reversed range adds nothing.
void TFontUnicodeChars::AddRange(std::uint32_t first, std::uint32_t last) {
  if (last < first || first > 0x10FFFF) return;
  last = std::min<std::uint32_t>(last, 0x10FFFF);
  for (std::uint32_t page = first >> 8; page <= (last >> 8); ++page) {
    if (page >= FPages.size()) {
      // Doubles from at least 4 slots: page 9 in an empty table leads over 4 and 8 to 16.
      std::size_t size = std::max<std::size_t>(FPages.size(), 4);
      while (size <= page) size *= 2;
      FPages.resize(size);
    }
    // One past the highest page used, which can be less than the number of slots. Pages in between
    // may be null, so Contains tests for both.
    FPageCount = std::max<std::int32_t>(FPageCount, static_cast<std::int32_t>(page) + 1);
    std::uint32_t lo = page == (first >> 8) ? first & 0xFF : 0;
    std::uint32_t hi = page == (last >> 8) ? last & 0xFF : 0xFF;
    TRef<winDWTextUtils::TBitSet>& slot = FPages[page];
    if (slot.Get() == winDWTextUtils::SharedFullPage()) continue;
    if (!slot && lo == 0 && hi == 0xFF) {
      slot = TRef<winDWTextUtils::TBitSet>(winDWTextUtils::SharedFullPage());
      continue;
    }
    // A page that fills up piece by piece keeps its own bit set; only an empty slot takes the
    // shared one.
    if (!slot) slot = MakeRef<winDWTextUtils::TBitSet>();
    // b is wider than a byte because a uint8_t would wrap from 255 to 0 and never pass hi = 0xFF.
    for (std::uint32_t b = lo; b <= hi; ++b) slot->Set(static_cast<std::uint8_t>(b));
  }
}

bool TFontUnicodeChars::Contains(std::uint32_t codePoint) const {
  std::uint32_t page = codePoint >> 8;
  if (page >= static_cast<std::uint32_t>(FPageCount) || !FPages[page]) return false;
  return FPages[page]->Contains(static_cast<std::uint8_t>(codePoint & 0xFF));
}

namespace {

// Holds one reference of an interface and gives it back at the end of the scope.
template <class T>
class TDWrite {
 public:
  TDWrite() = default;
  ~TDWrite() {
    if (FPtr) FPtr->Release();
  }
  // A copy would release the same reference a second time.
  TDWrite(const TDWrite&) = delete;
  TDWrite& operator=(const TDWrite&) = delete;
  // For a call that stores an interface here. A pointer already held is not released first, so
  // fill each object once.
  T** Out() { return &FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  T* Get() const { return FPtr; }

 private:
  T* FPtr = nullptr;
};

bool Face1Of(win::IDWriteFontFace* face, TDWrite<win::IDWriteFontFace1>& face1) {
  return face && win::SUCCEEDED(face->QueryInterface(win::IID_IDWriteFontFace1,
                                                     reinterpret_cast<void**>(face1.Out())));
}

}  // namespace

bool IsDirectWriteFace1Available() {
  // 0 not known yet, 1 yes, 2 no; two threads computing it at once get the same answer.
  static std::atomic<int> known{0};
  if (int k = known.load(); k != 0) return k == 1;
  bool yes = false;
  TDWrite<win::IDWriteFactory> factory;
  TDWrite<win::IDWriteFontCollection> collection;
  TDWrite<win::IDWriteFontFamily> family;
  TDWrite<win::IDWriteFont> font;
  TDWrite<win::IDWriteFontFace> face;
  TDWrite<win::IDWriteFontFace1> face1;
  // The first font of the first family serves as the sample. Each step uses the interface obtained
  // by the one before, and && stops at the first failure.
  if (win::SUCCEEDED(win::DWriteCreateFactory(win::DWRITE_FACTORY_TYPE_SHARED,
                                              win::IID_IDWriteFactory, factory.Out())) &&
      win::SUCCEEDED(factory->GetSystemFontCollection(collection.Out(), win::FALSE)) &&
      collection->GetFontFamilyCount() > 0 &&
      win::SUCCEEDED(collection->GetFontFamily(0, family.Out())) && family->GetFontCount() > 0 &&
      win::SUCCEEDED(family->GetFont(0, font.Out())) &&
      win::SUCCEEDED(font->CreateFontFace(face.Out())))
    yes = Face1Of(face.Get(), face1);
  // A failed step is remembered as no for the rest of the run.
  known.store(yes ? 1 : 2);
  return yes;
}

bool GetFontUnicodeRangesDW(const TFontParams& font, TFontUnicodeChars& coverage) {
  TDWrite<win::IDWriteFactory> factory;
  TDWrite<win::IDWriteGdiInterop> interop;
  TDWrite<win::IDWriteFontFace> face;
  TDWrite<win::IDWriteFontFace1> face1;
  if (win::FAILED(win::DWriteCreateFactory(win::DWRITE_FACTORY_TYPE_SHARED, win::IID_IDWriteFactory,
                                           factory.Out())) ||
      win::FAILED(factory->GetGdiInterop(interop.Out())))
    return false;
  {
    TScreenFont screen(font);
    if (win::FAILED(interop->CreateFontFaceFromHdc(screen.DC(), face.Out()))) return false;
  }
  if (!Face1Of(face.Get(), face1)) return false;
  win::UINT32 count = 0;
  // With room for 0 ranges this call only delivers the count. It reports the buffer as too small,
  // so its result is not tested; that of the second call is.
  face1->GetUnicodeRanges(0, nullptr, &count);
  std::vector<win::DWRITE_UNICODE_RANGE> ranges(count);
  if (win::FAILED(face1->GetUnicodeRanges(count, ranges.data(), &count))) return false;
  for (const auto& r : ranges) coverage.AddRange(r.first, r.last);
  return true;
}

bool EnumFontFamiliesDW(TStringList& list) {
  TDWrite<win::IDWriteFactory> factory;
  TDWrite<win::IDWriteFontCollection> collection;
  if (win::FAILED(win::DWriteCreateFactory(win::DWRITE_FACTORY_TYPE_SHARED, win::IID_IDWriteFactory,
                                           factory.Out())) ||
      win::FAILED(factory->GetSystemFontCollection(collection.Out(), win::FALSE)))
    return false;
  std::vector<std::u16string> names;
  for (win::UINT32 f = 0; f < collection->GetFontFamilyCount(); ++f) {
    TDWrite<win::IDWriteFontFamily> family;
    if (win::FAILED(collection->GetFontFamily(f, family.Out()))) continue;
    // Asks every font for its name, since one DirectWrite family can hold fonts of several Win32
    // families.
    for (win::UINT32 k = 0; k < family->GetFontCount(); ++k) {
      TDWrite<win::IDWriteFont> font;
      TDWrite<win::IDWriteLocalizedStrings> strings;
      win::BOOL exists = win::FALSE;
      win::UINT32 length = 0;
      if (win::FAILED(family->GetFont(k, font.Out())) ||
          win::FAILED(font->GetInformationalStrings(
              win::DWRITE_INFORMATIONAL_STRING_WIN32_FAMILY_NAMES, strings.Out(), &exists)) ||
          !exists || !strings || strings->GetCount() == 0 ||
          win::FAILED(strings->GetStringLength(0, &length)))
        continue;
      // GetStringLength does not count the terminating null but GetString writes it, hence one
      // more here and the resize afterwards.
      std::u16string name(length + 1, u'\0');
      if (win::FAILED(strings->GetString(0, name.data(), length + 1))) continue;
      name.resize(length);
      while (!name.empty() && name.back() <= 0x20) name.pop_back();
      // Tested after trimming, so a name of blanks is dropped; 31 characters is the longest that
      // passes.
      if (!name.empty() && name.size() < 32) names.push_back(name);
    }
  }
  // unique removes equal neighbours only, so the names must be sorted first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto& n : names)
    if (list.IndexOf(n) < 0) list.Add(n);
  // True if a usable name was found, even when the list already had them all.
  return !names.empty();
}

bool LoadCoverageGDI(const TFontParams& font, TFontUnicodeChars& coverage) {
  TScreenFont screen(font);
  // Without a buffer the call returns the size needed in bytes, or 0 on failure.
  win::DWORD size = win::GetFontUnicodeRanges(screen.DC(), nullptr);
  if (size < sizeof(win::GLYPHSET)) return false;
  std::vector<std::uint8_t> buffer(size);
  auto* set = reinterpret_cast<win::GLYPHSET*>(buffer.data());
  if (win::GetFontUnicodeRanges(screen.DC(), set) != size) return false;
  for (win::DWORD i = 0; i < set->cRanges; ++i) {
    const win::WCRANGE& r = set->ranges[i];
    // The last character is low + count - 1: 0x20 with 95 glyphs ends at 0x7E. Without the test an
    // empty range at 0 would wrap to 0xFFFFFFFF and mark every character as covered.
    if (r.cGlyphs > 0) coverage.AddRange(r.wcLow, r.wcLow + r.cGlyphs - 1u);
  }
  return true;
}

// widths[i] belongs to glyphs[first + i]. A range outside the array throws, while a failing GDI
// call returns false.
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
