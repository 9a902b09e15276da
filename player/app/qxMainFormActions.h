// The player's main form with its actions and input: every action of the viewer, the keys, the
// mouse, the wheel and the close handler arrives at one dispatcher; keys and buttons become
// actions through the current show's input mapping, rebuilt whenever another show is accepted.
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "player/app/MainUnit.h"
#include "player/app/qxActions.h"
#include "player/app/qxKyvInputMapping.h"
#include "show/loading/qxKyvLoader2.h"

namespace kyv {

class TCallHandle;
class TKeyboardData;

// The page the about box's "Visit Site" button opens.
extern std::u16string PlayerWebSiteLink;
// Texts of a show to open that cannot be: present but no valid package, or missing.
inline constexpr std::u16string_view NotAShowMessage = u"Not a KYV Studio show or file corrupted:";
inline constexpr std::u16string_view ShowNotFoundMessage = u"KYV Studio show file not found:";

// The run-stack entry that returns to the show at the slide (counted from 1). Empty when the
// name holds a double quote: the entry is read back as a command line, so such a name would
// bring its own switches along.
std::u16string RunStackURI(const std::u16string& showName, std::int32_t slideFrom1);

class TActionsMainForm : public TMainForm {
 public:
  explicit TActionsMainForm(TFrameControl* parent) : TMainForm(parent) {}

  TRef<TInputMappingClass> KeyMap;
  TRef<TActionsSet> ActionSet;

  // The dispatcher; false when the action did nothing (or there is no viewer).
  bool DoActionInfo(const TKyvActionInfo& action);
  // The close handler's and other callers' entry: an action without a number.
  bool DoAction(std::int32_t code, const std::u16string& parameter) override;

  // The viewer's callbacks.
  void OnActionReport(TRefObject* sender, const TKyvActionInfo& action);
  void OnKey(TRefObject* sender, std::uint8_t shift, std::uint16_t& key, std::uint8_t kind);
  void OnMouse(TRefObject* sender, std::uint8_t shift, std::int32_t x, std::int32_t y,
               std::int32_t button, std::uint8_t kind);
  void OnWheel(TRefObject* sender, std::uint8_t shift, std::int32_t x, std::int32_t y,
               std::int32_t steps);
  // A key: true when it did something.
  bool HandleKey(std::uint8_t shift, std::int32_t key, std::uint8_t kind);
  void KeyUnhandled(TKeyboardData* key) override;

  void ExecuteMenuAction(TActionsSet* set, TAction* action);
  // Switches between full screen and window. A switch asked for while keys that went down with
  // Alt wait behind it is made once those keys are handled, to the state that all the switches
  // asked for by then lead to.
  void ToggleFullScreen();
  // Opens the show a command line names (codes 12 and 14).
  bool OpenAnotherShow(const std::u16string& commandLine, bool returnHere);
  // The mapping of the current show (made when the show changed since the last call); nil
  // without a show.
  TInputMappingClass* CurrentKeyMap();

  void Build() override;

 protected:
  void Dispose() override;

 private:
  bool AtBarrier() const;
  void ReleaseBarrier();
  void GoToSlide(const TKyvActionInfo& action);
  void Run(const std::u16string& text);
  void CloseByShow();
  void SwitchToWantedFullScreen(TRefObject* sender, std::int32_t value, TRefObject* data);
  TRef<TKyvShowLocator> FKeyMapShow;  // the show the key map was made for
  // The queued switch to FFullScreenWanted, while it waits (the caller's reference).
  TCallHandle* FFullScreenCall = nullptr;
  bool FFullScreenWanted = false;
};

// The about box: the product and version, "Visit Site" opening the player's web site.
void ShowAboutBox(TFormServices* owner);

// Makes the main form with its actions on the services.
TPlayerMainForm* CreateActionsMainForm(TFormServices* services);
// Unit start-up: installs CreateActionsMainForm as the run procedure's main form (after the
// main form unit's own start-up).
void MainFormActionsInitialization();

}  // namespace kyv
