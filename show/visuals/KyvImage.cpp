/*
 * Shows a picture on a slide, either whole with crop and border or as one cell of an animated
 * atlas. Setters record changes and set aside a picture that no longer fits; LoadContent then
 * fetches the new one by the key from ResourceKey, and UpdateGeometry derives the sizes from it.
 * UpdateTransform runs loading, shadow and placement in that order and picks the mip level last.
 * DrawContent draws shadow, border and picture from this prepared state. CurrentFrame remembers
 * the atlas cell last drawn or committed, so IsChanged can tell when the animation needs a redraw.
 */
#include "show/visuals/KyvImage.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <typeinfo>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/draw/DrawParams.h"
#include "core/documents/qxIni.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/store/qxImage.h"
#include "show/resources/ShadowGenerator2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/values/ParamStrUtils.h"
#include "show/visuals/KyvSlide.h"

namespace kyv {

namespace {

// The index found here is cast to TFilteringMode, so the order has to match that enum.
constexpr std::u16string_view FilteringNames[] = {u"Nearest", u"Bilinear", u"Default"};

std::atomic<TKyvObjectFactory> NextImageFactory{nullptr};

std::u16string DecimalOf(std::int64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// Each UTF-16 unit outside ASCII becomes one question mark, so a surrogate pair yields two and the
// length is unchanged.
std::string Narrow(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// The length test guards the subtraction, which is unsigned and would wrap for a text shorter than
// the suffix.
bool EndsWith(const std::u16string& text, std::u16string_view suffix) {
  return text.size() >= suffix.size() &&
         std::u16string_view(text).substr(text.size() - suffix.size()) == suffix;
}

bool IsEffectBuffer(std::uint8_t buffer) {
  return buffer == EffectBufferOutgoing || buffer == EffectBufferIncoming;
}

// Grid sides below one would divide by zero; the frame count stays within the grid and the cap.
void BoundAnimation(TImageAnimationParams& animation) {
  animation.Columns = std::max(animation.Columns, 1);
  animation.Rows = std::max(animation.Rows, 1);
  // Multiplied in 64 bits, because two large sides overflow 32: 65536 by 65536 is 4294967296
  // cells.
  const std::int64_t cells = static_cast<std::int64_t>(animation.Columns) * animation.Rows;
  const std::int64_t limit = std::min<std::int64_t>(cells, MaxAtlasFrames);
  animation.Count = static_cast<std::int32_t>(std::clamp<std::int64_t>(animation.Count, 0, limit));
  if (animation.FramePercents.size() > static_cast<std::size_t>(MaxAtlasFrames))
    animation.FramePercents.resize(static_cast<std::size_t>(MaxAtlasFrames));
}

// NaN and negative sides become 0, and anything too large stops at the greatest 32-bit value
// instead of overflowing in the conversion.
std::int32_t RoundSide(double v) {
  if (!(v > 0)) return 0;
  return v >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(std::lround(v));
}

T3DPoint ScaledPoint(const T3DPoint& p, double k) {
  return {static_cast<float>(p.x * k), static_cast<float>(p.y * k), static_cast<float>(p.z * k)};
}

TRef<TKyvObject> MakeImageObject(TKyvObjectType type, TKyvObject* parent, TKyvObjectProps* props) {
  if (type == kot_StaticImage || type == kot_AniImage)
    return NewKyvObject<TKyvImage>(parent, props);
  const TKyvObjectFactory next = NextImageFactory.load(std::memory_order_acquire);
  return next ? next(type, parent, props) : TRef<TKyvObject>();
}

// The exact type is required, so a button, though derived from TKyvImage, answers false. The three
// outputs are then left untouched.
bool ImagePictureInfo(TKyvObject* object, std::int32_t& index, std::u16string& fileName,
                      TRef<TImage>& picture) {
  if (!object || typeid(*object) != typeid(TKyvImage)) return false;
  auto* image = static_cast<TKyvImage*>(object);
  index = image->ImageIndex;
  fileName = image->ImageName;
  picture = image->Picture;
  return true;
}

}  // namespace

// Finds the cell for time t by walking the frame times, with cells counted along the rows. With
// times 100, 50 and 150 the period is 300: t = 120 passes the first end at 100 but not the second
// at 150, so it gives cell 1. A frame still owns its end time, so t = 100 gives cell 0.
std::int32_t AtlasCellAt(const TImageAnimationParams& animation, double t) {
  if (!animation.Enabled || (animation.Columns == 1 && animation.Rows == 1) ||
      animation.FramePercents.empty())
    return 0;
  const std::int64_t cells =
      static_cast<std::int64_t>(std::max(animation.Columns, 1)) * std::max(animation.Rows, 1);
  // The shortest of grid, count and time list wins, which keeps the index inside all three.
  const std::int64_t frames = std::min({cells, static_cast<std::int64_t>(animation.Count),
                                        static_cast<std::int64_t>(animation.FramePercents.size())});
  if (frames <= 0) return 0;
  std::int64_t period = 0;
  for (std::int64_t i = 0; i < frames; ++i) period += animation.FramePercents[std::size_t(i)];
  // Frames that take no time in total never advance: the first cell stays.
  if (period <= 0) return 0;
  t -= animation.Offset;
  // Times before the offset, and NaN, hold the first moment of the animation.
  if (!(t > 0)) t = 0;
  // Pass p (from 0) has begun when t lies past p whole periods.
  const double p = t > static_cast<double>(period) ? std::ceil(t / period) - 1 : 0.0;
  // A finished animation rests on its last frame: with RepCount 1 and a period of 300, t = 320
  // lies in pass 1 and gives the last cell. A RepCount of 0 or less repeats without end.
  if (animation.RepCount > 0 && p >= animation.RepCount)
    return static_cast<std::int32_t>(frames - 1);
  // The time within the pass: t = 320 leaves 20. At t = 300 the pass is still 0, so the full 300
  // remains and the last frame shows.
  const double r = t - p * static_cast<double>(period);
  std::int64_t end = 0;
  for (std::int64_t j = 0; j < frames; ++j) {
    end += animation.FramePercents[std::size_t(j)];
    if (!(r > static_cast<double>(end))) return static_cast<std::int32_t>(j);
  }
  // Catches a remainder that floating-point rounding has pushed just past the final end.
  return static_cast<std::int32_t>(frames - 1);
}

// --- lifetime and defaults

void TKyvImage::Dispose() {
  Picture.Reset();
  OldPicture.Reset();
  Shadow.Reset();
  ProfileLut.Reset();
  TKyvObject::Dispose();
}

void TKyvImage::SetDefaults() {
  Antialiased = true;
  Filtering = TFilteringMode::fm_Default;
  BorderParams = DefaultBorderParams;
  Animation = DefaultAnimationParams;
  MipLodBias = -0.5f;
  ImageIndex = NoImageIndex;
  // Stands for no preloaded level; ChooseMipLevel heeds only values above 0.
  PreloadedMip = -1;
}

// --- setters

void TKyvImage::SetAntialiased(bool value) {
  if (Antialiased == value) return;
  Antialiased = value;
  ContentChanged = true;
}

void TKyvImage::SetFiltering(TFilteringMode value) {
  if (Filtering == value) return;
  Filtering = value;
  ContentChanged = true;
}

void TKyvImage::SetMipLodBias(float value) {
  if (MipLodBias == value) return;
  MipLodBias = value;
  ContentChanged = true;
}

// LoadContent fetches only while Picture is nil, so a new name has to move the old picture away.
// OldPicture keeps it referenced until the next load has asked for its replacement.
void TKyvImage::SetImageName(const std::u16string& value) {
  if (ImageName == value) return;
  ImageName = value;
  if (Picture) OldPicture = std::move(Picture);
  ContentChanged = true;
}

// Picture is set aside as for a new name, because the value 1 changes the resource key.
void TKyvImage::SetRestoreAlpha(std::int32_t value) {
  if (RestoreAlpha == value) return;
  RestoreAlpha = value;
  if (Picture) OldPicture = std::move(Picture);
  ContentChanged = true;
}

void TKyvImage::SetBorderParams(const TBorderParams& value) {
  if (!EqualBorderParams(BorderParams, value)) ContentChanged = true;
  // Assigned even when the comparison finds no difference, and the geometry is worked out again
  // either way.
  BorderParams = value;
  UpdateGeometry();
}

// Bounds the values before comparing or storing them, since UpdateGeometry and DrawContent divide
// by the grid sides. The comparisons with the old Animation have to come before the move that
// replaces it.
void TKyvImage::SetAnimation(const TImageAnimationParams& value) {
  TImageAnimationParams bounded = value;
  BoundAnimation(bounded);
  // The atlas and the plain picture are different resources.
  if (bounded.Enabled != Animation.Enabled && Picture) OldPicture = std::move(Picture);
  if (!ImageAnimationParamsEqual(Animation, bounded)) ContentChanged = true;
  Animation = std::move(bounded);
  UpdateGeometry();
}

// --- reading

void TKyvImage::ReadParams(TKyvObjectProps* props) {
  auto item = [props](std::u16string_view key) { return props->FindItem(key); };
  SetAntialiased(TIniItem::ReadBool(item(u"Antialiased"), true));
  // An unknown name (or none) is the default mode.
  const std::int32_t filtering = TIniItem::ReadIndexOf(item(u"Filtering"), FilteringNames, true, 2);
  SetFiltering(static_cast<TFilteringMode>(filtering >= 0 && filtering <= 2 ? filtering : 2));
  SetImageName(props->ReadStringDef(u"ImageName", u""));
  SetMipLodBias(static_cast<float>(TIniItem::ReadFloat(item(u"MipLodBias"), 0.0)));
  const std::int32_t buffer = TIniItem::ReadInteger(item(u"ReplaceWithEffectBuffer"), 0);
  EffectBuffer = buffer == 1 || buffer == 2 ? static_cast<std::uint8_t>(buffer) : EffectBufferNone;

  TBorderParams border = DefaultBorderParams;
  border.EnableBorder = TIniItem::ReadBool(item(u"EnableBorder"), DefaultBorderParams.EnableBorder);
  border.EnableCrop = TIniItem::ReadBool(item(u"EnableCrop"), DefaultBorderParams.EnableCrop);
  border.EnableAspect = TIniItem::ReadBool(item(u"EnableAspect"), DefaultBorderParams.EnableAspect);
  border.BorderWidth = static_cast<float>(TIniItem::ReadFloat(item(u"BorderWidth"), 1.5));
  border.BorderColor = ReadIniColor(item(u"BorderColor"), 0xFFFFFFFFu);
  if (border.EnableBorder && !ColorConversionDisabled.load(std::memory_order_relaxed)) {
    TKyvSlideHost* host = GetHost();
    const TFColor stored{static_cast<std::uint8_t>(border.BorderColor & 0xFF),
                         static_cast<std::uint8_t>((border.BorderColor >> 8) & 0xFF),
                         static_cast<std::uint8_t>((border.BorderColor >> 16) & 0xFF)};
    TFColor shown = stored;
    // Only the three colour bytes are converted; the alpha in the top byte is put back unchanged
    // below.
    ConvertColorToProfile(host ? host->ColorProfile.Get() : nullptr, shown, stored);
    border.BorderColor = (border.BorderColor & 0xFF000000u) |
                         (static_cast<TColorARGB>(shown.R) << 16) |
                         (static_cast<TColorARGB>(shown.G) << 8) | shown.B;
  }
  TFloatRect crop{};
  ReadIniFloatRect(crop, item(u"CropRect"), TFloatRect{});
  border.CropLeft = crop.left;
  border.CropTop = crop.top;
  border.CropRight = crop.right;
  border.CropBottom = crop.bottom;
  border.Aspect = static_cast<float>(TIniItem::ReadFloat(item(u"Aspect"), 0.0));
  border.Zoom = 100;
  border.OffsetX = 0;
  border.OffsetY = 0;

  TImageAnimationParams animation;
  animation.Enabled = TIniItem::ReadBool(item(u"AnimEnable"), false);
  animation.Columns = TIniItem::ReadInteger(item(u"AnimColumns"), 1);
  animation.Rows = TIniItem::ReadInteger(item(u"AnimRows"), 1);
  animation.RepCount = TIniItem::ReadInteger(item(u"AnimRepCount"), 0);
  animation.Offset = TIniItem::ReadFloat(item(u"AnimOffset"), 0.0);
  animation.Count = TIniItem::ReadInteger(item(u"AnimCount"), 0);
  // Bounded before the frame times are made: one entry per frame.
  BoundAnimation(animation);
  TImageAnimationParams::ParseFrameTimes(Narrow(props->ReadStringDef(u"AnimInterval", u"")),
                                         animation);
  ImageIndex = TIniItem::ReadInteger(item(u"ImageIndex"), NoImageIndex);
  SetRestoreAlpha(TIniItem::ReadInteger(item(u"RestoreAlpha"), 0));

  SetBorderParams(border);
  SetAnimation(animation);
  // A picture kept from an earlier read passes on its aspect here, before the base class reads its
  // parameters; one fetched later does so in LoadContent.
  if (Picture)
    props->ApplyAspect({static_cast<float>(PictureSize.cx), static_cast<float>(PictureSize.cy)});
  TKyvObject::ReadParams(props);
}

// --- the picture

std::u16string TKyvImage::ResourceKey() {
  if (!IsEffectBuffer(EffectBuffer)) {
    std::u16string key = RestoreAlpha == 1 ? u"Mask: " + ImageName : ImageName;
    // Only a lower-case extension asks the GIF loader for its atlas.
    if (Animation.Enabled && EndsWith(key, u".gif")) key += u"|framesatlas";
    return key;
  }
  TKyvSlideHost* host = GetHost();
  const TSize show = host ? host->ScreenSize : TSize{0, 0};
  // A side effect to know about: for effect buffers this replaces ImageName with the show's size,
  // such as "1920, 1080". It writes the field directly, as SetImageName would also set the picture
  // aside and mark a change.
  ImageName = DecimalOf(show.cx) + u", " + DecimalOf(show.cy);
  // Without a parent GetSlide is not called, and the key falls through to the output-size form.
  auto* slide = dynamic_cast<TKyvSlide*>(Parent ? GetSlide() : nullptr);
  if (slide && slide->IsEffectSlide)
    return u"SlideEffectBuffer:" + DecimalOf(EffectBuffer) + u", " + ImageName;
  const TSize output = host && host->GetSlideSize ? host->GetSlideSize() : TSize{0, 0};
  return u"EffectResource:" + DecimalOf(EffectBuffer) + u", " + DecimalOf(output.cx) + u", " +
         DecimalOf(output.cy) + u", " + ImageName;
}

// Does nothing while a picture is held, so callers may call it freely. If the fetch fails, Picture
// stays nil and the next call tries again.
void TKyvImage::LoadContent() {
  if (Picture) return;
  const std::u16string key = ResourceKey();
  TKyvSlideHost* host = GetHost();
  if (host && host->Accessor) Picture = host->Accessor->GetImage(key);
  // Kept for UpdateShadow, which names the shadow's source picture by this key.
  FPictureKey = key;
  // A picture that arrives is a change of what the item draws, whatever its size.
  if (Picture) ContentChanged = true;
  if (Props && Picture)
    Props->ApplyAspect(
        {static_cast<float>(Picture->Params.Size.cx), static_cast<float>(Picture->Params.Size.cy)});
  // Released only after the fetch above. The profile table goes too, because it was made for the
  // previous picture's embedded profile.
  OldPicture.Reset();
  ProfileLut.Reset();
  if (Picture) {
    PictureSize = Picture->Params.Size;
    // The full picture size is only a starting point: UpdateGeometry below replaces it with one
    // atlas cell or with the cropped area plus border.
    Size = {static_cast<float>(PictureSize.cx), static_cast<float>(PictureSize.cy)};
    if (!IsEffectBuffer(EffectBuffer) && !ColorConversionDisabled.load(std::memory_order_relaxed)) {
      TColorProfile* embedded = Picture->Store ? Picture->Store->ColorProfile.Get() : nullptr;
      TRef<TColorTransform> transform =
          CreateColorTransform(embedded, host ? host->ColorProfile.Get() : nullptr);
      // The table is made by the colour-grade unit; until it is there pictures are shown as
      // stored.
      const TProfileTableFunc table = BackgroundTableHook.load(std::memory_order_acquire);
      if (transform && table) ProfileLut = table(transform.Get());
    }
  }
  UpdateGeometry();
}

TFloatPoint TKyvImage::GetContentSize() {
  if (IsEffectBuffer(EffectBuffer)) {
    const TFloatPoint slide = Parent ? GetSlide()->Size : Size;
    return {std::round(slide.x), std::round(slide.y)};
  }
  return {static_cast<float>(PictureSize.cx), static_cast<float>(PictureSize.cy)};
}

// Answers the profile table that LoadContent made, not Picture. The result is nil when no table
// was made, and the pointer is not counted: it lasts until the next load or Dispose resets
// ProfileLut.
TSysBitmap* TKyvImage::GetPicture() {
  return ProfileLut.Get();
}

// With nested opacity the picture is drawn at 100 percent and the object's own opacity is left out
// of this draw.
float TKyvImage::GetContentOpacity() {
  return IsNestedOpacity() ? 100.0f : GetOpacity();
}

// --- geometry

void TKyvImage::UpdateGeometry() {
  if (!Picture) return;
  const float pw = static_cast<float>(Picture->Params.Size.cx);
  const float ph = static_cast<float>(Picture->Params.Size.cy);
  if (Animation.Enabled) {
    // An atlas of 400 by 300 in a 4 by 3 grid makes the object 100 by 100, while ContentRect still
    // spans the whole atlas.
    Size = {pw / Animation.Columns, ph / Animation.Rows};
    BorderInset = 0;
    ContentSize = Size;
    ContentRect = TFloatRect{0, 0, pw, ph};
    return;
  }
  BorderParams.Zoom = 100;
  BorderParams.OffsetX = 0;
  BorderParams.OffsetY = 0;
  const TSize source =
      IsEffectBuffer(EffectBuffer) ? TSize{RoundSide(Size.x), RoundSide(Size.y)} : PictureSize;
  float border = 0;
  ContentRect = ComputeContentRect(BorderParams, source, 1.0f, border);
  // The border is added on both sides: a shown area of 200 by 100 with a border of 3 gives 206 by
  // 106.
  ContentSize = {2 * border + FloatRectWidth(ContentRect),
                 2 * border + FloatRectHeight(ContentRect)};
  Size = ContentSize;
  BorderInset = border;
  LastContentRect = ContentRect;
}

// Compares the shown area with its size on the output to pick a reduced level. An atlas stays at
// level 0 unless a preloaded level overrides it, and so does a target too large for 32 bits.
void TKyvImage::ChooseMipLevel() {
  if (Animation.Enabled) {
    MipLevel = 0;
  } else {
    TKyvSlideHost* host = GetHost();
    const double scale = host ? host->PixelScale : 1.0;
    // At least one pixel, so that a tiny object does not ask for a target of size 0.
    const double tw = std::max(1.0, std::round(PixelSize.x * scale));
    const double th = std::max(1.0, std::round(PixelSize.y * scale));
    if (!(tw < 2147483647.0) || !(th < 2147483647.0))
      MipLevel = 0;
    else
      MipLevel = MipLevelForSize(
          TSize{RoundSide(FloatRectWidth(ContentRect)), RoundSide(FloatRectHeight(ContentRect))},
          static_cast<std::int32_t>(tw), static_cast<std::int32_t>(th));
  }
  // Never goes finer than the level uploaded by PreloadTexture: with 2 preloaded, a choice of 1
  // becomes 2, while a choice of 3 stands.
  if (PreloadedMip > 0 && PreloadedMip > MipLevel) MipLevel = PreloadedMip;
}

// Size has to be known before the shadow and the placement, so loading precedes both. The mip
// level waits for the placement, which supplies PixelSize.
void TKyvImage::UpdateTransform(bool recursive) {
  if (IsEffectBuffer(EffectBuffer) && Parent) Size = GetSlide()->Size;
  LoadContent();
  UpdateShadow();
  TKyvObject::UpdateTransform(recursive);
  if (PixelSize.x > 0 && PixelSize.y > 0) ChooseMipLevel();
}

// --- atlas animation

std::int32_t TKyvImage::CurrentAtlasCell() {
  return AtlasCellAt(Animation, Props ? Props->LastTime : 0.0);
}

// A running animation counts as a change only when the cell for the current time differs from the
// one recorded, so a long frame causes no redraws of its own.
bool TKyvImage::IsChanged() {
  if (ContentChanged || TransformChanged) return true;
  if (Animation.Enabled && CurrentAtlasCell() != CurrentFrame) return true;
  for (auto& child : Children)
    if (child->IsChanged()) return true;
  return false;
}

void TKyvImage::CommitState(bool recursive) {
  // Records the cell that IsChanged compares against; DrawContent does the same when it draws.
  CurrentFrame = CurrentAtlasCell();
  TKyvObject::CommitState(recursive);
}

// --- shadow

float TKyvImage::ShadowReference() {
  return std::sqrt(Size.x * Size.y);
}

double TKyvImage::ShadowBlurScale() {
  // Each mip level halves both sides and so quarters the area, hence the factor of -2. A 1600 by
  // 400 object at level 1 gives 640000 / 4 = 160000, whose root is 400, and so a scale of 1.
  return std::sqrt(std::ldexp(1.0, -2 * MipLevel) * Size.x * Size.y) / 400.0;
}

// Describes the shadow's source at the current mip level and rebuilds the shadow only when that
// description differs or ShadowDirty is set. An early return leaves both the old shadow and the
// mark as they were.
void TKyvImage::UpdateShadow() {
  if (!ShadowEnable || !Picture || !(Size.x > 0) || !(Size.y > 0)) return;
  TShadowParams& p = ShadowParams;
  p.SetGradStart(255);
  p.SetGradEnd(255);
  p.SetGradKind(8);
  p.SetMipLevel(MipLevel);
  p.NoSource = Animation.Enabled;
  p.SetPerGlyph(ShadowPerGlyph());
  // Bounded so that the right shifts below stay defined for 32-bit sizes.
  const std::int32_t level = std::clamp(MipLevel, 0, 30);
  if (Animation.Enabled || ShadowFromWholePicture()) {
    const float w = static_cast<float>(Picture->Params.Size.cx >> level);
    const float h = static_cast<float>(Picture->Params.Size.cy >> level);
    p.SetRect(TFloatRect{0, 0, w / Animation.Columns, h / Animation.Rows});
    p.SetMargin({0, 0});
    p.SetFillAlpha(255);
  } else {
    // Cropped pictures scale the shown area and border together: at level 2 the factor is 0.25, so
    // an inset of 8 becomes 2.
    const float k = std::ldexp(1.0f, -level);
    p.SetRect(TFloatRect{LastContentRect.left * k, LastContentRect.top * k,
                         LastContentRect.right * k, LastContentRect.bottom * k});
    p.SetMargin({BorderInset * k, BorderInset * k});
    p.SetFillAlpha(static_cast<std::uint8_t>(BorderParams.BorderColor >> 24));
  }
  // When the shadow is reused, the 3D flag is written into it directly, so switching that flag
  // does not by itself cause a rebuild.
  if (Shadow && Shadow->Equals(p) && !ShadowDirty) {
    Shadow->Params.Is3D = ThreeDShadow;
  } else {
    p.Is3D = ThreeDShadow;
    TKyvSlideHost* host = GetHost();
    TFileAccessor* accessor = host ? host->Accessor.Get() : nullptr;
    if (accessor)
      Shadow = NewImageShadow(Picture.Get(), FPictureKey, p, static_cast<float>(ShadowBlurScale()),
                              accessor);
    else
      Shadow.Reset();
  }
  ShadowDirty = false;
}

// --- drawing

void TKyvImage::GetDrawParams(TPictureParams& params, T3DDrawer* drawer) {
  params = DefaultPictureParams;
  params.Antialias = Antialiased && !Animation.Enabled ? 1 : 0;
  const TPixelFormat* format = Picture ? Picture->Params.PixelFormat : nullptr;
  params.Options[0] = format && format->HasAlpha ? 1 : 0;
  params.Options[1] = static_cast<std::uint8_t>(RestoreAlpha);
  params.Opacity = GetContentOpacity();
  params.Filtering = Filtering;
  params.MipLevel = MipLevel;
  params.MipLodBias = MipLodBias;
  params.TiledSource = Animation.Enabled ? 1 : 0;
  params.SourceTileWidth = Animation.Enabled ? Animation.Columns : 1;
  params.SourceTileHeight = Animation.Enabled ? Animation.Rows : 1;
  if (BorderParams.EnableBorder && !Animation.Enabled) params.ArgbColor = BorderParams.BorderColor;
  params.TintColor = GetTintColor();
  TColorGradeInfo grade;
  if (!IsNestedColorisation()) GetColorGrade(grade, drawer);
  params.GradeBlend = grade.Blend;
  params.GradeTableA = grade.TableA;
  params.GradeTableB = grade.TableB;
  params.GradeMode = grade.Mode;
}

void TKyvImage::DrawContent(T3DDrawer* drawer) {
  if (GetOpacity() == 0.0f || !Picture) return;
  float sx = 1, sy = 1;
  if (!Animation.Enabled) {
    // A picture without a shown area has nothing to draw.
    if (!(ContentSize.x > 0) || !(ContentSize.y > 0)) return;
    // Size may differ from ContentSize; the steps are stretched by this ratio so that the shown
    // area still fills the object.
    sx = Size.x / ContentSize.x;
    sy = Size.y / ContentSize.y;
  }
  const T3DPoint stepX = ScaledPoint(Frame.A1, sx);
  const T3DPoint stepY = ScaledPoint(Frame.A2, sy);
  const TFloatPoint back{-ContentOffset.x, -ContentOffset.y};

  if (ShadowEnable && Shadow) {
    Shadow->Scale = ShadowReference();
    Shadow->Draw(drawer, Frame.Origin, back, Frame.A1, Frame.A2, ShadowDistance,
                 static_cast<float>(ShadowAngle), GetOpacity() * ShadowOpacity / 100.0f,
                 DisplayShadowColor);
  }

  TPictureParams params;
  GetDrawParams(params, drawer);
  TFloatPoint origin;
  if (Animation.Enabled) {
    // Columns is at least 1 by the bounds in SetAnimation, so the division holds. In a grid of 4
    // columns, frame 5 lies in column 1, row 1.
    CurrentFrame = CurrentAtlasCell();
    const std::int32_t column = CurrentFrame % Animation.Columns;
    const std::int32_t row = CurrentFrame / Animation.Columns;
    TFloatRect cell = GetAtlasFrameRect(Picture->Params.Size.cx, Picture->Params.Size.cy,
                                        Animation.Columns, Animation.Rows, column, row);
    // The atlas texture frames every cell with a one-pixel copy of its edge.
    const float dx = static_cast<float>(2 * column + 1), dy = static_cast<float>(2 * row + 1);
    cell = TFloatRect{cell.left + dx, cell.top + dy, cell.right + dx, cell.bottom + dy};
    params.Crop = cell;
    origin = {cell.left - ContentOffset.x, cell.top - ContentOffset.y};
  } else {
    params.Crop = ContentRect;
    // Offset and inset are in object units and the origin in picture pixels, hence the division:
    // with a crop starting at 10, an inset of 3, no offset and a ratio of 1.5, the origin is 10 -
    // 2 = 8.
    origin = {ContentRect.left - (ContentOffset.x + BorderInset) / sx,
              ContentRect.top - (ContentOffset.y + BorderInset) / sy};
  }

  if (BorderParams.EnableBorder && !Animation.Enabled)
    drawer->DrawImageBorder(Frame, back, {BorderInset, BorderInset}, Size, BorderParams.BorderColor,
                            GetOpacity(), Antialiased);
  // Drawn last, over the shadow and the border frame.
  drawer->DrawImage(Picture.Get(), Frame.Origin, origin, stepX, stepY, params);
}

// --- preloading

void TKyvImage::PreloadTexture(T3DDrawer* drawer, TImage* picture) {
  if (!picture || !drawer->IsReady() || !(Size.x > 0) || !(Size.y > 0)) return;
  // Remembered so that ChooseMipLevel does not later pick a finer level than the one uploaded
  // here.
  PreloadedMip = MipLevel;
  TPictureParams params;
  GetDrawParams(params, drawer);
  drawer->PreloadTexture(picture, params);
}

// LoadContent is virtual, so a button loads its skin at this point. The early return also skips
// the shadow and the base class's preloading.
void TKyvImage::Preload(T3DDrawer* drawer) {
  LoadContent();
  if (!(Size.x > 0) || !(Size.y > 0) || !Picture || !drawer->IsReady()) return;
  PreloadTexture(drawer, Picture.Get());
  UpdateShadow();
  if (Shadow) Shadow->Preload(drawer);
  TKyvObject::Preload(drawer);
}

// --- start-up

void KyvImageInitialization() {
  static std::once_flag once;
  // A second run would make MakeImageObject its own successor and recurse on types it does not
  // handle. The picture hook is stored outright, without a chain.
  std::call_once(once, [] {
    NextImageFactory.store(KyvObjectFactoryHook.exchange(&MakeImageObject),
                           std::memory_order_release);
    PictureInfoHook.store(&ImagePictureInfo, std::memory_order_release);
  });
}

}  // namespace kyv
