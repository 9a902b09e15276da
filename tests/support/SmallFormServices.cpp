/*
 * Puts a form services object on top of a drawn frame form, so that code working through
 * TFormServices gets a window with a control tree in it. The allocation hook makes the services,
 * whose constructor makes the form and the root control and ties them together with callbacks:
 * keys, sizes and moves go from the form to the control, while state, caption and bounds requests
 * go from the services to the form. Services and form point at each other, but only the services
 * hold a reference. Dispose cuts these ties, and after it the requests find no form and do nothing
 * or answer empty values.
 */
#include "tests/support/SmallFormServices.h"

#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

// Shared by every form AllocDrawFormServices makes; a drawer mode or factory must be set here
// before the form is allocated.
TDefaultFormParams DefaultFormParams;

// ---- TSmallRootControl

TSmallRootControl::TSmallRootControl(TDrawFrame* frame, std::uint8_t styleSet)
    : TFrameControl(frame), StyleSet(styleSet) {}

TControlStyles* TSmallRootControl::GetStyles() {
  // Until the frame has a device and the style set has a store, the answer is null and the next
  // call tries again. Once made, the styles are kept, so a later change of StyleSet has no effect
  // on them.
  if (!Styles && Frame && Frame->Device) {
    if (TStylesStore* store = GetControlStyles(StyleSet))
      Styles = MakeRef<TControlStyles>(store, *Frame->Device);
  }
  return Styles.Get();
}

void TSmallRootControl::Dispose() {
  TFrameControl::Dispose();
  Styles.Reset();
}

// ---- TSmallServiceForm

TSmallServiceForm::TSmallServiceForm(std::uint8_t mode, TFormControllerFactory factory)
    : TDrawFrameForm(mode, factory) {}

void TSmallServiceForm::CloseQuery(std::int32_t& action) {
  // A refusal by the services keeps the form open. With no services attached, as after their
  // Dispose, the form hides without asking.
  action = Services && !Services->CloseQuery() ? caNone : caHide;
}

// ---- TDrawFormServices

TDrawFormServices::TDrawFormServices(std::uint8_t borderStyle, std::uint8_t drawerMode,
                                     TFormControllerFactory factory)
    : TFormServices(borderStyle) {
  Form = MakeRef<TSmallServiceForm>(drawerMode, factory);
  Form->Services = this;
  // The form releases its root frame when it goes, and so does the control bound to it: each
  // needs a reference of its own.
  Form->RootFrame->AddRef();
  RootControl =
      TRef<TSmallRootControl>::Adopt(new TSmallRootControl(Form->RootFrame, CurrentStyleSet));
  // The callbacks capture the bare services pointer, so Dispose has to clear them before the
  // services go, as someone else may still hold the form.
  Form->OnKey = [this](TKeyboardData* key) {
    if (InputEnabled && RootControl) RootControl->DispatchKey(key);
  };
  Form->OnResized = [this](std::int32_t width, std::int32_t height) {
    if (RootControl) RootControl->SetSize(width, height);
  };
  Form->OnMoved = [this] {
    if (RootControl) RootControl->Notify(ceMoved);
  };
  // The form got its size before OnResized was attached, so the control is given the first size by
  // hand.
  const TSize size = Form->GetClientSize();
  RootControl->SetSize(size.cx, size.cy);
  SetRoot(RootControl.Get());
}

void TDrawFormServices::Dispose() {
  if (Form) {
    // Callbacks and back pointer go first, so that nothing the form does during the teardown
    // reaches services that are half gone.
    Form->OnKey = nullptr;
    Form->OnResized = nullptr;
    Form->OnMoved = nullptr;
    Form->Services = nullptr;
  }
  if (RootControl) RootControl->FreeChildren();
  RootControl.Reset();  // its tag list goes with it, which clears Root and RootTag
  Form.Reset();
  TFormServices::Dispose();
}

void TDrawFormServices::SetFormOption(bool enabled) {
  TFormServices::SetFormOption(enabled);
  if (Form) Form->InputDisabled = enabled ? 0 : 1;
}

void TDrawFormServices::GetCaption(std::u16string& text) {
  text = Form ? Form->Caption() : std::u16string();
}

void TDrawFormServices::SetCaption(const std::u16string& text) {
  if (Form) Form->SetCaption(text);
}

bool TDrawFormServices::GetState(std::int32_t kind) {
  if (!Form) return false;
  switch (kind) {
    case fsVisible:
      return Form->Visible();
    case fsMinimized:
      return Form->WindowState() & wsMinimized;
    case fsMaximized:
      return Form->WindowState() & wsMaximized;
    case fsFullScreen:
      return Form->IsFullScreen();
  }
  return false;
}

void TDrawFormServices::SetState(std::int32_t kind, bool value) {
  if (!Form) return;
  switch (kind) {
    case fsVisible:
      if (Form->Visible() != value) Form->SetVisible(value);
      break;
    case fsMinimized:
    case fsMaximized: {
      const std::uint8_t bit = kind == fsMinimized ? wsMinimized : wsMaximized;
      // Changes one bit and keeps the others: minimizing a maximized form leaves both bits set,
      // and clearing the minimized bit then leaves it maximized.
      Form->SetWindowState(value ? Form->WindowState() | bit : Form->WindowState() & ~bit);
      break;
    }
    case fsFullScreen:
      if (Form->IsFullScreen() == value) break;
      Form->SetFullScreen(value);
      if (RootControl) {
        const TSize size = Form->GetClientSize();
        RootControl->SetSize(size.cx, size.cy);
      }
      break;
  }
}

void TDrawFormServices::GetWindowRect(TRect& rect) {
  rect = Form ? Form->Bounds() : TRect{};
}

void TDrawFormServices::SetWindowRect(const TRect& rect) {
  if (Form) Form->SetBoundsRect(rect);
}

bool TDrawFormServices::FormRequest(std::intptr_t, std::intptr_t, std::intptr_t) {
  return false;
}

void TDrawFormServices::SetFormValue(std::int32_t cursor) {
  TFormServices::SetFormValue(cursor);
  if (Form) Form->DefaultCursor = cursor;
}

std::int32_t TDrawFormServices::RunModal(TFormServices* owner) {
  ModalResult = 0;
  if (!Form) return 0;
  // A second reference keeps the form alive through ShowModal even if the services are disposed
  // and drop theirs meanwhile.
  TRef<TSmallServiceForm> form = Form;
  // An owner of another services class has no drawn form to offer, so the form is then shown
  // without an owner.
  auto* drawnOwner = dynamic_cast<TDrawFormServices*>(owner);
  form->ShowModal(drawnOwner ? drawnOwner->Form.Get() : nullptr);
  return ModalResult;
}

void TDrawFormServices::EndModal(std::int32_t result) {
  // The result is stored before the form closes, because RunModal reads it as soon as ShowModal
  // returns.
  ModalResult = Form ? result : 0;
  if (Form) Form->Close();
}

TRef<TFormServices> AllocDrawFormServices(std::uint8_t borderStyle, TColorARGB& color) {
  DefaultFormParams.Color = color;
  return MakeRef<TDrawFormServices>(borderStyle, DefaultFormParams.DrawerMode,
                                    DefaultFormParams.Factory);
}

TAllocFormFunc InstallDrawFormServices() {
  TAllocFormFunc previous = AllocFormFunc;
  AllocFormFunc = AllocDrawFormServices;
  return previous;
}

}  // namespace kyv
