// What every styled control shares: the per-kind style records read once per style sheet and
// scale and kept on their style item, the styled box that tracks, drags and clicks (scroll-bar
// thumbs, radio circles), and two small bevel and arrow painters. GUI thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "ui/frames/qxFrameControls.h"

namespace kyv {

class TDirectBitmap;
class TImage;
class TStageView;
class TStyleItem;
class TStyleState;
class TStylesStore;

class TCustomStyle : public TRefObject {
 public:
  TStyleItem* Item = nullptr;     // borrowed: the item owns its records
  TStylesStore* Store = nullptr;  // borrowed
  float Scale = 0;                // the sheet's horizontal scale when the record was made

  // Makes a record of class T; with attach the item's list takes a reference and keeps it for
  // the item's life. A nil item gives a record that reads nothing.
  template <class T>
  static TRef<T> Create(TStyleItem* item, float scale, bool attach) {
    static_assert(std::is_base_of_v<TCustomStyle, T>, "Invalid CustomStyle Class");
    auto style = MakeRef<T>();
    style->Setup(item, scale, attach);
    return style;
  }

  virtual void ReadStyle() {}

  // The item's state of that name at Scale; the sheet's fallbacks answer for missing ones.
  TStyleState* GetState(std::u16string_view stateName);
  // A view the caller owns; nil without an item.
  TRef<TStageView> GetView(std::u16string_view stateName, std::int32_t width, std::int32_t height);
  // True when the held view changed.
  bool UpdateView(TRef<TStageView>& view, std::u16string_view stateName, std::int32_t width,
                  std::int32_t height);

 private:
  void Setup(TStyleItem* item, float scale, bool attach);
};

// Records are found by class (or a descendant of it) and by exactly equal scale, so two sheets
// of different DPI keep two records on one item. A class outside the family does not compile.
TCustomStyle* FindCustomStyleOf(TStyleItem* item, float scale,
                                bool (*isInstance)(const TCustomStyle*));
template <class T>
T* FindCustomStyle(TStyleItem* item, float scale) {
  static_assert(std::is_base_of_v<TCustomStyle, T>, "Invalid CustomStyle Class");
  return static_cast<T*>(FindCustomStyleOf(
      item, scale, [](const TCustomStyle* s) { return dynamic_cast<const T*>(s) != nullptr; }));
}

// The record of class T for the control's style sheet and its section, made on first demand
// and shared by every control of that kind on sheets of the same set and scale. Nil when the
// control has no style sheet.
TStyleItem* FindControlStyleItem(TFrameControl* control, std::u16string_view section, float& scale);
template <class T>
T* GetCustomStyle(TFrameControl* control, std::u16string_view section) {
  float scale = 1;
  TStyleItem* item = FindControlStyleItem(control, section, scale);
  if (!item) return nullptr;
  if (T* found = FindCustomStyle<T>(item, scale)) return found;
  return TCustomStyle::Create<T>(item, scale, true).Get();  // the item's list holds it
}

// Click modes of a thumb.
enum : std::int32_t { tcmNever = 0, tcmOnRelease = 1, tcmOnPress = 2 };
// Thumb flags.
enum : std::int32_t { tfHot = 1, tfPressed = 2 };

class TStyledThumb : public TFrameControl {
 public:
  using TDragProc = void (*)(void* data, std::int32_t& x, std::int32_t& y);

  TStyledThumb(TDrawFrame* frame, TCustomStyle* style);

  TCustomStyle* Style = nullptr;  // borrowed from the owner control
  TStyleState* State = nullptr;   // borrowed: the store owns its states
  TRef<TStageView> View;
  TRef<TStageView> HitView;
  bool ViewDirty = false;
  std::int32_t Flags = 0;
  std::int32_t GrabX = 0;
  std::int32_t GrabY = 0;
  TRef<TImage> Overlay;
  std::int32_t Cursor = 0;
  TDragProc OnDrag = nullptr;
  void* OnDragData = nullptr;
  std::int32_t ClickMode = tcmNever;

  void SetOverlay(TImage* image);
  void Restyle();
  // Nil mouse: the pointer left.
  void TrackMouse(qxDrawFrameUtils::TMouseData* mouse, const TPoint& pos);
  bool EnsureView();
  // The state name the flags and the enabled state choose.
  std::u16string_view StateName();

  void GetContentRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void Resized() override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;

 protected:
  void Dispose() override;
};

// Two-pixel bevel: outer and inner top-left, outer and inner bottom-right, then the fill.
void DrawBevelBox(TDirectBitmap* bitmap, TColorARGB c1, TColorARGB c2, TColorARGB c3, TColorARGB c4,
                  TColorARGB fill);
// A filled triangle height pixels high whose flat side stands at x (pointing right) or at
// x + height div 2 (pointing left).
void DrawArrowTriangle(TDirectBitmap* bitmap, std::int32_t x, std::int32_t y, std::int32_t height,
                       TColorARGB color, bool pointsRight);

}  // namespace kyv
