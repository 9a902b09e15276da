// Independent probes of the read-only show-tree queries: a slide's object container, video clips
// by GUID, the start of the slide that first shows a clip, extractor keys, and the choice of a
// slide's main picture, on project text written out in the tests.
#include <gtest/gtest.h>

#include <string>

#include "core/documents/qxIni.h"
#include "show/model/qxKyvUtils.h"
#include "tests/show/probes/ModelProbeSupport.h"

namespace kyv {
namespace {

using kyvprobe::ReadText;

TEST(TreeHelpersModelProbe, RootContainer) {
  auto doc = ReadText(
      "[Slide1]\nbstyle=0\n"
      "[Slide2]\nobject P:Image\nGUID={1}\nend\nobject Stage:root\nend\n");
  TIniSection* s1 = doc->FindSection(u"Slide1");
  // Made once, found afterwards.
  TIniObject* made = FindRootContainer(s1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(TIniItem::GetName(made), u"Container");
  EXPECT_EQ(made->Value.ToString(), "Root");
  EXPECT_EQ(FindRootContainer(s1), made);
  int roots = 0;
  for (TIniObject* o = s1->FirstObject(); o; o = s1->NextObject(o)) ++roots;
  EXPECT_EQ(roots, 1);
  // Any object name, the type without case.
  TIniSection* s2 = doc->FindSection(u"Slide2");
  TIniObject* stage = FindRootContainer(s2);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(TIniItem::GetName(stage), u"Stage");
  EXPECT_EQ(s2->FindObject(u"Container"), nullptr);
}

const char* const Project =
    "[Main]\nKyvVersion=8.0\n"
    "[Times]\nopt_slidescount=3\nopt_synchpos1=5000\nopt_synchpos2=12000.5\nopt_synchpos3=20000\n"
    "[Slide1]\n"
    "object Container:Root\n"
    "  object V1:Video\n    GUID={11}\n    ClipGUID={AAA}\n  end\n"
    "end\n"
    "[Slide2]\n"
    "object Container:Root\n"
    "  object I:Image\n    GUID={21}\n"
    "    object K:KeyPoint\n      Time=0\n"
    "      object VK:Video\n        GUID={22}\n        ClipGUID={CCC}\n      end\n"
    "    end\n"
    "  end\n"
    "end\n"
    "[Slide3]\n"
    "object Container:Root\n"
    "  object B:Box\n    GUID={31}\n"
    "    object V3:Video\n      GUID={32}\n      ClipGUID={bbb}\n    end\n"
    "  end\n"
    "  object V4:Video\n    GUID={33}\n    ClipGUID={AAA}\n  end\n"
    "end\n"
    "[Clips]\n"
    "object C1:VideoClip\n  ClipGUID={AAA}\n  FileName=first.mp4\nend\n"
    "object G:Box\n"
    "  object C2:VideoClip\n    ClipGUID={DDD}\n    FileName=nested.mp4\n  end\n"
    "end\n"
    "object C3:VideoClip\n  ClipGUID={bbb}\n  FileName=third.mp4\nend\n";

TEST(TreeHelpersModelProbe, ClipsAndSlideTimes) {
  auto doc = ReadText(Project);
  struct Case {
    const char16_t* Guid;
    double Time;
  };
  const Case times[] = {
      {u"{AAA}", 0},        // first slide
      {u"{aaa}", 0},        // GUIDs without case
      {u"{BBB}", 12000.5},  // only on the third slide: opt_synchpos2
      {u"{CCC}", -1},       // only inside a key frame, which is never searched
      {u"{DDD}", -1},
  };
  for (const Case& c : times) EXPECT_EQ(GetSlideSyncTime(doc.Get(), c.Guid), c.Time);

  // Fewer slides counted than written: the third is never looked at.
  auto two = ReadText(std::string(Project).replace(std::string(Project).find("opt_slidescount=3"),
                                                   17, "opt_slidescount=2"));
  EXPECT_EQ(GetSlideSyncTime(two.Get(), u"{BBB}"), -1);
  // No Times or no Main section.
  auto noTimes = ReadText(
      "[Main]\nx=1\n[Slide1]\nobject Container:Root\nobject V:Video\n"
      "GUID={1}\nClipGUID={AAA}\nend\nend\n");
  EXPECT_EQ(GetSlideSyncTime(noTimes.Get(), u"{AAA}"), -1);
  auto noMain = ReadText(
      "[Times]\nopt_slidescount=1\n[Slide1]\nobject Container:Root\n"
      "object V:Video\nGUID={1}\nClipGUID={AAA}\nend\nend\n");
  EXPECT_EQ(GetSlideSyncTime(noMain.Get(), u"{AAA}"), -1);

  TIniSection* clips = doc->FindSection(u"Clips");
  TIniObject* c1 = FindVideoClip(clips, u"{aaa}");
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(TIniItem::GetName(c1), u"C1");
  EXPECT_EQ(FindVideoClip(clips, u"{DDD}"), nullptr);  // not a direct child
  EXPECT_EQ(FindVideoClip(clips, u"{EEE}"), nullptr);

  TIniSection* slide2 = doc->FindSection(u"Slide2");
  TIniSection* slide3 = doc->FindSection(u"Slide3");
  EXPECT_TRUE(ContainsVideoClip(slide3, u"{BBB}"));
  EXPECT_TRUE(ContainsVideoClip(slide3, u""));  // any video
  EXPECT_FALSE(ContainsVideoClip(slide2, u""));
  EXPECT_FALSE(ContainsVideoClip(slide2, u"{CCC}"));

  EXPECT_EQ(MakeExtractorKey(u"clip.mp4", 3), u"3:clip.mp4");
  EXPECT_EQ(MakeExtractorKey(u"a:b", 12), u"12:a:b");
  EXPECT_EQ(ExtractorKeyTail(u"12:a:b"), u"a:b");
}

TEST(TreeHelpersModelProbe, MainPicture) {
  auto clipsDoc = ReadText(Project);
  const TIniSection* clips = clipsDoc->FindSection(u"Clips");
  struct Case {
    const char* What;
    const char* Objects;  // the slide container's children
    bool WithClips;
    const char16_t* Expected;
  };
  const Case cases[] = {
      {"smallest index",
       "object A:Image\nImageName=a.jpg\nImageIndex=3\nend\n"
       "object B:Image\nImageName=b.jpg\nImageIndex=0\nend\n",
       true, u"b.jpg"},
      {"no index is never chosen",
       "object A:Image\nImageName=a.jpg\nend\n"
       "object B:Image\nImageName=b.jpg\nImageIndex=7\nend\n",
       true, u"b.jpg"},
      {"negative index",
       "object A:Image\nImageName=a.jpg\nImageIndex=0\nend\n"
       "object B:Image\nImageName=b.jpg\nImageIndex=-4\nend\n",
       true, u"b.jpg"},
      // Ties: the last one walked, each block before its children.
      {"tie after a group",
       "object G:Box\nobject C:Image\nImageName=c.jpg\nImageIndex=0\nend\nend\n"
       "object D:Image\nImageName=d.jpg\nImageIndex=0\nend\n",
       true, u"d.jpg"},
      {"tie inside a group",
       "object D:Image\nImageName=d.jpg\nImageIndex=0\nend\n"
       "object G:Box\nobject C:Image\nImageName=c.jpg\nImageIndex=0\nend\nend\n",
       true, u"c.jpg"},
      {"tie with the parent",
       "object P:Image\nImageName=p.jpg\nImageIndex=1\n"
       "object C:Image\nImageName=c.jpg\nImageIndex=1\nend\nend\n",
       true, u"c.jpg"},
      {"key frames skipped",
       "object A:Image\nImageName=a.jpg\nImageIndex=2\n"
       "object K:KeyPoint\nobject X:Image\nImageName=x.jpg\nImageIndex=0\nend\nend\nend\n",
       true, u"a.jpg"},
      {"video through its clip",
       "object V:Video\nClipGUID={aaa}\nFileName=own.mp4\nImageIndex=1\nend\n", true, u"first.mp4"},
      {"video whose clip is missing",
       "object V:Video\nClipGUID={EEE}\nFileName=own.mp4\nImageIndex=1\nend\n", true, u"own.mp4"},
      {"video without clips",
       "object V:Video\nClipGUID={AAA}\nFileName=own.mp4\nImageIndex=1\nend\n", false, u"own.mp4"},
      {"video without a clip GUID", "object V:Video\nFileName=own.mp4\nImageIndex=1\nend\n", true,
       u"own.mp4"},
      {"video beats image",
       "object A:Image\nImageName=a.jpg\nImageIndex=5\nend\n"
       "object V:Video\nClipGUID={bbb}\nImageIndex=4\nend\n",
       true, u"third.mp4"},
      {"boxes have no picture", "object B:Box\nImageName=b.jpg\nImageIndex=0\nend\n", true, u""},
      {"nothing", "", true, u""},
  };
  for (const Case& c : cases) {
    auto doc = ReadText(std::string("[Slide1]\nobject Container:Root\n") + c.Objects + "end\n");
    const TIniObject* container = kyvprobe::SlideContainer(doc.Get(), 1);
    ASSERT_NE(container, nullptr) << c.What;
    EXPECT_EQ(GetMainImageName(container, c.WithClips ? clips : nullptr),
              std::u16string(c.Expected))
        << c.What;
    // The same from the slide's section.
    EXPECT_EQ(GetMainImageName(doc->FindSection(u"Slide1"), c.WithClips ? clips : nullptr),
              std::u16string(c.Expected))
        << c.What;
  }
}

TEST(TreeHelpersModelProbe, HugeSlideCountIsBounded) {
  // "opt_slidescount" is project data: a count far beyond the slides written must not make the
  // search try every number, nor miss the slides that are there.
  std::string text(Project);
  text.replace(text.find("opt_slidescount=3"), 17, "opt_slidescount=2147483647");
  auto doc = ReadText(text);
  EXPECT_EQ(GetSlideSyncTime(doc.Get(), u"{BBB}"), 12000.5);
  EXPECT_EQ(GetSlideSyncTime(doc.Get(), u"{EEE}"), -1);
  // A numbered section beyond the number of sections, within the count.
  for (const char* count : {"9", "2147483647"}) {
    auto sparse = ReadText(std::string("[Main]\nx=1\n[Times]\nopt_slidescount=") + count +
                           "\nopt_synchpos8=777\n[Slide9]\nobject Container:Root\n"
                           "object V:Video\nGUID={1}\nClipGUID={AAA}\nend\nend\n");
    EXPECT_EQ(GetSlideSyncTime(sparse.Get(), u"{AAA}"), 777) << count;
  }
}

}  // namespace
}  // namespace kyv
