// The tab control of the drawn forms: a strip of tabs over a page area, one page per tab, scroll
// arrows when the tabs do not fit, a common page under all pages, Ctrl+Tab switching and an
// optional auto-size. Everything it draws comes from a theme object kept on the sheet's
// "tabctrl" item. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "controls/styled/qxThemedControlsTheme.h"
#include "core/base/TRef.h"
#include "ui/framectl/qxStdTabControl.h"

namespace kyv {

class TControlStyles;
class TFrameCaption;
class TImage;
class TThemedPage;
class TThemedTabControl;
struct TFontParams;

// Corner kinds: a tab's place in the row.
enum : std::uint8_t {
  ckFirst = 0,
  ckMiddle = 1,
  ckLast = 2,
  ckSingle = 3,
  ckFirstAtEdge = 4,
  ckLastAtEdge = 5,
};
// Clip flags of a tab: cut at its start, cut at its end.
enum : std::uint8_t { tcCutStart = 1, tcCutEnd = 2 };
// State flags handed to a theme: selected (an arrow: pressed), hot.
enum : std::int32_t { tsfHot = 2, tsfSelected = 4 };
// Arrow directions (and their index in the control's arrows).
enum : std::uint8_t { adForward = 0, adBack = 1 };

class TFrameTabControlTheme : public TFrameControlTheme {
 public:
  virtual std::int32_t DefaultAlignment(TFrameTabControl* control) = 0;
  virtual std::int32_t Option17() = 0;
  virtual void GetFontParams(TFontParams& font) = 0;
  virtual std::int32_t RepeatInterval() { return 120; }
  virtual bool SameEdge(const TRect& tab, const TRect& strip, bool arrowsShown);
  virtual std::int32_t TabHeight(TDrawFrame* frame) = 0;
  virtual void TabContentRect(TRect& rect, const TSize& size) = 0;
  virtual void TabOffset(std::int32_t flags, std::int32_t& dx, std::int32_t& dy) = 0;
  virtual void PageRect(TRect& rect, const TSize& size, std::int32_t position) = 0;
  virtual void ArrowRect(TRect& rect, TDrawFrame* frame, const TSize& size, std::int32_t index,
                         std::int32_t position) = 0;
  virtual void TabStripRect(TRect& rect, TDrawFrame* frame, const TSize& size, bool withArrows,
                            std::int32_t position) = 0;
  virtual std::int32_t TabWidth(std::int32_t captionWidth) = 0;
  virtual void StripInsets(std::int32_t& left, std::int32_t& right);
  virtual void StateKey(std::u16string& key, std::int32_t flags, std::int32_t position) = 0;
  virtual TRef<TImage> RenderBackground(const std::u16string& key, std::int32_t stripHeight,
                                        const TSize& size, TPoint& position) = 0;
  virtual TRef<TImage> RenderArrow(const std::u16string& key, std::int32_t direction,
                                   const TSize& size) = 0;
  virtual TRef<TImage> RenderTab(const std::u16string& key, std::int32_t cornerKind,
                                 std::int32_t clipFlags, const TSize& size, TPoint& facePos) = 0;
  virtual std::int32_t Option33() = 0;
  virtual std::int32_t SingleTabKind(std::int32_t alignment);
};

// The theme class tab controls ask for: how to recognise one on an item and how to make one.
struct TTabControlThemeClass {
  bool (*IsInstance)(const TFrameControlTheme* theme) = nullptr;
  TRef<TFrameTabControlTheme> (*Create)() = nullptr;
};
// Set by the theme unit's start-up; unset, tab controls have no theme and draw nothing.
extern TTabControlThemeClass TabControlThemeClass;

// The theme of TabControlThemeClass on the sheet's "tabctrl" item, made on first demand.
TFrameTabControlTheme* GetTabControlTheme(TControlStyles* styles);

// The base of tabs and arrows: a face image rendered on demand and dropped on any change.
class TPushControl : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;

  TRef<TImage> Face;
  std::int32_t FaceX = 0;
  std::int32_t FaceY = 0;
  bool Shown = true;
  bool Hot = false;
  bool Pressed = false;

  virtual TRef<TImage> RenderFace() = 0;
  // The face rectangle cut to the control; false when nothing is left.
  virtual bool GetVisibleFaceRect(TRect& rect);
  virtual void SetPressed(bool value);

  // Makes the face when missing; nil when there is none.
  TImage* EnsureFace();
  TRect FaceRect();
  virtual void DropFace();
  void SetShown(bool value);

  void GetContentRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseLeave() override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;

 protected:
  void Dispose() override;
};

class TThemedTabButton : public TPushControl {
 public:
  TThemedTabButton(TDrawFrame* frame, TThemedPage* page);

  TThemedPage* Page = nullptr;       // borrowed: the page owns its tab's lifetime in the tree
  TFrameCaption* Caption = nullptr;  // a child control
  std::uint8_t CornerKind = ckFirst;
  std::uint8_t ClipFlags = 0;
  std::int32_t AssignedWidth = 0;

  TThemedTabControl* TabControl() const;
  TFrameTabControlTheme* Theme() const;
  void LayoutCaption();

  TRef<TImage> RenderFace() override;
  void DropFace() override;
  void SetPressed(bool value) override;
  void Paint(TDrawSurfaceEx* surface) override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
  void ConstrainSize(std::int32_t& width, std::int32_t& height) override;
  void Resized() override;
  std::int32_t GetWidth() override;
};

class TThemedTabArrow : public TPushControl {
 public:
  TThemedTabArrow(TDrawFrame* frame, TThemedTabControl* control, std::uint8_t direction);

  TThemedTabControl* TabControl = nullptr;  // borrowed: the control owns its arrows
  std::uint8_t Direction = adForward;
  std::int64_t RepeatStart = 0;
  bool Repeating = false;

  TRef<TImage> RenderFace() override;
  void SetPressed(bool value) override;
  void Click() override;
  void Change() override;
  void MouseLeave() override;
};

class TThemedPage : public TFramePage {
 public:
  TThemedPage(TDrawFrame* frame, TThemedTabControl* control, TDrawFrame* tabFrame);

  TThemedTabControl* TabControl = nullptr;  // borrowed
  TThemedTabButton* Tab = nullptr;          // a child of the tab control
  bool TabVisible = true;
  bool ScrolledOut = false;
  bool Active = false;
  TRect ContentBounds;

  void SetActive(bool value);
  // Page frame shown only while active, the tab's face dropped.
  void Refresh();
  void UpdateTabClip();
  void UpdateContentBounds();

  TFrameControl* TabButton() override;
  TFrameControl* TabCaption() override;
  bool GetTabVisible() override { return TabVisible; }
  void SetTabVisible(bool value) override;
  void ChildAdded(TFrameControl* child) override;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
};

class TCommonThemedPage : public TFramePage {
 public:
  TCommonThemedPage(TDrawFrame* frame, TThemedTabControl* control);

  TThemedTabControl* TabControl = nullptr;  // borrowed
  TRect ContentBounds;

  void UpdateContentBounds();

  TFrameControl* TabButton() override { return nullptr; }
  TFrameControl* TabCaption() override { return nullptr; }
  bool GetTabVisible() override { return true; }
  void SetTabVisible(bool) override {}
  void ChildAdded(TFrameControl* child) override;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
};

class TThemedTabControl : public TFrameTabControl {
 public:
  explicit TThemedTabControl(TDrawFrame* frame);

  TFrameTabControlTheme* Theme = nullptr;  // borrowed: cached on the style item
  std::vector<TThemedPage*> Pages;         // children: the frame tree holds them
  std::int32_t TabPosition = tpTop;
  std::int32_t LayoutMode = tlNatural;
  std::int32_t Alignment = 0;
  std::int32_t AutoSizeFlags = 0;
  std::int32_t FixedTabWidth = 0;
  std::int32_t ScrollOffset = 0;
  TThemedPage* ActivePageRef = nullptr;
  TCommonThemedPage* CommonPage = nullptr;
  std::array<TThemedTabArrow*, 2> Arrows{};
  TRef<TImage> Background;
  std::int32_t BackgroundX = 0;
  std::int32_t BackgroundY = 0;
  bool LayoutBusy = false;
  bool NaturalWidths = true;

  // The theme with this form's styles: the theme outlives any one form's styles.
  TFrameTabControlTheme* UseTheme();
  bool ArrowsShown() const;
  TRect StripRect(bool withArrows);
  TRect PageArea();
  std::int32_t TabHeight();

  void Relayout();
  void ScrollingLayout();
  void StretchedLayout();
  void UpdateCornerKinds();
  void ScrollToTab(TThemedPage* page);
  void ArrowClick(std::uint8_t direction);
  void SelectPage(TThemedPage* page);
  // Direction 0 back, 1 forward.
  TThemedPage* NextPage(std::int32_t direction, TThemedPage* from);
  virtual bool IsPageSwitchKey(TKeyboardData* key, bool& forward);
  void AutoSize();
  void DropFaces();

  TFramePage* GetPage(std::int32_t index) override;
  std::int32_t PageCount() override;
  std::int32_t GetTabPosition() override { return TabPosition; }
  void SetTabPosition(std::int32_t position) override;
  std::int32_t GetAlignment() override { return Alignment; }
  void SetAlignment(std::int32_t alignment) override { Alignment = alignment; }
  TFramePage* ActivePage() override { return ActivePageRef; }
  void SetActivePage(TFramePage* page) override;
  std::int32_t GetLayoutMode() override { return LayoutMode; }
  void SetLayoutMode(std::int32_t mode) override;
  std::int32_t GetFixedTabWidth() override { return FixedTabWidth; }
  void SetFixedTabWidth(std::int32_t width) override;
  std::int32_t GetAutoSize() override { return AutoSizeFlags; }
  void SetAutoSize(std::int32_t flags) override;
  TFramePage* GetCommonPage() override { return CommonPage; }
  TFramePage* AddPage() override;

  void GetContentRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void Resized() override;
  void KeyUnhandled(TKeyboardData* key) override;

 protected:
  void Dispose() override;

 private:
  // The width a tab takes in the natural layout.
  std::int32_t NaturalTabWidth(TThemedTabButton* tab);
};

TFrameControl* ThemedTabControlCreator(TDrawFrame* frame);
// Installs TabControlCreator.
void qxThemedTabControlInitialization();

}  // namespace kyv
