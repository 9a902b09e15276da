// Project files: the input is a "Project.kyv" text. Each step below reads the parsed project as
// the player does when it opens a show; the steps run one after another on the same document,
// each inside its own read, so that a refused project in one step does not hide the others.
//
// Source step: the show source is made from the project (options, time table, effect library
// and templates, end actions), then asked for the timings of a few indexes, the slide at a few
// times, the transitions of a few slides (drawn at random and fixed), end actions and
// programs; the effect library's entries are asked for their states and variants.
//
// Locator steps: the project's FileMap and RotationState are read into a mapped file source as
// the show locator reads them; every mapped name (alone and with a member after '|') is followed
// through its chain of mappings without opening a file, and every rotated name is asked for its
// rotation. Then the show's colour management is applied to the project (the display profile
// and the colour switches are put back afterwards).
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "compositor/transitions/qxKyvTypes2.h"
#include "core/documents/qxIni.h"
#include "fuzz/FuzzTarget.h"
#include "image/color/qxColorProfile.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/KyvEffManager.h"
#include "show/source/qxKyvSource2.h"

namespace {

using namespace kyv;

void QueryTransitions(TKyvSource& source) {
  const std::int32_t count = source.SlideCount;
  for (bool fixed : {false, true}) {
    source.FixedEffects = fixed;
    for (std::int32_t i : {-1, 0, 1, 2, count - 1, count, count + 1, 2 * count + 3}) {
      double time = 0;
      float smooth = 0;
      TRef<TKyvEffect> effect = source.GetSlideEffect(i, time, smooth);
      if (effect && fuzz::Verbose())
        std::fprintf(stderr, "slide %d: kind %d, %g ms\n", i, effect->EffectType, time);
    }
  }
}

void QueryLibrary(TKYVEffectManager& manager) {
  const std::int32_t count = manager.LibraryCount();
  for (std::int32_t i = 0; i < count; ++i) {
    TEffectProp* entry = manager.GetLibraryEntry(i);
    (void)TEffectProp::GetCheckedState(entry);
    (void)TEffectProp::GetKind(entry);
    (void)TEffectProp::ReadParam(entry, u"caption");
    const std::int32_t variants = TEffectProp::VariantCount(entry);
    for (std::int32_t v = 0; v < variants && v < 4; ++v) {
      (void)TEffectProp::IsVariantChecked(entry, v);
      (void)TEffectProp::CreateVariantParams(entry, v);
    }
  }
}

void ReadSource(TIniFile* project) {
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  auto source = MakeRef<TKyvSource>(accessor.Get(), project, false);
  const std::int32_t count = source->SlideCount;
  TSlideInfo info;
  for (std::int32_t i : {-3, -2, -1, 0, 1, count - 1, count, 2 * count + 1,
                         std::numeric_limits<std::int32_t>::max()})
    (void)source->GetSlideTiming(i, info);
  const double length = source->ShowLength;
  for (double t : {std::numeric_limits<double>::quiet_NaN(), -1e300, -1.0, 0.0, 1.0, length / 2,
                   length, length * 3 + 1, 1e300, std::numeric_limits<double>::infinity()})
    (void)source->SlideIndexAtTime(t);
  for (std::int32_t i : {-1, 0, 1, count - 1, count}) {
    double loop = 0;
    std::u16string program;
    (void)source->GetEndAction(i, loop);
    (void)source->GetRunApp(i, program);
  }
  QueryTransitions(*source);
  QueryLibrary(*source->EffectManager());
  if (fuzz::Verbose())
    std::fprintf(stderr, "slides: %d, length %g, templates %d\n", count, length,
                 source->TemplateCount());
}

// Follows FileMap chains only: a name that survives them is not opened.
class TFuzzMappedSource : public TMappedFileSource {
 public:
  bool Follow(std::u16string& name) const { return ResolveMapped(name, true); }
};

// Names asked per table; the tables themselves are as large as the project makes them.
constexpr int NamesAsked = 64;

void ReadFileTables(TIniFile* project) {
  auto source = MakeRef<TFuzzMappedSource>();
  source->ReadTables(project);
  int asked = 0, followed = 0;
  for (const auto& entry : source->FileMap) {
    if (++asked > NamesAsked) break;
    for (const std::u16string& name : {entry.first, entry.first + u"|member"}) {
      std::u16string target = name;
      followed += source->Follow(target) ? 1 : 0;
    }
  }
  asked = 0;
  for (const auto& entry : source->Rotations) {
    if (++asked > NamesAsked) break;
    TImageParams params;
    params.FileName = entry.first;
    params.Size = {3, 2};
    (void)source->LoaderParams(params);
  }
  if (fuzz::Verbose())
    std::fprintf(stderr, "file map: %zu names, %d followed; rotations: %zu\n",
                 source->FileMap.size(), followed, source->Rotations.size());
}

void ApplyColorManagement(TIniFile* project) {
  // A locator whose source has nothing to open, given the parsed project.
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TMappedFileSource>().Get());
  auto locator = MakeRef<TKyvShowLocator>(accessor.Get(), false, u"");
  locator->Project = TRef<TIniFile>(project);
  struct TRestore {
    ~TRestore() {
      SetDisplayColorProfile(nullptr, false);
      ColorConversionDisabled.store(false);
      UsesOwnDisplayProfile.store(false);
    }
  } restore;
  ApplyShowColorManagement(locator.Get());
  if (fuzz::Verbose())
    std::fprintf(stderr, "colour: disabled %d, own profile %d\n",
                 int(ColorConversionDisabled.load()), int(UsesOwnDisplayProfile.load()));
}

// The readers of an opened project, in the order the player runs them.
using TProjectStep = void (*)(TIniFile* project);
constexpr TProjectStep ProjectSteps[] = {ReadFileTables, ReadSource, ApplyColorManagement};

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  TRef<TIniFile> project = MakeRef<TIniFile>();
  TRef<TStream> stream = StreamOf(data, size);
  if (!project->LoadFromStream(stream.Get())) return;
  for (TProjectStep step : ProjectSteps) Read([&] { step(project.Get()); });
}
