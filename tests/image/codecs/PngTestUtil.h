// Test helpers for the PNG reader: a small PNG writer (chunks with CRC, zlib data, row filters
// as the PNG standard defines them) and loading from bytes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "image/codecs/SysPng.h"

namespace pngtest {

// Most significant byte first, as PNG stores its integers: 0x01020304 becomes the bytes 1, 2, 3,
// 4.
inline std::string Be32(std::uint32_t v) {
  std::string s(4, '\0');
  s[0] = static_cast<char>(v >> 24);
  s[1] = static_cast<char>(v >> 16);
  s[2] = static_cast<char>(v >> 8);
  s[3] = static_cast<char>(v);
  return s;
}

inline std::string Deflate(std::string_view raw, int level = 6) {
  // compressBound gives the worst-case size, so the buffer can't be too small. compress2 then
  // overwrites size with the length really used, and the resize below cuts off the unused tail.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

// The length field counts the data only, while the CRC covers name and data but not the length. An
// empty chunk is thus 12 bytes long. With goodCrc false the XOR with a nonzero constant guarantees
// a mismatch.
inline std::string Chunk(std::string_view name, std::string_view data, bool goodCrc = true) {
  std::string body = std::string(name) + std::string(data);
  std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  if (!goodCrc) crc ^= 0x5A5A5A5A;
  return Be32(static_cast<std::uint32_t>(data.size())) + body + Be32(crc);
}

inline std::string Signature() {
  return std::string("\x89PNG\r\n\x1a\n", 8);
}

inline std::string IHDRData(std::uint32_t w, std::uint32_t h, int depth, int colorType,
                            int interlace = 0, int compression = 0, int filter = 0) {
  // The 13 bytes follow the order of the PNG header, with interlace last, which differs from the
  // parameter order. Values aren't checked, so tests can build invalid headers.
  std::string d = Be32(w) + Be32(h);
  d += static_cast<char>(depth);
  d += static_cast<char>(colorType);
  d += static_cast<char>(compression);
  d += static_cast<char>(filter);
  d += static_cast<char>(interlace);
  return d;
}

inline std::string IHDR(std::uint32_t w, std::uint32_t h, int depth, int colorType,
                        int interlace = 0) {
  return Chunk("IHDR", IHDRData(w, h, depth, colorType, interlace));
}

inline std::string IEND() {
  return Chunk("IEND", "");
}

inline std::uint8_t Paeth(int a, int b, int c) {
  // Ties go to a, then b, then c; a reader with another order would restore different bytes. For a
  // = 10, b = 12, c = 10, p is 12 and the distances are 2, 0, 2, so b wins.
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Filters one raw row (without filter byte) against the previous raw row; answers the filter
// byte followed by the filtered bytes. bpp: bytes per complete pixel (at least 1).
inline std::string FilterRow(int type, const std::string& row, const std::string& prev, int bpp) {
  std::string out(1, static_cast<char>(type));
  for (std::size_t i = 0; i < row.size(); ++i) {
    int x = static_cast<std::uint8_t>(row[i]);
    // The left neighbour is one whole pixel back, so the first bpp bytes use 0. An empty prev
    // means there is no row above and also counts as zeros; otherwise it must be as long as row.
    int a = i >= static_cast<std::size_t>(bpp) ? static_cast<std::uint8_t>(row[i - bpp]) : 0;
    int b = prev.empty() ? 0 : static_cast<std::uint8_t>(prev[i]);
    int c = (i >= static_cast<std::size_t>(bpp) && !prev.empty())
                ? static_cast<std::uint8_t>(prev[i - bpp])
                : 0;
    int v = x;
    switch (type) {
      case 1:
        v = x - a;
        break;
      case 2:
        v = x - b;
        break;
      case 3:
        // The sum is taken as int, so it can reach 510 without wrapping before it is halved.
        v = x - (a + b) / 2;
        break;
      case 4:
        v = x - Paeth(a, b, c);
        break;
      default:
        break;
    }
    // Differences wrap modulo 256: 5 - 10 is stored as 251, and adding 10 again gives 261, which
    // is 5 as a byte.
    out += static_cast<char>(static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}

// Raw rows (without filter bytes) filtered with types cycling through 0..4 from the first row.
inline std::string FilterRows(const std::vector<std::string>& rows, int bpp, int firstType = 0) {
  std::string out, prev;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    // With firstType 3 the rows get types 3, 4, 0, 1 and so on. The previous row is passed raw,
    // since a reader predicts from restored bytes. It starts empty in each call, so every
    // interlace pass needs its own call.
    out += FilterRow(static_cast<int>((firstType + y) % 5), rows[y], prev, bpp);
    prev = rows[y];
  }
  return out;
}

// A deterministic pseudo-random byte source.
struct Rng {
  std::uint32_t state;
  // A zero state would stay zero through all the shifts, so seed 0 is replaced by 1.
  explicit Rng(std::uint32_t seed) : state(seed ? seed : 1) {}
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 11); }
};

inline std::vector<std::string> RandomRows(int height, int rowBytes, std::uint32_t seed) {
  Rng rng(seed);
  std::vector<std::string> rows(static_cast<std::size_t>(height), std::string());
  for (auto& r : rows) {
    r.resize(static_cast<std::size_t>(rowBytes));
    // Smooth-ish data so every filter has work to do.
    std::uint8_t base = rng.Byte();
    // Each byte rises by 0 to 7 over the one before and wraps past 255, so 250 + 7 gives 1. The
    // same seed repeats the same rows.
    for (auto& c : r) c = static_cast<char>(base += static_cast<std::uint8_t>(rng.Byte() & 7));
  }
  return rows;
}

inline kyv::TRef<kyv::TStream> PngStreamOf(const std::string& bytes) {
  return kyv::TRef<kyv::TStream>(kyv::MakeRef<kyv::TStringStream>(bytes));
}

inline std::unique_ptr<kyv::TPNGObject> LoadPng(const std::string& bytes) {
  auto png = std::make_unique<kyv::TPNGObject>();
  auto stream = PngStreamOf(bytes);
  // If loading throws, the exception reaches the test and the unique_ptr frees the object.
  png->LoadFromStream(stream.Get());
  return png;
}

}  // namespace pngtest
