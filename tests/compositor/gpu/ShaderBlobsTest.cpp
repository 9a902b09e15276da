// Every built-in compositor shader drawn over small test cards on the headless device, against
// its formula computed here on the CPU.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "GpuModel.h"
#include "compositor/gpu/ShaderBlobs.h"
#include "compositor/gpu/VideoShaderBlobs.h"
#include "device3d/DX11BuiltinShaders.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyvtest {
namespace {

// Cards and target have the same side, so a quad covering the target puts pixel x at u = (x + 0.5)
// / 8, where Sample computes u * 8 - 0.5 = x. An unshifted read therefore returns one texel
// unmixed, and interpolation enters through taps that are offset.
constexpr int N = 8;  // side of the test cards and of the target

// Deterministic bytes for the cards.
struct Lcg {
  std::uint32_t S;
  int Next(int n) {
    // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence identical on all platforms.
    // The shift below drops the low eight bits, whose period is short in a generator with a
    // power-of-two modulus. n must be positive, as it divides.
    S = S * 1664525u + 1013904223u;
    return int((S >> 8) % std::uint32_t(n));
  }
};

// Premultiplied texels whose channels are multiples of 16 (or 255 for opaque): the detail of the
// sharpening filter then never lies within half a step of its threshold.
Picture MakeCard(std::uint32_t seed) {
  Lcg g{seed};
  Picture p(N, N);
  const int alphas[] = {0, 80, 160, 240, 255, 255};
  for (auto& t : p.Px) {
    int a = alphas[g.Next(6)];
    // Keeps the colour at or below alpha, as premultiplied texels need: alpha 80 gives top = 5 and
    // channels of 0 to 80, alpha 255 is cut to 240 and gives 0 to 240, and alpha 0 gives a black
    // texel.
    int top = std::min(a, 240) / 16;
    // A braced list is evaluated left to right, so red, green and blue take their random numbers
    // in a fixed order and a seed gives the same card with any compiler.
    t = {16 * g.Next(top + 1) / 255.0, 16 * g.Next(top + 1) / 255.0, 16 * g.Next(top + 1) / 255.0,
         a / 255.0};
  }
  return p;
}

// Fills alpha alone, the channel that Upload stores for a one-channel texture. The values run from
// 16 to 235.
Picture MakePlane(std::uint32_t seed) {
  Lcg g{seed};
  Picture p(N, N);
  for (auto& t : p.Px) t.A = (16 + g.Next(220)) / 255.0;
  // Black and white luma for the mask's inversion.
  p.At(0, 0).A = 16 / 255.0;
  // With the mask formula, 16 comes out as about 0.0003 and 235 as about 1.0003, so both ends of
  // the range are reached and the inverted mask has a full white and a full black texel.
  p.At(1, 0).A = 235 / 255.0;
  return p;
}

Picture MakeCurve(const std::function<Rgba(int)>& f) {
  Picture p(256, 1);
  for (int i = 0; i < 256; ++i) p.At(i, 0) = f(i);
  return p;
}

// The side of 32 is tied to the scale and offset in Grade3D; changing one without the other moves
// the reads off the texel centres.
Volume MakeTable(const std::function<Rgba(int, int, int)>& f) {
  Volume v(32);
  for (int z = 0; z < 32; ++z)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) v.At(x, y, z) = f(x, y, z);
  return v;
}

double Q(double v) {  // as an 8-bit texture holds it
  return std::lround(v * 255) / 255.0;
}

// Undoes the premultiplication. Zero alpha gives black rather than a division by zero.
Rgba Straight(const Rgba& c) {
  return c.A > 0 ? Rgba{c.R / c.A, c.G / c.A, c.B / c.A, c.A} : Rgba{0, 0, 0, c.A};
}

Rgba Mul(const Rgba& a, const Rgba& b) {
  return {a.R * b.R, a.G * b.G, a.B * b.B, a.A * b.A};
}

// The order matters: the values before TableA index Models::Cards directly, and V() subtracts
// TableA to index Tables. A new picture slot has to go before TableA, and the Cards array has to
// grow with it.
enum Slot { CardA, CardB, PlaneY, PlaneU, PlaneV, PlaneUV, CurveA, CurveB, TableA, TableB };

struct Models {
  Picture Cards[8];
  // Volume has no default constructor, so both tables need a size here before the constructor body
  // replaces them.
  Volume Tables[2] = {Volume(32), Volume(32)};
  Models() {
    Cards[CardA] = MakeCard(1);
    Cards[CardB] = MakeCard(7);
    Cards[PlaneY] = MakePlane(3);
    Cards[PlaneU] = MakePlane(4);
    Cards[PlaneV] = MakePlane(5);
    // The video shaders' chroma texture: U in red, V in green.
    Cards[PlaneUV] = Picture(N, N);
    // Packs the two separate planes into one texture. Filtering works on the channels
    // independently, so the formulas can sample PlaneU and PlaneV apart and still expect what the
    // device reads from the packed texture.
    for (std::size_t i = 0; i < Cards[PlaneUV].Px.size(); ++i)
      Cards[PlaneUV].Px[i] = {Cards[PlaneU].Px[i].A, Cards[PlaneV].Px[i].A, 0, 1};
    // Red falls, green is the identity and blue is a square: i = 128 gives 16384 / 65025, stored
    // as 64 / 255. Three different shapes reveal a channel read through another channel's curve.
    Cards[CurveA] = MakeCurve([](int i) {
      return Rgba{(255 - i) / 255.0, i / 255.0, Q(i * i / 65025.0), 1};
    });
    Cards[CurveB] = MakeCurve([](int i) {
      return Rgba{Q(i / 510.0), Q((255 - i / 2) / 255.0), 200 / 255.0, 1};
    });
    // Tables that move channels around and bend one, so that an axis taken for another or a
    // missed texel centre shows.
    Tables[0] = MakeTable([](int x, int y, int z) {
      return Rgba{Q(y / 31.0), Q(z / 31.0), Q((31 - x) / 31.0), 1};
    });
    // Here red depends on two axes at once and blue is bent by squaring z, with 961 = 31 * 31
    // bringing the last entry to 1.
    Tables[1] = MakeTable([](int x, int y, int z) {
      return Rgba{Q((x + y) / 62.0), 128 / 255.0, Q(z * z / 961.0), 1};
    });
  }
  const Picture& P(Slot s) const { return Cards[s]; }
  const Volume& V(Slot s) const { return Tables[s - TableA]; }
};

// Built on the first call and kept until the program ends, so the uploads and the expected values
// come from the same pictures.
const Models& M() {
  static const Models m;
  return m;
}

using Outputs = std::array<Rgba, 2>;
using Params = std::vector<std::array<float, 4>>;

// One draw and its expected result. A name may carry a label after a space, which the test cuts
// off before looking the shader up; this lets one shader have several cases. Constants[n] goes to
// shader constant n, and Color is the ARGB colour of the quad's vertices.
struct ShaderCase {
  const char* Name;
  std::vector<Slot> Textures;  // slot n of the draw
  Params Constants;
  std::uint32_t Color;
  // How many render targets are bound and compared; a case with one target leaves the second
  // element of Outputs unused.
  int Targets;
  std::function<Outputs(double u, double v, const Params& k, const Rgba& color)> Want;
};

// Grading through the two 3D tables and through the two curves, as the shaders read them.
Rgba Grade3D(const Rgba& s, double t, Slot a = TableA, Slot b = TableB) {
  // Maps 0..1 onto the centres of the first and last of 32 texels: 0 becomes 0.015625, which is
  // texel 0, and 1 becomes 0.984375, where 0.984375 * 32 - 0.5 = 31. Without it the ends of the
  // range would be flattened by the edge clamp.
  auto l = [](double c) { return c * 0.96875 + 0.015625; };
  return Lerp(M().V(a).Sample(l(s.R), l(s.G), l(s.B)), M().V(b).Sample(l(s.R), l(s.G), l(s.B)), t);
}
// Each colour channel is looked up in the same channel of both curves, then mixed by t. Alpha
// stays 0 in the result, so callers have to supply it.
Rgba GradeCurves(const Rgba& s, double t) {
  Rgba out;
  for (int k = 0; k < 3; ++k) {
    // The same mapping to texel centres for 256 entries, approximately 255/256 and exactly
    // 0.5/256: 0 lands on entry 0 and 1 on entry 255.
    double l = s[k] * 0.9960938 + 0.001953125;
    out[k] = M().P(CurveA).Sample(l, 0)[k] +
             (M().P(CurveB).Sample(l, 0)[k] - M().P(CurveA).Sample(l, 0)[k]) * t;
  }
  return out;
}
Rgba GradeVideo(double y, double u, double v, double t) {
  // V runs along the table's x axis, U along y and luma along z. Table A turns this into red from
  // U, green from luma and blue from inverted V, so swapped axes change the colour.
  return Grade3D({v, u, y, 0}, t);
}
Rgba WithAlpha(Rgba c, double a) {
  c.A = a;
  return c;
}

// Luma rebuilt from the rows of one field. rows holds the row count and the height of one row;
// field[0] = 1 picks the even texel rows and 0 the odd ones, while field[1] shifts the position.
double FieldLuma(double u, double v, const std::array<float, 4>& rows,
                 const std::array<float, 4>& field) {
  // Traced with 8 rows and field {1, 0}: pixel row 3 has r = 2.5, k = 1, a = 2.5 and f = 0, so it
  // takes texel row 2. Pixel row 4 has r = 3.5 and f = 0.5, the mean of texel rows 2 and 4.
  double r = rows[0] * v - 1 - field[1];
  // r is negative in the top pixel row, so this must round down, not towards zero: r = -0.5 gives
  // k = -1. With field[0] = 1, a then lies above the picture and is clamped to row 0.
  double k = std::floor(r * 0.5);
  double a = 2 * k + 1.5 - field[0], b = 2 * k + 3.5 - field[0];
  double f = (r - (2 * k + 0.5)) * 0.5;
  const Picture& Y = M().P(PlaneY);
  return Y.Sample(u, a * rows[1]).A + (Y.Sample(u, b * rows[1]).A - Y.Sample(u, a * rows[1]).A) * f;
}

// Alpha for a pixel whose chroma is near the key. Below the tolerance tol[0] it grows with the
// square of the distance; from there on it is the full va.
double KeyAlpha(double u, double v, const std::array<float, 4>& tol,
                const std::array<float, 4>& key, double va) {
  // The two differences are added before the absolute value is taken, so opposite shifts of U and
  // V cancel. With tolerance 0.1 and slope 9, e = 0.05 gives 0.0025 * 81 = 0.2025 of va.
  double e = std::fabs((u - key[0]) + (v - key[1])) * 0.5;
  return e < tol[0] ? e * e * tol[1] * tol[1] * va : va;
}

// Taps of the directional shaders: positions i = 0, 1, ... while i ≤ K − 1.
template <class F>
void Taps(double K, F f) {
  // K may be fractional: 3.4 visits 0, 1 and 2, while 0.5 visits nothing because 0 is already
  // above K - 1. The cap allows 65 taps at most.
  for (int i = 0; i <= 64 && i <= K - 1; ++i) f(double(i));
}
Rgba Max(const Rgba& a, const Rgba& b) {
  return {std::max(a.R, b.R), std::max(a.G, b.G), std::max(a.B, b.B), std::max(a.A, b.A)};
}

std::vector<ShaderCase> Cases() {
  const Picture& A = M().P(CardA);
  const Picture& B = M().P(CardB);
  const Picture& Y = M().P(PlaneY);
  const Picture& U = M().P(PlaneU);
  const Picture& V = M().P(PlaneV);
  const float t = 1.0f / N;
  auto one = [](Rgba c) { return Outputs{c, {}}; };
  auto average = [&A](double u, double v, const Params& k, const Picture& p) {
    // K is the total weight, fraction included. k[0] holds the step between taps in texture
    // coordinates.
    double K = k[1][0];
    Rgba s;
    Taps(K, [&](double i) { s = s + p.Sample(u + k[0][0] * i, v + k[0][1] * i); });
    // The fraction of K weights one extra tap at position k[1][1] - 1. For K = 3.4 and 2.6 the
    // taps at 0, 1 and 2 count fully and the one at 1.6 counts 0.4, which adds up to the 3.4
    // divided by below.
    s = s +
        p.Sample(u + k[0][0] * (k[1][1] - 1), v + k[0][1] * (k[1][1] - 1)) * (K - std::floor(K));
    (void)A;
    return s * (1 / K);
  };
  auto maximum = [](double u, double v, const Params& k, const Picture& p) {
    double K = k[1][0];
    // Starts from the tap at K - 1, which the whole steps miss when K is fractional: for 3.4 it
    // lies at 2.4, after 0, 1 and 2. k[1][1] plays no part here.
    Rgba m = p.Sample(u + k[0][0] * (K - 1), v + k[0][1] * (K - 1));
    Taps(K, [&](double i) { m = Max(m, p.Sample(u + k[0][0] * i, v + k[0][1] * i)); });
    return m;
  };
  auto binomial = [](const Picture& p, double u, double v, double du, double dv) {
    // The weights add up to 16, so a flat area keeps its colour. Callers pass zero for du or dv to
    // choose the direction.
    const double w[5] = {1, 4, 6, 4, 1};
    Rgba s;
    for (int i = -2; i <= 2; ++i) s = s + p.Sample(u + i * du, v + i * dv) * (w[i + 2] / 16);
    return s;
  };
  auto sevenTaps = [](const Picture& p, double u, double v, const Params& k, bool vertical) {
    // Four constants describe a symmetric kernel, from the outermost tap k[0][0] to the centre
    // k[0][3]. The cases use 0.1, 0.15, 0.2 and 0.1, which make 2 * 0.45 + 0.1 = 1.
    const double w[7] = {k[0][0], k[0][1], k[0][2], k[0][3], k[0][2], k[0][1], k[0][0]};
    Rgba s;
    for (int i = -3; i <= 3; ++i) {
      double c = std::clamp((vertical ? v : u) + i * k[1][0], 0.0, 1.0);
      s = s + (vertical ? p.Sample(u, c) : p.Sample(c, v)) * w[i + 3];
    }
    return s;
  };
  // A shader that is added to either list of built-in names needs an entry here, or the coverage
  // check at the end of the test fails. Steps given as multiples of t are in texels.
  return {
      {"unsharp",
       {CardA},
       {{t, t, 0.1f, 1.5f}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) {
         // The 3 × 3 blur weighs the centre 4/16, the sides 2/16 and the corners 1/16, which add
         // up to 1.
         Rgba c = A.Sample(u, v), blur;
         for (int dy = -1; dy <= 1; ++dy)
           for (int dx = -1; dx <= 1; ++dx)
             blur = blur + A.Sample(u + dx * k[0][0], v + dy * k[0][1]) *
                               ((dx ? 1 : 2) * (dy ? 1 : 2) / 16.0);
         Rgba out = c;
         for (int ch = 0; ch < 3; ++ch) {
           // Card channels are multiples of 16 and the weights are sixteenths, so d is a whole
           // number of 1/255 steps. The threshold 0.1 is 25.5 steps: a detail of 25 is left alone,
           // one of 26 is amplified by 1.5. Alpha keeps its sampled value.
           double d = c[ch] - blur[ch];
           if (std::fabs(d) >= k[0][2]) out[ch] = c[ch] + d * k[0][3];
         }
         return one(out);
       }},
      {"premul3",
       {CardA, CardB},
       {},
       0x80FFFFFF,
       1,
       [&](double u, double v, const Params&, const Rgba& col) {
         // The first card acts as a coloured mask. For a grey mask pixel g is 1 and the second
         // card's colour passes untinted; for pure red g is 0 and only the red channel of that
         // colour is left.
         Rgba c = A.Sample(u, v), d = B.Sample(u, v);
         double g =
             (1 - std::fabs(c.R - c.G)) * (1 - std::fabs(c.G - c.B)) * (1 - std::fabs(c.B - c.R));
         Rgba s = Straight(d), out;
         for (int ch = 0; ch < 3; ++ch) out[ch] = (c[ch] + (1 - c[ch]) * g) * s[ch];
         // Coverage comes from the strongest mask channel. The colour above is not multiplied by
         // it.
         out.A = std::max({c.R, c.G, c.B}) * d.A * col.A;
         return one(out);
       }},
      {"premul4",
       {CardA},
       {},
       0xC0E0A080,
       1,
       [&](double u, double v, const Params&, const Rgba& col) {
         // The tint is applied to straight colour, and the product is premultiplied again with the
         // tinted alpha. The tint 0xC0E0A080 has four different channels, so a swapped pair shows.
         Rgba s = Mul(Straight(A.Sample(u, v)), col);
         return one({s.R * s.A, s.G * s.A, s.B * s.A, s.A});
       }},
      {"color_grading",
       {CardA, TableA, TableB},
       {{0.3f, 0, 0, 0}},
       0xC0E0A080,
       1,
       [&](double u, double v, const Params& k, const Rgba& col) {
         // This variant indexes the tables with the tinted sample as it is, still premultiplied,
         // and passes alpha around the grade.
         Rgba s = Mul(A.Sample(u, v), col);
         return one(WithAlpha(Grade3D(s, k[0][0]), s.A));
       }},
      {"color_grading (table A alone)",
       {CardB, TableA, TableB},
       {{0, 0, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params&, const Rgba&) {
         // The mix is 0, so the expected value is taken from table A twice; any trace of table B
         // in the shader's result shows as a difference.
         Rgba s = B.Sample(u, v);
         return one(WithAlpha(Grade3D(s, 0, TableA, TableA), s.A));
       }},
      {"color_grade_linear",
       {CardA, CurveA, CurveB},
       {{0.25f, 0, 0, 0}},
       0xC0E0A080,
       1,
       [&](double u, double v, const Params& k, const Rgba& col) {
         Rgba s = Mul(A.Sample(u, v), col);
         return one(WithAlpha(GradeCurves(s, k[0][0]), s.A));
       }},
      {"color_grade_prem",
       {CardA, TableA, TableB},
       {{0.6f, 0, 0, 0}},
       0xC0E0A080,
       1,
       [&](double u, double v, const Params& k, const Rgba& col) {
         // Unlike color_grading, the colour is made straight before the lookup and premultiplied
         // after it. The two orders differ wherever alpha is below 1, since the tables are not
         // linear scalings of their input.
         Rgba s = Mul(Straight(A.Sample(u, v)), col);
         Rgba g = Grade3D(s, k[0][0]);
         return one({g.R * s.A, g.G * s.A, g.B * s.A, s.A});
       }},
      {"color_grade_linear_prem",
       {CardB, CurveA, CurveB},
       {{0.75f, 0, 0, 0}},
       0xC0E0A080,
       1,
       [&](double u, double v, const Params& k, const Rgba& col) {
         Rgba s = Mul(Straight(B.Sample(u, v)), col);
         Rgba g = GradeCurves(s, k[0][0]);
         return one({g.R * s.A, g.G * s.A, g.B * s.A, s.A});
       }},
      {"motion_blur",
       {CardA, CardB},
       {{0.5f, 0.8f, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) {
         // The second texture is the earlier sum: it is weighted by k[0][0], the new frame is
         // added, and the total is scaled by k[0][1].
         return one((A.Sample(u, v) + B.Sample(u, v) * k[0][0]) * k[0][1]);
       }},
      {"normalmap",
       {CardA, CardB},
       {{0.2f, -0.3f, 0, 0}},
       0xC0FFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba& col) {
         // Red and green of the first card shift the read of the second, with 0.5 meaning no
         // shift. Red 240/255 with strength 0.2 moves u by 0.088, about 0.7 of a texel.
         Rgba m = A.Sample(u, v);
         Rgba c = B.Sample(u + (m.R - 0.5) * k[0][0], v + (m.G - 0.5) * k[0][1]);
         return one(WithAlpha(c, c.A * col.A));
       }},
      {"heightmap",
       {CardA},
       {{t, t, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) {
         // Blue serves as the height. The slope is half the difference of the two neighbours, left
         // minus right here and lower minus upper for ny.
         double nx = (A.Sample(u - k[0][0], v).B - A.Sample(u + k[0][0], v).B) * 0.5;
         double ny = (A.Sample(u, v + k[0][1]).B - A.Sample(u, v - k[0][1]).B) * 0.5;
         // nz is the constant texel step, 0.125 in this case, so the length cannot be zero. A flat
         // area gives the normal (0.5, 0.5, 1).
         double nz = k[0][1], len = std::sqrt(nx * nx + ny * ny + nz * nz);
         return one(
             {nx / len * 0.5 + 0.5, ny / len * 0.5 + 0.5, nz / len * 0.5 + 0.5, A.Sample(u, v).A});
       }},
      {"videomask",
       {PlaneY},
       {{0, 0, 0, 0}},
       0xC0FFFFFF,
       1,
       [&](double u, double v, const Params&, const Rgba& col) {
         // Stretches luma so that 16 becomes 0 and 235 becomes 1. The vertex colour affects alpha
         // alone.
         double m = (Y.Sample(u, v).A - 0.0625) * 1.164384;
         return one({m, m, m, m * col.A});
       }},
      {"videomask (inverted)",
       {PlaneY},
       {{1, 0, 0, 0}},
       0xC0FFFFFF,
       1,
       [&](double u, double v, const Params&, const Rgba& col) {
         // The inversion comes before the value is used as alpha, so black luma gives white with
         // the full vertex alpha.
         double m = 1 - (Y.Sample(u, v).A - 0.0625) * 1.164384;
         return one({m, m, m, m * col.A});
       }},
      // The chroma is one texture; slot 2 holds a plane that no video shader may read.
      {"color_grade_video",
       {PlaneY, PlaneUV, PlaneV, TableA, TableB},
       {{0.4f, 0, 0, 0}},
       0xC0FFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba& col) {
         return one(WithAlpha(
             GradeVideo(Y.Sample(u, v).A, U.Sample(u, v).A, V.Sample(u, v).A, k[0][0]), col.A));
       }},
      {"color_grade_deinter",
       {PlaneY, PlaneUV, PlaneV, TableA, TableB},
       {{0.4f, 0, 0, 0}, {float(N), t, 0, 0}, {1, 0, 0, 0}},
       0xC0FFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba& col) {
         // Just the luma is rebuilt from one field; chroma is sampled as in the progressive case.
         double y = FieldLuma(u, v, k[1], k[2]);
         return one(WithAlpha(GradeVideo(y, U.Sample(u, v).A, V.Sample(u, v).A, k[0][0]), col.A));
       }},
      {"color_grade_chromakey",
       {PlaneY, PlaneUV, PlaneV, TableA, TableB},
       {{0.4f, 0, 0, 0}, {0.1f, 9, 0, 0}, {0.5f, 0.4f, 0, 0}},
       0xC0FFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba& col) {
         double cu = U.Sample(u, v).A, cv = V.Sample(u, v).A;
         return one(WithAlpha(GradeVideo(Y.Sample(u, v).A, cu, cv, k[0][0]),
                              KeyAlpha(cu, cv, k[1], k[2], col.A)));
       }},
      {"color_grade_chroma_deinter",
       {PlaneY, PlaneUV, PlaneV, TableA, TableB},
       {{0.4f, 0, 0, 0}, {float(N), t, 0, 0}, {0, 0, 0, 0}, {0.1f, 9, 0, 0}, {0.5f, 0.4f, 0, 0}},
       0xC0FFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba& col) {
         // The row and field constants take k[1] and k[2], which moves the key to k[3] and k[4].
         // The field selector is 0 here and 1 in color_grade_deinter, so both parities of rows are
         // checked.
         double cu = U.Sample(u, v).A, cv = V.Sample(u, v).A;
         return one(WithAlpha(GradeVideo(FieldLuma(u, v, k[1], k[2]), cu, cv, k[0][0]),
                              KeyAlpha(cu, cv, k[3], k[4], col.A)));
       }},
      {"HorzShader",
       {CardA},
       {{0.1f, 0.15f, 0.2f, 0.1f}, {1.5f * t, 0, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) {
         return one(sevenTaps(A, u, v, k, false));
       }},
      {"VertShader",
       {CardA},
       {{0.1f, 0.15f, 0.2f, 0.1f}, {t, 0, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) {
         return one(sevenTaps(A, u, v, k, true));
       }},
      {"MixShader",
       {CardA, CardB},
       {{0.35f, 0, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) {
         return one(Lerp(A.Sample(u, v), B.Sample(u, v), k[0][0]));
       }},
      {"AvgShader",
       {CardA},
       {{1.5f * t, 0.5f * t, 0, 0}, {3.4f, 2.6f, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) { return one(average(u, v, k, A)); }},
      {"AvgShader (half a tap)",
       {CardB},
       {{0.5f * t, 0, 0, 0}, {0.5f, 0.5f, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) { return one(average(u, v, k, B)); }},
      {"MaxShader",
       {CardA},
       {{-t, t, 0, 0}, {3.4f, 3.4f, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) { return one(maximum(u, v, k, A)); }},
      {"AvgMaxBlendShader",
       {CardA},
       {{t, -0.5f * t, 0, 0}, {2.7f, 0.6f, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) {
         // This shader uses k[1][1] as the blend between average and maximum, whereas the average
         // helper reads it as the position of its last tap. A copy of the constants keeps the two
         // meanings apart.
         Params own = k;
         own[1][1] = own[1][0];  // the fractional tap lies at K − 1
         return one(Lerp(average(u, v, own, A), maximum(u, v, k, A), k[1][1]));
       }},
      {"HorzBinomialShader",
       {CardA},
       {{t, t, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) {
         return one(binomial(A, u, v, k[0][0], 0));
       }},
      {"VertBinomialShader",
       {CardA},
       {{0.5f * t, t, 0, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) {
         // The first constant is 0.5 * t, unlike the t used here, so a shader that took the
         // horizontal step by mistake would miss the expected value.
         return one(binomial(A, u, v, 0, k[0][1]));
       }},
      {"BinomialMixShader",
       {CardA, CardB},
       {{t, t, 0.7f, 0}},
       0xFFFFFFFF,
       1,
       [&](double u, double v, const Params& k, const Rgba&) {
         // Card B is blurred, horizontally, and mixed at 0.7 over the untouched card A.
         return one(Lerp(A.Sample(u, v), binomial(B, u, v, k[0][0], 0), k[0][2]));
       }},
      {"AvgMaxShader",
       {CardA},
       {{t, 1.5f * t, 0, 0}, {3.3f, 2.5f, 0, 0}},
       0xFFFFFFFF,
       2,
       [&](double u, double v, const Params& k, const Rgba&) {
         return Outputs{average(u, v, k, A), maximum(u, v, k, A)};
       }},
      {"AvgMaxPairShader",
       {CardA, CardB},
       {{t, 1.5f * t, 0, 0}, {3.3f, 2.5f, 0, 0}},
       0xFFFFFFFF,
       2,
       [&](double u, double v, const Params& k, const Rgba&) {
         // Same constants as AvgMaxShader, but the average reads slot 0 and the maximum reads slot
         // 1.
         return Outputs{average(u, v, k, A), maximum(u, v, k, B)};
       }},
  };
}

class CompositorShaders : public OffscreenDevice {
 protected:
  // Checks use EXPECT with an explicit return, because gtest's ASSERT macros work only in
  // functions returning void. A failed upload yields a null texture.
  TRef<T3DTexture> Upload(const Picture& p, std::uint8_t kind) {
    auto tex = Renderer->CreateTexture(kind, {p.W, p.H}, {p.W, p.H}, false);
    EXPECT_TRUE(tex);
    if (!tex) return nullptr;
    T3DSurface* s = tex->GetSurface(0);
    auto bmp = s->LockRect({0, 0, p.W, p.H}, 0);
    EXPECT_TRUE(bmp);
    if (!bmp) return nullptr;
    auto* sys = static_cast<TSysBitmap*>(bmp.Get());
    // Rounds to the nearest step, so card values such as 16 / 255.0 return to exactly 16. The
    // input must lie in 0..1.
    auto byte = [](double v) { return std::uint8_t(std::lround(v * 255)); };
    for (int y = 0; y < p.H; ++y)
      for (int x = 0; x < p.W; ++x) {
        const Rgba& c = p.Px[std::size_t(y) * p.W + x];
        if (kind == TextureKind::OneChannel) {
          sys->ScanLines[y][x] = byte(c.A);
        } else {
          // An A8R8G8B8 pixel lies in memory as blue, green, red, alpha, the reverse of its name.
          std::uint8_t* q = sys->ScanLines[y] + 4 * x;
          q[0] = byte(c.B), q[1] = byte(c.G), q[2] = byte(c.R), q[3] = byte(c.A);
        }
      }
    EXPECT_TRUE(s->UnlockRect(bmp));
    Linear(tex.Get());
    return tex;
  }
  TRef<T3DTexture> Upload(const Volume& v) {
    auto tex = Renderer->CreateVolumeTexture(v.N, v.N, v.N);
    auto* s = dynamic_cast<TVolumeSurface*>(tex ? tex->GetSurface(0) : nullptr);
    EXPECT_TRUE(s);
    if (!s) return nullptr;
    auto box = s->LockBox(0, 0, 0, 0, v.N, v.N, v.N);
    auto* sys = static_cast<TSysBitmap*>(box.Get());
    for (int z = 0; z < v.N; ++z)
      for (int y = 0; y < v.N; ++y)
        for (int x = 0; x < v.N; ++x) {
          const Rgba& c = v.Px[(std::size_t(z) * v.N + y) * v.N + x];
          std::uint8_t* q = sys->ScanLines[z * v.N + y] + 4 * x;
          q[0] = std::uint8_t(std::lround(c.B * 255)), q[1] = std::uint8_t(std::lround(c.G * 255));
          q[2] = std::uint8_t(std::lround(c.R * 255)), q[3] = std::uint8_t(std::lround(c.A * 255));
        }
    EXPECT_TRUE(s->UnlockBox(0, box));
    Linear(tex.Get());
    return tex;
  }
  // Picture::Sample and Volume::Sample interpolate and clamp to the edge texels, so the textures
  // sampled in these tests are set up here before they are drawn.
  static void Linear(T3DTexture* t) {
    t->SetAddressMode(1, 1);
    t->SetFilter(1);
  }
  // Texture coordinates 0..1 across the quad for the first two textures.
  static std::vector<TVertexParams> CardQuad(std::uint32_t color) {
    auto v = Quad(0, 0, N, N, color);
    for (auto& p : v) {
      p.UV[1][0] = p.UV[0][0];
      p.UV[1][1] = p.UV[0][1];
    }
    return v;
  }
};

// A video pixel's cost on the software rasteriser is mostly its filtered reads: U and V come in
// one read, the luma in one (two for a field of interlaced frames), the grade in one per table.
TEST(VideoShaders, ReadTheChromaOnceAPixel) {
  const struct {
    const char* Name;
    int Reads2D, Reads3D;
  } cases[] = {{"videomask", 1, 0},
               {"color_grade_video", 2, 2},
               {"color_grade_deinter", 3, 2},
               {"color_grade_chromakey", 2, 2},
               {"color_grade_chroma_deinter", 3, 2}};
  // Counts occurrences in the shader's text, not reads at run time: a call inside a loop would
  // count once, and renaming the sampling helpers changes the result.
  auto count = [](const std::string& code, const std::string& what) {
    int n = 0;
    for (std::size_t at = code.find(what); at != std::string::npos; at = code.find(what, at + 1))
      ++n;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string& code = VideoShaderBlob(c.Name);
    ASSERT_FALSE(code.empty());
    int reads2D = 0;
    for (char slot = '0'; slot <= '9'; ++slot) {
      // The helper's definition also contains the searched text, so occurrences preceded by its
      // return type are subtracted to leave the calls.
      const std::string call = std::string("S") + slot + "(";
      reads2D += count(code, call) - count(code, "vec4 " + call);
    }
    EXPECT_EQ(reads2D, c.Reads2D);
    EXPECT_EQ(count(code, "texture(V"), c.Reads3D);
  }
}

TEST_F(CompositorShaders, EveryShaderComputesItsFormulaOnTheTestCards) {
  std::map<Slot, TRef<T3DTexture>> textures;
  for (Slot s : {CardA, CardB, CurveA, CurveB, PlaneUV})
    textures[s] = Upload(M().P(s), TextureKind::Plain);
  for (Slot s : {PlaneY, PlaneU, PlaneV}) textures[s] = Upload(M().P(s), TextureKind::OneChannel);
  for (Slot s : {TableA, TableB}) textures[s] = Upload(M().V(s));
  TRef<T3DTexture> targets[2] = {
      Renderer->CreateTexture(TextureKind::Target1, {N, N}, {N, N}, false),
      Renderer->CreateTexture(TextureKind::Target1, {N, N}, {N, N}, false)};
  std::set<std::string> covered;
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.Name);
    std::string name = c.Name;
    // Drops the label after the first space. Without a space find returns npos and the whole name
    // is kept.
    name = name.substr(0, name.find(' '));
    covered.insert(name);
    const std::string& code = ShaderBlob(name);
    // Direct3D shader bytecode begins with these four characters. An empty string from a failed
    // lookup also fails here, before a shader is created from it.
    ASSERT_EQ(code.compare(0, 4, "DXBC"), 0);
    // Copy blending: the target holds exactly what the shader wrote.
    auto shader = Renderer->CreateShader(code, 2, std::int32_t(c.Constants.size()));
    ASSERT_TRUE(shader);
    T3DSurface* surfaces[2] = {targets[0]->GetSurface(0), targets[1]->GetSurface(0)};
    ASSERT_TRUE(R->SetRenderTargets(surfaces, c.Targets));
    SetPixelView(N, N);
    R->SetPixelShader(shader.Get());
    for (std::size_t k = 0; k < c.Constants.size(); ++k)
      R->SetShaderConstants(std::int32_t(k), c.Constants[k]);
    std::vector<T3DTexture*> bound;
    // The position in the list is the texture slot, so the order in the case table must match the
    // shader's slots.
    for (Slot s : c.Textures) bound.push_back(textures[s].Get());
    Draw(CardQuad(c.Color), bound, shader.Get());
    R->SetPixelShader(nullptr);
    // Returns to a single bound target after the two-target cases, before the results are read
    // back.
    ASSERT_TRUE(R->SetRenderTargets(surfaces, 1));
    for (int t = 0; t < c.Targets; ++t) {
      auto shot = Read(surfaces[t], N, N);
      ASSERT_TRUE(shot);
      int worst = 0;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          // The formula is evaluated at the pixel's centre, with the same constants and colour the
          // device was given.
          Outputs want = c.Want((x + 0.5) / N, (y + 0.5) / N, c.Constants, FromArgb(c.Color));
          std::uint32_t got = Pixel(shot.Get(), x, y);
          // Two steps of 255 are allowed per channel for differences in filtering and arithmetic;
          // worst collects the largest difference for the test report.
          EXPECT_TRUE(NearPixel(got, want[t], 2, &worst))
              << "target " << t << " at " << x << "," << y << " got " << std::hex << got << std::dec
              << " want " << want[t].R << " " << want[t].G << " " << want[t].B << " " << want[t].A;
        }
      RecordProperty(std::string(c.Name) + " worst", worst);
    }
  }
  // Walks both lists of shader names, so a shader without a case is reported by name. The count
  // below works the other way and fails if the number of distinct shaders tested changes.
  for (auto names : {ShaderBlobNames(), VideoShaderBlobNames()})
    for (auto n : names) EXPECT_TRUE(covered.count(std::string(n))) << n << " is not checked";
  EXPECT_EQ(covered.size(), 26u);
  EXPECT_TRUE(ShaderBlob("no such shader").empty());
}

// The motion blur keeps its running sum in targets of 16 bits per channel, so that many small
// steps of weighting and adding do not drift with 8-bit rounding.
TEST_F(CompositorShaders, MotionBlurAccumulatesFramesInSixteenBitTargets) {
  // Dim frames: with 8-bit sums the rounding of every step would hold the sum well below its
  // limit.
  Picture dim[2] = {M().P(CardA), M().P(CardB)};
  // Quantised as the upload will store them, so model and texture start from equal values: alpha
  // 255 becomes 15.3 and is held as 15.
  for (auto& frame : dim)
    for (auto& t : frame.Px) t = {Q(t.R * 0.06), Q(t.G * 0.06), Q(t.B * 0.06), Q(t.A * 0.06)};
  const Picture* frames[] = {&dim[0], &dim[1]};
  TRef<T3DTexture> uploaded[] = {Upload(*frames[0], TextureKind::Plain),
                                 Upload(*frames[1], TextureKind::Plain)};
  // Two sums take turns, as one texture cannot be sampled while it is being drawn into.
  TRef<T3DTexture> sums[2] = {
      Renderer->CreateTexture(TextureKind::Target16, {N, N}, {N, N}, false),
      Renderer->CreateTexture(TextureKind::Target16, {N, N}, {N, N}, false)};
  auto shader = Renderer->CreateShader(ShaderBlob("motion_blur"), 2, 1);
  auto copy = Renderer->CreateShader(BuiltinShader(2), 2, 0);
  ASSERT_TRUE(sums[0] && sums[1] && shader && copy);
  const TRect all{0, 0, W, H};
  R->SetRenderTarget(sums[0]->GetSurface(0), 0);
  // The first step reads this sum, and the model starts at zero. The other sum needs no clearing,
  // because the first step covers it whole.
  R->ClearRects({&all, 1}, 1, 0, 0, 1);
  // For a steady frame f the sum tends to f * 0.8 / (1 - 0.8) = 4 * f, and 24 steps reach about
  // 99.5 % of it. A frame value of 15 thus stays near 60 of 255, far from clipping.
  const float weight = 1.0f, norm = 0.8f;
  const int steps = 24;
  std::vector<Rgba> model(N * N);
  for (int i = 0; i < steps; ++i) {
    // Step 0 reads sums[0] and writes sums[1], step 1 goes back, and the frames alternate in the
    // same rhythm.
    T3DTexture* previous = sums[i % 2].Get();
    T3DTexture* next = sums[(i + 1) % 2].Get();
    Linear(previous);
    R->SetRenderTarget(next->GetSurface(0), 0);
    SetPixelView(N, N);
    R->SetPixelShader(shader.Get());
    R->SetShaderConstants(0, std::array<float, 4>{weight, norm, 0, 0});
    Draw(CardQuad(0xFFFFFFFF), {uploaded[i % 2].Get(), previous}, shader.Get());
    R->SetPixelShader(nullptr);
    // The model follows in doubles without rounding, so the final comparison shows the drift that
    // the device has gathered over all the steps.
    for (int p = 0; p < N * N; ++p)
      model[p] = (frames[i % 2]->Px[p] + model[p] * double(weight)) * double(norm);
  }
  // The result is copied into an 8-bit target for reading back, so rounding to 8 bits happens
  // once, at the end.
  auto target = Renderer->CreateTexture(TextureKind::Target1, {N, N}, {N, N}, false);
  R->SetRenderTarget(target->GetSurface(0), 0);
  SetPixelView(N, N);
  // The last step, i = 23, wrote sums[24 % 2], so this index stays right for any number of steps.
  Linear(sums[steps % 2].Get());
  Draw(CardQuad(0xFFFFFFFF), {sums[steps % 2].Get()}, copy.Get());
  auto shot = Read(target->GetSurface(0), N, N);
  ASSERT_TRUE(shot);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      EXPECT_TRUE(NearPixel(Pixel(shot.Get(), x, y), model[y * N + x], 1))
          << x << "," << y << " got " << std::hex << Pixel(shot.Get(), x, y);
}

}  // namespace
}  // namespace kyvtest
