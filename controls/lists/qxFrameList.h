// A vertical list of item rows for drawn forms: a focused item, single or multiple selection,
// keyboard navigation and hover tracking. The list box scrolls one and the popup menu is built
// from one. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "ui/frames/qxFrameControls.h"

namespace kyv {

class TFrameCaption;
class TFrameList;
class TListTheme;

// Selection modes of a focus change.
enum : std::int32_t { smPlain = 0, smRange = 1, smToggle = 2, smRangeKeep = 3 };

class TFrameListItem : public TFrameControl {
 public:
  explicit TFrameListItem(TDrawFrame* frame);

  TFrameList* List = nullptr;  // not counted: the list is the item's parent
  std::int32_t ItemIndex = -1;
  std::uint8_t Selected = 0;
  std::uint8_t Selectable = 1;
  TFrameCaption* Caption = nullptr;  // a child, made on first use
  // Wanted sizes, measured once until the item or a child changes.
  std::int32_t CachedSerial = -1;
  std::int32_t CachedWidth = -1;
  struct TCachedHeight {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
  };
  TCachedHeight CachedHeights[2];
  std::int32_t CachedHeightCount = 0;

  void DropSizeCache();

  TFrameCaption* GetCaption();

  // ---- virtual operations beyond the control's
  virtual TRect GetChildrenRect();
  virtual void SetSelectable(bool value);
  virtual void SetSelected(bool value);
  virtual bool IsSelectable();
  virtual void GetMargins(TRect& margins);

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void VisibleChanged() override;
  void SelectedChanged(bool selected) override;
  void Resized() override;
  void Signal(std::intptr_t data) override;
  void KeyDown(TKeyboardData* key) override;
  void GetFontParams(TFontParams& font) override;
  // The row's look (its fill and its caption's font) follows a change of its enabled, focused or
  // selected state, or of its list's focus.
  void LookChanged();
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  std::int32_t GetWidth() override;
  std::int32_t GetHeight(std::int32_t width) override;

 protected:
  void Dispose() override;

 private:
  void SelectByMouse(qxDrawFrameUtils::TMouseData* mouse);
  std::uint8_t PressOnSelection = 0;
};

// A divider row; never selectable.
class TDivItem : public TFrameListItem {
 public:
  explicit TDivItem(TDrawFrame* frame);
  std::int32_t DivHeight = -1;  // -1: the default look

  bool IsSelectable() override { return false; }
  void Paint(TDrawSurfaceEx* surface) override;
  std::int32_t GetWidth() override;
  std::int32_t GetHeight(std::int32_t width) override;
};

class TFrameList : public TFrameControl {
 public:
  explicit TFrameList(TDrawFrame* frame);

  TRef<TListTheme> Theme;
  std::uint8_t TabStopWanted = 1;
  TColorARGB Color = 0;
  std::vector<TFrameListItem*> Items;  // not counted: the items are children
  std::int32_t UpdateCount = 0;
  std::uint8_t SignalPending = 0;
  std::uint8_t LayoutPending = 0;
  std::int32_t TotalHeight = 0;
  std::int32_t LayoutSerial = 0;
  std::uint8_t MouseSelecting = 0;
  TFrameListItem* AnchorItem = nullptr;  // not counted
  std::int32_t SelectionMode = smPlain;
  std::uint8_t AlwaysShowFocus = 0;
  std::uint8_t NoItemPainting = 0;
  std::uint8_t HotTrack = 0;
  std::uint8_t WrapAround = 0;
  std::uint8_t MultiSelect = 0;
  std::uint8_t SelectionEnabled = 1;

  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate();
  void Clear();
  TFrameListItem* AddItem(const std::u16string& text);
  // Nil for an index below 0 or above the count.
  TFrameListItem* InsertItem(std::int32_t index, const std::u16string& text);
  TDivItem* InsertDivider(std::int32_t index, std::int32_t height);

  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
  TFrameListItem* Item(std::int32_t index) const;
  TFrameListItem* FocusedItem() const;
  void SetColor(TColorARGB color);
  // The nearest enabled item before or after (from the end or the start when nil).
  TFrameListItem* PrevItem(TFrameListItem* from, bool selectableOnly) const;
  TFrameListItem* NextItem(TFrameListItem* from, bool selectableOnly) const;
  // Puts the item at the index (inserting or moving it) and renumbers.
  void PutItem(TFrameListItem* item, std::int32_t index);
  void RemoveItem(TFrameListItem* item);
  void Layout();

  virtual void SelectAll();
  virtual void SelectNone();

  void Paint(TDrawSurfaceEx* surface) override;
  void Resized() override;
  void Signal(std::intptr_t data) override;
  void FocusChanged() override;
  void FocusChanging() override;
  void FocusChildChanged() override;
  bool GetTabStop() override;
  void SetTabStop(bool value) override;
  void KeyDown(TKeyboardData* key) override;
  std::int32_t GetWidth() override;
  std::int32_t GetHeight(std::int32_t width) override;

 protected:
  void Dispose() override;

 private:
  void Renumber(std::int32_t from);
  void ApplySelection();
  bool Disposing = false;
};

}  // namespace kyv
