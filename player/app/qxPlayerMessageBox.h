// The player's message box until the drawn message box exists: the same call, shown through the
// window layer's plain message box (headless: a line on stderr). That box has one button only,
// so the answer is always the cancel index: no choice that starts something (a download page,
// a program) is ever taken on the user's behalf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyv {

class TFormServices;
class TImage;

// Icon kinds of message boxes.
enum : std::int32_t {
  mbiNone = 0,
  mbiError = 1,
  mbiWarning = 2,
  mbiQuestion = 3,
  mbiInformation = 4,
};

// An icon for a message box: the image (owned by whoever receives it) and its wanted size (0 or
// less: the image's own). Kind is the stock icon it stands for; the plain box shows only that.
struct TIconImageRec {
  TImage* Image = nullptr;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t Kind = mbiNone;
};

// The stock icon of a kind.
void MessageBoxIcon(TIconImageRec& icon, std::int32_t kind);

// Shows the text under the caption and answers the index of the button chosen; owner may be nil
// and buttons empty (one "Ok" then). Texts break at carriage returns.
std::int32_t FrameMessageBox(TFormServices* owner, const std::u16string& text,
                             const std::u16string& caption,
                             const std::vector<std::u16string>& buttons, const TIconImageRec& icon,
                             std::int32_t defaultIndex, std::int32_t cancelIndex);

// What the plain box is handed: the text with every carriage return (alone or before a line
// feed) made one line feed.
std::u16string PlainMessageText(const std::u16string& text);

}  // namespace kyv
