/*
 * Filters that recolour table entries are created from show data, linked into chains and run from
 * the tail to the head. CreateObjectFilter finds a class in the registry by the item's name, and
 * Load binds the new filter to the item and runs Prepare, which turns stored parameters into
 * coefficients or a lookup table. ApplyToPixels works from those prepared values without reading
 * the item again, so Prepare has to come first. Edits go the other way: SetParamValue writes the
 * item and raises the revision, and the next Load notices the new revision and prepares again. The
 * registry and the parameter tables each sit behind their own mutex.
 */
#include "show/model/qxKyvObjectFilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>

#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/documents/qxIni.h"
#include "core/documents/qxLocal.h"
#include "core/text/qxCaseFolding.h"
#include "core/values/qxColorTypes.h"
#include "show/values/ParamStrUtils.h"

namespace kyv {

// ---- helpers ----

namespace {

const std::u16string ObjectsSection = u"Objects";

std::u16string Translate(const std::u16string& section, const std::u16string& key,
                         const std::u16string& def) {
  // The text starts as def, so a Localize call that leaves it untouched still yields a usable
  // caption.
  std::u16string text = def;
  Localize(text, section, key, def);
  return text;
}

TIniItem* FindKey(const TIniObject* item, std::u16string_view name) {
  return TIniList::FindItem(item, name);
}

std::int32_t ReadItemInt(const TIniObject* item, std::u16string_view name, std::int32_t def,
                         std::int32_t low, std::int32_t high) {
  // The clamp comes after the read, so whatever the show data holds, the result lies in low..high:
  // a stored 250 with limits -100..100 gives 100. low must not exceed high.
  return std::clamp(TIniItem::ReadInteger(FindKey(item, name), def), low, high);
}

// Rev + 1 without overflow: revisions come from show data and wrap like the stored counter.
std::int64_t NextRevision(std::int64_t rev) {
  // The addition is done unsigned because signed overflow is undefined; INT64_MAX becomes
  // INT64_MIN.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(rev) + 1);
}

// A float table value as a byte: NaN counts as 0, then trunc and clamp to 0..255.
std::uint8_t FloatToByte(double v) {
  // The test is negated because every ordered comparison with NaN is false. Both range checks must
  // precede the cast, since converting an out-of-range double to an integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v);
}

// Rows of 32-bit entries; the visitor gets each entry of the first computed rows.
template <class TVisit>
void ForEachEntry(std::span<std::uint8_t* const> rows, std::int32_t width,
                  std::int32_t computedRows, TVisit visit) {
  // Clamps computedRows to 0..rows.size(), so a negative or too large request cannot index past
  // the span.
  const std::int32_t count =
      std::min<std::int64_t>(std::max(computedRows, 0), static_cast<std::int64_t>(rows.size()));
  for (std::int32_t y = 0; y < count; ++y) {
    TFColorA* row = reinterpret_cast<TFColorA*>(rows[static_cast<std::size_t>(y)]);
    for (std::int32_t x = 0; x < width; ++x) {
      visit(row[x]);
      // Alpha is set after the visitor has run, so a visitor cannot leave another value there.
      row[x].A = 255;
    }
  }
}

// The per-channel filters compute one row of a ramp and copy it over the rows below.
void CopyFirstRowDown(std::span<std::uint8_t* const> rows, std::int32_t width,
                      std::int32_t computedRows) {
  if (rows.empty() || width <= 0) return;
  const std::size_t bytes = static_cast<std::size_t>(width) * 4;
  // Starts below the computed rows and at row 1 at the earliest, because row 0 is the source. With
  // 32 rows and computedRows 1, rows 1 to 31 receive the copy.
  for (std::size_t y = static_cast<std::size_t>(std::max(computedRows, 1)); y < rows.size(); ++y)
    std::copy_n(rows[0], bytes, rows[y]);
}

// Chains are walked tail first without recursion: a key frame may hold any number of filters.
template <class TVisit>
void WalkTailFirst(TObjectFilter* chain, TVisit visit) {
  // Holds up to 32 filters without a heap allocation. The entries stay uninitialised beyond count,
  // and the loops read only below it. The pointers are borrowed, so a visitor must not release
  // filters of the chain.
  std::array<TObjectFilter*, 32> small;
  std::vector<TObjectFilter*> large;
  std::size_t count = 0;
  for (TObjectFilter* f = chain; f; f = f->Next.Get()) {
    if (count < small.size()) {
      small[count] = f;
    } else {
      // The 33rd filter moves the walk to the vector, which first takes over the 32 pointers
      // collected so far; from then on large holds the whole list and small is ignored.
      if (large.empty()) large.assign(small.begin(), small.end());
      large.push_back(f);
    }
    ++count;
  }
  TObjectFilter* const* list = large.empty() ? small.data() : large.data();
  for (std::size_t i = count; i-- > 0;)
    if (!list[i]->Disabled) visit(list[i]);
}

}  // namespace

// ---- TObjectFilter ----

void TObjectFilter::ApplyToPixels(std::span<std::uint8_t* const>, std::int32_t, std::int32_t) {}

double TObjectFilter::TransformValue(double x) {
  return x;
}

void TObjectFilter::TransformIndexed(std::int32_t, double) {}

// Per-channel is the default, so a filter whose output channel depends on the other channels has
// to override this, or a ramp would be taken as sufficient for it.
std::int32_t TObjectFilter::GetKind() {
  return FilterKindChannel;
}

std::int32_t TObjectFilter::ParamCount() {
  return 0;
}

void TObjectFilter::GetParams(TFilterParamInfoArray& params) {
  params.clear();
}

void TObjectFilter::GetDisplayName(std::u16string& text) {
  text = Name;
}

// For a choice, the stored value is translated to the caption at the same position: with values a,
// b and captions A, B, a stored b gives B. A stored value that is not in the list, or that has no
// caption, leaves the text empty.
void TObjectFilter::GetParamValue(std::u16string& text, std::int32_t index) {
  text.clear();
  TFilterParamInfoArray params;
  GetParams(params);
  if (index < 0 || index >= static_cast<std::int32_t>(params.size())) return;
  const TFilterParamInfo& info = params[static_cast<std::size_t>(index)];
  TIniItem* key = Item ? Item->FindItemBytes(info.Name) : nullptr;
  std::u16string value = TIniItem::ReadString(key);
  if (info.Kind != FilterParamChoice) {
    text = std::move(value);
    return;
  }
  for (std::size_t i = 0; i < info.Values.size(); ++i)
    if (info.Values[i] == value) {
      if (i < info.Captions.size()) text = info.Captions[i];
      return;
    }
}

// Stores the text as it comes, without a range check; the limits are applied when Prepare reads
// the item. The coefficients stay as they were until the next Load. For example, Rev 5 was
// prepared as 6; the edit makes Rev 6, Load then expects 7 and calls Prepare.
std::int32_t TObjectFilter::SetParamValue(std::int32_t index, const std::u16string& text) {
  TFilterParamInfoArray params;
  GetParams(params);
  if (!Item || index < 0 || index >= static_cast<std::int32_t>(params.size())) return 0;
  const TFilterParamInfo& info = params[static_cast<std::size_t>(index)];
  std::u16string value = text;
  if (info.Kind == FilterParamChoice) {
    // A caption is stored as its value; the last equal caption wins.
    for (std::size_t i = info.Captions.size(); i-- > 0;)
      if (info.Captions[i] == text) {
        if (i < info.Values.size()) value = info.Values[i];
        break;
      }
  }
  TIniItem* key = Item->ForceItemBytes(info.Name);
  // Writing back the same text must not raise the revision, or the unchanged filter would be
  // prepared again and the chain signature would change.
  if (!key || TIniItem::ReadString(key) == value) return 0;
  TIniItem::WriteString(key, value);
  BumpRevision();
  return 1;
}

bool TObjectFilter::Load(TIniObject* item) {
  if (!item) return false;
  // An empty Id marks a filter that has not been loaded yet. It takes its identity and revision
  // from the item here; later calls only check them.
  if (Id.IsEmpty()) {
    // A caption set before Load is kept; CreateObjectFilter relies on this for its translated
    // name.
    if (Name.empty()) Name = TIniItem::GetName(item);
    Id = TIniItem::GetValueBytes(FindKey(item, u"id"));
    IdMadeUp = Id.IsEmpty();
    if (IdMadeUp) {
      TGUID guid;
      NewGUID(guid);
      Id = ByteStrFromGUID(guid);
    }
    Item = item;
    Rev = TIniItem::ReadInt64(FindKey(item, u"$rev"), 0);
  } else {
    const TByteString stored = TIniItem::GetValueBytes(FindKey(item, u"id"));
    // A real id may match a different item object, which is then adopted below. A made-up id is
    // unknown to the item, so only the same pointer, still without an id, can count as a match.
    const bool fits = IdMadeUp ? stored.IsEmpty() && item == Item : stored == Id;
    if (!fits || TIniItem::ReadInt64(FindKey(item, u"$rev"), 0) != Rev) return false;
    Item = item;
  }
  // Read on every successful Load, whether or not the revision has moved.
  Disabled = TIniItem::ReadBool(FindKey(item, u"Disable"), false);
  // Storing Rev + 1 lets 0 stand for not prepared yet: a fresh filter at revision 0 compares 0
  // with 1 and prepares. A second Load at the same revision skips the work.
  if (PreparedRev != NextRevision(Rev)) {
    PreparedRev = NextRevision(Rev);
    Prepare();
  }
  return true;
}

void TObjectFilter::BumpRevision() {
  Rev = NextRevision(Rev);
  // Without an item, only the counter in memory moves.
  if (!Item) return;
  // An edit writes the block anyway; a made-up id goes with it, so that the block keeps naming
  // this filter.
  if (std::exchange(IdMadeUp, false)) Item->ForceItem(u"id")->Value = Id;
  TIniItem::WriteInt64(Item->ForceItem(u"$rev"), Rev);
}

void TObjectFilter::Dispose() {
  // Moving Next out first leaves this filter without a tail while the loop takes the rest apart.
  TRef<TObjectFilter> tail = std::move(Next);
  // Unlink each filter we hold the last reference of before letting it go, so that its own
  // Dispose finds no tail; a filter shared elsewhere keeps the rest of the chain.
  while (tail && tail->RefCount() == 1) {
    TRef<TObjectFilter> rest = std::move(tail->Next);
    // This assignment drops the last reference to the old filter, whose Next is already empty, so
    // the nested Dispose returns without going deeper. Stack use stays the same for any chain
    // length.
    tail = std::move(rest);
  }
  tail.Reset();
  TRefObject::Dispose();
}

// ---- chain operations ----

void ApplyChainToPixels(TObjectFilter* chain, std::span<std::uint8_t* const> rows,
                        std::int32_t width, std::int32_t computedRows) {
  WalkTailFirst(chain, [&](TObjectFilter* f) { f->ApplyToPixels(rows, width, computedRows); });
}

double ApplyChainToValue(TObjectFilter* chain, double x) {
  WalkTailFirst(chain, [&](TObjectFilter* f) {
    if (f->UsesValue) x = f->TransformValue(x);
  });
  return x;
}

float ApplyChainToValue(TObjectFilter* chain, float x) {
  WalkTailFirst(chain, [&](TObjectFilter* f) {
    // Rounding to float after each filter can give a slightly different result from the double
    // overload, which keeps full precision through the chain.
    if (f->UsesValue) x = static_cast<float>(f->TransformValue(x));
  });
  return x;
}

void ApplyChainIndexed(TObjectFilter* chain, std::int32_t index, double x) {
  WalkTailFirst(chain, [&](TObjectFilter* f) {
    // Each filter receives the original x; nothing is passed from one to the next.
    if (f->UsesIndexed) f->TransformIndexed(index, x);
  });
}

std::int32_t CombinedKind(TObjectFilter* chain) {
  std::int32_t kind = 0;
  // Runs from the head, unlike the apply functions, and stops once the kind is 3, so filters
  // behind a mixed one are not examined.
  for (TObjectFilter* f = chain; f && kind < FilterKindMixed; f = f->Next.Get()) {
    if (f->Disabled) continue;
    const std::int32_t k = f->GetKind();
    // The check depends on order: kind 1 at the head followed by kind 2 fails, while kind 2
    // followed by kind 1 passes and gives 2.
    if (kind == FilterKindValue && k > kind)
      KYV_ASSERT_FAIL("Error: Value filters can`t be combined");
    kind = std::max(kind, k);
  }
  return kind;
}

// Disabled filters count as well. Revisions 3 and 4 give "7", and editing either one gives "8".
std::u16string ChainSignature(TObjectFilter* chain) {
  std::int64_t sum = 0;
  for (TObjectFilter* f = chain; f; f = f->Next.Get()) {
    // Revisions come from show data; a sum that would overflow stays at the top.
    if (__builtin_add_overflow(sum, f->Rev, &sum)) sum = INT64_MAX;
  }
  if (sum < 1) return {};
  const std::string digits = std::to_string(sum);
  return std::u16string(digits.begin(), digits.end());
}

TRef<TObjectFilter> LinkFilter(TRef<TObjectFilter> filter, TRef<TObjectFilter> chain) {
  if (!filter) return chain;
  // Such a link would be a reference cycle, and the filter's count could not fall to zero.
  KYV_ASSERT(filter != chain, "a filter linked in front of itself");
  // Replaces any tail the filter still had, which loses this reference to it; take the old tail
  // with DetachNext first if it is still needed.
  filter->Next = std::move(chain);
  return filter;
}

TRef<TObjectFilter> ReverseChain(TRef<TObjectFilter> chain) {
  TRef<TObjectFilter> reversed;
  while (chain) {
    // The rest must be saved before Next is overwritten, or the remaining filters would be lost.
    // For A, B, C, the passes leave reversed as A, then B A, then C B A.
    TRef<TObjectFilter> rest = std::move(chain->Next);
    chain->Next = std::move(reversed);
    reversed = std::move(chain);
    chain = std::move(rest);
  }
  return reversed;
}

TRef<TObjectFilter> DetachNext(TObjectFilter* filter) {
  if (!filter) return {};
  // The explicit move is needed because Next is a member: a plain return would copy the reference
  // and leave the chain linked.
  return std::move(filter->Next);
}

void ReleaseChain(TRef<TObjectFilter>& chain) {
  chain.Reset();
}

// ---- the filters ----

namespace {

// Shared descriptor tables, rebuilt when the interface language changes.
struct TParamDef {
  const char16_t* Key;
  std::uint8_t Kind;
  // These limits describe the parameter to callers of GetParams. Each Prepare repeats its limits
  // as literals, so a changed range must be changed in both places.
  double Min, Max, Default;
  // Serves as the suffix of the translation key and as the fallback caption: Brightness is looked
  // up as filteropt_Brightness.
  const char16_t* CaptionKey;
};

// The values index the arrays in GetSharedParams, which have four slots. A new table needs a
// larger array there and a case in DefsOf.
enum class TParamTable { BrightContrast, Levels, Colorization, HSL };

constexpr TParamDef BrightContrastDefs[] = {
    {u"Bright", FilterParamInt, -100, 100, 0, u"Brightness"},
    {u"Contrast", FilterParamInt, -100, 100, 0, u"Contrast"},
};
constexpr TParamDef LevelsDefs[] = {
    {u"Min", FilterParamInt, 0, 255, 0, u"Min"},
    {u"Med", FilterParamInt, -100, 100, 0, u"Med"},
    {u"Max", FilterParamInt, 0, 255, 255, u"Max"},
};
constexpr TParamDef ColorizationDefs[] = {
    {u"Color", FilterParamColor, 0, 100, 0, u"Color"},
    {u"Amount", FilterParamInt, 0, 100, 100, u"Amount"},
};
constexpr TParamDef HSLDefs[] = {
    {u"Hue", FilterParamInt, -180, 180, 0, u"Hue"},
    {u"Saturation", FilterParamInt, -100, 100, 0, u"Saturation"},
    {u"Lightness", FilterParamInt, -100, 100, 0, u"Lightness"},
};

std::span<const TParamDef> DefsOf(TParamTable table) {
  switch (table) {
    case TParamTable::BrightContrast:
      return BrightContrastDefs;
    case TParamTable::Levels:
      return LevelsDefs;
    case TParamTable::Colorization:
      return ColorizationDefs;
    case TParamTable::HSL:
      return HSLDefs;
  }
  return {};
}

std::u16string CurrentLanguageText() {
  return Translate(u"", u"", LanguageName);
}

void GetSharedParams(TParamTable table, TFilterParamInfoArray& params) {
  static std::mutex lock;
  static std::u16string language;
  static std::array<TFilterParamInfoArray, 4> tables;
  static std::array<bool, 4> built{};
  // Held through the translations below, so nothing Translate reaches may call back into this
  // function: std::mutex is not recursive.
  std::lock_guard<std::mutex> guard(lock);
  const std::u16string current = CurrentLanguageText();
  // A language change drops all tables at once, and each is rebuilt when it is next requested.
  if (current != language) {
    language = current;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      tables[i].clear();
      built[i] = false;
    }
  }
  const std::size_t slot = static_cast<std::size_t>(table);
  if (!built[slot]) {
    for (const TParamDef& def : DefsOf(table)) {
      TFilterParamInfo info;
      info.Name = ByteStrFromUnicode(def.Key);
      info.Kind = def.Kind;
      info.Min = def.Min;
      info.Max = def.Max;
      info.Default = def.Default;
      info.Caption =
          Translate(ObjectsSection, std::u16string(u"filteropt_") + def.CaptionKey, def.CaptionKey);
      tables[slot].push_back(std::move(info));
    }
    built[slot] = true;
  }
  // Copied while the lock is held, so the caller's array is unaffected by a later rebuild.
  params = tables[slot];
}

// A filter with one shared descriptor table.
template <TParamTable Table, class TBase = TObjectFilter>
class TTableFilter : public TBase {
 public:
  // Counts the constant definitions, so it needs neither the lock nor any translation.
  std::int32_t ParamCount() override { return static_cast<std::int32_t>(DefsOf(Table).size()); }
  void GetParams(TFilterParamInfoArray& params) override { GetSharedParams(Table, params); }
};

// c' = trunc(c * k + d) per channel; the base of the per-channel linear filters.
class TLinearGenerator : public TObjectFilter {
 public:
  void ApplyToPixels(std::span<std::uint8_t* const> rows, std::int32_t width,
                     std::int32_t computedRows) override {
    ForEachEntry(rows, width, computedRows, [&](TFColorA& p) {
      p.B = FloatToByte(static_cast<float>(p.B * kB + dB));
      p.G = FloatToByte(static_cast<float>(p.G * kG + dG));
      p.R = FloatToByte(static_cast<float>(p.R * kR + dR));
    });
    CopyFirstRowDown(rows, width, computedRows);
  }
  bool Prepare() override {
    const float k = static_cast<float>(TIniItem::ReadFloat(FindKey(Item, u"k"), 1));
    // The stored d is a fraction of full scale. With k 1 and d 0.1 the offset is 25.5, and a
    // channel of 10 becomes trunc(35.5) = 35.
    const float d = static_cast<float>(TIniItem::ReadFloat(FindKey(Item, u"d"), 0) * 255);
    SetAll(k, d);
    return true;
  }

 protected:
  void SetAll(float k, float d) {
    kR = kG = kB = k;
    dR = dG = dB = d;
  }
  float kR = 1, kG = 1, kB = 1;
  float dR = 0, dG = 0, dB = 0;
};

class TBrightContrastGenerator
    : public TTableFilter<TParamTable::BrightContrast, TLinearGenerator> {
 public:
  bool Prepare() override {
    const std::int32_t bright = ReadItemInt(Item, u"bright", 0, -100, 100);
    const std::int32_t contrast = ReadItemInt(Item, u"contrast", 0, -100, 100);
    const float angle = static_cast<float>((100 - contrast) * std::numbers::pi * 0.0025);
    float k;
    if (std::fabs(angle) <= 0.001f) {
      k = 10000;
    } else {
      k = static_cast<float>(std::tan(static_cast<double>(angle)));
      if (!(k > 0))
        k = 0;
      else if (k >= 10000)
        k = 10000;
    }
    // The term (1 - k) * 0.5 keeps mid grey in place: at bright 0, 127.5 maps to itself for any k.
    // Brightness is scaled by k as well, so bright 20 shifts by 20 at k 1 and by 40 at k 2.
    const float d = static_cast<float>((bright / 255.0 * k + (1.0 - k) * 0.5) * 255);
    SetAll(k, d);
    return true;
  }
};

class TInvertColor : public TLinearGenerator {
 public:
  bool Prepare() override {
    // Gives 255 - c, so 200 becomes 55. The item is not read because there are no parameters.
    SetAll(-1, 255);
    return true;
  }
};

class TLevelsGenerator : public TTableFilter<TParamTable::Levels> {
 public:
  void ApplyToPixels(std::span<std::uint8_t* const> rows, std::int32_t width,
                     std::int32_t computedRows) override {
    ForEachEntry(rows, width, computedRows, [&](TFColorA& p) {
      p.B = FTable[p.B];
      p.G = FTable[p.G];
      p.R = FTable[p.R];
    });
    CopyFirstRowDown(rows, width, computedRows);
  }
  bool Prepare() override {
    const std::int32_t minV = ReadItemInt(Item, u"Min", 0, 0, 255);
    const std::int32_t med = ReadItemInt(Item, u"Med", 0, -100, 100);
    const std::int32_t maxV = ReadItemInt(Item, u"Max", 255, 0, 255);
    // Equal limits would divide by zero. With scale 1 the result is a hard step: entries up to Min
    // give 0 and entries above it give 255.
    const float scale = minV == maxV ? 1.0f : 1.0f / static_cast<float>(maxV - minV);
    // Med 0 gives gamma 1, 50 gives 1/3 and brightens the middle, -50 gives 3 and darkens it. Med
    // -100 would divide by zero and takes the upper limit directly; Med 100 gives 0, which the
    // clamp raises to 0.1.
    float gamma =
        med == -100 ? 10.0f : static_cast<float>(100 - med) / static_cast<float>(med + 100);
    gamma = std::clamp(gamma, 0.1f, 10.0f);
    constexpr double low = 0, high = 255;
    for (std::int32_t c = 0; c < 256; ++c) {
      // Example with Min 50, Max 150, Med 0: entry 100 gives v 50, power about 0.5 and result 127.
      // Entries up to 50 give 0, and those from 150 up saturate at 255.
      const std::int32_t v = std::clamp(c - minV, 0, 255);
      // With Max below Min the base is negative and a fractional gamma has no real power: that
      // entry counts as 0 instead of reaching the integer conversion as NaN.
      double power = std::pow(v * static_cast<double>(scale), static_cast<double>(gamma));
      if (std::isnan(power)) power = 0;
      FTable[static_cast<std::size_t>(c)] = FloatToByte(low + (high - low) * power);
    }
    return true;
  }

 private:
  // All zero until Prepare fills it, so applying the filter earlier would turn every channel
  // black.
  std::array<std::uint8_t, 256> FTable{};
};

// The colourisation filters: a tint colour and an amount; kind 3 while enabled.
class TColorizationGenerator : public TTableFilter<TParamTable::Colorization> {
 public:
  void ApplyToPixels(std::span<std::uint8_t* const> rows, std::int32_t width,
                     std::int32_t computedRows) override {
    // There is no copy to the lower rows here: the result depends on all three channels, so the
    // caller must pass every row it wants transformed in computedRows.
    ForEachEntry(rows, width, computedRows, [&](TFColorA& p) {
      const std::int32_t y = (p.R * 13933 + p.G * 46871 + p.B * 7471) >> 16;
      // y is taken before any channel is overwritten. The shift by 7 makes 128 the neutral tint:
      // the target is then y itself, while tint 155 with y 100 gives 121.
      p.B = Mix(p.B, (FTint.B * y) >> 7);
      p.G = Mix(p.G, (FTint.G * y) >> 7);
      p.R = Mix(p.R, (FTint.R * y) >> 7);
    });
  }
  bool Prepare() override {
    const std::int32_t amount = ReadItemInt(Item, u"Amount", 100, 0, 100);
    // Converts percent to 256ths, the unit Mix divides by: 100 becomes 256, 50 becomes 128, and 30
    // becomes 77.
    FAmount = static_cast<std::int32_t>(RoundHalfEven(amount / 100.0 * 256));
    const TColorARGB c = ParseColor(TIniItem::GetValueBytes(FindKey(Item, u"Color")), 0);
    FTint = {ColorBlue(c), ColorGreen(c), ColorRed(c)};
    return true;
  }
  // CombinedKind skips disabled filters before asking them, so the first branch matters to direct
  // callers, who get the kind of the rest of the chain.
  std::int32_t GetKind() override { return Disabled ? CombinedKind(Next.Get()) : FilterKindMixed; }
  void GetDisplayName(std::u16string& text) override {
    text = Name;
    const std::u16string preset = TIniItem::ReadString(FindKey(Item, u"Preset"));
    if (!preset.empty()) text += u": " + Translate(u"ColorCorrect", preset, preset);
  }
  std::int32_t SetParamValue(std::int32_t index, const std::u16string& text) override {
    // The base call has already written the value and raised the revision, so removing Preset
    // needs no second bump. An edit that changes nothing keeps the preset.
    if (TObjectFilter::SetParamValue(index, text) == 0) return 0;
    if (TIniItem* preset = FindKey(Item, u"Preset"); preset && preset->Detach())
      TRef<TIniItem>::Adopt(preset);  // the parent's reference, dropped here
    return 2;
  }

 protected:
  // No lower bound is needed: both inputs of the mix are non-negative and the amount is 0..256, so
  // the result lies between them. Targets can exceed 255, hence the upper one.
  static std::uint8_t Limit(std::int32_t v) { return static_cast<std::uint8_t>(std::min(v, 255)); }
  std::uint8_t Mix(std::int32_t c, std::int32_t t) const {
    // With c 100, t 200 and FAmount 128 this gives 150. The division truncates towards zero, so c
    // 100 and t 99 at the same amount stay at 100.
    return Limit(c + (t - c) * FAmount / 256);
  }
  TFColor FTint;
  std::int32_t FAmount = 256;
};

class TColorMultiply : public TColorizationGenerator {
 public:
  void ApplyToPixels(std::span<std::uint8_t* const> rows, std::int32_t width,
                     std::int32_t computedRows) override {
    // floor, not truncation, of the weighted difference
    auto mix = [&](std::int32_t c, std::int32_t t) {
      const std::int32_t diff = (t - c) * FAmount;
      // Adding 255 before dividing rounds negative steps down: a diff of -128 gives -1, where
      // plain division would give 0.
      const std::int32_t step = diff >= 0 ? diff / 256 : -((-diff + 255) / 256);
      return Limit(c + step);
    };
    ForEachEntry(rows, width, computedRows, [&](TFColorA& p) {
      // The shift by 8 means tint 128 halves a channel: 200 becomes 100 at full amount.
      p.B = mix(p.B, (FTint.B * p.B) >> 8);
      p.G = mix(p.G, (FTint.G * p.G) >> 8);
      p.R = mix(p.R, (FTint.R * p.R) >> 8);
    });
  }
};

class TDoubleColorMultiply : public TColorizationGenerator {
 public:
  void ApplyToPixels(std::span<std::uint8_t* const> rows, std::int32_t width,
                     std::int32_t computedRows) override {
    ForEachEntry(rows, width, computedRows, [&](TFColorA& p) {
      // The shift by 7 makes tint 128 neutral and larger tints brighten. The cap must precede Mix:
      // channel 200 with tint 192 has target 300, capped to 255, and half amount gives 227 instead
      // of 250.
      p.B = Mix(p.B, std::min(255, (FTint.B * p.B) >> 7));
      p.G = Mix(p.G, std::min(255, (FTint.G * p.G) >> 7));
      p.R = Mix(p.R, std::min(255, (FTint.R * p.R) >> 7));
    });
  }
};

class THSLGenerator : public TTableFilter<TParamTable::HSL> {
 public:
  void ApplyToPixels(std::span<std::uint8_t* const> rows, std::int32_t width,
                     std::int32_t computedRows) override {
    ForEachEntry(rows, width, computedRows,
                 [&](TFColorA& p) { ShiftPixelHSL255(p, FHue, FSaturation, FLightness); });
  }
  bool Prepare() override {
    const std::int32_t hue = ReadItemInt(Item, u"Hue", 0, -180, 180);
    const std::int32_t sat = ReadItemInt(Item, u"Saturation", 0, -100, 100);
    const std::int32_t light = ReadItemInt(Item, u"Lightness", 0, -100, 100);
    // A full turn is 256 steps, so 180 degrees becomes 128 and -90 becomes -64. The other two map
    // 100 percent to 256.
    FHue = static_cast<std::int32_t>(RoundHalfEven(hue / 360.0 * 256));
    FSaturation = static_cast<std::int32_t>(RoundHalfEven(sat * 2.56));
    FLightness = static_cast<std::int32_t>(RoundHalfEven(light * 2.56));
    return true;
  }
  std::int32_t GetKind() override { return Disabled ? CombinedKind(Next.Get()) : FilterKindMixed; }

 private:
  std::int32_t FHue = 0;
  std::int32_t FSaturation = 0;
  std::int32_t FLightness = 0;
};

// Each instantiation is a plain function, so its address can serve as the TObjectFilterClass
// stored in the registry.
template <class T>
TRef<TObjectFilter> MakeFilter() {
  return MakeRef<T>();
}

// The registry: a chain of entries, newest first.
struct TFilterRegistry {
  // Guards Head and the links between entries; lookups hold it while walking.
  std::mutex Lock;
  TRef<TFilterInfo> Head;

  void Add(TObjectFilterClass filterClass, const std::u16string& name,
           const std::u16string& captionKey) {
    // The entry is filled in before the lock is taken, which then covers just the linking.
    TRef<TFilterInfo> info = MakeRef<TFilterInfo>();
    info->Name = name;
    info->CaptionKey = captionKey.empty() ? name : captionKey;
    info->FilterClass = filterClass;
    std::lock_guard<std::mutex> guard(Lock);
    info->Next = std::move(Head);
    Head = std::move(info);
  }
};

TFilterRegistry& Registry() {
  // Initialisation of a local static runs once even with concurrent first calls. The built-in
  // filters are added before anyone can reach the registry, and the object is not deleted, so it
  // stays usable during static destruction.
  static TFilterRegistry* registry = [] {
    auto* r = new TFilterRegistry;
    r->Add(&MakeFilter<TLevelsGenerator>, u"Levels", {});
    r->Add(&MakeFilter<TColorizationGenerator>, u"Colorization", {});
    r->Add(&MakeFilter<TBrightContrastGenerator>, u"BrightContrast", {});
    r->Add(&MakeFilter<THSLGenerator>, u"HSL", {});
    r->Add(&MakeFilter<TColorMultiply>, u"Colorisation2", {});
    r->Add(&MakeFilter<TDoubleColorMultiply>, u"Colorisation3", {});
    r->Add(&MakeFilter<TInvertColor>, u"Invert", {});
    return r;
  }();
  return *registry;
}

}  // namespace

void RegisterObjectFilter(TObjectFilterClass filterClass, const std::u16string& name,
                          const std::u16string& captionKey) {
  Registry().Add(filterClass, name, captionKey);
}

TRef<TObjectFilter> CreateObjectFilter(TIniObject* item) {
  if (!item) return {};
  const std::u16string name = TIniItem::GetName(item);
  TObjectFilterClass filterClass = nullptr;
  std::u16string captionKey;
  {
    TFilterRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    for (TFilterInfo* info = registry.Head.Get(); info; info = info->Next.Get())
      if (SameTextFolded(info->Name, name)) {
        // The first match is the newest entry, so a later registration under the same name
        // replaces a built-in filter for new items. Class and caption key are copied out so that
        // the factory and the translation run without the lock.
        filterClass = info->FilterClass;
        captionKey = info->CaptionKey;
        break;
      }
  }
  if (!filterClass) return {};
  TRef<TObjectFilter> filter = filterClass();
  // Must come before Load, which would otherwise take the item's raw name as the caption.
  filter->Name = Translate(ObjectsSection, u"filter_" + name, captionKey);
  // A new filter has no Id and item is not null, so this takes the first-load path and cannot be
  // refused.
  filter->Load(item);
  return filter;
}

}  // namespace kyv
