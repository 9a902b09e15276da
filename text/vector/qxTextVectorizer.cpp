/*
 * Keeps one process-wide factory pointer, through which vectorizers are made, and splits font keys
 * into family name and style bits.
 */
#include "text/vector/qxTextVectorizer.h"

#include <atomic>

namespace kyv {

namespace {

std::atomic<TVectorizerFactory>& Factory() {
  // Made on first use, so start-up code of other units can call in at any time.
  static std::atomic<TVectorizerFactory> factory{nullptr};
  return factory;
}

TRef<TVectorizer> NoVectorizer() {
  return nullptr;
}

}  // namespace

TRef<TVectorizer> CreateVectorizer() {
  // Loaded once, so the pointer tested is the one called even if another thread swaps it.
  TVectorizerFactory f = Factory().load();
  return f ? f() : nullptr;
}

void SetVectorizerFactory(TVectorizerFactory factory) {
  Factory().store(factory);
}

void ParseFontKey(const std::u16string& key, std::u16string& family, std::uint8_t& style) {
  std::size_t colon = key.find(u':');
  family = key.substr(0, colon);
  style = 0;
  if (colon == std::u16string::npos) return;
  std::size_t end = key.find(u':', colon + 1);
  std::u16string text = key.substr(colon + 1, end == std::u16string::npos ? end : end - colon - 1);
  static const char16_t* const names[] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  std::size_t pos = 0;
  for (int piece = 0; piece < 4 && pos <= text.size(); ++piece) {
    std::size_t comma = text.find(u',', pos);
    std::u16string part = text.substr(pos, comma == std::u16string::npos ? comma : comma - pos);
    std::size_t lead = part.find_first_not_of(u" \t");
    part = lead == std::u16string::npos ? u"" : part.substr(lead);
    // Bold is 1, Italic 2, Underline 4, StrikeOut 8: "Bold, Italic" gives 3. Case must match, and
    // unknown names add nothing.
    for (int bit = 0; bit < 4; ++bit)
      if (part == names[bit]) style |= static_cast<std::uint8_t>(1 << bit);
    if (comma == std::u16string::npos) break;
    pos = comma + 1;
  }
}

void TextVectorizerInitialization() {
  SetVectorizerFactory(NoVectorizer);
}

}  // namespace kyv
