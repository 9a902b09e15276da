// The overlay of an open show: one drawable that the root item puts on top of the slides every
// frame. It stacks the show's on-screen dialogs (faded in and out, given the mouse first), draws
// a list of pictures (the logo and the navigation panel's images), and places the navigation
// panel, feeds it the play time and hides it while the mouse is idle. It also fills the hider
// colour outside the show area through the root item. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/draw/DrawParams.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxFloatTypes.h"
#include "show/objects/qxKyvActions.h"

namespace kyv {

class TColorGradeWrapper;
class TColorProfile;
class TCustomNavBar;
class TFileAccessor;
class TImage;
class TIniFile;
class TKyvDialog;
class TKyvObject;
class TMouseMoveDetector;
class TNavPanel;
class TRootItem;
class TSysBitmap;

// The engine's four callbacks, handed through the panel to the bar.
struct TOverlayCallbacks {
  std::function<bool(TCustomNavBar*)> OnIsPlaying;
  std::function<void(TCustomNavBar*, double)> OnSeek;
  std::function<void(TCustomNavBar*, double)> OnSetVolume;
  std::function<void(TCustomNavBar*)> OnTogglePause;
};

// One picture drawn by the overlay, mapped from its pixels onto a target rectangle.
struct TOverlayPicture {
  TRef<TImage> Picture;  // nil entries are skipped
  TPictureParams Params;
  TFloatPoint Origin;
  TFloatPoint SecondPoint;
  TFloatPoint XAxis;  // (target width / picture width, 0)
  TFloatPoint YAxis;  // (0, target height / picture height)
};

struct TOverlayDialog {
  TRef<TKyvDialog> Dialog;
  // Its fade-in starts only once it has been drawn.
  bool DrawnOnce = false;
};

class TThirdSlide : public TDrawItem {
 public:
  // Entry index that stands for "the panel has handed over no image".
  static constexpr std::int32_t NoNavPicture = 999;
  // Length of a dialog's fade in or out.
  static constexpr std::int32_t DialogFadeLength = 200;

  bool WindowBottom = true;
  TRect DesignRect;
  TSize ViewSize;
  TRootItem* RootItem = nullptr;  // the engine's; outlives the overlay
  TRef<TIniFile> Project;
  TSize ReferenceSize;
  TRef<TNavPanel> Panel;
  double Duration = 0;
  double MusicVolume = 0;
  TRef<TMouseMoveDetector> Detector;
  TOverlayCallbacks Callbacks;
  std::vector<TOverlayPicture> Pictures;
  bool AutoHide = false;
  std::int32_t HideFadeOut = 1000;
  std::int32_t FadeIn = 500;
  // Percent; the engine reads it.
  float NavOpacity = 100;
  std::int32_t NavPictureIndex = NoNavPicture;
  std::int32_t NavExitPictureIndex = NoNavPicture;
  std::int32_t LogoIndex = -1;
  TRef<TFileAccessor> Accessor;
  TRef<TImage> LogoImage;
  // The logo's colour correction as a 32 x 32 x 32 look-up table (32 x 1024 pixels), or nil.
  TRef<TSysBitmap> LogoLUT;
  TRef<TColorGradeWrapper> LogoGrade;
  // Bottom first.
  std::vector<TOverlayDialog> Dialogs;
  std::int64_t DialogFadeStart = 0;
  std::int64_t DialogFadeEnd = 0;
  bool DialogFadeRestart = false;
  bool DialogClosing = false;
  std::int32_t CurrentDialog = -1;
  float DialogOpacity = 0;
  bool Cover = false;
  bool NavHidden = false;
  std::int64_t NavFadeStart = 0;
  std::int64_t NavFadeEnd = 0;
  // Set by the engine while it grabs a picture for printing: the panel's images are left out.
  bool HideNavigation = false;

  TThirdSlide();

  // The output size changed.
  void Relayout(const TSize& viewSize, bool cover, bool fullScreen);
  // X, Y in output pixels; kind 0 move, 1 press, 2 release, 3 double click.
  void HandleMouse(std::uint32_t shift, std::int32_t x, std::int32_t y, std::int32_t button,
                   std::int32_t kind, TKyvActionInfo& action, TKyvObject*& hitObject,
                   bool& handled);
  // Once per engine pass, before drawing; time is the engine time in ms.
  void Update(double time);
  // 0 no panel or the mouse is idle, 1 panel shown, 2 the pointer is over the panel.
  std::int32_t NavState();
  // A dialog or the panel is fading.
  bool IsFading() const;

  // Takes over the dialog (nil is ignored). Asking for an open dialog by name closes it.
  void PushDialog(TRef<TKyvDialog> dialog);
  // -1 (or any index outside the list): the top one.
  void StartClosingDialog(std::int32_t index);
  void RemoveDialog(std::int32_t index);
  // Before a navigation: pausing dialogs go; the topmost of them fades out.
  void CloseDialogsForNavigation();
  TKyvDialog* TopDialog() const;
  TKyvDialog* FindDialog(const std::u16string& name, std::int32_t& index) const;
  bool HasPausingDialog() const;

  void Draw(T3DDrawer* drawer) override;
  // Every change of the pictures, the navigation bar and a dialog's fade is flagged; what a
  // dialog's own objects do is not.
  bool TracksChanges() override { return Dialogs.empty(); }

  std::int32_t AddPicture(TImage* picture, const TPictureParams& params, const TRect& rect);
  void SetPicture(std::int32_t index, TImage* picture, const TPictureParams& params,
                  const TRect& rect);
  void ClearPicture(std::int32_t index);
  // The logo's entry from the file: halved while it stays at least twice its target size, placed
  // in the design rectangle. No entry when the file cannot be had.
  void AddLogo(const std::u16string& fileName, const TPictureParams& params,
               const TFloatPoint& position, const TFloatPoint& anchor, float sizePercent,
               TColorProfile* displayProfile);
  void CreatePanel(float viewScale, const TFloatPoint& position, const TFloatPoint& anchor,
                   const std::vector<std::u16string>& buttons, bool videoExit);

 protected:
  void Dispose() override;

 private:
  void OnNavPicture(TImage* picture, const TRect& rect, std::int32_t& index, std::int32_t& current);
  bool PictureIndexValid(std::int32_t index) const;
};

// The overlay of a show. Nil (the reason logged) when the accessor, the project or its "Main"
// section is missing: the caller fails the open. With noPanel or overlayOption set no panel is
// made; a nil displayProfile stands for the display's.
TRef<TThirdSlide> CreateOverlay(TFileAccessor* accessor, TIniFile* project, double duration,
                                double musicVolume, const TSize& viewSize,
                                const TOverlayCallbacks& callbacks, bool noPanel,
                                bool overlayOption, TRootItem* rootItem,
                                TColorProfile* displayProfile);

}  // namespace kyv
