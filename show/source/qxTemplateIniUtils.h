// Small look-ups of the show document: the object keys that belong to each kind of property a
// slide template carries, named styles from a style library, and values in key:value lists.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

class TCommaList;
class TIniFile;

enum TPropertyTypes : std::int32_t {
  ptPan,
  ptZoom,
  ptRotate,
  ptOpacity,
  ptText,
  ptFont,
  ptShadow,
  ptAutoKey,
  ptAutoImage,
  ptOpenImage,
  ptAutoMainImage,
};
inline constexpr std::int32_t PropertyTypeCount = ptAutoMainImage + 1;

enum TTemplateKeyType : std::int32_t {
  ktKeyPoint,
  ktShadow,
  ktFont,
  ktText,
  ktImage,
  ktAutoKey,
};

// The object keys of a property type; empty for a value outside the enumeration.
std::span<const std::u16string_view> PropertyGroupKeys(TPropertyTypes type);

// Styles kept in two documents; the second is searched before the first. A style is an object
// named by the style inside a section named by its kind, with the keys "name" and "data".
class TStyleLibrary : public TRefObject {
 public:
  TRef<TIniFile> Documents[2];

 protected:
  void Dispose() override;
};

enum : std::int32_t { StyleValueName = 0, StyleValueData = 1 };

// The "name" (what 0) or "data" (what 1) of the style; empty when the library, the section or
// the style is missing (the player installs no library, so it always answers empty).
void ReadStyleValue(const TStyleLibrary* library, std::u16string& text, std::u16string_view section,
                    std::u16string_view styleName, std::int32_t what);

// The value of the first field of pairs whose key (the text before the first ':') equals key
// without regard to case: the text between the first and the second ':'. Empty when none.
void LookupKeyValue(std::u16string& value, const TCommaList& pairs, std::u16string_view key);

}  // namespace kyv
