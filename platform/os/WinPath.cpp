/*
 * Turns Windows paths into Linux paths and back, converts file names between bytes and UTF-16, and
 * compares names without regard to case. ParseWinPath does the splitting: WinPathToUnix and
 * ResolveWinPath start from its parts, and JoinWinPath puts parts together again. ResolveWinParts
 * then consults the disk, first with the exact spelling and after that folder by folder through
 * FindFoldedEntry. File names, masks and folder entries are compared as folded code points, so
 * they all follow FoldCodePoint. Nothing is cached: relative paths read the process's current
 * folder at each call, and a resolved path describes the disk only at that moment.
 */
#include "platform/os/WinPath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include "platform/os/WinError.h"
#include "platform/os/WinNls.h"

namespace win {

namespace {

bool IsSep(char16_t c) {
  return c == u'\\' || c == u'/';
}

char16_t UpperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Code points from U+10000 up need a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
// bits give 0xD83D and whose low ten bits give 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Next code point of a UTF-16 text; a lone surrogate stands for itself.
char32_t NextCodePoint(std::u16string_view s, std::size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  return c;
}

// Comparing by code point rather than by UTF-16 unit lets letters outside the basic plane fold
// too, since a single surrogate has no case.
std::vector<char32_t> FoldedCodePoints(std::u16string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(FoldCodePoint(NextCodePoint(s, i)));
  return out;
}

// The components of the current folder, or false when it cannot be read (removed, too long).
bool CurrentFolderComponents(std::vector<std::u16string>& comps) {
  // With a null buffer and size 0, glibc's getcwd allocates as much as the path needs, so no
  // length limit is set here. The memory comes from malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), std::free);
  if (!cwd) return false;
  std::string_view s(cwd.get());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    // Components are appended, so the caller passes an empty list. Empty stretches between slashes
    // are skipped, and "/" adds nothing.
    if (j > i) comps.push_back(FileNameToUtf16(s.substr(i, j - i)));
    i = j + 1;
  }
  return true;
}

std::string JoinUnix(const std::vector<std::string>& comps, std::size_t count) {
  if (count == 0) return "/";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back('/');
    out += comps[i];
  }
  return out;
}

// Uses stat, which follows links, so a symbolic link to a folder counts as a folder.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of a folder whose name equals the wanted one without regard to case.
bool FindFoldedEntry(const std::string& folder, std::u16string_view wanted, std::string& found) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  // The wanted name is folded once, before the loop; each entry goes through the same conversion
  // and folding, so both sides are compared in one form.
  std::vector<char32_t> want = FoldedCodePoints(wanted);
  bool any = false;
  while (dirent* e = readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (FoldedCodePoints(FileNameToUtf16(name)) != want) continue;
    // readdir returns entries in no fixed order. Keeping the smallest name in byte order makes the
    // choice stable: with "A.txt" and "a.txt" present, "A.TXT" finds "A.txt". The name is copied
    // because the entry may be overwritten by the next readdir.
    if (!any || name < std::string_view(found)) found.assign(name);
    any = true;
  }
  closedir(dir);
  return any;
}

}  // namespace

// Decodes strictly, and on a bad sequence gives up one byte only, then tries again at the next. No
// input is rejected or dropped.
std::u16string FileNameToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    // min is the smallest code point that needs this many bytes; a smaller result means an
    // overlong form. Lead bytes outside the three ranges, such as a stray 0x80 or 0xFF, leave len
    // at 0 and so fail below.
    char32_t cp = 0, min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, encoded surrogates and values past U+10FFFF are no valid UTF-8.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      AppendUtf16(out, cp);
      i += len;
    } else {
      // b is at least 0x80 here, so the unit lies in U+DC80..U+DCFF: a lone byte 0xE9 becomes
      // 0xDCE9. An encoded surrogate such as ED A0 80 becomes three such units. As no lone high
      // surrogate is ever written, an escaped byte cannot be mistaken for half of a pair on the
      // way back.
      out.push_back(static_cast<char16_t>(0xDC00 + b));
      ++i;
    }
  }
  return out;
}

// On failure bytes holds what was converted before the bad unit, so callers must use it only after
// true.
bool FileNameFromUtf16(std::u16string_view text, std::string& bytes) {
  bytes.clear();
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      // Only the units that FileNameToUtf16 writes for raw bytes are accepted. 0xDCE9 gives back
      // byte 0xE9, while 0xDC41 would stand for plain "A" and is refused, so that a name has no
      // second spelling.
      if (c < 0xDC80 || c > 0xDCFF) return false;
      bytes.push_back(static_cast<char>(c - 0xDC00));
      ++i;
      continue;
    } else {
      ++i;
    }
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Three-byte form, for example U+20AC: 0xE2 from the top four bits, then 0x82 and 0xAC from
      // six bits each.
      bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// Works in two stages: the root is recognised and cut off p, then the rest is split into
// components. For paths taken from the current folder, comps already holds that folder when the
// second stage starts, so ".." can climb out of it. After a false return, parts may be partly
// filled.
bool ParseWinPath(std::u16string_view path, WinPathParts& parts, DWORD& error) {
  parts = WinPathParts();
  error = ERROR_SUCCESS;
  std::u16string_view p = path;
  bool prefixed = false;
  if (p.size() >= 4 && p[0] == u'\\' && p[1] == u'\\' && (p[2] == u'?' || p[2] == u'.') &&
      p[3] == u'\\') {
    // "\\?\" passes a path unparsed on Windows; "\\?\UNC\" is a network path and "\\.\" a device.
    bool device = p[2] == u'.';
    p.remove_prefix(4);
    if (!device && p.size() >= 4 && UpperAscii(p[0]) == u'U' && UpperAscii(p[1]) == u'N' &&
        UpperAscii(p[2]) == u'C' && p[3] == u'\\') {
      // A single backslash serves as a marker that the UNC prefix was seen; the full root replaces
      // it below. It also tells the next stage that the server name starts at index 1 instead of
      // 2.
      parts.UncRoot = u"\\";
      p.remove_prefix(3);  // keep the backslash: "\server\share..."
      prefixed = false;
    } else if (device) {
      error = ERROR_PATH_NOT_FOUND;
      return false;
    } else {
      prefixed = true;
    }
  }

  std::vector<std::u16string> comps;
  bool absolute = false;
  if (!parts.UncRoot.empty() || (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1]))) {
    // Network path: "\\server\share" is its root.
    std::size_t i = parts.UncRoot.empty() ? 2 : 1;
    std::size_t serverEnd = i;
    while (serverEnd < p.size() && !IsSep(p[serverEnd])) ++serverEnd;
    std::size_t shareEnd = serverEnd < p.size() ? serverEnd + 1 : serverEnd;
    while (shareEnd < p.size() && !IsSep(p[shareEnd])) ++shareEnd;
    // Both server and share must be non-empty. For "\\srv\data\x" the server ends at 5 and the
    // share at 10, leaving "\x" as the rest. Without a share, shareEnd equals serverEnd and the
    // path is refused, which also keeps the substr calls below in range.
    if (serverEnd == i || shareEnd <= serverEnd + 1) {
      error = ERROR_BAD_PATHNAME;
      return false;
    }
    parts.UncRoot = u"\\\\";
    parts.UncRoot.append(p.substr(i, serverEnd - i));
    parts.UncRoot.push_back(u'\\');
    parts.UncRoot.append(p.substr(serverEnd + 1, shareEnd - serverEnd - 1));
    p.remove_prefix(shareEnd);
    absolute = true;
  } else if (p.size() >= 2 && p[1] == u':') {
    char16_t letter = UpperAscii(p[0]);
    if (letter < u'A' || letter > u'Z') {
      error = ERROR_INVALID_NAME;
      return false;
    }
    parts.Drive = letter;
    p.remove_prefix(2);
    absolute = !p.empty() && IsSep(p[0]);
    // A drive-relative path counts from the current folder of that drive; only Z: has one.
    if (!absolute && letter == UnixDriveLetter && !CurrentFolderComponents(comps)) {
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
  } else if (prefixed) {
    // After "\\?\" a path must name its root, so a relative one is refused instead of being taken
    // from the current folder.
    error = ERROR_PATH_NOT_FOUND;
    return false;
  } else if (!p.empty() && IsSep(p[0])) {
    parts.Drive = UnixDriveLetter;  // rooted on the current drive
    absolute = true;
  } else {
    if (p.empty()) {
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    parts.Drive = UnixDriveLetter;
    if (!CurrentFolderComponents(comps)) {
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
  }

  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = i;
    while (j < p.size() && !IsSep(p[j])) ++j;
    std::u16string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == u".") {
      // nothing
    } else if (seg == u"..") {
      // At the root ".." has nothing to remove and is ignored, so "Z:\..\a" is "Z:\a". UNC paths
      // cannot climb above their share, as the root is not among the components.
      if (!comps.empty()) comps.pop_back();
    } else {
      // Linux calls take zero-terminated strings, so a name with an embedded zero would be cut
      // short and reach a different file.
      if (seg.find(u'\0') != std::u16string_view::npos) {
        error = ERROR_INVALID_NAME;
        return false;
      }
      comps.emplace_back(seg);
    }
    i = j + 1;
  }
  // The root is left out because its written form already ends in a backslash; JoinWinPath would
  // otherwise double it.
  parts.TrailingSeparator = !p.empty() && IsSep(p.back()) && !comps.empty();
  parts.Components = std::move(comps);
  return true;
}

std::u16string JoinWinPath(const WinPathParts& parts) {
  std::u16string out;
  if (parts.Drive) {
    out.push_back(parts.Drive);
    out += u":\\";
  } else {
    out = parts.UncRoot;
    out.push_back(u'\\');
  }
  for (std::size_t i = 0; i < parts.Components.size(); ++i) {
    if (i) out.push_back(u'\\');
    out += parts.Components[i];
  }
  // A bare UNC root is written without a closing backslash, whereas a bare drive keeps it:
  // "\\srv\data" but "Z:\".
  if (!parts.Drive && parts.Components.empty()) out.pop_back();
  if (parts.TrailingSeparator) out.push_back(u'\\');
  return out;
}

bool WinPathToUnix(std::u16string_view path, std::string& unixPath, DWORD& error) {
  WinPathParts parts;
  if (!ParseWinPath(path, parts, error)) return false;
  if (parts.Drive != UnixDriveLetter) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::vector<std::string> comps(parts.Components.size());
  for (std::size_t i = 0; i < comps.size(); ++i) {
    if (!FileNameFromUtf16(parts.Components[i], comps[i])) {
      error = ERROR_INVALID_NAME;
      return false;
    }
  }
  unixPath = JoinUnix(comps, comps.size());
  return true;
}

std::u16string UnixPathToWin(std::string_view unixPath) {
  std::vector<std::u16string> comps;
  if (unixPath.empty() || unixPath[0] != '/') CurrentFolderComponents(comps);
  std::size_t i = 0;
  // The bound includes size() so that an empty path also takes the ordinary way: substr at the end
  // is legal and gives an empty segment, after which i passes the end.
  while (i <= unixPath.size()) {
    std::size_t j = unixPath.find('/', i);
    if (j == std::string_view::npos) j = unixPath.size();
    std::string_view seg = unixPath.substr(i, j - i);
    if (seg == "..") {
      if (!comps.empty()) comps.pop_back();
    } else if (!seg.empty() && seg != ".") {
      comps.push_back(FileNameToUtf16(seg));
    }
    i = j + 1;
  }
  WinPathParts parts;
  parts.Drive = UnixDriveLetter;
  parts.Components = std::move(comps);
  return JoinWinPath(parts);
}

bool ResolveWinPath(std::u16string_view path, ResolvedPath& resolved, DWORD& error) {
  WinPathParts parts;
  if (!ParseWinPath(path, parts, error)) return false;
  return ResolveWinParts(parts, resolved, error);
}

// Returns false only for a foreign root or a name that has no byte form. Missing files are no
// error here: the answer is true and State tells how far the path exists.
bool ResolveWinParts(const WinPathParts& parts, ResolvedPath& resolved, DWORD& error) {
  error = ERROR_SUCCESS;
  if (parts.Drive != UnixDriveLetter) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  const std::size_t n = parts.Components.size();
  std::vector<std::string> comps(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!FileNameFromUtf16(parts.Components[i], comps[i])) {
      error = ERROR_INVALID_NAME;
      return false;
    }
  }
  resolved.Path = JoinUnix(comps, n);
  resolved.State = PathState::Exists;
  struct stat st;
  // Quick way for a path whose spelling is exact. lstat does not follow a final link, so a
  // dangling symbolic link still counts as existing.
  if (lstat(resolved.Path.c_str(), &st) == 0) return true;
  if (errno != ENOENT && errno != ENOTDIR) return true;

  // Walk the components, looking each missing one up without regard to case.
  std::string prefix;
  for (std::size_t i = 0; i < n; ++i) {
    std::string candidate = prefix + "/" + comps[i];
    if (lstat(candidate.c_str(), &st) != 0) {
      int err = errno;
      std::string match;
      // The folder is searched only after the exact name failed, so an exact match wins over other
      // spellings. A choice is not revisited: if "data" and "Data" both exist, "data\x" is looked
      // for in "data" alone.
      if (err == ENOENT &&
          FindFoldedEntry(prefix.empty() ? "/" : prefix, parts.Components[i], match)) {
        candidate = prefix + "/" + match;
      } else if (err == ENOENT && i + 1 == n) {
        // The folders found so far keep their spelling on disk and the last name keeps the
        // caller's. With "/home/A" on disk, "Z:\home\a\New.txt" gives "/home/A/New.txt", ready for
        // creating the file there.
        resolved.Path = candidate;
        resolved.State = PathState::Missing;
        return true;
      } else if (err == ENOENT || err == ENOTDIR) {
        // Path is left as the plain join made at the start, in the caller's spelling throughout.
        resolved.State = PathState::ParentMissing;
        return true;
      } else {
        // Refused (no search permission...): leave the rest as given; the caller's operation
        // reports the system's own error.
        for (std::size_t k = i + 1; k < n; ++k) candidate += "/" + comps[k];
        resolved.Path = candidate;
        return true;
      }
    }
    if (i + 1 < n && !IsDirectory(candidate)) {
      resolved.State = PathState::ParentMissing;
      return true;
    }
    prefix = std::move(candidate);
  }
  resolved.Path = prefix.empty() ? "/" : prefix;
  return true;
}

char32_t FoldCodePoint(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Dotted capital I and dotless small i have no simple folding; the round trip through upper
  // case would join them with "i".
  if (c == 0x130 || c == 0x131) return c;
  // Going through upper case first makes letters equal when they share a capital, even if their
  // lower-case forms differ.
  return LowerCaseCodePoint(UpperCaseCodePoint(c));
}

bool SameFileName(std::u16string_view a, std::u16string_view b) {
  if (a == b) return true;
  return FoldedCodePoints(a) == FoldedCodePoints(b);
}

bool MatchFileMask(std::u16string_view name, std::u16string_view mask) {
  if (mask == u"*" || mask == u"*.*") return true;
  std::vector<char32_t> n = FoldedCodePoints(name);
  std::vector<char32_t> m = FoldedCodePoints(mask);
  // A mismatch after a star goes back to that star and lets it take one more character. Only the
  // latest star is remembered, since an earlier one taking more could not help. For "*.jpg" and
  // "a.b.jpg", the first dot leads to "b" against "j", so the star grows until it covers "a.b".
  auto match = [&m](const std::vector<char32_t>& s) {
    // Iterative glob with one backtrack point.
    std::size_t si = 0, mi = 0, starM = std::string::npos, starS = 0;
    while (si < s.size()) {
      if (mi < m.size() && (m[mi] == U'?' || m[mi] == s[si])) {
        ++si, ++mi;
      } else if (mi < m.size() && m[mi] == U'*') {
        starM = mi++;
        starS = si;
      } else if (starM != std::string::npos) {
        mi = starM + 1;
        si = ++starS;
      } else {
        return false;
      }
    }
    while (mi < m.size() && m[mi] == U'*') ++mi;
    return mi == m.size();
  };
  if (match(n)) return true;
  if (m.size() >= 2 && m[m.size() - 2] == U'.' && m.back() == U'*' &&
      std::find(n.begin(), n.end(), U'.') == n.end()) {
    // The name is tried again with a dot added: "readme" fails "readme.*", but "readme." matches,
    // with the star taking nothing.
    n.push_back(U'.');
    return match(n);
  }
  return false;
}

std::size_t WStrLen(const char16_t* s) {
  if (!s) return 0;
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// A result below size means the text was copied. For "abc", size 4 copies and returns 3, while
// size 3 copies nothing and returns 4.
DWORD CopyToBuffer(std::u16string_view text, char16_t* buffer, DWORD size) {
  if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

}  // namespace win
