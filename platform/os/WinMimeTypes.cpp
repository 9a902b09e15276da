/*
 * Finds the MIME types of a file from the shared MIME database: its name is matched against the
 * globs2 patterns, its first bytes against the magic rules, and the results are joined without
 * duplicates. FileMimeTypes drives this and reads the database files anew on each call, so nothing
 * is cached between calls. DocumentOnlyShowsContent builds on it and holds the types found against
 * a fixed list of content kinds, where one type outside the list is enough for a false answer.
 */
#include "platform/os/WinMimeTypes.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace win {

namespace {

// The magic rules read at most this far into a file (the database's rules end well before).
constexpr std::size_t MostContentBytes = 256 * 1024;

// The folders that may hold a "mime" database, the user's own first: absolute entries only.
std::vector<std::string> MimeFolders() {
  std::vector<std::string> folders;
  const auto add = [&](std::string_view dir) {
    if (!dir.empty() && dir[0] == '/') folders.push_back(std::string(dir) + "/mime");
  };
  // A non-empty XDG_DATA_HOME replaces the folder under HOME even when it is relative and add
  // drops it.
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && *home) {
    add(home);
  } else if (const char* user = std::getenv("HOME"); user && *user) {
    add(std::string(user) + "/.local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    add(rest.substr(0, colon));
    // The case without a colon needs its own branch: npos + 1 wraps to 0, and the last entry would
    // be read for ever.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return folders;
}

std::string ReadWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives the same empty string as an empty one; FileMimeTypes leaves
  // both out.
  if (!in) return {};
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The decimal number at `at`, read past; a number beyond a billion counts as a billion, so that
// it fits an int and one more still does (the database is a file from outside).
std::size_t ReadNumber(std::string_view data, std::size_t& at) {
  constexpr std::size_t Cap = 1'000'000'000;
  // Without a digit at this place the answer is 0 and the position stays, so callers cannot tell a
  // missing number from a written 0.
  std::size_t n = 0;
  while (at < data.size() && data[at] >= '0' && data[at] <= '9')
    n = std::min(Cap, n * 10 + static_cast<std::size_t>(data[at++] - '0'));
  return n;
}

// The types of the best patterns of "globs2" ("weight:type:pattern[:flags]") that fit the name:
// the highest weight, then the longest pattern, as the database's readers choose.
void GlobTypes(const std::string& globs, const std::string& name, int& bestWeight,
               std::size_t& bestLength, std::vector<std::string>& types) {
  std::istringstream lines(globs);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // In "50:image/png:*.png" the colons are at 2 and 12, which gives the type image/png and, as
    // no third colon follows, a pattern that runs to the line's end.
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::size_t c = line.find(':', b + 1);
    const std::string type = line.substr(a + 1, b - a - 1);
    const std::string pattern = line.substr(b + 1, c == std::string::npos ? c : c - b - 1);
    // Without the cs flag FNM_CASEFOLD applies, so that *.png also fits PHOTO.PNG.
    const bool caseSensitive =
        c != std::string::npos && line.find("cs", c + 1) != std::string::npos;
    std::size_t digits = 0;
    const int weight = static_cast<int>(ReadNumber(line, digits));
    if (pattern.empty() || fnmatch(pattern.c_str(), name.c_str(),
                                   FNM_NOESCAPE | (caseSensitive ? 0 : FNM_CASEFOLD)) != 0)
      continue;
    // A better pattern discards the types gathered so far, an equally good one adds its own. At
    // equal weight *.tar.gz with 8 characters displaces *.gz with 4.
    if (weight > bestWeight || (weight == bestWeight && pattern.size() > bestLength)) {
      bestWeight = weight;
      bestLength = pattern.size();
      types.clear();
    }
    if (weight == bestWeight && pattern.size() == bestLength &&
        std::find(types.begin(), types.end(), type) == types.end())
      types.push_back(type);
  }
}

std::vector<std::string> NameTypes(const std::vector<std::string>& globFiles,
                                   const std::string& name) {
  // The best weight and length carry over from file to file, so the patterns of the different
  // databases compete with each other. Starting at -1 lets a pattern of weight 0 still win.
  int weight = -1;
  std::size_t length = 0;
  std::vector<std::string> types;
  for (const std::string& globs : globFiles) GlobTypes(globs, name, weight, length, types);
  return types;
}

// One rule of a "magic" section: the value (under the mask) somewhere in the range.
struct MagicRule {
  int Indent = 0;
  // Range counts the starting offsets to try, so 1 means Offset alone.
  std::size_t Offset = 0, Range = 1;
  std::string Value, Mask;
};

struct MagicSection {
  int Priority = 0;
  std::string Type;
  std::vector<MagicRule> Rules;
};

// The binary "magic" file ("MIME-Magic\0\n", then "[priority:type]" sections of rules
// "[indent]>offset=<length:2><value>[&mask][~word][+range]"). A file that is cut short ends the
// reading with the sections read so far.
std::vector<MagicSection> ParseMagic(std::string_view data) {
  std::vector<MagicSection> sections;
  // The length is spelled out because the header contains a zero byte, where a view made from the
  // bare literal would end.
  constexpr std::string_view Header("MIME-Magic\0\n", 12);
  if (!data.starts_with(Header)) return sections;
  std::size_t at = Header.size();
  while (at < data.size()) {
    if (data[at] == '[') {
      const std::size_t end = data.find("]\n", at);
      if (end == std::string_view::npos) break;
      const std::string_view head = data.substr(at + 1, end - at - 1);
      const std::size_t colon = head.find(':');
      if (colon == std::string_view::npos) break;
      MagicSection section;
      std::size_t digits = 0;
      section.Priority = static_cast<int>(ReadNumber(head, digits));
      section.Type = std::string(head.substr(colon + 1));
      sections.push_back(std::move(section));
      at = end + 2;
      continue;
    }
    // A rule needs a section to belong to; sections.back() further down relies on this.
    if (sections.empty()) break;
    MagicRule rule;
    rule.Indent = static_cast<int>(ReadNumber(data, at));
    if (at >= data.size() || data[at] != '>') break;
    ++at;
    rule.Offset = ReadNumber(data, at);
    if (at + 3 > data.size() || data[at] != '=') break;
    // The length is stored high byte first: the bytes 0x01 0x04 give 260.
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(data[at + 1]))
                                   << 8 |
                               static_cast<unsigned char>(data[at + 2]);
    at += 3;
    if (at + length > data.size()) break;
    rule.Value = std::string(data.substr(at, length));
    at += length;
    // Without a mask in the file each bit counts. The mask thus has the length of the value in
    // either case, which RuleFits needs to index both together.
    rule.Mask.assign(length, '\xFF');
    if (at < data.size() && data[at] == '&') {
      if (at + 1 + length > data.size()) break;
      rule.Mask = std::string(data.substr(at + 1, length));
      at += 1 + length;
    }
    std::size_t word = 1;
    if (at < data.size() && data[at] == '~') word = ReadNumber(data, ++at);
    if (at < data.size() && data[at] == '+')
      rule.Range = std::max<std::size_t>(1, ReadNumber(data, ++at));
    // Words are stored big-endian; this machine reads them little-endian.
    if ((word == 2 || word == 4) && length % word == 0)
      for (std::size_t i = 0; i < length; i += word) {
        // With a word size of 2 the stored bytes 12 34 become 34 12. The mask is turned the same
        // way, so that each mask byte stays with its value byte.
        std::reverse(rule.Value.begin() + i, rule.Value.begin() + i + word);
        std::reverse(rule.Mask.begin() + i, rule.Mask.begin() + i + word);
      }
    // Anything else up to the line's end belongs to later versions of the format.
    const std::size_t end = data.find('\n', at);
    // The search started behind the value and mask, whose raw bytes may themselves contain a
    // newline. A last rule without its line end is not kept.
    if (end == std::string_view::npos) break;
    at = end + 1;
    sections.back().Rules.push_back(std::move(rule));
  }
  return sections;
}

bool RuleFits(const MagicRule& rule, std::string_view content) {
  const std::size_t length = rule.Value.size();
  // Offset 4 with Range 3 tries the positions 4, 5 and 6. The length test ends the search before
  // the value would reach past the content.
  for (std::size_t o = rule.Offset; o < rule.Offset + rule.Range && o + length <= content.size();
       ++o) {
    bool all = true;
    for (std::size_t i = 0; all && i < length; ++i)
      all = (content[o + i] & rule.Mask[i]) == (rule.Value[i] & rule.Mask[i]);
    if (all) return true;
  }
  return false;
}

// Whether rule i fits and, when it has nested rules, one of them does too; `next` is set to the
// first rule after it and its nested ones.
bool RuleTreeFits(const std::vector<MagicRule>& rules, std::size_t i, std::string_view content,
                  std::size_t& next) {
  // Rules with the indents 0, 1, 1 fit when the first and at least one of the others do; with 0,
  // 1, 2 all three must fit, since each level calls this function for the next.
  const int indent = rules[i].Indent;
  next = i + 1;
  if (!RuleFits(rules[i], content)) {
    while (next < rules.size() && rules[next].Indent > indent) ++next;
    return false;
  }
  bool nested = false, anyNestedFits = false;
  while (next < rules.size() && rules[next].Indent > indent) {
    // A rule more than one level deeper has no direct parent here, so it is passed over and does
    // not count as nested.
    if (rules[next].Indent != indent + 1) {
      ++next;
      continue;
    }
    nested = true;
    std::size_t after = next + 1;
    // The loop goes on after a hit, because next must end up behind the whole tree for the caller.
    if (RuleTreeFits(rules, next, content, after)) anyNestedFits = true;
    next = std::max(after, next + 1);
  }
  return !nested || anyNestedFits;
}

bool SectionFits(const MagicSection& section, std::string_view content) {
  for (std::size_t i = 0; i < section.Rules.size();) {
    std::size_t next = i + 1;
    // Top-level rules are alternatives: the first tree that fits decides for the section. An
    // indented rule with no top-level rule before it is stepped over.
    if (section.Rules[i].Indent == 0 && RuleTreeFits(section.Rules, i, content, next)) return true;
    if (next <= i) next = i + 1;
    i = next;
  }
  return false;
}

std::string FileHead(const std::string& path) {
  // O_NONBLOCK keeps open from waiting for a writer if the path names a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string head(MostContentBytes, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = read(fd, head.data() + got, head.size() - got);
    // One read may deliver less than asked, hence the loop. End of file and a read error both end
    // it and keep the bytes read so far.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  head.resize(got);
  return head;
}

std::vector<std::string> ContentTypes(const std::vector<std::string>& magicFiles,
                                      const std::string& path) {
  const std::string content = FileHead(path);
  int best = -1;
  std::vector<std::string> types;
  for (const std::string& magic : magicFiles)
    for (const MagicSection& section : ParseMagic(magic)) {
      // The priority is compared first, which spares matching the rules of a section that can no
      // longer win. Equal priority passes, so several types can share the best place.
      if (section.Priority < best || !SectionFits(section, content)) continue;
      if (section.Priority > best) {
        best = section.Priority;
        types.clear();
      }
      if (std::find(types.begin(), types.end(), section.Type) == types.end())
        types.push_back(section.Type);
    }
  return types;
}

}  // namespace

std::vector<std::string> FileMimeTypes(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder answers inode/directory, and a dangling
  // link gives no types.
  if (stat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return {"inode/directory"};
  if (!S_ISREG(st.st_mode)) return {};
  std::vector<std::string> globFiles, magicFiles;
  for (const std::string& folder : MimeFolders()) {
    std::string globs = ReadWhole(folder + "/globs2");
    if (!globs.empty()) globFiles.push_back(std::move(globs));
    std::string magic = ReadWhole(folder + "/magic");
    if (!magic.empty()) magicFiles.push_back(std::move(magic));
  }
  std::vector<std::string> types;
  const auto add = [&](const std::vector<std::string>& more) {
    for (const std::string& type : more)
      if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  };
  add(NameTypes(globFiles, std::filesystem::path(path).filename().string()));
  std::error_code error;
  // A link may have another ending than the file it leads to, such as notes.txt leading to run.sh,
  // so the resolved name is matched as well and the types of both names are kept. If resolving
  // fails, the name as given has to do.
  const std::string real = std::filesystem::canonical(path, error).string();
  if (!error) add(NameTypes(globFiles, std::filesystem::path(real).filename().string()));
  add(ContentTypes(magicFiles, path));
  return types;
}

bool MimeTypeOnlyShowsContent(const std::string& type) {
  for (std::string_view prefix :
       {"image/", "audio/", "video/", "application/vnd.oasis.opendocument.",
        "application/vnd.openxmlformats-officedocument."})
    if (type.starts_with(prefix)) return true;
  // These are compared as whole names: text/plain is accepted, while another text type such as
  // text/x-python is not.
  for (std::string_view exact :
       {"text/plain", "text/html", "application/pdf", "application/postscript", "application/x-dvi",
        "application/oxps", "application/vnd.ms-xpsdocument", "application/msword",
        "application/vnd.ms-excel", "application/vnd.ms-powerpoint", "application/rtf",
        "inode/directory"})
    if (type == exact) return true;
  return false;
}

bool DocumentOnlyShowsContent(const std::string& path) {
  const std::vector<std::string> types = FileMimeTypes(path);
  // all_of is true for an empty list, so the first test is what makes a file without a known type
  // answer false. Types image/png and application/x-executable together also give false.
  return !types.empty() && std::all_of(types.begin(), types.end(), MimeTypeOnlyShowsContent);
}

}  // namespace win
