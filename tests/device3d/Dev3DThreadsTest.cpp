// A loader thread prepares pictures while the GUI thread draws frames: every device call of
// both goes through the Direct3D 11 lock, which hands the one GL context between them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "DeviceFixture.h"
#include "device3d/Dev3DExt2.h"

namespace kyv {
namespace {

// Rounds can be raised or lowered through the environment. A value that is unset, not a number,
// zero or negative gives 200.
int Count() {
  const char* n = std::getenv("KYV_THREAD_ROUNDS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 200;
}

std::uint32_t ColorOf(int i) {
  // Neighbouring pictures always differ in colour, and all are opaque: i = 0 gives 0xFF000007 and
  // i = 1 gives 0xFF255B14.
  return 0xFF000000u | std::uint32_t((i * 37) & 255) << 16 | std::uint32_t((i * 91) & 255) << 8 |
         std::uint32_t((i * 13 + 7) & 255);
}

TEST(DeviceThreads, LoaderUploadsWhileTheGuiThreadDraws) {
  StartDevice3DUnits();
  const int n = Count();
  const int W = 64, H = 64;
  auto device = Get3DEngine()->CreateOffscreenDevice(W, H);
  auto screen = MakeRef<T3DScreen>();
  screen->SetDrawDevice(device.Get());
  ASSERT_TRUE(screen->IsDeviceReady());
  auto manager = MakeRef<TTextureManager6>(screen.Get());
  std::vector<TRef<TSysBitmap>> pictures(n);
  for (int i = 0; i < n; ++i) {
    pictures[i] = CreateSysBitmap(16, 16, PixelFormatA8R8G8B8);
    SysBitmapFillRect(pictures[i].Get(), {0, 0, 16, 16}, ColorOf(i));
  }
  std::mutex m;
  std::condition_variable ready;
  std::deque<TRef<TMultiTexture6>> done;
  std::thread loader([&] {
    for (int i = 0; i < n; ++i) {
      auto multi = MakeRef<TMultiTexture6>(manager.Get());
      multi->SetBitmap(pictures[i].Get(), false, {0, 0, 16, 16}, 1, 1, false, false);
      multi->PrepareTiles();
      // The lock is taken only after the tiles are prepared, so the mutex guards just the queue
      // and device work overlaps with drawing.
      std::lock_guard<std::mutex> lock(m);
      done.push_back(multi);
      ready.notify_one();
    }
  });
  std::vector<TRef<TMultiTexture6>> all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int frames = 0;
  // Drawing goes on until both n frames are drawn and all pictures have arrived; the deadline ends
  // the loop if the loader falls behind.
  while ((frames < n || static_cast<int>(all.size()) < n) &&
         std::chrono::steady_clock::now() < deadline) {
    {
      std::unique_lock<std::mutex> lock(m);
      // The short wait lets a frame be drawn even when no new picture has come.
      ready.wait_for(lock, std::chrono::milliseconds(2), [&] { return !done.empty(); });
      while (!done.empty()) {
        all.push_back(done.front());
        done.pop_front();
      }
    }
    screen->BeginScene();
    screen->Clear(0xFF000000u, false);
    if (!all.empty()) all.back()->DrawRect({0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 0, -1000});
    screen->EndScene(false);
    ++frames;
  }
  // The thread is joined before the assertion, because leaving the test with a joinable
  // std::thread would terminate the process.
  loader.join();
  ASSERT_EQ(static_cast<int>(all.size()), n) << "the loader did not finish in time";
  // Every picture comes out in its own colour.
  for (int i = 0; i < n; ++i) {
    screen->BeginScene();
    screen->Clear(0xFF000000u, false);
    all[i]->DrawRect({8, 8}, {1, 0}, {0, 1}, {0, 0}, {0, 0, -1000});
    screen->EndScene(false);
    auto shot = kyvtest::ReadBackBuffer(screen->Renderer.Get(), W, H);
    // The 16 × 16 picture drawn at (8, 8) covers pixels 8 to 23, so (15, 15) lies well inside it.
    ASSERT_EQ(kyvtest::Argb(shot->View32(15)[15]), ColorOf(i)) << "picture " << i;
  }
  // The pictures go first, then the manager that supplied their tiles, then the screen; the device
  // is released last, at the end of the scope.
  all.clear();
  manager.Reset();
  screen.Reset();
}

}  // namespace
}  // namespace kyv
