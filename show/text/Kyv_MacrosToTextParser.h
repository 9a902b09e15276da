// Caption macros: a text object's lines may name facts about their slide ("<%SlideIndex%>",
// "<%SlidesCount%>") and about a picture on it ("<%MainImg" + optional picture number + a
// suffix such as ".FileName%>" or ".IPTC.City%>"). The parser finds them, case-insensitively,
// asks its callback for the raw values and splits file names and EXIF dates itself; the text
// object supplies the callback, which knows the slide and reads the picture files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/SysObj.h"

namespace kyv {

inline constexpr std::u16string_view MacroSlideIndex = u"<%SlideIndex%>";
inline constexpr std::u16string_view MacroSlidesCount = u"<%SlidesCount%>";
inline constexpr std::u16string_view MacroMainImg = u"<%MainImg";

// The picture suffixes; the order matters (a lower index wins on equal positions, and the
// index chooses how the value is split).
inline constexpr std::array<std::u16string_view, 27> CaptionImageSuffixes = {
    u".PathNameExt%>",
    u".FileNameExt%>",
    u".PathName%>",
    u".FileName%>",
    u".FolderPath%>",
    u".FolderName%>",
    u".Width%>",
    u".Height%>",
    u".Exif.Date%>",
    u".Exif.Time%>",
    u".Exif.Comment%>",
    u".Exif.Description%>",
    u".IPTC.DocumentTitle%>",
    u".IPTC.SpecialInstructions%>",
    u".IPTC.AuthorByline%>",
    u".IPTC.AuthorTitle%>",
    u".IPTC.City%>",
    u".IPTC.Sublocation%>",
    u".IPTC.ProvinceState%>",
    u".IPTC.Country%>",
    u".IPTC.OTR%>",
    u".IPTC.Headline%>",
    u".IPTC.Credits%>",
    u".IPTC.Source%>",
    u".IPTC.Copyright%>",
    u".IPTC.CaptionDescription%>",
    u".IPTC.CaptionWriter%>",
};

// Values inserted by one expansion stop growing the text past this many code units: a line
// full of metadata macros must not multiply a large comment without bound.
inline constexpr std::size_t MaxInsertedMacroText = std::size_t(1) << 20;

// macro is one of the constants above or a picture suffix; number is the picture number (1 for
// the slide macros, -1 when the macro gives none or an unreadable one).
using TMacroCallback = void (*)(void* data, const std::u16string& macro, std::int32_t number,
                                std::u16string& value);

class TMTParser : public TRefObject {
 public:
  TMacroCallback Callback = nullptr;
  void* CallbackData = nullptr;

  // Every macro replaced by its value; an empty result becomes one blank. The slide index, the
  // slide count and the picture macros are each replaced in one pass over the text, in this
  // order: a value is never scanned again by the pass that inserted it, so a value holding macro
  // text cannot make the expansion go on for ever. A "<%MainImg" without any known suffix after
  // it is removed. Without a callback: assertion.
  std::u16string Expand(const std::u16string& text) const;
};

}  // namespace kyv
