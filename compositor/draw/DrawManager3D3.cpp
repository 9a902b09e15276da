/*
 * Draws items as frames on one screen and keeps what they share: shaders, filters, render-target
 * pools, the transition effecter and the current view. The outermost RenderFrame sizes the targets
 * to the screen's viewport, opens the scene, lets the item draw and ends the scene; a nested call
 * only draws into the scene already open. Views are set through one method and shaders through a
 * stack, so that an item can change them and put the previous ones back. During a blur pass the
 * drawn quads are projected to gather the area they cover.
 */
#include "compositor/draw/DrawManager3D3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "compositor/draw/Dev3DBoxExt2.h"
#include "compositor/draw/Dev3DTexStore.h"
#include "compositor/gpu/Dev3DEffects2.h"
#include "compositor/gpu/Dev3DFilters2.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "compositor/gpu/ShaderBlobs.h"
#include "compositor/transitions/qxDrawFilter2.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "compositor/transitions/qxTransitionFactory.h"
#include "device3d/DX11Classes.h"
#include "device3d/Dev3DExt2.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/store/qxImage.h"

namespace kyv {

// --- items ---

void TDrawItem::GetColorGrade(TColorGradeInfo& grade, T3DDrawer* /*drawer*/) {
  // The grade is overwritten with the defaults, so nothing of an earlier item stays in a record
  // the caller uses again.
  grade = TColorGradeInfo{};
}

void TDrawItem::PrepareFrame(T3DDrawer* /*drawer*/, double /*t1*/, double /*t2*/) {}

void TEffectItem::Draw(T3DDrawer* /*drawer*/) {
  if (Filter) Filter->Render(Source);
}

// --- helpers ---

namespace {

constexpr std::uint32_t OpaqueBlack = 0xFF000000;

// Saturates values outside the integers; NaN gives 0.
std::int32_t SaturateToInt32(double x) {
  // NaN must be caught before the clamp, which would pass it through to an integer conversion that
  // is undefined for it. The clamp does the same duty for infinities and large values.
  if (std::isnan(x)) return 0;
  return static_cast<std::int32_t>(std::clamp(x, -2147483648.0, 2147483647.0));
}

// Nearest integer, ties to even.
std::int32_t RoundEven(double x) {
  // For example 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2, under the default rounding mode that
  // nearbyint follows.
  return SaturateToInt32(std::nearbyint(x));
}

bool RectIsEmpty(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// Both fits take the taller branch when the bound is at least as wide in aspect as the size;
// an unordered comparison (a zero height on either side) counts as wider too.
bool BoundIsWider(const TSize& size, const TSize& bound) {
  // The division is done in double so that a height of 0 gives infinity or NaN instead of an
  // integer division by zero.
  double b = static_cast<double>(bound.cx) / bound.cy;
  double s = static_cast<double>(size.cx) / size.cy;
  return !(b < s);
}

// A degenerate size (a side of 0) gives no finite ratio: that side comes out 0.
std::int32_t RoundFit(double x) {
  return std::isfinite(x) ? RoundEven(x) : 0;
}

}  // namespace

// Each edge is rounded by itself, so two rects sharing an edge still meet without a gap. The width
// may therefore differ from the rounded width: edges 0.5 and 1.5 become 0 and 2.
TRect RoundedRect(const TFloatRect& rect) {
  return {RoundEven(rect.left), RoundEven(rect.top), RoundEven(rect.right), RoundEven(rect.bottom)};
}

// The side that limits the fit is capped at the bound and the other follows in proportion. 400 ×
// 200 in 100 × 100 gives 100 × 50; in 1000 × 1000 it stays 400 × 200.
TSize FitSizeNoEnlarge(const TSize& size, const TSize& bound) {
  TSize r;
  if (BoundIsWider(size, bound)) {
    r.cy = std::min(size.cy, bound.cy);
    r.cx = RoundFit(static_cast<double>(size.cx) * r.cy / size.cy);
  } else {
    r.cx = std::min(size.cx, bound.cx);
    r.cy = RoundFit(static_cast<double>(size.cy) * r.cx / size.cx);
  }
  return r;
}

// Takes the limiting side from the bound even when the size is smaller, so it enlarges too: 400 ×
// 200 in 1000 × 1000 gives 1000 × 500.
TSize FitSizeInto(const TSize& size, const TSize& bound) {
  TSize r;
  if (BoundIsWider(size, bound)) {
    r.cy = bound.cy;
    r.cx = RoundFit(static_cast<double>(size.cx) * bound.cy / size.cy);
  } else {
    r.cx = bound.cx;
    r.cy = RoundFit(static_cast<double>(size.cy) * bound.cx / size.cx);
  }
  return r;
}

// --- life cycle ---

T3DDrawer::T3DDrawer(T3DScreen* screen)
    : Lock(MakeRef<TCriticalSection>()),
      Screen(screen),
      TextureSource(MakeRef<TTextureSource>(screen)),
      VideoImages(MakeRef<TList>()),
      ShaderStack(MakeRef<TList>()) {}

T3DDrawer::~T3DDrawer() = default;

TRef<TShader> T3DDrawer::MakeShader(const std::string& code, const char* /*name*/,
                                    bool premultiplied, std::int32_t count) {
  return MakeRef<TShader>(Screen, code, premultiplied, count);
}

void T3DDrawer::InitShaders() {
  TSectionGuard guard(Lock.Get());
  auto make = [this](TRef<TShader>& field, const char* name, bool premultiplied,
                     std::int32_t count) {
    // Only an empty field is filled, so calling again makes what is absent and leaves shaders in
    // use alone.
    if (!field) field = MakeShader(ShaderBlob(name), name, premultiplied, count);
  };
  make(UnsharpShader, "unsharp", true, 1);
  make(ColorGradingShader, "color_grading", false, 1);
  make(ColorGradePremShader, "color_grade_prem", true, 1);
  if (!BlurFilter) BlurFilter = MakeRef<TBlurFilter>(Screen);
  if (!DirectionBlurFilter) DirectionBlurFilter = MakeRef<TDirectionBlurFilter>(Screen);
  if (!NormalMapFilter) NormalMapFilter = MakeRef<TNormalMapEnlargeFilter>(Screen);
  make(ColorGradeVideoShader, "color_grade_video", false, 1);
  make(ColorGradeDeinterShader, "color_grade_deinter", false, 3);
  make(ColorGradeChromaKeyShader, "color_grade_chromakey", false, 3);
  make(ColorGradeChromaDeinterShader, "color_grade_chroma_deinter", false, 5);
  make(VideoMaskShader, "videomask", false, 1);
  make(ColorGradeLinearShader, "color_grade_linear", false, 1);
  make(ColorGradeLinearPremShader, "color_grade_linear_prem", true, 1);
  make(MotionBlurShader, "motion_blur", false, 1);
  make(Premul4Shader, "premul4", true, 1);
  make(Premul3Shader, "premul3", false, 1);
  make(HeightMapShader, "heightmap", false, 1);
  make(NormalMapShader, "normalmap", false, 1);
  // Comes after the filters are made, because it prepares just those that exist.
  PrepareTargets();
}

void T3DDrawer::Dispose() {
  // Runs while the list of video images is still there; the list is released further down, under
  // its own lock.
  DetachVideoImages();
  ShaderStack.Reset();
  {
    std::lock_guard<std::mutex> guard(VideoImagesLock);
    VideoImages.Reset();
  }
  for (TRef<TShader>* shader :
       {&UnsharpShader, &VideoMaskShader, &ColorGradingShader, &ColorGradeLinearShader,
        &ColorGradePremShader, &ColorGradeLinearPremShader, &ColorGradeVideoShader,
        &ColorGradeVideoOneShader, &ColorGradeDeinterShader, &ColorGradeChromaKeyShader,
        &ColorGradeChromaDeinterShader, &CopyVideoShader, &CopyVideoOneShader,
        &CopyVideoDeinterShader, &MotionBlurShader, &Premul4Shader, &Premul3Shader,
        &NormalMapShader, &HeightMapShader})
    shader->Reset();
  DirectionBlurFilter.Reset();
  BlurFilter.Reset();
  NormalMapFilter.Reset();
  // The effecter was made with the layer pool, so it goes before the pools do.
  Effecter.Reset();
  // Layers a bracket still holds go back before their pools.
  KeptBlurs.clear();
  for (TRef<TRenderTargetTexture>* target :
       {&UnsharpTarget, &BlurLayerTarget, &MotionTarget, &MotionAccum})
    target->Reset();
  LayerPool.Reset();
  AccumPool.Reset();
  SmallPool.Reset();
  BoxAntialiaser.Reset();
  TextureSource.Reset();
  // From here on IsReady answers false.
  Screen = nullptr;
  Lock.Reset();
  TRefObject::Dispose();
}

// --- frame ---

void T3DDrawer::PrepareTargets() {
  const TRect& viewport = Screen->View.Viewport;
  const std::int32_t w = viewport.right - viewport.left, h = viewport.bottom - viewport.top;
  // The target starts at 0, 0 whatever the viewport's position, while the camera keeps the
  // viewport's coordinates. A viewport of 100, 50, 1380, 770 gives a target of 1280 × 720 and the
  // eye at (740, 410, -720), one viewport height in front of its centre.
  TargetRect = {0, 0, w, h};
  Camera = {static_cast<float>((static_cast<double>(viewport.left) + viewport.right) * 0.5),
            static_cast<float>((static_cast<double>(viewport.top) + viewport.bottom) * 0.5),
            static_cast<float>(-h)};
  if (!LayerPool) LayerPool = MakeRef<TRenderTargetManager>(true, false, true);
  if (!AccumPool) AccumPool = MakeRef<TRenderTargetManager>(true, true, false);
  if (!SmallPool) SmallPool = MakeRef<TRenderTargetManager>(true, false, true);
  // The pools are made once but sized on every call, so they follow a viewport that changed since
  // the last frame.
  LayerPool->SetSize(w, h);
  AccumPool->SetSize(w, h);
  SmallPool->SetSize(256, 256);
  if (BlurFilter) BlurFilter->Prepare();
  if (DirectionBlurFilter) DirectionBlurFilter->Prepare();
  if (NormalMapFilter) NormalMapFilter->Prepare();
  if (!Effecter) Effecter = MakeRef<TCustomD3DEffecter>(Screen, LayerPool.Get());
  // The bounds are set only when they change; two empty rects count as equal even if their
  // coordinates differ.
  if (Effecter->DrawRect != TargetRect &&
      !(RectIsEmpty(Effecter->DrawRect) && RectIsEmpty(TargetRect)))
    Effecter->SetBounds(TargetRect);
  // The clip comes from the current view and not from the target, so it is set anew on each call.
  Effecter->SetClipRect(GetTargetRect());
}

void T3DDrawer::ReserveTransitionTargets() {
  if (!Screen || !Screen->IsDeviceReady()) return;
  PrepareTargets();
  // Targets that are already borrowed belong to a transition in progress, and the releases below
  // would take them away from it.
  if (RectIsEmpty(TargetRect) || Effecter->TargetA || Effecter->TargetB) return;
  // Each pool gives back what it lent last, so borrowing and returning leaves the targets there.
  Effecter->AcquireTargets(true);
  Effecter->ReleaseTargets();
  Effecter->AcquireTargets(false);
  Effecter->ReleaseTargets();
}

void T3DDrawer::BeginFrame() {
  PrepareTargets();
  Screen->BeginScene();
}

bool T3DDrawer::EndFrame() {
  return Screen->EndScene(!NoPresent);
}

bool T3DDrawer::RenderFrame(TDrawItem* item) {
  ++Depth;
  // The depth goes down on every way out, an exception included. If it stayed raised, later frames
  // would count as nested and neither begin nor end a scene.
  struct TDepthGuard {
    std::int32_t& Depth;
    ~TDepthGuard() { --Depth; }
  } depthGuard{Depth};
  // Only the outermost call owns the scene. It ends the scene even when the device is not ready
  // and the item was skipped, and its result is that of EndFrame; a nested call answers whether
  // the item was drawn.
  if (Depth == 1) {
    ++FrameSerial;
    BeginFrame();
    if (IsReady()) item->Draw(this);
    DropUnusedBlurs();
    return EndFrame();
  }
  if (!IsReady()) return false;
  item->Draw(this);
  return true;
}

T3DDrawer::TItemViewScope::TItemViewScope(T3DDrawer* drawer, const T3DViewParams& view,
                                          const T3DViewParams& restore)
    : FDrawer(drawer), FRestore(restore) {
  drawer->View = view;
  drawer->ApplyView(view);
  // The eye stands over the middle of the view at a distance of its height: a scale of 1280 × 720
  // gives (640, 360, -720).
  drawer->Camera = {view.Scale.x * 0.5f, view.Scale.y * 0.5f, -view.Scale.y};
}

T3DDrawer::TItemViewScope::~TItemViewScope() {
  FDrawer->View = FRestore;
  FDrawer->ApplyView(FRestore);
}

bool T3DDrawer::DrawItemInView(TDrawItem* item, const T3DViewParams& view) {
  T3DViewParams saved;
  // Read before the scope sets the new view, and put back by its destructor after the item has
  // drawn.
  Screen->GetView(saved);
  TItemViewScope scope(this, view, saved);
  return DrawItem(item);
}

bool T3DDrawer::IsReady() {
  return Screen && Screen->IsDeviceReady();
}

std::uint8_t T3DDrawer::GetEngineKind() {
  T3DEngine* engine = Screen ? Get3DEngine() : nullptr;
  return engine ? engine->EngineKind(Screen->MonitorIndex) : 0;
}

// --- views ---

// A view is a viewport and three transforms, each a device call of its own; held once, the GL
// context changes hands once for the view instead of four times (every item's scope sets one and
// restores one). Setting a view takes no lock besides the device's.
void T3DDrawer::ApplyView(const T3DViewParams& view) {
  TDX11LockGuard device;
  Screen->SetView(view);
}

// Moves a view to the origin for drawing into a render target. A viewport of 100, 50, 1380, 770
// with pixel origin (110, 60) becomes 0, 0, 1280, 720 with origin (10, 10); the visible area and
// scale stay as they are.
T3DViewParams T3DDrawer::MakeTargetView(const T3DViewParams& view) {
  T3DViewParams v = view;
  const TRect& vp = view.Viewport;
  v.Viewport = {0, 0, vp.right - vp.left, vp.bottom - vp.top};
  v.PixelOrigin = {view.PixelOrigin.x - static_cast<float>(vp.left),
                   view.PixelOrigin.y - static_cast<float>(vp.top)};
  return v;
}

void T3DDrawer::SetOriginView(const TFloatPoint& point) {
  const std::int32_t w = TargetRect.right - TargetRect.left, h = TargetRect.bottom - TargetRect.top;
  const std::int32_t x = RoundEven(point.x), y = RoundEven(point.y);
  T3DViewParams v;
  v.Viewport = {x, y, x + w, y + h};
  v.VisibleArea = FloatRect(0, 0, static_cast<float>(w), static_cast<float>(h));
  v.Scale = {static_cast<float>(w), static_cast<float>(h)};
  // The viewport needs whole pixels, but the origin keeps the fraction: a point at x = 10.6 gives
  // a viewport from 11 and an origin of 10.6.
  v.PixelOrigin = point;
  ApplyView(v);
}

void T3DDrawer::SetViewForRect(const TFloatRect& rect, const TFloatPoint& point) {
  const float w = rect.right - rect.left, h = rect.bottom - rect.top;
  const std::int32_t x = RoundEven(rect.left + point.x), y = RoundEven(rect.top + point.y);
  T3DViewParams v;
  // Position and size are rounded separately, so the viewport's size doesn't change as the rect
  // moves: a width of 100.5 is 100 pixels wherever it lies. The visible area and scale keep the
  // unrounded size.
  v.Viewport = {x, y, x + RoundEven(w), y + RoundEven(h)};
  v.VisibleArea = FloatRect(0, 0, w, h);
  v.Scale = {w, h};
  v.PixelOrigin = point;
  ApplyView(v);
}

T3DViewParams T3DDrawer::MakeCenteredView(const T3DViewParams& view) {
  T3DViewParams v = view;
  const TRect& vp = view.Viewport;
  v.PixelOrigin = {static_cast<float>(vp.left), static_cast<float>(vp.top)};
  const float w = view.VisibleArea.right - view.VisibleArea.left,
              h = view.VisibleArea.bottom - view.VisibleArea.top;
  // Half of the space left over goes to each side: 800 units in a viewport 1000 wide run from 100
  // to 900. An area larger than the viewport starts below 0, so 1200 units run from -100 to 1100.
  const float left = (static_cast<float>(vp.right - vp.left) - w) * 0.5f,
              top = (static_cast<float>(vp.bottom - vp.top) - h) * 0.5f;
  v.VisibleArea = FloatRect(left, top, left + w, top + h);
  v.Scale = {w, h};
  return v;
}

double T3DDrawer::GetViewScale() {
  // Written as a negation so that NaN also gives 1, along with zero and negative scales, and the
  // division below has a positive divisor.
  if (!(View.Scale.x > 0)) return 1;
  return (static_cast<double>(View.VisibleArea.right) - View.VisibleArea.left) / View.Scale.x;
}

TRect T3DDrawer::GetTargetRect() {
  return RoundedRect(View.VisibleArea);
}

// Calls must nest: a shader is pushed and becomes current, and null takes the last one off and
// selects the one beneath. After A, B and null, A is current again. The stack changes even when
// the device is not ready, which keeps the pairs matched.
void T3DDrawer::SelectShader(TShader* shader) {
  if (shader) {
    ShaderStack->Add(shader);
  } else {
    ShaderStack->Delete(ShaderStack->Count() - 1);
    shader = dynamic_cast<TShader*>(static_cast<TRefObject*>(ShaderStack->Last()));
  }
  if (IsReady()) Screen->Renderer->SetPixelShader(shader ? shader->DeviceShader.Get() : nullptr);
}

// --- drawn-area tracking ---

void T3DDrawer::TrackQuadBounds(const T3DPoint& origin, const TFloatPoint& pivot,
                                const T3DPoint& xAxis, const T3DPoint& yAxis,
                                const TFloatRect& rect) {
  // Corners are measured from the pivot in steps of the axes: with a pivot of (50, 50), the rect's
  // corner (0, 0) lies at the origin minus 50 steps along each axis.
  auto corner = [&](float ex, float ey) {
    return Combine3DPoints3(origin, xAxis, yAxis, 1.0f, ex - pivot.x, ey - pivot.y);
  };
  GrowDrawnBounds(corner(rect.left, rect.top), corner(rect.right, rect.top),
                  corner(rect.right, rect.bottom), corner(rect.left, rect.bottom));
}

void T3DDrawer::GrowDrawnBounds(const T3DPoint& c1, const T3DPoint& c2, const T3DPoint& c3,
                                const T3DPoint& c4) {
  if (!InBlurPass) return;
  const std::array<T3DPoint, 4> corners{c1, c2, c3, c4};
  const double k = CameraK();
  const TFloatRect& vis = View.VisibleArea;
  // Turns projected coordinates into those of the visible area: an area 960 wide with a scale of
  // 1920 halves them, and its left edge is added afterwards.
  const double sx = (static_cast<double>(vis.right) - vis.left) / View.Scale.x,
               sy = (static_cast<double>(vis.bottom) - vis.top) / View.Scale.y;
  double minX = std::numeric_limits<double>::infinity(), minY = minX;
  double maxX = -minX, maxY = -minX;
  double smallestZ = corners[0].z;
  for (const T3DPoint& c : corners) {
    smallestZ = std::min<double>(smallestZ, c.z);
    double x, y;
    if (c.z <= Camera.z) {
      // At or behind the eye the projection flips: the corner reaches the target's edge.
      x = c.x > Camera.x ? TargetRect.right : TargetRect.left;
      y = c.y > Camera.y ? TargetRect.bottom : TargetRect.top;
    } else {
      TFloatPoint p = ProjectPoint(c, Camera, k);
      x = sx * p.x + vis.left;
      y = sy * p.y + vis.top;
    }
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  // Kept between the eye and the picture plane, so quads wholly behind the plane widen nothing.
  // Divided by the camera's z it gives a share from 0 to 1: with the eye at -720 and the nearest
  // corner at -180 it is 0.25.
  const double depth = std::max<double>(Camera.z, std::min(0.0, smallestZ));
  TRect& b = DrawnBounds;
  // The bounds only grow here and are cut to the target. Left and top round down and right and
  // bottom up, so partly covered pixels count; truncating is enough for the former, as values
  // below 0 end at 0 anyway.
  b.left = std::max(0, std::min(b.left, SaturateToInt32(std::trunc(minX))));
  b.top = std::max(0, std::min(b.top, SaturateToInt32(std::trunc(minY))));
  b.right = std::min(TargetRect.right, std::max(b.right, SaturateToInt32(std::ceil(maxX))));
  b.bottom = std::min(TargetRect.bottom, std::max(b.bottom, SaturateToInt32(std::ceil(maxY))));
  // Parts nearer the eye than the picture plane spread beyond what the corners show.
  b.left = RoundEven((1 - depth / Camera.z) * b.left);
  b.top = RoundEven((1 - depth / Camera.z) * b.top);
  // Each side moves towards its target edge by that share of the distance left. With 0.25 and a
  // target 1280 wide, a left side at 200 goes to 150 and a right side at 1000 to 1070; with 1 the
  // whole target is covered.
  b.right += RoundEven((static_cast<double>(TargetRect.right) - b.right) / Camera.z * depth);
  b.bottom += RoundEven((static_cast<double>(TargetRect.bottom) - b.bottom) / Camera.z * depth);
}

// --- other operations ---

void T3DDrawer::ClearRect(TColorARGB color, const TRect& rect) {
  Screen->ClearRect(color, rect);
}

void T3DDrawer::FillOutsideArea(const TFColor& color) {
  const TColorARGB argb =
      OpaqueBlack | (std::uint32_t(color.R) << 16) | (std::uint32_t(color.G) << 8) | color.B;
  const TRect& vp = View.Viewport;
  TRect show = GetTargetRect();
  // The visible area counts from the viewport's corner, while the strips are cleared in the
  // screen's coordinates.
  show = {show.left + vp.left, show.top + vp.top, show.right + vp.left, show.bottom + vp.top};
  // The top and bottom strips take the full width with the corners, and the side strips only the
  // height between them, so none overlap. On the outside they reach one pixel past the viewport. A
  // strip with no area is skipped.
  const TRect strips[4] = {{vp.left - 1, vp.top - 1, vp.right + 1, show.top},
                           {vp.left - 1, show.top, show.left, show.bottom},
                           {show.right, show.top, vp.right + 1, show.bottom},
                           {vp.left - 1, show.bottom, vp.right + 1, vp.bottom + 1}};
  for (const TRect& strip : strips)
    if (!RectIsEmpty(strip)) ClearRect(argb, strip);
}

void T3DDrawer::PreloadTexture(TImage* image, const TPictureParams& params) {
  if (!TextureSource) return;
  TTexKey key{params.MipLevel, params.SourceTileWidth, params.SourceTileHeight, params.TiledSource,
              params.Premultiplied};
  // The texture stays in the picture's store, so a later request with the same key and texture
  // source finds it there instead of building it.
  TMultiTexture6* texture = TextureSource->GetTexture(image, key);
  if (!texture) return;
  // A texture the screen draws already has its mipmaps asked for: only a new one is written, so
  // that a loader preloading a picture the screen shows writes nothing the drawing reads.
  if (!texture->Mipmaps) texture->Mipmaps = true;
  // Comes after the mipmaps are asked for, so that the tiles are prepared with that setting in
  // place.
  texture->PrepareTiles();
}

TRef<TImage> T3DDrawer::GrabScreen() {
  UntrackedSource = true;
  const TRect& device = Screen->DeviceRect;
  auto bitmap =
      CreateSysBitmap(device.right - device.left, device.bottom - device.top, PixelFormatA8R8G8B8);
  if (!bitmap) return nullptr;
  // A frame that is not presented is still in the back buffer and is read from there. The result
  // is null when the device is not ready, there is no back buffer or the copy fails.
  if (NoPresent) {
    T3DSurface* back = nullptr;
    if (!IsReady() || !Screen->Renderer->GetBackBuffer(back) || !back ||
        !back->CopyToBitmap(bitmap.Get()))
      return nullptr;
  }
  // The picture is made by a hook set from elsewhere; until one is set, the result is null.
  if (!ImageFromBitmapHook) return nullptr;
  return ImageFromBitmapHook(bitmap.Get(), false, u"");
}

}  // namespace kyv
