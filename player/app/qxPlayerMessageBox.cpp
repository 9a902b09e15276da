/*
 * Shows a message in the window layer's plain box, logs it and returns the caller's cancel index
 * whatever the box itself returned. The Kind set by MessageBoxIcon is turned into a box flag by
 * IconType, and PlainMessageText prepares the line breaks for both the box and the log.
 */
#include "player/app/qxPlayerMessageBox.h"

#include <string>

#include "core/logs/kvLog.h"
#include "core/os/winWndAPI.h"
#include "core/text/qxUTF8.h"
#include "platform/window/WinUser.h"

namespace kyv {

namespace {

constexpr std::uint32_t MB_ICONQUESTION = 0x20;

std::uint32_t IconType(std::int32_t kind) {
  switch (kind) {
    case mbiError:
      return win::MB_ICONERROR;
    case mbiWarning:
      return win::MB_ICONWARNING;
    case mbiQuestion:
      return MB_ICONQUESTION;
    case mbiInformation:
      return win::MB_ICONINFORMATION;
    // mbiNone and unknown kinds end here and give a box without an icon.
    default:
      return win::MB_OK;
  }
}

}  // namespace

void MessageBoxIcon(TIconImageRec& icon, std::int32_t kind) {
  icon = TIconImageRec{};
  icon.Kind = kind;
}

std::u16string PlainMessageText(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back(u'\n');
    // Skips the line feed of a pair, so "\r\n" becomes one break while "\r\r" stays two.
    if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
  }
  return out;
}

std::int32_t FrameMessageBox(TFormServices*, const std::u16string& text,
                             const std::u16string& caption,
                             const std::vector<std::u16string>& buttons, const TIconImageRec& icon,
                             std::int32_t, std::int32_t cancelIndex) {
  // The plain box cannot offer the buttons, so they are named in the log with the answer.
  std::u16string offered;
  for (const std::u16string& b : buttons) offered += (offered.empty() ? u"" : u", ") + b;
  if (buttons.empty()) offered = u"Ok";
  WndAPI().MessageBox(nullptr, PlainMessageText(text), caption, IconType(icon.Kind));
  GetLog()->Write(u"Message box \"" + caption + u"\" (" + offered + u"): " +
                  PlainMessageText(text) + u" - answered " +
                  UTF8ToUTF16(std::to_string(cancelIndex)));
  // ShowAboutBox passes 1 and opens the web site only on 0, so the link stays closed here.
  return cancelIndex;
}

}  // namespace kyv
