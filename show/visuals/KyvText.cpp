/*
 * Shows text as a picture object whose picture is rendered from a key made of the expanded lines
 * and the text parameters. Loading and the setters only store values and mark changes; LoadContent
 * compares them with what was last built and, if needed, measures the text, picks a render scale
 * and sub-pixel offset, fetches the picture and takes over its size. UpdateTransform triggers this
 * before placing the object, so drawing finds everything ready. The picture is drawn whole or,
 * with a text transform, glyph by glyph through the transformer. A text that is the first child of
 * a button acts as its caption and takes its scale and opacity partly from the button.
 */
#include "show/visuals/KyvText.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <typeinfo>

#include "compositor/draw/DrawParams.h"
#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/documents/qxIniParser2.h"
#include "core/values/qxRectUtils.h"
#include "image/color/qxColorProfile.h"
#include "image/metadata/ZavkExifIPTC.h"
#include "image/store/qxImage.h"
#include "show/resources/ShadowGenerator2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/text/Kyv_MacrosToTextParser.h"
#include "show/text/qxTextTransformer.h"
#include "show/values/ParamStrUtils.h"
#include "show/visuals/CaptionMacroValues.h"
#include "show/visuals/KyvSlide.h"

namespace kyv {

TTextCaptionHooks TextCaptionHooks;

namespace {

// The entries found in the shared hooks at start-up; whatever is not a text is passed on to them.
std::atomic<TKyvObjectFactory> NextTextFactory{nullptr};
std::atomic<bool (*)(TKyvObject*)> NextTextIsInteractive{nullptr};
std::atomic<void (*)(TKyvObject*, std::int32_t)> NextTextSetPointerState{nullptr};

constexpr std::u16string_view AlignNames[] = {u"Left", u"Center", u"Right"};

TRef<TKyvObject> MakeTextObject(TKyvObjectType type, TKyvObject* parent, TKyvObjectProps* props) {
  if (type == kot_Text) return NewKyvObject<TKyvText>(parent, props);
  const TKyvObjectFactory next = NextTextFactory.load(std::memory_order_acquire);
  return next ? next(type, parent, props) : TRef<TKyvObject>();
}

// Exact type, so an object of a derived class is left to the next entry in the chain.
bool IsText(TKyvObject* object) {
  return object && typeid(*object) == typeid(TKyvText);
}

bool TextIsInteractive(TKyvObject* object) {
  if (IsText(object)) return true;
  auto next = NextTextIsInteractive.load(std::memory_order_acquire);
  return next && next(object);
}

void TextSetPointerState(TKyvObject* object, std::int32_t state) {
  if (IsText(object)) {
    // States outside the range are pulled to its ends: 5 becomes 2.
    static_cast<TKyvText*>(object)->SetColorState(
        static_cast<std::uint8_t>(std::clamp(state, 0, 2)));
    return;
  }
  if (auto next = NextTextSetPointerState.load(std::memory_order_acquire)) next(object, state);
}

// The parser calls this with the text object given to it in SetDefaults. Iptc is dereferenced
// without a test, so it must exist whenever lines are expanded.
void MacroValue(void* data, const std::u16string& macro, std::int32_t number,
                std::u16string& value) {
  auto* text = static_cast<TKyvText*>(data);
  value = CaptionMacroValue(text, text->Exif, *text->Iptc, macro, number);
}

bool AllEqual(const TFColor& a, const TFColor& b, const TFColor& c) {
  return a == b && b == c;
}

// Truncation is towards zero, so the sign stays: -2.25 gives -0.25.
float Frac(double v) {
  return static_cast<float>(v - std::trunc(v));
}

T3DPoint Add(const T3DPoint& a, const T3DPoint& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}

T3DPoint ScaledTextPoint(const T3DPoint& p, float k) {
  return {p.x * k, p.y * k, p.z * k};
}

// Length within the x-y plane; depth is left out.
float PlaneLength(const T3DPoint& p) {
  return std::sqrt(p.x * p.x + p.y * p.y);
}

}  // namespace

// Takes sizes without their sign, so a mirrored key of -150 counts as 150. The result is 0 when no
// key sets a scale, which TextRenderScale turns into the natural size.
double LargestKeyScale(TKyvObjectProps* props) {
  double m = 0;
  if (!props) return m;
  for (auto& key : props->KeyFrames) {
    if (!key->Defines(GroupScale)) continue;
    float v = 0;
    if (GetKeyValue(key.Get(), ParamScaleX, v)) m = std::max(m, std::fabs(double(v)));
    if (GetKeyValue(key.Get(), ParamScaleY, v)) m = std::max(m, std::fabs(double(v)));
  }
  return m;
}

double TextRenderScale(double largestScale, double parentHeight, const TFloatPoint& size) {
  // The scale is a percentage of the parent's height: 50 percent of a parent 1000 high for a text
  // 100 high gives 5. The test below also catches the infinity or NaN that a zero height produces.
  double scale = largestScale * parentHeight / 100.0 / size.y;
  // Without a scale key frame or a measured parent the text is drawn at its natural size.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  // Halves until both sides and the area fit their limits, so a scale of 5 can become 2.5 or 1.25.
  // The drawn size on screen does not depend on this, only the sharpness.
  while (scale * size.y > MaxTextPictureSide || scale * size.x > MaxTextPictureSide ||
         scale * scale * size.x * size.y > MaxTextPictureArea)
    scale *= 0.5;
  return scale;
}

// --- life

void TKyvText::SetDefaults() {
  TKyvImage::SetDefaults();
  MacroParser = MakeRef<TMTParser>();
  // The callback and its data must be in place before CollectParams expands the first line.
  MacroParser->Callback = &MacroValue;
  MacroParser->CallbackData = this;
  // A height of 0 means nothing has been measured yet, which keeps the first build from rescaling
  // the key frames.
  TextSize = {0, 0};
  Lines.clear();
  ExpandedLines.clear();
  QuotedTextToLines(u"Text", Lines);
  Exif.Reset();
  Iptc = MakeRef<TIPTCData>();
  SetColorState(TextStateNormal);
  SetAntialiased(false);
  SetFontName(u"Arial");
  SetFontStyle(0);
  SetTextAlign(1);
  SetLineSpacing(0);
  if (IsButtonCaption()) {
    CaptionDefaults();
  } else {
    SetTextColor({255, 255, 255});
    SetTextColorHover({255, 255, 255});
    SetTextColorClick({255, 255, 255});
    SetShadowEnable(true);
  }
}

void TKyvText::CaptionDefaults() {
  TranspForClick = true;
  SetShadowEnable(false);
  TFColor color{255, 255, 255};
  // The button side may supply the caption's colour; without a hook it stays white. All three
  // states get the same colour.
  if (auto attach = TextCaptionHooks.AttachCaption.load(std::memory_order_acquire))
    color = attach(Parent, this);
  SetTextColor(color);
  SetTextColorHover(color);
  SetTextColorClick(color);
}

void TKyvText::Dispose() {
  Transformer.Reset();
  Lines.clear();
  ExpandedLines.clear();
  // The parser goes before Iptc, since its callback reads that data.
  MacroParser.Reset();
  Iptc.Reset();
  TextImage.Clear();
  TKyvImage::Dispose();
}

bool TKyvText::DefaultShadowEnable() const {
  return !IsButtonCaption();
}

// Being a caption depends on position: only child 0 of a button counts, and later text children
// behave as plain texts. The answer is worked out on each call, so it follows a change of parent
// or order.
bool TKyvText::IsButtonCaption() const {
  auto isButton = TextCaptionHooks.IsButton.load(std::memory_order_acquire);
  return Parent && isButton && isButton(Parent) && IndexInParent() == 0;
}

// --- setters

void TKyvText::SetFontName(const std::u16string& value) {
  if (FontName == value) return;
  FontName = value;
  ContentChanged = true;
}

void TKyvText::SetFontStyle(std::uint8_t value) {
  if (FontStyle == value) return;
  FontStyle = value;
  ContentChanged = true;
}

void TKyvText::SetTextAlign(std::uint8_t value) {
  if (TextAlign == value) return;
  TextAlign = value;
  ContentChanged = true;
}

void TKyvText::SetLineSpacing(std::int32_t value) {
  if (LineSpacing == value) return;
  LineSpacing = value;
  // In rasterized mode LoadContent returns early while there is a picture, so dropping it is what
  // gets LineHeight computed anew from the new spacing.
  Picture.Reset();
  ContentChanged = true;
}

// Needs no new picture: the text is rendered white and the state's colour is applied as a tint
// when drawing.
void TKyvText::SetColorState(std::uint8_t value) {
  if (ColorState == value) return;
  ColorState = value;
  TransformChanged = true;
}

void TKyvText::SetColor(TFColor& target, const TFColor& value) {
  if (target == value) return;
  // The comparison must be taken before the assignment. A change counts as a text change when the
  // three colours were alike before it or are alike after it. Starting from all white, a red hover
  // colour marks the text; a blue click colour after that does not.
  const bool equalBefore = AllEqual(TextColor, TextColorHover, TextColorClick);
  target = value;
  if (equalBefore || AllEqual(TextColor, TextColorHover, TextColorClick)) MarkTextChanged();
}

void TKyvText::SetTextColor(const TFColor& value) {
  SetColor(TextColor, value);
}

void TKyvText::SetTextColorHover(const TFColor& value) {
  SetColor(TextColorHover, value);
}

void TKyvText::SetTextColorClick(const TFColor& value) {
  SetColor(TextColorClick, value);
}

void TKyvText::SetRasterize(bool value) {
  if (Rasterize == value) return;
  Rasterize = value;
  // The two modes get their pictures in different ways, so the one at hand cannot be kept.
  Picture.Reset();
  ContentChanged = true;
}

void TKyvText::MarkTextChanged() {
  TextChanged = true;
  ContentChanged = true;
}

TFColor TKyvText::GetDisplayColor() const {
  switch (ColorState) {
    case TextStateHover:
      return DisplayHoverColor;
    case TextStateClick:
      return DisplayClickColor;
    default:
      return DisplayTextColor;
  }
}

// --- reading

void TKyvText::ReadParams(TKyvObjectProps* props) {
  auto item = [props](std::u16string_view key) { return props->FindItem(key); };
  TFColor color;
  // The normal colour is read first because it is the default for the other two.
  ReadIniColor24(color, item(u"TextColor"), TFColor{255, 255, 255});
  SetTextColor(color);
  ReadIniColor24(color, item(u"TextColorHover"), TextColor);
  SetTextColorHover(color);
  ReadIniColor24(color, item(u"TextColorClick"), TextColor);
  SetTextColorClick(color);

  if (ColorConversionDisabled.load(std::memory_order_relaxed)) {
    DisplayTextColor = TextColor;
    DisplayHoverColor = TextColorHover;
    DisplayClickColor = TextColorClick;
  } else {
    TKyvSlideHost* host = GetHost();
    TColorProfile* profile = host ? host->ColorProfile.Get() : nullptr;
    ConvertColorToProfile(profile, DisplayTextColor, TextColor);
    // A state colour equal to the normal one reuses the converted value instead of converting
    // again.
    if (TextColorHover == TextColor)
      DisplayHoverColor = DisplayTextColor;
    else
      ConvertColorToProfile(profile, DisplayHoverColor, TextColorHover);
    if (TextColorClick == TextColor)
      DisplayClickColor = DisplayTextColor;
    else
      ConvertColorToProfile(profile, DisplayClickColor, TextColorClick);
  }

  SetFontName(props->ReadStringDef(u"FontName", u"Arial"));
  SetFontStyle(TextToFontStyle(props->ReadStringDef(u"FontStyle", u"")));
  // Stored without the setter; LoadContent still sees a new alignment because it compares it with
  // BuiltParams. A missing value gives index 1, Center.
  TextAlign =
      static_cast<std::uint8_t>(TIniItem::ReadIndexOf(item(u"TextAlign"), AlignNames, true, 1));
  SetLineSpacing(TIniItem::ReadInteger(item(u"LineSpacing"), 0));
  SetRasterize(TIniItem::ReadBool(item(u"Rasterize"), false));

  TKyvImage::ReadParams(props);
  // Comes after the inherited reading so that its result cannot leave antialiasing on.
  SetAntialiased(false);
  // A caption lets clicks through to its button unless its block says otherwise: the common
  // keys would otherwise undo the caption's default and a click on the label would miss the
  // button.
  if (IsButtonCaption() && !props->FindItem(u"TranspForClick")) TranspForClick = true;
}

void TKyvText::Load(TKyvObjectProps* props, bool) {
  const TIniItem* item = props->FindItem(u"Text");
  const TByteString raw = item ? item->Value : TByteString();
  // StoredText is the raw value the current picture was built from; while it is the same the old
  // picture stays until its replacement is built.
  if (!(raw == StoredText)) Picture.Reset();
  // Forgetting the old height makes the next ratio 1, so the key frames just loaded are used as
  // they are.
  TextSize = {0, 0};
  Lines.clear();
  QuotedTextToLines(UnescapeIniValue(raw), Lines);
  if (IsButtonCaption() && Lines.size() > 1) Lines.resize(1);
  // Text without any visible line gets a line holding a space, because MeasureText insists on a
  // height. This also covers an empty list.
  if (std::all_of(Lines.begin(), Lines.end(), [](const std::u16string& l) { return l.empty(); }))
    Lines.push_back(u" ");
  TextChanged = true;
  ContentChanged = true;
  ReadParams(props);
}

void TKyvText::UpdateAtTime(double t, bool recursive) {
  // Kept for ApplyTextPicture, which may have to evaluate the key frames again outside a time
  // update.
  LastUpdateTime = t;
  TKyvImage::UpdateAtTime(t, recursive);
}

// --- the picture

void TKyvText::CollectParams() {
  // Starting from the defaults also clears the scale, offset and height ratio of the last build,
  // so the text is measured at its natural size. BuildTextPicture fills them in afterwards.
  BuiltParams = DefaultTextParams();
  BuiltParams.FontName = FontName;
  BuiltParams.Style = FontStyle;
  BuiltParams.Align = TextAlign;
  BuiltParams.LineSpacing = LineSpacing;
  ExpandedLines.clear();
  // Macros are expanded on every build, so the key holds the values they have now, not the macro
  // names.
  for (const std::u16string& line : Lines) ExpandedLines.push_back(MacroParser->Expand(line));
}

std::u16string TKyvText::CurrentKey() const {
  return TextParamsToKey(EscapeTextLines(ExpandedLines), BuiltParams,
                         TKyvObjectProps::IsTextTransform(Props));
}

TFloatPoint TKyvText::MeasureText() {
  CollectParams();
  const std::u16string key = CurrentKey();
  TKyvSlideHost* host = GetHost();
  // A text already measured under this key is not measured again.
  if (!TextImage.HasKey(key)) TextImage.Measure(key, host ? host->Accessor.Get() : nullptr);
  const TPoint size = TextImage.TextSize();
  KYV_ASSERT(size.y - 2 > 0, "qxKyvObjects4: text measured without height");
  // Takes 2 off each dimension, so a measured 102 by 52 is reported as 100 by 50. The assertion
  // above keeps the height positive, as it is used as a divisor later.
  return {static_cast<float>(size.x - 2), static_cast<float>(size.y - 2)};
}

void TKyvText::LoadContent() {
  if (Rasterize) {
    if (Picture) return;
    TKyvImage::LoadContent();
    ShadowDirty = true;
    const double n = static_cast<double>(Lines.size());
    // The total height is n lines plus n - 1 gaps, each LineSpacing / 200 of a line. Three lines
    // at spacing 100 make 4 line heights, so a height of 400 gives 100.
    LineHeight = static_cast<float>(Size.y / ((n - 1) * LineSpacing / 200.0 + n));
    return;
  }
  // BuiltParams holds the values of the last build, so a setter called with a new value and then
  // the old one again causes no rebuild. If BuildTextPicture gives up for lack of a host, the nil
  // Picture makes the next call try again.
  if (Picture && BuiltParams.FontName == FontName && BuiltParams.Style == FontStyle &&
      BuiltParams.Align == TextAlign && BuiltParams.LineSpacing == LineSpacing && !TextChanged)
    return;
  BuildTextPicture();
  TextChanged = false;
}

void TKyvText::BuildTextPicture() {
  // Like a picture object, a text outside any show has nothing to fetch its picture from.
  TKyvSlideHost* host = GetHost();
  if (!host || !host->Accessor) return;
  auto* slide = dynamic_cast<TKyvSlide*>(GetSlide());
  // The render scale needs the parent's PixelSize, which the measuring pass gathers. The test
  // keeps that pass from being started again from within itself.
  if (slide && !slide->Measuring) slide->MeasureObjects(false);

  const TFloatPoint size = MeasureText();
  // The key scales refer to the height of the whole text, so a text that grows from 50 to 100
  // needs twice the scale to keep its letters the same size. The first build and captions use 1.
  // TextSize must be replaced only after this line.
  const double ratio = !(TextSize.y > 0) || IsButtonCaption() ? 1.0 : size.y / TextSize.y;
  TextSize = size;

  if (IsButtonCaption()) {
    TKyvObject* button = Parent;
    const double m = LargestKeyScale(button->Props);
    const double parentHeight = button->Parent ? button->Parent->PixelSize.y : 0.0;
    // The caption's own scale is relative to the button: 50 percent of a button whose largest
    // scale is 80 gives 40 percent of the height of the button's parent.
    RenderScale = static_cast<float>(TextRenderScale(GetScaleY() * m / 100.0, parentHeight, size));
  } else {
    RenderScale = static_cast<float>(
        TextRenderScale(LargestKeyScale(Props), Parent ? Parent->PixelSize.y : 0.0, size));
  }

  // Scale, offset and ratio must all be set before the key is made, since ApplyTextPicture reads
  // the offset and ratio back from the key.
  BuiltParams.Scale = RenderScale;
  const TFloatPoint offset = SubPixelOffset();
  BuiltParams.OffsetX = offset.x;
  BuiltParams.OffsetY = offset.y;
  BuiltParams.HeightRatio = ratio;
  const std::u16string key = CurrentKey();

  const TIniItem* item = Props ? Props->FindItem(u"Text") : nullptr;
  StoredText = item ? item->Value : TByteString();
  ShadowParams.SetPerGlyph(TKyvObjectProps::IsTextTransform(Props));
  ShadowDirty = true;
  ApplyTextPicture(host->Accessor->GetImage(key), key);
}

TFloatPoint TKyvText::SubPixelOffset() {
  // Before the first picture there is no rectangle, so the measured one at the render scale stands
  // in.
  if (FloatRectIsEmpty(TextRect)) TextRect = TextImage.Rect(RenderScale);
  const double w = std::round(FloatRectWidth(TextRect));
  const double h = std::round(FloatRectHeight(TextRect));
  const TFloatPoint center = GetCenter();
  // A center of 0 puts the anchor at half the size, 100 at the full size. For a width of 200, a
  // center and left edge of 0 and a frame origin of 300.25, the sum is 400.25 and the offset 0.25.
  // Rendering the text with that fraction lines its pixels up with the screen.
  const double ax = -w * (center.x * 0.005 + 0.5) + TextRect.left;
  const double ay = -h * (center.y * 0.005 + 0.5) + TextRect.top;
  return {Frac(Frame.Origin.x - ax), Frac(Frame.Origin.y - ay)};
}

void TKyvText::ApplyTextPicture(TRef<TImage> picture, const std::u16string& key) {
  TTextLines dropped;
  TTextParams decoded = DefaultTextParams();
  bool perGlyph = false;
  KeyToTextParams(UnescapeTextKey(key), dropped, decoded, perGlyph);
  TextOffset = {decoded.OffsetX, decoded.OffsetY};

  auto* store = picture ? dynamic_cast<TTextBitmapStore*>(picture->Store.Get()) : nullptr;
  // A nil picture ends here as well, because without a text store there is neither a rectangle nor
  // a line height to take over.
  if (!store) throw Exception("Invalid class typecast: no text picture for the text key");
  TextRect = store->Record.Rect(store->Record.Params.Scale);
  LineHeight = store->Record.LineHeight();

  OldPicture.Reset();
  Picture = picture;
  PictureSize = Picture->Params.Size;
  SetPictureKey(key);

  // The old glyph layout belongs to the old picture and is dropped even when no new transformer
  // follows.
  Transformer.Reset();
  if (TKyvObjectProps::IsTextTransform(Props)) {
    Transformer = CreateTextTransformer(Props->GetTextParams());
    Picture->GetBitmap();  // rasterising level 0 fills the glyph items
    for (std::int32_t i = 0; i < TxtBmpListCount(store->GlyphItems); ++i) {
      TTxtBmpItem* glyph = TxtBmpListGet(store->GlyphItems, i);
      TFloatPoint glyphSize{0, 0};
      if (glyph->Image)
        glyphSize = {static_cast<float>(glyph->Image->Params.Size.cx),
                     static_cast<float>(glyph->Image->Params.Size.cy)};
      else if (glyph->Bitmap)
        glyphSize = {static_cast<float>(glyph->Bitmap->Width),
                     static_cast<float>(glyph->Bitmap->Height)};
      // Items without pixels are added with size 0, so glyph i of the transformer stays item i of
      // the list.
      Transformer->AddGlyph(glyphSize, TPoint{glyph->Left, glyph->Top}, glyph->Line, glyph->Word);
    }
    Transformer->Layout();
  }

  SetSize({FloatRectWidth(TextRect), FloatRectHeight(TextRect)});
  ContentSize = Size;
  ContentRect = TFloatRect{0, 0, Size.x, Size.y};
  PictureOrigin = {TextRect.left + 1, TextRect.top + 1};

  // Rewrites the scales in the key frames themselves: with a ratio of 2 a scale of 30 becomes 60.
  // It does not pile up, since the next build of the same text measures an unchanged height and
  // gets a ratio of 1.
  if (decoded.HeightRatio != 1.0 && Props) {
    for (auto& frame : Props->KeyFrames) {
      if (!frame->Defines(GroupScale)) continue;
      float v = 0;
      if (GetKeyValue(frame.Get(), ParamScaleY, v))
        SetKeyValue(frame.Get(), ParamScaleY, v * decoded.HeightRatio);
      if (GetKeyValue(frame.Get(), ParamScaleX, v))
        SetKeyValue(frame.Get(), ParamScaleX, v * decoded.HeightRatio);
    }
    TKyvSlideBase* slide = GetSlide();
    // The current scale came from the old key values, so they are evaluated again at the last
    // time, counted from the slide's start.
    Props->Evaluate(LastUpdateTime - (slide ? slide->Start : 0.0), false);
  }

  if (!IsButtonCaption()) {
    const TFloatPoint parent = GetParentSize();
    // Both choices make the height decide. A parent of 1600 by 900 is narrower in shape than a
    // text of 400 by 100, so Cover is taken and the scale is 9 from the heights, not 4 from the
    // widths.
    if (Size.y != 0 && parent.y != 0)
      FitMode = parent.x / parent.y >= Size.x / Size.y ? TFitMode::PlaceInto : TFitMode::Cover;
  }
}

// --- placement

void TKyvText::UpdateTransform(bool recursive) {
  if (Rasterize) {
    TKyvImage::UpdateTransform(recursive);
    return;
  }
  auto* slide = dynamic_cast<TKyvSlide*>(GetSlide());
  // During the measuring pass the sizes that the render scale depends on are still being gathered,
  // so no picture is built.
  if (slide && slide->Measuring) return;
  // Must come before the placement, which uses the Size and FitMode that a new picture sets.
  LoadContent();
  UpdateShadow();
  // With the fit chosen from the text's height, the inherited placement scales the text to
  // Scale.Y percent of the parent's height. A caption keeps its own fit mode but is placed the
  // same way.
  const TFitMode kept = FitMode;
  const TFloatPoint parent = GetParentSize();
  if (IsButtonCaption() && Size.y != 0 && parent.y != 0)
    FitMode = parent.x / parent.y >= Size.x / Size.y ? TFitMode::PlaceInto : TFitMode::Cover;
  TKyvObject::UpdateTransform(false);
  FitMode = kept;
  // GlyphAnimating is the state last committed. Testing it too gives one more update after the
  // animation has ended, so the glyphs do not stay at their last moving position.
  if (IsGlyphAnimating() || GlyphAnimating) TransformChanged = true;
}

// Position within the key frames' span, 0 at the first key and 1 at the last. With the slide
// beginning at 1000, the first key at 500 and a span of 2000, time 3000 gives 0.75. Without a span
// the answer is -1.
double TKyvText::AnimationTime() {
  if (!Props) return -1;
  double first = 0, span = 0;
  Props->KeySpan(first, span);
  if (!(span > 0)) return -1;
  auto* slide = dynamic_cast<TKyvSlide*>(GetSlide());
  const double now = slide ? slide->LastTime : Props->LastTime;
  return (now - (GetOriginTime(OriginSlideBegin) + first)) / span;
}

bool TKyvText::IsGlyphAnimating() {
  return Transformer && Transformer->InRange(AnimationTime());
}

void TKyvText::CommitState(bool) {
  GlyphAnimating = IsGlyphAnimating();
  TKyvImage::CommitState(false);
}

float TKyvText::GetContentOpacity() {
  // Both opacities are percentages: 50 on a button at 80 gives 40. Parent is set here, as a
  // caption always has one.
  if (IsButtonCaption()) return GetOpacity() * Parent->GetOpacity() / 100.0f;
  return TKyvImage::GetContentOpacity();
}

float TKyvText::ShadowReference() {
  return std::round(LineHeight * 3);
}

bool TKyvText::ShadowPerGlyph() {
  return TKyvObjectProps::IsTextTransform(Props);
}

// --- hit testing

bool TKyvText::ScreenToLocal(const TFloatPoint& point, float& x, float& y) {
  const bool hit = TKyvImage::ScreenToLocal(point, x, y);
  // A rasterized text, or one whose store carries no rectangles, keeps the inherited answer for
  // the whole area.
  if (!hit || Rasterize || !Picture) return hit;
  auto* lines = FindStoreTag<TRectListWrapper>(Picture->Store.Get());
  if (!lines) return hit;
  // Narrows the hit to the store's rectangles, so a point inside the object but outside all of
  // them misses. The content offset is taken off first and the result rounded to whole pixels.
  return lines->List.ContainsPoint(static_cast<std::int32_t>(std::lround(x - ContentOffset.x)),
                                   static_cast<std::int32_t>(std::lround(y - ContentOffset.y)));
}

// --- drawing

void TKyvText::DrawContent(T3DDrawer* drawer) {
  if (Rasterize) {
    TKyvImage::DrawContent(drawer);
    return;
  }
  if (!Picture || GetOpacity() == 0.0f) return;
  // DrawGlyph reads this too, so it has to be set before either way of drawing.
  DrawOrigin = {-ContentOffset.x + PictureOrigin.x + TextOffset.x,
                -ContentOffset.y + PictureOrigin.y + TextOffset.y};
  TPictureParams params;
  GetDrawParams(params, drawer);
  // The picture is white: the state's colour is the tint.
  params.Tinted = 1;

  if (!Transformer) {
    // The shadow is drawn first so that it lies under the text.
    if (ShadowEnable && Shadow) {
      Shadow->Scale = ShadowReference();
      Shadow->Params.Is3D = ThreeDShadow;
      Shadow->Draw(drawer, Frame.Origin, DrawOrigin, Frame.A1, Frame.A2, ShadowDistance,
                   static_cast<float>(ShadowAngle), params.Opacity * ShadowOpacity / 100.0f,
                   DisplayShadowColor);
    }
    drawer->DrawImage(Picture.Get(), Frame.Origin, DrawOrigin, Frame.A1, Frame.A2, params);
    return;
  }

  std::vector<TRef<TImage>> glyphs;
  auto glyphPictures = SlideHostHooks.GlyphPictures.load(std::memory_order_acquire);
  if (!glyphPictures || !glyphPictures(Picture->Store.Get(), glyphs)) return;
  // Must precede every call of Frame, which returns the glyph's state for this time.
  Transformer->SetTime(AnimationTime());
  // The layout and the picture list come from different places; the smaller count keeps both
  // indexes in range.
  const std::int32_t count =
      std::min<std::int32_t>(Transformer->GlyphCount, static_cast<std::int32_t>(glyphs.size()));

  // All shadows are drawn before the first glyph, so none falls on a neighbouring letter.
  if (ShadowEnable && Shadow && !Shadow->SubShadows.empty()) {
    TPictureParams shadow = DefaultPictureParams;
    shadow.Opacity = params.Opacity * ShadowOpacity / 100.0f;
    shadow.Tinted = 1;
    shadow.TintColor = DisplayShadowColor;
    const T3DPoint shifted =
        ShadowOffset(Frame.Origin, Frame.A1, Frame.A2, ShadowDistance,
                     static_cast<float>(ShadowAngle), ShadowReference(), ThreeDShadow);
    // Only the displacement is kept, as each glyph has its own origin.
    const T3DPoint shift{shifted.x - Frame.Origin.x, shifted.y - Frame.Origin.y,
                         shifted.z - Frame.Origin.z};
    const std::int32_t shadows =
        std::min<std::int32_t>(count, static_cast<std::int32_t>(Shadow->SubShadows.size()));
    for (std::int32_t j = 0; j < shadows; ++j) {
      TShadow* sub = Shadow->SubShadows[static_cast<std::size_t>(j)].Get();
      if (!sub) continue;
      TShadowPlacement placement;
      sub->GetPlacement(placement, static_cast<float>(glyphs[j]->Params.Size.cx),
                        static_cast<float>(glyphs[j]->Params.Size.cy));
      if (!placement.Image) continue;
      const TGlyphFrame& frame = Transformer->Frame(j);
      // The geometric mean of the glyph's two axis lengths: 4 and 1 give 2. The shadow's distance
      // thus grows and shrinks with its glyph.
      const float k = std::sqrt(PlaneLength(frame.AxisX) * PlaneLength(frame.AxisY));
      DrawGlyph(drawer, placement.Image, placement.Offset, ScaledTextPoint(shift, k),
                placement.Scale, j, shadow);
    }
  }
  for (std::int32_t i = 0; i < count; ++i)
    DrawGlyph(drawer, glyphs[static_cast<std::size_t>(i)].Get(), {0, 0}, {0, 0, 0}, 1, i, params);
}

void TKyvText::DrawGlyph(T3DDrawer* drawer, TImage* picture, const TFloatPoint& pictureOffset,
                         const T3DPoint& positionOffset, float scale, std::int32_t glyph,
                         const TPictureParams& params) {
  // A scale of 0 would be divided by below and would show nothing anyway.
  if (!picture || !(scale != 0)) return;
  const TGlyphFrame& frame = Transformer->Frame(glyph);
  // Glyph positions are in picture coordinates; taking off DrawOrigin makes them relative to the
  // object's frame before they go to global space.
  T3DPoint origin = Frame.LocalToGlobal(
      {frame.Position.x - DrawOrigin.x, frame.Position.y - DrawOrigin.y, frame.Position.z});
  T3DBasis basis;
  basis.Init(origin, Frame.A1, Frame.A2, Frame.A3);
  const T3DPoint x = ScaledTextPoint(basis.AxesToGlobal(frame.AxisX), scale);
  const T3DPoint y = ScaledTextPoint(basis.AxesToGlobal(frame.AxisY), scale);
  TPictureParams record = params;
  record.Opacity = params.Opacity * frame.Value;
  // Added after the basis is built, so a shadow keeps its glyph's axes and just moves.
  origin = Add(origin, positionOffset);
  // The axes were lengthened by scale, so the offset is divided by it to keep its distance: 10 at
  // scale 2 becomes 5 longer units.
  const TFloatPoint offset{(frame.PictureOffset.x + pictureOffset.x) / scale,
                           (frame.PictureOffset.y + pictureOffset.y) / scale};
  if (!(frame.Blur > 0)) {
    drawer->DrawImage(picture, origin, offset, x, y, record);
    return;
  }
  drawer->BeginTextLayer();
  try {
    drawer->DrawImage(picture, origin, offset, x, y, record);
  } catch (...) {
    // The layer is closed on failure too, so that each BeginTextLayer has its end.
    drawer->EndTextLayer(frame.Blur * 100, IsDynamicSlide());
    throw;
  }
  drawer->EndTextLayer(frame.Blur * 100, IsDynamicSlide());
}

void TKyvText::Preload(T3DDrawer* drawer) {
  // Comes first because it creates the transformer that decides which pictures are needed.
  LoadContent();
  if (!Transformer || !Picture) {
    TKyvImage::Preload(drawer);
    return;
  }
  if (!drawer->IsReady()) return;
  // Brings the shadow up to date before its glyph pictures are collected.
  UpdateShadow();
  if (ShadowEnable && Shadow)
    for (auto& sub : Shadow->SubShadows)
      if (sub && sub->Image) PreloadTexture(drawer, sub->Image.Get());
  std::vector<TRef<TImage>> glyphs;
  auto glyphPictures = SlideHostHooks.GlyphPictures.load(std::memory_order_acquire);
  if (glyphPictures && glyphPictures(Picture->Store.Get(), glyphs))
    for (auto& glyph : glyphs) PreloadTexture(drawer, glyph.Get());
}

// --- start-up

void KyvTextInitialization() {
  static std::once_flag once;
  // Runs once because a second exchange would return this unit's own functions as the next
  // entries, and every object that is not a text would then recurse without end. Install before
  // objects are made: between an exchange and its store the next entry is still nil.
  std::call_once(once, [] {
    NextTextFactory.store(KyvObjectFactoryHook.exchange(&MakeTextObject),
                          std::memory_order_release);
    NextTextIsInteractive.store(SlideMouseHooks.IsInteractive.exchange(&TextIsInteractive),
                                std::memory_order_release);
    NextTextSetPointerState.store(SlideMouseHooks.SetPointerState.exchange(&TextSetPointerState),
                                  std::memory_order_release);
  });
}

}  // namespace kyv
