/*
 * Assembles a package in memory in one pass: Build encodes each entry, notes where it landed, then
 * writes the directory from those notes and closes with the trailer. Directory overrides change
 * just the text a reader sees, never the entry bytes, so a test can make the two disagree. Build
 * refreshes the recorded positions and bytes on each call, and BuildAppended relies on it for the
 * package it wraps.
 */
#include "tests/support/PackageWriter.h"

#include <cstdio>

#include "tests/support/Deflate.h"

namespace kyvtest {

namespace {

// Shifts the unsigned value so that a negative number comes out as its two's complement bytes.
void AppendInt64(std::string& out, std::int64_t value) {
  for (int i = 0; i < 8; ++i)
    out += static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i) & 0xFF);
}

}  // namespace

std::string PackageSectionName(const std::string& name) {
  std::string section;
  for (char c : name) {
    // Unsigned, so that UTF-8 bytes from 128 up are not taken for negative values below 32.
    const auto b = static_cast<unsigned char>(c);
    if (c == '[') {
      section += '<';
    } else if (c == ']') {
      section += '>';
    } else if (b < 32) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "#%02X", b);
      section += hex;
    } else {
      section += c;
    }
  }
  return section;
}

// Applying it twice with the same key and start restores the data. The key must not be empty
// unless the data is. With 32 key bytes and start 30, the bytes use key 30, 31, 0 and so on.
std::string XorWithKey(const std::string& data, const std::string& key, std::int64_t start) {
  std::string out = data;
  const auto length = static_cast<std::int64_t>(key.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(
        out[i] ^ key[static_cast<std::size_t>((start + static_cast<std::int64_t>(i)) % length)]);
  return out;
}

// Set overrides through the returned reference before the next Add, which may move the entries.
PackageWriter::Entry& PackageWriter::Add(std::string name, std::string data, int method) {
  Entry entry;
  entry.Name = std::move(name);
  entry.Data = std::move(data);
  entry.Method = method;
  Entries.push_back(std::move(entry));
  return Entries.back();
}

std::string PackageWriter::Build() {
  std::string out;
  for (Entry& e : Entries) {
    // Counted from the package's start, so a prefix added later does not change it.
    e.Position = static_cast<std::int64_t>(out.size());
    if (e.Method == Deflated)
      e.StoredBytes = RawDeflate(e.Data);
    else if (e.Method == Enciphered)
      e.StoredBytes = XorWithKey(e.Data, Key);
    else
      e.StoredBytes = e.Data;
    out += e.StoredBytes;
  }
  DirectoryPosition = static_cast<std::int64_t>(out.size());

  std::string text = "\xEF\xBB\xBF[$protection$]\r\n";
  if (WriteStrucPos)
    text += "strucpos=" +
            (StrucPosText ? *StrucPosText : std::to_string(DirectoryPosition + StrucPosShift)) +
            "\r\n";
  if (AllowModify) text += "allowmodify=" + *AllowModify + "\r\n";
  if (Version) text += "kyvversion=" + *Version + "\r\n";
  for (const Entry& e : Entries) {
    text += "[" + PackageSectionName(e.Name) + "]\r\n";
    text += "_ps=" + (e.PositionText ? *e.PositionText : std::to_string(e.Position)) + "\r\n";
    // The default is the size as stored, after compression, not that of the plain data.
    text += "_sz=" + (e.SizeText ? *e.SizeText : std::to_string(e.StoredBytes.size())) + "\r\n";
    text += "_pm=" + (e.MethodText ? *e.MethodText : std::to_string(e.Method)) + "\r\n";
  }
  DirectoryText = text;
  const std::string directory = RawDirectory ? *RawDirectory : RawDeflate(text);
  DirectoryLength = static_cast<std::int64_t>(directory.size());
  out += directory;
  // The trailer keeps the true position even when the "strucpos" text is shifted or replaced.
  AppendInt64(out, DirectoryPosition);
  out += ".dne";
  return out;
}

std::string PackageWriter::BuildAppended(const std::string& prefix) {
  const std::string package = Build();
  std::string out = prefix + package;
  // The length excludes the prefix and these 8 bytes: 300 package bytes after a 1000-byte prefix
  // give 1308 in all, ending in 300.
  AppendInt64(out, static_cast<std::int64_t>(package.size()));
  return out;
}

}  // namespace kyvtest
