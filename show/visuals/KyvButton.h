// The button object of a slide: a picture object whose picture is a skin made by the button
// producer of its theme, as tall as the theme's artwork and as wide as its caption needs. It
// shows one of three states (normal, hover, pressed) as the slide's pointer handling moves
// them, keeps one prepared skin per state once preloaded, and carries a caption: its first
// child, a text object that follows the button's state and opacity.
//
// Built, measured and preloaded on the slide loader's thread, then switched between its
// prepared skins on the GUI thread; the accessor's locks guard the shared skins.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "show/visuals/KyvImage.h"

namespace kyv {

class TButtonProducer;
class TKyvText;

// Button states.
inline constexpr std::uint8_t ButtonNormal = 0;
inline constexpr std::uint8_t ButtonHover = 1;
inline constexpr std::uint8_t ButtonPressed = 2;

// The theme every button falls back to when its own theme file cannot be opened.
inline constexpr std::u16string_view FallbackButtonTheme = u"Aqua";

class TKyvButton : public TKyvImage {
 public:
  using TKyvImage::TKyvImage;

  bool SkinDirty = false;
  std::u16string Theme;
  std::int32_t SkinWidth = 0;
  std::int32_t SkinHeight = 0;
  double UpdateTime = 0;
  TRef<TImage> NormalSkin;
  TRef<TImage> HoverSkin;
  TRef<TImage> PressedSkin;
  std::uint8_t State = ButtonNormal;
  float BtnOpacity = 100;
  float BtnOffsetX = 100;
  float BtnMinWidth = 0;
  std::int32_t Hue = 0;
  std::int32_t Saturation = 0;
  std::int32_t Lightness = 0;
  // Not counted: the caption is the first of Children, which holds it. Read it through
  // GetCaption, which answers nil once it is no longer that child.
  TKyvText* Caption = nullptr;
  // The producer of the current theme; nil until a theme has been read.
  TRef<TButtonProducer> Producer;

  void UpdateTransform(bool recursive) override;
  void ReadParams(TKyvObjectProps* props) override;
  void UpdateAtTime(double t, bool recursive) override;
  void SetDefaults() override;
  void Preload(T3DDrawer* drawer) override;
  void LoadContent() override;
  float GetContentOpacity() override;

  // A state outside 0..2 is taken as the normal state.
  void SetState(std::uint8_t state);
  // Names are compared without regard to letter case.
  void SetTheme(const std::u16string& name);
  void ApplyTheme();
  void SetBtnOpacity(float value);
  void SetBtnOffsetX(float value);
  void SetBtnMinWidth(float value);
  void SetHue(std::int32_t value);
  void SetSaturation(std::int32_t value);
  void SetLightness(std::int32_t value);

  TKyvText* GetCaption() const;
  // 100 minus the caption's first key frame's Scale.X; 0 without caption or key frames.
  float CaptionMargin() const;
  // Only a caption with exactly one key frame carries the margin (as its Scale); with any
  // other count nothing changes.
  void SetCaptionMargin(float margin);
  // The width the caption needs at the theme's height; aspect is the caption's width / height.
  void UpdateSkinWidth(double aspect);
  // The key the skin of the current state, width, colour shift and theme is fetched under.
  std::u16string SkinKey() const;

 protected:
  void Dispose() override;

 private:
  // Prepared skins show the old theme or colour shift: a new theme or shift fetches anew. A new
  // width alone keeps them until the next preload.
  void DropPreparedSkins();
};

// The width of a skin of height h for a caption of the given aspect: at least h, the minimum
// width and the caption's width plus the offset. Percent values are of h; the answer is kept
// within 0..MaxButtonSkinSide whatever the inputs.
std::int32_t ButtonSkinWidth(std::int32_t h, float minWidth, float offsetX, float margin,
                             double aspect);

// Makes button objects for the button type code, and installs the pointer states of buttons and
// the caption hooks of texts.
void KyvButtonInitialization();

}  // namespace kyv
