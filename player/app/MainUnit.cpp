#include "player/app/MainUnit.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <utility>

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
#include "core/os/kvScreen.h"
#include "core/os/qxFileUtils.h"
#include "core/os/qxScreenSaverUtils.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxStringUtils.h"
#include "core/text/qxUTF8.h"
#include "core/text/qxUTF8Error.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/qxImage.h"
#include "platform/window/WinUser.h"
#include "player/app/qxKyvDialogUtils.h"
#include "player/base/qxKyvActionCodes.h"
#include "player/base/qxKyvShellCommands.h"
#include "player/viewer/qxFormUtils.h"
#include "player/viewer/qxKyvShowViewer.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/package/qxVirtFileResSys.h"
#include "show/source/qxKyvSource2.h"
#include "ui/app/qxApplication.h"
#include "ui/dialogs/qxFrameDialogs.h"
#include "ui/frames/qxDrawFrames.h"

namespace kyv {

std::u16string PlayerDownloadLink = u"https://kyvplayer.example/download";
TRef<TKyvShowLocator> CurrentShow;
bool CoverMode = false;

namespace {

constexpr std::int32_t FarAway = std::numeric_limits<std::int32_t>::max();
// The engine's hit text while the pointer is over the navigation bar.
constexpr const char* NavPanelHit = "NavPanel";

// Show times far past the 32-bit range (a slide of a late pass) hold at its ends.
std::int32_t RoundMs(double ms) {
  constexpr double low = std::numeric_limits<std::int32_t>::min();
  constexpr double high = std::numeric_limits<std::int32_t>::max();
  if (!(ms > low)) return std::numeric_limits<std::int32_t>::min();
  if (!(ms < high)) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::lround(ms));
}

// One millisecond into the slide, unless the time already holds at the end of the range.
std::int32_t OneMsLater(std::int32_t t) {
  return t < std::numeric_limits<std::int32_t>::max() ? t + 1 : t;
}

// A file name in a message, quoted, as a person reads it (its Linux form, controls escaped).
std::u16string Quoted(const std::u16string& name) {
  return u"\"" + ReadableFileName(name) + u"\"";
}

// The name as given, the name opened when that differs, and "not found" for a file that is not
// there.
std::u16string NamesTried(const std::u16string& given, const std::u16string& opened) {
  std::u16string text = Quoted(given);
  if (opened != given) text += u" or " + Quoted(opened);
  if (!RegularFileExists(opened)) text += std::u16string(NotFoundMessage);
  return text;
}

std::u16string ReasonOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return std::u16string(NotEnoughMemoryMessage);
  } catch (const std::exception& e) {
    return UTF8ToUTF16(e.what());
  } catch (...) {
    return {};
  }
}

std::u16string Localized(const std::u16string& reference) {
  std::u16string text;
  LocalizeRef(text, reference);
  return text;
}

TKyvSource* CurrentSource() {
  if (!CurrentShow) return nullptr;
  try {
    return CurrentShow->GetSource();
  } catch (...) {
    LogSwallowedException("show source", std::current_exception());
    return nullptr;
  }
}

// An extension compared without its dot, under case folding.
bool SameExtension(const std::u16string& name, std::u16string_view ext) {
  const std::u16string own = FileExtPart(name);
  return own.size() > 1 && SameTextFolded(own.substr(1), std::u16string(ext));
}

}  // namespace

// --- command line

bool IsTokenPresent(const std::u16string& token) {
  if (!CommandTokens) return false;
  for (std::int32_t i = 0; i < CommandTokens->GetCount(); ++i)
    if (CommandTokens->GetString(i) == token) return true;
  return false;
}

bool GetCommandArg(TCommandsStorage* table, const std::u16string& name, std::int32_t index,
                   std::u16string& value) {
  value.clear();
  if (!table) return false;
  TCommand* command = table->FindCommand(LowerCaseText(name));
  TCommandItem* item = command ? command->GetArg(index) : nullptr;
  if (!item) return false;
  value = item->Value;
  return true;
}

std::int32_t GetStartPosition(TCommandsStorage* table, bool& isTime) {
  isTime = false;
  std::u16string text;
  if (!GetCommandArg(table, u"slide", 0, text)) {
    if (!GetCommandArg(table, u"time", 0, text)) return 0;
    isTime = true;
  }
  if (text.size() >= 256) return 0;
  const std::int32_t n = StrToIntOr(text, 0);
  return n >= 1 ? n - 1 : 0;
}

bool HasShowExtension(const std::u16string& name, const std::u16string_view* table,
                      std::int32_t highIndex) {
  for (std::int32_t i = 0; i <= highIndex; ++i)
    if (SameExtension(name, table[i])) return true;
  return false;
}

std::u16string FindShowPackage(const std::u16string& name) {
  if (!RememberedProjectName.empty() && SamePath(name, RememberedExeName)) return name;
  for (std::u16string_view ext : {u"kyvav", u"kyshow", u"exe"}) {
    const std::u16string candidate =
        SameExtension(name, ext) ? name : ReplaceFileExt(name, u"." + std::u16string(ext));
    if (RegularFileExists(candidate)) return candidate;
  }
  std::u16string bundle = SameExtension(name, u"app") ? name : ReplaceFileExt(name, u".app");
  if (FolderExists(bundle)) {
    bundle += u"\\Contents\\Resources\\slideshow.dat";
    if (RegularFileExists(bundle)) return bundle;
  }
  return name;
}

std::u16string FindProjectFile(const std::u16string& name) {
  std::u16string project = name;
  if (FolderExists(project)) {
    if (project.back() != u'\\') project += u'\\';
    project += u"Project.kyv";
  }
  if (RegularFileExists(project) || !RegularFileExists(project + u".kyvlnk")) return project;
  // The link's items are relative to the folder that holds it, as in a store folder.
  try {
    TRef<TFileLinker> linker = TFileLinker::Create(FileFolderPart(project, true), project, true);
    const std::u16string target = linker->GetTarget();
    if (RegularFileExists(target)) return target;
    GetLog()->Write(u"Project link leads nowhere: " + ReadableText(project));
  } catch (const Exception& e) {
    GetLog()->Write(u"Project link not followed: " + ReadableText(project) + u": " +
                    ReadableText(UTF8ToUTF16(e.what())));
  }
  return project;
}

std::u16string BuildShowFilter() {
  std::u16string list;
  for (std::size_t i = ShowExtensions.size(); i-- > 0;)
    list += (list.empty() ? u"*." : u";*.") + std::u16string(ShowExtensions[i]);
  return u"Kyv Slideshow|" + list + u"|All Files|*.*";
}

std::u16string SlashesToBackslashesOf(const std::u16string& text) {
  std::u16string out = text;
  SlashesToBackslashes(out);
  return out;
}

std::u16string CommandLinePath(const std::u16string& name) {
  const std::u16string current = GetCurrentFolder(false);
  std::u16string path = SlashesToBackslashesOf(name);
  // A name given in the Linux form ("/tmp//x.kyv") may repeat its separators, which there
  // mean one; kept, a leading pair would read as a network share and an inner one as an
  // empty folder name.
  if (!name.empty() && name[0] == u'/') {
    std::u16string single;
    for (char16_t c : path)
      if (c != u'\\' || single.empty() || single.back() != u'\\') single += c;
    path = single;
  }
  // "\x" is rooted on the current drive; relative names mean the working directory (the
  // player's own file name is a full path already).
  if (path.size() >= 1 && path[0] == u'\\' && (path.size() == 1 || path[1] != u'\\'))
    return PathRoot(current) + path;
  return ExpandRelativePath(current, path, u'\\');
}

// --- the form

void TMainForm::Build() {
  TFormServices* services = Services;
  if (services) {
    // Closing hides the form; the close handler ends the program.
    services->IsMainForm = 0;
    services->OnCloseQuery = TMethod<bool(TFormServices*)>::Bind<&TMainForm::CloseQuery>(this);
    services->SetMinSize(TPoint{ScaleX(320), ScaleY(180)});
  }
  Viewer = TKyvShowViewer::Create(services ? services->Root : this);
  Viewer->SetBarriersEnabled(true);
  Viewer->OnPosition = TKyvShowViewer::TPositionEvent::Bind<&TMainForm::OnPosition>(this);
  Viewer->OnAction = TKyvShowViewer::TActionEvent::Bind<&TMainForm::OnAction>(this);
  Viewer->OnImage = TKyvShowViewer::TImageEvent::Bind<&TMainForm::OnImage>(this);
  auto* drawn = dynamic_cast<TDrawFormServices*>(services);
  if (drawn && drawn->Form) {
    // The monitor frees itself with the form; the form keeps a reference of its own.
    MouseMonitor = TRef<TMouseMonitor>(new TMouseMonitor(drawn->Form.Get(), true));
    MouseMonitor->SetOnEnter(TMouseMonitor::TNotify::Bind<&TMainForm::OnMouseEnterLeave>(this));
    MouseMonitor->SetOnLeave(TMouseMonitor::TNotify::Bind<&TMainForm::OnMouseEnterLeave>(this));
    MouseMonitor->OnHiddenChanged = TMouseMonitor::TNotify::Bind<&TMainForm::OnCursorHidden>(this);
    MouseMonitor->OnUpdate = TMouseMonitor::TNotify::Bind<&TMainForm::UpdateCursor>(this);
    MouseMonitor->OnActivate = TMouseMonitor::TActivate::Bind<&TMainForm::OnActivate>(this);
    MouseMonitor->NoMouse = IsTokenPresent(u"-nomouse");
  }
  CreatedAt = GetMilliseconds();
  BeginTimerPeriod(1);
}

void TMainForm::Dispose() {
  if (MouseMonitor) {
    MouseMonitor->OnEnter = {};
    MouseMonitor->OnLeave = {};
    MouseMonitor->OnHiddenChanged = {};
    MouseMonitor->OnUpdate = {};
    MouseMonitor->OnActivate = {};
  }
  MouseMonitor.Reset();
  RunStack.clear();
  if (Services &&
      Services->OnCloseQuery == TMethod<bool(TFormServices*)>::Bind<&TMainForm::CloseQuery>(this))
    Services->OnCloseQuery = {};
  if (MainForm == this) MainForm = nullptr;
  TPlayerMainForm::Dispose();
}

bool TMainForm::Start(const std::u16string& given) {
  StartupMode = IsTokenPresent(u"-startup");
  CoverMode = Commands && Commands->FindCommand(u"cover");
  std::u16string name = given;
  if (!given.empty()) {
    ProjectMode = false;
  } else {
    std::u16string arg;
    if (GetCommandArg(Commands, u"filename", 0, arg)) {
      name = arg;
      ProjectMode = true;
    } else if (GetCommandArg(Commands, u"exename", 0, arg)) {
      name = arg;
    } else {
      name = PlayerExeName;
      // Only the first token that is no switch may name the show.
      for (std::int32_t i = 1; CommandTokens && i < CommandTokens->GetCount(); ++i) {
        const std::u16string token = CommandTokens->GetString(i);
        if (!token.empty() && token[0] == u'-') continue;
        if (HasShowExtension(token, ShowExtensions.data(), 2))
          name = token;
        else
          IgnoredName = token;
        break;
      }
    }
    name = CommandLinePath(name);
    if (ProjectMode) name = FindProjectFile(name);
  }
  ProjectName = ProjectMode ? name : std::u16string();
  bool startIsTime = false;
  const std::int32_t startPos = GetStartPosition(Commands, startIsTime);
  const bool ok = OpenShowFile(name, !ProjectMode, startPos, startIsTime, false);
  IgnoredName.clear();
  if (ok) {
    if (CurrentShow) CurrentProjectPath = CurrentShow->ProjectName;
    Viewer->SetPause(false);
  }
  return ok;
}

bool TMainForm::OpenShowFile(const std::u16string& name, bool isPackage, std::int32_t startPos,
                             bool startIsTime, bool noDialog) {
  const std::u16string given = name;
  const bool wasPlaying = Viewer && !Viewer->Paused;
  if (wasPlaying) Viewer->SetPause(true);
  TRef<TKyvShowLocator> show;
  if (isPackage) {
    const std::u16string resolved = FindShowPackage(given);
    std::u16string errorText;
    try {
      show = OpenShow(resolved, errorText);
    } catch (const std::bad_alloc&) {
      LogSwallowedException("open show", std::current_exception());
      show.Reset();
      errorText = std::u16string(NotEnoughMemoryMessage);
    } catch (...) {
      LogSwallowedException("open show", std::current_exception());
      show.Reset();
    }
    if (!show) {
      // A chosen file is reported on its own.
      const std::u16string ignored = std::exchange(IgnoredName, std::u16string());
      bool cancelled = false;
      if (!noDialog && ChooseShowFile(cancelled)) return true;
      if (cancelled) return false;
      std::u16string text;
      if (!ignored.empty()) {
        // The player's own file was tried only because the name given is no show file: that
        // name is what went wrong, not the player.
        text = Quoted(ignored) + std::u16string(NotAShowFileMessage);
      } else {
        // A file that cannot be opened at all reports no more than its name.
        if (errorText.empty() || !RegularFileExists(resolved)) errorText = CantLoadShowMessage;
        text = errorText + u"\r" + NamesTried(given, resolved);
      }
      ShowPlayerError(Services, text);
      return false;
    }
    if (show->MinorVersion < 33 || show->MinorVersion > 34) {
      TIconImageRec icon;
      MessageBoxIcon(icon, mbiWarning);
      const std::u16string close = Localized(u"BTN:CLOSE:Close");
      std::int32_t chosen;
      if (show->MinorVersion < 33) {
        chosen = FrameMessageBox(
            Services, Localized(u"MSG:INVALID_FILE_VERSION:KYV Show File version is out of date."),
            std::u16string(VersionBoxCaption), {close}, icon, 0, 1);
      } else {
        const std::u16string download = Localized(u"BTN:DOWNLOAD_PLAYER:Download KyvPlayer");
        chosen = FrameMessageBox(
            Services,
            Localized(u"MSG:INVALID_PLAYER_VERSION:KYV Player version is out of date. Please "
                      u"download the new version."),
            std::u16string(VersionBoxCaption), {download, close}, icon, 0, 1);
        if (chosen == 0) OpenLink(PlayerDownloadLink);
      }
      GetLog()->Write(u"Show refused: minor version " +
                      UTF8ToUTF16(std::to_string(show->MinorVersion)));
      return false;
    }
    FindFFmpegLibraries(show.Get());
  } else {
    FindFFmpegLibraries(nullptr);
    // A project whose time table cannot be read fails like one that cannot be found, with the
    // reason (text that is not UTF-8 says so).
    std::u16string reason;
    try {
      show = OpenShowProject(SlashesToBackslashesOf(given), reason);
    } catch (const EUTF8Error&) {
      LogSwallowedException("open project", std::current_exception());
      reason = std::u16string(ProjectNotUTF8Message);
      show.Reset();
    } catch (...) {
      LogSwallowedException("open project", std::current_exception());
      reason = ReasonOf(std::current_exception());
      show.Reset();
    }
    if (!show) {
      ShowPlayerError(Services, std::u16string(CantLoadProjectMessage) + u"\r" +
                                    NamesTried(given, given) +
                                    (reason.empty() ? u"" : u"\r" + reason));
      return false;
    }
    FindFFmpegLibraries(show.Get());
  }
  const std::u16string failed =
      (isPackage ? std::u16string(CantLoadShowMessage) : std::u16string(CantLoadProjectMessage)) +
      u"\r" + Quoted(given);
  // A show whose time table cannot be read is reported like one that cannot be opened, with the
  // reason.
  TKyvSource* source = nullptr;
  try {
    source = show->GetSource();
  } catch (...) {
    LogSwallowedException("show source", std::current_exception());
    const std::u16string reason = ReasonOf(std::current_exception());
    ShowPlayerError(Services, failed + (reason.empty() ? u"" : u"\r" + reason));
    return false;
  }
  // Nothing to play (no slides, or slides that all end at 0) is no show: played, it would stand
  // still or end at once, and repeated it would go round without end.
  if (source->SlideCount <= 0 || !(source->ShowLength > 0)) {
    GetLog()->Write(u"Show refused: nothing to play");
    ShowPlayerError(Services, failed + u"\r" +
                                  std::u16string(source->SlideCount <= 0 ? NoSlidesMessage
                                                                         : NoShowLengthMessage));
    return false;
  }
  if (!StartupChecks(show.Get())) return false;
  try {
    return AcceptShow(std::move(show), given, startPos, startIsTime, wasPlaying);
  } catch (const std::bad_alloc&) {
    // The viewer's copy of the project did not fit.
    LogSwallowedException("accept show", std::current_exception());
    ShowPlayerError(Services, failed + u"\r" + std::u16string(NotEnoughMemoryMessage));
    return false;
  }
}

bool TMainForm::StartupChecks(TKyvShowLocator* show) {
  if (kyv::StartupChecks(Services, show)) return true;
  // Neither the password nor the answer goes to the log.
  GetLog()->Write(u"Show refused: the password was not given");
  return false;
}

bool TMainForm::AcceptShow(TRef<TKyvShowLocator> show, const std::u16string& given,
                           std::int32_t startPos, bool startIsTime, bool wasPlaying) {
  TKyvSource* source = show->GetSource();
  // A refused screen-saver run leaves the show on screen as it was.
  if (source->ScreenSaver && (IsTokenPresent(u"/s") || IsTokenPresent(u"/S"))) {
    TRef<TScreenSaverUtils> saver = GetScreenSaverUtils();
    if (saver->IsRunning() || !saver->SetRunning()) {
      GetLog()->Write(u"Show refused: a screen saver runs already");
      return false;
    }
  } else {
    GetScreen()->SetKeepAwake(true);
  }
  try {
    CurrentShow.Reset();
  } catch (...) {
    LogSwallowedException("release show", std::current_exception());
  }
  CurrentShow = show;
  SetCurrentShow(show.Get());
  TIniSection* main = source->Main;
  WheelAllowed = !TIniList::ReadBool(main, u"opt_lockwheel", false);
  if (Services) Services->SetCaption(TIniList::ReadString(main, u"opt_scr_caption", u"KYV Player"));
  const std::int32_t hideCursor =
      TIniItem::ReadInteger(TIniList::FindItem(main, u"opt_hidecursor"), 0);
  std::int32_t hideDelay = 0;
  bool hidden = false;
  if (hideCursor == 1) {
    hidden = true;
  } else if (hideCursor == 2) {
    hideDelay = TIniItem::ReadInteger(TIniList::FindItem(main, u"opt_hc2_hideinterval"), 0) * 1000;
    hidden = true;
  }
  if (MouseMonitor) {
    MouseMonitor->SetHideDelay(hideDelay);
    MouseMonitor->SetHidden(hidden);
  }
  std::int32_t position = 0;
  if (startPos > 0 || startIsTime) position = startIsTime ? startPos : SlideStartTime(startPos);
  OpenedAtMs = position;
  if (!Viewer->OpenShow(show->Accessor, show->Project.Get(), position)) {
    GetLog()->Write(u"The viewer could not open the show");
    return false;
  }
  if (wasPlaying) Viewer->SetPause(false);
  CurrentFile = given;
  CurrentName = given;
  const std::u16string exeName = TIniList::ReadString(main, u"opt_exefn", u"");
  if (!exeName.empty() && ProjectMode) {
    CurrentFile = exeName;
    RememberedExeName = exeName;
    RememberedProjectName = given;
  }
  CurrentFolder = FileFolderPart(CurrentFile, false);
  return true;
}

bool TMainForm::ChooseShowFile(bool& cancelled) {
  // Where no dialog can be shown (no file chooser, no display) the failure is not the user's
  // choice: it is reported as the caller's error instead.
  cancelled = false;
  if (!NewFrameFormOpenDialog) return false;
  TRef<TFrameFormOpenDialog> dialog =
      TRef<TFrameFormOpenDialog>::Adopt(NewFrameFormOpenDialog(Services));
  dialog->Filter = BuildShowFilter();
  bool chosen = false;
  try {
    chosen = dialog->ExecuteSingle();
  } catch (...) {
    LogSwallowedException("open dialog", std::current_exception());
    return false;
  }
  if (!chosen) {
    cancelled = !dialog->Unavailable;
    return false;
  }
  return OpenShowFile(dialog->FileName, true, 0, false, true);
}

bool TMainForm::DoAction(std::int32_t code, const std::u16string& parameter) {
  GetLog()->Write(u"Action " + UTF8ToUTF16(std::to_string(code)) + u" not carried out: " +
                  ReadableText(parameter));
  return false;
}

bool TMainForm::CloseQuery(TFormServices*) {
  if (Closing) return false;
  Closing = true;
  bool allow = false;
  if (!CurrentShow) {
    allow = true;
  } else {
    TIniSection* main = CurrentSource() ? CurrentSource()->Main : nullptr;
    std::int32_t mode = TIniItem::ReadInteger(TIniList::FindItem(main, u"opt_runapponexit"), 0);
    if (TIniList::ReadBool(main, u"opt_runapponexitiflastslide", true) && !AtEnd) mode = 0;
    AtEnd = false;
    const bool showClose = ClosedByShow;
    if (!showClose) mode = 0;
    ClosedByShow = false;
    bool handled = false;
    if (mode > 0) {
      const std::u16string parameter = TIniList::ReadString(main, u"opt_runapponexitfn", u"");
      if (!parameter.empty())
        handled = DoAction(mode == 2 ? static_cast<std::int32_t>(TKyvActionCode::OpenShow)
                                     : static_cast<std::int32_t>(TKyvActionCode::RunProgram),
                           parameter) &&
                  mode == 2;
    }
    if (!handled && showClose && !RunStack.empty()) {
      TRef<TRunStackItem> item = RunStack.back();
      RunStack.pop_back();
      DebugOutput(u"RunItem.URI " + ReadableText(FileNamePart(item->URI)));
      handled = DoAction(static_cast<std::int32_t>(TKyvActionCode::OpenShow), item->URI);
    }
    if (!handled) {
      if (Viewer) {
        Viewer->OnAction = {};
        Viewer->OnImage = {};
      }
      allow = true;
    }
  }
  Closing = false;
  if (allow) {
    if (Viewer) Viewer->SetPause(true);
    if (Application) Application->Terminate();
  }
  return allow;
}

void TMainForm::OnPosition(TRefObject*, std::int32_t position, bool atEnd) {
  if (Closing) return;
  TKyvSource* source = CurrentSource();
  if (!source) return;
  if (!atEnd) {
    EndHeadlessPause(position);
    return;
  }
  // Headless nobody can close a show that stops at its end: it ends as at a close.
  const bool closes = source->RepeatMode == RepeatModeClose ||
                      (source->RepeatMode == RepeatModeStop && win::WindowLayerHeadless());
  if (!closes) return;
  AtEnd = true;
  ClosedByShow = true;
  if (Services) Services->EndModal(1);
}

// Headless nobody can go on from a slide that pauses at its end: the show ends there as at a
// close, and the log says why.
void TMainForm::EndHeadlessPause(std::int32_t position) {
  TKyvSource* source = CurrentSource();
  if (!source || !win::WindowLayerHeadless() || !Viewer || !Viewer->Engine ||
      !Viewer->Engine->StoppedAtBarrier())
    return;
  const std::int32_t count = std::max(source->SlideCount, 1);
  const std::int32_t slide = Viewer->Engine->StoppedSlideIndex() % count + 1;
  GetLog()->Write(u"Headless: the show pauses at the end of slide " +
                  UTF8ToUTF16(std::to_string(slide)) +
                  u", and nobody can go on: it ends there as at a close");
  AtEnd = position >= source->ShowLength;
  ClosedByShow = true;
  if (Services) Services->EndModal(1);
}

void TMainForm::OnAction(TRefObject*, const TKyvActionInfo& action) {
  DoAction(action.code, action.text);
}

void TMainForm::OnImage(TRefObject*, TImage* image) {
  // The show rests while the picture is written and handed to the spooler.
  const bool paused = Viewer ? Viewer->Paused : true;
  if (Viewer) Viewer->SetPause(true);
  try {
    PrintImage(Services, image);
  } catch (...) {
    if (Viewer) Viewer->SetPause(paused);
    throw;
  }
  if (Viewer) Viewer->SetPause(paused);
}

void TMainForm::OnMouseEnterLeave(TRefObject*) {
  if (Viewer && MouseMonitor && !MouseMonitor->Inside)
    Viewer->MouseToEngine(0, FarAway, FarAway, 0, 0);
}

void TMainForm::OnCursorHidden(TRefObject*) {
  if (!MouseMonitor) return;
  if (!MouseMonitor->Hidden) {
    SetViewerCursor(0);
  } else if (Viewer && Viewer->Engine && Viewer->Engine->HitText == NavPanelHit) {
    // The navigation bar is there to be used with the pointer: it does not hide over it.
    MouseMonitor->SetHidden(false);
  } else {
    SetViewerCursor(-1);
  }
}

void TMainForm::UpdateCursor(TRefObject*) {
  if (!Viewer || Viewer->Cursor == -1) return;
  // The engine names the class of the object under the pointer when it carries an action; a
  // button shows that it is hot with its own face.
  const std::string& hit = Viewer->Engine ? Viewer->Engine->HitText : std::string();
  const bool clickable = !hit.empty() && hit != NavPanelHit && hit != "TKyvButton";
  SetViewerCursor(clickable ? 4 : 0);
}

void TMainForm::SetViewerCursor(std::int32_t kind) {
  if (!Viewer || Viewer->Cursor == kind) return;
  Viewer->Cursor = kind;
  // The pointer takes the new shape where it rests: the device routes a move at the last
  // position again, which sets the form's cursor. An update pass alone would leave the old shape
  // until the next mouse message (a cursor hidden after the idle delay stayed drawn).
  Viewer->RefreshMouse();
}

void TMainForm::OnActivate(TRefObject*, bool active) {
  TKyvSource* source = CurrentSource();
  if (!Viewer || !source || !source->PauseWhenInactive) return;
  if (!active) {
    PausedBeforeDeactivation = Viewer->Paused;
    Viewer->SetPause(true);
  } else {
    Viewer->SetPause(PausedBeforeDeactivation);
  }
}

void TMainForm::Change() {
  TPlayerMainForm::Change();
  if (!ResumeAfterSeek || !Viewer || !Viewer->Engine) return;
  // The viewer waits while the slides of the position sought are not prepared.
  if (!Viewer->WaitingForSlides) {
    ResumeAfterSeek = false;
    Viewer->SetPause(false);
  } else {
    TDrawFrame::RequestUpdate(this);
  }
}

// --- slide times of the current show

bool TMainForm::IsEndOfShow(std::int32_t index) {
  TKyvSource* source = CurrentSource();
  return source && source->RepeatMode != RepeatModeRepeat && index == source->SlideCount;
}

std::int32_t TMainForm::SlideStartTime(std::int32_t index) {
  TKyvSource* source = CurrentSource();
  if (!source) return 0;
  if (index < 0) index = 0;
  TSlideInfo info;
  source->GetSlideTiming(index, info);
  const std::int32_t t = RoundMs(info.Start);
  return info.EffectIn == 0 && !IsEndOfShow(index) ? OneMsLater(t) : t;
}

std::int32_t TMainForm::NextSlideTime(std::int32_t position, bool paused) {
  TKyvSource* source = CurrentSource();
  if (!source) return 0;
  const std::int32_t last =
      source->RepeatMode == RepeatModeRepeat ? 2147483646 : source->SlideCount - 1;
  std::int32_t i = std::min(source->SlideIndexAtTime(position), last);
  TSlideInfo info;
  std::int32_t t = 0;
  // A start held at the end of the range has no later one to look for.
  do {
    ++i;
    source->GetSlideTiming(i, info);
    t = RoundMs(info.Start);
  } while (!(t > position || i >= last || t == FarAway));
  if (info.EffectIn == 0 && !IsEndOfShow(i)) return OneMsLater(t);
  if (paused) return RoundMs(static_cast<double>(t) + RoundMs(info.EffectIn));
  return t;
}

std::int32_t TMainForm::PrevSlideTime(std::int32_t position) {
  TKyvSource* source = CurrentSource();
  if (!source) return 0;
  std::int32_t i = source->SlideIndexAtTime(position);
  TSlideInfo info;
  source->GetSlideTiming(i, info);
  if (position < info.End) {
    --i;
    if (i <= 0) return 0;
  }
  source->GetSlideTiming(i, info);
  const std::int32_t t = RoundMs(info.Start + info.EffectIn);
  if (position - t >= 500) return t;
  --i;
  if (i <= 0) return 0;
  source->GetSlideTiming(i, info);
  return RoundMs(info.Start + info.EffectIn);
}

std::int32_t TMainForm::SlideIndexByName(const std::u16string& name) {
  TKyvSource* source = CurrentSource();
  if (!source) return -1;
  for (std::size_t i = 0; i < source->Slides.size(); ++i)
    if (source->Slides[i].SlideId == name) return static_cast<std::int32_t>(i);
  return -1;
}

std::int32_t TMainForm::CurrentSlideIndex() {
  TKyvSource* source = CurrentSource();
  if (!source || !Viewer) return 0;
  return source->SlideIndexAtTime(Viewer->PositionMs);
}

TPlayerMainForm* CreateMainForm(TFormServices* services) {
  if (!services || !services->Root) return nullptr;
  return TFormComponent::Create<TMainForm>(services->Root, true, true, true);
}

void MainUnitInitialization() {
  MainFormCreator = &CreateMainForm;
}

}  // namespace kyv
