/*
 * Turns a project into show options, a slide time table and a shuffled list of transition
 * templates, then answers the engine's questions from them. The constructor works in a fixed
 * order: the effect manager first, then the options, then the templates and the time table, which
 * both ask the manager. GetSlideEffect builds an effect from the slide's own entry, or for the two
 * default names has RandomTransition copy a template and KeepVariant narrow the copy to one
 * choice. Unless FixedEffects is set, those draws advance the template order, the counter and the
 * parity. Timing queries only read the finished table.
 */
#include "show/source/qxKyvSource2.h"

#include <cmath>
#include <limits>
#include <span>
#include <string_view>

#include "compositor/transitions/qxKyvTypes2.h"
#include "core/base/kvTypes.h"
#include "core/documents/qxIni.h"
#include "core/os/kvFileUtils.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxByteString.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxStringUtils.h"
#include "show/model/qxKyvUtils.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/KyvEffManager.h"
#include "show/source/qxKyvSlideRandom.h"

namespace kyv {

TProgramNameFunc SourceProgramName = [] { return ExePath(); };

namespace {

// Effect kinds of the transition builder, by the library's standard index.
enum : std::int32_t {
  StdDefault = 0,
  StdDefOwnTime = 1,
  StdDissolve = 2,
  StdQuick = 3,
  StdHourHand = 4,
  StdShapes = 5,
  StdGates = 6,
  StdPage = 7,
  StdMosaic = 8,
  StdPush = 9,
  StdSlide = 10,
  StdCurling = 11,
  StdFlip = 12,
  StdSwap = 13,
};

// The numbers stored in TKyvEffect::EffectType, which differ from the library's indexes above: the
// hour hand is 4 there and 2 here. Mixing the two would make KeepVariant read the flags with the
// wrong layout.
enum : std::int32_t {
  KindHourHand = 2,
  KindShapes = 3,
  KindMosaic = 6,
  KindCurling = 9,
  KindFlip = 10,
  KindCustom = 12,
};

// Maps the name in a slide's entry to a library index. GetSlideEffect treats a name that is
// neither listed here nor "default", "defowntime" or "quick" as a custom effect.
struct TNamedKind {
  std::u16string_view Name;
  std::int32_t StdIndex;
};
constexpr TNamedKind NamedKinds[] = {
    {u"dissolve", StdDissolve}, {u"hourhand", StdHourHand}, {u"shapes", StdShapes},
    {u"gates", StdGates},       {u"page", StdPage},         {u"mosaic", StdMosaic},
    {u"push", StdPush},         {u"slide", StdSlide},       {u"curling", StdCurling},
    {u"flip", StdFlip},         {u"swap", StdSwap},
};

bool SameSourceName(std::u16string_view a, std::u16string_view b) {
  return SameTextFolded(std::u16string(a), std::u16string(b));
}

// A number from show text; def when it is empty, not a number or not finite.
double TextToNumber(const std::u16string& text, double def) {
  const TByteString bytes = ByteStrFromUnicode(text);
  const double value = ByteStrRangeToFloatDef(bytes, def, 0, bytes.Length());
  return std::isfinite(value) ? value : def;
}

// Positions count from 1, and one past the end counts as not set, so a short option text needs no
// check by the caller: in "01" position 2 is set and position 3 is not.
bool CharIsSet(const std::u16string& text, std::size_t position) {
  return position >= 1 && position <= text.size() && text[position - 1] == u'1';
}

std::int32_t CountSet(const std::vector<std::uint8_t>& flags, std::size_t from, std::size_t to) {
  std::int32_t n = 0;
  for (std::size_t i = from; i < to && i < flags.size(); ++i) n += flags[i] ? 1 : 0;
  return n;
}

// The transition of a standard kind as the effect describes it; nil for the kinds that make
// none and when no variant is allowed.
TRef<TKyvEffect> MakeStandardEffect(std::int32_t stdIndex, TEffectProp* entry) {
  auto param = [entry](std::u16string_view name) { return TEffectProp::ReadParam(entry, name); };
  auto own = [entry](std::u16string_view name) {
    return TIniItem::ReadString(TEffectProp::FindParamItem(entry, name, false));
  };
  auto ownBool = [entry](std::u16string_view name, bool def) {
    return TIniItem::ReadBool(TEffectProp::FindParamItem(entry, name, false), def);
  };
  auto integer = [&](std::u16string_view name, std::int32_t def) {
    return StrToIntOr(param(name), def);
  };
  auto single = [&](std::u16string_view name, double def) {
    return static_cast<float>(TextToNumber(param(name), def));
  };
  // The flags follow the order of the given positions, not of the text: "1000" read with {2, 1, 3,
  // 4} gives 0, 1, 0, 0.
  auto chars = [](const std::u16string& text, std::initializer_list<std::size_t> positions) {
    std::vector<std::uint8_t> flags;
    for (std::size_t p : positions) flags.push_back(CharIsSet(text, p) ? 1 : 0);
    return flags;
  };
  auto append = [](std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };

  TRef<TKyvEffect> e;
  std::int32_t variants = 0;
  switch (stdIndex) {
    case StdDefault:
    case StdDefOwnTime:
    case StdQuick:
      return nullptr;
    case StdDissolve:
    case StdMosaic: {
      const bool checked = ownBool(u"checked", true);
      e = MakeRef<TKyvEffect>(stdIndex == StdDissolve ? 1 : KindMosaic);
      e->Flags = {static_cast<std::uint8_t>(checked ? 1 : 0)};
      if (stdIndex == StdMosaic)
        e->IntParams = {integer(u"cols", 1), integer(u"rows", 1), integer(u"appearence", 0)};
      // These kinds have a single choice, so the "checked" switch alone decides between one
      // variant and none; none ends in nil below.
      variants = checked ? 1 : 0;
      break;
    }
    case StdHourHand:
    case StdShapes: {
      const bool hour = stdIndex == StdHourHand;
      e = MakeRef<TKyvEffect>(hour ? KindHourHand : KindShapes);
      // Flags 0 and 1 hold the actions and the directions follow from 2 on, nine for the hour hand
      // and three for shapes. KeepVariant relies on these totals of 11 and 5.
      e->Flags = chars(param(u"action"), {1, 2});
      append(e->Flags, hour ? chars(param(u"direction"), {1, 2, 3, 4, 5, 6, 7, 8, 9})
                            : chars(param(u"direction"), {1, 2, 3}));
      if (hour) {
        e->FloatParams = {single(u"offset", 0)};
      } else {
        e->IntParams = {integer(u"centerx", 50), integer(u"centery", 50)};
      }
      e->SetSmoothLine(TextToNumber(own(u"smoothline"), hour ? 0.35 : 0.0));
      // A variant is one action paired with one direction: action "11" with direction "101" makes
      // 2 * 2 = 4. With no action or no direction set the product is 0 and the effect is dropped.
      variants = CountSet(e->Flags, 0, 2) * CountSet(e->Flags, 2, e->Flags.size());
      break;
    }
    case StdGates:
    case StdPage:
      e = MakeRef<TKyvEffect>(stdIndex == StdGates ? 4 : 5);
      e->Flags = chars(param(u"direction"), {1, 2, 3, 4, 5, 6, 7, 8});
      e->SetSmoothLine(TextToNumber(own(u"smoothline"), 0.0));
      variants = CountSet(e->Flags, 0, 8);
      break;
    case StdPush:
    case StdSlide:
    case StdSwap:
      e = MakeRef<TKyvEffect>(stdIndex == StdPush ? 7 : stdIndex == StdSlide ? 8 : 11);
      e->Flags = chars(param(u"direction"), {2, 1, 3, 4});
      if (stdIndex == StdSwap)
        e->FloatParams = {single(u"depth", 4), single(u"distance", 1), single(u"angle", 60)};
      variants = CountSet(e->Flags, 0, 4);
      break;
    case StdCurling:
      e = MakeRef<TKyvEffect>(KindCurling);
      e->Flags = chars(param(u"action"), {1, 2});
      // The eight directions are stored in reverse, so the first character of the text lands in
      // flag 9. The two switches pushed next take flags 10 and 11, outside the range that is
      // counted as variants.
      append(e->Flags, chars(own(u"direction"), {8, 7, 6, 5, 4, 3, 2, 1}));
      e->Flags.push_back(param(u"usecolor") == u"1" ? 1 : 0);
      e->Flags.push_back(param(u"usevolume") == u"1" ? 1 : 0);
      e->IntParams = {integer(u"pipe", 1), static_cast<std::int32_t>(TextToColor(param(u"color")))};
      e->FloatParams = {single(u"radius", 0), single(u"3dvolume", 0.125)};
      variants = CountSet(e->Flags, 0, 2) * CountSet(e->Flags, 2, 10);
      break;
    case StdFlip:
      e = MakeRef<TKyvEffect>(KindFlip);
      e->Flags = chars(param(u"direction"), {2, 1, 3, 4});
      // The switches must come after the four directions: both the variant count here and
      // KeepVariant stop at flag 4, so they are never taken for directions.
      e->Flags.push_back(param(u"spin_center") == u"1" ? 1 : 0);
      e->Flags.push_back(param(u"nonlinear_speed") == u"1" ? 1 : 0);
      e->FloatParams = {single(u"3dvolume", 0.5)};
      variants = CountSet(e->Flags, 0, 4);
      break;
    default:
      e = MakeRef<TKyvEffect>(KindCustom);
      e->Flags = {1};
      variants = 1;
      break;
  }
  // An effect with nothing to choose from is not returned, so a template in the list has at least
  // one variant.
  if (variants == 0) return nullptr;
  e->OptionCount = variants;
  return e;
}

// The parameters may be nil, which happens when a slide's entry has no checked variant. The single
// set flag lets KeepVariant treat it like an effect with one choice.
TRef<TKyvEffect> MakeCustomEffect(TRef<TIniSection> params) {
  auto e = MakeRef<TKyvEffect>(KindCustom);
  e->CustomEffect = std::move(params);
  e->OptionCount = 1;
  e->Flags = {1};
  return e;
}

// Leaves only variant v set among the effect's choices.
void KeepVariant(TKyvEffect& e, std::int32_t v) {
  std::vector<std::uint8_t>& flags = e.Flags;
  // Example for shapes with flags 1,1,1,0,1 and v = 2: action 0 owns variants 0 and 1, action 1
  // owns 2 and 3, so action 1 with its first direction remains and the flags become 0,1,1,0,0. For
  // curling the range ends at 10, which leaves the two switches behind it untouched.
  if (e.EffectType == KindHourHand || e.EffectType == KindShapes || e.EffectType == KindCurling) {
    // Variants are the set directions of action 0, then those of action 1.
    const std::size_t last = e.EffectType == KindHourHand ? 11
                             : e.EffectType == KindShapes ? 5
                                                          : 10;
    // The copies below read up to this position, so a shorter list is padded with unset flags
    // first.
    if (flags.size() < last) flags.resize(last, 0);
    // Both actions share one set of direction flags but are numbered separately. Each needs its
    // own copy, since clearing directions for action 0 would otherwise change the count for action
    // 1.
    std::vector<std::uint8_t> rows[2] = {
        std::vector<std::uint8_t>(flags.begin() + 2, flags.begin() + last),
        std::vector<std::uint8_t>(flags.begin() + 2, flags.begin() + last)};
    std::int32_t number = 0;
    for (std::size_t action = 0; action < 2; ++action) {
      if (!flags[action]) continue;
      flags[action] = 0;
      bool holds = false;
      for (std::size_t d = 0; d < rows[action].size(); ++d) {
        if (!rows[action][d]) continue;
        rows[action][d] = number++ == v ? 1 : 0;
        holds = holds || rows[action][d];
      }
      if (holds) flags[action] = 1;
    }
    // At most one of the two rows still holds a set direction, so merging them restores the shared
    // layout without mixing actions.
    for (std::size_t d = 0; d + 2 < last; ++d) flags[d + 2] = rows[0][d] || rows[1][d] ? 1 : 0;
    return;
  }
  // The remaining kinds number their set flags in order. Flip stops at its four directions to keep
  // the switches stored behind them.
  const std::size_t end =
      e.EffectType == KindFlip ? std::min<std::size_t>(4, flags.size()) : flags.size();
  std::int32_t number = 0;
  for (std::size_t i = 0; i < end; ++i)
    if (flags[i]) flags[i] = number++ == v ? 1 : 0;
}

}  // namespace

TKyvSource::TKyvSource(TFileAccessor* accessor, TIniFile* project, bool ownsProject) {
  KYV_ASSERT(accessor, "The show source needs a file accessor");
  KYV_ASSERT(project, "The show source needs a project");
  Main = project->FindSection(u"Main");
  Times = project->FindSection(u"Times");
  // Everything the show says about itself lives in "Main"; a project without it is no show.
  if (!Main) throw EShowSourceError("The project has no Main section");

  const std::int32_t height = TIniItem::ReadInteger(Main->ForceItem(u"opt_scr_height"), 1080);
  const std::int32_t width = TIniItem::ReadInteger(Main->ForceItem(u"opt_scr_width"), 1920);
  // Has to exist before the default time is read and before the templates and time table are
  // built, because all three ask it.
  FEffectManager = MakeRef<TKYVEffectManager>(project, width, height);

  ScreenSaver = LowerCaseText(FileExtPart(SourceProgramName())) == u".scr";
  // The values are written into the project before the options below are read, so a screen saver
  // gets RepeatModeRepeat whatever the project said.
  if (ScreenSaver) {
    Main->WriteString(u"opt_ssaver", u"1");
    Main->WriteString(u"opt_fcp", u"0");
    Main->WriteString(u"opt_hidecursor", u"1");
    Main->WriteString(u"opt_scr_full", u"1");
    Main->WriteString(u"opt_repeat", u"repeat");
  } else {
    Main->WriteString(u"opt_ssaver", u"0");
  }

  PauseWhenInactive = Main->ReadBool(u"opt_pausewheninactive", true);
  // The position in this array is cast straight to TRepeatMode, so the order must match the
  // enumeration: 0 repeat, 1 close, 2 stop.
  constexpr std::u16string_view RepeatNames[] = {u"repeat", u"close", u"stop"};
  RepeatMode = static_cast<TRepeatMode>(
      TIniItem::ReadIndexOf(Main->FindItem(u"opt_repeat"), RepeatNames, true, 0));
  SlideCount = TIniItem::ReadInteger(TIniList::FindItem(Times, u"opt_slidescount"), 0);
  // Both limits are applied before the count sizes the table; a negative one would turn into a
  // huge size in the cast.
  if (SlideCount < 0) SlideCount = 0;
  if (SlideCount > MaxShowSlides) throw EShowSourceError("Too many slides");
  HiderColor = ColorRefToFColor(
      static_cast<TColorRef>(TIniItem::ReadInteger(Main->FindItem(u"opt_scr_hidercolor"), 0)));
  UnsharpAmount =
      static_cast<float>(TIniItem::ReadFloat(Main->FindItem(u"opt_scr_unsharpamount"), 0.0));
  MotionBlurFrames = TIniItem::ReadInteger(Main->FindItem(u"opt_motion_blur_frames"), 0);
  MotionBlurFade = TIniItem::ReadInteger(Main->FindItem(u"opt_motion_blur_fade"), 0);
  DefaultEffectTime = TextToNumber(FEffectManager->GetTimeText(), 0.0);

  // BuildTimeTable indexes these rows and reads through Project, so both must be set before it
  // runs.
  Slides.resize(static_cast<std::size_t>(SlideCount));
  Project = project;
  BuildTemplates();
  BuildTimeTable();
  // Taken over last: a failed construction leaves the caller's reference with the caller.
  Accessor = accessor;
  OwnsProject = ownsProject;
}

void TKyvSource::Dispose() {
  // Templates and manager go first, while the project they were built from still exists.
  FTemplates.clear();
  FEffectManager.Reset();
  if (OwnsProject) FreeAndNil(Project);
  if (OwnsAccessor) FreeAndNil(Accessor);
  TRefObject::Dispose();
}

TKyvEffect* TKyvSource::Template(std::int32_t index) const {
  if (index < 0 || index >= TemplateCount()) return nullptr;
  return FTemplates[static_cast<std::size_t>(index)].Get();
}

void TKyvSource::BuildTemplates() {
  TKYVEffectManager* manager = FEffectManager.Get();
  const std::int32_t count = manager->LibraryCount();
  for (std::int32_t i = 0; i < count; ++i) {
    TEffectProp* entry = manager->GetLibraryEntry(i);
    if (TEffectProp::GetCheckedState(entry) == 0) continue;
    if (!SameSourceName(TEffectProp::GetTypeName(entry), u"custom")) {
      // A kind without a transition, or one with no allowed variant, yields nil and takes no place
      // in the list.
      if (TRef<TKyvEffect> e = MakeStandardEffect(TEffectProp::GetKind(entry), entry))
        FTemplates.push_back(std::move(e));
      continue;
    }
    // Each checked variant of a custom entry becomes a template of its own, while a standard entry
    // is one template with several variants. Three checked custom variants therefore fill three
    // places in the draw, a standard entry just one.
    const std::int32_t variants = TEffectProp::VariantCount(entry);
    for (std::int32_t v = 0; v < variants; ++v) {
      if (!TEffectProp::IsVariantChecked(entry, v) || !TEffectProp::FindVariantItem(entry, v))
        continue;
      FTemplates.push_back(MakeCustomEffect(TEffectProp::CreateVariantParams(entry, v)));
    }
  }
  // Starts as the identity, and the shuffle only swaps entries, so the order stays a permutation
  // and one round through it uses each template once.
  FTemplateOrder.resize(FTemplates.size());
  for (std::size_t i = 0; i < FTemplateOrder.size(); ++i)
    FTemplateOrder[i] = static_cast<std::int32_t>(i);
  ShuffleTemplateOrder();
}

void TKyvSource::ShuffleTemplateOrder() {
  // Each position draws from the whole rest of the array, not from itself on: not a uniform
  // shuffle, but the one stored shows were played with.
  Randomize();
  const std::int32_t count = static_cast<std::int32_t>(FTemplateOrder.size());
  for (std::int32_t i = 0; i + 1 < count; ++i) {
    const std::int32_t j = Random(count - i);
    if (j != i)
      std::swap(FTemplateOrder[static_cast<std::size_t>(i)],
                FTemplateOrder[static_cast<std::size_t>(j)]);
  }
}

double TKyvSource::TransitionLength(std::int32_t index) {
  if (SlideCount == 0) return 0;
  // The time table asks for the slide after the last one too. When the show repeats, that index
  // wraps to slide 0 and gives the length of the transition back to the start; otherwise nothing
  // follows and the length is 0.
  if (RepeatMode != RepeatModeRepeat && index >= SlideCount) return 0;
  return FEffectManager->GetEffectTime(index % SlideCount);
}

void TKyvSource::BuildTimeTable() {
  const TIniSection* tracks = Project->FindSection(u"Tracks");
  double b = 0;
  ShowLength = 0;
  // Only end positions are stored, numbered from 1; a slide starts where the one before it ended.
  // Positions 5000 and 9000 give slides 0 to 5000 and 5000 to 9000. An equal position makes a
  // slide of zero length, a smaller one fails the open.
  for (std::int32_t i = 0; i < SlideCount; ++i) {
    const double a =
        TIniItem::ReadInteger(TIniList::FindIndexedItem(Times, u"opt_synchpos", i + 1), 0);
    if (a < b) throw EShowSourceError("Incorrect time");
    TSlideInfo& slide = Slides[static_cast<std::size_t>(i)];
    slide.Start = b;
    slide.End = a;
    // The transition in is cut to the slide's own length: 2000 ms into a slide of 1500 ms becomes
    // 1500. GetEndAction subtracts it from that length and so cannot go negative.
    slide.EffectIn = std::min(TransitionLength(i), slide.End - slide.Start);
    slide.EffectOut = TransitionLength(i + 1);
    ShowLength = slide.End;
    if (const TIniSection* item = GetSlideItem(Project, i)) {
      // The identifier falls back from "slideid" to the name of the "Picture" file and then to
      // that of the main image, without path and extension. It stays empty when the slide has no
      // section or no picture.
      slide.SlideId = item->ReadString(u"slideid", u"");
      if (slide.SlideId.empty()) {
        std::u16string picture = item->ReadString(u"Picture", u"");
        if (picture.empty()) picture = GetMainImageName(item, tracks);
        if (!picture.empty()) slide.SlideId = ReplaceFileExt(FileNamePart(picture), u"");
      }
    }
    b = a;
  }
}

std::int32_t TKyvSource::GetSlideTiming(std::int32_t index, TSlideInfo& info) const {
  info = TSlideInfo();
  // End keeps its default 0, so this stretch reaches up to the start of the show, and its outgoing
  // transition is the one into the first slide.
  if (index == -1) {
    info.Start = BeforeShowStart;
    info.EffectOut = Slides.empty() ? 0 : Slides.front().EffectIn;
    return -1;
  }
  if (index < -1) {
    info.Start = FarBeforeShowStart;
    info.End = BeforeShowStart;
    return -1;
  }
  // A show without slides or without length has nothing to count passes in.
  if (SlideCount == 0 || !(ShowLength > 0)) return -1;
  // With 3 slides and a length of 9000, index 4 is slide 1 in pass 1, and its times are moved on
  // by 9000.
  const std::int32_t pass = index / SlideCount;
  info = Slides[static_cast<std::size_t>(index % SlideCount)];
  if (pass > 0) {
    info.Start += pass * ShowLength;
    info.End += pass * ShowLength;
  }
  return pass;
}

std::int32_t TKyvSource::SlideIndexAtTime(double time) const {
  // Everything up to the show's start (and before the time before it) is the time before the
  // first slide; so is a time that is not a number.
  if (!(time > 0) || SlideCount == 0 || !(ShowLength > 0)) return -1;
  // Start a pass early: the division may round up across a pass boundary, which belongs to the
  // earlier pass's last slide.
  const double pass = std::floor(time / ShowLength);
  // With 3 slides, a length of 9000 and time 20000 the pass is 2 and the search runs from index 2
  // to 10, which covers passes 1 and 2. At 18000 the division also gives pass 2, yet index 5,
  // which ends there, is met first.
  const double first = std::max(-1.0, (pass - 1) * SlideCount - 1);
  const double last = first + 2.0 * SlideCount + 2;
  // Tested as a double because converting a value outside the integer range is undefined; infinity
  // is caught here as well.
  if (!(last < std::numeric_limits<std::int32_t>::max())) return -1;
  TSlideInfo info;
  for (auto i = static_cast<std::int32_t>(first); i <= static_cast<std::int32_t>(last); ++i) {
    GetSlideTiming(i, info);
    if (info.Start <= time && time <= info.End) return i;
  }
  return -1;
}

TRef<TKyvEffect> TKyvSource::RandomTransition(std::int32_t slideIndex) {
  const std::int32_t count = TemplateCount();
  if (count == 0) return nullptr;
  std::int32_t c;
  if (FixedEffects) {
    c = slideIndex % count;
  } else {
    // The counter is kept below the count: it only ever serves as counter mod count.
    c = TemplateCounter % count;
    TemplateCounter = (c + 1) % count;
    // A new round gets a new order, shuffled before the template is looked up. With 3 templates,
    // positions 0, 1 and 2 are used before the next shuffle.
    if (c == 0) ShuffleTemplateOrder();
  }
  const TKyvEffect& templ = *FTemplates[static_cast<std::size_t>(FTemplateOrder[c])];
  const std::int32_t variants = std::max(1, templ.OptionCount);
  std::int32_t v;
  if (FixedEffects) {
    v = slideIndex % variants;
    // Steps to the next variant when v's parity does not fit the slide's. With Parity false, slide
    // 3 and 3 variants, v starts at 0 and becomes 1. With a single variant the step leaves it at
    // 0.
    if ((Parity != (slideIndex % 2 == 1)) != (v % 2 == 1)) v = (v + 1) % variants;
  } else {
    v = Random(variants);
    // Parity false asks for an odd variant and true for an even one, and it flips after each draw
    // so that successive transitions alternate. With Parity false and 4 variants, a drawn 2
    // becomes 3.
    if ((v % 2 == 0) != Parity) v = (v + 1) % variants;
    Parity = !Parity;
  }
  // KeepVariant clears flags, so it must work on a copy; the template keeps its full set of
  // choices for later draws.
  auto copy = MakeRef<TKyvEffect>(templ.EffectType);
  copy->SmoothLine = templ.SmoothLine;
  copy->OptionCount = templ.OptionCount;
  copy->IntParams = templ.IntParams;
  copy->FloatParams = templ.FloatParams;
  copy->Flags = templ.Flags;
  copy->CustomEffect = templ.CustomEffect;
  KeepVariant(*copy, v);
  return copy;
}

TRef<TKyvEffect> TKyvSource::GetSlideEffect(std::int32_t slideIndex, double& time,
                                            float& smoothLine) {
  time = 0;
  smoothLine = 0;
  if (SlideCount == 0 || slideIndex < 0) return nullptr;
  // Later passes fold onto the first, so with FixedEffects and an unchanged Parity a slide gets
  // the same transition in each pass.
  if (slideIndex >= SlideCount) slideIndex %= SlideCount;
  TEffectProp* entry = FEffectManager->GetSlideEffectEntry(slideIndex);
  if (!entry) return nullptr;
  time = TextToNumber(TEffectProp::ReadParam(entry, u"time"), 0.0);
  double smooth = TextToNumber(TEffectProp::ReadParam(entry, u"smoothline"), 0.0);

  const std::u16string name = TEffectProp::GetRefName(entry);
  TRef<TKyvEffect> effect;
  // Both names draw from the templates and take the drawn effect's smooth line. They differ in the
  // length: "default" uses the show-wide time, "defowntime" keeps the one in the slide's entry.
  if (name == u"default" || name == u"defowntime") {
    effect = RandomTransition(slideIndex);
    if (name == u"default") time = DefaultEffectTime;
    smooth = effect ? effect->SmoothLine : 0.0;
  } else if (name != u"quick") {
    std::int32_t stdIndex = -1;
    for (const TNamedKind& k : NamedKinds)
      if (name == k.Name) stdIndex = k.StdIndex;
    if (stdIndex >= 0) {
      effect = MakeStandardEffect(stdIndex, entry);
    } else {
      TRef<TIniSection> params;
      const std::int32_t variants = TEffectProp::VariantCount(entry);
      // A slide shows one custom effect, so the first checked variant wins.
      for (std::int32_t v = 0; v < variants; ++v) {
        if (!TEffectProp::IsVariantChecked(entry, v)) continue;
        params = TEffectProp::CreateVariantParams(entry, v);
        break;
      }
      effect = MakeCustomEffect(std::move(params));
    }
  }
  if (!effect) time = 0;
  // Mosaic takes one more integer after its columns, rows and appearance: 0 to 16777215 at random,
  // or the slide index with FixedEffects, so that repeated requests agree.
  if (effect && effect->EffectType == KindMosaic)
    effect->IntParams.push_back(FixedEffects ? slideIndex : Random(4096) * 4096 + Random(4096));
  smoothLine = static_cast<float>(smooth);
  // A transition of zero length is no transition, even when an effect was built.
  if (time == 0) return nullptr;
  return effect;
}

bool TKyvSource::GetEndAction(std::int32_t slideIndex, double& loopLength) {
  loopLength = 0;
  const TIniSection* item = slideIndex >= 0 ? GetSlideItem(Project, slideIndex) : nullptr;
  constexpr std::u16string_view Actions[] = {u"timer", u"pause", u"loop"};
  std::int32_t action =
      TIniItem::ReadIndexOf(TIniList::FindItem(item, u"Pers_EndAction"), Actions, true, -1);
  // A slide without an end action of its own follows the show: "opt_manualshow" set to "1" counts
  // as pause, anything else as timer.
  if (action < 0) action = TIniList::ReadString(Main, u"opt_manualshow", u"") == u"1" ? 1 : 0;
  if (action == 2 && slideIndex >= 0 && slideIndex < SlideCount) {
    const TSlideInfo& slide = Slides[static_cast<std::size_t>(slideIndex)];
    // The loop leaves out the transition in: a slide from 5000 to 9000 with 1000 ms of transition
    // loops over 3000.
    loopLength = slide.End - slide.Start - slide.EffectIn;
  }
  return action != 0;
}

bool TKyvSource::GetRunApp(std::int32_t slideIndex, std::u16string& fileName) {
  const TIniSection* item = slideIndex >= 0 ? GetSlideItem(Project, slideIndex) : nullptr;
  // This test must stay ahead of the direct call on item, which may be nil; it relies on a nil
  // section answering with the empty default.
  if (TIniList::ReadString(item, u"Pers_RunApp", u"") != u"1") return false;
  fileName = item->ReadString(u"RunAppFN", u"");
  return !fileName.empty();
}

}  // namespace kyv
