// The draw manager's GPU filters. Each takes a picture already rendered into a pooled render
// target and draws a processed copy into the current render target through the caller's view:
// the separable blur at any radius, the directional, hexagonal and bokeh blurs, and the edge
// extension that prepares pictures for normal mapping. Coordinates are pixels; intermediate
// targets come from the filters' own pools and are cleared to transparent black whenever they
// become the render target (the blur clears only the part its passes still draw or read). Each
// pass draws only the pixels its taps can reach from what its source holds, so that the work
// follows the picture and its halo, not the screen. GUI thread only.
#pragma once

#include <cstdint>

#include "compositor/gpu/Dev3DRTPool.h"
#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/values/qxFloatTypes.h"
#include "device3d/Dev3DApp2.h"

namespace kyv {

class TCommonGpuFilter : public TRefObject {
 public:
  // Draws the filtered source into the current render target. The caller keeps the source and
  // restores its own view afterwards.
  virtual void Apply(TRenderTargetTexture* source, const T3DViewParams& view) = 0;
};

class TBlurFilter : public TCommonGpuFilter {
 public:
  TRef<TShader> HorzShader, VertShader, MixShader;
  TRect PictureRect;
  TRect ViewportRect;
  TFloatRect ClipRect;
  double Amount = 0;            // blur radius in pixels
  T3DScreen* Screen = nullptr;  // not owned
  TRef<TRenderTargetManager> FullPool, HalfPool;
  T3DViewParams SavedView;
  std::uint8_t ClampToClip = 0;
  std::uint8_t SinglePass = 0;
  std::uint8_t ClipView = 0;

  explicit TBlurFilter(T3DScreen* screen) : Screen(screen) {}
  // Sizes the pools to the screen's viewport; makes the shaders once.
  void Prepare();
  void Setup(double amount, const TRect& pictureRect, const TFloatRect& clipRect,
             std::uint8_t clampToClip, std::uint8_t singlePass, std::uint8_t clipView);
  // Leaves the set-up as Setup left it, so that it can be applied again.
  void Apply(TRenderTargetTexture* source, const T3DViewParams& view) override;

 protected:
  void Dispose() override;

 private:
  double Radius = 0;  // the radius of the running Apply (half the amount at half resolution)
  // Where the working target last drawn can hold anything but transparent black, in its pixels:
  // each pass draws only what its taps can reach from there, the rest stays as cleared.
  TFloatRect Live;
  // With Partial, a working target is cleared only over Span, everything the passes still to
  // come draw or read, through ZeroShader (transparent black, copied); else wholly.
  TFloatRect Span;
  bool Partial = false;
  TRef<TShader> ZeroShader;
  void Begin(TRenderTargetTexture* target, TCustomTexture* other, const T3DViewParams& view);
  TFloatRect SpanOf(const TFloatRect& live) const;
  void BlurPass(TRenderTargetTexture* src, TRenderTargetTexture* dst, double step, bool vertical,
                double strength);
  void Mix(TRenderTargetTexture* source, TRenderTargetTexture* half, const TFloatPoint& pivot,
           double t);
  void RunPassPlan(TRenderTargetTexture* first, TRenderTargetTexture* second);
  TFloatPoint HalfPivot(TRenderTargetTexture* src) const;
  void HalfResolution(TRenderTargetTexture* source);
  void ExtendedHalfResolution(TRenderTargetTexture* source);
};

class TDirectionBlurFilter : public TCommonGpuFilter {
 public:
  T3DScreen* Screen = nullptr;  // not owned
  T3DViewParams SavedView;
  TRef<TRenderTargetManager> Pool;
  TRef<TShader> AvgShader, MaxShader, MixShader, VertBinomialShader, HorzBinomialShader,
      BinomialMixShader, AvgMaxBlendShader, AvgMaxShader, AvgMaxPairShader;
  TRect PictureRect;
  TRect ViewportRect;
  TFloatRect ClipRect;
  double Amount = 0;
  // 0 motion; 2 bokeh; 1 bokeh that never iterates; 4 hexagon of 5 × 5 taps; any other value
  // hexagon of 15 taps.
  std::uint8_t Kind = 0;
  double Bokeh = 0;          // weight of the maximum against the average
  double Direction = 0;      // radians
  std::uint8_t HalfRes = 0;  // process the picture at half size
  std::uint8_t ExtendEdges = 0;
  std::uint8_t ClipView = 0;

  explicit TDirectionBlurFilter(T3DScreen* screen) : Screen(screen) {}
  void Prepare();
  void Setup(double blur, const TRect& pictureRect, const TFloatRect& clipRect, std::uint8_t kind,
             double bokeh, double direction, std::uint8_t halfRes, std::uint8_t extendEdges,
             std::uint8_t clipView);
  // The source is used as a working target: its content is lost.
  void Apply(TRenderTargetTexture* source, const T3DViewParams& view) override;

 protected:
  void Dispose() override;

 private:
  // Where the picture lies, centred (at half size at half resolution), in a working target.
  TFloatPoint Centred(TCustomTexture* target) const;
  // Direction constants are in texels of the working targets, which hold half-size pictures
  // at half resolution.
  double Steps() const { return HalfRes ? 0.5 : 1; }
  void Pass(TCustomTexture* src, TCustomTexture* dst, const TFloatPoint& dir, double k, double k2);
  // The region of the textures (the first gives the size) through the selected shader: 1:1
  // into a working target, or into the output where the picture lies.
  void DrawThrough(std::span<TCustomTexture* const> textures, TCustomTexture* dst,
                   const TFloatRect& region);
  // Where a pass with taps at 0 … taps steps of dir (texture units of src) can draw anything
  // but transparent black, given what its source holds; the previous pass's result becomes the
  // next one's source.
  TFloatRect Reach(TCustomTexture* src, const TFloatPoint& dir, double taps) const;
  TFloatRect Live;
  // As in the blur: with Partial, working targets are cleared only over Span (a bound of what
  // every pass of the kind can draw or read) through ZeroShader.
  TFloatRect Span;
  bool Partial = false;
  TRef<TShader> ZeroShader;
  void Begin(TCustomTexture* target, TCustomTexture* other, const T3DViewParams& view);
  TCustomTexture* LongRun(TCustomTexture* from, TCustomTexture* other, double theta);
  void Prefilter(TCustomTexture* src, TCustomTexture* dst, bool vertical);
  void BokehStep(TCustomTexture* src, TCustomTexture* dst, double theta, bool iterated);
};

class TNormalMapEnlargeFilter : public TCommonGpuFilter {
 public:
  T3DScreen* Screen = nullptr;  // not owned
  TRef<TRenderTargetManager> Pool;
  TRect ViewportRect;
  double Amount = 0;  // twice the margin in pixels
  TFloatRect ClipRect;
  TFloatRect PictureRect;

  explicit TNormalMapEnlargeFilter(T3DScreen* screen) : Screen(screen) {}
  void Prepare();
  void Setup(double amount, const TFloatRect& pictureRect, const TFloatRect& clipRect);
  // Draws with the screen's current shader state; the source is not changed.
  void Apply(TRenderTargetTexture* source, const T3DViewParams& view) override;

 protected:
  void Dispose() override;
};

}  // namespace kyv
