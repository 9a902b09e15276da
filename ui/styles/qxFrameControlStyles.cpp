/*
 * Reads a set of fonts, fills and colours out of a style store and keeps them in plain fields, so
 * controls can use them without searching the store. A control palette is filled twice: the base
 * constructor reads it at scale 0, then the derived constructor works out the screen scale and
 * reads it again. That constructor also installs two hooks through which frame controls get scale
 * and font from their styles.
 */
#include "ui/styles/qxFrameControlStyles.h"

#include <mutex>

#include "core/text/qxByteString.h"
#include "ui/frames/qxDrawFrames.h"
#include "ui/frames/qxFrameControls.h"
#include "ui/styles/qxControlStyles.h"

namespace kyv {

namespace {

TFColor RGBOf(TColorARGB c) {
  return FColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}

// With null styles both outputs keep the values the caller put in them.
void ScaleOfStyles(TControlStyles* styles, double& scaleX, double& scaleY) {
  if (!styles) return;
  scaleX = styles->ScaleX;
  scaleY = styles->ScaleY;
}

void FontOfStyles(TControlStyles* styles, TFontParams& font) {
  if (styles) font = styles->DefaultFont;
}

}  // namespace

TColorStyles::TColorStyles(TStylesStore* store, float scale) : Store(store) {
  ReadPalette(scale);
}

// Overwrites every palette field, so it can run again at another scale. Order matters: the derived
// colours and accent fonts use fills and fonts set earlier here.
void TColorStyles::ReadPalette(float scale) {
  TStylesStore& s = *Store;
  DefState = s.FindState(u"default", u"def", scale);
  TextState = s.FindState(u"txt", u"def", scale);
  SelState = s.FindState(u"txt", u"sel", scale);
  InfoState = s.FindState(u"default", u"info", scale);
  DefaultFont = DefState->Font;
  TextFont = TextState->Font;
  SelectionFont = SelState->Font;
  AccentDialogFont = DefState->Font;
  AccentFont = DefState->Font;
  DefFill = DefState->Fone;
  TextFill = TextState->Fone;
  SelFill = SelState->Fone;
  InfoFill = InfoState->Fone;
  DefColor = DefState->FrameColor;
  TextColor = TextState->FrameColor;
  SelColor = SelState->FrameColor;
  DialogFill = s.FindState(u"default", u"dlg", scale)->Fone;
  if (s.IsDark) {
    ShadeColor = s.MixColor(-0.2f);
    HighlightColor = s.MixColor(0.5f);
  } else {
    ShadeColor = s.MixColor(0.2f);
    HighlightColor = ColorLerp(SelFill, DefFill, 96);
  }
  Light3D = s.ReadColor(TByteString("3DLight"), DefColor);
  HiLight3D = s.ReadColor(TByteString("3DHiLight"), DefColor);
  Shadow3D = s.ReadColor(TByteString("3DShadow"), DefColor);
  DkShadow3D = s.ReadColor(TByteString("3DDkShadow"), DefColor);
  TFColor accent = FColorLerp(RGBOf(SelFill), RGBOf(DefColor), 96);
  AccentDialogFont.TextColor = accent;
  AccentFont.TextColor = accent;
  AccentDialogFont.BackColor = RGBOf(DialogFill);
}

void TColorStyles::Dispose() {
  // The state pointers are borrowed from the store, so they must not be used after this.
  Store.Reset();
  TRefObject::Dispose();
}

TControlStyles::TControlStyles(TStylesStore* store, const TFrameDevice& device)
    : TColorStyles(store, 0.0f) {
  qxFrameControlStylesInitialization();
  constexpr double PerInch = 1.0 / 96.0;
  // 96 pixels per inch gives 1.0, and 144 gives 1.5.
  ScaleX = static_cast<double>(device.PixelsPerInchX) * PerInch;
  ScaleY = static_cast<double>(device.PixelsPerInchY) * PerInch;
  // Binds the states read unscaled to the screen's scale and gives them their generators.
  ReadPalette(static_cast<float>(ScaleX));
}

TStyleItem* TControlStyles::FindItem(std::u16string_view name) {
  return Store->FindItem(name);
}

bool TControlStyles::IsDark() const {
  return Store->IsDark;
}

void TControlStyles::Dispose() {
  Image.Reset();
  TColorStyles::Dispose();
}

void qxFrameControlStylesInitialization() {
  static std::once_flag once;
  // Later calls do nothing; a concurrent first call waits until both hooks are set.
  std::call_once(once, [] {
    StylesScaleHook = ScaleOfStyles;
    StylesFontHook = FontOfStyles;
  });
}

}  // namespace kyv
