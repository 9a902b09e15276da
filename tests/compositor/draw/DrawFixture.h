// A draw manager on a 256 × 256 off-screen screen: a frame drawn through DrawItemInView with a
// callback as the item, read back from the screen.
#pragma once

#include <functional>

#include "compositor/draw/DrawManager3D3.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyvtest {

class TCallbackItem : public kyv::TDrawItem {
 public:
  std::function<void(kyv::T3DDrawer*)> Body;
  void Draw(kyv::T3DDrawer* drawer) override {
    if (Body) Body(drawer);
  }
};

class ItemDrawerScreen : public OffscreenScreen {
 protected:
  void SetUp() override {
    OffscreenScreen::SetUp();
    Drawer = kyv::MakeRef<kyv::T3DDrawer>(S.Get());
    Drawer->InitShaders();
  }
  void TearDown() override {
    Drawer.Reset();
    OffscreenScreen::TearDown();
  }
  // One frame: the background cleared to an opaque colour, then the body; the screen's
  // picture afterwards.
  kyv::TRef<kyv::TSysBitmap> Frame(std::uint32_t background,
                                   const std::function<void(kyv::T3DDrawer*)>& body) {
    auto item = kyv::MakeRef<TCallbackItem>();
    item->Body = [&](kyv::T3DDrawer* drawer) {
      drawer->Screen->Clear(background, false);
      body(drawer);
    };
    kyv::T3DViewParams view;
    S->GetView(view);
    EXPECT_TRUE(Drawer->DrawItemInView(item.Get(), view));
    return Shot();
  }
  kyv::TRef<kyv::T3DDrawer> Drawer;
};

}  // namespace kyvtest
