// The text object of a slide. Its lines (with caption macros expanded) are laid out at 72
// points and rasterised white, at the resolution its largest on-screen size needs, into a
// picture the file accessor makes and shares under the text key; the picture is drawn like a
// picture object, tinted with the colour of the pointer state (normal, hover, click), with an
// optional drop shadow, or glyph by glyph under the per-glyph animation. Hit tests go against
// the laid-out lines only. A rasterized text shows a prepared picture file instead.
//
// Used like the picture object: built, measured and preloaded on the slide loader's thread,
// then drawn and hit-tested on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/text/qxByteString.h"
#include "core/values/qxColorTypes.h"
#include "core/values/qxFloatTypes.h"
#include "image/metadata/JpegExif.h"
#include "image/metadata/ZavkExifIPTC.h"
#include "show/text/Kyv_MacrosToTextParser.h"
#include "show/text/TextParamsCodec.h"
#include "show/text/qxTextImage.h"
#include "show/text/qxTextTransformer.h"
#include "show/visuals/KyvImage.h"

namespace kyv {

// Largest picture side and area a text is rasterised at; the scale is halved until it fits.
inline constexpr double MaxTextPictureSide = 30000;
inline constexpr double MaxTextPictureArea = 10000000;

// What the button object tells its first child, the caption. Installed by the button's unit;
// while IsButton is nil no text is a caption.
struct TTextCaptionHooks {
  // True for exactly a button object.
  std::atomic<bool (*)(TKyvObject* object)> IsButton{nullptr};
  // Makes the caption the button's and answers the text colour of the button's preset.
  std::atomic<TFColor (*)(TKyvObject* button, TKyvObject* caption)> AttachCaption{nullptr};
};
extern TTextCaptionHooks TextCaptionHooks;

// Pointer states of SetColorState.
inline constexpr std::uint8_t TextStateNormal = 0;
inline constexpr std::uint8_t TextStateHover = 1;
inline constexpr std::uint8_t TextStateClick = 2;

class TKyvText : public TKyvImage {
 public:
  using TKyvImage::TKyvImage;

  TRef<TTextTransformer> Transformer;
  TTextImageRecord TextImage;
  TTextParams BuiltParams;
  TTextLines Lines;
  TTextLines ExpandedLines;
  TRef<TMTParser> MacroParser;
  TExif Exif;
  TRef<TIPTCData> Iptc;
  bool TextChanged = false;
  double LastUpdateTime = 0;
  TFColor TextColor{255, 255, 255};
  TFColor TextColorHover{255, 255, 255};
  TFColor TextColorClick{255, 255, 255};
  TFColor DisplayTextColor{255, 255, 255};
  TFColor DisplayHoverColor{255, 255, 255};
  TFColor DisplayClickColor{255, 255, 255};
  std::u16string FontName = u"Arial";
  std::uint8_t FontStyle = 0;
  std::uint8_t TextAlign = 1;
  std::int32_t LineSpacing = 0;
  std::uint8_t ColorState = TextStateNormal;
  bool Rasterize = false;
  // Natural size at scale 1, margin removed; (0, 0) until measured.
  TFloatPoint TextSize;
  TFloatRect TextRect;
  TFloatPoint TextOffset;
  TFloatPoint PictureOrigin;
  float RenderScale = 1;
  float LineHeight = 0;
  TByteString StoredText;
  TFloatPoint DrawOrigin;
  bool GlyphAnimating = false;

  void UpdateTransform(bool recursive) override;
  bool ScreenToLocal(const TFloatPoint& point, float& x, float& y) override;
  void DrawContent(T3DDrawer* drawer) override;
  TSysBitmap* GetPicture() override { return nullptr; }
  void ReadParams(TKyvObjectProps* props) override;
  void Load(TKyvObjectProps* props, bool reused) override;
  void UpdateAtTime(double t, bool recursive) override;
  void SetDefaults() override;
  void Preload(T3DDrawer* drawer) override;
  void CommitState(bool recursive) override;
  void LoadContent() override;
  float GetContentOpacity() override;
  bool DefaultShadowEnable() const override;
  void PixelSizeChanged() override { MarkTextChanged(); }

  void SetFontName(const std::u16string& value);
  void SetFontStyle(std::uint8_t value);
  void SetTextAlign(std::uint8_t value);
  void SetLineSpacing(std::int32_t value);
  void SetColorState(std::uint8_t value);
  // A colour change rebuilds the picture only when it makes or breaks the three colours'
  // equality.
  void SetTextColor(const TFColor& value);
  void SetTextColorHover(const TFColor& value);
  void SetTextColorClick(const TFColor& value);
  void SetRasterize(bool value);

  // The natural size of the current text at scale 1; a laid-out height of 0 or less is an
  // internal error.
  TFloatPoint MeasureText();
  void MarkTextChanged();
  bool IsButtonCaption() const;
  bool IsGlyphAnimating();
  TFColor GetDisplayColor() const;
  // The text key of the current lines and parameters (after CollectParams).
  std::u16string CurrentKey() const;

 protected:
  void Dispose() override;
  float ShadowReference() override;
  bool ShadowFromWholePicture() override { return true; }
  bool ShadowPerGlyph() override;
  TFColor GetTintColor() override { return GetDisplayColor(); }

 private:
  void SetColor(TFColor& target, const TFColor& value);
  void CaptionDefaults();
  void CollectParams();
  void BuildTextPicture();
  TFloatPoint SubPixelOffset();
  void ApplyTextPicture(TRef<TImage> picture, const std::u16string& key);
  // (first, span) of the key frames as normalised time at the slide's last time; -1 without a
  // span.
  double AnimationTime();
  void DrawGlyph(T3DDrawer* drawer, TImage* picture, const TFloatPoint& pictureOffset,
                 const T3DPoint& positionOffset, float scale, std::int32_t glyph,
                 const TPictureParams& params);
};

// The largest |Scale.X| or |Scale.Y| of the key frames that set the Scale group; 0 without.
double LargestKeyScale(TKyvObjectProps* props);
// The rasterising scale for a natural text height: m x parentHeight / 100 / height, halved
// until the picture fits the side and area limits; 1 when that is no positive finite number.
double TextRenderScale(double largestScale, double parentHeight, const TFloatPoint& size);

// Makes text objects for the text type code and installs the pointer states of texts.
void KyvTextInitialization();

}  // namespace kyv
