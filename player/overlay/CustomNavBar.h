// The common ground of the two navigation bar kinds: the offered actions, the buttons to show,
// the bar's own pictures and the callbacks through which a bar talks to its owner (it never
// sees the engine or the screen), plus the factory chain that picks a bar by kind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"

namespace kyv {

class TIniFile;
class TBitmap;
class TSysBitmap;
class TCustomNavBar;

// Mouse input kinds of MouseEvent.
inline constexpr std::int32_t NavMouseMove = 0;
inline constexpr std::int32_t NavMousePress = 1;
inline constexpr std::int32_t NavMouseRelease = 2;
// Shift bit: the left button is held.
inline constexpr std::uint32_t NavShiftLeftHeld = 0x10;

class TCustomNavBar : public TRefObject {
 public:
  std::vector<std::u16string> Actions;
  std::vector<std::int32_t> Buttons;
  TRef<TSysBitmap> Bitmap;
  TRef<TSysBitmap> ExitBitmap;

  std::function<void(TCustomNavBar*, const TRect&)> OnChanged;
  std::function<void(TCustomNavBar*, const TRect&)> OnExitChanged;
  std::function<void(TCustomNavBar*, std::int32_t)> OnButton;
  std::function<bool(TCustomNavBar*)> OnIsPlaying;
  // Answers nil when the image cannot be loaded; any format (the bar converts).
  std::function<TRef<TBitmap>(TCustomNavBar*, const std::u16string&)> OnLoadBitmap;
  std::function<double(TCustomNavBar*)> OnGetDuration;
  std::function<void(TCustomNavBar*, double)> OnSeek;
  std::function<void(TCustomNavBar*, double)> OnSetVolume;
  std::function<void(TCustomNavBar*)> OnTogglePause;
  std::function<bool()> OnInExitZone;

  bool ShowBackground = false;
  std::int32_t Hue = 0;

  // The bar keeps the document. False when the skin is malformed: the reason is logged and the
  // bar stays empty, so that the owner can leave it out.
  virtual bool LoadSkin(TIniFile* skin, const std::u16string& folder) = 0;
  virtual void SetButtons(const std::int32_t* buttons, std::int32_t count);
  virtual void MouseEvent(std::int32_t button, std::uint32_t shift, std::int32_t x, std::int32_t y,
                          std::int32_t kind) = 0;
  virtual void SetPosition(double time) = 0;
  virtual void SetVolume(double volume) = 0;
  virtual void SetWidth(std::int32_t width) = 0;
  virtual void SetHeight(std::int32_t height) = 0;
  virtual void SetScale(double scale) = 0;

 protected:
  TRef<TIniFile> FSkin;
  std::u16string FSkinFolder;

  void Dispose() override;
  // The loaded image converted to straight "A8R8G8B8", or nil.
  TRef<TSysBitmap> LoadSkinBitmap(const std::u16string& fileName);
  // Logs a skin problem through the system log.
  static void LogSkinError(std::u16string_view text);
};

using TNavBarCreator = std::function<TRef<TCustomNavBar>(std::u16string_view kind)>;
// The factory chain; each bar unit installs its creator in front of the previous one.
extern TNavBarCreator NavBarCreator;
TRef<TCustomNavBar> CreateNavBar(std::u16string_view kind);

// Fields split at commas outside double quotes, each trimmed of spaces.
std::vector<std::u16string> SplitCommaList(std::u16string_view text);
// A decimal integer (spaces around allowed); false when the text is none or out of range.
bool TryParseInt32(std::u16string_view text, std::int32_t& value);
// left, top, width, height into a rectangle; non-integers count as 0. The sums saturate.
TRect ParseBounds(const std::vector<std::u16string>& values);

}  // namespace kyv
