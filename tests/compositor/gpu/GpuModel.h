// CPU models shared by the compositor's GPU tests: pictures of doubles and the samplers the
// device applies to them (linear filtering, coordinates clamped to the edge texels).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace kyvtest {

struct Rgba {
  double R = 0, G = 0, B = 0, A = 0;
  Rgba operator+(const Rgba& o) const { return {R + o.R, G + o.G, B + o.B, A + o.A}; }
  Rgba operator-(const Rgba& o) const { return {R - o.R, G - o.G, B - o.B, A - o.A}; }
  Rgba operator*(double k) const { return {R * k, G * k, B * k, A * k}; }
  double& operator[](int i) { return i == 0 ? R : i == 1 ? G : i == 2 ? B : A; }
  double operator[](int i) const { return i == 0 ? R : i == 1 ? G : i == 2 ? B : A; }
};

inline Rgba Lerp(const Rgba& a, const Rgba& b, double t) {
  return a + (b - a) * t;
}

inline Rgba FromArgb(std::uint32_t v) {
  return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0,
          (v >> 24) / 255.0};
}

// A picture of w × h texels, row 0 at the top.
struct Picture {
  int W = 0, H = 0;
  std::vector<Rgba> Px;
  Picture() = default;
  Picture(int w, int h) : W(w), H(h), Px(std::size_t(w) * h) {}
  Rgba& At(int x, int y) { return Px[std::size_t(y) * W + x]; }
  // Outside the picture: the nearest edge texel.
  Rgba Clamped(int x, int y) const {
    x = std::clamp(x, 0, W - 1);
    y = std::clamp(y, 0, H - 1);
    return Px[std::size_t(y) * W + x];
  }
  // Linear filtering at normalised coordinates (0..1 across the picture).
  Rgba Sample(double u, double v) const {
    double tx = u * W - 0.5, ty = v * H - 0.5;
    int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
    double fx = tx - x0, fy = ty - y0;
    return Lerp(Lerp(Clamped(x0, y0), Clamped(x0 + 1, y0), fx),
                Lerp(Clamped(x0, y0 + 1), Clamped(x0 + 1, y0 + 1), fx), fy);
  }
};

// An n × n × n table: x, y and z index the texture's three coordinates.
struct Volume {
  int N = 0;
  std::vector<Rgba> Px;
  explicit Volume(int n) : N(n), Px(std::size_t(n) * n * n) {}
  Rgba& At(int x, int y, int z) { return Px[(std::size_t(z) * N + y) * N + x]; }
  Rgba Clamped(int x, int y, int z) const {
    auto c = [&](int i) { return std::clamp(i, 0, N - 1); };
    return Px[(std::size_t(c(z)) * N + c(y)) * N + c(x)];
  }
  Rgba Sample(double u, double v, double w) const {
    double t[3] = {u * N - 0.5, v * N - 0.5, w * N - 0.5};
    int i[3];
    double f[3];
    for (int k = 0; k < 3; ++k) {
      i[k] = int(std::floor(t[k]));
      f[k] = t[k] - i[k];
    }
    auto plane = [&](int z) {
      return Lerp(Lerp(Clamped(i[0], i[1], z), Clamped(i[0] + 1, i[1], z), f[0]),
                  Lerp(Clamped(i[0], i[1] + 1, z), Clamped(i[0] + 1, i[1] + 1, z), f[0]), f[1]);
    };
    return Lerp(plane(i[2]), plane(i[2] + 1), f[2]);
  }
};

// A unorm8 target's copy of a colour.
inline Rgba Stored(const Rgba& c) {
  auto q = [](double v) { return std::lround(std::clamp(v, 0.0, 1.0) * 255) / 255.0; };
  return {q(c.R), q(c.G), q(c.B), q(c.A)};
}

// What a pixel shader makes of the texture at normalised coordinates.
using Shade = std::function<Rgba(const Picture& texture, double u, double v)>;

// The device's default for premultiplied textures: the sample itself, black where transparent.
inline Rgba PlainSample(const Picture& t, double u, double v) {
  Rgba c = t.Sample(u, v);
  return c.A > 0 ? c : Rgba{};
}

// One quad as the device draws it: the texture's region (left, top, right, bottom in texels)
// with the point `pivot` of the texture at `at` of the target, scaled; every target pixel whose
// centre lies inside gets the shader's colour, blended premultiplied over what is there (or
// copied), and is stored in 8 bits.
inline void DrawQuad(Picture& target, const Picture& texture, std::array<double, 4> region,
                     std::array<double, 2> at, std::array<double, 2> pivot, double sx, double sy,
                     const Shade& shade, bool copy = false) {
  const double x0 = at[0] + (region[0] - pivot[0]) * sx, x1 = at[0] + (region[2] - pivot[0]) * sx;
  const double y0 = at[1] + (region[1] - pivot[1]) * sy, y1 = at[1] + (region[3] - pivot[1]) * sy;
  for (int y = 0; y < target.H; ++y)
    for (int x = 0; x < target.W; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      if (cx < x0 || cx >= x1 || cy < y0 || cy >= y1) continue;
      const double tx = region[0] + (cx - x0) / sx, ty = region[1] + (cy - y0) / sy;
      Rgba c = shade(texture, tx / texture.W, ty / texture.H);
      Rgba& d = target.At(x, y);
      d = Stored(copy ? c : c + d * (1 - std::clamp(c.A, 0.0, 1.0)));
    }
}

// The visible part (cx, cy, cw, ch of the texture) drawn at scale k with its top-left corner at
// (lx, ly)
// has its two outermost rows and columns stretched across the margin outside each side whose
// test holds (left, top, right, bottom), and its 2 × 2 corners into the corners between two such
// sides.
inline void DrawEdgeStrips(Picture& target, const Picture& texture, double cx, double cy, double cw,
                           double ch, double lx, double ly, double m, std::array<bool, 4> sides,
                           const Shade& shade, bool copy = false, double k = 1) {
  auto strip = [&](double x, double y, double w, double h, double ox, double oy, double sx,
                   double sy) {
    DrawQuad(target, texture, {x, y, x + w, y + h}, {ox, oy}, {x, y}, sx, sy, shade, copy);
  };
  const auto [left, top, right, bottom] = sides;
  if (left) strip(cx, cy, 2, ch, lx - m, ly, m / 2, k);
  if (top) strip(cx, cy, cw, 2, lx, ly - m, k, m / 2);
  if (right) strip(cx + cw - 2, cy, 2, ch, lx + cw * k, ly, m / 2, k);
  if (bottom) strip(cx, cy + ch - 2, cw, 2, lx, ly + ch * k, k, m / 2);
  if (left && top) strip(cx, cy, 2, 2, lx - m, ly - m, m / 2, m / 2);
  if (right && top) strip(cx + cw - 2, cy, 2, 2, lx + cw * k, ly - m, m / 2, m / 2);
  if (left && bottom) strip(cx, cy + ch - 2, 2, 2, lx - m, ly + ch * k, m / 2, m / 2);
  if (right && bottom)
    strip(cx + cw - 2, cy + ch - 2, 2, 2, lx + cw * k, ly + ch * k, m / 2, m / 2);
}

// Channels of an A8R8G8B8 pixel against a model colour, within a tolerance in 8-bit steps; the
// model is clamped as a unorm target stores it.
inline bool NearPixel(std::uint32_t got, const Rgba& want, int tolerance, int* worst = nullptr) {
  const double w[4] = {want.B, want.G, want.R, want.A};
  int diff = 0;
  for (int i = 0; i < 4; ++i) {
    long expect = std::lround(std::clamp(w[i], 0.0, 1.0) * 255);
    diff = std::max<int>(diff, int(std::labs(long((got >> (8 * i)) & 255) - expect)));
  }
  if (worst) *worst = std::max(*worst, diff);
  return diff <= tolerance;
}

}  // namespace kyvtest
