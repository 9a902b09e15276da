/*
 * Moves a glyph's pan, zoom, rotation, centre, opacity and blur from values set at key times
 * towards their resting values. Loading or adding parameters fills one list per operation, sorted
 * by key time. SetProgress eases the time, relinks the non-empty lists when Dirty is set, and
 * writes one entry per operation into Values; GetDrawParams turns those into the placement of one
 * glyph, so it must come after SetProgress. BuildGlyphStyle uses the same animator to give a named
 * style, built in or from the library, its JSON form.
 */
#include "show/text/qxTextTransformUtils.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/base/kvExceptions.h"
#include "core/documents/qxJSON.h"
#include "core/text/qxUTF8.h"
#include "show/source/qxTemplateIniUtils.h"

namespace kyv {

namespace {

constexpr std::int32_t NoLimit = 2147483647;

const TGlyphOpInfo* const* MakeOps() {
  struct Row {
    std::u16string_view key, name;
    std::int32_t components, reference, rangeMin, rangeMax;
    std::u16string_view letters;
  };
  // Row i describes operation id i + 1, so the rows must keep the order of the GlyphOp constants.
  // RestValues is indexed by the id itself and has an unused slot 0.
  static constexpr Row rows[GlyphOpLast] = {
      {u"pan", u"Pan", 3, 0, -NoLimit, NoLimit, u""},
      {u"sz", u"Zoom", 2, 0, -NoLimit, NoLimit, u""},
      {u"rot", u"Rotate", 3, 0, -NoLimit, NoLimit, u"CYX"},
      {u"ctr", u"Center", 2, 0, -NoLimit, NoLimit, u""},
      {u"op", u"Opacity", 1, 100, 0, 100, u"A"},
      {u"blr", u"Blur", 1, 100, 0, 100, u"R"},
  };
  // Never released: shared by every animator until the process ends.
  static const TGlyphOpInfo* ops[GlyphOpLast + 1] = {};
  for (std::int32_t id = 1; id <= GlyphOpLast; ++id) {
    const Row& row = rows[id - 1];
    auto* op = new TGlyphOpInfo;
    op->Key = row.key;
    op->Name = row.name;
    op->Id = static_cast<std::uint8_t>(id);
    op->Components = row.components;
    op->Reference = row.reference;
    op->RangeMin = row.rangeMin;
    op->RangeMax = row.rangeMax;
    op->Letters = row.letters;
    ops[id] = op;
  }
  return ops;
}

// Resting values, which the last key moves towards by time 1.
constexpr T3DPoint RestValues[GlyphOpLast + 1] = {
    {0, 0, 0}, {0, 0, 0}, {100, 100, 0}, {0, 0, 0}, {0, 0, 0}, {100, 0, 0}, {0, 0, 0},
};

// Show data may hold numbers no single can carry (or that parse as infinite): those read as
// the default, and the rest are kept inside the single range so that later arithmetic stays
// finite.
float ReadSingle(const TJSONItem* item, std::u16string_view name) {
  const double value = TJSONItem::AsFloat(TJSONItem::FindPath(item, name), 0);
  if (!std::isfinite(value)) return 0;
  // Converting a double outside the float range is undefined, so 1e300 becomes FLT_MAX before the
  // cast.
  return static_cast<float>(std::clamp(value, -double{FLT_MAX}, double{FLT_MAX}));
}

double ReadTime(const TJSONItem* item) {
  const double value = TJSONItem::AsFloat(item, 0);
  // A NaN time would compare false with any other and break the ordering that the sort and the
  // segment search rely on.
  return std::isfinite(value) ? value : 0;
}

// The operation whose key is name exactly; 0 when none.
std::int32_t FindOp(std::u16string_view key) {
  for (std::int32_t id = 1; id <= GlyphOpLast; ++id)
    if (GlyphOpInfo(id).Key == key) return id;
  return 0;
}

// A member name of "par": the operation key and the decimal key index after it (0 without
// digits; an index beyond the int32 range stays at its largest value, past every key frame).
void SplitParamName(std::u16string_view name, std::u16string_view& key, std::int32_t& index) {
  // "pan12" splits into "pan" and 12, "op" into "op" and 0, and "12" into an empty key, which
  // LoadFromJSON skips.
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= u'0' && name[digits - 1] <= u'9') --digits;
  key = name.substr(0, digits);
  std::int64_t value = 0;
  // Capping after each digit keeps the next step, at most 2147483647 * 10 + 9, inside 64 bits
  // however many digits follow.
  for (std::size_t i = digits; i < name.size(); ++i)
    value = std::min<std::int64_t>(value * 10 + (name[i] - u'0'), NoLimit);
  index = static_cast<std::int32_t>(value);
}

// Turns the pair (a, b) by an angle in radians: a quarter turn takes (1, 0) to (0, 1). The new a
// waits in a2 because b still needs the old one.
void Rotate(float& a, float& b, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float a2 = a * c - b * s;
  b = a * s + b * c;
  a = a2;
}

// Turns by the z angle, then y, then x; another order gives another result, since such turns do
// not commute. Angles {0, 0, 90} take the axis (0, 1, 0) to about (0, 0, -1) and leave (1, 0, 0)
// alone, so the glyph stands edge on. A sign of -1 turns the other way.
void RotateAxis(T3DPoint& axis, const T3DPoint& angles, float sign) {
  constexpr float toRadians = std::numbers::pi_v<float> / 180;
  if (angles.z != 0) Rotate(axis.z, axis.y, angles.z * toRadians * sign);
  if (angles.y != 0) Rotate(axis.x, axis.z, angles.y * toRadians * sign);
  if (angles.x != 0) Rotate(axis.x, axis.y, angles.x * toRadians * sign);
}

}  // namespace

const TGlyphOpInfo& GlyphOpInfo(std::int32_t id) {
  KYV_ASSERT(id >= 1 && id <= GlyphOpLast, "glyph operation id " + std::to_string(id));
  static const TGlyphOpInfo* const* ops = MakeOps();
  return *ops[id];
}

void TGlyphParamList::Dispose() {
  // A parameter still referenced elsewhere outlives the list, so its links to the list and the
  // animator are cut first.
  for (TRef<TGlyphParam>& item : Items) {
    item->List = nullptr;
    item->Owner = nullptr;
  }
  Items.clear();
  Next = nullptr;
  TRefObject::Dispose();
}

TGlyphAnimator::TGlyphAnimator(const TJSONItem* json) {
  if (json) LoadFromJSON(json);
  // Without parameters the animator gets opacity 0 at key 0, which moves to the resting 100: a
  // plain fade. Only the constructor does this; a later LoadFromJSON without usable parameters
  // leaves none.
  if (ParamCount == 0) {
    AddKeyFrame(0.0);
    AddParam(GlyphOpOpacity, 0)->SetValue(0, 0, 0);
  }
}

void TGlyphAnimator::Dispose() {
  Clear();
  TRefObject::Dispose();
}

void TGlyphAnimator::Clear() {
  // The chain leads into the lists, so it is dropped before they are. EaseMode is not reset here.
  Chain = nullptr;
  ParamCount = 0;
  for (TRef<TGlyphParamList>& list : Lists) list.Reset();
  KeyFrames = {};
  Dirty = true;
}

std::int32_t TGlyphAnimator::AddKeyFrame(double time) {
  std::vector<double>& items = KeyFrames.Items;
  // Items.size() is the capacity (4, 8, 16 and so on) and Count the part in use; slots from Count
  // on hold no key time.
  if (KeyFrames.Count == static_cast<std::int32_t>(items.size()))
    items.resize(items.empty() ? 4 : items.size() * 2);
  items[static_cast<std::size_t>(KeyFrames.Count)] = time;
  return KeyFrames.Count++;
}

double TGlyphAnimator::KeyTime(std::int32_t k) const {
  // With frames {0, 0.5}, index 1 gives 0.5, index 2 gives 1 and a negative index gives 0. Index 0
  // without any frame gives 0.
  if (k >= 0 && k < KeyFrames.Count) return KeyFrames.Items[static_cast<std::size_t>(k)];
  return k > 0 ? 1.0 : 0.0;
}

// Add the key frame first: the place in the list is worked out from KeyTime now and is not revised
// when a frame is added later.
TGlyphParam* TGlyphAnimator::AddParam(std::int32_t op, std::int32_t keyIndex) {
  const TGlyphOpInfo& info = GlyphOpInfo(op);
  auto param = MakeRef<TGlyphParam>();
  param->Owner = this;
  param->KeyIndex = keyIndex;
  TRef<TGlyphParamList>& list = Lists[op];
  if (!list) list = MakeRef<TGlyphParamList>(info);
  // After every value at the same or an earlier time, so that equal times keep the adding order.
  // Values mostly come in time order: the search starts at the end.
  const double time = KeyTime(keyIndex);
  std::vector<TRef<TGlyphParam>>& items = list->Items;
  auto at = items.end();
  while (at != items.begin() && KeyTime((*(at - 1))->KeyIndex) > time) --at;
  param->List = list.Get();
  at = items.insert(at, param);
  for (; at != items.end(); ++at) (*at)->Index = static_cast<std::int32_t>(at - items.begin());
  ++ParamCount;
  Dirty = true;
  return param.Get();
}

void TGlyphAnimator::LoadFromJSON(const TJSONItem* json) {
  Clear();
  EaseMode = static_cast<std::uint8_t>(TJSONItem::AsInteger(TJSONItem::FindPath(json, u"sm"), 0));
  const TJSONItem* frames = TJSONItem::FindPath(json, u"kf");
  if (TJSONItem::Kind(frames) == JSONKindArray) {
    const TJSONList* list = TJSONItem::AsList(frames);
    // An unusable entry still takes a slot, as time 0, because the names in "par" address frames
    // by position and a gap would shift the rest.
    for (std::int32_t i = 0; i < list->Count(); ++i) AddKeyFrame(ReadTime(list->GetItem(i)));
  }
  const TJSONItem* params = TJSONItem::FindPath(json, u"par");
  if (!TJSONItem::IsObject(params)) return;
  const TJSONList* list = TJSONItem::AsList(params);
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    const TJSONItem* member = list->GetItem(i);
    if (!TJSONItem::IsObject(member)) continue;
    std::u16string name;
    const TByteString bytes = list->GetName(i);
    if (!TryUTF8BufferToUTF16(bytes.Span(), 0, bytes.Length(), name)) continue;
    std::u16string_view key;
    std::int32_t keyIndex = 0;
    SplitParamName(name, key, keyIndex);
    const std::int32_t op = key.empty() ? 0 : FindOp(key);
    if (op == 0) continue;
    const std::int32_t components = GlyphOpInfo(op).Components;
    const float x = ReadSingle(member, u"x");
    const float y = components >= 2 ? ReadSingle(member, u"y") : 0;
    const float z = components >= 3 ? ReadSingle(member, u"z") : 0;
    auto param = MakeRef<TGlyphParam>();
    param->Owner = this;
    param->KeyIndex = keyIndex;
    param->SetValue(x, y, z);
    if (!Lists[op]) Lists[op] = MakeRef<TGlyphParamList>(GlyphOpInfo(op));
    param->List = Lists[op].Get();
    Lists[op]->Items.push_back(std::move(param));
    ++ParamCount;
  }
  // One stable sort gives what adding the values one by one gives (equal times keep the order
  // of the data), without moving a long list once per value.
  for (TRef<TGlyphParamList>& list : Lists) {
    if (!list) continue;
    std::stable_sort(list->Items.begin(), list->Items.end(),
                     [this](const TRef<TGlyphParam>& a, const TRef<TGlyphParam>& b) {
                       return KeyTime(a->KeyIndex) < KeyTime(b->KeyIndex);
                     });
    for (std::int32_t i = 0; i < list->Count(); ++i)
      list->Items[static_cast<std::size_t>(i)]->Index = i;
  }
  Dirty = true;
}

// Leaves out a zero ease mode and zero y and z values, which LoadFromJSON reads back as 0 when
// they are missing. Member names are the operation key and frame index, such as "pan0".
TRef<TJSONItem> TGlyphAnimator::SaveToJSON() const {
  constexpr std::int32_t digits = 5;
  auto root = TRef<TJSONItem>::Adopt(NewJSONObject());
  TJSONList* members = TJSONItem::AsList(root.Get());
  if (EaseMode != 0) members->AddByName(u"sm", NewJSONInteger(EaseMode));
  TJSONItem* frames = NewJSONArray();
  for (std::int32_t k = 0; k < KeyFrames.Count; ++k)
    TJSONItem::AsList(frames)->AddItem(
        NewJSONFloat(KeyFrames.Items[static_cast<std::size_t>(k)], digits));
  members->AddByName(u"kf", frames);
  TJSONList* params = nullptr;
  for (std::int32_t op = 1; op <= GlyphOpLast; ++op) {
    if (!Lists[op]) continue;
    const TGlyphOpInfo& info = *Lists[op]->Op;
    for (const TRef<TGlyphParam>& param : Lists[op]->Items) {
      if (!params) {
        TJSONItem* object = NewJSONObject();
        members->AddByName(u"par", object);
        params = TJSONItem::AsList(object);
      }
      TJSONItem* value = NewJSONObject();
      TJSONList* fields = TJSONItem::AsList(value);
      fields->AddByName(u"x", NewJSONFloat(param->Value.x, digits));
      if (param->Value.y != 0 && info.Components >= 2)
        fields->AddByName(u"y", NewJSONFloat(param->Value.y, digits));
      if (param->Value.z != 0 && info.Components >= 3)
        fields->AddByName(u"z", NewJSONFloat(param->Value.z, digits));
      std::u16string name = info.Key;
      for (char c : std::to_string(param->KeyIndex)) name += static_cast<char16_t>(c);
      params->AddByName(name, value);
    }
  }
  return root;
}

void TGlyphAnimator::SetProgress(double t) {
  Raw = t;
  if (t <= 0) {
    Eased = 0;
  } else if (t >= 1) {
    Eased = 1;
  } else {
    // At t = 0.5 ease-in gives 0.25 and ease-out 0.75. Ease-in-out gives 0.125 at 0.25 and 0.875
    // at 0.75, and its two halves meet at 0.5.
    switch (EaseMode) {
      case GlyphEaseIn:
        Eased = t * t;
        break;
      case GlyphEaseOut:
        Eased = 1 - (1 - t) * (1 - t);
        break;
      case GlyphEaseInOut:
        Eased = t <= 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
        break;
      default:
        Eased = t;
        break;
    }
  }
  // Interpolate writes only operations that have a list; this reset keeps the others at rest and
  // clears what the previous call left.
  std::copy(std::begin(RestValues), std::end(RestValues), Values);
  if (Dirty) {
    Chain = nullptr;
    // Going from the highest id down makes the chain run in ascending order. Empty lists must stay
    // out, as Interpolate reads the first item unchecked.
    for (std::int32_t op = GlyphOpLast; op >= 1; --op) {
      if (!Lists[op] || Lists[op]->Count() == 0) continue;
      Lists[op]->Next = Chain;
      Chain = Lists[op].Get();
    }
    Dirty = false;
  }
  if (Eased > 0 && Eased < 1 && Chain) {
    for (const TGlyphParamList* list = Chain; list; list = list->Next) Interpolate(*list, Eased);
  } else {
    // At either end, or without parameters, the operations rest and opacity alone follows the
    // eased time: 0.3 gives 30.
    Values[GlyphOpOpacity] = {static_cast<float>(Eased * 100), 0, 0};
  }
}

void TGlyphAnimator::Interpolate(const TGlyphParamList& list, double t) {
  const std::int32_t count = list.Count();
  std::int32_t p = 0;
  double f = 0;
  const TGlyphParam* q = nullptr;
  // Up to the first key's time p and f stay 0, so the first value holds from the start.
  if (t > KeyTime(list.Items[0]->KeyIndex)) {
    // Items are sorted by time: the segment starts at the last one at or before t.
    while (p + 1 < count && KeyTime(list.Items[static_cast<std::size_t>(p + 1)]->KeyIndex) <= t)
      ++p;
    // After the last key q is null and the segment runs to time 1 and the resting value. Of
    // several keys at one time the last starts the segment, so the value jumps there.
    if (p + 1 < count) q = list.Items[static_cast<std::size_t>(p + 1)].Get();
    const double start = KeyTime(list.Items[static_cast<std::size_t>(p)]->KeyIndex);
    const double end = q ? KeyTime(q->KeyIndex) : 1.0;
    if (end - start > 0) f = (t - start) / (end - start);
  }
  const std::uint8_t id = list.Op->Id;
  T3DPoint& value = Values[id];
  const T3DPoint& a = list.Items[static_cast<std::size_t>(p)]->Value;
  if (f >= 1) {
    // Without a next key, the resting value that SetProgress has already stored is the answer.
    if (q) value = q->Value;
  } else if (f > 0) {
    // A single pan y of 200 at time 0 gives, at eased time 0.75, 200 + (0 - 200) * 0.75 = 50.
    const T3DPoint& b = q ? q->Value : RestValues[id];
    const float g = static_cast<float>(f);
    const std::int32_t n = list.Op->Components;
    value.x = a.x + (b.x - a.x) * g;
    if (n >= 2) value.y = a.y + (b.y - a.y) * g;
    if (n >= 3) value.z = a.z + (b.z - a.z) * g;
  } else {
    value = a;
  }
}

void TGlyphAnimator::GetDrawParams(TGlyphFrame& params, TPoint position, float width,
                                   float height) const {
  // Here Position is the glyph's corner with no offset; below it is the centre, with half the size
  // as offset. With pan and centre at 0, Position minus PictureOffset is the same corner in both
  // forms.
  if (Eased <= 0 || Eased >= 1) {
    params.Value = static_cast<float>(Eased);
    params.Position = {static_cast<float>(position.x), static_cast<float>(position.y), 0};
    params.PictureOffset = {0, 0};
    params.AxisX = {1, 0, 0};
    params.AxisY = {0, 1, 0};
    params.Blur = 0;
    return;
  }
  // Reverse mirrors pan x and y, the centre and the rotation angles; zoom, pan z, opacity and blur
  // stay as they are.
  const float s = Reverse ? -1.0f : 1.0f;
  const float hw = width * 0.5f, hh = height * 0.5f;
  // Pan and centre are percentages of the half size.
  const float fx = hw * 0.01f, fy = hh * 0.01f;
  const T3DPoint& pan = Values[GlyphOpPan];
  const T3DPoint& center = Values[GlyphOpCenter];
  const T3DPoint& zoom = Values[GlyphOpZoom];
  const T3DPoint& rotate = Values[GlyphOpRotate];
  // For a glyph 40 wide fx is 0.2, so a pan x of 200 moves it by 40, its whole width. Pan z is
  // scaled by the height.
  params.Position = {pan.x * fx * s + static_cast<float>(position.x) + hw,
                     pan.y * fy * s + static_cast<float>(position.y) + hh, pan.z * fy};
  params.PictureOffset = {center.x * fx * s + hw, center.y * fy * s + hh};
  // Zoom goes in before the turn, so it stretches the glyph along its own axes.
  params.AxisX = {zoom.x * 0.01f, 0, 0};
  params.AxisY = {0, zoom.y * 0.01f, 0};
  RotateAxis(params.AxisX, rotate, s);
  RotateAxis(params.AxisY, rotate, s);
  params.Value = Values[GlyphOpOpacity].x * 0.01f;
  params.Blur = Values[GlyphOpBlur].x;
}

namespace {

// A style gives only starting values; with no second key, each one moves to its resting value by
// time 1.
struct TBuiltInStyle {
  std::u16string_view name;
  std::uint8_t easeMode;
  // Up to two values at key 0; op 0 ends the list.
  struct Value {
    std::int32_t op;
    T3DPoint normal, reversed;
  } values[2];
  bool settlesReverse;  // the style consumes the mirror itself
};

// Fade lists no values because a new animator already holds the opacity fade, and the other styles
// add to that fade.
constexpr TBuiltInStyle BuiltInStyles[] = {
    {u"Fade", GlyphEaseLinear, {}, false},
    {u"ZoomIn", GlyphEaseOut, {{GlyphOpZoom, {0, 0, 0}, {200, 200, 0}}}, true},
    {u"ZoomOut", GlyphEaseOut, {{GlyphOpZoom, {200, 200, 0}, {0, 0, 0}}}, true},
    {u"ZoomRotate",
     GlyphEaseOut,
     {{GlyphOpZoom, {0, 0, 0}, {0, 0, 0}}, {GlyphOpRotate, {-360, 0, 0}, {-360, 0, 0}}},
     false},
    {u"SlideUp", GlyphEaseOut, {{GlyphOpPan, {0, 200, 0}, {0, 200, 0}}}, false},
    {u"SlideDown", GlyphEaseOut, {{GlyphOpPan, {0, -200, 0}, {0, -200, 0}}}, false},
    {u"SlideLeft", GlyphEaseOut, {{GlyphOpPan, {200, 0, 0}, {200, 0, 0}}}, false},
    {u"SlideRight", GlyphEaseOut, {{GlyphOpPan, {-200, 0, 0}, {-200, 0, 0}}}, false},
    {u"RotateX", GlyphEaseOut, {{GlyphOpRotate, {0, 0, 90}, {0, 0, 90}}}, false},
    {u"RotateY", GlyphEaseOut, {{GlyphOpRotate, {0, 90, 0}, {0, 90, 0}}}, false},
};

}  // namespace

TRef<TJSONItem> BuildGlyphStyle(std::u16string_view styleName, bool& reverse,
                                const TStyleLibrary* library) {
  // A built-in name wins over a library style of the same name.
  for (const TBuiltInStyle& style : BuiltInStyles) {
    if (style.name != styleName) continue;
    auto animator = MakeRef<TGlyphAnimator>();
    animator->EaseMode = style.easeMode;
    for (const TBuiltInStyle::Value& v : style.values) {
      if (v.op == 0) break;
      const T3DPoint& value = reverse ? v.reversed : v.normal;
      animator->AddParam(v.op, 0)->SetValue(value.x, value.y, value.z);
    }
    // GetDrawParams does not mirror zoom, so these styles have swapped their start value instead
    // and clear the flag. For other styles it stays set for the caller.
    if (style.settlesReverse) reverse = false;
    return animator->SaveToJSON();
  }
  std::u16string name, data;
  ReadStyleValue(library, name, u"TextGlyphStyle", styleName, StyleValueName);
  if (name.empty()) return nullptr;
  auto animator = MakeRef<TGlyphAnimator>();
  ReadStyleValue(library, data, u"TextGlyphStyle", styleName, StyleValueData);
  // Without data the style is the constructor's fade; loading data replaces that fade, and data
  // that does not parse gives no style.
  if (!data.empty()) {
    auto json = TRef<TJSONItem>::Adopt(ParseJSON(ByteStrFromUnicode(data)));
    if (!json) return nullptr;
    animator->LoadFromJSON(json.Get());
  }
  // Saving the animator, not handing on the parsed data, drops members it did not take over.
  return animator->SaveToJSON();
}

}  // namespace kyv
