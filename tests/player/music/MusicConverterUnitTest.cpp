/*
 * Builds small shows in memory and checks the sound descriptions made from them: where each item
 * lies, which part of its file it plays and how its volume runs. A ShowBuilder writes the project
 * text, ParseIniText reads it, and TMusicOptionsReader::Build turns the music object into
 * MusicText and SoundText with their lengths. ReadDescription loads such a text again, so the
 * tests compare values and not the wording of the text. The video tests stop a step earlier and
 * check the items that CollectSlideVideoSound gathers for one slide, the kind of array Build takes
 * as its second argument. Times are in milliseconds, and each test makes its own show.
 */
#include "player/music/MusicConverterUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/base/kvTypes.h"
#include "core/documents/qxIni.h"
#include "media/audio/qxCompositeClasses.h"
#include "show/source/KyvEffManager.h"
#include "tests/show/IniText.h"
#include "tests/support/ShowBuilder.h"

namespace kyv {
namespace {

using Points = std::vector<std::pair<std::int32_t, std::int32_t>>;

// One item of a description in plain values. An envelope is a list of (position, volume) points,
// with positions counted from the item's own start and 1000 as full volume.
struct Placed {
  std::u16string file;
  std::int32_t timeLine, begin, duration;
  std::vector<Points> envelopes;
};

// The description read back by the media layer's own reader.
std::vector<Placed> ReadDescription(const std::u16string& text, std::int32_t* duration = nullptr) {
  // The values are copied into Placed items, so a result can be used after params is gone.
  auto params = MakeRef<TCompositeParams>();
  params->LoadFromText(text);
  if (duration) *duration = params->Duration;
  std::vector<Placed> items;
  for (std::int32_t i = 0; i < params->Count(); ++i) {
    const TCompositeItem* item = params->Item(i);
    Placed p{item->FileName, item->TimeLine, item->BeginTime, item->Duration, {}};
    // An item without envelopes leaves p.envelopes empty, which is how the tests recognise sound
    // played at its plain volume.
    if (item->Envelopes)
      for (const auto& envelope : item->Envelopes->Items) {
        Points points;
        for (const auto& v : envelope->Items) points.emplace_back(v->Position, v->Volume);
        p.envelopes.push_back(points);
      }
    items.push_back(p);
  }
  return items;
}

// A project whose Main holds one music object; the caller fills its tracks.
struct MusicShow {
  // Must stay declared before music: members are initialised in this order, and music refers to a
  // block inside show. A copy of a MusicShow would still refer to the first one's block.
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& music = show.Main().Block("Music", "Music");
  // Kept after Build so that a test can find the music object again and build from it a second
  // time.
  TRef<TIniFile> project;

  kyvtest::ShowBlock& Track(const std::string& name) { return music.Block(name, "TMusicTrack"); }
  // The file name also serves as the block's name in the track. The block is returned so that a
  // test can chain further settings.
  static kyvtest::ShowBlock& Item(kyvtest::ShowBlock& track, const std::string& file,
                                  int duration) {
    return track.Block(file, "TMusicItem").Set("FileName", file).Set("Duration", duration);
  }
  // Takes the first object of Main, so the music object must stay ahead of anything a test adds
  // there. The reader gets the whole project, which also gives it the slide times, and an empty
  // list of videos. By default shuffling is off, which keeps the items in their written order.
  TRef<TMusicOptionsReader> Build(bool noShuffle = true) {
    project = ParseIniText(show.ProjectText());
    auto reader = MakeRef<TMusicOptionsReader>(project.Get());
    TIniList* object = project->FindSection(u"Main")->FirstObject();
    reader->Build(object, {}, noShuffle);
    return reader;
  }
};

// Both tracks start at 0, so the length is the later of the two ends, 15000, and not the sum of
// 25000.
TEST(MusicConverter, TracksLieInParallelAndTheLongestSetsTheLength) {
  MusicShow s;
  MusicShow::Item(s.Track("T1"), "a.mp3", 10000);
  MusicShow::Item(s.Track("T2"), "b.mp3", 15000);
  auto reader = s.Build();
  EXPECT_EQ(reader->MusicLength, 15000);
  const auto items = ReadDescription(reader->MusicText);
  // An ASSERT, not an EXPECT: the lines below index the items and must not run when there are
  // fewer.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].timeLine, 0);
  EXPECT_EQ(items[1].timeLine, 0);
  EXPECT_EQ(items[1].duration, 15000);
}

// The second item starts at 10000 - 2000 = 8000 and ends at 18000. Over these 2000 ms the first
// falls from 1000 to 0 while the second rises from 0 to 1000. StartTime only moves the place in
// the file where playing begins; it takes nothing off the item's 10000 ms.
TEST(MusicConverter, CrossFadeOverlapsTheItemBefore) {
  MusicShow s;
  auto& track = s.Track("T");
  MusicShow::Item(track, "a.mp3", 10000).Set("StartTime", 250);
  MusicShow::Item(track, "b.mp3", 10000).Set("CrossMode", 0).Set("Cross", 2000);
  auto reader = s.Build();
  EXPECT_EQ(reader->MusicLength, 18000);
  const auto items = ReadDescription(reader->MusicText);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].timeLine, 0);
  EXPECT_EQ(items[0].begin, 250);
  EXPECT_EQ(items[0].envelopes, (std::vector<Points>{{{8000, 1000}, {10000, 0}}}));
  EXPECT_EQ(items[1].timeLine, 8000);
  EXPECT_EQ(items[1].envelopes, (std::vector<Points>{{{0, 0}, {2000, 1000}}}));
}

// The pause is added to the end of the first item: 10000 + 3000 = 13000, and the second item's
// 10000 ms bring the length to 23000.
TEST(MusicConverter, PauseModeWaitsAfterTheItemBefore) {
  MusicShow s;
  auto& track = s.Track("T");
  MusicShow::Item(track, "a.mp3", 10000);
  MusicShow::Item(track, "b.mp3", 10000).Set("CrossMode", 1).Set("Pause", 3000);
  auto reader = s.Build();
  const auto items = ReadDescription(reader->MusicText);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].timeLine, 13000);
  EXPECT_EQ(reader->MusicLength, 23000);
}

// Volume is a percentage and an envelope counts in thousandths, so 50 becomes 500, and the fades
// run to and from 500 instead of 1000. The fade-out begins at 10000 - 2000 = 8000. Without fades,
// a reduced volume still needs an envelope: two equal points at the item's start and end.
TEST(MusicConverter, FadesAndVolumeMakeOneEnvelope) {
  MusicShow s;
  auto& track = s.Track("T");
  MusicShow::Item(track, "a.mp3", 10000).Set("FadeIn", 1000).Set("FadeOut", 2000).Set("Volume", 50);
  MusicShow::Item(track, "b.mp3", 4000).Set("Volume", 80);
  const auto items = ReadDescription(s.Build()->MusicText);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].envelopes,
            (std::vector<Points>{{{0, 0}, {1000, 500}, {8000, 500}, {10000, 0}}}));
  EXPECT_EQ(items[1].envelopes, (std::vector<Points>{{{0, 800}, {4000, 800}}}));
}

// An item of volume 0 is not written to the description, yet its 10000 ms still count, so the next
// item does not move forward.
TEST(MusicConverter, SilentItemKeepsItsTime) {
  MusicShow s;
  auto& track = s.Track("T");
  MusicShow::Item(track, "a.mp3", 10000).Set("Volume", 0);
  MusicShow::Item(track, "b.mp3", 5000);
  auto reader = s.Build();
  const auto items = ReadDescription(reader->MusicText);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].file, u"b.mp3");
  EXPECT_EQ(items[0].timeLine, 10000);
  EXPECT_EQ(reader->MusicLength, 15000);
}

// The nameless item's 2000 ms stay as a gap: b.mp3 starts at 1000 + 2000 = 3000 and ends at 6000.
TEST(MusicConverter, ItemWithoutAFileKeepsItsTimeAndTheItemsAfterIt) {
  MusicShow s;
  auto& track = s.Track("T");
  MusicShow::Item(track, "a.mp3", 1000);
  track.Block("Empty", "TMusicItem").Set("Duration", 2000);
  MusicShow::Item(track, "b.mp3", 3000);
  auto reader = s.Build();
  const auto items = ReadDescription(reader->MusicText);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].file, u"b.mp3");
  EXPECT_EQ(items[1].timeLine, 3000);
  EXPECT_EQ(reader->MusicLength, 6000);
}

// The muted track is the longer one on purpose: if it still counted, the length would be 30000 and
// not 5000.
TEST(MusicConverter, MutedTrackIsLeftOutAndOptionsSetRepeat) {
  MusicShow s;
  MusicShow::Item(s.Track("T1").Set("IsMute", 1), "a.mp3", 30000);
  MusicShow::Item(s.Track("T2"), "b.mp3", 5000);
  s.music.Block("Options", "TMusicOptions").Set("IsRepeat", 1);
  auto reader = s.Build();
  EXPECT_EQ(reader->MusicLength, 5000);
  EXPECT_TRUE(reader->IsRepeat);
  ASSERT_EQ(ReadDescription(reader->MusicText).size(), 1u);
}

// An item linked to slide 3, which begins at 20000, after a first item of 30000 ms.
struct LinkedCase {
  // Mode 0 uses cross and mode 1 uses pause; mode 2 uses neither.
  int crossMode, cross, pause;
  std::int32_t start;  // of the linked item, and where the first item is cut
};

class MusicConverterLinked : public testing::TestWithParam<LinkedCase> {};

// The linked item's place comes from its slide, not from the end of the item before. The first
// item starts at 0, so once cut, its duration equals the start of the linked one.
TEST_P(MusicConverterLinked, ItemStartsWithItsSlideAndCutsTheMusicBefore) {
  const LinkedCase c = GetParam();
  MusicShow s;
  s.show.AddSlide(8000);
  s.show.AddSlide(12000);
  s.show.AddSlide(5000);
  auto& track = s.Track("T");
  // Lasts beyond every start in the cases, so that the cut shows in its duration.
  MusicShow::Item(track, "a.mp3", 30000);
  auto& linked = MusicShow::Item(track, "b.mp3", 10000)
                     .Set("GUID", "{B-GUID}")
                     .Set("CrossMode", c.crossMode)
                     .Set("Cross", c.cross)
                     .Set("Pause", c.pause);
  (void)linked;
  // The item's id comes second, after one that no item has, so the list has to be read past its
  // first entry.
  s.show.SlideSection(3).Set("LinkedAudio", "{X}{B-GUID}");
  auto reader = s.Build();
  // Each entry is the sum of the slides before it: 0, 8000, 8000 + 12000.
  ASSERT_EQ(reader->SlideTimes, (std::vector<std::int32_t>{0, 8000, 20000}));
  const auto items = ReadDescription(reader->MusicText);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].duration, c.start);
  EXPECT_TRUE(items[0].envelopes.empty());  // no cross-fade into a synchronised item
  EXPECT_EQ(items[1].timeLine, c.start);
  EXPECT_EQ(reader->MusicLength, c.start + 10000);
}

// Slide 3 begins at 20000. Mode 0 starts the item earlier by the cross time, 20000 - 1500 = 18500;
// mode 1 starts it later by the pause, 20000 + 700 = 20700; mode 2 stays at 20000 although both
// values are set.
INSTANTIATE_TEST_SUITE_P(Modes, MusicConverterLinked,
                         testing::Values(LinkedCase{0, 0, 0, 20000}, LinkedCase{0, 1500, 0, 18500},
                                         LinkedCase{1, 0, 700, 20700},
                                         LinkedCase{2, 1500, 700, 20000}));

// Reading stops at the x, so {C} is never stored, while a last group without its closing brace is
// stored as it stands. Linking {A} again replaces slide 1 with 3. Find gives -1 for an id that is
// not there.
TEST(MusicConverter, GuidStoreReadsBracedGroupsUpToTheFirstStrayCharacter) {
  TGUIDStore store;
  store.Link(1, u"{A}{B}x{C}");
  store.Link(2, u"{D}{E");
  store.Link(3, u"{A}");
  EXPECT_EQ(store.Find(u"{A}", -1), 3);
  EXPECT_EQ(store.Find(u"{B}", -1), 1);
  EXPECT_EQ(store.Find(u"{C}", -1), -1);
  EXPECT_EQ(store.Find(u"{D}", -1), 2);
  EXPECT_EQ(store.Find(u"{E", -1), 2);
  EXPECT_EQ(store.Find(u"{a}", -1), -1);  // letter case counts
  store.Link(4, u"x{F}");
  EXPECT_EQ(store.Find(u"{F}", -1), -1);
}

TEST(MusicConverter, RandomTrackShufflesTheSameWayForOneReader) {
  MusicShow s;
  auto& track = s.Track("T").Set("IsRandom", 1);
  for (int i = 0; i < 12; ++i) MusicShow::Item(track, "f" + std::to_string(i) + ".mp3", 1000);
  auto reader = s.Build(true);
  auto order = [](const std::u16string& text) {
    std::vector<std::u16string> files;
    for (const auto& p : ReadDescription(text)) files.push_back(p.file);
    return files;
  };
  const auto plain = order(reader->MusicText);
  ASSERT_EQ(plain.size(), 12u);
  EXPECT_EQ(plain[0], u"f0.mp3");
  EXPECT_EQ(plain[11], u"f11.mp3");

  TIniList* object = s.project->FindSection(u"Main")->FirstObject();
  // The same reader builds twice with shuffling allowed, and the two orders must agree. The test
  // does not ask for an order other than the written one, since a shuffle may happen to give that
  // too.
  reader->Build(object, {}, false);
  const auto first = order(reader->MusicText);
  reader->Build(object, {}, false);
  EXPECT_EQ(order(reader->MusicText), first);
  // Sorted, both lists must be equal, which shows that the shuffle neither loses nor repeats a
  // file.
  auto sorted = first;
  std::sort(sorted.begin(), sorted.end());
  auto expected = plain;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  EXPECT_EQ(reader->MusicLength, 12000);
  // Takes as many keys as the track has items; RandomKeys must hold at least twelve for this range
  // to be valid.
  for (std::int32_t key :
       std::vector<std::int32_t>(reader->RandomKeys.begin(), reader->RandomKeys.begin() + 12)) {
    EXPECT_GE(key, 1);
    EXPECT_LE(key, MaxRandomKey);
  }
}

// The pause and the comment together make 500 + 4000 = 4500. A maximum of 3000 cuts this, one of
// 9000 does not, and 0 means no limit. The fade-out moves with the cut end: it runs from 2000 to
// 3000 in the first case and from 3500 to 4500 in the others.
TEST(MusicConverter, SoundCommentIsBoundedByTheMaximumLength) {
  struct Case {
    std::int32_t max;
    std::int32_t length;
  };
  for (const Case c : {Case{3000, 3000}, Case{0, 4500}, Case{9000, 4500}}) {
    MusicShow s;
    s.music.Block("Comment", "TSoundComment")
        .Set("FileName", "voice.mp3")
        .Set("Pause", 500)
        .Set("Duration", 4000)
        .Set("FadeOut", 1000);
    s.project = ParseIniText(s.show.ProjectText());
    auto reader = MakeRef<TMusicOptionsReader>(nullptr);
    // Has to be set before Build, which works out the length.
    reader->MaxSoundLength = c.max;
    reader->Build(s.project->FindSection(u"Main")->FirstObject(), {}, false);
    EXPECT_EQ(reader->SoundLength, c.length) << c.max;
    const auto items = ReadDescription(reader->SoundText);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].timeLine, 500);
    EXPECT_EQ(items[0].duration, c.length);
    EXPECT_EQ(items[0].envelopes, (std::vector<Points>{{{c.length - 1000, 1000}, {c.length, 0}}}));
  }
}

TEST(MusicConverter, SoundJoinsTheCommentAndTheVideos) {
  MusicShow s;
  s.music.Block("Comment", "TSoundComment").Set("FileName", "ERROR").Set("Duration", 2000);
  s.project = ParseIniText(s.show.ProjectText());
  auto reader = MakeRef<TMusicOptionsReader>(nullptr);
  // The fields are file, place on the time line, start within the file, duration and volume. The
  // first clip ends last, at 1000 + 6000 = 7000, which gives the sound's length. Full volume needs
  // no envelope, while 0.25 becomes a flat one at 250.
  TExtraMusicItemArray video{{u"clip.mp4", 1000, 300, 6000, 1.0f},
                             {u"quiet.mp4", 0, 0, 500, 0.25f}};
  reader->Build(s.project->FindSection(u"Main")->FirstObject(), video, false);
  EXPECT_EQ(reader->SoundLength, 7000);
  // "error" stands for no file: the comment takes its time but adds no item, which would end
  // the description for its reader and silence the videos.
  auto items = ReadDescription(reader->SoundText);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].file, u"clip.mp4");
  EXPECT_EQ(items[0].timeLine, 1000);
  EXPECT_EQ(items[0].begin, 300);
  EXPECT_TRUE(items[0].envelopes.empty());
  EXPECT_EQ(items[1].envelopes, (std::vector<Points>{{{0, 250}, {500, 250}}}));

  // Without a music object the videos alone make the sound.
  reader->Build(nullptr, video, false);
  EXPECT_EQ(reader->SoundLength, 7000);
  // Two items and not four: a second Build on the same reader replaces the sound of the first.
  EXPECT_EQ(ReadDescription(reader->SoundText).size(), 2u);
  EXPECT_EQ(reader->MusicLength, 0);
}

// Three slides of 4000, 6000 and 5000 ms; a clip that starts on slide 1 and one on slide 2.
struct VideoShow {
  kyvtest::ShowBuilder show;
  TRef<TIniFile> project;
  TRef<TKYVEffectManager> effects;

  // The slides begin at 0, 4000 and 10000. Slides 1 and 2 share clips of the Tracks section
  // through their ClipGUID, while the videos on slide 3 name their own files.
  VideoShow() {
    show.Main().Set("opt_repeat", "stop");
    show.AddSlide(4000);
    show.AddSlide(6000);
    show.AddSlide(5000);
    auto& tracks = show.Section("Tracks");
    tracks.Block("C1", "VideoClip")
        .Set("ClipGUID", "{CLIP1}")
        .Set("FileName", "one.mp4")
        .Set("StartKYVTime", 100.5)
        .Set("StartVideoTime", 0)
        .Set("Duration", 9000);
    tracks.Block("C2", "VideoClip")
        .Set("ClipGUID", "{CLIP2}")
        .Set("FileName", "two.mp4")
        .Set("StartKYVTime", 0)
        .Set("StartVideoTime", 1500)
        .Set("Duration", 3000)
        .Set("LoadFromDisk", 1);
    show.SlideRoot(1).Block("V1", "Video").Set("ClipGUID", "{CLIP1}");
    show.SlideRoot(2).Block("V1", "Video").Set("ClipGUID", "{CLIP1}");
    auto& v2 = show.SlideRoot(2).Block("V2", "Video").Set("ClipGUID", "{CLIP2}");
    // Nested in another video and naming the same clip, so that the search meets clip 2 twice on
    // one slide.
    v2.Block("Again", "Video").Set("ClipGUID", "{CLIP2}");
    show.SlideRoot(2).Block("Anim", "Video").Set("FileName", "anim.GIF").Set("Duration", 1000);
    show.SlideRoot(3)
        .Block("Own", "Video")
        .Set("FileName", "own.mp4")
        .Set("StartKYVTime", 1000)
        .Set("StartVideoTime", 2000)
        .Set("Duration", 60000);
    show.SlideRoot(3)
        .Block("Muted", "Video")
        .Set("FileName", "m.mp4")
        .Set("Mute", 1)
        .Set("Duration", 1000);
    show.SlideRoot(3)
        .Block("Fast", "Video")
        .Set("FileName", "f.mp4")
        .Set("FPSMultiplier", 2)
        .Set("Duration", 1000);
    auto& key = show.SlideRoot(3).KeyPoint(0);
    key.Block("Hidden", "Video").Set("FileName", "k.mp4").Set("Duration", 1000);
  }
  // Parses the show's text anew on each call, so a change made to show between two calls takes
  // effect. Slides are numbered from 1.
  TExtraMusicItemArray Collect(int slide) {
    project = ParseIniText(show.ProjectText());
    effects = MakeRef<TKYVEffectManager>(project.Get(), 0, 0);
    return TMusicOptionsReader::CollectSlideVideoSound(
        project.Get(), effects.Get(), project->FindSection(u"Slide" + IntToText(slide)));
  }
};

TEST(MusicConverter, VideoSoundOfASlide) {
  VideoShow v;
  auto one = v.Collect(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].FileName, u"one.mp4");
  EXPECT_EQ(one[0].TimeLine, 100);  // halves to even
  // A shared clip is not cut at the end of its slide: it keeps 9000 ms although slide 1 lasts
  // 4000.
  EXPECT_EQ(one[0].Duration, 9000);

  // Clip 1 began on slide 1 and sounds with it; clip 2 is taken once, from the disk; the GIF
  // has no sound.
  auto two = v.Collect(2);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].FileName, u"LoadFromDisk:two.mp4");
  EXPECT_EQ(two[0].BeginTime, 1500);

  // An object's own video ends with its slide (10000 .. 15000, no transition after the last
  // slide of a show that stops). Muted, sped-up and key-frame videos give nothing.
  auto three = v.Collect(3);
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0].FileName, u"own.mp4");
  EXPECT_EQ(three[0].TimeLine, 1000);
  EXPECT_EQ(three[0].BeginTime, 2000);
  // Of the slide's 5000 ms, 4000 remain after the video's start at 1000. The 2000 ms skipped in
  // the file do not count against this.
  EXPECT_EQ(three[0].Duration, 4000);

  // Without an end position the slide sets no bound.
  v.show.Times().Unset("opt_synchpos3");
  three = v.Collect(3);
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0].Duration, 60000);
}

TEST(MusicConverter, ObjectVideoEndsWithItsSlideAndTheTransitionAfter) {
  VideoShow v;
  v.show.SlideRoot(1)
      .Block("Long", "Video")
      .Set("FileName", "long.mp4")
      .Set("StartKYVTime", 500)
      .Set("Duration", 60000);
  // A transition is stored with the slide it leads into, so the end of a video on slide 1 depends
  // on a block of slide 2.
  v.show.SlideSection(2).Block("TheEffect", "AnEffect").Set("ref", "own").Set("time", 700);
  auto one = v.Collect(1);
  // The first item is the shared clip 1, the second the video added here.
  ASSERT_EQ(one.size(), 2u);
  // Slide 1 lasts 4000; the transition into slide 2 adds 700; the video starts at 500.
  EXPECT_EQ(one[1].Duration, 4000 + 700 - 500);

  // After the last slide of a repeating show comes the transition into the first one.
  v.show.Main().Set("opt_repeat", "repeat");
  v.show.SlideSection(1).Block("TheEffect", "AnEffect").Set("ref", "own").Set("time", 900);
  auto three = v.Collect(3);
  ASSERT_EQ(three.size(), 1u);
  // 4900 ms: the same video got 4000 in the show that stops, where no transition follows the last
  // slide.
  EXPECT_EQ(three[0].Duration, 5000 + 900 - 1000);
}

// With durations, pauses and fades at the ends of the 32-bit range, no exact layout is expected.
// The checks ask only that the length has not wrapped round to a negative number, that the huge
// slide count does not yield a huge list, and that a description still comes out.
TEST(MusicConverter, HostileNumbersAndNestingStayBounded) {
  MusicShow s;
  auto& track = s.Track("T");
  MusicShow::Item(track, "a.mp3", 2147483647).Set("Volume", 2147483647).Set("FadeOut", -5);
  MusicShow::Item(track, "b.mp3", 2147483647).Set("Cross", 2147483647).Set("FadeIn", 2147483647);
  MusicShow::Item(track, "c.mp3", -2147483647 - 1).Set("CrossMode", 1).Set("Pause", 2147483647);
  // A pointer, as it moves one level down on each pass and a reference could not be bound again.
  kyvtest::ShowBlock* nested = &s.Track("Deep");
  for (int i = 0; i < 200; ++i) nested = &nested->Block("D", "TMusicTrack");
  MusicShow::Item(*nested, "deep.mp3", 1000);
  s.show.Times().Set("opt_slidescount", 2147483647);
  auto reader = s.Build();
  EXPECT_GE(reader->MusicLength, 0);
  EXPECT_LE(reader->SlideTimes.size(), 100000u);
  EXPECT_FALSE(reader->MusicText.empty());
}

}  // namespace
}  // namespace kyv
