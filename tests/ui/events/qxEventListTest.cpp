// Event lists and the post queue, with an owner whose wake-up the test controls.
#include "ui/events/qxEventList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/kvExceptions.h"
#include "ui/events/qxEventUtils.h"

using namespace kyv;

namespace {

// A post queue whose owner is the test's main thread; wake-ups are counted (or refused), and
// the test processes the queue itself.
class TTestList : public TPostEventListEx {
 public:
  TTestList() : TPostEventListEx(16, 1) {}
  bool Wake(std::int32_t serial) override {
    Wakes.push_back(serial);
    return Accept.load();
  }
  std::vector<std::int32_t> Wakes;
  std::atomic<bool> Accept{true};
};

// A parameter object that counts its releases.
class TProbe : public TRefObject {
 public:
  explicit TProbe(int* disposed) : FDisposed(disposed) {}

 protected:
  void Dispose() override {
    ++*FDisposed;
    TRefObject::Dispose();
  }

 private:
  int* FDisposed;
};

std::intptr_t AsParam(TRefObject* obj) {
  return reinterpret_cast<std::intptr_t>(obj);
}

// A handler object whose calls go to a shared record.
struct THandlerLog {
  std::vector<std::string> Calls;
};

class THandler {
 public:
  THandler(THandlerLog& log, std::string name) : FLog(log), FName(std::move(name)) {}
  void Handle(TRefObject*, std::int32_t id, std::intptr_t) {
    FLog.Calls.push_back(FName + ":" + std::to_string(id));
    if (OnCall) OnCall();
  }
  TEventProc Proc() { return TEventProc::Bind<&THandler::Handle>(this); }
  std::function<void()> OnCall;

 private:
  THandlerLog& FLog;
  std::string FName;
};

}  // namespace

TEST(qxEventList, BucketCountIsClampedAndIdsShareBucketsWithoutMeetingEachOther) {
  struct Case {
    std::int32_t Asked, Got;
  };
  for (Case c : {Case{0, 1}, Case{-5, 1}, Case{10000, 4096}, Case{16, 16}}) {
    auto list = MakeRef<TEventList>(c.Asked, 1);
    EXPECT_EQ(list->BucketCount(), c.Got) << c.Asked;
  }
  auto list = MakeRef<TEventList>(16, 1);
  THandlerLog log;
  THandler a(log, "a"), b(log, "b");
  list->AddHandler(3, a.Proc());
  list->AddHandler(3 + 16, b.Proc());
  list->Dispatch(nullptr, 3, 0);
  list->Dispatch(nullptr, 19, 0);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"a:3", "b:19"}));
}

TEST(qxEventList, HandlersRunOldestFirstAndChangesDuringADispatchAreSafe) {
  auto list = MakeRef<TEventList>(16, 1);
  THandlerLog log;
  THandler first(log, "first"), second(log, "second"), third(log, "third"), late(log, "late");
  list->AddHandler(5, first.Proc());
  list->AddHandler(5, second.Proc());
  list->AddHandler(5, third.Proc());
  // The first removes the second before its turn and adds a handler the dispatch must skip.
  first.OnCall = [&] {
    list->RemoveHandler(5, second.Proc());
    list->AddHandler(5, late.Proc());
    first.OnCall = nullptr;
  };
  list->Dispatch(nullptr, 5, 0);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"first:5", "third:5"}));
  log.Calls.clear();
  list->Dispatch(nullptr, 5, 0);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"first:5", "third:5", "late:5"}));

  // A handler that removes itself, and removing what is not there.
  log.Calls.clear();
  third.OnCall = [&] { list->RemoveHandler(5, third.Proc()); };
  list->RemoveHandler(5, second.Proc());
  list->RemoveHandler(6, first.Proc());
  list->Dispatch(nullptr, 5, 0);
  list->Dispatch(nullptr, 5, 0);
  EXPECT_EQ(log.Calls,
            (std::vector<std::string>{"first:5", "third:5", "late:5", "first:5", "late:5"}));
}

TEST(qxEventList, ReleasedIdsComeBackLastFirstAndOnlyOnce) {
  auto list = MakeRef<TEventList>(16, 1);
  EXPECT_EQ(list->NewEventID(), 1);
  EXPECT_EQ(list->NewEventID(), 2);
  list->ReleaseEventID(5);
  EXPECT_EQ(list->NewEventID(), 5);
  list->ReleaseEventID(5);
  list->ReleaseEventID(6);
  EXPECT_EQ(list->NewEventID(), 6);
  EXPECT_EQ(list->NewEventID(), 5);
  EXPECT_EQ(list->NewEventID(), 3);
  for (int id = 100; id < 120; ++id) list->ReleaseEventID(id);  // the stack grows past 8
  for (int id = 119; id >= 100; --id) EXPECT_EQ(list->NewEventID(), id);
  // A second release of the same id would hand it to two owners.
  list->ReleaseEventID(7);
#ifndef NDEBUG
  EXPECT_THROW(list->ReleaseEventID(7), EAssertionFailed);
#else
  list->ReleaseEventID(7);
#endif
  EXPECT_EQ(list->NewEventID(), 7);
  EXPECT_EQ(list->NewEventID(), 4);
}

TEST(qxEventList, RemovingTheOnlyHandlerOfTheLastBucketShortensTheArray) {
  auto list = MakeRef<TEventList>(16, 1);
  THandlerLog log;
  THandler h(log, "h");
  list->AddHandler(2, h.Proc());
  list->AddHandler(9, h.Proc());
  EXPECT_EQ(list->BucketArrayLength(), 10);
  list->RemoveHandler(9, h.Proc());
  EXPECT_EQ(list->BucketArrayLength(), 9);
  list->RemoveHandler(2, h.Proc());
  EXPECT_EQ(list->BucketArrayLength(), 9);  // bucket 2 is not the last
}

TEST(qxEventList, PostedParametersAreReleasedAfterTheDispatchEvenWhenAHandlerRaises) {
  auto list = MakeRef<TTestList>();
  THandlerLog log;
  THandler raising(log, "raising"), after(log, "after");
  raising.OnCall = [] { throw std::runtime_error("handler failed"); };
  list->AddHandler(4, raising.Proc());
  list->AddHandler(4, after.Proc());
  int disposed = 0;
  EXPECT_TRUE(list->PostEvent(4, AsParam(new TProbe(&disposed))));
  ASSERT_EQ(list->Wakes.size(), 1u);
  EXPECT_EQ(disposed, 0);
  EXPECT_NO_THROW(EXPECT_TRUE(list->ProcessEvent(list->Wakes[0])));
  EXPECT_EQ(disposed, 1);
  // The rest of that event's handlers are skipped; the queue goes on.
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"raising:4"}));
  EXPECT_FALSE(list->ProcessEvent(list->Wakes[0]));

  // Refused: the parameter goes back at once and nothing stays queued.
  list->Accept = false;
  EXPECT_FALSE(list->PostEvent(4, AsParam(new TProbe(&disposed))));
  EXPECT_EQ(disposed, 2);
  EXPECT_EQ(list->QueuedCount(), 0);
}

TEST(qxEventList, SendsOnTheOwnerThreadDispatchAtOnceAndFromOthersAfterTheDispatch) {
  auto list = MakeRef<TTestList>();
  THandlerLog log;
  TRefObject* seenSender = nullptr;
  std::intptr_t seenParam = 0;
  struct TRecorder {
    TRefObject** Sender;
    std::intptr_t* Param;
    void Handle(TRefObject* s, std::int32_t, std::intptr_t p) {
      *Sender = s;
      *Param = p;
    }
  } recorder{&seenSender, &seenParam};
  list->AddHandler(8, TEventProc::Bind<&TRecorder::Handle>(&recorder));
  EXPECT_TRUE(list->SendEvent(8, 77));
  EXPECT_EQ(seenSender, list.Get());
  EXPECT_EQ(seenParam, 77);
  EXPECT_TRUE(list->Wakes.empty());

  // From a worker: queued at the front, and the send returns only after the dispatch.
  seenParam = 0;
  int disposed = 0;
  TProbe* kept = new TProbe(&disposed);  // the sender's: never released by the queue
  list->PostEvent(9, 0);
  auto sent = std::async(std::launch::async, [&] { return list->SendEvent(8, AsParam(kept)); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (list->QueuedCount() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(list->QueuedCount(), 2);
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_EQ(seenParam, 0);
  list->ProcessAll();
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(seenParam, AsParam(kept));
  EXPECT_EQ(disposed, 0);
  kept->Free();

  // A refused send returns at once with the failure answer and leaves nothing queued.
  list->Accept = false;
  auto refused = std::async(std::launch::async, [&] { return list->SendEvent(8, 5); });
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(refused.get());
  EXPECT_EQ(list->QueuedCount(), 0);
}

TEST(qxEventList, SerialsWrapToZero) {
  auto list = MakeRef<TTestList>();
  list->SetNextSerial(2147483647);
  list->PostEvent(1, 0);
  list->PostEvent(1, 0);
  EXPECT_EQ(list->Wakes, (std::vector<std::int32_t>{2147483647, 0}));
  list->ProcessAll();
}

TEST(qxEventList, NotifiersHearQueuedEventsOldestFirstExceptSilentOnes) {
  auto list = MakeRef<TTestList>();
  std::vector<std::string> heard;
  struct TListener {
    std::vector<std::string>* Heard;
    std::string Name;
    void Notify(bool after, std::int32_t id, std::intptr_t) {
      Heard->push_back(Name + (after ? " after " : " before ") + std::to_string(id));
    }
  };
  TListener l1{&heard, "old"}, l2{&heard, "new"}, l3{&heard, "late"};
  auto makeNotifier = [&](TListener& l) {
    auto n = MakeRef<TEventNotifier>();
    n->Callback = decltype(n->Callback)::Bind<&TListener::Notify>(&l);
    n->Owner = list.Get();
    LinkNotifier(n.Get(), list->Notifiers());
    return n;
  };
  auto n1 = makeNotifier(l1);
  auto n2 = makeNotifier(l2);
  TRef<TEventNotifier> n3;
  THandlerLog log;
  THandler h(log, "h");
  // A notifier linked while the event is dispatched is not told after it.
  h.OnCall = [&] {
    if (!n3) n3 = makeNotifier(l3);
  };
  list->AddHandler(3, h.Proc());
  list->PostEvent(3, 0);
  list->ProcessAll();
  EXPECT_EQ(heard, (std::vector<std::string>{"old before 3", "new before 3", "old after 3",
                                             "new after 3"}));
  heard.clear();
  list->PostEvent(3, AsParam(new TSilentData));
  list->ProcessAll();
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(log.Calls.size(), 2u);  // the silent event reached the handler
  // Disposing a notifier unlinks it from its owner's chain.
  n2.Reset();
  heard.clear();
  list->PostEvent(3, 0);
  list->ProcessAll();
  EXPECT_EQ(heard, (std::vector<std::string>{"old before 3", "late before 3", "old after 3",
                                             "late after 3"}));
  n1.Reset();
  n3.Reset();
}
