/*
 * Builds small shows in memory and checks the play list and the per-slide sound table that the
 * music source derives from them. A ShowBuilder is rendered to project text, parsed into an ini
 * file and wrapped in a TKyvSource, from which TKyvMusicSource reads its data when it is
 * constructed. A show therefore has to be complete before it is opened. The media files named here
 * need not exist, because the checks concern only names, times and flags.
 */
#include "player/music/qxKyvMusicSource2.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "media/audio/qxCompositeClasses.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "tests/show/IniText.h"
#include "tests/support/ShowBuilder.h"

namespace kyv {
namespace {

// Holds a reference to each object the music was read from for as long as the music is in use.
// Members are destroyed in reverse order, so the music lets go first and the project last.
struct Opened {
  TRef<TIniFile> project;
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  TRef<TKyvSource> source;
  TRef<TKyvMusicSource> music;

  // The accessor's default initializer has already run when the body starts, so the source can
  // take it here; the music needs the finished source and comes last.
  explicit Opened(const kyvtest::ShowBuilder& show) : project(ParseIniText(show.ProjectText())) {
    source = MakeRef<TKyvSource>(accessor.Get(), project.Get(), false);
    music = MakeRef<TKyvMusicSource>(source.Get());
  }
};

// The Music block made here is the first child of the main section, which is how a later Child(0)
// reaches it to add options.
kyvtest::ShowBlock& MainTrack(kyvtest::ShowBuilder& show) {
  return show.Main().Block("Music", "Music").Block("Track", "TMusicTrack");
}

// Slides are numbered from 1 here but from 0 in GetSlideInfo: the comment added for slide 3 is
// read back with GetSlideInfo(2).
kyvtest::ShowBlock& Comment(kyvtest::ShowBuilder& show, int slide, const std::string& file,
                            int duration) {
  return show.SlideSection(slide)
      .Block("Music", "Music")
      .Block("Comment", "TSoundComment")
      .Set("FileName", file)
      .Set("Duration", duration);
}

TEST(PlayList, EntriesRepeatPastTheEnd) {
  auto list = MakeRef<TPlayList>(true);
  // An empty list answers any such index with a blank entry at time 0 instead of failing.
  EXPECT_EQ(list->GetEntry(5).FileName, u"");
  EXPECT_EQ(list->GetEntry(5).StartTime, 0);
  EXPECT_EQ(list->AddFile(u"a", 1000), 0);
  EXPECT_EQ(list->AddFile(u"b", 2000), 1);
  EXPECT_EQ(list->TotalLength, 3000);
  struct Case {
    std::int32_t index;
    const char16_t* file;
    double start;
  };
  // An index past the end wraps round and its start moves on by whole passes. Index 101 in a list
  // of two is 50 passes and entry 1: 50 x 3000 + 1000 = 151000.
  for (const Case c : {Case{0, u"a", 0}, Case{1, u"b", 1000}, Case{2, u"a", 3000},
                       Case{3, u"b", 4000}, Case{101, u"b", 151000}}) {
    const TMusicItemInfo e = list->GetEntry(c.index);
    EXPECT_EQ(e.FileName, c.file) << c.index;
    EXPECT_EQ(e.StartTime, c.start) << c.index;
    EXPECT_EQ(e.FilePosition, 0) << c.index;
  }
  EXPECT_THROW(list->GetEntry(-1), EAssertionFailed);

  // Entries placed by hand keep their places; the length covers the furthest end.
  list->Add({u"c", 500, 250, 100});
  // The placed entry ends at 500 + 100 = 600, well inside the 3000 already covered. Index 5 of
  // three entries is then one pass plus entry 2, so it starts at 3000 + 500.
  EXPECT_EQ(list->TotalLength, 3000);
  EXPECT_EQ(list->GetEntry(5).StartTime, 3500);
  EXPECT_EQ(list->GetEntry(5).FilePosition, 250);
  for (int i = 0; i < 20; ++i) list->AddFile(u"x", 10);
  EXPECT_EQ(list->Count, 23);
  // AddFile appends at the total length, so the twentieth short entry starts at 3000 + 19 x 10 =
  // 3190.
  EXPECT_EQ(list->GetEntry(22).StartTime, 3190);

  // A cleared list starts again from nothing.
  list->Clear();
  list->AddFile(u"d", 700);
  EXPECT_EQ(list->GetEntry(1).StartTime, 700);
}

// Disabling the music also drops the slide comments: the slide table stays empty although the show
// has a slide.
TEST(KyvMusicSource, DisabledMusicReadsNothing) {
  kyvtest::ShowBuilder show;
  show.AddSlide(5000);
  show.Main().Block("Music", "Music").Set("music_disable", 1);
  show.Main()
      .Child(0)
      .Block("Track", "TMusicTrack")
      .Block("A", "TMusicItem")
      .Set("FileName", "a.mp3")
      .Set("Duration", 1000);
  Comment(show, 1, "voice.mp3", 1000);
  Opened o(show);
  EXPECT_FALSE(o.music->Enabled);
  EXPECT_EQ(o.music->PlayList->Count, 0);
  EXPECT_EQ(o.music->SlideCount(), 0);
}

TEST(KyvMusicSource, MainMusicBecomesOnePlayListEntry) {
  kyvtest::ShowBuilder show;
  show.AddSlide(5000);
  show.AddSlide(5000);
  MainTrack(show).Block("A", "TMusicItem").Set("FileName", "a.mp3").Set("Duration", 7000);
  Opened o(show);
  EXPECT_TRUE(o.music->Enabled);
  EXPECT_FALSE(o.music->SyncMode);
  ASSERT_EQ(o.music->PlayList->Count, 1);
  const TMusicItemInfo e = o.music->PlayList->GetEntry(0);
  EXPECT_EQ(e.Duration, 7000);
  EXPECT_TRUE(IsCompositeDescription(e.FileName));
  // The pass lasts as long as the two slides, 2 x 5000, and not the 7000 of the music.
  EXPECT_EQ(o.music->PassLength(), 10000);
  ASSERT_EQ(o.music->SlideCount(), 2);
  EXPECT_EQ(o.music->GetSlideInfo(1)->Begin, 5000);
  EXPECT_EQ(o.music->GetSlideInfo(1)->End, 10000);
  EXPECT_EQ(o.music->GetSlideInfo(1)->SoundFile, u"");
  EXPECT_EQ(o.music->GetSlideInfo(2), nullptr);
}

// A synchronised, repeating music in a show of 10000 ms: it repeats only when it is at least
// 200 ms shorter than the show.
TEST(KyvMusicSource, SynchronisedMusicRepeatsOnlyWithRoomToSpare) {
  struct Case {
    int music;
    bool sync;
    bool repeat;
  };
  // The first two rows sit on either side of the limit: 10000 - 9900 leaves 100 and forbids
  // repeating, 10000 - 9800 leaves exactly 200 and allows it. Without synchronisation even music
  // longer than the show repeats.
  for (const Case c : {Case{9900, true, false}, Case{9800, true, true}, Case{9799, true, true},
                       Case{9900, false, true}, Case{12000, false, true}}) {
    kyvtest::ShowBuilder show;
    show.Main().Set("opt_syncmode", c.sync ? 1 : 0);
    show.AddSlide(10000);
    auto& music = show.Main().Block("Music", "Music");
    music.Block("Options", "TMusicOptions").Set("IsRepeat", 1);
    music.Block("Track", "TMusicTrack")
        .Block("A", "TMusicItem")
        .Set("FileName", "a.mp3")
        .Set("Duration", c.music);
    Opened o(show);
    EXPECT_EQ(o.music->Repeat, c.repeat) << c.music;
    EXPECT_EQ(o.music->PlayList->Loop, c.repeat) << c.music;
  }
}

// Four slides of 1000 ms; slides 1 and 3 have sound comments longer than the show.
TEST(KyvMusicSource, SlideSoundEndsWithItsSlideOrBeforeTheNextComment) {
  for (const bool fully : {false, true}) {
    kyvtest::ShowBuilder show;
    show.Main().Set("opt_fullyplaysound", fully ? 1 : 0);
    for (int i = 0; i < 4; ++i) show.AddSlide(1000);
    Comment(show, 1, "one.mp3", 60000);
    Comment(show, 3, "three.mp3", 60000);
    Opened o(show);
    EXPECT_EQ(o.music->LimitSoundToSlide, !fully);
    ASSERT_EQ(o.music->SlideCount(), 4);
    // Played fully, the first sound runs from 0 to the next comment at 2000, and the third slide's
    // from 2000 to the end of the show at 4000. Otherwise each is cut to its own slide of 1000.
    EXPECT_EQ(o.music->GetSlideInfo(0)->SoundLength, fully ? 2000 : 1000);
    EXPECT_EQ(o.music->GetSlideInfo(1)->SoundLength, 0);
    EXPECT_EQ(o.music->GetSlideInfo(2)->SoundLength, fully ? 2000 : 1000);
    EXPECT_TRUE(IsCompositeDescription(o.music->GetSlideInfo(2)->SoundFile));
  }
}

// Show data the music cannot use leaves the slide silent and the show playable.
TEST(KyvMusicSource, BrokenSlideSoundIsSilent) {
  kyvtest::ShowBuilder show;
  show.AddSlide(2000);
  show.AddSlide(2000);
  show.AddSlide(2000);
  Comment(show, 1, "back.mp3", -5000);
  Comment(show, 2, "fine.mp3", 500);
  Comment(show, 3, "gone.mp3", 500);
  std::string text = show.ProjectText();
  // The third slide's section disappears; the time table still counts it.
  const std::size_t at = text.find("[Slide3]");
  ASSERT_NE(at, std::string::npos);
  // Both headers are 8 characters long, so only the name changes and the section's contents stay
  // in the text.
  text.replace(at, 8, "[Other3]");
  auto project = ParseIniText(text);
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  auto source = MakeRef<TKyvSource>(accessor.Get(), project.Get(), false);
  auto music = MakeRef<TKyvMusicSource>(source.Get());
  ASSERT_EQ(music->SlideCount(), 3);
  EXPECT_EQ(music->GetSlideInfo(0)->SoundFile, u"");
  EXPECT_EQ(music->GetSlideInfo(1)->SoundLength, 500);
  EXPECT_EQ(music->GetSlideInfo(2)->SoundFile, u"");
  EXPECT_EQ(music->GetSlideInfo(2)->Begin, 4000);
}

TEST(KyvMusicSource, ShowWithoutSlidesHasMusicOnly) {
  kyvtest::ShowBuilder show;
  MainTrack(show).Block("A", "TMusicItem").Set("FileName", "a.mp3").Set("Duration", 3000);
  // Synchronisation has to be on here, since music that is not synchronised repeats whatever the
  // length of the show.
  show.Main().Set("opt_syncmode", 1);
  show.Main().Child(0).Block("Options", "TMusicOptions").Set("IsRepeat", 1);
  Opened o(show);
  EXPECT_EQ(o.music->SlideCount(), 0);
  EXPECT_EQ(o.music->PlayList->Count, 1);
  EXPECT_FALSE(o.music->Repeat);  // a show of no length leaves no room to repeat
}

}  // namespace
}  // namespace kyv
