/*
 * Runs a slide's buttons: it picks a skin for the current theme, state, colour shift and caption
 * width, and shows it as the inherited picture. ApplyTheme gets a producer and its natural size,
 * UpdateSkinWidth widens the skin to the caption, and LoadContent fetches the matching image or
 * takes a prepared one. Setters only mark what is stale, apart from SetState, which loads at once,
 * and SetTheme, which reapplies the theme. SkinDirty is the link between them: while it is false
 * and a picture exists, LoadContent keeps what it has. Pointer events and captions arrive through
 * hooks installed at start-up.
 */
#include "show/visuals/KyvButton.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <typeinfo>

#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/ButtonGenerator2.h"
#include "show/visuals/KyvSlide.h"
#include "show/visuals/KyvText.h"

namespace kyv {

namespace {

std::atomic<TKyvObjectFactory> NextButtonFactory{nullptr};
std::atomic<bool (*)(TKyvObject*)> NextIsInteractive{nullptr};
std::atomic<void (*)(TKyvObject*, std::int32_t)> NextSetPointerState{nullptr};

// The exact type is compared, so a class derived from TKyvButton would not count. The null test
// must come first, because typeid on a dereferenced null pointer throws.
bool IsButton(TKyvObject* object) {
  return object && typeid(*object) == typeid(TKyvButton);
}

TRef<TKyvObject> MakeButtonObject(TKyvObjectType type, TKyvObject* parent, TKyvObjectProps* props) {
  if (type == kot_Button) return NewKyvObject<TKyvButton>(parent, props);
  const TKyvObjectFactory next = NextButtonFactory.load(std::memory_order_acquire);
  return next ? next(type, parent, props) : TRef<TKyvObject>();
}

bool ButtonIsInteractive(TKyvObject* object) {
  if (IsButton(object)) return true;
  auto next = NextIsInteractive.load(std::memory_order_acquire);
  return next && next(object);
}

// Objects that are not buttons are passed down the chain. For a button the state is clamped before
// SetState sees it, so 5 arrives as pressed (2), whereas SetState on its own would take 5 as
// normal. The caption gets the same clamped value, which keeps its colour in step with the skin.
void ButtonSetPointerState(TKyvObject* object, std::int32_t state) {
  if (!IsButton(object)) {
    if (auto next = NextSetPointerState.load(std::memory_order_acquire)) next(object, state);
    return;
  }
  auto* button = static_cast<TKyvButton*>(object);
  const auto clamped = static_cast<std::uint8_t>(std::clamp(state, 0, 2));
  button->SetState(clamped);
  if (TKyvText* caption = button->GetCaption()) caption->SetColorState(clamped);
}

// Answers the text colour the caption should start with: the producer's, or white when the object
// is no button or has no producer. A caption that is not a TKyvText registers as null.
TFColor AttachButtonCaption(TKyvObject* button, TKyvObject* caption) {
  TFColor color{255, 255, 255};
  if (!IsButton(button)) return color;
  auto* owner = static_cast<TKyvButton*>(button);
  owner->Caption = dynamic_cast<TKyvText*>(caption);
  if (owner->Producer) color = owner->Producer->TextColor;
  return color;
}

// Only A to Z are folded, so theme names that differ in the case of an accented letter stay
// different.
char16_t FoldAsciiCase(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  return true;
}

// Rounds half away from zero within 0..MaxButtonSkinSide; a value that is no number is 0.
std::int32_t BoundedRound(double v) {
  if (!(v > 0)) return 0;
  if (v >= MaxButtonSkinSide) return MaxButtonSkinSide;
  return static_cast<std::int32_t>(std::lround(v));
}

// The folder's first character decides the separator: "/themes/" with "Aqua" gives
// "/themes/Aqua/btn.ini", while a folder not starting with a slash gets a backslash. Folder and
// theme are joined directly, so the folder has to end in its own separator.
std::u16string ThemeFileName(const std::u16string& folder, const std::u16string& theme) {
  const char16_t separator = !folder.empty() && folder.front() == u'/' ? u'/' : u'\\';
  return folder + theme + separator + u"btn.ini";
}

}  // namespace

// Worked through for h = 40, minWidth = 150, offsetX = 100, margin = 20 and aspect = 4: the
// minimum is 60, the margin takes 8 and leaves a text height of 32, and the fit is 40 + 32 * 4 =
// 168, which wins. A negative margin rounds to 0, so a caption scaled above 100 percent is still
// measured at the full height. An aspect that is negative or not finite counts as 0.
std::int32_t ButtonSkinWidth(std::int32_t h, float minWidth, float offsetX, float margin,
                             double aspect) {
  if (!std::isfinite(aspect) || aspect < 0) aspect = 0;
  const std::int32_t minimum = BoundedRound(static_cast<double>(h) * minWidth / 100.0);
  const double textHeight = h - static_cast<double>(BoundedRound(h * margin / 100.0));
  const std::int32_t fit =
      BoundedRound(static_cast<double>(h) * offsetX / 100.0 + textHeight * aspect);
  return std::min(std::max({h, minimum, fit}), MaxButtonSkinSide);
}

// --- life

void TKyvButton::SetDefaults() {
  TKyvImage::SetDefaults();
  State = ButtonNormal;
  BtnOpacity = 100;
}

void TKyvButton::Dispose() {
  NormalSkin.Reset();
  HoverSkin.Reset();
  PressedSkin.Reset();
  Caption = nullptr;
  Producer.Reset();
  TKyvImage::Dispose();
}

// The stored pointer is compared but not followed until the first child proves to be that very
// object. A caption moved to a later place among the children therefore no longer counts.
TKyvText* TKyvButton::GetCaption() const {
  // The caption may have been taken out of the tree since it registered.
  if (!Caption || Children.empty() || Children.front().Get() != Caption) return nullptr;
  return Caption;
}

// --- setters

void TKyvButton::SetState(std::uint8_t state) {
  if (state > ButtonPressed) state = ButtonNormal;
  if (State == state) return;
  State = state;
  // Without this mark LoadContent would return early and keep showing the previous state's
  // picture.
  SkinDirty = true;
  TransformChanged = true;
  LoadContent();
}

void TKyvButton::SetTheme(const std::u16string& name) {
  if (SameTextIgnoringCase(Theme, name)) return;
  // Stored before ApplyTheme, which reads it and may overwrite it with the fallback name. After
  // such a fallback, setting the missing name again tries its file again.
  Theme = name;
  ApplyTheme();
}

void TKyvButton::SetBtnOpacity(float value) {
  if (BtnOpacity == value) return;
  BtnOpacity = value;
  ContentChanged = true;
}

void TKyvButton::SetBtnOffsetX(float value) {
  if (BtnOffsetX == value) return;
  BtnOffsetX = value;
  ContentChanged = true;
}

void TKyvButton::SetBtnMinWidth(float value) {
  if (BtnMinWidth == value) return;
  BtnMinWidth = value;
  ContentChanged = true;
}

// The colour shift is part of the skin key, so prepared skins made with the old hue cannot be
// reused; saturation and lightness work the same way.
void TKyvButton::SetHue(std::int32_t value) {
  if (Hue == value) return;
  Hue = value;
  ContentChanged = true;
  DropPreparedSkins();
}

void TKyvButton::SetSaturation(std::int32_t value) {
  if (Saturation == value) return;
  Saturation = value;
  ContentChanged = true;
  DropPreparedSkins();
}

void TKyvButton::SetLightness(std::int32_t value) {
  if (Lightness == value) return;
  Lightness = value;
  ContentChanged = true;
  DropPreparedSkins();
}

// Picture itself stays, so the old skin remains on show until the next LoadContent replaces it.
void TKyvButton::DropPreparedSkins() {
  NormalSkin.Reset();
  HoverSkin.Reset();
  PressedSkin.Reset();
  SkinDirty = true;
}

// --- caption margin

float TKyvButton::CaptionMargin() const {
  TKyvText* caption = GetCaption();
  if (!caption || !caption->Props || caption->Props->KeyFrames.empty()) return 0;
  float scale = 100;
  GetKeyValue(caption->Props->KeyFrames.front().Get(), ParamScaleX, scale);
  return 100 - scale;
}

// The inverse of CaptionMargin: a margin of 20 is written as a scale of 80. Both axes get the same
// value, though only X is compared to see whether anything has to change.
void TKyvButton::SetCaptionMargin(float margin) {
  TKyvText* caption = GetCaption();
  if (!caption || !caption->Props || caption->Props->KeyFrames.size() != 1) return;
  TKyvKeyFrame* frame = caption->Props->KeyFrames.front().Get();
  float scale = 100;
  GetKeyValue(frame, ParamScaleX, scale);
  const float wanted = 100 - margin;
  if (wanted == scale) return;
  SetKeyValue(frame, ParamScaleX, wanted);
  SetKeyValue(frame, ParamScaleY, wanted);
}

// --- reading

void TKyvButton::ReadParams(TKyvObjectProps* props) {
  Picture.Reset();
  ContentChanged = true;
  SetTheme(props->ReadStringDef(u"Theme", u""));
  auto item = [props](std::u16string_view key) { return props->FindItem(key); };
  SetBtnOpacity(static_cast<float>(TIniItem::ReadFloat(item(u"BtnOpacity"), 100.0)));
  SetHue(TIniItem::ReadInteger(item(u"Hue"), 0));
  SetSaturation(TIniItem::ReadInteger(item(u"Saturation"), 0));
  SetLightness(TIniItem::ReadInteger(item(u"Lightness"), 0));
  TKyvImage::ReadParams(props);
  SetBtnMinWidth(static_cast<float>(TIniItem::ReadFloat(item(u"BtnMinWidth"), BtnMinWidth)));
  SetBtnOffsetX(static_cast<float>(TIniItem::ReadFloat(item(u"BtnOffsetX"), 100.0)));
  // Set after the inherited read, which would otherwise leave the stored MipLodBias in force.
  MipLodBias = 0;
}

// Finds the producer in one of two ways: a plain name is loaded from its ini file, while a name
// with the custom prefix carries its own description after the prefix. Nothing happens without an
// accessor, though Theme already holds the new name.
void TKyvButton::ApplyTheme() {
  TKyvSlideHost* host = GetHost();
  TFileAccessor* accessor = host ? host->Accessor.Get() : nullptr;
  if (!accessor) return;
  TRef<TStream> file;
  if (!Theme.starts_with(CustomButtonPrefix)) {
    file = accessor->OpenStream(ThemeFileName(host->ButtonFolder, Theme));
    if (!file) {
      Theme = FallbackButtonTheme;
      file = accessor->OpenStream(ThemeFileName(host->ButtonFolder, Theme));
      if (!file) {
        // Without either theme there is nothing to ask skins of.
        Producer.Reset();
        Picture.Reset();
        DropPreparedSkins();
        return;
      }
    }
    // Asked for only now because Theme may just have become the fallback, and the producer has to
    // belong to the theme whose file was opened.
    Producer = GetButtonPreset(host, Theme);
    if (Producer) Producer->LoadFromIni(file.Get(), Theme);
  } else {
    Producer = GetButtonPreset(host, Theme);
    if (Producer) Producer->BuildCustom(Theme.substr(CustomButtonPrefix.size()), accessor);
  }
  if (Producer) {
    SkinWidth = Producer->NaturalWidth;
    SkinHeight = Producer->NaturalHeight;
    SetFiltering(static_cast<TFilteringMode>(std::min<std::uint8_t>(Producer->Filtering, 2)));
    // A picture still present means the theme of a working button is being switched; its offset,
    // margin and minimum width are then kept.
    if (!Picture) {
      BtnOffsetX = 100;
      SetCaptionMargin(Producer->BtnOffset);
      BtnMinWidth = Producer->BtnMinWidth;
    }
    if (TKyvText* caption = GetCaption()) {
      caption->SetTextColor(Producer->TextColor);
      caption->SetTextColorHover(caption->TextColor);
      caption->SetTextColorClick(caption->TextColor);
    }
  }
  file.Reset();
  DropPreparedSkins();
  ContentChanged = true;
  // Cleared last, since the test above relies on it. The next LoadContent then has to fetch a skin
  // of the new theme.
  Picture.Reset();
}

// --- the skin

void TKyvButton::UpdateSkinWidth(double aspect) {
  if (!GetCaption() || SkinHeight == 0) return;
  SkinWidth = ButtonSkinWidth(SkinHeight, BtnMinWidth, BtnOffsetX, CaptionMargin(), aspect);
  if (Picture && SkinWidth != Picture->Params.Size.cx) SkinDirty = true;
}

std::u16string TKyvButton::SkinKey() const {
  return MakeButtonKey(Theme, State, SkinWidth, Hue, Saturation, Lightness);
}

// The width is settled before the early return, because a changed caption may raise SkinDirty
// there. A caption of 120 by 30 passes on an aspect of 4.
void TKyvButton::LoadContent() {
  if (TKyvText* caption = GetCaption()) {
    TFloatPoint size = caption->TextSize;
    TKyvSlideHost* host = caption->GetHost();
    // Until the caption has been laid out its size is measured here; a caption outside any show
    // has nothing to measure with.
    if (!(size.y > 0) && host && host->Accessor) size = caption->MeasureText();
    if (size.y > 0) UpdateSkinWidth(size.x / size.y);
  }
  if (Picture && !SkinDirty) return;
  TRef<TImage> prepared = State == ButtonHover     ? HoverSkin
                          : State == ButtonPressed ? PressedSkin
                                                   : NormalSkin;
  if (prepared) {
    Picture = prepared;
  } else {
    TKyvSlideHost* host = GetHost();
    TRef<TImage> skin;
    if (Producer && host && host->Accessor) skin = host->Accessor->GetImage(SkinKey());
    Picture = skin;
    // A fetched skin of another state can have the same size and so equal shadow parameters; the
    // mark makes UpdateShadow rebuild regardless.
    ShadowDirty = true;
  }
  SkinDirty = false;
  // SkinDirty is already false here, but with Picture nil the next call gets past the early return
  // and tries again.
  if (!Picture) return;
  ContentChanged = true;
  PictureSize = Picture->Params.Size;
  Size = {static_cast<float>(PictureSize.cx), static_cast<float>(PictureSize.cy)};
  ContentSize = Size;
  ContentRect = TFloatRect{0, 0, Size.x, Size.y};
  LastContentRect = ContentRect;
  BorderInset = 0;
}

// The two percentages multiply: an opacity of 50 with BtnOpacity 80 gives 40.
float TKyvButton::GetContentOpacity() {
  return GetOpacity() * BtnOpacity / 100.0f;
}

void TKyvButton::UpdateAtTime(double t, bool recursive) {
  UpdateTime = t;
  TKyvImage::UpdateAtTime(t, recursive);
}

// --- preloading

void TKyvButton::Preload(T3DDrawer* drawer) {
  SetState(ButtonHover);
  LoadContent();
  // Uploaded while still the current picture: the upload takes its format from it.
  HoverSkin = Picture;
  PreloadTexture(drawer, HoverSkin.Get());
  Picture.Reset();
  SetState(ButtonPressed);
  LoadContent();
  PressedSkin = Picture;
  PreloadTexture(drawer, PressedSkin.Get());
  Picture.Reset();
  SetState(ButtonNormal);
  TKyvImage::Preload(drawer);
  NormalSkin = Picture;
}

// --- placement

void TKyvButton::UpdateTransform(bool recursive) {
  LoadContent();
  UpdateShadow();
  // The inherited placement fits by the parent's height exactly when the fit mode makes the
  // height the binding side: a button scales with its parent's height only, and its width
  // follows its caption.
  const TFloatPoint parent = GetParentSize();
  // A 200 by 40 button in an 800 by 600 parent has aspect 5 against 1.33 and gets Cover, while a
  // 40 by 40 one gets PlaceInto; both end up scaled by 15, the ratio of the heights.
  if (Size.y > 0 && parent.y > 0)
    FitMode = Size.x / Size.y <= parent.x / parent.y ? TFitMode::PlaceInto : TFitMode::Cover;
  TKyvObject::UpdateTransform(false);
  if (Picture && PixelSize.x > 0 && PixelSize.y > 0) ChooseMipLevel();
  if (recursive)
    for (auto& child : Children) child->UpdateTransform(true);
}

// --- start-up

void KyvButtonInitialization() {
  static std::once_flag once;
  // Once only: a second exchange would hand each function back as its own successor, and objects
  // that are not buttons would send it into endless recursion. The two caption hooks are simply
  // stored, with no chain.
  std::call_once(once, [] {
    NextButtonFactory.store(KyvObjectFactoryHook.exchange(&MakeButtonObject),
                            std::memory_order_release);
    NextIsInteractive.store(SlideMouseHooks.IsInteractive.exchange(&ButtonIsInteractive),
                            std::memory_order_release);
    NextSetPointerState.store(SlideMouseHooks.SetPointerState.exchange(&ButtonSetPointerState),
                              std::memory_order_release);
    TextCaptionHooks.IsButton.store(&IsButton, std::memory_order_release);
    TextCaptionHooks.AttachCaption.store(&AttachButtonCaption, std::memory_order_release);
  });
}

}  // namespace kyv
