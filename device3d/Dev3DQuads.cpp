// The quad helpers of the screen (coloured, textured, antialiased under perspective) and the
// camera helpers (projection, picking on a plane).
#include <cmath>

#include "core/base/kvExceptions.h"
#include "core/values/qxColorTypes.h"
#include "device3d/Dev3DApp2.h"

namespace kyv {

namespace {

// Maps a point given in rectangle coordinates onto the plane in space: ref lands exactly on
// origin, and every unit away from it moves one axis vector. With ref.x 10 and x 30 the result
// lies 20 xAxis from origin.
T3DPoint Corner(const T3DPoint& origin, const TFloatPoint& ref, const T3DPoint& xAxis,
                const T3DPoint& yAxis, float x, float y) {
  float dx = x - ref.x, dy = y - ref.y;
  return {origin.x + xAxis.x * dx + yAxis.x * dy, origin.y + xAxis.y * dx + yAxis.y * dy,
          origin.z + xAxis.z * dx + yAxis.z * dy};
}

// Keeps the three colour bytes, so a fringe that runs to this value changes only in alpha and does
// not darken towards black.
std::uint32_t WithoutAlpha(std::uint32_t c) {
  return c & 0x00FFFFFFu;
}

}  // namespace

// The corners go in Z order, not round the outline: p2 and p3 are the shared diagonal, p1 and p4
// the opposite corners. Both triangles wind the same way.
void T3DScreen::DrawQuad(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3,
                         const T3DPoint& p4, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                         std::uint32_t c4) {
  QuadBatch->BeginBatch({}, 0);
  QuadBatch->AddTriangle(p1, p2, p3, {}, {}, {}, c1, c2, c3, 0);
  QuadBatch->AddTriangle(p2, p4, p3, {}, {}, {}, c2, c4, c3, 0);
  QuadBatch->Flush();
}

// The first rectangle serves twice, as the shape on the plane and as the first texture's
// coordinates; the others only give coordinates for their own textures. Colours come in the order
// BL, TL, BR, TR, unlike DrawAntialiasedQuad.
void T3DScreen::DrawColoredQuad(std::span<TCustomTexture* const> textures, std::int32_t count,
                                const T3DPoint& origin, const TFloatPoint& ref,
                                const T3DPoint& xAxis, const T3DPoint& yAxis,
                                std::span<const TFloatRect> rects, std::uint32_t cBL,
                                std::uint32_t cTL, std::uint32_t cBR, std::uint32_t cTR) {
  // The coordinate arrays below hold eight entries, so this bound also keeps the loop inside them.
  KYV_ASSERT(count < 8, "Too Many Textures at T3DScreen.DrawColoredQuad");
  KYV_ASSERT(count >= 1 && std::int64_t(rects.size()) >= count, "");
  QuadBatch->BeginBatch(textures, count);
  QuadBatch->Modulate = true;
  const TFloatRect& r = rects[0];
  T3DPoint bl = Corner(origin, ref, xAxis, yAxis, r.left, r.bottom);
  T3DPoint tl = Corner(origin, ref, xAxis, yAxis, r.left, r.top);
  T3DPoint br = Corner(origin, ref, xAxis, yAxis, r.right, r.bottom);
  T3DPoint tr = Corner(origin, ref, xAxis, yAxis, r.right, r.top);
  TFloatPoint uvBL[8], uvTL[8], uvBR[8], uvTR[8];
  for (std::int32_t i = 0; i < count; ++i) {
    uvBL[i] = {rects[i].left, rects[i].bottom};
    uvTL[i] = {rects[i].left, rects[i].top};
    uvBR[i] = {rects[i].right, rects[i].bottom};
    uvTR[i] = {rects[i].right, rects[i].top};
  }
  auto n = static_cast<std::size_t>(count);
  QuadBatch->AddTriangle(bl, tl, br, {uvBL, n}, {uvTL, n}, {uvBR, n}, cBL, cTL, cBR, count);
  QuadBatch->AddTriangle(br, tl, tr, {uvBR, n}, {uvTL, n}, {uvTR, n}, cBR, cTL, cTR, count);
  QuadBatch->Flush();
  // DrawQuad shares this batch and does not set the flag itself, so it must not stay on.
  QuadBatch->Modulate = false;
}

void T3DScreen::DrawTextureQuad(TCustomTexture* texture, const T3DPoint& origin,
                                const TFloatPoint& ref, const T3DPoint& xAxis,
                                const T3DPoint& yAxis, const TFloatRect& rect) {
  KYV_ASSERT(texture, "DrawTextureQuad: no texture");
  if (texture->Opacity == 0) return;
  // White leaves the texture's own colours unchanged when modulated; only the alpha carries the
  // opacity.
  std::uint32_t c = ColorFromRGBA(255, 255, 255, texture->Opacity);
  TCustomTexture* one[] = {texture};
  DrawColoredQuad(one, 1, origin, ref, xAxis, yAxis, {&rect, 1}, c, c, c, c);
}

// Fills the 4 by 4 grid, row by row, that DrawAntialiasedQuad draws; nothing is drawn here. Points
// 5, 6, 9 and 10 are the quad's real corners, the other twelve its soft fringe. An edge without
// its flag gets a zero offset, so its fringe points fall back on the corners.
void T3DScreen::DrawTransformedTexture(TAntialiasGrid& grid, const T3DBasis& basis,
                                       const TFloatPoint& ref, const T3DPoint& camera,
                                       const TFloatRect& rect, std::uint8_t flags) {
  const double K = CameraK();
  const double m = K / camera.z;
  auto& P = grid.Points;
  P[5] = Corner(basis.Origin, ref, basis.A1, basis.A2, rect.left, rect.top);
  P[6] = Corner(basis.Origin, ref, basis.A1, basis.A2, rect.right, rect.top);
  P[9] = Corner(basis.Origin, ref, basis.A1, basis.A2, rect.left, rect.bottom);
  P[10] = Corner(basis.Origin, ref, basis.A1, basis.A2, rect.right, rect.bottom);
  TFloatPoint s5 = ProjectPoint(P[5], camera, K), s6 = ProjectPoint(P[6], camera, K),
              s9 = ProjectPoint(P[9], camera, K), s10 = ProjectPoint(P[10], camera, K);
  // The edges run round the projected outline in one direction, so a single rotation turns all
  // four outwards.
  TFlatVector left{s5.x - s9.x, s5.y - s9.y}, top{s6.x - s5.x, s6.y - s5.y},
      right{s10.x - s6.x, s10.y - s6.y}, bottom{s9.x - s10.x, s9.y - s10.y};
  // Tests for an edge no longer than 0.1 or two edges almost in line, where normals would be
  // unreliable. The length test also keeps the division from zero. For (10,0) and (10,1) the
  // squared cosine is 10000/10100, about 0.9901, so they count as degenerate; (10,2) gives about
  // 0.96 and passes.
  auto degenerate = [](const TFlatVector& a, const TFlatVector& b) {
    double aa = double(a.x) * a.x + double(a.y) * a.y, bb = double(b.x) * b.x + double(b.y) * b.y;
    if (aa <= 0.01 || bb <= 0.01) return true;
    double ab = double(a.x) * b.x + double(a.y) * b.y;
    return ab * ab / (aa * bb) > 0.99;
  };
  if (degenerate(left, top) || degenerate(right, top) || degenerate(left, bottom) ||
      degenerate(right, bottom))
    flags = 0;
  bool facing = TransformPoint3D(basis, camera);
  auto normal = [&](const TFlatVector& e, std::uint8_t flag, double scale) {
    if (!(flags & flag)) return TFlatVector{0, 0};
    // Seen from behind, the outline runs the other way round, so the rotation flips to keep
    // pointing outwards. From the front, a left edge going up the screen, (0,-10), gives (-10,0),
    // to the left.
    TFlatVector n = facing ? TFlatVector{e.y, -e.x} : TFlatVector{-e.y, e.x};
    n = FlatVectorNormalizeMax(n);
    return TFlatVector{float(n.x * scale), float(n.y * scale)};
  };
  TFlatVector nl = normal(left, EdgeFlag::Left, PixelsPerUnitX);
  TFlatVector nt = normal(top, EdgeFlag::Top, PixelsPerUnitY);
  TFlatVector nr = normal(right, EdgeFlag::Right, PixelsPerUnitX);
  TFlatVector nb = normal(bottom, EdgeFlag::Bottom, PixelsPerUnitY);
  // The factor is the inverse of the scale ProjectPoint applies at this depth, which keeps the
  // fringe equally wide on screen. Where p.z * m is 0.5, projection doubles sizes, so the offset
  // is halved first.
  auto lift = [&](const T3DPoint& p, const TFlatVector& n) {
    double f = 1 - p.z * m;
    return T3DPoint{float(p.x + n.x * f), float(p.y + n.y * f), p.z};
  };
  P[1] = lift(P[5], nt);
  P[2] = lift(P[6], nt);
  P[4] = lift(P[5], nl);
  P[7] = lift(P[6], nr);
  P[8] = lift(P[9], nl);
  P[11] = lift(P[10], nr);
  P[13] = lift(P[9], nb);
  P[14] = lift(P[10], nb);
  // Adds both edge offsets to the corner, completing a parallelogram. With only one edge lifted,
  // the result coincides with that edge's point.
  auto corner = [](const T3DPoint& c, const T3DPoint& a, const T3DPoint& b) {
    return T3DPoint{c.x + (a.x - c.x) + (b.x - c.x), c.y + (a.y - c.y) + (b.y - c.y),
                    c.z + (a.z - c.z) + (b.z - c.z)};
  };
  P[0] = corner(P[5], P[1], P[4]);
  P[3] = corner(P[6], P[2], P[7]);
  P[12] = corner(P[9], P[13], P[8]);
  P[15] = corner(P[10], P[11], P[14]);
  auto& T = grid.Coords;
  T[5] = {rect.left, rect.top};
  T[6] = {rect.right, rect.top};
  T[9] = {rect.left, rect.bottom};
  T[10] = {rect.right, rect.bottom};
  // Fringe points repeat the coordinates of their nearest real corner, so the fringe stretches the
  // border of the picture instead of sampling beyond it.
  T[0] = T[1] = T[4] = T[5];
  T[2] = T[3] = T[7] = T[6];
  T[8] = T[12] = T[13] = T[9];
  T[11] = T[14] = T[15] = T[10];
}

// Draws the grid from DrawTransformedTexture as up to nine cells. A fringe cell shows only if its
// edge is flagged here and was lifted there; otherwise it is skipped or has no area.
void T3DScreen::DrawAntialiasedQuad(std::span<TCustomTexture* const> textures, std::int32_t count,
                                    const TAntialiasGrid& grid, std::uint32_t cTL,
                                    std::uint32_t cTR, std::uint32_t cBL, std::uint32_t cBR,
                                    std::uint8_t flags) {
  KYV_ASSERT(count >= 0 && count <= 3, "");
  GridBatch->BeginBatch(textures, count);
  GridBatch->Modulate = true;
  std::uint32_t colors[16];
  // Each quarter of the grid takes its corner's colour. The twelve outer points lose their alpha,
  // so the fringe fades from the corner colour to nothing.
  for (int n = 0; n < 16; ++n) {
    int row = n / 4, col = n % 4;
    std::uint32_t c = row < 2 ? (col < 2 ? cTL : cTR) : (col < 2 ? cBL : cBR);
    bool inner = n == 5 || n == 6 || n == 9 || n == 10;
    colors[n] = inner ? c : WithoutAlpha(c);
  }
  auto coords = [&](int n, TFloatPoint* out) {
    if (count >= 1) out[0] = grid.Coords[n];
    // Video planes after the first are chroma, at half the luma's coordinates.
    for (int i = 1; i < count; ++i) out[i] = {grid.Coords[n].x / 2, grid.Coords[n].y / 2};
  };
  auto tri = [&](int a, int b, int c, std::uint32_t ca, std::uint32_t cb, std::uint32_t cc) {
    TFloatPoint ua[3], ub[3], uc[3];
    coords(a, ua);
    coords(b, ub);
    coords(c, uc);
    auto n = static_cast<std::size_t>(count);
    GridBatch->AddTriangle(grid.Points[a], grid.Points[b], grid.Points[c], {ua, n}, {ub, n},
                           {uc, n}, ca, cb, cc, count);
  };
  // Takes the corners round the cell and splits it along b-d, giving both triangles the same
  // winding.
  auto cell = [&](int a, int b, int c, int d) {
    tri(a, b, d, colors[a], colors[b], colors[d]);
    tri(d, b, c, colors[d], colors[b], colors[c]);
  };
  using namespace EdgeFlag;
  // A corner cell spans two fringes, so it needs both edges.
  if ((flags & Left) && (flags & Top)) cell(4, 0, 1, 5);
  if (flags & Top) cell(5, 1, 2, 6);
  if ((flags & Right) && (flags & Top)) cell(6, 2, 3, 7);
  if (flags & Left) cell(8, 4, 5, 9);
  // EdgesOnly leaves out the middle, so only the fringe is drawn.
  if (!(flags & EdgesOnly)) {
    tri(9, 5, 10, cBL, cTL, cBR);
    tri(10, 5, 6, cBR, cTL, cTR);
  }
  if (flags & Right) cell(10, 6, 7, 11);
  if ((flags & Left) && (flags & Bottom)) cell(12, 8, 9, 13);
  if (flags & Bottom) cell(13, 9, 10, 14);
  if ((flags & Right) && (flags & Bottom)) cell(14, 10, 11, 15);
  GridBatch->Flush();
  GridBatch->Modulate = false;
}

// Tells whether the point lies on the negative side of the basis plane; the point itself is not
// changed. Its z is in projected depth, so it is divided by CameraK first to match the basis,
// whose z ProjectPoint multiplies by the same factor.
bool TransformPoint3D(const T3DBasis& basis, const T3DPoint& point) {
  T3DPoint q{point.x, point.y, static_cast<float>(point.z / CameraK())};
  return basis.GlobalToLocal(q).z < 0;
}

// Intersects the ray from the camera e through the screen point p, taken at depth 0, with the
// basis plane. The resulting out.z is already multiplied by s, so it must be divided by s before
// use as a basis coordinate.
void ScreenPointToPlane(T3DPoint& out, const TFloatPoint& p, const T3DBasis& basis,
                        const T3DPoint& e, double s) {
  T3DPoint n = CrossProduct3D(basis.A1, basis.A2);
  double nx = n.x * s, ny = n.y * s, nz = n.z;
  KYV_ASSERT(e.z != 0, "  Camera.Z = 0  ");
  double d = nz + nx * (p.x - e.x) / (-e.z) + ny * (p.y - e.y) / (-e.z);
  // The ray is nearly parallel to the plane; the substitute gives a finite point instead of a
  // division by zero.
  if (std::fabs(d) < 0.000001) d = 0.000001;
  const T3DPoint& o = basis.Origin;
  double z = (nx * (o.x - p.x) + ny * (o.y - p.y) + s * nz * o.z) / d;
  out.z = static_cast<float>(z);
  out.x = static_cast<float>(e.x + (p.x - e.x) * (z - e.z) / (-e.z));
  out.y = static_cast<float>(e.y + (p.y - e.y) * (z - e.z) / (-e.z));
}

// Points at depth 0 stay where they are. With e = (0,0,-1000), k = 1 and p = (10,0,1000), d is
// 2000 and x becomes 5: twice as far from the camera, half the size.
TFloatPoint ProjectPoint(const T3DPoint& p, const T3DPoint& e, double k) {
  double d = p.z * k - e.z;
  // A point level with the camera has no projection, so a large fixed factor stands in for the
  // reciprocal.
  double f = std::fabs(d) < 0.000001 ? 1000000 : 1 / d;
  return {static_cast<float>(e.x + (e.x - p.x) * e.z * f),
          static_cast<float>(e.y + (e.y - p.y) * e.z * f)};
}

}  // namespace kyv
