// Normalising the file names of shows, style sheets, settings and command lines: forward
// slashes, paths relative to the program's folder and path macros in percent signs
// (%TEMP%, %APPPATH%, macros defined at run time, environment variables).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyv {

// One user path macro; Name is always "%" + name + "%".
struct TEnvItem {
  std::u16string Name;
  std::u16string Value;
};

// The user macros: written during start-up only, read afterwards.
struct TPathMacroTable {
  std::vector<TEnvItem> Items;  // grows to twice the count, at least 8 entries
  std::int32_t Count = 0;
};
TPathMacroTable& PathMacros();

// True when the path is a root alone (drive or UNC server and share), maybe with one backslash.
bool IsRootOnlyPath(const std::u16string& path);
// For a non-empty path: adds a backslash when asked and missing, removes one when not asked.
void SetTrailingBackslash(std::u16string& path, bool add);
// When oldChar occurs: the copy with every one replaced and true; else false (copy untouched).
bool ReplaceCharCopy(std::u16string& copy, const std::u16string& text, char16_t newChar,
                     char16_t oldChar);
void ReplaceCharByBackslash(std::u16string& text, char16_t c);
void SlashesToBackslashes(std::u16string& text);
// "/" when the path starts with one, else the backslash.
char16_t PathSeparatorOf(const std::u16string& path);
// The path resolved against the base folder: leading "..\" groups take folders off the base.
std::u16string ExpandRelativePath(const std::u16string& baseFolder, const std::u16string& path,
                                  char16_t separator);
std::u16string ExpandRelativeToAppDir(const std::u16string& path, char16_t separator);

// Finds the next macro from the 1-based position (moved past it); scan looks for the first "%"
// from there, otherwise only a macro at position 1 counts. The name keeps its percent signs and
// is case-folded when asked.
bool FindPathMacro(const std::u16string& text, std::int32_t& position, std::u16string& name,
                   bool fold, bool scan);
// Replaces every macro (only one at the very start with startOnly) by its value; values are not
// scanned again and macros without a value stay. True when one was replaced.
bool ExpandPathMacros(std::u16string& text, bool startOnly);
// Built-in macros first, then user macros, then environment variables; empty when unknown.
std::u16string GetPathMacroValue(const std::u16string& name, bool withDelimiter);
// Defines or redefines a user macro; with expand the value becomes ExpandPath of it and must be
// an existing folder. False when refused.
bool SetPathMacro(const std::u16string& name, const std::u16string& value, bool expand);
// Unit start-up: defines %LIBPATH% (StartCoreUnits runs it).
void qxFileUtilsInitialization();
bool GetUserPathMacro(const std::u16string& name, std::u16string& value);
std::int32_t PathMacroIndex(const std::u16string& name, bool add);

// Slashes to backslashes, every macro expanded, then relative to the program's folder.
void NormalizePath(std::u16string& path);
std::u16string ExpandPath(const std::u16string& path);

}  // namespace kyv
