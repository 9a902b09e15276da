// The form object with a controller that declines every request, so that the form applies
// each change itself.
#include "ui/forms/qxForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "ui/StartUp.h"
#include "ui/app/winApplication.h"

using namespace kyv;

namespace {

// Shared by all the declining controllers. Null means nothing is recorded. A test points it at a
// local vector and must set it back to null before that vector goes away.
std::vector<std::string>* Trace = nullptr;

class TDecliningController : public TFormController {
 public:
  using TFormController::TFormController;
  // 320 wide and 240 high, which is where the 320 in the expected traces comes from.
  void GetDefaultBounds(TRect& rect) override { rect = TRect{10, 20, 330, 260}; }
  bool HasMouseCapture() override { return false; }
  // There is no frame here, so the client area begins at the bounds' top left corner: with the
  // default bounds the client point (3, 4) is (13, 24) on the screen. ScreenToClient is the exact
  // inverse.
  TPoint ClientToScreen(const TPoint& p) override {
    return TPoint{p.x + FForm->Bounds().left, p.y + FForm->Bounds().top};
  }
  TPoint ScreenToClient(const TPoint& p) override {
    return TPoint{p.x - FForm->Bounds().left, p.y - FForm->Bounds().top};
  }
  bool SetBounds(const TRect&) override { return false; }
  bool SetCaption(const std::u16string&) override { return false; }
  bool SetCursor(std::int32_t) override { return false; }
  bool SetVisible(bool) override { return false; }
  bool SetShowInTaskbar(bool) override { return false; }
  bool SetStayOnTop(bool) override { return false; }
  bool SetWindowState(std::uint8_t) override { return false; }
  bool SetBorderStyle(std::uint8_t) override { return false; }
  bool SetBorderIcons(std::uint8_t) override { return false; }
  void SetFullScreen(bool) override {}
  void Flash() override { Record("flash"); }
  void BringToFront() override { Record("front"); }
  // Stands in for a window's close. The action starts as caNone, so a CloseQuery that leaves it
  // alone keeps the form open. Of the possible answers just caHide is carried out; caFree would do
  // nothing here.
  void Close() override {
    std::int32_t action = caNone;
    FForm->CloseQuery(action);
    if (action == caHide) FForm->SetVisible(false);
  }
  void SetCapture() override {}
  void ReleaseCapture() override {}
  void Invalidate() override {}
  void InvalidateRect(const TRect&) override {}
  void GetClientRect(TRect& rect) override { rect = TRect{0, 0, FForm->Width(), FForm->Height()}; }
  TPoint GetClientOrigin() override { return TPoint{}; }
  // The controller's own address serves as the handle. That makes it non-null and different for
  // each live controller, so a search by handle can match one form at most. The counter shows how
  // often a search came by.
  win::HWND GetHandle() override {
    ++HandleAsks;
    return reinterpret_cast<win::HWND>(this);
  }
  bool IsFullScreen() override { return false; }
  void SelectionChanged(TTextInputClient*) override { Record("selection"); }

  int HandleAsks = 0;

 private:
  // Notes the call together with the form's width at that moment, for example "front 320".
  void Record(const char* what) {
    if (Trace) Trace->push_back(std::string(what) + " " + std::to_string(FForm->Width()));
  }
};

// The pointer is not kept here: the constructor is handed the form, and the tests get the same
// object back from form->Controller().
void MakeDeclining(TQxForm* form) {
  new TDecliningController(form);
}

// Records the form's events with the bounds at the time.
class TFormWatcher : public TEventHandler {
 public:
  // Seen and Bounds grow together, so Bounds[i] is the form's rectangle at event Seen[i]. The
  // rectangle is stored before feAdjustBounds is answered, so that entry shows the state before
  // the change. The sender is cast unchecked: subscribe this watcher to forms and nothing else.
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    auto* form = static_cast<TQxForm*>(sender);
    Seen.push_back(tag);
    Bounds.push_back(form->Bounds());
    // Zeroing the key in the data object is how a subscriber uses it up; KeyEvent hands the zero
    // back through its reference argument.
    if (tag == feKey && ClearKey) reinterpret_cast<TKeybordData*>(param)->Key = 0;
    if (tag == feAdjustBounds) {
      auto* data = reinterpret_cast<TAdjustBoundsData*>(param);
      // Moves the right edge and leaves the left one: from 0 to 640 with a MaxWidth of 200 gives 0
      // to 200. The default is wide enough to leave the tests' rectangles as they are.
      data->Rect.right = std::min(data->Rect.right, data->Rect.left + MaxWidth);
    }
  }
  std::vector<std::int32_t> Seen;
  std::vector<TRect> Bounds;
  bool ClearKey = false;
  std::int32_t MaxWidth = 100000;
};

// A new object starts with one reference, and Adopt takes that one over without adding another.
// Resetting the TRef therefore disposes of the form at once, which the first test depends on.
TRef<TQxForm> NewForm() {
  return TRef<TQxForm>::Adopt(new TQxForm(MakeDeclining));
}

}  // namespace

TEST(qxForms, ANewFormStartsFromItsControllerAndIsListed) {
  // Counts are compared with this starting value, so forms that already exist do not disturb the
  // result.
  std::int32_t before = FormCount();
  auto form = NewForm();
  EXPECT_EQ(form->Bounds(), (TRect{10, 20, 330, 260}));
  EXPECT_EQ(form->BorderStyle(), 1);
  EXPECT_EQ(form->BorderIcons(), 7);
  EXPECT_EQ(form->WindowState(), 0);
  EXPECT_EQ(form->Color(), (TFColorA{255, 255, 255, 255}));
  EXPECT_EQ(FormCount(), before + 1);
  EXPECT_EQ(FirstForm(), form.Get());

  // Disposal tells subscribers (id 0) and releases what the form owns.
  auto watcher = MakeRef<TFormWatcher>();
  form->Events()->Subscribe(feDestroying, watcher.Get());
  auto owned = MakeRef<TRefObject>();
  // MakeRef gives the first reference and this is the second, meant for the form. Adding to
  // OwnedObjects does not count by itself: the total is still 2 afterwards, and 1 once the form
  // has released its share.
  owned->AddRef();
  form->OwnedObjects()->Add(owned.Get());
  EXPECT_EQ(owned->RefCount(), 2);
  // Drops the last reference. The watcher has its own and can still be read afterwards. It reads
  // the form's bounds during feDestroying, so the event has to come while the form is still
  // usable.
  form.Reset();
  EXPECT_EQ(watcher->Seen, std::vector<std::int32_t>{feDestroying});
  EXPECT_EQ(owned->RefCount(), 1);
  EXPECT_EQ(FormCount(), before);
}

TEST(qxForms, ABoundsBatchAnnouncesSizeThenPositionWithBothFieldsSet) {
  auto form = NewForm();
  auto watcher = MakeRef<TFormWatcher>();
  // The event id of a change is its update kind plus one: fuPosition + 1 is 7 and fuSize + 1 is 8.
  form->Events()->SubscribeMany({fuSize + 1, fuPosition + 1, feAdjustBounds}, watcher.Get());
  // Only the position differs: only event 7.
  form->SetBoundsRect(TRect{50, 60, 370, 300});
  // 370 - 50 is 320 and 300 - 60 is 240, the size the form already had, so no size event follows.
  // feAdjustBounds comes first, while the rectangle can still be altered.
  EXPECT_EQ(watcher->Seen, (std::vector<std::int32_t>{feAdjustBounds, 7}));
  watcher->Seen.clear();
  watcher->Bounds.clear();
  // Both differ: 8, then 7, and the first already sees the whole new rectangle; a subscriber
  // of event 23 narrows it.
  watcher->MaxWidth = 200;
  form->SetBoundsRect(TRect{0, 0, 640, 480});
  ASSERT_EQ(watcher->Seen, (std::vector<std::int32_t>{feAdjustBounds, 8, 7}));
  // Index 0 belongs to feAdjustBounds, so this is the rectangle seen at event 8. It already has
  // the new position, though event 7 is still to come, and the width is cut from 640 to 200.
  EXPECT_EQ(watcher->Bounds[1], (TRect{0, 0, 200, 480}));
  EXPECT_EQ(form->Bounds(), (TRect{0, 0, 200, 480}));
}

TEST(qxForms, UpdatesAnnounceOnlyRealChangesAndRefuseNotificationKinds) {
  auto form = NewForm();
  auto watcher = MakeRef<TFormWatcher>();
  for (int id = 1; id <= 13; ++id) form->Events()->Subscribe(id, watcher.Get());
  form->SetCaption(u"One");
  // Setting the same caption again must add no second 3 to the list below; the repeated fuActivate
  // must likewise add no second 1.
  form->SetCaption(u"One");
  form->SetVisible(true);
  form->SetWindowState(wsMaximized);
  form->SetBorderStyle(0);
  form->SetBorderIcons(1);
  form->SetCursor(-1);
  form->SetShowInTaskbar(true);
  form->SetStayOnTop(true);
  form->ApplyUpdate(TFormUpdate::Make(fuActivate));
  form->ApplyUpdate(TFormUpdate::Make(fuActivate));
  // The ids follow the order of the calls: caption 3, visible 6, window state 11, border style 12,
  // border icons 13, cursor 5, taskbar 9, stay on top 10, activation 1.
  EXPECT_EQ(watcher->Seen, (std::vector<std::int32_t>{3, 6, 11, 12, 13, 5, 9, 10, 1}));
  EXPECT_EQ(form->Caption(), u"One");
  EXPECT_TRUE(form->Active());
  // These kinds report something and change no field, so applying them as an update is an
  // assertion failure and not a silent no-op. An empty batch is refused in the same way.
  EXPECT_THROW(form->ApplyUpdate(TFormUpdate::Make(fuCaptureChanged)), EAssertionFailed);
  EXPECT_THROW(form->ApplyUpdate(TFormUpdate::Make(fuNonClientButton)), EAssertionFailed);
  EXPECT_THROW(form->ApplyUpdates(nullptr, 0), EAssertionFailed);
}

TEST(qxForms, KeysMiceAndWheelsReachSubscribersThroughReusedDataObjects) {
  auto form = NewForm();
  auto watcher = MakeRef<TFormWatcher>();
  form->Events()->SubscribeMany({feKey, feMouse, feWheel}, watcher.Get());
  std::uint16_t key = 'A';
  form->KeyEvent(ssShift, key, 1);
  // No subscriber touched the key, so the caller gets it back unchanged and may go on handling it.
  EXPECT_EQ(key, 'A');
  watcher->ClearKey = true;
  form->KeyEvent(ssShift, key, 1);
  EXPECT_EQ(key, 0);
  form->MouseEvent(ssLeft, 3, 4, 1, 1);
  TWheelRecord wheel = MakeWheelRecord(-2, 0, nullptr);
  EXPECT_TRUE(form->MouseWheel(0, 5, 6, wheel));
  EXPECT_EQ(watcher->Seen, (std::vector<std::int32_t>{feKey, feKey, feMouse, feWheel}));
}

TEST(qxForms, AModalChildKeepsItsOwnerInactiveAndClosed) {
  auto owner = NewForm();
  auto child = NewForm();
  std::vector<std::string> trace;
  Trace = &trace;
  // The child's modal loop: the owner's activation inside it is refused.
  StartUIUnits();
  // Must come before QueueCall, which needs the Application object.
  CreateApplicationHook();
  // Runs inside the child's modal loop, the one moment when the owner has a modal child. Hiding
  // the child as the last step ends the loop; without it ShowModal would not return.
  struct TInside {
    TQxForm* Owner;
    TQxForm* Child;
    void Run(TRefObject*, std::int32_t, TRefObject*) {
      Owner->ApplyUpdate(TFormUpdate::Make(fuActivate));
      Owner->Close();  // a modal form runs over it: nothing
      Child->Hide();
    }
  } inside{owner.Get(), child.Get()};
  // Queued beforehand because ShowModal does not come back until the child is hidden; its loop
  // picks the call up.
  Application->QueueCall(TQueuedMethod::Bind<&TInside::Run>(&inside), nullptr, 0, nullptr);
  owner->SetVisible(true);
  child->ShowModal(owner.Get());
  EXPECT_FALSE(owner->Active());
  EXPECT_TRUE(owner->Visible());
  EXPECT_FALSE(child->Visible());
  EXPECT_EQ(owner->Controller()->ModalChild(), nullptr);
  // The child was brought forward and flashed; the owner came back to the front at the end.
  EXPECT_EQ(trace, (std::vector<std::string>{"front 320", "flash 320", "front 320"}));
  // The trace vector was declared after the two forms and is destroyed before them. Without this
  // reset a controller call during their disposal could write to a dead vector.
  Trace = nullptr;
  // The same call that had no effect inside the modal loop now hides the owner, since its modal
  // child is gone.
  owner->Close();
  EXPECT_FALSE(owner->Visible());
  WinApp->Finalize();
  WinApp->Free();
}

TEST(qxForms, ShowingWithoutActivationIsForgottenBySetVisible) {
  auto form = NewForm();
  form->ShowNoActivate(nullptr);
  EXPECT_TRUE(form->Visible());
  EXPECT_TRUE(form->ShownNoActivate());
  // Hiding first makes the following SetVisible(true) a real change and not a repeat of the
  // present state.
  form->SetVisible(false);
  form->SetVisible(true);
  EXPECT_FALSE(form->ShownNoActivate());
}

TEST(qxForms, FindingByHandleAsksEveryFormAndDefaultColours) {
  auto a = NewForm();
  auto b = NewForm();
  auto* ca = static_cast<TDecliningController*>(a->Controller());
  auto* cb = static_cast<TDecliningController*>(b->Controller());
  EXPECT_EQ(FindFormByHandle(reinterpret_cast<win::HWND>(ca)), a.Get());
  // No controller lives at address 1, so this search runs through all forms without a match.
  EXPECT_EQ(FindFormByHandle(reinterpret_cast<win::HWND>(std::uintptr_t{1})), nullptr);
  // Two searches must put at least two questions to each form. The search that matches nothing
  // accounts for one; the search for a's handle has to have asked b as well. The test allows for
  // more, as forms may ask for handles at other times.
  EXPECT_GE(ca->HandleAsks, 2);
  EXPECT_GE(cb->HandleAsks, 2);

  TFColor c;
  // The answer false means that no default was set, yet the colour is filled in all the same, with
  // white.
  EXPECT_FALSE(GetDefaultFormParams(c));
  EXPECT_EQ(c, (TFColor{255, 255, 255}));
  SetDefaultFormParams(TFColor{10, 20, 30});
  EXPECT_TRUE(GetDefaultFormParams(c));
  // The default reaches forms made after it was set, and the form adds the full alpha of 255.
  EXPECT_EQ(NewForm()->Color(), (TFColorA{10, 20, 30, 255}));
}

namespace {
// The smallest client that can be attached: it has no text, and the test uses just its selection
// and its Callback.
class TNoText : public TTextInputClient {
 public:
  bool ReplaceText(const std::u16string&, std::int32_t, std::int32_t) override { return true; }
  void GetText(std::u16string& text, std::int32_t, std::int32_t) override { text.clear(); }
  std::int32_t GetTextLength() override { return 0; }
};
struct TEarlierCallback {
  int Calls = 0;
  void Call(TTextInputClient*, std::int32_t, std::intptr_t) { ++Calls; }
};
}  // namespace

TEST(qxForms, TheControllerChainsItselfIntoTheInputClientsCallback) {
  auto form = NewForm();
  auto client = MakeRef<TNoText>();
  TEarlierCallback earlier;
  // Set before the controller attaches, so that there is an earlier callback to pass calls on to
  // and to put back later.
  client->Callback = TInputClientCallback::Bind<&TEarlierCallback::Call>(&earlier);
  std::vector<std::string> trace;
  Trace = &trace;
  form->Controller()->SetInputClient(client.Get());
  client->SetSelection({1, 2});
  EXPECT_EQ(trace.size(), 1u);  // SelectionChanged
  EXPECT_EQ(earlier.Calls, 1);  // and the callback it had before
  // Detaching restores the callback found when the client was attached. Two bound callbacks are
  // equal when object and method are the same, which the next line uses.
  form->Controller()->SetInputClient(nullptr);
  EXPECT_EQ(client->Callback, TInputClientCallback::Bind<&TEarlierCallback::Call>(&earlier));
  // A client whose callback someone else replaced meanwhile is refused.
  form->Controller()->SetInputClient(client.Get());
  // Plays the part of somebody else taking over the callback. On detaching, the controller no
  // longer finds its own there and asserts, so it does not overwrite the newcomer with the old
  // one.
  client->Callback = {};
  EXPECT_THROW(form->Controller()->SetInputClient(nullptr), EAssertionFailed);
  Trace = nullptr;
}
