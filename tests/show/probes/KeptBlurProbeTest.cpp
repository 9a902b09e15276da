// Independent probe of kept blurred layers on a show slide: a blurred picture drawn frame after
// frame through one drawer, as a player draws, must look like the same state drawn by a fresh
// drawer that has nothing kept, while the picture stands still, moves or fades.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/KyvImage.h"
#include "show/visuals/KyvSlide.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

class TNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

constexpr int SW = 160, SH = 90;

// "pic.png": 20 x 10 in four quadrant colours, so that the blur has edges to soften; "grey.png"
// the same size in one grey.
TRef<TImage> ProbePictures(void*, TFileSource*, const std::u16string& name) {
  static constexpr TColorARGB Quadrant[4] = {0xFFE03010, 0xFF10E040, 0xFF3010E0, 0xFFF0F020};
  TRef<TSysBitmap> bitmap;
  if (name == u"pic.png") {
    bitmap = CreateSysBitmap(20, 10, PixelFormatA8R8G8B8);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x)
        SysBitmapFillRect(bitmap.Get(), TRect{x, y, x + 1, y + 1},
                          Quadrant[(x >= 10 ? 1 : 0) + (y >= 5 ? 2 : 0)]);
  } else if (name == u"grey.png") {
    bitmap = CreateSysBitmap(20, 10, PixelFormatA8R8G8B8);
    SysBitmapFillRect(bitmap.Get(), TRect{0, 0, 20, 10}, 0xFF808080);
  } else {
    return nullptr;
  }
  return ImageFromBitmapHook(bitmap.Detach(), true, name);
}

// Slide 1 of a built show, the screen's size, its pictures served by ProbePictures; colours as
// stored.
class ProbeSlide {
 public:
  explicit ProbeSlide(ShowBuilder& show) : FOldStored(ColorConversionDisabled.exchange(true)) {
    Source = MakeRef<TNoFiles>();
    Pictures = RegisterProvider(Source.Get(), &ProbePictures, nullptr);
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [] {
          return TSize{SW, SH};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    Host->ScreenSize = {SW, SH};
    Ini = ParseProject(show.ProjectText());
    Slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
    Slide->Size = {SW, SH};
    Slide->LoadFromShow(Ini->FindSection(u"Main"), Ini->FindSection(u"Slide1"),
                        Ini->FindSection(u"Times"), 0, 0, 0, false);
  }
  ~ProbeSlide() {
    Slide.Reset();
    Host.Reset();
    Pictures.Reset();
    ColorConversionDisabled.store(FOldStored);
  }
  TKyvImage* Image() { return dynamic_cast<TKyvImage*>(Slide->GetChild(0)); }

  TRef<TNoFiles> Source;
  TRef<TCallbackHandle> Pictures;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;

 private:
  bool FOldStored;
};

class KeptBlurProbe : public DrawerScreen<SW, SH> {
 protected:
  // The slide set to t and drawn as the frame's outermost item.
  TRef<TSysBitmap> DrawAt(T3DDrawer* drawer, TKyvSlide* slide, double t) {
    slide->SetTime(t, true);
    EXPECT_TRUE(drawer->DrawItemInView(slide, FullView(SW, SH)));
    return Shot();
  }
  // The same through a drawer made for this frame alone.
  TRef<TSysBitmap> FreshAt(TKyvSlide* slide, double t) {
    TRef<T3DDrawer> fresh = MakeRef<T3DDrawer>(S.Get());
    fresh->NoPresent = true;
    fresh->InitShaders();
    return DrawAt(fresh.Get(), slide, t);
  }
  // Pixels differing by more than 1 in a colour channel; the first few are reported when
  // report is set.
  int Differences(TSysBitmap* got, TSysBitmap* want, bool report, const std::string& what) {
    int bad = 0;
    for (int y = 0; y < SH; ++y)
      for (int x = 0; x < SW; ++x) {
        const Rgba g = PixelAt(got, x, y), w = PixelAt(want, x, y);
        if (std::fabs(g.r - w.r) <= 1 && std::fabs(g.g - w.g) <= 1 && std::fabs(g.b - w.b) <= 1)
          continue;
        if (report && ++bad <= 5)
          ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << g.r << "," << g.g
                        << "," << g.b << ", reference " << w.r << "," << w.g << "," << w.b;
        else if (!report)
          ++bad;
      }
    return bad;
  }
};

// The object stands still, moves by key frames, fades or blurs more, each over the first 400 ms
// and still afterwards; the frames step 100 ms, so the last two stand still after any change.
TEST_F(KeptBlurProbe, FramesMatchAFreshDrawerWhileStillOrChanging) {
  struct Case {
    const char* Name;
    double Position2X;  // the picture's x at 400 ms (percent of the slide)
    double Opacity2;    // its opacity at 400 ms
    double Blur2;       // its blur at 400 ms
  };
  // The first stands still throughout.
  const Case cases[] = {{"still", -10, 100, 2},
                        {"moving", 15, 100, 2},
                        {"fading", -10, 30, 2},
                        {"blurring more", -10, 100, 4}};
  const std::vector<double> times = {0, 100, 200, 300, 400, 500, 600, 700};
  constexpr double ChangesUntil = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ShowBuilder show(SW, SH);
    ShowBlock& pic = show.AddSlide(2000).Object("P", "Image").Set("ImageName", "pic.png");
    show.SlideSection(1).Set("bstyle", 1).Set("bcolor", 0x503010);
    pic.KeyPoint(0).Set("Blur", 2).Set("ScaleX", 40).Set("ScaleY", 40).Position(-10, 0);
    pic.KeyPoint(ChangesUntil)
        .Set("Blur", c.Blur2)
        .Set("ScaleX", 40)
        .Set("ScaleY", 40)
        .Set("Opacity", c.Opacity2)
        .Position(c.Position2X, 0);
    // One tree for the drawer that keeps layers, a twin for the fresh drawers: each commits its
    // own change state when drawn.
    ProbeSlide kept(show), twin(show);
    ASSERT_NE(kept.Image(), nullptr);

    TRef<TSysBitmap> previous;
    for (double t : times) {
      TRef<TSysBitmap> frame = DrawAt(D.Get(), kept.Slide.Get(), t);
      TRef<TSysBitmap> reference = FreshAt(twin.Slide.Get(), t);
      ASSERT_TRUE(kept.Image()->Picture);
      ASSERT_GT(kept.Image()->GetBlur(), 0);
      EXPECT_EQ(Differences(frame.Get(), reference.Get(), true, "at " + std::to_string(t)), 0);
      if (previous) {
        const bool changing = &c != &cases[0] && t <= ChangesUntil;
        const int moved = Differences(frame.Get(), previous.Get(), false, "");
        if (changing)
          EXPECT_GT(moved, 0) << "frame at " << t << " repeats the one before";
        else
          EXPECT_EQ(moved, 0) << "frame at " << t << " differs from the one before";
      }
      previous = frame;
    }
    // Standing still for two frames at the end, the layer is kept.
    EXPECT_EQ(D->KeptBlurCount(), 1u);
  }
}

TEST_F(KeptBlurProbe, StillPictureComposesItsKeptLayer) {
  ShowBuilder show(SW, SH);
  ShowBlock& pic = show.AddSlide(2000).Object("P", "Image").Set("ImageName", "pic.png");
  pic.KeyPoint(0).Set("Blur", 2).Set("ScaleX", 40).Set("ScaleY", 40);
  ProbeSlide s(show);
  TKyvImage* image = s.Image();
  ASSERT_NE(image, nullptr);
  DrawAt(D.Get(), s.Slide.Get(), 0);
  TRef<TSysBitmap> second = DrawAt(D.Get(), s.Slide.Get(), 40);
  EXPECT_EQ(D->KeptBlurCount(), 1u);
  // A picture swapped behind the object's back, unannounced, shows only where the object is
  // drawn afresh: the next frame still composes the kept layer.
  TRef<TImage> grey = ProbePictures(nullptr, nullptr, u"grey.png");
  image->Picture = grey;
  TRef<TSysBitmap> third = DrawAt(D.Get(), s.Slide.Get(), 80);
  EXPECT_EQ(Differences(third.Get(), second.Get(), true, "kept frame"), 0);
  EXPECT_EQ(D->KeptBlurCount(), 1u);
  // Announced, the change is drawn.
  image->ContentChanged = true;
  TRef<TSysBitmap> fourth = DrawAt(D.Get(), s.Slide.Get(), 120);
  EXPECT_GT(Differences(fourth.Get(), second.Get(), false, ""), 100);
}

}  // namespace
}  // namespace kyvtest
