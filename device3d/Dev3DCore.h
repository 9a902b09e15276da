// The abstract 3D device: an engine that knows the monitors and makes renderers, draw devices
// standing for a window or an off-screen surface, the renderer that owns the graphics device of
// one draw device, and what a renderer makes (textures, their surfaces, vertex lists, device
// shaders). One back end (Direct3D 11) installs itself through the two hooks at the end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/containers/qxLists.h"
#include "core/values/qxFloatTypes.h"
#include "image/bitmaps/qxBitmap.h"

namespace kyv {

class TBitmap;
class TPixelFormat;
class T3DRenderer;
class T3DSurface;

// Texture kinds, the byte given when a texture is made.
namespace TextureKind {
constexpr std::uint8_t Plain = 0;  // the only kind that may carry a full mip chain
constexpr std::uint8_t Target1 = 1;
constexpr std::uint8_t Target2 = 2;
constexpr std::uint8_t Target3 = 3;
constexpr std::uint8_t OneChannel = 4;  // "A8" (video planes)
constexpr std::uint8_t Color16 = 5;     // 5-6-5
constexpr std::uint8_t Target16 = 6;    // 16 bits per channel
constexpr std::uint8_t Volume = 7;
constexpr std::uint8_t ReadBack = 8;
inline bool IsTarget(std::uint8_t kind) {
  return (kind >= Target1 && kind <= Target3) || kind == Target16;
}
}  // namespace TextureKind

// Row-major 4×4 matrix of singles; points are row vectors multiplied from the left.
using TMatrix4 = std::array<std::array<float, 4>, 4>;

// The one vertex record of the abstraction. Texture coordinates are in texture pixels
// normalised by the padded texture size.
struct TVertexParams {
  float X = 0, Y = 0, Z = 0;
  float UV[8][2] = {};
  std::uint32_t Color = 0;  // 0xAARRGGBB
  std::uint8_t Reserved[16] = {};
};

struct TMonitorRecord {
  TRect Rect;
  std::int32_t RefreshRate = 0;
  std::int32_t ColorDepth = 0;
  std::int32_t Index = 0;
};

// A method pointer: code and the object it runs on.
template <class... Args>
struct TMethodHook {
  void (*Code)(void* data, Args...) = nullptr;
  void* Data = nullptr;
  bool Assigned() const { return Code != nullptr; }
  void operator()(Args... args) const {
    if (Code) Code(Data, args...);
  }
};

class TRendererDevice;

class T3DEngine : public TRefObject {
 public:
  virtual TRef<TRendererDevice> CreateOffscreenDevice(std::int32_t width, std::int32_t height) = 0;
  virtual std::int32_t FindMonitor(const TRect& rect) = 0;
  virtual std::uint32_t GetAdapterVendor(const std::u16string& key, std::int32_t adapter) = 0;
  virtual void GetAdapterDescription(std::u16string& text, const std::u16string& key,
                                     std::int32_t adapter) = 0;
  virtual bool GetMonitorInfo(TMonitorRecord& record, std::int32_t index) = 0;
  virtual TRef<T3DRenderer> CreateRenderer(class TDrawDevice* device,
                                           const TMonitorRecord& monitor) = 0;
  virtual bool IsAvailable() { return true; }
  virtual std::uint8_t EngineKind(std::int32_t monitor) = 0;
  virtual bool SupportsVideo(std::int32_t monitor) = 0;
};

class TDrawDevice : public TRefObject {
 public:
  // The renderers made for this device (not owned; each adds and removes itself).
  TRef<TList> Renderers;
  std::uint8_t MonitorMode = 0;
  TRect ClientRect;
  TPoint Origin;
  // The window drawn into (an HWND), kept whole.
  std::uint64_t Handle = 0;
  // The screens' device-killed messengers, owned.
  TRef<TList> Messengers;

  explicit TDrawDevice(std::uint64_t handle);
  TRect GetRect() const;
  virtual void SetBounds(const TRect& rect, const TPoint& origin, std::uint8_t monitorMode);
  virtual bool IsUsable() { return true; }

 protected:
  void Dispose() override;
};

class TRendererDevice : public TDrawDevice {
 public:
  using TDrawDevice::TDrawDevice;
  virtual void SetSize(std::int32_t width, std::int32_t height) = 0;
};

class T3DTexture;
class T3DVertexList;
class TDrawOperator;

class T3DRenderer : public TRefObject {
 public:
  // Not owned; cleared by the device's Dispose.
  TDrawDevice* Device = nullptr;
  // 1 when the device is lost. Written under the device lock while drawing, read by any thread
  // asking whether the device is ready.
  std::atomic<std::uint8_t> DeviceState{0};
  TMethodHook<T3DRenderer*> OnDeviceKilled;

  explicit T3DRenderer(TDrawDevice* device);

  virtual bool NeedsFullRedraw() { return true; }
  virtual void Reinit() = 0;
  virtual bool BeginScene() = 0;
  virtual bool EndScene() = 0;
  virtual bool Present(const TRect* rect, const void* region, const TRect* rect2,
                       const void* region2, std::uint8_t flag) = 0;
  virtual bool ClearRects(std::span<const TRect> rects, std::int32_t count, std::uint32_t color,
                          float depth, std::uint8_t flags) = 0;
  virtual bool UnusedQuery() = 0;
  virtual bool SetRenderTarget(T3DSurface* surface, std::uint8_t flag) = 0;
  virtual bool SetRenderTargets(std::span<T3DSurface* const> surfaces, std::int32_t count) = 0;
  virtual T3DSurface* GetRenderTarget() = 0;
  virtual bool GetBackBuffer(T3DSurface*& surface) = 0;
  virtual bool SetViewport(const TRect& rect, float minDepth, float maxDepth) = 0;
  virtual bool DrawPrimitives(std::span<T3DTexture* const> textures, std::int32_t count,
                              T3DVertexList* vertices, TDrawOperator* shader) = 0;
  virtual bool SetTexture(std::int32_t stage, T3DTexture* texture) = 0;
  virtual TRef<T3DTexture> CreateTexture(std::uint8_t kind, const TSize& size,
                                         const TSize& allocated, bool mipChain) = 0;
  virtual TRef<T3DTexture> CreateVolumeTexture(std::int32_t width, std::int32_t height,
                                               std::int32_t depth) = 0;
  virtual TRef<T3DVertexList> CreateVertexList(std::int32_t capacity, std::uint8_t flags,
                                               std::int32_t primitiveKind) = 0;
  virtual bool CopyRects(T3DTexture* first, T3DTexture* second, std::span<const TRect> firstRects,
                         std::span<const TRect> secondRects, std::int32_t count) = 0;
  virtual bool SetTransform(std::uint8_t stage, const TMatrix4& matrix) = 0;
  virtual bool SetTwoSided(bool twoSided) = 0;
  virtual std::array<float, 2> GetTexelOffset() = 0;
  virtual TRef<TDrawOperator> CreateShader(const std::string& code, std::uint8_t blendMode,
                                           std::int32_t constantCount) = 0;
  virtual bool SetPixelShader(TDrawOperator* shader) = 0;
  virtual bool SetShaderConstants(std::int32_t index, std::span<const float> values) = 0;
  // Limits the draws that follow to the pixels round the points as the current transform puts
  // them (their bounding box with a pixel of margin); no points lift the limit. False, and no
  // limit, when the renderer cannot bound them.
  virtual bool SetScissorToPoints(std::span<const T3DPoint> points) {
    (void)points;
    return false;
  }

 protected:
  void Dispose() override;
};

class T3DTexture : public TRefObject {
 public:
  std::uint8_t Kind = 0;
  std::uint8_t Premultiplied = 0;
  TMethodHook<T3DTexture*> OnOwnerRelease;

  // Kept by the texture; nil for a level the texture cannot give.
  virtual T3DSurface* GetSurface(std::int32_t level) = 0;
  virtual void Prepare() = 0;
  virtual std::int32_t GetMipLevels() = 0;
  virtual void SetAddressMode(std::uint8_t u, std::uint8_t v) = 0;
  virtual void GetAddressMode(std::uint8_t& u, std::uint8_t& v) = 0;
  // 0 point, 1 linear, 2 linear from level 0 only (for draws that never minify the texture:
  // the same texels as 1 without the level choice).
  virtual void SetFilter(std::uint8_t filter) = 0;
  virtual void GetFilter(std::uint8_t& filter) = 0;
  virtual void SetAnisotropic(std::uint8_t flag) = 0;
  virtual void SetMipLodBias(float bias) = 0;
  // The rectangle of level 0 written since the texture's last whole clear, and that clear's
  // colour: every texel outside the rectangle still holds it. False when the renderer does not
  // know.
  virtual bool GetWrittenSinceClear(TRect& written, std::uint32_t& color) {
    written = {};
    color = 0;
    return false;
  }
};

class T3DSurface : public TRefObject {
 public:
  virtual bool CopyToBitmap(TBitmap* bitmap) = 0;
  virtual TSize GetSize() = 0;
  virtual TPixelFormat* GetPixelFormat() = 0;
  virtual TRef<TBitmap> LockRect(const TRect& rect, std::uint8_t flag) = 0;
  virtual bool UnlockRect(TRef<TBitmap>& bitmap) = 0;
};

class TVolumeSurface : public T3DSurface {
 public:
  virtual TRef<TBitmap> LockBox(std::int32_t level, std::int32_t left, std::int32_t top,
                                std::int32_t front, std::int32_t right, std::int32_t bottom,
                                std::int32_t back) = 0;
  virtual bool UnlockBox(std::int32_t level, TRef<TBitmap>& bitmap) = 0;
};

class T3DVertexList : public TRefObject {
 public:
  TMethodHook<T3DVertexList*> OnRelease;
  virtual bool SetIndexCount(std::int32_t startIndex, std::int32_t primitiveCount,
                             std::int32_t verticesPerPrimitive) = 0;
  virtual bool SetVertices(std::int32_t start, std::span<const TVertexParams> vertices,
                           std::int32_t first, std::int32_t count) = 0;
};

class TDrawOperator : public TRefObject {
 public:
  std::uint8_t BlendMode = 0;
  std::uint8_t ShaderKind = 0;
  std::string Code;
  std::int32_t ConstantCount = 0;
  std::uint8_t Lost = 0;

  TDrawOperator(std::uint8_t blendMode, const std::string& code, std::int32_t constantCount)
      : BlendMode(blendMode), Code(code), ConstantCount(constantCount) {}
};

using TEngineFactory = TRef<T3DEngine> (*)();
using T3DAvailableQuery = bool (*)();

// Empty until a back end installs itself; the screen's engine accessor calls it once.
extern TEngineFactory EngineFactory;
// Answers false until a back end installs itself.
extern T3DAvailableQuery Is3DAvailable;

void Dev3DCoreInitialization();

}  // namespace kyv
