// What the layers of the draw manager put on the screen, against CPU models of their formulas:
// colour-grading layers through 3D tables and curves, motion blur, and an item sharpened by a
// negative blur.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "compositor/draw/DrawManager3D3.h"
#include "tests/compositor/draw/DrawerFixture.h"

namespace kyvtest {
namespace {

using DrawLayersTest = DrawerScreen<320, 240>;

// A look-up table the test uploads itself, handed to the drawer as a texture.
class TTableTexture : public TCustomTexture {
 public:
  TRef<T3DTexture> Table;
  TTableTexture(T3DScreen* screen, TRef<T3DTexture> table)
      : TCustomTexture(screen), Table(std::move(table)) {}
  void UpdateContent(TBitmap*) override {}
  T3DTexture* GetDeviceTexture() override { return Table.Get(); }
};

std::uint8_t Byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// A 3D table of 32 entries per axis (x red, y green, z blue) holding f of the entry's colour.
TRef<TCustomTexture> MakeTable(T3DScreen* screen, const std::function<Rgba(const Rgba&)>& f) {
  constexpr int N = 32;
  auto tex = screen->Renderer->CreateVolumeTexture(N, N, N);
  auto* surface = dynamic_cast<TVolumeSurface*>(tex ? tex->GetSurface(0) : nullptr);
  EXPECT_TRUE(surface);
  if (!surface) return nullptr;
  auto box = surface->LockBox(0, 0, 0, 0, N, N, N);
  auto* sys = static_cast<TSysBitmap*>(box.Get());
  for (int z = 0; z < N; ++z)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const Rgba c = f({x * 255.0 / 31, y * 255.0 / 31, z * 255.0 / 31});
        std::uint8_t* q = sys->ScanLines[z * N + y] + 4 * x;
        q[0] = Byte(c.b), q[1] = Byte(c.g), q[2] = Byte(c.r), q[3] = 255;
      }
  EXPECT_TRUE(surface->UnlockBox(0, box));
  tex->SetAddressMode(1, 1);
  tex->SetFilter(1);
  return MakeRef<TTableTexture>(screen, tex);
}

// A curve of 256 entries, the same for the three channels.
TRef<TCustomTexture> MakeCurve(T3DScreen* screen, const std::function<int(int)>& f) {
  auto tex = screen->Renderer->CreateTexture(TextureKind::Plain, {256, 1}, {256, 1}, false);
  auto* surface = tex ? tex->GetSurface(0) : nullptr;
  EXPECT_TRUE(surface);
  if (!surface) return nullptr;
  auto bitmap = surface->LockRect({0, 0, 256, 1}, 0);
  auto* sys = static_cast<TSysBitmap*>(bitmap.Get());
  for (int i = 0; i < 256; ++i) {
    std::uint8_t* q = sys->ScanLines[0] + 4 * i;
    q[0] = q[1] = q[2] = static_cast<std::uint8_t>(f(i));
    q[3] = 255;
  }
  EXPECT_TRUE(surface->UnlockRect(bitmap));
  tex->SetAddressMode(1, 1);
  tex->SetFilter(1);
  return MakeRef<TTableTexture>(screen, tex);
}

TEST_F(DrawLayersTest, GradingLayersGiveTheirTablesResult) {
  // Linear tables: trilinear sampling reproduces them exactly between the entries.
  auto swap = MakeTable(S.Get(), [](const Rgba& c) { return Rgba{c.g, c.b, c.r}; });
  auto invert = MakeTable(S.Get(), [](const Rgba& c) {
    return Rgba{255 - c.r, 255 - c.g, 255 - c.b};
  });
  auto falling = MakeCurve(S.Get(), [](int i) { return 255 - i; });
  auto threeQuarters = MakeCurve(S.Get(), [](int i) { return i * 3 / 4; });
  ASSERT_TRUE(swap && invert && falling && threeQuarters);

  struct Case {
    const char* what;
    std::uint8_t mode;
    TCustomTexture *a, *b;
    float blend;
    std::function<Rgba(const Rgba&)> grade;  // of the drawn colour, 0 … 255
  };
  const Case cases[] = {
      {"3D tables, A only", 1, swap.Get(), invert.Get(), 0,
       [](const Rgba& c) {
         return Rgba{c.g, c.b, c.r};
       }},
      {"3D tables, a quarter of B", 1, swap.Get(), invert.Get(), 0.25f,
       [](const Rgba& c) {
         return Mix(Rgba{c.g, c.b, c.r}, Rgba{255 - c.r, 255 - c.g, 255 - c.b}, 0.25);
       }},
      {"curves, 0.6 of B", 2, falling.Get(), threeQuarters.Get(), 0.6f,
       [](const Rgba& c) {
         auto k = [](double v) {
           const int i = int(std::lround(v));
           return (255 - i) + ((i * 3 / 4) - (255 - i)) * 0.6;
         };
         return Rgba{k(c.r), k(c.g), k(c.b)};
       }},
      {"mode 0 leaves the layer as drawn", 0, swap.Get(), invert.Get(), 0.5f,
       [](const Rgba& c) { return c; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto item = MakeRef<TFillItem>();
    item->Rect = FloatRect(30, 20, 290, 220);
    item->Left = 0xFF0AC83C;
    item->Right = 0xFFFA28B4;
    item->NestedColorisation = true;
    item->Grade = {c.blend, c.a, c.b, c.mode};
    ASSERT_TRUE(Frame([&](T3DDrawer* d) {
      d->ClearRect(0xFF204060, {0, 0, W, H});
      d->DrawItemInView(item.Get(), FullView(W, H));
    }));
    EXPECT_EQ(D->ShaderStack->Count(), 0);
    auto shot = Shot();
    EXPECT_EQ(CountMismatches(
                  shot.Get(),
                  [&](int x, int y) {
                    if (!item->Covers(x, y)) return Unpack(0xFF204060);
                    // The layer holds the fill in 8 bits before it is graded.
                    Rgba drawn = item->At(x, y);
                    drawn = {std::round(drawn.r), std::round(drawn.g), std::round(drawn.b)};
                    return c.grade(drawn);
                  },
                  // The fill's own edges are not what is checked here.
                  [&](int x, int y) {
                    return item->Covers(x, y) != item->Covers(x - 1, y - 1) ||
                           item->Covers(x, y) != item->Covers(x + 1, y + 1);
                  }),
              0);
  }
}

TEST_F(DrawLayersTest, MotionBlurAccumulatesWeightedSubFrames) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> adds;  // weight and scale of each added frame
    std::uint32_t colors[2];                      // the sub-frames drawn before each add
    Rgba expected;
  };
  const Rgba c1 = Unpack(0xFFC86428), c2 = Unpack(0xFF2850F0);
  auto scale = [](const Rgba& c, double k) { return Rgba{c.r * k, c.g * k, c.b * k}; };
  auto add = [](const Rgba& a, const Rgba& b) { return Rgba{a.r + b.r, a.g + b.g, a.b + b.b}; };
  const Case cases[] = {
      {"no frame added: the sub-frame itself", {}, {0xFFC86428, 0}, c1},
      {"one frame: (black + sub-frame × weight) × scale",
       {{0.5, 1.5}},
       {0xFFC86428, 0},
       scale(c1, 0.75)},
      {"two frames",
       {{0.5, 1.0}, {0.25, 2.0}},
       {0xFFC86428, 0xFF2850F0},
       scale(add(scale(c1, 0.5), scale(c2, 0.25)), 2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Frame([&](T3DDrawer* d) {
      d->ClearRect(0xFF808080, {0, 0, W, H});
      d->BeginMotionBlur();
      auto sub = MakeRef<TFillItem>();
      sub->Rect = FloatRect(0, 0, W, H);
      sub->Left = sub->Right = c.colors[0];
      d->DrawItemInView(sub.Get(), FullView(W, H));
      for (std::size_t i = 0; i < c.adds.size(); ++i) {
        d->AddMotionBlurFrame(c.adds[i].first, c.adds[i].second);
        if (i + 1 < c.adds.size()) {
          sub->Left = sub->Right = c.colors[i + 1];
          d->DrawItemInView(sub.Get(), FullView(W, H));
        }
      }
      d->EndMotionBlur();
    }));
    EXPECT_FALSE(D->MotionTarget);
    EXPECT_FALSE(D->MotionAccum);
    auto shot = Shot();
    EXPECT_EQ(CountMismatches(
                  shot.Get(), [&](int, int) { return c.expected; },
                  [](int x, int y) { return (x + y) % 7 != 0; }),
              0);
  }
}

TEST_F(DrawLayersTest, SlideLayerIsCompositedAtItsOpacity) {
  auto item = MakeRef<TFillItem>();
  item->Rect = FloatRect(50, 40, 250, 200);
  item->Left = 0xFF10E070;
  item->Right = 0xFFE01070;
  const Rgba bg = Unpack(0xFF404040);
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    d->ClearRect(0xFF404040, {0, 0, W, H});
    TRef<TRenderTargetTexture> layer = d->BeginSlideLayer();
    d->DrawItemInView(item.Get(), d->MakeTargetView(FullView(W, H)));
    d->EndSlideLayer();
    d->DrawLayer(std::move(layer), 128, FullView(W, H));
  }));
  EXPECT_EQ(D->LayerPool->FreeList->Count(), 1);
  auto shot = Shot();
  EXPECT_EQ(CountMismatches(
                shot.Get(),
                [&](int x, int y) {
                  return item->Covers(x, y) ? Mix(bg, item->At(x, y), 128.0 / 255) : bg;
                },
                [&](int x, int y) {
                  return item->Covers(x, y) != item->Covers(x - 1, y - 1) ||
                         item->Covers(x, y) != item->Covers(x + 1, y + 1);
                }),
            0);
}

// Modes beyond the known ones blur as the default mode with the item's own values, whatever an
// item drawn before with another mode left in the filters.
TEST_F(DrawLayersTest, UnknownBlurModesBlurLikeTheDefaultMode) {
  auto picture = [&](std::int32_t mode, std::int32_t modeBefore) {
    auto before = MakeRef<TFillItem>();
    before->Rect = FloatRect(200, 150, 310, 230);
    before->Blur = 9000;
    before->BlurMode = modeBefore;
    auto item = MakeRef<TFillItem>();
    item->Rect = FloatRect(40, 30, 140, 110);
    item->Left = 0xFFFFFFFF;
    item->Right = 0xFF2080E0;
    item->Blur = 6000;
    item->BlurMode = mode;
    EXPECT_TRUE(Frame([&](T3DDrawer* d) {
      d->ClearRect(0xFF000000, {0, 0, W, H});
      d->DrawItemInView(before.Get(), FullView(W, H));
      d->ClearRect(0xFF000000, {0, 0, W, H});
      d->DrawItemInView(item.Get(), FullView(W, H));
    }));
    EXPECT_EQ(D->DrawnBounds, (TRect{40, 30, 140, 110}));
    return Shot();
  };
  auto plain = picture(1, 1);
  for (std::int32_t mode : {6, 9}) {
    SCOPED_TRACE(mode);
    auto shot = picture(mode, 2);
    EXPECT_EQ(CountMismatches(
                  shot.Get(), [&](int x, int y) { return PixelAt(plain.Get(), x, y); },
                  [](int, int) { return false; }, 0),
              0);
  }
  // The blur spreads the fill beyond its rectangle: a plain drawing would not.
  EXPECT_GT(PixelAt(plain.Get(), 36, 70).r, 0);
}

TEST_F(DrawLayersTest, TextLayerBracketCollectsItsItemsForOneBlur) {
  auto first = MakeRef<TFillItem>(), second = MakeRef<TFillItem>();
  first->Rect = FloatRect(20, 20, 60, 50);
  second->Rect = FloatRect(100, 80, 130, 140);
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    d->ClearRect(0xFF000000, {0, 0, W, H});
    d->BeginTextLayer();
    TRenderTargetTexture* layer = d->BlurLayerTarget.Get();
    ASSERT_TRUE(layer);
    d->DrawItemInView(first.Get(), d->View);
    d->BeginTextLayer();  // already open: the same layer goes on
    EXPECT_EQ(d->BlurLayerTarget.Get(), layer);
    d->DrawItemInView(second.Get(), d->View);
    EXPECT_EQ(d->DrawnBounds, (TRect{20, 20, 130, 140}));
    d->EndTextLayer(8, false);
  }));
  // Inside the layer the items are drawn plainly, never blurred on their own.
  EXPECT_TRUE(first->SawBlurPass && second->SawBlurPass);
  EXPECT_FALSE(D->InBlurPass);
  EXPECT_FALSE(D->BlurLayerTarget);
  EXPECT_EQ(D->LayerPool->FreeList->Count(), 1);
  auto shot = Shot();
  // Both rectangles arrive blurred: soft beyond their edges, white well inside.
  EXPECT_GT(PixelAt(shot.Get(), 18, 35).r, 0);
  EXPECT_GT(PixelAt(shot.Get(), 133, 110).r, 0);
  EXPECT_GT(PixelAt(shot.Get(), 115, 110).r, 250);
  EXPECT_EQ(PixelAt(shot.Get(), 250, 200).r, 0);
}

// A blur of −10000 sharpens with strength 1: each pixel moves away from the 3 × 3 binomial
// mean of its neighbourhood by its own distance to it.
TEST_F(DrawLayersTest, NegativeBlurSharpensTheItem) {
  auto item = MakeRef<TFillItem>();
  item->Rect = FloatRect(0, 0, W, H);
  item->Blur = -10000;
  const double dark = 60, bright = 180;
  item->Before = [&](T3DDrawer* d) {
    // A vertical step: the right half is brighter.
    d->Screen->DrawQuad({W / 2.0f, 0, 0}, {float(W), 0, 0}, {W / 2.0f, float(H), 0},
                        {float(W), float(H), 0}, 0xFFB4B4B4, 0xFFB4B4B4, 0xFFB4B4B4, 0xFFB4B4B4);
  };
  item->Left = item->Right = 0xFF3C3C3C;
  item->Rect = FloatRect(0, 0, W / 2.0f, H);
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    d->ClearRect(0xFF000000, {0, 0, W, H});
    d->DrawItemInView(item.Get(), FullView(W, H));
  }));
  auto shot = Shot();
  auto value = [&](int x) { return x < W / 2 ? dark : bright; };
  EXPECT_EQ(CountMismatches(
                shot.Get(),
                [&](int x, int) {
                  const double mean = (value(x - 1) + 2 * value(x) + value(x + 1)) / 4;
                  const double v = std::clamp(value(x) + (value(x) - mean), 0.0, 255.0);
                  return Rgba{v, v, v};
                },
                // The layer is transparent beyond the screen's edges.
                [&](int x, int y) { return x < 2 || y < 2 || x >= W - 2 || y >= H - 2; }),
            0);
}

// A fill that reports its changes through the Changed flag, set by the test.
class TTrackedFill : public TFillItem {
 public:
  bool TracksChanges() override { return true; }
};

// A blurred item that stands still keeps its finished layer from one frame to the next: the
// frame after it was kept shows the same pixels without drawing the item, and anything that
// decides those pixels besides the item's own state draws it again.
class KeptBlurTest : public DrawLayersTest {
 protected:
  TRef<TTrackedFill> Item = MakeRef<TTrackedFill>();
  T3DViewParams View = FullView(W, H);
  std::function<void(T3DDrawer*)> Around;  // runs in the frame right before the item

  void SetUp() override {
    DrawLayersTest::SetUp();
    Item->Rect = FloatRect(40, 30, 140, 110);
    Item->Left = 0xFFFFFFFF;
    Item->Right = 0xFF2080E0;
    Item->Blur = 6000;
  }

  // One frame: a gradient under the item, so that the kept layer is blended as the filter
  // blends; the item drawn unless left out.
  TRef<TSysBitmap> Draw(bool withItem = true) {
    EXPECT_TRUE(Frame([&](T3DDrawer* d) {
      d->Screen->DrawQuad({0, 0, 0}, {float(W), 0, 0}, {0, float(H), 0}, {float(W), float(H), 0},
                          0xFF400000, 0xFF004000, 0xFF000040, 0xFF404040);
      if (Around) Around(d);
      if (withItem) d->DrawItemInView(Item.Get(), View);
    }));
    return Shot();
  }

  int Differences(TSysBitmap* a, TSysBitmap* b, double tolerance) {
    return CountMismatches(
        a, [&](int x, int y) { return PixelAt(b, x, y); }, [](int, int) { return false; },
        tolerance);
  }
};

TEST_F(KeptBlurTest, StillItemIsDrawnOnceForItsKeptLayer) {
  for (std::int32_t mode : {1, 0, 2, 3, 4, 5}) {
    SCOPED_TRACE(mode);
    Item->BlurMode = mode;
    Item->Changed = true;
    auto direct = Draw();
    EXPECT_EQ(D->KeptBlurCount(), 0u);
    Item->Changed = false;
    const int draws = Item->Draws;
    auto kept = Draw();
    EXPECT_EQ(Item->Draws, draws + 1);
    EXPECT_EQ(D->KeptBlurCount(), 1u);
    // Through a target of its own the output is rounded once more before it is blended.
    EXPECT_EQ(Differences(kept.Get(), direct.Get(), 1), 0);
    for (int frame = 0; frame < 2; ++frame) {
      auto again = Draw();
      EXPECT_EQ(Item->Draws, draws + 1);
      EXPECT_EQ(Differences(again.Get(), kept.Get(), 0), 0);
    }
    EXPECT_EQ(D->DrawnBounds, (TRect{40, 30, 140, 110}));
    // The blur reaches beyond the fill.
    EXPECT_NE(PixelAt(kept.Get(), 38, 70).r, PixelAt(Draw(false).Get(), 38, 70).r);
  }
}

TEST_F(KeptBlurTest, AnythingThatDecidesThePixelsDrawsTheItemAgain) {
  struct Case {
    const char* Name;
    std::function<void()> Change;
    bool Kept;  // kept again after the change
  };
  const Case cases[] = {
      {"the item changed",
       [this] {
         Item->Rect = FloatRect(50, 30, 150, 110);
         Item->Changed = true;
       },
       false},
      {"the view moved", [this] { View.VisibleArea = FloatRect(10, 0, W + 10.0f, H); }, true},
      {"the amount", [this] { Item->Blur = 3000; }, true},
      {"the mode", [this] { Item->BlurMode = 2; }, true},
      {"an opacity lent from above", [this] { Item->Opacity = 50; }, true},
      {"a frame without the item", [this] { Draw(false); }, true},
      {"a shader selected around the item",
       [this] {
         Around = [](T3DDrawer* d) { d->SelectShader(d->Premul4Shader.Get()); };
         Item->Before = [](T3DDrawer* d) { d->SelectShader(nullptr); };
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    Item = MakeRef<TTrackedFill>();
    View = FullView(W, H);
    Around = nullptr;
    SetUp();
    Draw();
    Draw();
    ASSERT_EQ(D->KeptBlurCount(), 1u);
    c.Change();
    const int draws = Item->Draws;
    auto shot = Draw();
    EXPECT_EQ(Item->Draws, draws + 1);
    EXPECT_EQ(D->KeptBlurCount(), c.Kept ? 1u : 0u);
    // What a fresh drawer draws in the same state.
    Item->Changed = true;
    const TRef<T3DDrawer> kept = D;
    D = MakeRef<T3DDrawer>(S.Get());
    D->NoPresent = true;
    D->InitShaders();
    auto fresh = Draw();
    EXPECT_EQ(Differences(shot.Get(), fresh.Get(), 1), 0);
    D = kept;
  }
}

// An item that does not report its changes, or whose drawing reads a source that changes
// unseen, is blurred afresh every frame.
TEST_F(KeptBlurTest, UntrackedItemsAndSourcesAreNeverKept) {
  auto plain = MakeRef<TFillItem>();
  plain->Rect = Item->Rect;
  plain->Blur = Item->Blur;
  Item->Before = [](T3DDrawer* d) { d->UntrackedSource = true; };
  for (int frame = 1; frame <= 3; ++frame) {
    ASSERT_TRUE(Frame([&](T3DDrawer* d) {
      d->DrawItemInView(plain.Get(), FullView(W, H));
      d->DrawItemInView(Item.Get(), FullView(W, H));
    }));
    EXPECT_EQ(plain->Draws, frame);
    EXPECT_EQ(Item->Draws, frame);
    EXPECT_EQ(D->KeptBlurCount(), 0u);
  }
}

// Kept layers are few and hold targets of the pool's size: an item drawn twice in a frame keeps
// one, an item that draws nothing keeps none, at most four are kept, and a resize that changes
// the pool's size lets the old targets go.
TEST_F(KeptBlurTest, KeptLayersStayBoundedAndSurviveAResize) {
  auto twice = [&] {
    T3DViewParams moved = FullView(W, H);
    moved.VisibleArea = FloatRect(10, 0, W + 10.0f, H);
    EXPECT_TRUE(Frame([&](T3DDrawer* d) {
      d->DrawItemInView(Item.Get(), FullView(W, H));
      d->DrawItemInView(Item.Get(), moved);
    }));
  };
  twice();
  twice();
  EXPECT_EQ(D->KeptBlurCount(), 1u);
  const int draws = Item->Draws;
  twice();
  EXPECT_EQ(Item->Draws, draws + 1);  // the first view's layer stood for it

  auto empty = MakeRef<TTrackedFill>();
  empty->Blur = 6000;  // an empty rectangle: nothing drawn
  std::vector<TRef<TTrackedFill>> many;
  for (int i = 0; i < 6; ++i) {
    many.push_back(MakeRef<TTrackedFill>());
    many.back()->Rect = FloatRect(10.0f + 40 * i, 20, 40.0f + 40 * i, 60);
    many.back()->Blur = 4000;
  }
  for (int frame = 0; frame < 3; ++frame)
    EXPECT_TRUE(Frame([&](T3DDrawer* d) {
      d->DrawItemInView(empty.Get(), FullView(W, H));
      for (auto& item : many) d->DrawItemInView(item.Get(), FullView(W, H));
    }));
  EXPECT_EQ(D->KeptBlurCount(), 4u);
  EXPECT_EQ(empty->Draws, 3);
  EXPECT_EQ(many[0]->Draws, 1);  // standing still from its first frame
  EXPECT_EQ(many[5]->Draws, 3);

  // Larger screens keep fewer: at most 64 MB of targets, but always one.
  for (const auto& [pool, room] : {std::pair{TSize{512, 256}, 4u},
                                   {TSize{2048, 2048}, 4u},
                                   {TSize{4096, 2048}, 2u},
                                   {TSize{4096, 4096}, 1u},
                                   {TSize{16384, 16384}, 1u}})
    EXPECT_EQ(T3DDrawer::KeptBlurRoom(pool), room) << pool.cx << " x " << pool.cy;

  // A smaller screen rounds the pool down to other targets.
  auto root = MakeRef<TCallItem>([&](T3DDrawer* d) {
    for (auto& item : many) d->DrawItemInView(item.Get(), FullView(100, 80));
  });
  EXPECT_TRUE(D->DrawItemInView(root.Get(), FullView(100, 80)));
  EXPECT_EQ(D->LayerPool->Size, (TSize{128, 128}));
  EXPECT_TRUE(D->DrawItemInView(root.Get(), FullView(100, 80)));
  // Kept anew: the three that reach into the smaller screen.
  EXPECT_EQ(D->KeptBlurCount(), 3u);
}

}  // namespace
}  // namespace kyvtest
