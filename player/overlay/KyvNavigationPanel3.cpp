/*
 * Ties a navigation bar to the show's display area: it loads the skin, places the bar's pictures
 * and turns mouse input into player actions. LoadSkin creates the bar and sets its callbacks; when
 * the bar reports a change, OnBarChanged or OnExitChanged computes a rectangle, stores it and
 * hands the picture to the owner. Mouse input runs the other way: Route maps the point through the
 * stored rectangle into the bar's bitmap, and a button callback fills Action, which Route returns.
 * SetLayout belongs before LoadSkin, since the bar is sized from the area and no picture is handed
 * out without a layout.
 */
#include "player/overlay/KyvNavigationPanel3.h"

#include <cmath>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/os/kvScreen.h"
#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "player/base/qxKyvActionCodes.h"
#include "player/overlay/CustomNavBar.h"
#include "show/resources/qxKyvFileAccessor2.h"

namespace kyv {

namespace {

// Nearest integer, halves to even (the default rounding mode).
std::int32_t RoundEven(double v) {
  return static_cast<std::int32_t>(std::nearbyint(v));
}
std::int32_t RoundEvenF(float v) {
  return static_cast<std::int32_t>(std::nearbyintf(v));
}

void LogPanel(const std::u16string& text) {
  if (TLog* log = GetLog()) log->Write(u"Navigation panel: " + text);
}

bool IsEmpty(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// The folder part of a skin name, delimiter included: "/" for names that start with one, "\"
// otherwise; empty when there is no delimiter.
std::u16string SkinFolder(const std::u16string& fileName) {
  if (fileName.empty()) return {};
  // The first character settles the delimiter for the whole name: "/skins/bar.ini" gives
  // "/skins/".
  const char16_t delimiter = fileName.front() == u'/' ? u'/' : u'\\';
  const std::size_t last = fileName.rfind(delimiter);
  if (last == std::u16string::npos) return {};
  return fileName.substr(0, last + 1);
}

}  // namespace

// Codes 0 to 7 run clockwise from the top left corner; other codes mean the centre. The first
// point moves inwards with the offset, the second stays on the matching edge or corner. On
// PlaceRect's scale an offset of 10 turns -100 into -90, which is 5 percent of the area away from
// its edge.
TPlacement PlacementOffsets(std::int32_t code, float offset) {
  const float near = offset - 100.0f, far = 100.0f - offset;
  switch (code) {
    case 0:
      return {{near, near}, {-100, -100}};
    case 1:
      return {{0, near}, {0, -100}};
    case 2:
      return {{far, near}, {100, -100}};
    case 3:
      return {{far, 0}, {100, 0}};
    case 4:
      return {{far, far}, {100, 100}};
    case 5:
      return {{0, far}, {0, 100}};
    case 6:
      return {{near, far}, {-100, 100}};
    case 7:
      return {{near, 0}, {-100, 0}};
    default:
      return {{0, 0}, {0, 0}};
  }
}

// Both points use a scale from -100 (left or top) to 100 (right or bottom). The position picks a
// spot in the area, the anchor the spot of the picture that lies on it. In an area 800 wide
// starting at 0, position 90 is at 760; a picture 200 wide with anchor 100 then spans 560 to 760.
TRect PlaceRect(const TFloatPoint& position, const TFloatPoint& anchor, const TRect& area,
                std::int32_t width, std::int32_t height) {
  const float areaW = static_cast<float>(area.right - area.left);
  const float areaH = static_cast<float>(area.bottom - area.top);
  const std::int32_t x = area.left + RoundEvenF(areaW * (position.x / 100.0f + 1.0f) * 0.5f) -
                         RoundEvenF((anchor.x + 100.0f) * static_cast<float>(width) / 200.0f);
  const std::int32_t y = area.top + RoundEvenF(areaH * (position.y / 100.0f + 1.0f) * 0.5f) -
                         RoundEvenF((anchor.y + 100.0f) * static_cast<float>(height) / 200.0f);
  return {x, y, x + width, y + height};
}

// Only stores the values. A loaded bar is not resized here, and a picture already handed out keeps
// its place until the bar reports its next change.
void TNavPanel::SetLayout(float viewScale, const TFloatPoint& position, const TFloatPoint& anchor,
                          const TRect& area) {
  ViewScale = viewScale;
  PlacePosition = position;
  PlaceAnchor = anchor;
  Area = area;
  LaidOut = true;
}

// The old bar is dropped first, so every early return leaves the panel without a bar. The
// callbacks are set before the bar reads its skin, because it loads its images through them.
void TNavPanel::LoadSkin(const std::u16string& fileName, double duration, double volume,
                         bool useVideoScale, bool videoExit) {
  Bar.Reset();
  Duration = duration;
  KYV_ASSERT(Accessor, "KyvNavigationPanel3: the navigation panel has no file accessor");
  if (fileName.empty()) return;

  TRef<TIniFile> skin;
  {
    // The inner block releases the stream once the skin is read, before the bar asks for images.
    TRef<TStream> stream = Accessor->OpenStream(fileName);
    if (!stream) {
      LogPanel(u"skin not found: " + fileName);
      return;
    }
    skin = MakeRef<TIniFile>();
    bool read = false;
    try {
      read = skin->LoadFromStream(stream.Get());
    } catch (const Exception& e) {
      LogPanel(u"skin not read: " + fileName + u": " + UTF8ToUTF16(e.what()));
      return;
    }
    if (!read) {
      LogPanel(u"skin not read: " + fileName);
      return;
    }
  }
  // Chooses the kind of bar here and later also the placement, the exit picture and the meaning of
  // negative button indexes.
  VideoStyle = skin->ReadBool(u"Common", u"VideoStyle", false);

  TRef<TCustomNavBar> bar = CreateNavBar(VideoStyle ? u"video" : u"");
  if (!bar) {
    LogPanel(u"no bar for the skin: " + fileName);
    return;
  }
  // The bar is passed on as an argument because a change may be reported while the skin is still
  // loading, when Bar is not set yet.
  bar->OnChanged = [this](TCustomNavBar* b, const TRect&) { OnBarChanged(b); };
  bar->OnLoadBitmap = [this](TCustomNavBar*, const std::u16string& name) -> TRef<TBitmap> {
    KYV_ASSERT(Accessor, "KyvNavigationPanel3: the navigation panel has no file accessor");
    // The accessor answers a drawn placeholder for what it cannot find; a skin image that is
    // not there is left out instead, so that the bar draws without it.
    if (!Accessor->OpenStream(name)) {
      LogPanel(u"skin image not found: " + name);
      return nullptr;
    }
    TRef<TImage> image = Accessor->GetImage(name);
    TBitmap* level = image ? image->GetBitmap() : nullptr;
    if (!level || level->Width <= 0 || level->Height <= 0) return nullptr;
    // The level is a plain pointer got from image, whose reference ends with this call, so the bar
    // receives a bitmap of its own.
    TRef<TSysBitmap> copy(
        CreateWrappedDirectBitmap(level->Width, level->Height, PixelFormatA8R8G8B8).Get());
    copy->CopyRect({0, 0, level->Width, level->Height}, level, {0, 0}, 0);
    return copy;
  };
  bar->OnButton = [this](TCustomNavBar* b, std::int32_t index) { OnButton(b, index); };
  bar->OnGetDuration = [this](TCustomNavBar*) { return Duration; };
  // These callbacks are copied, as are the background flag and the hue below. The owner has to set
  // them before LoadSkin; a later change does not reach this bar.
  bar->OnIsPlaying = OnIsPlaying;
  bar->OnSeek = OnSeek;
  bar->OnSetVolume = OnSetVolume;
  bar->OnTogglePause = OnTogglePause;
  // Only a video bar with an exit part gets OnInExitZone, and InUpperHalf takes its presence as
  // the sign that there is such a part.
  if (videoExit && VideoStyle) {
    bar->OnExitChanged = [this](TCustomNavBar* b, const TRect& r) { OnExitChanged(b, r); };
    bar->OnInExitZone = [this] { return UpperHalf; };
  }
  bar->ShowBackground = ShowBackground;
  bar->Hue = Hue;

  // A malformed skin leaves the bar out; the show plays on without it.
  try {
    if (!bar->LoadSkin(skin.Get(), SkinFolder(fileName))) {
      LogPanel(u"skin left out: " + fileName);
      return;
    }
    // Stored only after the skin has loaded, so that Bar never refers to a bar whose skin was
    // refused.
    Bar = bar;
    Bar->SetWidth(Area.right - Area.left);
    if (useVideoScale) {
      // ViewScale is a percentage of the area's height: 10 in an area 1080 high gives a bar 108
      // high.
      Bar->SetHeight(RoundEven((Area.bottom - Area.top) * static_cast<double>(ViewScale) * 0.01));
    } else {
      // Without the video scale the bar follows the screen density: 96 gives a scale of 1.0, 144
      // gives 1.5.
      std::int32_t dpiX = 96, dpiY = 96;
      GetScreen()->GetPixelsPerInch(dpiX, dpiY);
      Bar->SetScale(dpiY > 0 ? dpiY / 96.0 : 1.0);
    }
    // Turns the wanted names into indexes of the bar's actions, in the order of ButtonNames; names
    // the bar does not offer are skipped. With the actions home, forward, exit and the names exit,
    // home the result is 2, 0.
    std::vector<std::int32_t> buttons;
    for (const std::u16string& name : ButtonNames) {
      for (std::size_t i = 0; i < Bar->Actions.size(); ++i) {
        if (Bar->Actions[i] == name) {
          buttons.push_back(static_cast<std::int32_t>(i));
          break;
        }
      }
    }
    Bar->SetButtons(buttons.data(), static_cast<std::int32_t>(buttons.size()));
    Bar->SetPosition(0.0);
    Bar->SetVolume(volume);
    // Kept: another layout may give it room; but the show plays without a panel for now.
    if (!Bar->Bitmap) LogPanel(u"the bar of the skin has no picture: " + fileName);
  } catch (const Exception& e) {
    LogPanel(u"skin left out: " + fileName + u": " + UTF8ToUTF16(e.what()));
    Bar.Reset();
  }
}

void TNavPanel::SetPosition(double time) {
  if (Bar) Bar->SetPosition(time);
}

void TNavPanel::OnBarChanged(TCustomNavBar* bar) {
  if (!OnPicture || !LaidOut || !bar || !bar->Bitmap) return;
  const std::int32_t bw = bar->Bitmap->Width, bh = bar->Bitmap->Height;
  if (bw <= 0 || bh <= 0) return;
  TRect rect;
  if (VideoStyle) {
    // A video bar is shown at its bitmap's own size, centred on the bottom edge.
    rect = PlaceRect({0, 100}, {0, 100}, Area, bw, bh);
  } else {
    const std::int32_t height =
        RoundEven((Area.bottom - Area.top) * static_cast<double>(ViewScale) / 100.0);
    // The width follows from the bitmap's proportions: a 400 by 50 bitmap shown 60 high becomes
    // 480 wide.
    const std::int32_t width = RoundEven(static_cast<double>(height) * bw / bh);
    rect = PlaceRect(PlacePosition, PlaceAnchor, Area, width, height);
  }
  // Kept for HitTest and Route, so that the mouse is measured against the place last handed to the
  // owner.
  BarRect = rect;
  // The member holds a reference because OnPicture receives only a plain pointer.
  Picture = ImageFromBitmap(bar->Bitmap.Get(), false, u"");
  OnPicture(Picture.Get(), DefaultPictureParams, BarRect, PictureIndex);
}

// Only the size of the given rectangle counts; the picture goes into the top right corner of the
// area. A width of 64 in an area ending at 1920 starts at 1856.
void TNavPanel::OnExitChanged(TCustomNavBar* bar, const TRect& rect) {
  if (!OnExitPicture || !LaidOut || !bar || !bar->ExitBitmap) return;
  const std::int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  ExitRect = {Area.right - w, Area.top, Area.right, Area.top + h};
  ExitPicture = ImageFromBitmap(bar->ExitBitmap.Get(), false, u"");
  OnExitPicture(ExitPicture.Get(), DefaultPictureParams, ExitRect, ExitPictureIndex);
}

// Called by the bar while Route is passing it a mouse event, and leaves the result in Action. The
// index is a place in Buttons, which holds an index into Actions, whose name selects the code. A
// name missing from the table leaves Action as it was.
void TNavPanel::OnButton(TCustomNavBar* bar, std::int32_t index) {
  if (!bar) return;
  if (index >= 0 && index < static_cast<std::int32_t>(bar->Buttons.size())) {
    const std::int32_t action = bar->Buttons[index];
    if (action < 0 || action >= static_cast<std::int32_t>(bar->Actions.size())) return;
    std::u16string name = bar->Actions[action];
    for (char16_t& c : name)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    struct Entry {
      std::u16string_view name;
      TKyvActionCode code;
    };
    static constexpr Entry table[] = {
        {u"home", TKyvActionCode::GoToSlide},
        {u"forward", TKyvActionCode::NextSlide},
        {u"backward", TKyvActionCode::PreviousSlide},
        {u"print", TKyvActionCode::PrintSlide},
        {u"pause", TKyvActionCode::PauseResume},
        {u"help", TKyvActionCode::Help},
        {u"exit", TKyvActionCode::Close},
    };
    for (const Entry& e : table)
      if (e.name == name) Action.code = static_cast<std::int32_t>(e.code);
  } else if (VideoStyle && index == -1) {
    // Negative indexes have no place in Buttons. In video style -1 pauses or resumes and -2
    // closes; in the other style both do nothing.
    Action.code = static_cast<std::int32_t>(TKyvActionCode::PauseResume);
  } else if (VideoStyle && index == -2) {
    Action.code = static_cast<std::int32_t>(TKyvActionCode::Close);
  }
}

// The right and bottom edges do not belong to a rectangle, so a rectangle from 0 to 100 covers 0
// to 99.
bool TNavPanel::HitTest(std::int32_t x, std::int32_t y) const {
  auto inside = [&](const TRect& r) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
  };
  return inside(BarRect) || (VideoStyle && inside(ExitRect));
}

// Also stores the answer in UpperHalf, which the bar reads back through OnInExitZone; it therefore
// has to run before the event is sent. In an area from 0 to 1080, y 539 is in the upper half and
// 540 is not.
bool TNavPanel::InUpperHalf(std::int32_t y) {
  if (Bar && Bar->OnInExitZone) {
    UpperHalf = (static_cast<double>(Area.top) + Area.bottom) * 0.5 > y;
    return UpperHalf;
  }
  UpperHalf = false;
  return false;
}

TKyvActionInfo TNavPanel::Route(std::int32_t kind, std::int32_t button, std::uint32_t shift,
                                std::int32_t x, std::int32_t y) {
  // Cleared for each event, so that an action from an earlier click is not returned again.
  Action = {};
  const bool buttonOk = kind == NavMouseMove || button == 1;
  // MouseOver lets through the first event after the pointer has left, so the bar can notice the
  // leaving. Tracking keeps moves and releases coming while a press that reached the panel is
  // held, even outside it.
  const bool reaches = HitTest(x, y) || MouseOver || (kind != NavMousePress && Tracking);
  if (!buttonOk || !reaches) {
    MouseOver = HitTest(x, y);
    return {};
  }
  if (Bar) {
    // Scales a screen point into bitmap pixels. With a bitmap 400 wide shown 480 wide from x 100,
    // screen x 340 becomes 400 * 240 / 480 = 200. While tracking, the result can lie outside the
    // bitmap. The check for an empty rectangle also prevents a division by zero.
    auto send = [&](const TSysBitmap* picture, const TRect& rect) {
      if (!picture || IsEmpty(rect)) return;
      const std::int32_t bx = RoundEven(static_cast<double>(picture->Width) * (x - rect.left) /
                                        (rect.right - rect.left));
      const std::int32_t by = RoundEven(static_cast<double>(picture->Height) * (y - rect.top) /
                                        (rect.bottom - rect.top));
      // The bar may be replaced from inside its own handler; keep it alive for the call.
      TRef<TCustomNavBar> keep = Bar;
      keep->MouseEvent(1, shift, bx, by, kind);
    };
    if (InUpperHalf(y))
      send(Bar->ExitBitmap.Get(), ExitRect);
    else
      send(Bar->Bitmap.Get(), BarRect);
  }
  if (kind == NavMousePress) Tracking = true;
  if (kind == NavMouseRelease) Tracking = false;
  // Tested again because the bar's handler may have moved the rectangles.
  MouseOver = HitTest(x, y);
  // A zero code means that no button claimed the event; the caller then still learns that the
  // pointer is over the panel.
  if (MouseOver && Action.code == 0)
    Action.code = static_cast<std::int32_t>(TKyvActionCode::OverNavigationPanel);
  return Action;
}

TKyvActionInfo TNavPanel::MouseDown(std::int32_t button, std::uint32_t shift, std::int32_t x,
                                    std::int32_t y) {
  return Route(NavMousePress, button, shift, x, y);
}

TKyvActionInfo TNavPanel::MouseMove(std::uint32_t shift, std::int32_t x, std::int32_t y) {
  return Route(NavMouseMove, 1, shift, x, y);
}

TKyvActionInfo TNavPanel::MouseUp(std::int32_t button, std::uint32_t shift, std::int32_t x,
                                  std::int32_t y) {
  return Route(NavMouseRelease, button, shift, x, y);
}

// The bar goes before Accessor, because its image callback needs the accessor.
void TNavPanel::Dispose() {
  Picture.Reset();
  ExitPicture.Reset();
  Bar.Reset();
  ButtonNames.clear();
  Accessor.Reset();
  TRefObject::Dispose();
}

}  // namespace kyv
