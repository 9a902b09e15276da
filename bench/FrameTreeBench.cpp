// Layout and paint of a drawn frame tree of 1000 controls (nested clipping panels holding colour
// panels and small pictures) into a software back buffer: the pass after one control changed its
// colour, beside a full relayout and repaint of the same tree. The device forwards invalid areas
// to the drawer as the drawn form's device does, and a pass runs the form's render steps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "ui/StartUp.h"
#include "ui/drawn/SysDevDrawer.h"
#include "ui/drawn/qxDrawForm.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/framectl/qxCommFrameControls.h"

namespace {

using namespace kyv;

constexpr std::int32_t kWidth = 1000;
constexpr std::int32_t kHeight = 800;

class TBufferDrawer : public TSysDevDrawer {
 public:
  TRef<TSysBitmap> CreateBackBuffer(std::int32_t width, std::int32_t height) override {
    return CreateSysBitmap(width, height, PixelFormatR8G8B8);
  }
};

class TBufferDevice : public TFrameDevice {
 public:
  TBufferDevice() : TFrameDevice(96, 96) {}
  TDevDrawSurface* Surface = nullptr;  // not counted
  bool LayoutPending = false;
  bool PaintPending = false;

  void SetUpdateTimer(bool) override {}
  TPoint ScreenOrigin(TDrawFrame*) override { return {}; }
  void InvalidateRect(const TRect& rect) override {
    if (IsRectEmpty(rect)) {
      LayoutPending = true;
      return;
    }
    Surface->InvalidateDrawerRect(rect);
    PaintPending = true;
  }
  TRef<TImageTextElement> DrawText(const std::u16string& text, std::int32_t start,
                                   std::int32_t count, const TFontParams& font,
                                   std::int32_t flags) override {
    return CreateImageTextElement(text, start, count, font, flags);
  }
  void GetTextMetrics(TFontMetrics& metrics, const TFontParams& font) override {
    GetFontMetricsFor(metrics, font);
  }
};

struct TBenchTree {
  TRef<TBufferDrawer> Drawer = MakeRef<TBufferDrawer>();
  TRef<TDevDrawSurface> Surface;
  TRef<TBufferDevice> Device = MakeRef<TBufferDevice>();
  TRef<TFramePanel> Root;
  TRef<TImage> Picture;
  TFramePanel* Changing = nullptr;
  std::int32_t Controls = 0;

  bool Clipping;

  explicit TBenchTree(bool clipping) : Clipping(clipping) {
    StartUIUnits();
    Drawer->SetBounds(0, {0, 0, kWidth, kHeight});
    Surface = MakeRef<TDevDrawSurface>(Drawer.Get());
    Device->Surface = Surface.Get();
    Surface->PaintRequest = {
        [](void* data, TDevDrawSurface* s) { static_cast<TBenchTree*>(data)->Render(s); }, this};
    TRef<TSysBitmap> bitmap = CreateSysBitmap(16, 16, PixelFormatA8R8G8B8);
    for (std::int32_t y = 0; y < 16; ++y)
      for (std::int32_t x = 0; x < 16; ++x)
        bitmap->View32(y)[x] =
            TFColorA{std::uint8_t(x * 16), std::uint8_t(y * 16), 90, std::uint8_t(128 + x * 8)};
    Picture = ImageFromBitmap(bitmap.Get(), false, u"tile");

    Root = TRef<TFramePanel>::Adopt(NewFramePanel(CreateRootFrame(Device.Get())));
    Root->SetSize(kWidth, kHeight);
    Root->SetColor(0xFFF0F0F0);
    // 10 groups of 9 boxes of 10 leaves: 1000 controls under the root.
    for (std::int32_t g = 0; g < 10; ++g) {
      TFramePanel* group = Panel(Root.Get(), {(g % 5) * 200, (g / 5) * 400, 200, 400}, 0xFFD0D8E0);
      for (std::int32_t b = 0; b < 9; ++b) {
        TFramePanel* box = Panel(group, {(b % 3) * 66, (b / 3) * 133, 64, 130}, 0xFFB0C0D0);
        for (std::int32_t l = 0; l < 10; ++l) {
          const TRect cell{(l % 2) * 32, (l / 2) * 26, 30, 24};
          if (l % 2 == 0) {
            TFrameImage* image = NewFrameImage(box->NewChildFrame());
            image->SetImage(Picture.Get(), false, 1);
            image->SetBoundsRect({cell.left, cell.top, cell.left + 16, cell.top + 16});
            ++Controls;
          } else {
            TFramePanel* leaf = Panel(box, cell, 0xFF305070 + std::uint32_t(l * 0x010203));
            if (g == 7 && b == 4 && l == 5) Changing = leaf;
          }
        }
      }
    }
    RenderAll();
  }

  // x, y, width, height.
  TFramePanel* Panel(TFrameControl* parent, const TRect& r, TColorARGB color) {
    TFramePanel* p = NewFramePanel(parent->NewChildFrame());
    p->SetBoundsRect({r.left, r.top, r.left + r.right, r.top + r.bottom});
    p->SetClipChildren(Clipping);
    p->SetColor(color);
    ++Controls;
    return p;
  }

  void Render(TDevDrawSurface* surface) {
    const TRect whole{0, 0, kWidth, kHeight};
    if (Device->LayoutPending) Device->LayoutFrames(Root->Frame, {0, 0}, whole);
    TRect update;
    if (surface->GetClipRect(update)) {
      surface->FillRect(whole, TFColorA{255, 255, 255, 255});
      Device->PaintFrames(surface, Root->Frame, {0, 0}, update);
    }
    Device->LayoutPending = false;
    Device->PaintPending = false;
  }

  // One pass as the form runs it at the end of an update bracket.
  void Pass() {
    if (Device->LayoutPending || Device->PaintPending) Surface->PaintRect({});
  }

  static void InvalidateAll(TDrawFrame* f) {
    f->MarkInvalid();
    for (TDrawFrame* c : f->Children) InvalidateAll(c);
  }

  void RenderAll() {
    InvalidateAll(Root->Frame);
    Device->InvalidateRect({0, 0, kWidth, kHeight});
    Pass();
  }
};

// Argument 1: the panels clip their children, so that painting passes by the boxes outside the
// changed area; 0: every frame of the tree is visited by each paint.
TBenchTree& Tree(const benchmark::State& state) {
  // The trees live for the process, as a form would.
  static TBenchTree* trees[2] = {new TBenchTree(false), new TBenchTree(true)};
  return *trees[state.range(0) != 0];
}

// The changed control's centre in the back buffer shows the colour it was given.
bool ShowsColour(TBenchTree& t, TColorARGB color) {
  t.Changing->SetColor(color);
  t.Pass();
  const TPoint c =
      TFrameControl::ClientToDevice(t.Changing, t.Changing->Width / 2, t.Changing->Height / 2);
  const TFColor pixel = t.Drawer->BackBuffer->View24(c.y)[c.x];
  return pixel == FColor(ColorRed(color), ColorGreen(color), ColorBlue(color));
}

void OneControlChanged(benchmark::State& state) {
  TBenchTree& t = Tree(state);
  if (!ShowsColour(t, 0xFF10E010) || !ShowsColour(t, 0xFFE01010)) {
    state.SkipWithError("the changed control did not reach the back buffer");
    return;
  }
  std::uint32_t flip = 0;
  for (auto _ : state) {
    t.Changing->SetColor((flip ^= 1) ? 0xFFC03020 : 0xFF2030C0);
    t.Pass();
  }
  state.counters["controls"] = t.Controls;
}
BENCHMARK(OneControlChanged)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void WholeTreeRelaid(benchmark::State& state) {
  TBenchTree& t = Tree(state);
  for (auto _ : state) t.RenderAll();
  state.counters["controls"] = t.Controls;
}
BENCHMARK(WholeTreeRelaid)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
