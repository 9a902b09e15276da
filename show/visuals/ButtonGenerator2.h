// Button skins: a theme cuts each of three button states (normal, hover, pressed) from one state
// picture into nine cells, and its producer composes a skin of any wanted width by repeating
// single pixel columns of the middle cells, so that corners and edges stay sharp without any
// resampling. Themes come from a "btn.ini" file in the theme's folder or from a "CustomBtn:"
// style text whose faces the button wizard draws. Skins are asked for through "Button: " keys,
// which the slide host hands to this unit.
//
// Threads: skins are composed on whatever thread asks the accessor for the key (the slide
// loader's or the GUI thread). One process-wide lock guards the cache of state pictures and the
// producer lists of all hosts; a producer's theme is read and published under its own lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TFileAccessor;
class TImage;
class TIniFile;
class TKyvSlideHost;
class TStream;
class TTextProducer;

// One nine-slice cell: a rectangle of the state picture, right and bottom exclusive.
struct TBtnIniString {
  std::u16string FileName;
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
};

// Cell order within one state, and the state sections of a theme file.
enum TButtonCell : std::int32_t {
  bcLeftTop = 0,
  bcTop,
  bcRightTop,
  bcRight,
  bcRightBottom,
  bcBottom,
  bcLeftBottom,
  bcLeft,
  bcCenter
};
inline constexpr std::int32_t ButtonCellCount = 9;
inline constexpr std::int32_t ButtonStateCount = 3;
inline constexpr std::array<std::u16string_view, ButtonCellCount> ButtonCellNames = {
    u"LeftTop", u"Top",        u"RightTop", u"Right", u"RightBottom",
    u"Bottom",  u"LeftBottom", u"Left",     u"Center"};
inline constexpr std::array<std::u16string_view, ButtonStateCount> ButtonStateSections = {
    u"NormalState", u"HoverState", u"ClickState"};

// A skin side beyond this only costs memory: requests are clamped to it.
inline constexpr std::int32_t MaxButtonSkinSide = 16384;

class TButtonProducer : public TRefObject {
 public:
  using TLoadPicture = std::function<TRef<TImage>(const std::u16string& key)>;
  // Asked after every composed column; setting stop ends the current cell.
  using TYield = std::function<void(TButtonProducer* producer, bool& stop)>;

  TButtonProducer();

  // Three states of nine cells, see TButtonCell.
  std::array<TBtnIniString, ButtonStateCount * ButtonCellCount> Cells;
  TFColor TextColor;
  float BtnOffset = 0;
  float BtnMinWidth = 0;
  // 0 "Nearest", 1 "Bilinear", 2 "Default".
  std::uint8_t Filtering = 2;
  std::int32_t NaturalWidth = 0;
  std::int32_t NaturalHeight = 0;
  std::u16string Name;
  TRef<TTextProducer> ErrorText;
  std::atomic<bool> Loaded{false};
  std::array<TRef<TImage>, ButtonStateCount> StatePictures;
  TLoadPicture LoadPicture;
  TYield Yield;

  const TBtnIniString& Cell(std::int32_t state, std::int32_t cell) const {
    return Cells[static_cast<std::size_t>(state * ButtonCellCount + cell)];
  }

  // Reads the stream as an INI-tree document and takes the theme from it.
  void LoadFromIni(TStream* stream, const std::u16string& name);
  // The document is required (assertion).
  void ReadTheme(TIniFile* document);
  // Has the button wizard draw the three faces of the style (through the accessor, so that
  // they are the slide host's "CustomBtn:" pictures) and cuts each at the wizard's margins.
  void BuildCustom(const std::u16string& style, TFileAccessor* accessor);
  // A state outside 0..2 is drawn as the normal state. Widths are raised to the side cells
  // together and clamped to MaxButtonSkinSide.
  TRef<TImage> RenderSkin(std::int32_t state, std::int32_t width, std::int32_t hue,
                          std::int32_t saturation, std::int32_t lightness);
  // Yellow one-line text on blue; nil when no font can be had.
  TRef<TImage> ErrorPicture(const std::u16string& text);

 protected:
  void Dispose() override;

 private:
  TRef<TImage> StatePicture(const std::u16string& fileName);
  // Serialises reading the theme against composing from it.
  std::mutex FThemeLock;
  // ErrorText serves one request at a time.
  std::mutex FErrorLock;
};

class TButtonProducerHost : public TRefObject {
 public:
  TButtonProducerHost(TButtonProducer::TLoadPicture loadPicture, TButtonProducer::TYield yield);

  // The last producer of exactly that name, or a new one with the host's callbacks appended.
  TRef<TButtonProducer> GetProducer(const std::u16string& name);
  std::int32_t ProducerCount();

  TButtonProducer::TLoadPicture LoadPicture;
  TButtonProducer::TYield Yield;

 protected:
  void Dispose() override;

 private:
  // --- guarded by the unit's cache lock
  std::vector<TRef<TButtonProducer>> FProducers;
};

// "Button: " state ":" width ":" hue ":" saturation ":" lightness ":" theme.
std::u16string MakeButtonKey(const std::u16string& theme, std::int32_t state, std::int32_t width,
                             std::int32_t hue, std::int32_t saturation, std::int32_t lightness);
// Five number fields after the eight-character prefix (0 when not a number); the theme is all
// after the fifth ":".
void ParseButtonKey(std::u16string_view key, std::int32_t& state, std::int32_t& width,
                    std::int32_t& hue, std::int32_t& saturation, std::int32_t& lightness,
                    std::u16string& theme);
// The state between the first and second ":" (0 when not a number), the style after the second.
void ParseCustomKey(std::u16string_view key, std::int32_t& state, std::u16string& style);

// The producer of a theme name from the host's button producers; nil when the host has none.
TRef<TButtonProducer> GetButtonPreset(TKyvSlideHost* host, const std::u16string& name);

// The number of state pictures in the process-wide cache (0 when there is no cache).
std::int32_t ButtonBitmapCount();

inline constexpr std::u16string_view CustomButtonPrefix = u"CustomBtn:";

// Makes the state-picture cache and installs the slide host's button hooks ("Button: ",
// "CustomBtn:", and the per-host producers and wizard).
void ButtonGenerator2Initialization();
// Clears the cache, releasing its pictures, and frees it.
void ButtonGenerator2Finalization();

}  // namespace kyv
