/*
 * Records the triangles drawn through a tile into batches and paints such batches in software. The
 * tiles append to the one Batches list of their controller, between BeginDraw and EndDraw.
 * PaintBatches turns each recorded triangle into vertices with colour and texture position, cuts
 * them at the near plane, projects them and fills the pixels by blending, so the order of the list
 * decides what lies on top. The last two functions do no painting themselves: they fix in which
 * order a filter is rendered for a frame.
 */
#include "compositor/transitions/CpuTriController.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "compositor/transitions/qxDrawFilter2.h"
#include "core/base/kvExceptions.h"

namespace kyv {

TCpuPicture::TCpuPicture(std::int32_t width, std::int32_t height, TColorARGB fill)
    : Width(width), Height(height), Pixels(std::size_t(width) * height, fill) {}

TColorARGB TCpuPicture::Sample(float x, float y) const {
  if (Width <= 0 || Height <= 0) return 0;
  // Pixel i covers i up to i + 1, hence floor rather than rounding: 2.9 reads column 2. The range
  // is tested before the cast, because converting a float that does not fit an integer is
  // undefined; a NaN fails both tests and reads index 0.
  float fx = std::floor(x), fy = std::floor(y);
  std::int32_t ix = fx >= Width ? Width - 1 : fx >= 0 ? static_cast<std::int32_t>(fx) : 0;
  std::int32_t iy = fy >= Height ? Height - 1 : fy >= 0 ? static_cast<std::int32_t>(fy) : 0;
  return At(ix, iy);
}

TCpuTriTile::TCpuTriTile(TCpuTriController* owner, const TRect& bounds, TTileIndex index)
    : TEffTile(owner, bounds, index), FController(owner) {}

void TCpuTriTile::BeginDraw(bool textured, bool modulate) {
  KYV_ASSERT(!FOpen, "BeginDraw inside a batch");
  FOpen = true;
  TRecordedBatch batch;
  batch.Tile = Index;
  batch.Textured = textured;
  batch.Modulate = modulate;
  FController->Batches.push_back(std::move(batch));
}

void TCpuTriTile::EndDraw() {
  KYV_ASSERT(FOpen, "EndDraw without a batch");
  FOpen = false;
}

TRecordedTriangle& TCpuTriTile::Add(TTriangleKind kind) {
  KYV_ASSERT(FOpen, "drawing outside a batch");
  // The triangle joins the newest batch of the controller, whichever tile opened it, so a tile
  // must end its batch before another begins one. The reference holds only until the next triangle
  // is added; the callers fill it at once.
  TRecordedTriangle& t = FController->Batches.back().Triangles.emplace_back();
  t.Kind = kind;
  return t;
}

void TCpuTriTile::DrawTriangles(const TPointInfo* points) {
  TRecordedTriangle& t = Add(TTriangleKind::Mask);
  for (int i = 0; i < 3; ++i) {
    // The mask point serves as texture position too, so when painted each picture pixel lands on
    // its own place.
    t.Source[i] = points[i];
    t.Dest[i] = {points[i].x, points[i].y, 0, points[i].value};
  }
}

void TCpuTriTile::DrawColoredTriangles(const TPointInfo* points, const TColorARGB* colors) {
  TRecordedTriangle& t = Add(TTriangleKind::Colored);
  for (int i = 0; i < 3; ++i) {
    t.Source[i] = points[i];
    t.Dest[i] = {points[i].x, points[i].y, 0, 0};
    t.Colors[i] = colors[i];
  }
}

void TCpuTriTile::DrawTexturedTriangles(const TPointInfo* source, const TPointInfo* dest) {
  TRecordedTriangle& t = Add(TTriangleKind::Textured);
  for (int i = 0; i < 3; ++i) {
    t.Source[i] = source[i];
    // The value comes from the source point; the one in dest is not read.
    t.Dest[i] = {dest[i].x, dest[i].y, 0, source[i].value};
  }
}

void TCpuTriTile::DrawColoredTexturedTriangles3D(const T3DPointInfo* positions,
                                                 const TColorARGB* colors) {
  TRecordedTriangle& t = Add(TTriangleKind::ColoredTextured3D);
  for (int i = 0; i < 3; ++i) {
    t.Source[i] = {positions[i].x, positions[i].y, positions[i].value};
    t.Dest[i] = positions[i];
    t.Colors[i] = colors[i];
  }
}

void TCpuTriTile::DrawTexturedTriangles3D(const TPointInfo* source, const T3DPointInfo* positions) {
  TRecordedTriangle& t = Add(TTriangleKind::Textured3D);
  for (int i = 0; i < 3; ++i) {
    t.Source[i] = source[i];
    t.Dest[i] = positions[i];
  }
}

// Two borders per axis make a single cell. ClipRect is set before SetGrid runs, so it is already
// valid if the grid setup asks for the bounds.
TCpuTriController::TCpuTriController(const TRect& bounds) : ClipRect(bounds) {
  float xs[2] = {float(bounds.left), float(bounds.right)};
  float ys[2] = {float(bounds.top), float(bounds.bottom)};
  SetGrid(xs, 1, ys, 1);
}

TEffTile* TCpuTriController::CreateTile(const TRect& bounds, TTileIndex index) {
  return new TCpuTriTile(this, bounds, index);
}

namespace {

struct TColorF {
  double a = 0, r = 0, g = 0, b = 0;
};

TColorF ToColorF(TColorARGB c) {
  return {ColorAlpha(c) / 255.0, ColorRed(c) / 255.0, ColorGreen(c) / 255.0, ColorBlue(c) / 255.0};
}

double Byte01(float v) {
  return std::clamp(static_cast<double>(v), 0.0, 255.0) / 255.0;
}

// Pixel centres on an edge belong to the triangle only on its top and left edges, so triangles
// that share an edge never paint a pixel twice.
bool TopLeft(double ax, double ay, double bx, double by) {
  // Two neighbours of the same winding run along their shared edge in opposite directions, so this
  // test holds for just one of them. The edge owns its centres when it runs upwards, or level
  // towards smaller x.
  return (ay == by && bx < ax) || by < ay;
}

void BlendOver(TColorARGB& dest, const TColorF& s) {
  if (s.a <= 0) return;
  TColorF d = ToColorF(dest);
  double a = s.a + d.a * (1 - s.a);
  auto mix = [&](double sc, double dc) {
    // Colours are weighted by alpha and divided by the result's alpha, as the canvas is not
    // premultiplied. Red at alpha 0.5 over a fully transparent pixel thus stays full red at alpha
    // 0.5 instead of darkening.
    return a > 0 ? (sc * s.a + dc * d.a * (1 - s.a)) / a : 0;
  };
  auto byte = [](double v) {
    return static_cast<std::int32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  dest = ColorFromRGBA(byte(mix(s.r, d.r)), byte(mix(s.g, d.g)), byte(mix(s.b, d.b)), byte(a));
}

struct TVertexOut {
  double x = 0, y = 0, q = 1;  // screen position and perspective weight
  double u = 0, v = 0;         // texture position
  TColorF color;
};

void PaintTriangle(const TVertexOut* in, bool textured, const TCpuPicture* texture,
                   TCpuPicture& canvas) {
  TVertexOut v[3] = {in[0], in[1], in[2]};
  double area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
  // Written as a negation so that a NaN area is dropped along with a zero one; area is a divisor
  // below.
  if (!(std::fabs(area) > 0)) return;
  if (area < 0) {
    // Swapping two vertices reverses the winding, so that the edge values below are positive
    // inside for either input order.
    std::swap(v[1], v[2]);
    area = -area;
  }
  double minX = std::min({v[0].x, v[1].x, v[2].x}), maxX = std::max({v[0].x, v[1].x, v[2].x});
  double minY = std::min({v[0].y, v[1].y, v[2].y}), maxY = std::max({v[0].y, v[1].y, v[2].y});
  // Clamping the box to the canvas keeps At within Pixels; an empty canvas gives an end below the
  // start and no pixels.
  std::int32_t x0 = static_cast<std::int32_t>(std::max(0.0, std::floor(minX)));
  std::int32_t y0 = static_cast<std::int32_t>(std::max(0.0, std::floor(minY)));
  std::int32_t x1 = static_cast<std::int32_t>(std::min<double>(canvas.Width - 1, std::ceil(maxX)));
  std::int32_t y1 = static_cast<std::int32_t>(std::min<double>(canvas.Height - 1, std::ceil(maxY)));
  for (std::int32_t py = y0; py <= y1; ++py) {
    for (std::int32_t px = x0; px <= x1; ++px) {
      double cx = px + 0.5, cy = py + 0.5;
      double w[3];
      bool inside = true;
      // The loop stops at the first edge that fails, leaving later weights unset; the continue
      // below keeps them from being read.
      for (int i = 0; i < 3 && inside; ++i) {
        const TVertexOut& a = v[(i + 1) % 3];
        const TVertexOut& b = v[(i + 2) % 3];
        // Counter-clockwise in y-down coordinates after the swap above.
        w[i] = (b.x - a.x) * (cy - a.y) - (b.y - a.y) * (cx - a.x);
        inside = w[i] > 0 || (w[i] == 0 && TopLeft(a.x, a.y, b.x, b.y));
      }
      if (!inside) continue;
      double sum = 0;
      for (int i = 0; i < 3; ++i) {
        // w / area is the vertex's share of the pixel, and q corrects it for depth. Halfway
        // between vertices with q 1 and 0.5 the weights are 0.5 and 0.25, which become 2/3 and 1/3
        // after division by sum. Flat triangles have q 1 and interpolate linearly.
        w[i] = w[i] / area * v[i].q;
        sum += w[i];
      }
      if (!(sum > 0)) continue;
      TColorF c;
      double u = 0, tv = 0;
      for (int i = 0; i < 3; ++i) {
        double k = w[i] / sum;
        c.a += k * v[i].color.a;
        c.r += k * v[i].color.r;
        c.g += k * v[i].color.g;
        c.b += k * v[i].color.b;
        u += k * v[i].u;
        tv += k * v[i].v;
      }
      if (textured && texture) {
        TColorF t = ToColorF(texture->Sample(static_cast<float>(u), static_cast<float>(tv)));
        c = {c.a * t.a, c.r * t.r, c.g * t.g, c.b * t.b};
      }
      BlendOver(canvas.At(px, py), c);
    }
  }
}

// A vertex before projection, with what is interpolated across the triangle.
struct TClipVertex {
  double x = 0, y = 0, z = 0;
  double u = 0, v = 0;
  TColorF color;
};

// The screen keeps what lies at least this fraction of the camera distance in front of the
// eye (its projection's near plane), so that nothing at or behind the eye is drawn.
constexpr double NearPlaneFraction = 0.01;

// The part of a triangle the screen keeps, as a convex polygon of 0, 3 or 4 vertices. Every
// quantity is affine across a flat triangle in space, so cutting there and interpolating
// linearly keeps the texture where the screen puts it.
int ClipToNearPlane(const TClipVertex (&in)[3], double distance, TClipVertex (&out)[4]) {
  // The eye is at z = -distance, so for a distance of 1000 the plane lies at -990. This bounds the
  // later scale distance / (distance + z) to 100 and keeps its divisor above zero.
  const double nearZ = (NearPlaneFraction - 1) * distance;
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    const TClipVertex& a = in[i];
    const TClipVertex& b = in[(i + 1) % 3];
    const bool keepA = a.z >= nearZ, keepB = b.z >= nearZ;
    if (keepA) out[count++] = a;
    if (keepA == keepB) continue;
    // The ends lie on different sides of the plane, so the divisor is not zero. With the plane at
    // -990, an edge from z = -1190 to -790 is cut at t = 200 / 400 = 0.5. One kept corner yields
    // three vertices, two yield four.
    const double t = (nearZ - a.z) / (b.z - a.z);
    auto mix = [t](double p, double q) { return p + (q - p) * t; };
    TClipVertex& c = out[count++];
    c.x = mix(a.x, b.x);
    c.y = mix(a.y, b.y);
    c.z = nearZ;
    c.u = mix(a.u, b.u);
    c.v = mix(a.v, b.v);
    c.color = {mix(a.color.a, b.color.a), mix(a.color.r, b.color.r), mix(a.color.g, b.color.g),
               mix(a.color.b, b.color.b)};
  }
  return count;
}

}  // namespace

void PaintBatches(const std::vector<TRecordedBatch>& batches, const TCpuPicture* texture,
                  const TRect& view, TCpuPicture& canvas) {
  double cx = (view.left + view.right) / 2.0, cy = (view.top + view.bottom) / 2.0;
  // A view 1080 high gives a distance of about 1870.6.
  double distance = (view.bottom - view.top) / std::tan(std::numbers::pi / 6);
  for (const TRecordedBatch& batch : batches) {
    for (const TRecordedTriangle& t : batch.Triangles) {
      TClipVertex in[3];
      bool hasTexture = false;
      for (int i = 0; i < 3; ++i) {
        TClipVertex& o = in[i];
        const T3DPointInfo& d = t.Dest[i];
        o.x = d.x;
        o.y = d.y;
        o.z = d.z;
        o.u = t.Source[i].x;
        o.v = t.Source[i].y;
        switch (t.Kind) {
          case TTriangleKind::Mask:
            // A mask value becomes alpha and leaves the picture's colours as they are; the
            // textured kinds below turn it into brightness instead, so there 0 paints opaque
            // black.
            o.color = {Byte01(t.Source[i].value), 1, 1, 1};
            hasTexture = true;
            break;
          case TTriangleKind::Colored:
          case TTriangleKind::ColoredTextured3D:
            o.color = ToColorF(t.Colors[i]);
            break;
          case TTriangleKind::Textured:
          case TTriangleKind::Textured3D: {
            double g = Byte01(t.Source[i].value);
            o.color = {1, g, g, g};
            hasTexture = true;
            break;
          }
        }
      }
      TClipVertex kept[4];
      const int count = ClipToNearPlane(in, distance, kept);
      TVertexOut out[4];
      for (int i = 0; i < count; ++i) {
        const TClipVertex& k = kept[i];
        // At z = 0 the scale is 1 and a point stays where it was recorded; at z = distance it is
        // 0.5, which halves the offset from the middle of the view.
        const double s = distance / (distance + k.z);
        out[i] = {cx + (k.x - cx) * s, cy + (k.y - cy) * s, s, k.u, k.v, k.color};
      }
      // The clipped polygon is convex, so a fan from its first vertex covers it: four vertices
      // give 0-1-2 and 0-2-3, and a fully cut triangle gives none.
      for (int i = 2; i < count; ++i) {
        const TVertexOut fan[3] = {out[0], out[i - 1], out[i]};
        // Both flags are needed: a mask in an untextured batch is painted white with the mask's
        // alpha.
        PaintTriangle(fan, batch.Textured && hasTexture, texture, canvas);
      }
    }
  }
}

void ComposeTransitionFrame(TDrawFilter& filter, const std::function<void(int picture)>& drawBase,
                            const std::function<void(int picture)>& drawThrough) {
  constexpr int A = 0, B = 1, Black = -1;
  const bool firstHalf = filter.Progress() < 0.5;
  // A flip and a swap draw only the pictures they move; nothing lies under them. Reversed, they
  // take the pictures in the other order.
  if (dynamic_cast<TOverturnEffect*>(&filter)) {
    drawBase(Black);
    // At progress 0.3 this draws A, or B when reversed; from 0.5 on the two change places.
    drawThrough(firstHalf != filter.Reverse ? A : B);
  } else if (dynamic_cast<TTwoSlidesEffect*>(&filter)) {
    drawBase(Black);
    // The picture drawn second lies on top: A in the first half and B in the second, the other way
    // round when reversed.
    const bool incomingFirst = firstHalf != filter.Reverse;
    drawThrough(incomingFirst ? B : A);
    drawThrough(incomingFirst ? A : B);
  } else if (auto* push = dynamic_cast<TPushFilter*>(&filter); push && !filter.Reverse) {
    drawBase(Black);
    // The call is made again after A, so that B is not drawn with the setting meant for A.
    push->ReverseSlide();
    drawThrough(A);
    push->ReverseSlide();
    drawThrough(B);
  } else {
    drawBase(filter.Reverse ? B : A);
    drawThrough(filter.Reverse ? A : B);
  }
}

void RenderFrameCalls(TDrawFilter& filter, TEffController* target) {
  if (auto* push = dynamic_cast<TPushFilter*>(&filter)) {
    // The pair of calls encloses the outgoing picture's render; the render after this block is the
    // incoming one's.
    push->ReverseSlide();
    filter.Render(target);
    push->ReverseSlide();
  }
  filter.Render(target);
  if (dynamic_cast<TTwoSlidesEffect*>(&filter)) filter.Render(target);
}

}  // namespace kyv
