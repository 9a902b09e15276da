// The scroll bar of the drawn forms: two arrow areas, two page areas and a draggable thumb in the
// look of the sheet's "scroll" section, with auto-repeat while an area is held. The repeat runs
// from the frame tree's update passes, never from a timer of its own. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "controls/styled/qxStyledControls.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyv {

class TImage;

// Arrow directions (the sheet's "Arrow" icon points right) and colour variants.
enum : std::int32_t { adLeft = 0, adUp = 1, adRight = 2, adDown = 3 };
enum : std::int32_t { avFull = 0, avSelection = 1, avHalf = 2 };

// Areas of the bar; also its hit codes.
enum : std::int32_t {
  saNone = 0,
  saFirstArrow = 1,
  saSecondArrow = 2,
  saPageBefore = 3,
  saPageAfter = 4
};

// Delays of the auto-repeat in milliseconds: the first repeat comes more than FirstDelay +
// Interval after the press, the next ones more than Interval apart.
constexpr std::int32_t ScrollRepeatFirstDelay = 400;
constexpr std::int32_t ScrollRepeatInterval = 50;

class TScrollStyle : public TCustomStyle {
 public:
  // The bar's thickness and the length of each arrow area.
  std::int32_t ArrowSize = 16;
  TRef<TImage> ArrowIcons[4][3];

  void ReadStyle() override;
  // The arrow glyph of a direction (taken mod 4) in a colour variant; nil when the sheet has no
  // "Arrow" icon.
  TImage* GetArrowIcon(std::int32_t direction, std::int32_t variant);

 protected:
  void Dispose() override;
};

class TStyledScrollBar : public TFrameScrollBar {
 public:
  TStyledScrollBar(TDrawFrame* frame, std::uint8_t kind);

  TScrollStyle* Style = nullptr;  // borrowed from the style item
  TRef<TStageView> ArrowView1;
  TRef<TStageView> ArrowView2;
  TStyledThumb* Thumb = nullptr;  // a child control
  std::int32_t LayoutLock = 0;
  bool HotArrow = false;
  std::int32_t PressedArea = saNone;
  std::int32_t PointerX = 0;
  std::int32_t PointerY = 0;
  std::int64_t NextRepeat = 0;
  std::int32_t RepeatRequests = 0;
  std::int32_t TickDepth = 0;
  std::int32_t PaintedArea = saNone;
  bool PaintedHot = false;
  bool PaintedEnabled = true;

  // The bar's thickness (16 at 96 DPI without a sheet).
  std::int32_t ArrowSize() const { return Style ? Style->ArrowSize : 16; }
  TRect AreaRect(std::int32_t area);
  // 0 outside the bar and on the thumb, else the first area (1 to 4) that holds the point.
  std::int32_t HitCode(std::int32_t x, std::int32_t y);
  void LayoutThumb();
  void DoAreaAction();

  void Paint(TDrawSurfaceEx* surface) override;
  std::int32_t HitTest(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(std::int32_t& width, std::int32_t& height) override;
  void Resized() override;
  void Change() override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
  void UpdateLayout() override;

 protected:
  void Dispose() override;

 private:
  static void DragThumb(void* data, std::int32_t& x, std::int32_t& y);
  bool OnThumb(std::int32_t x, std::int32_t y);
  void BeginRepeat();
  void EndRepeat();
  void SetPressedArea(std::int32_t area);
  void PaintArrow(TDrawSurfaceEx* surface, std::int32_t area, TRef<TStageView>& view);
};

TFrameScrollBar* StyledScrollBarCreator(TDrawFrame* frame, std::uint8_t kind,
                                        const std::u16string& text);
// Installs ScrollBarCreator.
void qxStyledScrollBarInitialization();

}  // namespace kyv
