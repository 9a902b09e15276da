// The one drawable the engine hands to the compositor each frame. Before a draw it picks, from
// the prepared slide containers, the slide on screen at the play time (or the two slides of a
// running transition) and puts the overlay on top; drawn, it plays the transition or draws the
// slide in the show area, optionally through an unsharp-mask layer, and the overlay last.
//
// The draw list holds no references: the slides belong to the engine's snapshot of containers
// and the overlay to the engine, both of which outlive the frame.
#pragma once

#include <cstdint>
#include <vector>

#include "compositor/draw/DrawManager3D3.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TDrawContainer;
class TKyvFilter;

class TRootItem : public TDrawItem {
 public:
  // The engine creates the root with hasHider set: without an overlay the root fills the area
  // outside the show itself.
  explicit TRootItem(bool hasHider);

  // Builds this frame's draw list from the containers (play order, nil entries not allowed) and
  // the overlay (may be nil). False when nothing is to be drawn: no containers, or none started
  // at its play time.
  bool ArrangeSlides(TDrawContainer* const* containers, std::int32_t count, TDrawItem* overlay);

  bool IsChanged() override;
  // Every entry of the draw list tells its changes.
  bool TracksChanges() override;
  void StopPlayback() override;
  void Draw(T3DDrawer* drawer) override;

  // Fills the four strips outside the show area with HiderColour (when HasHider). The overlay
  // calls it for its own frame.
  void DrawHider(T3DDrawer* drawer);
  // View for one entry of the draw list: a slide is centred in the output at its design size.
  T3DViewParams MakeItemView(TDrawItem* item) const;

  // This frame's list: [older slide, newer slide, overlay] during a transition, else
  // [slide, overlay]; the overlay entry may be nil. Not counted.
  std::vector<TDrawItem*> Items;
  std::vector<TDrawItem*> PrevItems;
  bool HasHider = false;
  TKyvFilter* Transition = nullptr;  // the newer container's; not counted
  double TransitionTime = 0;
  double CurrentTime = 0;  // ms, given to the last container arranged
  bool HasTransition = false;
  // Set by the engine before each arrangement.
  T3DViewParams View;
  TFColor HiderColour;
  float UnsharpAmount = 0;  // percent; 0 = off
  // Motion blur stays off in this system: the show's options do not feed these fields.
  std::int32_t MotionBlurFrames = 0;
  double MotionBlurWeight = 1;
  std::int32_t MotionBlurSpan = 0;
  // Added to the play time when arranging; the engine sets it while it holds the last frame.
  double TimeOffset = 0;

 protected:
  void Dispose() override;

 private:
  void SetTransition(TKyvFilter* transition);
  void SetEntry(std::size_t index, TDrawItem* item);
  void DrawPass(T3DDrawer* drawer, bool unsharp);
};

}  // namespace kyv
