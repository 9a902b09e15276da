/*
 * Ties draw devices to the renderers made on them. A renderer enters its device's list when
 * constructed and leaves it in Dispose; the list does not own it, so a device that goes first
 * clears the renderer's Device pointer instead. A change of bounds, origin or monitor mode reaches
 * the listed renderers as Reinit.
 */
#include "device3d/Dev3DCore.h"

namespace kyv {

TEngineFactory EngineFactory = nullptr;
T3DAvailableQuery Is3DAvailable = nullptr;

namespace {
bool NotAvailable() {
  return false;
}
bool IsEmptyRect(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}
}  // namespace

void Dev3DCoreInitialization() {
  Is3DAvailable = NotAvailable;
}

TDrawDevice::TDrawDevice(std::uint64_t handle)
    : Renderers(MakeRef<TList>()), Handle(handle), Messengers(MakeRef<TList>()) {}

TRect TDrawDevice::GetRect() const {
  return {Origin.x, Origin.y, Origin.x + (ClientRect.right - ClientRect.left),
          Origin.y + (ClientRect.bottom - ClientRect.top)};
}

void TDrawDevice::SetBounds(const TRect& rect, const TPoint& origin, std::uint8_t monitorMode) {
  bool same = rect == ClientRect || (IsEmptyRect(rect) && IsEmptyRect(ClientRect));
  if (same && origin == Origin && monitorMode == MonitorMode) return;
  ClientRect = rect;
  Origin = origin;
  MonitorMode = monitorMode;
  for (std::int32_t i = 0; i < Renderers->Count(); ++i)
    static_cast<T3DRenderer*>(Renderers->Get(i))->Reinit();
}

void TDrawDevice::Dispose() {
  // The list owns its messengers, so clearing it disposes of them, and a screen's messenger then
  // clears that screen's DrawDevice.
  if (Messengers) Messengers->ClearOwned();
  Messengers.Reset();
  if (Renderers)
    for (std::int32_t i = 0; i < Renderers->Count(); ++i)
      static_cast<T3DRenderer*>(Renderers->Get(i))->Device = nullptr;
  Renderers.Reset();
  TRefObject::Dispose();
}

T3DRenderer::T3DRenderer(TDrawDevice* device) : Device(device) {
  if (Device) Device->Renderers->Add(static_cast<void*>(this));
}

void T3DRenderer::Dispose() {
  if (Device && Device->Renderers) Device->Renderers->Remove(static_cast<void*>(this));
  Device = nullptr;
  TRefObject::Dispose();
}

}  // namespace kyv
