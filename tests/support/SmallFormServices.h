// A small drawn-form services implementation for tests and tools until the player's own arrives:
// a drawn frame form whose client area is one root control that answers the form's styles,
// takes the form's keys, follows its client size and hears its moves.
#pragma once

#include <cstdint>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "ui/frames/qxDrawFrameForm.h"
#include "ui/services/qxFormServices.h"

namespace kyv {

class TControlStyles;
class TDrawFormServices;

// The root of a service form's control tree.
class TSmallRootControl : public TFrameControl {
 public:
  TSmallRootControl(TDrawFrame* frame, std::uint8_t styleSet);

  std::uint8_t StyleSet;
  TRef<TControlStyles> Styles;  // made on the first request

  TControlStyles* GetStyles() override;

 protected:
  void Dispose() override;
};

// The form the services make; it asks the services before it closes and only hides, as the
// services hold it.
class TSmallServiceForm : public TDrawFrameForm {
 public:
  TSmallServiceForm(std::uint8_t mode, TFormControllerFactory factory);

  TDrawFormServices* Services = nullptr;  // not counted: the services own the form

  void CloseQuery(std::int32_t& action) override;
};

class TDrawFormServices : public TFormServices {
 public:
  TDrawFormServices(std::uint8_t borderStyle, std::uint8_t drawerMode,
                    TFormControllerFactory factory);

  TRef<TSmallServiceForm> Form;
  TRef<TSmallRootControl> RootControl;
  std::int32_t ModalResult = 0;

  void SetFormOption(bool enabled) override;
  void GetCaption(std::u16string& text) override;
  void SetCaption(const std::u16string& text) override;
  bool GetState(std::int32_t kind) override;
  void SetState(std::int32_t kind, bool value) override;
  void GetWindowRect(TRect& rect) override;
  void SetWindowRect(const TRect& rect) override;
  bool FormRequest(std::intptr_t a, std::intptr_t b, std::intptr_t c) override;
  void SetFormValue(std::int32_t cursor) override;
  std::int32_t RunModal(TFormServices* owner) override;
  void EndModal(std::int32_t result) override;

 protected:
  void Dispose() override;
};

// What forms made through AllocDrawFormServices start with.
struct TDefaultFormParams {
  TColorARGB Color = 0;
  std::uint8_t DrawerMode = 0;               // DrawerSoftware
  TFormControllerFactory Factory = nullptr;  // nil: the registered one
};
extern TDefaultFormParams DefaultFormParams;

// Stores the colour as the default of new forms, then makes the services.
TRef<TFormServices> AllocDrawFormServices(std::uint8_t borderStyle, TColorARGB& color);
// Installs AllocDrawFormServices as AllocFormFunc and answers the hook it replaced.
TAllocFormFunc InstallDrawFormServices();

}  // namespace kyv
