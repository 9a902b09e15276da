// The Direct3D drawer of drawn forms: it owns the 3D screen of the form's window, opens a scene
// per paint cycle, turns fills into clears and coloured quads and images into textured quads,
// and presents through the screen's paced present.
#pragma once

#include "device3d/Dev3DExt2.h"
#include "ui/drawn/qxDrawForm.h"

namespace kyv {

// The draw device of a drawn form's window.
class TDrawDevice2 : public TDrawDevice {
 public:
  TDrawForm* Form = nullptr;  // not owned
  explicit TDrawDevice2(TDrawForm* form);
};

class TDev3DDrawer : public TDevDrawer {
 public:
  TRef<TDrawDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<TTextureManager6> TextureManager;
  TRect ViewRect = UnionStartRect;
  bool Retained = false;
  TRect DirtyRect = UnionStartRect;
  std::int32_t RepeatCount = 0;

  explicit TDev3DDrawer(TDrawDevice* device);

  std::uint8_t GetMode() override { return 1; }
  void SetBounds(std::uint64_t window, const TRect& rect) override;
  void Invalidate(const TRect& rect) override;
  void BeginPaint(const TRect& rect) override;
  void FillRect(const TRect& rect, TFColorA color) override;
  void DrawImage(TImage* image, const TRect& rect, TImageDrawParams& params) override;
  TRect EndPaint() override;
  bool Present(TRefreshParams* params) override;

  TTextureManager6* GetTextureManager();
  void ResetView() { SetViewRect({0, 0, Width, Height}); }
  bool SetViewRect(const TRect& rect);

 protected:
  void Dispose() override;
};

// Installs the Direct3D attach hook at the head of the drawer-attach chain.
void qxDev3DDrawerInitialization();

}  // namespace kyv
