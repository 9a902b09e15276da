// The picture object of a slide, and the base of the text and button objects, which put their
// rendered bitmaps into the same picture slot. It fetches its picture through the slide host's
// file accessor under a resource key (a file, a generated mask, the frame atlas of an animated
// GIF or one of a slide effect's two renderings), sizes itself from the picture and its frame
// (border, crop, aspect), draws from the mip level that fits its largest on-screen size, steps
// through the cells of a frame atlas, and keeps its drop shadow in step with the picture.
//
// Loading, geometry and the shadow run on the slide loader's thread while a slide is prepared
// and on the GUI thread afterwards; the accessor's own locks guard the shared picture cache.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "image/store/ImageAnimation.h"
#include "show/objects/qxKyvObjects4.h"

namespace kyv {

class TImage;
class TShadow;
class TSysBitmap;
struct TPictureParams;

// What the picture slot holds instead of a file: a slide effect's outgoing (1) or incoming (2)
// rendering.
inline constexpr std::uint8_t EffectBufferNone = 0;
inline constexpr std::uint8_t EffectBufferOutgoing = 1;
inline constexpr std::uint8_t EffectBufferIncoming = 2;

// A frame atlas never animates more cells than this, whatever its grid and frame count claim:
// the frame-time list is allocated per frame.
inline constexpr std::int32_t MaxAtlasFrames = 65536;

class TKyvImage : public TKyvObject {
 public:
  using TKyvObject::TKyvObject;

  TRef<TShadow> Shadow;
  bool ShadowDirty = false;
  std::uint8_t EffectBuffer = EffectBufferNone;
  // 1 loads the picture as a generated mask; also handed to the compositor.
  std::int32_t RestoreAlpha = 0;
  bool Antialiased = true;
  TFilteringMode Filtering = TFilteringMode::fm_Default;
  std::int32_t MipLevel = 0;
  float MipLodBias = 0;
  TSize PictureSize{0, 0};
  std::int32_t CurrentFrame = 0;
  std::int32_t ImageIndex = static_cast<std::int32_t>(0x80000001u);
  // The source rectangle the geometry last made: the shadow's shape.
  TFloatRect LastContentRect;
  // -1 before any preload.
  std::int32_t PreloadedMip = -1;
  // From the picture's embedded profile to the display's; nil when none applies.
  TRef<TSysBitmap> ProfileLut;
  std::u16string ImageName;
  TRef<TImage> Picture;
  // Replaced by a parameter change; released by the next load.
  TRef<TImage> OldPicture;
  // Columns, Rows and the frame count are kept at least 1, 1 and 0 and the frame times at
  // most MaxAtlasFrames long.
  TImageAnimationParams Animation;

  bool IsChanged() override;
  void UpdateTransform(bool recursive) override;
  void DrawContent(T3DDrawer* drawer) override;
  TSysBitmap* GetPicture() override;
  void ReadParams(TKyvObjectProps* props) override;
  void SetDefaults() override;
  TFloatPoint GetContentSize() override;
  void Preload(T3DDrawer* drawer) override;
  void CommitState(bool recursive) override;

  // The compositor's picture record; the drawer's screen holds the grade textures.
  virtual void GetDrawParams(TPictureParams& params, T3DDrawer* drawer);
  // Fetches the picture when there is none.
  virtual void LoadContent();
  virtual float GetContentOpacity();

  // Each marks the content changed only when the value differs.
  void SetAntialiased(bool value);
  void SetFiltering(TFilteringMode value);
  void SetMipLodBias(float value);
  // A new name (or mask mode) parks the picture in OldPicture: the next load fetches anew.
  void SetImageName(const std::u16string& value);
  void SetRestoreAlpha(std::int32_t value);
  void SetBorderParams(const TBorderParams& value);
  void SetAnimation(const TImageAnimationParams& value);

  void UpdateGeometry();
  void UpdateShadow();
  void PreloadTexture(T3DDrawer* drawer, TImage* picture);
  // The atlas cell for the props' current slide time.
  std::int32_t CurrentAtlasCell();
  // The name the picture is fetched under (may rewrite ImageName for an effect buffer).
  std::u16string ResourceKey();
  // Picks MipLevel from the measured PixelSize; never finer than the level preloaded.
  void ChooseMipLevel();

 protected:
  void Dispose() override;

  // Where the text and button kinds differ from a plain picture.
  // The shadow offset's size reference.
  virtual float ShadowReference();
  // The blur of the shadow is scaled by this.
  virtual double ShadowBlurScale();
  // The shadow takes the whole (mip-reduced) picture instead of the shown rectangle.
  virtual bool ShadowFromWholePicture() { return false; }
  virtual bool ShadowPerGlyph() { return false; }
  virtual TFColor GetTintColor() { return TFColor{255, 255, 255}; }
  // Kinds that fetch their picture themselves (text) name it for the shadow generator.
  void SetPictureKey(const std::u16string& key) { FPictureKey = key; }

 private:
  // The name the picture was last fetched under; the shadow generator fetches it again.
  std::u16string FPictureKey;
};

// The atlas cell at slide time t (ms) of an animation; a grid of one cell, no frame times, a
// frame count of 0 or frames that take no time show cell 0. Whole passes are skipped by
// division, so a late time costs no more than an early one.
std::int32_t AtlasCellAt(const TImageAnimationParams& animation, double t);

// Makes image objects for the image type codes and passes every other code to the entry it
// was chained in front of.
void KyvImageInitialization();

}  // namespace kyv
