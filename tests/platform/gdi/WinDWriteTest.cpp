/*
 * Walks a DirectWrite font collection over the pinned test fonts, checks family names and
 * character coverage, then gets the face behind a GDI font selected into a device context. Hold
 * releases each interface at the end of its scope, also when a failed ASSERT leaves the test
 * early. Covers answers the coverage question for faces from both routes.
 */
#include "platform/gdi/WinDWrite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/WinFont.h"
#include "tests/support/TestSupport.h"

using namespace win;

namespace {

// Calls fill P through its address, so use a Hold for one result only: a second write would lose
// the first reference without releasing it.
template <class T>
struct Hold {
  T* P = nullptr;
  ~Hold() {
    if (P) P->Release();
  }
};

bool Covers(IDWriteFontFace* face, UINT32 c) {
  Hold<IDWriteFontFace1> f1;
  EXPECT_EQ(face->QueryInterface(IID_IDWriteFontFace1, reinterpret_cast<void**>(&f1.P)), S_OK);
  UINT32 count = 0;
  // With no room given, the call fails but reports how many ranges there are; the second call
  // fills an array of that size.
  EXPECT_EQ(f1.P->GetUnicodeRanges(0, nullptr, &count), E_NOT_SUFFICIENT_BUFFER);
  std::vector<DWRITE_UNICODE_RANGE> ranges(count);
  EXPECT_EQ(f1.P->GetUnicodeRanges(count, ranges.data(), &count), S_OK);
  for (const auto& r : ranges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

TEST(DWrite, CollectionFamiliesAndCoverage) {
  kyvtest::PinTestFonts();
  Hold<IDWriteFactory> factory;
  ASSERT_EQ(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IID_IDWriteFactory, &factory.P), S_OK);
  Hold<IDWriteFontCollection> collection;
  ASSERT_EQ(factory.P->GetSystemFontCollection(&collection.P, FALSE), S_OK);
  std::vector<std::u16string> names;
  for (UINT32 i = 0; i < collection.P->GetFontFamilyCount(); ++i) {
    Hold<IDWriteFontFamily> family;
    ASSERT_EQ(collection.P->GetFontFamily(i, &family.P), S_OK);
    ASSERT_GT(family.P->GetFontCount(), 0u);
    Hold<IDWriteFont> font;
    ASSERT_EQ(family.P->GetFont(0, &font.P), S_OK);
    Hold<IDWriteLocalizedStrings> strings;
    BOOL exists = FALSE;
    ASSERT_EQ(font.P->GetInformationalStrings(DWRITE_INFORMATIONAL_STRING_WIN32_FAMILY_NAMES,
                                              &strings.P, &exists),
              S_OK);
    ASSERT_TRUE(exists);
    UINT32 length = 0;
    ASSERT_EQ(strings.P->GetStringLength(0, &length), S_OK);
    // GetStringLength leaves out the terminator while GetString needs room for it, so one extra
    // unit is added and then trimmed.
    std::u16string name(length + 1, u'\0');
    ASSERT_EQ(strings.P->GetString(0, name.data(), length + 1), S_OK);
    name.resize(length);
    names.push_back(name);
    if (name == u"DejaVu Sans") {
      Hold<IDWriteFontFace> face;
      ASSERT_EQ(font.P->CreateFontFace(&face.P), S_OK);
      EXPECT_TRUE(Covers(face.P, 0x1F600));  // beyond the Basic Multilingual Plane
      EXPECT_FALSE(Covers(face.P, 0x4E16));
    }
  }
  for (const char16_t* n : {u"Liberation Sans", u"DejaVu Sans", u"WenQuanYi Zen Hei"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end());
  // The face of a GDI font selected into a DC.
  Hold<IDWriteGdiInterop> interop;
  ASSERT_EQ(factory.P->GetGdiInterop(&interop.P), S_OK);
  HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  LOGFONTW lf;
  lf.lfHeight = -16;
  std::memcpy(lf.lfFaceName, u"Malgun Gothic", sizeof(u"Malgun Gothic"));
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  Hold<IDWriteFontFace> face;
  ASSERT_EQ(interop.P->CreateFontFaceFromHdc(dc, &face.P), S_OK);
  // DejaVu Sans lacks this character, as checked above, so the Malgun Gothic request must have
  // reached a face with CJK coverage.
  EXPECT_TRUE(Covers(face.P, 0x4E16));
  // A font must not be deleted while a context still has it selected.
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
}

}  // namespace
