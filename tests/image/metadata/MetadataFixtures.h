// The metadata fixtures that exiftool writes at test time (data/metadata_fixtures.py), made
// once per test program, with the values the readers must answer for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "tests/support/TestSupport.h"

namespace metadatatest {

// Get hands out one shared instance whose FTemp folder holds the generated files. FDir is set only
// after the script has succeeded, so Bytes and Expected have a folder to read from in an instance
// that came from Get.
class Fixtures {
 public:
  // The fixture folder, or nullptr when the tools to make it are missing.
  static const Fixtures* Get() {
    // A function-local static runs Make once, on the first call, even with several threads. A null
    // result is kept as well, so a failed run is not tried again for later tests.
    static std::unique_ptr<Fixtures> instance = Make();
    return instance.get();
  }

  std::string Bytes(const std::string& name) const {
    return kyvtest::ReadFileBytes(FDir / (name + ".jpg"));
  }

  // field -> values in file order.
  std::map<std::string, std::vector<std::string>> Expected(const std::string& name) const {
    std::map<std::string, std::vector<std::string>> fields;
    // A line is a field name, a tab and a value, cut at the first tab so that a value may contain
    // tabs itself. Lines without a tab are skipped. A repeated field grows its list: two Keywords
    // lines with "one" and "two" give {"one", "two"}.
    std::istringstream in(kyvtest::ReadFileBytes(FDir / (name + ".expected")));
    std::string line;
    while (std::getline(in, line)) {
      std::size_t tab = line.find('\t');
      if (tab != std::string::npos) fields[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return fields;
  }

 private:
  static std::unique_ptr<Fixtures> Make() {
    auto f = std::make_unique<Fixtures>();
    const std::filesystem::path script =
        kyvtest::SourceDir() / "tests/image/metadata/data/metadata_fixtures.py";
    if (!std::filesystem::exists("/usr/bin/python3") || !std::filesystem::exists(script))
      return nullptr;
    // The single quotes keep a path with spaces as one shell argument. The output is thrown away,
    // so the exit status is the only sign of success.
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" +
                                f->FTemp.Path().string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return nullptr;
    f->FDir = f->FTemp.Path();
    return f;
  }

  kyvtest::TempDir FTemp;
  std::filesystem::path FDir;
};

// Use this in a test before touching the result of Get, which may be null. The do/while (0) makes
// the macro one statement that takes a semicolon.
#define REQUIRE_METADATA_FIXTURES()                                                       \
  do {                                                                                    \
    if (!::metadatatest::Fixtures::Get())                                                 \
      KYV_SKIP_MISSING("python3 with PIL and exiftool are needed to write the fixtures"); \
  } while (0)

inline kyv::TRef<kyv::TMemoryStream> MemoryOf(const std::string& bytes) {
  auto m = kyv::MakeRef<kyv::TMemoryStream>();
  m->WriteData(bytes.data(), static_cast<std::int32_t>(bytes.size()),
               static_cast<std::int32_t>(bytes.size()));
  // Writing leaves the position behind the last byte; without the rewind a reader would meet the
  // end at once.
  m->SetPosition(0);
  return m;
}

// UTF-16 text as UTF-8, for comparisons with the expected values.
inline std::string Utf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A surrogate pair becomes one code point, and ++i uses up its second half: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high half that ends the string has no partner
    // and goes through the three-byte branch as it is.
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // For example U+00E9 becomes C3 A9: 0xE9 >> 6 is 3 for the lead byte, and the low six bits
      // 0x29 go into the second.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace metadatatest
