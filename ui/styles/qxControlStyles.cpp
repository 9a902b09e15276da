/*
 * Turns an INI-tree style sheet into colours, fonts, box renderers and icons for the drawn
 * controls. GetControlStyles loads one store per scheme on first request, from a sheet file or
 * else the built-in text. A control asks the store, directly or through an item, for a state by
 * section, name and screen scale; the store finds the sheet object, reads its colours and keeps
 * the state for later requests. The state's index is written back into the sheet object as a
 * hidden item, so sheet tree and state list belong together. Items, states and nodes are borrowed
 * pointers that live as long as their store.
 */
#include "ui/styles/qxControlStyles.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "core/os/qxFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/qxByteString.h"
#include "core/text/qxUTF8.h"
#include "image/store/qxImage.h"
#include "text/fonts/qxTextServices.h"
#include "text/vector/qxVectorIcons.h"

namespace kyv {

std::uint8_t CurrentStyleSet = 1;

namespace {

// A colour name may name another; a sheet whose names lead in a circle stops here.
constexpr std::int32_t MaxColorNameDepth = 16;
// Frame widths and radii beyond this many unscaled pixels mean nothing on any screen.
constexpr float MaxStyleLength = 1000.0f;
// Screen scales beyond this are taken as this (the cache key and the generators stay finite).
constexpr float MaxStyleScale = 100.0f;

// Bytes that are not valid UTF-8 give an empty text instead of a partial one, so a malformed alias
// in FindStateObject leads to no target.
std::u16string BytesToText(const TByteString& bytes) {
  std::u16string text;
  if (!TryUTF8BufferToUTF16(bytes.Span(), 0, bytes.Length(), text)) text.clear();
  return text;
}

// The number prefix of a colour value: sign, digits, optional "." and digits; its length.
std::size_t NumberPrefix(std::string_view s, std::size_t& digits) {
  // Only a leading minus is accepted as a sign. The count of digits is kept apart from the length
  // because "-" and "." have a length but no number in them: "-0.05" gives length 5 and 3 digits,
  // "-" gives length 1 and 0 digits.
  std::size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  return i;
}

// Whole means that the number takes up the entire text, not that it is an integer: "0.5" passes,
// while "3DLight" fails because its prefix ends after one character.
bool IsWholeNumber(std::string_view s) {
  std::size_t digits = 0;
  return NumberPrefix(s, digits) == s.size() && digits > 0;
}

// Infinity and NaN become 0, while finite values are cut to the limit on either side: 5000 gives
// 1000 and -5000 gives -1000. Smaller negative lengths pass through unchanged.
float BoundedLength(double value) {
  if (!std::isfinite(value)) return 0;
  if (value > MaxStyleLength) return MaxStyleLength;
  if (value < -MaxStyleLength) return -MaxStyleLength;
  return static_cast<float>(value);
}

// The result 0 stands for "no screen scale yet", so negative and NaN scales end up as requests for
// an unbound state.
float BoundedScale(float scale) {
  if (!(scale > 0)) return 0;  // NaN too
  return scale > MaxStyleScale ? MaxStyleScale : scale;
}

// The hidden item of a state object that caches the state's index for one scale.
std::u16string ScaleKey(float scale) {
  if (scale == 1.0f) return u"%idx";
  // The key holds hundredths, so 1.25 gives "%idx125" and 0 gives "%idx0". Scales that round to
  // the same hundredth share one key and therefore one state.
  auto n = static_cast<std::int32_t>(std::nearbyint(static_cast<double>(scale) * 100.0));
  std::u16string key = u"%idx";
  for (char c : std::to_string(n)) key.push_back(static_cast<char16_t>(c));
  return key;
}

// A missing item and one without a value both come back empty, which the colour parser answers
// with the caller's default.
TByteString ValueOf(const TIniList* node, std::u16string_view key) {
  const TIniItem* item = TIniList::FindItem(node, key);
  return item && item->IsNamedValue() ? item->Value : TByteString();
}

// In a light scheme the plain buttons take the light button sections, when the sheet has them.
TIniList* LightButtonSections(const TStylesStore& store, std::u16string_view name) {
  // Depends on IsDark, which Create sets from the scheme's "min" colour, so sections can be looked
  // up only on a finished store.
  if (store.IsDark || !store.Ini) return nullptr;
  if (name != u"btn" && name != u"spdbtn") return nullptr;
  std::u16string light = u"light_";
  light += name;
  return store.Ini->FindSection(light);
}

// Attempted is kept apart from Stores so that a load that ended without a store is remembered too
// and not repeated on each request.
struct TStyleSetTable {
  std::array<TRef<TStylesStore>, StyleSetCount> Stores;
  std::array<bool, StyleSetCount> Attempted{};
};

TStyleSetTable& StyleSets() {
  static TStyleSetTable table;
  return table;
}

TRef<TStylesStore> LoadBuiltIn(std::u16string_view scheme) {
  auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
  return TStylesStore::Create(stream.Get(), scheme);
}

TRef<TStylesStore> LoadStyleSet(std::int32_t index) {
  const std::u16string candidates[] = {StyleSheetFileName,
                                       u"%QXROOT%\\Src\\Composite\\Controls\\styles.txt"};
  // The scheme only selects the colour section; both style sets read the same sheet.
  std::u16string_view scheme = StyleSchemeName(index);
  for (const std::u16string& candidate : candidates) {
    std::u16string path = ExpandPath(candidate);
    if (!RegularFileExists(path)) continue;
    // The first candidate that exists decides. If no store can be made from it, the loop ends and
    // the built-in sheet is used, without trying the next path.
    TRef<TStylesStore> store;
    if (TRef<TStream> stream = ReadFile(path)) store = TStylesStore::Create(stream.Get(), scheme);
    if (store) return store;
    // A sheet that is there but cannot be read must not leave the controls without styles.
    LogWrite(u"\"" + path + u"\" not found!");
    break;
  }
  return LoadBuiltIn(scheme);
}

}  // namespace

TFindStyleSectionHook FindStyleSectionHook = LightButtonSections;
std::u16string StyleSheetFileName = u"styles.txt";

// --- states

void TStyleState::ReadState() {
  // Store and Node must be set before this call. A state without its own "fone" or "color" takes
  // the store's defaults, which come from the "def" object of the default section; the built-in
  // "focused" state gets its fill that way.
  Fone = Store->ParseColorValue(ValueOf(Node, u"fone"), Store->DefFone);
  TColorARGB text = Store->ParseColorValue(ValueOf(Node, u"color"), Store->DefColor);
  Font = Store->Font;
  Font.TextColor = FColor(ColorRed(text), ColorGreen(text), ColorBlue(text));
  Font.BackColor = FColor(ColorRed(Fone), ColorGreen(Fone), ColorBlue(Fone));
  Font.TransparentBack = true;
  // Without a "framecolor" the frame takes the text colour, so the built-in "focused" state needs
  // only color=selfone to change both.
  FrameColor = Store->ParseColorValue(ValueOf(Node, u"framecolor"), text);
  std::string typ = ValueOf(Node, u"typ").ToString();
  for (char& c : typ) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The comparison is made in lower case, and a missing or unknown "typ" counts as a box.
  Kind = typ == "9patch" ? TStyleKind::NinePatch : TStyleKind::Box;
}

float TStyleState::FrameWidth() const {
  return BoundedLength(TIniItem::ReadFloat(TIniList::FindItem(Node, u"frame"), 0));
}

float TStyleState::Round() const {
  return BoundedLength(TIniItem::ReadFloat(TIniList::FindItem(Node, u"round"), 0));
}

// Needs a bound scale and a box state. The generator copies the colours and lengths, so later
// changes to the state's fields do not reach it.
void TStyleState::CreateGenerator() {
  KYV_ASSERT(Scale > 0, "TStyleState.Scale=0");
  KYV_ASSERT(Kind == TStyleKind::Box, "");
  Generator = MakeRef<TBoxGenerator>(Scale, Fone, FrameColor, FrameWidth(), Round());
}

TRef<TStageView> TStyleState::GetView(std::int32_t width, std::int32_t height) {
  // A nine-patch state comes from the sheet; it has no box to show.
  if (Kind != TStyleKind::Box) return nullptr;
  // Reached without a generator only when the state has not been given one yet; Scale must be
  // above 0 by then, or the assertion in CreateGenerator fires.
  if (!Generator) CreateGenerator();
  return Generator->GetView(width, height);
}

bool TStyleState::UpdateView(TStyleState* state, TRef<TStageView>& view, std::int32_t width,
                             std::int32_t height) {
  if (!state) {
    bool had = view != nullptr;
    view.Reset();
    return had;
  }
  // The caller's view keeps itself in the generator's cache, so asking again for the same state
  // and size returns the same pointer. Comparing pointers is therefore enough to tell whether a
  // redraw is due.
  TRef<TStageView> fresh = state->GetView(width, height);
  if (fresh == view) return false;
  view = std::move(fresh);
  return true;
}

// Views handed out earlier hold their own reference to the generator and stay usable after the
// state lets go of it.
void TStyleState::Dispose() {
  Generator.Reset();
  TRefObject::Dispose();
}

// --- items

TStyleState* TStyleItem::GetState(std::u16string_view stateName, float scale) {
  // Section was chosen when the item was made, so replacing FindStyleSectionHook later does not
  // affect items that already exist.
  return Store->GetState(Section, stateName, scale);
}

std::vector<TRef<TRefObject>>& TStyleItem::States() {
  if (!FStates) FStates = new std::vector<TRef<TRefObject>>();
  return *FStates;
}

void TStyleItem::Dispose() {
  delete FStates;
  FStates = nullptr;
  TRefObject::Dispose();
}

// --- store

TRef<TStylesStore> TStylesStore::Create(TStream* stream, std::u16string_view schemeName) {
  auto ini = MakeRef<TIniFile>();
  if (!stream || !ini->LoadFromStream(stream)) return nullptr;
  auto store = MakeRef<TStylesStore>();
  // The order from here on matters: the end colours must be known before the default colours,
  // which may be fractions between them, and the ramp needs both ends.
  store->Ini = ini;
  store->ColorsSection = ini->FindSection(schemeName);
  // Lookups fall back to the default section, so a sheet without one gets an empty one.
  store->DefaultSection = ini->ForceSection(u"default");
  store->DefaultDef = store->DefaultSection->FindObject(u"def");
  if (!store->DefaultDef)
    store->DefaultDef = TIniObject::Create(store->DefaultSection, u"def", u"");
  if (TFontUtils* fonts = GetFontUtils()) fonts->GetDefaultFontParams(store->Font);
  store->MinColor = store->ReadColor(TByteString("min"), 0xFFFFFFFF);
  store->MaxColor = store->ReadColor(TByteString("max"), 0xFF000000);
  store->DefFone = store->ParseColorValue(ValueOf(store->DefaultDef, u"fone"), store->MinColor);
  store->DefColor = store->ParseColorValue(ValueOf(store->DefaultDef, u"color"), store->MaxColor);
  TColorARGB m = store->MinColor;
  // The average of the three channels of "min" decides: #383838 gives 56 and is dark, #F0F0F0
  // gives 240 and is light.
  store->IsDark = (ColorRed(m) + ColorGreen(m) + ColorBlue(m)) / 3 < 128;
  for (std::int32_t i = 0; i < 256; ++i)
    store->Ramp[static_cast<std::size_t>(i)] = store->MixColor(static_cast<float>(i) / 255.0f);
  return store;
}

void TStylesStore::Dispose() {
  // The icon's resolver captures this store, and states and items point into the document, so all
  // of them are let go before Ini.
  FIcon.Reset();
  FStates.clear();
  FItems.clear();
  Ini.Reset();
  TRefObject::Dispose();
}

TColorARGB TStylesStore::MixColor(float x) const {
  TColorARGB result = 0;
  // Each byte is mixed on its own, alpha included. With min #383838 and max #F0F0F0, x = 0.2 gives
  // 56 + round(184 * 0.2) = 93. Fractions outside 0 to 1 run past the ends: -0.05 gives 56 - 9 =
  // 47, a little darker than "min".
  for (int shift = 0; shift < 32; shift += 8) {
    float lo = static_cast<float>((MinColor >> shift) & 0xFF);
    float hi = static_cast<float>((MaxColor >> shift) & 0xFF);
    float c = lo + std::nearbyint((hi - lo) * x);
    // A huge fraction from the sheet gives infinity (or NaN when the ends are equal): clamp
    // before the conversion.
    std::uint32_t byte = !(c >= 0.0f) ? (std::isnan(c) ? static_cast<std::uint32_t>(lo) : 0u)
                         : c > 255.0f ? 255u
                                      : static_cast<std::uint32_t>(c);
    result |= byte << shift;
  }
  return result;
}

TColorARGB TStylesStore::ParseColorValue(const TByteString& text, TColorARGB def) const {
  return ParseColorDepth(text, def, 0);
}

TColorARGB TStylesStore::ParseColorDepth(const TByteString& text, TColorARGB def,
                                         std::int32_t depth) const {
  std::string_view s = text.View();
  if (s.empty()) return def;
  char first = s[0];
  if (first == '#') return ParseColor(text, def);
  // A leading digit or minus makes the text a number, and whatever follows the number is ignored.
  // Names that start with a digit, such as "3DLight", are therefore reached through ReadColor,
  // which looks up the name first.
  if (first == '-' || (first >= '0' && first <= '9')) {
    std::size_t digits = 0;
    std::size_t i = NumberPrefix(s, digits);
    if (digits == 0) return def;
    std::string number(s.substr(0, i));
    return MixColor(std::strtof(number.c_str(), nullptr));
  }
  if (depth >= MaxColorNameDepth) return def;
  // A name is replaced by its value in the scheme section and parsed again. In the light built-in
  // scheme "ScrollDef" leads to "0.18", which gives 240 - 40 = 200 per channel. An unknown name
  // gives an empty value and so the default.
  return ParseColorDepth(ValueOf(ColorsSection, BytesToText(text)), def, depth + 1);
}

TColorARGB TStylesStore::ReadColor(const TByteString& key, TColorARGB def) const {
  if (key.Length() == 0) return def;
  const TIniItem* item = ColorsSection ? ColorsSection->FindItemBytes(key) : nullptr;
  if (item && item->IsNamedValue()) return ParseColorValue(item->Value, def);
  // A key read as its own value is a literal colour; a missing name such as "3DLight" must not
  // turn into the number its first digit makes.
  if (!IsWholeNumber(key.View()) && key.View()[0] != '#') return def;
  return ParseColorValue(key, def);
}

// One item is kept per name, including names without a section, which get the default one. The
// pointer is borrowed from the store and is taken before the reference moves into the map.
TStyleItem* TStylesStore::FindItem(std::u16string_view name) {
  std::u16string key(name);
  auto found = FItems.find(key);
  if (found != FItems.end()) return found->second.Get();
  auto item = MakeRef<TStyleItem>();
  item->Name = key;
  item->Store = this;
  item->Section = FindStyleSection(name);
  TStyleItem* result = item.Get();
  FItems.emplace(std::move(key), std::move(item));
  return result;
}

TIniList* TStylesStore::FindStyleSection(std::u16string_view name) const {
  // The hook comes first so that it can redirect a name that has its own section, as with "btn"
  // and "light_btn". It may be null.
  if (FindStyleSectionHook)
    if (TIniList* section = FindStyleSectionHook(*this, name)) return section;
  if (TIniList* section = Ini->FindSection(name); section && !name.empty()) return section;
  return DefaultSection;
}

TStyleState* TStylesStore::FindState(std::u16string_view itemName, std::u16string_view stateName,
                                     float scale) {
  return GetState(FindStyleSection(itemName), stateName, scale);
}

// The index can come from an item in the sheet, so any value outside the list gives null instead
// of an access.
TStyleState* TStylesStore::State(std::int32_t index) const {
  return index >= 0 && index < StateCount() ? FStates[static_cast<std::size_t>(index)].Get()
                                            : nullptr;
}

TIniObject* TStylesStore::FindStateObject(TIniList* section, std::u16string_view stateName) const {
  if (!section || stateName.empty()) return nullptr;
  TIniItem* item = section->FindItem(stateName);
  // An alias wins over an object of the same name in the section. One that leads nowhere, or to
  // something that is not an object, falls through to the object lookup below.
  if (item && item->IsNamedValue()) {
    // An alias: "section.object" from the root, or an object of the default section.
    std::u16string path = BytesToText(item->Value);
    TIniItem* target = nullptr;
    if (path.find(u'.') != std::u16string::npos)
      target = IniFindPath(Ini.Get(), path, u'.', false);
    else if (!path.empty())
      target = DefaultSection->FindObject(path);
    if (auto* object = dynamic_cast<TIniObject*>(target)) return object;
  }
  return section->FindObject(stateName);
}

TStyleState* TStylesStore::GetState(TIniList* section, std::u16string_view stateName, float scale) {
  scale = BoundedScale(scale);
  // The search goes from the asked section to the same state in the default section and last to
  // "def", so a node is found for every name.
  TIniObject* node = FindStateObject(section, stateName);
  if (!node) node = FindStateObject(DefaultSection, stateName);
  if (!node) node = DefaultDef;

  // The cached index is only a hint: the sheet may carry such items itself.
  auto cached = [&](std::u16string_view key) -> TStyleState* {
    TStyleState* state = State(TIniItem::ReadInteger(TIniList::FindItem(node, key), -1));
    // The node comparison rejects an index that points to another object's state. States reached
    // through an alias share the node and thus the cached state.
    return state && state->Node == node ? state : nullptr;
  };
  std::u16string key = ScaleKey(scale);
  if (TStyleState* state = cached(key)) return state;

  bool searchedUnbound = scale > 0;
  if (searchedUnbound) {
    // A state first requested without a scale is bound to the first real scale instead of being
    // duplicated, so pointers already handed out become usable for drawing. The loop finds its
    // index, which the state itself does not store, to write it under the new key.
    if (TStyleState* state = cached(u"%idx0"); state && state->Scale == 0) {
      state->Scale = scale;
      if (state->Kind == TStyleKind::Box) state->CreateGenerator();
      for (std::int32_t i = 0; i < StateCount(); ++i)
        if (FStates[static_cast<std::size_t>(i)].Get() == state)
          TIniItem::WriteInteger(node->ForceItem(key), i);
      return state;
    }
  }
  auto state = MakeRef<TStyleState>();
  state->Store = this;
  state->Scale = scale;
  state->Node = node;
  state->ReadState();
  // Nine-patch states come from the sheet, so they must not fail here; they get no box.
  if (scale > 0 && state->Kind == TStyleKind::Box) state->CreateGenerator();
  auto index = static_cast<std::int32_t>(FStates.size());
  FStates.push_back(state);
  TIniItem::WriteInteger(node->ForceItem(key), index);
  // Lets a later request without a scale reuse this state. For another real scale the Scale == 0
  // test above rejects it, and a separate state is made.
  if (searchedUnbound) TIniItem::WriteInteger(node->ForceItem(u"%idx0"), index);
  return state.Get();
}

TRef<TImage> TStylesStore::ReadIcon(std::u16string_view name, std::int32_t width,
                                    std::int32_t height, std::int32_t rotation,
                                    TColorARGB context) {
  TIniObject* node = TIniList::FindObject(Ini->FindSection(u"icons"), name);
  if (!node) return nullptr;
  if (!FIcon) {
    // One icon object serves all icons and is reloaded for each call. Its colour names go through
    // ReadColor, so they follow the scheme of this store.
    FIcon = MakeRef<TVectorIcon>();
    FIcon->ColorResolver = [this](const std::u16string& text, TColorARGB def) {
      return ReadColor(TByteString(UTF16ToUTF8(text)), def);
    };
  }
  if (!FIcon->LoadFromIni(node)) return nullptr;
  return FIcon->Render(width, height, context, rotation);
}

// --- style sets

std::u16string_view StyleSchemeName(std::int32_t index) {
  // Every index other than 0 gives the dark section; GetControlStyles checks the range before it
  // gets here.
  return index == 0 ? u"lightcolors" : u"darkcolors";
}

TStylesStore* GetControlStyles(std::int32_t index) {
  if (index < 0 || index >= StyleSetCount) return nullptr;
  TStyleSetTable& sets = StyleSets();
  auto i = static_cast<std::size_t>(index);
  if (!sets.Attempted[i]) {
    // Set before loading, so the attempt counts whatever its outcome. The returned pointer is
    // borrowed and lasts until finalization unless someone else holds a reference.
    sets.Attempted[i] = true;
    sets.Stores[i] = LoadStyleSet(index);
  }
  return sets.Stores[i].Get();
}

void qxControlStylesFinalization() {
  TStyleSetTable& sets = StyleSets();
  for (auto& store : sets.Stores) store.Reset();
  // Without clearing the flags, later requests would get null instead of loading again.
  sets.Attempted = {};
}

}  // namespace kyv
