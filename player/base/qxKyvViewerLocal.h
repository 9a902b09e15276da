// The player's interface texts in the language of the system, with English as the fallback,
// and the English names of the system's languages. Both set-ups run once at start, before
// anything asks for a text; afterwards the table is only read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kyv {

// The language name is a function here and a variable in the text-lookup unit; the function
// lives in this unit's own namespace.
namespace qxKyvViewerLocal {

// The English name of a Windows language: the sub-language's name where the table has one
// ("German (Austrian)"), else the primary language's ("German"), else def.
std::u16string LanguageNameOf(std::uint32_t primary, std::uint32_t sub, const std::u16string& def);
// The name of the system's default language, or def.
std::u16string LanguageName(const std::u16string& def);

}  // namespace qxKyvViewerLocal

class TTrans {
 public:
  // The text of Section:Key in the language's section, else in English; otherwise the key
  // itself for menu captions (section "MNU") and def for everything else. Keys compare
  // without regard to case.
  static std::u16string Translate(const std::u16string& section, const std::u16string& key,
                                  const std::u16string& def);
};

// The built-in table: UTF-8 with a byte-order mark, CR LF line ends, one section per language
// ("English" first), every key written as section, colon and key.
std::string_view ViewerTextTable();

// Start-up of the language name: the system's language into LanguageName, and the locale's
// decimal separator, date patterns and month and day names into the date formatter.
void LanguageNameInitialization();
// Loads the table for the current LanguageName (its part before " (") and installs TTrans as
// the translation hook. Running it again reloads for the name then current.
void qxKyvViewerLocalInitialization();
// Removes the hook (when it is still TTrans's) and frees the table.
void qxKyvViewerLocalFinalization();

}  // namespace kyv
