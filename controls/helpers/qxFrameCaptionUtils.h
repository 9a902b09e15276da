// Caption helpers: hover and link colouring for a caption (or a plain label that lets the mouse
// through), and the fade state, a value that animates between 0 and 1 for the soft highlights
// of the edit box.
#pragma once

#include <cstdint>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "ui/events/qxEvents.h"

namespace kyv {

class TFrameCaption;

class THyperlinkHelper : public TEventHandler {
 public:
  // Use GetHyperlinkHelper: it attaches the helper to the caption once.
  explicit THyperlinkHelper(TFrameCaption* caption);

  TFrameCaption* Caption = nullptr;  // not counted: the caption's tags hold the helper
  std::uint8_t Link = 0;             // always show the link colour
  std::uint8_t Static = 0;           // no hover tracking
  std::uint8_t ClickThrough = 0;     // a static caption lets the mouse through
  std::uint8_t Hover = 0;
  TFontParams SavedFont;  // the caption's own font at attachment
  std::uint8_t SavedInherit = 0;
  TFColor LinkColor;

  void SetLink(bool value);
  void SetStatic(bool value);
  void SetClickThrough(bool value);
  void ApplyLook();

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
};

// The caption's helper, attached when missing.
THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* caption);

struct TFadeState {
  std::uint8_t Animating = 0;
  std::uint8_t Target = 0;  // 0 or 1
  std::uint32_t Start = 0;  // milliseconds
  float Rate = 0;           // progress per millisecond, negative towards 0
};

// Progress between 0 and 1; a fade that has arrived stops.
float FadeProgress(TFadeState& state, std::uint32_t now);
float FadeProgress(TFadeState& state);
// Turns towards the target over the duration, continuing from the current progress; true when
// the target changed or a fade was running.
bool FadeStart(TFadeState& state, std::uint8_t target, std::int32_t duration, std::uint32_t now);
bool FadeStart(TFadeState& state, std::uint8_t target, std::int32_t duration);

}  // namespace kyv
