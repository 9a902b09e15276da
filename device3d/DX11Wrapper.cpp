// The engine, the off-screen draw device, and the renderer's device and swap chain: creation,
// resizing, release, present and the detection of a lost device.
#include "device3d/DX11Wrapper.h"

#include <algorithm>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/os/kvScreen.h"
#include "core/os/winDumbWindow.h"
#include "device3d/DX11BuiltinShaders.h"

namespace kyv {

namespace {

// Only A to Z change, by adding 32: u'V' (86) becomes u'v' (118). Any other character, accented
// letters included, stays as it is. The parameter is a copy, so the caller's string is untouched.
std::u16string LowerAscii(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

win::HWND ToHwnd(std::uint64_t handle) {
  return reinterpret_cast<win::HWND>(static_cast<std::uintptr_t>(handle));
}

// Returns a reference to the pointer itself, so start-up and finalization can assign through it.
TSurfMemoryPool*& PoolVariable() {
  static TSurfMemoryPool* pool = nullptr;
  return pool;
}

}  // namespace

// Null again once DX11WrapperFinalization has run, so a caller cannot count on the pool during
// shutdown.
TSurfMemoryPool* SurfMemoryPool() {
  return PoolVariable();
}

// --- engine ---

win::IDXGIAdapter* TDX11Engine::Adapter(std::int32_t index) {
  // The factory is made on first use and kept until Dispose; a failed attempt leaves it to the
  // next call to try again.
  if (!Factory && win::FAILED(win::CreateDXGIFactory(win::IID_IDXGIFactory,
                                                     reinterpret_cast<void**>(&Factory))))
    return nullptr;
  win::IDXGIAdapter* adapter = nullptr;
  // EnumAdapters fails for an index past the last adapter, so such an index gives null just as a
  // negative one does. An adapter that is returned carries a reference the caller must release.
  if (index < 0 || win::FAILED(Factory->EnumAdapters(static_cast<win::UINT>(index), &adapter)))
    return nullptr;
  return adapter;
}

// Answers only the key "vendor", in any ASCII case. Another key, a missing adapter or a failed
// query all give 0.
std::uint32_t TDX11Engine::GetAdapterVendor(const std::u16string& key, std::int32_t adapter) {
  std::u16string k = LowerAscii(key);
  win::IDXGIAdapter* a = Adapter(adapter);
  if (!a) return 0;
  win::DXGI_ADAPTER_DESC desc;
  std::uint32_t result = 0;
  if (win::SUCCEEDED(a->GetDesc(&desc)) && k == u"vendor") result = desc.VendorId;
  a->Release();
  return result;
}

void TDX11Engine::GetAdapterDescription(std::u16string& text, const std::u16string& key,
                                        std::int32_t adapter) {
  // Cleared first, so every early way out leaves an empty string and not the caller's old text.
  text.clear();
  std::u16string k = LowerAscii(key);
  win::IDXGIAdapter* a = Adapter(adapter);
  if (!a) return;
  win::DXGI_ADAPTER_DESC desc;
  if (win::SUCCEEDED(a->GetDesc(&desc)) && k == u"vendor") {
    // Description is a fixed array of 128 characters; the bound stops the scan even if no
    // terminator is found.
    std::size_t n = 0;
    while (n < 128 && desc.Description[n]) ++n;
    text.assign(desc.Description, n);
  }
  a->Release();
}

// Picks the monitor that shares the largest area with the rectangle. With monitors spanning x 0 to
// 1920 and 1920 to 3840, a rectangle from x 1800 to 2200 and 100 high overlaps them by 12000 and
// 28000 pixels, so the answer is 1. Without any overlap, or without a screen, it is 0.
std::int32_t TDX11Engine::FindMonitor(const TRect& rect) {
  kvScreen::TScreen* screen = GetScreen();
  if (!screen) return 0;
  std::int32_t best = 0, bestArea = 0;
  for (std::int32_t i = 0; i < screen->GetMonitorCount(); ++i) {
    TRect m = screen->GetMonitor(i)->GetBoundsRect();
    TRect r{std::max(m.left, rect.left), std::max(m.top, rect.top), std::min(m.right, rect.right),
            std::min(m.bottom, rect.bottom)};
    // Both sides must be positive before multiplying: a rectangle apart in both directions has two
    // negative sides, whose product would look like a real area.
    if (r.left < r.right && r.top < r.bottom) {
      std::int32_t area = (r.right - r.left) * (r.bottom - r.top);
      // Strictly greater, so on a tie the monitor with the lower index stays.
      if (area > bestArea) {
        bestArea = area;
        best = i;
      }
    }
  }
  return best;
}

bool TDX11Engine::GetMonitorInfo(TMonitorRecord& record, std::int32_t index) {
  kvScreen::TScreen* screen = GetScreen();
  record.Rect = kvScreen::GetBoundsRect(screen ? screen->GetMonitor(index) : nullptr);
  // An index without a monitor gives a default rectangle instead of whatever the helper returns
  // for null.
  if (screen && !screen->GetMonitor(index)) record.Rect = TRect{};
  // Refresh rate and colour depth are read from the screen as a whole, so they do not depend on
  // the index.
  record.RefreshRate = screen ? screen->GetRefreshRate() : 0;
  record.ColorDepth = screen ? screen->GetColorDepth() : 0;
  return true;
}

TRef<TRendererDevice> TDX11Engine::CreateOffscreenDevice(std::int32_t width, std::int32_t height) {
  auto device = MakeRef<TWinOffscreenDevice>();
  device->SetSize(width, height);
  return device;
}

TRef<T3DRenderer> TDX11Engine::CreateRenderer(TDrawDevice* device, const TMonitorRecord&) {
  return MakeRef<TDX11Renderer>(device);
}

void TDX11Engine::Dispose() {
  if (Factory) Factory->Release();
  Factory = nullptr;
  T3DEngine::Dispose();
}

// --- off-screen device ---

TWinOffscreenDevice::TWinOffscreenDevice() : TRendererDevice(0), Window(MakeRef<TDumbWindow>()) {}

void TWinOffscreenDevice::SetSize(std::int32_t width, std::int32_t height) {
  TRect r{0, 0, width, height};
  // Two empty rectangles count as equal, so going from 0 by 0 to 0 by 50 does not touch the
  // window.
  auto empty = [](const TRect& x) { return x.right <= x.left || x.bottom <= x.top; };
  if (r == ClientRect || (empty(r) && empty(ClientRect))) return;
  Window->SetBounds(r.left, r.top, r.right, r.bottom);
  Handle = reinterpret_cast<std::uintptr_t>(Window->Handle);
  SetBounds(r, TPoint{0, 0}, 0);
}

void TWinOffscreenDevice::Dispose() {
  Window.Reset();
  TRendererDevice::Dispose();
}

// --- renderer: device and swap chain ---

TDX11Renderer::TDX11Renderer(TDrawDevice* device)
    : T3DRenderer(device), Textures(MakeRef<TList>()) {
  KYV_ASSERT(device, "");
  TRect c = device->ClientRect;
  // The result is not passed on: if creation fails the renderer still exists, but Initialised
  // stays false and Present returns false.
  CreateDevice(device->Handle, c.right - c.left, c.bottom - c.top);
}

void TDX11Renderer::Dispose() {
  // Has to come before Textures is dropped, because ReleaseDevice walks that list.
  ReleaseDevice();
  // Textures may outlive the renderer, which does not own them; clearing the back pointer keeps
  // them from reaching a destroyed object.
  for (std::int32_t i = 0; i < Textures->Count(); ++i)
    static_cast<TDX11Texture*>(Textures->Get(i))->Renderer = nullptr;
  Textures.Reset();
  T3DRenderer::Dispose();
}

TRect TDX11Renderer::ClientRect() const {
  return Device ? Device->ClientRect : TRect{};
}

bool TDX11Renderer::MakeRasterizerState(bool twoSided) {
  // A rasterizer state cannot be altered once made, so a change of culling or scissoring means a
  // new object. If making it fails, RasterizerState stays null.
  if (RasterizerState) RasterizerState->Release();
  RasterizerState = nullptr;
  win::D3D11_RASTERIZER_DESC d;
  d.FillMode = win::D3D11_FILL_SOLID;
  d.CullMode = twoSided ? win::D3D11_CULL_NONE : win::D3D11_CULL_BACK;
  d.FrontCounterClockwise = win::FALSE;
  d.DepthClipEnable = win::TRUE;
  d.AntialiasedLineEnable = win::TRUE;
  // Scissored is read here, so a change to it takes effect only when the state is made again.
  d.ScissorEnable = Scissored ? win::TRUE : win::FALSE;
  TwoSided = twoSided;
  if (CheckDXResult(DXDevice ? DXDevice->Device->CreateRasterizerState(&d, &RasterizerState)
                             : win::E_FAIL))
    return false;
  DXDevice->Context->RSSetState(RasterizerState);
  return true;
}

win::HRESULT TDX11Renderer::CreateDevice(std::uint64_t window, std::int32_t width,
                                         std::int32_t height) {
  // ReleaseDevice takes this lock again below, so it must be one that the same thread can enter
  // twice.
  TDX11LockGuard lock;
  if (Initialised) ReleaseDevice();
  // Checked after the old device is released: a call with no window or an empty size still leaves
  // the renderer without a device.
  if (!window || width < 1 || height < 1) return win::E_FAIL;
  win::DXGI_SWAP_CHAIN_DESC desc;
  desc.BufferDesc.Width = static_cast<win::UINT>(width);
  desc.BufferDesc.Height = static_cast<win::UINT>(height);
  desc.BufferDesc.RefreshRate = {0, 1};
  desc.BufferDesc.Format = win::DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = win::DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.OutputWindow = ToHwnd(window);
  desc.Windowed = win::TRUE;
  desc.SwapEffect = win::DXGI_SWAP_EFFECT_SEQUENTIAL;
  Offscreen = dynamic_cast<TWinOffscreenDevice*>(Device) != nullptr;
  // The only level asked for, so creation fails on hardware that cannot offer it, and better
  // hardware still yields a device of this level.
  const win::D3D_FEATURE_LEVEL level = win::D3D_FEATURE_LEVEL_10_0;
  win::D3D_FEATURE_LEVEL obtained{};
  win::ID3D11Device* device = nullptr;
  win::ID3D11DeviceContext* context = nullptr;
  win::HRESULT hr = win::D3D11CreateDeviceAndSwapChain(
      nullptr, win::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, win::D3D11_SDK_VERSION, &desc,
      &SwapChain, &device, &obtained, &context);
  if (CheckDXResult(hr)) return hr;
  // Whatever fails from here on releases what was made before it.
  auto fail = [&](win::HRESULT code) {
    if (BackBufferView) BackBufferView->Release();
    BackBufferView = nullptr;
    BackBufferSurface.Reset();
    CurrentTarget = nullptr;
    if (context) context->Release();
    if (device) device->Release();
    if (SwapChain) SwapChain->Release();
    SwapChain = nullptr;
    return code;
  };
  // Window association has to be set on the factory that made the swap chain, which is reached
  // from the device through its adapter. A failure on the way is ignored and the device is used
  // all the same.
  win::IDXGIDevice* dxgiDevice = nullptr;
  if (win::SUCCEEDED(
          device->QueryInterface(win::IID_IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice)))) {
    win::IDXGIAdapter* adapter = nullptr;
    if (win::SUCCEEDED(dxgiDevice->GetAdapter(&adapter))) {
      win::IDXGIFactory* factory = nullptr;
      if (win::SUCCEEDED(
              adapter->GetParent(win::IID_IDXGIFactory, reinterpret_cast<void**>(&factory)))) {
        factory->MakeWindowAssociation(ToHwnd(window), 3);
        factory->Release();
      }
      adapter->Release();
    }
    dxgiDevice->Release();
  }
  win::ID3D11Texture2D* buffer = nullptr;
  hr = SwapChain->GetBuffer(0, win::IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer));
  if (CheckDXResult(hr)) return fail(hr);
  hr = device->CreateRenderTargetView(buffer, nullptr, &BackBufferView);
  // The view holds its own reference to the buffer, so this one can go whether or not the view was
  // made.
  buffer->Release();
  if (CheckDXResult(hr)) return fail(hr);
  BackBufferSurface = MakeRef<T3DSurfaceRT>(this);
  CurrentTarget = BackBufferSurface.Get();
  SecondTarget = nullptr;
  context->OMSetRenderTargets(1, &BackBufferView, nullptr);
  DXDevice = MakeRef<TDXDevice2>(device, context, static_cast<std::int32_t>(obtained));
  if (!MakeRasterizerState(true)) {
    // The wrapper goes first, so its hold on the device and context is gone when fail releases the
    // local references.
    DXDevice.Reset();
    return fail(win::E_FAIL);
  }
  TDXParamsList matrixList;
  const TDXParamType matrix[] = {TDXParamType::dxpt_Matrix};
  BuildParamsList(matrixList, matrix);
  MatrixConstants = MakeRef<TDXConstantBuffer>(DXDevice.Get(), matrixList);
  // Must be set before the textures below, since NewTexture gives nil while the renderer is not
  // initialised.
  Initialised = true;
  // Lets Present report a loss again for the new device.
  DeviceState = 0;
  ScreenReadBack = NewTexture(TextureKind::ReadBack, width, height, 1, false);
  // Off screen, the current target is a texture and not the swap chain's buffer; the shader and
  // vertex list are kept for copying it.
  if (Offscreen) {
    OffscreenTexture = NewTexture(TextureKind::Target1, width, height, 1, false);
    CurrentTarget = OffscreenTexture->GetSurface(0);
    CopyShader = CreateShader(BuiltinShader(2), 2, 1);
    CopyVertices = MakeRef<TDX11VertexList>(this);
  }
  // Drops the local references; DXDevice keeps the device and context alive from here.
  context->Release();
  device->Release();
  return win::S_OK;
}

win::HRESULT TDX11Renderer::ReleaseDevice() {
  TDX11LockGuard lock;
  // A second call, or one after a failed creation, ends here with E_FAIL and releases nothing.
  if (!Initialised) return win::E_FAIL;
  Initialised = false;
  // The texture objects stay in the list; only their device resources go, and the next Prepare
  // makes them again.
  for (std::int32_t i = 0; i < Textures->Count(); ++i)
    static_cast<TDX11Texture*>(Textures->Get(i))->ReleaseResources();
  ColorRectVertices.Reset();
  ColorShader.Reset();
  CopyVertices.Reset();
  CopyShader.Reset();
  OffscreenTexture.Reset();
  ScreenReadBack.Reset();
  TargetReadBack.Reset();
  MatrixConstants.Reset();
  ColorRectConstants.Reset();
  if (RasterizerState) RasterizerState->Release();
  RasterizerState = nullptr;
  if (TableSampler) TableSampler->Release();
  TableSampler = nullptr;
  States.Clear();
  if (BackBufferView) BackBufferView->Release();
  BackBufferView = nullptr;
  TargetViews.clear();
  // The context holds references to whatever is bound to it; clearing its state lets those objects
  // go before the device and swap chain do.
  if (DXDevice && DXDevice->Context) DXDevice->Context->ClearState();
  DXDevice.Reset();
  if (SwapChain) SwapChain->Release();
  SwapChain = nullptr;
  BackBufferSurface.Reset();
  CurrentPixelShader = nullptr;
  CurrentTarget = nullptr;
  SecondTarget = nullptr;
  return win::S_OK;
}

void TDX11Renderer::Reinit() {
  TDX11LockGuard lock;
  KYV_ASSERT(Device, "");
  TRect c = Device->ClientRect;
  std::int32_t w = c.right - c.left, h = c.bottom - c.top;
  GetLog()->WriteInts(u"Reinit with Size= ", {w, h}, u"");
  // Without a back buffer view there is nothing to resize.
  if (!BackBufferView) return;
  auto* context = DXDevice->Context;
  // ResizeBuffers fails while anything still refers to the old buffers, so the bindings and the
  // view must go before it is called.
  context->ClearState();
  BackBufferView->Release();
  BackBufferView = nullptr;
  TargetViews.clear();
  // Cutting at 0 matters because the size is unsigned: -5 would turn into 4294967291. A size of 0
  // makes DXGI take the window's client area.
  if (CheckDXResult(SwapChain->ResizeBuffers(2, static_cast<win::UINT>(std::max(w, 0)),
                                             static_cast<win::UINT>(std::max(h, 0)),
                                             win::DXGI_FORMAT_R8G8B8A8_UNORM, 0)))
    return;
  win::ID3D11Texture2D* buffer = nullptr;
  if (CheckDXResult(
          SwapChain->GetBuffer(0, win::IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer))))
    return;
  win::HRESULT hr = DXDevice->Device->CreateRenderTargetView(buffer, nullptr, &BackBufferView);
  buffer->Release();
  if (CheckDXResult(hr)) return;
  ScreenReadBack = NewTexture(TextureKind::ReadBack, w, h, 1, false);
  if (Offscreen) {
    OffscreenTexture = NewTexture(TextureKind::Target1, w, h, 1, false);
    CurrentTarget = OffscreenTexture ? OffscreenTexture->GetSurface(0) : nullptr;
  } else {
    // The surface object only stands for the buffer and holds no reference to it, so it remains
    // usable after the resize.
    CurrentTarget = BackBufferSurface.Get();
  }
  context->OMSetRenderTargets(1, &BackBufferView, nullptr);
  // ClearState also unbound the rasterizer state, so it is made and bound again, with culling off
  // whatever TwoSided was before.
  MakeRasterizerState(true);
}

void TDX11Renderer::DeviceLost() {
  GetLog()->Write(u"DX11 device lost");
  OnDeviceKilled(this);
}

// The rectangles, regions and flag are ignored: the whole buffer is always presented.
bool TDX11Renderer::Present(const TRect*, const void*, const TRect*, const void*, std::uint8_t) {
  {
    TDX11LockGuard lock;
    if (!Initialised) return false;
    if (Offscreen) {
      // An off-screen device shows nothing, but a lost device is reported all the same.
      if (!win::FAILED(DXDevice->Device->GetDeviceRemovedReason())) return true;
    } else {
      // The first argument waits for one vertical sync, so the call can block while the device
      // lock is held.
      win::HRESULT hr = SwapChain->Present(1, 0);
      // Only these two codes mean that the device is gone; any other result goes on to bind the
      // back buffer again.
      if (hr != win::DXGI_ERROR_DEVICE_REMOVED && hr != win::DXGI_ERROR_DEVICE_RESET) {
        DXDevice->Context->OMSetRenderTargets(1, &BackBufferView, nullptr);
        return true;
      }
    }
    if (DeviceState == 1) return false;  // reported once
    // Set under the lock, so of two threads that find the device lost only one goes on to report
    // it.
    DeviceState = 1;
  }
  // Reported outside the device lock: the screen's handler takes the screen's own lock, and
  // drawing takes the device lock while it holds the screen's.
  DeviceLost();
  return false;
}

// --- unit start-up ---

namespace {
TRef<T3DEngine> MakeDX11Engine() {
  return MakeRef<TDX11Engine>();
}
bool Available() {
  return true;
}
}  // namespace

// Registers the factory functions without creating an engine or touching Direct3D. A repeated call
// keeps the existing pool.
void DX11WrapperInitialization() {
  if (!PoolVariable()) PoolVariable() = new TSurfMemoryPool;
  EngineFactory = MakeDX11Engine;
  Is3DAvailable = Available;
}

void DX11WrapperFinalization() {
  TSurfMemoryPool* pool = PoolVariable();
  // Cleared before the pool is freed, so that SurfMemoryPool cannot hand out a pool that is being
  // destroyed.
  PoolVariable() = nullptr;
  SafeFree(pool);
  DX11ShaderCompilerFinalization();
}

}  // namespace kyv
