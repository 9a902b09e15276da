// The graphics container as the authoring side writes it: "QXGF", a field count, name/value
// string pairs (16-bit little-endian length, UTF-8 bytes), then the raw-deflated BMP picture.
// Used by the loader tests and by the tests that hand a container file to the tools.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/values/qxColorTypes.h"
#include "tests/support/Deflate.h"

namespace kyvtest {

using TGfxFields = std::vector<std::pair<std::string, std::string>>;

inline std::string Le16(std::uint32_t v) {
  return {char(v), char(v >> 8)};
}
inline std::string Le32(std::uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A 32-bit bottom-up BMP of blue, green, red, alpha pixels given top row first.
inline std::string Bmp32(int width, int height, const std::vector<kyv::TFColorA>& pixels) {
  std::string data;
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) {
      const kyv::TFColorA p = pixels[std::size_t(y) * width + x];
      data += {char(p.B), char(p.G), char(p.R), char(p.A)};
    }
  std::string info = Le32(40) + Le32(width) + Le32(height) + Le16(1) + Le16(32) + Le32(0) +
                     Le32(std::uint32_t(data.size())) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
  return "BM" + Le32(std::uint32_t(14 + info.size() + data.size())) + Le32(0) + Le32(54) + info +
         data;
}

inline std::string GfxString(const std::string& s) {
  return Le16(std::uint32_t(s.size())) + s;
}

// The container of the given fields around an already compressed payload.
inline std::string GfxContainer(const TGfxFields& fields, const std::string& payload) {
  std::string out = "QXGF" + Le16(std::uint32_t(fields.size()));
  for (const auto& [name, value] : fields) out += GfxString(name) + GfxString(value);
  return out + payload;
}

// The fields every container must carry.
inline TGfxFields StandardGfxFields(int width, int height) {
  return {{"File", "pic.bmp"},
          {"Width", std::to_string(width)},
          {"Height", std::to_string(height)},
          {"OriginalSize", "1234"}};
}

// A whole container of a 32-bit picture.
inline std::string GfxContainerOf(int width, int height, const std::vector<kyv::TFColorA>& pixels) {
  return GfxContainer(StandardGfxFields(width, height), RawDeflate(Bmp32(width, height, pixels)));
}

}  // namespace kyvtest
