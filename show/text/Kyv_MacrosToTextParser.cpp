#include "show/text/Kyv_MacrosToTextParser.h"

#include <algorithm>

#include "core/base/kvExceptions.h"
#include "core/documents/qxJSONParser.h"
#include "core/os/kvFileUtils.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxStringUtils.h"

namespace kyv {

namespace {

// Lower case with one unit per unit, so that positions found in it hold in the original.
std::u16string LowerUnits(std::u16string_view text) {
  std::u16string lower = LowerCaseText(text);
  if (lower.size() == text.size()) return lower;
  lower.assign(text);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return lower;
}

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

// The name between the last two separators; empty with fewer than two.
std::u16string FolderName(const std::u16string& path) {
  const std::size_t last = path.find_last_of(u"/\\");
  if (last == std::u16string::npos || last == 0) return {};
  std::size_t before = last;
  while (before > 0 && !IsSeparator(path[before - 1])) --before;
  if (before == 0) return {};
  return path.substr(before, last - before);
}

// The value a suffix shows, made from the callback's answer.
std::u16string SplitValue(std::size_t index, const std::u16string& value) {
  switch (index) {
    case 1:
      return ExtractLastPathName(value);
    case 2:
      return ReplaceFileExt(value, u"");
    case 3:
      return ReplaceFileExt(ExtractLastPathName(value), u"");
    case 4:
      return ExtractParentPath(value, true);
    case 5:
      return FolderName(value);
    case 8: {
      const std::size_t blank = value.find(u' ');
      return blank == std::u16string::npos ? value : value.substr(0, blank);
    }
    case 9: {
      const std::size_t blank = value.find(u' ');
      return blank == std::u16string::npos ? std::u16string() : value.substr(blank + 1);
    }
    default:
      return value;
  }
}

class TExpansion {
 public:
  explicit TExpansion(const TMTParser& parser) : FParser(parser) {}

  std::u16string Ask(std::u16string_view macro, std::int32_t number) {
    std::u16string value;
    FParser.Callback(FParser.CallbackData, std::u16string(macro), number, value);
    return value;
  }

  // Appends an inserted value, cut where the expansion's budget ends.
  void Insert(std::u16string& out, const std::u16string& value) {
    const std::size_t take = std::min(value.size(), FBudget);
    out.append(value, 0, take);
    FBudget -= take;
  }

  std::u16string ReplaceSlideMacro(const std::u16string& text, std::u16string_view macro) {
    const std::u16string lower = LowerUnits(text);
    const std::u16string wanted = LowerUnits(macro);
    std::u16string out;
    std::size_t i = 0;
    for (std::size_t p; (p = lower.find(wanted, i)) != std::u16string::npos;
         i = p + wanted.size()) {
      out.append(text, i, p - i);
      Insert(out, Ask(macro, 1));
    }
    out.append(text, i);
    return out;
  }

  // The first suffix at or after from (lowest index on equal positions); every suffix starts
  // with ".", so only the dots are tried and the scan stops at the first match.
  bool FindSuffix(const std::u16string& lower, std::size_t from, std::size_t& pos,
                  std::size_t& index) {
    for (std::size_t p = lower.find(u'.', from); p != std::u16string::npos;
         p = lower.find(u'.', p + 1)) {
      const std::u16string_view rest = std::u16string_view(lower).substr(p);
      for (std::size_t i = 0; i < FLowerSuffixes.size(); ++i)
        if (rest.starts_with(FLowerSuffixes[i])) {
          pos = p;
          index = i;
          return true;
        }
    }
    return false;
  }

  std::u16string ReplacePictureMacros(const std::u16string& text) {
    for (std::size_t i = 0; i < CaptionImageSuffixes.size(); ++i)
      FLowerSuffixes[i] = LowerUnits(CaptionImageSuffixes[i]);
    const std::u16string lower = LowerUnits(text);
    const std::u16string wanted = LowerUnits(MacroMainImg);
    std::u16string out;
    // Once no suffix follows a macro, none follows the later ones: they are only removed.
    bool suffixesLeft = true;
    std::size_t i = 0;
    for (std::size_t a; (a = lower.find(wanted, i)) != std::u16string::npos;) {
      out.append(text, i, a - i);
      i = a + wanted.size();
      std::size_t pos = 0, index = 0;
      if (!suffixesLeft || !FindSuffix(lower, i, pos, index)) {
        suffixesLeft = false;
        continue;
      }
      const std::int32_t number = StrToIntOr(std::u16string_view(text).substr(i, pos - i), -1);
      const std::u16string_view suffix = CaptionImageSuffixes[index];
      const std::u16string raw =
          Ask(index >= 1 && index <= 5 ? CaptionImageSuffixes[0] : suffix, number);
      Insert(out, SplitValue(index, raw));
      i = pos + suffix.size();
    }
    out.append(text, i);
    return out;
  }

 private:
  const TMTParser& FParser;
  std::size_t FBudget = MaxInsertedMacroText;
  std::array<std::u16string, CaptionImageSuffixes.size()> FLowerSuffixes;
};

}  // namespace

std::u16string TMTParser::Expand(const std::u16string& text) const {
  KYV_ASSERT(Callback != nullptr, "Kyv_MacrosToTextParser: no macro callback");
  TExpansion expansion(*this);
  std::u16string result = expansion.ReplaceSlideMacro(text, MacroSlideIndex);
  result = expansion.ReplaceSlideMacro(result, MacroSlidesCount);
  result = expansion.ReplacePictureMacros(result);
  if (result.empty()) result = u" ";
  return result;
}

}  // namespace kyv
