/*
 * Checks the drawn style boxes against values worked out by hand. States come from the built-in
 * style sheet, or a box generator is made directly; either is asked for a view of a given size,
 * and the view's image, hit tests and draw calls are compared. Views are counted and shared by
 * size, so the results of several tests depend on which references are still held at the next
 * GetView. The last test works without styles and runs BlendRect on bare bitmaps.
 */
#include "ui/styles/qxControlStylesUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/styles/qxControlStyles.h"

namespace kyv {
namespace {

// Loads scheme 0, the light one, so the colours expected from this store are light-scheme values.
TRef<TStylesStore> BuiltInStore() {
  auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
  return TStylesStore::Create(stream.Get(), StyleSchemeName(0));
}

// The light button: #E1E1E1 inside a #ADADAD frame of round(1 x scale) pixels, exactly.
TEST(StyleStages, ButtonBoxAtTwoScales) {
  // At scale 1.5 the frame is round(1.5) = 2 pixels wide: (1,1) is still frame and (2,2) is fill.
  // On the far side of the 85 x 28 box the fill ends at x = 85 - 2 - 1 = 82 and y = 28 - 2 - 1 =
  // 25.
  struct Case {
    float Scale;
    std::int32_t X, Y;
    TColorARGB Expected;
  } const cases[] = {
      {1.0f, 0, 0, 0xFFADADAD},   {1.0f, 1, 1, 0xFFE1E1E1},   {1.0f, 84, 27, 0xFFADADAD},
      {1.0f, 83, 26, 0xFFE1E1E1}, {1.0f, 42, 0, 0xFFADADAD},  {1.0f, 0, 14, 0xFFADADAD},
      {1.5f, 1, 1, 0xFFADADAD},   {1.5f, 2, 2, 0xFFE1E1E1},   {1.5f, 82, 25, 0xFFE1E1E1},
      {1.5f, 83, 25, 0xFFADADAD}, {1.5f, 40, 26, 0xFFADADAD}, {1.5f, 40, 25, 0xFFE1E1E1},
  };
  TRef<TStylesStore> store = BuiltInStore();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Scale) + " " + std::to_string(c.X) + "," + std::to_string(c.Y));
    // The size is in final pixels: the scale changes the frame's thickness, not the 85 x 28 of the
    // view.
    TRef<TStageView> view = store->FindState(u"btn", u"def", c.Scale)->GetView(85, 28);
    // ASSERT rather than EXPECT, because the next lines dereference the image.
    ASSERT_NE(view->GetImage(), nullptr);
    EXPECT_EQ(view->GetImage()->Params.Size, (TSize{85, 28}));
    EXPECT_EQ(view->GetImage()->GetPixel(c.X, c.Y), c.Expected);
  }
}

TEST(StyleStages, ViewsAreSharedPerSizeAndLeaveTheirBucket) {
  auto generator = MakeRef<TBoxGenerator>(1.0f, 0xFF000000, 0xFFFFFFFF, 1, 0);
  TRef<TStageView> a = generator->GetView(10, 20);
  TRef<TStageView> b = generator->GetView(10, 20);
  // As long as a view is held, asking for its size again gives the same object, and with it the
  // same image.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetImage(), b->GetImage());
  // Same bucket (10 + 20 = 20 + 10), different size.
  TRef<TStageView> c = generator->GetView(20, 10);
  EXPECT_NE(c, a);
  TRef<TStageView> d = generator->GetView(52, 42);  // 94 mod 64 = 30 as well
  // Drops both references to the 10 x 20 view. Its bucket also holds c and d, so taking it out
  // must leave those two reachable.
  a.Reset();
  TStageView::Release(b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(generator->GetView(20, 10), c);
  EXPECT_EQ(generator->GetView(52, 42), d);
  TRef<TStageView> again = generator->GetView(10, 20);
  EXPECT_EQ(again->Size, (TSize{10, 20}));
  // A count of 1 means the test is the sole owner: the generator finds its views without holding a
  // counted reference to them.
  EXPECT_EQ(again->RefCount(), 1);
}

class RecordingSurface : public TDrawSurface {
 public:
  struct TCall {
    TImage* Image;
    // Holds DrawImage's clip argument in surface coordinates, not a rectangle inside the image.
    TRect Source;
    TPoint At;
  };
  std::vector<TCall> Calls;
  // Answers true for any rectangle, so code that asks before drawing is never turned away.
  bool IsRectVisible(const TRect&) override { return true; }
  void FillRect(const TRect&, TFColorA) override {}
  void DrawTextElement(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage* image, const TRect& clip, std::int32_t x, std::int32_t y) override {
    Calls.push_back({image, clip, {x, y}});
  }
  void DrawImageParams(TImage*, const TRect&, TImageDrawParams&) override {}
};

TEST(StyleStages, DrawPlacesTheImageByTheViewsRect) {
  auto generator = MakeRef<TBoxGenerator>(1.0f, 0xFF000000, 0xFFFFFFFF, 1, 0);
  TRef<TStageView> view = generator->GetView(10, 6);
  // Draw subtracts this corner from the position it is given: 20 - (-2) = 22 and 30 - (-3) = 33,
  // where the image must land.
  view->Rect = {-2, -3, 8, 3};  // a view reaching left of and above its origin
  auto surface = MakeRef<RecordingSurface>();
  view->Draw(surface.Get(), 20, 30);
  // The part is given in the image's own pixels. Moved by (22, 33) it becomes the clip {23, 34,
  // 26, 37}, while the image stays at (22, 33): a part narrows what is shown and does not shift
  // it.
  TRect part = {1, 1, 4, 4};
  view->Draw(surface.Get(), 20, 30, &part);
  ASSERT_EQ(surface->Calls.size(), 2u);
  EXPECT_EQ(surface->Calls[0].Image, view->GetImage());
  // The clip is in the surface's coordinates: the image's (or the part's) place there.
  EXPECT_EQ(surface->Calls[0].Source, (TRect{22, 33, 32, 39}));
  EXPECT_EQ(surface->Calls[0].At, (TPoint{22, 33}));
  EXPECT_EQ(surface->Calls[1].Source, (TRect{23, 34, 26, 37}));
  EXPECT_EQ(surface->Calls[1].At, (TPoint{22, 33}));
  // Hit tests follow the rectangle too.
  EXPECT_TRUE(TStageView::HitTest(view.Get(), -2, -3));
  // The right edge is exclusive, so x = 8 is already outside.
  EXPECT_FALSE(TStageView::HitTest(view.Get(), 8, 0));
}

TEST(StyleStages, UpdateViewSwapsOnlyOnANewSize) {
  TRef<TStylesStore> store = BuiltInStore();
  // A plain pointer without a reference, so the store has to stay in scope while it is used.
  TStyleState* state = store->FindState(u"btn", u"hot", 1.0f);
  TRef<TStageView> view;
  EXPECT_TRUE(TStyleState::UpdateView(state, view, 30, 20));
  // Kept as a plain pointer, since a second TRef would raise the count that is expected to be 1
  // below.
  TStageView* first = view.Get();
  EXPECT_FALSE(TStyleState::UpdateView(state, view, 30, 20));
  EXPECT_EQ(view.Get(), first);
  EXPECT_EQ(view->RefCount(), 1);
  EXPECT_TRUE(TStyleState::UpdateView(state, view, 31, 20));
  EXPECT_EQ(view->Size, (TSize{31, 20}));
  // A null state drops the held view and reports a change; once there is nothing left to drop, the
  // same call reports none.
  EXPECT_TRUE(TStyleState::UpdateView(nullptr, view, 31, 20));
  EXPECT_EQ(view, nullptr);
  EXPECT_FALSE(TStyleState::UpdateView(nullptr, view, 31, 20));
}

TEST(StyleStages, RoundAndFractionalBoxesAreDrawnAsShapes) {
  TRef<TStylesStore> store = BuiltInStore();
  // The radio button: round 100 becomes a circle at 13 x 13.
  TRef<TStageView> radio = store->FindState(u"radiobtn", u"def", 1.0f)->GetView(13, 13);
  // The rectangle alone must not decide here: the corners lie inside 13 x 13 but outside the
  // circle.
  EXPECT_FALSE(radio->HitByRect);
  EXPECT_FALSE(TStageView::HitTest(radio.Get(), 0, 0));
  EXPECT_FALSE(TStageView::HitTest(radio.Get(), 12, 12));
  EXPECT_TRUE(TStageView::HitTest(radio.Get(), 6, 6));
  // In the middle column the circle reaches the top edge, so its first row counts as a hit.
  EXPECT_TRUE(TStageView::HitTest(radio.Get(), 6, 0));
  EXPECT_FALSE(TStageView::HitTest(radio.Get(), 13, 6));
  // A square box hits anywhere inside its rectangle.
  TRef<TStageView> button = store->FindState(u"btn", u"def", 1.0f)->GetView(85, 28);
  EXPECT_TRUE(button->HitByRect);
  EXPECT_TRUE(TStageView::HitTest(button.Get(), 0, 0));
  EXPECT_FALSE(TStageView::HitTest(button.Get(), 85, 0));
  EXPECT_FALSE(TStageView::HitTest(nullptr, 0, 0));
  // Frame 1.5: the second column is partly frame (#101010) and partly fill (#F0F0F0).
  TRef<TStageView> check = store->FindState(u"checkbox", u"def", 1.0f)->GetView(13, 13);
  // Column 0 lies wholly under the 1.5 pixel frame. Column 1 is half covered, which gives about
  // 0x10 + 0xE0 / 2 = 0x80, and the test accepts a range around that.
  TColorARGB edge = check->GetImage()->GetPixel(0, 6);
  TColorARGB mixed = check->GetImage()->GetPixel(1, 6);
  EXPECT_EQ(ColorAlpha(edge), 255);
  EXPECT_LT(ColorRed(edge), 0x20);
  EXPECT_GT(ColorRed(mixed), 0x30);
  EXPECT_LT(ColorRed(mixed), 0xD0);
  EXPECT_EQ(check->GetImage()->GetPixel(6, 6), 0xFFF0F0F0u);
  // Nothing to see: no image, and no hit.
  auto clear = MakeRef<TBoxGenerator>(1.0f, 0x00FFFFFF, 0x00000000, 1, 3);
  TRef<TStageView> none = clear->GetView(10, 10);
  EXPECT_EQ(none->GetImage(), nullptr);
  EXPECT_FALSE(TStageView::HitTest(none.Get(), 5, 5));
}

// Translucent frames: premultiplied colour + channel x (255 - alpha) div 256, by hand.
TEST(StyleStages, BlendRectOverBothFormats) {
  // Alpha 0 has to leave the pixel alone instead of going through the formula: 9 * 255 div 256
  // would turn each 9 into 8.
  struct Case {
    TPixelFormat* Format;
    // Channels are listed as B, G, R, A and are already premultiplied, whereas Color is 0xAARRGGBB
    // and not premultiplied.
    TFColorA Below;
    TColorARGB Color;
    TFColorA Expected;
  } const cases[] = {
      // 0x80 blue over premultiplied half red: B 128, R 128*127/256 = 63, A 128 + 63.
      {PixelFormatA8r8g8b8, {0, 0, 128, 128}, 0x800000FF, {128, 0, 63, 191}},
      // A clear pixel takes the premultiplied colour as it is.
      {PixelFormatA8r8g8b8, {0, 0, 0, 0}, 0x800000FF, {128, 0, 0, 128}},
      {PixelFormatA8r8g8b8, {9, 9, 9, 9}, 0x00FFFFFF, {9, 9, 9, 9}},
      {PixelFormatA8r8g8b8, {9, 9, 9, 9}, 0xFF102030, {0x30, 0x20, 0x10, 255}},
      // 24-bit: white below, 0x80 black over it: 0 + 255*127/256 = 126.
      {PixelFormatR8G8B8, {255, 255, 255, 0}, 0x80000000, {126, 126, 126, 0}},
  };
  for (const Case& c : cases) {
    auto bitmap = MakeRef<TDirectBitmap>(3, 2, c.Format);
    for (std::size_t y = 0; y < 2; ++y)
      for (std::size_t x = 0; x < 3; ++x) {
        if (c.Format == PixelFormatR8G8B8)
          bitmap->Rows24[y][x] = {c.Below.B, c.Below.G, c.Below.R};
        else
          bitmap->Rows32[y][x] = c.Below;
      }
    BlendRect(bitmap.Get(), {1, -5, 9, 1}, c.Color);  // cut to the bitmap: pixel (1,0), (2,0)
    for (std::size_t x = 0; x < 3; ++x) {
      // Column 0 lies left of the rectangle and must keep its old value.
      TFColorA want = x == 0 ? c.Below : c.Expected;
      TFColorA got;
      if (c.Format == PixelFormatR8G8B8) {
        TFColor p = bitmap->Rows24[0][x];
        // A 24-bit pixel has no alpha, so 0 is filled in to match the 0 in Expected.
        got = {p.B, p.G, p.R, 0};
      } else {
        got = bitmap->Rows32[0][x];
      }
      EXPECT_EQ(got, want) << x;
      if (c.Format != PixelFormatR8G8B8) {
        // The rectangle's bottom, 1, is exclusive, so row 1 stays as it was.
        EXPECT_EQ(bitmap->Rows32[1][x], c.Below);
      }
    }
  }
}

}  // namespace
}  // namespace kyv
