// The playback fixture: three slides ending at 5000, 8000 and 12000 ms, 1000 ms dissolves into
// the second and third, the second pausing at its end; solid red, green and blue backgrounds.
// Opened from the builder's text with a producer whose containers follow one shared play time.
#pragma once

#include <string>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "show/source/qxKyvTimings2.h"
#include "tests/show/IniText.h"
#include "tests/support/ShowBuilder.h"

namespace kyvtest {

// The fixture's slides, effects and colours added to a builder (the playback tools add their
// own options and files).
inline void AddThreeSlideShow(ShowBuilder& show) {
  show.AddSlide(5000);
  show.AddSlide(3000);
  show.AddSlide(4000);
  show.Main()
      .Block("TheEffect", "AnEffect")
      .Set("time", 0)
      .Block("dissolve", "dissolve")
      .Set("stdidx", 2);
  for (int n : {2, 3})
    show.SlideSection(n).Block("TheEffect", "AnEffect").Set("ref", "dissolve").Set("time", 1000);
  show.SlideSection(2).Set("Pers_EndAction", "pause");
  const int colours[] = {0x0000FF, 0x00FF00, 0xFF0000};  // 0x00BBGGRR
  for (int n : {1, 2, 3}) show.SlideSection(n).Set("bstyle", 1).Set("bcolor", colours[n - 1]);
}

inline std::string ThreeSlideShowText() {
  ShowBuilder show;
  AddThreeSlideShow(show);
  return show.ProjectText();
}

struct ThreeSlideShow {
  kyv::TRef<kyv::TIniFile> Project = kyv::ParseIniText(ThreeSlideShowText());
  kyv::TRef<kyv::TFileAccessor> Accessor =
      kyv::MakeRef<kyv::TFileAccessor>(kyv::MakeRef<kyv::TRealFileSource>().Get());
  kyv::TRef<kyv::TKyvSource> Source =
      kyv::MakeRef<kyv::TKyvSource>(Accessor.Get(), Project.Get(), false);
  kyv::TRef<kyv::TTiming> Timing = kyv::MakeRef<kyv::TTiming>();
  kyv::TRef<kyv::TSlideProducer> Producer = kyv::MakeRef<kyv::TSlideProducer>(
      Source.Get(), false, kyv::TKyvSlideHost::TGetEffectResource{}, nullptr);

  ThreeSlideShow() { Producer->CurrentTiming = Timing; }
  void SetTime(double t) { Timing->Time.store(t); }
};

}  // namespace kyvtest
