/*
 * Checks drawing from the bottom up: how a surface splits fractional fills and places tiles, how
 * the software and Direct3D drawers paint behind a TDevDrawSurface, and how whole forms pick a
 * drawer and paint through it. A paint runs from the surface to a callback or a form's
 * RenderSurface, which draws into the drawer's back buffer, and the tests read the pixels there.
 * Most pixel checks share one picture, a white fill at half-pixel offsets on black. StartUIUnits
 * has to run before bitmaps, devices or forms are created.
 */
#include <gtest/gtest.h>

#include <vector>

#include "device3d/DX11Wrapper.h"
#include "image/store/qxImage.h"
#include "platform/window/WinUser.h"
#include "tests/ui/HeadlessController.h"
#include "ui/StartUp.h"
#include "ui/drawn/SysDevDrawer.h"
#include "ui/drawn/qxDev3DDrawer.h"
#include "ui/drawn/qxDrawForm.h"
#include "ui/drawn/winDrawForm.h"

namespace kyv {
namespace {

// Records what reaches FillRect and DrawImage.
class RecordingSurface : public TDrawSurface {
 public:
  struct Fill {
    TRect Rect;
    // Only alpha is kept of the colour, because that is where the coverage of an edge pixel ends
    // up.
    int Alpha;
  };
  std::vector<Fill> Fills;
  std::vector<TPoint> Images;
  void FillRect(const TRect& rect, TFColorA color) override { Fills.push_back({rect, color.A}); }
  void DrawTextElement(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage*, const TRect&, std::int32_t x, std::int32_t y) override {
    Images.push_back({x, y});
  }
  void DrawImageParams(TImage*, const TRect&, TImageDrawParams&) override {}
};

TEST(DrawSurface, AntialiasedFillsSplitEdgePixelsByCoverage) {
  const TFColorA white{255, 255, 255, 255};
  // Each case lists the whole-pixel fills expected, in order. In the first, every pixel is covered
  // half across and half down, 0.5 × 0.5 = 0.25, and 255 × 0.25 = 63.75 is cut to 63. Bounds on
  // whole pixels give a single opaque fill, and an empty width gives none.
  struct Case {
    TFloatRect Rect;
    std::vector<RecordingSurface::Fill> Want;
  } cases[] = {
      {{0.5f, 0.5f, 1.5f, 1.5f},
       {{{0, 0, 1, 1}, 63}, {{1, 0, 2, 1}, 63}, {{0, 1, 1, 2}, 63}, {{1, 1, 2, 2}, 63}}},
      {{0, 0, 3, 2}, {{{0, 0, 3, 2}, 255}}},
      // Thinner than a pixel: coverage 0.75 − 0.25 of one column.
      {{2.25f, 0, 2.75f, 1}, {{{2, 0, 3, 1}, 127}}},
      {{2.5f, 0, 2.5f, 1}, {}},
  };
  for (const auto& c : cases) {
    auto s = MakeRef<RecordingSurface>();
    s->FillRectF(c.Rect, white);
    // Stops here on a wrong count, since the loop below indexes both lists.
    ASSERT_EQ(s->Fills.size(), c.Want.size()) << c.Rect.left;
    for (std::size_t i = 0; i < c.Want.size(); ++i) {
      EXPECT_EQ(s->Fills[i].Rect, c.Want[i].Rect) << i;
      EXPECT_EQ(s->Fills[i].Alpha, c.Want[i].Alpha) << i;
    }
  }
}

TEST(DrawSurface, ImageAxesAreClassifiedAndTilesStartLeftOfTheRectangle) {
  // Kind 0 is the untouched unit axes, 1 is axes that stay level and upright but are scaled or
  // flipped, and 2 is rotated ones.
  struct Case {
    TFlatVector X, Y;
    int Kind;
  } cases[] = {{{1, 0}, {0, 1}, 0}, {{2, 0}, {0, -1}, 1}, {{0.7f, 0.7f}, {-0.7f, 0.7f}, 2}};
  for (const auto& c : cases) {
    TImageDrawParams p;
    SetImageDrawAxes(p, c.X, c.Y);
    EXPECT_EQ(p.TransformKind, c.Kind);
  }
  StartUIUnits();
  auto bmp = CreateSysBitmap(4, 4, PixelFormatA8R8G8B8);
  auto image = ImageFromBitmapHook(bmp.Get(), false, u"tile.bmp");
  auto s = MakeRef<RecordingSurface>();
  s->TileImage({0, 0, 8, 4}, image.Get(), {10, 0});
  // The origin lies right of the rectangle: the first column starts at -2, not 2.
  ASSERT_FALSE(s->Images.empty());
  EXPECT_EQ(s->Images.front().x, -2);
  // Going back from 10 in steps of 4 gives 6, 2 and -2, the last of which covers the left edge.
  // Those three columns fill 0 to 8, and the height of 4 needs one row.
  EXPECT_EQ(s->Images.size(), 3u);
}

// Gives the software drawer a plain memory bitmap of three bytes per pixel, which is why the tests
// step through its rows by x * 3.
class BufferDrawer : public TSysDevDrawer {
 public:
  TRef<TSysBitmap> CreateBackBuffer(std::int32_t w, std::int32_t h) override {
    return CreateSysBitmap(w, h, PixelFormatR8G8B8);
  }
};

// Takes no data, so forms can pass null. The black fill comes first because the white one is
// blended over it: the pixels from (0, 0) to (1, 1) end up near 63 and the rest stay black.
void PaintFill(void*, TDevDrawSurface* s) {
  s->FillRect({0, 0, 4, 4}, {0, 0, 0, 255});
  s->FillRectF({0.5f, 0.5f, 1.5f, 1.5f}, {255, 255, 255, 255});
}

// The same picture through the software drawer and the Direct3D drawer: black, then a white
// anti-aliased fill of (0.5, 0.5, 1.5, 1.5), four pixels at alpha 63.
TEST(DrawnForm, SoftwareAndDirect3DDrawersPaintTheSamePicture) {
  StartUIUnits();
  auto soft = MakeRef<BufferDrawer>();
  soft->SetBounds(0, {0, 0, 4, 4});
  auto softSurface = MakeRef<TDevDrawSurface>(soft.Get());
  softSurface->PaintRequest = {PaintFill, nullptr};
  softSurface->PaintRect({0, 0, 4, 4});

  auto device = Get3DEngine()->CreateOffscreenDevice(4, 4);
  auto gpu = MakeRef<TDev3DDrawer>(device.Get());
  gpu->SetBounds(0, {0, 0, 4, 4});
  auto gpuSurface = MakeRef<TDevDrawSurface>(gpu.Get());
  gpuSurface->PaintRequest = {PaintFill, nullptr};
  gpuSurface->PaintRect({0, 0, 4, 4});
  T3DSurface* back = nullptr;
  gpu->Screen->Renderer->GetBackBuffer(back);
  // The back buffer is copied into a bitmap so that its pixels can be read here.
  auto shot = CreateSysBitmap(4, 4, PixelFormatA8R8G8B8);
  ASSERT_TRUE(back->CopyToBitmap(shot.Get()));

  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      int want = x < 2 && y < 2 ? 63 : 0;  // 255 × 63 / 255 (the software drawer: / 256)
      const std::uint8_t* p = soft->BackBuffer->ScanLines[y] + x * 3;
      const TFColorA g = shot->View32(y)[x];
      // The picture is grey, so the order of the colour bytes does not matter. The tolerance of 1
      // lets the software drawer's 62 (255 × 63 / 256 = 62.75, cut) pass beside 63.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want, 1) << x << "," << y;
      EXPECT_NEAR(g.R, want, 1) << x << "," << y;
      EXPECT_NEAR(g.G, want, 1);
      EXPECT_NEAR(g.B, want, 1);
    }
}

// The data is the text element set in PaintRequest. The black ground makes sure that bright pixels
// can only come from the text.
void PaintText(void* data, TDevDrawSurface* s) {
  s->FillRect({0, 0, 64, 32}, {0, 0, 0, 255});
  s->DrawTextElement(static_cast<TTextElement*>(data), {4, 4}, {0, 0, 64, 32});
}

TEST(DrawnForm, TextElementsAreDrawnAsTheirImages) {
  StartUIUnits();
  auto soft = MakeRef<BufferDrawer>();
  soft->SetBounds(0, {0, 0, 64, 32});
  auto surface = MakeRef<TDevDrawSurface>(soft.Get());
  TFontParams font;
  font.Name = u"DejaVu Sans";
  font.Size = 14;
  font.TextColor = {255, 255, 255};
  font.TransparentBack = true;
  TFontMetrics metrics;
  surface->GetFontMetrics(metrics, font);
  if (GetFontUtils()) {
    // The surface's own font: the services' default, transparent, dark text on white forms.
    EXPECT_TRUE(surface->Font.TransparentBack);
    EXPECT_FALSE(surface->Font.Name.empty());
    TFColor form;
    GetDefaultFormParams(form);
    // One of the two colours must be dark and the other not, or text in the default font could not
    // be read on a form.
    EXPECT_NE(IsDarkColor(surface->Font.TextColor), IsDarkColor(form));
  }
  auto element = surface->CreateTextElement(u"Hi", 1, 2, font, 0);
  if (!element) GTEST_SKIP() << "no font services: text is not drawn";
  EXPECT_GT(metrics.Height, 0);
  // The request holds a bare pointer, so the element has to stay alive until the paint is done.
  surface->PaintRequest = {PaintText, element.Get()};
  surface->PaintRect({0, 0, 64, 32});
  // Counts pixels whose first byte is bright. The low bar of ten keeps the test independent of the
  // exact glyph shapes.
  int lit = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) lit += soft->BackBuffer->ScanLines[y][x * 3] > 128;
  EXPECT_GT(lit, 10);
}

TEST(DrawnForm, Direct3DDrawerCarriesTheAreaIntoTheNextPaintsAfterAResize) {
  StartUIUnits();
  auto device = Get3DEngine()->CreateOffscreenDevice(8, 8);
  auto gpu = MakeRef<TDev3DDrawer>(device.Get());
  gpu->SetBounds(0, {0, 0, 8, 8});
  auto surface = MakeRef<TDevDrawSurface>(gpu.Get());
  std::vector<TRect> flushed;
  // Paint a small area three times: the first two paints after the resize carry the whole
  // drawer, the third only what was painted.
  for (int i = 0; i < 3; ++i) {
    gpu->BeginPaint({1, 1, 2, 2});
    gpu->Invalidate({1, 1, 2, 2});
    gpu->EndPaint();
    // After EndPaint the rectangle still holds the area this paint carried, which may be larger
    // than the one invalidated.
    flushed.push_back(gpu->InvalidRect);
  }
  EXPECT_EQ(flushed[0], (TRect{0, 0, 8, 8}));
  EXPECT_EQ(flushed[1], (TRect{0, 0, 8, 8}));
  EXPECT_EQ(flushed[2], (TRect{1, 1, 2, 2}));
  EXPECT_EQ(gpu->GetMode(), 1);
}

// The controllers it makes are 8 by 6, the size expected below of the drawer and the copied
// picture.
constexpr auto HeadlessFactory = &kyvtest::MakeHeadless<8, 6>;

class FillForm : public TDrawForm {
 public:
  using TDrawForm::TDrawForm;
  // Tells a paint that rendered the form anew from one that only presented the finished picture.
  int Renders = 0;
  void RenderSurface(TDevDrawSurface* s) override {
    ++Renders;
    PaintFill(nullptr, s);
  }
};

TEST(DrawnForm, FormsGetTheDirect3DDrawerAndPaintThroughIt) {
  StartUIUnits();
  // Software requested, but only the Direct3D hook is installed: it asks again for mode 1.
  for (std::uint8_t mode : {DrawerDirect3D, DrawerSoftware}) {
    auto form = MakeRef<FillForm>(mode, HeadlessFactory);
    ASSERT_TRUE(form->Surface);
    EXPECT_EQ(form->GetDrawerMode(), DrawerDirect3D);
    form->SetVisible(true);  // resizes the surface and paints
    EXPECT_GE(form->Renders, 1);
    auto* drawer = static_cast<TDev3DDrawer*>(form->Surface->Drawer.Get());
    EXPECT_EQ(drawer->Width, 8);
    T3DSurface* back = nullptr;
    ASSERT_TRUE(drawer->Screen->Renderer);
    drawer->Screen->Renderer->GetBackBuffer(back);
    auto shot = CreateSysBitmap(8, 6, PixelFormatA8R8G8B8);
    ASSERT_TRUE(back->CopyToBitmap(shot.Get()));
    EXPECT_NEAR(shot->View32(1)[1].G, 63, 1);
    // Column 2 lies just right of the white fill, which ends at 1.5, so it must still be black.
    EXPECT_EQ(shot->View32(1)[2].G, 0);
    TDevDrawSurface* surface = form->Surface.Get();
    form->SetDrawerMode(DrawerDirect3D);  // the same mode keeps the surface
    EXPECT_EQ(form->Surface.Get(), surface);
  }
}

// Forms with the Windows controller get the Windows surface: over the DIB drawer for mode 0,
// wrapped around the Direct3D drawer for mode 1; a paint flushes, WM_PAINT presents.
TEST(DrawnForm, WindowsFormsPaintThroughTheWindowsSurface) {
  StartUIUnits();
  // The forms below are given no factory of their own and depend on this one to get the Windows
  // controller.
  ASSERT_TRUE(FormControllerFactory());
  auto soft = MakeRef<FillForm>(DrawerSoftware);
  ASSERT_TRUE(dynamic_cast<TWinFormController*>(soft->Controller()));
  auto* surface = dynamic_cast<TWinDrawSurface*>(soft->Surface.Get());
  ASSERT_TRUE(surface);
  auto* drawer = dynamic_cast<TWinDevDrawer*>(surface->Drawer.Get());
  ASSERT_TRUE(drawer);
  soft->SetBoundsRect({0, 0, 40, 30});
  soft->SetVisible(true);
  ASSERT_TRUE(drawer->BackBuffer);
  // Byte 3 of a row is where pixel 1 starts, and byte 6 in the next check is pixel 2.
  EXPECT_EQ(drawer->BackBuffer->ScanLines[1][3], 62);  // (1, 1): 255 × 63 / 256
  EXPECT_EQ(drawer->BackBuffer->ScanLines[2][6], 0);   // (2, 2) untouched black
  int renders = soft->Renders;
  // A WM_PAINT the drawer can present does not render again.
  win::InvalidateRect(soft->Controller()->GetHandle(), nullptr, win::FALSE);
  // UpdateWindow delivers the WM_PAINT at once, so the count can be compared on the next line.
  win::UpdateWindow(soft->Controller()->GetHandle());
  EXPECT_EQ(soft->Renders, renders);
  // The present reached the window's own pixels (what the screen shows).
  std::vector<std::uint32_t> shown;
  int shownWidth = 0, shownHeight = 0;
  ASSERT_TRUE(
      win::ReadWindowPixels(soft->Controller()->GetHandle(), shown, shownWidth, shownHeight));
  // Pixel (2, 2) is read below, so at least three rows must have come back.
  ASSERT_GE(shownWidth * shownHeight, 3 * shownWidth);
  // Picks one colour byte of the 32-bit pixel; the next check masks off the top byte, which is not
  // colour.
  EXPECT_EQ((shown[1 * shownWidth + 1] >> 8) & 0xFF, 62u);
  EXPECT_EQ(shown[2 * shownWidth + 2] & 0xFFFFFF, 0u);

  auto gpu = MakeRef<FillForm>(DrawerDirect3D);
  auto* wrapped = dynamic_cast<TWinDrawSurface*>(gpu->Surface.Get());
  ASSERT_TRUE(wrapped);
  EXPECT_TRUE(dynamic_cast<TDev3DDrawer*>(wrapped->Drawer.Get()));
  EXPECT_EQ(gpu->GetDrawerMode(), DrawerDirect3D);
  gpu->SetDrawerMode(DrawerSoftware);
  // Goes through the form again instead of using wrapped, because changing the mode may replace
  // the surface.
  EXPECT_TRUE(dynamic_cast<TWinDevDrawer*>(gpu->Surface->Drawer.Get()));
}

}  // namespace
}  // namespace kyv
