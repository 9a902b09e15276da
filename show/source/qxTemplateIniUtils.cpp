/*
 * Answers three kinds of look-up: property keys from constant tables, style values from a
 * library's two documents, and values from a list of key:value fields. The two text look-ups clear
 * their result before searching, so a miss leaves it empty instead of keeping the caller's old
 * text.
 */
#include "show/source/qxTemplateIniUtils.h"

#include "core/documents/qxIni.h"
#include "core/text/qxByteStringLists.h"
#include "core/text/qxCaseFolding.h"

namespace kyv {

namespace {

constexpr std::u16string_view PanKeys[] = {u"Position"};
constexpr std::u16string_view ZoomKeys[] = {u"ScaleX", u"ScaleY"};
constexpr std::u16string_view RotateKeys[] = {u"Angle"};
constexpr std::u16string_view OpacityKeys[] = {u"Opacity"};
constexpr std::u16string_view TextKeys[] = {u"Text"};
constexpr std::u16string_view FontKeys[] = {u"TextColor", u"TextColorHover", u"TextColorClick",
                                            u"FontName",  u"FontStyle",      u"TextAlign"};
constexpr std::u16string_view ShadowKeys[] = {
    u"ShadowEnable",   u"ShadowColor", u"ShadowOpacity",    u"ShadowAngle",
    u"ShadowDistance", u"ShadowSize",  u"ShadowSpreadIndex"};
constexpr std::u16string_view ImageKeys[] = {u"ImageName"};
constexpr std::u16string_view MainImageKeys[] = {u"Picture"};

// Indexed by TPropertyTypes, so the order must follow the enumeration. ptAutoKey has no keys, and
// ptAutoImage and ptOpenImage share one group.
constexpr std::span<const std::u16string_view> PropertyGroups[PropertyTypeCount] = {
    PanKeys,    ZoomKeys, RotateKeys, OpacityKeys, TextKeys,      FontKeys,
    ShadowKeys, {},       ImageKeys,  ImageKeys,   MainImageKeys,
};

}  // namespace

std::span<const std::u16string_view> PropertyGroupKeys(TPropertyTypes type) {
  if (type < 0 || type >= PropertyTypeCount) return {};
  return PropertyGroups[type];
}

void TStyleLibrary::Dispose() {
  for (TRef<TIniFile>& document : Documents) document.Reset();
  TRefObject::Dispose();
}

void ReadStyleValue(const TStyleLibrary* library, std::u16string& text, std::u16string_view section,
                    std::u16string_view styleName, std::int32_t what) {
  text.clear();
  if (!library) return;
  // A missing document, section or style moves the search on to the other document, but a style
  // that is found ends it even when the requested value is empty.
  for (std::int32_t d = 1; d >= 0; --d) {
    const TIniFile* document = library->Documents[d].Get();
    const TIniSection* styles = document ? document->FindSection(section) : nullptr;
    if (!styles) continue;
    const TIniObject* style = styles->FindObject(styleName);
    if (!style) continue;
    text = TIniList::ReadString(style, what == StyleValueName ? u"name" : u"data", u"");
    return;
  }
}

void LookupKeyValue(std::u16string& value, const TCommaList& pairs, std::u16string_view key) {
  value.clear();
  const std::u16string wanted(key);
  for (std::int32_t n = 0; n < pairs.Count(); ++n) {
    TCommaList parts;
    // For the key "color" the field "Color:red:dark" gives "red". The first matching field wins,
    // even with an empty value.
    parts.SetText(pairs.GetByteStr(n), ':');
    if (SameTextFolded(parts.GetString(0), wanted)) {
      value = parts.GetString(1);
      return;
    }
  }
}

}  // namespace kyv
