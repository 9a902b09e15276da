/*
 * Exercises a T3DScreen on an offscreen device: frame pacing, nested scenes, replacement of the
 * renderer, device loss, render targets, batches and the object registry, followed by the camera
 * arithmetic. The fixture attaches the device to the screen and records the event codes it sends.
 * Textures fill their device copy when they are first used and again after the renderer has been
 * replaced, which the tests follow by counting uploads and reading pixels back.
 */
#include <gtest/gtest.h>

#include "DeviceFixture.h"

#include <cmath>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "device3d/DX11Wrapper.h"
#include "device3d/Dev3DApp2.h"
#include "device3d/StartUp.h"

namespace kyv {
namespace {

// A texture whose content is one bitmap; counts its uploads.
class BitmapTexture : public TCustomTexture {
 public:
  // Must be set before the texture is drawn, because UpdateContent reads it without a check.
  TRef<TSysBitmap> Source;
  int Uploads = 0;
  using TCustomTexture::TCustomTexture;
  void UpdateContent(TBitmap* bitmap) override {
    ++Uploads;
    // The source goes to the top-left corner at its own size; the destination may be larger, since
    // texture sizes are padded.
    static_cast<TSysBitmap*>(bitmap)->CopyRect({0, 0, Source->Width, Source->Height}, Source.Get(),
                                               {0, 0}, 0);
  }
};

std::uint32_t PixelAt(TSysBitmap* b, int x, int y) {
  const TFColorA& c = b->View32(y)[x];
  // Packs the channels as 0xAARRGGBB, the layout of the colour constants, so that A = FF, R = 10,
  // G = C0, B = 20 compares equal to 0xFF10C020.
  return (std::uint32_t(c.A) << 24) | (std::uint32_t(c.R) << 16) | (std::uint32_t(c.G) << 8) | c.B;
}

class Screen : public ::testing::Test {
 protected:
  static constexpr int W = 64, H = 48;
  void SetUp() override {
    StartDevice3DUnits();
    Device = Get3DEngine()->CreateOffscreenDevice(W, H);
    S = MakeRef<T3DScreen>();
    // The listener is in place before the device is attached, so the notice for the first renderer
    // is recorded too. The callback gets a pointer to Codes and may therefore run only while the
    // fixture lives.
    Event = MakeRef<TScreenEvent>(S.Get());
    Event->Callback = {[](void* data, T3DScreen*, std::int32_t code, std::intptr_t) {
                         static_cast<std::vector<int>*>(data)->push_back(code);
                       },
                       &Codes};
    S->SetDrawDevice(Device.Get());
  }
  void TearDown() override {
    Event.Reset();
    S.Reset();
    Device.Reset();
  }
  TRef<TSysBitmap> Shot() { return kyvtest::ReadBackBuffer(S->Renderer.Get(), W, H); }
  TRef<BitmapTexture> Texture(int w, int h, std::uint32_t color) {
    auto t = MakeRef<BitmapTexture>(S.Get());
    t->Source = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
    SysBitmapFillRect(t->Source.Get(), {0, 0, w, h}, color);
    t->SetSize(w, h);
    return t;
  }
  void DrawTexture(BitmapTexture* t, float x, float y) {
    // The rectangle spans the texture's size in texels and both axes have length one, so a texel
    // covers exactly one pixel.
    TFloatRect r{0, 0, float(t->Size.cx), float(t->Size.cy)};
    S->DrawTextureQuad(t, {x, y, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, r);
  }

  TRef<TRendererDevice> Device;
  TRef<T3DScreen> S;
  TRef<TScreenEvent> Event;
  std::vector<int> Codes;
};

TEST(FramePacing, IntervalFollowsTheRefreshRate) {
  // The expected values follow 1000 / rate rounded down, less one, and never below 1: 75 gives 13
  // - 1 = 12, and 1000 gives 1 instead of 0. Rates of zero or less are treated like 60.
  const std::pair<int, int> cases[] = {{0, 15},  {-5, 15}, {60, 15}, {61, 15}, {75, 12},
                                       {120, 7}, {144, 5}, {500, 1}, {1000, 1}};
  for (auto [rate, ms] : cases) EXPECT_EQ(FrameIntervalForRate(rate), ms) << rate;
}

// The replacement clock and sleep are lambdas without captures, so their state has to live outside
// the test.
std::uint32_t FakeNow = 0;
std::vector<std::uint32_t> Sleeps;

TEST_F(Screen, PresentSleepsOutTheRestOfTheIntervalOnAReplaceableClock) {
  auto clock = ScreenClock;
  auto sleep = ScreenSleep;
  ScreenClock = [] { return FakeNow; };
  ScreenSleep = [](std::uint32_t ms) {
    Sleeps.push_back(ms);
    // Sleeping moves the fake clock forward, so the code under test sees the time pass without any
    // real waiting.
    FakeNow += ms;
  };
  S->FrameInterval = 15;
  FakeNow = 1000;
  S->LastPresent = 1000;
  // After 3 ms the wait is 15 - 3 - 1 = 11. The next call comes 20 ms later, past the interval,
  // and does not sleep. The third comes after 14 ms and sleeps for 15 - 14 - 1 = 0, which is still
  // a call.
  FakeNow += 3;
  EXPECT_TRUE(S->Present({0, 0, W, H}, nullptr, 1));
  FakeNow += 20;
  EXPECT_TRUE(S->Present({0, 0, W, H}, nullptr, 1));
  FakeNow += 14;
  S->Present({0, 0, W, H}, nullptr, 1);
  // The hooks are shared by the whole process, so they are put back before the result is checked.
  ScreenClock = clock;
  ScreenSleep = sleep;
  EXPECT_EQ(Sleeps, (std::vector<std::uint32_t>{11, 0}));
}

TEST_F(Screen, ScenesNestAndDrawTexturesAndColouredQuads) {
  ASSERT_TRUE(S->IsDeviceReady());
  EXPECT_EQ(Codes, std::vector<int>{1});  // the first renderer made
  S->BeginScene();
  S->BeginScene();
  S->Clear(0xFF000080u, false);
  auto t = Texture(8, 8, 0xFF10C020u);
  DrawTexture(t.Get(), 4, 6);
  S->DrawQuad({30, 10, 0}, {40, 10, 0}, {30, 20, 0}, {40, 20, 0}, 0xFFFF0000u, 0xFFFF0000u,
              0xFFFF0000u, 0xFFFF0000u);
  EXPECT_TRUE(S->EndScene(false));  // inner
  EXPECT_TRUE(S->EndScene(false));
  auto shot = Shot();
  // The 8 × 8 texture at (4, 6) covers columns 4 to 11 and rows 6 to 13. The quad's right edge at
  // 40 is exclusive: column 39 is red and column 40 is background.
  EXPECT_EQ(PixelAt(shot.Get(), 4, 6), 0xFF10C020u);
  EXPECT_EQ(PixelAt(shot.Get(), 11, 13), 0xFF10C020u);
  EXPECT_EQ(PixelAt(shot.Get(), 12, 6), 0xFF000080u);
  EXPECT_EQ(PixelAt(shot.Get(), 3, 6), 0xFF000080u);
  EXPECT_EQ(PixelAt(shot.Get(), 30, 10), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(shot.Get(), 39, 19), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(shot.Get(), 40, 19), 0xFF000080u);
  EXPECT_EQ(t->Uploads, 1);
  // The nested pair of scenes counts as one frame.
  EXPECT_EQ(S->FrameCounter, 1);
}

TEST_F(Screen, NewWindowHandleRemakesTheRendererAndTexturesUploadAgain) {
  auto t = Texture(4, 4, 0xFFFFFFFFu);
  S->BeginScene();
  DrawTexture(t.Get(), 0, 0);
  S->EndScene(false);
  TRef<T3DRenderer> first = S->Renderer;  // held, so that its address cannot come back
  // The screen notices the changed handle at the next BeginScene, not at once.
  Device->Handle += 1;                    // another window
  S->BeginScene();
  EXPECT_NE(S->Renderer.Get(), first.Get());
  first.Reset();
  EXPECT_EQ(Codes, (std::vector<int>{1, 1}));
  DrawTexture(t.Get(), 0, 0);
  S->EndScene(false);
  EXPECT_EQ(t->Uploads, 2);
}

TEST_F(Screen, ProvokedLossIsReportedOnceAndRecoveredAtTheNextScene) {
  auto t = Texture(4, 4, 0xFF0000FFu);
  S->BeginScene();
  DrawTexture(t.Get(), 0, 0);
  // The cast relies on the offscreen device making a Direct3D 11 renderer; the loss is provoked on
  // that renderer's own device.
  auto* r = static_cast<TDX11Renderer*>(S->Renderer.Get());
  win::D3D11ProvokeDeviceLoss(r->DXDevice->Device);
  EXPECT_FALSE(S->EndScene(true));
  EXPECT_FALSE(S->IsDeviceReady());
  // The second code arrives with the loss itself, before a new renderer exists.
  EXPECT_EQ(Codes, (std::vector<int>{1, 1}));
  S->BeginScene();  // makes a renderer again
  ASSERT_TRUE(S->IsDeviceReady());
  S->Clear(0xFF000000u, false);
  DrawTexture(t.Get(), 0, 0);
  EXPECT_TRUE(S->EndScene(true));
  EXPECT_EQ(Codes, (std::vector<int>{1, 1}));  // one notice for the loss and its recovery
  EXPECT_EQ(t->Uploads, 2);
  EXPECT_EQ(PixelAt(Shot().Get(), 1, 1), 0xFF0000FFu);
}

TEST_F(Screen, RenderTargetStackShiftsTheViewAndComesBack) {
  auto target = S->Renderer->CreateTexture(TextureKind::Target1, {16, 16}, {16, 16}, false);
  S->BeginScene();
  S->Clear(0xFF000000u, false);
  S->SetRenderTarget(target.Get(), 0, 0, 0);
  EXPECT_EQ(S->GetTargetRect(), (TRect{0, 0, 16, 16}));
  T3DViewParams v;
  S->GetView(v);
  EXPECT_EQ(v.Viewport, (TRect{0, 0, 16, 16}));
  // The view is fitted to the target, so that the quad from 0 to 16 fills it up to pixel (15, 15).
  v.VisibleArea = {0, 0, 16, 16};
  v.Scale = {16, 16};
  S->SetView(v);
  S->DrawQuad({0, 0, 0}, {16, 0, 0}, {0, 16, 0}, {16, 16, 0}, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u,
              0xFF00FF00u);
  S->SetRenderTarget(nullptr, 0, 0, 0);
  S->SetRenderTarget(nullptr, 0, 0, 0);  // only the base entry: kept and rebound
  EXPECT_EQ(S->TargetStack->Count(), 1);
  S->EndScene(false);
  auto b = CreateSysBitmap(16, 16, PixelFormatA8R8G8B8);
  ASSERT_TRUE(target->GetSurface(0)->CopyToBitmap(b.Get()));
  EXPECT_EQ(PixelAt(b.Get(), 15, 15), 0xFF00FF00u);
  // The back buffer is still black, so the green quad went to the target alone.
  EXPECT_EQ(PixelAt(Shot().Get(), 5, 5), 0xFF000000u);
}

TEST_F(Screen, BatchesPickShaderKindsAndContinueWhenFull) {
  auto straight = Texture(4, 4, 0x80FFFFFFu);
  S->BeginScene();
  TCustomTexture* one[] = {straight.Get()};
  auto batch = MakeRef<TVertexBuffer>(S.Get());
  batch->BeginBatch(one, 1);
  const TFloatPoint uv[1] = {{0, 0}};
  // A batch holds 1024 triangles. One more sends the full batch out and starts the next with a
  // count of 1.
  for (int i = 0; i < 1025; ++i)
    batch->AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, uv, uv, uv, 0xFFFFFFFFu, 0xFFFFFFFFu,
                       0xFFFFFFFFu, 1);
  EXPECT_EQ(batch->Count, 1);  // the first 1024 went out
  batch->Flush();
  // The cache index is the shader kind less one, so slot 4 belongs to kind 5 and slot 3 to kind 4.
  EXPECT_TRUE(S->ShaderCache[4]);  // kind 5, straight
  EXPECT_FALSE(S->ShaderCache[3]);
  straight->SetPremultiplied(true);
  // Once the texture is premultiplied, a request for kind 7 is answered with the shader in slot 0.
  EXPECT_TRUE(S->GetShader(7, std::vector<T3DTexture*>{straight->CreateDeviceTexture()}, 1) ==
              S->ShaderCache[0].Get());
  EXPECT_EQ(S->GetShader(3, {}, 0), nullptr);  // no compile hook
  S->EndScene(false);
}

TEST_F(Screen, ObjectsLeaveTheRegistryInConstantTime) {
  std::int32_t base = S->Objects->Count();
  auto a = Texture(4, 4, 0), b = Texture(4, 4, 0), c = Texture(4, 4, 0);
  EXPECT_EQ(a->Index, base);
  a.Reset();
  // The last object moves into the freed slot, so c takes a's index and b stays where it is. No
  // other index has to be rewritten.
  EXPECT_EQ(c->Index, base);
  EXPECT_EQ(S->Objects->Get(base), c.Get());
  // Objects outlive their screen and then leave nothing behind.
  S.Reset();
  EXPECT_EQ(c->Screen, nullptr);
}

TEST_F(Screen, ATextureLargerThanTheDeviceTakesIsNotUploadedAndSaysSoOnce) {
  std::vector<std::u16string> lines;
  auto* log = new TLog;
  log->OutputMethod = [&lines](const std::u16string& line) { lines.push_back(line); };
  SetLog(log);
  auto t = MakeRef<BitmapTexture>(S.Get());
  t->SetSize(20000, 20000);  // padded to 32768, beyond any side the device takes
  T3DTexture* first = t->CreateDeviceTexture();
  bool uploadedAfterFirst = t->Uploaded;
  T3DTexture* second = t->CreateDeviceTexture();
  // The log writes into the local vector, and the assertion below can leave the test early, so the
  // log is removed first.
  ResetLog();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetMipLevels(), 0);
  // Not uploaded after either use, so that every use tries again.
  EXPECT_FALSE(uploadedAfterFirst);
  EXPECT_FALSE(t->Uploaded);
  EXPECT_EQ(t->Uploads, 0);
  int naming = 0;
  // Other lines may be logged as well; only those naming the size are counted, and two uses must
  // give one.
  for (const std::u16string& line : lines) naming += line.find(u"20000, 20000") != line.npos;
  EXPECT_EQ(naming, 1);
}

TEST(Camera, ProjectionAndPlanePicking) {
  for (float d : {1.0f, 5.0f, 100.0f}) {
    // A point in the plane z = 0 projects onto itself from whatever distance the eye has.
    TFloatPoint p = ProjectPoint({10, 0, 0}, {0, 0, -d}, CameraK());
    EXPECT_FLOAT_EQ(p.x, 10);
    EXPECT_FLOAT_EQ(p.y, 0);
  }
  T3DBasis edgeOn;
  // The plane is spanned by the z and y axes, so the ray from the eye along z runs inside it and
  // has no single intersection.
  edgeOn.Init({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0});
  T3DPoint out;
  ScreenPointToPlane(out, {0, 0}, edgeOn, {0, 0, -10}, 1);  // no division by zero
  EXPECT_TRUE(std::isfinite(out.z));
  T3DBasis flat;
  flat.Init({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  ScreenPointToPlane(out, {7, 3}, flat, {0, 0, -10}, 1);
  EXPECT_NEAR(out.x, 7, 1e-4);
  EXPECT_NEAR(out.y, 3, 1e-4);
  EXPECT_NEAR(out.z, 0, 1e-4);
  // An eye at z = 0 lies in the screen plane itself, where no ray can be formed, and is refused by
  // an assertion.
  EXPECT_THROW(ScreenPointToPlane(out, {7, 3}, flat, {0, 0, 0}, 1), EAssertionFailed);
}

}  // namespace
}  // namespace kyv
