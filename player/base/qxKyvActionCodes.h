// The codes of the action record: what keys, mouse buttons, the navigation panel, the engine's
// action reports and the close handler ask the player to do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "show/objects/qxKyvActions.h"

namespace kyv {

// The values are stored in the record's code field and travel in engine reports; keep them.
enum class TKyvActionCode : std::int32_t {
  None = 0,
  Close = 1,
  PreviousSlide = 2,
  NextSlide = 3,
  Help = 4,
  PauseResume = 5,
  PrintSlide = 6,
  GoToSlide = 7,    // number: slide counted from 1, -1 to look it up by the text
  OpenWebSite = 8,  // text: the address
  WriteEmail = 9,   // text: the address
  RunProgram = 10,  // text: command line or file
  RunAndExit = 11,  // text: command line or file
  OpenShow = 12,    // text: the show file
  Stop = 13,
  OpenShowAndReturn = 14,  // text: the show file
  Unused15 = 15,
  Exit = 16,
  Unused17 = 17,
  Unused18 = 18,
  SeekTime = 19,             // number: the time in ms
  OverNavigationPanel = 20,  // made by the navigation panel; carries out nothing
};

// The record's code when it is one of the table, else None: a record with an unknown code is
// treated as no action.
TKyvActionCode ActionCodeOf(const TKyvActionInfo& info);
// Whether carrying out the code does anything (false for None, 15, 17, 18 and 20).
bool ActionHasEffect(TKyvActionCode code);
// The English name of the code for the log ("go to slide"); "unknown" outside the table.
std::u16string_view ActionCodeName(std::int32_t code);
// A record of the code with its number and text.
TKyvActionInfo MakeAction(TKyvActionCode code, std::int32_t number = 0, std::u16string text = {});

}  // namespace kyv
