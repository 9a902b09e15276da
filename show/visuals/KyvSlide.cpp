/*
 * Turns a slide's block of the show file into timing, a background and an object tree, then
 * measures, preloads and draws it and routes pointer events to its objects. Loading must come
 * first, since the measurement walks the key times of the loaded tree. The first transform update
 * outside a measurement runs that walk, and Preload triggers it before any texture is sent to the
 * drawer. Drawing blends two backgrounds and the objects lent by a slide effect's two source
 * slides, then puts the slide's own children on top. Hooks held in atomics link the code to colour
 * tables, picture objects and button states.
 */
#include "show/visuals/KyvSlide.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/draw/DrawParams.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "compositor/transitions/qxTransitionFactory.h"
#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/draw/SysBilinearUtils.h"
#include "image/store/qxImage.h"
#include "show/model/qxKyvUtils.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"

namespace kyv {

// Hooks may be set on one thread and read on another, so the code loads each into a local before
// testing and calling it. While this one is null, background pictures get no colour table.
std::atomic<TProfileTableFunc> BackgroundTableHook{nullptr};
TSlideMouseHooks SlideMouseHooks;
// While this is null, the picture look-ups below find nothing, whatever the tree holds.
std::atomic<TPictureInfoFunc> PictureInfoHook{nullptr};
std::atomic<TFindMainPictureFunc> FindMainPictureHook{&FindMainPicture};
std::atomic<TFindPictureByIndexFunc> FindPictureByIndexHook{&FindPictureByIndex};

namespace {

// Effect type of a transition played by an effect slide.
constexpr std::int32_t SlideEffectType = 12;
// Tiles drawn on each side of the centre tile at most: a tiny picture size in the show must not
// turn one frame into millions of draws.
constexpr std::int32_t MaxTilesPerSide = 64;

std::int32_t ReadInt(TIniList* list, std::u16string_view name, std::int32_t def) {
  return TIniItem::ReadInteger(TIniList::FindItem(list, name), def);
}

// Integer ms as the timing record holds them; values beyond 32 bits saturate.
std::int32_t RoundMs(double v) {
  // NaN is the one value unequal to itself; it becomes 0 here because the range tests below would
  // let it through to the cast.
  if (!(v == v)) return 0;
  const double r = std::round(v);
  // The limits are tested before the cast, since converting an out-of-range double to an integer
  // is undefined. Infinities end at the limits too.
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(r);
}

// "a, b, c": missing or unreadable fields are 0.
void ParseScaleTimes(std::u16string_view text, std::int64_t out[3]) {
  // All three fields are set up front, so a short text leaves zeros: "5000, 1000" gives 5000,
  // 1000, 0.
  out[0] = out[1] = out[2] = 0;
  std::size_t field = 0, i = 0;
  // With i equal to the text's size, one last empty field is still read; after the final field i
  // is size + 1 and the loop ends.
  while (field < 3 && i <= text.size()) {
    std::size_t end = text.find(u',', i);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view part = text.substr(i, end - i);
    while (!part.empty() && part.front() <= u' ') part.remove_prefix(1);
    while (!part.empty() && part.back() <= u' ') part.remove_suffix(1);
    bool negative = false;
    if (!part.empty() && (part.front() == u'-' || part.front() == u'+')) {
      negative = part.front() == u'-';
      part.remove_prefix(1);
    }
    std::int64_t value = 0;
    // Ten digits at most keep the sum far inside 64 bits. The test after the loop then drops what
    // exceeds 32 bits, so "2147483648" reads as 0 rather than saturating.
    bool ok = !part.empty() && part.size() <= 10;
    for (char16_t c : ok ? part : std::u16string_view()) {
      if (c < u'0' || c > u'9') {
        ok = false;
        break;
      }
      value = value * 10 + (c - u'0');
    }
    // A field that fails keeps its 0 and still counts as a field, so the ones after it stay in
    // their places.
    if (ok && value <= 2147483647) out[field] = negative ? -value : value;
    ++field;
    i = end + 1;
  }
}

// Six significant digits are enough for a cache key: 100 becomes "100" and 33.3333 stays as it is.
// Sizes that agree to six digits share a key.
std::u16string SizeText(float size) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", static_cast<double>(size));
  std::u16string text;
  for (const char* p = buffer; *p; ++p) text += static_cast<char16_t>(*p);
  return text;
}

// Visits an object before its children. The callback must not add to or remove from a Children
// list that is being walked, as that would invalidate the loop's iterators.
template <class F>
void ForEachObject(TKyvObject* object, const F& f) {
  f(object);
  for (auto& child : object->Children) ForEachObject(child.Get(), f);
}

// Depth first, an object before its children: the first picture object whose index passes.
template <class F>
TKyvObject* FindPicture(TKyvObject* object, const F& accept, std::u16string& fileName,
                        TRef<TImage>& picture) {
  const TPictureInfoFunc info = PictureInfoHook.load(std::memory_order_acquire);
  if (!object || !info) return nullptr;
  std::int32_t index = NoImageIndex;
  std::u16string name;
  TRef<TImage> image;
  // The name and picture go into locals first, so a search without a match leaves the caller's
  // variables untouched. An object that is refused still has its children searched.
  if (info(object, index, name, image) && accept(index)) {
    fileName = std::move(name);
    picture = std::move(image);
    return object;
  }
  for (auto& child : object->Children)
    if (TKyvObject* found = FindPicture(child.Get(), accept, fileName, picture)) return found;
  return nullptr;
}

}  // namespace

// --- the slide

TKyvSlide::TKyvSlide(TKyvSlideHost* host, std::int32_t serial, TRefObject* producer)
    : TKyvSlideBase(host), Producer(producer), Serial(serial) {
  KYV_ASSERT(host != nullptr, "A slide needs a host");
}

void TKyvSlide::Dispose() {
  // The holder's transition filter was made with a pointer to this slide, so it is let go before
  // the slide's other members and the base.
  EffectHolder.Reset();
  BgLut.Reset();
  BgCache.clear();
  ObjectsA.clear();
  ObjectsB.clear();
  KeyTimes.clear();
  TKyvSlideBase::Dispose();
}

void TKyvSlide::SetTime(double t, bool recursive) {
  // The comparison is exact: the same time again costs nothing unless something has changed since.
  // LastTime is written after the base has taken the new time.
  if (t == LastTime && !IsChanged()) return;
  TKyvSlideBase::SetTime(t, recursive);
  LastTime = t;
}

void TKyvSlide::UpdateTransform(bool recursive) {
  // MeasureObjects moves the slide through time with Measuring set. A transform update that
  // arrives meanwhile must neither take RefSize nor start another measurement, and goes straight
  // to the base.
  if (!Measuring) {
    // RefSize has to be settled before the measurement, which computes the slide's PixelSize from
    // it.
    if (RefSize.x <= 0 || RefSize.y <= 0) RefSize = Size;
    if (!Measured) MeasureObjects(true);
  }
  TKyvSlideBase::UpdateTransform(recursive);
}

// Moves the slide to each of its key times in turn, lets the children accumulate their on-screen
// extent there, and finally returns to the time it came from so that they can turn the extents
// into pixel sizes.
void TKyvSlide::MeasureObjects(bool force) {
  // Set before the loop, because Measuring is off while the host yields: a transform update made
  // then would otherwise start a measurement inside this one.
  Measured = true;
  // SetTime takes show time, while slide time and key times count from Start. With Start 10000, a
  // key time of 500 is visited as 10500.
  RestoreTime = SlideTime + Start;
  KeyTimes.clear();
  CollectKeyTimes(KeyTimes);
  ResetPixelExtent();
  // The destructor clears the flag even when SetTime throws; a flag left set would keep
  // UpdateTransform from ever measuring again.
  struct TMeasuringGuard {
    bool& Flag;
    explicit TMeasuringGuard(bool& flag) : Flag(flag) { Flag = true; }
    ~TMeasuringGuard() { Flag = false; }
  };
  const std::size_t count = KeyTimes.size();
  for (std::size_t i = 0; i < count; ++i) {
    {
      TMeasuringGuard guard(Measuring);
      SetTime(KeyTimes[i]->Time + Start, true);
    }
    bool cancel = false;
    // Reports the share done, 0.25 after the first of four key times. The guard's scope is already
    // closed, so the host does not run with Measuring set.
    Host->HostYield(static_cast<float>(i + 1) / static_cast<float>(count), cancel);
    // A cancel ends the walk before this key time's extents are added. The time is still restored
    // and the pixel sizes are still updated, from what was gathered so far.
    if (cancel) break;
    for (auto& child : Children) child->AccumulatePixelExtent();
  }
  {
    TMeasuringGuard guard(Measuring);
    SetTime(RestoreTime, true);
  }
  // Scales are percentages: a scale of 50 and a RefSize of 1920 give 960 pixels.
  PixelSize = {static_cast<float>(GetScaleX() * RefSize.x * 0.01),
               static_cast<float>(GetScaleY() * RefSize.y * 0.01)};
  for (auto& child : Children) child->UpdatePixelSize(force, false);
}

// --- loading

void TKyvSlide::LoadFromShow(TIniList* mainOptions, TIniList* slideItem, TIniList* times,
                             std::int32_t index, double inTrans, double outTrans, bool keepTimes) {
  SlideIndex = index;
  const std::int32_t count = ReadInt(times, u"opt_slidescount", 0);
  if (!keepTimes) {
    // Boundaries 1 .. count close slides 0 .. count - 1.
    auto boundary = [&](std::int32_t n, double def) {
      std::u16string key = u"opt_synchpos";
      for (char c : std::to_string(n)) key += static_cast<char16_t>(c);
      return static_cast<double>(ReadInt(times, key, RoundMs(def)));
    };
    // Slide 0 starts at 0 and ends at opt_synchpos1; slide 2 runs from opt_synchpos2 to
    // opt_synchpos3. An index equal to the count starts at the last boundary and has no length.
    Start = index >= 1 && index <= count ? boundary(index, 0) : 0;
    // Start is the default for a missing boundary, which makes the slide's length 0 instead of
    // negative.
    End = index >= 0 && index < count ? boundary(index + 1, Start) : Start;
  }
  InTrans = inTrans;
  OutTrans = outTrans;
  TKyvTiming actual;
  // The slide's objects live on through the outgoing transition: 5000 ms between the boundaries
  // and an OutTrans of 1000 give 6000. The sum is formed as a double, so the outer rounding can
  // saturate it.
  actual.Duration = RoundMs(static_cast<double>(RoundMs(End - Start)) + RoundMs(OutTrans));
  actual.InLength = RoundMs(InTrans);
  actual.OutLength = RoundMs(OutTrans);

  // Zero means no scaling; the objects are then loaded straight with the actual timing.
  double factor = 0;
  TKyvTiming authored;
  const std::int32_t scaleMode = ReadInt(slideItem, u"ScaleMode", 0);
  if (scaleMode == 1 || scaleMode == 2) {
    std::int64_t abc[3];
    ParseScaleTimes(TIniItem::ReadString(TIniList::FindItem(slideItem, u"ScaleTimes")), abc);
    authored.Duration = RoundMs(static_cast<double>(abc[0] + abc[2]));
    authored.InLength = static_cast<std::int32_t>(abc[1]);
    authored.OutLength = static_cast<std::int32_t>(abc[2]);
    // Mode 1 compares whole durations, mode 2 leaves the outgoing transition out. With ScaleTimes
    // "5000, 1000, 1000" and an actual duration of 11000 including 1000 out, mode 1 gives 11000 /
    // 6000, about 1.83, and mode 2 gives 10000 / 5000 = 2.
    const double denominator =
        scaleMode == 1 ? static_cast<double>(abc[0] + abc[2]) : static_cast<double>(abc[0]);
    const double numerator = scaleMode == 1
                                 ? static_cast<double>(actual.Duration)
                                 : static_cast<double>(actual.Duration) - actual.OutLength;
    // Unreadable or missing times make the denominator 0; factor then stays 0 and the authored
    // timing is ignored.
    if (denominator != 0) factor = numerator / denominator;
  }

  ReadBackground(mainOptions, slideItem);
  if (slideItem) Name = slideItem->Name();

  // Slides load on the slide loader's thread while the GUI thread reads the same project (the
  // music source walks every slide block), so loading never adds to it: a slide block without a
  // root container loads an empty one of the slide's own.
  if (!slideItem) return;
  TIniObject* root = FindRootObject(slideItem);
  // Owns the slide's own container until the function returns; root is a plain pointer and would
  // dangle if this went out of scope before Props->Load.
  TRef<TIniObject> ownRoot;
  if (!root) {
    ownRoot = TRef<TIniObject>(TIniObject::Create(nullptr, u"Container", u"Root"));
    root = ownRoot.Get();
  }
  // A damaged show plays without the objects that cannot be identified.
  TKyvSlideHost* host = Host.Get();
  const std::u16string where = ByteStrToUnicode(Name);
  // The callback stays in Props after this function returns, so it captures the host pointer and
  // the slide's name by value. It has to be set before Load, which is when blocks are read.
  Props->OnUnidentified = [host, where](TIniObject* block) {
    // A host that answers false for a block keeps it out of the log; without a host, every report
    // is written.
    if (host && !host->FirstReport(block)) return;
    GetLog()->Write(u"KyvObject GUID not Assigned: object \"" + TIniItem::GetName(block) +
                    u"\" of " + where + u" left out");
  };
  // Scaled objects are read against the timing they were authored for and only then moved to the
  // actual one, with the factor computed above.
  if (factor != 0) {
    Props->Load(root, authored);
    Props->SetTiming(actual, factor);
  } else {
    Props->Load(root, actual);
  }
  SyncChildren();
}

// Starts from a default background, so nothing of an earlier load survives. A slide with its own
// nonzero bstyle is read from its own block under plain names such as bcolor; otherwise the show's
// options supply the same keys as opt_bcolor and so on.
void TKyvSlide::ReadBackground(TIniList* mainOptions, TIniList* slideItem) {
  Background = TSlideBackground{};
  TIniList* source = mainOptions;
  std::u16string prefix = u"opt_";
  if (ReadInt(slideItem, u"bstyle", 0) != 0) {
    source = slideItem;
    prefix.clear();
  }
  auto key = [&](std::u16string_view name) {
    return TIniList::FindItem(source, prefix + std::u16string(name));
  };
  // The current colour is passed in as the default, so a missing key falls back to it.
  auto color = [&](std::u16string_view name, const TFColor& current) {
    return ColorRefToFColor(static_cast<TColorRef>(
        TIniItem::ReadInteger(key(name), static_cast<std::int32_t>(FColorToColorRef(current)))));
  };
  switch (TIniItem::ReadInteger(key(u"bstyle"), 0)) {
    case 1:
      Background.Mode = BgSolid;
      Background.Color1 = color(u"bcolor", Background.Color1);
      break;
    case 2:
      Background.FileName = TIniItem::ReadString(key(u"bfn"), Background.FileName);
      // A picture style without a file name keeps the default mode, so no picture is looked for
      // under an empty name.
      if (!Background.FileName.empty()) Background.Mode = BgPicture;
      Background.Size = static_cast<float>(TIniItem::ReadFloat(key(u"bsize"), Background.Size));
      break;
    case 3: {
      const std::int32_t kind = TIniItem::ReadInteger(key(u"bcolorstyle"), 0);
      // Kind 1 is the vertical and kind 2 the horizontal gradient; any other value leaves the
      // default background.
      if (kind != 1 && kind != 2) break;
      Background.Mode = kind == 1 ? BgVertGradient : BgHorzGradient;
      Background.Color1 = color(u"bcolor1", Background.Color1);
      Background.Color2 = color(u"bcolor2", Background.Color2);
      break;
    }
    default:
      break;
  }
  // Comes last because the conversion looks at the mode and at both colours.
  DeriveDisplayColors(Background);
}

void TKyvSlide::DeriveDisplayColors(TSlideBackground& background) {
  if (ColorConversionDisabled.load(std::memory_order_relaxed)) {
    background.DisplayColor1 = background.Color1;
    background.DisplayColor2 = background.Color2;
    return;
  }
  TColorProfile* profile = Host ? Host->ColorProfile.Get() : nullptr;
  ConvertColorToProfile(profile, background.DisplayColor1, background.Color1);
  if (background.Mode == BgSolid || background.Color1 == background.Color2)
    background.DisplayColor2 = background.DisplayColor1;
  else
    ConvertColorToProfile(profile, background.DisplayColor2, background.Color2);
}

// --- setters of the slide effect

void TKyvSlide::SetBackgroundMode(std::uint8_t mode) {
  // Like the setters below, this returns early on an equal value, so an effect that repeats its
  // values every frame does not mark the content as changed.
  if (Background.Mode == mode) return;
  Background.Mode = mode;
  ContentChanged = true;
}

void TKyvSlide::SetBackgroundFile(const std::u16string& name) {
  if (Background.FileName == name) return;
  Background.FileName = name;
  ContentChanged = true;
}

void TKyvSlide::SetBackgroundSize(float percent) {
  if (Background.Size == percent) return;
  Background.Size = percent;
  ContentChanged = true;
}

void TKyvSlide::SetBackgroundColor1(const TFColor& color) {
  if (Background.Color1 == color) return;
  Background.Color1 = color;
  DeriveDisplayColors(Background);
  ContentChanged = true;
}

void TKyvSlide::SetBackgroundColor2(const TFColor& color) {
  if (Background.Color2 == color) return;
  Background.Color2 = color;
  DeriveDisplayColors(Background);
  ContentChanged = true;
}

void TKyvSlide::SetSecondBackground(float mix, std::uint8_t mode, const TFColor& color1,
                                    const TFColor& color2, const std::u16string& name, float size) {
  // The mix is the weight of the second background: 0 shows the first alone, 1 the second alone.
  // Draw clamps it, so values outside that range do no harm here.
  BgMix = mix;
  SecondBackground.Mode = mode;
  SecondBackground.Color1 = color1;
  SecondBackground.Color2 = color2;
  SecondBackground.FileName = name;
  SecondBackground.Size = size;
  DeriveDisplayColors(SecondBackground);
}

void TKyvSlide::SetEffectSources(TKyvSlideBase* slideA, TKyvSlideBase* slideB) {
  // Copies the list of children, so objects added to the source slide later do not appear here. A
  // null source leaves the list from an earlier call in place.
  if (slideA) ObjectsA = slideA->Children;
  if (slideB) ObjectsB = slideB->Children;
}

// --- background pictures

TRef<TImage> TKyvSlide::GetBackgroundPicture(const TSlideBackground& background, float& sw,
                                             float& sh) {
  // Zeroed before any return, so the caller sees an empty size whenever there is no picture.
  sw = sh = 0;
  // The size is part of the key because the picture is reduced to suit it; the same file at
  // another size may need more pixels.
  const std::u16string key = u"SlideBg: " + SizeText(background.Size) + u":" + background.FileName;
  TRef<TImage> picture;
  for (auto& entry : BgCache)
    if (entry.first == key) picture = entry.second;
  const bool cached = picture != nullptr;
  if (!cached) {
    if (!Host || !Host->Accessor) return {};
    picture = Host->Accessor->GetImage(background.FileName);
    if (!picture) return {};
    if (!ColorConversionDisabled.load(std::memory_order_relaxed)) {
      TColorProfile* embedded = picture->Store ? picture->Store->ColorProfile.Get() : nullptr;
      TRef<TColorTransform> transform = CreateColorTransform(embedded, Host->ColorProfile.Get());
      const TProfileTableFunc table = BackgroundTableHook.load(std::memory_order_acquire);
      // Without a transform or a table hook the table is cleared, so that one made for the picture
      // loaded before is not applied to this one.
      if (transform && table)
        BgLut = table(transform.Get());
      else
        BgLut.Reset();
    }
  }
  const double pw = picture->Params.Size.cx, ph = picture->Params.Size.cy;
  // Written as negated comparisons so that a NaN size is refused along with zero and negative
  // ones.
  if (!(pw > 0) || !(ph > 0) || !(Size.x > 0) || !(Size.y > 0)) return {};
  double w, h;
  // At 100 percent the picture covers the slide and keeps its proportions. On a 1920 x 1080 slide
  // a 1000 x 1000 picture is wider-fitted to 1920 x 1920, and a 3000 x 1000 one is height-fitted
  // to 3240 x 1080. Smaller percentages leave room that the tiling fills.
  if (static_cast<double>(Size.x) / Size.y >= pw / ph) {
    w = background.Size / 100.0 * Size.x;
    h = w * ph / pw;
  } else {
    h = background.Size / 100.0 * Size.y;
    w = h * pw / ph;
  }
  sw = static_cast<float>(w);
  sh = static_cast<float>(h);
  if (cached) return picture;

  // Halve while twice the displayed size still fits, so that a large picture is not uploaded
  // at full size; a 1 x 1 picture halves no further.
  std::int32_t t = picture->Params.Size.cx, u = picture->Params.Size.cy;
  // An 8000 x 6000 picture shown at 1920 x 1440 goes to 4000 x 3000 and then 2000 x 1500, where
  // twice 1920 no longer fits. Since a step needs twice the shown size, the result is not smaller
  // than what is shown.
  while (2 * w <= t && 2 * h <= u) {
    const std::int32_t nt = (t + 1) / 2, nu = (u + 1) / 2;
    if (nt == t && nu == u) break;
    t = nt;
    u = nu;
  }
  if (t != picture->Params.Size.cx || u != picture->Params.Size.cy) {
    TBitmap* level0 = picture->GetBitmap();
    TRef<TBitmap> source = level0 ? ConvertBitmap(level0, PixelFormatA8R8G8B8, nullptr) : nullptr;
    TRef<TSysBitmap> reduced = CreateSysBitmap(t, u, PixelFormatA8R8G8B8);
    // If any part of the reduction fails, the full-size picture is used and cached instead.
    if (source && reduced && BilinearStretch(reduced.Get(), source.Get())) {
      TRef<TImage> small = ImageFromBitmapHook(reduced.Detach(), true, key);
      if (small) picture = small;
    }
  }
  // Two entries are enough for the first and second background of a transition. The one added
  // first goes, regardless of which was used last.
  if (BgCache.size() > 1) BgCache.erase(BgCache.begin());
  BgCache.emplace_back(key, picture);
  return picture;
}

// --- drawing

void TKyvSlide::DrawBackground(T3DDrawer* drawer, const TSlideBackground& background,
                               const TFloatPoint* c, std::uint8_t opacity) {
  if (opacity == 0) return;
  // The corners run clockwise from the top left, and three of them define the box. It reaches two
  // units past the slide on each side, so rounding leaves no bare strip at the edges.
  const TFloatPoint tl{c[0].x - 2, c[0].y - 2}, tr{c[1].x + 2, c[1].y - 2},
      bl{c[3].x - 2, c[3].y + 2};
  switch (background.Mode) {
    case BgSolid:
      drawer->FillBox(tl, tr, bl, FColorToColor(background.Color1, opacity));
      break;
    case BgHorzGradient:
    case BgVertGradient: {
      TBoxParams params = DefaultBoxParams;
      params.FillMode = background.Mode == BgHorzGradient ? 6 : 5;
      params.Color1 = FColorToColor(background.DisplayColor1, opacity);
      params.Color2 = FColorToColor(background.DisplayColor2, opacity);
      drawer->DrawBox({tl.x, tl.y, 0}, {0, 0}, {tr.x - tl.x, tr.y - tl.y, 0},
                      {bl.x - tl.x, bl.y - tl.y, 0}, params);
      break;
    }
    case BgPicture:
      DrawBackgroundPicture(drawer, background, c, opacity);
      break;
    default:
      break;
  }
}

void TKyvSlide::DrawBackgroundPicture(T3DDrawer* drawer, const TSlideBackground& background,
                                      const TFloatPoint* c, std::uint8_t opacity) {
  const double w = std::round(c[1].x - c[0].x), h = std::round(c[3].y - c[0].y);
  float sw = 0, sh = 0;
  TRef<TImage> picture = GetBackgroundPicture(background, sw, sh);
  if (!picture || !(sw > 0) || !(sh > 0)) return;
  const float pw = static_cast<float>(picture->Params.Size.cx),
              ph = static_cast<float>(picture->Params.Size.cy);
  if (!(pw > 0) || !(ph > 0)) return;
  // Converts the tile from slide units to the drawn slide: with a slide 1920 wide drawn 1280 wide,
  // a 960 tile becomes 640. The steps below are per picture pixel, so a picture 2000 wide steps by
  // 0.32.
  const double tw = w * sw / Size.x, th = h * sh / Size.y;
  const T3DPoint stepX{static_cast<float>(tw / pw), 0, 0}, stepY{0, static_cast<float>(th / ph), 0};
  const double cx = (c[0].x + c[2].x) * 0.5, cy = (c[0].y + c[2].y) * 0.5;

  TPictureParams params = DefaultPictureParams;
  params.Opacity = opacity / 255.0f * 100.0f;
  if (BgLut) {
    // The wrapper lives in the first grade slot so that later frames find it again. A slot holding
    // another kind of object fails the cast and is replaced.
    TColorGradeWrapper* wrapper =
        ColorGrades.empty() ? nullptr : dynamic_cast<TColorGradeWrapper*>(ColorGrades[0].Get());
    if (!wrapper) {
      const TColorGradeWrapperFactory make = ColorGradeWrapperHook.load(std::memory_order_acquire);
      if (make) {
        TRef<TColorGradeWrapper> made = make(nullptr);
        if (made) {
          if (ColorGrades.empty())
            ColorGrades.push_back(made);
          else
            ColorGrades[0] = made;
          wrapper = made.Get();
        }
      }
    }
    // Without a wrapper or a texture the picture is drawn ungraded rather than left out.
    TCustomTexture* texture =
        wrapper ? wrapper->GetTexture(drawer->Screen, 3, BgLut.Get()) : nullptr;
    if (texture) {
      params.GradeTableA = texture;
      params.GradeTableB = texture;
      params.GradeMode = 1;
    }
  }
  auto tiles = [](double slide, double tile) {
    // Counts the tiles on each side of the centre one: a slide of 1920 with tiles of 640 gives
    // 1.5, rounded up to 2, so five columns. The limit is applied to the double, before the cast,
    // so a tiny tile cannot overflow the integer.
    const double n = std::ceil(slide / tile * 0.5);
    return static_cast<std::int32_t>(std::min<double>(n, MaxTilesPerSide));
  };
  const std::int32_t nx = tiles(Size.x, sw), ny = tiles(Size.y, sh);
  for (std::int32_t i = -nx; i <= nx; ++i)
    for (std::int32_t j = -ny; j <= ny; ++j)
      drawer->DrawImage(picture.Get(),
                        {static_cast<float>(cx + i * tw), static_cast<float>(cy + j * th), 0},
                        {pw / 2, ph / 2}, stepX, stepY, params);
}

void TKyvSlide::Draw(T3DDrawer* drawer) {
  TFloatPoint corners[4];
  ProjectCorners(corners, 0);
  T3DViewParams saved;
  drawer->Screen->GetView(saved);
  // A slide captured for a slide effect with a transparent background lends NoBackground here.
  const bool noBackground = CaptureMode != 0;
  if (!noBackground) {
    const double mix = std::clamp(1.0 - static_cast<double>(BgMix), 0.0, 1.0);
    // A BgMix of 0.25 gives 0.75 * 255, cut to 191; the second background is then laid over the
    // first with the remaining 64.
    const auto alpha = static_cast<std::uint8_t>(std::trunc(mix * 255));
    TRef<TRenderTargetTexture> layer;
    if (!ObjectsB.empty()) {
      // The second background and its objects are drawn opaque into a layer of their own and faded
      // as one. Fading them one by one would let the first background shine through where they
      // overlap.
      layer = drawer->BeginSlideLayer();
      const T3DViewParams target = drawer->MakeTargetView(saved);
      drawer->ApplyView(target);
      DrawBackground(drawer, SecondBackground, corners, 255);
      for (auto& object : ObjectsB) drawer->DrawItemInView(object.Get(), target);
      drawer->EndSlideLayer();
    }
    // The layer was drawn under its own view; the first background and everything after it need
    // the saved one.
    drawer->ApplyView(saved);
    DrawBackground(drawer, Background, corners, 255);
    for (auto& object : ObjectsA) {
      TKyvSlideBase* owner = object->GetSlide();
      T3DViewParams view = saved;
      // A lent object is laid out for its own slide, whose size may differ from this one's, so the
      // view is built from that slide's size.
      view.VisibleArea = FloatRect(0, 0, owner->Size.x, owner->Size.y);
      drawer->DrawItemInView(object.Get(), drawer->MakeCenteredView(view));
    }
    if (layer)
      drawer->DrawLayer(std::move(layer), static_cast<std::uint8_t>(255 - alpha), saved);
    else
      DrawBackground(drawer, SecondBackground, corners, static_cast<std::uint8_t>(255 - alpha));
    drawer->ApplyView(saved);
  }
  CommitState(false);
  // Inside a slide effect, a slide without its background leaves out its background layer:
  // the children up to and including the first splitter.
  std::size_t first = 0;
  if (drawer->InSlideEffect && noBackground)
    for (std::size_t i = 0; i < Children.size(); ++i)
      if (Children[i]->IsSplitter) {
        // With a background object, a splitter and a text as children, drawing starts at index 2.
        // If there is no splitter, first stays 0 and all children are drawn.
        first = i + 1;
        break;
      }
  for (std::size_t i = first; i < Children.size(); ++i)
    drawer->DrawItemInView(Children[i].Get(), saved);
}

void TKyvSlide::Preload(T3DDrawer* drawer) {
  if (!drawer->IsReady() || PreloadedFor == drawer) return;
  // Brings about the measurement if it has not run yet; picture objects choose their mip level
  // from the measured pixel size, so it must precede the children's preload.
  UpdateTransform(true);
  if (Background.Mode == BgPicture) {
    float sw = 0, sh = 0;
    TRef<TImage> picture = GetBackgroundPicture(Background, sw, sh);
    if (picture) drawer->PreloadTexture(picture.Get(), DefaultPictureParams);
  }
  TKyvSlideBase::Preload(drawer);
  TKyvEffect* effect = EffectHolder ? EffectHolder->Effect.Get() : nullptr;
  if (effect && effect->EffectType == SlideEffectType) {
    // Built once and kept in the holder, so a preload for another drawer reuses the filter made
    // for the first.
    if (!EffectHolder->Filter)
      EffectHolder->Filter = MakeTransitionFilter(
          drawer->GetTargetRect(), effect, EffectHolder->Duration, EffectHolder->SmoothLine, this);
    if (auto* filter = dynamic_cast<TSlideEffFilter*>(EffectHolder->Filter.Get())) {
      // A transition without a duration is prepared at progress 0, which avoids a division by
      // zero.
      filter->SetProgress(filter->Duration > 0 ? filter->Time / filter->Duration : 0.0f);
      filter->Preload();
    }
  }
  // Recorded at the very end, so a preload that throws on the way is tried again.
  PreloadedFor = drawer;
}

// --- picture look-ups

TKyvObject* FindMainPicture(TKyvObject* tree, std::u16string& fileName, TRef<TImage>& picture) {
  return FindPicture(
      tree, [](std::int32_t index) { return index != NoImageIndex; }, fileName, picture);
}

TKyvObject* FindPictureByIndex(TKyvObject* tree, std::int32_t index, std::u16string& fileName,
                               TRef<TImage>& picture) {
  return FindPicture(
      tree, [index](std::int32_t own) { return own == index; }, fileName, picture);
}

// --- pointer

void ResetHoverStates(TKyvSlideBase* slide) {
  if (!slide) return;
  auto isInteractive = SlideMouseHooks.IsInteractive.load(std::memory_order_acquire);
  auto setState = SlideMouseHooks.SetPointerState.load(std::memory_order_acquire);
  if (!isInteractive || !setState) return;
  ForEachObject(slide, [&](TKyvObject* object) {
    if (isInteractive(object)) setState(object, 0);
  });
}

TKyvObject* HandleSlideMouse(TKyvSlideBase* slide, std::int32_t buttons, float x, float y,
                             std::int32_t clicks, std::int32_t phase, TKyvActionInfo& action,
                             bool enabled) {
  // Hover states are cleared on every call, even a disabled one or one with another button held;
  // the object under the pointer gets its state back below.
  ResetHoverStates(slide);
  action = TKyvActionInfo{};
  if (!slide || !enabled || (buttons != 0 && buttons != MousePrimaryHeld)) return nullptr;
  // A press disarms whatever an earlier press armed, so that a release can only deliver the
  // action of the object this press lands on.
  if (phase == MousePress)
    ForEachObject(slide, [](TKyvObject* object) {
      // A nonzero ContentState marks an object as armed.
      if (object->ContentState != 0) object->SetContentState(0);
    });
  TFloatPoint local;
  // Hidden objects and those transparent to clicks are not accepted as hits.
  TKyvObject* hit = slide->ObjectAtPoint(
      x, y, local, [](TKyvObject* object) { return object->Visible && !object->TranspForClick; });
  if (!hit) return nullptr;
  TKyvActionInfo info;
  // Parsed into a local: the caller's action stays empty until a release lands on an armed object.
  ParseAction(info, hit->Action);
  auto isInteractive = SlideMouseHooks.IsInteractive.load(std::memory_order_acquire);
  auto setState = SlideMouseHooks.SetPointerState.load(std::memory_order_acquire);
  if (info.code != 0 && isInteractive && setState && isInteractive(hit)) {
    switch (phase) {
      case MouseMove:
        setState(hit, buttons == MousePrimaryHeld ? 2 : 1);
        break;
      case MousePress:
        // The second press of a double click does not arm the object, so one double click delivers
        // the action once.
        if (clicks == 1) {
          setState(hit, 2);
          hit->SetContentState(1);
        }
        break;
      case MouseRelease:
        if (clicks == 1) {
          setState(hit, 1);
          // Pressing on one object and releasing over another delivers nothing, because the second
          // was not armed. The first stays armed until the next press clears it or a release lands
          // on it.
          if (hit->ContentState != 0) action = info;
          hit->SetContentState(0);
        }
        break;
      default:
        break;
    }
    return hit;
  }
  // Objects without an action or without pointer states are armed and released the same way, but
  // with no visual state and whatever the click count.
  if (phase == MousePress) {
    hit->SetContentState(1);
  } else if (phase == MouseRelease) {
    if (hit->ContentState != 0) action = info;
    hit->SetContentState(0);
  }
  return hit;
}

}  // namespace kyv
