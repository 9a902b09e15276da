// The question put to the person before a show's command starts a program: the player's own
// drawn message box in a window of its own over the player's window, No the default. Only a
// deliberate answer counts: the buttons take no click and no key until the box has been on the
// screen for a second, so that a double-click that raised it, or a key already on its way,
// cannot answer it. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/window/WinUser.h"

namespace kyv {

enum class TStartAnswer : std::uint8_t {
  Yes,
  No,
  // The question does not fit the screen whole: it was not asked.
  TooLong,
  // Nobody saw the question (no display, the application ending, no box could be made): it is
  // nobody's answer.
  NotAsked,
};

// How long the buttons of the question wait after the box appeared.
inline constexpr std::int32_t StartAnswerDelayMs = 1000;

// Asks over the window (nil: centred on the screen). Yes only for the Yes button; Escape, the
// No button and closing the box answer No. A box that could not be made, or that never came on
// the screen (the application ending), is NotAsked. Without a display nobody can answer: the
// question goes to the window layer's message box (standard error there), and it is NotAsked.
TStartAnswer AskToStart(win::HWND window, const std::u16string& question);

// Answers the questions in place of a person (tests); an empty one puts the box back.
using TStartQuestion = std::function<TStartAnswer(win::HWND window, const std::u16string& text)>;
void SetStartQuestion(TStartQuestion question);

}  // namespace kyv
