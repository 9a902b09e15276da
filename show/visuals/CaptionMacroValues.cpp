/*
 * Answers one caption macro at a time. Slide number and slide count come straight from the slide
 * and its host; everything else first needs a picture, found through a hook by number or as the
 * slide's main one. File name, width and height are answered from that look-up, and only the
 * remaining macros open the file and fill the caller's EXIF and IPTC readers. Whatever cannot be
 * found along the way ends as an empty text, except the two counters, which fall back to 0.
 */
#include "show/visuals/CaptionMacroValues.h"

#include <string>
#include <string_view>

#include "core/text/qxStringUtils.h"
#include "image/metadata/JpegExif.h"
#include "image/metadata/ZavkExifIPTC.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/text/Kyv_MacrosToTextParser.h"
#include "show/visuals/KyvSlide.h"

namespace kyv {

namespace {

// Widening char by char is enough here, since std::to_string of an integer yields only ASCII
// digits and a minus sign.
std::u16string DecimalText(std::int64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// IPTC application datasets of the plain (trimmed) suffixes.
struct TIptcText {
  std::u16string_view Suffix;
  std::uint8_t Dataset;
  // True takes the dataset as a list and answers through IPTCFirstValue; false reads one string
  // and trims it.
  bool Repeatable;
};
constexpr TIptcText IptcTexts[] = {
    {u".IPTC.DocumentTitle%>", 5, false},  {u".IPTC.SpecialInstructions%>", 40, false},
    {u".IPTC.AuthorByline%>", 80, true},   {u".IPTC.AuthorTitle%>", 85, true},
    {u".IPTC.City%>", 90, false},          {u".IPTC.Sublocation%>", 92, false},
    {u".IPTC.ProvinceState%>", 95, false}, {u".IPTC.Country%>", 101, false},
    {u".IPTC.OTR%>", 103, false},          {u".IPTC.Headline%>", 105, false},
    {u".IPTC.Credits%>", 110, false},      {u".IPTC.Source%>", 115, false},
    {u".IPTC.Copyright%>", 116, false},    {u".IPTC.CaptionDescription%>", 120, false},
    {u".IPTC.CaptionWriter%>", 122, true},
};

// Reads the file's metadata into both readers and answers the suffix's text.
std::u16string MetadataValue(TKyvSlideHost* host, const std::u16string& fileName, TExif& exif,
                             TIPTCData& iptc, const std::u16string& suffix) {
  if (!host || !host->Accessor) return {};
  TRef<TStream> stream = host->Accessor->OpenStream(fileName);
  // A missing file shows the accessor's placeholder picture; its macros show nothing.
  if (!stream) return {};
  exif.ReadFromStream(stream.Get());
  // The EXIF reader has moved the position, and the IPTC reader has to start at the head of the
  // file again.
  stream->SetPosition(0);
  iptc.LoadFromJPEG(stream.Get());
  if (suffix == u".Exif.Comment%>") return TrimBlanks(exif.Comment);
  if (suffix == u".Exif.Description%>") return TrimBlanks(exif.Description);
  for (const TIptcText& entry : IptcTexts)
    if (suffix == entry.Suffix)
      return entry.Repeatable ? IPTCFirstValue(iptc.GetRepeatableStrings(entry.Dataset))
                              : TrimBlanks(iptc.GetApplicationString(entry.Dataset));
  // Every suffix not matched above ends here, so an unknown one yields a date too: the original
  // date first, then the digitized one, then the plain one.
  if (!exif.DateTimeOriginal.empty()) return exif.DateTimeOriginal;
  if (!exif.DateTimeDigitized.empty()) return exif.DateTimeDigitized;
  return exif.DateTime;
}

}  // namespace

std::u16string CaptionMacroValue(TKyvObject* object, TExif& exif, TIPTCData& iptc,
                                 const std::u16string& macro, std::int32_t number) {
  TKyvSlideBase* slide = object ? object->GetSlide() : nullptr;
  if (macro == MacroSlideIndex) {
    auto* showSlide = dynamic_cast<TKyvSlide*>(slide);
    // Shown from 1, so index 0 gives "1"; an object without a show slide gives -1 + 1 = "0".
    return DecimalText(std::int64_t(showSlide ? showSlide->SlideIndex : -1) + 1);
  }
  if (macro == MacroSlidesCount)
    return DecimalText(slide && slide->Host ? slide->Host->SlideCount : 0);
  if (!slide) return {};

  std::u16string fileName;
  TRef<TImage> picture;
  TKyvObject* found = nullptr;
  // Zero and negative numbers mean the main picture. A numbered request never falls back to it:
  // with no hook or no match the value stays empty.
  if (number >= 1) {
    if (auto find = FindPictureByIndexHook.load(std::memory_order_acquire))
      found = find(slide, number, fileName, picture);
  } else if (auto find = FindMainPictureHook.load(std::memory_order_acquire)) {
    found = find(slide, fileName, picture);
  }
  if (!found) return {};
  if (macro == CaptionImageSuffixes[0]) return fileName;
  if (macro == u".Width%>") return picture ? DecimalText(picture->Params.Size.cx) : u"";
  if (macro == u".Height%>") return picture ? DecimalText(picture->Params.Size.cy) : u"";

  // Only still pictures have metadata (the picture look-up answers for them alone).
  const TPictureInfoFunc info = PictureInfoHook.load(std::memory_order_acquire);
  // Only the yes or no of the look-up counts; its outputs are dropped, and the file name found
  // above is used.
  std::int32_t index = NoImageIndex;
  std::u16string name;
  TRef<TImage> ignored;
  if (!info || !info(found, index, name, ignored)) return {};
  return MetadataValue(slide->GetHost(), fileName, exif, iptc, macro);
}

}  // namespace kyv
