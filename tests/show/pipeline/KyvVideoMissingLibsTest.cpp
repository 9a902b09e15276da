// Video objects without the FFmpeg libraries: the clip opens as a file but no frame source
// takes it, so the object shows the "Video load error:" placeholder in its own size and the
// slide, with a picture beside it, still draws. The libraries are looked for in an empty folder
// before anything loads them (a load is final for the process, so this runs in a program of
// its own).
#include <gtest/gtest.h>

#include "core/text/qxUTF8.h"
#include "media/StartUp.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "platform/os/WinPath.h"
#include "show/StartUp.h"
#include "show/pipeline/KyvVideoObject.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/KyvSlide.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"
#include "tests/support/TestSupport.h"

namespace kyvtest {
namespace {

class KyvVideoMissingLibsTest : public DrawerScreen<64, 48> {};

}  // namespace

TEST_F(KyvVideoMissingLibsTest, VideoShowsTheLoadErrorAndTheSlidePlaysOn) {
  StartMediaUnits();
  StartShowUnits();
  TempDir empty;
  FFMpegFolder = win::UnixPathToWin(empty.Path().string());
  ASSERT_FALSE(InitFFMpeg());

  const std::u16string clip =
      win::UnixPathToWin((SourceDir() / "tests/media/data/frames30.mp4").string());
  ShowBuilder show(W, H);
  ShowBlock& root = show.AddSlide(5000);
  root.Object("V", "Video").Set("FileName", UTF16ToUTF8(clip)).KeyPoint(0);
  root.Object("B", "Video").Set("FileName", UTF16ToUTF8(clip + u".missing")).KeyPoint(0);
  auto source = MakeRef<TRealFileSource>();
  TRef<TIniFile> ini = ParseProject(show.ProjectText());
  auto host = MakeRef<TKyvSlideHost>(
      MakeRef<TFileAccessor>(source.Get()).Get(), false, u"",
      [] {
        return TSize{64, 48};
      },
      [&](const std::u16string& name) { return ini->FindSection(name); });
  auto slide = MakeRef<TKyvSlide>(host.Get(), 0, nullptr);
  slide->Size = {float(W), float(H)};
  slide->LoadFromShow(ini->FindSection(u"Main"), ini->FindSection(u"Slide1"),
                      ini->FindSection(u"Times"), 0, 0, 0, false);

  struct Want {
    int Child;
    TVideoLoadState State;
    bool LoadError;
  } wants[] = {{0, TVideoLoadState::LoadError, true}, {1, TVideoLoadState::NotFound, false}};
  for (const Want& w : wants) {
    auto* video = dynamic_cast<TKyvVideo*>(slide->GetChild(w.Child));
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(video->Wrapper);
    EXPECT_EQ(video->Wrapper->LoadState, w.State);
    EXPECT_FALSE(video->Wrapper->Source);
    ASSERT_TRUE(video->Placeholder);
    // The two texts differ in width, so the size tells which placeholder was made.
    TRef<TImage> want = MakePlaceholder(video->GetFileName(), w.LoadError, true);
    EXPECT_EQ(video->Placeholder->Params.Size, want->Params.Size) << w.Child;
    EXPECT_FLOAT_EQ(video->Size.x, float(want->Params.Size.cx));
    EXPECT_FLOAT_EQ(video->Size.y, float(want->Params.Size.cy));
  }
  for (double t : {0.0, 1000.0, 4000.0}) {
    slide->SetTime(t, true);
    EXPECT_TRUE(Frame([&](T3DDrawer* d) {
      slide->PrepareFrame(d, t, t);
      EXPECT_EQ(slide->GetReadyState(d, t), ReadyAll);
      slide->Draw(d);
    }));
    slide->StopPlayback();
  }
  slide.Reset();
  host.Reset();
  FFMpegFolder.clear();
}

}  // namespace kyvtest
