// The surface bound to a device drawer: it offsets and clips every drawing call, forwards it to
// the drawer, and runs the paint cycle (invalidate, render, end the paint, present).
#pragma once

#include <cstdint>

#include "text/fonts/qxTextServices.h"
#include "text/layout/qxTextElement.h"
#include "ui/drawn/qxDevDrawer.h"
#include "ui/forms/qxForms.h"

namespace kyv {

class TDevDrawSurface;

// Called with the surface when it must be painted (a form renders its controls).
struct TPaintRequest {
  void (*Code)(void* data, TDevDrawSurface* surface) = nullptr;
  void* Data = nullptr;
};

class TDevDrawSurface : public TDrawSurfaceEx {
 public:
  TRef<TDevDrawer> Drawer;
  TImageDrawParams DrawParams;
  TFontParams Font;
  TPaintRequest PaintRequest;

  explicit TDevDrawSurface(TDevDrawer* drawer);

  bool IsRectVisible(const TRect& rect) override;
  void FillRect(const TRect& rect, TFColorA color) override;
  void DrawTextElement(TTextElement* element, const TPoint& point, const TRect& clip) override;
  void DrawImage(TImage* image, const TRect& clip, std::int32_t x, std::int32_t y) override;
  void DrawImageParams(TImage* image, const TRect& clip, TImageDrawParams& params) override;
  virtual void Flush(const TRect& rect);
  virtual void SetDrawerBounds(std::uint64_t window, const TRect& rect);
  // Zeros while there are no font services.
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font);
  // An image text element; nil while there are no font services.
  virtual TRef<TTextElement> CreateTextElement(const std::u16string& text, std::int32_t start,
                                               std::int32_t count, const TFontParams& font,
                                               std::int32_t flags);
  virtual void PaintRect(const TRect& rect);

  void InvalidateDrawerRect(const TRect& rect);
  bool GetClipRect(TRect& rect) const;

 protected:
  void Dispose() override;

 private:
  TRect WorkingClip() const;
};

class TDrawForm;

// The drawer-attach chain: (form, mode) → whether a surface was attached; the hook installed
// last runs first and calls the one it replaced. Nil at start.
using TDrawerAttachHook = bool (*)(TDrawForm* form, std::uint8_t mode);
extern TDrawerAttachHook DrawerAttachHook;

// Drawer modes.
constexpr std::uint8_t DrawerSoftware = 0;
constexpr std::uint8_t DrawerDirect3D = 1;

// A form whose whole client area the program paints through a drawing surface.
class TDrawForm : public TQxForm {
 public:
  TRef<TDevDrawSurface> Surface;  // nil until a hook attaches one

  // The registered controller factory unless one is given; then the attach-hook chain.
  explicit TDrawForm(std::uint8_t mode, TFormControllerFactory factory = nullptr);

  virtual void PositionChanged() {}
  virtual void ResizeSurface(bool paintNow);
  virtual void RenderSurface(TDevDrawSurface* surface) = 0;
  void Paint(const TRect& rect) override;
  void Changed(std::uint8_t kind) override;
  void CloseQuery(std::int32_t& action) override;

  std::uint8_t GetDrawerMode() const;
  void SetDrawerMode(std::uint8_t mode);
  void SetSurface(TDevDrawSurface* surface);

 protected:
  void Dispose() override;
};

// (red + green + blue) / 3 < 128.
bool IsDarkColor(const TFColor& color);

}  // namespace kyv
