// A minimal PNG encoder for the developer tools: 8-bit grey, RGB or RGBA samples, row by row,
// no filters, one zlib stream.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kyvtools {

inline std::string BigEndian32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string PngChunk(const char* type, const std::string& data) {
  const std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  return BigEndian32(std::uint32_t(data.size())) + body + BigEndian32(std::uint32_t(crc));
}

// channels: 1 grey, 3 RGB, 4 RGBA; samples: height rows of width × channels bytes.
inline std::string EncodePng(int width, int height, int channels,
                             const std::vector<std::uint8_t>& samples) {
  const int colorType = channels == 1 ? 0 : channels == 3 ? 2 : 6;
  std::string ihdr = BigEndian32(std::uint32_t(width)) + BigEndian32(std::uint32_t(height));
  ihdr += {char(8), char(colorType), 0, 0, 0};
  const std::size_t rowBytes = std::size_t(width) * channels;
  std::string raw;
  raw.reserve((rowBytes + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(&samples[y * rowBytes]), rowBytes);
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::string idat(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(idat.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6) != Z_OK)
    throw std::runtime_error("zlib could not compress the picture");
  idat.resize(size);
  return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", idat) +
         PngChunk("IEND", "");
}

}  // namespace kyvtools
