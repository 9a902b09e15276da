// Paths between the system's Windows form and the Linux file system, which is the drive Z:
// ("/home/a/x.jpg" is "Z:\home\a\x.jpg"). Only the os layer's file entry points and the other
// platform layers that hand paths to Linux use this; the system's own code sees Windows paths only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/WinTypes.h"

namespace win {

constexpr char16_t UnixDriveLetter = u'Z';

// A Linux file name (bytes, normally UTF-8) as UTF-16. Bytes that are no valid UTF-8 become the
// lone surrogates U+DC80..U+DCFF, which FileNameFromUtf16 turns back into the same bytes, so
// every Linux name survives the round trip.
std::u16string FileNameToUtf16(std::string_view bytes);
// UTF-16 to file-name bytes; false for an unpaired surrogate that stands for no byte.
bool FileNameFromUtf16(std::u16string_view text, std::string& bytes);

// A Windows path taken apart the way GetFullPathNameW sees it: a root (drive letter or UNC
// server and share) and the components after it, with "." and ".." resolved lexically and both
// "\" and "/" taken as separators. A path without a root is taken from the current folder.
struct WinPathParts {
  char16_t Drive = 0;      // upper-case drive letter, 0 for a UNC path
  std::u16string UncRoot;  // "\\server\share" for a UNC path
  std::vector<std::u16string> Components;
  bool TrailingSeparator = false;
};
bool ParseWinPath(std::u16string_view path, WinPathParts& parts, DWORD& error);
// The parts joined again in Windows form ("Z:\a\b", "Z:\" for the root).
std::u16string JoinWinPath(const WinPathParts& parts);

// The absolute Linux path of a Windows path on Z:, without looking at the disk. Another drive
// letter or a network path gives ERROR_PATH_NOT_FOUND.
bool WinPathToUnix(std::u16string_view path, std::string& unixPath, DWORD& error);
// The Windows form of a Linux path; a relative path is taken from the current folder.
std::u16string UnixPathToWin(std::string_view unixPath);

// How much of a path exists once its letter case is resolved.
enum class PathState {
  Exists,         // the whole path names an entry (or the lookup was refused: the caller's
                  // operation then reports the system's own error)
  Missing,        // the folder exists, the last component does not
  ParentMissing,  // a folder on the way is missing or is no folder
};
struct ResolvedPath {
  std::string Path;  // Linux path; missing parts keep the case they were given in
  PathState State = PathState::Exists;
};
// Windows path to Linux path on the disk. Where a name does not exist with its exact letter
// case, each component is looked up in its folder without regard to case (the first match in
// byte order wins). The root itself resolves to "/".
bool ResolveWinPath(std::u16string_view path, ResolvedPath& resolved, DWORD& error);
// The same for parts already parsed (drive Z: only).
bool ResolveWinParts(const WinPathParts& parts, ResolvedPath& resolved, DWORD& error);

// Case folding for file-name comparison (simple folding, one code point to one).
char32_t FoldCodePoint(char32_t c);
bool SameFileName(std::u16string_view a, std::u16string_view b);
// Windows wildcard match ("*", "?") without regard to case; "*.*" matches every name and a
// pattern ending in ".*" also matches a name without any dot.
bool MatchFileMask(std::u16string_view name, std::u16string_view mask);

// A NUL-terminated UTF-16 string's length (0 for nullptr).
std::size_t WStrLen(const char16_t* s);
// Copies text into a caller's buffer the Windows way: when it fits with its terminating zero the
// result is its length, otherwise the size needed including the zero (nothing copied).
DWORD CopyToBuffer(std::u16string_view text, char16_t* buffer, DWORD size);

}  // namespace win
