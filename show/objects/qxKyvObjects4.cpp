/*
 * Implements the common behaviour of objects in a show's tree and of the slide at its root.
 * Loading reads settings from the bound record and matches the children to the record's children.
 * SetTime first evaluates key frames and visibility, then placement from parent to child, because
 * a child's matrix and origin build on its parent's. Draw paints the content, stores the drawn
 * state in the Committed fields and passes the children to the drawer; the next UpdateTransform
 * compares with those fields to detect changes. Evaluation and drawing need a live record and a
 * slide at the root, which supplies times, camera and layer opacity.
 */
#include "show/objects/qxKyvObjects4.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_set>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "device3d/Dev3DApp2.h"
#include "image/color/qxColorProfile.h"
#include "show/model/qxKyvObjectFilters.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/values/ParamStrUtils.h"

namespace kyv {

// Read when an object loads its settings, so a change reaches an existing object's shadow colour
// at its next ReadParams.
std::atomic<bool> ColorConversionDisabled{false};
// While this is unset, GetColorGrade returns an empty grade.
std::atomic<TColorGradeWrapperFactory> ColorGradeWrapperHook{nullptr};
// While this is unset, SyncChildren keeps existing objects but makes none for unbound records.
std::atomic<TKyvObjectFactory> KyvObjectFactoryHook{nullptr};

namespace {

constexpr double DegToRad = 3.14159265358979323846 / 180.0;
// The camera's distance factor of every projection and hit test of show objects.
constexpr double CameraFactor = 0.5;

// The index found here is cast straight to TFitMode, so the order of the names must match the
// enum's values.
constexpr std::u16string_view FitModeNames[] = {u"None", u"PlaceInto", u"Cover"};
// Serves both PosMode and CenterMode, so both enums have to number their values in this order.
constexpr std::u16string_view ModeNames[] = {u"Absolute", u"Percent"};

bool ReadBoolKey(TKyvObjectProps* props, std::u16string_view key, bool def) {
  return TIniItem::ReadBool(props->FindItem(key), def);
}

std::int32_t ReadIntKey(TKyvObjectProps* props, std::u16string_view key, std::int32_t def) {
  return TIniItem::ReadInteger(props->FindItem(key), def);
}

double ReadFloatKey(TKyvObjectProps* props, std::u16string_view key, double def) {
  return TIniItem::ReadFloat(props->FindItem(key), def);
}

std::uint8_t ReadModeKey(TKyvObjectProps* props, std::u16string_view key,
                         std::span<const std::u16string_view> names) {
  return static_cast<std::uint8_t>(TIniItem::ReadIndexOf(props->FindItem(key), names, true, 1));
}

// Vectors are rows here, so row i of a matrix is where it sends local axis i.
T3DPoint Row(const TMatrix3& m, int i) {
  return {m[i][0], m[i][1], m[i][2]};
}

}  // namespace

// --- helpers

TMatrix3 MultiplyMatrix3(const TMatrix3& a, const TMatrix3& b) {
  // With row vectors a acts first and b second, which is why UpdateTransform passes the local
  // matrix before the parent's.
  TMatrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      // Summing in double rounds to float once per cell instead of after each product.
      double sum = 0;
      for (int j = 0; j < 3; ++j) sum += static_cast<double>(a[i][j]) * b[j][k];
      r[i][k] = static_cast<float>(sum);
    }
  return r;
}

// The largest scale at which b still fits inside a: for a of 800x600 and b of 400x200 the ratios
// are 2 and 3, so 2. A zero side in b gives 0 instead of a division by zero.
double FitRatio(const TFloatPoint& a, const TFloatPoint& b) {
  if (b.x == 0 || b.y == 0) return 0;
  return std::min(static_cast<double>(a.x) / b.x, static_cast<double>(a.y) / b.y);
}

T3DPoint TransformVector3(const T3DPoint& v, const TMatrix3& m) {
  auto column = [&](int k) {
    return static_cast<float>(static_cast<double>(v.x) * m[0][k] +
                              static_cast<double>(v.y) * m[1][k] +
                              static_cast<double>(v.z) * m[2][k]);
  };
  return {column(0), column(1), column(2)};
}

// ReadyNone outweighs the other states, and ReadyAll needs both sides, so ReadyAll is the neutral
// start value for folding a list of states.
std::int32_t CombineReadyStates(std::int32_t a, std::int32_t b) {
  if (a == ReadyNone || b == ReadyNone) return ReadyNone;
  if (a == ReadyAll && b == ReadyAll) return ReadyAll;
  return ReadyPartly;
}

T3DPoint NormalizeVector3(const T3DPoint& v) {
  const double length = std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y +
                                  static_cast<double>(v.z) * v.z);
  // The negated test also catches a length that is not a number. The zero vector makes GetCorners
  // leave a collapsed axis uninflated.
  if (!(length > 1e-6)) return {0, 0, 0};
  return {static_cast<float>(v.x / length), static_cast<float>(v.y / length),
          static_cast<float>(v.z / length)};
}

// The value is stored either way; the 1e-6 tolerance decides only what is reported.
bool SetFloatIfChanged(float& target, float value) {
  const bool moved = std::fabs(static_cast<double>(target) - value) > 1e-6;
  target = value;
  return moved;
}

// The result is empty when no factory is set, so callers must test it before use.
TRef<TKyvObject> CreateKyvObject(TKyvObjectType type, TKyvObject* parent, TKyvObjectProps* props) {
  const TKyvObjectFactory factory = KyvObjectFactoryHook.load(std::memory_order_acquire);
  return factory ? factory(type, parent, props) : TRef<TKyvObject>();
}

// --- TKyvParams

float TKyvParams::Value(std::int32_t param) const {
  // The index is not checked here, so param must be a valid position in the record's values.
  return Props->Values[static_cast<std::size_t>(param)];
}

float TKyvParams::GetOpacity() {
  return Value(ParamOpacity);
}

// --- TKyvObject: construction and the tree

TKyvObject::TKyvObject(TKyvObject* parent, TKyvObjectProps* props) {
  KYV_ASSERT(props != nullptr, "TKyvObject without props");
  // A record links to one object. Binding a second would drop the first one's reference and make
  // SyncChildren find the wrong object.
  KYV_ASSERT(!props->BoundObject, "Props already bound to an object");
  Props = props;
  // The record holds a counted reference to the object, while Props does not keep the record
  // alive. That is why Props has to be cleared when a record goes away first.
  props->BoundObject = TRef<TRefObject>(this);
  Parent = parent;
  // The parent's list adds a second reference, so an object taken out of the list lives on while
  // its record holds it.
  if (parent) parent->AddChild(this);
  // The same values ReadParams falls back to for missing shadow size and spread keys.
  ShadowParams.SetBlur(16);
  ShadowParams.SetContour(0);
  ShadowParams.SetPerGlyph(false);
}

void TKyvObject::Dispose() {
  ColorGrades.clear();
  // The record no longer holds us (our last reference is gone), and it may be gone itself: a
  // child of a record that was released lives on while its parent still lists it.
  Props = nullptr;
  // A child may outlive us (its record still holds it): it must not reach back.
  std::vector<TRef<TKyvObject>> children;
  // The list is emptied and the Parent links are cut before a child is released, so a child
  // disposed by the clear below has no parent list to search and edit.
  children.swap(Children);
  for (auto& child : children) child->Parent = nullptr;
  children.clear();
  if (Parent) {
    // Only a stale entry can still name us (every entry holds a reference): drop it without a
    // release, which would dispose us a second time.
    auto& siblings = Parent->Children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
      if (it->Get() == this) {
        it->Detach();
        // Erasing invalidates the iterator, so the loop must end here.
        siblings.erase(it);
        break;
      }
    Parent = nullptr;
  }
  TKyvParams::Dispose();
}

void TKyvObject::AddChild(TKyvObject* object) {
  Children.emplace_back(object);
}

void TKyvObject::RemoveChild(TKyvObject* object) {
  for (auto it = Children.begin(); it != Children.end(); ++it)
    if (it->Get() == object) {
      // The local reference keeps the object alive past the erase, so its Parent can still be
      // read. It may be disposed on return if this was the last reference.
      TRef<TKyvObject> hold = std::move(*it);
      Children.erase(it);
      // An object that has already been given another parent keeps that link.
      if (hold->Parent == this) hold->Parent = nullptr;
      return;
    }
}

TKyvObject* TKyvObject::GetChild(std::int32_t index) const {
  return index >= 0 && index < ChildCount() ? Children[static_cast<std::size_t>(index)].Get()
                                            : nullptr;
}

// Gives -1 both for a root and for an object its parent does not list. The search is linear in the
// number of siblings.
std::int32_t TKyvObject::IndexInParent() const {
  if (!Parent) return -1;
  for (std::int32_t i = 0; i < Parent->ChildCount(); ++i)
    if (Parent->GetChild(i) == this) return i;
  return -1;
}

// Covers the whole subtree. Afterwards GetGUIDText gives empty text and CollectKeyTimes skips
// these objects' keys, but methods that evaluate or draw must not be called on them.
void TKyvObject::ForgetProps() {
  Props = nullptr;
  for (auto& child : Children) child->ForgetProps();
}

// Null tells SyncChildren that the record still needs an object; a bound object of another class
// is a programming error.
TKyvObject* TKyvObject::FindBoundObject(TKyvObjectProps* props) {
  TRefObject* bound = props->BoundObject.Get();
  if (!bound) return nullptr;
  auto* object = dynamic_cast<TKyvObject*>(bound);
  KYV_ASSERT(object != nullptr, "Bound object is not a TKyvObject");
  return object;
}

void TKyvObject::SyncChildren() {
  KYV_ASSERT(Props != nullptr, "SyncChildren without props");
  std::vector<TRef<TKyvObject>> old;
  // Holding the old list until the end keeps reused objects alive while Children is rebuilt in
  // record order. With objects A, B, C and records A, C, D, Children becomes A, C, D and B is let
  // go.
  old.swap(Children);
  std::unordered_set<TKyvObject*> kept;
  for (std::int32_t i = 0; i < Props->ChildCount(); ++i) {
    TKyvObjectProps* childProps = Props->Child(i);
    KYV_ASSERT(childProps != nullptr, "Nil child props");
    // Objects are matched through the record's link and not by position, so reordered records keep
    // their objects.
    if (TKyvObject* existing = FindBoundObject(childProps)) {
      Children.emplace_back(existing);
      kept.insert(existing);
      // Load calls SyncChildren on the child in turn, which is how a reload travels down the tree.
      existing->Load(childProps, true);
    } else {
      // The factory binds the record and appends the object to Children; the record keeps it.
      TRef<TKyvObject> made = CreateKyvObject(childProps->TypeCode, this, childProps);
      // When no object was made, the record gets no entry, so positions in Children can differ
      // from those in the record.
      if (made) made->Load(childProps, false);
    }
  }
  // Objects whose records vanished in the reload: their records are gone, so they must not
  // reach back to them while they are released.
  for (auto& object : old)
    if (!kept.count(object.Get())) {
      object->ForgetProps();
      // Done while old still holds its reference: if its release disposes the object, Dispose then
      // finds no parent list to search.
      object->Parent = nullptr;
    }
}

void TKyvObject::ReadParams(TKyvObjectProps* props) {
  Name = props->Name;
  FitMode = static_cast<TFitMode>(ReadModeKey(props, u"FitMode", FitModeNames));
  PosMode = static_cast<TPosMode>(ReadModeKey(props, u"PosMode", ModeNames));
  CenterMode = static_cast<TCenterMode>(ReadModeKey(props, u"CenterMode", ModeNames));
  TranspForClick = ReadBoolKey(props, u"TranspForClick", false);
  TreeNode = ReadBoolKey(props, u"TreeNode", true);
  NestedOpacity = ReadBoolKey(props, u"NestedOpacity", false);
  NestedColorisation = ReadBoolKey(props, u"NestedColorisation", false);
  BlurMode = ReadIntKey(props, u"BlurMode", 0);

  // Set before the colour is converted, because the conversion below is skipped for an object
  // without a shadow.
  SetShadowEnable(ReadBoolKey(props, u"ShadowEnable", DefaultShadowEnable()));
  ShadowParams.SetBlur(static_cast<float>(ReadFloatKey(props, u"ShadowSize", 16)));
  ReadIniColor24(ShadowColor, props->FindItem(u"ShadowColor"), TFColor{0, 0, 0});
  // Null for an object outside a hosted tree; the conversion then receives a null profile.
  TKyvSlideHost* host = GetHost();
  if (ColorConversionDisabled.load(std::memory_order_relaxed) || !ShadowEnable)
    DisplayShadowColor = ShadowColor;
  else
    ConvertColorToProfile(host ? host->ColorProfile.Get() : nullptr, DisplayShadowColor,
                          ShadowColor);
  ShadowOpacity = static_cast<float>(ReadFloatKey(props, u"ShadowOpacity", 59));
  SetShadowDistance(static_cast<float>(ReadFloatKey(props, u"ShadowDistance", 1.5)));
  SetShadowAngle(ReadFloatKey(props, u"ShadowAngle", 45));
  ShadowParams.SetContour(ReadIntKey(props, u"ShadowSpreadIndex", 0));
  ThreeDShadow = ReadBoolKey(props, u"3DShadow", false);

  // 0 hides neither side, 1 the back, 2 the front and 3 both: 3 is above 1 and also has its low
  // bit set.
  const std::int32_t hideMode = ReadIntKey(props, u"HideMode", 0);
  HideFront = hideMode > 1;
  HideBack = (hideMode & 1) != 0;
  ChildInvis = ReadBoolKey(props, u"ChildInvis", false);
  Action = props->ReadStringDef(u"Action", u"");
}

void TKyvObject::Load(TKyvObjectProps* props, bool) {
  ReadParams(props);
  SyncChildren();
}

// This setter and the two below flag the content only on a real change, so reloading equal values
// does not make IsChanged true. The flag stays up until CommitState.
void TKyvObject::SetShadowEnable(bool value) {
  if (ShadowEnable == value) return;
  ShadowEnable = value;
  ContentChanged = true;
}

void TKyvObject::SetShadowDistance(float value) {
  if (ShadowDistance == value) return;
  ShadowDistance = value;
  ContentChanged = true;
}

void TKyvObject::SetShadowAngle(double value) {
  if (ShadowAngle == value) return;
  ShadowAngle = value;
  ContentChanged = true;
}

std::u16string TKyvObject::GetGUIDText() const {
  return Props ? ByteStrToUnicode(Props->GUID) : std::u16string();
}

// The question is passed up the parent chain, and a plain object without a parent answers null, so
// callers check the result.
TKyvSlideHost* TKyvObject::GetHost() {
  return Parent ? Parent->GetHost() : nullptr;
}

// Fails the assertion for an object detached from its slide, so methods that need the camera, the
// times or the slide's size must run on an attached tree.
TKyvSlideBase* TKyvObject::GetSlide() {
  TKyvObject* root = this;
  while (root->Parent) root = root->Parent;
  auto* slide = dynamic_cast<TKyvSlideBase*>(root);
  KYV_ASSERT(slide != nullptr, "Root object is not a TKyvSlideBase");
  return slide;
}

// No host or no callback gives false, which makes ScreenToLocal give up on a degenerate frame.
bool TKyvObject::RequestUpdate() {
  TKyvSlideHost* host = GetHost();
  return host && host->ObjectCallback ? host->ObjectCallback(this) : false;
}

double TKyvObject::GetOriginTime(std::int32_t origin) {
  return GetSlide()->GetOriginTime(origin);
}

// Without a parent the size is zero, so percentage positions collapse to the origin.
TFloatPoint TKyvObject::GetParentSize() {
  return Parent ? Parent->Size : TFloatPoint{};
}

void TKyvObject::GetParentFrame(T3DBasis& frame) {
  if (Parent)
    frame = Parent->Frame;
  else
    frame.Init({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
}

// --- drawing state

bool TKyvObject::IsChanged() {
  // An object's own flags are tested first, which spares the walk through its subtree.
  if (ContentChanged || TransformChanged) return true;
  for (auto& child : Children)
    if (child->IsChanged()) return true;
  return false;
}

float TKyvObject::GetBlur() {
  // The parameter is a share of the slide's width: 0.01 on a slide 1920 wide gives 19.2.
  return Value(ParamBlur) * GetSlide()->Size.x;
}

float TKyvObject::GetOpacity() {
  // The parameter is a percentage and the layer value a factor: 50 with a layer opacity of 0.5
  // gives 0.25. A parent object's opacity is not part of it.
  return GetSlide()->GetLayerOpacity() * Value(ParamOpacity) / 100.0f;
}

bool TKyvObject::IsNestedOpacity() {
  // With neither children nor a shadow there is nothing to blend as a group, so the flag is
  // ignored.
  return NestedOpacity && (!Children.empty() || ShadowEnable);
}

bool TKyvObject::IsNestedColorisation() {
  return NestedColorisation && (!Children.empty() || ShadowEnable);
}

double TKyvObject::GetBokeh() {
  return Value(ParamBlurBokeh) / 100.0;
}

double TKyvObject::GetBlurDirection() {
  return Value(ParamBlurDir) * DegToRad;
}

void TKyvObject::StopPlayback() {
  for (auto& child : Children) child->StopPlayback();
}

bool TKyvObject::HasColorFilterAt(TKyvObjectProps* props, const TKyvSegment& segment) {
  auto carries = [props](std::int32_t index) {
    const TKyvKeyFrame* key = props->KeyFrame(index);
    return key && key->Filters;
  };
  // At either end of the segment a single key decides; in between both contribute, so a filter on
  // one of them is enough.
  if (segment.Progress <= 0) return carries(segment.K0);
  if (segment.Progress >= 1) return carries(segment.K1);
  return carries(segment.K0) || carries(segment.K1);
}

bool TKyvObject::ColorGradeChanged() {
  const TKyvSegment& segment = Props->Segments[GroupColor];
  const bool active = HasColorFilterAt(Props, segment);
  if (active != CommittedColorActive) return true;
  if (!active) return false;
  if (segment.K0 != CommittedColorKey) return true;
  // With the same key at both ends there is nothing to blend, so progress alone changes nothing.
  if (segment.K0 == segment.K1) return false;
  return segment.Progress != CommittedColorProgress;
}

void TKyvObject::GetColorGrade(TColorGradeInfo& grade, T3DDrawer* drawer) {
  grade = TColorGradeInfo{};
  const TColorGradeWrapperFactory factory = ColorGradeWrapperHook.load(std::memory_order_acquire);
  if (!factory) return;
  TSysBitmap* table = GetPicture();
  const TKyvSegment& segment = Props->Segments[GroupColor];
  // When the colour group has no keys, the key frames' filter chains are ignored and a grade can
  // come only from the object's picture.
  const bool groupHasKeys = segment.Last >= 0;
  // Keeps one wrapper per key-frame index, made on first use and later given the current chain.
  // The slot reference is taken after the resize, which may move the slots.
  auto wrapperAt = [&](std::int32_t index, TObjectFilter* chain) -> TColorGradeWrapper* {
    if (index >= static_cast<std::int32_t>(ColorGrades.size()))
      ColorGrades.resize(static_cast<std::size_t>(index) + 1);
    TRef<TColorGradeWrapper>& slot = ColorGrades[static_cast<std::size_t>(index)];
    if (!slot)
      slot = factory(chain);
    else
      slot->SetFilter(chain);
    return slot.Get();
  };
  // Refreshes wrappers for all keys that need one, beyond the two in the current segment.
  for (std::int32_t i = 0; i < Props->KeyFrameCount(); ++i) {
    TKyvKeyFrame* key = Props->KeyFrame(i);
    if (key->Filters || table) wrapperAt(i, groupHasKeys ? key->Filters.Get() : nullptr);
  }
  TKyvKeyFrame* k0 = Props->KeyFrame(segment.K0);
  TKyvKeyFrame* k1 = Props->KeyFrame(segment.K1);
  if (!k0 || !k1 || !(groupHasKeys || table)) return;
  // Both tables are requested at the higher of the two levels, so they match when blended. A
  // picture forces level 3.
  const std::int32_t level =
      table ? 3 : std::max(CombinedKind(k0->Filters.Get()), CombinedKind(k1->Filters.Get()));
  // At these levels the grade stays empty.
  if (level <= 1) return;
  auto texture = [&](std::int32_t index) -> TCustomTexture* {
    // The holder hears its key's current chain: one kept from before an edit that took the
    // key's filters away would otherwise grade with the released chain.
    TKyvKeyFrame* key = Props->KeyFrame(index);
    TColorGradeWrapper* wrapper =
        wrapperAt(index, groupHasKeys && key ? key->Filters.Get() : nullptr);
    return wrapper ? wrapper->GetTexture(drawer ? drawer->Screen : nullptr, level, table) : nullptr;
  };
  grade.TableA = texture(segment.K0);
  grade.TableB = texture(segment.K1);
  // Grading with a missing table would sample nothing and draw the object black.
  if (!grade.TableA || !grade.TableB) {
    grade = TColorGradeInfo{};
    return;
  }
  grade.Blend = static_cast<float>(segment.Progress);
  grade.Mode = level == 3 ? 1 : 2;
}

// --- time and placement

double TKyvObject::GetShowTime() {
  return GetOriginTime(OriginSlideBegin) + Props->GetDeltaTime(0);
}

double TKyvObject::GetHideTime() {
  // The offset counts back from the end of the closing transition: with End 15, OutTrans 3 and an
  // offset of 1 the object hides at 17.
  return GetOriginTime(OriginSlideEnd) - Props->GetDeltaTime(1);
}

void TKyvObject::UpdateAtTime(double t, bool recursive) {
  // Key times are relative to the slide's start, while the children below receive the same
  // absolute t.
  Props->Evaluate(t - GetSlide()->Start, false);
  if (recursive)
    for (auto& child : Children) child->UpdateAtTime(t, true);
  // The tolerance makes both ends inclusive, so a time that misses the boundary by rounding still
  // counts as visible.
  const bool visible = t - GetShowTime() > -1e-5 && t - GetHideTime() < 1e-5;
  // Compared before Visible is overwritten. Appearing or disappearing counts as a change even when
  // the object has not moved.
  if (visible != Visible) TransformChanged = true;
  Visible = visible;
}

void TKyvObject::ComputeOrigin(const TFloatPoint& parent, T3DPoint& origin) {
  const TFloatPoint pos = GetPosition();
  T3DPoint p;
  switch (PosMode) {
    case TPosMode::Absolute:
      p.x = pos.x;
      p.y = pos.y;
      break;
    case TPosMode::Percent:
      // 100 percent is half the parent's size, measured from its origin: 50 in a parent 800 wide
      // gives 200.
      p.x = static_cast<float>(parent.x * pos.x * 0.005);
      p.y = static_cast<float>(parent.y * pos.y * 0.005);
      break;
    default:
      KYV_ASSERT_FAIL("Invalid PosMode");
  }
  // Depth is a percentage of half the parent's height in both position modes: 100 with a height of
  // 600 gives 300.
  p.z = static_cast<float>(GetPosZ() * static_cast<double>(parent.y) / 200.0);
  T3DBasis parentFrame;
  GetParentFrame(parentFrame);
  // Uses the parent's frame as it stands, so the parent must have been updated first.
  origin = parentFrame.LocalToGlobal(p);
}

void TKyvObject::UpdateContentRect() {
  const TKyvObjectType type = Props->TypeCode;
  if (type != kot_StaticImage && type != kot_AniImage && type != kot_Video) return;
  // Works on a copy, so the frame's zoom and offset do not overwrite the loaded border settings.
  WorkBorderParams = BorderParams;
  if (!BorderParams.EnableAspect) WorkBorderParams.Aspect = 0;
  // The zoom is inverted: a frame zoom of 200 percent becomes 50.
  WorkBorderParams.Zoom = static_cast<float>(100.0 / (GetFrameZoom() * 0.01));
  WorkBorderParams.OffsetX = GetFrameOffsX();
  WorkBorderParams.OffsetY = GetFrameOffsY();
  // Zooming or shifting turns aspect handling on even where the border settings leave it off;
  // Aspect was set to 0 above for that case.
  WorkBorderParams.EnableAspect = BorderParams.EnableAspect || WorkBorderParams.Zoom != 100 ||
                                  WorkBorderParams.OffsetX != 0 || WorkBorderParams.OffsetY != 0;
  const TFloatPoint content = GetContentSize();
  const TSize size{static_cast<std::int32_t>(std::lround(content.x)),
                   static_cast<std::int32_t>(std::lround(content.y))};
  float border = 0;
  ContentRect = ComputeContentRect(WorkBorderParams, size, 1.0f, border);
  BorderInset = border;
  // The inset is added on both sides: a rectangle of 400x300 with an inset of 10 gives 420x320.
  ContentSize = {2 * border + FloatRectWidth(ContentRect),
                 2 * border + FloatRectHeight(ContentRect)};
}

void TKyvObject::UpdateTransform(bool recursive) {
  const TFloatPoint parent = GetParentSize();
  double fit = 1;
  switch (FitMode) {
    case TFitMode::PlaceInto:
      fit = FitRatio(parent, Size);
      break;
    case TFitMode::Cover: {
      // An object with a side of zero covers nothing: a zero scale (a degenerate frame, hence
      // hidden and never hit) instead of an infinite one that would poison every later sum.
      const double ratio = FitRatio(Size, parent);
      // The ratio is taken the other way round and inverted: a 400x200 object in an 800x600 parent
      // gives min(0.5, 0.333), hence a scale of 3 that fills both sides.
      fit = ratio > 0 ? 1.0 / ratio : 0.0;
      break;
    }
    case TFitMode::None:
      // No fitting: the object keeps its own size, scaled by Scale alone.
      ReportPlacement(u"FitMode", u"None: drawn at its own size");
      break;
    default:
      KYV_ASSERT_FAIL("Invalid FitMode");
  }
  // Scale is a percentage, so 50 with a fit of 2 gives 1.
  ScaleX = GetScaleX() * fit * 0.01;
  ScaleY = GetScaleY() * fit * 0.01;

  const double ax = GetAngleX() * DegToRad, ay = GetAngleY() * DegToRad, az = GetAngle() * DegToRad;
  SinX = std::sin(ax);
  CosX = std::cos(ax);
  SinY = std::sin(ay);
  CosY = std::cos(ay);
  SinZ = std::sin(az);
  CosZ = std::cos(az);
  auto f = [](double v) { return static_cast<float>(v); };
  // Each row is a rotated local axis times its scale. The depth axis takes ScaleY, as it has no
  // scale of its own: with all angles zero the matrix is diagonal with ScaleX, ScaleY, ScaleY.
  const TMatrix3 local{{
      {f(ScaleX * CosY * CosZ), f(ScaleX * CosY * SinZ), f(ScaleX * SinY)},
      {f(ScaleY * (SinX * SinY * CosZ - CosX * SinZ)),
       f(ScaleY * (CosX * CosZ + SinX * SinY * SinZ)), f(-ScaleY * SinX * CosY)},
      {f(-ScaleY * (SinX * SinZ + CosX * SinY * CosZ)),
       f(ScaleY * (SinX * CosZ - CosX * SinY * SinZ)), f(ScaleY * CosX * CosY)},
  }};
  Matrix = Parent ? MultiplyMatrix3(local, Parent->Matrix) : local;

  T3DPoint origin;
  ComputeOrigin(parent, origin);
  // Copies taken before the update overwrites both values; the change test below needs them.
  const T3DBasis oldFrame = Frame;
  const TFloatPoint oldOffset = ContentOffset;
  // The result is kept because ScreenToLocal treats an unusable frame separately.
  FrameValid = Frame.Init(origin, Row(Matrix, 0), Row(Matrix, 1), Row(Matrix, 2));

  const TFloatPoint center = GetCenter();
  switch (CenterMode) {
    case TCenterMode::Percent:
      // The offset leads from the pivot to the content's first corner. For a width of 200, Center
      // 0 gives -100 and Center 100 gives -200, which puts the pivot on the far edge.
      ContentOffset = {static_cast<float>(-Size.x * center.x * 0.005 - Size.x * 0.5),
                       static_cast<float>(-Size.y * center.y * 0.005 - Size.y * 0.5)};
      break;
    case TCenterMode::Absolute:
      // As an absolute position is: the pivot moves from the content's centre by Center in
      // pixels instead of by a percentage of half the size.
      ReportPlacement(u"CenterMode", u"Absolute: its centre taken in pixels");
      ContentOffset = {static_cast<float>(-center.x - Size.x * 0.5),
                       static_cast<float>(-center.y - Size.y * 0.5)};
      break;
    default:
      KYV_ASSERT_FAIL("Invalid CenterMode");
  }

  // Must come before the change test, which compares the new ContentRect with the committed one.
  UpdateContentRect();

  // Needs the frame set above and the parent's own Hidden, another reason for updating parents
  // first.
  Hidden = (ChildInvis && !IsVisibleSide()) || (Parent && Parent->Hidden);

  // A raised flag is left alone until CommitState clears it. Frame and offset are compared with
  // the previous update and the rest with the last commit, so a move is remembered even if a
  // second update follows before drawing.
  if (!TransformChanged)
    TransformChanged = GetOpacity() != CommittedOpacity || GetBlur() != CommittedBlur ||
                       ColorGradeChanged() || !T3DBasisEqual(Frame, oldFrame) ||
                       !SameFloatPoint(ContentOffset, oldOffset) ||
                       !FloatRectEqual(ContentRect, CommittedRect);

  if (recursive)
    for (auto& child : Children) child->UpdateTransform(true);
}

void TKyvObject::ReportPlacement(std::u16string_view key, std::u16string_view how) {
  // Once per object and key; and once per show, however often the object's slide is made anew.
  const std::uint8_t bit = key == u"FitMode" ? 1 : 2;
  // Setting the bit and reading its old value is one atomic step, so of several concurrent callers
  // one goes on.
  if (PlacementReported.fetch_or(bit, std::memory_order_relaxed) & bit) return;
  TKyvSlideHost* host = GetHost();
  if (host && !host->FirstReport(Props->FindItem(key))) return;
  GetLog()->Write(u"Object \"" + ByteStrToUnicode(Name) + u"\": " + std::u16string(key) + u" " +
                  std::u16string(how));
}

bool TKyvObject::IsVisibleSide() {
  T3DPoint eye = GetSlide()->GetCamera();
  // The eye used for projection lies at the camera depth divided by the factor: with 0.5, a camera
  // at -600 puts it at -1200.
  eye.z = static_cast<float>(eye.z / CameraFactor);
  // A negative local depth means the eye is on the front side, as it is for an unrotated object.
  if (Frame.GlobalToLocal(eye).z < 0) return !HideFront;
  return !HideBack;
}

bool TKyvObject::ScreenToLocal(const TFloatPoint& point, float& x, float& y) {
  TKyvSlideBase* slide = GetSlide();
  const bool degenerate = !FrameValid;
  // The frame is altered below for a degenerate object and must be put back afterwards.
  const T3DBasis kept = Frame;
  if (degenerate) {
    if (!RequestUpdate()) return false;
    const double area = slide->GetScaleX() * static_cast<double>(slide->Size.x) / 100.0 *
                        slide->Size.y * slide->GetScaleY() / 100.0;
    // A zero area would make the division below infinite.
    if (!(area != 0)) return false;
    // A collapsed frame has no usable inverse determinant, so one scaled to the slide's area
    // stands in for this single conversion.
    Frame.InvDet = 1e6 / area;
  }
  T3DPoint hit;
  ScreenPointToPlane(hit, point, Frame, slide->GetCamera(), CameraFactor);
  const T3DPoint local = Frame.GlobalToLocalScaled(hit, CameraFactor);
  x = local.x;
  y = local.y;
  if (degenerate) Frame = kept;
  // The edges count as inside. By now x and y have been written even if the point turns out to lie
  // outside.
  return ContentOffset.x <= x && x <= ContentOffset.x + Size.x && ContentOffset.y <= y &&
         y <= ContentOffset.y + Size.y;
}

TKyvObject* TKyvObject::ObjectAtPoint(float x, float y, TFloatPoint& local,
                                      const TKyvObjectFilterFunc& filter) {
  // Children are tried before their parent and last to first, because Draw hands them over after
  // the parent's content and in list order, so later ones lie on top.
  for (auto it = Children.rbegin(); it != Children.rend(); ++it)
    if (TKyvObject* hit = (*it)->ObjectAtPoint(x, y, local, filter)) return hit;
  float lx = 0, ly = 0;
  // The filter is asked only after a geometric hit. Refusing this object lets the caller go on to
  // an earlier sibling or the parent.
  if (ScreenToLocal({x, y}, lx, ly) && (!filter || filter(this))) {
    local = {lx, ly};
    return this;
  }
  return nullptr;
}

// The shallow test ignores children. On a miss local keeps its old value.
TKyvObject* TKyvObject::HitTest(float x, float y, TFloatPoint& local, bool deep) {
  if (deep) return ObjectAtPoint(x, y, local, {});
  float lx = 0, ly = 0;
  if (!ScreenToLocal({x, y}, lx, ly)) return nullptr;
  local = {lx, ly};
  return this;
}

void TKyvObject::SetTime(double t, bool recursive) {
  // Positions, angles and scales come from the evaluated parameters, so the whole subtree is
  // evaluated before placement starts.
  UpdateAtTime(t, recursive);
  UpdateTransform(recursive);
}

// --- drawing

void TKyvObject::Draw(T3DDrawer* drawer) {
  // A group at zero opacity is skipped with its children. The recursive commit clears their change
  // flags, which drawing them would otherwise have done.
  if (IsNestedOpacity() && GetOpacity() == 0.0f) {
    CommitState(true);
    return;
  }
  if (Visible && IsVisibleSide() && !Hidden) {
    try {
      DrawContent(drawer);
    } catch (const std::exception& e) {
      // One object failing to draw must not cost the rest of the frame.
      LogWrite(u"Show object draw failed: " + ByteStrToUnicode(TByteString(e.what())));
    } catch (...) {
      LogWrite(u"Show object draw failed");
    }
  }
  // Runs even when the object was hidden or failed to draw, so the same state is not reported as a
  // change again.
  CommitState(false);
  // Children are handed over even if this object is not visible; they are tested on their own when
  // drawn.
  for (auto& child : Children) drawer->DrawItem(child.Get());
}

void TKyvObject::CommitState(bool recursive) {
  // Must stay in step with the comparisons in UpdateTransform and ColorGradeChanged: a value
  // tested there but not stored here would keep reporting a change.
  CommittedOpacity = GetOpacity();
  CommittedBlur = GetBlur();
  CommittedRect = ContentRect;
  const TKyvSegment& segment = Props->Segments[GroupColor];
  CommittedColorActive = HasColorFilterAt(Props, segment);
  CommittedColorProgress = segment.Progress;
  CommittedColorKey = segment.K0;
  ContentChanged = false;
  TransformChanged = false;
  Props->SavedVersion = Props->Version;
  if (recursive)
    for (auto& child : Children) child->CommitState(true);
}

void TKyvObject::PrepareFrame(T3DDrawer* drawer, double t1, double t2) {
  if (!drawer->IsReady()) return;
  for (auto& child : Children) child->PrepareFrame(drawer, t1, t2);
}

void TKyvObject::Preload(T3DDrawer* drawer) {
  if (!drawer->IsReady()) return;
  for (auto& child : Children) child->Preload(drawer);
}

std::int32_t TKyvObject::GetReadyState(T3DDrawer* drawer, double t) {
  // An object without children is ready, as this base version has nothing of its own to wait for.
  std::int32_t state = ReadyAll;
  for (auto& child : Children) {
    // ReadyNone cannot improve by combining, so the remaining children need not be asked.
    if (state == ReadyNone) break;
    state = CombineReadyStates(state, child->GetReadyState(drawer, t));
  }
  return state;
}

// --- corners and measurement

void TKyvObject::GetCorners(std::span<T3DPoint> c, float inflate) {
  KYV_ASSERT(c.size() >= 4, "Corner array shorter than 4");
  const TFloatPoint o = ContentOffset;
  // The corners go round the rectangle: low x and low y, high x, both high, then high y.
  // AccumulatePixelExtent relies on this order to pair opposite edges.
  c[0] = Frame.LocalToGlobal({o.x, o.y, 0});
  c[1] = Frame.LocalToGlobal({o.x + Size.x, o.y, 0});
  c[2] = Frame.LocalToGlobal({o.x + Size.x, o.y + Size.y, 0});
  c[3] = Frame.LocalToGlobal({o.x, o.y + Size.y, 0});
  if (inflate == 0) return;
  // Unit axes make inflate a distance in global units, whatever the object's scale.
  const T3DPoint ux = NormalizeVector3(Frame.A1), uy = NormalizeVector3(Frame.A2);
  const float sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; ++i)
    c[i] = Combine3DPoints3(c[i], ux, uy, 1, sx[i] * inflate, sy[i] * inflate);
}

void TKyvObject::ProjectCorners(std::span<TFloatPoint> points, float inflate) {
  // Fills the first four entries; a longer span keeps the rest as it was.
  KYV_ASSERT(points.size() >= 4, "Corner array shorter than 4");
  T3DPoint c[4];
  GetCorners(c, inflate);
  const T3DPoint camera = GetSlide()->GetCamera();
  for (int i = 0; i < 4; ++i) points[i] = ProjectPoint(c[i], camera, CameraFactor);
}

void TKyvObject::CollectKeyTimes(std::vector<TKyvKeyFrame*>& list) {
  // The times already listed are kept in a set, so that a slide of many key frames is
  // collected in one pass rather than comparing each key with every one before it. Equal
  // times compare as the list did (a time that is no number equals none, not even itself).
  std::unordered_set<double> seen;
  seen.reserve(list.size());
  for (const TKyvKeyFrame* k : list) seen.insert(k->Time);
  CollectKeyTimes(list, seen);
}

void TKyvObject::CollectKeyTimes(std::vector<TKyvKeyFrame*>& list,
                                 std::unordered_set<double>& seen) {
  // An object that has lost its record adds nothing itself, but its children are still visited.
  if (Props)
    for (std::int32_t i = 0; i < Props->KeyFrameCount(); ++i) {
      TKyvKeyFrame* key = Props->KeyFrame(i);
      // The first key at a given time wins: times 0, 2, 2, 5 list three keys.
      if (seen.insert(key->Time).second) list.push_back(key);
    }
  for (auto& child : Children) child->CollectKeyTimes(list, seen);
}

void TKyvObject::ResetPixelExtent() {
  ExtentX = 0;
  ExtentY = 0;
  // DepthScale first gathers the smallest depth seen, so it starts high enough for a corner to
  // replace it.
  DepthScale = 1e6;
  for (auto& child : Children) child->ResetPixelExtent();
}

void TKyvObject::AccumulatePixelExtent() {
  T3DPoint c[4];
  GetCorners(c, 0);
  // Opposite edges can differ in length, so the longer one is measured.
  const double w = std::max(Distance3D(c[2], c[3]), Distance3D(c[0], c[1]));
  const double h = std::max(Distance3D(c[1], c[2]), Distance3D(c[0], c[3]));
  const double zoom = GetFrameZoom();
  // Keeps the maximum over repeated calls, so several moments can be sampled between
  // ResetPixelExtent and UpdatePixelSize.
  ExtentX = std::max(ExtentX, zoom * w * 0.01);
  ExtentY = std::max(ExtentY, zoom * h * 0.01);
  for (const T3DPoint& p : c) DepthScale = std::min(DepthScale, static_cast<double>(p.z));
  for (auto& child : Children) child->AccumulatePixelExtent();
}

void TKyvObject::UpdatePixelSize(bool update, bool changed) {
  // The same eye depth as in IsVisibleSide: -1200 for a slide 600 high.
  const double d = GetSlide()->GetCamera().z / CameraFactor;
  // A corner at or behind the eye would give an infinite or negative magnification, so a fixed 10
  // is used.
  if (d >= DepthScale)
    DepthScale = 10;
  else
    DepthScale = 1 / (1 - DepthScale / d);
  const float w = static_cast<float>(ExtentX * DepthScale);
  const float h = static_cast<float>(ExtentY * DepthScale);
  if (update && !changed) {
    // Two separate statements, because joining the calls with || would skip storing the height
    // whenever the width had moved.
    const bool movedX = SetFloatIfChanged(PixelSize.x, w);
    const bool movedY = SetFloatIfChanged(PixelSize.y, h);
    changed = movedX || movedY;
  } else {
    PixelSize = {w, h};
  }
  if (changed) PixelSizeChanged();
  // A change here is passed down, so the descendants are notified even if their own sizes stayed
  // equal.
  for (auto& child : Children) child->UpdatePixelSize(update, changed);
}

// --- TKyvSlideBase

TKyvSlideBase::TKyvSlideBase(TKyvSlideHost* host)
    : TKyvSlideBase(host, MakeRef<TKyvObjectProps>()) {}

TKyvSlideBase::TKyvSlideBase(TKyvSlideHost* host, TRef<TKyvObjectProps> props)
    : TKyvObject(nullptr, props.Get()), Host(host), FOwnProps(std::move(props)) {
  // The slide owns its record, so the record's link back must not keep the slide alive: give
  // the link's reference back now; Dispose detaches the link instead of releasing it.
  Release();
  PosMode = TPosMode::Absolute;
}

void TKyvSlideBase::Dispose() {
  // The reference behind this link was already given back in the constructor. The test leaves
  // alone a link that no longer names this slide.
  if (FOwnProps && FOwnProps->BoundObject.Get() == this) FOwnProps->BoundObject.Detach();
  TKyvObject::Dispose();
  Host.Reset();
  // The record goes last, after the base class has let go of the children and cleared Props.
  FOwnProps.Reset();
}

void TKyvSlideBase::LoadTree(TIniObject* item, const TKyvTiming& timing) {
  // The record is refreshed first because SyncChildren builds from it. ReadParams is not called
  // here, so the slide keeps the PosMode its constructor set.
  FOwnProps->Load(item, timing);
  SyncChildren();
}

double TKyvSlideBase::GetOriginTime(std::int32_t origin) {
  // With Start 10, InTrans 2, End 15 and OutTrans 3 the four origins are 10, 12, 15 and 18.
  switch (origin) {
    case OriginSlideBegin:
      return Start;
    case OriginPrevEffectEnd:
      return Start + InTrans;
    case OriginNextEffectBegin:
      return End;
    case OriginSlideEnd:
      return End + OutTrans;
    default:
      KYV_ASSERT_FAIL("Invalid key-frame origin");
  }
}

void TKyvSlideBase::GetParentFrame(T3DBasis& frame) {
  // The origin is the slide's centre, so a child at position 0 is centred.
  frame.Init({Size.x / 2, Size.y / 2, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
}

// The slide itself is not hit, so a search from it finds one of its descendants or nothing.
bool TKyvSlideBase::ScreenToLocal(const TFloatPoint&, float&, float&) {
  return false;
}

void TKyvSlideBase::UpdateAtTime(double t, bool recursive) {
  SlideTime = t - Start;
  TKyvObject::UpdateAtTime(t, recursive);
}

T3DPoint TKyvSlideBase::GetCamera() {
  // The camera stands one slide height in front of the centre: (400, 300, -600) for 800x600. Its
  // users divide the depth by CameraFactor or pass the factor along.
  return {Size.x / 2, Size.y / 2, -Size.y};
}

}  // namespace kyv
