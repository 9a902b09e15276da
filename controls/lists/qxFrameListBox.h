// A list box: a scroll box whose content is one list. It sizes the content to the list, scrolls
// with the wheel, keeps the focused item in view and adds PageUp, PageDown and Ctrl+A to the
// list's keys. The popup menu is a list box in a popup form. GUI thread only.
#pragma once

#include <cstdint>

#include "controls/styled/qxFrameScrollBox.h"

namespace kyv {

class TFrameList;
class TFrameListItem;

// Options of a list box.
enum : std::int32_t {
  lboStepsFromItems = 1,  // the vertical scroll steps follow the average item height
  lboWheelByLineStep = 2  // the wheel scrolls by the vertical line step, not by the row height
};

class TFrameListBox : public TFrameScrollBox {
 public:
  explicit TFrameListBox(TDrawFrame* frame);

  TFrameList* FList = nullptr;  // a child of the content
  std::int32_t Options = 0;
  std::uint8_t ListFillsContent = 0;

  TFrameList* List() const { return FList; }
  // Sizes the content panel to the list.
  void FitList();
  // Scrolls so that the control's bounds are visible.
  void ScrollIntoView(TFrameControl* control);
  void ScrollFocusedIntoView();

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void Resized() override;
  // The list's wanted width plus the room the bars take.
  std::int32_t GetWidth() override;
  // The wheel over the bars (which let it pass) or over empty room scrolls the box; every other
  // mouse event goes to the list and the bars.
  std::int32_t HitTest(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;

 protected:
  void Dispose() override;
  // Makes the list on the content's frame.
  virtual TFrameList* CreateList(TDrawFrame* frame);

 private:
  void ScrollRangeIntoView(std::int32_t top, std::int32_t bottom);
  void Wheel(qxDrawFrameUtils::TMouseData* mouse);
  void KeyUnhandledByList(TKeyboardData* key);
  TFrameListItem* PageTarget(TFrameListItem* focused, bool down);
  // An item's rectangle in the content's coordinates.
  TRect ItemRect(TFrameControl* item) const;
  std::int32_t FitDepth = 0;
};

}  // namespace kyv
