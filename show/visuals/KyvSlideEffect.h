// A transition authored as a slide: the effect slide animates over the transition, and its
// picture objects that stand for the outgoing or incoming slide are drawn from the two slide
// renderings the compositor made just before. The effect slide may also borrow the background
// and the objects of either slide, or cross-fade between both.
//
// The filter is made on the slide loader's thread (through the slide's preload) and driven on
// the GUI thread by the compositor's transition drawing; nothing here locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "compositor/draw/DrawManager3D3.h"
#include "core/base/TRef.h"

namespace kyv {

class TIniList;
class TKyvSlide;
class TKyvSlideHost;

// Which slide lends its background (and objects) to the effect slide.
inline constexpr std::int32_t EffectBgOwn = 0;
inline constexpr std::int32_t EffectBgOutgoing = 1;
inline constexpr std::int32_t EffectBgIncoming = 2;
inline constexpr std::int32_t EffectBgCrossFade = 3;

class TRealSlideFilter : public TSlideEffFilter {
 public:
  // Reads "TransparentBg" (false) and "CustomEffBg" (0) of the effect's parameters (nil: both
  // defaults).
  explicit TRealSlideFilter(TIniList* params);

  std::int32_t CustomEffBg = EffectBgOwn;
  // The last progress handed in, 0..1.
  float CurrentProgress = 0;
  // What made the effect slide; lives as long as the slide.
  TRef<TRefObject> EffectProducer;

  // Both slides are captured without their backgrounds.
  bool TransparentBg() const { return CaptureMode != 0; }
  // The effect slide: the item the compositor draws over the two renderings.
  TKyvSlide* EffectSlide() const;
  // Marks the slide as an effect slide and keeps it.
  void SetEffectSlide(TKyvSlide* slide);

  void Render(TEffController* target) override;
  void Stop() override;
  // Every plain picture object standing for a slide rendering gets that rendering attached.
  void AttachTargets(TCustomD3DEffecter* effecter) override;
  void DetachTargets() override;
  // The compositor's slot carries no drawer: the effect slide's measuring pass runs here, its
  // pictures load when first drawn. PreloadFor does the whole preload.
  void Preload() override;
  void PreloadFor(T3DDrawer* drawer);
  // Moves the effect slide to Start + progress x (End - Start).
  void SetProgress(float progress) override;
  // Lends backgrounds and objects of the two slides as CustomEffBg says.
  void DrawSlides(TDrawItem* from, TDrawItem* to) override;

 protected:
  void Dispose() override;
};

// Makes the effect slide of an effect's parameters for the slide whose transition it plays, and
// the producer that made it (kept by the filter), or nil. The slide producer installs its own;
// until then the effect slide is made by MakePlainEffectSlide for the owner's host.
using TEffectSlideMaker = TRef<TKyvSlide> (*)(TKyvSlide* owner, TIniList* params,
                                              TRef<TRefObject>& producer);
extern std::atomic<TEffectSlideMaker> EffectSlideMakerHook;

// An effect slide for a host: sized "opt_scr_width" (1920) by "opt_scr_height" (1080) of the
// parameters, timed from 0 to "CustomEffTime" (2000) ms and loaded from the parameters with
// index -1 and those times kept. serial numbers the effect slides made.
TRef<TKyvSlide> MakePlainEffectSlide(TKyvSlideHost* host, TIniList* params, std::int32_t serial);

// The transition factory's maker for custom effects: the slide owning the transition must be a
// show slide (assertion). Without parameters, or without an effect slide, a cross-fade.
TRef<TDrawFilter> SlideEffectHook(TRefObject* slide, TRefObject* effectParams);

// Installs SlideEffectHook as the transition factory's custom-effect maker.
void KyvSlideEffectInitialization();

}  // namespace kyv
