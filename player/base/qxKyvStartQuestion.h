// The question put to the person before a show's command starts a program: the player's own
// drawn message box in a window of its own over the player's window, No the default. Only a
// deliberate answer counts: the buttons take no click and no key until the box has been on the
// screen, as drawn, for a second, so that a double-click that raised it, or a key already on its
// way, cannot answer it; and then only those made once the screen shows them ready. The keys a
// person steps through a show with never move the keyboard to Yes: only the Tab key and Shift+Tab
// go from button to button. GUI thread only.
#pragma once

#include <bitset>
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
  // The question was on the screen and ended with no answer: the program is being ended (an end
  // signal closed the box). Nobody's answer either.
  NotAnswered,
};

// How long the buttons of the question wait after the box appeared on the screen as drawn.
inline constexpr std::int32_t StartAnswerDelayMs = 1000;

// Asks over the window (nil: centred on the screen). Yes only for the Yes button; Escape, the
// No button and closing the box answer No. A box that could not be made, or that never came on
// the screen (the application ending), is NotAsked; a box closed by the program's end (an end
// signal, the application told to end) rather than by the person is NotAnswered. Without a display
// nobody can answer: the question goes to the window layer's message box (standard error there),
// and it is NotAsked.
TStartAnswer AskToStart(win::HWND window, const std::u16string& question);

// What a key event does to the question's buttons.
enum class TAnswerKeyEffect : std::uint8_t {
  Pass,      // the buttons take it as it is
  Withhold,  // it never reaches them
  // The Tab key (Shift+Tab): the keyboard goes to the next (previous) button.
  FocusNext,
  FocusPrevious,
};

// Which key events the question's buttons take. Until they take keys, every key that goes down
// is noted, and so is every key found down when they begin to: such a key, its repeats and its
// release never reach them (a key held since before counts for nothing), and the next press of
// it does. The arrows, Page Up, Page Down, Home and End never reach them either. Only the Tab
// key going down, alone or with Shift, moves between the buttons; the character of a Tab never
// does, since other keys make it too (Ctrl+I), and the modifiers read with it are those of the
// moment it is handled, not those it was typed with.
class TAnswerKeys {
 public:
  // The buttons take keys from now on; isDown tells which virtual keys are down now.
  void Unlock(const std::function<bool(std::uint8_t)>& isDown);
  // What the event (ksUp or ksDown of a virtual key, ksChar of a character, with the modifier
  // bits of the event) does. Other characters are not judged: a key press kept from the buttons
  // makes none.
  TAnswerKeyEffect Judge(std::uint8_t state, std::uint16_t key, std::uint8_t shift);

 private:
  std::bitset<256> Held;
  bool Unlocked = false;
};

// Answers the questions in place of a person (tests); an empty one puts the box back.
using TStartQuestion = std::function<TStartAnswer(win::HWND window, const std::u16string& text)>;
void SetStartQuestion(TStartQuestion question);

}  // namespace kyv
