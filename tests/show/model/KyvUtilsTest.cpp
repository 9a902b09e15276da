/*
 * Checks the helpers that search a show document for root containers, video clips, slide start
 * times and main images, and the ones that build and split extractor keys. The document tests
 * parse a small INI text with ParseIniText, pick a section by name and hand it to a helper as a
 * plain pointer. Sections and objects belong to the parsed document, so the reference to it must
 * stay alive while those pointers are in use. FindRootContainer may add an object to the section
 * it is given, so the order of calls matters there.
 */
#include "show/model/qxKyvUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

// Counts direct children only, and compares the type exactly: a block typed "root" would not be
// counted, although FindRootContainer accepts it. The block must not be null.
std::int32_t RootCount(const TIniList* block) {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < TObjectList::Count(block->Objects()); ++i)
    if (block->Objects()->GetObject(i)->Value.View() == "Root") ++n;
  return n;
}

TEST(KyvUtils, RootContainerIsMadeOnceThenFound) {
  auto doc = ParseIniText("[Slide1]\nobject A:Image\nend\n");
  TIniSection* slide = doc->FindSection(u"Slide1");
  // The section holds nothing but an image, so this call has to create the container inside the
  // document.
  TIniObject* made = FindRootContainer(slide);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Name().View(), "Container");
  EXPECT_EQ(made->Value.View(), "Root");
  // The same pointer together with a count of 1 proves that the second call found the block
  // instead of adding another.
  EXPECT_EQ(FindRootContainer(slide), made);
  EXPECT_EQ(RootCount(slide), 1);

  // The type decides, in any case, whatever the block is called; the first one wins.
  auto doc2 =
      ParseIniText("[Slide1]\nobject A:Image\nend\nobject Tree:root\nend\nobject B:Root\nend\n");
  TIniObject* found = FindRootContainer(doc2->FindSection(u"Slide1"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name().View(), "Tree");
  EXPECT_EQ(FindRootContainer(nullptr), nullptr);
}

// The GUIDs of c2 and c3 differ only in case. Looking up {BBB} must give second.mp4 although c3
// matches letter for letter, which shows that document order decides. The main image test uses
// these clips too, so changing a GUID or file name here affects both.
constexpr const char* ClipsText =
    "[Tracks]\n"
    "object c1:VideoClip\nClipGUID={AAA}\nFileName=first.mp4\nend\n"
    "object c2:VideoClip\nClipGUID={bbb}\nFileName=second.mp4\nend\n"
    "object c3:VideoClip\nClipGUID={BBB}\nFileName=third.mp4\nend\n";

TEST(KyvUtils, FindVideoClipComparesGUIDWithoutCase) {
  auto doc = ParseIniText(ClipsText);
  const TIniSection* tracks = doc->FindSection(u"Tracks");
  struct Case {
    std::u16string_view guid;
    const char* file;  // nullptr: no clip
  } cases[] = {
      {u"{AAA}", "first.mp4"}, {u"{aaa}", "first.mp4"}, {u"{BBB}", "second.mp4"},
      {u"{CCC}", nullptr},     {u"", nullptr},
  };
  for (const Case& c : cases) {
    TIniObject* clip = FindVideoClip(tracks, c.guid);
    if (!c.file) {
      EXPECT_EQ(clip, nullptr);
    } else {
      // Must be an ASSERT: the next line dereferences the clip, and a null one would crash the run
      // instead of failing the test.
      ASSERT_NE(clip, nullptr);
      EXPECT_EQ(clip->FindItem(u"FileName")->Value.View(), c.file);
    }
  }
  EXPECT_EQ(FindVideoClip(nullptr, u"{AAA}"), nullptr);
}

// An empty GUID accepts any video here, whereas FindVideoClip finds nothing for it. {inner} sits
// inside a video with another GUID, so the search has to go on below a video that does not match.
TEST(KyvUtils, ContainsVideoClipSearchesDepthFirstButNotKeyFrames) {
  auto doc = ParseIniText(
      "[S]\n"
      "object Root:Root\n"
      "  object Group:Box\n"
      "    object V:Video\n    ClipGUID={deep}\n"
      "      object Inner:Video\n      ClipGUID={inner}\n      end\n"
      "    end\n"
      "  end\n"
      "  object K:KeyPoint\n"
      "    object Hidden:Video\n    ClipGUID={hidden}\n    end\n"
      "  end\n"
      "end\n");
  const TIniSection* s = doc->FindSection(u"S");
  struct Case {
    std::u16string_view guid;
    bool found;
  } cases[] = {
      {u"{DEEP}", true}, {u"{inner}", true}, {u"{hidden}", false}, {u"{none}", false}, {u"", true}};
  for (const Case& c : cases)
    EXPECT_EQ(ContainsVideoClip(s, c.guid), c.found) << std::string(c.guid.begin(), c.guid.end());
  // Only key frames hold a video: an empty GUID finds nothing either.
  auto onlyKey = ParseIniText("[S]\nobject K:KeyPoint\nobject V:Video\nend\nend\n");
  EXPECT_FALSE(ContainsVideoClip(onlyKey->FindSection(u"S"), u""));
}

// Slide n starts at opt_synchpos(n-1), and slide 1 at 0. {four} is only on slide 4, so its time is
// opt_synchpos3 = 9000. Slide2 has no section, and that gap must not end the search. A result of
// -1 means not found.
TEST(KyvUtils, SlideSyncTime) {
  const std::string show =
      "[Main]\nopt_x=1\n"
      "[Times]\nopt_slidescount=4\nopt_synchpos1=1500\nopt_synchpos2=4250.5\n"
      "opt_synchpos3=9000\n"
      "[Slide1]\nobject R:Root\nobject V:Video\nClipGUID={one}\nend\nend\n"
      "[Slide3]\nobject R:Root\nobject V:Video\nClipGUID={three}\nend\nend\n"
      "[Slide4]\nobject R:Root\nobject V:Video\nClipGUID={three}\nend\n"
      "object W:Video\nClipGUID={four}\nend\nend\n"
      "[Slide5]\nobject R:Root\nobject V:Video\nClipGUID={five}\nend\nend\n";
  auto doc = ParseIniText(show);
  struct Case {
    std::u16string_view guid;
    double time;
  } cases[] = {
      {u"{one}", 0.0},     {u"{three}", 4250.5},  // on slides 3 and 4: the first decides
      {u"{four}", 9000.0}, {u"{five}", -1.0},     // beyond opt_slidescount
      {u"{none}", -1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(GetSlideSyncTime(doc.Get(), c.guid), c.time);

  // The empty GUID would match the video on Slide1, so -1 can only come from the missing section.
  // The temporary document lives until the end of the full expression, which keeps the pointer
  // from Get() valid during the call.
  EXPECT_DOUBLE_EQ(GetSlideSyncTime(ParseIniText("[Times]\nopt_slidescount=1\n[Slide1]\n"
                                                 "object V:Video\nend\n")
                                        .Get(),
                                    u""),
                   -1.0);  // no Main
  EXPECT_DOUBLE_EQ(
      GetSlideSyncTime(ParseIniText("[Main]\n[Slide1]\nobject V:Video\nend\n").Get(), u""),
      -1.0);  // no Times
  EXPECT_DOUBLE_EQ(GetSlideSyncTime(nullptr, u""), -1.0);
}

TEST(KyvUtils, SlideSyncTimeTakesNamesAsLookupFindsThem) {
  // "slide2" is the section the lookup of "Slide2" finds; "Slide02" is no slide's name. A
  // huge count must not be walked number by number.
  auto doc = ParseIniText(
      "[Main]\n[Times]\nopt_slidescount=2147483647\nopt_synchpos1=70\nopt_synchpos2=80\n"
      "[Slide02]\nobject V:Video\nClipGUID={g}\nend\n"
      "[slide3]\nobject V:Video\nClipGUID={g}\nend\n"
      "[Slide2147483647]\nobject V:Video\nClipGUID={last}\nend\n");
  // Taking Slide02 for slide 2 would give opt_synchpos1 = 70. The 80 shows that it was passed over
  // and that slide3 was matched without regard to case.
  EXPECT_DOUBLE_EQ(GetSlideSyncTime(doc.Get(), u"{g}"), 80.0);
  // The slide number equals the count, so the upper bound is inclusive. A slide that is found but
  // has no stored position gives 0, not the -1 of a failed search.
  EXPECT_DOUBLE_EQ(GetSlideSyncTime(doc.Get(), u"{last}"), 0.0);  // opt_synchpos2147483646 missing
}

TEST(KyvUtils, ExtractorKeys) {
  EXPECT_EQ(MakeExtractorKey(u"{clip}", 3), u"3:{clip}");
  EXPECT_EQ(MakeExtractorKey(u"a:b", -1), u"-1:a:b");
  EXPECT_EQ(ExtractorKeyTail(u"3:{clip}"), u"{clip}");
  // The tail starts after the first colon: "12:a:b" gives "a:b", while cutting at the last one
  // would give "b". Text without a colon comes back whole.
  EXPECT_EQ(ExtractorKeyTail(MakeExtractorKey(u"a:b", 12)), u"a:b");
  EXPECT_EQ(ExtractorKeyTail(u"plain"), u"plain");
}

TEST(KyvUtils, MainImageName) {
  auto clips = ParseIniText(ClipsText);
  const TIniSection* tracks = clips->FindSection(u"Tracks");
  struct Case {
    const char* name;
    std::string slide;
    bool withClips;
    std::u16string expected;
  } cases[] = {
      {"smallest index wins",
       "object a:Image\nImageIndex=3\nImageName=three.jpg\nend\n"
       "object b:Image\nImageIndex=0\nImageName=zero.jpg\nend\n",
       true, u"zero.jpg"},
      {"no ImageIndex is never chosen",
       "object a:Image\nImageName=none.jpg\nend\n"
       "object b:Image\nImageIndex=7\nImageName=seven.jpg\nend\n",
       true, u"seven.jpg"},
      {"tie: the last walked",
       "object a:Image\nImageIndex=1\nImageName=first.jpg\n"
       "  object c:Image\n  ImageIndex=1\n  ImageName=child.jpg\n  end\nend\n"
       "object b:Image\nImageIndex=2\nImageName=later.jpg\nend\n",
       true, u"child.jpg"},
      {"video names its clip's file",
       "object v:Video\nImageIndex=0\nClipGUID={aaa}\nFileName=own.mp4\nend\n", true, u"first.mp4"},
      {"video whose clip is missing names its own file",
       "object v:Video\nImageIndex=0\nClipGUID={zzz}\nFileName=own.mp4\nend\n", true, u"own.mp4"},
      {"no clips root", "object v:Video\nImageIndex=0\nClipGUID={aaa}\nFileName=own.mp4\nend\n",
       false, u"own.mp4"},
      {"key frames are not searched",
       "object a:Image\nImageIndex=5\nImageName=five.jpg\n"
       "  object k:KeyPoint\n  object x:Image\n  ImageIndex=0\n  ImageName=key.jpg\n  end\n"
       "  end\nend\n",
       true, u"five.jpg"},
      {"other types are not pictures", "object t:Text\nImageIndex=0\nImageName=text.jpg\nend\n",
       true, u""},
      {"unreadable index counts as missing", "object a:Image\nImageIndex=x\nImageName=x.jpg\nend\n",
       true, u""},
  };
  for (const Case& c : cases) {
    auto doc = ParseIniText("[Slide1]\n" + c.slide);
    // In the tie case, a and its child c both have index 1. The child is walked after its parent
    // and replaces it, while b with index 2 is too large, which leaves child.jpg.
    EXPECT_EQ(GetMainImageName(doc->FindSection(u"Slide1"), c.withClips ? tracks : nullptr),
              c.expected)
        << c.name;
  }
  EXPECT_EQ(GetMainImageName(nullptr, tracks), u"");
}

TEST(KyvUtils, DeeplyNestedBlocksCostNoStack) {
  // Far deeper than any stack would take in recursion.
  constexpr int Depth = 100000;
  std::string text = "[S]\n";
  for (int i = 0; i < Depth; ++i) text += "object o:Box\n";
  // The video carries its own "end", so the loop below closes exactly the Depth boxes opened
  // above.
  text += "object v:Video\nClipGUID={bottom}\nImageIndex=4\nFileName=bottom.mp4\nend\n";
  for (int i = 0; i < Depth; ++i) text += "end\n";
  auto doc = ParseIniText(text);
  const TIniSection* s = doc->FindSection(u"S");
  EXPECT_TRUE(ContainsVideoClip(s, u"{bottom}"));
  // A miss forces the search to visit the whole nesting and to come back out of it, not just to
  // reach the bottom.
  EXPECT_FALSE(ContainsVideoClip(s, u"{other}"));
  EXPECT_EQ(GetMainImageName(s, nullptr), u"bottom.mp4");
}

}  // namespace
}  // namespace kyv
