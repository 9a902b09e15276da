// Independent probe of the application's loop waiting for work while a worker queues calls one at
// a time: each call wakes the loop, also when the loop was looking for a form to paint (each call
// leaves the form to repaint).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/ui/AppFixture.h"
#include "ui/app/qxApplication.h"
#include "ui/forms/winForms.h"

using namespace kyv;
using namespace std::chrono_literals;

namespace {

struct TPing {
  std::mutex Mutex;
  std::condition_variable Ran;
  int Count = 0;
  TFormController* Controller = nullptr;
  void Run(TRefObject*, std::int32_t, TRefObject*) {
    Controller->Invalidate();
    std::lock_guard<std::mutex> lock(Mutex);
    ++Count;
    Ran.notify_all();
  }
};

class LoopWakeProbe : public kyvtest::AppFixture {
 protected:
  void BeforeFinalize() override { Form = nullptr; }
  TRef<TQxForm> Form;
};

}  // namespace

TEST_F(LoopWakeProbe, CallsQueuedOneAtATimeFromAWorkerWakeTheWaitingLoop) {
  Form = TRef<TQxForm>::Adopt(new TQxForm);
  Form->SetVisible(true);
  App->ProcessMessages();
  TPing ping;
  ping.Controller = Form->Controller();
  const TQueuedMethod method = TQueuedMethod::Bind<&TPing::Run>(&ping);

  constexpr int kRounds = 800;
  std::atomic<bool> finished{false};
  std::atomic<int> kicks{0};
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_lock<std::mutex> lock(ping.Mutex);
      const int before = ping.Count;
      lock.unlock();
      if (App->QueueCall(method, nullptr, i, nullptr) == nullptr) break;
      lock.lock();
      if (!ping.Ran.wait_for(lock, 30s, [&] { return ping.Count > before; })) break;
    }
    App->Terminate();
  });
  // A wake-up for a loop that made no progress for a while, counted: a sound loop needs none.
  std::thread watchdog([&] {
    int last = -1;
    auto since = std::chrono::steady_clock::now();
    while (!finished.load()) {
      std::this_thread::sleep_for(20ms);
      int now;
      {
        std::lock_guard<std::mutex> lock(ping.Mutex);
        now = ping.Count;
      }
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > 3s) {
        ++kicks;
        win::PostMessageW(App->Handle(), win::WM_NULL, 0, 0);
        since = std::chrono::steady_clock::now();
      }
    }
  });
  App->Run();
  worker.join();
  finished = true;
  watchdog.join();
  EXPECT_EQ(ping.Count, kRounds);
  EXPECT_EQ(kicks.load(), 0) << "the loop slept through a queued call";
}
