// What the Direct3D 11 renderer does between device creation and release: scenes, render
// targets, viewport, transforms, culling, clears and colour rectangles, the draw call, vertex
// lists, device shaders and their constants.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "device3d/DX11BuiltinShaders.h"
#include "device3d/DX11Wrapper.h"

namespace kyv {

// The order here is the stream number that SetVertices passes to SetStreamData: 0 position, 1
// texture coordinates, 2 colour. The names must match the inputs of the built-in vertex shaders.
TDXParamsList VertexListParams() {
  static const TDXParamsList list = [] {
    TDXParamsList l;
    const TDXParamType types[] = {TDXParamType::dxpt_Vector4, TDXParamType::dxpt_Vector4,
                                  TDXParamType::dxpt_Vector4};
    const std::u16string names[] = {u"POSITION", u"TEXCOORD", u"COLOR"};
    BuildParamsList(l, types, names);
    return l;
  }();
  return list;
}

// --- vertex list ---

bool TDX11VertexList::SetIndexCount(std::int32_t startIndex, std::int32_t primitiveCount,
                                    std::int32_t) {
  if (!Renderer || !Renderer->Initialised) return false;
  KYV_ASSERT(primitiveCount >= 0 && primitiveCount <= MaxBatchTriangles,
             "batch of more triangles than 16-bit indices address");
  StartIndex = startIndex;
  IndexCount = 3 * primitiveCount;
  // The indices are simply 0, 1, 2 and so on, so a larger buffer from an earlier batch serves a
  // smaller one unchanged. Two triangles need 6 indices; the 6 stored for them also serve a later
  // single triangle.
  if (Indices && Indices->Capacity >= IndexCount) return true;
  Indices = MakeRef<TDXIndexList>(Renderer->DXDevice.Get(), IndexCount);
  bool ok = false;
  if (Indices->Lock()) {
    std::vector<std::uint16_t> identity(static_cast<std::size_t>(IndexCount));
    for (std::int32_t i = 0; i < IndexCount; ++i) identity[i] = static_cast<std::uint16_t>(i);
    Indices->SetIndices(0, identity, IndexCount);
    ok = Indices->Unlock();
  }
  if (!ok) {
    // Dropping the buffer makes the next call build it again, since the capacity test above would
    // otherwise accept a buffer that was not filled.
    Indices.Reset();
    IndexCount = 0;
  }
  return ok;
}

// Copies count vertices, taken from position first of the span, to position start of the buffer.
// Positions and colours are also kept in Points and Colors, from which DrawBounds and
// FillsWholeTarget work out on the processor what a draw covers.
bool TDX11VertexList::SetVertices(std::int32_t start, std::span<const TVertexParams> vertices,
                                  std::int32_t first, std::int32_t count) {
  if (!Renderer || !Renderer->Initialised) return false;
  // The sum is taken in 64 bits so that a large first plus count cannot overflow and slip past the
  // check.
  KYV_ASSERT(first >= 0 && count >= 0 &&
                 std::int64_t(first) + count <= static_cast<std::int64_t>(vertices.size()),
             "");
  if (!Vertices || Vertices->Capacity < count) {
    Vertices = MakeRef<TDXVertexList>(Renderer->DXDevice.Get(), VertexListParams(), count);
    Points.clear();  // a new buffer holds none of the old vertices
    Colors.clear();
  }
  if (!Vertices->Lock()) return false;
  if (start >= 0) {
    if (Points.size() < std::size_t(start) + std::size_t(count)) {
      // Positions in a gap that has not been written are NaN. ProjectedBounds and FillsWholeTarget
      // reject such a point, so a draw that includes it is taken to touch the whole viewport and
      // is not turned into a clear.
      Points.resize(std::size_t(start) + std::size_t(count), {NAN, NAN, NAN});
      Colors.resize(Points.size(), 0);
    }
    for (std::int32_t k = 0; k < count; ++k) {
      const TVertexParams& v = vertices[first + k];
      Points[std::size_t(start) + std::size_t(k)] = {v.X, v.Y, v.Z};
      Colors[std::size_t(start) + std::size_t(k)] = v.Color;
    }
  }
  std::vector<TVector4> pos(count), tex(count), col(count);
  for (std::int32_t k = 0; k < count; ++k) {
    const TVertexParams& v = vertices[first + k];
    pos[k] = {v.X, v.Y, v.Z, 1.0f};
    // Both texture coordinate pairs share one vector: the first in x and y, which the built-in
    // pixel shaders sample with, the second in z and w.
    tex[k] = {v.UV[0][0], v.UV[0][1], v.UV[1][0], v.UV[1][1]};
    auto channel = [&](int shift) {
      return static_cast<float>(double((v.Color >> shift) & 0xFF) * (1.0 / 255.0));
    };
    // Colours are packed as 0xAARRGGBB and the shader wants red first: 0xFF336699 becomes (0.2,
    // 0.4, 0.6, 1).
    col[k] = {channel(16), channel(8), channel(0), channel(24)};
  }
  Vertices->SetStreamData(start, 0, pos, count);
  Vertices->SetStreamData(start, 1, tex, count);
  Vertices->SetStreamData(start, 2, col, count);
  Uploaded = true;
  return Vertices->Unlock();
}

// The arguments are ignored because the buffers are sized later, by the first SetIndexCount and
// SetVertices.
TRef<T3DVertexList> TDX11Renderer::CreateVertexList(std::int32_t, std::uint8_t, std::int32_t) {
  return MakeRef<TDX11VertexList>(this);
}

// --- shaders ---

void TDX11Shader::Dispose() {
  {
    TDX11LockGuard lock;
    PixelConstants.Reset();
    // SetShaderConstants puts its items in the list with Detach, so no other reference frees them;
    // they are cleared before the list itself is dropped.
    if (Constants) Constants->ClearOwned();
    Constants.Reset();
    DrawingState.Reset();
  }
  TDrawOperator::Dispose();
}

// Pairs the given pixel code with the matrix vertex shader but makes no drawing state yet. That
// needs the vertex layout and the constant buffers, so DrawPrimitives creates it at the first
// draw.
TRef<TDrawOperator> TDX11Renderer::CreateShader(const std::string& code, std::uint8_t blendMode,
                                                std::int32_t constantCount) {
  if (!Initialised) return nullptr;
  if (code.compare(0, 4, "DXBC") != 0) {
    // Shader sources are never compiled at run time: only compiled code is accepted.
    GetLog()->Write(u"Shader code not compiled: not created");
    return nullptr;
  }
  auto shader = MakeRef<TDX11Shader>(blendMode, code, constantCount);
  shader->ShaderCode = {true, BuiltinShader(0), code};
  shader->Lost = 1;
  return shader;
}

// Null, or an operator of another type, casts to null and so ends the override that DrawPrimitives
// applies.
bool TDX11Renderer::SetPixelShader(TDrawOperator* shader) {
  CurrentPixelShader = dynamic_cast<TDX11Shader*>(shader);
  return true;
}

// Stores one constant of the current pixel shader and uploads the whole set when the last one
// arrives. With a ConstantCount of 3, indices 0 and 1 are just stored and index 2 sends all three,
// so callers must set the last index last, even if only an earlier value changed.
bool TDX11Renderer::SetShaderConstants(std::int32_t index, std::span<const float> values) {
  TDX11LockGuard lock;
  TDX11Shader* s = CurrentPixelShader;
  if (!Initialised || !s || index < 0 || index >= s->ConstantCount) return Initialised;
  if (!s->Constants) s->Constants = MakeRef<TList>();
  if (auto* item = static_cast<TConstBufferItem*>(s->Constants->Get(index))) {
    item->Values.assign(values.begin(), values.end());
  } else if (index == s->Constants->Count()) {
    // A new constant is accepted only at the end of the list, so the first round must run in
    // ascending order: index 2 is ignored while index 1 is not yet stored.
    auto fresh = MakeRef<TConstBufferItem>();
    fresh->Values.assign(values.begin(), values.end());
    s->Constants->Insert(index, static_cast<TRefObject*>(fresh.Detach()));
  }
  if (index != s->ConstantCount - 1) return true;
  std::int32_t stored = s->Constants->Count();
  // The buffer layout is fixed here from the sizes stored at the first upload; later uploads reuse
  // it.
  if (!s->PixelConstants) {
    std::vector<TDXParamType> types;
    for (std::int32_t i = 0; i < stored; ++i) {
      auto n = static_cast<TConstBufferItem*>(s->Constants->Get(i))->Values.size();
      KYV_ASSERT(n >= 1 && n <= 4, "");
      // The cast relies on the enum listing the types of one to four floats in order from 0, so
      // that a constant of 4 floats gives value 3.
      types.push_back(static_cast<TDXParamType>(n - 1));
    }
    TDXParamsList list;
    BuildParamsList(list, types);
    s->PixelConstants = MakeRef<TDXConstantBuffer>(DXDevice.Get(), list);
  }
  TDXConstantBuffer* b = s->PixelConstants.Get();
  if (!b->Lock()) return true;
  for (std::int32_t i = 0; i < stored && i < b->Params.Count; ++i) {
    const auto& v = static_cast<TConstBufferItem*>(s->Constants->Get(i))->Values;
    // A constant whose size changed since the buffer was made keeps its old slot size.
    if (static_cast<std::int32_t>(v.size()) != ParamTypeSize(b->Params.Types[i]) / 4) continue;
    switch (v.size()) {
      case 1:
        b->SetFloat(i, v[0]);
        break;
      case 2:
        b->SetVector2(i, v[0], v[1]);
        break;
      case 3:
        b->SetVector3(i, v[0], v[1], v[2]);
        break;
      default:
        b->SetVector4(i, v[0], v[1], v[2], v[3]);
        break;
    }
  }
  b->Unlock();
  return true;
}

// --- scenes and targets ---

bool TDX11Renderer::BeginScene() {
  TDX11LockGuard lock;
  if (!Initialised) return false;
  // SetRenderTarget takes the lock again, which works because the lock is re-entrant. Without an
  // off-screen texture the target of the previous frame stays bound.
  if (Offscreen && OffscreenTexture) SetRenderTarget(OffscreenTexture->GetSurface(0), 0);
  return true;
}

// Runs under the lock held by EndScene.
void TDX11Renderer::CopyOffscreenToBackBuffer() {
  // The picture goes out texel for texel, whatever view and targets the frame ended with: a
  // frame may end inside a letterbox view, and translucent pixels must reach the buffer
  // unblended. The caller's targets, viewport and matrix are put back afterwards.
  T3DSurface* const target = CurrentTarget;
  T3DSurface* const second = SecondTarget;
  const TRect viewport = ViewportRect;
  const float minDepth = Viewport.MinDepth, maxDepth = Viewport.MaxDepth;
  // A copy is enough to restore from: the pixel matrix below goes straight to the constant buffer
  // and MatrixE itself is not changed.
  const TMatrix4 matrix = MatrixE;

  TRect r = ClientRect();
  const float w = float(r.right - r.left), h = float(r.bottom - r.top);
  if (w < 1 || h < 1 || !BackBufferView) return;
  // The swap chain's own buffer, not the off-screen texture that the read-back returns.
  DXDevice->Context->OMSetRenderTargets(1, &BackBufferView, nullptr);
  SetViewport(r, 0, 1);
  // Maps client pixels to clip space with y turned over. For an 800 by 600 area at the origin, (0,
  // 0) goes to (-1, 1) and (800, 600) to (1, -1).
  const TMatrix4 pixels{{{2.0f / w, 0, 0, 0},
                         {0, -2.0f / h, 0, 0},
                         {0, 0, 1, 0},
                         {-1.0f - 2.0f * float(r.left) / w, 1.0f + 2.0f * float(r.top) / h, 0, 1}}};
  if (MatrixConstants->Lock()) {
    MatrixConstants->SetMatrix(0, pixels, true);
    MatrixConstants->Unlock();
  }
  TVertexParams v[6];
  const float xs[6] = {float(r.left), float(r.left),  float(r.right),
                       float(r.left), float(r.right), float(r.right)};
  const float ys[6] = {float(r.top), float(r.bottom), float(r.bottom),
                       float(r.top), float(r.bottom), float(r.top)};
  const float us[6] = {0, 0, 1, 0, 1, 1}, vs[6] = {0, 1, 1, 0, 1, 0};
  for (int i = 0; i < 6; ++i) {
    v[i].X = xs[i];
    v[i].Y = ys[i];
    v[i].UV[0][0] = us[i];
    v[i].UV[0][1] = vs[i];
  }
  CopyVertices->SetIndexCount(0, 2, 3);
  CopyVertices->SetVertices(0, v, 0, 6);
  T3DTexture* textures[] = {OffscreenTexture.Get()};
  // CopyShader is exempt from the SetPixelShader override, so a caller's effect is not applied a
  // second time to the finished picture.
  DrawPrimitives(textures, 1, CopyVertices.Get(), CopyShader.Get());
  DXDevice->Context->Flush();

  if (MatrixConstants->Lock()) {
    MatrixConstants->SetMatrix(0, matrix, true);
    MatrixConstants->Unlock();
  }
  // A caller that never set a viewport keeps the copy's, which covers the whole target.
  if (viewport.right > viewport.left && viewport.bottom > viewport.top)
    SetViewport(viewport, minDepth, maxDepth);
  // SetRenderTarget forgets the second target, so a pair has to go back through SetRenderTargets.
  if (second) {
    T3DSurface* const both[] = {target, second};
    SetRenderTargets(both, 2);
  } else {
    SetRenderTarget(target, 0);
  }
}

bool TDX11Renderer::EndScene() {
  TDX11LockGuard lock;
  if (!Initialised) return false;
  if (Offscreen && OffscreenTexture && CopyVertices && CopyShader) CopyOffscreenToBackBuffer();
  return true;
}

// Null or a foreign surface selects the default target: the off-screen texture when there is one,
// otherwise the swap chain's buffer. The second target is dropped in either case.
bool TDX11Renderer::SetRenderTarget(T3DSurface* surface, std::uint8_t) {
  TDX11LockGuard lock;
  if (!Initialised) return false;
  SecondTarget = nullptr;
  if (dynamic_cast<TDX11Surface*>(surface))
    CurrentTarget = surface;
  else if (Offscreen && OffscreenTexture)
    CurrentTarget = OffscreenTexture->GetSurface(0);
  else
    CurrentTarget = BackBufferSurface.Get();
  auto* s = static_cast<TDX11Surface*>(CurrentTarget);
  auto* context = DXDevice->Context;
  if (s && s->Texture && s->Texture->Renderer && s->Texture->Renderer->Initialised) {
    s->Texture->Prepare();
    context->OMSetRenderTargets(1, &s->Texture->TargetView, nullptr);
  } else {
    context->OMSetRenderTargets(0, nullptr, nullptr);
    // The swap chain's surface has no texture of its own, so the view is chosen here by the same
    // rule as in TargetTexture; the two must agree, or clears would go to a different place than
    // draws.
    win::ID3D11RenderTargetView* view =
        Offscreen && OffscreenTexture ? OffscreenTexture->TargetView : BackBufferView;
    context->OMSetRenderTargets(1, &view, nullptr);
  }
  return true;
}

// Binds several targets at once. The first two are remembered in CurrentTarget and SecondTarget,
// which clears and write tracking work from.
bool TDX11Renderer::SetRenderTargets(std::span<T3DSurface* const> surfaces, std::int32_t count) {
  TDX11LockGuard lock;
  if (!Initialised) return false;
  KYV_ASSERT(count >= 0 && count <= static_cast<std::int32_t>(surfaces.size()), "");
  if (count > 0 && dynamic_cast<TDX11Surface*>(surfaces[0])) CurrentTarget = surfaces[0];
  if (count > 1 && dynamic_cast<TDX11Surface*>(surfaces[1]))
    SecondTarget = surfaces[1];
  else if (count == 1)
    SecondTarget = nullptr;
  TargetViews.assign(static_cast<std::size_t>(count), nullptr);
  for (std::int32_t i = 0; i < count; ++i) {
    auto* s = dynamic_cast<TDX11Surface*>(surfaces[i]);
    // A surface must have its own texture here, so the swap chain's surface cannot be part of a
    // set.
    KYV_ASSERT(s && s->Texture, "");
    s->Texture->Prepare();
    // Draws are tracked into the first two targets only.
    if (i >= 2) s->Texture->ClearKnown = false;
    TargetViews[i] = s->Texture->TargetView;
  }
  DXDevice->Context->OMSetRenderTargets(static_cast<win::UINT>(count), TargetViews.data(), nullptr);
  return true;
}

bool TDX11Renderer::GetBackBuffer(T3DSurface*& surface) {
  // The pointer is handed out without adding a reference, so the renderer keeps ownership.
  surface = BackBufferSurface.Get();
  return true;
}

bool TDX11Renderer::SetViewport(const TRect& rect, float minDepth, float maxDepth) {
  TDX11LockGuard lock;
  if (!Initialised) return false;
  // The integer rectangle is kept beside the float viewport because scissoring, draw bounds,
  // colour rectangles and the whole-target test all calculate from it.
  ViewportRect = rect;
  Viewport = {float(rect.left),
              float(rect.top),
              float(rect.right - rect.left),
              float(rect.bottom - rect.top),
              minDepth,
              maxDepth};
  DXDevice->Context->RSSetViewports(1, &Viewport);
  return true;
}

// Builds the final matrix in three steps, stage 0 times stage 1 times stage 2. Only stage 2
// updates MatrixE and the constant buffer, so after a change to stage 0 or 1 the later stages must
// be set again before the change shows.
bool TDX11Renderer::SetTransform(std::uint8_t stage, const TMatrix4& matrix) {
  TDX11LockGuard lock;
  if (!Initialised) return false;
  switch (stage) {
    case 0:
      MatrixA = matrix;
      return true;
    case 1:
      MultiplyMatrix4(MatrixB, MatrixA, matrix);
      return true;
    case 2: {
      MultiplyMatrix4(MatrixE, MatrixB, matrix);
      if (!MatrixConstants->Lock()) return false;
      MatrixConstants->SetMatrix(0, MatrixE, true);
      return MatrixConstants->Unlock();
    }
    default:
      KYV_ASSERT_FAIL("");
  }
}

bool TDX11Renderer::SetTwoSided(bool twoSided) {
  TDX11LockGuard lock;
  if (!Initialised) return false;
  return MakeRasterizerState(twoSided);
}

// --- clearing ---

bool TDX11Renderer::ClearRects(std::span<const TRect> rects, std::int32_t count,
                               std::uint32_t color, float, std::uint8_t) {
  TDX11LockGuard lock;
  if (!Initialised) return false;
  KYV_ASSERT(count >= 0 && count <= static_cast<std::int32_t>(rects.size()), "");
  TRect c = ClientRect();
  // One rectangle over the whole client area becomes a plain clear of the current targets, which
  // needs no shader or vertices. Other rectangles are drawn as two triangles.
  if (count == 1 && rects[0].left <= c.left && rects[0].right >= c.right && rects[0].top <= c.top &&
      rects[0].bottom >= c.bottom) {
    ClearCurrentTargets(color);
    return true;
  }
  // Made at the first partial clear and kept. DrawPrimitives and DrawBounds recognise this shader
  // by its pointer, so it must stay the one instance used for rectangles.
  if (!ColorShader) {
    ColorShader = MakeRef<TDX11Shader>(0, BuiltinShader(9), 1);
    ColorShader->ShaderCode = {true, BuiltinShader(1), BuiltinShader(9)};
    ColorRectVertices = MakeRef<TDX11VertexList>(this);
    TDXParamsList list;
    const TDXParamType v4[] = {TDXParamType::dxpt_Vector4};
    BuildParamsList(list, v4);
    ColorRectConstants = MakeRef<TDXConstantBuffer>(DXDevice.Get(), list);
  }
  double w = ViewportRect.right - ViewportRect.left, h = ViewportRect.bottom - ViewportRect.top;
  if (ColorRectConstants->Lock()) {
    ColorRectConstants->SetVector4(0, float(w), float(h), 0, 0);
    ColorRectConstants->Unlock();
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const TRect& r = rects[i];
    const std::int32_t px[6] = {r.left, r.left, r.right, r.left, r.right, r.right};
    const std::int32_t py[6] = {r.top, r.bottom, r.bottom, r.top, r.bottom, r.top};
    TVertexParams v[6];
    for (int k = 0; k < 6; ++k) {
      // Converts to pixels from the viewport centre with y upwards, as shader 1 expects. In an 800
      // by 600 viewport at the origin, the corner (200, 150) becomes (-200, 150), which the shader
      // scales to (-0.5, 0.5).
      v[k].X = static_cast<float>(px[k] - ViewportRect.left - w / 2);
      v[k].Y = static_cast<float>(ViewportRect.bottom - py[k] - h / 2);
      v[k].Color = color;
    }
    ColorRectVertices->SetIndexCount(0, 2, 3);
    ColorRectVertices->SetVertices(0, v, 0, 6);
    // The state must exist before DrawPrimitives runs, which would otherwise build one around
    // MatrixConstants instead of the viewport size. It comes after SetVertices because it reads
    // the layout of the vertex buffer made there.
    if (!ColorShader->DrawingState) {
      TDXConstantBuffer* vsBuffers[] = {ColorRectConstants.Get()};
      ColorShader->DrawingState =
          CreateDrawingState(DXDevice.Get(), ColorShader->ShaderCode,
                             ColorRectVertices->Vertices->Params, vsBuffers, {});
    }
    DrawPrimitives({}, 0, ColorRectVertices.Get(), ColorShader.Get());
  }
  return true;
}

void TDX11Renderer::ClearCurrentTargets(std::uint32_t color) {
  const float rgba[4] = {float(((color >> 16) & 0xFF) * (1.0 / 255)),
                         float(((color >> 8) & 0xFF) * (1.0 / 255)),
                         float((color & 0xFF) * (1.0 / 255)), float((color >> 24) * (1.0 / 255))};
  // A surface with a tracked texture goes through ClearTarget, which may do less work; the swap
  // chain's buffer has no such record and is cleared in full.
  auto clearSurface = [&](T3DSurface* target) {
    auto* s = dynamic_cast<TDX11Surface*>(target);
    if (!s) return;
    if (TDX11Texture* t = TargetTexture(s)) return ClearTarget(t, color, rgba);
    if (BackBufferView) DXDevice->Context->ClearRenderTargetView(BackBufferView, rgba);
  };
  clearSurface(CurrentTarget);
  if (SecondTarget) clearSurface(SecondTarget);
}

// Null means that the surface is foreign or that it is the swap chain's buffer with no off-screen
// texture in front of it.
TDX11Texture* TDX11Renderer::TargetTexture(T3DSurface* surface) const {
  auto* s = dynamic_cast<TDX11Surface*>(surface);
  if (!s) return nullptr;
  if (s->Texture) return s->Texture;
  // The swap chain's surface stands for the off-screen texture while there is one.
  return Offscreen ? OffscreenTexture.Get() : nullptr;
}

// Clears as little as the record allows. While ClearKnown is set, texels outside Dirty still hold
// ClearColor, so code that writes to a target must report it through MarkWritten or reset
// ClearKnown, or a later clear would leave old pixels behind.
void TDX11Renderer::ClearTarget(TDX11Texture* texture, std::uint32_t color, const float rgba[4]) {
  texture->Prepare();
  if (!texture->TargetView || !texture->Renderer || !texture->Renderer->Initialised) return;
  auto* context = DXDevice->Context;
  if (texture->ClearKnown && texture->ClearColor == color) {
    const TRect& d = texture->Dirty;
    if (d.right <= d.left || d.bottom <= d.top) return;  // every texel already holds the colour
    // A rectangle clear costs the software rasteriser a drawn quad; beyond a quarter of the
    // target the whole clear is faster.
    if (4.0 * (d.right - d.left) * (d.bottom - d.top) <=
        double(texture->Size.cx) * double(texture->Size.cy)) {
      const win::D3D11_RECT r{d.left, d.top, d.right, d.bottom};
      context->ClearView(texture->TargetView, rgba, &r, 1);
      texture->Dirty = {};
      return;
    }
  }
  context->ClearRenderTargetView(texture->TargetView, rgba);
  texture->ClearKnown = true;
  texture->ClearColor = color;
  texture->Dirty = {};
}

namespace {

// A position through the matrix vertex shader's matrix: clip x, y, z and w.
std::array<double, 4> ClipPosition(const std::array<float, 3>& p, const TMatrix4& e) {
  std::array<double, 4> c;
  for (int k = 0; k < 4; ++k)
    c[k] = p[0] * double(e[0][k]) + p[1] * double(e[1][k]) + p[2] * double(e[2][k]) + e[3][k];
  return c;
}

// The pixels of the viewport that triangles through the points can touch, a pixel of margin
// included. The matrix vertex shader multiplies by `m`; without it the rectangle one scales to
// the viewport. False when a point is at or behind the eye or not a number: the clipped
// triangles could then reach anywhere.
template <class TGet>
bool ProjectedBounds(std::int64_t count, TGet point, const TMatrix4* m, const TRect& vp,
                     TRect& out) {
  const double w = vp.right - vp.left, h = vp.bottom - vp.top;
  if (!(w > 0 && h > 0)) return false;
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::array<float, 3> p = point(i);
    // Without a matrix this repeats the scaling of RectangleVS, with w equal to 1.
    double x = p[0] / (w / 2), y = p[1] / (h / 2), cw = 1;
    if (m) {
      const std::array<double, 4> c = ClipPosition(p, *m);
      x = c[0];
      y = c[1];
      cw = c[3];
    }
    // The test is written as a negated comparison so that a NaN in w fails it too.
    if (!(cw > 1e-6) || !std::isfinite(x) || !std::isfinite(y)) return false;
    // From clip space to pixels: with a viewport of 800 by 600 at the origin and w = 1, clip (0.5,
    // 0.5) lands on (600, 150).
    const double sx = vp.left + (x / cw + 1) * 0.5 * w, sy = vp.top + (1 - y / cw) * 0.5 * h;
    minX = std::min(minX, sx);
    maxX = std::max(maxX, sx);
    minY = std::min(minY, sy);
    maxY = std::max(maxY, sy);
  }
  // No points touch no pixels; without this exit the infinite starting limits would go into the
  // rectangle.
  if (count == 0) {
    out = {};
    return true;
  }
  auto cut = [](double v, std::int32_t lo, std::int32_t hi) {
    // Clamping comes before the cast because converting a double outside the 32-bit range to an
    // integer is undefined.
    return static_cast<std::int32_t>(std::clamp(v, double(lo), double(hi)));
  };
  // A pixel of margin beyond the pixels whose centres the triangles can cover.
  out = {cut(std::floor(minX) - 1, vp.left, vp.right), cut(std::floor(minY) - 1, vp.top, vp.bottom),
         cut(std::ceil(maxX) + 1, vp.left, vp.right), cut(std::ceil(maxY) + 1, vp.top, vp.bottom)};
  return true;
}

}  // namespace

// Gives a rectangle that contains what the draw may write. Too large costs a slower clear later,
// too small would leave stale pixels, so in doubtful cases the answer is the whole viewport, cut
// by the scissor.
TRect TDX11Renderer::DrawBounds(const TDX11VertexList* list, const TDX11Shader* shader) const {
  TRect vp = ViewportRect;
  if (Scissored)
    vp = {std::max(vp.left, ScissorRect.left), std::max(vp.top, ScissorRect.top),
          std::min(vp.right, ScissorRect.right), std::min(vp.bottom, ScissorRect.bottom)};
  // Only the two vertex shaders of this renderer are known: the matrix one, whose matrix is
  // MatrixE, and the rectangle one of the colour rectangles, scaled to the viewport.
  const bool rectangle = shader == ColorShader.Get();
  const bool matrix = !rectangle && shader->ShaderCode.VertexCode == BuiltinShader(0);
  if (!(rectangle || matrix)) return vp;
  const std::int64_t first = list->StartIndex, end = first + list->IndexCount;
  if (first < 0 || end > static_cast<std::int64_t>(list->Points.size())) return vp;
  TRect r;
  const auto point = [&](std::int64_t i) { return list->Points[std::size_t(first + i)]; };
  // The projection uses the full viewport, since that is what clip space is scaled to; the scissor
  // is applied to the result afterwards.
  if (!ProjectedBounds(std::max<std::int64_t>(end - first, 0), point, matrix ? &MatrixE : nullptr,
                       ViewportRect, r))
    return vp;
  return {std::max(r.left, vp.left), std::max(r.top, vp.top), std::min(r.right, vp.right),
          std::min(r.bottom, vp.bottom)};
}

// Tells whether a draw is one opaque colour over the entire target, which DrawPrimitives then
// replaces with a clear. False is the cautious answer: the draw is simply carried out.
bool TDX11Renderer::FillsWholeTarget(const TDX11VertexList* list, const TDX11Shader* shader,
                                     std::uint32_t& color) const {
  // Two triangles have six indices. A scissor would cut the draw where a clear is not cut, a
  // second target would be cleared although the shader writes one output, and with culling on a
  // triangle might not appear.
  if (list->IndexCount != 6 || Scissored || SecondTarget || !TwoSided) return false;
  if (shader->ShaderCode.VertexCode != BuiltinShader(0) ||
      shader->ShaderCode.PixelCode != BuiltinShader(9))
    return false;
  // The target and the viewport: the same rectangle.
  TRect whole;
  if (TDX11Texture* t = TargetTexture(CurrentTarget))
    whole = {0, 0, t->Size.cx, t->Size.cy};
  else if (CurrentTarget == BackBufferSurface.Get())
    whole = ClientRect();
  else
    return false;
  // Equal rectangles mean that the viewport cuts nothing off and that the positions below can be
  // compared with the target's edges.
  if (ViewportRect != whole || whole.right <= whole.left || whole.bottom <= whole.top) return false;
  // Six vertices and indices the buffers really hold (a draw beyond them draws nothing).
  const std::size_t first = static_cast<std::size_t>(list->StartIndex);
  if (list->StartIndex < 0 || first + 6 > list->Points.size() || first + 6 > list->Colors.size() ||
      !list->Vertices || !list->Indices || !list->Indices->Valid ||
      std::int64_t(first) + 6 > list->Vertices->Capacity ||
      std::int64_t(first) + 6 > list->Indices->Capacity)
    return false;
  color = list->Colors[first];
  // A translucent colour could mix with what is already there, which a clear cannot do.
  if ((color >> 24) != 0xFF) return false;
  // The six vertices (the indices run in order) through the matrix to the viewport's pixels;
  // each between the near and far planes, where nothing is clipped.
  const double w = whole.right - whole.left, h = whole.bottom - whole.top;
  std::array<double, 2> at[6];
  for (std::size_t i = 0; i < 6; ++i) {
    // Differing vertex colours would be interpolated into a gradient.
    if (list->Colors[first + i] != color) return false;
    const auto [x, y, z, cw] = ClipPosition(list->Points[first + i], MatrixE);
    if (!(cw > 1e-6) || !(z >= 0 && z <= cw) || !std::isfinite(x) || !std::isfinite(y))
      return false;
    at[i] = {whole.left + (x / cw + 1) * 0.5 * w, whole.top + (1 - y / cw) * 0.5 * h};
  }
  // Four corners of an axis-aligned rectangle, each triangle three of them, the two sharing one
  // diagonal: together they cover the rectangle once.
  constexpr double eps = 1e-3;
  // xs and ys collect the smallest and largest coordinates, the edges of the rectangle that the
  // corners are then matched against.
  double xs[2] = {at[0][0], at[0][0]}, ys[2] = {at[0][1], at[0][1]};
  for (const auto& p : at) {
    xs[0] = std::min(xs[0], p[0]);
    xs[1] = std::max(xs[1], p[0]);
    ys[0] = std::min(ys[0], p[1]);
    ys[1] = std::max(ys[1], p[1]);
  }
  int corner[6];
  for (std::size_t i = 0; i < 6; ++i) {
    const bool left = std::fabs(at[i][0] - xs[0]) < eps, right = std::fabs(at[i][0] - xs[1]) < eps;
    const bool top = std::fabs(at[i][1] - ys[0]) < eps, bottom = std::fabs(at[i][1] - ys[1]) < eps;
    if (left == right || top == bottom) return false;  // inside an edge, or a flat rectangle
    // Bit 0 means right and bit 1 means bottom, giving 0 top left, 1 top right, 2 bottom left, 3
    // bottom right.
    corner[i] = (right ? 1 : 0) | (bottom ? 2 : 0);
  }
  for (int t = 0; t < 2; ++t) {
    const int a = corner[3 * t], b = corner[3 * t + 1], c = corner[3 * t + 2];
    if (a == b || b == c || a == c) return false;
  }
  // Corners 0, 2, 3 and 0, 3, 1 share 0 and 3, so the mask is 0b1001 and the quad is accepted.
  // Triangles sharing 0 and 1 meet along a side, overlap and leave a gap; their mask 0b0011 is
  // refused.
  int shared = 0, sharedMask = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 3; j < 6; ++j)
      if (corner[i] == corner[j]) {
        ++shared;
        sharedMask |= 1 << corner[i];
      }
  // Corners 0 and 3 (top left, bottom right) or 1 and 2 (top right, bottom left).
  if (shared != 2 || (sharedMask != 0b1001 && sharedMask != 0b0110)) return false;
  // These comparisons have no tolerance, unlike the corner matching: a quad that falls short by a
  // rounding error is drawn normally.
  return xs[0] <= whole.left && xs[1] >= whole.right && ys[0] <= whole.top && ys[1] >= whole.bottom;
}

// Limits drawing to the area the points cover under the present matrix and viewport; a later
// change of either does not move the scissor. An empty span lifts the limit and returns true.
// Points that cannot be bounded also lift it but return false.
bool TDX11Renderer::SetScissorToPoints(std::span<const T3DPoint> points) {
  TDX11LockGuard lock;
  if (!Initialised) return false;
  TRect r;
  const auto point = [&](std::int64_t i) {
    const T3DPoint& p = points[std::size_t(i)];
    return std::array<float, 3>{p.x, p.y, p.z};
  };
  const bool limit = !points.empty() &&
                     ProjectedBounds(std::int64_t(points.size()), point, &MatrixE, ViewportRect, r);
  // No limit is wanted and none is set, so the rasterizer state can stay as it is.
  if (!limit && !Scissored) return points.empty();
  Scissored = limit;
  if (limit) {
    ScissorRect = r;
    const win::D3D11_RECT rect{r.left, r.top, r.right, r.bottom};
    DXDevice->Context->RSSetScissorRects(1, &rect);
  }
  // Direct3D 11 switches the scissor test on and off in the rasterizer state, so the rectangle
  // alone has no effect and the state is made again after Scissored changes.
  MakeRasterizerState(TwoSided);
  return limit || points.empty();
}

// --- drawing ---

bool TDX11Renderer::DrawPrimitives(std::span<T3DTexture* const> textures, std::int32_t count,
                                   T3DVertexList* vertices, TDrawOperator* shader) {
  TDX11LockGuard lock;
  if (!Initialised) return false;
  KYV_ASSERT(count >= 0 && count <= static_cast<std::int32_t>(textures.size()), "");
  TDX11Shader* s = nullptr;
  // A shader set with SetPixelShader replaces the caller's, except for the renderer's own
  // rectangle and copy shaders, whose output must not depend on it.
  if (CurrentPixelShader && shader != ColorShader.Get() && shader != CopyShader.Get()) {
    s = CurrentPixelShader;
  } else {
    s = dynamic_cast<TDX11Shader*>(shader);
    KYV_ASSERT(s, "");
  }
  auto* list = dynamic_cast<TDX11VertexList*>(vertices);
  KYV_ASSERT(list, "");
  // A lost device makes no buffers: nothing to draw, and nothing wrong with the caller.
  if (!list->Uploaded || !list->Vertices || !list->Vertices->Valid) return false;
  // One opaque colour over every pixel is a clear, which the software rasteriser does without
  // shading or reading the target (a slide's background under its pictures).
  if (std::uint32_t color = 0; count == 0 && FillsWholeTarget(list, s, color)) {
    ClearCurrentTargets(color);
    return true;
  }
  std::vector<TShaderTextureParam> params(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    auto* t = dynamic_cast<TDX11Texture*>(textures[i]);
    // A null or foreign texture leaves its slot with default parameters, so the textures after it
    // keep their slot numbers.
    if (!t) continue;
    t->Prepare();
    params[i] = {t->ShaderView, t->Filter, t->AddressU, t->AddressV, t->MipLodBias, t->Anisotropic};
  }
  // Made anew for each draw because textures, filters and addressing may differ between draws with
  // the same shader, while the drawing state below is made once and kept.
  auto pixelParams = MakeRef<TDXPixelShaderParams>(DXDevice.Get(), States, s->BlendMode, params);
  if (!s->DrawingState) {
    s->InputParams = list->Vertices->Params;
    s->VertexConstParams = MatrixConstants->Params;
    TDXConstantBuffer* vsBuffers[] = {MatrixConstants.Get()};
    TDXConstantBuffer* psBuffers[] = {s->PixelConstants.Get()};
    s->DrawingState =
        CreateDrawingState(DXDevice.Get(), s->ShaderCode, list->Vertices->Params, vsBuffers,
                           s->PixelConstants ? std::span<TDXConstantBuffer* const>(psBuffers)
                                             : std::span<TDXConstantBuffer* const>());
    if (!s->DrawingState) return false;
  }
  // The draw is issued only if the state and both buffers bind; a failure up to here skips it
  // without changing the return value.
  if (s->DrawingState->Apply(pixelParams.Get()) && list->Vertices->Bind() && list->Indices &&
      list->Indices->Bind()) {
    // Constants set after the shader's first draw still reach it.
    if (s->PixelConstants && s->PixelConstants->Buffer)
      DXDevice->Context->PSSetConstantBuffers(0, 1, &s->PixelConstants->Buffer);
    DXDevice->Context->DrawIndexed(static_cast<win::UINT>(list->IndexCount),
                                   static_cast<win::UINT>(list->StartIndex), 0);
  }
  // Render targets that know their last clear learn what this draw may have written.
  TDX11Texture* targets[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i)
    if (TDX11Texture* t = TargetTexture(i == 0 ? CurrentTarget : SecondTarget); t && t->ClearKnown)
      targets[i] = t;
  // Bounds are worked out only when a target has a known clear. They are recorded even if the draw
  // was skipped, which can cost a larger clear but no wrong pixels.
  if (targets[0] || targets[1]) {
    const TRect bounds = DrawBounds(list, s);
    for (TDX11Texture* t : targets)
      if (t) t->MarkWritten(bounds);
  }
  return true;
}

bool TDX11Renderer::SetTexture(std::int32_t stage, T3DTexture* texture) {
  TDX11LockGuard lock;
  auto* t = dynamic_cast<TDX11Texture*>(texture);
  // The stage is cast to an unsigned slot number below, so a negative one has to be turned away
  // here.
  if (!Initialised || !t || stage < 0) return false;
  t->Prepare();
  // Such a texture gets a sampler of its own, so that it does not sample with whatever an
  // earlier draw left in the slot: look-up tables need linear filtering and clamped edges.
  if (!TableSampler) TableSampler = CreateSamplerState(DXDevice->Device, {nullptr, 1, 1, 1, 0, 0});
  auto* context = DXDevice->Context;
  context->PSSetSamplers(static_cast<win::UINT>(stage), 1, &TableSampler);
  context->PSSetShaderResources(static_cast<win::UINT>(stage), 1, &t->ShaderView);
  return true;
}

bool TDX11Renderer::CopyRects(T3DTexture* first, T3DTexture* second,
                              std::span<const TRect> firstRects, std::span<const TRect> secondRects,
                              std::int32_t count) {
  TDX11LockGuard lock;
  auto* from = dynamic_cast<TDX11Texture*>(first);
  auto* to = dynamic_cast<TDX11Texture*>(second);
  if (!Initialised || !from || !to || count < 0 ||
      count > static_cast<std::int32_t>(std::min(firstRects.size(), secondRects.size())))
    return false;
  // Only render targets keep their pixels in the order a copy between them preserves.
  if (!TextureKind::IsTarget(from->Kind) || !TextureKind::IsTarget(to->Kind) ||
      from->Kind == TextureKind::Target16 || to->Kind == TextureKind::Target16)
    return false;
  from->Prepare();
  to->Prepare();
  // Prepare may leave a texture without its device object, and then there is nothing to copy.
  if (!from->Texture2D || !to->Texture2D) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    const TRect& s = firstRects[i];
    const TRect& d = secondRects[i];
    // Empty rectangles are skipped, and negative origins too, because they would turn into huge
    // numbers in the unsigned casts below.
    if (s.right <= s.left || s.bottom <= s.top || s.left < 0 || s.top < 0 || d.left < 0 ||
        d.top < 0)
      continue;
    win::D3D11_BOX box{static_cast<win::UINT>(s.left),  static_cast<win::UINT>(s.top),    0,
                       static_cast<win::UINT>(s.right), static_cast<win::UINT>(s.bottom), 1};
    // The size comes from the source rectangle; right and bottom of the target one are not read.
    // Copying (10, 20, 110, 70) to (5, 5) marks (5, 5, 105, 55). Without the mark, ClearTarget
    // could take the copied texels for already cleared ones.
    to->MarkWritten({d.left, d.top, d.left + (s.right - s.left), d.top + (s.bottom - s.top)});
    DXDevice->Context->CopySubresourceRegion(to->Texture2D, 0, static_cast<win::UINT>(d.left),
                                             static_cast<win::UINT>(d.top), 0, from->Texture2D, 0,
                                             &box);
  }
  return true;
}

}  // namespace kyv
