// The type of a file as the desktop's opener judges it: the system's shared MIME type database
// (the freedesktop.org "globs2" and "magic" files under the data folders), read by name and by
// content. A file opened by xdg-open goes to the program the desktop associates with its type,
// so the type decides whether opening it only shows content or runs something.
#pragma once

#include <string>
#include <vector>

namespace win {

// The types the database gives for the file: for the name it was found by, for the name of the
// file its links lead to, and for its first bytes (the matches of the highest priority). Empty
// when no database answers (none installed, or no pattern and no content rule fits).
std::vector<std::string> FileMimeTypes(const std::string& path);

// Whether a file of the type only shows content when it is opened: pictures, sound, video,
// PDF and other page formats, plain text, HTML and office documents.
bool MimeTypeOnlyShowsContent(const std::string& type);

// Whether every type the database gives for the file only shows content (and it gives one).
bool DocumentOnlyShowsContent(const std::string& path);

}  // namespace win
