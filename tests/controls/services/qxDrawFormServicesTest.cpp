#include "controls/services/qxDrawFormServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/store/qxImage.h"
#include "platform/window/WinEventHook.h"
#include "platform/window/WinUser.h"
#include "tests/ui/AppFixture.h"
#include "tests/ui/TextLineClient.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/app/qxApplication.h"
#include "ui/events/qxTimer2.h"
#include "ui/menus/winMenuServices.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

// ---- the shadow picture

std::uint8_t AlphaAt(TSysBitmap* b, int x, int y) {
  return b->View32(y)[x].A;
}

TEST(ShadowBitmap, APopupOf100By50GetsA116By66ShadowTransparentUnderThePopup) {
  const TRect shadow = ShadowBounds({10, 20, 110, 70});
  EXPECT_EQ(RectText(shadow), "(2,12,118,78)");
  const int w = shadow.right - shadow.left, h = shadow.bottom - shadow.top;
  ASSERT_EQ(w, 116);
  ASSERT_EQ(h, 66);
  TRef<TSysBitmap> b = MakeShadowBitmap(w, h, ShadowEdge, 0xFF000000);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->Width, 116);
  ASSERT_EQ(b->Height, 66);
  for (auto [x, y] : {std::pair{0, 0}, {115, 0}, {0, 65}, {115, 65}})
    EXPECT_EQ(AlphaAt(b.Get(), x, y), 0) << x << "," << y;
  for (int y = 8; y <= 57; ++y)
    for (int x = 8; x < 108; ++x) ASSERT_EQ(AlphaAt(b.Get(), x, y), 0) << x << "," << y;
  // By hand: column j of the edge has e = j * 255 / 8 and alpha e^2 / 128 up to e = 128, else
  // 255 - (255 - e)^2 / 128 (rounded); an edge row l scales by g from f = l * 256 / 8 the same
  // way, times g div 256.
  struct Case {
    int X, Y;
    int Alpha;
  } cases[] = {
      {1, 30, 8},      // e = 31.875: 7.94
      {4, 30, 127},    // e = 127.5: 127.0
      {7, 30, 247},    // e = 223.125: 255 - 7.94
      {111, 30, 127},  // the mirror of column 4
      {50, 0, 0},      // row 0: g = 0
      {50, 7, 246},    // g = 255 - round(31^2 / 128) = 247; 255 * 247 div 256
      {50, 60, 183},   // row 65 - 5: f = 160, g = 255 - round(9025 / 128 = 70.51) = 184
      {4, 4, 63},      // 127 * g(128) = 127 * 128 div 256
  };
  for (const Case& c : cases) EXPECT_EQ(AlphaAt(b.Get(), c.X, c.Y), c.Alpha) << c.X << "," << c.Y;
  // Every pixel carries the colour, also where it is transparent.
  TRef<TSysBitmap> red = MakeShadowBitmap(20, 20, 8, 0xFFFF0000);
  const TFColorA p = red->View32(10)[10];
  EXPECT_EQ(p.R, 255);
  EXPECT_EQ(p.G, 0);
  EXPECT_EQ(p.A, 0);
}

TEST(ShadowBitmap, NoEdgeFillsOpaqueAndSmallPicturesKeepTheirEdgesInside) {
  TRef<TSysBitmap> flat = MakeShadowBitmap(5, 3, 0, 0xFF123456);
  ASSERT_TRUE(flat);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const TFColorA p = flat->View32(y)[x];
      EXPECT_EQ(p, (TFColorA{0x56, 0x34, 0x12, 255}));
    }
  // Narrower than two edges: the edge columns meet in the middle.
  TRef<TSysBitmap> thin = MakeShadowBitmap(6, 40, 8, 0xFF000000);
  ASSERT_TRUE(thin);
  EXPECT_EQ(AlphaAt(thin.Get(), 2, 20), 32);  // e = 63.75: 31.75
  EXPECT_EQ(AlphaAt(thin.Get(), 3, 20), 32);
  EXPECT_FALSE(MakeShadowBitmap(0, 10, 8, 0));
}

// ---- forms

// Counts the keys that reach a root control.
class KeyCounter : public TEventHandler {
 public:
  int Keys = 0;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    Keys += tag == ceKeyDown;
  }
};

class DrawFormServicesTest : public AppFixture {
 protected:
  void SetUp() override {
    // The last drawn form of an earlier test ended that test's application, whose quit message
    // would end this one's modal runs at once.
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
    }
    AppFixture::SetUp();
    SavedKind = DrawFormKind;
    DrawFormKind = 0;
    ASSERT_EQ(AllocFormFunc, AllocDrawFormServices);
  }
  void BeforeFinalize() override {
    DrawFormKind = SavedKind;
    // A press inside a form starts the mouse poll, whose base-timer thread would otherwise
    // live on to the end of the program.
    FreeMultiTimer();
  }

  static TRef<TDrawFormServices> Make(std::uint8_t borderStyle) {
    TRef<TFormServices> s = CreateFrameForm(borderStyle, false);
    auto* drawn = dynamic_cast<TDrawFormServices*>(s.Get());
    EXPECT_NE(drawn, nullptr);
    return TRef<TDrawFormServices>(drawn);
  }

  std::uint8_t SavedKind = 1;
};

TEST_F(DrawFormServicesTest, BorderStylesSetTheFormAndItsTaskbarButton) {
  struct Case {
    std::uint8_t Border;
    std::uint8_t FormStyle;
    std::uint8_t Icons;
    bool Taskbar;
  } cases[] = {{0, 1, 7, true},  {1, 1, 5, true},  {2, 6, 7, true},  {3, 6, 1, false},
               {4, 1, 5, false}, {5, 4, 7, false}, {6, 4, 7, false}, {7, 1, 7, true}};
  for (const Case& c : cases) {
    TRef<TDrawFormServices> s = Make(c.Border);
    ASSERT_TRUE(s->Form);
    EXPECT_EQ(s->Form->BorderStyle(), c.FormStyle) << int(c.Border);
    EXPECT_EQ(s->Form->BorderIcons(), c.Icons) << int(c.Border);
    EXPECT_EQ(s->Form->OwnTaskbarButton(), c.Taskbar) << int(c.Border);
  }
}

TEST_F(DrawFormServicesTest, TheRootFillsTheClientAreaAndSharesTheStyleSheetOfItsSet) {
  const std::uint8_t savedSet = CurrentStyleSet;
  CurrentStyleSet = 0;
  TRef<TDrawFormServices> a = Make(0);
  TRef<TDrawFormServices> b = Make(3);
  CurrentStyleSet = 1;
  TRef<TDrawFormServices> dark = Make(0);
  CurrentStyleSet = savedSet;

  auto* root = dynamic_cast<TRootControl*>(a->Root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(a->Form->Root.Get(), root);
  EXPECT_EQ(TFormServices::OfControl(root), a.Get());
  EXPECT_EQ(root->StyleSet, 0);
  const TSize client = a->Form->GetClientSize();
  EXPECT_EQ(root->Width, client.cx);
  EXPECT_EQ(root->Height, client.cy);
  a->SetClientSize(320, 240);
  EXPECT_EQ(root->Width, 320);
  EXPECT_EQ(root->Height, 240);

  ASSERT_NE(root->GetStyles(), nullptr);
  EXPECT_EQ(root->GetStyles(), b->Root->GetStyles());
  EXPECT_EQ(root->GetStyles()->Store.Get(), GetControlStyles(0));
  EXPECT_NE(dark->Root->GetStyles(), root->GetStyles());
  EXPECT_EQ(dark->Root->GetStyles()->Store.Get(), GetControlStyles(1));

  // The services outlive nothing of the form: releasing them frees both.
  const std::int32_t forms = FormCount();
  b.Reset();
  EXPECT_EQ(FormCount(), forms - 1);
}

TEST_F(DrawFormServicesTest, AFormKeepsItsMinimumSizeOnTheEdgeBeingDragged) {
  TRef<TDrawFormServices> s = Make(0);
  s->SetWindowRect({100, 100, 500, 400});
  s->SetMinSize({300, 200});
  struct Case {
    const char* Name;
    TRect Proposed;
    TRect Want;
  } cases[] = {
      {"left edge to 250 wide", {250, 100, 500, 400}, {200, 100, 500, 400}},
      {"right edge to 250 wide", {100, 100, 350, 400}, {100, 100, 400, 400}},
      {"top edge to 100 high", {100, 300, 500, 400}, {100, 200, 500, 400}},
      {"bottom edge to 50 high", {100, 100, 500, 150}, {100, 100, 500, 300}},
      {"large enough", {50, 50, 500, 400}, {50, 50, 500, 400}},
  };
  for (const Case& c : cases) {
    TRect r = c.Proposed;
    s->Form->Sizing(r);
    EXPECT_EQ(RectText(r), RectText(c.Want)) << c.Name;
  }
}

TEST_F(DrawFormServicesTest, PopupsTakeTheKeysAndCloseNewestFirstOnEveryTrigger) {
  enum Trigger { Click, Activated, Deactivated, FrameClick, OwnerGone };
  for (Trigger trigger : {Click, Activated, Deactivated, FrameClick, OwnerGone}) {
    SCOPED_TRACE(int(trigger));
    TRef<TDrawFormServices> owner = Make(0);
    owner->Show();
    TRef<TDrawFormServices> first = Make(5), second = Make(5);
    std::vector<TDrawFormServices*> closed;
    struct Recorder {
      std::vector<TDrawFormServices*>* Closed;
      bool Ask(TFormServices* s) {
        Closed->push_back(static_cast<TDrawFormServices*>(s));
        return true;
      }
    } recorder{&closed};
    for (auto* p : {first.Get(), second.Get()})
      p->OnCloseQuery = TMethod<bool(TFormServices*)>::Bind<&Recorder::Ask>(&recorder);
    TRef<KeyCounter> keys[3] = {MakeRef<KeyCounter>(), MakeRef<KeyCounter>(),
                                MakeRef<KeyCounter>()};
    TDrawFormServices* all[3] = {owner.Get(), first.Get(), second.Get()};
    for (int i = 0; i < 3; ++i)
      TFrameControl::GetEvents(all[i]->Root)->Subscribe(ceKeyDown, keys[i].Get());
    auto press = [&] {
      std::uint16_t key = 'A';
      owner->Form->KeyEvent(0, key, 1);
    };

    ASSERT_TRUE(first->ShowPopup(owner.Get()));
    EXPECT_FALSE(first->ShowPopup(owner.Get()));  // visible already
    ASSERT_TRUE(second->ShowPopup(owner.Get()));
    ASSERT_EQ(owner->Children.size(), 2u);
    EXPECT_EQ(owner->Children[0].Get(), first.Get());
    EXPECT_EQ(owner->Children[1].Get(), second.Get());
    EXPECT_EQ(second->ParentServices, owner.Get());
    // Without per-pixel alpha the popups go without a shadow window.
    EXPECT_FALSE(first->Form->Shadow);

    press();
    EXPECT_EQ(keys[2]->Keys, 1);
    EXPECT_EQ(keys[0]->Keys + keys[1]->Keys, 0);
    second->SetFormOption(false);
    press();
    EXPECT_EQ(keys[2]->Keys, 1);  // the newest popup takes none, and nobody else gets it
    EXPECT_EQ(keys[0]->Keys + keys[1]->Keys, 0);
    second->SetFormOption(true);

    switch (trigger) {
      case Click:
        owner->Form->MouseEvent(0, 5, 5, mbLeft, mkDown);
        break;
      case Activated:
      case Deactivated:
      case FrameClick:
        owner->Form->Changed(trigger == Activated     ? fuActivate
                             : trigger == Deactivated ? fuDeactivate
                                                      : fuNonClientButton);
        break;
      case OwnerGone:
        // The popups' own references stay; the owner's listing goes with it.
        for (int i = 0; i < 3; ++i)
          TFrameControl::GetEvents(all[i]->Root)->Unsubscribe(ceKeyDown, keys[i].Get());
        owner.Reset();
        break;
    }
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0], second.Get());
    EXPECT_EQ(closed[1], first.Get());
    EXPECT_FALSE(first->IsVisible());
    EXPECT_FALSE(second->IsVisible());
    EXPECT_EQ(first->ParentServices, nullptr);
    if (!owner) continue;
    EXPECT_TRUE(owner->Children.empty());
    press();
    EXPECT_EQ(keys[0]->Keys, 1);  // the owner's tree has the keys again
    for (int i = 0; i < 3; ++i)
      TFrameControl::GetEvents(all[i]->Root)->Unsubscribe(ceKeyDown, keys[i].Get());
  }
}

TEST_F(DrawFormServicesTest, AHiddenPopupLeavesItsOwnerAndMayBeItsOwnersLastHolder) {
  TRef<TDrawFormServices> owner = Make(0);
  owner->Show();
  TRef<TDrawFormServices> popup = Make(5);
  ASSERT_TRUE(popup->ShowPopup(owner.Get()));
  popup->SetState(fsVisible, false);
  EXPECT_TRUE(owner->Children.empty());
  EXPECT_EQ(popup->ParentServices, nullptr);

  // A popup whose maker let it go lives while it is open and goes when it closes.
  ASSERT_TRUE(popup->ShowPopup(owner.Get()));
  const std::int32_t forms = FormCount();
  popup.Reset();
  EXPECT_EQ(FormCount(), forms);
  owner->Form->Changed(fuActivate);
  EXPECT_TRUE(owner->Children.empty());
  EXPECT_EQ(FormCount(), forms - 1);
}

TEST_F(DrawFormServicesTest, RunModalAnswersTheResultOfEndModalOrZero) {
  TRef<TDrawFormServices> owner = Make(0);
  owner->Show();
  for (bool viaEndModal : {true, false}) {
    SCOPED_TRACE(viaEndModal);
    TRef<TDrawFormServices> dialog = Make(3);
    struct Inside {
      TDrawFormServices* Dialog;
      bool ViaEndModal;
      void Run(TRefObject*, std::int32_t, TRefObject*) {
        if (ViaEndModal)
          Dialog->EndModal(5);
        else
          Dialog->Form->Close();
      }
    } inside{dialog.Get(), viaEndModal};
    dialog->ModalResult = 9;  // left from an earlier run
    Application->QueueCall(TQueuedMethod::Bind<&Inside::Run>(&inside), nullptr, 0, nullptr);
    EXPECT_EQ(dialog->ExecuteModal(owner.Get()), viaEndModal ? 5 : 0);
    EXPECT_FALSE(dialog->IsVisible());
  }
}

// A window the display cannot make (here one taller than any window may be) is not shown: the
// modal run over it ends at once with 0 instead of waiting for a window that never comes.
TEST_F(DrawFormServicesTest, AModalRunOverAWindowThatCannotBeMadeEndsAtOnce) {
  TRef<TDrawFormServices> owner = Make(0);
  owner->Show();
  struct Case {
    std::int32_t Width, Height;
    bool Shown;
  } cases[] = {{300, 20000, false}, {20000, 200, false}, {300, 200, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Height);
    TRef<TDrawFormServices> dialog = Make(3);
    dialog->SetClientSize(c.Width, c.Height);
    // Runs only inside a modal loop: it records that one ran and ends it.
    struct Inside {
      TDrawFormServices* Dialog;
      bool Ran = false;
      void Run(TRefObject*, std::int32_t, TRefObject*) {
        Ran = true;
        Dialog->EndModal(5);
      }
    } inside{dialog.Get()};
    Application->QueueCall(TQueuedMethod::Bind<&Inside::Run>(&inside), nullptr, 0, nullptr);
    EXPECT_EQ(dialog->ExecuteModal(owner.Get()), c.Shown ? 5 : 0);
    EXPECT_FALSE(dialog->IsVisible());
    App->ProcessMessages();
    EXPECT_TRUE(inside.Ran);  // the queued call ran, inside the run or after it
  }
}

TEST_F(DrawFormServicesTest, TheCloseQueryKeepsHidesOrFreesTheMainForm) {
  TRef<TDrawFormServices> s = Make(0);
  s->IsMainForm = 0;  // the first services of the test are the main form's
  s->Show();
  bool allow = false;
  struct Ask {
    bool* Allow;
    bool Answer(TFormServices*) { return *Allow; }
  } ask{&allow};
  s->OnCloseQuery = TMethod<bool(TFormServices*)>::Bind<&Ask::Answer>(&ask);
  std::int32_t action = -1;
  s->Form->CloseQuery(action);
  EXPECT_EQ(action, caNone);
  allow = true;
  s->Form->CloseQuery(action);
  EXPECT_EQ(action, caHide);

  // The main form is freed by the close; the services lose their form and answer nothing.
  s->IsMainForm = 1;
  s->SetCaption(u"main");
  const std::int32_t forms = FormCount();
  s->Form->Close();
  EXPECT_FALSE(s->Form);
  EXPECT_FALSE(s->IsVisible());
  std::u16string caption = u"x";
  s->GetCaption(caption);
  EXPECT_EQ(caption, u"");
  TRect r{1, 1, 1, 1};
  s->GetWindowRect(r);
  EXPECT_TRUE(IsRectEmpty(r));
  EXPECT_FALSE(s->ShowPopup(nullptr));
  s->SetState(fsVisible, true);
  s->EndModal(3);
  EXPECT_EQ(s->ModalResult, 0);
  for (int i = 0; i < 20 && FormCount() == forms; ++i) Application->ProcessMessages();
  EXPECT_EQ(FormCount(), forms - 1);
  EXPECT_EQ(s->Root, nullptr);
  s.Reset();
}

TEST_F(DrawFormServicesTest, AnInputClientHoldsPaintingBetweenItsBeginAndEnd) {
  TRef<TDrawFormServices> s = Make(0);
  auto client = MakeRef<TTextLineClient>();
  const TInputClientCallback before = client->Callback;
  s->SetInputClient(client.Get());
  EXPECT_EQ(s->InputClient(), client.Get());
  const std::int32_t base = s->Form->UpdateCount;
  Notify(client.Get(), ticKeyStarting);
  EXPECT_EQ(s->Form->UpdateCount, base + 1);
  Notify(client.Get(), ticKeyDone);
  EXPECT_EQ(s->Form->UpdateCount, base);
  Notify(client.Get(), ticKeyDone);  // an end without a begin releases nothing
  EXPECT_EQ(s->Form->UpdateCount, base);
  // A client let go in the middle of a key leaves no lock behind, and its own callback back.
  Notify(client.Get(), ticKeyStarting);
  s->SetInputClient(nullptr);
  EXPECT_EQ(s->Form->UpdateCount, base);
  EXPECT_EQ(s->InputClient(), nullptr);
  EXPECT_TRUE(client->Callback == before);
}

TEST_F(DrawFormServicesTest, StatesReachTheFormAndTheNormalBoundsSurviveMaximizing) {
  TRef<TDrawFormServices> s = Make(0);
  s->SetWindowRect({50, 60, 450, 360});
  s->Show();
  EXPECT_TRUE(s->GetState(fsVisible));
  EXPECT_FALSE(s->GetState(fsDirect3DDrawer));  // the system drawer was asked for
  s->SetState(fsMaximized, true);
  EXPECT_TRUE(s->GetState(fsMaximized));
  TRect normal;
  s->GetNormalBounds(normal);
  EXPECT_EQ(RectText(normal), "(50,60,450,360)");
  s->SetState(fsMaximized, false);
  s->SetFormValue(4);
  EXPECT_EQ(s->Form->DefaultCursor, 4);
  // Features this platform lacks answer no; an image handed over goes all the same.
  TRef<TSysBitmap> bitmap = MakeShadowBitmap(10, 10, 0, 0xFF000000);
  TRef<TImage> image = ImageFromBitmapHook(bitmap.Get(), false, u"");
  ASSERT_TRUE(image);
  TImage* given = image.Get();
  given->AddRef();
  EXPECT_FALSE(s->SetLayeredImage(given, true, 0.5));
  EXPECT_EQ(image->RefCount(), 1);
  EXPECT_FALSE(s->SetLayeredImage(image.Get(), false, 0.5));
  EXPECT_EQ(image->RefCount(), 1);
  EXPECT_FALSE(s->SetTaskbarProgress(1, 0.5f));
  EXPECT_FALSE(s->FormRequest(1, 2, 3));
}

TEST_F(DrawFormServicesTest, TheDrawerFollowsDrawFormKindAndTheDirect3DState) {
  DrawFormKind = 1;
  TRef<TDrawFormServices> s = Make(0);
  EXPECT_TRUE(s->GetState(fsDirect3DDrawer));
  s->SetState(fsDirect3DDrawer, false);
  EXPECT_FALSE(s->GetState(fsDirect3DDrawer));
  ASSERT_TRUE(s->Form->Surface);  // the system drawer took over
  s->SetState(fsDirect3DDrawer, true);
  EXPECT_TRUE(s->GetState(fsDirect3DDrawer));
}

TEST_F(DrawFormServicesTest, ADesktopSwitchRepaintsTheFormsControls) {
  TRef<TDrawFormServices> s = Make(0);
  s->Show();
  new TFrameControl(s->Root->NewChildFrame());
  s->Repaint();
  const std::int32_t renders = s->Form->Renders;
  s->Repaint();
  EXPECT_EQ(s->Form->Renders, renders);  // nothing pending, nothing painted
  win::NotifyWinEvent(win::EVENT_SYSTEM_DESKTOPSWITCH, nullptr, 0, 0);
  App->ProcessMessages();
  EXPECT_EQ(s->Form->Renders, renders + 1);
}

TEST_F(DrawFormServicesTest, AFormMakesOneMenuServiceForItsWindowThroughTheHook) {
  TRef<TDrawFormServices> s = Make(0);
  ASSERT_NE(s->WindowHandle(), nullptr);
  EXPECT_EQ(s->WindowHandle(), s->Form->Controller()->GetHandle());
  TMenuServices* menus = s->GetMenuService();
  auto* native = dynamic_cast<TWinMenuServices*>(menus);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->Controller->GetHandle(), s->WindowHandle());
  EXPECT_EQ(s->GetMenuService(), menus);  // later calls answer the same service
  EXPECT_TRUE(native->OnHeightChanged.Assigned());
  // Forms without a window get none.
  TMenuServicesHookProc saved = MenuServicesHook;
  MenuServicesHook = [](TFormServices*) -> TMenuServices* { return nullptr; };
  TRef<TDrawFormServices> other = Make(0);
  EXPECT_EQ(other->GetMenuService(), nullptr);
  MenuServicesHook = saved;
}

// Releases the services it holds when it hears a switch.
struct TReleasingHook {
  TRef<TDrawFormServices> Held;
  void Changed(TDesktopChangeHook*) { Held.Reset(); }
};

TEST_F(DrawFormServicesTest, ServicesReleasedDuringASwitchAreNotToldOfIt) {
  TRef<TDrawFormServices> older = Make(0);
  older->Show();
  TReleasingHook releaser{older};
  older.Reset();
  // Newer hooks hear the switch first: this one releases the form before its own hook is told.
  auto hook = MakeRef<TDesktopChangeHook>();
  hook->OnChange = TDesktopChangeHook::TOnChange::Bind<&TReleasingHook::Changed>(&releaser);
  win::NotifyWinEvent(win::EVENT_SYSTEM_DESKTOPSWITCH, nullptr, 0, 0);
  App->ProcessMessages();  // under ASan a call into the freed services would stop here
  EXPECT_FALSE(releaser.Held);
}

}  // namespace
}  // namespace kyvtest
