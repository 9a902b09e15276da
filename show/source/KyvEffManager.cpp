/*
 * Reads and edits the slide transitions kept in a project's ini tree. A TEffectProp wraps one ini
 * object, either a definition or a reference of type AnEffect that names a definition in its ref
 * key; queries start at depth 0 and the At methods follow references one level deeper per call,
 * through the manager's FindEffectByName. TKYVEffectManager looks for definitions among the child
 * objects of TheEffect in Main, then among the built-in ones, and caches wrappers per library
 * position and per slide. Code that removes or reorders library objects must keep those caches in
 * step, as DeleteEffect does.
 */
#include "show/source/KyvEffManager.h"

#include <algorithm>
#include <array>

#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/documents/qxIni.h"
#include "core/documents/qxLocal.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxStringUtils.h"
#include "show/model/qxKyvUtils.h"
#include "show/source/qxTemplateIniUtils.h"

namespace kyv {

namespace {

// The position in this array is the number BuiltInIndex returns. BuiltInGroups, FBuiltIns and the
// switches in KindAt and GetTime rely on the same order, so they have to change together.
constexpr std::u16string_view BuiltInNames[3] = {u"default", u"defowntime", u"quick"};
constexpr std::u16string_view BuiltInGroups[3] = {u"GroupFromProjectOptions",
                                                  u"GroupFromProjectOptions", u"GroupBasic"};

bool SameName(std::u16string_view a, std::u16string_view b) {
  return SameTextFolded(std::u16string(a), std::u16string(b));
}

std::int32_t BuiltInIndex(std::u16string_view name) {
  for (std::int32_t i = 0; i < 3; ++i)
    if (SameName(name, BuiltInNames[i])) return i;
  return -1;
}

std::u16string ValueOf(const TIniItem* item) {
  return TIniItem::ReadString(item);
}

// An object's type is the byte string in its Value; a null object has an empty type.
std::u16string TypeOf(const TIniItem* object) {
  return object ? ByteStrToUnicode(object->Value) : std::u16string();
}

std::u16string Indexed(std::u16string_view prefix, std::int64_t n) {
  std::u16string name(prefix);
  for (char c : std::to_string(n)) name += static_cast<char16_t>(c);
  return name;
}

// A check key's value: nothing or only '0' is off, only '1' is on, anything else partly on.
std::int32_t CheckValueState(const std::u16string& value) {
  if (value.empty()) return 0;
  const bool allOff = std::all_of(value.begin(), value.end(), [](char16_t c) { return c == u'0'; });
  if (allOff) return 0;
  const bool allOn = std::all_of(value.begin(), value.end(), [](char16_t c) { return c == u'1'; });
  // "0110" gives 1 and "111" gives 2; a lone "2" also gives 1, being neither all '0' nor all '1'.
  return allOn ? 2 : 1;
}

// Copies a key of the effect into the object under the effect's own spelling of its name, or
// writes the default when the effect lacks it (no default: nothing is written).
void CopyKey(const TIniList* from, TIniList* to, std::u16string_view name,
             const char16_t* byDefault) {
  const TIniItem* item = TIniList::FindItem(from, name);
  // A key that is present but empty is copied as it is; the default is for a missing key.
  if (item) {
    to->WriteString(TIniItem::GetName(item), ValueOf(item));
  } else if (byDefault) {
    to->WriteString(name, byDefault);
  }
}

// The two picture objects that a new custom transition starts with: the outgoing slide's
// buffer above the incoming one, the incoming one moving in from below.
void WriteDefaultEffectContent(TIniSection* section) {
  section->WriteString(u"CoverMode", u"1");
  TIniObject* root = FindRootContainer(section);
  std::u16string bufferName;
  Localize(bufferName, u"Objects", u"M_Obj_EffectBufferName", u"");
  for (std::int32_t buffer : {2, 1}) {
    const std::u16string number = IntToText(buffer);
    TIniObject* image = TIniObject::Create(root, bufferName + number, u"Image");
    image->WriteString(u"ReplaceWithEffectBuffer", number);
    image->WriteString(u"Antialiased", u"0");
    image->WriteString(u"FitMode", u"PlaceInto");
    TGUID guid;
    // Each image gets a fresh GUID, so two sections filled by this function differ in these keys.
    NewGUID(guid);
    image->WriteString(u"GUID", GUIDToText(guid));
    TIniObject::Create(image, u"KeyPoint1", u"KeyPoint");
    TIniObject* last = TIniObject::Create(image, u"KeyPoint2", u"KeyPoint");
    last->WriteString(u"Origin", u"SlideEnd");
    if (buffer == 1) last->WriteString(u"Position", u"0,200");
  }
  section->WriteString(u"ScaleMode", u"1");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TEffectProp

TEffectProp::TEffectProp(TIniObject* object, TKYVEffectManager* manager)
    : FManager(manager), FObject(object) {}

void TEffectProp::Dispose() {
  FObject.Reset();
  TRefObject::Dispose();
}

// FKind holds 0 for not yet known, 1 for a reference and -1 for a definition. Relaxed order is
// enough because the number stands alone: threads that race here work out the same answer from the
// object's type. Whoever changes the type must put FKind back to 0, as SetNameAndType does.
bool TEffectProp::IsReference() {
  std::int32_t kind = FKind.load(std::memory_order_relaxed);
  if (kind == 0) {
    kind = SameName(TypeOf(FObject.Get()), u"AnEffect") ? 1 : -1;
    FKind.store(kind, std::memory_order_relaxed);
  }
  return kind == 1;
}

std::u16string TEffectProp::RefText() const {
  return TIniList::ReadString(FObject.Get(), u"ref", u"");
}

// Null for a definition, for a wrapper without a manager, at the depth limit and for a name that
// is neither in the library nor built in. The limit ends chains of references that lead back to
// themselves, so a caller that recurses must pass depth + 1.
TEffectProp* TEffectProp::Named(std::int32_t depth) {
  if (!IsReference() || depth >= MaxEffectRefDepth || !FManager) return nullptr;
  return FManager->FindEffectByName(RefText());
}

// Gives the names of the keys that hold the on/off state. A reference takes the list from the
// effect it names, or "checked" when that cannot be found; GetCheckedState then reads the values
// through the reference itself.
TCommaList TEffectProp::ReadCheckKeys() {
  TCommaList keys;
  if (IsReference()) {
    TEffectProp* named = Named(0);
    if (named) {
      keys.SetUnicodeText(TIniList::ReadString(named->Object(), u"key", u""), ',');
    } else {
      keys.SetUnicodeText(u"checked", ',');
    }
  } else {
    keys.SetUnicodeText(TIniList::ReadString(FObject.Get(), u"key", u""), ',');
  }
  return keys;
}

// The case-folded name under which the effect is looked up: a reference answers with the name it
// refers to, a definition with its own.
std::u16string TEffectProp::GetRefName(TEffectProp* effect) {
  if (!effect) return {};
  std::u16string name =
      effect->IsReference() ? effect->RefText() : TIniItem::GetName(effect->Object());
  return FoldCase(name);
}

std::u16string TEffectProp::TypeNameAt(std::int32_t depth) {
  if (!IsReference()) return TypeOf(FObject.Get());
  TEffectProp* named = Named(depth);
  // A reference that cannot be followed answers with its ref text in place of a type.
  return named ? named->TypeNameAt(depth + 1) : RefText();
}

std::u16string TEffectProp::GetTypeName(TEffectProp* effect) {
  return effect ? effect->TypeNameAt(0) : std::u16string();
}

bool TEffectProp::IsCustomAt(std::int32_t depth) {
  return SameName(TypeNameAt(depth), u"custom");
}

TIniItem* TEffectProp::FindParamItem(TEffectProp* effect, std::u16string_view name, bool create) {
  if (!effect || !effect->Object() || name.empty()) return nullptr;
  TIniList* owner = effect->Object();
  // A definition has no duration of its own: its "time" lives in the group object and is shared by
  // the library. A reference keeps "time" in its own object.
  if (!effect->IsReference() && SameName(name, u"time") && effect->FManager)
    owner = effect->FManager->GetGroup();
  return create ? owner->ForceItem(name) : owner->FindItem(name);
}

std::u16string TEffectProp::ReadParamAt(std::u16string_view name, std::int32_t depth) {
  TIniItem* own = FindParamItem(this, name, false);
  if (!IsReference()) return ValueOf(own);
  // The caption is taken from the named effect even when the reference has one; the reference's
  // own is the fallback for a name that cannot be resolved.
  if (SameName(name, u"caption")) {
    TEffectProp* named = Named(depth);
    return named ? named->ReadParamAt(name, depth + 1) : ValueOf(own);
  }
  // For the other names a key in the reference overrides the library.
  if (own) return ValueOf(own);
  if (!FManager) return {};
  // Asks for the position in the stored library instead of calling Named, so a built-in effect
  // that is not stored there falls through to the group's value. A slide with ref "default" and no
  // time of its own thus reads the group's "time".
  const std::int32_t index = FManager->IndexOfName(RefText());
  if (index >= 0) {
    if (depth >= MaxEffectRefDepth) return {};
    TEffectProp* library = FManager->GetLibraryEntry(index);
    return library ? library->ReadParamAt(name, depth + 1) : std::u16string();
  }
  return TIniList::ReadString(FManager->GetGroup(), name, u"");
}

std::u16string TEffectProp::ReadParam(TEffectProp* effect, std::u16string_view name) {
  return effect ? effect->ReadParamAt(name, 0) : std::u16string();
}

// A definition answers with its "stdidx", or -1 without one, and a reference with that of the
// library effect it names. Otherwise the name decides: "default" gives 0, "defowntime" 1, "quick"
// 3 and any other name 2, so the results are not the BuiltInNames positions.
std::int32_t TEffectProp::KindAt(std::int32_t depth) {
  if (!IsReference()) return TIniItem::ReadInteger(FObject->FindItem(u"stdidx"), -1);
  const std::u16string ref = RefText();
  const std::int32_t index = FManager ? FManager->IndexOfName(ref) : -1;
  if (index >= 0 && depth < MaxEffectRefDepth) {
    TEffectProp* library = FManager->GetLibraryEntry(index);
    if (library) return library->KindAt(depth + 1);
  }
  switch (BuiltInIndex(ref)) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 3;
    default:
      return 2;
  }
}

std::int32_t TEffectProp::GetKind(TEffectProp* effect) {
  return effect && effect->Object() ? effect->KindAt(0) : 3;
}

// 0 is off, 1 partly on, 2 on. One key that is off turns the whole effect off, whatever the others
// say: values "11" and "10" give 1, while "11" and "00" give 0.
std::int32_t TEffectProp::GetCheckedState(TEffectProp* effect) {
  if (!effect || !effect->Object()) return 0;
  // Read into a list of this call's own: wrappers are shared by the threads that ask.
  const TCommaList keys = effect->ReadCheckKeys();
  // Without a key list the single "checked" value decides, and there is no partial state.
  if (keys.Count() == 0) return ValueOf(FindParamItem(effect, u"checked", false)) == u"1" ? 2 : 0;
  bool partly = false;
  for (std::int32_t n = 0; n < keys.Count(); ++n) {
    const std::int32_t state =
        CheckValueState(ValueOf(FindParamItem(effect, keys.GetString(n), false)));
    if (state == 0) return 0;
    partly = partly || state == 1;
  }
  return partly ? 1 : 2;
}

// Names the options whose choices tell the variants of a custom effect apart; empty for other
// types.
TCommaList TEffectProp::SectionFieldsAt(std::int32_t depth) {
  TCommaList fields;
  if (IsReference()) {
    TEffectProp* named = Named(depth);
    return named ? named->SectionFieldsAt(depth + 1) : fields;
  }
  if (!IsCustomAt(depth)) return fields;
  const std::u16string value = TIniList::ReadString(FObject.Get(), u"sectionfield", u"");
  // The value "checked" counts as having no such options, which leaves the effect with one
  // variant.
  if (!SameName(value, u"checked")) fields.SetUnicodeText(value, ',');
  return fields;
}

TCommaList TEffectProp::GetSectionFields(TEffectProp* effect) {
  return effect && effect->Object() ? effect->SectionFieldsAt(0) : TCommaList();
}

// A reference's own option wins over that of the effect it names, so one slide can choose
// differently from the library.
TIniItem* TEffectProp::FindOptionItem(std::u16string_view name, std::int32_t depth) {
  if (name.empty()) return nullptr;
  if (!IsReference()) return FindParamItem(this, name, false);
  if (TIniItem* own = FObject->FindItem(name)) return own;
  TEffectProp* named = Named(depth);
  return named ? named->FindOptionItem(name, depth + 1) : nullptr;
}

// An option's value has one character per choice, and the count is the product of the lengths:
// "101" and "11" give 3 * 2 = 6. Without options there is one variant, a missing option is passed
// over, an empty value makes the count 0, and an effect that is not custom has none.
std::int32_t TEffectProp::VariantCountAt(std::int32_t depth) {
  if (!IsCustomAt(depth)) return 0;
  const TCommaList fields = SectionFieldsAt(depth);
  std::int64_t count = 1;
  for (std::int32_t n = 0; n < fields.Count(); ++n) {
    const TIniItem* option = FindOptionItem(fields.GetString(n), depth);
    if (!option) continue;
    // Capped after each factor, so the running product cannot pass MaxEffectVariants however many
    // options follow.
    count = std::min<std::int64_t>(count * static_cast<std::int64_t>(ValueOf(option).size()),
                                   MaxEffectVariants);
  }
  return static_cast<std::int32_t>(count);
}

std::int32_t TEffectProp::VariantCount(TEffectProp* effect) {
  return effect && effect->Object() ? effect->VariantCountAt(0) : 0;
}

TIniItem* TEffectProp::FindVariantItemAt(std::int32_t index, std::int32_t depth) {
  if (IsReference()) {
    TEffectProp* named = Named(depth);
    return named ? named->FindVariantItemAt(index, depth + 1) : nullptr;
  }
  if (index < 0) return nullptr;
  const TCommaList fields = SectionFieldsAt(depth);
  if (fields.Count() == 0 || fields.GetString(0).empty()) {
    // An effect without options has variant 0 alone. Its item is created on first use with the
    // effect's folded name as value, so this lookup can write to the project; VariantNameAt exists
    // for callers that must not.
    if (index != 0) return nullptr;
    TIniItem* item = FObject->FindItem(u"slide_1");
    if (!item) {
      item = FObject->ForceItem(u"slide_1");
      TIniItem::WriteString(item, GetRefName(this));
    }
    return item;
  }
  std::vector<std::u16string> codes(static_cast<std::size_t>(fields.Count()));
  std::int32_t rest = index;
  // Splits index into one choice per option, the last option changing fastest. With 3 and 2
  // choices, index 3 gives 3 % 2 = 1 for the last, code "01", then 1 % 3 = 1 for the first, code
  // "010", and the key is "slide_010_01". IsVariantChecked divides in the same order and has to
  // stay in step.
  for (std::int32_t n = fields.Count() - 1; n >= 0; --n) {
    const std::u16string name = fields.GetString(n);
    if (name.empty()) return nullptr;
    const TIniItem* option = FindOptionItem(name, depth);
    // Just the length of the value counts here; which characters are '1' matters to
    // IsVariantChecked.
    const std::int32_t choices = option ? static_cast<std::int32_t>(ValueOf(option).size()) : 0;
    if (choices == 0) return nullptr;
    std::u16string& code = codes[static_cast<std::size_t>(n)];
    code.assign(static_cast<std::size_t>(choices), u'0');
    code[static_cast<std::size_t>(rest % choices)] = u'1';
    rest /= choices;
  }
  std::u16string key = u"slide_";
  for (std::size_t n = 0; n < codes.size(); ++n) {
    if (n > 0) key += u'_';
    key += codes[n];
  }
  return FObject->FindItem(key);
}

TIniItem* TEffectProp::FindVariantItem(TEffectProp* effect, std::int32_t index) {
  return effect && effect->Object() ? effect->FindVariantItemAt(index, 0) : nullptr;
}

bool TEffectProp::IsVariantChecked(TEffectProp* effect, std::int32_t index) {
  if (!effect || !effect->Object() || !effect->IsCustomAt(0)) return false;
  if (index < 0 || index >= effect->VariantCountAt(0)) return false;
  const TCommaList fields = effect->SectionFieldsAt(0);
  if (fields.Count() < 2 && fields.GetString(0).empty())
    return effect->IsReference() || GetCheckedState(effect) != 0;
  bool checked = true;
  std::int32_t rest = index;
  for (std::int32_t n = fields.Count() - 1; n >= 0; --n) {
    const std::u16string name = fields.GetString(n);
    if (name.empty()) continue;
    const TIniItem* option = effect->FindOptionItem(name, 0);
    if (!option) {
      checked = rest == 0;
      continue;
    }
    const std::u16string value = ValueOf(option);
    if (value.empty()) return false;
    // The digit that index selects must be '1' in each option. With "101" and "11", index 4 picks
    // digit 0 of "11" and digit 2 of "101", both '1', so it is checked; index 3 picks digit 1 of
    // "101", a '0', and is not.
    const std::size_t digit = static_cast<std::size_t>(rest) % value.size();
    rest /= static_cast<std::int32_t>(value.size());
    checked = checked && value[digit] == u'1';
  }
  return checked;
}

TIniSection* TEffectProp::VariantSectionAt(std::int32_t index, bool create, std::int32_t depth) {
  if (IsReference()) {
    TEffectProp* named = Named(depth);
    return named ? named->VariantSectionAt(index, create, depth + 1) : nullptr;
  }
  // May add the item "slide_1" even when create is false, see FindVariantItemAt.
  const TIniItem* item = FindVariantItemAt(index, depth);
  TIniFile* project = FManager ? FManager->IniFile() : nullptr;
  if (!item || !project) return nullptr;
  const std::u16string name = u"effect_" + ValueOf(item);
  TIniSection* section = project->FindSection(name);
  // The default content goes into a section made just now; one that exists is returned as it
  // stands.
  if (!section && create) {
    section = project->ForceSection(name);
    WriteDefaultEffectContent(section);
  }
  return section;
}

TIniSection* TEffectProp::GetVariantSection(std::int32_t index, bool create) {
  return FObject ? VariantSectionAt(index, create, 0) : nullptr;
}

// Addresses the section by name instead of by variant number. Unlike VariantSectionAt it puts no
// default content into a section it creates.
TIniSection* TEffectProp::EffectSectionAt(std::u16string_view name, bool create,
                                          std::int32_t depth) {
  if (IsReference()) {
    TEffectProp* named = Named(depth);
    return named ? named->EffectSectionAt(name, create, depth + 1) : nullptr;
  }
  TIniFile* project = FManager ? FManager->IniFile() : nullptr;
  if (!project) return nullptr;
  const std::u16string full = u"effect_" + std::u16string(name);
  return create ? project->ForceSection(full) : project->FindSection(full);
}

TIniSection* TEffectProp::FindEffectSection(std::u16string_view name, bool create) {
  return FObject ? EffectSectionAt(name, create, 0) : nullptr;
}

// A definition lasts as long as the group says. For references the name decides before the library
// is looked at: "default" follows the group while some effect is enabled, "quick" takes no time,
// and names that are not built in use their own "time" or 0.
std::int32_t TEffectProp::GetTime() {
  if (!FObject || !FManager) return 0;
  if (!IsReference()) return FManager->GetGroupTime();
  switch (BuiltInIndex(RefText())) {
    case 0:
      return FManager->IsAnyEffectEnabled() ? FManager->GetGroupTime() : 0;
    case 2:
      return 0;
    case 1: {
      if (!FManager->IsAnyEffectEnabled()) return 0;
      // Once stored, the slide's own time wins: if the group goes from 2000 to 3000 after the
      // first call, this slide stays at 2000.
      if (const TIniItem* own = FObject->FindItem(u"time")) return TIniItem::ReadInteger(own, 0);
      // The slide keeps the length it was shown with, should the group's change later.
      FObject->WriteString(u"time", FManager->GetTimeText());
      return FManager->GetGroupTime();
    }
    default:
      return TIniItem::ReadInteger(FObject->FindItem(u"time"), 0);
  }
}

void TEffectProp::WriteBackgroundAt(TIniList* object, std::int32_t depth) {
  if (!object) return;
  if (IsReference()) {
    // A reference that cannot be followed goes on below with the background keys of its own
    // object.
    if (TEffectProp* named = Named(depth)) return named->WriteBackgroundAt(object, depth + 1);
  }
  const TIniObject* from = FObject.Get();
  // Has to come before the switch, as style 4 replaces this "0" with the effect's value or "3".
  object->WriteString(u"CustomEffBg", u"0");
  switch (TIniItem::ReadInteger(TIniList::FindItem(from, u"bstyle"), 0)) {
    case 1:
      object->WriteString(u"bstyle", u"1");
      CopyKey(from, object, u"bcolor", u"0");
      break;
    case 2:
      object->WriteString(u"bstyle", u"2");
      CopyKey(from, object, u"bfn", nullptr);
      CopyKey(from, object, u"bsize", u"100");
      break;
    case 3:
      object->WriteString(u"bstyle", u"3");
      CopyKey(from, object, u"bcolor1", u"16711680");
      CopyKey(from, object, u"bcolor2", u"0");
      CopyKey(from, object, u"bcolorStyle", u"1");
      break;
    case 4:
      object->WriteString(u"bstyle", u"4");
      CopyKey(from, object, u"CustomEffBg", u"3");
      break;
    // Other styles write no bstyle, so the target keeps the one it had.
    default:
      break;
  }
  CopyKey(from, object, u"TransparentBg", u"0");
  object->WriteString(u"CoverMode", u"1");
  if (FManager) {
    object->WriteString(u"opt_scr_width", IntToText(FManager->Width()));
    object->WriteString(u"opt_scr_height", IntToText(FManager->Height()));
  }
}

void TEffectProp::WriteBackground(TIniList* object) {
  if (FObject) WriteBackgroundAt(object, 0);
}

bool TEffectProp::VariantNameAt(std::int32_t index, std::int32_t depth, std::u16string& name) {
  if (IsReference()) {
    TEffectProp* named = Named(depth);
    return named && named->VariantNameAt(index, depth + 1, name);
  }
  // Catches the one case in which FindVariantItemAt would create an item, so that the call further
  // down does not write.
  if (index == 0 && !FObject->FindItem(u"slide_1")) {
    const TCommaList fields = SectionFieldsAt(depth);
    if (fields.Count() == 0 || fields.GetString(0).empty()) {
      // The name FindVariantItem would write.
      name = GetRefName(this);
      return true;
    }
  }
  const TIniItem* item = FindVariantItemAt(index, depth);
  if (!item) return false;
  name = ValueOf(item);
  return true;
}

TRef<TIniSection> TEffectProp::CreateVariantParams(TEffectProp* effect, std::int32_t index) {
  if (!effect || !effect->Object()) return nullptr;
  // The project is only read: the slide loader asks while others read it. A variant whose
  // section is missing gets the default content that GetVariantSection would make.
  std::u16string name;
  TIniFile* project = effect->FManager ? effect->FManager->IniFile() : nullptr;
  if (!project || !effect->VariantNameAt(index, 0, name)) return nullptr;
  auto params = MakeRef<TIniSection>();
  if (TIniSection* section = project->FindSection(u"effect_" + name)) {
    params->LoadFrom(section);
    params->SetName(section->Name());
  } else {
    params->SetName(ByteStrFromUnicode(u"effect_" + name));
    WriteDefaultEffectContent(params.Get());
  }
  // The values of the user properties go into the root container, which is made when the section
  // lacks one.
  TIniObject* container = params->FindObjectOfType(u"Container", u"Root");
  if (!container) container = TIniObject::Create(params.Get(), u"Container", u"Root");

  const TCommaList fields = effect->SectionFieldsAt(0);
  // The number of properties is a text value; when it is no number it counts as 0, and
  // MaxEffectUserProps bounds the loop.
  const std::int32_t propCount =
      std::min(StrToIntOr(ReadParam(effect, u"userprops"), 0), MaxEffectUserProps);
  for (std::int32_t n = 1; n <= propCount; ++n) {
    const std::u16string key = Indexed(u"prop", n);
    const std::u16string definition = ReadParam(effect, key);
    if (definition.empty()) continue;
    TCommaList items;
    // A definition is a list parted by semicolons, and its id names the key that holds the
    // property's value.
    items.SetUnicodeText(definition, ';');
    std::u16string id;
    LookupKeyValue(id, items, u"id");
    bool chooser = false;
    for (std::int32_t f = 0; f < fields.Count() && !chooser; ++f)
      chooser = SameName(fields.GetString(f), id);
    // Options that pick the variant are left out: their choice already shows in the section that
    // was loaded.
    if (chooser) continue;
    container->WriteString(key, definition);
    // A definition without an id has no value to carry.
    if (!id.empty()) container->WriteString(id, ReadParam(effect, id));
  }
  // Runs after the section is loaded, so the effect's background keys replace those of the
  // section.
  effect->WriteBackground(params.Get());
  return params;
}

// Replaces the content of the wrapped object and keeps the wrapper. The check keys are read anew
// when both sides are references or both are definitions; in a mixed pair FCheckKeys stays as it
// was.
void TEffectProp::Assign(TEffectProp* source, bool copySections) {
  if (!source || source == this || !FObject || !source->Object()) return;
  FObject->LoadFrom(source->Object());
  const bool reference = IsReference();
  const bool sourceReference = source->IsReference();
  if (reference && sourceReference) {
    TEffectProp* named = Named(0);
    KYV_ASSERT(named, "The referenced effect is missing");
    FCheckKeys.SetUnicodeText(TIniList::ReadString(named->Object(), u"key", u""), ',');
  } else if (!reference && !sourceReference) {
    if (copySections) {
      const std::int32_t count = VariantCount(source);
      for (std::int32_t i = 0; i < count; ++i) {
        if (!FindVariantItem(this, i)) break;
        if (TIniSection* from = source->GetVariantSection(i, false))
          if (TIniSection* to = GetVariantSection(i, true)) to->LoadFrom(from);
      }
    }
    FCheckKeys.SetUnicodeText(TIniList::ReadString(FObject.Get(), u"key", u""), ',');
  }
}

void TEffectProp::SetNameAndType(std::u16string_view name, std::u16string_view type) {
  if (!FObject) return;
  // The named effect is looked up before this object's type is overwritten, because the type
  // decides whether there is a reference to follow. Both wrappers then forget their cached kind.
  if (TEffectProp* named = Named(0)) {
    named->Object()->SetNameStr(name);
    named->Object()->Value = ByteStrFromUnicode(type);
    named->FKind = 0;
  }
  FObject->SetNameStr(name);
  FObject->Value = ByteStrFromUnicode(type);
  FKind = 0;
}

// ---------------------------------------------------------------------------------------------
// TKYVEffectManager

TKYVEffectManager::TKYVEffectManager(TIniFile* project, std::int32_t width, std::int32_t height)
    : FProject(project) {
  KYV_ASSERT(project, "There is no IniFile for EffectRuller");
  // A size below 1 means not given: the project's own screen size is used, or 1920 by 1080 when it
  // has none.
  FWidth = width < 1 ? project->ReadInteger(u"Main", u"opt_scr_width", 1920) : width;
  FHeight = height < 1 ? project->ReadInteger(u"Main", u"opt_scr_height", 1080) : height;
}

void TKYVEffectManager::Dispose() {
  for (TRef<TEffectProp>& builtIn : FBuiltIns) builtIn.Reset();
  ClearCaches();
  TRefObject::Dispose();
}

std::int32_t TKYVEffectManager::SlideCount() {
  return FProject->ReadInteger(u"Times", u"opt_slidescount", 0);
}
std::int32_t TKYVEffectManager::Width() {
  return FWidth;
}
std::int32_t TKYVEffectManager::Height() {
  return FHeight;
}
TIniFile* TKYVEffectManager::IniFile() {
  return FProject;
}

TRef<TEffectProp> TKYVEffectManager::CreateEffectProp(TIniObject* object) {
  return MakeRef<TEffectProp>(object, this);
}

TRef<TEffectProp> TKYVEffectManager::CreateSlideEffect(std::int32_t index) {
  if (index < 0) return nullptr;
  // Slides are counted from 0 here and from 1 in the project: index 0 is section "Slide1".
  // Widening to 64 bits keeps the + 1 from overflowing.
  TIniSection* slide = FProject->FindSection(Indexed(u"Slide", std::int64_t{index} + 1));
  if (!slide) return nullptr;
  TIniObject* object = slide->FindObject(u"TheEffect");
  if (!object) {
    // A slide without a transition is given a reference to "default" in the project itself, so
    // asking for its effect can change the project.
    object = TIniObject::Create(slide, u"TheEffect", u"AnEffect");
    object->WriteString(u"ref", u"default");
  }
  return CreateEffectProp(object);
}

// The lists hold the references behind the raw pointers that GetLibraryEntry and
// GetSlideEffectEntry give out, so a caller that keeps one across this call needs a reference of
// its own. FBuiltIns stays, as its objects are not part of the project.
void TKYVEffectManager::ClearCaches() {
  std::lock_guard<std::recursive_mutex> guard(FCacheLock);
  FEffects.clear();
  FSlideEffects.clear();
  FAnyEnabled = -1;
}

// The group is the object whose keys hold the shared time and whose child objects are the library.
// It is created with 2000 when missing, so even reading through it can add to the project.
TIniObject* TKYVEffectManager::GetGroup() {
  TIniSection* main = FProject->ForceSection(u"Main");
  TIniObject* group = main->FindObject(u"TheEffect");
  if (!group) {
    group = TIniObject::Create(main, u"TheEffect", u"AnEffect");
    group->WriteString(u"time", u"2000");
  }
  return group;
}

// Stored effects plus the built-in ones whose names are not stored: 4 objects, one of them called
// "quick", make 4 + 2 = 6.
std::int32_t TKYVEffectManager::LibraryCount() {
  std::int32_t count = TObjectList::Count(GetGroup()->Objects());
  for (std::u16string_view name : BuiltInNames)
    if (IndexOfName(name) < 0) ++count;
  return count;
}

TEffectProp* TKYVEffectManager::GetLibraryEntry(std::int32_t index) {
  if (index < 0) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(FCacheLock);
  TIniObject* group = GetGroup();
  const std::int32_t count = TObjectList::Count(group->Objects());
  if (index < count) {
    // The wrapper list follows the stored objects by position and is filled on demand.
    if (FEffects.size() < static_cast<std::size_t>(count))
      FEffects.resize(static_cast<std::size_t>(count));
    TRef<TEffectProp>& entry = FEffects[static_cast<std::size_t>(index)];
    if (!entry) entry = CreateEffectProp(group->Objects()->GetObject(index));
    return entry.Get();
  }
  // Positions past the stored objects go to the missing built-in effects in array order. With 4
  // stored, "quick" among them, index 5 leaves 1: "default" uses up the 0 and "defowntime" is
  // returned.
  std::int32_t missing = index - count;
  for (std::u16string_view name : BuiltInNames) {
    if (IndexOfName(name) >= 0) continue;
    if (missing-- == 0) return BuiltIn(name);
  }
  return nullptr;
}

// The position among the stored objects, or -1. A built-in effect that is not stored also gives
// -1, and LibraryCount, ReadParamAt and KindAt depend on that.
std::int32_t TKYVEffectManager::IndexOfName(std::u16string_view name) {
  if (name.empty()) return -1;
  const TIniObject* object = GetGroup()->FindObject(name);
  return object ? object->ObjectIndex() : -1;
}

TEffectProp* TKYVEffectManager::BuiltIn(std::u16string_view name) {
  const std::int32_t i = BuiltInIndex(name);
  if (i < 0) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(FCacheLock);
  if (!FBuiltIns[i]) {
    auto object =
        TRef<TIniObject>::Adopt(TIniObject::Create(nullptr, BuiltInNames[i], BuiltInNames[i]));
    object->WriteString(u"caption", BuiltInNames[i]);
    object->WriteString(u"group", BuiltInGroups[i]);
    object->WriteString(u"islocal", u"1");
    FBuiltIns[i] = CreateEffectProp(object.Get());
  }
  return FBuiltIns[i].Get();
}

// A stored effect comes before a built-in one of the same name, so a project can replace "quick"
// with its own.
TEffectProp* TKYVEffectManager::FindEffectByName(std::u16string_view name) {
  const std::int32_t index = IndexOfName(name);
  if (index >= 0) return GetLibraryEntry(index);
  return BuiltIn(name);
}

TEffectProp* TKYVEffectManager::GetSlideEffectEntry(std::int32_t index) {
  if (index < 0 || index >= SlideCount()) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(FCacheLock);
  auto found = FSlideEffects.find(index);
  if (found != FSlideEffects.end()) return found->second.Get();
  TRef<TEffectProp> entry = CreateSlideEffect(index);
  // A failure is not remembered; the next call looks for the slide section again.
  if (!entry) return nullptr;
  return (FSlideEffects[index] = entry).Get();
}

std::int32_t TKYVEffectManager::GetEffectTime(std::int32_t index) {
  // A negative index asks for the time of the group instead of a slide's.
  if (index < 0) return GetGroupTime();
  TEffectProp* entry = GetSlideEffectEntry(index);
  return entry ? entry->GetTime() : 0;
}

std::int32_t TKYVEffectManager::GetGroupTime() {
  return TIniItem::ReadInteger(GetGroup()->FindItem(u"time"), 0);
}

std::u16string TKYVEffectManager::GetTimeText() {
  return TIniItem::ReadString(GetGroup()->FindItem(u"time"));
}

bool TKYVEffectManager::IsAnyEffectEnabled() {
  // Asked for every slide whose transition is "default" or "defowntime"; the answer changes
  // only when the library does, which drops the cache.
  std::lock_guard<std::recursive_mutex> guard(FCacheLock);
  // -1 means not worked out yet. Partly on is enough to count as enabled, and the loop ends at the
  // first such effect.
  if (FAnyEnabled < 0) {
    FAnyEnabled = 0;
    const std::int32_t count = LibraryCount();
    for (std::int32_t i = 0; i < count && FAnyEnabled == 0; ++i)
      if (TEffectProp::GetCheckedState(GetLibraryEntry(i)) != 0) FAnyEnabled = 1;
  }
  return FAnyEnabled == 1;
}

bool TKYVEffectManager::DeleteEffect(TEffectProp* effect) {
  std::lock_guard<std::recursive_mutex> guard(FCacheLock);
  // Goes by name, so passing a slide's reference deletes the library effect it names. A built-in
  // effect that is not stored has no position and gives false.
  const std::int32_t index = IndexOfName(TEffectProp::GetRefName(effect));
  if (index < 0) return false;
  TIniObject* object = GetGroup()->Objects()->GetObject(index);
  if (object && object->Detach()) object->Free();
  // Erasing the same position keeps wrappers and objects aligned: after deleting 1, the object
  // that was at 2 is at 1, and so is its wrapper. The list can be shorter than the library when it
  // was not filled that far.
  if (static_cast<std::size_t>(index) < FEffects.size()) FEffects.erase(FEffects.begin() + index);
  FAnyEnabled = -1;
  Changed();
  return true;
}

}  // namespace kyv
