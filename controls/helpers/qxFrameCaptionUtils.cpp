/*
 * Gives a caption the look and hover behaviour of a link, and computes time-based fades. The
 * helper lives in its caption's tags, listens to the caption's events and rebuilds the font from
 * the one saved at attachment whenever hover, link or enabled state changes. The fade functions
 * are independent of it: FadeStart records a start time and a signed rate in the caller's state,
 * and FadeProgress turns them into a value between 0 and 1 on demand, so no timer runs here.
 */
#include "controls/helpers/qxFrameCaptionUtils.h"

#include <cmath>

#include "core/base/TickTimer.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/frames/qxDrawFrameUtils.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

constexpr std::uint8_t UnderlineStyle = 4;
// The link colour: the selection fill moved this far (of 256) towards the default text colour.
constexpr std::int32_t LinkWeight = 96;

TFColor ToFColor(TColorARGB c) {
  return FColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}

}  // namespace

THyperlinkHelper::THyperlinkHelper(TFrameCaption* caption) : Caption(caption) {
  Caption->MouseTransparent = false;
  Caption->GetEvents()->SubscribeMany({ceDisposing, ceMouse, ceMouseLeave, ceEnabledChanged}, this);
  Caption->GetTags().push_back(TRef<TRefObject>(this));
  // Must be read before the first ApplyLook, which overwrites the caption's font; each later look
  // starts from this copy, so hover changes do not accumulate.
  Caption->GetFontParams(SavedFont);
  SavedInherit = Caption->FontInherit;
  if (TControlStyles* styles = Caption->GetStyles())
    LinkColor = ToFColor(ColorLerp(styles->SelFill, styles->DefColor, LinkWeight));
  else
    LinkColor = SavedFont.TextColor;
  ApplyLook();
}

void THyperlinkHelper::ApplyLook() {
  if (!Caption) return;
  TFontParams look = SavedFont;
  // Colour and style are the helper's from attachment on; name and size may follow the parent.
  const std::uint8_t inherit = SavedInherit & ~(fpColors | fpStyle);
  // Disabled wins over hover and link. Link alone changes only the colour; the underline needs
  // hover.
  if (!Caption->IsEnabled()) {
    TControlStyles* styles = Caption->GetStyles();
    look.TextColor = styles ? ToFColor(styles->Shadow3D) : FColor(128, 128, 128);
  } else if (Hover || Link) {
    look.TextColor = LinkColor;
    if (Hover) {
      look.Style = UnderlineStyle;
    }
  }
  Caption->SetFont(look, inherit);
}

void THyperlinkHelper::SetLink(bool value) {
  if (Link == static_cast<std::uint8_t>(value)) return;
  Link = value;
  ApplyLook();
}

void THyperlinkHelper::SetStatic(bool value) {
  Static = value;
  if (!Caption) return;
  // Click-through takes effect only while static, since a mouse-transparent caption could not
  // serve hover.
  if (value) {
    // A label has no hover look to keep.
    Hover = 0;
    ApplyLook();
    if (ClickThrough) Caption->MouseTransparent = true;
    Caption->TopControl();
  } else {
    Caption->MouseTransparent = false;
    ApplyLook();
  }
}

void THyperlinkHelper::SetClickThrough(bool value) {
  ClickThrough = value;
  if (value && Static) SetStatic(true);
}

void THyperlinkHelper::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TEventHandler::HandleEvent(sender, tag, param);
  if (!Caption || sender != Caption) return;
  switch (tag) {
    case ceDisposing:
      // Drops the pointer to the dying caption; the null checks in the other methods then turn
      // later calls into plain state changes.
      Caption = nullptr;
      break;
    case ceMouse:
      if (!Static && param) {
        const auto* mouse = reinterpret_cast<const qxDrawFrameUtils::TMouseData*>(param);
        // The point is tested again rather than assumed inside, and the font is set only when the
        // answer changes.
        const std::uint8_t hover = Caption->ContainsPoint(mouse->Pos.x, mouse->Pos.y);
        if (hover != Hover) {
          Hover = hover;
          ApplyLook();
        }
      }
      break;
    case ceMouseLeave:
      if (Hover) {
        Hover = 0;
        ApplyLook();
      }
      break;
    case ceEnabledChanged:
      ApplyLook();
      break;
    default:
      break;
  }
}

THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* caption) {
  if (!caption) return nullptr;
  if (auto* helper = caption->FindTag<THyperlinkHelper>()) return helper;
  auto* helper = new THyperlinkHelper(caption);
  // The caption's tags hold the reference from here on.
  helper->Release();
  return helper;
}

float FadeProgress(TFadeState& state, std::uint32_t now) {
  if (state.Animating) {
    // Differences wrap like the clock: a start set ahead of now gives a negative elapsed time.
    const auto elapsed = static_cast<std::int32_t>(now - state.Start);
    const float progress = static_cast<float>(elapsed) * state.Rate;
    if ((state.Target == 1 && progress < 1) || (state.Target == 0 && progress > 0)) return progress;
    // Clearing the flag makes the end final; otherwise the signed difference would turn negative
    // after about 24 days and revive an old fade.
    state.Animating = 0;
  }
  return state.Target ? 1.0f : 0.0f;
}

float FadeProgress(TFadeState& state) {
  return FadeProgress(state, static_cast<std::uint32_t>(GetMilliseconds()));
}

// Returns true when a fade was running or the target differs. A reversed fade continues from its
// current value and takes only the matching share of duration; a duration of 0 jumps to the
// target.
bool FadeStart(TFadeState& state, std::uint8_t target, std::int32_t duration, std::uint32_t now) {
  target = target ? 1 : 0;
  const bool result = state.Animating || target != state.Target;
  if (result && duration != 0) {
    // Needs the old Target, so Target is assigned only at the end.
    const float c = FadeProgress(state, now);
    const double remaining = target ? std::round(duration * (1.0 - c)) : std::round(duration * c);
    if (remaining < 1) {
      state.Animating = 0;
    } else {
      const int d = target ? 1 : -1;
      state.Animating = 1;
      // Start is placed so that progress at now equals c. With duration 200, c 0.25 and target 0,
      // Start is now + 50 and Rate is -0.005: elapsed -50 gives 0.25, reaching 0 after 50 ms.
      state.Start = now - static_cast<std::uint32_t>(
                              static_cast<std::int32_t>(std::lround(duration * (d * c))));
      state.Rate = static_cast<float>(d) / static_cast<float>(duration);
    }
  } else if (result) {
    state.Animating = 0;
  }
  state.Target = target;
  return result;
}

bool FadeStart(TFadeState& state, std::uint8_t target, std::int32_t duration) {
  return FadeStart(state, target, duration, static_cast<std::uint32_t>(GetMilliseconds()));
}

}  // namespace kyv
