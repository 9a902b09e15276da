/*
 * Draws and drives the pieces of a themed tab strip: tab buttons, repeating arrows and the pages
 * behind the tabs. A push control caches its picture in Face, and a change of look only drops that
 * picture, so EnsureFace renders it again at the next use. A tab button reads its selected state
 * from its page and leaves the drawing of its face to the tab control. Caption signals and size
 * changes of tabs lead to the control's Relayout, while child moves and resizes on a page refresh
 * ContentBounds and lead to AutoSize.
 */
#include "controls/styled/qxThemedTabControl.h"

#include <algorithm>

#include "core/base/TickTimer.h"
#include "image/store/qxImage.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyv {

namespace {

std::int32_t PartRectWidth(const TRect& r) {
  return r.right - r.left;
}

// The first child seeds the box, because a union started from the zero rectangle could stretch it
// to the origin. A single child at 40,30,90,60 gives exactly that rectangle, and a page without
// children gives all zeros.
TRect UnionOfChildren(TFrameControl* page) {
  TRect b{};
  bool any = false;
  for (TFrameControl* child : page->Children) {
    const TRect r = child->GetBoundsRect();
    if (!any) {
      b = r;
      any = true;
    } else {
      UnionRect(b, r);
    }
  }
  return b;
}

}  // namespace

// ---- push controls

void TPushControl::Dispose() {
  Face.Reset();
  TFrameControl::Dispose();
}

TImage* TPushControl::EnsureFace() {
  // A null result is not remembered, so a control that cannot render yet, for example at zero
  // size, tries again on the next call.
  if (!Face) Face = RenderFace();
  return Face.Get();
}

TRect TPushControl::FaceRect() {
  // Does not render: without a face the answer is an empty rectangle, so callers that need the
  // real size call EnsureFace first.
  if (!Face) return {FaceX, FaceY, FaceX, FaceY};
  const TSize s = Face->Params.Size;
  return {FaceX, FaceY, FaceX + s.cx, FaceY + s.cy};
}

bool TPushControl::GetVisibleFaceRect(TRect& rect) {
  const TRect f = FaceRect();
  // Cuts the face to the control. In a control 100 wide, a face from -4 to 104 becomes 0 to 100;
  // the result is false when no area is left.
  rect = {std::max(f.left, 0), std::max(f.top, 0), std::min(f.right, Width),
          std::min(f.bottom, Height)};
  return rect.right > rect.left && rect.bottom > rect.top;
}

void TPushControl::DropFace() {
  Face.Reset();
  // The offset belongs to the dropped picture; a later RenderFace may set a new one.
  FaceX = 0;
  FaceY = 0;
  TDrawFrame::Invalidate(this);
}

void TPushControl::SetShown(bool value) {
  if (Shown == value) return;
  // The picture does not depend on Shown, so the face is kept and only a repaint is asked for.
  Shown = value;
  TDrawFrame::Invalidate(this);
}

void TPushControl::SetPressed(bool value) {
  if (Pressed == value) return;
  Pressed = value;
  DropFace();
}

void TPushControl::GetContentRect(TRect& rect) {
  TFrameControl::GetContentRect(rect);
  if (Shown && EnsureFace()) UnionRect(rect, FaceRect());
}

void TPushControl::Paint(TDrawSurfaceEx* surface) {
  if (!Shown) return;
  // EnsureFace has to run before the other arguments are read, since rendering can change FaceX
  // and FaceY.
  if (TImage* face = EnsureFace()) surface->DrawImage(face, FaceRect(), FaceX, FaceY);
}

bool TPushControl::ContainsPoint(std::int32_t x, std::int32_t y) {
  return Shown && TFrameControl::ContainsPoint(x, y);
}

void TPushControl::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  TRef<TPushControl> hold(this);  // a click may release the control
  TFrameControl::MouseEvent(mouse);
  switch (mouse->Kind) {
    case mkMove: {
      const bool hot = ContainsPoint(mouse->Pos.x, mouse->Pos.y);
      // Only crossing the edge drops the face; moves that stay inside or outside cost no
      // rendering.
      if (hot != Hot) {
        Hot = hot;
        DropFace();
      }
      break;
    }
    case mkDown:
      if (mouse->Button == mbLeft) {
        Hot = ContainsPoint(mouse->Pos.x, mouse->Pos.y);
        SetPressed(true);
      }
      break;
    case mkUp:
      if (mouse->Button == mbLeft && Pressed) {
        // The press ends before Click, so a click handler finds the control released. A button let
        // go outside leaves Hot false and does not click.
        SetPressed(false);
        if (Hot) Click();
      }
      break;
    default:
      break;
  }
}

void TPushControl::MouseLeave() {
  TFrameControl::MouseLeave();
  if (!Hot) return;
  Hot = false;
  DropFace();
}

// ---- tab buttons

TThemedTabButton::TThemedTabButton(TDrawFrame* frame, TThemedPage* page)
    : TPushControl(frame), Page(page) {
  if (TDrawFrame* captionFrame = NewChildFrame()) {
    Caption = NewFrameCaption(captionFrame, std::u16string());
    Caption->TextFilter = CaptionTextFilter;
    Caption->SetLayoutMode(caLeft);
    TDrawFrame::SetClipping(captionFrame, true);
  }
  TDrawFrame::SetClipping(Frame, true);
  LayoutCaption();
}

TThemedTabControl* TThemedTabButton::TabControl() const {
  return Page ? Page->TabControl : nullptr;
}

TFrameTabControlTheme* TThemedTabButton::Theme() const {
  TThemedTabControl* control = TabControl();
  return control ? control->UseTheme() : nullptr;
}

// Places the caption inside the theme's content rectangle, shifted by the offset for the page's
// state. The shift leaves the width alone: content from 8 to 72 gives a caption 64 wide with any
// dx.
void TThemedTabButton::LayoutCaption() {
  TFrameTabControlTheme* theme = Theme();
  if (!Caption || !theme) return;
  TRect r;
  theme->TabContentRect(r, {Width, Height});
  std::int32_t dx = 0, dy = 0;
  theme->TabOffset(Page && Page->Active ? tsfSelected : 0, dx, dy);
  Caption->SetPosition(r.left + dx, r.top + dy);
  TDrawFrame::SetClipRect(Caption->Frame, {0, 0, Width, Height});
  if (PartRectWidth(r) > 0) {
    TDrawFrame::SetClipping(Caption->Frame, true);
    Caption->SetWidthAutoHeight(PartRectWidth(r));
  } else if (PartRectWidth(r) < 0) {
    // A tab narrower than its margins shows no caption at all.
    TDrawFrame::SetClipRect(Caption->Frame, {});
    TDrawFrame::SetClipping(Caption->Frame, true);
  }
}

std::int32_t TThemedTabButton::GetWidth() {
  TFrameTabControlTheme* theme = Theme();
  return theme ? theme->TabWidth(Caption ? Caption->GetWidth() : 0) : Width;
}

void TThemedTabButton::ConstrainSize(std::int32_t& width, std::int32_t& height) {
  TPushControl::ConstrainSize(width, height);
  TThemedTabControl* control = TabControl();
  TFrameTabControlTheme* theme = Theme();
  if (!control || !theme) return;
  // The theme decides the height whatever was requested. With NaturalWidths a FixedTabWidth of 80
  // gives 80 for any caption, and 0 falls back to the caption's measure; otherwise AssignedWidth
  // holds.
  height = theme->TabHeight(control->Frame);
  if (control->NaturalWidths)
    width = control->FixedTabWidth > 0 ? control->FixedTabWidth : GetWidth();
  else
    width = AssignedWidth;
  width = std::max(width, 0);
  height = std::max(height, 0);
}

void TThemedTabButton::Resized() {
  LayoutCaption();
  TThemedTabControl* control = TabControl();
  // While LayoutBusy is set a resize must not call Relayout, or a layout that sizes its tabs would
  // start itself again.
  if (control && !control->LayoutBusy) {
    DropFace();
    control->Relayout();
  }
  TPushControl::Resized();
}

void TThemedTabButton::DropFace() {
  TPushControl::DropFace();
  // The control paints the tabs' faces.
  if (TThemedTabControl* control = TabControl()) TDrawFrame::Invalidate(control);
}

TRef<TImage> TThemedTabButton::RenderFace() {
  TFrameTabControlTheme* theme = Theme();
  TThemedTabControl* control = TabControl();
  if (!theme || !control || Width <= 0 || Height <= 0) return nullptr;
  std::u16string key;
  theme->StateKey(key, (Page && Page->Active ? tsfSelected : 0) | (Hot ? tsfHot : 0),
                  control->TabPosition);
  TPoint at{};
  TRef<TImage> face = theme->RenderTab(key, CornerKind, ClipFlags, {Width, Height}, at);
  FaceX = at.x;
  FaceY = at.y;
  if (face && ClipFlags) {
    // Face is not assigned until this function has returned, so FaceRect would still be empty here
    // and the size comes from the new image.
    const TSize s = face->Params.Size;
    TDrawFrame::SetClipRect(Frame, {FaceX, FaceY, FaceX + s.cx, FaceY + s.cy});
  }
  return face;
}

void TThemedTabButton::SetPressed(bool value) {
  TRef<TThemedTabButton> hold(this);
  TPushControl::SetPressed(value);
  TThemedTabControl* control = TabControl();
  // A tab selects its page on the press, not on the click. Pages already active or scrolled out
  // are left alone.
  if (value && control && Page && !Page->Active && !Page->ScrolledOut) control->SelectPage(Page);
}

void TThemedTabButton::Paint(TDrawSurfaceEx*) {}

bool TThemedTabButton::ContainsPoint(std::int32_t x, std::int32_t y) {
  // Tabs that are scrolled out or hidden take no hits, so they cannot become Hot through the
  // mouse.
  if (Page && (Page->ScrolledOut || !Page->TabVisible)) return false;
  return TPushControl::ContainsPoint(x, y);
}

// ---- arrows

TThemedTabArrow::TThemedTabArrow(TDrawFrame* frame, TThemedTabControl* control,
                                 std::uint8_t direction)
    : TPushControl(frame), TabControl(control), Direction(direction) {
  Shown = false;
}

TRef<TImage> TThemedTabArrow::RenderFace() {
  TFrameTabControlTheme* theme = TabControl ? TabControl->UseTheme() : nullptr;
  if (!theme || Width <= 0 || Height <= 0) return nullptr;
  std::u16string key;
  theme->StateKey(key, (Pressed ? tsfSelected : 0) | (Hot ? tsfHot : 0), TabControl->TabPosition);
  return theme->RenderArrow(key, Direction, {Width, Height});
}

void TThemedTabArrow::SetPressed(bool value) {
  TPushControl::SetPressed(value);
  // The press itself does not click; it starts the clock that Change reads.
  if (value) {
    Repeating = true;
    RepeatStart = GetMilliseconds();
    TDrawFrame::RequestUpdate(this);
  } else {
    Repeating = false;
  }
}

void TThemedTabArrow::Click() {
  TRef<TThemedTabArrow> hold(this);
  TPushControl::Click();
  if (TabControl) TabControl->ArrowClick(Direction);
}

void TThemedTabArrow::Change() {
  if (!Repeating) {
    TPushControl::Change();
    return;
  }
  TRef<TThemedTabArrow> hold(this);
  TDrawFrame::RequestUpdate(this);
  TPushControl::Change();
  if (!Pressed) return;
  const std::int64_t now = GetMilliseconds();
  const std::int32_t interval =
      TabControl && TabControl->UseTheme() ? TabControl->UseTheme()->RepeatInterval() : 120;
  // With an interval of 120 and a press at 1000, a pass at 1050 does nothing and one at 1125
  // clicks. The next click is due from 1245, so a late pass is not made up for by extra clicks.
  if (now - RepeatStart >= interval) {
    RepeatStart = now;
    Click();
  }
}

void TThemedTabArrow::MouseLeave() {
  // Stops the repeat when the pointer leaves; SetPressed(true) starts it again.
  Repeating = false;
  TPushControl::MouseLeave();
}

// ---- pages

TThemedPage::TThemedPage(TDrawFrame* frame, TThemedTabControl* control, TDrawFrame* tabFrame)
    : TFramePage(frame), TabControl(control) {
  // The button's constructor lays out its caption through this page's TabControl, which must
  // therefore be set before this line.
  Tab = new TThemedTabButton(tabFrame, this);
  if (Tab->Caption) Tab->Caption->GetEvents()->Subscribe(ceSignal, this);
}

TFrameControl* TThemedPage::TabButton() {
  return Tab;
}

TFrameControl* TThemedPage::TabCaption() {
  return Tab ? Tab->Caption : nullptr;
}

void TThemedPage::SetTabVisible(bool value) {
  if (TabVisible == value) return;
  TabVisible = value;
  if (TabControl) TabControl->Relayout();
}

void TThemedPage::SetActive(bool value) {
  // Set before LayoutCaption, which reads Active to choose the caption offset. The tab's face
  // still shows the old state until Refresh drops it.
  Active = value;
  if (Tab) Tab->LayoutCaption();
  SetEnabled(value);
}

void TThemedPage::Refresh() {
  SetFrameVisible(Active);
  if (Tab) Tab->DropFace();
}

void TThemedPage::UpdateTabClip() {
  if (!Tab || !Tab->Frame) return;
  TRect clip{0, 0, Tab->Width, Tab->Height};
  // An empty clip hides the tab without touching its size or position.
  if (!TabVisible || ScrolledOut) {
    clip = {};
  } else if (Tab->ClipFlags) {
    // Rendered first, because FaceRect is empty without a face and the tab would be clipped away.
    Tab->EnsureFace();
    clip = Tab->FaceRect();
  }
  TDrawFrame::SetClipRect(Tab->Frame, clip);
  TDrawFrame::SetClipping(Tab->Frame, true);
}

void TThemedPage::UpdateContentBounds() {
  ContentBounds = UnionOfChildren(this);
}

void TThemedPage::ChildAdded(TFrameControl* child) {
  TFramePage::ChildAdded(child);
  // Later moves and resizes of the child arrive in HandleEvent, which keeps ContentBounds current.
  child->GetEvents()->SubscribeMany({ceResized, ceMoved}, this);
  UpdateContentBounds();
}

void TThemedPage::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFramePage::HandleEvent(sender, tag, param);
  if (!TabControl) return;
  if (Tab && sender == Tab->Caption) {
    if (tag == ceSignal) TabControl->Relayout();
    return;
  }
  if ((tag == ceResized || tag == ceMoved) && !ScrolledOut) {
    // The bounds are renewed before AutoSize so that it does not work from old ones. Scrolled-out
    // pages skip both steps.
    UpdateContentBounds();
    TabControl->AutoSize();
  }
}

TCommonThemedPage::TCommonThemedPage(TDrawFrame* frame, TThemedTabControl* control)
    : TFramePage(frame), TabControl(control) {}

void TCommonThemedPage::UpdateContentBounds() {
  ContentBounds = UnionOfChildren(this);
}

void TCommonThemedPage::ChildAdded(TFrameControl* child) {
  TFramePage::ChildAdded(child);
  child->GetEvents()->SubscribeMany({ceResized, ceMoved}, this);
  UpdateContentBounds();
}

void TCommonThemedPage::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFramePage::HandleEvent(sender, tag, param);
  // There is no tab or scrolled-out state to test here, so child moves and resizes count whenever
  // a control is set.
  if (TabControl && (tag == ceResized || tag == ceMoved)) {
    UpdateContentBounds();
    TabControl->AutoSize();
  }
}

}  // namespace kyv
