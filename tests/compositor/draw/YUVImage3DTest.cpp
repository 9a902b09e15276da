#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "NoVideoEngine.h"
#include "compositor/draw/YUVImage3D.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyv {
namespace {

using Video = kyvtest::OffscreenScreen;

TEST_F(Video, PlanesLockThePaddedRegion) {
  struct Case {
    int W, H;
    TSize Y, Chroma;
  } cases[] = {
      {1920, 1080, {1928, 1088}, {964, 544}},  // below the powers of two 2048 and 2048
      {640, 480, {648, 488}, {324, 244}},
      {20, 10, {28, 16}, {14, 8}},  // the power of two is nearer than eight more pixels
      {64, 33, {64, 41}, {32, 20}},
      // Just above a power of two: the chroma texture is still half the luma texture (1024
      // wide for 2048), so half the padded width fits.
      {1025, 16, {1033, 16}, {516, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
    auto image = MakeRef<T3DYUV>(S.Get(), c.W, c.H, false);
    ASSERT_TRUE(image->PlaneY && image->PlaneUV);
    EXPECT_FALSE(image->RgbaTexture || image->GrayTexture);
    EXPECT_FALSE(image->GreyOnly);
    EXPECT_EQ(image->PlaneUV->Size, (TSize{c.W / 2, c.H / 2}));
    // The video shaders read the chroma at the luma's texture coordinates.
    EXPECT_EQ(image->PlaneUV->PaddedSize,
              (TSize{image->PlaneY->PaddedSize.cx / 2, image->PlaneY->PaddedSize.cy / 2}));
    for (int plane : {YUVPlaneY, YUVPlaneU, YUVPlaneV}) {
      TSysBitmap* b = image->BeginPlane(plane);
      ASSERT_TRUE(b);
      TSize want = plane == YUVPlaneY ? c.Y : c.Chroma;
      EXPECT_EQ(b->Width, want.cx);
      EXPECT_EQ(b->Height, want.cy);
      EXPECT_EQ(b->PixelFormat->BytesPerPixel, 1);
      EXPECT_EQ(image->LockCount, 1);
      EXPECT_TRUE(image->EndPlane(plane, b));
      EXPECT_EQ(image->LockCount, 0);
    }
    // The other representations have no texture here.
    EXPECT_EQ(image->BeginPlane(YUVPlaneGrey), nullptr);
    EXPECT_EQ(image->BeginPlane(YUVPlanePacked32), nullptr);
    EXPECT_EQ(image->LockCount, 0);
  }
  auto rgba = MakeRef<T3DYUV>(S.Get(), 100, 50, true);
  ASSERT_TRUE(rgba->RgbaTexture);
  EXPECT_FALSE(rgba->PlaneY || rgba->GrayTexture);
  TSysBitmap* b = rgba->BeginPlane(YUVPlanePacked32);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->PixelFormat->BytesPerPixel, 4);
  EXPECT_EQ((TSize{b->Width, b->Height}), (TSize{108, 58}));
  EXPECT_TRUE(rgba->EndPlane(YUVPlanePacked32, b));
}

TEST(VideoPlanes, PaddingRepeatsTheLastColumnAndRow) {
  // Content 3 × 2 in a 5 × 4 plane; the rest starts as 0xEE so that any missed byte shows.
  struct Case {
    int ContentW, ContentH;
    std::vector<std::vector<int>> Want;
  } cases[] = {
      // The block right of and below the content too: the corner's filtered read reaches it.
      {3, 2, {{1, 2, 3, 3, 3}, {4, 5, 6, 6, 6}, {4, 5, 6, 6, 6}, {4, 5, 6, 6, 6}}},
      // Content as large as the plane: nothing changes.
      {5,
       4,
       {{1, 2, 3, 0xEE, 0xEE},
        {4, 5, 6, 0xEE, 0xEE},
        {0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
        {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}}},
      // An empty content (a one-pixel frame's chroma) leaves the plane alone.
      {0,
       0,
       {{1, 2, 3, 0xEE, 0xEE},
        {4, 5, 6, 0xEE, 0xEE},
        {0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
        {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ContentW << "x" << c.ContentH);
    auto b = CreateSysBitmap(5, 4, PixelFormatY8);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) b->View8(y)[x] = 0xEE;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) b->View8(y)[x] = std::uint8_t(1 + y * 3 + x);
    PadPlane(b.Get(), c.ContentW, c.ContentH);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(b->View8(y)[x], c.Want[y][x]) << x << "," << y;
  }
}

TEST_F(Video, DetachWaitsForTheDecoderToHandItsPlaneBack) {
  auto image = MakeRef<T3DYUV>(S.Get(), 64, 32, false);
  std::promise<void> locked;
  bool unlocked = false;
  std::thread decoder([&] {
    TSysBitmap* b = image->BeginPlane(YUVPlaneY);
    locked.set_value();
    // Gives Detach time to start waiting; the result below does not depend on the timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unlocked = b && image->EndPlane(YUVPlaneY, b);
  });
  locked.get_future().wait();
  image->Detach();
  decoder.join();
  EXPECT_TRUE(unlocked);  // the texture was still there when the plane came back
  EXPECT_FALSE(image->PlaneY || image->PlaneUV);
  EXPECT_EQ(image->LockCount, 0);
}

TEST_F(Video, PlanesOutlivingTheirTexturesAreDroppedSafely) {
  auto image = MakeRef<T3DYUV>(S.Get(), 64, 32, false);
  std::vector<T3DYUV*> heard;
  image->OnChange = {
      [](void* data, TYUVImage* sender) {
        static_cast<std::vector<T3DYUV*>*>(data)->push_back(static_cast<T3DYUV*>(sender));
      },
      &heard};
  // The device drops the texture while the decoder writes: the frame is lost, not written
  // into freed memory, and the image asks for it again.
  TSysBitmap* b = image->BeginPlane(YUVPlaneU);
  ASSERT_TRUE(b);
  image->PlaneUV->ReleaseDeviceObjects();
  EXPECT_TRUE(image->Lost);
  EXPECT_EQ(heard, std::vector<T3DYUV*>{image.Get()});
  b->View8(0)[0] = 7;
  EXPECT_FALSE(image->EndPlane(YUVPlaneU, b));
  EXPECT_EQ(image->BeginPlane(YUVPlaneU), nullptr);  // no device texture until prepared
  image->PreparePlanes();
  b = image->BeginPlane(YUVPlaneU);
  ASSERT_TRUE(b);
  EXPECT_TRUE(image->EndPlane(YUVPlaneU, b));

  // A decoder that never hands its plane back: Detach gives up after its time-out and the
  // plane's memory stays valid until the late unlock.
  const auto saved = T3DYUV::DetachTimeoutMs;
  T3DYUV::DetachTimeoutMs = 20;
  b = image->BeginPlane(YUVPlaneY);
  ASSERT_TRUE(b);
  image->Detach();
  T3DYUV::DetachTimeoutMs = saved;
  EXPECT_FALSE(image->PlaneY);
  b->View8(b->Height - 1)[b->Width - 1] = 1;
  EXPECT_FALSE(image->EndPlane(YUVPlaneY, b));
  EXPECT_EQ(image->LockCount, 0);
}

TEST_F(Video, CallerErrorsAreRefused) {
  auto image = MakeRef<T3DYUV>(S.Get(), 64, 32, false);
  EXPECT_ANY_THROW(image->BeginPlane(5));
  EXPECT_ANY_THROW(image->BeginPlane(-1));
  auto other = CreateSysBitmap(4, 4, PixelFormatY8);
  EXPECT_ANY_THROW(image->EndPlane(YUVPlaneY, other.Get()));  // nothing locked
  TSysBitmap* b = image->BeginPlane(YUVPlaneY);
  ASSERT_TRUE(b);
  EXPECT_EQ(image->BeginPlane(YUVPlaneY), nullptr);           // the plane is out already
  EXPECT_ANY_THROW(image->EndPlane(YUVPlaneY, other.Get()));  // not the plane handed out
  EXPECT_TRUE(image->EndPlane(YUVPlaneY, b));
}

TEST_F(Video, ReleaseCallbackRunsOnce) {
  int calls = 0;
  auto image = MakeRef<T3DYUV>(S.Get(), 16, 16, false);
  image->OnRelease = {[](void* data, T3DYUV*) { ++*static_cast<int*>(data); }, &calls};
  image.Reset();
  EXPECT_EQ(calls, 1);
}

TEST(VideoWithoutShaders, FramesBecomeGreyPictures) {
  kyvtest::TNoVideoEngineScope engine;
  {
    auto device = Get3DEngine()->CreateOffscreenDevice(64, 64);
    auto screen = MakeRef<T3DScreen>();
    screen->SetDrawDevice(device.Get());
    auto image = MakeRef<T3DYUV>(screen.Get(), 40, 20, false);
    EXPECT_TRUE(image->GreyOnly);
    ASSERT_TRUE(image->GrayTexture);
    EXPECT_FALSE(image->PlaneY || image->RgbaTexture);
    TSysBitmap* b = image->BeginPlane(YUVPlaneGrey);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->PixelFormat->BytesPerPixel, 2);
    EXPECT_EQ((TSize{b->Width, b->Height}), (TSize{48, 28}));
    EXPECT_TRUE(image->EndPlane(YUVPlaneGrey, b));
    // Colour frames still get their colour texture.
    auto rgba = MakeRef<T3DYUV>(screen.Get(), 40, 20, true);
    EXPECT_TRUE(rgba->RgbaTexture && !rgba->GreyOnly);
  }
}

}  // namespace
}  // namespace kyv
