// Keeps a control at fixed distances from chosen edges of another control, whichever of the two
// lies deeper in the tree: distances are measured between absolute rectangles.
#pragma once

#include <cstdint>

#include "core/base/TRef.h"
#include "ui/events/qxEvents.h"

namespace kyv {

class TFrameControl;

// Anchored sides (bit set).
enum : std::uint8_t { asLeft = 1, asTop = 2, asRight = 4, asBottom = 8 };

class TFrameAnchor : public TEventHandler {
 public:
  // Measures the distances the target keeps from now on. A caller keeps the anchor alive by
  // putting it into the target's tags.
  TFrameAnchor(TFrameControl* reference, TFrameControl* target, std::uint8_t sides);

  TFrameControl* Reference = nullptr;  // not counted; forgotten when it is disposed
  TFrameControl* Target = nullptr;     // not counted; forgotten when it is disposed
  std::uint8_t Sides = 0;
  // Target left - reference left, target top - reference top, reference right - target right,
  // reference bottom - target bottom.
  std::int32_t MarginLeft = 0;
  std::int32_t MarginTop = 0;
  std::int32_t MarginRight = 0;
  std::int32_t MarginBottom = 0;

  void SetMargins(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
  // The target covers the reference on the anchored sides.
  void Apply() { SetMargins(0, 0, 0, 0); }

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;

 private:
  void Measure();
  void ApplyMargins();
};

}  // namespace kyv
