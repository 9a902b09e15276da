/*
 * Turns a path as written by a user into a full Windows path. NormalizePath drives the work: it
 * converts slashes, lets ExpandPathMacros replace the names that FindPathMacro locates, and
 * resolves what is left against the program's folder. Values come from GetPathMacroValue, which
 * consults the built-in table, the shared user table and the environment. SetPathMacro fills the
 * user table and may itself expand its value through the same steps.
 */
#include "core/os/qxFileUtils.h"

#include <algorithm>

#include "core/os/kvFileUtils.h"
#include "core/os/kvFileUtilsEx.h"
#include "core/text/qxCaseFolding.h"

namespace kyv {

namespace {

struct TBuiltinMacro {
  const char16_t* Name;
  std::u16string (*Value)();
};

// The values are functions, so a folder is looked up when its macro is used. GetPathMacroValue
// searches this table first, so a user macro with one of these names is not reached there.
const TBuiltinMacro BuiltinMacros[] = {
    {u"%TEMP%", [] { return GetTempFolder(false); }},
    {u"%TARGETOS%", []() -> std::u16string { return u"Win64"; }},
    {u"%APPNAME%", [] { return ReplaceFileExt(FileNamePart(ExePath()), u""); }},
    {u"%APPPATH%", [] { return FileFolderPart(ExePath(), false); }},
    {u"%EXENAME%", [] { return ExePath(); }},
    {u"%APPDATA%", [] { return GetShellFolder(2, false); }},
    {u"%LOCALAPPDATA%", [] { return GetShellFolder(1, false); }},
    {u"%PROGRAMDATA%", [] { return GetShellFolder(0, false); }},
    {u"%SYSTEMROOT%", [] { return GetWindowsFolder(false); }},
};

// DIR becomes %DIR%, while an empty name and a single percent sign both become %%.
std::u16string EnclosedName(const std::u16string& name) {
  std::u16string n = name;
  if (n.empty() || n.front() != u'%') n.insert(n.begin(), u'%');
  if (n.size() < 2 || n.back() != u'%') n.push_back(u'%');
  return n;
}

}  // namespace

void qxFileUtilsInitialization() {
  // %LIBPATH% exists only where %QXROOT% names a folder.
  SetPathMacro(u"%LIBPATH%", u"%QXROOT%\\KyvX\\Common", true);
}

TPathMacroTable& PathMacros() {
  static TPathMacroTable table;
  return table;
}

bool IsRootOnlyPath(const std::u16string& path) {
  std::size_t root = static_cast<std::size_t>(PathRootLength(path));
  if (root == 0) return false;
  return path.size() == root || (path.size() == root + 1 && path[root] == u'\\');
}

void SetTrailingBackslash(std::u16string& path, bool add) {
  SetTrailingBackslashEx(path, add);
}

bool ReplaceCharCopy(std::u16string& copy, const std::u16string& text, char16_t newChar,
                     char16_t oldChar) {
  if (text.find(oldChar) == std::u16string::npos) return false;
  copy = text;
  std::replace(copy.begin(), copy.end(), oldChar, newChar);
  return true;
}

void ReplaceCharByBackslash(std::u16string& text, char16_t c) {
  std::replace(text.begin(), text.end(), c, u'\\');
}

void SlashesToBackslashes(std::u16string& text) {
  ReplaceCharByBackslash(text, u'/');
}

char16_t PathSeparatorOf(const std::u16string& path) {
  return !path.empty() && path[0] == u'/' ? u'/' : u'\\';
}

std::u16string ExpandRelativePath(const std::u16string& baseFolder, const std::u16string& path,
                                  char16_t separator) {
  if (separator != u'\\') {
    std::u16string base, rel;
    bool inBase = ReplaceCharCopy(base, baseFolder, u'\\', separator);
    bool inPath = ReplaceCharCopy(rel, path, u'\\', separator);
    // The recursive call passes a backslash, so it goes one level deep, and the result keeps
    // backslashes whatever separator was given.
    if (inBase || inPath)
      return ExpandRelativePath(inBase ? base : baseFolder, inPath ? rel : path, u'\\');
  }
  if (!PathRoot(path).empty()) return path;

  // Leading "..\" groups, then one backslash (a path from "\" counts from the base too).
  std::size_t pos = 0, groups = 0;
  const std::size_t last = path.empty() ? 0 : path.size() - 1;
  while (pos < last && path.compare(pos, 3, u"..\\") == 0) {
    pos += 3;
    ++groups;
  }
  if (pos < last && path[pos] == u'\\') ++pos;
  std::u16string rest = path.substr(std::min(pos, path.size()));

  std::u16string base = baseFolder;
  if (groups > 0) {
    if (!base.empty() && base.back() == u'\\') base.pop_back();
    std::size_t cut = base.size();
    for (std::size_t k = 0; k < groups; ++k) {
      // Keeps cut - 1 from wrapping around once the base is used up.
      if (cut == 0) break;
      std::size_t slash = base.rfind(u'\\', cut - 1);
      if (slash == std::u16string::npos) return rest;  // more groups than folders
      cut = slash;
    }
    base.resize(cut);
  }
  if (rest.empty()) {
    if (!base.empty() && base.back() == u'\\') base.pop_back();
    return base;
  }
  return JoinPath(base, rest);
}

std::u16string ExpandRelativeToAppDir(const std::u16string& path, char16_t separator) {
  return ExpandRelativePath(AppFolder(), path, separator);
}

bool FindPathMacro(const std::u16string& text, std::int32_t& position, std::u16string& name,
                   bool fold, bool scan) {
  const std::int32_t len = static_cast<std::int32_t>(text.size());
  std::int32_t start = position < 2 ? 1 : position;
  // The search stops before the last character, because a percent sign there has no room for a
  // closing one.
  if (scan) {
    while (start <= len - 1 && text[static_cast<std::size_t>(start - 1)] != u'%') ++start;
    if (start > len - 1) {
      position = len + 1;
      return false;
    }
  } else if (start > 1 || text.empty() || text[0] != u'%') {
    return false;
  }
  std::size_t close = text.find(u'%', static_cast<std::size_t>(start));
  if (close == std::u16string::npos) {
    position = len + 1;
    return false;
  }
  // In a%X%b start is 2 and close is 3, so three characters from index 1 give %X%, and position
  // becomes 5, the b.
  name =
      text.substr(static_cast<std::size_t>(start - 1), close - static_cast<std::size_t>(start) + 2);
  if (fold) name = FoldCase(name);
  position = static_cast<std::int32_t>(close) + 2;
  return true;
}

bool ExpandPathMacros(std::u16string& text, bool startOnly) {
  bool replaced = false;
  std::int32_t position = 1;
  std::u16string name;
  while (FindPathMacro(text, position, name, false, !startOnly)) {
    std::u16string value = GetPathMacroValue(name, false);
    // The position already lies behind the unknown macro, so the loop moves on, and its closing
    // sign does not open another macro.
    if (value.empty()) continue;
    // For %TEMP%\a position is 7 and the name has 6 characters, so at is 0. Continuing behind the
    // inserted value also prevents an endless loop when a value contains its own macro.
    std::size_t at = static_cast<std::size_t>(position - 1) - name.size();
    text.replace(at, name.size(), value);
    position = static_cast<std::int32_t>(at + value.size()) + 1;
    replaced = true;
  }
  return replaced;
}

std::u16string GetPathMacroValue(const std::u16string& name, bool withDelimiter) {
  if (name.empty() || name == u"%") return std::u16string();
  std::u16string macro = name;
  if (macro.front() != u'%' && macro.back() != u'%') macro = u"%" + macro + u"%";
  std::u16string value;
  bool found = false;
  for (const TBuiltinMacro& m : BuiltinMacros) {
    if (SameTextFolded(macro, m.Name)) {
      value = m.Value();
      found = true;
      break;
    }
  }
  // A user macro with an empty value still counts as found, so the environment is not asked for
  // it.
  if (!found) found = GetUserPathMacro(macro, value);
  if (!found && macro.size() >= 2) value = GetEnvVarValue(macro.substr(1, macro.size() - 2));
  SetTrailingBackslash(value, withDelimiter);
  return value;
}

std::int32_t PathMacroIndex(const std::u16string& name, bool add) {
  std::u16string n = EnclosedName(name);
  TPathMacroTable& t = PathMacros();
  for (std::int32_t i = 0; i < t.Count; ++i)
    if (SameTextFolded(t.Items[static_cast<std::size_t>(i)].Name, n)) return i;
  if (!add) return -1;
  // Items.size() is the capacity and Count the number in use, so the slots from Count on are
  // blank. Capacity goes from 0 to 8, then 16.
  if (t.Count >= static_cast<std::int32_t>(t.Items.size()))
    t.Items.resize(static_cast<std::size_t>(std::max(t.Count * 2, 8)));
  t.Items[static_cast<std::size_t>(t.Count)] = TEnvItem{n, std::u16string()};
  return t.Count++;
}

bool SetPathMacro(const std::u16string& name, const std::u16string& value, bool expand) {
  if (name.empty()) return false;
  std::u16string v = value;
  if (expand) {
    v = ExpandPath(v);
    SetTrailingBackslash(v, false);
    // Checked before PathMacroIndex may add an entry, so a refused macro leaves the table
    // unchanged.
    if (!FolderExists(v)) return false;
  }
  std::int32_t index = PathMacroIndex(name, true);
  PathMacros().Items[static_cast<std::size_t>(index)].Value = v;
  return true;
}

bool GetUserPathMacro(const std::u16string& name, std::u16string& value) {
  std::int32_t index = PathMacroIndex(name, false);
  if (index < 0) return false;
  value = PathMacros().Items[static_cast<std::size_t>(index)].Value;
  return true;
}

// The order matters: macros must be expanded before the path is resolved, since a value may supply
// the drive that makes it absolute. Slashes are converted first, so those inside macro values stay
// as they are.
void NormalizePath(std::u16string& path) {
  SlashesToBackslashes(path);
  ExpandPathMacros(path, false);
  path = ExpandRelativeToAppDir(path, u'\\');
}

std::u16string ExpandPath(const std::u16string& path) {
  std::u16string p = path;
  NormalizePath(p);
  return p;
}

}  // namespace kyv
