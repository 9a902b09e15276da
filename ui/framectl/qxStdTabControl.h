// The abstract tab control and its page: a strip of tabs over a page area, one page per tab and
// a common page under all of them. The styled-control layer implements both; the framework and
// the forms reach tab controls only through these operations.
#pragma once

#include <cstdint>

#include "ui/frames/qxFrameControls.h"

namespace kyv {

// A page of a tab control. Its area belongs to its children: the page itself never takes the
// mouse, so a point on the page's empty area reaches whatever lies under the tab control's page
// area.
class TFramePage : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;

  // The page's tab in the strip; nil for a page without one (the common page).
  virtual TFrameControl* TabButton() = 0;
  // The control whose text is the tab's label.
  virtual TFrameControl* TabCaption() = 0;
  virtual bool GetTabVisible() = 0;
  virtual void SetTabVisible(bool value) = 0;

  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
};

// Tab positions.
enum : std::int32_t { tpTop = 0, tpBottom = 1 };
// Layout modes: natural tab widths with scrolling, or tabs stretched over the strip.
enum : std::int32_t { tlNatural = 0, tlStretched = 1 };
// Auto-size flags: fit the width, fit the height to the pages' content.
enum : std::int32_t { tsFitWidth = 1, tsFitHeight = 2 };

class TFrameTabControl : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;

  // When set, selecting a page gives it the focus.
  bool FocusFollowsSelection = false;

  // Nil for an index outside 0..PageCount - 1.
  virtual TFramePage* GetPage(std::int32_t index) = 0;
  virtual std::int32_t PageCount() = 0;
  virtual std::int32_t GetTabPosition() = 0;
  virtual void SetTabPosition(std::int32_t position) = 0;
  // 0 tabs from the left, 1 centred.
  virtual std::int32_t GetAlignment() = 0;
  virtual void SetAlignment(std::int32_t alignment) = 0;
  // Nil while no page is selected.
  virtual TFramePage* ActivePage() = 0;
  virtual void SetActivePage(TFramePage* page) = 0;
  virtual std::int32_t GetLayoutMode() = 0;
  virtual void SetLayoutMode(std::int32_t mode) = 0;
  // Above 0 every tab has this width in the natural layout; 0 natural widths.
  virtual std::int32_t GetFixedTabWidth() = 0;
  virtual void SetFixedTabWidth(std::int32_t width) = 0;
  virtual std::int32_t GetAutoSize() = 0;
  virtual void SetAutoSize(std::int32_t flags) = 0;
  // The page area shared by all pages, drawn below them.
  virtual TFramePage* GetCommonPage() = 0;
  // A new page with its tab, appended after the others and not selected; the tab control holds
  // its reference.
  virtual TFramePage* AddPage() = 0;
};

}  // namespace kyv
