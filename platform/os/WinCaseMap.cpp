// CharUpperBuffW and CharLowerBuffW over the Unicode simple case mappings.
#include <array>
#include <memory>

#include "platform/os/WinCaseMapData.h"
#include "platform/os/WinNls.h"

namespace win {

namespace {

// Mapped values by block of 256 code points; blocks without any mapping have no page.
class CaseTable {
 public:
  // A page starts as the identity, so a code point that shares a block with mapped ones but has no
  // entry of its own maps to itself. For example 0x61 falls in block 0, slot 0x61, and the
  // upper-case table stores 0x41 there. Every From must lie below 0x110000, the end of the page
  // array.
  CaseTable(const TCaseMapping* mappings, int count) {
    for (int i = 0; i < count; ++i) {
      const std::uint32_t block = mappings[i].From >> 8;
      if (!FPages[block]) {
        FPages[block] = std::make_unique<std::uint32_t[]>(256);
        for (std::uint32_t k = 0; k < 256; ++k) FPages[block][k] = (block << 8) + k;
      }
      FPages[block][mappings[i].From & 255] = mappings[i].To;
    }
  }
  std::uint32_t Map(std::uint32_t c) const {
    if (c >= 0x110000) return c;
    const auto& page = FPages[c >> 8];
    return page ? page[c & 255] : c;
  }

 private:
  std::array<std::unique_ptr<std::uint32_t[]>, 0x1100> FPages;
};

// Built on the first call and only read afterwards; the language makes the initialisation of a
// local static thread-safe.
const CaseTable& UpperTable() {
  static const CaseTable table(UpperCaseMappings, UpperCaseMappingsCount);
  return table;
}

const CaseTable& LowerTable() {
  static const CaseTable table(LowerCaseMappings, LowerCaseMappingsCount);
  return table;
}

DWORD MapBuffer(const CaseTable& table, char16_t* s, DWORD len) {
  if (!s) return 0;
  for (DWORD i = 0; i < len; ++i) {
    const char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Worked example: D801 DC28 gives 0x10000 + 0x400 + 0x28 = 0x10428, whose upper case 0x10400
      // is written back as D801 DC00. The result must stay above 0xFFFF, or the subtraction of
      // 0x10000 below would wrap.
      const std::uint32_t c = table.Map(0x10000 + ((u - 0xD800u) << 10) + (s[i + 1] - 0xDC00u));
      s[i] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      s[i + 1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      ++i;
    } else {
      s[i] = static_cast<char16_t>(table.Map(u));
    }
  }
  return len;
}

}  // namespace

std::uint32_t UpperCaseCodePoint(std::uint32_t c) {
  return UpperTable().Map(c);
}

std::uint32_t LowerCaseCodePoint(std::uint32_t c) {
  return LowerTable().Map(c);
}

DWORD CharUpperBuffW(char16_t* lpsz, DWORD cchLength) {
  return MapBuffer(UpperTable(), lpsz, cchLength);
}

DWORD CharLowerBuffW(char16_t* lpsz, DWORD cchLength) {
  return MapBuffer(LowerTable(), lpsz, cchLength);
}

}  // namespace win
