/*
 * Compiles the formula of a value modifier, runs it on the numbers that pass through, and keeps
 * such modifiers in indexed chains. Prepare reads "dst" and "fn" from the block and parses the
 * formula, with ResolveName called back for its identifiers; TransformValue then stores its
 * argument in the shared ValueGetter and runs the compiled Program. The parameter list is a
 * separate path: LoadParams builds it on demand from the "pinfo" entries and caches it. The
 * ModList functions work on plain lists that carry a Min and Count range beside their slots.
 */
#include "show/model/qxKyvObjectMods.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/documents/qxLocal.h"
#include "core/text/qxByteStringLists.h"
#include "core/text/qxCaseFolding.h"
#include "show/calc/qxCalcSplines.h"

namespace kyv {

namespace {

// Slots of the "pinfo" key table.
constexpr std::int32_t PInfoName = 0;
constexpr std::int32_t PInfoId = 1;
constexpr std::int32_t PInfoType = 2;
constexpr std::int32_t PInfoRange = 3;

const TPListParser& PInfoParser() {
  static const TPListParser parser = [] {
    TPListParser p;
    p.AddKey(u"name", PInfoName);
    p.AddKey(u"id", PInfoId);
    p.AddKey(u"type", PInfoType);
    p.AddKey(u"range", PInfoRange);
    return p;
  }();
  return parser;
}

// The position of a name becomes the parameter's Kind and is compared with FilterParamInt and
// FilterParamFloat, so the order here has to follow those constants.
constexpr std::u16string_view ParamTypeNames[] = {u"String", u"Int", u"Float", u"Color", u"Combo"};

std::u16string TranslateObjects(const std::u16string& key, const std::u16string& def) {
  std::u16string text = def;
  Localize(text, u"Objects", key, def);
  return text;
}

bool IsT(std::uint8_t c) {
  return c == 't' || c == 'T';
}

}  // namespace

void RegisterSplineGraph() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterQSplineGraph("QSplineGraph");
    // The result is dropped: the call forces the static key table to be built ahead of the first
    // LoadParams.
    PInfoParser();
  });
}

// ---- TValueGetter ----

TValueGetter::TValueGetter() : TCalcFunc("", 0, false) {}

void TValueGetter::Execute(TCalcStack& stack) {
  stack.Push(Value);
}

// ---- TKyvObjectMod ----

TKyvObjectMod::TKyvObjectMod() {
  RegisterSplineGraph();
}

void TKyvObjectMod::Dispose() {
  Program.Clear();
  ValueGetter.Reset();
  TObjectFilter::Dispose();
}

// Tries the meanings of a name in a fixed order: built-in function, group progress, "value", a key
// of the modifier's own block, and last a parameter of the owner. An earlier meaning hides a later
// one, so a block key called "value" is never reached.
TRef<TCalcFunc> TKyvObjectMod::ResolveName(const TByteString& text, std::int32_t start,
                                           std::int32_t length) {
  if (TRef<TCalcFunc> builtIn = FindCalcFunction(text, start, length)) return builtIn;
  const std::uint8_t* name = text.Data() + start;
  if (length > 0 && IsT(name[length - 1])) {
    if (length == 1) {
      // The progress of the destination's group: "dst" up to its last ".".
      if (!Resolver.Assigned()) return {};
      // A bare "t" with Dst "Pos.t" finds the dot at 3 and asks for the progress of "Pos".
      const std::int32_t dot = static_cast<std::int32_t>(Dst.View().rfind('.'));
      return Resolver(Dst, 0, dot >= 0 ? dot : Dst.Length(), true);
    }
    // At least one character must stand before ".t": "Pos.t" has length 5 and passes its first 3
    // bytes. Names that merely end in t, such as "Offset", fall through to the lookups below.
    if (length >= 3 && name[length - 2] == '.') {
      if (!Resolver.Assigned()) return {};
      return Resolver(text, start, length - 2, true);
    }
  }
  if (ByteStrRangeCompareUnicodeNoCase(text, start, length, u"value", 1, 5) == 0) {
    if (!ValueGetter) ValueGetter = MakeRef<TValueGetter>();
    return ValueGetter;
  }
  // The key's number is read while parsing and fixed as a constant, so a later change of the key
  // needs another Prepare to show.
  if (TIniItem* key = Item ? Item->FindItemBytes(text, start, length) : nullptr)
    return MakeConstFunction(ByteStrCopy(text, start, length).View(), TIniItem::ReadFloat(key, 0));
  if (Resolver.Assigned()) return Resolver(text, start, length, false);
  return {};
}

bool TKyvObjectMod::Prepare() {
  if (UsesIndexed && !IsTimeModifier) return true;  // the key-frame reader's "smooth" entries
  Program.Clear();
  const TByteString fn = TIniItem::GetValueBytes(TIniList::FindItem(Item, u"fn"));
  // Has to be set before the parse below, since ResolveName takes the group of a bare "t" from it.
  Dst = TIniItem::GetValueBytes(TIniList::FindItem(Item, u"dst"));
  if (Dst.IsEmpty() || fn.IsEmpty() || fn.Length() > ModMaxFormulaBytes) return false;
  TExpressionParser parser;
  parser.Text = fn;
  const bool ok = parser.Parse(
      0, fn.Length(), TCalcResolver::Bind<TKyvObjectMod, &TKyvObjectMod::ResolveName>(this));
  Program = std::move(parser.Commands);
  return ok;
}

double TKyvObjectMod::TransformValue(double x) {
  Result.Kind = 0;
  // A formula that does not name "value" may have no getter; x then has no influence on the
  // result.
  if (ValueGetter) ValueGetter->Value = x;
  if (CalcRunFormula(Program, FStack, Result) && Result.Kind == CalcValueNumber)
    return Result.Number;
  return 0.0;
}

void TKyvObjectMod::LoadParams() {
  if (ParamsLoaded) return;
  ParamsLoaded = true;
  ParamList.clear();
  if (!Item) return;
  // Entries are looked up by the indices the block really holds below "pcount", in index order,
  // so that a huge count costs nothing and gaps between entries are skipped.
  const std::int32_t count = TIniItem::ReadInteger(Item->FindItem(u"pcount"), 0);
  std::vector<std::int32_t> indices;
  for (std::int32_t k = 0; k < Item->Count(); ++k) {
    const std::u16string name = TIniItem::GetName(Item->Item(k));
    // Between 1 and 10 characters may follow "pinfo"; 10 digits reach at most 9999999999, which
    // the 64-bit n holds without overflow.
    if (name.size() <= 5 || name.size() > 15 || FoldCase(name.substr(0, 5)) != u"pinfo") continue;
    std::int64_t n = 0;
    bool digits = true;
    for (std::size_t c = 5; c < name.size() && digits; ++c) {
      digits = name[c] >= u'0' && name[c] <= u'9';
      n = n * 10 + (name[c] - u'0');
    }
    // With "pcount" 3, "pinfo2" is kept and "pinfo3" is dropped. The count is 32-bit, so an n
    // below it fits the cast.
    if (digits && n < count) indices.push_back(static_cast<std::int32_t>(n));
  }
  std::sort(indices.begin(), indices.end());
  // "pinfo1" and "pinfo01" both give 1 and must not list the same parameter twice.
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  const TPListParser& parser = PInfoParser();
  TByteStringList values;
  for (const std::int32_t i : indices) {
    TIniItem* entry = Item->FindIndexedItem(u"pinfo", i);
    if (!entry || parser.Parse(values, entry->Value, ':', ';') < 0) continue;
    const std::u16string type = ByteStrToUnicode(values.Items[PInfoType]);
    std::int32_t kind = -1;
    for (std::size_t k = 0; k < std::size(ParamTypeNames); ++k)
      if (type == ParamTypeNames[k]) kind = static_cast<std::int32_t>(k);
    if (kind < 0) continue;
    TFilterParamInfo info;
    info.Caption = ByteStrToUnicode(values.Items[PInfoName]);
    info.Name = values.Items[PInfoId];
    info.Kind = static_cast<std::uint8_t>(kind);
    if (kind == FilterParamInt || kind == FilterParamFloat) {
      TCommaList range;
      // The fields are minimum, maximum and default, with 0, 100 and 0 standing in for absent
      // ones: "1,10" gives 1, 10 and 0.
      range.SetText(values.Items[PInfoRange], ',');
      info.Min = range.GetFloat(0, 0);
      info.Max = range.GetFloat(1, 100);
      info.Default = range.GetFloat(2, 0);
    }
    ParamList.push_back(std::move(info));
  }
}

std::int32_t TKyvObjectMod::ParamCount() {
  LoadParams();
  return static_cast<std::int32_t>(ParamList.size());
}

void TKyvObjectMod::GetParams(TFilterParamInfoArray& params) {
  LoadParams();
  params = ParamList;
}

// Puts the last part of the target in front of the translated name: "Pos.X" gives "X: " and the
// name, a single letter being left untranslated. "Pos.t" and "Pos." have no such part and get the
// preset's caption behind the name instead, if there is a preset.
void TKyvObjectMod::GetDisplayName(std::u16string& text) {
  const std::u16string dst = ByteStrToUnicode(
      Dst.IsEmpty() ? TIniItem::GetValueBytes(TIniList::FindItem(Item, u"dst")) : Dst);
  const std::size_t dot = dst.rfind(u'.');
  std::u16string part = dot == std::u16string::npos ? dst : dst.substr(dot + 1);
  const std::u16string name = TranslateObjects(u"filter_" + Name, Name);
  if (!part.empty() && part != u"t" && part != u"T") {
    if (part.size() > 1) part = TranslateObjects(u"filter_" + part, part);
    text = part + u": " + name;
    return;
  }
  text = name;
  const std::u16string preset = TIniItem::ReadString(TIniList::FindItem(Item, u"Preset"));
  if (preset.empty()) return;
  // A preset "Waves#Soft" is looked up as key "Soft" in section "Waves", with the key itself as
  // the fallback caption.
  const std::size_t hash = preset.find(u'#');
  const std::u16string section = hash == std::u16string::npos ? u"" : preset.substr(0, hash);
  const std::u16string key = hash == std::u16string::npos ? preset : preset.substr(hash + 1);
  std::u16string caption = key;
  Localize(caption, section, key, key);
  text += u": " + caption;
}

// After a change of value the block no longer stands for its preset, so the "Preset" entry goes
// and GetDisplayName stops showing it. The result is 0 when the base class reports 0, and 2 for
// any other code.
std::int32_t TKyvObjectMod::SetParamValue(std::int32_t index, const std::u16string& text) {
  if (TObjectFilter::SetParamValue(index, text) == 0) return 0;
  if (TIniItem* preset = TIniList::FindItem(Item, u"Preset"); preset && preset->Detach())
    TRef<TIniItem>::Adopt(preset);  // the parent's reference, dropped here
  return 2;
}

// ---- mod lists ----

void ModListSet(TModList& list, std::int32_t index, TRef<TKyvObjectMod> mod) {
  KYV_ASSERT(index >= 0 && index <= 254, "modifier slot index out of range");
  const std::size_t i = static_cast<std::size_t>(index);
  if (i >= list.Items.size()) {
    // Starts from 4 because doubling zero would never end: index 9 in an empty list gives 4, 8,
    // 16.
    std::size_t size = list.Items.empty() ? 4 : list.Items.size();
    while (size <= i) size *= 2;
    list.Items.resize(size);
  }
  if (mod) {
    TRef<TObjectFilter> head = LinkFilter(std::move(mod), TRef<TObjectFilter>(list.Items[i]));
    list.Items[i] = TRef<TKyvObjectMod>(static_cast<TKyvObjectMod*>(head.Get()));
  }
  // The range grows even for a nil mod. A first entry at index 3 turns Min 255, Count 0 into 3 and
  // 4; index 254 gives Count 255, the most the byte holds.
  list.Min = std::min<std::uint8_t>(list.Min, static_cast<std::uint8_t>(index));
  list.Count = std::max<std::uint8_t>(list.Count, static_cast<std::uint8_t>(index + 1));
}

TKyvObjectMod* ModListGet(const TModList& list, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.Items.size()) return nullptr;
  return list.Items[static_cast<std::size_t>(index)].Get();
}

// Tells about the range alone: with slots 3 and 7 filled, 5 is contained though its chain is nil.
bool ModListContains(const TModRange& range, std::int32_t index) {
  return range.Min <= index && index < range.Count;
}

void ModListClear(TModList& list) {
  list.Items.clear();
  list.Min = 255;
  list.Count = 0;
}

void ModRangeUnion(TModRange& range, const TModRange& other) {
  // Empty ranges are settled before minimum and maximum are taken, as one such as Min 3, Count 2
  // would distort them. Min 2, Count 5 joined with Min 7, Count 9 gives Min 2, Count 9, gap
  // included.
  if (other.Count <= other.Min) return;
  if (range.Count <= range.Min) {
    range = other;
    return;
  }
  range.Min = std::min(range.Min, other.Min);
  range.Count = std::max(range.Count, other.Count);
}

}  // namespace kyv
