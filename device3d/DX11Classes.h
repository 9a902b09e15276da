// The thin layer between the Direct3D 11 renderer and the device: the holder of the device and
// its immediate context, the base of every object living on that device, the process-wide
// Direct3D 11 lock, the result check, the floating-point exception masks and two 4×4 matrix
// helpers.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "device3d/Dev3DCore.h"
#include "platform/d3d11/D3D11.h"

namespace kyv {

// Holds counted references to the device and its immediate context.
class TDXDevice : public TRefObject {
 public:
  win::ID3D11Device* Device = nullptr;
  win::ID3D11DeviceContext* Context = nullptr;
  std::int32_t FeatureLevel = 0;

  TDXDevice(win::ID3D11Device* device, win::ID3D11DeviceContext* context,
            std::int32_t featureLevel);

 protected:
  void Dispose() override;
};

class TDXResource : public TRefObject {
 public:
  TDXDevice* Device = nullptr;  // not owned
  bool Valid = false;

  explicit TDXResource(TDXDevice* device) : Device(device) {}
  virtual bool Bind() = 0;
};

// The Direct3D 11 lock: re-entrant for the owning thread. Every function that touches the
// device or its context holds it for its whole duration; holding it also hands the graphics
// context to this thread.
void DX11Lock();
void DX11Unlock();

class TDX11LockGuard {
 public:
  TDX11LockGuard() { DX11Lock(); }
  ~TDX11LockGuard() { DX11Unlock(); }
  TDX11LockGuard(const TDX11LockGuard&) = delete;
  TDX11LockGuard& operator=(const TDX11LockGuard&) = delete;
};

// True when the result is a failure; a failure is logged as "DX11Error code= " and the result
// minus 2^31 as a signed 32-bit number.
bool CheckDXResult(win::HRESULT hr);

void TransposeMatrix4(TMatrix4& dest, const TMatrix4& source);
// dest = a × b, each element summed in double precision.
void MultiplyMatrix4(TMatrix4& dest, const TMatrix4& a, const TMatrix4& b);

// Masks all floating-point exceptions of the x87 and SSE units, saving the x87 control word.
void DX11ClassesInitialization();
void DX11ClassesFinalization();

}  // namespace kyv
