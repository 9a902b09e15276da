// Helpers of the decoder probes: pixels of a bitmap as bytes, pictures loaded through the
// registry, and an independent model of the 3 × 3 [1 2 1] halving that builds mip levels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/bitmaps/qxBitmap.h"
#include "image/store/qxImage.h"

namespace probe {

// Pixel bytes of a picture in memory order (blue, green, red[, alpha]), rows top first.
struct Pixels {
  int Width = 0;
  int Height = 0;
  int Bpp = 0;
  std::vector<std::uint8_t> Bytes;

  std::uint8_t* At(int x, int y) { return &Bytes[(std::size_t(y) * Width + x) * Bpp]; }
  const std::uint8_t* At(int x, int y) const { return &Bytes[(std::size_t(y) * Width + x) * Bpp]; }
};

inline Pixels ReadPixels(kyv::TBitmap* bitmap) {
  Pixels p{bitmap->Width, bitmap->Height, bitmap->BytesPerPixel(), {}};
  p.Bytes.resize(std::size_t(p.Width) * p.Height * p.Bpp);
  for (int y = 0; y < p.Height; ++y)
    bitmap->GetPixels(std::span<std::uint8_t>(p.At(0, y), std::size_t(p.Width) * p.Bpp), 0, 0, y,
                      p.Width);
  return p;
}

// Compares two pictures and names the first pixel that differs.
inline ::testing::AssertionResult SamePixels(const Pixels& expected, const Pixels& actual) {
  if (expected.Width != actual.Width || expected.Height != actual.Height ||
      expected.Bpp != actual.Bpp)
    return ::testing::AssertionFailure()
           << "size " << actual.Width << "x" << actual.Height << "x" << actual.Bpp << ", expected "
           << expected.Width << "x" << expected.Height << "x" << expected.Bpp;
  int differing = 0;
  std::string first;
  for (int y = 0; y < expected.Height; ++y)
    for (int x = 0; x < expected.Width; ++x)
      if (!std::equal(expected.At(x, y), expected.At(x, y) + expected.Bpp, actual.At(x, y))) {
        if (differing++ == 0) {
          first = "(" + std::to_string(x) + "," + std::to_string(y) + "): expected";
          for (int c = 0; c < expected.Bpp; ++c)
            first += " " + std::to_string(expected.At(x, y)[c]);
          first += ", actual";
          for (int c = 0; c < expected.Bpp; ++c) first += " " + std::to_string(actual.At(x, y)[c]);
        }
      }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " pixels differ, first " << first;
}

// A deterministic value per (x, y, channel, seed): samples that differ from pixel to pixel.
inline std::uint32_t Sample(int x, int y, int channel, std::uint32_t seed) {
  std::uint32_t h = seed * 0x9E3779B1u ^ std::uint32_t(x) * 0x85EBCA77u ^
                    std::uint32_t(y) * 0xC2B2AE3Du ^ std::uint32_t(channel) * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// One halving step: destination (x, y) is the [1 2 1] ⊗ [1 2 1] sum around source
// (2x, 2y), every byte on its own, coordinates clamped to the source, divided by 16 and
// truncated; the destination is (w + 1) / 2 × (h + 1) / 2.
inline Pixels Halve(const Pixels& s) {
  Pixels d{(s.Width + 1) / 2, (s.Height + 1) / 2, s.Bpp, {}};
  d.Bytes.resize(std::size_t(d.Width) * d.Height * d.Bpp);
  static const int w[3] = {1, 2, 1};
  for (int y = 0; y < d.Height; ++y)
    for (int x = 0; x < d.Width; ++x)
      for (int c = 0; c < s.Bpp; ++c) {
        int sum = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) {
            int sx = std::clamp(2 * x + i, 0, s.Width - 1);
            int sy = std::clamp(2 * y + j, 0, s.Height - 1);
            sum += w[i + 1] * w[j + 1] * s.At(sx, sy)[c];
          }
        d.At(x, y)[c] = std::uint8_t(sum / 16);
      }
  return d;
}

// Straight to premultiplied 4-byte pixels: alpha 0 clears the pixel, 255 keeps it, else each
// colour byte c × a shr 8.
inline Pixels Premultiply(Pixels p) {
  for (std::size_t i = 0; i < p.Bytes.size(); i += 4) {
    int a = p.Bytes[i + 3];
    for (int c = 0; c < 4; ++c)
      if (a == 0)
        p.Bytes[i + c] = 0;
      else if (a != 255 && c < 3)
        p.Bytes[i + c] = std::uint8_t(p.Bytes[i + c] * a >> 8);
  }
  return p;
}

// Premultiplied back to straight: alpha 1..254 multiplies each colour byte by 65280 div a,
// shifts right by 8 and keeps the result within 255.
inline Pixels Unpremultiply(Pixels p) {
  for (std::size_t i = 0; i < p.Bytes.size(); i += 4) {
    int a = p.Bytes[i + 3];
    if (a == 0 || a == 255) continue;
    int f = 65280 / a;
    for (int c = 0; c < 3; ++c)
      p.Bytes[i + c] = std::uint8_t(std::min(255, p.Bytes[i + c] * f >> 8));
  }
  return p;
}

}  // namespace probe
