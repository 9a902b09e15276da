// Transitions between two items drawn through the draw manager and the transition effecter,
// against CPU pictures of the same transitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/gpu/Dev3DEffects2.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "compositor/transitions/qxDrawFilter2.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "tests/compositor/draw/DrawerFixture.h"

namespace kyvtest {
namespace {

using DrawTransitionTest = DrawerScreen<800, 600>;

// Two test cards: A a horizontal gradient, B a vertical one, both over the whole screen.
struct Cards {
  TRef<TFillItem> A = MakeRef<TFillItem>(), B = MakeRef<TFillItem>();
  Cards(int w, int h) {
    A->Rect = B->Rect = FloatRect(0, 0, float(w), float(h));
    A->Left = 0xFFF01E3C;
    A->Right = 0xFF1EC8DC;
    B->Left = 0xFF28285A;
    B->Right = 0xFFFAE614;
    B->Vertical = true;
  }
};

TRef<TKyvFilter> Record(std::int32_t effectType, double time,
                        std::vector<std::uint8_t> flags = {}) {
  auto effect = MakeRef<TKyvEffect>(effectType);
  effect->Flags = std::move(flags);
  auto record = MakeRef<TKyvFilter>();
  record->Effect = effect;
  record->Duration = 1;
  record->SmoothLine = 0;
  record->Time = time;
  return record;
}

TEST_F(DrawTransitionTest, CrossFadeHalfWayMixesBothItemsEqually) {
  Cards cards(W, H);
  auto record = Record(1, 0.5);
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    d->DrawTransition(cards.A.Get(), cards.B.Get(), record.Get(), FullView(W, H),
                      {float(W), float(H)});
  }));
  EXPECT_EQ(cards.A->Draws, 1);
  EXPECT_EQ(cards.B->Draws, 1);
  auto shot = Shot();
  EXPECT_EQ(
      CountMismatches(
          shot.Get(), [&](int x, int y) { return Mix(cards.A->At(x, y), cards.B->At(x, y), 0.5); },
          [](int, int) { return false; }),
      0);
}

TEST_F(DrawTransitionTest, CircleWipeHalfWayShowsADiscOfTheIncomingItem) {
  Cards cards(W, H);
  // Shape wipes, the circle, centred (the default), no soft edge.
  auto record = Record(3, 0.5, {0, 0, 1});
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    d->DrawTransition(cards.A.Get(), cards.B.Get(), record.Get(), FullView(W, H),
                      {float(W), float(H)});
  }));
  // The circle reaches the corners (500 from the centre) at the end: 250 half-way.
  const double radius = 250;
  auto distance = [&](int x, int y) { return std::hypot(x + 0.5 - W / 2.0, y + 0.5 - H / 2.0); };
  auto shot = Shot();
  EXPECT_EQ(CountMismatches(
                shot.Get(),
                [&](int x, int y) {
                  return distance(x, y) < radius ? cards.B->At(x, y) : cards.A->At(x, y);
                },
                // The rim's pixels are partly covered by the polygon of the circle.
                [&](int x, int y) { return std::fabs(distance(x, y) - radius) < 1.5; }),
            0);
  EXPECT_FALSE(D->Effecter->TargetA);
}

// Filters that only log their drawing; a filter whose place is the view's rectangle is kept in
// the record, so the drawer plays these instead of making its own.
using TLog = std::vector<std::string>;

template <class Base>
class TLoggingFilter : public Base {
 public:
  TLog* Log = nullptr;
  template <class... Args>
  explicit TLoggingFilter(TLog* log, Args... args) : Base(args...), Log(log) {}
  void Render(TEffController* target) override {
    Log->push_back(target ? "render" : "render without a picture");
    if constexpr (std::is_base_of_v<TShiftFilter, Base>)
      Log->back() += " d" + std::to_string(this->Direction);
  }
};

class TLoggingItem : public TFillItem {
 public:
  TLog* Log = nullptr;
  std::string Name;
  void Draw(T3DDrawer* drawer) override {
    Log->push_back(Name);
    TFillItem::Draw(drawer);
  }
  void PrepareFrame(T3DDrawer*, double t1, double t2) override {
    Log->push_back("prepare " + Name + " " + std::to_string(t1) + " " + std::to_string(t2));
  }
};

TEST_F(DrawTransitionTest, CaptureOrderByFilterKindDirectionAndHalf) {
  struct Case {
    const char* what;
    std::function<TRef<TDrawFilter>(TLog*)> make;
    bool reverse;
    double time;
    TLog expected;
  };
  auto overturn = [](TLog* log) {
    return TRef<TDrawFilter>(MakeRef<TLoggingFilter<TOverturnEffect>>(log, 2, 0.5f, false, false));
  };
  auto twoSlides = [](TLog* log) {
    return TRef<TDrawFilter>(MakeRef<TLoggingFilter<TTwoSlidesEffect>>(log, 2, 4.0f, 1.0f, 60.0f));
  };
  auto fade = [](TLog* log) {
    return TRef<TDrawFilter>(MakeRef<TLoggingFilter<TAlphaFilter>>(log));
  };
  auto push = [](TLog* log) {
    return TRef<TDrawFilter>(MakeRef<TLoggingFilter<TPushFilter>>(log, 2));
  };
  const std::string prepHalf = std::to_string(1.0) + " " + std::to_string(1.0);
  const Case cases[] = {
      {"reverse overturn, first half", overturn, true, 0.25, {"B", "render"}},
      {"reverse overturn, second half", overturn, true, 0.5, {"A", "render"}},
      {"reverse two slides, first half", twoSlides, true, 0.25, {"A", "render", "B", "render"}},
      {"reverse two slides, second half", twoSlides, true, 0.75, {"B", "render", "A", "render"}},
      {"reverse fade", fade, true, 0.5, {"B", "A", "render"}},
      {"overturn, first half", overturn, false, 0.25, {"A", "render", "prepare B " + prepHalf}},
      {"overturn, second half", overturn, false, 0.75, {"B", "render", "prepare A " + prepHalf}},
      {"two slides, first half", twoSlides, false, 0.25, {"B", "render", "A", "render"}},
      {"two slides, second half", twoSlides, false, 0.5, {"A", "render", "B", "render"}},
      // The outgoing picture is pushed out the other way round, then the filter is restored.
      {"push", push, false, 0.5, {"A", "render d1", "B", "render d2"}},
      {"fade", fade, false, 0.5, {"A", "B", "render"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLog log;
    auto a = MakeRef<TLoggingItem>(), b = MakeRef<TLoggingItem>();
    a->Log = b->Log = &log;
    a->Name = "A";
    b->Name = "B";
    a->Rect = b->Rect = FloatRect(0, 0, float(W), float(H));
    auto record = Record(1, c.time);
    record->Duration = 2;
    record->Time = c.time * 2;
    TRef<TDrawFilter> filter = c.make(&log);
    filter->Setup({0, 0, W, H}, 2, 0);
    filter->Reverse = c.reverse;
    filter->PlaceRect = {0, 0, W, H};
    record->Filter = filter;
    ASSERT_TRUE(Frame([&](T3DDrawer* d) {
      d->DrawTransition(a.Get(), b.Get(), record.Get(), FullView(W, H), {float(W), float(H)});
    }));
    EXPECT_EQ(record->Filter.Get(), filter.Get());
    EXPECT_EQ(log, c.expected);
    if (auto* shift = dynamic_cast<TShiftFilter*>(filter.Get())) {
      EXPECT_EQ(shift->Direction, 2);
    }
  }
}

// A slide-effect filter that records how the drawer plays it.
class TLoggingSlideFilter : public TSlideEffFilter {
 public:
  TLog* Log = nullptr;
  void Render(TEffController*) override { Log->push_back("render"); }
  void AttachTargets(TCustomD3DEffecter* effecter) override {
    Log->push_back(std::string("attach ") + (effecter && effecter->TargetA && effecter->TargetB
                                                 ? "both targets"
                                                 : "missing targets"));
  }
  void DetachTargets() override { Log->push_back("detach"); }
  void Preload() override { Log->push_back("preload"); }
  void SetProgress(float progress) override {
    Log->push_back("progress " + std::to_string(progress));
  }
  void DrawSlides(TDrawItem* from, TDrawItem* to) override {
    Log->push_back(std::string("slides ") + static_cast<TLoggingItem*>(from)->Name +
                   static_cast<TLoggingItem*>(to)->Name);
  }
};

// A 4-second slide effect one second in, playing `slide` with the given capture mode.
TRef<TKyvFilter> SlideEffectRecord(TLog* log, TLoggingItem* slide, std::uint8_t captureMode, int w,
                                   int h) {
  auto filter = MakeRef<TLoggingSlideFilter>();
  filter->Log = log;
  filter->CaptureMode = captureMode;
  filter->EffectItem = TRef<TDrawItem>(slide);
  filter->Setup({0, 0, w, h}, 4, 0);
  auto record = Record(1, 1.0);
  record->Duration = 4;
  record->Filter = filter;
  return record;
}

TEST_F(DrawTransitionTest, SlideEffectCapturesBothSlidesAndPlaysTheEffectSlide) {
  TLog log;
  auto a = MakeRef<TLoggingItem>(), b = MakeRef<TLoggingItem>(), slide = MakeRef<TLoggingItem>();
  for (auto* item : {a.Get(), b.Get(), slide.Get()}) {
    item->Log = &log;
    item->Rect = FloatRect(0, 0, float(W), float(H));
  }
  a->Name = "A";
  b->Name = "B";
  slide->Name = "effect slide";
  // While captured, the slides carry the filter's capture mode and the drawer is in the effect.
  std::vector<int> modes;
  std::vector<bool> inEffect;
  for (auto* item : {a.Get(), b.Get()})
    item->Before = [&modes, &inEffect, item](T3DDrawer* d) {
      modes.push_back(item->CaptureMode);
      inEffect.push_back(d->InSlideEffect);
    };
  auto record = SlideEffectRecord(&log, slide.Get(), 3, W, H);
  // The incoming slide is smaller: the layers are scaled to its size.
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    d->DrawTransition(a.Get(), b.Get(), record.Get(), FullView(W, H), {400, 150});
  }));
  const TLog expected = {"A",
                         "B",
                         "progress " + std::to_string(0.25f),
                         "slides AB",
                         "attach both targets",
                         "effect slide",
                         "detach"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(modes, (std::vector<int>{3, 3}));
  EXPECT_EQ(inEffect, (std::vector<bool>{true, true}));
  EXPECT_EQ(a->CaptureMode, 0);
  EXPECT_EQ(b->CaptureMode, 0);
  EXPECT_FALSE(D->InSlideEffect);
  EXPECT_DOUBLE_EQ(D->ScaleX, 0.5);
  EXPECT_DOUBLE_EQ(D->ScaleY, 0.25);
  EXPECT_FALSE(D->Effecter->TargetA);
  EXPECT_FALSE(D->Effecter->TargetB);
}

std::vector<void*> FreeTargets(TRenderTargetManager* pool) {
  std::vector<void*> targets;
  for (std::int32_t i = 0; i < pool->FreeList->Count(); ++i)
    targets.push_back(pool->FreeList->Get(i));
  return targets;
}

// The targets made ahead are the ones the transitions then borrow: no frame of a capture or of a
// slide effect makes one of its own.
TEST_F(DrawTransitionTest, ReservedTargetsAreTheOnesTransitionsBorrow) {
  Cards cards(W, H);
  ASSERT_TRUE(Frame([](T3DDrawer*) {}));
  D->ReserveTransitionTargets();
  D->ReserveTransitionTargets();  // a second call finds them there and makes no more
  TRenderTargetManager* captures = D->Effecter->CapturePool.Get();
  const std::vector<void*> layers = FreeTargets(D->LayerPool.Get());
  const std::vector<void*> capture = FreeTargets(captures);
  ASSERT_EQ(layers.size(), 2u);
  ASSERT_EQ(capture.size(), 1u);
  EXPECT_EQ(captures->Size, (TSize{1024, 1024})) << "800 x 600 rounded up to powers of two";

  auto crossFade = Record(1, 0.5);
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    d->DrawTransition(cards.A.Get(), cards.B.Get(), crossFade.Get(), FullView(W, H),
                      {float(W), float(H)});
  }));
  TLog log;
  auto a = MakeRef<TLoggingItem>(), b = MakeRef<TLoggingItem>(), slide = MakeRef<TLoggingItem>();
  for (auto* item : {a.Get(), b.Get(), slide.Get()}) {
    item->Log = &log;
    item->Rect = FloatRect(0, 0, float(W), float(H));
  }
  auto slideEffect = SlideEffectRecord(&log, slide.Get(), 0, W, H);
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    d->DrawTransition(a.Get(), b.Get(), slideEffect.Get(), FullView(W, H), {float(W), float(H)});
  }));
  auto sorted = [](std::vector<void*> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(FreeTargets(D->LayerPool.Get())), sorted(layers));
  EXPECT_EQ(FreeTargets(captures), capture);
}

// Targets a transition holds are not given back by making the others.
TEST_F(DrawTransitionTest, ReservingWhileATargetIsHeldLeavesItWithItsHolder) {
  ASSERT_TRUE(Frame([](T3DDrawer*) {}));
  D->Effecter->AcquireTargets(false);
  TRenderTargetTexture* held = D->Effecter->TargetA.Get();
  D->ReserveTransitionTargets();
  EXPECT_EQ(D->Effecter->TargetA.Get(), held);
  EXPECT_EQ(D->Effecter->CapturePool->FreeList->Count(), 0);
  D->Effecter->ReleaseTargets();
}

}  // namespace
}  // namespace kyvtest
