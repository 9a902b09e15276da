// Draws transition frames through the real device for the developer tools and benchmarks: an
// off-screen screen of the frame's size, one scene unit per pixel, a layer pool and the
// transition effecter. DrawFrame composes a frame on the effecter itself, as the draw manager
// composes it: the picture under the transition is drawn onto the screen, every picture the
// filter draws is captured into the effecter's target and the filter renders through the
// effecter's controller. DrawTransitionFrame hands the frame to the draw manager itself.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/gpu/Dev3DEffects2.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "compositor/transitions/CpuTriController.h"
#include "compositor/transitions/qxDrawFilter.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "device3d/Dev3DApp2.h"
#include "device3d/Dev3DCore.h"
#include "image/bitmaps/SysBitmap.h"

namespace kyvtools {

// A texture whose content is a straight-alpha CPU picture (kept alive by the caller).
class TPictureTexture : public kyv::TCustomTexture {
 public:
  const kyv::TCpuPicture* Picture = nullptr;
  TPictureTexture(kyv::T3DScreen* screen, const kyv::TCpuPicture& picture)
      : kyv::TCustomTexture(screen), Picture(&picture) {
    SetSize(picture.Width, picture.Height);
  }
  void UpdateContent(kyv::TBitmap* bitmap) override {
    auto* b = static_cast<kyv::TSysBitmap*>(bitmap);
    for (std::int32_t y = 0; y < Picture->Height; ++y)
      for (std::int32_t x = 0; x < Picture->Width; ++x) {
        const kyv::TColorARGB c = Picture->At(x, y);
        b->View32(y)[x] = {kyv::ColorBlue(c), kyv::ColorGreen(c), kyv::ColorRed(c),
                           kyv::ColorAlpha(c)};
      }
  }
};

inline kyv::TCpuPicture PictureOfBitmap(kyv::TSysBitmap* b) {
  kyv::TCpuPicture p(b->Width, b->Height);
  for (std::int32_t y = 0; y < b->Height; ++y)
    for (std::int32_t x = 0; x < b->Width; ++x) {
      const kyv::TFColorA& c = b->View32(y)[x];
      p.At(x, y) = kyv::ColorFromRGBA(c.R, c.G, c.B, c.A);
    }
  return p;
}

// A texture drawn 1:1 at the top-left of the view.
class TTextureItem : public kyv::TDrawItem {
 public:
  kyv::TRef<kyv::TCustomTexture> Texture;
  explicit TTextureItem(kyv::TRef<kyv::TCustomTexture> texture) : Texture(std::move(texture)) {}
  void Draw(kyv::T3DDrawer* drawer) override {
    const float w = float(Texture->Size.cx), h = float(Texture->Size.cy);
    drawer->Screen->DrawTextureQuad(Texture.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                                    {0, 0, w, h});
  }
};

// Runs a function as its drawing (the root item of a frame).
class TCallItem : public kyv::TDrawItem {
 public:
  std::function<void(kyv::T3DDrawer*)> Body;
  explicit TCallItem(std::function<void(kyv::T3DDrawer*)> body) : Body(std::move(body)) {}
  void Draw(kyv::T3DDrawer* drawer) override { Body(drawer); }
};

// One scene unit per pixel of a w × h screen.
inline kyv::T3DViewParams PixelView(std::int32_t w, std::int32_t h) {
  kyv::T3DViewParams v;
  v.Viewport = {0, 0, w, h};
  v.VisibleArea = {0, 0, float(w), float(h)};
  v.Scale = {float(w), float(h)};
  return v;
}

class TDeviceTransitionPainter {
 public:
  // Draws picture 0 (outgoing) or 1 (incoming) at its place on the screen, in screen pixels.
  using TDrawPicture = std::function<void(int picture)>;

  TDeviceTransitionPainter(std::int32_t width, std::int32_t height) : W(width), H(height) {
    Device = kyv::Get3DEngine()->CreateOffscreenDevice(W, H);
    Screen = kyv::MakeRef<kyv::T3DScreen>();
    Screen->SetDrawDevice(Device.Get());
    Layers = kyv::MakeRef<kyv::TRenderTargetManager>(true, false, true);
    Layers->SetSize(W, H);
    Effecter = kyv::MakeRef<kyv::TCustomD3DEffecter>(Screen.Get(), Layers.Get());
    Effecter->SetBounds({0, 0, W, H});
    Effecter->SetClipRect({0, 0, W, H});
  }
  ~TDeviceTransitionPainter() {
    Drawer.Reset();
    Effecter.Reset();
    Layers.Reset();
    Screen.Reset();
    Device.Reset();
  }

  bool Ready() const { return Screen && Screen->IsDeviceReady(); }

  // One unit per pixel of the screen; drawn into a render target, unit u lands on the
  // target's pixel u, as the draw manager's target views place a capture.
  void SetPixelView() { Screen->SetView(PixelView(W, H)); }

  // The frame at the filter's current time, left on the screen's off-screen target.
  void DrawFrame(kyv::TDrawFilter& filter, const TDrawPicture& draw) {
    Screen->BeginScene();
    SetPixelView();
    kyv::ComposeTransitionFrame(
        filter,
        [&](int picture) {
          Screen->Clear(0xFF000000u, false);
          if (picture >= 0) draw(picture);
        },
        [&](int picture) {
          Effecter->AcquireTargets(false);
          kyv::TEffController* controller = Effecter->CaptureLayer(
              [&](const kyv::TRect&) {
                SetPixelView();
                draw(picture);
              },
              filter.MovesPictures);
          SetPixelView();
          filter.Render(controller);
        });
    Effecter->ReleaseTargets();
    Screen->EndScene(false);
  }

  // The frame as the player draws it: the draw manager's DrawTransition between the outgoing
  // and the incoming item, over black, at the record's time.
  void DrawTransitionFrame(kyv::TKyvFilter* record, kyv::TDrawItem* a, kyv::TDrawItem* b) {
    if (!Drawer) {
      Drawer = kyv::MakeRef<kyv::T3DDrawer>(Screen.Get());
      Drawer->NoPresent = true;
      Drawer->InitShaders();
    }
    const kyv::T3DViewParams view = PixelView(W, H);
    auto root = kyv::MakeRef<TCallItem>([&](kyv::T3DDrawer* d) {
      Screen->Clear(0xFF000000u, false);
      d->DrawTransition(a, b, record, view, {float(W), float(H)});
    });
    Drawer->DrawItemInView(root.Get(), view);
  }

  // The screen's pixels.
  kyv::TCpuPicture Read() {
    kyv::T3DSurface* back = nullptr;
    Screen->Renderer->GetBackBuffer(back);
    auto b = kyv::CreateSysBitmap(W, H, kyv::PixelFormatA8R8G8B8);
    if (!back || !back->CopyToBitmap(b.Get())) return kyv::TCpuPicture(W, H);
    return PictureOfBitmap(b.Get());
  }

  std::int32_t W, H;
  kyv::TRef<kyv::TRendererDevice> Device;
  kyv::TRef<kyv::T3DScreen> Screen;
  kyv::TRef<kyv::TRenderTargetManager> Layers;
  kyv::TRef<kyv::TCustomD3DEffecter> Effecter;
  kyv::TRef<kyv::T3DDrawer> Drawer;  // made by the first DrawTransitionFrame
};

}  // namespace kyvtools
