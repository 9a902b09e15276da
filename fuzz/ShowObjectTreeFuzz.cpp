// Object trees from shows: the input is an INI-tree text whose first object block (at the top
// or in the first section that has one) is a slide's object container. It is loaded into
// property records and objects as a slide loads its tree, evaluated and placed at a few times
// (the measuring pass included), hit-tested and projected, loaded a second time over the same
// records (a reload), and every object's "Action" text is parsed. Objects of every kind are
// plain show objects sized by their block's "W" and "H".
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/qxIni.h"
#include "fuzz/FuzzShowObjects.h"
#include "fuzz/FuzzTarget.h"
#include "show/model/qxKyvObjectProps.h"
#include "show/objects/qxKyvActions.h"
#include "show/objects/qxKyvObjects4.h"

namespace {

using namespace kyv;

using fuzz::DocumentedAssertions;
using fuzz::MakeFuzzObject;

TIniObject* FirstObjectBlock(TIniFile* ini) {
  if (TIniObject* top = ini->FirstObject()) return top;
  for (std::int32_t i = 0; i < TObjectList::Count(ini->Sections()); ++i)
    if (TIniObject* inSection = TSectionList::GetSection(ini->Sections(), i)->FirstObject())
      return inSection;
  return nullptr;
}

void VisitObjects(TKyvObject* object, int& count) {
  ++count;
  TFloatPoint corners[4];
  object->ProjectCorners(corners, 1.5f);
  (void)object->IsVisibleSide();
  TColorGradeInfo grade;
  object->GetColorGrade(grade, nullptr);
  TKyvActionInfo action;
  ParseAction(action, object->Action);
  for (std::int32_t i = 0; i < object->ChildCount(); ++i) VisitObjects(object->GetChild(i), count);
}

void Play(TKyvSlideBase* slide) {
  std::vector<TKyvKeyFrame*> keys;
  slide->CollectKeyTimes(keys);
  slide->ResetPixelExtent();
  for (TKyvKeyFrame* key : keys) {
    slide->SetTime(key->Time + slide->Start, true);
    for (std::int32_t i = 0; i < slide->ChildCount(); ++i)
      slide->GetChild(i)->AccumulatePixelExtent();
  }
  for (std::int32_t i = 0; i < slide->ChildCount(); ++i)
    slide->GetChild(i)->UpdatePixelSize(true, false);
  int count = 0;
  for (double t : {-100.0, 0.0, 1234.5, 2500.0, 5000.0, 99999.0}) {
    slide->SetTime(t, true);
    TFloatPoint local;
    (void)slide->ObjectAtPoint(960, 540, local, {});
    (void)slide->ObjectAtPoint(17, 1003, local, [](TKyvObject* o) { return !o->TranspForClick; });
    slide->CommitState(true);
  }
  VisitObjects(slide, count);
  if (fuzz::Verbose()) std::fprintf(stderr, "objects: %d, key times: %zu\n", count, keys.size());
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  TRef<TStream> stream = StreamOf(data, size);
  if (!ini->LoadFromStream(stream.Get())) return;
  TIniObject* root = FirstObjectBlock(ini.Get());
  if (!root) return;
  const TKyvObjectFactory old = KyvObjectFactoryHook.exchange(&MakeFuzzObject);
  struct Restore {
    TKyvObjectFactory Old;
    ~Restore() { KyvObjectFactoryHook.store(Old); }
  } restore{old};
  TRef<TKyvSlideBase> slide = MakeRef<TKyvSlideBase>(nullptr);
  slide->Size = {1920, 1080};
  slide->Start = 0;
  slide->End = 5000;
  slide->InTrans = 300;
  slide->OutTrans = 500;
  Read(
      [&] {
        slide->LoadTree(root, {5500, 300, 500});
        Play(slide.Get());
        // The same tree again: records and objects are kept and read anew.
        slide->LoadTree(root, {5500, 300, 500});
        Play(slide.Get());
      },
      DocumentedAssertions);
}
