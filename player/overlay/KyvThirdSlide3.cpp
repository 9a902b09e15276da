/*
 * Builds the overlay from the project's "Main" options and then runs it through mouse input, timed
 * fades and drawing. CreateOverlay adds the logo first and the panel second, so the logo comes
 * earlier in Pictures, whose order is also the drawing order. The panel hands its images back
 * through callbacks that end in OnNavPicture, and the overlay keeps their list indices to fade,
 * clear or hide them. HandleMouse changes dialog and panel state, Update turns clock time into
 * opacities, and Draw shows the result. Changed and ChildChanged collect what happened in between
 * and are cleared at the end of Draw.
 */
#include "player/overlay/KyvThirdSlide3.h"

#include <algorithm>
#include <cmath>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/text/qxUTF8.h"
#include "device3d/Dev3DApp2.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/draw/SysBilinearUtils.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "player/base/MouseMoveDetection.h"
#include "player/base/qxKyvActionCodes.h"
#include "player/overlay/CustomNavBar.h"
#include "player/overlay/KyvNavigationPanel3.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/pipeline/KyvRootItem.h"
#include "show/pipeline/qxKyvDialogs.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/visuals/ColorGradeGenerator.h"
#include "show/visuals/KyvSlide.h"

namespace kyv {

namespace {

// Ties go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4. NaN
// gives 0, and the clamp comes before the cast because converting a double outside the int32 range
// is undefined.
std::int32_t RoundToEven(double v) {
  if (!(v == v)) return 0;
  return static_cast<std::int32_t>(std::nearbyint(std::clamp(v, -2147483648.0, 2147483647.0)));
}

void LogOverlay(const std::u16string& text) {
  if (TLog* log = GetLog()) log->Write(u"Overlay: " + text);
}

// Folds the letters A to Z alone, which is enough for matching the plain ASCII placement names.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// The show's options, read from its "Main" section.
class TMainOptions {
 public:
  // Borrows the section without owning it; the instances here are locals that last for one call.
  explicit TMainOptions(TIniList* main) : FMain(main) {}
  std::int32_t Int(std::u16string_view key, std::int32_t def) const {
    return TIniItem::ReadInteger(FMain->FindItem(key), def);
  }
  // A NaN or an infinity in the file counts as a missing value, so it does not get into the layout
  // arithmetic.
  float Float(std::u16string_view key, float def) const {
    const double v = TIniItem::ReadFloat(FMain->FindItem(key), def);
    return std::isfinite(v) ? static_cast<float>(v) : def;
  }
  bool Bool(std::u16string_view key, bool def) const {
    return TIniItem::ReadBool(FMain->FindItem(key), def);
  }
  std::u16string Text(std::u16string_view key) const { return FMain->ReadString(key, u""); }

 private:
  TIniList* FMain;
};

// The placement code of "opt_cp": the names in the order of the codes, letter case ignored;
// anything else is the centre.
std::int32_t PanelPlacementCode(const std::u16string& value) {
  // The position in this array is the code that PlacementOffsets takes, so the order must not
  // change.
  static constexpr std::u16string_view names[] = {u"left-top",    u"top",          u"right-top",
                                                  u"right",       u"right-bottom", u"bottom",
                                                  u"left-bottom", u"left",         u"center"};
  const std::u16string lower = Lower(value);
  for (std::int32_t i = 0; i < 9; ++i)
    if (names[i] == lower) return i;
  return 8;
}

// The placement code of "opt_logo_pos".
std::int32_t LogoPlacementCode(std::int32_t pos) {
  // The option numbers the four sides first and the corners from 5, while PlacementOffsets goes
  // round the edge from the left top. So 0 becomes 7 (left) and 5 becomes 0 (left top); 4 and
  // unknown values fall to the centre.
  switch (pos) {
    case 0:
      return 7;
    case 1:
      return 1;
    case 2:
      return 3;
    case 3:
      return 5;
    case 5:
      return 0;
    case 6:
      return 2;
    case 7:
      return 4;
    case 8:
      return 6;
    default:
      return 8;
  }
}

// The axes are the step in the target for one picture pixel: a bitmap 200 wide in a rectangle 100
// wide gets an XAxis of 0.5. Without a bitmap of some size the axes keep their initial values,
// which avoids a division by zero.
TOverlayPicture MakeEntry(TImage* picture, const TPictureParams& params, const TRect& rect) {
  TOverlayPicture entry;
  entry.Picture = TRef<TImage>(picture);
  entry.Params = params;
  entry.Origin = {static_cast<float>(rect.left), static_cast<float>(rect.top)};
  TBitmap* bitmap = picture ? picture->GetBitmap() : nullptr;
  if (bitmap && bitmap->Width > 0 && bitmap->Height > 0) {
    entry.XAxis = {static_cast<float>(rect.right - rect.left) / bitmap->Width, 0};
    entry.YAxis = {0, static_cast<float>(rect.bottom - rect.top) / bitmap->Height};
  }
  return entry;
}

// A picture through the accessor, or nil when the file is not there: the accessor would answer
// a drawn placeholder, which is no logo.
TRef<TImage> OpenPicture(TFileAccessor* accessor, const std::u16string& name) {
  if (!accessor->OpenStream(name)) return nullptr;
  return accessor->GetImage(name);
}

// Sets the view on drawer and screen alike, as drawing an item in a view does.
void ApplyView(T3DDrawer* drawer, const T3DViewParams& view) {
  // Three states change together, and Draw has to restore all three afterwards. The camera stands
  // over the middle of the view, as far back as the view is high: a 1920 x 1080 view puts it at
  // (960, 540, -1080).
  drawer->View = view;
  drawer->Screen->SetView(view);
  drawer->Camera = {view.Scale.x * 0.5f, view.Scale.y * 0.5f, -view.Scale.y};
}

// The view's item size with its origin centred in the output rectangle.
T3DViewParams CentredView(const T3DViewParams& base, float w, float h) {
  // The item keeps its own size, no scaling is done. In a 1920 x 1080 output at 0, 0, an 800 x 600
  // item starts at (560, 240); an item larger than the output gets an origin outside it.
  T3DViewParams view = base;
  const TRect& out = base.Viewport;
  view.Scale = {w, h};
  view.PixelOrigin = {static_cast<float>(out.left + ((out.right - out.left) - w) * 0.5),
                      static_cast<float>(out.top + ((out.bottom - out.top) - h) * 0.5)};
  return view;
}

}  // namespace

TThirdSlide::TThirdSlide() {
  Detector = MakeRef<TMouseMoveDetector>();
  Changed = true;
}

// Both "no entry" values, -1 and NoNavPicture, fail this test while the list is shorter than 1000
// entries, so callers can pass an index without checking it first.
bool TThirdSlide::PictureIndexValid(std::int32_t index) const {
  return index >= 0 && index < static_cast<std::int32_t>(Pictures.size());
}

// The returned index stays good because single entries are emptied or replaced here, not erased;
// the panel and the overlay both hold on to it.
std::int32_t TThirdSlide::AddPicture(TImage* picture, const TPictureParams& params,
                                     const TRect& rect) {
  Pictures.push_back(MakeEntry(picture, params, rect));
  return static_cast<std::int32_t>(Pictures.size()) - 1;
}

void TThirdSlide::SetPicture(std::int32_t index, TImage* picture, const TPictureParams& params,
                             const TRect& rect) {
  if (PictureIndexValid(index)) Pictures[index] = MakeEntry(picture, params, rect);
}

// Drops the image but keeps the slot and its Params, from which OnNavPicture later takes the
// opacity for the next image.
void TThirdSlide::ClearPicture(std::int32_t index) {
  if (PictureIndexValid(index)) Pictures[index].Picture.Reset();
}

// Works in a fixed order: open the picture, build its colour table, shrink it, then add the entry.
// LogoIndex is assigned last, so it stays -1 when an earlier step returns or throws.
void TThirdSlide::AddLogo(const std::u16string& fileName, const TPictureParams& params,
                          const TFloatPoint& position, const TFloatPoint& anchor, float sizePercent,
                          TColorProfile* displayProfile) {
  LogoImage = OpenPicture(Accessor.Get(), fileName);
  TBitmap* source = LogoImage ? LogoImage->GetBitmap() : nullptr;
  if (!source || source->Width <= 0 || source->Height <= 0) {
    LogOverlay(u"logo not found: " + fileName);
    LogoImage.Reset();
    return;
  }
  const std::int32_t sw = source->Width, sh = source->Height;

  if (!ColorConversionDisabled.load()) {
    // The profile comes from the image as opened, so this has to happen before the reduction below
    // replaces LogoImage. Without a transform LogoLUT stays nil and Draw leaves the logo's colours
    // alone.
    TRef<TColorTransform> transform = CreateColorTransform(
        LogoImage->Store ? LogoImage->Store->ColorProfile.Get() : nullptr, displayProfile);
    if (transform) {
      LogoLUT = CreateSysBitmap(32, 1024, PixelFormatR8G8B8);
      if (LogoLUT) {
        // The transform is run over a table of unchanged colours, not over the logo. The table
        // then holds the corrected colour for each grid point, and Draw applies it while drawing.
        BuildIdentityColorLUT(LogoLUT.Get());
        transform->TransformBitmap(LogoLUT.Get());
      }
    }
  }

  // With a design height of 1080 and a size of 10 percent the target is 108 high; a 1000 x 800
  // logo is then 135 wide. The halving below goes to 500 x 400 and 250 x 200 and stops there, as
  // twice 135 is more than 250.
  const float designH = static_cast<float>(DesignRect.bottom - DesignRect.top);
  const float targetH = designH * sizePercent / 100.0f;
  const float targetW = targetH * static_cast<float>(sw) / static_cast<float>(sh);
  std::int32_t w = sw, h = sh;
  // Halving stops when it changes nothing, so that a target of no size ends at one pixel.
  while (2.0f * targetW <= static_cast<float>(w) && 2.0f * targetH <= static_cast<float>(h)) {
    // Rounding up keeps both sides at one pixel or more.
    const std::int32_t nw = (w + 1) / 2, nh = (h + 1) / 2;
    if (nw == w && nh == h) break;
    w = nw;
    h = nh;
  }
  if (w != sw || h != sh) {
    // A bitmap with alpha keeps it through the reduction; other formats are reduced as R8G8B8.
    TPixelFormat* format =
        source->PixelFormat == PixelFormatA8R8G8B8 ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8;
    TBitmap* level = LogoImage->Store ? LogoImage->Store->GetBitmap(0, format) : nullptr;
    TRef<TSysBitmap> reduced = CreateSysBitmap(w, h, format);
    // If any part of the reduction fails, the image stays at full size and is merely scaled more
    // when drawn.
    if (level && reduced && BilinearStretch(reduced.Get(), level))
      LogoImage = ImageFromBitmap(reduced.Get(), false, fileName);
  }

  // Fetched again because LogoImage may be the reduced one by now, and source belonged to the
  // image it replaced.
  TBitmap* logo = LogoImage->GetBitmap();
  // The height follows from the option and the width from the bitmap's proportions, so rounding in
  // the halving carries over: 250 x 200 at a height of 108 gives a width of 135.
  const std::int32_t height = RoundToEven(designH * sizePercent / 100.0);
  const std::int32_t width =
      logo && logo->Height > 0
          ? RoundToEven(static_cast<double>(logo->Width) * height / logo->Height)
          : 0;
  LogoIndex =
      AddPicture(LogoImage.Get(), params, PlaceRect(position, anchor, DesignRect, width, height));
}

// index is the panel's own variable and current the overlay's, and both name the same entry
// afterwards. The first image (index -1) gets a new entry with default parameters; later ones
// reuse the entry, so a bar redrawn in the middle of a fade does not jump to full opacity.
void TThirdSlide::OnNavPicture(TImage* picture, const TRect& rect, std::int32_t& index,
                               std::int32_t& current) {
  if (index == -1) {
    index = AddPicture(picture, DefaultPictureParams, rect);
  } else {
    // The entry keeps its opacity.
    const TPictureParams params =
        PictureIndexValid(current) ? Pictures[current].Params : DefaultPictureParams;
    SetPicture(index, picture, params, rect);
  }
  Changed = true;
  current = index;
}

// Everything the skin needs is set before LoadSkin: the panel reads files through Accessor, hands
// over no image before SetLayout and delivers images through the two picture callbacks. Those
// callbacks hold a plain pointer to the overlay, which drops its panel in Dispose.
void TThirdSlide::CreatePanel(float viewScale, const TFloatPoint& position,
                              const TFloatPoint& anchor, const std::vector<std::u16string>& buttons,
                              bool videoExit) {
  TMainOptions options(Project->FindSection(u"Main"));
  Panel = MakeRef<TNavPanel>();
  Panel->ButtonNames = buttons;
  Panel->Hue = options.Int(u"opt_nav_hue", 0);
  Panel->ShowBackground = options.Bool(u"opt_nav_showbg", false);
  // Placement is relative to the whole output or to the show's design rectangle, and PlaceRect
  // results are in the units of whichever is chosen.
  const TRect area = WindowBottom ? TRect{0, 0, ViewSize.cx, ViewSize.cy} : DesignRect;
  Panel->SetLayout(viewScale, position, anchor, area);
  Panel->OnIsPlaying = Callbacks.OnIsPlaying;
  Panel->OnSeek = Callbacks.OnSeek;
  Panel->OnSetVolume = Callbacks.OnSetVolume;
  Panel->OnTogglePause = Callbacks.OnTogglePause;
  Panel->OnPicture = [this](TImage* picture, const TPictureParams&, const TRect& rect,
                            std::int32_t& index) {
    OnNavPicture(picture, rect, index, NavPictureIndex);
  };
  Panel->OnExitPicture = [this](TImage* picture, const TPictureParams&, const TRect& rect,
                                std::int32_t& index) {
    OnNavPicture(picture, rect, index, NavExitPictureIndex);
  };
  Panel->Accessor = Accessor;
  Panel->LoadSkin(options.Text(u"opt_nav_inifile"), Duration, MusicVolume,
                  options.Bool(u"opt_nav_usevideoscale", false), videoExit);
}

void TThirdSlide::Relayout(const TSize& viewSize, bool cover, bool fullScreen) {
  if (!Panel) return;
  // The first size seen outside full screen becomes the reference and later sizes do not replace
  // it. While it is still 0 x 0, Draw falls back to the design size.
  if (!fullScreen && ReferenceSize.cx == 0 && ReferenceSize.cy == 0) ReferenceSize = viewSize;
  ViewSize = viewSize;
  Cover = cover;
  // The old images go first, so that a skin that fails to load leaves no bar drawn for the
  // previous size.
  ClearPicture(NavPictureIndex);
  ClearPicture(NavExitPictureIndex);
  TMainOptions options(Project->FindSection(u"Main"));
  const float viewScale = options.Float(u"opt_nav_viewscale", 10);
  const bool useVideoScale = options.Bool(u"opt_nav_usevideoscale", false);
  const bool videoExit = options.Bool(u"opt_nav_videoexit", true);
  const TPlacement place = PlacementOffsets(PanelPlacementCode(options.Text(u"opt_cp")),
                                            options.Float(u"opt_nav_offset", 0));
  // The design rectangle does not depend on the output size, so in that case the layout made by
  // CreatePanel still holds.
  if (WindowBottom)
    Panel->SetLayout(viewScale, place.Position, place.Anchor, {0, 0, ViewSize.cx, ViewSize.cy});
  // Loading the skin again rebuilds the bar for the new layout. The exit zone is asked for in full
  // screen alone.
  Panel->LoadSkin(options.Text(u"opt_nav_inifile"), Duration, MusicVolume, useVideoScale,
                  fullScreen && videoExit);
  Changed = true;
}

// Dialogs are asked from the top down until one of their objects is hit. The panel gets the event
// in any case, and an action from it replaces the dialog's.
void TThirdSlide::HandleMouse(std::uint32_t shift, std::int32_t x, std::int32_t y,
                              std::int32_t button, std::int32_t kind, TKyvActionInfo& action,
                              TKyvObject*& hitObject, bool& handled) {
  KYV_ASSERT(kind >= 0 && kind <= 3, "KyvThirdSlide3: unknown mouse event kind");
  action = {};
  hitObject = nullptr;
  TKyvActionInfo panelAction;

  for (std::int32_t i = static_cast<std::int32_t>(Dialogs.size()) - 1; i >= 0; --i) {
    TKyvDialog* dialog = Dialogs[i].Dialog.Get();
    const std::int32_t w = RoundToEven(dialog->Size.x), h = RoundToEven(dialog->Size.y);
    // Empty sizes are skipped here and below, since the fit is a divisor in the mapping that
    // follows.
    if (w <= 0 || h <= 0) continue;
    const TSize fit = FitSizeInto({w, h}, ViewSize);
    if (fit.cx <= 0 || fit.cy <= 0) continue;
    // Undoes the centring and scaling of the dialog. For an 800 x 600 dialog fitted to 1440 x 1080
    // in a 1920 x 1080 view, x = 960 becomes (960 - 240) / 1440 * 800 = 400.
    const std::int32_t dx = RoundToEven((x - (ViewSize.cx - fit.cx) * 0.5) / fit.cx * w);
    const std::int32_t dy = RoundToEven((y - (ViewSize.cy - fit.cy) * 0.5) / fit.cy * h);
    // Only the pointer buttons count for the dialog's objects.
    hitObject =
        HandleSlideMouse(dialog, static_cast<std::int32_t>(shift & 0x70u), static_cast<float>(dx),
                         static_cast<float>(dy), button, kind, action, true);
    if (dialog->IsChanged()) ChildChanged = true;
    if (hitObject) break;
  }

  // Told of each event, even one a dialog has taken, so activity over a dialog also counts for the
  // panel's idle time.
  Detector->Moved(x, y);

  if (Panel) {
    switch (kind) {
      case 1:
        panelAction = Panel->MouseDown(button, shift, x, y);
        break;
      case 2:
        panelAction = Panel->MouseUp(button, shift, x, y);
        break;
      case 0:
        panelAction = Panel->MouseMove(shift, x, y);
        break;
      // A double click is not passed to the panel.
      default:
        break;
    }
  }
  if (panelAction.code != 0) {
    action = panelAction;
    hitObject = nullptr;
  }
  // A pointer over the panel counts as handled even without an action. MouseOver is the state
  // after the last event routed there, so a double click uses the value of the event before it.
  handled = hitObject != nullptr || (Panel && Panel->MouseOver) || panelAction.code != 0;
}

// Handles one dialog fade and then the panel. Fades are computed from the clock rather than from a
// step per call, so their length does not depend on the frame rate.
void TThirdSlide::Update(double time) {
  // Dialog fade.
  if (CurrentDialog >= 0 && CurrentDialog < static_cast<std::int32_t>(Dialogs.size()) &&
      Dialogs[CurrentDialog].DrawnOnce) {
    TKyvDialog* dialog = Dialogs[CurrentDialog].Dialog.Get();
    // The opacity tested here was set by an earlier pass, so the faded-out state can be drawn once
    // before the dialog is removed.
    if (DialogClosing && dialog->LayerOpacity < 1) {
      RemoveDialog(CurrentDialog);
    } else {
      const std::int64_t now = GetMilliseconds();
      // The clock starts at the first pass after the dialog was drawn, not when it was pushed, so
      // a slow first frame does not eat up the fade.
      if (DialogFadeRestart) {
        DialogFadeEnd = now + DialogFadeLength;
        DialogFadeStart = now;
        DialogFadeRestart = false;
      }
      double progress = 100;
      if (now < DialogFadeEnd)
        progress = std::clamp(static_cast<double>(now - DialogFadeStart) /
                                  static_cast<double>(DialogFadeEnd - DialogFadeStart) * 100.0,
                              0.0, 100.0);
      // With a length of 200 ms, 50 ms into the fade progress is 25: a dialog that opens is at 25
      // percent, one that closes at 75.
      DialogOpacity = static_cast<float>(DialogClosing ? 100 - progress : progress);
      if (std::fabs(DialogOpacity - dialog->LayerOpacity) > 0.001f) {
        dialog->LayerOpacity = DialogOpacity;
        ChildChanged = true;
      }
    }
  }

  if (!Panel) return;
  Panel->SetPosition(time);

  // Without auto-hide the entries' opacity is left as it is.
  if (!AutoHide) return;
  const std::int64_t now = GetMilliseconds();
  double progress = 100;
  // Once the end has passed, progress stays at 100. A fade of length 0 gets there at once and its
  // zero divisor is not reached.
  if (now < NavFadeEnd && NavFadeStart < NavFadeEnd)
    progress = std::clamp(static_cast<double>(now - NavFadeStart) /
                              static_cast<double>(NavFadeEnd - NavFadeStart) * 100.0,
                          0.0, 100.0);
  // Has to come before IdleElapsed, so that the answer in this pass already takes account of the
  // pointer over the panel.
  if (Panel->MouseOver) Detector->SetWatching(false);
  const bool idle = Detector->IdleElapsed();
  if (idle != NavHidden) {
    NavHidden = idle;
    const std::int32_t length = NavHidden ? HideFadeOut : FadeIn;
    // A fade that reverses midway starts from the opacity reached.
    NavFadeEnd = now + RoundToEven(length * progress / 100.0);
    // The start may lie in the past. Example: a fade-in at 40 percent turns into a 1000 ms
    // fade-out, so the end is now + 400 and the start now - 600. The next progress is about 60 and
    // the opacity 100 - 60 = 40, where it left off.
    NavFadeStart = NavFadeEnd - length;
    return;
  }
  NavOpacity = static_cast<float>(NavHidden ? 100 - progress : progress);
  // Bar and exit picture share one opacity. An emptied slot is updated too, so that its next image
  // comes in at the current value.
  for (std::int32_t index : {NavPictureIndex, NavExitPictureIndex}) {
    if (!PictureIndexValid(index)) continue;
    if (std::fabs(Pictures[index].Params.Opacity - NavOpacity) > 0.001f) {
      Pictures[index].Params.Opacity = NavOpacity;
      ChildChanged = true;
    }
  }
}

// The pointer test comes first, so a mouse resting on the panel reports 2 even when it has been
// still for long.
std::int32_t TThirdSlide::NavState() {
  if (!Panel) return 0;
  if (Panel->MouseOver) return 2;
  return Detector->IdleElapsed() ? 0 : 1;
}

// A dialog waiting for its first draw counts as fading through DialogFadeRestart, although its end
// time has not been set yet.
bool TThirdSlide::IsFading() const {
  const std::int64_t now = GetMilliseconds();
  const bool dialogFading = CurrentDialog >= 0 &&
                            CurrentDialog < static_cast<std::int32_t>(Dialogs.size()) &&
                            (DialogFadeRestart || DialogClosing || now < DialogFadeEnd);
  return dialogFading || (Panel && AutoHide && now < NavFadeEnd);
}

void TThirdSlide::PushDialog(TRef<TKyvDialog> dialog) {
  if (!dialog) return;
  // While one fades out, a new one is refused (released here).
  if (DialogClosing) return;
  std::int32_t index = -1;
  // Names identify dialogs: pushing one whose name is in the list closes the open one and releases
  // the newcomer.
  if (FindDialog(dialog->Name, index)) {
    StartClosingDialog(index);
    return;
  }
  Dialogs.push_back({std::move(dialog), false});
  Changed = true;
  // Update sets the start and end times later, when the dialog has been drawn.
  DialogFadeRestart = true;
  CurrentDialog = static_cast<std::int32_t>(Dialogs.size()) - 1;
}

void TThirdSlide::StartClosingDialog(std::int32_t index) {
  // One dialog fades out at a time; further requests are ignored until RemoveDialog clears the
  // flag.
  if (DialogClosing) return;
  DialogClosing = true;
  DialogFadeRestart = true;
  const std::int32_t count = static_cast<std::int32_t>(Dialogs.size());
  CurrentDialog = index >= 0 && index < count ? index : count - 1;
}

// Removes without a fade. On an empty list -1 stays -1 and the assertion fails.
void TThirdSlide::RemoveDialog(std::int32_t index) {
  const std::int32_t count = static_cast<std::int32_t>(Dialogs.size());
  if (index == -1) index = count - 1;
  KYV_ASSERT(index >= 0 && index < count, "KyvThirdSlide3: no such dialog");
  Dialogs.erase(Dialogs.begin() + index);
  Changed = true;
  // Cleared whichever dialog is removed, so a StartClosingDialog right after it takes effect, as
  // in CloseDialogsForNavigation.
  DialogClosing = false;
  // The fading dialog's index follows the list.
  if (CurrentDialog == index)
    CurrentDialog = -1;
  else if (CurrentDialog > index)
    --CurrentDialog;
}

// Going from the top down, the first pausing dialog is kept for the fade and the lower ones are
// removed at once. Each removal shifts the kept one down: with pausing dialogs at 0, 2 and 3, it
// moves from 3 to 2 and then to 1. Indices still to be visited are not affected.
void TThirdSlide::CloseDialogsForNavigation() {
  std::int32_t topmost = -1;
  for (std::int32_t i = static_cast<std::int32_t>(Dialogs.size()) - 1; i >= 0; --i) {
    if (!Dialogs[i].Dialog->Pause) continue;
    if (topmost < 0) {
      topmost = i;
      continue;
    }
    RemoveDialog(i);
    --topmost;
  }
  if (topmost >= 0) StartClosingDialog(topmost);
}

TKyvDialog* TThirdSlide::TopDialog() const {
  return Dialogs.empty() ? nullptr : Dialogs.back().Dialog.Get();
}

// The comparison is exact, letter case included, and the search starts at the bottom. A miss sets
// index to -1. The returned pointer is borrowed from the list.
TKyvDialog* TThirdSlide::FindDialog(const std::u16string& name, std::int32_t& index) const {
  for (std::size_t i = 0; i < Dialogs.size(); ++i) {
    if (Dialogs[i].Dialog->Name == name) {
      index = static_cast<std::int32_t>(i);
      return Dialogs[i].Dialog.Get();
    }
  }
  index = -1;
  return nullptr;
}

// A dialog that is fading out still counts until it is removed.
bool TThirdSlide::HasPausingDialog() const {
  for (const TOverlayDialog& d : Dialogs)
    if (d.Dialog->Pause) return true;
  return false;
}

// Draws the dialogs, then the pictures in list order. Each group needs its own view, so the
// caller's view and camera are saved first and put back before the last step.
void TThirdSlide::Draw(T3DDrawer* drawer) {
  T3DScreen* screen = drawer->Screen;
  T3DViewParams saved;
  screen->GetView(saved);
  const T3DViewParams savedDrawerView = drawer->View;
  const T3DPoint savedCamera = drawer->Camera;
  if (ReferenceSize.cx == 0 && ReferenceSize.cy == 0)
    ReferenceSize = {DesignRect.right - DesignRect.left, DesignRect.bottom - DesignRect.top};
  const T3DViewParams base = CentredView(saved, static_cast<float>(ReferenceSize.cx),
                                         static_cast<float>(ReferenceSize.cy));

  for (TOverlayDialog& entry : Dialogs) {
    TKyvDialog* dialog = entry.Dialog.Get();
    drawer->DrawItemInView(dialog, CentredView(saved, dialog->Size.x, dialog->Size.y));
    // Releases the fade-in that Update holds back.
    entry.DrawnOnce = true;
  }

  ApplyView(drawer, base);
  bool hiderFilled = false;
  // The smaller index marks the first panel image; with no image handed over both are
  // NoNavPicture. If there is one image, the placeholder is the larger value and drops out.
  const std::int32_t firstNav = std::min(NavPictureIndex, NavExitPictureIndex);
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(Pictures.size()); ++i) {
    TOverlayPicture& entry = Pictures[i];
    if (!entry.Picture) continue;
    const bool isNav = i == NavPictureIndex || i == NavExitPictureIndex;
    if (HideNavigation && isNav) continue;
    // At the first panel image the view changes from the show's to the panel's. The size tests
    // protect the divisions below.
    if (i == firstNav && ReferenceSize.cx > 0 && ReferenceSize.cy > 0 && ViewSize.cx > 0 &&
        ViewSize.cy > 0) {
      const TRect& out = saved.Viewport;
      const double vw = ViewSize.cx, vh = ViewSize.cy;
      const double ow = ReferenceSize.cx, oh = ReferenceSize.cy;
      const double dw = DesignRect.right - DesignRect.left, dh = DesignRect.bottom - DesignRect.top;
      T3DViewParams view = saved;
      const bool wider = dh > 0 && dw / dh < vw / vh;
      // Cover swaps which side decides the scale. For a design and reference size of 800 x 600 in
      // a 1920 x 1080 view, the view is the wider one: without Cover the height decides and gives
      // 1440 x 1080, with Cover the width decides and gives 1920 x 1440.
      if (wider != Cover) {
        view.Scale = {static_cast<float>(vh * ow / oh), static_cast<float>(vh)};
        view.PixelOrigin = {
            static_cast<float>(out.left),
            static_cast<float>(out.top + ((out.bottom - out.top) - view.Scale.y) * 0.5)};
      } else {
        view.Scale = {static_cast<float>(vw), static_cast<float>(vw * oh / ow)};
        view.PixelOrigin = {
            static_cast<float>(out.left + ((out.right - out.left) - view.Scale.x) * 0.5),
            static_cast<float>(out.top)};
      }
      ApplyView(drawer, view);
      // Drawn ahead of the panel's images so that it does not cover a bar lying outside the show
      // area.
      if (RootItem) RootItem->DrawHider(drawer);
      hiderFilled = true;
    }
    // Works on a copy, so the grade tables set for this frame do not stay in the list entry.
    TPictureParams params = entry.Params;
    if (i == LogoIndex && LogoLUT) {
      // Made at the first draw that needs it and kept. While no factory is set the logo is drawn
      // uncorrected, and the next frame tries again.
      if (!LogoGrade) {
        if (auto factory = ColorGradeWrapperHook.load()) LogoGrade = factory(nullptr);
      }
      if (LogoGrade) {
        TCustomTexture* table = LogoGrade->GetTexture(screen, 3, LogoLUT.Get());
        params.GradeMode = 1;
        params.GradeBlend = 0;
        params.GradeTableA = table;
        params.GradeTableB = table;
      }
    }
    drawer->DrawImage(entry.Picture.Get(), {entry.Origin.x, entry.Origin.y, 0}, entry.SecondPoint,
                      {entry.XAxis.x, entry.XAxis.y, 0}, {entry.YAxis.x, entry.YAxis.y, 0}, params);
  }

  drawer->View = savedDrawerView;
  screen->SetView(saved);
  drawer->Camera = savedCamera;
  // With no panel image drawn, the hider is still due, now under the caller's restored view.
  if (!hiderFilled && RootItem) RootItem->DrawHider(drawer);
  Changed = false;
  ChildChanged = false;
}

// The panel goes before Pictures and Accessor, since its callbacks write into the overlay's list.
// The base class comes last.
void TThirdSlide::Dispose() {
  Dialogs.clear();
  Panel.Reset();
  LogoImage.Reset();
  LogoLUT.Reset();
  LogoGrade.Reset();
  Detector.Reset();
  Pictures.clear();
  Accessor.Reset();
  Project.Reset();
  TDrawItem::Dispose();
}

TRef<TThirdSlide> CreateOverlay(TFileAccessor* accessor, TIniFile* project, double duration,
                                double musicVolume, const TSize& viewSize,
                                const TOverlayCallbacks& callbacks, bool noPanel,
                                bool overlayOption, TRootItem* rootItem,
                                TColorProfile* displayProfile) {
  // A project without its options cannot be shown: the open fails instead of the player.
  TIniSection* main = project ? project->FindSection(u"Main") : nullptr;
  if (!accessor || !main) {
    LogOverlay(!accessor  ? u"the show has no file accessor"
               : !project ? u"the show has no project"
                          : u"the project has no \"Main\" section");
    return nullptr;
  }
  TMainOptions options(main);
  TRef<TThirdSlide> overlay = MakeRef<TThirdSlide>();
  overlay->Accessor = TRef<TFileAccessor>(accessor);
  overlay->Project = TRef<TIniFile>(project);
  overlay->Duration = duration;
  overlay->MusicVolume = musicVolume;
  overlay->ViewSize = viewSize;
  overlay->Callbacks = callbacks;
  overlay->RootItem = rootItem;
  overlay->ReferenceSize = {0, 0};
  // Set before AddLogo and CreatePanel, which both measure against it.
  overlay->DesignRect = {0, 0, options.Int(u"opt_scr_width", 1920),
                         options.Int(u"opt_scr_height", 1080)};

  const std::u16string logo = options.Text(u"opt_logo_fn");
  if (!logo.empty() && options.Bool(u"opt_logo", false)) {
    TPictureParams params = DefaultPictureParams;
    params.Opacity = options.Float(u"opt_logo_opacity", 100);
    const TPlacement place = PlacementOffsets(LogoPlacementCode(options.Int(u"opt_logo_pos", 0)),
                                              options.Float(u"opt_logo_offset", 0));
    try {
      overlay->AddLogo(logo, params, place.Position, place.Anchor,
                       options.Float(u"opt_logo_size", 10), displayProfile);
    } catch (const Exception& e) {
      // A logo that cannot be read is left out; the show plays without it.
      LogOverlay(u"logo not read: " + logo + u": " + UTF8ToUTF16(e.what()));
      overlay->LogoImage.Reset();
      overlay->LogoLUT.Reset();
    }
  }
  // The panel's callbacks overwrite these as soon as its skin yields an image, so they must be set
  // before CreatePanel.
  overlay->NavPictureIndex = overlay->NavExitPictureIndex = TThirdSlide::NoNavPicture;

  if (!noPanel && !overlayOption && options.Int(u"opt_hidecursor", 0) != 1 &&
      options.Bool(u"opt_fcp", false)) {
    std::vector<std::u16string> buttons;
    // The clamp bounds the loop whatever the file says. Names are numbered from 1, and a missing
    // one becomes an empty text so that later buttons keep their place.
    const std::int32_t count = std::clamp(options.Int(u"opt_newnavbuttons_count", 0), 0, 1000);
    for (std::int32_t n = 1; n <= count; ++n)
      buttons.push_back(options.Text(u"opt_newnavbutton" + UTF8ToUTF16(std::to_string(n))));
    const TPlacement place = PlacementOffsets(PanelPlacementCode(options.Text(u"opt_cp")),
                                              options.Float(u"opt_nav_offset", 0));
    overlay->AutoHide = options.Bool(u"opt_hidenavbar", false);
    // With auto-hide the panel starts hidden at opacity 0 and fades in at the first pass that
    // finds the mouse not idle.
    overlay->NavHidden = overlay->AutoHide;
    // Multiplied in 64 bits and then capped: 3,000,000 would give 3,000,000,000, more than an
    // int32 holds, and becomes 2147483647. Negative values become 0.
    const std::int64_t delay = std::clamp<std::int64_t>(
        std::int64_t{options.Int(u"opt_nav_hideinterval", 0)} * 1000, 0, 2147483647);
    overlay->Detector->Delay = static_cast<std::int32_t>(delay);
    overlay->Detector->SetWatching(true);
    overlay->HideFadeOut = std::max(0, options.Int(u"opt_nav_hidefadeout", 1000));
    overlay->FadeIn = std::max(0, options.Int(u"opt_nav_fadein", 500));
    // CreatePanel reads this to choose its area, so it is set before that call.
    overlay->WindowBottom = options.Bool(u"opt_nav_wndbottom", true);
    overlay->NavOpacity = overlay->AutoHide ? 0.0f : 100.0f;
    const bool videoExit =
        options.Bool(u"opt_nav_videoexit", true) &&
        (options.Bool(u"opt_scr_full", true) || options.Bool(u"opt_withoutborder", false));
    overlay->CreatePanel(options.Float(u"opt_nav_viewscale", 10), place.Position, place.Anchor,
                         buttons, videoExit);
  }
  return overlay;
}

}  // namespace kyv
