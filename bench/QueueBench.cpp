// Posts per second through the application queue, from one worker thread to the GUI thread's
// message loop, beside a plain mutex and condition-variable queue carrying the same items from
// the same kind of worker to the same kind of consumer.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/window/WinUser.h"
#include "ui/StartUp.h"
#include "ui/app/winApplication.h"

namespace {

using namespace kyv;

constexpr int Batch = 20000;

struct TCounter {
  std::int64_t Handled = 0;
  void Handle(TRefObject*, std::int32_t, std::intptr_t) { ++Handled; }
};

void ApplicationQueue(benchmark::State& state) {
  StartUIUnits();
  CreateApplicationHook();
  TWinApplication* app = WinApp;
  TCounter counter;
  std::int32_t id = app->AddNewHandler(TEventProc::Bind<&TCounter::Handle>(&counter));
  for (auto _ : state) {
    std::int64_t target = counter.Handled + Batch;
    std::thread worker([&] {
      for (int i = 0; i < Batch; ++i) app->PostEvent(id, 0);
    });
    // The loop of Run, until the batch has been dispatched.
    while (counter.Handled < target) {
      win::MSG msg;
      if (win::GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
      win::TranslateMessage(&msg);
      win::DispatchMessageW(&msg);
    }
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * Batch);
  app->Finalize();
  app->Free();
}
BENCHMARK(ApplicationQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same items through the simplest thread-safe queue.
struct TItem {
  std::int32_t Id;
  std::intptr_t Param;
};

void MutexConditionQueue(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<TItem> queue;
  TCounter counter;
  for (auto _ : state) {
    std::int64_t target = counter.Handled + Batch;
    std::thread worker([&] {
      for (int i = 0; i < Batch; ++i) {
        {
          std::lock_guard guard(lock);
          queue.push_back(TItem{1, 0});
        }
        ready.notify_one();
      }
    });
    while (counter.Handled < target) {
      TItem item;
      {
        std::unique_lock guard(lock);
        ready.wait(guard, [&] { return !queue.empty(); });
        item = queue.front();
        queue.pop_front();
      }
      counter.Handle(nullptr, item.Id, item.Param);
    }
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * Batch);
}
BENCHMARK(MutexConditionQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
