/*
 * Turns a show's settings into input rules and answers key and mouse events with actions. The
 * constructor reads the settings once, filling the button actions and the key table through
 * AddKey; FindKey then searches that table, and MouseAction picks among the button actions.
 * Screen-saver mode comes first in both: keys get one shared closing binding, and mouse events
 * with a nonzero shift close the show.
 */
#include "player/app/qxKyvInputMapping.h"

#include "core/documents/qxIni.h"
#include "player/base/MouseMoveDetection.h"
#include "player/base/qxKyvActionCodes.h"

namespace kyv {

namespace {

constexpr std::uint8_t ModifierMask = 14;  // Shift, Alt and Ctrl; the Windows key is ignored

TKyvActionInfo ActionOf(TKyvActionCode code, std::int32_t number = 0) {
  return MakeAction(code, number);
}

}  // namespace

void MouseActionByName(const std::u16string& text, TKyvActionInfo& action) {
  // Cleared first, so that empty or unknown text leaves no action; the names are matched exactly,
  // including case.
  action = TKyvActionInfo{};
  if (text == u"Exit")
    action = ActionOf(TKyvActionCode::Close);
  else if (text == u"Next slide")
    action = ActionOf(TKyvActionCode::NextSlide);
  else if (text == u"Prev. slide")
    action = ActionOf(TKyvActionCode::PreviousSlide);
  else if (text == u"Help")
    action = ActionOf(TKyvActionCode::Help);
  else if (text == u"Pause")
    action = ActionOf(TKyvActionCode::PauseResume);
  else if (text == u"Go to first")
    action = ActionOf(TKyvActionCode::GoToSlide, 0);
}

// A null ini is accepted and gives the defaults: no button actions, no move detector, control
// permitted and key 112 bound.
TInputMappingClass::TInputMappingClass(const TIniFile* ini) {
  auto readString = [ini](std::u16string_view section, std::u16string_view key) {
    return ini ? ini->ReadString(section, key, u"") : std::u16string();
  };
  auto readBool = [ini](std::u16string_view section, std::u16string_view key, bool def) {
    return ini ? ini->ReadBool(section, key, def) : def;
  };
  MouseActionByName(readString(u"main", u"opt_leftmouse"), LeftAction);
  MouseActionByName(readString(u"main", u"opt_rightmouse"), RightAction);
  MouseActionByName(readString(u"main", u"opt_dblclick"), DoubleClickAction);

  ScreenSaver = readBool(u"main", u"opt_ssaver", false);
  if (ScreenSaver) {
    CatchAll = MakeRef<TKeyMap>();
    CatchAll->Kind = KeyKindDown;
    CatchAll->Action = ActionOf(TKyvActionCode::Close);
  }
  // Screen-saver mode brings the detector along even when opt_exitonmove is off.
  if (ScreenSaver || readBool(u"main", u"opt_exitonmove", false))
    MoveDetector = MakeRef<TMouseMoveDetector>();
  ControlPermitted = readBool(u"main", u"opt_synchpermitcontrol", true);

  // Bound outside the permission check, so Escape keeps its action when control is not permitted.
  AddKey(27, 1);
  if (ControlPermitted) {
    for (std::int32_t key : {32, 19}) AddKey(key, 5);
    AddKey('P', 5, 8);
    AddKey(179, 5);
    AddKey(178, 13);
    for (std::int32_t key : {37, 33, 166, 177, 38}) AddKey(key, 2);
    for (std::int32_t key : {39, 34, 167, 176, 40}) AddKey(key, 3);
    AddKey(36, 7, 0, 0);
    AddKey(35, 7, 0, ini ? ini->ReadInteger(u"Times", u"opt_slidescount", 0) : 0);
  }
  if (!readBool(u"Main", u"opt_lockf1", false)) AddKey(112, 4);
}

void TInputMappingClass::AddKey(std::int32_t key, std::int32_t code, std::uint8_t value,
                                std::int32_t number) {
  auto binding = MakeRef<TKeyMap>();
  binding->Mask = ModifierMask;
  binding->Value = value;
  binding->Kind = KeyKindDown;
  binding->Action.code = code;
  binding->Action.number = number;
  // The old head must move into Next before the slot is overwritten, or the earlier bindings of
  // the key would be lost. The key is not range-checked here and must lie within 0 to 255.
  binding->Next = std::move(Keys[key]);
  Keys[key] = std::move(binding);
}

TKeyMap* TInputMappingClass::FindKey(std::uint8_t shift, std::int32_t key,
                                     std::uint8_t kind) const {
  // Answered before the range check, so codes of 256 and more close a screen saver too.
  if (ScreenSaver) return CatchAll.Get();
  if (key < 0 || key >= static_cast<std::int32_t>(Keys.size())) return nullptr;
  // Modifiers must match exactly within the mask. For 'P' with value 8, a shift of 9 gives 9 & 14
  // = 8 and matches, while 10 stays 10 and does not.
  for (TKeyMap* binding = Keys[key].Get(); binding; binding = binding->Next.Get())
    if (binding->Kind == kind && binding->Value == (shift & binding->Mask)) return binding;
  return nullptr;
}

void TInputMappingClass::MouseAction(TKyvActionInfo& action, std::uint8_t shift, std::int32_t x,
                                     std::int32_t y, std::int32_t button, std::uint8_t kind) {
  action = TKyvActionInfo{};
  if (ScreenSaver && shift != 0) {
    action = ActionOf(TKyvActionCode::Close);
    return;
  }
  // Tested before the buttons, so an event that counts as a move closes the show instead of
  // running its button's action.
  if (MoveDetector && MoveDetector->Moved(x, y)) {
    action = ActionOf(TKyvActionCode::Close);
    return;
  }
  // Single clicks act on release; a press falls through and leaves code 0.
  if (kind == MouseKindRelease && button == MouseButtonLeft)
    action = LeftAction;
  else if (kind == MouseKindRelease && button == MouseButtonRight)
    action = RightAction;
  else if (kind == MouseKindDoubleClick && button == MouseButtonLeft)
    action = DoubleClickAction;
}

}  // namespace kyv
