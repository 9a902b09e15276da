// Writes show packages for tests, byte by byte from plain text and zlib, independently of the
// player's own classes: the entries one after another from the file's start (stored as they
// are, as raw deflate data, or XOR-ed with the key from each entry's first byte), then the
// directory (an INI text with a "$protection$" section and one section per entry, raw
// deflated), its position as 8 bytes little-endian and the marker ".dne".
//
//   kyvtest::PackageWriter pack;
//   pack.Add("Project.kyv", text, kyvtest::PackageWriter::Deflated);
//   std::string plain = pack.Build();
//   std::string moved = pack.BuildAppended(std::string(1000, 'x'));  // + 8-byte length
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kyvtest {

class PackageWriter {
 public:
  enum Method { Stored = 0, Deflated = 1, Enciphered = 2 };
  static constexpr const char* DefaultKey = "7F3D0C4EB26A9D58F1E07B3C24D6A8F9";

  struct Entry {
    std::string Name;
    std::string Data;  // the entry's plain bytes
    int Method = Stored;
    // Replace the written "_ps", "_sz" or "_pm" text (the bytes stay as Method stores them).
    std::optional<std::string> PositionText, SizeText, MethodText;
    // Filled by Build: where the entry's bytes lie in the plain package and what was written.
    std::int64_t Position = 0;
    std::string StoredBytes;
  };

  // Appends an entry; answers it for overrides.
  Entry& Add(std::string name, std::string data, int method = Stored);

  // The keys of "$protection$"; an absent optional leaves the key out.
  std::optional<std::string> AllowModify = "1";
  std::optional<std::string> Version = "7.0.1";
  // "strucpos": the directory's position plus StrucPosShift, or this text when given.
  std::optional<std::string> StrucPosText;
  std::int64_t StrucPosShift = 0;
  bool WriteStrucPos = true;
  std::string Key = DefaultKey;
  // Written in place of the deflated directory when given.
  std::optional<std::string> RawDirectory;

  // The plain package.
  std::string Build();
  // prefix, the plain package and the package's length (8 bytes little-endian).
  std::string BuildAppended(const std::string& prefix);

  // After Build: the directory text and where the deflated directory lies.
  std::string DirectoryText;
  std::int64_t DirectoryPosition = 0;
  std::int64_t DirectoryLength = 0;
  std::vector<Entry> Entries;
};

// The directory's section name of an entry name ('[' as '<', ']' as '>', bytes below 32 as '#'
// and two upper-case hexadecimal digits).
std::string PackageSectionName(const std::string& name);
// Bytes XOR-ed with key[(start + i) mod key length].
std::string XorWithKey(const std::string& data, const std::string& key, std::int64_t start = 0);

}  // namespace kyvtest
