#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "DrawFixture.h"
#include "DrawReference.h"
#include "GradeTables.h"
#include "NoVideoEngine.h"
#include "compositor/draw/DrawShading.h"
#include "compositor/draw/YUVImage3D.h"
#include "platform/d3d11/D3D11.h"

namespace kyv {
namespace {

using namespace kyvtest;
using VideoDrawing = ItemDrawerScreen;

constexpr std::uint32_t VideoBackground = 0xFF0000FF;

struct Yuv {
  int Y, U, V;
};

// Writes a frame: the luma and chroma of each plane position from the functions (chroma at
// half resolution).
void WriteFrame(T3DYUV* image, const std::function<int(int x, int y)>& luma,
                const std::function<Yuv(int cx, int cy)>& chroma) {
  for (int plane : {YUVPlaneY, YUVPlaneU, YUVPlaneV}) {
    TSysBitmap* b = image->BeginPlane(plane);
    ASSERT_TRUE(b);
    TSize size = image->PlaneContentSize(plane);
    for (int y = 0; y < size.cy; ++y)
      for (int x = 0; x < size.cx; ++x)
        b->View8(y)[x] = std::uint8_t(plane == YUVPlaneY   ? luma(x, y)
                                      : plane == YUVPlaneU ? chroma(x, y).U
                                                           : chroma(x, y).V);
    ASSERT_TRUE(image->EndPlane(plane, b));
  }
}

TVideoDrawParams Params(float w, float h, TCustomTexture* table) {
  TVideoDrawParams p;
  p.Opacity = 100;
  p.Region = {0, 0, w, h};
  p.GradeTableA = table;
  p.GradeTableB = table;
  return p;
}

// The pixels of the screen rectangle within ±2 of the reference.
void ExpectRect(TSysBitmap* shot, const TRect& r,
                const std::function<RefRgba(int x, int y)>& want) {
  ExpectPixels(shot, r, want, 2);
}

// Limited-range frames through the YUV table (black at Y 16, white at 235), each value on a
// column of 8 luma samples drawn twice as large; the centre of every block is compared with
// the table sampled at (V, U, Y).
TEST_F(VideoDrawing, YuvValuesBecomeTheTablesColours) {
  const Yuv values[] = {{16, 128, 128}, {235, 128, 128}, {126, 128, 128}, {81, 90, 240},
                        {145, 54, 34},  {41, 240, 110},  {170, 166, 16},  {106, 202, 222}};
  auto table = MakeRef<TVolumeTable>(S.Get(), YuvEntry);
  auto image = Drawer->CreateVideoImage(64, 16, false);
  ASSERT_TRUE(image->PlaneY);
  WriteFrame(
      image.Get(), [&](int x, int) { return values[x / 8].Y; },
      [&](int cx, int) { return values[cx / 4]; });
  auto shot = Frame(VideoBackground, [&](T3DDrawer* d) {
    d->DrawVideo(image.Get(), {0, 0, 0}, {0, 0}, {2, 0, 0}, {0, 2, 0}, Params(64, 16, table.Get()));
  });
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(testing::Message()
                 << "Y " << values[i].Y << " U " << values[i].U << " V " << values[i].V);
    RefRgba want = table->Lookup(values[i].V, values[i].U, values[i].Y);
    ExpectRect(shot.Get(), {i * 16 + 4, 4, i * 16 + 12, 28}, [&](int, int) { return want; });
  }
}

// Two different tables mixed by the blend: at exactly 0 and 1 only one of them counts (the
// frame converts through that one alone), anything between mixes both.
TEST_F(VideoDrawing, BlendChoosesOrMixesTheTwoTables) {
  auto yuv = MakeRef<TVolumeTable>(S.Get(), YuvEntry);
  auto rotated = MakeRef<TVolumeTable>(S.Get(), [](int x, int y, int z) {
    return RefRgba{double(GridValue(y)), double(GridValue(z)), double(GridValue(x)), 255};
  });
  const Yuv value{145, 54, 34};
  auto image = Drawer->CreateVideoImage(32, 16, false);
  ASSERT_TRUE(image->PlaneY);
  WriteFrame(
      image.Get(), [&](int, int) { return value.Y; }, [&](int, int) { return value; });
  const RefRgba a = yuv->Lookup(value.V, value.U, value.Y);
  const RefRgba b = rotated->Lookup(value.V, value.U, value.Y);
  for (float blend : {0.0f, 1.0f, 0.25f}) {
    SCOPED_TRACE(testing::Message() << "blend " << blend);
    TVideoDrawParams params = Params(32, 16, yuv.Get());
    params.GradeTableB = rotated.Get();
    params.GradeBlend = blend;
    auto shot = Frame(VideoBackground, [&](T3DDrawer* d) {
      d->DrawVideo(image.Get(), {0, 0, 0}, {0, 0}, {2, 0, 0}, {0, 2, 0}, params);
    });
    const RefRgba want = Mix(a, b, blend);
    ExpectRect(shot.Get(), {4, 4, 60, 28}, [&](int, int) { return want; });
  }
}

// Antialiased frames fade out over one pixel beyond each edge, for the three planes and for
// colour frames alike (of the corners, the top-left and bottom-right at half alpha).
TEST_F(VideoDrawing, AntialiasedFramesHaveSoftEdges) {
  auto table = MakeRef<TVolumeTable>(S.Get(), YuvEntry);
  const Yuv value{180, 100, 170};
  for (bool rgba : {false, true}) {
    SCOPED_TRACE(rgba ? "colour frame" : "planes");
    auto image = Drawer->CreateVideoImage(64, 64, rgba);
    const RefRgba color = table->Lookup(value.V, value.U, value.Y);
    if (rgba) {
      TSysBitmap* b = image->BeginPlane(YUVPlanePacked32);
      ASSERT_TRUE(b);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          b->View32(y)[x] = {std::uint8_t(color.B), std::uint8_t(color.G), std::uint8_t(color.R),
                             255};
      ASSERT_TRUE(image->EndPlane(YUVPlanePacked32, b));
    } else {
      WriteFrame(
          image.Get(), [&](int, int) { return value.Y; }, [&](int, int) { return value; });
    }
    TVideoDrawParams params = Params(64, 64, table.Get());
    params.Antialias = 1;
    const int L = 40, T = 50;
    auto shot = Frame(VideoBackground, [&](T3DDrawer* d) {
      d->DrawVideo(image.Get(), {float(L), float(T), 0}, {0, 0}, {2, 0, 0}, {0, 2, 0}, params);
    });
    const RefRgba background = FromArgb(VideoBackground);
    RefRgba inside{std::round(color.R), std::round(color.G), std::round(color.B), 255};
    RefRgba ring = inside;
    ring.A = 127.5;
    ExpectPicture(
        shot.Get(),
        [&](int x, int y) {
          int u = x - L, v = y - T;
          bool inX = u >= 0 && u < 128, inY = v >= 0 && v < 128;
          if (inX && inY) return inside;
          bool colRing = inY && (u == -1 || u == 128), rowRing = inX && (v == -1 || v == 128);
          bool corner = (u == -1 && v == -1) || (u == 128 && v == 128);
          return colRing || rowRing || corner ? Over(ring, background) : background;
        },
        2);
  }
}

// Full-range colour frames through the identity table keep their colours.
TEST_F(VideoDrawing, ColourFramesThroughTheIdentityTable) {
  auto table = MakeRef<TVolumeTable>(S.Get(), IdentityEntry);
  auto image = Drawer->CreateVideoImage(32, 8, true);
  ASSERT_TRUE(image->RgbaTexture);
  const std::uint32_t colors[4] = {0xFF000000, 0xFFFFFFFF, 0xFFE03010, 0xFF20A0F0};
  TSysBitmap* b = image->BeginPlane(YUVPlanePacked32);
  ASSERT_TRUE(b);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 32; ++x) {
      std::uint32_t c = colors[x / 8];
      b->View32(y)[x] = {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 255};
    }
  ASSERT_TRUE(image->EndPlane(YUVPlanePacked32, b));
  TVideoDrawParams params = Params(32, 8, table.Get());
  params.GradeMode = 1;
  auto shot = Frame(VideoBackground, [&](T3DDrawer* d) {
    d->DrawVideo(image.Get(), {0, 0, 0}, {0, 0}, {2, 0, 0}, {0, 2, 0}, params);
  });
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << std::hex << colors[i]);
    RefRgba c = FromArgb(colors[i]);
    RefRgba want = table->Lookup(c.R, c.G, c.B);
    EXPECT_LE(std::max({std::abs(want.R - c.R), std::abs(want.G - c.G), std::abs(want.B - c.B)}),
              1.5);
    ExpectRect(shot.Get(), {i * 16 + 3, 3, i * 16 + 13, 13}, [&](int, int) { return want; });
  }
}

// An interlaced frame whose two fields differ: deinterlacing keeps one field and interpolates
// the other's rows from it. Field 1 keeps the odd rows, field 2 the even ones.
TEST_F(VideoDrawing, DeinterlacingKeepsOneField) {
  auto table = MakeRef<TVolumeTable>(S.Get(), YuvEntry);
  const int W = 32, H = 48;
  auto luma = [](int, int y) { return y % 2 == 0 ? 40 + 3 * y : 235 - 3 * y; };
  auto image = Drawer->CreateVideoImage(W, H, false);
  WriteFrame(image.Get(), luma, [](int, int) { return Yuv{0, 128, 128}; });
  const double padded = image->PlaneY->PaddedSize.cy;  // rows of the luma texture
  for (std::uint8_t field : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "field " << int(field));
    TVideoDrawParams params = Params(W, H, table.Get());
    params.Deinterlace = field;
    // One screen row per frame row, four screen columns per sample.
    auto shot = Frame(VideoBackground, [&](T3DDrawer* d) {
      d->DrawVideo(image.Get(), {0, 0, 0}, {0, 0}, {4, 0, 0}, {0, 1, 0}, params);
    });
    const double fx = field == 2 ? 1 : 0, fy = field == 2 ? -1 : 0;
    // Rows near the top and bottom reach outside the frame; the rest is compared.
    ExpectRect(shot.Get(), {0, 3, W * 4, H - 3}, [&](int, int y) {
      double v = (y + 0.5) / padded;  // the texture coordinate of the pixel's centre
      double r = padded * v - 1 - fy;
      double k = std::floor(r * 0.5);
      int a = int(2 * k + 1 - fx), b = a + 2;  // the kept field's rows around the pixel
      double f = (r - (2 * k + 0.5)) * 0.5;
      double Y = luma(0, a) + (luma(0, b) - luma(0, a)) * f;
      return table->Lookup(128, 128, Y);
    });
  }
}

// Chroma near the key colour turns transparent: fully at the key, partly within the tolerance
// (the distance over the tolerance, squared), not at all beyond it.
TEST_F(VideoDrawing, ChromaKeyCutsOutTheKeyColour) {
  auto table = MakeRef<TVolumeTable>(S.Get(), YuvEntry);
  const Yuv regions[3] = {{150, 54, 34}, {150, 64, 44}, {150, 128, 128}};
  auto image = Drawer->CreateVideoImage(48, 16, false);
  WriteFrame(
      image.Get(), [&](int x, int) { return regions[x / 16].Y; },
      [&](int cx, int) { return regions[cx / 8]; });
  for (std::uint8_t deinterlace : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "deinterlace " << int(deinterlace));
    TVideoDrawParams params = Params(48, 16, table.Get());
    params.ChromaKey = 1;
    params.Deinterlace = deinterlace;
    params.KeyU = 54 / 255.0f;
    params.KeyV = 34 / 255.0f;
    params.KeyTolerance = 0.1f;
    auto shot = Frame(VideoBackground, [&](T3DDrawer* d) {
      d->DrawVideo(image.Get(), {0, 0, 0}, {0, 0}, {4, 0, 0}, {0, 4, 0}, params);
    });
    const RefRgba background = FromArgb(VideoBackground);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(testing::Message() << "region " << i);
      const Yuv& c = regions[i];
      double e = std::abs((c.U - 54) / 255.0 + (c.V - 34) / 255.0) * 0.5;
      double alpha = e < 0.1 ? e * e * 100 : 1;
      RefRgba color = table->Lookup(c.V, c.U, c.Y);
      color.A = alpha * 255;
      RefRgba want = Over(color, background);
      ExpectRect(shot.Get(), {i * 64 + 8, 8, i * 64 + 56, 56}, [&](int, int) { return want; });
    }
  }
}

// Alpha 1 blended is the source itself, so an opaque picture's inside is drawn unblended: the
// software rasteriser then neither reads the target there nor keeps the clears and boxes it
// covers. The antialiased quad's edge cells (16 triangles around the inside's 2) and a picture
// that lets the background through are still blended.
TEST_F(VideoDrawing, AnOpaqueFrameBlendsOnlyItsSoftEdges) {
  auto table = MakeRef<TVolumeTable>(S.Get(), YuvEntry);
  auto image = Drawer->CreateVideoImage(32, 32, false);
  WriteFrame(
      image.Get(), [](int x, int) { return 40 + x; },
      [](int, int) {
        return Yuv{0, 90, 160};
      });
  const struct {
    float Opacity;
    std::uint8_t Antialias, ChromaKey, Deinterlace;
    std::uint64_t Blended;
  } cases[] = {{100, 1, 0, 0, 16}, {100, 0, 0, 0, 0}, {100, 1, 0, 1, 16},
               {50, 1, 0, 0, 18},  {50, 0, 0, 0, 2},  {100, 1, 1, 0, 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "opacity " << c.Opacity << " antialias " << int(c.Antialias) << " key "
                 << int(c.ChromaKey) << " fields " << int(c.Deinterlace));
    TVideoDrawParams params = Params(32, 32, table.Get());
    params.Opacity = c.Opacity;
    params.Antialias = c.Antialias;
    params.ChromaKey = c.ChromaKey;
    params.Deinterlace = c.Deinterlace;
    params.KeyTolerance = 0.1f;
    std::uint64_t blended = 0;
    Frame(VideoBackground, [&](T3DDrawer* d) {
      const std::uint64_t before = win::D3D11BlendedTriangles();
      d->DrawVideo(image.Get(), {20, 20, 0}, {0, 0}, {2, 0, 0}, {0, 2, 0}, params);
      blended = win::D3D11BlendedTriangles() - before;
    });
    EXPECT_EQ(blended, c.Blended);
  }
}

// The drawer keeps the images it made until they go; at its own end it detaches the rest, which
// then no longer call back.
TEST_F(VideoDrawing, TheDrawerListsItsLiveImages) {
  auto first = Drawer->CreateVideoImage(64, 64, false);
  auto second = Drawer->CreateVideoImage(32, 32, true);
  EXPECT_EQ(Drawer->VideoImages->Count(), 2);
  first.Reset();
  ASSERT_EQ(Drawer->VideoImages->Count(), 1);
  EXPECT_EQ(Drawer->VideoImages->Get(0), static_cast<void*>(second.Get()));
  Drawer.Reset();
  EXPECT_FALSE(second->RgbaTexture);
  EXPECT_FALSE(second->OnRelease.Assigned());
  second.Reset();  // no call into the freed drawer (AddressSanitizer would report it)
}

// A slide loader makes video images while the kill thread lets go of other ones (a retired clip's
// last release): afterwards the drawer lists exactly the images still alive, each once.
TEST_F(VideoDrawing, ImagesMadeAndLetGoOfOnTwoThreadsStayListedRight) {
  int rounds = 200;
  if (const char* env = std::getenv("KYV_VIDEO_IMAGE_ROUNDS")) rounds = std::max(2, std::atoi(env));
  std::mutex lock;
  std::condition_variable handed;
  std::deque<TRef<T3DYUV>> retired;
  bool loaded = false;
  std::thread killer([&] {
    for (;;) {
      TRef<T3DYUV> image;
      {
        std::unique_lock guard(lock);
        // Bounded: the loader hands over an image at least every few milliseconds.
        if (!handed.wait_for(guard, std::chrono::seconds(30),
                             [&] { return loaded || !retired.empty(); }))
          return;
        if (retired.empty()) return;
        image = std::move(retired.front());
        retired.pop_front();
      }
      image.Reset();
    }
  });
  std::vector<TRef<T3DYUV>> kept;
  for (int i = 0; i < rounds; ++i) {
    TRef<T3DYUV> image = Drawer->CreateVideoImage(8, 8, false);
    if (i % 2 == 0) {
      kept.push_back(image);
      continue;
    }
    std::lock_guard guard(lock);
    retired.push_back(std::move(image));
    handed.notify_one();
  }
  {
    std::lock_guard guard(lock);
    loaded = true;
    handed.notify_one();
  }
  killer.join();
  ASSERT_TRUE(retired.empty());
  std::vector<void*> listed, alive;
  for (std::int32_t i = 0; i < Drawer->VideoImages->Count(); ++i)
    listed.push_back(Drawer->VideoImages->Get(i));
  for (auto& image : kept) alive.push_back(image.Get());
  std::sort(listed.begin(), listed.end());
  std::sort(alive.begin(), alive.end());
  std::vector<void*> stale, lost;
  std::set_difference(listed.begin(), listed.end(), alive.begin(), alive.end(),
                      std::back_inserter(stale));
  std::set_difference(alive.begin(), alive.end(), listed.begin(), listed.end(),
                      std::back_inserter(lost));
  EXPECT_TRUE(listed == alive) << listed.size() << " listed for " << alive.size()
                               << " alive: " << stale.size() << " gone still listed, "
                               << lost.size() << " alive not listed";
  // A list that went wrong may name images already gone: the drawer must not reach them.
  if (listed != alive) Drawer->VideoImages->Clear();
  kept.clear();
  EXPECT_EQ(Drawer->VideoImages->Count(), 0);
}

// The screen's drawer ends at close while the kill thread lets go of retired clips: a release
// that began before the drawer ended must not call into the freed drawer (AddressSanitizer and
// ThreadSanitizer would report it).
TEST_F(VideoDrawing, ADrawerEndsWhileAnotherThreadLetsGoOfItsImages) {
  // One round in a few dozen lets a release call back too late on a loaded machine.
  int rounds = 200;
  if (const char* env = std::getenv("KYV_DRAWER_END_ROUNDS")) rounds = std::max(1, std::atoi(env));
  constexpr int Images = 16;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    auto drawer = MakeRef<T3DDrawer>(S.Get());
    std::vector<TRef<T3DYUV>> images;
    for (int i = 0; i < Images; ++i) images.push_back(drawer->CreateVideoImage(8, 8, false));
    std::atomic<int> ready{0};
    // Both threads start together, so that the releases and the drawer's end overlap; the
    // spin is bounded in case the other thread never comes.
    auto together = [&ready] {
      ready.fetch_add(1);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (ready.load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    };
    std::thread killer([&] {
      together();
      // From the last image on, the way a list of retired clips ends in reverse.
      while (!images.empty()) images.pop_back();
    });
    together();
    drawer.Reset();
    killer.join();
  }
}

// Without the video shaders a frame is a 5-6-5 grey picture of its luma, drawn plainly.
TEST(VideoWithoutShaders, GreyFramesAreDrawnPlainly) {
  TNoVideoEngineScope engine;
  {
    auto device = Get3DEngine()->CreateOffscreenDevice(64, 64);
    auto screen = MakeRef<T3DScreen>();
    screen->SetDrawDevice(device.Get());
    auto drawer = MakeRef<T3DDrawer>(screen.Get());
    drawer->InitShaders();
    auto image = drawer->CreateVideoImage(32, 8, false);
    ASSERT_TRUE(image->GrayTexture);
    const int greys[4] = {0, 255, 132, 70};
    TSysBitmap* b = image->BeginPlane(YUVPlaneGrey);
    ASSERT_TRUE(b);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 32; ++x) {
        int g = greys[x / 8];
        b->View16(y)[x] = std::uint16_t(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
      }
    ASSERT_TRUE(image->EndPlane(YUVPlaneGrey, b));
    auto item = MakeRef<TCallbackItem>();
    item->Body = [&](T3DDrawer* d) {
      d->Screen->Clear(VideoBackground, false);
      d->DrawVideo(image.Get(), {0, 0, 0}, {0, 0}, {2, 0, 0}, {0, 2, 0}, Params(32, 8, nullptr));
    };
    T3DViewParams view;
    screen->GetView(view);
    ASSERT_TRUE(drawer->DrawItemInView(item.Get(), view));
    auto shot = ReadBackBuffer(screen->Renderer.Get(), 64, 64);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "grey " << greys[i]);
      int g = greys[i];
      RefRgba want{(g >> 3) * 255 / 31.0, (g >> 2) * 255 / 63.0, (g >> 3) * 255 / 31.0, 255};
      ExpectRect(shot.Get(), {i * 16 + 3, 3, i * 16 + 13, 13}, [&](int, int) { return want; });
    }
    drawer.Reset();
  }
}

// 100 % is opaque: the product 254.99999999999997 is rounded, not truncated.
TEST(VideoOpacity, PercentBecomesARoundedAlpha) {
  struct Case {
    double Percent;
    int Alpha;
  } cases[] = {{100, 255}, {25, 64}, {50, 127}, {0, 0}, {-3, 0}, {250, 255}, {NAN, 0}};
  for (const auto& c : cases) EXPECT_EQ(OpacityByte(c.Percent), c.Alpha) << c.Percent;
}

}  // namespace
}  // namespace kyv
