/*
 * Does the part of a form's services that needs no knowledge of the window: placement arithmetic
 * over the virtual GetWindowRect and SetWindowRect, the link between form and root control, and
 * the bookkeeping of a modal run. SetRoot lists a tag in the root control; OfControl goes from a
 * control to its root and reads the services from that tag, and whichever side goes first clears
 * the other's pointer. CreateFrameForm gets the concrete object through AllocFormFunc, which must
 * be set beforehand. Form components look up their services at construction and, when anchored,
 * follow the parent's resize events.
 */
#include "ui/services/qxFormServices.h"

#include <utility>

#include "core/base/kvExceptions.h"
#include "core/os/kvScreen.h"
#include "image/store/qxImage.h"
#include "ui/events/qxEvents.h"
#include "ui/styles/qxControlStyles.h"

namespace kyv {

TAllocFormFunc AllocFormFunc = nullptr;

namespace {

std::int32_t LiveServices = 0;

// Undoes the changes of ExecuteModal on scope exit, also when the run throws. Putting back the
// saved owner, not null, keeps an outer run's owner intact if runs of one form nest.
struct TRestore {
  TFormServices* Services;
  TFormServices* Owner;
  TFormServices* SavedOwner;
  ~TRestore() {
    if (Owner) --Owner->ModalCount;
    Services->ModalOwner = SavedOwner;
  }
};

std::int64_t Area(const TRect& r) {
  if (IsRectEmpty(r)) return 0;
  // Multiplied in 64 bits: 50000 by 50000 gives 2500000000, which a signed 32-bit value cannot
  // hold.
  return std::int64_t(r.right - r.left) * (r.bottom - r.top);
}

// The start of a span of `size` placed along [start, end): clamped inside when it is smaller,
// else centred.
std::int32_t FitSpan(std::int32_t pos, std::int32_t size, std::int32_t start, std::int32_t end) {
  // For a span of 300 in [0, 1000), position -50 becomes 0 and 900 becomes 700, while 200 stays.
  if (std::int64_t(size) < std::int64_t(end) - start) {
    if (pos < start) return start;
    if (std::int64_t(pos) + size > end) return end - size;
    return pos;
  }
  // A span of 1200 over [0, 1000) starts at -100 and sticks out by 100 at both ends; one of
  // exactly 1000 starts at 0.
  return static_cast<std::int32_t>((std::int64_t(start) + end - size) / 2);
}

}  // namespace

// ---- TRootTag

void TRootTag::Dispose() {
  if (TFormServices* services = std::exchange(Services, nullptr)) {
    if (services->RootTag == this) {
      services->RootTag = nullptr;
      // The tag goes with the root control (or with SetRoot(nil)); a root pointer kept past
      // that would name freed memory.
      services->Root = nullptr;
    }
  }
  TRefObject::Dispose();
}

// ---- TFormServices

TFormServices::TFormServices(std::uint8_t borderStyle) : BorderStyle(borderStyle) {
  Events = MakeRef<TEvents>(this, 16);
  IsMainForm = LiveServices == 0;
  ++LiveServices;
}

void TFormServices::Dispose() {
  if (Events) Events->Notify(0, 0);
  Events.Reset();
  // The tag may outlive the services in a root control that someone else still holds.
  if (RootTag) RootTag->Services = nullptr;
  RootTag = nullptr;
  Root = nullptr;
  TRefObject::Dispose();
  // The counter lives outside the object, so it can still be changed after the base Dispose.
  --LiveServices;
}

bool TFormServices::SetLayeredImage(TImage* image, bool release, double) {
  if (release && image) image->Free();
  return false;
}

std::int32_t TFormServices::LiveCount() {
  return LiveServices;
}

void TFormServices::SetRoot(TFrameControl* control) {
  TRef<TRefObject> tag;
  if (RootTag && Root) {
    auto& tags = Root->GetTags();
    for (auto it = tags.begin(); it != tags.end(); ++it) {
      if (it->Get() != RootTag) continue;
      // Moved out before the erase, because dropping the list's reference would dispose the tag
      // and clear Root and RootTag in the middle of the change.
      tag = std::move(*it);
      tags.erase(it);
      break;
    }
  }
  if (!tag && RootTag) {
    // Not in its root's list any more: let it go rather than list it twice.
    RootTag->Services = nullptr;
    RootTag = nullptr;
  }
  Root = control;
  if (!control) {
    tag.Reset();  // its Dispose clears RootTag
    return;
  }
  if (!tag) {
    auto fresh = MakeRef<TRootTag>(this);
    RootTag = fresh.Get();
    tag = std::move(fresh);
  }
  control->GetTags().push_back(std::move(tag));
}

void TFormServices::SetFormOption(bool enabled) {
  InputEnabled = enabled ? 1 : 0;
}

void TFormServices::SetFormValue(std::int32_t cursor) {
  DefaultCursor = cursor;
}

void TFormServices::SetMinSize(const TPoint& size) {
  MinSize = size;
}

void TFormServices::FillWorkArea() {
  TRect area;
  if (GetScreen()->GetWorkArea(area) && !IsRectEmpty(area)) SetWindowRect(area);
}

void TFormServices::SetPosition(std::int32_t x, std::int32_t y) {
  TRect r;
  GetWindowRect(r);
  SetWindowRect({x, y, x + (r.right - r.left), y + (r.bottom - r.top)});
}

void TFormServices::SetSize(std::int32_t width, std::int32_t height) {
  TRect r;
  GetWindowRect(r);
  SetWindowRect({r.left, r.top, r.left + width, r.top + height});
}

void TFormServices::SetClientSize(std::int32_t width, std::int32_t height) {
  if (!Root) return;
  TRect r;
  GetWindowRect(r);
  // Grows the window by what the root control lacks, which leaves the border as it is: with a
  // window 816 wide and a root 800 wide, asking for 1000 gives 1016.
  r.right += width - Root->Width;
  r.bottom += height - Root->Height;
  SetWindowRect(r);
}

void TFormServices::CenterInRect(const TRect& rect) {
  if (IsRectEmpty(rect)) {
    CenterOnWorkArea();
    return;
  }
  TRect r;
  GetWindowRect(r);
  const std::int32_t w = r.right - r.left, h = r.bottom - r.top;
  // The edges are added in 64 bits, since their sum may exceed 32. A window 400 wide between 100
  // and 1100 gets left 400 and right 800, with 300 free on both sides.
  const auto left = static_cast<std::int32_t>((std::int64_t(rect.left) + rect.right - w) / 2);
  const auto top = static_cast<std::int32_t>((std::int64_t(rect.top) + rect.bottom - h) / 2);
  SetWindowRect({left, top, left + w, top + h});
}

void TFormServices::CenterOnWorkArea() {
  TRect area;
  // Without a work area there is nothing to centre on (and an empty one would lead back here).
  if (!GetScreen()->GetWorkArea(area) || IsRectEmpty(area)) return;
  CenterInRect(area);
}

void TFormServices::FitToMonitor(bool center) {
  TRect b;
  GetWindowRect(b);
  const std::int64_t a = Area(b);
  TScreen* screen = GetScreen();
  std::int64_t best = 0;
  TRect bestArea;
  for (std::int32_t i = 0; i < screen->GetMonitorCount(); ++i) {
    const TRect work = screen->GetMonitor(i)->GetWorkAreaRect();
    TRect common = b;
    const std::int64_t s = IntersectRectInPlace(common, work) ? Area(common) : 0;
    // The strict comparison lets the first monitor win when overlaps are equal, and a monitor
    // without overlap is not chosen.
    if (s > best) {
      best = s;
      bestArea = work;
    }
  }
  // An overlap as large as the window means it lies wholly in one work area. An empty window has
  // area 0 and goes on to be centred.
  if (best == a && a > 0) return;
  if (best == 0) {
    CenterOnWorkArea();
    return;
  }
  if (center) {
    CenterInRect(bestArea);
    return;
  }
  const std::int32_t w = b.right - b.left, h = b.bottom - b.top;
  // A window 800 wide at 1500, across work areas 0 to 1920 and 1920 to 3840, overlaps the first by
  // 420 and the second by 380, so it moves to 1120 on the first.
  const std::int32_t x = FitSpan(b.left, w, bestArea.left, bestArea.right);
  const std::int32_t y = FitSpan(b.top, h, bestArea.top, bestArea.bottom);
  if (x != b.left || y != b.top) SetWindowRect({x, y, x + w, y + h});
}

TFormServices* TFormServices::OfControl(TFrameControl* control) {
  if (!control) return nullptr;
  TRootTag* tag = TFrameControl::Root(control)->FindTag<TRootTag>();
  // The tag may outlive its services in the root's list; its pointer is null by then, and the
  // caller gets null as for an untagged root.
  return tag ? tag->Services : nullptr;
}

void TFormServices::GetBounds(TFormServices* services, TRect& rect) {
  rect = {};
  if (services) services->GetWindowRect(rect);
}

void TFormServices::SetFullScreen(bool value) {
  if (IsFullScreen() != value) SetState(fsFullScreen, value);
}

std::int32_t TFormServices::ExecuteModal(TFormServices* owner) {
  // Either may be released by what runs inside the modal loop.
  TRef<TFormServices> holdSelf(this), holdOwner(owner);
  // Declared after the two holds and so destroyed before them: the objects it writes to are still
  // alive.
  TRestore restore{this, owner, ModalOwner};
  ModalOwner = owner;
  if (owner) ++owner->ModalCount;
  return RunModal(owner);
}

bool TFormServices::CloseQuery() {
  return !OnCloseQuery.Assigned() || OnCloseQuery(this);
}

TRef<TFormServices> CreateFrameForm(std::uint8_t borderStyle, bool placeInWorkArea) {
  KYV_ASSERT(AllocFormFunc, "AllocFormFunc not Assigned");
  TStylesStore* sheet = GetControlStyles(CurrentStyleSet);
  TColorARGB color = sheet ? sheet->MixColor(0) : 0;
  TRef<TFormServices> services = AllocFormFunc(borderStyle, color);
  KYV_ASSERT(services, "FormServices not Allocated");
  if (placeInWorkArea) services->FillWorkArea();
  return services;
}

// ---- TFormComponent

TDrawFrame* TFormComponent::FrameIn(TFrameControl* parent) {
  // Runs while the base class is being initialised, so the parent is checked before anything else
  // in the constructor uses it.
  KYV_ASSERT(parent, "Form component without parent");
  return parent->NewChildFrame();
}

TFormComponent::TFormComponent(TFrameControl* parent)
    : TFrameControl(FrameIn(parent)),
      ParentControl(parent),
      Services(TFormServices::OfControl(parent)) {}

void TFormComponent::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFrameControl::HandleEvent(sender, tag, param);
  // The sender is compared because a resize of some other control must not move this one.
  if (tag == ceResized && sender == ParentControl) PlaceInParent();
}

void TFormComponent::SetAnchored(bool value) {
  if (Anchored == std::uint8_t(value)) return;
  Anchored = value;
  if (!value) {
    // Switching off ends the following but leaves the current bounds as they are.
    if (ParentControl && ParentControl->Events) ParentControl->Events->Unsubscribe(ceResized, this);
    return;
  }
  if (!ParentControl) return;
  GetEvents(ParentControl)->Subscribe(ceResized, this);
  PlaceInParent();
}

void TFormComponent::PlaceInParent() {
  if (!ParentControl) return;
  // In a parent of 800 by 600, margins 10, 20, 30, 40 give the rectangle 10, 20, 770, 560. Margins
  // is a plain field, so a change to it shows at the next placement.
  SetBoundsRect({Margins.left, Margins.top, ParentControl->Width - Margins.right,
                 ParentControl->Height - Margins.bottom});
}

}  // namespace kyv
