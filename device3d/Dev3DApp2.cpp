// The 3D screen: device binding and renderer lifetime, scenes and paced presents, render
// targets and the view, and the shader kinds of its batches.
#include "device3d/Dev3DApp2.h"

#include <algorithm>
#include <cmath>

#include "core/base/SysLock.h"
#include "core/base/kvExceptions.h"
#include "core/os/kvScreen.h"
#include "device3d/DX11BuiltinShaders.h"

namespace kyv {

TScreenClock ScreenClock = MillisecondsSinceStart;
TScreenSleep ScreenSleep = SysLockSleep;
TShaderCompileHook ShaderCompileHook = nullptr;

namespace {

struct TEngineHolder {
  win::HANDLE Lock = nullptr;
  TRef<T3DEngine> Engine;
};

TEngineHolder& EngineHolder() {
  static TEngineHolder holder;
  return holder;
}

bool IsEmpty(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

TSize SizeOf(const TRect& r) {
  return {r.right - r.left, r.bottom - r.top};
}

class TEngineLockGuard {
 public:
  TEngineLockGuard() { SysLockEnter(EngineHolder().Lock); }
  ~TEngineLockGuard() { SysLockLeave(EngineHolder().Lock); }
};

}  // namespace

// Get3DEngine and Free3DEngine enter this lock, so this has to run before either of them. A
// repeated call keeps the lock already made.
void Dev3DApp2Initialization() {
  if (!EngineHolder().Lock) SysLockCreate(EngineHolder().Lock);
}

// The pointer returned holds no reference: the holder alone keeps the engine alive, until
// Free3DEngine. Without a factory the result is null, and a later call tries again.
T3DEngine* Get3DEngine() {
  TEngineLockGuard lock;
  auto& h = EngineHolder();
  if (!h.Engine && EngineFactory) h.Engine = EngineFactory();
  return h.Engine.Get();
}

void Free3DEngine() {
  TEngineLockGuard lock;
  EngineHolder().Engine.Reset();
}

double CameraK() {
  static const double k = std::tan(3.14159265358979323846 / 6);
  return k;
}

// Above 60 Hz the interval is one millisecond short of the whole-number frame time: 144 Hz gives
// 1000 / 144 = 6, less 1 = 5. The floor of 1 matters from 501 Hz up, where the division leaves 1
// or 0.
std::int32_t FrameIntervalForRate(std::int32_t rate) {
  if (rate <= 0) rate = 60;
  if (rate <= 60) return 15;
  return std::max(1000 / rate - 1, 1);
}

// --- events and the messenger ---

TScreenEvent::TScreenEvent(T3DScreen* screen) : Screen(screen) {
  // A new event goes to the head of the screen's chain, so the latest subscriber is notified
  // first.
  if (Screen) {
    Next = Screen->Events;
    Screen->Events = this;
  }
}

void TScreenEvent::Notify(std::int32_t code, std::intptr_t argument) {
  Callback(Screen, code, argument);
}

void TScreenEvent::Dispose() {
  if (Screen) {
    // Walking the links rather than the events lets the head and a middle entry be unhooked by the
    // same assignment.
    for (TScreenEvent** p = &Screen->Events; *p; p = &(*p)->Next)
      if (*p == this) {
        *p = Next;
        break;
      }
  }
  Screen = nullptr;
  Next = nullptr;
  TRefObject::Dispose();
}

// Runs when the draw device clears its messenger list. The screen forgets both pointers, so
// CheckDevice returns at once until another device is set.
void TDeviceKilledMessenger::Dispose() {
  if (Screen) {
    Screen->DrawDevice = nullptr;
    Screen->KilledMessenger = nullptr;
  }
  Screen = nullptr;
  TRefObject::Dispose();
}

// --- the screen ---

T3DScreen::T3DScreen()
    : TargetStack(MakeRef<TList>()),
      Objects(MakeRef<TList>()),
      ObjectLock(MakeRef<TCriticalSection>()) {
  GridBatch = MakeRef<TVertexBuffer>(this);
  QuadBatch = MakeRef<TVertexBuffer>(this);
  kvScreen::TScreen* screen = GetScreen();
  FrameInterval = FrameIntervalForRate(screen ? screen->GetRefreshRate() : 0);
}

void T3DScreen::Dispose() {
  // Events can outlive the screen. Cutting their Screen and Next here keeps their own Dispose from
  // walking the chain of a screen that is gone.
  for (TScreenEvent* e = Events; e;) {
    TScreenEvent* next = e->Next;
    e->Screen = nullptr;
    e->Next = nullptr;
    e = next;
  }
  Events = nullptr;
  if (KilledMessenger) {
    TDeviceKilledMessenger* m = KilledMessenger;
    // The messenger is cut from the screen first, so its Dispose does not write back here, and
    // leaves the device's owned list before Free, so the device does not free it again.
    m->Screen = nullptr;
    if (DrawDevice && DrawDevice->Messengers) DrawDevice->Messengers->Remove(m);
    m->Free();
    KilledMessenger = nullptr;
  }
  for (auto& s : ShaderCache) s.Reset();
  GeneratedShaders.clear();
  DropRenderer();
  QuadBatch.Reset();
  GridBatch.Reset();
  if (TargetStack) TargetStack->ClearOwned();
  TargetStack.Reset();
  {
    TSectionGuard lock(ObjectLock.Get());
    // Device objects still registered are held elsewhere and live on; a null Screen tells them
    // that the screen is gone.
    for (std::int32_t i = 0; i < Objects->Count(); ++i)
      static_cast<T3DObject*>(Objects->Get(i))->Screen = nullptr;
    Objects.Reset();
  }
  ObjectLock.Reset();
  TRefObject::Dispose();
}

// In monitor mode this is the bounds of the monitor sharing the largest area with the device. With
// monitors at 0 to 1920 and 1920 to 3840, a window from 1800 to 2800 overlaps them by 120 and 880
// columns, so the second wins. Without any overlap, monitor 0 is used.
TRect T3DScreen::DeviceRectOf(TDrawDevice* device) const {
  TRect r = device->GetRect();
  if (!device->MonitorMode) return r;
  kvScreen::TScreen* screen = GetScreen();
  if (!screen || screen->GetMonitorCount() == 0) return r;
  std::int32_t best = 0;
  std::int64_t bestArea = 0;
  for (std::int32_t i = 0; i < screen->GetMonitorCount(); ++i) {
    TRect m = screen->GetMonitor(i)->GetBoundsRect();
    TRect x{std::max(m.left, r.left), std::max(m.top, r.top), std::min(m.right, r.right),
            std::min(m.bottom, r.bottom)};
    if (IsEmpty(x)) continue;
    // One factor is widened before multiplying, so the area is computed in 64 bits.
    std::int64_t area = std::int64_t(x.right - x.left) * (x.bottom - x.top);
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  return screen->GetMonitor(best)->GetBoundsRect();
}

void T3DScreen::SetDrawDevice(TDrawDevice* device) {
  KYV_ASSERT(device, "DrawDevice=nil");
  TRect rect = DeviceRectOf(device);
  std::uint8_t flag = device->MonitorMode;
  // Two empty rectangles count as equal whatever their coordinates, so moving a device of no size
  // does not rebuild the renderer.
  if (device == DrawDevice && flag == MonitorMode &&
      (rect == DeviceRect || (IsEmpty(rect) && IsEmpty(DeviceRect))))
    return;
  bool changed = device != DrawDevice;
  // One messenger serves the screen for life: it is made at the first binding and afterwards moves
  // from the old device's list to the new one's.
  if (changed) {
    if (!KilledMessenger)
      KilledMessenger = new TDeviceKilledMessenger(this);
    else if (DrawDevice && DrawDevice->Messengers)
      DrawDevice->Messengers->Remove(KilledMessenger);
    device->Messengers->Add(KilledMessenger);
  }
  if (changed || MonitorMode || flag) ReleaseDeviceObjects();
  DeviceRect = rect;
  DrawDevice = device;
  MonitorMode = flag;
  DeviceHandle = device->Handle;
  CreateRenderer();
}

void T3DScreen::CreateRenderer() {
  // An empty rectangle leaves the present renderer and view as they are; CheckDevice comes back
  // once the device has a size.
  if (IsEmpty(DeviceRect)) return;
  TSize size = SizeOf(DeviceRect);
  View.Viewport = {0, 0, size.cx, size.cy};
  View.VisibleArea = {float(DeviceRect.left), float(DeviceRect.top), float(DeviceRect.right),
                      float(DeviceRect.bottom)};
  View.Scale = {float(size.cx), float(size.cy)};
  // This also empties TargetStack. The next BeginScene relies on that: finding no entry, it pushes
  // the new renderer's own target and sends the view set above through SetView.
  DeviceKilled();
  if (!DrawDevice) return;
  T3DEngine* engine = Get3DEngine();
  if (!engine || !engine->IsAvailable()) return;
  MonitorIndex = engine->FindMonitor(DrawDevice->GetRect());
  TMonitorRecord monitor;
  if (!engine->GetMonitorInfo(monitor, MonitorIndex)) return;
  monitor.Index = MonitorIndex;
  TRef<T3DRenderer> made = engine->CreateRenderer(DrawDevice, monitor);
  if (!made) return;
  made->OnDeviceKilled = {
      [](void* data, T3DRenderer*) { static_cast<T3DScreen*>(data)->DeviceKilled(); }, this};
  LossNotified = false;
  {
    std::lock_guard<std::mutex> guard(RendererSwap);
    std::swap(Renderer, made);
  }
  // `made` now holds the replaced renderer: it is torn down outside the lock, so that a worker
  // asking whether the device is ready does not wait through the teardown.
}

void T3DScreen::DropRenderer() {
  TRef<T3DRenderer> dropped;
  {
    std::lock_guard<std::mutex> guard(RendererSwap);
    dropped = std::move(Renderer);
  }
  // Released outside the lock: the last release tears the renderer's device objects down.
}

// Runs at the start of each outermost scene. A renderer whose window handle is unchanged is only
// reinitialised; a new handle or a missing renderer goes through CreateRenderer, so a failed
// creation is retried scene by scene.
void T3DScreen::CheckDevice() {
  if (!DrawDevice) return;
  TRect rect = DeviceRectOf(DrawDevice);
  std::uint8_t flag = DrawDevice->MonitorMode;
  bool sameHandle = DrawDevice->Handle == DeviceHandle;
  if (Renderer && (rect == DeviceRect || (IsEmpty(rect) && IsEmpty(DeviceRect))) && sameHandle &&
      flag == MonitorMode)
    return;
  MonitorMode = flag;
  DeviceRect = rect;
  DeviceHandle = DrawDevice->Handle;
  if (Renderer && sameHandle)
    Renderer->Reinit();
  else
    CreateRenderer();
}

void T3DScreen::DeviceKilled() {
  bool had = static_cast<bool>(Renderer);
  // Everything made on the old renderer goes with it (vertex lists refer to it without a
  // reference), so that textures upload again and batches get new lists on the next one.
  if (had) ReleaseDeviceObjects();
  // A renderer reporting its own loss is still inside one of its calls: the caller's
  // reference keeps it alive until that call returns.
  DropRenderer();
  WasReady = false;
  if (TargetStack) TargetStack->ClearOwned();
  // Subscribers hear once per loss, not at every failed retry.
  if (!had && LossNotified) return;
  LossNotified = true;
  for (TScreenEvent* e = Events; e && e->Screen; e = e->Next) e->Notify(1, 0);
}

bool T3DScreen::IsDeviceReady() const {
  std::lock_guard<std::mutex> guard(RendererSwap);
  return Renderer && Renderer->DeviceState != 1;
}

// Only the outermost call does the work. The depth rises even when the device is not ready, so
// each call needs its EndScene.
void T3DScreen::BeginScene() {
  if (++SceneDepth > 1) return;
  CheckDevice();
  bool ready = IsDeviceReady();
  // On the change from not ready to ready, shaders whose device half is missing or lost are made
  // again from the code they kept.
  if (ready && !WasReady && Renderer) {
    TSectionGuard lock(ObjectLock.Get());
    for (std::int32_t i = 0; i < Objects->Count(); ++i) {
      auto* shader = dynamic_cast<TShader*>(static_cast<T3DObject*>(Objects->Get(i)));
      if (!shader || (shader->DeviceShader && !shader->DeviceShader->Lost)) continue;
      shader->DeviceShader.Reset();
      shader->DeviceShader =
          Renderer->CreateShader(shader->Code, shader->Premultiplied, shader->ConstantCount);
    }
  }
  // EndScene reads this to know whether the renderer's scene was opened.
  WasReady = ready;
  if (!ready) return;
  Renderer->SetTwoSided(true);
  QuadBatch->Reserve(2, 2);
  GridBatch->Reserve(18, 2);
  if (TargetStack->Count() == 0 && Renderer) {
    TargetStack->Add(new TRenderTargetWrapper({0, 0}, Renderer->GetRenderTarget()));
    T3DViewParams v = View;
    v.OffsetX = v.OffsetY = 0;
    SetView(v);
  }
  Renderer->BeginScene();
}

// The outermost call returns the result of Present when it presents, otherwise that of the
// renderer's EndScene. Nested calls return true without touching the renderer.
bool T3DScreen::EndScene(bool present) {
  KYV_ASSERT(SceneDepth >= 1, "EndScene without BeginScene");
  if (--SceneDepth > 0) return true;
  if (!WasReady || !Renderer) return false;
  ++FrameCounter;
  // If the renderer reports its loss inside this call, DeviceKilled drops Renderer; the extra
  // reference keeps the object alive until the call is over.
  TRef<T3DRenderer> hold = Renderer;
  bool result = hold->EndScene();
  if (present) {
    TSize size = SizeOf(DeviceRect);
    result = Present({0, 0, size.cx, size.cy}, nullptr, 1);
  }
  return result;
}

bool T3DScreen::Present(const TRect& rect, const void* region, std::uint8_t flag) {
  // Unsigned subtraction stays right when the millisecond counter wraps. With an interval of 15
  // and 5 ms elapsed the sleep is 15 - 5 - 1 = 9 ms.
  std::uint32_t elapsed = ScreenClock() - LastPresent;
  if (elapsed < static_cast<std::uint32_t>(FrameInterval))
    ScreenSleep(static_cast<std::uint32_t>(FrameInterval) - elapsed - 1);
  TRef<T3DRenderer> hold = Renderer;
  bool result = hold && hold->Present(&rect, region, &rect, region, flag);
  // Read after the present, so time spent waiting inside it does not count towards the next
  // interval.
  LastPresent = ScreenClock();
  return result;
}

void T3DScreen::Clear(std::uint32_t color, bool withDepth) {
  if (!IsDeviceReady()) return;
  TSize size = SizeOf(DeviceRect);
  const TRect r{-1, -1, size.cx + 1, size.cy + 1};
  Renderer->ClearRects({&r, 1}, 1, color, 1.0f, withDepth ? 3 : 1);
}

void T3DScreen::ClearRect(std::uint32_t color, const TRect& rect) {
  if (!IsDeviceReady()) return;
  Renderer->ClearRects({&rect, 1}, 1, color, 0.0f, 1);
}

// The rectangle is in screen coordinates: a 256 by 128 target at origin (100, 50) gives 100, 50,
// 356, 178. Without a ready device it is the device's size at zero.
TRect T3DScreen::GetTargetRect() {
  TSize size = SizeOf(DeviceRect);
  TRect r{0, 0, size.cx, size.cy};
  if (IsDeviceReady())
    if (T3DSurface* s = Renderer->GetRenderTarget()) {
      TSize t = s->GetSize();
      r = {TargetOrigin.x, TargetOrigin.y, TargetOrigin.x + t.cx, TargetOrigin.y + t.cy};
    }
  return r;
}

// A texture pushes a target, and null pops back to the one below with its origin. The bottom
// entry, the renderer's own target, is never popped, so a surplus null call just selects it again.
void T3DScreen::SetRenderTarget(T3DTexture* texture, std::int32_t x, std::int32_t y,
                                std::uint8_t flag) {
  if (!IsDeviceReady()) return;
  if (TargetStack->Count() == 0)
    TargetStack->Add(new TRenderTargetWrapper({0, 0}, Renderer->GetRenderTarget()));
  if (texture) {
    TargetOrigin = {x, y};
    T3DSurface* s = texture->GetSurface(0);
    TargetStack->Add(new TRenderTargetWrapper(TargetOrigin, s));
    Renderer->SetRenderTarget(s, flag);
  } else {
    if (TargetStack->Count() > 1) {
      auto* top = dynamic_cast<TRenderTargetWrapper*>(
          static_cast<TRefObject*>(TargetStack->Extract(TargetStack->Count() - 1)));
      KYV_ASSERT(top, "render-target stack entry is not a wrapper");
      top->Free();
    }
    auto* top = dynamic_cast<TRenderTargetWrapper*>(
        static_cast<TRefObject*>(TargetStack->Get(TargetStack->Count() - 1)));
    KYV_ASSERT(top, "render-target stack entry is not a wrapper");
    Renderer->SetRenderTarget(top->Surface, 1);
    TargetOrigin = top->Origin;
  }
  TRect r = GetTargetRect();
  T3DViewParams v = View;
  // Taking the origin off again makes the viewport start at 0, 0 of the target, whatever place on
  // the screen it stands for.
  v.Viewport = {r.left - TargetOrigin.x, r.top - TargetOrigin.y, r.right - TargetOrigin.x,
                r.bottom - TargetOrigin.y};
  v.OffsetX = v.OffsetY = 0;
  SetView(v);
}

// Only the first surface is recorded, for a later null SetRenderTarget to pop. That needs the
// renderer's own target beneath it, which BeginScene puts there. The view is left alone.
void T3DScreen::SetRenderTargets(std::span<T3DSurface* const> surfaces, std::int32_t count) {
  if (!IsDeviceReady()) return;
  KYV_ASSERT(count >= 1 && count <= static_cast<std::int32_t>(surfaces.size()),
             "SetRenderTargets: bad count");
  TargetStack->Add(new TRenderTargetWrapper({0, 0}, surfaces[0]));
  Renderer->SetRenderTargets(surfaces, count);
}

void T3DScreen::SetView(const T3DViewParams& view) {
  const TRect& vp = view.Viewport;
  // View changes only past this check, so a refused call keeps the previous view.
  if (!IsDeviceReady() || IsEmpty(vp)) return;
  Renderer->SetViewport(vp, 0.0f, 1.0f);
  double W = vp.right - vp.left, H = vp.bottom - vp.top;
  View = view;
  InvViewportWidth = 1.0 / W;
  InvViewportHeight = 1.0 / H;
  double w = double(view.VisibleArea.right) - view.VisibleArea.left;
  double h = double(view.VisibleArea.bottom) - view.VisibleArea.top;
  // Units per pixel: a visible width of 1920 at scale 3840 gives 0.5. The visible area and scale
  // must not be zero, since the inverses are taken below. With a viewport of 1920 and the area
  // starting at 0, CenterX is 0 + 960 - 480 = 480.
  double kx = w / view.Scale.x, ky = h / view.Scale.y;
  UnitsPerPixelX = kx;
  UnitsPerPixelY = ky;
  PixelsPerUnitX = 1 / kx;
  PixelsPerUnitY = 1 / ky;
  CenterX = view.VisibleArea.left + w / 2 - kx * W / 2;
  CenterY = view.VisibleArea.top + h / 2 - ky * H / 2;
  auto [tx, ty] = Renderer->GetTexelOffset();
  const double K = CameraK();
  auto identity = [] {
    TMatrix4 m{};
    for (int i = 0; i < 4; ++i) m[i][i] = 1;
    return m;
  };
  TMatrix4 m0 = identity(), m1 = identity(), m2 = identity();
  // Points are row vectors, with translation in row 3. For a viewport 800 wide at 0, without pixel
  // origin or texel offset, x = 0 goes to -1 and x = 800 to 1; y is flipped, so the top row goes
  // to 1.
  m0[0][0] = float(2 / W);
  m0[1][1] = float(-2 / H);
  m0[2][0] = float(-2 * tx / (W * H));
  m0[2][1] = float(2 * ty / (H * H));
  m0[2][2] = float(K / view.Scale.y);
  m0[3][0] = float(-2 * tx / W - 2 * (vp.left - view.PixelOrigin.x) / W - 1);
  m0[3][1] = float(2 * (vp.top - view.PixelOrigin.y) / H + 2 * ty / H + 1);
  m0[3][2] = 1;
  m1[2][0] = float(2 * CenterX / (W * kx) + 1 - 1 / kx);
  m1[2][1] = float(1 / ky - 1 - 2 * CenterY / (H * ky));
  m1[3][0] = float(view.OffsetX);
  m1[3][1] = float(-view.OffsetY);
  // After the division by w, depth zn maps to 0 and zf to 1.
  const double zn = 0.01, zf = 1000000, q = zf / (zf - zn);
  m2[0][0] = float(kx);
  m2[1][1] = float(ky);
  m2[2][2] = float(q);
  m2[2][3] = 1;
  m2[3][2] = float(-q * zn);
  m2[3][3] = 0;
  Renderer->SetTransform(0, m0);
  Renderer->SetTransform(1, m1);
  Renderer->SetTransform(2, m2);
}

void T3DScreen::ReleaseDeviceObjects() {
  TSectionGuard lock(ObjectLock.Get());
  for (std::int32_t i = 0; i < Objects->Count(); ++i)
    static_cast<T3DObject*>(Objects->Get(i))->ReleaseDeviceObjects();
}

// --- shader kinds ---

TShader* T3DScreen::GetShader(std::int32_t kind, std::span<T3DTexture* const> textures,
                              std::int32_t count) {
  // The first texture alone decides which variant is used.
  bool premultiplied = count > 0 && !textures.empty() && textures[0] && textures[0]->Premultiplied;
  std::int32_t slot = -1, builtin = 0;
  // Bit 1 of a kind samples textures, 2 multiplies by the vertex colour, 4 applies its alpha.
  // Kinds 7, 5, 1 and 6 have builtin shaders, made on first use; others need the compile hook, and
  // without it the result is null. The pointer returned is owned by the screen.
  switch (kind) {
    case 7:
      slot = premultiplied ? 0 : 3;
      builtin = premultiplied ? 3 : 6;
      break;
    case 5:
      slot = premultiplied ? 1 : 4;
      builtin = premultiplied ? 4 : 7;
      break;
    case 1:
      slot = premultiplied ? 2 : 5;
      builtin = premultiplied ? 5 : 8;
      break;
    case 6:
      slot = 6;
      builtin = 9;
      premultiplied = false;
      break;
    default:
      break;
  }
  TShader* shader = nullptr;
  if (slot >= 0) {
    if (!ShaderCache[slot])
      ShaderCache[slot] = MakeRef<TShader>(this, BuiltinShader(builtin), premultiplied, 1);
    shader = ShaderCache[slot].Get();
  } else if (ShaderCompileHook) {
    bool prem[8] = {};
    std::int32_t n = std::clamp(count, 0, 8);
    for (std::int32_t i = 0; i < n; ++i) prem[i] = textures[i] && textures[i]->Premultiplied;
    std::string compiled;
    ShaderCompileHook(compiled, GenerateShaderSource(kind, std::span<const bool>(prem, n)), 0);
    if (compiled.compare(0, 7, "Error: ") == 0) return nullptr;
    // Generated shaders live as long as the screen, like the cached ones.
    GeneratedShaders.push_back(
        MakeRef<TShader>(this, compiled, (kind & 1) && count > 0 && premultiplied, 1));
    shader = GeneratedShaders.back().Get();
  }
  // The device half may not exist yet. The kind is stamped at each request, so one remade by
  // BeginScene gets it at the next.
  if (shader && shader->DeviceShader)
    shader->DeviceShader->ShaderKind = static_cast<std::uint8_t>(kind);
  return shader;
}

std::string GenerateShaderSource(std::int32_t kind, std::span<const bool> premultiplied) {
  std::string s;
  auto n = static_cast<std::int32_t>(premultiplied.size());
  if (kind & 1)
    for (std::int32_t i = 0; i < n; ++i)
      s += "sampler s" + std::to_string(i) + ": register(s" + std::to_string(i) + ");";
  s += "float4 main_ps(float2 coord: TEXCOORD0, float4 cl: COLOR0): COLOR{ float4 res=cl;";
  if (kind & 1)
    for (std::int32_t i = 0; i < n; ++i) {
      std::string c = "c" + std::to_string(i);
      s += "float4 " + c + "=tex2D(s" + std::to_string(i) + ", coord);";
      // Colours are divided by alpha so that the steps below work on straight values, and
      // multiplied back at the end if the first texture is premultiplied: 0.25 at alpha 0.5
      // becomes 0.5, then 0.25 again.
      if (premultiplied[i]) s += c + ".rgb=" + c + ".rgb/" + c + ".a;";
      s += (kind & 2) ? "res= " + c + "*res;" : "res= " + c + ";";
    }
  if (kind & 4) s += "res=float4(res.rgb, res.a*cl.a);";
  if ((kind & 1) && n > 0 && premultiplied[0]) s += "res.rgb=res.rgb*res.a;";
  s += "return res;}";
  return s;
}

}  // namespace kyv
