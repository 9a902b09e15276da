// One frame of a slide's objects: 1,000 objects (100 groups of a parent and 9 children), each
// with 3 key frames that move, turn, scale and fade it, evaluated at the frame's time and placed
// in 3D (SetTime: key-frame evaluation, then the placement transform), frame after frame at
// 60 frames per second through the slide's 5 seconds. The frame lasts 16.7 ms; the goal for this
// work is under 2 ms. The two halves are also timed alone. Beside that, the slide's measuring
// pass collecting the distinct key times of one object with 1,000 to 100,000 key frames: the
// time per key stays flat as their number grows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "show/model/qxKyvObjectProps.h"
#include "show/objects/qxKyvObjects4.h"

namespace {

using namespace kyv;

constexpr int Groups = 100;
constexpr int ChildrenPerGroup = 9;
constexpr double SlideLength = 5000;
constexpr double FrameStep = 1000.0 / 60;

// Sized by its block ("W", "H") so that every object has a real frame.
class TBenchObject : public TKyvObject {
 public:
  using TKyvObject::TKyvObject;
  void ReadParams(TKyvObjectProps* props) override {
    TKyvObject::ReadParams(props);
    Size = {static_cast<float>(TIniItem::ReadFloat(props->FindItem(u"W"), 0)),
            static_cast<float>(TIniItem::ReadFloat(props->FindItem(u"H"), 0))};
  }
};

TRef<TKyvObject> MakeBenchObject(TKyvObjectType type, TKyvObject* parent, TKyvObjectProps* props) {
  if (type == kot_Unknown) return {};
  return NewKyvObject<TBenchObject>(parent, props);
}

void AppendObject(std::string& out, int id, int depth, int children) {
  const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
  const int k = id % 7;
  out += pad + "object Obj" + std::to_string(id) + ":Box\r\n";
  out += pad + "  GUID={BE7C0000-0000-4000-8000-" + std::to_string(100000000000 + id) + "}\r\n";
  out += pad + "  W=" + std::to_string(40 + k * 10) + "\r\n";
  out += pad + "  H=" + std::to_string(30 + k * 5) + "\r\n";
  const double times[3] = {0, SlideLength / 2, SlideLength};
  for (int i = 0; i < 3; ++i) {
    out += pad + "  object Key" + std::to_string(i) + ":KeyPoint\r\n";
    out += pad + "    Time=" + std::to_string(static_cast<int>(times[i])) + "\r\n";
    out += pad + "    Position=" + std::to_string((k - 3) * 10 + i * 5) + "," +
           std::to_string(i * 10 - 10) + "\r\n";
    out += pad + "    ZPos=" + std::to_string(i * 5) + "\r\n";
    out += pad + "    Opacity=" + std::to_string(100 - i * 30) + "\r\n";
    out += pad + "    ScaleX=" + std::to_string(50 + i * 20) + "\r\n";
    out += pad + "    ScaleY=" + std::to_string(50 + i * 20) + "\r\n";
    out += pad + "    Angle=" + std::to_string(i * 30 + k) + "\r\n";
    out += pad + "    AngleY=" + std::to_string(i * 10) + "\r\n";
    out += pad + "  end\r\n";
  }
  for (int c = 0; c < children; ++c) AppendObject(out, id * 100 + c + 1, depth + 1, 0);
  out += pad + "end\r\n";
}

class Slide {
 public:
  Slide() {
    std::string text = "[Slide1]\r\nobject Container:Root\r\n";
    for (int g = 0; g < Groups; ++g) AppendObject(text, g + 1, 1, ChildrenPerGroup);
    text += "end\r\n";
    FIni = MakeRef<TIniFile>();
    TRef<TStringStream> stream = MakeRef<TStringStream>(std::move(text));
    FIni->LoadFromStream(stream.Get());
    const TKyvObjectFactory old = KyvObjectFactoryHook.exchange(&MakeBenchObject);
    FSlide = MakeRef<TKyvSlideBase>(nullptr);
    FSlide->Size = {1920, 1080};
    FSlide->End = SlideLength;
    FSlide->LoadTree(TIniList::FindObject(FIni->FindSection(u"Slide1"), u"Container"),
                     {static_cast<std::int32_t>(SlideLength), 0, 0});
    KyvObjectFactoryHook.store(old);
  }
  ~Slide() {
    FSlide.Reset();
    FIni.Reset();
  }

  TKyvSlideBase* Get() const { return FSlide.Get(); }
  int CountObjects(TKyvObject* o) const {
    int n = 0;
    for (std::int32_t i = 0; i < o->ChildCount(); ++i) n += 1 + CountObjects(o->GetChild(i));
    return n;
  }
  // The next frame's time, looping through the slide.
  double Next() {
    FTime = std::fmod(FTime + FrameStep, SlideLength);
    return FTime;
  }

 private:
  TRef<TIniFile> FIni;
  TRef<TKyvSlideBase> FSlide;
  double FTime = 0;
};

void BM_SetTime1000Objects(benchmark::State& state) {
  Slide slide;
  if (slide.CountObjects(slide.Get()) != Groups * (1 + ChildrenPerGroup))
    state.SkipWithError("the tree was not built");
  for (auto _ : state) {
    slide.Get()->SetTime(slide.Next(), true);
    benchmark::DoNotOptimize(slide.Get()->GetChild(0)->Frame);
  }
  state.counters["objects"] = Groups * (1 + ChildrenPerGroup);
}
BENCHMARK(BM_SetTime1000Objects)->Unit(benchmark::kMicrosecond);

void BM_Evaluate1000Objects(benchmark::State& state) {
  Slide slide;
  for (auto _ : state) {
    slide.Get()->UpdateAtTime(slide.Next(), true);
    benchmark::DoNotOptimize(slide.Get()->GetChild(0)->Props->Values);
  }
}
BENCHMARK(BM_Evaluate1000Objects)->Unit(benchmark::kMicrosecond);

void BM_UpdateTransform1000Objects(benchmark::State& state) {
  Slide slide;
  slide.Get()->UpdateAtTime(1234, true);
  for (auto _ : state) {
    // Placement alone: the values stay, so each pass redoes the same work.
    slide.Get()->UpdateTransform(true);
    benchmark::DoNotOptimize(slide.Get()->GetChild(0)->Frame);
  }
}
BENCHMARK(BM_UpdateTransform1000Objects)->Unit(benchmark::kMicrosecond);

// One object whose key frames all have different times (whole milliseconds, as the show keeps
// them, on a slide as long as it takes).
void BM_CollectKeyTimes(benchmark::State& state) {
  const auto keys = static_cast<int>(state.range(0));
  std::string text =
      "[Slide1]\r\nobject Container:Root\r\nobject Obj:Box\r\n"
      "GUID={BE7C0000-0000-4000-8000-000000000001}\r\n";
  for (int i = 0; i < keys; ++i)
    text += "object Key" + std::to_string(i) +
            ":KeyPoint\r\nTime=" + std::to_string(i * SlideLength / keys) + "\r\nend\r\n";
  text += "end\r\nend\r\n";
  auto ini = MakeRef<TIniFile>();
  ini->LoadFromStream(MakeRef<TStringStream>(std::move(text)).Get());
  const TKyvObjectFactory old = KyvObjectFactoryHook.exchange(&MakeBenchObject);
  auto slide = MakeRef<TKyvSlideBase>(nullptr);
  slide->End = keys;
  slide->LoadTree(TIniList::FindObject(ini->FindSection(u"Slide1"), u"Container"), {keys, 0, 0});
  KyvObjectFactoryHook.store(old);
  std::vector<TKyvKeyFrame*> list;
  for (auto _ : state) {
    list.clear();
    slide->CollectKeyTimes(list);
    benchmark::DoNotOptimize(list.data());
  }
  if (list.empty()) state.SkipWithError("no key times");
  state.counters["times"] = static_cast<double>(list.size());
  state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_CollectKeyTimes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
