/*
 * Guards Direct3D 11 work with one process-wide lock and supplies the result check and matrix
 * arithmetic used around it. Locking enters the system lock first and the graphics context second,
 * and unlocking goes the other way, so the context is given up before another thread can get in.
 * The device holder releases its references under that same lock.
 */
#include "device3d/DX11Classes.h"

#include "core/base/SysLock.h"
#include "core/base/kvRunTime.h"
#include "core/logs/kvLog.h"

namespace kyv {

namespace {

win::HANDLE& LockHandle() {
  static win::HANDLE handle = [] {
    win::HANDLE h = nullptr;
    SysLockCreate(h);
    return h;
  }();
  return handle;
}

std::uint16_t SavedControlWord = 0;

}  // namespace

void DX11Lock() {
  SysLockEnter(LockHandle());
  win::D3D11EnterContext();
}

void DX11Unlock() {
  win::D3D11LeaveContext();
  SysLockLeave(LockHandle());
}

bool CheckDXResult(win::HRESULT hr) {
  if (hr == 0) return false;
  // The subtraction is done unsigned, where wrapping is defined: 0x80070057 leaves 0x70057, logged
  // as 458839.
  std::int32_t shown = static_cast<std::int32_t>(static_cast<std::uint32_t>(hr) - 0x80000000u);
  GetLog()->WriteInt(u"DX11Error code= ", shown, u"");
  return true;
}

void TransposeMatrix4(TMatrix4& dest, const TMatrix4& source) {
  // The result is built in a local, so dest and source may be the same matrix.
  TMatrix4 t;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = source[j][i];
  dest = t;
}

void MultiplyMatrix4(TMatrix4& dest, const TMatrix4& a, const TMatrix4& b) {
  TMatrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += double(a[i][k]) * double(b[k][j]);
      r[i][j] = static_cast<float>(sum);
    }
  dest = r;
}

TDXDevice::TDXDevice(win::ID3D11Device* device, win::ID3D11DeviceContext* context,
                     std::int32_t featureLevel)
    : Device(device), Context(context), FeatureLevel(featureLevel) {
  if (Device) Device->AddRef();
  if (Context) Context->AddRef();
}

void TDXDevice::Dispose() {
  {
    // The inner block ends the lock before the base class Dispose runs.
    TDX11LockGuard lock;
    if (Context) Context->Release();
    Context = nullptr;
    if (Device) Device->Release();
    Device = nullptr;
  }
  TRefObject::Dispose();
}

void DX11ClassesInitialization() {
  // Finalization loads this saved word back, so it must run after this function.
  SavedControlWord = Get8087CW();
  SetFPUExceptionMask(fpeAll);
}

void DX11ClassesFinalization() {
  Set8087CW(SavedControlWord);
}

}  // namespace kyv
