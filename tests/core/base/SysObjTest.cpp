/*
 * Checks the reference-counted base object from creation through Dispose to FreeInstance, together
 * with the list of live objects, the leak report built from it, and the texts of exceptions and
 * assertions. The small subclasses each change one step of the release path, or exist only to be
 * told apart in the report. The live list is process-wide and may hold objects from earlier tests,
 * so counts and reports are compared with ones taken beforehand.
 */
#include "core/base/SysObj.h"

#include <gtest/gtest.h>

#include "tests/support/AssertionText.h"

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"

namespace kyv {
namespace {

// Atomic because the many-threads test disposes objects on eight threads at once. Tests that check
// it set it to 0 first.
std::atomic<int> DisposeCount{0};

class TCounted : public TRefObject {
 protected:
  void Dispose() override {
    ++DisposeCount;
    TRefObject::Dispose();
  }
};

class TForgetsDispose : public TRefObject {
 protected:
  void Dispose() override {}  // does not call the inherited Dispose
};

class TRaisingDispose : public TRefObject {
 protected:
  void Dispose() override { throw Exception("boom"); }
};

// Keeps the memory of released objects until FreePending, as a class may that must stay
// readable until an outer operation ends.
class TDeferredFree : public TRefObject {
 public:
  // The qualified call goes past the override below, which would only queue the object again. The
  // list is emptied before the loop, which runs over the exchanged copy.
  static void FreePending() {
    for (TDeferredFree* obj : std::exchange(Pending, {})) obj->TRefObject::FreeInstance();
  }
  bool Disposed() const { return Flags() & FlagDisposed; }

 protected:
  // The object leaves the live list only when the inherited FreeInstance runs, so until then it
  // still counts as live.
  void FreeInstance() override { Pending.push_back(this); }

 private:
  static inline std::vector<TDeferredFree*> Pending;
};

// The padding makes this class larger than TLeakB, so mixed-up sizes would show in the report.
class TLeakA : public TRefObject {
  char Pad[40] = {};
};
class TLeakB : public TRefObject {};

using kyvtest::AssertionText;

TEST(SysObj, CreateFreeDisposesOnceAndUnlinks) {
  std::size_t before = LiveObjectCount();
  DisposeCount = 0;
  auto* obj = new TCounted;
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(obj->Flags(), TRefObject::FlagCreated | TRefObject::FlagCompleted);
  EXPECT_EQ(LiveObjectCount(), before + 1);
  obj->AddRef();
  // The count goes from 2 to 1 here, so nothing is disposed until the second Free.
  obj->Free();
  EXPECT_EQ(DisposeCount, 0);
  EXPECT_EQ(obj->RefCount(), 1);
  obj->Free();
  EXPECT_EQ(DisposeCount, 1);
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(SysObj, FreeInstanceMayBeDeferred) {
  const std::size_t before = LiveObjectCount();
  auto* obj = new TDeferredFree;
  obj->Free();
  // Disposed, but its memory is still there and it is still listed as live.
  EXPECT_TRUE(obj->Disposed());
  EXPECT_EQ(LiveObjectCount(), before + 1);
  TDeferredFree::FreePending();
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(SysObj, ReleaseAndNilForms) {
  EXPECT_EQ(SafeAddRef(nullptr), 0);
  SafeFree(nullptr);
  DisposeCount = 0;
  auto* a = new TCounted;
  a->AddRef();
  a->AddRef();
  EXPECT_EQ(a->Release(), 2);
  EXPECT_EQ(a->Release(), 1);
  EXPECT_EQ(a->Release(), 0);
  EXPECT_EQ(DisposeCount, 1);
}

TEST(SysObj, QueryInterfaceHoldsAReference) {
  auto r = MakeRef<TCounted>();
  void* p = nullptr;
  EXPECT_EQ(r->QueryInterface(win::IID_IUnknown, &p), win::S_OK);
  EXPECT_EQ(p, r.Get());
  EXPECT_EQ(r->RefCount(), 2);
  // Gives back the reference that QueryInterface added; without it the object would outlive r.
  r->Release();
  TGUID other{1, 2, 3, {4}};
  EXPECT_EQ(r->QueryInterface(other, &p), win::E_NOINTERFACE);
  // p still held the object from the first query, so this shows that a failed query clears it.
  EXPECT_EQ(p, nullptr);
}

TEST(SysObj, MissingInheritedDisposeAndRaisingDisposeAreReported) {
  auto* f = new TForgetsDispose;
  std::string msg = AssertionText([&] { f->Free(); });
  EXPECT_NE(msg.find("Error: inherited TForgetsDispose.Dispose not called! (SysObj, line "),
            std::string::npos)
      << msg;

  // Counted after the first case, so whatever remains of f does not affect the comparison.
  std::size_t before = LiveObjectCount();
  auto* r = new TRaisingDispose;
  msg = AssertionText([&] { r->Free(); });
  EXPECT_EQ(msg.rfind("Unhandled Exception at \"TRaisingDispose\" Disposing (SysObj, line ", 0), 0u)
      << msg;
  EXPECT_EQ(LiveObjectCount(), before + 1);  // kept and still listed
}

TEST(SysObj, LeakReportOrderAndSizes) {
  std::string base = BuildLeakReport();
  std::vector<TLeakA*> a{new TLeakA, new TLeakA, new TLeakA};
  auto* b = new TLeakB;
  std::string report = BuildLeakReport();
  std::string sizeA = std::to_string(3 * sizeof(TLeakA));
  std::string sizeB = std::to_string(sizeof(TLeakB));
  // Objects of one class share a line with their sizes added up. TLeakB, made last, comes first,
  // and the earlier entries follow unchanged.
  std::string expected =
      "TLeakB: 1 (" + sizeB + " bytes)\r\nTLeakA: 3 (" + sizeA + " bytes)\r\n" + base;
  EXPECT_EQ(report, expected);
  for (auto* p : a) p->Free();
  b->Free();
}

template <int N>
class TLeakN : public TRefObject {};

TEST(SysObj, LeakTableOverflowEndsWithDots) {
  std::vector<TRefObject*> objs;
  // Expands to one new object for each class from TLeakN<0> to TLeakN<MaxLeakClasses>, one class
  // more than the limit.
  [&]<int... I>(std::integer_sequence<int, I...>) {
    (objs.push_back(new TLeakN<I>), ...);
  }
  (std::make_integer_sequence<int, MaxLeakClasses + 1>{});
  std::string report = BuildLeakReport();
  EXPECT_TRUE(report.ends_with("..."));
  EXPECT_EQ(report.find("TLeakN<128>"), std::string::npos);
  for (auto* o : objs) o->Free();
  EXPECT_FALSE(BuildLeakReport().ends_with("..."));
}

TEST(SysObj, ObjectsMadeAndFreedOnManyThreads) {
  std::size_t before = LiveObjectCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        auto r = MakeRef<TCounted>();
        // The copy takes the count to 2 and both references end with the pass, so each object dies
        // on its own thread. What the threads contend for is the live list.
        TRef<TCounted> copy = r;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(CommonException, DefaultMessageNamesTheClass) {
  class EStreamReadError : public TCommonException {};
  EStreamReadError e;
  EXPECT_EQ(e.Message(), "Ketrel Exception: \"EStreamReadError\"");
  TCommonException withText("text");
  EXPECT_EQ(withText.Message(), "text");
}

TEST(CommonException, CurrentExceptObjectIsTheOneBeingHandled) {
  EXPECT_FALSE(CurrentExceptObject());
  try {
    throw TCommonException("being handled");
  } catch (...) {
    EXPECT_EQ(ExceptionMessage(CurrentExceptObject()), "being handled");
    // No address is available even while an exception is being handled.
    EXPECT_EQ(CurrentExceptAddr(), nullptr);
  }
  EXPECT_FALSE(CurrentExceptObject());
}

TEST(Assertion, MessageCarriesUnitAndLine) {
  // Keep the next statement directly below this line: its __LINE__ - 1 must give the line of the
  // KYV_ASSERT, so even a comment between them fails the test.
  std::string msg = AssertionText([] { KYV_ASSERT(1 + 1 == 3, "sum"); });
  EXPECT_EQ(msg, "sum (SysObjTest, line " + std::to_string(__LINE__ - 1) + ")");
}

}  // namespace
}  // namespace kyv
