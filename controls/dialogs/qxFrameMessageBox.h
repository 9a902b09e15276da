// The player's own modal message window: an optional icon, the text wrapped into lines no wider
// than 420 pixels at 96 DPI, an optional check box, and a right-aligned row of buttons; the
// answer is the index of the button chosen. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "image/store/qxImage.h"
#include "ui/services/qxFormServices.h"

namespace kyv {

class TFrameButton;
class TFrameCaption;
class TFrameImage;
class TFramePanel;

struct TIconImageRec {
  TRef<TImage> Image;
  std::int32_t Width = 0;  // 0 or less: the image's own size
  std::int32_t Height = 0;
};

enum MessageBoxIconKind : std::int32_t {
  mbiNone = 0,
  mbiError = 1,
  mbiWarning = 2,
  mbiQuestion = 3,
  mbiInformation = 4,
};

constexpr std::int32_t MessageBoxMaxTextWidth = 420;
constexpr std::int32_t MessageBoxNoTextLimit = 2147483647;

class TFrameMessageBox : public TFormComponent {
 public:
  explicit TFrameMessageBox(TFrameControl* parent) : TFormComponent(parent) {}

  TFramePanel* TextPanel = nullptr;  // child controls; the frame tree owns them
  TFramePanel* ButtonPanel = nullptr;
  std::vector<TFrameButton*> Buttons;  // borrowed, in the order added
  TFrameImage* Icon = nullptr;
  std::vector<TFrameCaption*> TextLines;
  std::vector<TFrameControl*> ExtraControls;
  // Shown in place of the lines that do not fit the work area's height; nil until needed.
  TFrameCaption* CutMark = nullptr;
  std::int32_t Result = -1;

  void Build() override;
  TFrameButton* AddButton(const std::u16string& caption);
  // Cuts at each separator and wraps every piece; the number of lines now held.
  std::int32_t AddText(const std::u16string& text, const std::u16string& separator,
                       std::int32_t maxWidth);
  void AddTextLine(const std::u16string& text, std::int32_t maxWidth);
  void AddExtraControl(TFrameControl* control);
  TFrameButton* Button(std::int32_t index) const;
  void Layout();
  // Whether the last layout showed every line of the text, in a box no larger than the work
  // area (a text too long for the screen has lines left out).
  bool ShowsWholeText() const { return WholeTextShown; }

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;

 protected:
  void Dispose() override;

 private:
  // Holds the layout back while a text is added piece by piece.
  struct TLayoutBatch {
    explicit TLayoutBatch(TFrameMessageBox* box) : Box(box) { ++Box->LayoutBatch; }
    ~TLayoutBatch() { --Box->LayoutBatch; }
    TFrameMessageBox* Box;
  };
  std::int32_t LayoutBatch = 0;
  bool WholeTextShown = true;
  // The height the text may take so that the whole form fits the work area.
  std::int32_t TextHeightLimit(std::int32_t buttonsHeight, std::int32_t extrasHeight);
};

// The text keeps what comes before its last word (blanks included); the word runs from its
// first character to the end, trailing blanks included. Characters up to 32 are blanks.
std::u16string SplitLastWord(std::u16string& text);

// The form (system drawer, border style 3, named "MessageBox") with an empty box on its root.
TFrameMessageBox* CreateMessageBoxForm(TRef<TFormServices>& services);
// Wraps the text into the box at the message width of its style sheet; CR, LF and CR LF each end
// a line.
void AddMessageText(TFrameMessageBox* box, const std::u16string& text);
// Centres a box's or dialog's form over the owner when it is shown, else on the work area, and
// keeps it on the work area, with room for a window manager's frame around it.
void PlaceOverOwner(TFormServices* services, TFormServices* owner);
void SetImageFromIcon(TFrameImage* image, const TIconImageRec& icon);
// The installed provider's stock icon of the kind at its own size; no image for mbiNone or a
// kind the provider does not know.
void MessageBoxIcon(TIconImageRec& icon, std::int32_t kind);

// What a box asks, as a script sees it.
struct TMessageBoxRequest {
  const std::u16string& Text;
  const std::u16string& Caption;
  const std::vector<std::u16string>& Buttons;
  std::int32_t DefaultIndex;
  std::int32_t CancelIndex;
  bool* Checked;  // nil without a check box; a script may set it
};

// Answers boxes in place of a user (tests, unattended runs): the index to return, or
// MessageBoxRunModal to show the box and run it as usual.
using TMessageBoxScript = std::int32_t (*)(void* data, const TMessageBoxRequest& request);
constexpr std::int32_t MessageBoxRunModal = -2147483647 - 1;
// Installs the script (nil removes it); GUI thread only.
void SetMessageBoxScript(TMessageBoxScript script, void* data);

// The answer of a box that is escaped or closed: the single button (no captions give one),
// else the cancel index.
std::int32_t MessageBoxEscapeAnswer(std::size_t buttonCount, std::int32_t cancelIndex);
// The text as one plain block: every carriage return (alone or before a line feed) one line
// feed.
std::u16string PlainMessageText(const std::u16string& text);

// Without a script, a box on a headless window layer opens no form (nobody could answer it): its
// caption and text go to the window layer's message box (stderr there), the log names the
// buttons, and the answer is MessageBoxEscapeAnswer's.
std::int32_t FrameMessageBox(TFormServices* owner, const std::u16string& text,
                             const std::u16string& caption,
                             const std::vector<std::u16string>& buttons, const TIconImageRec& icon,
                             std::int32_t defaultIndex, std::int32_t cancelIndex);
// A nil check-box caption shows no check box; checked presets it and receives its final state.
std::int32_t FrameMessageBoxEx(TFormServices* owner, const std::u16string& text,
                               const std::u16string& caption, const std::u16string* checkCaption,
                               const std::vector<std::u16string>& buttons, bool* checked,
                               const TIconImageRec& icon, std::int32_t defaultIndex,
                               std::int32_t cancelIndex);

}  // namespace kyv
