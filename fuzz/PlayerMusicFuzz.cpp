// The show's sound description: the input is a project document. Its music object, every slide's
// music and video sound are turned into composite descriptions as the music source does, with
// and without a time table the show source accepts, and each description is read back by the
// media layer's reader.
#include <algorithm>
#include <string>

#include "core/base/kvTypes.h"
#include "core/documents/qxIni.h"
#include "fuzz/FuzzTarget.h"
#include "media/audio/qxCompositeClasses.h"
#include "player/StartUp.h"
#include "player/music/MusicConverterUnit.h"
#include "player/music/qxKyvMusicSource2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/KyvEffManager.h"
#include "show/source/qxKyvSource2.h"

namespace {

using namespace kyv;

// Slides looked at directly; the music source below looks at every slide the show counts.
constexpr std::int32_t MaxDirectSlides = 32;

TIniObject* FirstOfType(TIniList* list, std::u16string_view type) {
  if (!list) return nullptr;
  for (TIniObject* o = list->FirstObject(); o; o = list->NextObject(o))
    if (ByteStrCompareUnicodeNoCase(o->Value, type) == 0) return o;
  return nullptr;
}

void ReadBack(const std::u16string& text) {
  TRef<TCompositeParams> params = MakeRef<TCompositeParams>();
  params->LoadFromText(text);
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  StartPlayerUnits();
  fuzz::Read([&] {
    TRef<TStream> stream = StreamOf(data, size);
    TRef<TIniFile> project = MakeRef<TIniFile>();
    if (!project->LoadFromStream(stream.Get())) return;

    TRef<TMusicOptionsReader> main = MakeRef<TMusicOptionsReader>(project.Get());
    TIniObject* music = FirstOfType(project->FindSection(u"Main"), u"Music");
    for (bool noShuffle : {true, false}) {
      main->Build(music, {}, noShuffle);
      ReadBack(main->MusicText);
    }

    TRef<TKYVEffectManager> effects = MakeRef<TKYVEffectManager>(project.Get(), 0, 0);
    TRef<TMusicOptionsReader> slides = MakeRef<TMusicOptionsReader>(nullptr);
    for (std::int32_t n = 1; n <= MaxDirectSlides; ++n) {
      TIniSection* section = project->FindSection(u"Slide" + IntToText(n));
      if (!section) continue;
      const TExtraMusicItemArray video =
          TMusicOptionsReader::CollectSlideVideoSound(project.Get(), effects.Get(), section);
      slides->MaxSoundLength = n * 1000;
      slides->Build(FirstOfType(section, u"Music"), video, false);
      ReadBack(slides->SoundText);
    }

    // The whole road of the music player's constructor; a project the show source refuses
    // raises its own error.
    TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
    TRef<TKyvSource> source = MakeRef<TKyvSource>(accessor.Get(), project.Get(), false);
    TRef<TKyvMusicSource> sound = MakeRef<TKyvMusicSource>(source.Get());
    for (std::int32_t i = 0; i < std::min(sound->SlideCount(), MaxDirectSlides); ++i)
      ReadBack(sound->GetSlideInfo(i)->SoundFile);
    if (Verbose())
      std::fprintf(stderr, "music %d ms, %d slides, sync %d, repeat %d\n", main->MusicLength,
                   sound->SlideCount(), sound->SyncMode, sound->Repeat);
  });
}
