// A vertically scrolling list of lines whose cells stand in columns given by numbered line
// formats; a vertical bar appears while the lines are taller than the list. The input box puts
// its prompt and its value on one. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controls/options/qxFrameOptionsProps.h"
#include "core/base/TRef.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/services/qxFormServices.h"

namespace kyv {

class TFrameOptionsList;
class TFrameScrollBar;

class TOptionsLineFormat : public TRefObject {
 public:
  std::vector<std::int32_t> Columns;
  std::uint8_t Minimum = 0;  // a column never lies right of a later one

  std::int32_t Count() const { return static_cast<std::int32_t>(Columns.size()); }
  void Clear() { Columns.clear(); }
  void AddColumn(std::int32_t x) { Columns.push_back(x); }
};

using TLineFocusRect = void (*)(void* owner, TOptionsLine* line, TRect& rect);

class TOptionsLine : public TFramePanel {
 public:
  explicit TOptionsLine(TDrawFrame* frame) : TFramePanel(frame) {}

  TFrameOptionsList* List = nullptr;  // not counted
  std::int32_t LineIndex = 0;
  std::vector<TOptionsProp*> Cells;  // borrowed: the frame tree owns them
  TLineFocusRect OnFocusRect = nullptr;
  void* OnFocusRectOwner = nullptr;
  std::int32_t FormatNumber = 0;

  std::int32_t CellCount() const { return static_cast<std::int32_t>(Cells.size()); }
  // text and value may be nil; nil for an index outside 0..count.
  TOptionsProp* AddCell(TOptionsPropCreator creator, const std::u16string* text = nullptr,
                        const std::u16string* value = nullptr);
  TOptionsProp* InsertCell(std::int32_t index, TOptionsPropCreator creator,
                           const std::u16string* text = nullptr,
                           const std::u16string* value = nullptr);
  std::int32_t ColumnX(std::int32_t i);
  void Layout();
  void FocusRect(TRect& rect);

  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
};

class TFrameOptionsList : public TFormComponent {
 public:
  explicit TFrameOptionsList(TFrameControl* parent) : TFormComponent(parent) {}

  std::vector<TOptionsLine*> Lines;  // borrowed: the frame tree owns them
  TFramePanel* Content = nullptr;    // a child control
  TFrameScrollBar* ScrollBar = nullptr;
  bool BarShown = false;
  std::vector<TRef<TOptionsLineFormat>> Formats;
  std::uint8_t FocusOnClick = 0;
  TRect Insets;
  TColorARGB LineColor = 0;

  std::int32_t LineCount() const { return static_cast<std::int32_t>(Lines.size()); }
  TOptionsLine* AddLine(std::int32_t format = 0);
  TOptionsLine* InsertLine(std::int32_t index, std::int32_t format = 0);
  TOptionsLine* LastLine();
  TOptionsLineFormat* Format(std::int32_t number);
  void SetInsets(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
  // Lays the lines out from line n on; the content height.
  std::int32_t Relayout(std::int32_t from = 0);
  // The content width: the list less its insets and a shown bar.
  std::int32_t ContentWidth();
  std::int32_t BarWidth() const;
  std::int32_t ScrollAmount() const;
  std::int32_t ScrollRange() const;
  void ScrollTo(std::int32_t amount);
  void UpdateScrollBar();
  void ScrollFocusIntoView();
  // Unchecks the radio buttons of every other cell.
  void RadioChecked(TOptionsProp* cell);

  void Build() override;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void Resized() override;
  void FocusChanged() override;

 protected:
  void Dispose() override;

 private:
  void Wheel(qxDrawFrameUtils::TMouseData* mouse);
};

}  // namespace kyv
