/*
 * Works in two steps per frame: arranging chooses the containers to show, sets their times and
 * rebuilds the draw list, and drawing then only reads that list. The new list is compared entry by
 * entry with the previous one, and the transition by its time, which gives the Changed flag that
 * IsChanged combines with the items' own answers. Drawing relies on the overlay slot being last,
 * even when it is nil. View, TimeOffset and the other settings must therefore be in place before
 * arranging.
 */
#include "show/pipeline/KyvRootItem.h"

#include <algorithm>

#include "compositor/transitions/qxKyvTypes2.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/source/qxKyvTimings2.h"
#include "show/visuals/KyvSlide.h"

namespace kyv {

namespace {

// The Direct3D 11 kind: the only engine with the off-screen layer unsharp masking needs.
constexpr std::uint8_t UnsharpEngineKind = 2;

// The play time a container reads; a container without a time source stands at the start.
double ContainerTime(const TDrawContainer* container) {
  auto* timing = dynamic_cast<ITiming*>(container->Timing.Get());
  return timing ? timing->GetTime() : 0.0;
}

TDrawItem* SlideOf(const TDrawContainer* container) {
  return container->Slide.Get();
}

}  // namespace

TRootItem::TRootItem(bool hasHider) : HasHider(hasHider) {}

void TRootItem::Dispose() {
  Items.clear();
  PrevItems.clear();
  Transition = nullptr;
  TDrawItem::Dispose();
}

// Changed is only ever raised here, so an earlier SetEntry result survives. A step from 0.25 to
// 0.30 raises it, while the same time twice does not. Passing nil raises nothing itself: the end
// of a transition shows through the entries.
void TRootItem::SetTransition(TKyvFilter* transition) {
  if (transition) Changed = Changed || transition->Time != TransitionTime;
  TransitionTime = transition ? transition->Time : 0.0;
  Transition = transition;
}

// Compares pointers with the list saved in PrevItems, so that copy must be taken before the first
// call of a frame. An index beyond the old list counts as a change, even for a nil item.
void TRootItem::SetEntry(std::size_t index, TDrawItem* item) {
  Changed = Changed || index >= PrevItems.size() || PrevItems[index] != item;
  if (Items.size() <= index) Items.resize(index + 1, nullptr);
  Items[index] = item;
}

bool TRootItem::ArrangeSlides(TDrawContainer* const* containers, std::int32_t count,
                              TDrawItem* overlay) {
  PrevItems = Items;
  Items.clear();
  Transition = nullptr;
  Changed = false;
  if (count <= 0 || !containers) {
    SetTransition(nullptr);
    return false;
  }

  std::int32_t cur = count - 1;
  // Searches backwards, so the latest started container wins: with starts 0, 5000 and 10000 and a
  // time of 7000 it stops at index 1. The negated test also treats a NaN time as not started.
  while (cur >= 0 &&
         !(containers[cur]->TimingRecord.Start <= ContainerTime(containers[cur]) + TimeOffset))
    --cur;
  if (cur < 0) return false;

  std::int32_t first = cur;
  // The previous slide joins only while its own time is within its full span. If it ends at 6000
  // and the current one starts at 5000, both are arranged at 5500 and only the current one at
  // 6500.
  if (cur > 0 && containers[cur]->Transition) {
    const TDrawContainer* before = containers[cur - 1];
    const double t = ContainerTime(before) + TimeOffset;
    if (before->TimingRecord.Start <= t && t <= TimingFullEnd(before->TimingRecord))
      first = cur - 1;
  }

  for (std::int32_t i = first; i <= cur; ++i) {
    TDrawContainer* container = containers[i];
    double t = ContainerTime(container) + TimeOffset;
    // The current slide holds its last frame rather than running past its end.
    if (i == cur) t = std::min(t, TimingFullEnd(container->TimingRecord));
    container->SetTime(t);
    CurrentTime = t;
  }

  if (first != cur) {
    TKyvFilter* transition = containers[cur]->Transition.Get();
    if (transition && transition->Effect) {
      SetEntry(0, SlideOf(containers[first]));
      SetEntry(1, SlideOf(containers[cur]));
      SetEntry(2, overlay);
      SetTransition(transition);
      HasTransition = true;
    } else {
      // Without an effect the older slide stays until the overlap is over.
      SetEntry(0, SlideOf(containers[first]));
      SetEntry(1, overlay);
      SetTransition(nullptr);
      HasTransition = false;
    }
  } else {
    SetEntry(0, SlideOf(containers[cur]));
    SetEntry(1, overlay);
    SetTransition(nullptr);
    HasTransition = false;
  }
  return true;
}

bool TRootItem::IsChanged() {
  if (Changed) return true;
  for (TDrawItem* item : Items)
    if (item && item->IsChanged()) return true;
  return false;
}

bool TRootItem::TracksChanges() {
  for (TDrawItem* item : Items)
    if (item && !item->TracksChanges()) return false;
  return true;
}

void TRootItem::StopPlayback() {
  for (TDrawItem* item : Items)
    if (item) item->StopPlayback();
  if (Transition && Transition->Filter) Transition->Filter->Stop();
}

void TRootItem::DrawHider(T3DDrawer* drawer) {
  if (HasHider) drawer->FillOutsideArea(HiderColour);
}

// Half the spare room goes on each side: a 1440x1080 slide in a 1920x1080 viewport at 0,0 gets
// origin 240,0. A larger slide gets a negative origin. Other items keep View as it is.
T3DViewParams TRootItem::MakeItemView(TDrawItem* item) const {
  T3DViewParams view = View;
  if (auto* slide = dynamic_cast<TKyvSlide*>(item)) {
    const TFloatPoint size = slide->Size;
    const TRect& out = View.Viewport;
    view.Scale = size;
    view.PixelOrigin = {static_cast<float>(out.left + ((out.right - out.left) - size.x) * 0.5),
                        static_cast<float>(out.top + ((out.bottom - out.top) - size.y) * 0.5)};
  }
  return view;
}

void TRootItem::Draw(T3DDrawer* drawer) {
  const bool unsharp = UnsharpAmount > 0 && drawer->GetEngineKind() == UnsharpEngineKind;
  DrawPass(drawer, unsharp);
}

void TRootItem::DrawPass(T3DDrawer* drawer, bool unsharp) {
  // Inside the layer, views have to go through MakeTargetView; without the layer they are used
  // directly.
  auto viewOf = [&](TDrawItem* item) {
    const T3DViewParams view = MakeItemView(item);
    return unsharp ? drawer->MakeTargetView(view) : view;
  };
  if (unsharp) drawer->BeginUnsharpLayer();
  std::size_t next = 0;
  if (Transition && Items.size() >= 2) {
    TDrawItem* older = Items[0];
    TDrawItem* newer = Items[1];
    // A container may lack its slide (no project section); such a transition has nothing to
    // play between.
    if (older && newer) {
      auto* slide = dynamic_cast<TKyvSlide*>(newer);
      const TFloatPoint sizeB = slide ? slide->Size : View.Scale;
      drawer->DrawTransition(older, newer, Transition, viewOf(older), sizeB);
    }
    // Skips both slides even if one was nil, so the loop below cannot draw the other by itself.
    next = 2;
  }
  // Stops before the last entry, the overlay. Writing the test as next + 1 keeps an empty list
  // from wrapping the unsigned size.
  for (; next + 1 < Items.size(); ++next)
    if (TDrawItem* item = Items[next]) drawer->DrawItemInView(item, viewOf(item));
  if (unsharp) drawer->EndUnsharpLayer(UnsharpAmount);

  // Drawn after the layer has ended and with the plain view, so the overlay is not sharpened.
  TDrawItem* overlay = Items.empty() ? nullptr : Items.back();
  if (overlay)
    drawer->DrawItemInView(overlay, MakeItemView(overlay));
  else
    DrawHider(drawer);
}

}  // namespace kyv
