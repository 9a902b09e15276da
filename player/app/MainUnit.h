// The player's main form: it fills the drawn form made at start-up, reads the command line,
// finds and opens the show (a package, or a project on disk with "filename"), applies the show's
// window, cursor and screen-saver options, hands the show to the viewer, follows the viewer's
// position reports to the end of a show that closes itself and decides what a close does. GUI
// thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/TRef.h"
#include "player/app/KyvPlayerMain.h"
#include "player/viewer/qxFormUtils.h"

namespace kyv {

class TCommandsStorage;
class TImage;
class TKyvShowLocator;
class TKyvShowViewer;
struct TKyvActionInfo;

// The show file extensions, by index.
inline constexpr std::array<std::u16string_view, 3> ShowExtensions = {u"exe", u"kyshow", u"kyvav"};
// The messages of failed opens; the character after "Can" is a grave accent.
inline constexpr std::u16string_view CantLoadShowMessage = u"Can`t Load Show";
inline constexpr std::u16string_view CantLoadProjectMessage = u"Can`t Load .kyv File";
// Follows the quoted name of a project whose text is marked as UTF-8 but is not.
inline constexpr std::u16string_view ProjectNotUTF8Message = u"The text is not valid UTF-8";
// Follows the quoted name of a start token that was passed over for the player's own file.
inline constexpr std::u16string_view NotAShowFileMessage =
    u" is no show file (kyvav, kyshow, exe); a project opens with -filename";
// Follow the name of a show file that is not there, and the name of a show with nothing to play.
inline constexpr std::u16string_view NotFoundMessage = u" not found";
inline constexpr std::u16string_view NoSlidesMessage = u"The show has no slides";
inline constexpr std::u16string_view NoShowLengthMessage = u"The show's slides all end at 0 ms";
// The reason given when an allocation failed while a show was opened.
inline constexpr std::u16string_view NotEnoughMemoryMessage = u"Not enough memory to open the show";
// The caption of the version box.
inline constexpr std::u16string_view VersionBoxCaption = u"KYV Player";
// Where the version box's download button leads.
extern std::u16string PlayerDownloadLink;

// The show on screen, replaced by every accepted open; nil before the first.
extern TRef<TKyvShowLocator> CurrentShow;
// The command "cover" is present.
extern bool CoverMode;

// A show to return to: the command line quote, show file, quote, " -slide ", slide from 1.
class TRunStackItem : public TRefObject {
 public:
  explicit TRunStackItem(std::u16string uri) : URI(std::move(uri)) {}
  std::u16string URI;
};

class TMainForm : public TPlayerMainForm {
 public:
  TKyvShowViewer* Viewer = nullptr;  // a child control: the form's tree holds it
  TRef<TMouseMonitor> MouseMonitor;
  bool WheelAllowed = true;
  std::u16string ProjectName;
  std::u16string CurrentFile;
  std::u16string CurrentName;
  std::u16string CurrentFolder;
  std::u16string CurrentProjectPath;
  bool ProjectMode = false;
  bool AtEnd = false;
  bool ClosedByShow = false;
  bool InAction = false;
  std::vector<TRef<TRunStackItem>> RunStack;
  bool StartupMode = false;
  bool Closing = false;
  std::int64_t CreatedAt = 0;
  bool PausedBeforeDeactivation = false;
  bool ResumeAfterSeek = false;
  // Where the last accepted show was handed to the viewer, in ms.
  std::int32_t OpenedAtMs = 0;
  // The first command-line token that is no switch, while the start opens the player's own
  // file in its place (it has no show extension).
  std::u16string IgnoredName;

  bool Start(const std::u16string& name) override;
  bool OpenShowFile(const std::u16string& name, bool isPackage, std::int32_t startPos,
                    bool startIsTime, bool noDialog);
  bool ChooseShowFile(bool& cancelled);
  // The close handler of the form services: true lets the window close.
  bool CloseQuery(TFormServices* services);
  // Carries out an action of the show; false when nothing was done.
  virtual bool DoAction(std::int32_t code, const std::u16string& parameter);

  // Viewer and mouse-monitor callbacks.
  void OnPosition(TRefObject* sender, std::int32_t position, bool atEnd);
  // Headless nobody can go on from a slide that pauses at its end: the show ends there.
  void EndHeadlessPause(std::int32_t position);
  void OnAction(TRefObject* sender, const TKyvActionInfo& action);
  void OnImage(TRefObject* sender, TImage* image);
  void OnMouseEnterLeave(TRefObject* sender);
  void OnCursorHidden(TRefObject* sender);
  void UpdateCursor(TRefObject* sender);
  void OnActivate(TRefObject* sender, bool active);
  void SetViewerCursor(std::int32_t kind);

  void Build() override;
  void Change() override;

  // Times of the current show's slides.
  std::int32_t SlideStartTime(std::int32_t index);
  bool IsEndOfShow(std::int32_t index);
  std::int32_t NextSlideTime(std::int32_t position, bool paused);
  std::int32_t PrevSlideTime(std::int32_t position);
  std::int32_t SlideIndexByName(const std::u16string& name);
  std::int32_t CurrentSlideIndex();

  explicit TMainForm(TFrameControl* parent) : TPlayerMainForm(parent) {}

 protected:
  void Dispose() override;

 private:
  // The show-wide checks made before a show is accepted; false refuses it.
  bool StartupChecks(TKyvShowLocator* show);
  bool AcceptShow(TRef<TKyvShowLocator> show, const std::u16string& given, std::int32_t startPos,
                  bool startIsTime, bool wasPlaying);
};

// The whole token (case-sensitive) is on the process command line, the program included.
bool IsTokenPresent(const std::u16string& token);
// The argument at the index of the command (name compared in lower case).
bool GetCommandArg(TCommandsStorage* table, const std::u16string& name, std::int32_t index,
                   std::u16string& value);
// "slide" N gives slide N - 1; "time" N gives N - 1 ms with isTime; otherwise 0.
std::int32_t GetStartPosition(TCommandsStorage* table, bool& isTime);
// The name's extension is one of table[0..highIndex] (Unicode case folding).
bool HasShowExtension(const std::u16string& name, const std::u16string_view* table,
                      std::int32_t highIndex);
// The show file a name stands for: the name with the extensions kyvav, kyshow and exe in this
// order, then the bundle's "Contents\Resources\slideshow.dat"; the name itself otherwise.
std::u16string FindShowPackage(const std::u16string& name);
// The project file a name given with "filename" stands for: a folder's "Project.kyv"; a project
// file present only as its ".kyvlnk" link is the file the link leads to (followed as store
// folders follow links, the link's folder as the store). The name itself otherwise.
std::u16string FindProjectFile(const std::u16string& name);
// The open dialog's filter.
std::u16string BuildShowFilter();
std::u16string SlashesToBackslashesOf(const std::u16string& text);
// A show or project name from the command line in its full form: "/" read as "\", a name from
// the root of the current drive on that drive, a relative name under the working directory.
std::u16string CommandLinePath(const std::u16string& name);

// Makes the main form on the services.
TPlayerMainForm* CreateMainForm(TFormServices* services);

// Unit start-up: installs CreateMainForm as the run procedure's main form.
void MainUnitInitialization();

}  // namespace kyv
