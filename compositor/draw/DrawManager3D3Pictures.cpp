// Pictures and viewports of the draw manager: a picture is a textured quad in 3D, drawn from
// its tiled texture of the texture store or from a render target attached to it by a
// slide-effect transition; a viewport composes a content and a mask item rendered into layers.
#include <algorithm>
#include <cmath>

#include "compositor/draw/Dev3DTexStore.h"
#include "compositor/draw/DrawShading.h"
#include "compositor/gpu/Dev3DFilters2.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "device3d/Dev3DExt2.h"
#include "image/store/qxImage.h"

namespace kyv {

namespace {

// A render target that a slide-effect transition attached to the picture, or nil.
TCustomTexture* AttachedTexture(TImage* image) {
  // A picture without a tag list counts as having no attachment. Otherwise the search is by class,
  // and the index it finds is used to read the entry back. The list's entries are untyped, so the
  // cast goes through TRefObject first, which lets dynamic_cast check the real type.
  TList* tags = image->GetTagList();
  std::int32_t index = 0;
  if (!tags || !tags->FindByClass<TCustomTexture>(index)) return nullptr;
  return dynamic_cast<TCustomTexture*>(static_cast<TRefObject*>(tags->Get(index)));
}

// Holds only what selects a texture in the store. Opacity, filtering and tint are left out, so
// draws differing only in those ask for the same key, and DrawImage must set them on the texture
// at each draw.
TTexKey KeyOf(const TPictureParams& params) {
  TTexKey key;
  key.Level = params.MipLevel;
  key.TileWidth = params.SourceTileWidth;
  key.TileHeight = params.SourceTileHeight;
  key.Tiled = params.TiledSource;
  key.Premultiplied = params.Premultiplied;
  return key;
}

// Divides rather than multiplies: a rectangle from 0 to 200 with a factor of 2 becomes 0 to 100.
// The factors must not be zero.
TFloatRect ScaleRect(const TFloatRect& r, double sx, double sy) {
  return {static_cast<float>(r.left / sx), static_cast<float>(r.top / sy),
          static_cast<float>(r.right / sx), static_cast<float>(r.bottom / sy)};
}

// The third axis is the cross product of the other two, so it stands at right angles to the
// picture's plane.
T3DBasis MakeBasis(const T3DPoint& origin, const T3DPoint& xAxis, const T3DPoint& yAxis) {
  T3DBasis basis;
  basis.Init(origin, xAxis, yAxis, CrossProduct3D(xAxis, yAxis));
  return basis;
}

// The normal-mapped viewport's content: the parts of the content layer outside the visible
// area go straight to the target (a dynamic slide shows there), and the layer's edges are
// extended so that displaced reads near the edge find the edge's colour. Answers the extended
// layer and the displacement coefficients.
TRef<TRenderTargetTexture> NormalMapContent(T3DDrawer* d, TDrawItem* content,
                                            TRef<TRenderTargetTexture> K, const T3DViewParams& S,
                                            const TFloatPoint& strength, float& cx, float& cy) {
  const TFloatRect v = S.VisibleArea;
  const float targetW = float(d->TargetRect.right - d->TargetRect.left);
  const float targetH = float(d->TargetRect.bottom - d->TargetRect.top);
  const TFloatPoint at{float(S.Viewport.left), float(S.Viewport.top)};
  const bool dynamic = content->IsDynamicSlide();
  if (dynamic) {
    // The left and right strips take the full height and the top and bottom ones only the span
    // between them, so no corner is drawn twice. With a 100 by 80 target and a visible area of 10,
    // 20, 90, 60, the left strip is 0 to 10 over all 80 rows and the top one is 10 to 90 over rows
    // 0 to 20.
    const TFloatRect strips[4] = {{0, 0, v.left, targetH},
                                  {v.left, 0, v.right, v.top},
                                  {v.right, 0, targetW, targetH},
                                  {v.left, v.bottom, v.right, targetH}};
    for (const TFloatRect& strip : strips) {
      if (FloatRectIsEmpty(strip)) continue;
      d->SetViewForRect(strip, at);
      d->Screen->DrawTextureQuad(K.Get(), {0, 0, 0}, {strip.left, strip.top}, {1, 0, 0}, {0, 1, 0},
                                 strip);
    }
  }
  const double logicalW = S.Scale.x, logicalH = S.Scale.y;
  // Strength over layer size is a fraction of the texture, which is then scaled by the visible
  // share of the logical size. A strength of 20 on a layer 1000 wide, with 960 visible of 1920,
  // gives 960 * 0.02 / 1920 = 0.01.
  cx = float((v.right - v.left) * (strength.x / K->Size.cx) / logicalW);
  cy = float((v.bottom - v.top) * (strength.y / K->Size.cy) / logicalH);
  TFloatRect clip{std::max(v.left, 0.0f), std::max(v.top, 0.0f), std::min(v.right, targetW),
                  std::min(v.bottom, targetH)};
  if (d->NormalMapFilter) {
    // K is the filter's source, so a second layer is needed as its target. K goes back to the pool
    // only after the filter has run, and E takes its place, so the caller must go on with the
    // returned layer and release that one.
    TRef<TRenderTargetTexture> E = d->LayerPool->Acquire(d->Screen);
    d->Screen->SetRenderTarget(E->CreateDeviceTexture(), 0, 0, 0);
    d->Screen->Clear(0, false);
    // Turns the coefficients back into layer pixels and takes the larger axis: 0.01 on a layer
    // 1000 wide is 10 pixels.
    const double radius = std::max(K->Size.cx * double(cx), K->Size.cy * double(cy));
    d->NormalMapFilter->Setup(radius, RectToFloatRect(d->TargetRect), clip);
    d->NormalMapFilter->Apply(K.Get(), d->MakeTargetView(S));
    d->Screen->SetRenderTarget(nullptr, 0, 0, 0);
    d->LayerPool->Release(std::move(K));
    K = std::move(E);
  }
  // For a dynamic slide the strips have already filled the area outside, so the final quad is
  // confined to the clip.
  if (dynamic)
    d->SetViewForRect(clip, at);
  else
    d->SetOriginView(at);
  return K;
}

}  // namespace

void T3DDrawer::ApplyTextureOptions(TMultiTexture6* texture, const TPictureParams& params) {
  // Rounded, so that 100 % is opaque.
  texture->Opacity = OpacityByte(params.Opacity);
  texture->PointSampling = params.Filtering == TFilteringMode::fm_Nearest;
  if (!texture->Mipmaps) texture->Mipmaps = true;  // see PreloadTexture
  texture->MipLodBias = params.MipLodBias;
  texture->Antialiased = params.Antialias != 0;
}

// Both sources, attached target and tiled texture, are reduced to a basis, a pivot and a region in
// the texture's own pixels; the shader choice and the draw are then shared. An attached target
// takes precedence over the store.
void T3DDrawer::DrawImage(TImage* image, const T3DPoint& origin, const TFloatPoint& pivot,
                          const T3DPoint& xAxis, const T3DPoint& yAxis,
                          const TPictureParams& params) {
  if (!image || !Screen) return;
  TCustomTexture* attached = AttachedTexture(image);
  TMultiTexture6* tiled = nullptr;
  T3DBasis basis;
  TFloatPoint ref;
  TFloatRect region;
  TAntialiasGrid grid;
  TColorARGB color = 0;
  bool premultiplied = params.Premultiplied != 0;
  const bool wholePicture = FloatRectIsEmpty(params.Crop);
  if (attached) {
    // A transition draws into the attached target every frame.
    UntrackedSource = true;
    color = WhiteWithAlpha(OpacityByte(params.Opacity));
    attached->PointSampling = params.Filtering == TFilteringMode::fm_Nearest;
    // Crop and pivot are divided by the scale while the axes are multiplied by it, so a crop 200
    // wide at scale 2 reads 100 pixels and still covers 200 units.
    const double sx = ScaleX, sy = ScaleY;
    region = wholePicture ? TFloatRect{0, 0, static_cast<float>(image->Params.Size.cx),
                                       static_cast<float>(image->Params.Size.cy)}
                          : ScaleRect(params.Crop, sx, sy);
    ref = {static_cast<float>(pivot.x / sx), static_cast<float>(pivot.y / sy)};
    basis = MakeBasis(origin, Scale3DPoint(xAxis, static_cast<float>(sx)),
                      Scale3DPoint(yAxis, static_cast<float>(sy)));
    TrackQuadBounds(basis.Origin, ref, basis.A1, basis.A2, region);
    // The grid prepared here carries the geometry for DrawAntialiasedQuad below, which is given no
    // origin or axes of its own.
    if (params.Antialias) Screen->DrawTransformedTexture(grid, basis, ref, Camera, region, 15);
    premultiplied = premultiplied || attached->Premultiplied;
  } else {
    if (!TextureSource || params.MipLevel < 0) return;
    // One texel of level n spans 2^n picture pixels. At level 2 the factor is 4: a crop 400 wide
    // reads 100 texels, and the axes grow fourfold to keep its size.
    const double m = std::ldexp(1.0, params.MipLevel);
    ref = {static_cast<float>(pivot.x / m), static_cast<float>(pivot.y / m)};
    basis = MakeBasis(origin, Scale3DPoint(xAxis, static_cast<float>(m)),
                      Scale3DPoint(yAxis, static_cast<float>(m)));
    tiled = TextureSource->GetTexture(image, KeyOf(params));
    if (!tiled) return;
    // Grading switches tinting on even when params.Tinted is zero.
    tiled->Tinted = params.Tinted != 0 || params.GradeMode != 0;
    tiled->TintB = params.TintColor.B;
    tiled->TintG = params.TintColor.G;
    tiled->TintR = params.TintColor.R;
    ApplyTextureOptions(tiled, params);
    const TRect& source = tiled->SourceRect;
    region = wholePicture ? TFloatRect{0, 0, static_cast<float>(source.right - source.left),
                                       static_cast<float>(source.bottom - source.top)}
                          : ScaleRect(params.Crop, m, m);
    TrackQuadBounds(basis.Origin, ref, basis.A1, basis.A2, region);
  }

  // Grading wins over premultiplied alpha, which wins over the height map, so a premultiplied
  // picture with ShaderKind 2 gets Premul4Shader. The pointer stays null for a plain picture.
  TShader* shader = nullptr;
  const bool grading = params.GradeMode != 0;
  if (params.GradeMode == 1)
    shader = premultiplied ? ColorGradePremShader.Get() : ColorGradingShader.Get();
  else if (grading)
    shader = premultiplied ? ColorGradeLinearPremShader.Get() : ColorGradeLinearShader.Get();
  else if (premultiplied)
    shader = Premul4Shader.Get();
  else if (params.ShaderKind == 2)
    shader = HeightMapShader.Get();
  {
    TShaderScope scope(this, shader);
    if (scope.Active() && grading) {
      BindTable(Screen, 1, params.GradeTableA);
      BindTable(Screen, 2, params.GradeTableB);
      scope.SetParam(0, {params.GradeBlend});
    } else if (scope.Active() && shader == HeightMapShader.Get() && LayerPool) {
      const TSize pool = LayerPool->Size;
      // The size of one layer pixel in texture coordinates: a pool of 1000 by 500 gives 0.001 and
      // 0.002. An empty size gives 0 instead of a division by zero.
      scope.SetParam(0, {pool.cx > 0 ? 1.0f / pool.cx : 0, pool.cy > 0 ? 1.0f / pool.cy : 0});
    }
    if (tiled) {
      // No colour is passed here because ApplyTextureOptions has put the opacity on the texture;
      // the attached target gets it through the corner colours.
      tiled->Draw(basis, ref, Camera, region);
    } else {
      TCustomTexture* textures[1] = {attached};
      if (params.Antialias)
        Screen->DrawAntialiasedQuad(textures, 1, grid, color, color, color, color, 15);
      else
        Screen->DrawColoredQuad(textures, 1, basis.Origin, ref, basis.A1, basis.A2, {&region, 1},
                                color, color, color, color);
    }
  }
  // Runs after the shader scope has closed, so that the tables do not stay bound for later draws.
  if (shader && grading) UnbindTables(Screen, 1, 2);
}

// Renders content and mask into two pool layers, then draws one quad that samples both. With
// normalMode below 1 the content layer is used as it is; from 1 up the mask layer serves as a
// normal map that displaces the reads of the content.
void T3DDrawer::DrawViewport(TDrawItem* mask, TDrawItem* content, TImage* pattern, double opacity,
                             std::int32_t normalMode, const TFloatPoint& strength) {
  if (GetEngineKind() == 0 || !Screen || !LayerPool || !mask || !content) return;
  T3DViewParams S;
  // Taken before anything is drawn, since the steps below replace the view; S is put back at the
  // end.
  Screen->GetView(S);
  const T3DViewParams targetView = MakeTargetView(S);

  // The content layer, over the pattern's tiles when there is one.
  TRef<TRenderTargetTexture> K = LayerPool->Acquire(Screen);
  Screen->SetRenderTarget(K->CreateDeviceTexture(), 0, 0, 0);
  Screen->Clear(0, false);
  // The size check also protects the divisions by w and h in the loops.
  if (pattern && pattern->Params.Size.cx > 0 && pattern->Params.Size.cy > 0) {
    SetOriginView({0, 0});
    const std::int32_t w = pattern->Params.Size.cx, h = pattern->Params.Size.cy;
    // The bounds round up past the edge. For a layer 1000 wide and tiles of 300, i runs from 0 to
    // 999 / 300 + 1 = 4, so the tiles reach 1500 and leave no gap.
    for (std::int32_t j = 0; j <= (K->Size.cy - 1) / h + 1; ++j)
      for (std::int32_t i = 0; i <= (K->Size.cx - 1) / w + 1; ++i)
        DrawImage(pattern, {float(w * i), float(h * j), 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                  DefaultPictureParams);
  }
  DrawItemInView(content, targetView);
  Screen->SetRenderTarget(nullptr, 0, 0, 0);

  // The mask layer: a flat normal where nothing is drawn in the normal modes, else black.
  TRef<TRenderTargetTexture> M = LayerPool->Acquire(Screen);
  Screen->SetRenderTarget(M->CreateDeviceTexture(), 0, 0, normalMode > 0 ? 1 : 0);
  Screen->Clear(normalMode != 0 ? 0xFF8080FF : 0xFF000000, true);
  DrawItemInView(mask, targetView);
  Screen->SetRenderTarget(nullptr, 0, 0, 0);

  TShader* shader = nullptr;
  float cx = 0, cy = 0;
  if (normalMode < 1) {
    shader = Premul3Shader.Get();
    SetOriginView({float(S.Viewport.left), float(S.Viewport.top)});
  } else {
    K = NormalMapContent(this, content, std::move(K), S, strength, cx, cy);
    shader = NormalMapShader.Get();
  }
  {
    TShaderScope scope(this, shader);
    if (normalMode >= 1) scope.SetParam(0, {cx, cy});
    // The mask comes first and the content second, and rects must keep the same order.
    TCustomTexture* textures[2] = {M.Get(), K.Get()};
    const TFloatRect rects[2] = {ContentRect(M.Get()), ContentRect(K.Get())};
    const TColorARGB color = WhiteWithAlpha(OpacityByte(opacity));
    Screen->DrawColoredQuad(textures, 2, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, rects, color,
                            color, color, color);
  }
  // The drawer's own copy and the device's view are restored together so that they agree for the
  // next item.
  View = S;
  Screen->SetView(S);
  // The layers are returned only now because the quad above reads from both.
  LayerPool->Release(std::move(M));
  LayerPool->Release(std::move(K));
}

}  // namespace kyv
