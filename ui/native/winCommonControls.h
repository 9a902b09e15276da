// The native child controls of the system: a label that draws like a static text and reports
// clicks, a plain panel, and a panel that shows a picture fitted into it, centred on the
// button-face colour. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "image/bitmaps/FastDIB.h"
#include "image/store/qxImage.h"
#include "ui/events/qxMethod.h"
#include "ui/native/winControls.h"

namespace kyv {

class TWinLabel : public TWinControl {
 public:
  TWinLabel() : TWinControl(u"TWinLabel") {}

  TMethod<void(TWinLabel*)> OnClick;

  void ClassParams(win::WNDCLASSW& wndClass) override;
  void CreateParams(TCreateParams& params) override;
  std::int32_t WindowProc(TWndMessage& msg) override;
};

class TWinPanel : public TWinControl {
 public:
  TWinPanel() : TWinControl(u"TWinPanel") {}

  void ClassParams(win::WNDCLASSW& wndClass) override;

 protected:
  explicit TWinPanel(std::u16string className) : TWinControl(std::move(className)) {}
};

class TImagePanel : public TWinPanel {
 public:
  TImagePanel() : TWinPanel(u"TImagePanel") {}

  TRef<TImage> Image;
  TRef<TFastDIB> Rendered;  // Image fitted to the panel; made at a paint, dropped at a size

  // True when the file gave a picture.
  bool LoadFile(const std::u16string& path);
  void Clear();
  std::int32_t WindowProc(TWndMessage& msg) override;

 protected:
  void Dispose() override;

 private:
  void Paint();
};

}  // namespace kyv
