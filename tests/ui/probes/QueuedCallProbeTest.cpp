// Independent probes of queued calls on the application: calls from worker threads run once
// each, on the GUI thread, in each worker's order; cancelled and throwing calls release their
// data and do not stop the calls after them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/ui/AppFixture.h"
#include "tests/ui/probes/CountedObject.h"
#include "ui/app/qxApplication.h"

using namespace kyv;
using namespace std::chrono_literals;

namespace {

// The target of the queued calls. It notes what ran, in which order and on which thread, and must
// outlive the queue's use of it because Method binds a plain pointer.
struct TRuns {
  std::thread::id Gui = std::this_thread::get_id();
  std::vector<int> Values;
  bool OffThread = false;
  TRefObject* LastSender = nullptr;
  void Run(TRefObject* sender, std::int32_t value, TRefObject* data) {
    if (std::this_thread::get_id() != Gui) OffThread = true;
    LastSender = sender;
    // Stored before the throw below, so a raising call counts as run: -3 appears in Values.
    Values.push_back(value);
    if (value < 0 && data != nullptr) throw std::runtime_error("probe");
  }
  TQueuedMethod Method() { return TQueuedMethod::Bind<&TRuns::Run>(this); }
};

class QueuedCallProbe : public kyvtest::AppFixture {};

}  // namespace

TEST_F(QueuedCallProbe, CancelledAndThrowingCallsReleaseTheirDataAndTheRestRun) {
  TRuns runs;
  std::atomic<int> gone{0};
  App->QueueCall(runs.Method(), App, 1, new kyvtest::TCounted(&gone));
  TCallHandle* cancelled = App->QueueCall(runs.Method(), App, 2, new kyvtest::TCounted(&gone));
  App->QueueCall(runs.Method(), App, -3, new kyvtest::TCounted(&gone));  // throws
  TCallHandle* kept = App->QueueCall(runs.Method(), nullptr, 4, new kyvtest::TCounted(&gone));
  ASSERT_NE(cancelled, nullptr);
  ASSERT_NE(kept, nullptr);
  // Gives up call 2 through its handle. Its data stays alive until the queue reaches the entry,
  // which is why the counter is still 0 on the next line.
  cancelled->Release();
  EXPECT_EQ(gone.load(), 0);  // the queue still holds the cancelled call
  // There is no catch here: the exception of call -3 has to stay inside, and the same pump has to
  // go on to call 4.
  App->ProcessMessages();
  EXPECT_EQ(runs.Values, (std::vector<int>{1, -3, 4}));
  // Call 4 was queued with a null sender, while the earlier ones passed App, so null shows that it
  // ran last.
  EXPECT_EQ(runs.LastSender, nullptr);
  EXPECT_EQ(gone.load(), 4);
  EXPECT_EQ(App->QueuedCount(), 0);
}

TEST_F(QueuedCallProbe, CallsFromWorkersRunOnceEachOnTheGuiThreadInTheirOrder) {
  TRuns runs;
  constexpr int kWorkers = 4, kCalls = 200;
  std::atomic<int> gone{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      // The value carries worker and position: w = 2 and i = 37 give 2037. This can be taken apart
      // again only while kCalls is at most 1000.
      for (int i = 0; i < kCalls; ++i)
        App->QueueCall(runs.Method(), nullptr, w * 1000 + i, new kyvtest::TCounted(&gone));
    });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Pumps while the workers are still posting, so adding to the queue and emptying it overlap.
  while (runs.Values.size() < std::size_t{kWorkers * kCalls} &&
         std::chrono::steady_clock::now() < deadline) {
    App->ProcessMessages();
    std::this_thread::sleep_for(1ms);
  }
  // Joined before any assertion can leave the test, since destroying a joinable thread ends the
  // program. The pump after it picks up late calls and would reveal a call run twice.
  for (std::thread& t : workers) t.join();
  App->ProcessMessages();
  ASSERT_EQ(runs.Values.size(), std::size_t{kWorkers * kCalls});
  EXPECT_FALSE(runs.OffThread);
  std::vector<int> next(kWorkers, 0);
  // Workers may interleave freely, but each must count up without gaps: 2037 is accepted only if
  // next[2] is 37 at that moment.
  for (int v : runs.Values) {
    int w = v / 1000;
    ASSERT_EQ(v % 1000, next[static_cast<std::size_t>(w)]) << "worker " << w;
    ++next[static_cast<std::size_t>(w)];
  }
  EXPECT_EQ(gone.load(), kWorkers * kCalls);
}

TEST_F(QueuedCallProbe, NoCallIsTakenAfterFinalize) {
  TRuns runs;
  std::atomic<int> gone{0};
  App->QueueCall(runs.Method(), nullptr, 1, new kyvtest::TCounted(&gone));
  App->Finalize();  // drains what is queued
  EXPECT_EQ(runs.Values, std::vector<int>{1});
  // A refused call gives no handle and its data is released at once, which brings the counter to 2
  // without another pump.
  EXPECT_EQ(App->QueueCall(runs.Method(), nullptr, 2, new kyvtest::TCounted(&gone)), nullptr);
  EXPECT_EQ(gone.load(), 2);
  EXPECT_EQ(runs.Values, std::vector<int>{1});
}
