// The control style sheet: colours, frames, corner radii and vector icons of every drawn
// control, for the light and the dark colour scheme. The sheet is an INI-tree text; a
// "styles.txt" beside the program replaces the built-in one. Colours are literal, named by the
// scheme, or a fraction between the scheme's two end colours, so one sheet serves both schemes.
//
// The sheet is outside data: colour-name chains, cached state indices and frame widths read
// from it are bounded before use. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "ui/styles/qxControlStylesUtils.h"

namespace kyv {

class TByteString;
class TImage;
class TIniFile;
class TIniList;
class TIniObject;
class TIniSection;
class TStream;
class TStylesStore;
class TVectorIcon;

// The style set the forms use: 0 light, 1 dark (1 until the player chooses).
extern std::uint8_t CurrentStyleSet;
constexpr std::int32_t StyleSetCount = 2;
// The sheet file looked for first, relative to the program's folder unless absolute ("styles.txt").
extern std::u16string StyleSheetFileName;

enum class TStyleKind : std::uint8_t { Box = 0, NinePatch = 1 };

// One state object of the sheet (for example btn.hot) bound to one screen scale.
class TStyleState : public TRefObject {
 public:
  TStylesStore* Store = nullptr;  // borrowed: the store owns its states
  float Scale = 0;                // 0 = not yet bound to a screen scale
  TIniObject* Node = nullptr;     // borrowed from the store's document
  TColorARGB FrameColor = 0;
  TColorARGB Fone = 0;
  TFontParams Font;
  TStyleKind Kind = TStyleKind::Box;
  TRef<TBoxGenerator> Generator;

  void ReadState();
  void CreateGenerator();
  // The shared view of the state's box at that size (nil for a nine-patch state).
  TRef<TStageView> GetView(std::int32_t width, std::int32_t height);
  // Makes view the one of the new size; true when it changed. A nil state drops the view.
  static bool UpdateView(TStyleState* state, TRef<TStageView>& view, std::int32_t width,
                         std::int32_t height);
  // The state's frame width and corner radius, unscaled and bounded.
  float FrameWidth() const;
  float Round() const;

 protected:
  void Dispose() override;
};

// One control kind of the sheet ("btn", "scroll", ...).
class TStyleItem : public TRefObject {
 public:
  std::u16string Name;
  TStylesStore* Store = nullptr;  // borrowed
  TIniList* Section = nullptr;    // borrowed from the store's document

  TStyleState* GetState(std::u16string_view stateName, float scale);
  // Per-item list for the controls' own use, made on first use.
  std::vector<TRef<TRefObject>>& States();

 protected:
  void Dispose() override;

 private:
  std::vector<TRef<TRefObject>>* FStates = nullptr;  // owned
};

class TStylesStore : public TRefObject {
 public:
  // Nil when the stream cannot be read as a document.
  static TRef<TStylesStore> Create(TStream* stream, std::u16string_view schemeName);

  TColorARGB MixColor(float x) const;
  TColorARGB ParseColorValue(const TByteString& text, TColorARGB def) const;
  TColorARGB ReadColor(const TByteString& key, TColorARGB def) const;
  TStyleItem* FindItem(std::u16string_view name);
  TIniList* FindStyleSection(std::u16string_view name) const;
  TStyleState* FindState(std::u16string_view itemName, std::u16string_view stateName, float scale);
  TStyleState* GetState(TIniList* section, std::u16string_view stateName, float scale);
  // The icon of the [icons] section rendered at width x height, turned by quarter turns; nil
  // when the sheet has no such icon or it has no layer.
  TRef<TImage> ReadIcon(std::u16string_view name, std::int32_t width, std::int32_t height,
                        std::int32_t rotation, TColorARGB context);

  std::int32_t StateCount() const { return static_cast<std::int32_t>(FStates.size()); }
  TStyleState* State(std::int32_t index) const;

  TRef<TIniFile> Ini;
  TIniSection* ColorsSection = nullptr;  // borrowed from Ini, maybe nil
  TIniSection* DefaultSection = nullptr;
  TIniObject* DefaultDef = nullptr;
  TColorARGB MinColor = 0xFFFFFFFF;
  TColorARGB MaxColor = 0xFF000000;
  TColorARGB DefColor = 0;
  TColorARGB DefFone = 0;
  TFontParams Font;
  bool IsDark = false;
  std::array<TColorARGB, 256> Ramp{};

 protected:
  void Dispose() override;

 private:
  TColorARGB ParseColorDepth(const TByteString& text, TColorARGB def, std::int32_t depth) const;
  TIniObject* FindStateObject(TIniList* section, std::u16string_view stateName) const;

  std::unordered_map<std::u16string, TRef<TStyleItem>> FItems;
  std::vector<TRef<TStyleState>> FStates;
  TRef<TVectorIcon> FIcon;
};

// Maps an item name to its section before the sheet's own lookup; nil to go on.
using TFindStyleSectionHook = TIniList* (*)(const TStylesStore& store, std::u16string_view name);
extern TFindStyleSectionHook FindStyleSectionHook;

// The section names of the two style sets.
std::u16string_view StyleSchemeName(std::int32_t index);
// The cached store of a style set (0 light, 1 dark), loaded on the first request; nil for
// another index.
TStylesStore* GetControlStyles(std::int32_t index);
// The built-in sheet's text.
std::string_view BuiltInStyleSheet();
// Releases both style sets; the next request loads them again.
void qxControlStylesFinalization();

}  // namespace kyv
