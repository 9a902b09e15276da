// The simple case mappings of the Unicode Character Database (generated into
// WinCaseMapData.cpp).
#pragma once

#include <cstdint>

namespace win {

struct TCaseMapping {
  std::uint32_t From;
  std::uint32_t To;
};

// Characters whose simple upper- or lower-case mapping is another character, in code point
// order. A mapping never crosses the boundary of the Basic Multilingual Plane.
extern const TCaseMapping UpperCaseMappings[];
extern const int UpperCaseMappingsCount;
extern const TCaseMapping LowerCaseMappings[];
extern const int LowerCaseMappingsCount;

}  // namespace win
