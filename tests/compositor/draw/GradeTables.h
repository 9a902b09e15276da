// Colour look-up tables for the drawing tests: the 32 × 32 × 32 volume tables of the video and
// grading shaders (identity and the YUV conversion) and 256-entry ramps, as device textures and
// as CPU samplers that interpolate the same grid.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "DrawReference.h"
#include "device3d/Dev3DApp2.h"

namespace kyvtest {

// The 8-bit value that grid point n of a 32-entry table stands for.
inline int GridValue(int n) {
  return 8 * n + n / 4;
}

// The colour (r, g, b, 0..255) of a volume table's texel (x, y, z).
using TableFunction = std::function<RefRgba(int x, int y, int z)>;

// Texel (x, y, z) = (v(x), v(y), v(z)) as (R, G, B): sampled with a colour, gives the colour.
inline RefRgba IdentityEntry(int x, int y, int z) {
  return {double(GridValue(x)), double(GridValue(y)), double(GridValue(z)), 255};
}

// Limited-range BT.601: texel (x, y, z) stands for V = v(x), U = v(y), Y = v(z).
inline RefRgba YuvEntry(int x, int y, int z) {
  double Y = (GridValue(z) - 16) * 1.1643835616438356, U = GridValue(y) - 128.0,
         V = GridValue(x) - 128.0;
  auto c = [](double v) { return std::clamp<double>(std::trunc(float(v)), 0, 255); };
  return {c(Y + 1.596 * V), c(Y - 0.813 * V - 0.391 * U), c(Y + 2.018 * U), 255};
}

// A 32 × 32 × 32 volume texture filled from a table function.
class TVolumeTable : public kyv::TCustomTexture {
 public:
  TVolumeTable(kyv::T3DScreen* screen, TableFunction entry)
      : kyv::TCustomTexture(screen), Entry(std::move(entry)) {
    SetKind(kyv::TextureKind::Volume);
    SetSize(32, 32);
  }
  kyv::T3DTexture* CreateDeviceTexture() override {
    if (!DeviceTexture && Screen && Screen->IsDeviceReady()) {
      DeviceTexture = Screen->Renderer->CreateVolumeTexture(32, 32, 32);
      auto* surface = DeviceTexture
                          ? dynamic_cast<kyv::TVolumeSurface*>(DeviceTexture->GetSurface(0))
                          : nullptr;
      auto box = surface ? surface->LockBox(0, 0, 0, 0, 32, 32, 32) : nullptr;
      auto* rows = dynamic_cast<kyv::TSysBitmap*>(box.Get());
      if (!rows) return DeviceTexture.Get();
      for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x) {
            RefRgba c = Entry(x, y, z);
            rows->View32(z * 32 + y)[x] = {std::uint8_t(c.B), std::uint8_t(c.G), std::uint8_t(c.R),
                                           255};
          }
      surface->UnlockBox(0, box);
    }
    return DeviceTexture.Get();
  }
  void UpdateContent(kyv::TBitmap*) override {}

  // Trilinear sampling at normalised coordinates, as the shaders read the table.
  RefRgba Sample(double cx, double cy, double cz) const {
    auto axis = [](double c, int& i0, int& i1, double& f) {
      double u = std::clamp(c * 32 - 0.5, 0.0, 31.0);
      i0 = int(std::floor(u));
      i1 = std::min(i0 + 1, 31);
      f = u - i0;
    };
    int x0, x1, y0, y1, z0, z1;
    double fx, fy, fz;
    axis(cx, x0, x1, fx);
    axis(cy, y0, y1, fy);
    axis(cz, z0, z1, fz);
    auto lerpX = [&](int y, int z) { return Mix(Entry(x0, y, z), Entry(x1, y, z), fx); };
    RefRgba a = Mix(lerpX(y0, z0), lerpX(y1, z0), fy), b = Mix(lerpX(y0, z1), lerpX(y1, z1), fy);
    return Mix(a, b, fz);
  }
  // The table as the grading shaders read it: a colour's channels (0..255) mapped onto the
  // texel centres.
  RefRgba Lookup(double r, double g, double b) const {
    auto c = [](double v) { return v / 255 * 0.96875 + 0.015625; };
    return Sample(c(r), c(g), c(b));
  }

  TableFunction Entry;
};

// A per-channel curve of 256 entries (every row the same), as the linear grading shaders read
// it: entry i of channel k is Curve(i) for every channel.
class TRampTable : public kyv::TCustomTexture {
 public:
  TRampTable(kyv::T3DScreen* screen, std::function<double(int)> curve)
      : kyv::TCustomTexture(screen), Curve(std::move(curve)) {
    SetSize(256, 16);
  }
  void UpdateContent(kyv::TBitmap* bitmap) override {
    auto* rows = static_cast<kyv::TSysBitmap*>(bitmap);
    for (int y = 0; y < rows->Height; ++y)
      for (int x = 0; x < 256; ++x) {
        auto v = std::uint8_t(Curve(x));
        rows->View32(y)[x] = {v, v, v, 255};
      }
  }
  // Linear filtering between the entries at a channel value 0..255.
  double Lookup(double value) const {
    double u = std::clamp((value / 255 * 0.9960938 + 0.001953125) * 256 - 0.5, 0.0, 255.0);
    int i0 = int(std::floor(u)), i1 = std::min(i0 + 1, 255);
    double a = std::uint8_t(Curve(i0)), b = std::uint8_t(Curve(i1));
    return a + (b - a) * (u - i0);
  }

  std::function<double(int)> Curve;
};

}  // namespace kyvtest
