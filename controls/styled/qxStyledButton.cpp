/*
 * Implements a push button whose look and measurements come from the "btn" item of the style
 * sheet. One TButtonStyle per item holds the margins and default size, and the buttons that use
 * the item share it. Input, focus and enabling change flags; StateName turns the flags into a
 * state name, and Restyle drops the old view when state or size has changed. The new view is made
 * on demand by EnsureView, when the button is painted or asked for its content rectangle. Size
 * flags are applied in ConstrainSize, which measures the caption.
 */
#include "controls/styled/qxStyledButton.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "controls/services/ControlKeys.h"
#include "core/documents/qxIni.h"
#include "core/values/qxColorTypes.h"
#include "text/fonts/qxTextServices.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxControlStylesUtils.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

// Nearest integer, halves to even, as every pixel constant of the controls.
std::int32_t RoundPx(double v) {
  // The value is made finite and clamped first, since converting a double outside the integer's
  // range is undefined. Halves go to the even neighbour: 12.5 gives 12 and 13.5 gives 14.
  if (!std::isfinite(v)) return 0;
  v = std::clamp(v, -1e9, 1e9);
  return static_cast<std::int32_t>(std::nearbyint(v));
}

// The cast to unsigned keeps bytes from 0x80 up, which could be negative as plain char, from being
// cut off as blanks.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- TButtonStyle

void TButtonStyle::ReadKeys() {
  TIniList* section = Item ? Item->Section : nullptr;
  const std::int32_t defW = TIniItem::ReadInteger(TIniList::FindItem(section, u"def_w"), 85);
  DefW = std::clamp(defW, 1, MaxButtonDefW);
  const TIniItem* marg = TIniList::FindItem(section, u"content_marg");
  const std::string_view text = marg ? TIniItem::GetValueBytes(marg).View() : std::string_view();
  std::size_t start = 0;
  // The order is left, top, right, bottom, and an entry that is missing, empty or not wholly a
  // number keeps 5: "8, 4,,x" gives 8, 4, 5, 5.
  for (std::size_t i = 0; i < Margins.size(); ++i) {
    Margins[i] = 5;
    // After the last entry start is one past the text's length, so the remaining margins keep
    // their default; substr would throw there.
    if (start > text.size()) continue;
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = Trim(text.substr(start, end - start));
    start = end + 1;
    double v = 0;
    const auto r = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || r.ec != std::errc() || r.ptr != part.data() + part.size() ||
        !std::isfinite(v))
      continue;
    Margins[i] = static_cast<float>(std::clamp(v, 0.0, double(MaxButtonMargin)));
  }
}

TRect TButtonStyle::ContentRect(TStyledButton* button, std::int32_t width, std::int32_t height) {
  const double sx = button->ScaleX(), sy = button->ScaleY();
  TRect r;
  r.left = RoundPx(Margins[0] * sx);
  r.top = RoundPx(Margins[1] * sy);
  // The two margins are rounded as one sum, as in OuterWidth, so the two methods undo each other.
  // With margins of 5 at scale 1.25 the sum 12.5 becomes 12: a width of 100 leaves 88 for the
  // content, and OuterWidth turns 88 back into 100.
  r.right = r.left + width - RoundPx((Margins[0] + Margins[2]) * sx);
  r.bottom = r.top + height - RoundPx((Margins[1] + Margins[3]) * sy);
  return r;
}

std::int32_t TButtonStyle::OuterWidth(TStyledButton* button, std::int32_t contentWidth) {
  return RoundPx((Margins[0] + Margins[2]) * button->ScaleX()) + contentWidth;
}

std::int32_t TButtonStyle::OuterHeight(TStyledButton* button, std::int32_t contentHeight) {
  return RoundPx((Margins[1] + Margins[3]) * button->ScaleY()) + contentHeight;
}

TSize TButtonStyle::DefaultSize(TStyledButton* button) {
  const double sx = button->ScaleX(), sy = button->ScaleY();
  // The line height is measured once and kept without its scale, because buttons share the style:
  // 20 pixels at scale 1.25 are stored as 16. While it is 0, the next call from a button with a
  // frame tries again.
  if (LineHeight == 0 && Item && button->Frame) {
    if (TStyleState* def = Item->GetState(u"def", static_cast<float>(sy))) {
      TFontMetrics metrics;
      TDrawFrame::GetTextMetrics(button->Frame, metrics, def->Font);
      LineHeight = sy > 0 ? metrics.Height / sy : 0;
    }
  }
  return {RoundPx(DefW * sx), OuterHeight(button, RoundPx(sy * LineHeight))};
}

TStyleState* TButtonStyle::GetState(TStyledButton* button, std::u16string_view name) {
  return Item ? Item->GetState(name, static_cast<float>(button->ScaleX())) : nullptr;
}

TRef<TStageView> TButtonStyle::HitView(TStyledButton* button, std::int32_t width,
                                       std::int32_t height) {
  // Without an area or a "hittest" state there is no hit view.
  if (width <= 0 || height <= 0) return nullptr;
  TStyleState* state = GetState(button, u"hittest");
  return state ? state->GetView(width, height) : nullptr;
}

TButtonStyle* GetButtonStyle(TFrameControl* control) {
  TControlStyles* styles = control ? control->GetStyles() : nullptr;
  TStyleItem* item = styles ? styles->FindItem(u"btn") : nullptr;
  if (!item) return nullptr;
  // The style lives in the item's own list of states among objects of other kinds, hence the cast
  // to find it. The list holds the reference that keeps it alive, so the returned pointer is
  // borrowed.
  for (const TRef<TRefObject>& object : item->States())
    if (auto* style = dynamic_cast<TButtonStyle*>(object.Get())) return style;
  auto style = MakeRef<TButtonStyle>();
  style->Item = item;
  style->ReadKeys();
  item->States().push_back(TRef<TRefObject>(style.Get()));
  return style.Get();
}

// ---- TStyledButton

TStyledButton::TStyledButton(TDrawFrame* frame) : TFrameButton(frame) {
  // The style must be set before ApplySize at the end, because the size rules read it.
  Style = GetButtonStyle(this);
  FocusHelper = GetFocusHelper(this);
  FocusHelper->Subscribe(ceSignal, this);
  // The caption exists before the first size, so that the first layout places it: a button
  // whose size and look never change afterwards would otherwise show no text.
  CaptionControl();
  ApplySize();
}

void TStyledButton::Dispose() {
  if (FocusHelper) FocusHelper->UnsubscribeAll(this);
  // Cleared before the base is disposed, so HandleEvent does not restyle for a late signal.
  FocusHelper = nullptr;
  TFrameButton::Dispose();
  HitView.Reset();
  View.Reset();
  State = nullptr;
}

double TStyledButton::ScaleX() {
  TControlStyles* styles = GetStyles();
  return styles ? styles->ScaleX : 1.0;
}

double TStyledButton::ScaleY() {
  TControlStyles* styles = GetStyles();
  return styles ? styles->ScaleY : 1.0;
}

void TStyledButton::SetCaption(const std::u16string& text) {
  SetText(text);
  if (TFrameCaption* caption = CaptionControl()) caption->SetText(text);
}

std::u16string_view TStyledButton::StateName() {
  if (!IsEnabled()) return u"disabled";
  // The order of the tests is the priority. A mouse press shows as down while the pointer is on
  // the button; dragged off, it falls back to hot, and it is down again on return.
  if (Down || KeyPressed || (MousePressed && Hot)) return u"down";
  if (Hot || MousePressed) return u"hot";
  if (Focused || ShowsDefault()) return u"focused";
  return u"def";
}

void TStyledButton::Restyle() {
  TStyleState* state = Style ? Style->GetState(this, StateName()) : nullptr;
  // Nothing is done when the state is the same and the view, if there is one, still fits the size.
  if (state == State && (!View || (View->Size.cx == Width && View->Size.cy == Height))) return;
  State = state;
  if (!View && (Width <= 0 || Height <= 0)) return;
  View.Reset();
  LayoutCaption();
  TDrawFrame::Invalidate(this);
}

void TStyledButton::LayoutCaption() {
  if (!Caption || !Style) return;
  const TRect r = Style->ContentRect(this, Width, Height);
  Caption->SetSize(r.right - r.left, r.bottom - r.top);
  Caption->SetPosition(r.left, r.top);
  // A caption baseline of -1 means none and is passed on; otherwise it is shifted into the
  // button's coordinates, so 12 with a top margin of 6 gives 18.
  Baseline = Caption->Baseline < 0 ? -1 : Caption->Baseline + r.top;
}

bool TStyledButton::EnsureView() {
  if (!View && State && Width > 0 && Height > 0) View = State->GetView(Width, Height);
  return View != nullptr;
}

std::int32_t TStyledButton::CaptionHeightFor(std::int32_t width) {
  if (!Style) return 0;
  const TSize std = Style->DefaultSize(this);
  // The default height just completes the call; the caption's height depends on the inner width
  // alone.
  const TRect r = Style->ContentRect(this, width, std.cy);
  return Caption ? Caption->GetHeight(r.right - r.left) : 0;
}

void TStyledButton::ConstrainSize(std::int32_t& width, std::int32_t& height) {
  TFrameButton::ConstrainSize(width, height);
  if (!Style) return;
  const TSize std = Style->DefaultSize(this);
  // Width is settled before height, because the caption's height depends on it. The lower bound
  // comes before the upper, so with both flags set the result is the style's size: a caption
  // needing 120 against a default of 85 ends at 85.
  if (WidthSizing & bsFollowCaption)
    width = Style->OuterWidth(this, Caption ? Caption->GetWidth() : 0);
  if (WidthSizing & bsAtLeastStyle) width = std::max(width, std.cx);
  if (WidthSizing & bsAtMostStyle) width = std::min(width, std.cx);
  if (HeightSizing & bsFollowCaption) height = Style->OuterHeight(this, CaptionHeightFor(width));
  if (HeightSizing & bsAtLeastStyle) height = std::max(height, std.cy);
  if (HeightSizing & bsAtMostStyle) height = std::min(height, std.cy);
}

std::int32_t TStyledButton::GetWidth() {
  if (!Style) return Width;
  const std::int32_t std = Style->DefaultSize(this).cx;
  // The wanted width starts from the caption even when bsFollowCaption is not set, unlike in
  // ConstrainSize.
  std::int32_t w = Style->OuterWidth(this, Caption ? Caption->GetWidth() : 0);
  if (WidthSizing & bsAtLeastStyle) w = std::max(w, std);
  if (WidthSizing & bsAtMostStyle) w = std::min(w, std);
  return w;
}

std::int32_t TStyledButton::GetHeight(std::int32_t width) {
  if (!Style) return Height;
  const std::int32_t std = Style->DefaultSize(this).cy;
  // Both bounds together fix the height, so the caption need not be measured.
  if ((HeightSizing & (bsAtLeastStyle | bsAtMostStyle)) == (bsAtLeastStyle | bsAtMostStyle))
    return std;
  std::int32_t h = Style->OuterHeight(this, CaptionHeightFor(width));
  if (HeightSizing & bsAtLeastStyle) h = std::max(h, std);
  if (HeightSizing & bsAtMostStyle) h = std::min(h, std);
  return h;
}

void TStyledButton::GetContentRect(TRect& rect) {
  TFrameButton::GetContentRect(rect);
  // The view's rectangle is joined in because Paint draws by that rectangle and not by the
  // control's size.
  if (EnsureView()) UnionRect(rect, View->Rect);
}

void TStyledButton::Paint(TDrawSurfaceEx* surface) {
  if (EnsureView()) View->Draw(surface, 0, 0, &View->Rect);
}

void TStyledButton::GetFontParams(TFontParams& font) {
  TFrameButton::GetFontParams(font);
  if (IsEnabled()) return;
  if (TControlStyles* styles = GetStyles()) {
    // A disabled button's text takes the sheet's 3D shadow colour.
    const TColorARGB c = styles->Shadow3D;
    font.TextColor = FColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
  }
}

bool TStyledButton::ContainsPoint(std::int32_t x, std::int32_t y) {
  return TStageView::HitTest(HitView.Get(), x, y);
}

void TStyledButton::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  TRef<TStyledButton> hold(this);  // a click handler may release the button
  TFrameButton::MouseEvent(mouse);
  // Tested after the base has run, since a handler called there may have disabled the button.
  if (!IsEnabled()) return;
  switch (mouse->Kind) {
    case mkMove:
      FollowPointer(mouse->Pos);
      break;
    case mkDown:
      // A press says where the pointer is as a move does: a pointer that rested on the button
      // since before the button took clicks (a message box's buttons held back) has made no move
      // over it, and its click was lost.
      if (!mouse->Captured && mouse->Button == mbLeft) FollowPointer(mouse->Pos);
      if (!mouse->Captured && mouse->Button == mbLeft && Hot) {
        MousePressed = true;
        if (GetTabStop()) SetFocus();
        Restyle();
      }
      break;
    case mkUp:
      if (mouse->Button == mbLeft && MousePressed) {
        // The press is ended and the look restored before Click, whose handler may do anything,
        // even release the button. A release with the pointer off the button ends the press
        // without a click.
        MousePressed = false;
        Restyle();
        if (Hot) Click();
      }
      break;
    default:
      break;
  }
}

void TStyledButton::FollowPointer(const TPoint& pos) {
  // The hit view decides, so the button turns hot over its shape and not over its whole rectangle.
  const bool hot = TStageView::HitTest(HitView.Get(), pos.x, pos.y);
  if (hot == Hot) return;
  Hot = hot;
  Restyle();
}

void TStyledButton::MouseLeave() {
  TFrameButton::MouseLeave();
  if (!Hot) return;
  // MousePressed is kept, so coming back with the button still held shows it down again.
  Hot = false;
  Restyle();
}

void TStyledButton::KeyDown(TKeyboardData* key) {
  TRef<TStyledButton> hold(this);
  TFrameButton::KeyDown(key);
  if (!IsEnabled() || key->Handled || key->Key != vkSpace) return;
  if (key->State == ksDown) {
    key->Handled = 1;
    // Repeated key-down events are marked as handled but change nothing; the click comes with the
    // release. A release without a press here, or after the focus was lost, is left alone.
    if (!KeyPressed) {
      KeyPressed = true;
      Restyle();
    }
  } else if (key->State == ksUp && KeyPressed) {
    key->Handled = 1;
    KeyPressed = false;
    Restyle();
    Click();
  }
}

void TStyledButton::FocusChanged() {
  // A press that loses the focus is abandoned without a click.
  if (!Focused) {
    MousePressed = false;
    KeyPressed = false;
  }
  TFrameButton::FocusChanged();
  Restyle();
}

void TStyledButton::EnabledChanged() {
  TFrameButton::EnabledChanged();
  NotifyBackgroundChanged();
  Restyle();
}

void TStyledButton::Resized() {
  // The hit view is made for one size, so it is renewed before anything tests the pointer against
  // it.
  HitView = Style ? Style->HitView(this, Width, Height) : nullptr;
  Restyle();
  TFrameButton::Resized();
}

void TStyledButton::ParamsChanged() {
  TFrameButton::ParamsChanged();
  // The size is applied first, so Restyle compares the view with the final size.
  ApplySize();
  Restyle();
}

void TStyledButton::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFrameButton::HandleEvent(sender, tag, param);
  // The signal matters because StateName asks ShowsDefault, whose answer can change without this
  // button's own focus changing.
  if (FocusHelper && sender == FocusHelper->Owner() && tag == ceSignal) Restyle();
}

void TStyledButton::CaptionChanged(TRefObject* sender, std::int32_t id, std::intptr_t data) {
  TFrameButton::CaptionChanged(sender, id, data);
  // A button that follows its caption has to be measured again when the caption changes.
  ApplySize();
}

void TStyledButton::DefaultLookChanged() {
  Restyle();
}

void TStyledButton::DownChanged() {
  Restyle();
}

void TStyledButton::SetWidthSizing(std::uint8_t flags) {
  WidthSizing = flags;
  ApplySize();
}

void TStyledButton::SetHeightSizing(std::uint8_t flags) {
  HeightSizing = flags;
  ApplySize();
}

TFrameButton* StyledButtonCreator(TDrawFrame* frame, const std::u16string& caption) {
  auto* button = new TStyledButton(frame);
  button->SetCaption(caption);
  return button;
}

void qxStyledButtonInitialization() {
  // From here on, code that makes buttons through this hook gets styled ones.
  ButtonCreator = StyledButtonCreator;
}

}  // namespace kyv
