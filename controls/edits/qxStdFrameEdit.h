// The single-line text editor of drawn forms: caret and selection, horizontal scrolling,
// keyboard and mouse editing, the clipboard, masked entry for passwords and an undo history that
// merges typing and backspacing. The framed edit box holds one. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "text/fonts/qxTextServices.h"
#include "ui/forms/qxTextInputClient.h"
#include "ui/frames/qxFrameControls.h"

namespace kyv {

class TFrameEditText;
class TImageTextElement;
class TMenuDesc;

// The edit's context-menu commands.
enum : std::int32_t {
  ecUndo = 1,
  ecRedo = 2,
  ecCut = 3,
  ecCopy = 4,
  ecPaste = 5,
  ecDelete = 6,
  ecSelectAll = 7,
};
// The tag under which a shown context menu's choice reaches the edit.
constexpr std::int32_t EditMenuChoiceEvent = 100;

// The shared context menu "EditContextMenu"; nil before the start-up made it.
TMenuDesc* EditContextMenu();
// Builds the shared context menu (idempotent).
void qxStdFrameEditInitialization();

class TTextStore : public TRefObject {
 public:
  explicit TTextStore(TDrawFrame* frame);

  TDrawFrame* Frame = nullptr;  // not counted: the control's frame
  TFontParams Font;
  std::u16string Text;
  TRef<TImageTextElement> Element;  // made on demand, dropped on every change
  std::int32_t Baseline = 0;
  std::int32_t LineHeight = 0;
  char16_t MaskChar = 0;

  // Replaces count characters at start (a negative count ends the range at start); the
  // position after the inserted text.
  std::int32_t Replace(std::int32_t start, std::int32_t count, const std::u16string& text);
  // The advance of the first k - 1 characters.
  std::int32_t CharX(std::int32_t k);
  std::int32_t TextWidth();
  void SetFont(const TFontParams& font);
  void SetMaskChar(char16_t c);
  TImageTextElement* GetElement();
  // count characters from the 0-based first as drawn: the text, or the mask character for each
  // character (one for a character of two units).
  std::u16string Shown(std::int32_t first, std::int32_t count) const;
  // Where the unit i of the text (or the boundary before it) stands in the shown text.
  std::int32_t ShownIndex(std::int32_t i);
  // Whether the line draws a character right to left, so that positions in the text are not
  // positions along the line.
  bool Reorders();
  // Where the caret at the boundary is drawn: where reading leaves the glyphs of the character
  // before it (their left edge in a right-to-left run), or for the boundary 0 where it enters
  // those of the first character.
  std::int32_t BoundaryX(std::int32_t position);
  // The boundary whose caret is drawn nearest to x (ties go left).
  std::int32_t BoundaryAt(std::int32_t x);
  // The characters whose places lie near the part of the text seen through a box of the width
  // scrolled by scroll.
  void VisibleRange(std::int32_t scroll, std::int32_t width, std::int32_t& first,
                    std::int32_t& count);
  // Where the characters from a to b - 1 are drawn when the count characters from first are
  // drawn from their origin: the stretches of the line, left to right and apart, that their
  // glyphs take. Right-to-left text puts them elsewhere than their positions in the text.
  std::vector<TCharSpan> SpansOf(std::int32_t first, std::int32_t count, std::int32_t a,
                                 std::int32_t b);

 private:
  // Made with the laid-out text: ShownIndex's answers when a mask joins the two units of a
  // character (empty when every unit is shown as itself), and whether the line reorders
  // (-1 not yet known).
  std::vector<std::int32_t> FShownAt;
  std::int8_t FReorders = -1;
};

class TEditTextUndo : public TRefObject {
 public:
  explicit TEditTextUndo(TFrameEditText* edit) : Edit(edit) {}
  TFrameEditText* Edit;  // not counted: the edit owns its history

  virtual bool BeforeReplace(const std::u16string& text) = 0;
  virtual void SelectionChanging(std::int32_t newCaret, std::int32_t newAnchor) = 0;
  virtual bool UndoRedo(bool redo) = 0;
  virtual bool CanUndoRedo(bool redo) = 0;
};

struct TUndoItem {
  std::int32_t Pos = 0;  // start of the replaced range; -start when the selection ran backwards
  std::int32_t Len = 0;  // length of the inserted text
  std::u16string Text;   // the removed text
};

class TStdUndo : public TEditTextUndo {
 public:
  // Installs itself as the edit's history, releasing an earlier one.
  explicit TStdUndo(TFrameEditText* edit);

  std::vector<TUndoItem> Items;
  std::int32_t Count = 0;
  std::int32_t RedoCount = 0;
  std::int32_t MergeState = 0;
  std::int32_t Busy = 0;

  bool BeforeReplace(const std::u16string& text) override;
  void SelectionChanging(std::int32_t newCaret, std::int32_t newAnchor) override;
  bool UndoRedo(bool redo) override;
  bool CanUndoRedo(bool redo) override;
};

// Word boundaries on 1-based character indices.
std::int32_t NextWordStart(const std::u16string& text, std::int32_t p);
std::int32_t PrevWordStart(const std::u16string& text, std::int32_t p);

// The bridge between the edit and the system's text input.
class TEditInputClient : public TTextInputClient {
 public:
  explicit TEditInputClient(TFrameEditText* edit) : Edit(edit) {}
  TFrameEditText* Edit;  // not counted: the edit owns its client; nil once it is gone

  // The anchor then the caret.
  void SetSelection(const TTextRange& range) override;
  bool ReplaceText(const std::u16string& text, std::int32_t start, std::int32_t count) override;
  void GetText(std::u16string& text, std::int32_t start, std::int32_t count) override;
  std::int32_t GetTextLength() override;
};

class TFrameEditText : public TFrameControl {
 public:
  explicit TFrameEditText(TDrawFrame* frame);

  TRef<TTextStore> Store;
  std::int32_t Anchor = 0;
  std::int32_t Caret = 0;
  TRef<TEditInputClient> InputClient;
  bool CaretShown = false;
  bool HadFocus = false;
  std::uint32_t BlinkStart = 0;
  std::int32_t Scroll = 0;
  std::int32_t CaretX = 0;
  TColorARGB Background = 0;
  TRef<TEditTextUndo> Undo;
  bool ReadOnly = false;
  bool FocusClick = false;
  char16_t MaskChar = 0;
  std::int32_t BlinkUsers = 0;
  // The first unit of a typed character made of two, until its second unit comes as the very
  // next character; any other key down or character, or the focus leaving, drops it.
  char16_t PendingHigh = 0;

  std::u16string GetText() const { return Store->Text; }
  void SetText(const std::u16string& text);
  void SetPasswordChar(char16_t c);
  void SelectAll();
  void SetReadOnly(bool flag) { ReadOnly = flag; }
  void ReplaceSelection(const std::u16string& text);
  void ReplaceRange(std::int32_t start, std::int32_t count, const std::u16string& text,
                    std::u16string& removed);
  bool SetSelection(std::int32_t newCaret, std::int32_t newAnchor);
  void Select(std::int32_t start, std::int32_t count);
  void SetSelectionNotify(std::int32_t newCaret, std::int32_t newAnchor);
  void MoveCaret(std::uint8_t shift, std::int32_t position);
  std::u16string GetSelectedText() const;
  // What copying the selection gives: nothing while the characters are masked.
  std::u16string ClipboardText() const;
  std::int32_t CharAtPoint(std::int32_t x);
  bool DoUndoRedo(bool redo);
  // A copy of the shared context menu with its items enabled for the current state; nil
  // without the shared menu.
  TRef<TMenuDesc> MakeContextMenu();
  void RunMenuCommand(std::int32_t command);

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;

  void GetContentRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void ConstrainSize(std::int32_t& width, std::int32_t& height) override;
  void Resized() override;
  void FocusChanged() override;
  void Change() override;
  void KeyDown(TKeyboardData* key) override;
  void BackgroundChanged(bool& descend) override;
  std::int32_t GetWidth() override;
  std::int32_t GetHeight(std::int32_t width) override;

 protected:
  void Dispose() override;

 private:
  void UpdateCaret();
  void DeleteSelection(bool toClipboard);
  // Replaces the selection with the clipboard's text; without text (none, or too long for the
  // clipboard to take) the selection stays as it is.
  void PasteClipboardText();
  void TellInputClient();
  void RegisterInputClient(bool focused);
};

}  // namespace kyv
