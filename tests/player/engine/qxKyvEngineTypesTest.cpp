#include "player/engine/qxKyvEngineTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/AppFixture.h"
#include "ui/app/qxApplication.h"
#include "ui/postman/qxAppPostman.h"

namespace kyv {
namespace {

using namespace std::chrono_literals;

class TTestEngine : public TCustomKyvEngine {
 public:
  using TCustomKyvEngine::TCustomKyvEngine;

 protected:
  void Step() override {
    Events()->ProcessMessages();
    win::Sleep(1);
  }
  void HandleEvent(TRefObject*, std::int32_t id, TRefObject*, bool& handled) override {
    if (id == KyvMsgGrabImage) PostEngineEvent(KyvEventImageGrabbed, nullptr, -1, nullptr, false);
    handled = true;
  }
};

class TProbe : public TRefObject {
 public:
  explicit TProbe(std::atomic<int>* disposed) : FDisposed(disposed) {}

 protected:
  void Dispose() override {
    ++*FDisposed;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* FDisposed;
};

// What the viewer's callbacks saw, in order.
struct TTypesViewer {
  std::vector<std::string> Calls;
  std::vector<std::int32_t> Positions;
  std::u16string LastText;  // of an action report's text object
  bool LastHadObj = false;
  void FirstFrame(TRefObject*) { Calls.push_back("first"); }
  void Position(TRefObject*, std::int32_t pos, std::int32_t duration, bool atEnd) {
    Calls.push_back("pos " + std::to_string(pos) + "/" + std::to_string(duration) +
                    (atEnd ? " end" : ""));
    Positions.push_back(pos);
  }
  void Event(TRefObject*, TKyvEventData* data) {
    Calls.push_back("event " + std::to_string(data->Kind));
    LastHadObj = data->Obj != nullptr;
    auto* text = dynamic_cast<TStrValue*>(data->Obj);
    LastText = text ? text->Text : u"";
  }
};

class KyvEngineTypesTest : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    qxAppPostmanFinalization();
    qxAppPostmanInitialization();
    Engine = TRef<TTestEngine>::Adopt(new TTestEngine(App));
    Engine->OnFirstFrame =
        TCustomKyvEngine::TFirstFrameEvent::Bind<&TTypesViewer::FirstFrame>(&View);
    Engine->OnPosition = TCustomKyvEngine::TPositionEvent::Bind<&TTypesViewer::Position>(&View);
    Engine->OnEngineEvent = TCustomKyvEngine::TEngineEvent::Bind<&TTypesViewer::Event>(&View);
  }
  void BeforeFinalize() override {
    Engine.Reset();
    qxAppPostmanFinalization();
  }
  // Runs the GUI loop until every report posted so far has been delivered.
  void Pump() {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (AppPostman->PendingCount() > 0 && std::chrono::steady_clock::now() < deadline) {
      App->ProcessMessages();
      std::this_thread::sleep_for(1ms);
    }
    App->ProcessMessages();
  }
  TTypesViewer View;
  TRef<TTestEngine> Engine;
};

TEST_F(KyvEngineTypesTest, EachKindReachesItsCallbacks) {
  struct TCase {
    std::int32_t Kind;
    std::vector<std::int32_t> Values;
    std::vector<std::string> Calls;
  };
  const TCase cases[] = {
      {KyvEventFirstFrame, {}, {"first", "event 1"}},
      {KyvEventPosition, {0, 1500, 9000, 0}, {"pos 1500/9000"}},
      {KyvEventPosition, {0, 9000, 9000, 1}, {"pos 9000/9000 end"}},
      {KyvEventPosition, {7, 1500, 9000, 0}, {}},  // another serial: dropped
      {KyvEventAction, {3, 0}, {"event 12"}},
      {KyvEventShowOpened, {1280, 800, 1}, {"event 17"}},
  };
  for (const TCase& c : cases) {
    View.Calls.clear();
    Engine->PostEngineEvent(c.Kind, c.Values.data(), static_cast<std::int32_t>(c.Values.size()) - 1,
                            nullptr, false);
    Pump();
    EXPECT_EQ(View.Calls, c.Calls) << c.Kind;
  }
}

// Reports come from the engine's own thread; one stamped before a newer request is dropped.
TEST_F(KyvEngineTypesTest, AReportPostedBeforeANewRequestReachesNoCallback) {
  std::int32_t first = Engine->NextSerial();
  std::thread pass([&] { Engine->ReportPosition(first, 4000.7, 12000, false); });
  pass.join();
  std::int32_t second = Engine->NextSerial();  // a seek, before the GUI saw the report
  Pump();
  EXPECT_TRUE(View.Calls.empty());
  std::thread pass2([&] { Engine->ReportPosition(second, 8000.2, 12000.9, false); });
  pass2.join();
  Pump();
  EXPECT_EQ(View.Calls, std::vector<std::string>{"pos 8000/12000"});
}

// At most one report per 20 ms of play time; the end and a new serial always report.
TEST_F(KyvEngineTypesTest, PositionReportsAreThinnedTo20Ms) {
  struct TStep {
    std::int32_t Serial;
    double Position;
    bool AtEnd;
    bool Reported;
  };
  const TStep steps[] = {
      {0, 0, false, true},  {0, 10, false, false}, {0, 20, false, false},
      {0, 21, false, true}, {0, 41, false, false}, {0, 41.9, false, false},
      {0, 42, false, true}, {0, 30, false, false}, {0, 21, false, true},  // backwards too
      {0, 22, true, true},  {1, 22, false, true},  {1, 22, false, false},
  };
  std::vector<std::int32_t> expected;
  for (const TStep& s : steps) {
    EXPECT_EQ(Engine->ReportPosition(s.Serial, s.Position, 100, s.AtEnd), s.Reported)
        << s.Serial << " " << s.Position;
    if (s.Reported && s.Serial == 0) expected.push_back(static_cast<std::int32_t>(s.Position));
  }
  Pump();
  EXPECT_EQ(View.Positions, expected);
}

TEST_F(KyvEngineTypesTest, OwnedObjectsGoWithTheReport) {
  std::atomic<int> disposed{0};
  const std::int32_t action[2] = {5, 0};
  Engine->PostEngineEvent(KyvEventAction, action, 1, new TStrValue(u"next"), true);
  Pump();
  EXPECT_EQ(View.LastText, u"next");
  // Freed with the report after delivery, and also when the engine goes first.
  Engine->PostEngineEvent(KyvEventImageGrabbed, nullptr, -1, new TProbe(&disposed), true);
  Pump();
  EXPECT_EQ(disposed.load(), 1);
  View.Calls.clear();
  Engine->PostEngineEvent(KyvEventImageGrabbed, nullptr, -1, new TProbe(&disposed), true);
  Engine.Reset();
  Pump();
  EXPECT_TRUE(View.Calls.empty());
  EXPECT_EQ(disposed.load(), 2);
}

// A message into the engine's queue is answered by a report from its own thread.
TEST_F(KyvEngineTypesTest, AMessageToTheRunningEngineComesBackAsAReport) {
  ASSERT_TRUE(Engine->Start());
  EXPECT_TRUE(Engine->Events()->Send(KyvMsgGrabImage, nullptr));
  Engine->Stop();
  EXPECT_FALSE(Engine->IsRunning());
  Pump();
  EXPECT_EQ(View.Calls, std::vector<std::string>{"event 14"});
}

// An engine whose pass never returns is given up on at disposal; when the pass comes free and
// reports, the report goes nowhere and nothing freed is touched.
TEST_F(KyvEngineTypesTest, AGivenUpEngineReportsIntoAClosedRoad) {
  class TStuckEngine : public TCustomKyvEngine {
   public:
    using TCustomKyvEngine::TCustomKyvEngine;
    TRef<TEvent> Entered = MakeRef<TEvent>();
    TRef<TEvent> Unstick = MakeRef<TEvent>();
    TRef<TEvent> Posted = MakeRef<TEvent>();

   protected:
    void Step() override {
      Entered->Signal();
      Unstick->WaitFor(win::INFINITE);
      PostEngineEvent(KyvEventFirstFrame, nullptr, -1, nullptr, false);
      Posted->Signal();
      win::Sleep(1);
    }
  };
  auto* engine = new TStuckEngine(App);
  engine->OnFirstFrame = TCustomKyvEngine::TFirstFrameEvent::Bind<&TTypesViewer::FirstFrame>(&View);
  TRef<TEvent> entered = engine->Entered, unstick = engine->Unstick, posted = engine->Posted;
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(entered->WaitFor(5000));
  engine->Free();  // waits the thread layer's time, then leaves the pass running
  unstick->Signal();
  ASSERT_TRUE(posted->WaitFor(5000));
  Pump();
  EXPECT_TRUE(View.Calls.empty());
}

}  // namespace
}  // namespace kyv
