// The drawn frame form on a real window of the headless window layer: input injected as the
// keyboard and mouse deliver it, the 50 ms poll and the millisecond clock replaced, the postman's
// deliveries and a modal dialog over the form.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "platform/os/WinTime.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinInput.h"
#include "tests/ui/AppFixture.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/forms/winForms.h"
#include "ui/frames/qxDrawFrameForm.h"

namespace kyvtest {
namespace {

using namespace kyv;
using Words = std::vector<std::string>;

std::atomic<win::DWORD> FakeNow{500000};
win::DWORD FakeClock() {
  return FakeNow.load();
}

// A base timer the test ticks by hand.
class ManualTimer : public TCustomTimer {
 public:
  ManualTimer() : TCustomTimer(1000) {}
};
TCustomTimer* MakeManualTimer() {
  return new ManualTimer;
}

// A probe that runs a test's code on its mouse input and counts its paints.
class Control : public Probe {
 public:
  using Probe::Probe;
  std::function<void(qxDrawFrameUtils::TMouseData*)> OnMouse;
  int Paints = 0;
  TFColorA Fill{};
  void MouseEvent(qxDrawFrameUtils::TMouseData* m) override {
    Probe::MouseEvent(m);
    if (OnMouse) OnMouse(m);
  }
  void Paint(TDrawSurfaceEx* surface) override {
    ++Paints;
    Probe::Paint(surface);
    if (Fill.A) surface->FillRect({0, 0, Width, Height}, Fill);
  }
};

win::HWND WindowOf(TQxForm* form) {
  return static_cast<TWinFormController*>(form->Controller())->GetHandle();
}

// A frame form of 200 × 200 client pixels with a root control and one child at (50, 50, 70, 70).
struct FrameFormOnWindow {
  TRef<TDrawFrameForm> Form;
  TRef<Control> Root;
  Control* Child = nullptr;
  std::vector<std::string> Log;

  explicit FrameFormOnWindow(const TRect& bounds) {
    Form = MakeRef<TDrawFrameForm>(DrawerSoftware);
    Form->SetBorderStyle(0);
    Form->SetBoundsRect(bounds);
    Form->SetVisible(true);
    // The form keeps its reference to the root frame; the root control takes one of its own.
    Form->RootFrame->AddRef();
    Root = TRef<Control>::Adopt(new Control(Form->RootFrame, "root", &Log));
    Root->SetSize(bounds.right - bounds.left, bounds.bottom - bounds.top);
    Child = new Control(Root->NewChildFrame(), "child", &Log);
    Child->SetBoundsRect({50, 50, 70, 70});
    Form->OnKey = [this](TKeyboardData* key) { Root->DispatchKey(key); };
    // Lay out and paint once, so that the tests see input only.
    Form->BeginUpdate(1);
    Form->EndUpdate();
    Log.clear();
  }
  ~FrameFormOnWindow() {
    Root.Reset();
    Form.Reset();
  }
  win::HWND Window() const { return WindowOf(Form.Get()); }
};

class FrameFormInput : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    FSource = win::SetMillisecondSource(FakeClock);
    ResetMillisecondClock();
    // Well past any earlier click, so that no first click pairs with one of another test.
    FakeNow += 10000;
    FreeMultiTimer();
    FBaseTimer = CreateBaseTimer;
    CreateBaseTimer = MakeManualTimer;
    Main = std::make_unique<FrameFormOnWindow>(TRect{100, 100, 300, 300});
    Pump();
    ASSERT_EQ(Main->Form->GetClientSize().cx, 200);
    ASSERT_EQ(Main->Form->GetClientSize().cy, 200);
    Main->Log.clear();
  }
  void BeforeFinalize() override {
    Main.reset();
    if (Cover) win::DestroyWindow(Cover);
    Pump();
    win::SetHeadlessDisplays({});
    FreeMultiTimer();
    CreateBaseTimer = FBaseTimer;
    win::SetMillisecondSource(FSource);
    ResetMillisecondClock();
  }
  void Pump() { App->ProcessMessages(); }
  // The form reads the pointer when it handles a message, so every step is handled at once.
  void Move(int x, int y) {
    win::InjectMouseMove(H(), x, y);
    Pump();
  }
  void Button(bool down, int x, int y) {
    win::InjectMouseButton(H(), 1, down, x, y);
    Pump();
  }
  void Key(win::UINT vk, bool down) {
    win::InjectKey(H(), vk, down);
    Pump();
  }
  static void Advance(win::DWORD ms) { FakeNow += ms; }
  static void Tick() {
    if (MultiTimer) MultiTimer->OnBaseTimer(MultiTimer->BaseTimer());
  }
  // A plain top-level window of this thread, newer (so above) the form.
  win::HWND MakeCover(int x, int y, int w, int h) {
    win::WNDCLASSW wc;
    wc.lpfnWndProc = win::DefWindowProcW;
    wc.lpszClassName = u"KyvFrameFormCover";
    win::RegisterClassW(&wc);
    Cover = win::CreateWindowExW(0, u"KyvFrameFormCover", u"", win::WS_POPUP | win::WS_VISIBLE, x,
                                 y, w, h, nullptr, nullptr, nullptr, nullptr);
    return Cover;
  }
  win::HWND H() const { return Main->Window(); }
  TDrawFrameForm* Form() const { return Main->Form.Get(); }
  Words& Log() { return Main->Log; }

  std::unique_ptr<FrameFormOnWindow> Main;
  win::HWND Cover = nullptr;

 private:
  win::TMillisecondSource FSource = nullptr;
  TCustomTimer* (*FBaseTimer)() = nullptr;
};

// On the primary display and on a second one left of it, where screen coordinates are negative.
TEST_F(FrameFormInput, DragOutOfTheWindowKeepsTheControlUntilTheUpThenLeaves) {
  win::DisplayInfo primary, left;
  primary.Bounds = primary.WorkArea = {0, 0, 1920, 1080};
  left.Bounds = left.WorkArea = {-1280, 0, 0, 1024};
  ASSERT_TRUE(win::SetHeadlessDisplays({primary, left}));
  for (const TRect& bounds : {TRect{100, 100, 300, 300}, TRect{-1100, 200, -900, 400}}) {
    Form()->SetBoundsRect(bounds);
    Pump();
    ASSERT_EQ(Form()->ClientToScreen({0, 0}), (TPoint{bounds.left, bounds.top}));
    Log().clear();
    Move(55, 55);
    Button(true, 55, 55);
    EXPECT_TRUE(Form()->OwnCapture);
    EXPECT_TRUE(Form()->HasMouseCapture());
    Move(300, -10);
    Move(-40, 250);
    Button(false, -40, 250);
    EXPECT_EQ(Log(), (Words{"child:move@5,5", "child:down1@5,5", "child:move@250,-60",
                            "child:move@-90,200", "child:up1@-90,200", "child:leave"}))
        << bounds.left;
    EXPECT_FALSE(Form()->OwnCapture);
    EXPECT_FALSE(Form()->HasMouseCapture());
  }
}

// The poll finds what the window was not told: a capture taken by another window ends in an up
// of the capture button, and a pointer over a window that is not the form's makes the hot control
// leave within one poll interval.
TEST_F(FrameFormInput, MousePollEndsALostCaptureAndLeavesWhenThePointerIsOverAnotherWindow) {
  Move(55, 55);
  Button(true, 55, 55);
  ASSERT_TRUE(Form()->OwnCapture);
  win::HWND other = MakeCover(0, 0, 10, 10);
  win::SetCapture(other);
  win::POINT at{62, 64};
  win::ClientToScreen(H(), &at);
  win::SetCursorPos(at.x, at.y);
  Pump();
  Log().clear();
  Advance(50);
  Tick();
  EXPECT_EQ(Log(), (Words{"child:up1@12,14"}));
  EXPECT_FALSE(Form()->OwnCapture);
  EXPECT_TRUE(Form()->MouseTimer.Enabled());
  win::ReleaseCapture();
  win::DestroyWindow(other);
  Cover = nullptr;
  Pump();

  // The pointer goes onto a window above the child: inside the form's client rectangle, yet not
  // the form's window. The form is told nothing.
  Move(55, 55);
  Log().clear();
  Advance(10);
  Tick();
  EXPECT_TRUE(Log().empty());
  win::POINT corner{40, 40};
  win::ClientToScreen(H(), &corner);
  win::HWND cover = MakeCover(corner.x, corner.y, 60, 60);
  win::InjectMouseMove(cover, 15, 15);
  Pump();
  EXPECT_TRUE(Log().empty());
  Advance(39);
  Tick();
  EXPECT_TRUE(Log().empty());
  Advance(1);
  Tick();
  EXPECT_EQ(Log(), (Words{"child:leave"}));
  EXPECT_FALSE(Form()->MouseTimer.Enabled());
}

TEST_F(FrameFormInput, TheControlUnderThePointerSetsTheCursorAndShiftReroutesWithoutMotion) {
  Main->Child->OnMouse = [](qxDrawFrameUtils::TMouseData* m) {
    m->Result = (m->Shift & ssShift) ? 5 : 4;  // cross with Shift, else the hand
  };
  auto cursor = [] { return win::StockCursorId(win::GetCursor()); };
  Move(55, 55);
  EXPECT_EQ(cursor(), win::IDC_HAND);
  Log().clear();
  struct Step {
    win::UINT Key;
    bool Down;
    std::uintptr_t Cursor;
    std::size_t Routed;  // moves routed by the key so far
  } steps[] = {{win::VK_SHIFT, true, win::IDC_CROSS, 1},
               {'A', true, win::IDC_CROSS, 1},
               {'A', false, win::IDC_CROSS, 1},
               {win::VK_SHIFT, false, win::IDC_HAND, 2}};
  for (const Step& s : steps) {
    Key(s.Key, s.Down);
    EXPECT_EQ(cursor(), s.Cursor) << s.Key << s.Down;
    EXPECT_EQ(Log().size(), s.Routed) << s.Key << s.Down;
  }
  EXPECT_EQ(Log(), (Words{"child:move@5,5", "child:move@5,5"}));
  Move(10, 10);
  EXPECT_EQ(cursor(), win::IDC_ARROW);
}

TEST_F(FrameFormInput, RefreshRateAndResolutionComeFromTheDisplay) {
  EXPECT_EQ(Form()->RedrawTimer->Interval(), 16u);  // the headless display: 60 Hz, 96 DPI
  EXPECT_EQ(Form()->Device->PixelsPerInchX, 96.0f);
  EXPECT_EQ(Form()->Device->PixelsPerInchY, 96.0f);
  win::DisplayInfo fast;
  fast.Bounds = {0, 0, 1920, 1080};
  fast.WorkArea = fast.Bounds;
  fast.RefreshRate = 144;
  ASSERT_TRUE(win::SetHeadlessDisplays({fast}));
  auto second = std::make_unique<FrameFormOnWindow>(TRect{400, 100, 500, 200});
  EXPECT_EQ(second->Form->RedrawTimer->Interval(), 6u);
  second.reset();
}

TEST_F(FrameFormInput, MovingAndResizingTheWindowTellTheOwnerAndPaintOnce) {
  int moved = 0;
  std::vector<std::pair<int, int>> sizes;
  Form()->OnMoved = [&] { ++moved; };
  Form()->OnResized = [&](std::int32_t w, std::int32_t h) { sizes.emplace_back(w, h); };
  const int renders = Form()->Renders;
  Form()->SetBoundsRect({120, 110, 420, 260});
  Pump();
  EXPECT_GE(moved, 1);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back(), (std::pair<int, int>{300, 150}));
  EXPECT_EQ(Form()->Renders, renders + 1);
  EXPECT_EQ(Form()->UpdateCount, 0);
}

// While a handler stays registered for updates the redraw timer ticks through the application's
// queue; a tick flushes once half an interval has passed on the clock since the last flush.
TEST_F(FrameFormInput, RedrawTimerTicksThroughTheQueueAndFlushesRegisteredHandlers) {
  struct Listener : TEventHandler {
    std::vector<int> Ids;
    void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
      TEventHandler::HandleEvent(sender, tag, param);
      Ids.push_back(tag);
    }
  };
  auto listener = MakeRef<Listener>();
  Main->Child->GetEvents()->Subscribe(ceChanged, listener.Get());
  ASSERT_TRUE(TDrawFrame::RequestUpdate(Main->Child));
  EXPECT_TRUE(Form()->RedrawTimer->Enabled());
  const int flushes = Form()->Flushes;
  Advance(9);  // more than half of 16 ms
  for (int i = 0; i < 3000 && listener->Ids.empty(); ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(listener->Ids, (std::vector<int>{ceChanged}));
  EXPECT_EQ(Form()->Flushes, flushes + 1);
  EXPECT_FALSE(Form()->RedrawTimer->Enabled());
}

TEST_F(FrameFormInput, ControlReleasedInItsClickHandlerGoesWhenTheInputBracketEnds) {
  int destroyed = 0;
  int destroyedDuringInput = -1;
  Main->Child->Destroyed = &destroyed;
  Main->Child->ReleaseSelfOnDown = true;
  // The form's own mouse event comes after routing, still inside the input's bracket.
  struct Watch : TEventHandler {
    std::function<void()> Code;
    void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
      TEventHandler::HandleEvent(sender, tag, param);
      Code();
    }
  };
  auto watch = MakeRef<Watch>();
  watch->Code = [&] {
    if (destroyedDuringInput < 0) destroyedDuringInput = destroyed;
  };
  Form()->Events()->Subscribe(feMouse, watch.Get());
  Button(true, 55, 55);
  EXPECT_EQ(destroyedDuringInput, 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(Main->Root->ChildCount(), 0);
  EXPECT_EQ(FrameUpdateDepth(), 0);
  Button(false, 55, 55);
  Form()->Events()->Unsubscribe(feMouse, watch.Get());
}

TEST_F(FrameFormInput, OneFlushAndAtMostOneRenderPerInput) {
  Control* child = Main->Child;
  child->OnMouse = [child](qxDrawFrameUtils::TMouseData* m) {
    if (m->Kind != mkDown) return;
    TDrawFrame::Invalidate(child);
    child->SetSize(30, 30);
    TDrawFrame::Invalidate(child);
    TDrawFrame::RequestUpdate(child);
  };
  Move(55, 55);
  const int renders = Form()->Renders, flushes = Form()->Flushes, paints = child->Paints;
  Button(true, 55, 55);
  EXPECT_EQ(Form()->Renders, renders + 1);
  EXPECT_EQ(Form()->Flushes, flushes + 1);
  EXPECT_EQ(child->Paints, paints + 1);
  EXPECT_EQ(Form()->UpdateCount, 0);
  // Nothing to do: no flush, no render.
  Move(56, 56);
  EXPECT_EQ(Form()->Renders, renders + 1);
  EXPECT_EQ(Form()->Flushes, flushes + 1);
  Button(false, 56, 56);
}

// What the render paints reaches the window's pixels: a click that moves a control shows it at
// its new place and the form's colour at the old one.
TEST_F(FrameFormInput, AControlMovedByAClickIsShownInTheWindow) {
  Control* child = Main->Child;
  child->Fill.R = 255;
  child->Fill.A = 255;
  child->OnMouse = [child](qxDrawFrameUtils::TMouseData* m) {
    if (m->Kind == mkDown) child->SetPosition(120, 130);
  };
  Button(true, 55, 55);
  Button(false, 55, 55);
  std::vector<std::uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(win::ReadWindowPixels(H(), px, w, h));
  ASSERT_EQ(w, 200);
  ASSERT_EQ(h, 200);
  const TFColorA back = Form()->Color();
  const std::uint32_t background = (std::uint32_t(back.R) << 16) | (back.G << 8) | back.B;
  EXPECT_EQ(px[135 * w + 125] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[55 * w + 55] & 0xFFFFFF, background);
  EXPECT_EQ(px[5 * w + 5] & 0xFFFFFF, background);
}

// Messages posted from a worker reach their handler inside the form's bracket, and each delivery
// ends in one render.
TEST_F(FrameFormInput, PostmanDeliveriesRunInsideTheFormsBracket) {
  ASSERT_NE(AppPostman, nullptr);
  struct Receiver {
    TDrawFrameForm* Form;
    Control* Child;
    std::vector<std::int32_t> Ids, Nesting, RendersSeen;
    void On(std::int32_t id, TRefObject*&) {
      Ids.push_back(id);
      Nesting.push_back(Form->UpdateCount);
      RendersSeen.push_back(Form->Renders);
      TDrawFrame::Invalidate(Child);
      TDrawFrame::Invalidate(Child);
    }
  } receiver{Form(), Main->Child, {}, {}, {}};
  TRef<TAppPostBox> box = AppPostman->CreateBox(TPostHandler::Bind<&Receiver::On>(&receiver));
  const int renders = Form()->Renders;
  std::thread worker([&] {
    for (std::int32_t id = 1; id <= 3; ++id) box->Post(id, nullptr);
  });
  worker.join();
  for (int i = 0; i < 100 && receiver.Ids.size() < 3; ++i) Pump();
  EXPECT_EQ(receiver.Ids, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(receiver.Nesting, (std::vector<std::int32_t>{1, 1, 1}));
  EXPECT_EQ(receiver.RendersSeen, (std::vector<std::int32_t>{renders, renders + 1, renders + 2}));
  EXPECT_EQ(Form()->Renders, renders + 3);
  EXPECT_EQ(Form()->UpdateCount, 0);
  box->Close();

  Form()->OnPostmanEvent(0);
  EXPECT_EQ(Form()->UpdateCount, 1);
  Form()->OnPostmanEvent(1);
  EXPECT_EQ(Form()->UpdateCount, 0);
  try {
    Form()->OnPostmanEvent(2);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Unknown Notifier event"), std::string::npos);
  }
  EXPECT_EQ(Form()->UpdateCount, 0);
}

// A control's click opens a modal frame form over its own: the owner's pending paint is done
// before the dialog runs, its input is dropped while the dialog takes its own, and its bracket
// is whole again when the dialog closes.
TEST_F(FrameFormInput, ModalFrameFormOverAFrameFormOwner) {
  FrameFormOnWindow dialog(TRect{150, 150, 250, 250});
  dialog.Form->SetVisible(false);
  Pump();
  struct Seen {
    std::int32_t OwnerNesting = -1, OwnerDepth = -1, OwnerRendersAdded = -1;
    Words OwnerLog, DialogLog;
  } seen;
  int renders = 0;
  TDrawFrameForm* owner = Form();
  Words& ownerLog = Log();
  struct Inside {
    std::function<void()> Code;
    void Run(TRefObject*, std::int32_t, TRefObject*) { Code(); }
  } inside;
  inside.Code = [&] {
    seen.OwnerNesting = owner->UpdateCount;
    seen.OwnerDepth = owner->EventDepth;
    seen.OwnerRendersAdded = owner->Renders - renders;
    // The owner's window is disabled; a mouse or key event that reaches the form all the same is
    // dropped.
    const std::size_t before = ownerLog.size();
    owner->MouseEvent(0, 10, 10, 0, mkMove);
    std::uint16_t tab = 9;
    owner->KeyEvent(0, tab, ksChar);
    seen.OwnerLog.assign(ownerLog.begin() + before, ownerLog.end());
    win::InjectMouseMove(dialog.Window(), 55, 55);
    App->ProcessMessages();
    seen.DialogLog = dialog.Log;
    // Hidden, not closed: a closed drawn form frees itself.
    dialog.Form->SetVisible(false);
  };
  Control* child = Main->Child;
  child->OnMouse = [&](qxDrawFrameUtils::TMouseData* m) {
    if (m->Kind != mkDown) return;
    TDrawFrame::Invalidate(child);
    renders = owner->Renders;
    Application->QueueCall(TQueuedMethod::Bind<&Inside::Run>(&inside), nullptr, 0, nullptr);
    dialog.Form->ShowModal(owner);
    EXPECT_EQ(owner->UpdateCount, 1);
    EXPECT_EQ(owner->EventDepth, 1);
  };
  Button(true, 55, 55);
  EXPECT_EQ(seen.OwnerNesting, 0);
  EXPECT_EQ(seen.OwnerDepth, 2);
  EXPECT_EQ(seen.OwnerRendersAdded, 1);
  EXPECT_TRUE(seen.OwnerLog.empty());
  EXPECT_EQ(seen.DialogLog, (Words{"child:move@5,5"}));
  EXPECT_FALSE(dialog.Form->Visible());
  EXPECT_EQ(owner->UpdateCount, 0);
  EXPECT_EQ(owner->EventDepth, 0);
  EXPECT_EQ(FrameUpdateDepth(), 0);
  child->OnMouse = nullptr;
  Button(false, 55, 55);
}

// A drawn dialog that closes itself frees itself: the creator's reference passes to the window,
// and the form goes only after its modal run has wholly returned.
TEST_F(FrameFormInput, ADialogClosedDuringItsModalRunIsFreedAfterTheRun) {
  auto* dialog = new TDrawFrameForm(DrawerSoftware);
  struct Watch : TEventHandler {
    int Destroyed = 0;
    void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
      TEventHandler::HandleEvent(sender, tag, param);
      ++Destroyed;
    }
  };
  auto watch = MakeRef<Watch>();
  dialog->Events()->Subscribe(feDestroying, watch.Get());
  struct Closer {
    TDrawFrameForm* Dialog;
    void Run(TRefObject*, std::int32_t, TRefObject*) { Dialog->Close(); }
  } closer{dialog};
  Application->QueueCall(TQueuedMethod::Bind<&Closer::Run>(&closer), nullptr, 0, nullptr);
  dialog->ShowModal(Form());
  Pump();
  EXPECT_EQ(watch->Destroyed, 1);
  EXPECT_EQ(Form()->EventDepth, 0);
  EXPECT_EQ(Form()->UpdateCount, 0);
  EXPECT_TRUE(win::IsWindowEnabled(H()));
}

}  // namespace
}  // namespace kyvtest
