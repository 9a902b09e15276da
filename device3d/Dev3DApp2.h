// The 3D screen: one display output bound to a draw device and the renderer the engine made for
// it, scenes with paced presents, a stack of render targets, the view and its matrices, the
// registry of every device object made for it, its shader kinds, and the quad and camera
// helpers every picture goes through. With the device objects themselves: triangle batches,
// textures, device-generated textures, shader objects and the render-target stack entries.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/base/kvThreads2.h"
#include "core/values/qxFloatTypes.h"
#include "device3d/Dev3DCore.h"
#include "image/bitmaps/SysBitmap.h"

namespace kyv {

class T3DScreen;
class TCustomTexture;
class TShader;

// Holds a critical section (which may be nil) for a scope.
class TSectionGuard {
 public:
  explicit TSectionGuard(TCriticalSection* section) : FSection(section) {
    if (FSection) FSection->Enter();
  }
  ~TSectionGuard() {
    if (FSection) FSection->Leave();
  }
  TSectionGuard(const TSectionGuard&) = delete;
  TSectionGuard& operator=(const TSectionGuard&) = delete;

 private:
  TCriticalSection* FSection;
};

// Takes the item out of its slot by moving the list's last entry into the slot. False when the
// slot does not hold the item; moved is the entry that took the slot (nil when the item was
// the last one).
bool ListSwapRemove(TList* list, std::int32_t index, const void* item, void*& moved);

// --- device objects ---

class T3DObject : public TRefObject {
 public:
  T3DScreen* Screen = nullptr;  // nil once the screen is gone
  std::int32_t Index = -1;
  TRef<TCriticalSection> Lock;

  explicit T3DObject(T3DScreen* screen);
  // Drops every device resource and keeps what is needed to make them again.
  virtual void ReleaseDeviceObjects() = 0;

 protected:
  void Dispose() override;
};

class TVertexBuffer : public T3DObject {
 public:
  TRef<T3DVertexList> VertexList;
  std::int32_t Capacity = 0;
  std::int32_t BatchCapacity = 0;
  std::int32_t Count = 0;
  std::vector<TCustomTexture*> Textures;  // the batch's texture set, not counted
  std::int32_t TextureCount = 0;
  std::vector<TVertexParams> Vertices;
  bool AlphaOnly = true;
  bool Modulate = false;

  explicit TVertexBuffer(T3DScreen* screen);
  void Reserve(std::int32_t n, std::int32_t hint);
  void BeginBatch(std::span<TCustomTexture* const> textures, std::int32_t count);
  // Coordinates in texture pixels, one pair per texture of the batch.
  void AddTriangle(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3,
                   std::span<const TFloatPoint> uv1, std::span<const TFloatPoint> uv2,
                   std::span<const TFloatPoint> uv3, std::uint32_t c1, std::uint32_t c2,
                   std::uint32_t c3, std::int32_t count);
  void Flush();
  void ReleaseDeviceObjects() override;

 protected:
  void Dispose() override;

 private:
  void Discard();
};

class TCustomTexture : public T3DObject {
 public:
  TRef<T3DTexture> DeviceTexture;
  std::uint8_t Kind = 0;
  TSize Size;
  TSize PaddedSize;
  double TexelScaleX = 0, TexelScaleY = 0;
  bool Mipmaps = false;
  double MipLodBias = 0;
  bool MipmapsEverSet = false;
  bool Premultiplied = false;
  bool Uploaded = false;
  bool PointSampling = false;
  std::uint8_t Opacity = 255;
  // Set by a drawer for its draws when no texel is smaller than a pixel on the screen: sampling
  // then reads level 0 only, whatever the mip filter, and the sampler need not choose a level.
  bool BaseLevelOnly = false;
  // The device texture has no levels and the log has said so: one line per device texture,
  // however often the upload is tried again.
  bool NoLevelsReported = false;

  explicit TCustomTexture(T3DScreen* screen);
  void ReleaseDeviceObjects() override;
  virtual T3DTexture* CreateDeviceTexture();
  virtual void SetSize(std::int32_t width, std::int32_t height);
  // Draws the content into the level-0 bitmap (content size, first row at the top).
  virtual void UpdateContent(TBitmap* bitmap) = 0;
  virtual void LoadFromBitmap();
  virtual T3DTexture* GetDeviceTexture() { return DeviceTexture.Get(); }

  void SetKind(std::uint8_t kind);
  void SetMipmaps(bool on);
  void SetPremultiplied(bool on);
  void SetTexCoord(TVertexParams& vertex, float u, float v, std::int32_t index) const;

 protected:
  void Dispose() override;

 private:
  TRef<TBitmap> LockLevel(const TRect& rect, std::int32_t level);
};

class TCustomColoringTexture : public T3DObject {
 public:
  TRef<T3DTexture> DeviceTexture;
  using T3DObject::T3DObject;
  void ReleaseDeviceObjects() override;
  virtual T3DTexture* CreateDeviceTexture() = 0;

 protected:
  void Dispose() override;
};

class TShader : public T3DObject {
 public:
  std::string Code;
  TRef<TDrawOperator> DeviceShader;
  // Handed to the renderer as the blend mode: 0 straight, 1 premultiplied, 2 copy.
  std::uint8_t Premultiplied = 0;
  std::int32_t ConstantCount = 0;

  TShader(T3DScreen* screen, const std::string& code, std::uint8_t premultiplied,
          std::int32_t constantCount);
  void ReleaseDeviceObjects() override;

 protected:
  void Dispose() override;
};

class TRenderTargetWrapper : public TRefObject {
 public:
  TPoint Origin;
  T3DSurface* Surface = nullptr;  // owned by its texture or the renderer
  TRenderTargetWrapper(const TPoint& origin, T3DSurface* surface)
      : Origin(origin), Surface(surface) {}
};

// A bitmap over a locked texture level in the premultiplied format, so that what is drawn into
// it is premultiplied on the way in.
class TSysBitmapPrem : public TSysBitmap {
  KYV_BITMAP_CLASS(TSysBitmapPrem, TSysBitmap)
 public:
  using TSysBitmap::TSysBitmap;
};

// Mean of 2×2 blocks when the destination is half the source, bilinear otherwise.
void DownscaleMipLevel(TBitmap* source, TBitmap* destination);

// --- the screen ---

struct T3DViewParams {
  TRect Viewport;
  TFloatRect VisibleArea;
  TFloatPoint Scale;
  TFloatPoint PixelOrigin;
  double OffsetX = 0;
  double OffsetY = 0;
};

class TScreenEvent : public TRefObject {
 public:
  T3DScreen* Screen = nullptr;
  TScreenEvent* Next = nullptr;
  TMethodHook<T3DScreen*, std::int32_t, std::intptr_t> Callback;

  explicit TScreenEvent(T3DScreen* screen);
  virtual void Notify(std::int32_t code, std::intptr_t argument);

 protected:
  void Dispose() override;
};

class TDeviceKilledMessenger : public TRefObject {
 public:
  T3DScreen* Screen = nullptr;
  explicit TDeviceKilledMessenger(T3DScreen* screen) : Screen(screen) {}

 protected:
  void Dispose() override;
};

// The 16 points and 16 texture coordinates of an antialiased quad, a 4 × 4 grid row by row.
struct TAntialiasGrid {
  std::array<T3DPoint, 16> Points;
  std::array<TFloatPoint, 16> Coords;
};

namespace EdgeFlag {
constexpr std::uint8_t Left = 1, Top = 2, Right = 4, Bottom = 8;
// The antialiased quad's edge cells alone, without its inside.
constexpr std::uint8_t EdgesOnly = 16;
}  // namespace EdgeFlag

class T3DScreen : public TRefObject {
 public:
  TRef<T3DRenderer> Renderer;
  // Workers that prepare slides ask IsDeviceReady while the GUI thread may replace or drop the
  // renderer (a resize, a new window, a lost device): the pointer changes only under this lock
  // and that question is answered under it. Everything else uses the renderer on the GUI thread.
  mutable std::mutex RendererSwap;
  TDrawDevice* DrawDevice = nullptr;  // not owned; cleared by the messenger
  TRect DeviceRect;
  double InvViewportWidth = 0, InvViewportHeight = 0;
  std::uint8_t MonitorMode = 0;
  std::int32_t MonitorIndex = 0;
  // The draw device's window handle, kept whole.
  std::uint64_t DeviceHandle = 0;
  TPoint TargetOrigin;
  TRef<TVertexBuffer> GridBatch;
  TRef<TVertexBuffer> QuadBatch;
  TRef<TList> TargetStack;  // of TRenderTargetWrapper, owned
  // Owned by the draw device's messenger list; nil while no device is bound.
  TDeviceKilledMessenger* KilledMessenger = nullptr;
  T3DViewParams View;
  double CenterX = 0, CenterY = 0;
  double UnitsPerPixelX = 1, UnitsPerPixelY = 1, PixelsPerUnitX = 1, PixelsPerUnitY = 1;
  bool WasReady = false;
  TScreenEvent* Events = nullptr;  // chain head, not counted
  std::int32_t SceneDepth = 0;
  std::int32_t FrameInterval = 15;
  std::uint32_t LastPresent = 0;
  std::array<TRef<TShader>, 7> ShaderCache;
  std::vector<TRef<TShader>> GeneratedShaders;
  // Read by the tile allocator on loader threads.
  std::atomic<std::int32_t> FrameCounter{0};
  TRef<TList> Objects;  // of T3DObject, not counted
  TRef<TCriticalSection> ObjectLock;

  T3DScreen();

  void SetDrawDevice(TDrawDevice* device);
  void BeginScene();
  bool EndScene(bool present);
  bool Present(const TRect& rect, const void* region, std::uint8_t flag);
  bool IsDeviceReady() const;
  void Clear(std::uint32_t color, bool withDepth);
  void ClearRect(std::uint32_t color, const TRect& rect);
  void GetView(T3DViewParams& view) const { view = View; }
  void SetView(const T3DViewParams& view);
  void SetRenderTarget(T3DTexture* texture, std::int32_t x, std::int32_t y, std::uint8_t flag);
  void SetRenderTargets(std::span<T3DSurface* const> surfaces, std::int32_t count);
  TRect GetTargetRect();
  void ReleaseDeviceObjects();
  TShader* GetShader(std::int32_t kind, std::span<T3DTexture* const> textures, std::int32_t count);

  // Quads and the camera.
  void DrawQuad(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, const T3DPoint& p4,
                std::uint32_t c1, std::uint32_t c2, std::uint32_t c3, std::uint32_t c4);
  void DrawColoredQuad(std::span<TCustomTexture* const> textures, std::int32_t count,
                       const T3DPoint& origin, const TFloatPoint& ref, const T3DPoint& xAxis,
                       const T3DPoint& yAxis, std::span<const TFloatRect> rects, std::uint32_t cBL,
                       std::uint32_t cTL, std::uint32_t cBR, std::uint32_t cTR);
  void DrawTextureQuad(TCustomTexture* texture, const T3DPoint& origin, const TFloatPoint& ref,
                       const T3DPoint& xAxis, const T3DPoint& yAxis, const TFloatRect& rect);
  void DrawTransformedTexture(TAntialiasGrid& grid, const T3DBasis& basis, const TFloatPoint& ref,
                              const T3DPoint& camera, const TFloatRect& rect, std::uint8_t flags);
  void DrawAntialiasedQuad(std::span<TCustomTexture* const> textures, std::int32_t count,
                           const TAntialiasGrid& grid, std::uint32_t cTL, std::uint32_t cTR,
                           std::uint32_t cBL, std::uint32_t cBR, std::uint8_t flags);

  // Internal, also the renderer's device-killed callback.
  void DeviceKilled();

 protected:
  void Dispose() override;

 private:
  bool LossNotified = false;  // code 1 went out since the last renderer was made
  TRect DeviceRectOf(TDrawDevice* device) const;
  void CreateRenderer();
  void DropRenderer();
  void CheckDevice();
};

// Under the engine lock, made through the engine factory on first use.
T3DEngine* Get3DEngine();
// Frees the engine (unit shutdown; tests).
void Free3DEngine();

// The camera constant tan(π/6).
double CameraK();
bool TransformPoint3D(const T3DBasis& basis, const T3DPoint& point);
void ScreenPointToPlane(T3DPoint& out, const TFloatPoint& screenPoint, const T3DBasis& basis,
                        const T3DPoint& camera, double s);
TFloatPoint ProjectPoint(const T3DPoint& point, const T3DPoint& camera, double k);

// The clock and the sleep of the frame pacing; tests replace them.
using TScreenClock = std::uint32_t (*)();
using TScreenSleep = void (*)(std::uint32_t ms);
extern TScreenClock ScreenClock;
extern TScreenSleep ScreenSleep;

// The frame interval in milliseconds for a refresh rate (0 or less: 60 Hz).
std::int32_t FrameIntervalForRate(std::int32_t rate);

// The compile hook of generated shader kinds: empty, nothing installs one.
using TShaderCompileHook = void (*)(std::string& compiled, const std::string& source,
                                    std::int32_t flags);
extern TShaderCompileHook ShaderCompileHook;
// The source text generated for a shader kind and its textures' premultiplied flags.
std::string GenerateShaderSource(std::int32_t kind, std::span<const bool> premultiplied);

void Dev3DApp2Initialization();

}  // namespace kyv
