#include "player/app/qxMainFormActions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "controls/dialogs/qxFrameMessageBox.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/containers/qxStrings.h"
#include "core/documents/kvCommandLine.h"
#include "core/documents/qxIni.h"
#include "core/documents/qxLocal.h"
#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "core/os/qxFileUtils.h"
#include "core/os/winWndAPI.h"
#include "core/text/qxStringUtils.h"
#include "core/text/qxUTF8.h"
#include "player/base/qxKyvActionCodes.h"
#include "player/base/qxKyvShellCommands.h"
#include "player/viewer/qxFormUtils.h"
#include "player/viewer/qxKyvShowViewer.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/package/qxKyvUnpack.h"
#include "show/source/qxKyvSource2.h"
#include "ui/app/qxApplication.h"
#include "ui/frames/qxDrawFrameUtils.h"
#include "ui/frames/qxDrawFrames.h"
#include "ui/services/qxFormServices.h"

namespace kyv {

std::u16string PlayerWebSiteLink = u"https://kyvplayer.example/";

namespace {

constexpr std::uint8_t AltOnly = 4;
constexpr std::uint8_t CtrlOnly = 8;
constexpr std::int32_t MouseQuietMs = 1000;

std::u16string LocalizedText(const std::u16string& reference) {
  std::u16string text;
  LocalizeRef(text, reference);
  return text;
}

std::u16string Decimal(std::int64_t n) {
  return UTF8ToUTF16(std::to_string(n));
}

TKyvSource* SourceOf(TKyvShowLocator* show) {
  if (!show) return nullptr;
  try {
    return show->GetSource();
  } catch (...) {
    LogSwallowedException("show source", std::current_exception());
    return nullptr;
  }
}

bool IsBarrierReleaseKey(std::int32_t key) {
  switch (key) {
    case 19:   // Pause
    case 32:   // Space
    case 34:   // Page Down
    case 39:   // Right
    case 167:  // browser forward
    case 176:  // media next track
    case 179:  // media play/pause
      return true;
    default:
      return false;
  }
}

}  // namespace

std::u16string RunStackURI(const std::u16string& showName, std::int32_t slideFrom1) {
  if (showName.find(u'"') != std::u16string::npos) return {};
  return u"\"" + showName + u"\" -slide " + Decimal(slideFrom1);
}

// --- the form

void TActionsMainForm::Build() {
  TMainForm::Build();
  ActionSet = MainMenuActions();
  ActionSet->SetHandlers(TActionsSet::THandler::Bind<&TActionsMainForm::ExecuteMenuAction>(this),
                         TActionsSet::THandler{});
  if (!Viewer) return;
  Viewer->OnAction = TKyvShowViewer::TActionEvent::Bind<&TActionsMainForm::OnActionReport>(this);
  Viewer->OnKey = TKyvShowViewer::TKeyEvent::Bind<&TActionsMainForm::OnKey>(this);
  Viewer->OnMouse = TKyvShowViewer::TMouseEvent::Bind<&TActionsMainForm::OnMouse>(this);
  Viewer->OnWheel = TKyvShowViewer::TWheelEvent::Bind<&TActionsMainForm::OnWheel>(this);
}

void TActionsMainForm::Dispose() {
  if (FFullScreenCall) FFullScreenCall->Free();  // cancels it
  FFullScreenCall = nullptr;
  if (Viewer) {
    Viewer->OnKey = {};
    Viewer->OnMouse = {};
    Viewer->OnWheel = {};
  }
  if (ActionSet) ActionSet->SetHandlers({}, {});
  ActionSet.Reset();
  KeyMap.Reset();
  FKeyMapShow.Reset();
  TMainForm::Dispose();
}

TInputMappingClass* TActionsMainForm::CurrentKeyMap() {
  if (CurrentShow.Get() != FKeyMapShow.Get()) {
    FKeyMapShow = CurrentShow;
    KeyMap.Reset();
    if (TKyvSource* source = SourceOf(CurrentShow.Get()))
      KeyMap = MakeRef<TInputMappingClass>(source->Project);
  }
  return KeyMap.Get();
}

bool TActionsMainForm::AtBarrier() const {
  return Viewer && Viewer->Engine && Viewer->Engine->StoppedAtBarrier();
}

// The engine stays at a barrier until a position request: one at the time it stands at lets it
// go on from there, in the pause state it has.
void TActionsMainForm::ReleaseBarrier() {
  const double t = Viewer->Engine->GetTime();
  const double ms = std::clamp(std::ceil(t), 0.0, 2147483647.0);
  Viewer->SeekTo(static_cast<std::int32_t>(ms));
}

void TActionsMainForm::CloseByShow() {
  ClosedByShow = true;
  if (Services) Services->EndModal(1);
}

void TActionsMainForm::Run(const std::u16string& text) {
  auto* drawn = dynamic_cast<TDrawFormServices*>(Services);
  RunLink(drawn ? drawn->Form.Get() : nullptr, text, FileFolderPart(PlayerExeName, false));
}

bool TActionsMainForm::DoAction(std::int32_t code, const std::u16string& parameter) {
  TKyvActionInfo action;
  action.code = code;
  action.text = parameter;
  return DoActionInfo(action);
}

bool TActionsMainForm::DoActionInfo(const TKyvActionInfo& action) {
  if (!Viewer) return false;
  switch (static_cast<TKyvActionCode>(action.code)) {
    case TKyvActionCode::Close:
      CloseByShow();
      return true;
    case TKyvActionCode::PreviousSlide:
      Viewer->Seek(PrevSlideTime(Viewer->PositionMs), Viewer->Paused);
      return true;
    case TKyvActionCode::NextSlide:
      if (AtBarrier())
        ReleaseBarrier();
      else
        Viewer->Seek(NextSlideTime(Viewer->PositionMs, Viewer->Paused), Viewer->Paused);
      return true;
    case TKyvActionCode::PauseResume:
      if (AtBarrier()) {
        ReleaseBarrier();
      } else {
        // A play that a jump would resume counts as playing; the pause wins over it.
        const bool playing = !Viewer->Paused || ResumeAfterSeek;
        ResumeAfterSeek = false;
        Viewer->SetPause(playing);
      }
      return true;
    case TKyvActionCode::PrintSlide:
      Viewer->GrabPicture();
      return true;
    case TKyvActionCode::GoToSlide:
      GoToSlide(action);
      return true;
    case TKyvActionCode::OpenWebSite:
      Run(EnsureUrlPrefix({u"http://", u"https://"}, action.text));
      return true;
    case TKyvActionCode::WriteEmail:
      Run(EnsureUrlPrefix({u"mailto:"}, action.text));
      return true;
    case TKyvActionCode::RunProgram:
      Run(action.text);
      return true;
    case TKyvActionCode::RunAndExit:
      // The person is asked while the player still runs (an ending player shows no question);
      // the player ends after the answer, whatever it was.
      Run(action.text);
      if (Services) Services->EndModal(1);
      return true;
    case TKyvActionCode::OpenShow:
      return OpenAnotherShow(action.text, false);
    case TKyvActionCode::OpenShowAndReturn:
      return OpenAnotherShow(action.text, true);
    case TKyvActionCode::Stop:
      // A jump waiting to resume play must not start the stopped show again.
      ResumeAfterSeek = false;
      Viewer->SetPause(true);
      Viewer->SeekTo(0);
      return true;
    case TKyvActionCode::Exit:
      // The program still ends with 0, as after any close: only a start that opened no show
      // ends with 1. The run-time exit code is left alone, so that no later halt reports 1.
      CloseByShow();
      return true;
    case TKyvActionCode::SeekTime:
      Viewer->Seek(action.number, Viewer->Paused);
      return true;
    default:
      return false;
  }
}

void TActionsMainForm::GoToSlide(const TKyvActionInfo& action) {
  ResumeAfterSeek = !Viewer->Paused;
  Viewer->SetPause(true);
  const std::int32_t index =
      action.number == -1 ? SlideIndexByName(action.text) : action.number - 1;
  Viewer->SeekTo(SlideStartTime(index));
  // Play resumes on a later update pass, once the slides there are prepared.
  if (ResumeAfterSeek) TDrawFrame::RequestUpdate(this);
}

bool TActionsMainForm::OpenAnotherShow(const std::u16string& commandLine, bool returnHere) {
  std::u16string name;
  std::int32_t startPos = 0;
  bool startIsTime = false;
  {
    TRef<TStringList> tokens = MakeRef<TStringList>();
    TRef<TCommandsStorage> table = MakeRef<TCommandsStorage>(251);
    ParseCommandLine(commandLine, tokens.Get(), table.Get());
    DebugOutput(u"Info.URI " + ReadableText(FileNamePart(commandLine)));
    GetCommandArg(table.Get(), u"", 0, name);
    startPos = GetStartPosition(table.Get(), startIsTime);
  }
  name = SlashesToBackslashesOf(name);
  if (!RegularFileExists(name)) {
    const std::u16string beside = FileFolderPart(CurrentFile, true) + FileNamePart(name);
    if (RegularFileExists(beside)) name = beside;
  }
  TKyvSource* source = SourceOf(CurrentShow.Get());
  const std::u16string exeName =
      source ? TIniList::ReadString(source->Main, u"opt_exefn", u"") : std::u16string();
  if (!RegularFileExists(FindShowPackage(name)) && !exeName.empty()) {
    // Shows that name each other relative to their executable are found again after the whole
    // set moved.
    const std::u16string base = FileFolderPart(SlashesToBackslashesOf(exeName), false);
    const std::u16string rel = RelativePathTo(base, FileFolderPart(name, false));
    std::u16string candidate =
        JoinPath(ExpandRelativePath(CurrentFolder, rel, u'\\'), FileNamePart(name));
    if (RegularFileExists(FindShowPackage(candidate))) {
      name = candidate;
    } else {
      candidate = JoinPath(CurrentFolder, FileNamePart(name));
      if (RegularFileExists(FindShowPackage(candidate))) name = candidate;
    }
  }
  // An empty name is no show, also when no project was named.
  if (name != ProjectName || name.empty()) {
    std::u16string version;
    bool valid = false;
    try {
      valid = TestShowPackage(FindShowPackage(name), version);
    } catch (...) {
      // A missing or unreadable file is reported below like any other that is no show.
      LogSwallowedException("test show package", std::current_exception());
    }
    if (!valid) {
      ShowPlayerError(Services, std::u16string(RegularFileExists(name) ? NotAShowMessage
                                                                       : ShowNotFoundMessage) +
                                    u"\r" + name);
      return false;
    }
  }
  GetLog()->Write(u"Open show: " + ReadableText(name));
  TRef<TRunStackItem> item;
  if (returnHere) {
    std::u16string uri = RunStackURI(CurrentName, CurrentSlideIndex() + 1);
    if (uri.empty())
      GetLog()->Write(u"Not put on the run stack (its name holds a double quote): " +
                      ReadableText(CurrentName));
    else
      item = MakeRef<TRunStackItem>(std::move(uri));
  }
  const bool wasPaused = Viewer->Paused;
  if (OpenShowFile(name, name != ProjectName, startPos, startIsTime, false)) {
    if (item) RunStack.push_back(std::move(item));
    Viewer->SetPause(false);
    return true;
  }
  if (returnHere) {
    Viewer->SetPause(wasPaused);
  } else {
    ClosedByShow = true;
    if (Services) Services->EndModal(1);
  }
  return false;
}

void TActionsMainForm::OnActionReport(TRefObject*, const TKyvActionInfo& action) {
  // A report that comes while an action runs (under its message box, say) is dropped.
  if (!Viewer || InAction) return;
  InAction = true;
  try {
    DoActionInfo(action);
  } catch (...) {
    InAction = false;
    throw;
  }
  InAction = false;
}

// --- input

bool TActionsMainForm::HandleKey(std::uint8_t shift, std::int32_t key, std::uint8_t kind) {
  const bool down = kind == KeyKindDown;
  if (StartupMode) {
    if (key == 13 && down) return DoAction(static_cast<std::int32_t>(TKyvActionCode::Exit), {});
    return false;
  }
  if (Viewer && Viewer->Engine && Viewer->Engine->HasDialog()) {
    bool used = false;
    if (key == 27 && down) {
      Viewer->CloseOverlayDialog();
      used = true;
    }
    if (key != 112) return used;
  }
  bool used = false;
  TInputMappingClass* map = CurrentKeyMap();
  TKeyMap* binding = map ? map->FindKey(shift, key, kind) : nullptr;
  if (binding && binding->Action.code != 0) {
    if (Viewer && Viewer->Engine &&
        binding->Action.code == static_cast<std::int32_t>(TKyvActionCode::Help)) {
      Viewer->ShowHelp();
      return true;
    }
    used = DoActionInfo(binding->Action);
  } else if (key == 13 && down && shift == AltOnly) {
    ToggleFullScreen();
    used = true;
  }
  if (map && !map->ControlPermitted && down && AtBarrier() && IsBarrierReleaseKey(key)) {
    ReleaseBarrier();
    used = true;
  }
  return used;
}

void TActionsMainForm::OnKey(TRefObject*, std::uint8_t shift, std::uint16_t& key,
                             std::uint8_t kind) {
  // A key that acted is used up, so that it does not come back as an unhandled key.
  if (HandleKey(shift, key, kind)) key = 0;
}

void TActionsMainForm::KeyUnhandled(TKeyboardData* key) {
  TMainForm::KeyUnhandled(key);
  if (key->Handled) return;
  if (HandleKey(key->Shift, key->Key, key->State)) key->Key = 0;
  if (key->Key == 0) key->Handled = 1;
}

void TActionsMainForm::OnMouse(TRefObject*, std::uint8_t shift, std::int32_t x, std::int32_t y,
                               std::int32_t button, std::uint8_t kind) {
  if ((MouseMonitor && MouseMonitor->NoMouse) || !Viewer) return;
  if (GetMilliseconds() - CreatedAt < MouseQuietMs) return;
  UpdateCursor(this);
  TKyvActionInfo action;
  if (TInputMappingClass* map = CurrentKeyMap())
    map->MouseAction(action, shift, x, y, button, kind);
  bool used = false;
  const bool hidden = MouseMonitor && MouseMonitor->Hidden;
  if (hidden && action.code != static_cast<std::int32_t>(TKyvActionCode::Help)) {
    if (action.code != 0) DoActionInfo(action);
    return;
  }
  if (action.code != 0)
    used = Viewer->MouseActionToEngine(shift, x, y, button, kind, action);
  else
    used = Viewer->MouseToEngine(shift, x, y, button, kind);
  if (used || kind != MouseKindDoubleClick || action.code != 0) return;
  TKyvSource* source = SourceOf(CurrentShow.Get());
  if (!source) return;
  const std::int32_t hideCursor =
      TIniItem::ReadInteger(TIniList::FindItem(source->Main, u"opt_hidecursor"), 0);
  if (hideCursor != 1 && TIniList::ReadBool(source->Main, u"opt_fcp", false)) ToggleFullScreen();
}

void TActionsMainForm::OnWheel(TRefObject*, std::uint8_t shift, std::int32_t, std::int32_t,
                               std::int32_t steps) {
  if (!WheelAllowed || !Viewer) return;
  const bool paused = Viewer->Paused;
  const std::int32_t position = Viewer->PositionMs;
  if (shift == CtrlOnly) {
    Viewer->Seek(steps < 0 ? NextSlideTime(position, paused) : PrevSlideTime(position), paused);
    return;
  }
  // Turning back near the start goes to the start rather than nowhere.
  const std::int64_t target =
      static_cast<std::int64_t>(position) - static_cast<std::int64_t>(steps) * WheelStepMs;
  Viewer->SeekTo(static_cast<std::int32_t>(
      std::clamp<std::int64_t>(target, 0, std::numeric_limits<std::int32_t>::max())));
}

// A switch redraws the form and waits on the window system, far longer than the repeat of a
// held key: Alt+Enter held down queued presses faster than they were switched one by one, and
// the window settled seconds after the last one. Presses queued behind one another are taken
// together instead: an even number of them changes nothing, an odd number switches once.
void TActionsMainForm::ToggleFullScreen() {
  if (!Services) return;
  if (FFullScreenCall) {
    FFullScreenWanted = !FFullScreenWanted;
    return;
  }
  FFullScreenWanted = !Services->IsFullScreen();
  win::MSG next{};
  if (Application &&
      WndAPI().PeekMessage(next, nullptr, win::WM_SYSKEYDOWN, win::WM_SYSKEYDOWN, win::PM_NOREMOVE))
    FFullScreenCall = Application->QueueCall(
        TQueuedMethod::Bind<&TActionsMainForm::SwitchToWantedFullScreen>(this), this, 0, nullptr);
  if (!FFullScreenCall) Services->SetFullScreen(FFullScreenWanted);
}

void TActionsMainForm::SwitchToWantedFullScreen(TRefObject*, std::int32_t, TRefObject*) {
  FFullScreenCall = nullptr;  // the runner releases it
  if (Services && Services->IsFullScreen() != FFullScreenWanted)
    Services->SetFullScreen(FFullScreenWanted);
}

// --- main menu and about box

void TActionsMainForm::ExecuteMenuAction(TActionsSet*, TAction* action) {
  if (!action) return;
  if (action->Index == MainMenuAboutIndex)
    ShowAboutBox(Services);
  else if (action->Index == MainMenuQuitIndex && Services)
    Services->EndModal(1);
}

void ShowAboutBox(TFormServices* owner) {
  TIconImageRec icon;
  MessageBoxIcon(icon, mbiInformation);
  const std::u16string text = LocalizedText(u"MSG:About:KYV Player") + u"\r\r" +
                              u"Made by the KYV Player team, " + PlayerWebSiteLink;
  const std::int32_t chosen = FrameMessageBox(
      owner, text, ProductVersionText(),
      {LocalizedText(u"BTN:VISIT_SITE:Visit Site"), LocalizedText(u"BTN:OK:Ok")}, icon, 0, 1);
  if (chosen == 0) OpenLink(PlayerWebSiteLink);
}

TPlayerMainForm* CreateActionsMainForm(TFormServices* services) {
  if (!services || !services->Root) return nullptr;
  return TFormComponent::Create<TActionsMainForm>(services->Root, true, true, true);
}

void MainFormActionsInitialization() {
  MainFormCreator = &CreateActionsMainForm;
}

}  // namespace kyv
