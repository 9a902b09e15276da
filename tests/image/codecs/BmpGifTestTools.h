// Helpers of the BMP and GIF reader tests: decoding reference pictures with an independent
// decoder (python3-pil), and the deterministic file mutator of the robustness runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "tests/support/TestSupport.h"

namespace bmpgiftest {

// Debian's interpreter, which carries python3-pil.
inline const char* const Python = "/usr/bin/python3";

inline bool HavePil() {
  return std::system((std::string(Python) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0;
}

// Runs a Python script with arguments; true when it exits with 0.
inline bool RunPython(const kyvtest::TempDir& dir, const std::string& script,
                      const std::vector<std::string>& args) {
  std::filesystem::path file = dir / "script.py";
  kyvtest::WriteFileBytes(file, script);
  std::string cmd = std::string(Python) + " '" + file.string() + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  return std::system(cmd.c_str()) == 0;
}

struct TRgbaPicture {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Rgba;  // top row first
  bool Valid() const { return Width > 0 && Height > 0; }
};

// Decodes every file with Pillow into 8-bit RGBA; a file Pillow refuses maps to an invalid
// picture.
inline std::map<std::string, TRgbaPicture> PilDecode(
    const std::vector<std::filesystem::path>& files) {
  static const char* const script = R"(
import sys
from PIL import Image
out = sys.argv[1]
for i, name in enumerate(sys.argv[2:]):
    try:
        im = Image.open(name)
        im.load()
        im = im.convert('RGBA')
        data = b'%d %d\n' % im.size + im.tobytes()
    except Exception:
        data = b'0 0\n'
    open('%s/%d.rgba' % (out, i), 'wb').write(data)
)";
  kyvtest::TempDir dir;
  std::vector<std::string> args{dir.Path().string()};
  for (const auto& f : files) args.push_back(f.string());
  std::map<std::string, TRgbaPicture> result;
  if (!RunPython(dir, script, args)) return result;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string bytes = kyvtest::ReadFileBytes(dir / (std::to_string(i) + ".rgba"));
    std::istringstream in(bytes);
    TRgbaPicture pic;
    in >> pic.Width >> pic.Height;
    std::size_t start = bytes.find('\n') + 1;
    if (pic.Valid() && bytes.size() - start == std::size_t(pic.Width) * pic.Height * 4)
      pic.Rgba.assign(bytes.begin() + start, bytes.end());
    else
      pic = {};
    result[files[i].string()] = pic;
  }
  return result;
}

// A memory stream holding the bytes, positioned at 0.
inline kyv::TRef<kyv::TMemoryStream> StreamOf(const std::string& bytes) {
  auto s = kyv::MakeRef<kyv::TMemoryStream>();
  if (!bytes.empty())
    s->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0,
             static_cast<std::int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Deterministic damage to a file: bit flips, truncations, and new values in the length and
// size fields the caller names (offset and width in bytes, little-endian).
struct TField {
  std::size_t Offset;
  int Bytes;
};

class TMutator {
 public:
  explicit TMutator(std::uint32_t seed) : FRng(seed) {}

  std::string Mutate(std::string data, const std::vector<TField>& fields) {
    if (data.empty()) return data;
    switch (Pick(4)) {
      case 0: {  // a few bit flips anywhere
        int flips = 1 + Pick(8);
        for (int i = 0; i < flips; ++i) data[Pick(data.size())] ^= char(1 << Pick(8));
        break;
      }
      case 1:  // cut short
        data.resize(Pick(data.size()));
        break;
      case 2:  // a field gets a hostile value
        if (!fields.empty()) {
          const TField& f = fields[Pick(fields.size())];
          if (f.Offset + f.Bytes <= data.size()) SetField(data, f, Hostile(GetField(data, f), f));
        }
        break;
      default:  // random bytes over a random stretch, then maybe a field
        for (int i = 0, n = 1 + Pick(16); i < n; ++i) data[Pick(data.size())] = char(Pick(256));
        if (!fields.empty() && Pick(2)) {
          const TField& f = fields[Pick(fields.size())];
          if (f.Offset + f.Bytes <= data.size()) SetField(data, f, Hostile(GetField(data, f), f));
        }
        break;
    }
    return data;
  }

 private:
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(FRng);
  }

  static std::uint64_t GetField(const std::string& d, const TField& f) {
    std::uint64_t v = 0;
    for (int i = f.Bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(d[f.Offset + i]);
    return v;
  }
  static void SetField(std::string& d, const TField& f, std::uint64_t v) {
    for (int i = 0; i < f.Bytes; ++i, v >>= 8) d[f.Offset + i] = char(v & 0xFF);
  }
  std::uint64_t Hostile(std::uint64_t old, const TField& f) {
    const std::uint64_t top = f.Bytes >= 8 ? ~0ull : (1ull << (8 * f.Bytes)) - 1;
    const std::uint64_t choices[] = {0,       1,          2,         old + 1, old - 1,
                                     old * 2, old / 2,    top,       top / 2, top / 2 + 1,
                                     old + 7, old ^ 0x80, old + 256, 12,      40};
    return choices[Pick(std::size(choices))] & top;
  }

  std::mt19937 FRng;
};

}  // namespace bmpgiftest
