/*
 * Draws a rectangle filled with one colour or a gradient, with an optional shadow beneath it.
 * ReadParams turns the stored properties into a size, alphas and colours already converted for the
 * display, so drawing only has to copy them. DrawContent then fills BoxRecord through
 * GetBoxParams, brings the shadow up to date and passes both to the drawer. Box and shadow take
 * their gradient number from the same function, so they agree on the shape of the fade. Boxes are
 * made through a chain of factories, which the start-up function has to join first.
 */
#include "show/visuals/KyvBox.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string_view>

#include "compositor/draw/DrawManager3D3.h"
#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/text/qxByteStringLists.h"
#include "image/color/qxColorProfile.h"
#include "show/resources/ShadowGenerator2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/values/ParamStrUtils.h"

namespace kyv {

namespace {

// A name's position is cast straight to TBoxFillMode in ReadParams, so the two orders must match.
constexpr std::array<std::u16string_view, 5> FillModeNames = {u"Solid", u"HGradient", u"VGradient",
                                                              u"TLBRGradient", u"TRBLGradient"};

// Opacities (percent) at or below this leave no visible trace in 8 bits.
constexpr float InvisibleOpacity = 0.00196f;

std::atomic<TKyvObjectFactory> NextFactory{nullptr};

// Types not handled here go to the factory that held the hook before; when there was none, the
// caller gets an empty reference.
TRef<TKyvObject> MakeBoxObject(TKyvObjectType type, TKyvObject* parent, TKyvObjectProps* props) {
  if (type == kot_Frame || type == kot_Box || type == kot_Splitter)
    return NewKyvObject<TKyvBox>(parent, props);
  const TKyvObjectFactory next = NextFactory.load(std::memory_order_acquire);
  return next ? next(type, parent, props) : TRef<TKyvObject>();
}

// Alpha lands in the top byte: red 255, green 0, blue 16 at alpha 128 gives 0x80FF0010.
TColorARGB WithAlpha(const TFColor& c, std::uint8_t alpha) {
  return (static_cast<TColorARGB>(alpha) << 24) | (static_cast<TColorARGB>(c.R) << 16) |
         (static_cast<TColorARGB>(c.G) << 8) | c.B;
}

// The clamp comes before the narrowing: 300 becomes 255, where a bare cast would wrap it to 44.
std::uint8_t ReadAlpha(TKyvObjectProps* props, std::u16string_view key) {
  return static_cast<std::uint8_t>(
      std::clamp(TIniItem::ReadInteger(props->FindItem(key), 255), 0, 255));
}

}  // namespace

std::int32_t BoxGradientKind(TBoxFillMode mode) {
  switch (mode) {
    case TBoxFillMode::Solid:
      return 8;
    case TBoxFillMode::HGradient:
      return 6;
    case TBoxFillMode::VGradient:
      return 5;
    case TBoxFillMode::TLBRGradient:
      return 0;
    case TBoxFillMode::TRBLGradient:
      return 1;
  }
  // Reached only by a value outside the enum, since each named mode returns above.
  KYV_ASSERT_FAIL("Invalid box FillMode");
  return 8;
}

void TKyvBox::Dispose() {
  Shadow.Reset();
  TKyvObject::Dispose();
}

// --- reading

void TKyvBox::ReadParams(TKyvObjectProps* props) {
  auto item = [props](std::u16string_view key) { return props->FindItem(key); };
  const TCommaList size = TIniItem::ReadCommaList(item(u"Size"));
  // SizeRead keeps these stored numbers for GetSize, while Size may be replaced by the slide's
  // own: in a 1024 by 768 show, a box stored as 1024 by 768 takes the slide's Size.
  const std::int32_t w = size.GetInt(0, 0), h = size.GetInt(1, 0);
  SizeRead = {static_cast<float>(w), static_cast<float>(h)};
  TKyvSlideHost* host = GetHost();
  // A box as large as the show fills the slide, whatever size the slide is shown at.
  if (host && host->ScreenSize.cx == w && host->ScreenSize.cy == h && GetSlide())
    Size = GetSlide()->Size;
  else
    Size = SizeRead;
  IsSplitter = props->TypeCode == kot_Splitter;

  const std::int32_t mode = TIniItem::ReadIndexOf(item(u"FillMode"), FillModeNames, true, 0);
  FillMode = mode >= 0 && mode < static_cast<std::int32_t>(FillModeNames.size())
                 ? static_cast<TBoxFillMode>(mode)
                 : TBoxFillMode::Solid;
  ReadIniColor24(Color1, item(u"Color1"), TFColor{});
  ReadIniColor24(Color2, item(u"Color2"), TFColor{});
  Alpha1 = ReadAlpha(props, u"Alpha1");
  Alpha2 = ReadAlpha(props, u"Alpha2");

  // Color1 and Color2 keep their stored values; only the shown copies go through the profile, and
  // a colour with alpha 0 skips the conversion.
  const bool stored = ColorConversionDisabled.load(std::memory_order_relaxed);
  TColorProfile* profile = host ? host->ColorProfile.Get() : nullptr;
  TFColor shown1 = Color1;
  if (!stored && Alpha1 != 0) ConvertColorToProfile(profile, shown1, Color1);
  TFColor shown2 = Color2;
  if (!stored && Alpha2 != 0) {
    // Equal colours stay equal on screen: one conversion serves both.
    if (FillMode == TBoxFillMode::Solid || Color1 == Color2)
      shown2 = shown1;
    else
      ConvertColorToProfile(profile, shown2, Color2);
  }
  DisplayColor1 = WithAlpha(shown1, Alpha1);
  DisplayColor2 = WithAlpha(shown2, Alpha2);
  Antialiased = TIniItem::ReadBool(item(u"Antialiased"), false);
  TKyvObject::ReadParams(props);
}

// --- drawing

bool TKyvBox::IsTransparent() {
  if (GetOpacity() <= InvisibleOpacity) return true;
  // A solid fill ignores the second alpha: Alpha1 = 0 hides it even when Alpha2 is 255.
  if (FillMode == TBoxFillMode::Solid) return Alpha1 == 0;
  return Alpha1 == 0 && Alpha2 == 0;
}

void TKyvBox::GetBoxParams(T3DDrawer* drawer, TBoxParams& record) {
  record = DefaultBoxParams;
  // With nested opacity the object's own opacity stays out of the record; the grade below is
  // likewise left at its defaults when colouring is nested.
  record.Opacity = IsNestedOpacity() ? 100.0f : GetOpacity();
  record.Color1 = DisplayColor1;
  record.Color2 = DisplayColor2;
  const std::uint8_t soft = Antialiased ? 1 : 0;
  record.SoftLeft = record.SoftTop = record.SoftRight = record.SoftBottom = soft;
  if (!IsNestedColorisation()) {
    TColorGradeInfo grade;
    GetColorGrade(grade, drawer);
    record.GradeBlend = grade.Blend;
    record.GradeTableA = grade.TableA;
    record.GradeTableB = grade.TableB;
    record.GradeMode = grade.Mode;
  }
  record.FillMode = BoxGradientKind(FillMode);
}

// An early return leaves an existing shadow in place, which is why DrawContent tests ShadowEnable
// again before drawing it.
void TKyvBox::UpdateShadow() {
  if (!ShadowEnable || !(Size.x > 0) || !(Size.y > 0)) return;
  TShadowParams& p = ShadowParams;
  p.SetGradStart(Alpha1);
  p.SetGradEnd(Alpha2);
  p.SetGradKind(static_cast<std::uint8_t>(BoxGradientKind(FillMode)));
  p.SetRect(TFloatRect{0, 0, Size.x, Size.y});
  p.SetMargin({0, 0});
  p.SetMipLevel(0);
  p.SetFillAlpha(255);
  // The parameters are compared as a whole, so an unchanged box keeps its shadow from draw to
  // draw. After this point the old one is gone, and without an accessor none replaces it.
  if (Shadow && Shadow->Equals(p)) return;
  Shadow.Reset();
  TKyvSlideHost* host = GetHost();
  if (host && host->Accessor) Shadow = NewRectShadow(p, host->Accessor.Get());
}

void TKyvBox::DrawContent(T3DDrawer* drawer) {
  if (IsSplitter || IsTransparent()) return;
  T3DPoint c[4];
  GetCorners(c, 0);
  // The box is spanned by its two edges from corner 0, towards corners 1 and 3; corner 2 follows
  // from them.
  const T3DPoint a{c[1].x - c[0].x, c[1].y - c[0].y, c[1].z - c[0].z};
  const T3DPoint b{c[3].x - c[0].x, c[3].y - c[0].y, c[3].z - c[0].z};
  GetBoxParams(drawer, BoxRecord);
  UpdateShadow();
  if (ShadowEnable && Shadow) {
    const TFloatRect& r = Shadow->Params.Rect;
    // The side of a square of equal area: a 400 by 100 rectangle gives 200.
    Shadow->Scale = std::sqrt((r.right - r.left) * (r.bottom - r.top));
    Shadow->Draw(drawer, c[0], {0, 0}, a, b, ShadowDistance, static_cast<float>(ShadowAngle),
                 GetOpacity() * ShadowOpacity / 100.0f, DisplayShadowColor);
  }
  drawer->DrawBox(c[0], {0, 0}, a, b, BoxRecord);
}

void TKyvBox::Preload(T3DDrawer* drawer) {
  UpdateShadow();
  if (Shadow) Shadow->Preload(drawer);
  TKyvObject::Preload(drawer);
}

// --- start-up

void KyvBoxInitialization() {
  static std::once_flag once;
  // Installing twice would read MakeBoxObject back as its own successor, and a type it does not
  // handle would then recurse without end.
  std::call_once(once, [] {
    NextFactory.store(KyvObjectFactoryHook.exchange(&MakeBoxObject), std::memory_order_release);
  });
}

}  // namespace kyv
