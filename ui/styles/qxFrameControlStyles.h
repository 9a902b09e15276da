// The palette one form's controls read from a style set: plain, text and selected states with
// their fonts, the scheme's 3D colours, a few derived colours, and the screen's DPI scale.
#pragma once

#include <string_view>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TFrameDevice;
class TStyleItem;
class TStyleState;
class TStylesStore;

class TColorStyles : public TRefObject {
 public:
  TColorStyles(TStylesStore* store, float scale);

  TRef<TStylesStore> Store;
  TStyleState* DefState = nullptr;  // borrowed: the store owns its states
  TStyleState* TextState = nullptr;
  TStyleState* SelState = nullptr;
  TStyleState* InfoState = nullptr;
  TFontParams DefaultFont;
  TFontParams TextFont;
  TFontParams SelectionFont;
  TFontParams AccentDialogFont;
  TFontParams AccentFont;
  TColorARGB DefFill = 0;
  TColorARGB TextFill = 0;
  TColorARGB SelFill = 0;
  TColorARGB DefColor = 0;
  TColorARGB TextColor = 0;
  TColorARGB SelColor = 0;
  TColorARGB Light3D = 0;
  TColorARGB HiLight3D = 0;
  TColorARGB Shadow3D = 0;  // also the text colour of disabled controls
  TColorARGB DkShadow3D = 0;
  TColorARGB InfoFill = 0;
  TColorARGB DialogFill = 0;
  TColorARGB ShadeColor = 0;
  TColorARGB HighlightColor = 0;

 protected:
  void ReadPalette(float scale);
  void Dispose() override;
};

class TControlStyles : public TColorStyles {
 public:
  TControlStyles(TStylesStore* store, const TFrameDevice& device);

  TStyleItem* FindItem(std::u16string_view name);
  bool IsDark() const;

  double ScaleX = 1.0;
  double ScaleY = 1.0;
  TRef<TRefObject> Image;  // what its users put there

 protected:
  void Dispose() override;
};

// Gives the frame controls the scale and font of their form's styles.
void qxFrameControlStylesInitialization();

}  // namespace kyv
