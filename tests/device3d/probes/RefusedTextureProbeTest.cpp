// Independent probe of textures the device refuses (larger than it allows): locking one of
// their levels or boxes gives nothing and takes no upload buffer of the refused size, and a
// screen texture over such a device texture is not taken for uploaded.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "device3d/DX11Wrapper.h"
#include "device3d/Dev3DApp2.h"
#include "platform/d3d11/D3D11.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyv {
namespace {

using RefusedTextureProbe = kyvtest::OffscreenDevice;
using RefusedScreenTextureProbe = kyvtest::OffscreenScreen;

// The largest upload buffer the pool holds now.
std::size_t LargestPoolBuffer() {
  std::size_t largest = 0;
  TSurfMemoryPool* pool = SurfMemoryPool();
  for (std::int32_t i = 0; pool && i < pool->Items->Count(); ++i)
    largest =
        std::max(largest, static_cast<TPoolItem*>(pool->Items->GetObject(i))->Data.capacity());
  return largest;
}

TEST_F(RefusedTextureProbe, LocksOfRefusedTexturesGiveNothing) {
  const std::int32_t max = static_cast<std::int32_t>(win::D3D11MaxTextureSize());
  ASSERT_GT(max, 0);
  struct Case {
    std::uint8_t Kind;
    std::int32_t W, H;
  };
  // Beyond the largest side in one direction or both; one of them would need gigabytes.
  const Case cases[] = {{0, 2 * max, 16}, {0, 16, 4 * max}, {4, 2 * max, 64}, {0, 65536, 65536}};
  int locked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.Kind) << " " << c.W << "x" << c.H);
    TRef<T3DTexture> t = Renderer->CreateTexture(c.Kind, {c.W, c.H}, {c.W, c.H}, false);
    if (!t) continue;  // refused outright: nothing to lock
    EXPECT_EQ(t->GetMipLevels(), 0);
    T3DSurface* level = t->GetSurface(0);
    if (!level) continue;
    ++locked;
    const std::size_t before = LargestPoolBuffer();
    TRef<TBitmap> b = level->LockRect({0, 0, c.W, c.H}, 0);
    EXPECT_FALSE(b);
    EXPECT_EQ(LargestPoolBuffer(), before);
    EXPECT_LT(LargestPoolBuffer(), std::size_t(c.W) * std::size_t(c.H));
    EXPECT_FALSE(level->UnlockRect(b));
  }
  // The renderer hands refused textures out without a resource, so the locks above ran.
  EXPECT_EQ(locked, 4);
  // A volume beyond the device's 3D limit: no box to fill.
  TRef<T3DTexture> volume = Renderer->CreateVolumeTexture(4096, 4096, 4096);
  ASSERT_TRUE(volume);
  {
    auto* box = dynamic_cast<TVolumeSurface*>(volume->GetSurface(0));
    ASSERT_NE(box, nullptr);
    TRef<TBitmap> b = box->LockBox(0, 0, 0, 0, 4096, 4096, 4096);
    EXPECT_FALSE(b);
  }
  // A texture the device takes is still locked and filled as before.
  TRef<T3DTexture> ok = Renderer->CreateTexture(0, {64, 32}, {64, 32}, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->GetMipLevels(), 1);
  TRef<TBitmap> b = ok->GetSurface(0)->LockRect({0, 0, 64, 32}, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Width, 64);
  EXPECT_EQ(b->Height, 32);
  EXPECT_TRUE(ok->GetSurface(0)->UnlockRect(b));
}

// A texture whose content is drawn by the test; it counts the uploads.
class CountingTexture : public TCustomTexture {
 public:
  using TCustomTexture::TCustomTexture;
  int Updates = 0;
  void UpdateContent(TBitmap*) override { ++Updates; }
};

TEST_F(RefusedScreenTextureProbe, TexturesLargerThanTheDeviceAllowsAreNotUploaded) {
  const std::int32_t max = static_cast<std::int32_t>(win::D3D11MaxTextureSize());
  ASSERT_GT(max, 0);
  struct Case {
    std::int32_t W, H;
    bool Fits;
  };
  const Case cases[] = {{max + 1, 8, false}, {8, 2 * max, false}, {max, 8, true}, {40, 8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H);
    auto t = MakeRef<CountingTexture>(S.Get());
    t->SetSize(c.W, c.H);
    for (int use = 0; use < 2; ++use) {
      t->CreateDeviceTexture();
      EXPECT_EQ(t->Uploaded, c.Fits) << "use " << use;
    }
    // The refused device texture is there, without levels: the case the upload must not take
    // for done.
    ASSERT_TRUE(t->DeviceTexture);
    EXPECT_EQ(t->DeviceTexture->GetMipLevels() > 0, c.Fits);
    // Tried again at each use until it fits: the content is drawn only into a real level.
    EXPECT_EQ(t->Updates, c.Fits ? 1 : 0);
  }
}

}  // namespace
}  // namespace kyv
