// Probes of the music converter and play lists, the frame interval, the popup shadow, the
// command filter and the key bindings, from the documented examples and hand computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "controls/services/qxDrawFormServices.h"
#include "core/base/TRef.h"
#include "core/containers/qxStrings.h"
#include "core/documents/kvCommandLine.h"
#include "core/documents/qxIni.h"
#include "core/os/winWndAPI.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "media/audio/kvMusic3.h"
#include "media/audio/qxCompositeClasses.h"
#include "player/app/MainUnit.h"
#include "player/app/qxKyvInputMapping.h"
#include "player/base/qxKyvShellCommands.h"
#include "player/base/qxKyvStartQuestion.h"
#include "player/music/MusicConverterUnit.h"
#include "player/music/qxKyvMusicLoader2.h"
#include "player/music/qxKyvMusicPlayer2.h"
#include "player/music/qxKyvMusicSource2.h"
#include "player/viewer/qxFrame3DPanel.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

// Puts the UTF-8 byte order mark (EF BB BF) in front of the text before parsing. A failed load is
// only recorded as a test failure, and the document is returned all the same. Callers keep the
// returned reference in a local, because they go on to use raw pointers into the document.
TRef<TIniFile> LoadIni(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>("\xEF\xBB\xBF" + text);
  EXPECT_TRUE(doc->LoadFromStream(stream.Get()));
  return doc;
}

// The first object of the Main section: the music object of the fixture.
TIniList* MusicObject(TIniFile* doc) {
  // EXPECT_NE records a missing section but does not stop the test, so the return below still
  // needs its own null check. The cast there is unchecked: the first object of the section has to
  // be a list.
  TIniSection* main = doc->FindSection(u"Main");
  EXPECT_NE(main, nullptr);
  return main ? static_cast<TIniList*>(main->FirstObject()) : nullptr;
}

// The keys are whole lines, each with its own line break. Without the last break, "end" would join
// the last value and the object would stay open.
std::string Item(const std::string& name, const std::string& keys) {
  return "object " + name + ":TMusicItem\n" + keys + "end\n";
}

// The object name is fixed, so a show with two tracks has two objects called "t". A track that
// needs keys of its own, such as IsMute or IsRandom, is written out by hand in its test.
std::string Track(const std::string& items) {
  return "object t:TMusicTrack\n" + items + "end\n";
}

// The text in "before" comes ahead of [Main], so it has to consist of complete sections and end
// with a line break.
std::string MusicShow(const std::string& music, const std::string& before = "") {
  return before + "[Main]\nobject m:Music\n" + music + "end\n";
}

// The values of one item that the tests compare, with both times in milliseconds.
struct TPlaced {
  std::u16string File;
  std::int32_t TimeLine;
  std::int32_t Duration;
};

// Copies the values out, so the result does not depend on the parameters object being kept or
// loaded again.
std::vector<TPlaced> Items(const TCompositeParams& p) {
  std::vector<TPlaced> out;
  for (std::int32_t i = 0; i < p.Count(); ++i)
    out.push_back({p.Item(i)->FileName, p.Item(i)->TimeLine, p.Item(i)->Duration});
  return out;
}

// Length is checked twice: against the length the reader reports and against the duration parsed
// back from its text.
struct TMusicCase {
  const char* Name;
  std::string Text;
  std::int32_t Length;
  std::vector<TPlaced> Placed;
};

// Each case goes the whole way: ini text, reader, composite text, parsed parameters. The writer
// and the parser of the composite text are therefore checked against each other as well as against
// the expected numbers.
TEST(MusicConverterProbe, PlacesItemsAsTheExamplesSay) {
  // Within a track an item starts where the one before it ends, moved back by Cross or forward by
  // Pause: 10000 - 2000 = 8000 and 10000 + 3000 = 13000. The music lasts until the latest end, so
  // the cross-fade case gives 8000 + 10000 = 18000, while parallel tracks of 10000 and 15000 give
  // 15000.
  const std::vector<TMusicCase> cases = {
      {"two tracks run in parallel from 0",
       MusicShow(Track(Item("a", "FileName=a.mp3\nDuration=10000\n")) +
                 Track(Item("b", "FileName=b.mp3\nDuration=15000\n"))),
       15000,
       {{u"a.mp3", 0, 10000}, {u"b.mp3", 0, 15000}}},
      {"cross-fade 2000 after a 10000 item",
       MusicShow(Track(Item("a", "FileName=a.mp3\nDuration=10000\n") +
                       Item("b", "FileName=b.mp3\nDuration=10000\nCrossMode=0\nCross=2000\n"))),
       18000,
       {{u"a.mp3", 0, 10000}, {u"b.mp3", 8000, 10000}}},
      {"pause 3000 after a 10000 item",
       MusicShow(Track(Item("a", "FileName=a.mp3\nDuration=10000\n") +
                       Item("b", "FileName=b.mp3\nDuration=10000\nCrossMode=1\nPause=3000\n"))),
       23000,
       {{u"a.mp3", 0, 10000}, {u"b.mp3", 13000, 10000}}},
      {"volume 0 removes the item but keeps its time",
       MusicShow(Track(Item("a", "FileName=a.mp3\nDuration=10000\nVolume=0\n") +
                       Item("b", "FileName=b.mp3\nDuration=5000\n"))),
       15000,
       {{u"b.mp3", 10000, 5000}}},
      {"a muted track is left out",
       MusicShow(Track(Item("a", "FileName=a.mp3\nDuration=10000\n")) +
                 "object t2:TMusicTrack\nIsMute=1\n" +
                 Item("b", "FileName=b.mp3\nDuration=20000\n") + "end\n"),
       10000,
       {{u"a.mp3", 0, 10000}}},
  };
  for (const auto& c : cases) {
    // The cases share the same assertion lines, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.Name);
    auto doc = LoadIni(c.Text);
    // No project document is handed over here, as these items are not linked to slides.
    // LinkedItemStartsWithItsSlide passes one to obtain the slide times.
    auto reader = MakeRef<TMusicOptionsReader>(nullptr);
    // The empty list means no extra video sounds. With true as the last argument the items keep
    // the order of the file, which ShuffleKeptPerReader checks for a random track.
    reader->Build(MusicObject(doc.Get()), {}, true);
    EXPECT_EQ(reader->MusicLength, c.Length);
    auto params = MakeRef<TCompositeParams>();
    ASSERT_TRUE(params->LoadFromText(reader->MusicText));
    EXPECT_EQ(params->Duration, c.Length);
    auto placed = Items(*params);
    // Has to stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(placed.size(), c.Placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].File, c.Placed[i].File) << i;
      EXPECT_EQ(placed[i].TimeLine, c.Placed[i].TimeLine) << i;
      EXPECT_EQ(placed[i].Duration, c.Placed[i].Duration) << i;
    }
  }
}

// Flattens an envelope into (position, volume) pairs, so that a whole curve can be compared in one
// assertion.
std::vector<std::pair<std::int32_t, std::int32_t>> Points(const TVolumeParams* v) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (const auto& p : v->Items) out.emplace_back(p->Position, p->Volume);
  return out;
}

// A fades out over its last 2000 ms, B fades in over its first 2000 ms.
TEST(MusicConverterProbe, CrossFadeEnvelopes) {
  auto doc = LoadIni(
      MusicShow(Track(Item("a", "FileName=a.mp3\nDuration=10000\n") +
                      Item("b", "FileName=b.mp3\nDuration=10000\nCrossMode=0\nCross=2000\n"))));
  auto reader = MakeRef<TMusicOptionsReader>(nullptr);
  reader->Build(MusicObject(doc.Get()), {}, true);
  auto params = MakeRef<TCompositeParams>();
  ASSERT_TRUE(params->LoadFromText(reader->MusicText));
  // Items 0 and 1 are fetched by index below, so a different count must end the test here.
  ASSERT_EQ(params->Count(), 2);
  using P = std::vector<std::pair<std::int32_t, std::int32_t>>;
  auto* a = params->Item(0);
  ASSERT_TRUE(a->Envelopes);
  ASSERT_EQ(a->Envelopes->Count(), 1);
  // Volumes run from 0 for silence to 1000 for full. Item a lasts 10000, so its fade of 2000
  // begins at 10000 - 2000 = 8000.
  EXPECT_EQ(Points(a->Envelopes->Items[0].Get()), (P{{8000, 1000}, {10000, 0}}));
  auto* b = params->Item(1);
  ASSERT_TRUE(b->Envelopes);
  ASSERT_EQ(b->Envelopes->Count(), 1);
  // Positions count from the start of the item, not of the music: b is placed at 8000 on the time
  // line, yet its fade runs from 0 to 2000. Both fades therefore cover 8000 to 10000 of the music.
  EXPECT_EQ(Points(b->Envelopes->Items[0].Get()), (P{{0, 0}, {2000, 1000}}));
}

// An item linked to slide 3 (which begins at 20000) with its own cross-fade of 1000 starts at
// 19000, and the item before it in its track is cut to end there.
TEST(MusicConverterProbe, LinkedItemStartsWithItsSlide) {
  // Each opt_synchpos value is the end of one slide and the start of the next, so slide 3 begins
  // at opt_synchpos2. The link is made by text: LinkedAudio of the slide section holds the same
  // GUID as the item.
  const std::string times =
      "[Times]\nopt_slidescount=4\nopt_synchpos1=5000\nopt_synchpos2=20000\n"
      "opt_synchpos3=30000\n[Slide3]\nLinkedAudio={C-1}\n";
  auto doc = LoadIni(MusicShow(Track(Item("a", "FileName=a.mp3\nDuration=30000\n") +
                                     Item("c",
                                          "FileName=c.mp3\nDuration=5000\nCrossMode=0\nCross=1000\n"
                                          "GUID={C-1}\n")),
                               times));
  // The reader takes the slide times from the document while it is being constructed, so they can
  // be checked before Build. The first slide has no key of its own and starts at 0, which makes
  // four starts out of three keys.
  auto reader = MakeRef<TMusicOptionsReader>(doc.Get());
  EXPECT_EQ(reader->SlideTimes, (std::vector<std::int32_t>{0, 5000, 20000, 30000}));
  reader->Build(MusicObject(doc.Get()), {}, true);
  auto params = MakeRef<TCompositeParams>();
  ASSERT_TRUE(params->LoadFromText(reader->MusicText));
  auto placed = Items(*params);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].TimeLine, 0);
  EXPECT_EQ(placed[0].Duration, 19000);
  EXPECT_EQ(placed[1].TimeLine, 19000);
  // The linked start counts, 19000 + 5000 = 24000. By the cross-fade rule alone the item would
  // start at 30000 - 1000 = 29000 and the music would last 34000.
  EXPECT_EQ(reader->MusicLength, 24000);
}

TEST(MusicConverterProbe, SoundCommentBoundedByMaxSoundLength) {
  auto doc =
      LoadIni(MusicShow("object s:TSoundComment\nFileName=s.mp3\nPause=500\nDuration=4000\nend\n"));
  auto reader = MakeRef<TMusicOptionsReader>(nullptr);
  // The bound is read by Build, so it has to be set first. The same reader is built again below
  // with another value and gives another length.
  reader->MaxSoundLength = 3000;
  reader->Build(MusicObject(doc.Get()), {}, false);
  EXPECT_EQ(reader->SoundLength, 3000);
  auto params = MakeRef<TCompositeParams>();
  ASSERT_TRUE(params->LoadFromText(reader->SoundText));
  auto placed = Items(*params);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].TimeLine, 500);
  // The bound cuts the item itself from 4000 to 3000; the pause moves its start to 500 and is not
  // taken off the duration.
  EXPECT_EQ(placed[0].Duration, 3000);
  // Without the bound the sound is Duration + Pause.
  reader->MaxSoundLength = 0;
  reader->Build(MusicObject(doc.Get()), {}, false);
  EXPECT_EQ(reader->SoundLength, 4500);
}

// A random track is shuffled the same way by every build of one reader; without shuffling it
// keeps its order. Either way the items lie end to end.
TEST(MusicConverterProbe, ShuffleKeptPerReader) {
  // Item i lasts i * 100 ms, so a duration names its item even after the shuffle. The sum is 100 *
  // (1 + 2 + ... + 8) = 3600.
  std::string items;
  for (int i = 1; i <= 8; ++i)
    items += Item("i" + std::to_string(i), "FileName=" + std::to_string(i) +
                                               ".mp3\nDuration=" + std::to_string(i * 100) + "\n");
  auto doc = LoadIni(MusicShow("object t:TMusicTrack\nIsRandom=1\n" + items + "end\n"));
  auto reader = MakeRef<TMusicOptionsReader>(nullptr);
  reader->Build(MusicObject(doc.Get()), {}, false);
  // A copy is needed, because the next Build writes MusicText again.
  const std::u16string first = reader->MusicText;
  // Whole texts are compared, so a change in the order of the items or in any of their times would
  // show up.
  for (int k = 0; k < 3; ++k) {
    reader->Build(MusicObject(doc.Get()), {}, false);
    EXPECT_EQ(reader->MusicText, first);
  }
  auto params = MakeRef<TCompositeParams>();
  ASSERT_TRUE(params->LoadFromText(first));
  ASSERT_EQ(params->Count(), 8);
  // The start expected of the next item: the sum of the durations so far. With no pause or
  // cross-fade there must be neither gap nor overlap.
  std::int32_t at = 0;
  // Nine flags, so that item numbers 1 to 8 index it directly; entry 0 stays unused.
  std::vector<bool> seen(9, false);
  for (const auto& p : Items(*params)) {
    EXPECT_EQ(p.TimeLine, at);
    at += p.Duration;
    const int n = p.Duration / 100;
    // Guards the index into "seen". Eight items, all within 1 to 8 and none seen twice, prove that
    // the result is a permutation with nothing lost. Whether it differs from the file's order is
    // not checked, as a shuffle may by chance leave it unchanged.
    ASSERT_TRUE(n >= 1 && n <= 8);
    EXPECT_FALSE(seen[n]);
    seen[n] = true;
  }
  EXPECT_EQ(reader->MusicLength, 3600);
  // True as the last argument switches shuffling off for this build, though the track still says
  // IsRandom=1 and the reader has already shuffled it.
  reader->Build(MusicObject(doc.Get()), {}, true);
  ASSERT_TRUE(params->LoadFromText(reader->MusicText));
  for (std::int32_t i = 0; i < params->Count(); ++i)
    EXPECT_EQ(params->Item(i)->Duration, (i + 1) * 100);
}

// One text may hold several groups, and each of them is mapped to the same number. Reading ends at
// the "x", so {A} and {B} get 2 and {C} is never stored. The second argument of Find is what comes
// back for an unknown group.
TEST(MusicConverterProbe, GuidStoreStopsAtTheFirstCharacterOutsideAGroup) {
  TGUIDStore store;
  store.Link(2, u"{A}{B}x{C}");
  EXPECT_EQ(store.Find(u"{A}", -1), 2);
  EXPECT_EQ(store.Find(u"{B}", -1), 2);
  EXPECT_EQ(store.Find(u"{C}", -1), -1);
  EXPECT_EQ(store.Find(u"{a}", -1), -1);  // compared with its letter case
  store.Link(5, u"{B}");
  EXPECT_EQ(store.Find(u"{B}", -1), 5);  // a later mapping replaces
}

// The index wraps round the number of files, and each full round adds the total length to the
// start. Index 7 with two files is 3 rounds and entry 1, so it starts at 3 * 3000 + 1000 = 10000.
TEST(PlayListProbe, EntriesPastTheEndRepeat) {
  auto list = MakeRef<TPlayList>(true);
  list->AddFile(u"one", 1000);
  list->AddFile(u"two", 2000);
  EXPECT_EQ(list->TotalLength, 3000);
  struct {
    std::int32_t Index;
    const char16_t* Name;
    double Start;
  } const cases[] = {
      {0, u"one", 0}, {1, u"two", 1000}, {2, u"one", 3000}, {3, u"two", 4000}, {7, u"two", 10000}};
  for (const auto& c : cases) {
    TMusicItemInfo e = list->GetEntry(c.Index);
    EXPECT_EQ(e.FileName, c.Name) << c.Index;
    EXPECT_EQ(e.StartTime, c.Start) << c.Index;
  }
  // An empty list has no count to wrap round, so any index must give a blank entry without a
  // division by zero.
  auto empty = MakeRef<TPlayList>(false);
  EXPECT_TRUE(empty->GetEntry(5).FileName.empty());
  EXPECT_EQ(empty->GetEntry(5).Duration, 0);
}

// A show of slides ending at the given times, its Main section's keys and music object, and
// each slide section's text.
std::string ShowText(const std::string& main, const std::vector<int>& ends,
                     const std::vector<std::string>& slides) {
  // Ends {5000, 10000} become opt_slidescount=2, opt_synchpos1=5000 and opt_synchpos2=10000. The
  // list of slide texts may be shorter than the list of ends: the remaining slides get an empty
  // section. With no ends at all the count is 0 and there are no slide sections.
  std::string text =
      "[Main]\n" + main + "[Times]\nopt_slidescount=" + std::to_string(ends.size()) + "\n";
  for (std::size_t i = 0; i < ends.size(); ++i)
    text += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(ends[i]) + "\n";
  for (std::size_t i = 0; i < ends.size(); ++i)
    text += "[Slide" + std::to_string(i + 1) + "]\n" + (i < slides.size() ? slides[i] : "");
  return text;
}

// One track with one item, so the length of the music is exactly the given number.
std::string RepeatingMusic(int length) {
  return "object m:Music\nobject o:TMusicOptions\nIsRepeat=1\nend\n" +
         Track(Item("a", "FileName=a.mp3\nDuration=" + std::to_string(length) + "\n")) + "end\n";
}

// The show lasts 10000, so the music repeats up to a length of 10000 - 200 = 9800. The cases 9800
// and 9801 stand on either side of that limit, which itself still repeats.
TEST(MusicSourceProbe, SynchronisedMusicRepeatsOnlyWith200MsToSpare) {
  struct {
    int Length;
    bool Repeat;
  } const cases[] = {{9700, true}, {9800, true}, {9801, false}, {9900, false}};
  for (const auto& c : cases) {
    auto project =
        LoadIni(ShowText("opt_syncmode=1\n" + RepeatingMusic(c.Length), {5000, 10000}, {}));
    auto source = MakeRef<TKyvSource>(DefaultFileAccessor().Get(), project.Get(), false);
    // The expected limit rests on this length, so a different one makes the rest of the case
    // meaningless.
    ASSERT_EQ(source->ShowLength, 10000);
    auto music = MakeRef<TKyvMusicSource>(source.Get());
    EXPECT_TRUE(music->Enabled);
    // A pass is as long as the show, not as the music: 10000 even when the music lasts only 9700.
    EXPECT_EQ(music->PassLength(), 10000);
    EXPECT_EQ(music->PlayList->TotalLength, c.Length);
    EXPECT_EQ(music->Repeat, c.Repeat) << c.Length;
    // The play list has to carry the same decision as the music source, as it keeps a flag of its
    // own.
    EXPECT_EQ(music->PlayList->Loop, c.Repeat) << c.Length;
  }
  // Not synchronised: it repeats whatever its length.
  auto project = LoadIni(ShowText(RepeatingMusic(9900), {5000, 10000}, {}));
  auto source = MakeRef<TKyvSource>(DefaultFileAccessor().Get(), project.Get(), false);
  auto music = MakeRef<TKyvMusicSource>(source.Get());
  EXPECT_TRUE(music->Repeat);
}

// The show holds both a track in Main and a sound comment in its slide, so an empty play list and
// a slide count of 0 show that neither was read. The count is 0 although the show has one slide.
TEST(MusicSourceProbe, DisabledMusicReadsNothing) {
  auto project = LoadIni(ShowText(
      "object m:Music\nmusic_disable=1\n" + Track(Item("a", "FileName=a.mp3\nDuration=900\n")) +
          "end\n",
      {5000},
      {"object m:Music\nobject s:TSoundComment\nFileName=s.mp3\nDuration=3000\nend\nend\n"}));
  auto source = MakeRef<TKyvSource>(DefaultFileAccessor().Get(), project.Get(), false);
  auto music = MakeRef<TKyvMusicSource>(source.Get());
  EXPECT_FALSE(music->Enabled);
  EXPECT_EQ(music->PlayList->Count, 0);
  EXPECT_EQ(music->SlideCount(), 0);
}

// A slide's sound ends with its slide, or, when sounds may run on, at the end of the last slide
// before the next slide that has a sound comment of its own.
TEST(MusicSourceProbe, SlideSoundBounds) {
  // The sound is longer than the whole show of 15000, so its length is decided by the bound and
  // not by its own duration.
  const std::string comment =
      "object m:Music\nobject s:TSoundComment\nFileName=s.mp3\nDuration=20000\nend\nend\n";
  // Slide 2 has no sound and slide 3 has one. With the option off, the first sound ends with its
  // slide at 5000; with it on, it runs through slide 2 and ends at 10000, where slide 3 begins.
  const std::pair<const char*, double> cases[] = {{"opt_fullyplaysound=0\n", 5000},
                                                  {"opt_fullyplaysound=1\n", 10000}};
  for (auto [main, length] : cases) {
    auto project = LoadIni(ShowText(main, {5000, 10000, 15000}, {comment, "", comment}));
    auto source = MakeRef<TKyvSource>(DefaultFileAccessor().Get(), project.Get(), false);
    auto music = MakeRef<TKyvMusicSource>(source.Get());
    ASSERT_EQ(music->SlideCount(), 3);
    TSlideMusicInfo* first = music->GetSlideInfo(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Begin, 0);
    // End stays at the slide's own end under both settings; only SoundLength grows when the sound
    // may run on.
    EXPECT_EQ(first->End, 5000);
    EXPECT_EQ(first->SoundLength, length) << main;
    EXPECT_FALSE(first->SoundFile.empty());
    // A slide without sound still has an entry, recognised by its empty SoundFile. An index past
    // the last slide gives null instead.
    EXPECT_TRUE(music->GetSlideInfo(1)->SoundFile.empty());
    EXPECT_EQ(music->GetSlideInfo(3), nullptr);
  }
}

// The sound of a slide's videos: the object's own keys, rounded halves to even, bounded by the
// slide's length; muted, sped-up and GIF videos add nothing; "LoadFromDisk" marks the name.
TEST(MusicConverterProbe, SlideVideoSound) {
  // Only v1, v2 and v7 may come through. v3 is muted, v4 is sped up, v5 is a GIF with its
  // extension in capitals, and v6 sits inside a KeyPoint. v7 shows that a Group, unlike a
  // KeyPoint, is searched for videos.
  const std::string slide =
      "object v1:Video\nFileName=clip.mp4\nStartKYVTime=1000.5\nStartVideoTime=500\n"
      "Duration=6000\nLoadFromDisk=1\nend\n"
      "object v2:Video\nFileName=b.mp4\nStartKYVTime=1001.5\nStartVideoTime=2.5\n"
      "Duration=1000\nend\n"
      "object v3:Video\nFileName=c.mp4\nMute=1\nDuration=1000\nend\n"
      "object v4:Video\nFileName=d.mp4\nFPSMultiplier=2\nDuration=1000\nend\n"
      "object v5:Video\nFileName=e.GIF\nDuration=1000\nend\n"
      "object k:KeyPoint\nobject v6:Video\nFileName=f.mp4\nDuration=1000\nend\nend\n"
      "object g:Group\nobject v7:Video\nFileName=g.mp4\nDuration=700\nend\nend\n";
  auto project = LoadIni(ShowText("", {5000}, {slide}));
  auto source = MakeRef<TKyvSource>(DefaultFileAccessor().Get(), project.Get(), false);
  auto* section = project->FindSection(u"Slide1");
  ASSERT_NE(section, nullptr);
  TExtraMusicItemArray items =
      TMusicOptionsReader::CollectSlideVideoSound(project.Get(), source->EffectManager(), section);
  // The indexes 0 to 2 below need this count. The items come in the order of the text, so the
  // video of the group is the last.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].FileName, u"LoadFromDisk:clip.mp4");
  // Halves go to the even neighbour: 1000.5 becomes 1000, while 1001.5 of the next video becomes
  // 1002 and its 2.5 becomes 2. Rounding halves up would give 1001 and 3.
  EXPECT_EQ(items[0].TimeLine, 1000);
  EXPECT_EQ(items[0].BeginTime, 500);
  EXPECT_EQ(items[0].Duration, 4000);  // the slide's 5000 less the start
  EXPECT_EQ(items[1].FileName, u"b.mp4");
  EXPECT_EQ(items[1].TimeLine, 1002);
  EXPECT_EQ(items[1].BeginTime, 2);
  EXPECT_EQ(items[1].Duration, 1000);
  EXPECT_EQ(items[2].FileName, u"g.mp4");
  EXPECT_EQ(items[2].Duration, 700);
  for (const auto& i : items) EXPECT_EQ(i.Volume, 1.0f);

  // Built into a slide's sound: the longest end is its length.
  auto reader = MakeRef<TMusicOptionsReader>(nullptr);
  // A slide may have video sound and no music object, so null is accepted for the object and the
  // extra items alone make up the sound.
  reader->Build(nullptr, items, false);
  // The first video ends at 1000 + 4000 = 5000 and the second at 1002 + 1000 = 2002, so the first
  // one decides.
  EXPECT_EQ(reader->SoundLength, 5000);
  auto params = MakeRef<TCompositeParams>();
  ASSERT_TRUE(params->LoadFromText(reader->SoundText));
  EXPECT_EQ(params->Count(), 3);
}

// The play time never passes the end time the engine sent, playing or not.
TEST(MusicPlayerProbe, PlayTimeStopsAtTheEndTime) {
  auto project = LoadIni(ShowText(RepeatingMusic(9000), {5000, 10000}, {}));
  auto source = MakeRef<TKyvSource>(DefaultFileAccessor().Get(), project.Get(), false);
  auto player = MakeRef<TKyvMusicPlayer>(source.Get(), false);
  ASSERT_TRUE(player->Start());
  // The first argument is the time, the second the end time. The end lies before the time here, so
  // the play time reads 2000.
  player->SetTime(3000, 2000);
  EXPECT_EQ(player->SentEndTime(), 2000);
  EXPECT_EQ(player->GetPlayTime(), 2000);
  // Raising the end brings back 3000: the time sent earlier was kept in full and is limited only
  // when it is read.
  player->SetEndTime(5000);
  EXPECT_EQ(player->GetPlayTime(), 3000);
  player->SetTime(4000, -1);  // a time alone keeps the end
  EXPECT_EQ(player->GetPlayTime(), 4000);
  EXPECT_EQ(player->SentEndTime(), 5000);
  // The end of 5000 is still in force, as -1 did not replace it, so 6000 reads as 5000.
  player->SetTime(6000, -1);
  EXPECT_EQ(player->GetPlayTime(), 5000);
  player->Stop();
}

// A show without slides, or of zero length, plays its music without reaching the slide search.
TEST(MusicPlayerProbe, ShowsWithoutSlidesOrLength) {
  // No slide at all, one slide of zero length, and two slides of zero length.
  const std::vector<int> shows[] = {{}, {0}, {0, 0}};
  for (const auto& ends : shows) {
    SCOPED_TRACE(ends.size());
    // One sound comment for each slide, so that the slides of zero length also have a sound to
    // play.
    std::vector<std::string> comments(ends.size(),
                                      "object m:Music\nobject s:TSoundComment\nFileName=s.mp3\n"
                                      "Duration=3000\nend\nend\n");
    auto project = LoadIni(ShowText("opt_syncmode=1\n" + RepeatingMusic(900), ends, comments));
    // Declared outside the try block, so that the source is still there for the player after it.
    TRef<TKyvSource> source;
    try {
      source = MakeRef<TKyvSource>(DefaultFileAccessor().Get(), project.Get(), false);
    } catch (const std::exception&) {
      continue;  // refused by the source: nothing reaches the player
    }
    auto player = MakeRef<TKyvMusicPlayer>(source.Get(), false);
    ASSERT_TRUE(player->Start());
    // The music lasts 900, so this time already lies beyond its first pass. The calls then go
    // through playing, a jump while playing, and pausing.
    player->SetTime(1000, 5000);
    player->SetPlaying(true);
    player->SetTime(2500, -1);
    player->SetPlaying(false);
    // Only the upper limit is checked; the exact time after a spell of playing is left open.
    EXPECT_LE(player->GetPlayTime(), 5000);
    player->Stop();
  }
}

// An audio channel that records what it is asked to do.
class TRecordingChannel : public TChannel {
 public:
  // Holds one entry for each Play or Stop, in the order of the calls, with the fade in
  // milliseconds.
  std::vector<std::string> Calls;
  TMusicPlayer* GetPlayer() override { return nullptr; }
  std::u16string GetFileName() override { return u"x"; }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  std::int64_t GetDuration() override { return 10000; }
  std::int64_t GetPosition() override { return 0; }
  bool Seek(std::int64_t) override { return true; }
  bool Play(std::int32_t fade) override {
    Calls.push_back("play " + std::to_string(fade));
    return true;
  }
  bool Stop(std::int32_t fade) override {
    Calls.push_back("stop " + std::to_string(fade));
    return true;
  }
  // The channel never claims to be playing, so the "stop 10" entries expected below are recorded
  // without help from this answer.
  bool IsPlaying() override { return false; }
};

// Start does not play at once: it marks the channel active and puts a request in the operator, and
// Run carries out what is waiting. Stop either withdraws a request still waiting or stops a sound
// that Run has already started.
TEST(MusicChannelProbe, StartAndStopInOneStepStaySilent) {
  auto op = MakeRef<TChannelOperator>();
  // Held outside the block below, so that its list of calls can still be read after the channel
  // has been released.
  auto audio = MakeRef<TRecordingChannel>();
  {
    auto channel = MakeRef<TKyvChannel>(op.Get());
    channel->AudioChannel = audio;
    channel->Start();  // not loaded yet: nothing
    EXPECT_FALSE(channel->Active);
    EXPECT_EQ(op->Count(), 0);
    channel->Loaded = true;
    channel->Start();
    EXPECT_TRUE(channel->Active);
    EXPECT_EQ(op->Count(), 1);
    channel->Stop();  // the same step: the request is withdrawn
    EXPECT_FALSE(channel->Active);
    // Stopped stays false because nothing had been played; it turns true only after the later stop
    // of a sound that was running.
    EXPECT_FALSE(channel->Stopped);
    EXPECT_EQ(op->Count(), 0);
    // With the request withdrawn, Run has nothing to do, and the audio must not have heard even a
    // play followed by a stop.
    op->Run();
    EXPECT_TRUE(audio->Calls.empty());
    // Started in one step and stopped in a later one: played, then stopped with a 10 ms fade.
    channel->Start();
    op->Run();
    EXPECT_EQ(op->Count(), 0);
    EXPECT_FALSE(channel->Stopped);
    channel->Stop();
    EXPECT_TRUE(channel->Stopped);
    // The stop is already in the list although Run was not called again: stopping a playing
    // channel takes effect at once, unlike starting it.
    EXPECT_EQ(audio->Calls, (std::vector<std::string>{"play 10", "stop 10"}));
    // Released while playing: stopped with the same fade.
    channel->Start();
    op->Run();
    // Drops the play entry, so that what remains after the block comes from the release alone.
    audio->Calls.clear();
  }
  EXPECT_EQ(audio->Calls, std::vector<std::string>{"stop 10"});
}

// The table fits the whole milliseconds of one frame less one, but at least 1: 1000 / 144 gives 6,
// so 5; 1000 / 75 gives 13, so 12; 1000 / 5000 gives 0, so 1. A rate of 0 counts as 60 and gives
// 15.
TEST(ViewerProbe, FrameIntervalFromRefreshRate) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {{144, 5}, {0, 15},  {60, 15},  {61, 15},
                                                         {75, 12}, {120, 7}, {1000, 1}, {5000, 1}};
  for (auto [rate, ms] : cases) EXPECT_EQ(TPlayAnimator::FrameIntervalFor(rate), ms) << rate;
}

TEST(FormServicesProbe, ShadowOfAPopup) {
  TRect popup{10, 20, 110, 70};  // 100 x 50
  // The bounds grow by 8 pixels on every side: 10 - 8 = 2, 20 - 8 = 12, 110 + 8 = 118 and 70 + 8 =
  // 78. That makes the 116 x 66 of the bitmap below.
  TRect s = ShadowBounds(popup);
  EXPECT_EQ(s, (TRect{2, 12, 118, 78}));
  auto bmp = MakeShadowBitmap(116, 66, 8, 0xFF000000u);
  ASSERT_TRUE(bmp);
  ASSERT_EQ(bmp->Width, 116);
  ASSERT_EQ(bmp->Height, 66);
  std::vector<TFColorA> row(116);
  bmp->GetPixels32(row, 0, 0, 0, 116);
  EXPECT_EQ(row[0].A, 0);
  // Rows 8 to 57 and columns 8 to 107 are the 100 x 50 area of the popup itself. The shadow must
  // be fully transparent there, or it would darken the popup.
  for (std::int32_t y = 8; y <= 57; ++y) {
    bmp->GetPixels32(row, 0, 0, y, 116);
    for (std::int32_t x = 8; x < 108; ++x) ASSERT_EQ(row[x].A, 0) << x << "," << y;
  }
  // The edge is not empty: somewhere along the middle of the left edge a pixel shows.
  bmp->GetPixels32(row, 0, 0, 33, 116);
  // The strongest alpha of the 8 border pixels is enough, so the test does not depend on how
  // exactly the shadow fades.
  std::int32_t maxEdge = 0;
  for (std::int32_t x = 0; x < 8; ++x) maxEdge = std::max<std::int32_t>(maxEdge, row[x].A);
  EXPECT_GT(maxEdge, 0);
}

// The program is recognised whatever its letter case, quotes, folder or extension. A redirection
// sign or a leading @ refuses a text as well, whichever program it names.
TEST(CommandFilterProbe, RefusedAndAllowedCommands) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"cmd /c del x", false},
      {u"\"C:\\WINDOWS\\SYSTEM32\\CMD.EXE\" /c dir", false},
      {u"CMD", false},
      {u"notepad.exe readme.txt > out.txt", false},
      {u"@del x", false},
      {u"notepad.exe readme.txt", true},
      {u"http://example.invalid/page", true},
      {u"\"C:\\Program Files\\Viewer\\view.exe\" a.txt", true},
      {u"startup.exe", true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(IsCommandAllowed(cases[i].first), cases[i].second) << "case " << i;
  // Quotes, folder, extension and parameters are dropped and the rest is put in small letters,
  // which leaves one short word to compare.
  EXPECT_EQ(NormalizeCommandWord(u"\"C:\\WINDOWS\\SYSTEM32\\CMD.EXE\" /c"), u"cmd");
  // The redirection sign itself becomes the word here, and neither the program name nor the
  // earlier | does.
  EXPECT_EQ(NormalizeCommandWord(u"a|b > c"), u">");
}

TEST(CommandFilterProbe, SplittingRules) {
  std::vector<TShellCommand> commands;
  // One prohibited command cancels the whole text.
  EXPECT_FALSE(SplitCommands(u"notepad,cmd /c del x", commands));
  // The allowed notepad comes first in the text, yet it must not be left in the list.
  EXPECT_TRUE(commands.empty());
  // A comma inside double quotes does not split.
  ASSERT_TRUE(SplitCommands(u"\"a,b.exe\" x, notepad y", commands));
  // The text has two commas but gives two commands, since only the second comma separates. The
  // blank after it does not end up in the program name.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].Program, u"\"a,b.exe\"");
  EXPECT_EQ(commands[0].Parameters, u"x");
  EXPECT_EQ(commands[1].Program, u"notepad");
  EXPECT_EQ(commands[1].Parameters, u"y");
  // A quoted program keeps its quotes; quoted parameters are quoted as a whole.
  ASSERT_TRUE(SplitCommands(u"\"C:\\P Q\\v.exe\" \"a b\" c", commands));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].Program, u"\"C:\\P Q\\v.exe\"");
  EXPECT_EQ(commands[0].Parameters, u"\"a b c\"");
}

// Answers every question before a program starts with the one answer.
class TAnsweringWndAPI : public TWndAPI {
 public:
  explicit TAnsweringWndAPI(std::int32_t answer) : FAnswer(answer) {}
  std::int32_t MessageBox(win::HWND, const std::u16string&, const std::u16string&,
                          std::uint32_t type) override {
    // The low four bits of a message box type select its buttons. Boxes other than Yes/No are
    // answered with OK and not counted, so Questions holds only real questions.
    if ((type & 0xF) != win::MB_YESNO) return win::IDOK;
    ++Questions;
    return FAnswer;
  }
  int Questions = 0;

 private:
  std::int32_t FAnswer;
};

// What the command runner starts, seen through a recording launcher: nothing of a text that
// holds a refused command; a program named by a bare name that is not found is found in the base
// folder, and starts once the person agrees; a path that does not exist is not found.
TEST(CommandFilterProbe, RunCommandsStartsOnlyAllowedTexts) {
  // Remembered answers, the display check, the message box, the start question and the launcher
  // are all shared by the whole process. They are set up here and put back at the end, so that
  // this test neither inherits from other tests nor leaves anything to them.
  ForgetRunAnswers();
  kyvtest::TempDir helpers;
  kyvtest::WriteFileBytes(helpers / "xdg-open", "#!/bin/sh\n");
  std::filesystem::permissions(helpers / "xdg-open", std::filesystem::perms::owner_all);
  // The search path holds only the helper folder. The xdg-open that is found is therefore the one
  // written above, and tool.sh cannot be found through the path.
  kyvtest::ScopedEnv path("PATH", helpers.Path().c_str());
  const TDisplayCheck previousCheck = SetDisplayCheck([] { return true; });
  TRef<TAnsweringWndAPI> api = MakeRef<TAnsweringWndAPI>(win::IDNO);
  SetWndAPI(api.Get());
  // The question is the box the recording answers.
  SetStartQuestion([&](win::HWND window, const std::u16string& text) {
    // The answer object is captured by reference, so once "api" is replaced further down, the same
    // question function asks the new object.
    return api->MessageBox(window, text, u"", win::MB_YESNO) == win::IDYES ? TStartAnswer::Yes
                                                                           : TStartAnswer::No;
  });
  std::vector<win::TLaunchRequest> started;
  // Records each request and reports success, so no real process is started.
  win::TLauncher old = win::SetLauncher([&](const win::TLaunchRequest& r) {
    started.push_back(r);
    return true;
  });
  kyvtest::TempDir dir;
  const auto tool = dir / "tool.sh";
  kyvtest::WriteFileBytes(tool, "#!/bin/sh\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  // Writes the Linux folder in drive form with a closing backslash: "/tmp/d" becomes "Z:\tmp\d\".
  // Characters are widened one at a time, which holds for ASCII folder names.
  std::u16string base = u"Z:";
  for (char c : dir.Path().string()) base += c == '/' ? u'\\' : char16_t(c);
  base += u'\\';

  RunCommands(u"notepad,cmd /c del x", base, nullptr);
  RunCommands(u"\"C:\\WINDOWS\\SYSTEM32\\CMD.EXE\" /c dir", base, nullptr);
  EXPECT_TRUE(started.empty());

  RunCommands(u"Z:\\no\\such\\folder\\tool.sh", base, nullptr);
  // The missing program is noticed before anyone is asked, so the count is still 0.
  EXPECT_EQ(api->Questions, 0);
  RunCommands(u"tool.sh", base, nullptr);
  EXPECT_TRUE(started.empty());
  // The bare name was found in the base folder, as the question was asked; the answer No is what
  // kept it from starting.
  EXPECT_EQ(api->Questions, 1);
  // The same command is run again with the other answer, so the earlier No must not be remembered.
  ForgetRunAnswers();
  api = MakeRef<TAnsweringWndAPI>(win::IDYES);
  SetWndAPI(api.Get());
  RunCommands(u"tool.sh", base, nullptr);
  ASSERT_EQ(started.size(), 1u);
  ASSERT_FALSE(started[0].Argv.empty());
  // The launcher receives the Linux path again, not the drive form the base folder was given in.
  EXPECT_EQ(std::filesystem::path(started[0].Argv[0]), tool);

  started.clear();
  RunCommands(u"http://example.invalid/a", base, nullptr);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].Argv, (std::vector<std::string>{(helpers / "xdg-open").string(),
                                                       "http://example.invalid/a"}));
  // This object was asked once, about tool.sh. The web address went to xdg-open without a
  // question.
  EXPECT_EQ(api->Questions, 1);
  // The question function and the launcher refer to locals of this test, so both must be taken out
  // before those locals go away.
  SetStartQuestion({});
  SetDisplayCheck(previousCheck);
  win::SetLauncher(old);
  SetWndAPI(nullptr);
  ForgetRunAnswers();
}

// Positions on the command line count from 1 and the result from 0, so "-slide 3" gives 2 and
// "-time 5000" gives 4999. Zero, a negative number, letters or a number beyond 32 bits all fall
// back to 0. The largest 32-bit value, 2147483647, is still accepted and gives 2147483646. When
// both options are present, the slide wins.
TEST(CommandLineProbe, StartPosition) {
  struct {
    std::u16string Line;
    std::int32_t Position;
    bool IsTime;
  } const cases[] = {
      {u"-time 1", 0, true},
      {u"-time 5000", 4999, true},
      {u"-slide 3 show.kyvav", 2, false},
      {u"-slide 0", 0, false},
      {u"-slide abc", 0, false},
      {u"-slide -4", 0, false},
      {u"-slide 3 -time 5000", 2, false},
      {u"-slide 2147483647", 2147483646, false},
      {u"-slide 2147483648", 0, false},
      {u"-slide " + std::u16string(300, u'1'), 0, false},
      {u"show.kyvav", 0, false},
  };
  for (const auto& c : cases) {
    auto list = MakeRef<TStringList>();
    auto table = MakeRef<TCommandsStorage>();
    ParseCommandLine(c.Line, list.Get(), table.Get());
    // Starts as the opposite of the expected value, so a call that leaves the flag unset fails the
    // check.
    bool isTime = !c.IsTime;
    // The message is cut to 30 characters, because one of the lines holds 300 digits.
    EXPECT_EQ(GetStartPosition(table.Get(), isTime), c.Position)
        << std::string(c.Line.begin(), c.Line.begin() + std::min<std::size_t>(c.Line.size(), 30));
    EXPECT_EQ(isTime, c.IsTime);
  }
}

TEST(InputMappingProbe, KeyBindings) {
  // A slide count of 9 gives the End key a number that can be told apart from the 0 of Home.
  auto ini = LoadIni("[Main]\n[Times]\nopt_slidescount=9\n");
  auto map = MakeRef<TInputMappingClass>(ini.Get());
  struct {
    std::uint8_t Shift;
    // Windows virtual key codes, such as 27 for Esc and 32 for Space.
    std::int32_t Key;
    std::int32_t Code;  // 0: no binding
    std::int32_t Number;
  } const cases[] = {
      {8, 80, 5, 0},   // Ctrl+P pauses
      {0, 80, 0, 0},   // P alone does nothing
      {2, 32, 0, 0},   // Shift+Space does nothing
      {0, 32, 5, 0},   // Space pauses
      {1, 32, 5, 0},   // the Cmd bit is not compared
      {0, 27, 1, 0},   // Esc closes
      {0, 37, 2, 0},   // Left
      {0, 34, 3, 0},   // Page Down
      {0, 36, 7, 0},   // Home: first slide
      {0, 35, 7, 9},   // End: slide "opt_slidescount"
      {0, 112, 4, 0},  // F1
      {0, 178, 13, 0},
  };
  for (const auto& c : cases) {
    TKeyMap* m = map->FindKey(c.Shift, c.Key, KeyKindDown);
    // A key without a binding may show itself in two ways, as no entry or as an entry with code 0,
    // and both are accepted.
    if (c.Code == 0) {
      EXPECT_TRUE(m == nullptr || m->Action.code == 0) << c.Key << "/" << int(c.Shift);
      continue;
    }
    ASSERT_NE(m, nullptr) << c.Key << "/" << int(c.Shift);
    EXPECT_EQ(m->Action.code, c.Code) << c.Key;
    EXPECT_EQ(m->Action.number, c.Number) << c.Key;
  }
  // Space is bound for the key going down only. Were its release to match too, one press would
  // pause and at once resume.
  EXPECT_EQ(map->FindKey(0, 32, KeyKindUp), nullptr);
  EXPECT_EQ(map->FindKey(0, 300, KeyKindDown), nullptr);
  EXPECT_EQ(WheelStepMs, 700);
}

TEST(InputMappingProbe, MouseActionsOnReleaseAndByName) {
  // Actions are given by their display names, and these are what MouseActionByName turns into
  // codes at the end of the test.
  auto ini = LoadIni(
      "[Main]\nopt_leftmouse=Next slide\nopt_rightmouse=Prev. slide\n"
      "opt_dblclick=Pause\n");
  auto map = MakeRef<TInputMappingClass>(ini.Get());
  TKyvActionInfo a;
  // Pressing the button must leave the action at 0; only the release below sets it. The same
  // object is used for all the calls, and each expected code differs from the one before, so a
  // call that wrote nothing would be noticed.
  map->MouseAction(a, 0, 5, 5, MouseButtonLeft, MouseKindPress);
  EXPECT_EQ(a.code, 0);
  map->MouseAction(a, 0, 5, 5, MouseButtonLeft, MouseKindRelease);
  EXPECT_EQ(a.code, 3);
  map->MouseAction(a, 0, 5, 5, MouseButtonRight, MouseKindRelease);
  EXPECT_EQ(a.code, 2);
  map->MouseAction(a, 0, 5, 5, MouseButtonLeft, MouseKindDoubleClick);
  EXPECT_EQ(a.code, 5);
  const std::pair<const char16_t*, std::int32_t> names[] = {
      {u"Exit", 1},  {u"Next slide", 3},  {u"Prev. slide", 2}, {u"Help", 4},
      {u"Pause", 5}, {u"Go to first", 7}, {u"exit", 0},        {u"", 0}};
  for (auto [name, code] : names) {
    TKyvActionInfo b;
    // Starts from a code no name has, so an unknown name must write 0 and not just leave the value
    // alone. "exit" in small letters counts as unknown.
    b.code = 99;
    MouseActionByName(name, b);
    EXPECT_EQ(b.code, code);
  }
}

// A screen-saver show ends on any key, and on a move of more than 5 pixels (sum of both
// distances) from the first point seen.
TEST(InputMappingProbe, ScreenSaverEndsOnInput) {
  auto ini = LoadIni("[Main]\nopt_ssaver=1\n");
  auto map = MakeRef<TInputMappingClass>(ini.Get());
  TKeyMap* m = map->FindKey(0, 65, KeyKindDown);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Action.code, 1);
  TKyvActionInfo a;
  // The first move only stores the point (100, 100) and gives no action.
  map->MouseAction(a, 0, 100, 100, 0, MouseKindMove);
  EXPECT_EQ(a.code, 0);
  // 3 + 2 = 5 is not more than 5, so the show goes on.
  map->MouseAction(a, 0, 103, 102, 0, MouseKindMove);
  EXPECT_EQ(a.code, 0);
  // 3 + 3 = 6 ends it. Measured from the previous point the distance would be only 1, so this also
  // shows that the first point stays the reference.
  map->MouseAction(a, 0, 103, 103, 0, MouseKindMove);
  EXPECT_EQ(a.code, 1);
  TKyvActionInfo b;
  // This is the first point again, at distance 0, so the distance cannot be what ends the show
  // here. The call differs from the first move in passing 16 as its second argument.
  map->MouseAction(b, 16, 100, 100, 0, MouseKindMove);
  EXPECT_EQ(b.code, 1);
}

}  // namespace
}  // namespace kyv
