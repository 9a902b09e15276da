// Test data shared by the compression benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace kyvbench {

// Text-like bytes (words drawn from a small vocabulary) with some noise: they deflate to about a
// third. The same seed every time, so runs compare.
inline std::vector<std::uint8_t> MakeTextLikeBytes(std::size_t size) {
  static const char* const words[] = {"slide ",    "show ",  "image ", "text ", "button ", "mask ",
                                      "viewport ", "music ", "frame ", "the ",  "of ",     "and "};
  std::mt19937 rnd(7);
  std::vector<std::uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    if (rnd() % 16 == 0) {
      out.push_back(static_cast<std::uint8_t>(rnd()));
      continue;
    }
    for (const char* p = words[rnd() % std::size(words)]; *p && out.size() < size; ++p)
      out.push_back(static_cast<std::uint8_t>(*p));
  }
  return out;
}

}  // namespace kyvbench
