// The cells of the options list: each wraps one control (a caption, an edit, a drop-down) and
// reads and writes its value as text, optionally through a list of value names. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controls/helpers/qxParamList.h"
#include "core/base/TRef.h"
#include "ui/frames/qxFrameControls.h"

namespace kyv {

class TFrameCaption;
class TOptionsLine;

class TOptionsProp : public TFrameControl {
 public:
  explicit TOptionsProp(TDrawFrame* frame);

  TOptionsLine* Line = nullptr;      // not counted: the line's child array holds the cell
  TFrameControl* Control = nullptr;  // a child control or nil
  TFrameCaption* Caption = nullptr;  // the control's caption or nil
  TParamInfoList Params;
  TRect Margins;
  std::vector<std::u16string> ValueNames;

  // Makes the control the cell's and listens to its signals (radio groups).
  void SetControl(TFrameControl* control);

  virtual void AccessValue(std::u16string& result, const std::u16string& newText, bool set);
  virtual std::u16string GetCellText();
  virtual void SetCellText(const std::u16string& text);
  virtual bool SelectByName(const std::u16string& name, bool flag);
  virtual bool SelectIndex(std::int32_t index, bool flag);
  virtual bool IsSelected() { return false; }
  virtual bool HasValue() { return false; }

  // A whole-number value that indexes the value names answers the name.
  std::u16string GetValue();
  // A value name (without regard to case) is written as its index.
  void SetValue(const std::u16string& text);

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void Resized() override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
  std::int32_t GetWidth() override;
  std::int32_t GetHeight(std::int32_t width) override;
};

// Reads (set false) or writes (set true) the control's value as text.
using TPropValueAccessor = void (*)(std::u16string& result, TFrameControl* control,
                                    const std::u16string& newText, bool set);

class TOptionsPropProxy : public TOptionsProp {
 public:
  using TOptionsProp::TOptionsProp;
  TPropValueAccessor Accessor = nullptr;

  void AccessValue(std::u16string& result, const std::u16string& newText, bool set) override;
  bool HasValue() override { return Accessor != nullptr; }
};

class TComboHelper;
class TFrameButton;

// A drop-down choice: a push button whose caption shows the chosen entry. Its text is the
// choices separated by '|'; its value is the index of the choice the caption shows.
class TComboProp : public TOptionsProp {
 public:
  using TOptionsProp::TOptionsProp;
  TFrameButton* Button = nullptr;  // the cell's control
  std::vector<std::u16string> Choices;
  TComboHelper* Helper = nullptr;  // held by the button's tags

  std::u16string GetCellText() override;
  void SetCellText(const std::u16string& text) override;
  void AccessValue(std::u16string& result, const std::u16string& newText, bool set) override;
  bool HasValue() override { return true; }
};

using TOptionsPropCreator = TOptionsProp* (*)(TDrawFrame* frame);

// A cell of 0 x 8 pixels.
TOptionsProp* NewSpacerCell(TDrawFrame* frame);
// A static label that lets the mouse through.
TOptionsProp* NewCaptionCell(TDrawFrame* frame);
// A one-line edit box; its value is the edit's text.
TOptionsProp* NewEditCell(TDrawFrame* frame);
// A drop-down choice with the arrow; without a push-button creator the cell has no control.
TOptionsProp* NewComboCell(TDrawFrame* frame);

}  // namespace kyv
