// The combo box of the drawn controls: not a control of its own but a helper that turns a push
// button into a drop-down choice. It keeps the entries, shows them in a popup menu under (or
// above) the button on a click or Alt+Down, lets the wheel and the arrow keys step through them
// without opening, and writes the chosen entry into the button's caption; a small arrow on the
// button's right marks it. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "ui/frames/qxFrameControls.h"

namespace kyv {

class TFrameImage;
class TPopupForm;
class TPopupMenu;
class TStringList;

// Clicks within this many milliseconds of the drop-down closing do not open it again, so the
// click that closed it does not reopen it.
constexpr std::int64_t ComboReopenDelay = 200;

using TComboGetText = std::u16string (*)(TFrameControl* textControl);
using TComboSetText = void (*)(TFrameControl* textControl, const std::u16string& text, bool final);
using TComboSetPressed = void (*)(TFrameControl* control, bool pressed);

// One registered control.
class TComboData : public TRefObject {
 public:
  TFrameControl* Control = nullptr;      // not counted; unregistered when it goes
  TFrameControl* TextControl = nullptr;  // not counted
  TComboGetText GetText = nullptr;
  TComboSetText SetText = nullptr;
  std::int32_t FocusOnOpen = 0;
  TComboSetPressed SetPressed = nullptr;
  std::u16string TextAtOpening;

  std::u16string ReadText() const;
  void WriteText(const std::u16string& text, bool final) const;
};

class TPopupHelper : public TEventHandler {
 public:
  TComboData* OpenData = nullptr;  // the registration the drop-down is open for; nil when closed
  std::vector<TRef<TComboData>> Registrations;
  TRef<TPopupMenu> Menu;          // made on first use
  TFrameControl* Host = nullptr;  // the form's root; not counted
  std::uint8_t PreferAbove = 0;
  std::uint8_t PreferRight = 0;

  TFrameControl* OpenControl() const { return OpenData ? OpenData->Control : nullptr; }

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  virtual void TextChanged(TComboData* /*data*/) {}
  virtual void KeyWhileOpen(TKeyboardData* /*key*/) {}
  virtual void Step(TFrameControl* /*control*/, std::int32_t /*delta*/) {}
  virtual void KeyUnhandled(TFrameControl* control, TKeyboardData* key);
  virtual void Open(TComboData* data) = 0;
  // Nil when the control is registered already.
  virtual TComboData* Register(TFrameControl* control, TFrameControl* textControl,
                               TComboGetText getText, TComboSetText setText,
                               TComboSetPressed setPressed, std::int32_t focusOnOpen);

  TComboData* Find(TFrameControl* control) const;
  // The list of the open drop-down.
  bool IsOpenList(TFrameControl* control) const;

 protected:
  void Dispose() override;
  void Unregister(TComboData* data);
  // Listening to the open registration's text control (key downs and signals).
  void ListenToText(TComboData* data, bool on);
};

class TComboHelper : public TPopupHelper {
 public:
  TComboHelper();

  TRef<TStringList> Entries;  // case-insensitive; an entry "-" is a divider in the drop-down
  std::int64_t ClosedAt = -1000000;
  std::u16string CurrentText;
  TFrameImage* Arrow = nullptr;  // a child of the button; not counted
  std::uint8_t RebuildOnOpen = 1;

  void TextChanged(TComboData* data) override;
  void KeyWhileOpen(TKeyboardData* key) override;
  void Step(TFrameControl* control, std::int32_t delta) override;
  void KeyUnhandled(TFrameControl* control, TKeyboardData* key) override;
  void Open(TComboData* data) override;
  void MarkClosed();
  // The entry's text; empty outside the list.
  std::u16string ItemText(std::int32_t index) const;
  // From start, the first entry at least as long as the text that begins with it (case
  // folded); -1 when none.
  std::int32_t FindPrefix(const std::u16string& text, std::int32_t start) const;

 private:
  void MenuClosed(TPopupForm* popup);
  void ListenToList(bool on);
  void FocusEntry(std::int32_t index);
};

// Keeps a small image at the right of a control, vertically centred.
class TIconAnchorHelper : public TEventHandler {
 public:
  TFrameControl* Control = nullptr;  // not counted
  TFrameImage* Image = nullptr;      // a child of the control; not counted
  std::int32_t RightGap = 0;

  void Place();
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
};

// The combo helper the button (a push or a speed button) carries, or a new one registered for it
// (with the arrow image when withArrow) for the host (the button's root when nil). Nil for nil or
// for a control that is no such button.
TComboHelper* GetComboHelper(TFrameControl* host, TFrameControl* button, bool withArrow);

}  // namespace kyv
