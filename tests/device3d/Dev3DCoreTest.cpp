/*
 * Checks how a TDrawDevice and its renderers keep in step, and that the 3D back end is installed
 * at start-up. A renderer joins its device's list when it is constructed with that device; the
 * device then asks it to re-create its resources when the bounds change, and clears the renderer's
 * Device pointer when it goes away itself. The last test calls StartDevice3DUnits first and then
 * reaches the engine through the installed hooks.
 */
#include "device3d/Dev3DCore.h"

#include <gtest/gtest.h>

#include "device3d/StartUp.h"

namespace kyv {
namespace {

// A renderer that only counts how often its device asks it to re-create its resources.
class CountingRenderer : public T3DRenderer {
 public:
  // A running total that is not reset between calls, so a test compares it with the sum of changes
  // so far.
  int Reinits = 0;
  using T3DRenderer::T3DRenderer;
  void Reinit() override { ++Reinits; }
  bool BeginScene() override { return false; }
  bool EndScene() override { return false; }
  bool Present(const TRect*, const void*, const TRect*, const void*, std::uint8_t) override {
    return false;
  }
  bool ClearRects(std::span<const TRect>, std::int32_t, std::uint32_t, float,
                  std::uint8_t) override {
    return false;
  }
  bool UnusedQuery() override { return false; }
  bool SetRenderTarget(T3DSurface*, std::uint8_t) override { return false; }
  bool SetRenderTargets(std::span<T3DSurface* const>, std::int32_t) override { return false; }
  T3DSurface* GetRenderTarget() override { return nullptr; }
  bool GetBackBuffer(T3DSurface*&) override { return false; }
  bool SetViewport(const TRect&, float, float) override { return false; }
  bool DrawPrimitives(std::span<T3DTexture* const>, std::int32_t, T3DVertexList*,
                      TDrawOperator*) override {
    return false;
  }
  bool SetTexture(std::int32_t, T3DTexture*) override { return false; }
  TRef<T3DTexture> CreateTexture(std::uint8_t, const TSize&, const TSize&, bool) override {
    return nullptr;
  }
  TRef<T3DTexture> CreateVolumeTexture(std::int32_t, std::int32_t, std::int32_t) override {
    return nullptr;
  }
  TRef<T3DVertexList> CreateVertexList(std::int32_t, std::uint8_t, std::int32_t) override {
    return nullptr;
  }
  bool CopyRects(T3DTexture*, T3DTexture*, std::span<const TRect>, std::span<const TRect>,
                 std::int32_t) override {
    return false;
  }
  bool SetTransform(std::uint8_t, const TMatrix4&) override { return false; }
  bool SetTwoSided(bool) override { return false; }
  std::array<float, 2> GetTexelOffset() override { return {}; }
  TRef<TDrawOperator> CreateShader(const std::string&, std::uint8_t, std::int32_t) override {
    return nullptr;
  }
  bool SetPixelShader(TDrawOperator*) override { return false; }
  bool SetShaderConstants(std::int32_t, std::span<const float>) override { return false; }
};

TEST(DrawDevice, SetBoundsReachesRenderersOnlyOnARealChange) {
  auto device = MakeRef<TDrawDevice>(7);
  auto renderer = MakeRef<CountingRenderer>(device.Get());
  // The rows run in order against one device, so each Reinits is the total after that row. Row
  // three shows that a change of mode alone counts even while the rectangle is still empty.
  struct Step {
    TRect Rect;
    TPoint Origin;
    std::uint8_t Mode;
    int Reinits;
  } steps[] = {
      {{0, 0, 0, 0}, {0, 0}, 0, 0},      // empty and unchanged
      {{5, 5, 5, 9}, {0, 0}, 0, 0},      // another empty rectangle counts as unchanged
      {{5, 5, 5, 9}, {0, 0}, 1, 1},      // the monitor mode changed
      {{0, 0, 100, 50}, {0, 0}, 1, 2},   // a real size
      {{0, 0, 100, 50}, {0, 0}, 1, 2},   // the same again
      {{0, 0, 100, 50}, {30, 40}, 1, 3}  // moved
  };
  for (const auto& s : steps) {
    device->SetBounds(s.Rect, s.Origin, s.Mode);
    EXPECT_EQ(renderer->Reinits, s.Reinits);
  }
  // Only the size of the rectangle survives: 110 - 10 = 100 by 70 - 20 = 50, placed at the origin
  // {30, 40}, gives {30, 40, 130, 90}.
  device->SetBounds({10, 20, 110, 70}, {30, 40}, 0);
  EXPECT_EQ(device->GetRect(), (TRect{30, 40, 130, 90}));
}

TEST(DrawDevice, FreeingTheDeviceDetachesItsRenderers) {
  auto device = MakeRef<TDrawDevice>(7);
  auto renderer = MakeRef<CountingRenderer>(device.Get());
  EXPECT_EQ(device->Renderers->Count(), 1);
  // The renderer does not keep its device alive, so this frees it and the renderer must be told.
  device.Reset();
  EXPECT_EQ(renderer->Device, nullptr);
  renderer.Reset();  // must not touch the freed device
}

TEST(Dev3DHooks, BackEndInstallsItselfAtStartUp) {
  StartDevice3DUnits();
  // Both hooks are called below, so an empty one has to end the test here.
  ASSERT_TRUE(Is3DAvailable && EngineFactory);
  EXPECT_TRUE(Is3DAvailable());
  auto engine = EngineFactory();
  EXPECT_EQ(engine->EngineKind(0), 2);
  EXPECT_TRUE(engine->SupportsVideo(3));
  std::u16string text;
  engine->GetAdapterDescription(text, u"Vendor", 0);
  EXPECT_FALSE(text.empty());
  // The same string is reused on purpose of the check: it still holds the earlier description, so
  // an empty result proves that an unanswered query clears it.
  engine->GetAdapterDescription(text, u"name", 0);
  EXPECT_TRUE(text.empty());
  engine->GetAdapterDescription(text, u"vendor", 5);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(engine->FindMonitor({-5000, -5000, -4000, -4000}), 0);
}

}  // namespace
}  // namespace kyv
