/*
 * Draws the framed box of a one-line edit and hosts the text editor inside it as a child control.
 * The rendered box is kept with a key made of its size, highlight, pressed and enabled state, so
 * asking for a render is cheap until one of these changes. Pointer, focus and child events set
 * flags that together decide whether the box is hot; a change starts a fade whose progress becomes
 * the highlight weight of the next render. While a fade runs, each update pass requests the next
 * one. Sizes flow outward: the measured text plus padding gives the control's size.
 */
#include "controls/edits/qxFrameEdit.h"

#include <algorithm>
#include <cmath>

#include "controls/edits/qxStdFrameEdit.h"
#include "core/base/kvExceptions.h"
#include "core/text/qxByteString.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

// The rectangle is clipped to the bitmap before any pixel is written, so an inverted one fills
// nothing: a 1 by 1 box has the interior {1, 1, 0, 0} and shows its frame colour alone.
void FillBox(TSysBitmap* bitmap, const TRect& r, TColorARGB color) {
  const TFColorA c = ColorToFColorA(color);
  for (std::int32_t y = std::max(r.top, 0); y < std::min(r.bottom, bitmap->Height); ++y) {
    TFColorA* row = bitmap->View32(y);
    for (std::int32_t x = std::max(r.left, 0); x < std::min(r.right, bitmap->Width); ++x)
      row[x] = c;
  }
}

}  // namespace

// ---- the style record

std::u16string EditBoxKey(std::int32_t width, std::int32_t height, std::int32_t weight,
                          bool pressed, bool enabled) {
  auto num = [](std::int32_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  };
  // The commas keep sizes apart that would otherwise run together, such as 1 by 12 and 11 by 2. An
  // enabled, unpressed box of 100 by 22 at half highlight gives DefEditTh:100,22,128,FT.
  return u"DefEditTh:" + num(width) + u"," + num(height) + u"," + num(weight) + u"," +
         (pressed ? u"T" : u"F") + (enabled ? u"T" : u"F");
}

// The padding is 5 pixels left and right and 4 above and below, so 100 by 22 leaves 90 by 14 for
// the text. Below 10 by 8 the text rectangle is inverted, as nothing is clamped here.
TEditLayout TEditStyle::Layout(std::int32_t width, std::int32_t height) {
  TEditLayout layout;
  layout.BoxRect = {0, 0, width, height};
  layout.TextRect = {5, 4, width - 5, height - 4};
  layout.FadeOutMs = 30;
  layout.FadeInMs = 50;
  return layout;
}

// Guesses the size with the default padding, asks Layout what text area that gives and adds the
// shortfall. This lets a derived style change the padding by overriding Layout alone: with 8
// pixels a side, text 90 wide is guessed at 100, gets 84, and the 6 missing make 106.
TSize TEditStyle::CalcSize(std::int32_t textWidth, std::int32_t textHeight) {
  TSize size{textWidth + 10, textHeight + 8};
  TEditLayout layout = Layout(size.cx, size.cy);
  size.cx += textWidth - (layout.TextRect.right - layout.TextRect.left);
  size.cy += textHeight - (layout.TextRect.bottom - layout.TextRect.top);
  layout = Layout(size.cx, size.cy);
  // One correction is enough while the padding does not depend on the size; a layout for which it
  // does is caught here, by its width.
  KYV_ASSERT(layout.TextRect.right - layout.TextRect.left == textWidth,
             "qxFrameEdit: the edit layout does not give the text width asked for");
  return size;
}

bool TEditStyle::RenderBox(TRef<TImage>& image, std::int32_t width, std::int32_t height,
                           float weight, bool pressed, bool enabled) {
  // The weight is cut to 256 steps, so fade passes that differ by less than a step share a key and
  // are not rendered twice; 0.5 gives 128.
  const std::int32_t w =
      std::clamp(static_cast<std::int32_t>(std::lround(weight * 256.0f)), 0, 256);
  const std::u16string key = EditBoxKey(width, height, w, pressed, enabled);
  if (image && image->Params.FileName == key) return false;
  // From here on a failure leaves no image, and the caller hears of a change just when there was
  // an image to lose.
  const bool had = static_cast<bool>(image);
  image.Reset();
  if (width <= 0 || height <= 0 || !ImageFromBitmapHook) return had;
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, PixelFormatA8R8G8B8);
  if (!bitmap) return had;
  TColorARGB frame = 0xFF808080u, fill = 0xFFFFFFFFu;
  if (Styles) {
    fill = Styles->TextFill;
    if (enabled) {
      frame = Styles->TextColor;
      if (w > 0) {
        const TColorARGB highlight = Styles->Store->ReadColor(TByteString("selfone"), frame);
        frame = ColorLerp(frame, highlight, w);
      }
    } else {
      frame = Styles->Shadow3D;
    }
  }
  // The frame colour covers the whole box and the fill then covers all but the outermost pixel,
  // which leaves a border one pixel wide.
  FillBox(bitmap.Get(), {0, 0, width, height}, frame);
  FillBox(bitmap.Get(), {1, 1, width - 1, height - 1}, fill);
  image = ImageFromBitmapHook(bitmap.Get(), false, key);
  return true;
}

TEditStyle* GetEditStyle(TControlStyles* styles) {
  if (!styles) return nullptr;
  TStyleItem* item = styles->FindItem(u"edit");
  if (!item) return nullptr;
  const auto scale = static_cast<float>(styles->ScaleX);
  // An existing record for this item and scale is reused. The pointer returned is borrowed: the
  // reference Create gives ends with its statement.
  TEditStyle* style = FindCustomStyle<TEditStyle>(item, scale);
  if (!style) style = TCustomStyle::Create<TEditStyle>(item, scale, true).Get();
  // Records are shared by sheets of one set and scale; the latest sheet answers the colours.
  if (style) style->Styles = styles;
  return style;
}

// ---- the edit box

TFrameEdit::TFrameEdit(TDrawFrame* frame) : TFrameControl(frame) {
  Style = GetEditStyle(GetStyles());
  AutoHeight = true;
  // The call is qualified because this class's own GetFontParams answers from FontParams, the very
  // field being filled. The sheet's def state then replaces the defaults.
  TFrameControl::GetFontParams(FontParams);
  if (Style)
    if (TStyleState* def = Style->GetState(u"def")) FontParams = def->Font;
  // The inner control asks this control for its font while it is made.
  EditText = new TFrameEditText(NewChildFrame());
  EditText->SetText(std::u16string());
  TEvents* events = EditText->GetEvents();
  events->Subscribe(ceSignal, this);
  events->Subscribe(ceMouse, this);
  events->Subscribe(ceMouseLeave, this);
}

std::u16string TFrameEdit::GetText() const {
  return EditText ? EditText->GetText() : std::u16string();
}

void TFrameEdit::SetText(const std::u16string& text) {
  if (EditText) EditText->SetText(text);
}

bool TFrameEdit::IsHot() const {
  return Focused || Hover || TextHover;
}

bool TFrameEdit::RenderBox() {
  if (!Style) return false;
  const bool changed =
      Style->RenderBox(BoxImage, Width, Height, FadeProgress(BoxFade), Pressed, IsEnabled());
  if (changed) TDrawFrame::Invalidate(this);
  return changed;
}

void TFrameEdit::UpdateHot() {
  const std::uint8_t hot = IsHot() ? 1 : 0;
  // A false result means there is no new fade to show. A fade that does not animate gets no update
  // pass, so the box is rendered at once below.
  if (!FadeStart(BoxFade, hot, hot ? Layout.FadeInMs : Layout.FadeOutMs)) return;
  if (BoxFade.Animating)
    TDrawFrame::RequestUpdate(this);
  else
    RenderBox();
}

void TFrameEdit::Relayout() {
  Layout = Style ? Style->Layout(Width, Height)
                 : TEditLayout{{0, 0, Width, Height}, 30, 50, {5, 4, Width - 5, Height - 4}};
  if (EditText) {
    EditText->SetBoundsRect(Layout.TextRect);
    // The baseline is given in this control's coordinates: a text area starting at 4 with its own
    // baseline at 12 makes 16.
    Baseline = Layout.TextRect.top + EditText->Baseline;
  }
  RenderBox();
}

void TFrameEdit::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  if (EditText && sender == EditText) {
    if (tag == ceSignal) {
      Signal(param);
    } else if (tag == ceMouse) {
      // A record passed on from the box (below) says nothing of where the pointer is.
      if (!TextHover && !FPassingOn) {
        TextHover = true;
        UpdateHot();
      }
    } else if (tag == ceMouseLeave) {
      TextHover = false;
      UpdateHot();
    } else if (tag == ceDisposing) {
      // The other methods test the pointer, so the edit still answers, with empty text, once its
      // child is gone.
      EditText = nullptr;
    }
  }
  TFrameControl::HandleEvent(sender, tag, param);
}

void TFrameEdit::Paint(TDrawSurfaceEx* surface) {
  if (!surface) return;
  if (BoxFade.Animating) RenderBox();
  if (BoxImage) surface->DrawImage(BoxImage.Get(), {0, 0, Width, Height}, 0, 0);
}

std::int32_t TFrameEdit::HitTest(qxDrawFrameUtils::TMouseData* mouse) {
  // The wheel goes to the edit that has the focus, wherever the pointer stands.
  if (mouse->Kind == mkWheel) return Focused ? 1 : 0;
  return ContainsPoint(mouse->Pos.x, mouse->Pos.y) ? 1 : 0;
}

void TFrameEdit::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  if (!IsEnabled()) {
    if (Pressed) {
      Pressed = false;
      RenderBox();
    }
    return;
  }
  const bool inside =
      mouse->Pos.x >= 0 && mouse->Pos.y >= 0 && mouse->Pos.x < Width && mouse->Pos.y < Height;
  if (inside != Hover) {
    Hover = inside;
    UpdateHot();
  }
  // The end of a press is read from the button state rather than from a release record, so any
  // later record without the left button ends it.
  if (Pressed && !(mouse->Shift & ssLeft) && mouse->Kind != mkDown) {
    Pressed = false;
    RenderBox();
  }
  if (mouse->Kind == mkMove && Pressed) RenderBox();
  // A left press does not count while another button holds the capture.
  if (mouse->Kind == mkDown && mouse->Button == mbLeft &&
      !(mouse->Captured && mouse->CaptureButton != mbLeft)) {
    Pressed = true;
    RenderBox();
    Click();
  }
  TFrameControl::MouseEvent(mouse);
  PassOnToText(mouse);
}

void TFrameEdit::PassOnToText(qxDrawFrameUtils::TMouseData* mouse) {
  // The border and the padding belong to the edit as much as its text does: a press there, the
  // drag that follows it and its release act on the text at the nearest point inside it, so
  // that a click beside the first character puts the caret before it.
  if (!EditText || mouse->Kind == mkWheel || (mouse->Kind == mkMove && !mouse->Captured)) return;
  // The text's handlers may drop the last reference to this edit, whose fields are still written
  // after the call.
  TRef<TFrameEdit> hold(this);
  const TPoint saved = mouse->Pos;
  // A press at x 2 with the text area starting at 5 gives -3 and so 0. The x may reach the full
  // width, to hit the boundary after the last character; y stays on the last row.
  mouse->Pos = {std::clamp(saved.x - Layout.TextRect.left, 0, std::max(0, EditText->Width)),
                std::clamp(saved.y - Layout.TextRect.top, 0, std::max(0, EditText->Height - 1))};
  FPassingOn = true;
  EditText->MouseEvent(mouse);
  FPassingOn = false;
  mouse->Pos = saved;
}

void TFrameEdit::MouseLeave() {
  // TextHover is left alone, as the pointer may have moved on to the text, which keeps the box
  // hot.
  Hover = false;
  UpdateHot();
  TFrameControl::MouseLeave();
}

void TFrameEdit::EnabledChanged() {
  TFrameControl::EnabledChanged();
  if (EditText) EditText->SetReadOnly(!IsEnabled());
  // This makes the text read its font again, and GetFontParams gives it the shadow colour while
  // the edit is disabled.
  NotifyBackgroundChanged();
  Relayout();
}

void TFrameEdit::ConstrainSize(std::int32_t& width, std::int32_t& height) {
  TFrameControl::ConstrainSize(width, height);
  if (AutoHeight) height = GetHeight(width);
}

void TFrameEdit::Resized() {
  Relayout();
  TFrameControl::Resized();
}

void TFrameEdit::FocusChanged() {
  TFrameControl::FocusChanged();
  UpdateHot();
}

void TFrameEdit::Change() {
  TFrameControl::Change();
  if (BoxFade.Animating) {
    FadeProgress(BoxFade);
    // One more pass after the fade arrives renders its final look.
    TDrawFrame::RequestUpdate(this);
    TDrawFrame::Invalidate(this);
  } else {
    RenderBox();
  }
}

void TFrameEdit::GetFontParams(TFontParams& font) {
  font = FontParams;
  if (!IsEnabled())
    if (TControlStyles* styles = GetStyles())
      font.TextColor = FColor(ColorRed(styles->Shadow3D), ColorGreen(styles->Shadow3D),
                              ColorBlue(styles->Shadow3D));
}

std::int32_t TFrameEdit::GetWidth() {
  if (!EditText) return Width;
  const std::int32_t w = EditText->GetWidth();
  const std::int32_t h = EditText->GetHeight(w);
  return Style ? Style->CalcSize(w, h).cx : w + 10;
}

std::int32_t TFrameEdit::GetHeight(std::int32_t width) {
  if (!EditText) return Height;
  const std::int32_t h = EditText->GetHeight(width);
  return Style ? Style->CalcSize(width, h).cy : h + 8;
}

void TFrameEdit::Dispose() {
  BoxImage.Reset();
  TFrameControl::Dispose();
}

TFrameEdit* NewFrameEdit(TDrawFrame* frame) {
  return new TFrameEdit(frame);
}

}  // namespace kyv
