/*
 * Implements a tool button whose look, size and hit shape come from a style section. Mouse,
 * enabled, flat and down changes lead to Restyle, which maps the flags to a state name and drops
 * the cached View when the state differs; Paint and GetContentRect fetch it again through
 * EnsureView. HitView is a separate mask that does not depend on the state, so a flat button
 * without a box can still be hit. The caption child reports its changes to HandleEvent, which
 * sizes the button again and then places the caption inside the margins.
 */
#include "controls/styled/qxStyledSpeedButton.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/documents/qxIni.h"
#include "image/store/qxImage.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxControlStylesUtils.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

// Nearest integer, halves to even, as every pixel constant of the controls.
std::int32_t RoundSpeedPx(double v) {
  // Infinities and NaN become 0, as the clamp would let NaN through to the integer cast.
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int32_t>(std::nearbyint(std::clamp(v, -1e9, 1e9)));
}

// Cuts every byte up to the space, so tabs and line ends too. The unsigned cast keeps bytes from
// 0x80 on from counting as negative and being cut. The result still points into the caller's text.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// A size key of the section, clamped before it is scaled: the sheet sizes bitmaps with it.
std::int32_t ReadSide(TIniList* section, std::u16string_view key, std::int32_t def, float scale) {
  const std::int32_t v = TIniItem::ReadInteger(TIniList::FindItem(section, key), def);
  // The limit applies to the unscaled number: 5000 is cut to 4096 and gives 6144 at scale 1.5.
  return RoundSpeedPx(std::clamp(v, 1, MaxSpeedButtonSide) * static_cast<double>(scale));
}

}  // namespace

// ---- TSpeedButtonStyle

void TSpeedButtonStyle::ReadStyle() {
  TIniList* section = Item ? Item->Section : nullptr;
  DefW = ReadSide(section, u"def_w", 32, Scale);
  DefH = ReadSide(section, u"def_h", 32, Scale);
  DropW = ReadSide(section, u"drop_w", 16, Scale);
  const TIniItem* marg = TIniList::FindItem(section, u"content_marg");
  const std::string_view text = marg ? TIniItem::GetValueBytes(marg).View() : std::string_view();
  std::size_t start = 0;
  // Each margin falls back to 5 on its own if its part is absent or not a number. At scale 1.5,
  // "4, 6,x" gives 6, 9, 8 and 8, because 5 * 1.5 = 7.5 rounds to 8.
  for (std::size_t i = 0; i < Margins.size(); ++i) {
    double v = 5;
    if (start <= text.size()) {
      std::size_t end = text.find(',', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view part = TrimSpaces(text.substr(start, end - start));
      // After the last part this lies beyond the text's end, so the remaining margins skip parsing
      // and keep the default.
      start = end + 1;
      double parsed = 0;
      const auto r = std::from_chars(part.data(), part.data() + part.size(), parsed);
      // The whole part must be consumed, so "5px" counts as invalid. The finite check is needed
      // because from_chars also accepts "inf" and "nan".
      if (!part.empty() && r.ec == std::errc() && r.ptr == part.data() + part.size() &&
          std::isfinite(parsed))
        v = std::clamp(parsed, 0.0, double(MaxSpeedButtonMargin));
    }
    Margins[i] = static_cast<float>(RoundSpeedPx(v * Scale));
  }
}

void TSpeedButtonStyle::Dispose() {
  for (auto& icon : DropIcons) icon.Reset();
  TCustomStyle::Dispose();
}

TSize TSpeedButtonStyle::DefaultSize(bool withDropPart) const {
  return {DefW + (withDropPart ? DropW : 0), DefH};
}

// The inverse of ContentRect. Content of 40 x 16 with margins of 5 and a drop part of 16 gives 66
// x 26, and ContentRect of that size gives back 5, 5, 45, 21. A change to one must be made in the
// other.
TSize TSpeedButtonStyle::OuterSize(std::int32_t contentWidth, std::int32_t contentHeight,
                                   bool withDropPart) const {
  return {contentWidth + RoundSpeedPx(Margins[0] + Margins[2]) + (withDropPart ? DropW : 0),
          contentHeight + RoundSpeedPx(Margins[1] + Margins[3])};
}

TRect TSpeedButtonStyle::ContentRect(std::int32_t width, std::int32_t height,
                                     bool withDropPart) const {
  TRect r;
  r.left = RoundSpeedPx(Margins[0]);
  r.right = r.left + width - RoundSpeedPx(Margins[0] + Margins[2]) - (withDropPart ? DropW : 0);
  r.top = RoundSpeedPx(Margins[1]);
  r.bottom = r.top + height - RoundSpeedPx(Margins[1] + Margins[3]);
  return r;
}

TImage* TSpeedButtonStyle::GetDropIcon(std::int32_t which) {
  // Without a store the read flag stays clear, so the icon can still be read once a store is
  // there.
  if (which < diDropDown || which > diDropDownSep || !Store) return nullptr;
  if (!DropIconsRead[which]) {
    // A sheet without the icon answers nil once, not at every paint.
    DropIconsRead[which] = true;
    DropIcons[which] = Store->ReadIcon(which == diDropDown ? u"DropDown" : u"DropDownSep", DropW,
                                       DefH, 0, Store->MixColor(1.0f));
  }
  return DropIcons[which].Get();
}

// ---- TStyledSpeedButton

TStyledSpeedButton::TStyledSpeedButton(TDrawFrame* frame) : TFrameSpeedButton(frame) {
  Style = GetCustomStyle<TSpeedButtonStyle>(this, u"spdbtn");
  Restyle();
  // A new button already has its least size.
  ApplySize();
}

void TStyledSpeedButton::Dispose() {
  View.Reset();
  HitView.Reset();
  // State and Caption are plain pointers and are only cleared; the two views above are counted
  // references and are released.
  State = nullptr;
  Caption = nullptr;
  TFrameSpeedButton::Dispose();
}

void TStyledSpeedButton::SetCaption(const std::u16string& text) {
  SetText(text);
  // The cast relies on CaptionControl returning nothing but Caption or null; null means that no
  // child frame could be made, and then only the control's own text is set.
  if (auto* caption = static_cast<TFrameCaption*>(CaptionControl())) caption->SetText(text);
}

TFrameControl* TStyledSpeedButton::CaptionControl() {
  if (Caption) return Caption;
  TDrawFrame* frame = NewChildFrame();
  if (!frame) return nullptr;
  Caption = NewFrameCaption(frame, std::u16string());
  Caption->SetLayoutMode(1);
  // These subscriptions bring the caption's changes to HandleEvent. Caption is already set at this
  // point, as LayoutCaption works on the member.
  for (std::int32_t id : {ceSignal, ceChildAdded, ceChildRemoved})
    Caption->GetEvents()->Subscribe(id, this);
  LayoutCaption();
  return Caption;
}

// The order of the tests is the precedence: disabled beats down, and down beats hot. A press
// dragged off the button shows "hot" instead of "down", and a flat button has no box only when it
// is disabled or idle.
std::u16string_view TStyledSpeedButton::StateName() {
  if (!IsEnabled()) return Flat ? u"" : u"disabled";
  if (Down || (MousePressed && Hot)) return u"down";
  if (Hot || MousePressed) return u"hot";
  return Flat ? u"" : u"def";
}

void TStyledSpeedButton::Restyle() {
  const std::u16string_view name = StateName();
  TStyleState* state = Style && !name.empty() ? Style->GetState(name) : nullptr;
  // Equal states end here, so callers may call this freely. The cached view belongs to the old
  // state and has to go with it.
  if (state == State) return;
  State = state;
  View.Reset();
  TDrawFrame::Invalidate(this);
  LayoutCaption();
}

void TStyledSpeedButton::LayoutCaption() {
  if (!Caption || !Style) {
    Baseline = -1;
    return;
  }
  const TRect r = Style->ContentRect(Width, Height, HasDropDown);
  Caption->SetBoundsRect(r);
  // The caption's baseline counts from its own top: 12 in a caption placed at y 5 gives 17 for the
  // button. -1 stands for no baseline.
  Baseline = Caption->Baseline < 0 ? -1 : Caption->Baseline + Caption->GetPosition().y;
}

bool TStyledSpeedButton::EnsureView() {
  // A view fits one size only, so a resize is noticed here at the next use rather than in Resized.
  if (View && (View->Size.cx != Width || View->Size.cy != Height)) View.Reset();
  if (!View && State && Width > 0 && Height > 0) View = State->GetView(Width, Height);
  return View != nullptr;
}

bool TStyledSpeedButton::EnsureHitView() {
  if (Width <= 0 || Height <= 0 || !Style) {
    HitView.Reset();
    return false;
  }
  if (!HitView || HitView->Size.cx != Width || HitView->Size.cy != Height)
    HitView = Style->GetView(u"hittest", Width, Height);
  return HitView != nullptr;
}

std::int32_t TStyledSpeedButton::HitPart(std::int32_t x, std::int32_t y) {
  if (!EnsureHitView() || !TStageView::HitTest(HitView.Get(), x, y)) return sbhNone;
  // The rightmost DropW pixels are the drop part: with a width of 48 and DropW 16, x 31 is still
  // the main part and x 32 the drop part.
  return HasDropDown && Style && x >= Width - Style->DropW ? sbhDropDown : sbhMain;
}

bool TStyledSpeedButton::ContainsPoint(std::int32_t x, std::int32_t y) {
  return HitPart(x, y) != sbhNone;
}

std::int32_t TStyledSpeedButton::HitTest(qxDrawFrameUtils::TMouseData* mouse) {
  if (mouse->Kind == mkWheel && !AcceptsWheel) return 0;
  return HitPart(mouse->Pos.x, mouse->Pos.y);
}

// Automatic sides are taken from the caption, then both sides are raised to the default size. A 40
// x 16 caption with margins of 5 and a drop part of 16 asks for 66 x 26; with defaults of 32 the
// result is 66 x 32. A fixed size skips both steps.
void TStyledSpeedButton::ConstrainSize(std::int32_t& width, std::int32_t& height) {
  if (!FixedSize && Style) {
    if (AutoWidth || AutoHeight) {
      const std::int32_t cw = Caption ? Caption->GetWidth() : 0;
      const std::int32_t ch = Caption ? Caption->GetHeight(cw) : 0;
      const TSize outer = Style->OuterSize(cw, ch, HasDropDown);
      if (AutoWidth) width = outer.cx;
      if (AutoHeight) height = outer.cy;
    }
    const TSize least = Style->DefaultSize(HasDropDown);
    width = std::max(width, least.cx);
    height = std::max(height, least.cy);
  }
  TFrameSpeedButton::ConstrainSize(width, height);
}

void TStyledSpeedButton::GetContentRect(TRect& rect) {
  TFrameSpeedButton::GetContentRect(rect);
  if (EnsureView()) UnionRect(rect, View->Rect);
  if (HasDropDown && Style)
    if (TImage* icon = Style->GetDropIcon(diDropDown)) {
      const TSize s = icon->Params.Size;
      // Must match the placement in Paint, or the reported rectangle would miss part of the icon.
      const std::int32_t x = (Style->DropW - s.cx) / 2 + Width - Style->DropW;
      const std::int32_t y = (Height - s.cy) / 2;
      UnionRect(rect, TRect{x, y, x + s.cx, y + s.cy});
    }
}

void TStyledSpeedButton::Paint(TDrawSurfaceEx* surface) {
  if (EnsureView()) View->Draw(surface, 0, 0, &View->Rect);
  if (!HasDropDown || !Style) return;
  const TRect clip{0, 0, Width, Height};
  for (std::int32_t which : {diDropDown, diDropDownSep}) {
    // The separator comes second in the loop, so leaving here drops only that icon while the
    // pointer is elsewhere.
    if (which == diDropDownSep && !Hot) break;
    TImage* icon = Style->GetDropIcon(which);
    if (!icon) continue;
    const TSize s = icon->Params.Size;
    surface->DrawImage(icon, clip, (Style->DropW - s.cx) / 2 + Width - Style->DropW,
                       (Height - s.cy) / 2);
  }
}

void TStyledSpeedButton::GetFontParams(TFontParams& font) {
  // The base fills the font first; afterwards only the colour is replaced for a disabled button,
  // and without styles the base's colour stays.
  TFrameSpeedButton::GetFontParams(font);
  if (IsEnabled()) return;
  if (TControlStyles* styles = GetStyles()) {
    const TColorARGB c = styles->Shadow3D;
    font.TextColor = FColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
  }
}

void TStyledSpeedButton::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  TRef<TStyledSpeedButton> hold(this);  // a click handler may release the button
  TFrameSpeedButton::MouseEvent(mouse);
  if (!IsEnabled()) return;
  switch (mouse->Kind) {
    case mkMove: {
      // Hot follows the hit mask and not the rectangle, so a point inside the bounds but off the
      // shape does not light the button.
      const bool hot = HitPart(mouse->Pos.x, mouse->Pos.y) != sbhNone;
      if (hot != Hot) {
        Hot = hot;
        Restyle();
        // The separator icon follows Hot, and a flat button may keep its (absent) state.
        TDrawFrame::Invalidate(this);
      }
      break;
    }
    case mkDown:
      if (mouse->Captured || mouse->Button != mbLeft) break;
      // The drop part acts at the press and leaves MousePressed clear, so the release that follows
      // makes no click.
      if (HasDropDown && HitPart(mouse->Pos.x, mouse->Pos.y) == sbhDropDown) {
        DropDownClick();
        break;
      }
      if (Hot) {
        MousePressed = true;
        if (GetTabStop()) SetFocus();
        Restyle();
      }
      break;
    case mkUp:
      if (mouse->Button == mbLeft && MousePressed) {
        // Flag and look are settled before ButtonClick, whose handler may release the button or
        // start something new. Releasing off the button only ends the press.
        MousePressed = false;
        Restyle();
        if (Hot) ButtonClick();
      }
      break;
    default:
      break;
  }
}

void TStyledSpeedButton::MouseLeave() {
  TFrameSpeedButton::MouseLeave();
  if (!Hot) return;
  // MousePressed is left alone, so a press still held keeps the "hot" look.
  Hot = false;
  Restyle();
  TDrawFrame::Invalidate(this);
}

void TStyledSpeedButton::EnabledChanged() {
  TFrameSpeedButton::EnabledChanged();
  NotifyBackgroundChanged();
  Restyle();
}

void TStyledSpeedButton::Resized() {
  // The mask was made for the old size; EnsureHitView fetches a new one at the next hit test.
  HitView.Reset();
  LayoutCaption();
  TDrawFrame::Invalidate(this);
  TFrameSpeedButton::Resized();
}

void TStyledSpeedButton::SetFlat(bool value) {
  if (Flat == value) return;
  Flat = value;
  Restyle();
}

void TStyledSpeedButton::SetFixedSize(bool value) {
  if (FixedSize == value) return;
  FixedSize = value;
  // Turning the fixed size off applies the automatic and least sizes at once; turning it on keeps
  // the current size.
  ApplySize();
}

void TStyledSpeedButton::DownChanged() {
  Restyle();
  TFrameSpeedButton::DownChanged();
}

void TStyledSpeedButton::LayoutChanged() {
  ApplySize();
  // The size may come out unchanged while the content area differs, as with a drop part added to a
  // fixed-size button, so the caption is placed here in any case.
  LayoutCaption();
  TDrawFrame::Invalidate(this);
}

void TStyledSpeedButton::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFrameSpeedButton::HandleEvent(sender, tag, param);
  if (Caption && sender == Caption) {
    // Size before placement: the content area is computed from the button's new Width and Height.
    ApplySize();
    LayoutCaption();
  }
}

TFrameSpeedButton* StyledSpeedButtonCreator(TDrawFrame* frame, const std::u16string& caption) {
  auto* button = new TStyledSpeedButton(frame);
  // This creates the caption child even for an empty text.
  button->SetCaption(caption);
  return button;
}

void qxStyledSpeedButtonInitialization() {
  SpeedButtonCreator = StyledSpeedButtonCreator;
}

}  // namespace kyv
