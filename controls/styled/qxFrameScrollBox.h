// A scroll box: one content panel seen through a clipped viewport, scrolled by a horizontal and
// a vertical bar that come and go with the content's size. Controls made on the box land in its
// content panel. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ui/frames/qxFrameControls.h"

namespace kyv {

class TFramePanel;
class TFrameScrollBar;

// Bits of a scroll box's bar set.
enum : std::int32_t { sbHorizontal = 1, sbVertical = 2 };

// A bar never becomes shorter than this, even in a tiny box.
constexpr std::int32_t ScrollBoxMinBarLength = 48;

using TScrollBarMaker = TFrameScrollBar* (*)(TDrawFrame* frame, std::uint8_t kind,
                                             const std::u16string& text);

class TFrameScrollBox : public TFrameControl {
 public:
  explicit TFrameScrollBox(TDrawFrame* frame);

  TFrameScrollBar* HorzBar = nullptr;  // child controls while shown
  TFrameScrollBar* VertBar = nullptr;
  std::uint8_t AutoBars = 1;
  std::int32_t BarSet = 0;
  TFramePanel* Viewport = nullptr;  // a child control
  TFramePanel* Content = nullptr;   // a child of the viewport
  std::int32_t HorzLineStep = 8;
  std::int32_t HorzPageStep = 64;
  std::int32_t VertLineStep = 8;
  std::int32_t VertPageStep = 64;
  TScrollBarMaker BarCreator = nullptr;  // ScrollBarCreator at creation

  void SetAutoBars(bool value);
  // Only while automatic bars are off.
  void SetBars(std::int32_t bars);
  void SetVerticalSteps(std::int32_t line, std::int32_t page);
  void Layout();

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void Resized() override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
  TDrawFrame* NewChildFrame() override;

 protected:
  void Dispose() override;

 private:
  TFrameScrollBar* EnsureBar(bool vertical);
  void DropBar(TFrameScrollBar*& bar);
  void ApplyBar(TFrameScrollBar* bar, bool vertical);
  std::int32_t LayoutDepth = 0;
};

}  // namespace kyv
