/*
 * Turns the object blocks of a show document into a tree of TKyvObjectProps with key frames in
 * time order, and writes edited key values back into those blocks. A constant row table ties a
 * parameter number to its group, key name, default and scale, and the name lookups and key value
 * access go through it. Loading copies the slide timing and the block's own keys first, then takes
 * nested blocks as key frames or child objects, reusing the records of an earlier load. Key frames
 * and children point back at their owner, and that pointer is cleared when they are dropped.
 * Loading and retiming reset the segments, so evaluation has to rebuild them.
 */
#include "show/model/qxKyvObjectProps.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"

namespace kyv {

namespace {

constexpr float Percent = 0.01f;
// Turns degrees into parts of a full turn: 90 gives 0.25.
constexpr float PerDegree = 1.0f / 360.0f;

// Columns are index, name, group, key, default and multiplier. Tables() checks what the code
// relies on: the index equals the position, rows of a group are adjacent, and exactly two keys are
// shared by several rows. Rows that share a key are fields of one comma list, so "Position" with
// "10,20" gives Pos.X 10 and Pos.Y 20.
constexpr TAnimatedFieldDesk AnimatedFields[KyvParamCount] = {
    {0, u"Opacity", GroupOpacity, u"Opacity", 100, Percent},
    {1, u"Pos.X", GroupPos, u"Position", 0, Percent},
    {2, u"Pos.Y", GroupPos, u"Position", 0, Percent},
    {3, u"Pos.Z", GroupPos, u"ZPos", 0, Percent},
    {4, u"Scale.X", GroupScale, u"ScaleX", 100, Percent},
    {5, u"Scale.Y", GroupScale, u"ScaleY", 100, Percent},
    {6, u"Angle", GroupAngle, u"Angle", 0, PerDegree},
    {7, u"Angle.X", GroupAngle, u"AngleX", 0, PerDegree},
    {8, u"Angle.Y", GroupAngle, u"AngleY", 0, PerDegree},
    {9, u"Center.X", GroupCenter, u"CenterPos", 0, Percent},
    {10, u"Center.Y", GroupCenter, u"CenterPos", 0, Percent},
    {11, u"Blur", GroupBlur, u"Blur", 0, Percent},
    {12, u"Blur.Dir", GroupBlur, u"BlurDir", 0, Percent},
    {13, u"Blur.Bokeh", GroupBlur, u"Bokeh", 0, Percent},
    {14, u"Frame.S", GroupFrame, u"Zoom", 100, Percent},
    {15, u"Frame.X", GroupFrame, u"OffsX", 0, Percent},
    {16, u"Frame.Y", GroupFrame, u"OffsY", 0, Percent},
};

// The position is the group number, which is also the group's bit in TKyvKeyFrame::Groups. "Color"
// has no row in AnimatedFields, so it has no parameters.
constexpr std::u16string_view GroupNames[KyvGroupCount] = {u"Opacity", u"Pos",  u"Scale", u"Angle",
                                                           u"Center",  u"Blur", u"Color", u"Frame"};

// Written names by code; 0 and 5 have none.
constexpr std::u16string_view TypeNames[KyvObjectTypeCount] = {
    u"",     u"Frame",  u"Box",   u"Splitter", u"Image",       u"",
    u"Text", u"Button", u"Video", u"ViewPort", u"MaskStencil", u"MaskContent"};

// The position is the origin code, so the order has to agree with the Origin constants that
// OriginOffset switches on.
constexpr std::u16string_view OriginNames[] = {u"SlideBegin", u"PrevEffectEnd", u"NextEffectBegin",
                                               u"SlideEnd"};

// Tables derived from the rows.
struct TParamTables {
  // Half-open ranges First <= p < End; a group without rows keeps 0, 0.
  TParamRange Groups[KyvGroupCount];
  // For a two-field key: the row that owns the key name, and the pair number (0 "Position",
  // 1 "CenterPos"); -1 for single-field keys.
  std::int32_t BaseRow[KyvParamCount];
  // Tells GetKeyValue and SetKeyValue which parsed list to use: 0 is PositionList, any other pair
  // CenterList.
  std::int32_t Pair[KyvParamCount];
};

// Builds the derived tables on the first call and checks the constant ones on the way. Nothing
// called from the initialiser may call Tables() itself, as entering a static's initialisation
// again is undefined; ObjectTypeFromName qualifies because it reads TypeNames alone.
const TParamTables& Tables() {
  static const TParamTables tables = [] {
    TParamTables t{};
    for (auto& g : t.Groups) g = {0, 0};
    std::int32_t pairs = 0;
    for (std::int32_t p = 0; p < KyvParamCount; ++p) {
      const TAnimatedFieldDesk& row = AnimatedFields[p];
      KYV_ASSERT(row.Index == p, "Invalid kyv keyframe param index");
      KYV_ASSERT(row.Multiplier != 0.0f, "Invalid keyframe Value multiplier");
      KYV_ASSERT(row.Group >= 0 && row.Group < KyvGroupCount, "Invalid Group Range");
      TParamRange& range = t.Groups[row.Group];
      // Equal ends mean that no row of this group was seen yet. For "Pos" the rows 1, 2 and 3 take
      // the range through 1..2, 1..3 and 1..4.
      if (range.End == range.First) {
        range = {p, p + 1};
      } else {
        // Every group's parameters must be contiguous.
        KYV_ASSERT(range.End == p, "Invalid Group Range");
        range.End = p + 1;
      }
      t.BaseRow[p] = -1;
      t.Pair[p] = -1;
      // Looks for an earlier row with the same key. Row 2 meets row 1 on "Position": row 1 becomes
      // its own base with pair 0, and row 2 copies both. Rows 9 and 10 later get pair 1, so the
      // row order is what makes "Position" pair 0.
      for (std::int32_t q = 0; q < p; ++q) {
        if (AnimatedFields[q].Key != row.Key) continue;
        const std::int32_t base = t.BaseRow[q] >= 0 ? t.BaseRow[q] : q;
        if (t.BaseRow[q] < 0) {
          t.BaseRow[q] = q;
          t.Pair[q] = pairs++;
        }
        t.BaseRow[p] = base;
        t.Pair[p] = t.Pair[q];
        break;
      }
    }
    // A key frame holds two parsed lists, so a third shared key would have nowhere to go.
    KYV_ASSERT(pairs == 2, "Invalid kyv keyframe pair count");
    for (std::int32_t code = 1; code < KyvObjectTypeCount; ++code) {
      if (TypeNames[code].empty()) continue;
      // Each written name must lead back to its own code; two names that differ in case alone
      // would fail here.
      KYV_ASSERT(ObjectTypeFromName(TypeNames[code]) == code, "Invalid kyv object type name");
    }
    return t;
  }();
  return tables;
}

char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Folds A to Z only, which is enough for the ASCII names in the tables and does not depend on a
// locale.
bool SameTextNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool IsKeyPoint(const TIniObject* block) {
  return ByteStrCompareUnicodeNoCase(block->Value, u"KeyPoint") == 0;
}

// The byte text of a number with at most digits decimals.
TByteString FormatNumber(double value, std::int32_t digits) {
  return ByteStrFromFloat(value, digits);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables and names

void CheckKyvParamTables() {
  // Called for its effect: the first call runs the assertions on the tables.
  Tables();
}

const TAnimatedFieldDesk& AnimatedField(std::int32_t param) {
  KYV_ASSERT(param >= 0 && param < KyvParamCount, "Invalid kyv keyframe param index");
  return AnimatedFields[param];
}

std::u16string_view GroupName(std::int32_t group) {
  return group >= 0 && group < KyvGroupCount ? GroupNames[group] : std::u16string_view();
}

TParamRange GroupParams(std::int32_t group) {
  KYV_ASSERT(group >= 0 && group < KyvGroupCount, "Invalid Group Range");
  return Tables().Groups[group];
}

TKyvObjectType ObjectTypeFromName(std::u16string_view name) {
  if (name.empty()) return kot_Unknown;
  const char16_t first = AsciiLower(name[0]);
  for (std::int32_t code = 1; code < KyvObjectTypeCount; ++code) {
    // "AniImage" is accepted on reading although TypeNames has no such entry. Any other code from
    // 1 up needs a name that is not empty, because its first character is read below.
    std::u16string_view candidate = code == kot_AniImage ? u"AniImage" : TypeNames[code];
    if (AsciiLower(candidate[0]) == first && SameTextNoCase(name, candidate))
      return static_cast<TKyvObjectType>(code);
  }
  return kot_Unknown;
}

TKyvObjectType ObjectTypeFromName(const TByteString& name) {
  // Type names are ASCII: any other byte makes the name unknown.
  std::u16string text;
  text.reserve(static_cast<std::size_t>(name.Length()));
  for (std::uint8_t b : name.Span()) {
    if (b >= 0x80) return kot_Unknown;
    text.push_back(static_cast<char16_t>(b));
  }
  return ObjectTypeFromName(std::u16string_view(text));
}

std::u16string_view ObjectTypeName(TKyvObjectType code) {
  return code < KyvObjectTypeCount ? TypeNames[code] : std::u16string_view();
}

// Compares just the first length characters, so ParseTarget can pass a full target: "Pos.X" with
// length 3 gives group 1. A length that is negative or beyond the name gives -1.
std::int32_t FindGroup(std::u16string_view name, std::int32_t length) {
  if (length < 0 || static_cast<std::size_t>(length) > name.size()) return -1;
  const std::u16string_view head = name.substr(0, static_cast<std::size_t>(length));
  for (std::int32_t g = 0; g < KyvGroupCount; ++g)
    if (SameTextNoCase(head, GroupNames[g])) return g;
  return -1;
}

// The name includes the group prefix, as in "Pos.X". A group of -1 is answered with -1, so the
// result of a failed FindGroup can be passed straight in.
std::int32_t FindParam(std::int32_t group, std::u16string_view name) {
  if (group < 0 || group >= KyvGroupCount) return -1;
  const TParamRange range = Tables().Groups[group];
  for (std::int32_t p = range.First; p < range.End; ++p)
    if (SameTextNoCase(name, AnimatedFields[p].Name)) return p;
  return -1;
}

// Splits a modifier's "dst" at its first dot. "Pos.X" gives group 1 and param 1; "Pos.t" gives
// group 1, param -1 and the time flag; "Pos." gives group 1 as a whole. "Pos" without a dot is
// rejected with -1, since no parameter has that name, while "Opacity" gives group 0 and param 0.
std::int32_t ParseTarget(std::u16string_view name, std::int32_t& param, bool& timeFlag) {
  param = -1;
  timeFlag = false;
  const std::size_t dot = name.find(u'.');
  if (dot == std::u16string_view::npos) {
    // Only a parameter named like its group ("Opacity", "Angle", "Blur").
    const std::int32_t group = FindGroup(name, static_cast<std::int32_t>(name.size()));
    param = FindParam(group, name);
    return param >= 0 ? group : -1;
  }
  const std::int32_t group = FindGroup(name, static_cast<std::int32_t>(dot));
  if (group < 0) return -1;
  const std::u16string_view rest = name.substr(dot + 1);
  if (rest.empty()) return group;
  if (rest == u"T" || rest == u"t") {
    timeFlag = true;
    return group;
  }
  param = FindParam(group, name);
  return param >= 0 ? group : -1;
}

// ---------------------------------------------------------------------------------------------
// Key values

bool GetKeyValue(const TKyvKeyFrame* keyFrame, std::int32_t param, float& value) {
  // The result tells whether the key frame defines the group, not whether the key was present: a
  // defined group with a missing key returns true together with the default.
  const TAnimatedFieldDesk& row = AnimatedField(param);
  value = row.Default;
  if (!keyFrame || !keyFrame->Defines(row.Group)) return false;
  const TParamTables& tables = Tables();
  if (tables.Pair[param] < 0) {
    const TIniItem* item = TIniList::FindItem(keyFrame->Item(), row.Key);
    value = static_cast<float>(TIniItem::ReadFloat(item, row.Default));
    return true;
  }
  const TCommaList& list = tables.Pair[param] == 0 ? keyFrame->PositionList : keyFrame->CenterList;
  // Pos.Y is row 2 with base row 1, so it reads field 1 of the list. A field beyond the end keeps
  // the default set above.
  const std::int32_t field = param - tables.BaseRow[param];
  if (field < list.Count()) value = static_cast<float>(list.GetFloat(field, 0.0));
  return true;
}

void SetKeyValue(TKyvKeyFrame* keyFrame, std::int32_t param, double value) {
  KYV_ASSERT(param >= 0 && param < KyvParamCount, "Invalid kyv keyframe param index");
  if (!keyFrame || !keyFrame->Item()) return;
  // Read gives these types no groups at all, so there is nothing to set on them.
  TKyvObjectProps* owner = keyFrame->Props;
  if (owner && (owner->TypeCode == kot_Splitter || owner->TypeCode == kot_MaskStencil ||
                owner->TypeCode == kot_MaskContent))
    return;
  const TAnimatedFieldDesk& row = AnimatedFields[param];
  const TParamTables& tables = Tables();
  TIniObject* item = keyFrame->Item();
  if (tables.Pair[param] < 0) {
    item->ForceItem(row.Key)->Value = FormatNumber(value, 6);
  } else {
    TCommaList& list = tables.Pair[param] == 0 ? keyFrame->PositionList : keyFrame->CenterList;
    const std::int32_t field = param - tables.BaseRow[param];
    // Covers the existing fields and the one being set, so the other fields survive: "10" with
    // Pos.Y set to 5 has count max(1, 2) = 2 and becomes "10,5".
    const std::int32_t count = std::max(list.Count(), field + 1);
    TByteStringBuilder text;
    for (std::int32_t n = 0; n < count; ++n) {
      if (n > 0) text.AddByte(',');
      if (n == field)
        text.InsertByteStr(-1, FormatNumber(value, 16));
      else
        text.InsertByteStr(-1, list.GetByteStr(n));
    }
    TIniItem* key = item->ForceItem(row.Key);
    key->Value = text.GetResult();
    // Parsed again from the text just stored, so that the list and the block cannot drift apart.
    list.SetText(key->Value, ',');
  }
  // Setting a value also makes the group defined here, and storing the mask keeps that for the
  // next Read: mask 1 with a position set becomes 1 | 2 = 3.
  keyFrame->Groups |= 1 << row.Group;
  TIniItem::WriteInteger(item->ForceItem(u"grps"), keyFrame->Groups);
  if (owner) ++owner->Version;
}

// ---------------------------------------------------------------------------------------------
// TKyvKeyFrame

TKyvKeyFrame::TKyvKeyFrame(TKyvObjectProps* owner) : Props(owner) {}

// Gives the slide time that a key's own "Time" counts from. With Duration 5000 and OutLength 1000,
// OriginNextEffectBegin lies at 4000. A key frame without an owner counts from 0.
double TKyvKeyFrame::OriginOffset(std::uint8_t origin) const {
  if (!Props) return 0.0;
  // In doubles: the slide's timing may be anything a show file holds.
  switch (origin) {
    case OriginPrevEffectEnd:
      return Props->InLength;
    case OriginNextEffectBegin:
      return static_cast<double>(Props->Duration) - Props->OutLength;
    case OriginSlideEnd:
      return Props->Duration;
    default:
      return 0.0;
  }
}

// Cuts the key frame off from its owner but keeps FItem, which goes in Dispose. Mods lists the
// same modifiers that the two slot lists chain, so the three are emptied together.
void TKyvKeyFrame::Clear() {
  ModListClear(GroupMods);
  ModListClear(ParamMods);
  Mods.clear();
  ReleaseChain(Filters);
  Props = nullptr;
}

void TKyvKeyFrame::Dispose() {
  Clear();
  FItem.Reset();
  TRefObject::Dispose();
}

// Fills the key frame from its block and may run again on a reused one. Props must be set
// beforehand, with type and timing loaded, because the group mask and the origin offset depend on
// them.
void TKyvKeyFrame::Read(TIniObject* item) {
  // ReadChildren writes this only when it meets a "smooth" entry, so the value of an earlier read
  // has to go first.
  Smooth = 0.0f;
  FItem = TRef<TIniObject>(item);
  const TKyvObjectType type = Props ? Props->TypeCode : kot_Unknown;
  switch (type) {
    case kot_Splitter:
    case kot_MaskStencil:
    case kot_MaskContent:
      Groups = 0;
      break;
    case kot_StaticImage:
    case kot_Video:
      Groups = TIniItem::ReadInteger(item->FindItem(u"grps"), 255);
      break;
    case kot_Frame:
    case kot_Box:
    case kot_AniImage:
    case kot_Text:
    case kot_Button:
    case kot_MaskRoot:
      // A missing "grps" means all eight groups, 255; without the Frame bit that is 127. The
      // default case also drops Color, which leaves 63.
      Groups = TIniItem::ReadInteger(item->FindItem(u"grps"), 255) & ~(1 << GroupFrame);
      break;
    default:
      Groups = TIniItem::ReadInteger(item->FindItem(u"grps"), 255) &
               ~((1 << GroupColor) | (1 << GroupFrame));
      break;
  }
  Origin = static_cast<std::uint8_t>(
      TIniItem::ReadIndexOf(item->FindItem(u"Origin"), OriginNames, true, OriginSlideBegin));
  // Only the digits before the first "." count; anything unreadable is 0.
  const TIniItem* timeItem = item->FindItem(u"Time");
  const TByteString& timeText = timeItem ? timeItem->Value : EmptyByteString;
  const std::size_t dot = timeText.View().find('.');
  const std::int32_t whole =
      dot == std::string_view::npos ? timeText.Length() : static_cast<std::int32_t>(dot);
  // "1500.75" counts as 1500. A "Time" of -500 from SlideEnd with Duration 5000 gives 4500.
  Time = ByteStrRangeToIntDef(timeText, 0, 0, whole) + OriginOffset(Origin);
  PositionList = TIniItem::ReadCommaList(item->FindItem(u"Position"), ',');
  CenterList = TIniItem::ReadCommaList(item->FindItem(u"CenterPos"), ',');
  ReadChildren();
}

namespace {

// Takes the modifier of the chain at slot that accepts block out of the set-aside list.
TRef<TKyvObjectMod> TakeReusableMod(TModList& aside, std::int32_t slot, TIniObject* block,
                                    bool isTime, bool usesIndexed, bool usesValue) {
  if (!ModListContains(aside, slot) || static_cast<std::size_t>(slot) >= aside.Items.size())
    return nullptr;
  TRef<TKyvObjectMod>& head = aside.Items[static_cast<std::size_t>(slot)];
  TObjectFilter* previous = nullptr;
  for (TObjectFilter* f = head.Get(); f; previous = f, f = f->Next.Get()) {
    auto* mod = dynamic_cast<TKyvObjectMod*>(f);
    KYV_ASSERT(mod, "TKyvObjectMod expected");
    // Set ahead of Load so that they are in place when Prepare tests them. A modifier that does
    // not accept the block stays in the chain for a later one.
    mod->IsTimeModifier = isTime;
    mod->UsesIndexed = usesIndexed;
    mod->UsesValue = usesValue;
    if (!mod->Load(block)) continue;
    // Taken before the unlinking, which drops the chain's own reference. From A, B, C with B
    // accepted, the tail C is hung behind A.
    TRef<TKyvObjectMod> taken(mod);
    TRef<TObjectFilter> tail = DetachNext(mod);
    if (previous)
      previous->Next = std::move(tail);
    else
      head = TRef<TKyvObjectMod>(static_cast<TKyvObjectMod*>(tail.Get()));
    return taken;
  }
  return nullptr;
}

}  // namespace

// Sets the old filters and modifiers aside, walks the blocks in order and takes back those that
// still fit, and makes new ones for the rest. Blocks with an unknown target or a failed load are
// skipped.
void TKyvKeyFrame::ReadChildren() {
  TModList asideGroups = std::move(GroupMods);
  TModList asideParams = std::move(ParamMods);
  // A move empties the item array but merely copies Min and Count, so both lists need fresh
  // ranges.
  GroupMods = TModList();
  ParamMods = TModList();
  Mods.clear();
  KYV_ASSERT(asideGroups.Count <= KyvGroupCount && asideParams.Count <= KyvParamCount,
             "wrong temp mod list length");
  // New filters are linked in front, so the old chain runs backwards. Reversed, it is in block
  // order again and its head is the candidate for the next "Filter" block.
  TRef<TObjectFilter> asideFilters = ReverseChain(std::move(Filters));
  Filters = nullptr;

  TIniObject* item = FItem.Get();
  const TObjectList* blocks = item->Objects();
  for (std::int32_t i = 0; i < TObjectList::Count(blocks); ++i) {
    TIniObject* block = blocks->GetObject(i);
    if (ByteStrCompareUnicodeNoCase(block->Value, u"Filter") == 0) {
      TRef<TObjectFilter> filter;
      if (asideFilters && asideFilters->Load(block)) {
        filter = asideFilters;
        // The filter variable holds a reference by now, so the list can move on to the rest of the
        // chain.
        asideFilters = DetachNext(filter.Get());
      } else {
        filter = CreateObjectFilter(block);
      }
      if (filter) Filters = LinkFilter(std::move(filter), std::move(Filters));
      continue;
    }
    if (ByteStrCompareUnicodeNoCase(block->Value, u"Mod") != 0) continue;

    const std::u16string dst = block->ReadString(u"dst");
    std::int32_t param = -1;
    bool isTime = false;
    const std::int32_t group = ParseTarget(dst, param, isTime);
    if (group < 0) continue;
    const bool wholeGroup = param < 0;
    // The percentage applies to the whole group: "Smooth" 35 gives 0.35. A disabled block does not
    // count, and of several the last one wins.
    if (wholeGroup && !block->ReadBool(u"Disable", false) &&
        TIniItem::GetValueBytes(block->FindItem(u"fn")).View() == "smooth")
      Smooth = static_cast<float>(TIniItem::ReadInteger(block->FindItem(u"Smooth"), 0)) / 100.0f;
    const bool usesValue = !wholeGroup || isTime;
    const std::int32_t slot = wholeGroup ? group : param;
    TModList& aside = wholeGroup ? asideGroups : asideParams;
    TRef<TKyvObjectMod> mod = TakeReusableMod(aside, slot, block, isTime, wholeGroup, usesValue);
    if (!mod) {
      mod = MakeRef<TKyvObjectMod>();
      // The resolver keeps a bare pointer to the owner, which is why Clear drops the modifiers
      // along with Props.
      mod->Resolver =
          TModNameResolver::Bind<TKyvObjectProps, &TKyvObjectProps::ResolveIdentifier>(Props);
      mod->IsTimeModifier = isTime;
      mod->UsesIndexed = wholeGroup;
      mod->UsesValue = usesValue;
      if (!mod->Load(block)) continue;
      // A reused modifier needs no new Target, since it comes from the same slot and so has the
      // same group.
      mod->Target = group;
    }
    KYV_ASSERT(slot <= 254, "Invalid kyv modifier slot");
    // Has to come before the next step, which moves the reference away. Mods keeps block order,
    // while a slot's chain has the latest block in front.
    Mods.push_back(mod.Get());
    ModListSet(wholeGroup ? GroupMods : ParamMods, slot, std::move(mod));
  }
  // What is still set aside matched no block this time and is released.
  ModListClear(asideGroups);
  ModListClear(asideParams);
  ReleaseChain(asideFilters);
}

// ---------------------------------------------------------------------------------------------
// TKyvObjectProps

TKyvObjectProps::TKyvObjectProps() {
  CheckKyvParamTables();
  for (std::int32_t p = 0; p < KyvParamCount; ++p) Values[p] = AnimatedFields[p].Default;
}

void TKyvObjectProps::Dispose() {
  BoundObject.Reset();
  std::vector<TRef<TKyvObjectProps>> children;
  // The member is emptied before the children are released, and their Parent is cleared because
  // others may still hold them.
  children.swap(Children);
  for (auto& child : children) child->Parent = nullptr;
  children.clear();
  while (!KeyFrames.empty()) {
    TRef<TKyvKeyFrame> last = std::move(KeyFrames.back());
    KeyFrames.pop_back();
    last->Clear();
  }
  FItem.Reset();
  TRefObject::Dispose();
}

void TKyvObjectProps::RemoveKeyFrame(TKyvKeyFrame* keyFrame) {
  if (!keyFrame || keyFrame->Props != this) return;
  const std::int32_t index = keyFrame->Index;
  KYV_ASSERT(KeyFrame(index) == keyFrame, keyFrame->ClassName() + " Index mismatch");
  // Keeps the key frame alive past the erase, until Clear has cut its links.
  TRef<TKyvKeyFrame> hold = std::move(KeyFrames[static_cast<std::size_t>(index)]);
  KeyFrames.erase(KeyFrames.begin() + index);
  // Index must equal the position, as the assertion above demands: with key 1 of four removed, the
  // old 2 and 3 become 1 and 2.
  for (std::int32_t i = index; i < KeyFrameCount(); ++i)
    KeyFrames[static_cast<std::size_t>(i)]->Index = i;
  hold->Clear();
  ++Version;
  if (KeyFrameCount() <= 1) ResetSegments();
}

void TKyvObjectProps::Load(TIniObject* item, const TKyvTiming& timing) {
  LoadAt(item, timing, 0);
}

void TKyvObjectProps::LoadAt(TIniObject* item, const TKyvTiming& timing, std::int32_t depth) {
  KYV_ASSERT(item, "KyvObject item not Assigned");
  FItem = TRef<TIniObject>(item);
  // Timing and TypeCode have to be in place before LoadChildren, because TKyvKeyFrame::Read uses
  // both.
  Duration = timing.Duration;
  InLength = timing.InLength;
  OutLength = timing.OutLength;
  Name = item->Name();
  GUID = TIniItem::GetValueBytes(item->FindItem(u"GUID"));
  TypeCode = ObjectTypeFromName(item->Value);
  // An image with "AnimEnable" gets another type, and with it another group mask in its key
  // frames.
  if (TypeCode == kot_StaticImage && item->ReadBool(u"AnimEnable", false)) TypeCode = kot_AniImage;
  TimeScale = 1.0;
  DeltaTime1 = TIniItem::ReadFloat(item->FindItem(u"DeltaTime1"), 0.0);
  DeltaTime2 = TIniItem::ReadFloat(item->FindItem(u"DeltaTime2"), 0.0);
  TreeNode = TIniItem::ReadInteger(item->FindItem(u"TreeNode"), 1);

  LoadChildren(timing, depth);

  // LoadChildren raised Version for the key frames it read; the counters now get fixed starting
  // values. EvaluatedVersion 0 against Version 1 marks the object as not yet evaluated.
  Version = 1;
  SavedVersion = 0;
  ResetSegments();
  EvaluatedVersion = 0;
  ComputeModRanges();
  // Starts from the first key frame. GetKeyValue writes the default for groups which that key does
  // not define.
  for (std::int32_t p = 0; p < KyvParamCount; ++p) {
    if (KeyFrames.empty())
      Values[p] = AnimatedFields[p].Default;
    else
      GetKeyValue(KeyFrames[0].Get(), p, Values[p]);
  }
  LastTime = -1.0;
  Evaluate(0.0, false);
}

void TKyvObjectProps::LoadChildren(const TKyvTiming& timing, std::int32_t depth) {
  // The new child list is built beside the old one and replaces it only when every child block
  // was read, so that a failure (a block without GUID) leaves a tree that is whole.
  std::vector<TRef<TKyvObjectProps>> children;
  std::unordered_map<std::string, std::vector<TKyvObjectProps*>> aside;
  // True while the new blocks follow the order of the old children, which are then reused by
  // position. With old A, B, C and new A, C, B, the mismatch at C puts B and C aside by GUID, and
  // both are found there.
  bool matching = true;
  std::int32_t keyCount = 0;
  bool unsorted = false;
  bool tooDeep = false;
  const TObjectList* blocks = FItem->Objects();
  for (std::int32_t b = 0; b < TObjectList::Count(blocks); ++b) {
    TIniObject* block = blocks->GetObject(b);
    if (IsKeyPoint(block)) {
      // Key frames carry no identity and are reused by position, whatever block they came from
      // before.
      TKyvKeyFrame* keyFrame = KeyFrame(keyCount);
      if (!keyFrame) {
        KeyFrames.push_back(MakeRef<TKyvKeyFrame>(this));
        keyFrame = KeyFrames.back().Get();
      }
      keyFrame->Props = this;
      keyFrame->Index = keyCount;
      keyFrame->Read(block);
      if (keyCount > 0 && keyFrame->Time < KeyFrame(keyCount - 1)->Time) unsorted = true;
      ++keyCount;
      ++Version;
      continue;
    }
    // Stops the recursion of LoadAt. Key points are handled above and still read at this level;
    // the log gets one line per object.
    if (depth >= MaxObjectTreeDepth) {
      if (!tooDeep)
        GetLog()->Write(u"KyvObject tree too deep: blocks below level " +
                        ByteStrToUnicode(ByteStrFromInt(MaxObjectTreeDepth)) + u" are not loaded");
      tooDeep = true;
      continue;
    }
    const TByteString guid = TIniItem::GetValueBytes(block->FindItem(u"GUID"));
    if (guid.IsEmpty() && OnUnidentified) {
      OnUnidentified(block);
      continue;
    }
    KYV_ASSERT(!guid.IsEmpty(), "KyvObject GUID not Assigned");
    TRef<TKyvObjectProps> child;
    const std::size_t i = children.size();
    if (matching && i < Children.size() && Children[i]->GUID == guid) {
      child = Children[i];
    } else {
      if (matching) {
        matching = false;
        for (std::size_t j = i; j < Children.size(); ++j)
          aside[Children[j]->GUID.ToString()].push_back(Children[j].Get());
      }
      auto found = aside.find(guid.ToString());
      if (found != aside.end() && !found->second.empty()) {
        // The map's bare pointers stay valid because Children keeps its references until the swap.
        // Taking the front entry out gives two blocks with the same GUID two different records.
        child = TRef<TKyvObjectProps>(found->second.front());
        found->second.erase(found->second.begin());
      } else {
        child = MakeRef<TKyvObjectProps>();
      }
    }
    child->Parent = this;
    child->OnUnidentified = OnUnidentified;
    child->IndexInParent = static_cast<std::int32_t>(children.size());
    children.push_back(child);
    child->LoadAt(block, timing, depth + 1);
  }
  // Records that were not taken again go with the old list.
  for (auto& old : Children) {
    // A reused record has its new index by now and is found at that place. With old A, B and new B
    // alone, B is at 0 and stays, while A also says 0, finds B there and loses its Parent.
    const auto at = static_cast<std::size_t>(old->IndexInParent);
    if (old->Parent == this && (at >= children.size() || children[at] != old))
      old->Parent = nullptr;
  }
  Children.swap(children);
  children.clear();

  // Drops key frames beyond the number of blocks read. This has to precede the sort, which would
  // mix them in among the new ones.
  while (KeyFrameCount() > keyCount) {
    TRef<TKyvKeyFrame> last = std::move(KeyFrames.back());
    KeyFrames.pop_back();
    last->Clear();
  }
  if (unsorted) SortKeyFrames();
}

void TKyvObjectProps::SortKeyFrames() {
  // A stable sort keeps key frames with equal times in block order.
  std::stable_sort(
      KeyFrames.begin(), KeyFrames.end(),
      [](const TRef<TKyvKeyFrame>& a, const TRef<TKyvKeyFrame>& b) { return a->Time < b->Time; });
  for (std::int32_t i = 0; i < KeyFrameCount(); ++i)
    KeyFrames[static_cast<std::size_t>(i)]->Index = i;
}

void TKyvObjectProps::ResetSegments() {
  for (TKyvSegment& segment : Segments) segment = TKyvSegment();
}

// Takes the union over all key frames, so a slot inside the range may still be empty in a given
// one.
void TKyvObjectProps::ComputeModRanges() {
  GroupModRange = TModRange();
  ParamModRange = TModRange();
  for (const auto& keyFrame : KeyFrames) {
    ModRangeUnion(GroupModRange, keyFrame->GroupMods);
    ModRangeUnion(ParamModRange, keyFrame->ParamMods);
  }
}

void TKyvObjectProps::SetTiming(const TKyvTiming& timing, double factor) {
  // The subtree is walked without recursion; its depth is bounded by Load anyway.
  std::vector<TKyvObjectProps*> todo{this};
  // Written as a negation so that NaN also ends up as 1.
  if (!(factor >= 1e-4)) factor = 1.0;
  while (!todo.empty()) {
    TKyvObjectProps* props = todo.back();
    todo.pop_back();
    props->Duration = timing.Duration;
    props->InLength = timing.InLength;
    props->OutLength = timing.OutLength;
    props->TimeScale = factor;
    bool unsorted = false;
    for (std::int32_t i = 0; i < props->KeyFrameCount(); ++i) {
      TKyvKeyFrame* keyFrame = props->KeyFrames[static_cast<std::size_t>(i)].Get();
      // Scales the time as it now stands, so calls add up: 1000 with factor 1.5 becomes 1500, and
      // 2250 after a second such call.
      keyFrame->Time = std::nearbyint(factor * keyFrame->Time);
      if (i > 0 && keyFrame->Time < props->KeyFrames[static_cast<std::size_t>(i) - 1]->Time)
        unsorted = true;
    }
    if (unsorted) props->SortKeyFrames();
    // An object whose Version equals SavedVersion keeps it, so retiming alone does not mark it as
    // changed.
    if (props->Version != props->SavedVersion)
      ++props->Version;
    else
      props->SavedVersion = props->Version;
    props->ResetSegments();
    // The segments are empty now: the next evaluation must rebuild them even when the key
    // frames count as committed (otherwise every group would fall back to its defaults).
    props->EvaluatedVersion = 0;
    // Pushed in reverse so that the stack hands the children out in their own order.
    for (auto it = props->Children.rbegin(); it != props->Children.rend(); ++it)
      todo.push_back(it->Get());
  }
}

// Changes the current value alone; unlike SetKeyValue it leaves the key frames, the block and
// Version as they are.
void TKyvObjectProps::SetValue(std::int32_t param, float value) {
  KYV_ASSERT(param >= 0 && param < KyvParamCount, "Invalid kyv keyframe param index");
  Values[static_cast<std::size_t>(param)] = value;
}

// Any which other than 0 selects DeltaTime2. A stored 200 with TimeScale 1.5 gives 300.
double TKyvObjectProps::GetDeltaTime(std::int32_t which) const {
  return (which == 0 ? DeltaTime1 : DeltaTime2) * TimeScale;
}

// Relies on the key frames being sorted. Keys at 1000 and 4000 give start 1000 and span 3000; a
// single key at 1000 runs to the slide's end, which is 4000 for Duration 5000.
void TKyvObjectProps::KeySpan(double& start, double& span) const {
  start = KeyFrames.empty() ? 0.0 : KeyFrames.front()->Time;
  const double end = KeyFrames.size() >= 2 ? KeyFrames.back()->Time : Duration;
  span = end - start;
}

// Enlarges one axis factor and leaves the other at 0.01. Content of 200 by 100 with aspect 1 is
// below 2, so AspectX becomes 200 / 100 * 0.01 = 0.02; with aspect 4 it is AspectY that becomes
// 100 * (4 / 200) * 0.01 = 0.02.
void TKyvObjectProps::ApplyAspect(TFloatPoint contentSize) {
  AspectX = AspectY = Percent;
  if (!FItem || !FItem->ReadBool(u"EnableAspect", false)) return;
  const double aspect = TIniItem::ReadFloat(FItem->FindItem(u"Aspect"), 0.0);
  const double width = contentSize.x;
  const double height = contentSize.y;
  // Keeps zero, negative and NaN sizes out of the divisions below.
  if (!(aspect > 0) || !(width > 0) || !(height > 0)) return;
  if (aspect < width / height)
    AspectX = static_cast<float>(width / (height * aspect) * 0.01);
  else
    AspectY = static_cast<float>(height * (aspect / width) * 0.01);
}

// Gives the reciprocal of the time from the key to the slide's end: Duration 5000 and Time 3000
// give 1 / 2000 = 0.0005. A key at or past the end gives 0 instead of a division by zero or a
// negative factor.
double TKyvObjectProps::TailFactor(const TKyvKeyFrame* keyFrame) const {
  const double rest = Duration - keyFrame->Time;
  return rest > 1e-4 ? 1.0 / rest : 0.0;
}

TIniItem* TKyvObjectProps::FindItem(std::u16string_view name) const {
  return TIniList::FindItem(FItem.Get(), name);
}

std::u16string TKyvObjectProps::ReadStringDef(std::u16string_view name,
                                              std::u16string_view def) const {
  return TIniList::ReadString(FItem.Get(), name, def);
}

// Gives nil while no block is held, as before a load or after Dispose.
TIniItem* TKyvObjectProps::ForceItem(std::u16string_view name) {
  return FItem ? FItem->ForceItem(name) : nullptr;
}

bool TKyvObjectProps::IsTextTransform(const TKyvObjectProps* props) {
  return props && TIniList::ReadBool(props->FItem.Get(), u"TextTransform", false);
}

// "TextParams" counts only while "TextTransform" is on; otherwise the result is empty even if the
// key is there.
TByteString TKyvObjectProps::GetTextParams() const {
  if (!IsTextTransform(this)) return TByteString();
  return TIniItem::GetValueBytes(FindItem(u"TextParams"));
}

}  // namespace kyv
