// The Direct3D 11 back end of the abstract 3D device: the engine, the off-screen draw device,
// the renderer (device and swap chain, scenes, targets, transforms, clears, draws, device
// shaders and their constants), textures and their surfaces, the vertex list, and the global
// pool of upload buffers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/containers/qxLists.h"
#include "device3d/DX11Shader.h"

namespace kyv {

class TDumbWindow;
class TDX11Renderer;
class TDX11Texture;

class TDX11Engine : public T3DEngine {
 public:
  win::IDXGIFactory* Factory = nullptr;

  TRef<TRendererDevice> CreateOffscreenDevice(std::int32_t width, std::int32_t height) override;
  std::int32_t FindMonitor(const TRect& rect) override;
  std::uint32_t GetAdapterVendor(const std::u16string& key, std::int32_t adapter) override;
  void GetAdapterDescription(std::u16string& text, const std::u16string& key,
                             std::int32_t adapter) override;
  bool GetMonitorInfo(TMonitorRecord& record, std::int32_t index) override;
  TRef<T3DRenderer> CreateRenderer(TDrawDevice* device, const TMonitorRecord& monitor) override;
  std::uint8_t EngineKind(std::int32_t) override { return 2; }
  bool SupportsVideo(std::int32_t) override { return true; }

 protected:
  void Dispose() override;

 private:
  win::IDXGIAdapter* Adapter(std::int32_t index);
};

class TWinOffscreenDevice : public TRendererDevice {
 public:
  TRef<TDumbWindow> Window;
  TWinOffscreenDevice();
  void SetSize(std::int32_t width, std::int32_t height) override;

 protected:
  void Dispose() override;
};

class TDXDevice2 : public TDXDevice {
 public:
  using TDXDevice::TDXDevice;
};

// --- textures and surfaces ---

class TDX11Surface : public T3DSurface {
 public:
  std::int32_t Level = 0;
  TDX11Texture* Texture = nullptr;  // owns this surface
  win::D3D11_MAPPED_SUBRESOURCE MappedData;

  TDX11Surface(TDX11Texture* texture, std::int32_t level) : Level(level), Texture(texture) {}
  bool CopyToBitmap(TBitmap* bitmap) override;
  TSize GetSize() override;
  TPixelFormat* GetPixelFormat() override;
  TRef<TBitmap> LockRect(const TRect& rect, std::uint8_t flag) override;
  bool UnlockRect(TRef<TBitmap>& bitmap) override;
};

// Stands for the swap chain's buffer: no texture, level 0.
class T3DSurfaceRT : public TDX11Surface {
 public:
  TDX11Renderer* Renderer = nullptr;
  explicit T3DSurfaceRT(TDX11Renderer* renderer) : TDX11Surface(nullptr, 0), Renderer(renderer) {}
};

class TDX11VolumeSurface : public TVolumeSurface {
 public:
  TDX11Texture* Texture = nullptr;  // owns this surface
  std::vector<std::uint8_t> Data;
  std::int32_t Width = 0, Height = 0, Depth = 0;

  explicit TDX11VolumeSurface(TDX11Texture* texture) : Texture(texture) {}
  bool CopyToBitmap(TBitmap*) override { return false; }
  TSize GetSize() override { return {}; }
  TPixelFormat* GetPixelFormat() override;
  TRef<TBitmap> LockRect(const TRect&, std::uint8_t) override { return nullptr; }
  bool UnlockRect(TRef<TBitmap>&) override { return false; }
  TRef<TBitmap> LockBox(std::int32_t level, std::int32_t left, std::int32_t top, std::int32_t front,
                        std::int32_t right, std::int32_t bottom, std::int32_t back) override;
  bool UnlockBox(std::int32_t level, TRef<TBitmap>& bitmap) override;
};

class TDX11Texture : public T3DTexture {
 public:
  TRef<TList> Surfaces;               // owned, index = mip level
  TDX11Renderer* Renderer = nullptr;  // not owned; cleared by the renderer's Dispose
  TSize Size;
  std::int32_t Width = 0, Height = 0, Depth = 1;
  win::ID3D11Texture2D* Texture2D = nullptr;
  win::ID3D11Texture3D* Texture3D = nullptr;
  win::ID3D11ShaderResourceView* ShaderView = nullptr;
  win::ID3D11RenderTargetView* TargetView = nullptr;
  std::uint8_t AddressU = 0, AddressV = 0, Filter = 0;
  bool MipChain = false;
  std::uint8_t Anisotropic = 0;
  float MipLodBias = 0;
  // What the renderer knows of level 0 of a render target since its last whole clear: outside
  // `Dirty` every texel still holds `ClearColor`, so a clear of that colour need only clear
  // `Dirty`. Whatever writes to the texture and cannot be bounded forgets it.
  bool ClearKnown = false;
  std::uint32_t ClearColor = 0;
  TRect Dirty{};

  TDX11Texture(TDX11Renderer* renderer, std::int32_t width, std::int32_t height, std::int32_t depth,
               std::uint8_t kind, bool mipChain);

  T3DSurface* GetSurface(std::int32_t level) override;
  void Prepare() override;
  std::int32_t GetMipLevels() override;
  void SetAddressMode(std::uint8_t u, std::uint8_t v) override {
    AddressU = u;
    AddressV = v;
  }
  void GetAddressMode(std::uint8_t& u, std::uint8_t& v) override {
    u = AddressU;
    v = AddressV;
  }
  void SetFilter(std::uint8_t filter) override { Filter = filter; }
  void GetFilter(std::uint8_t& filter) override { filter = Filter; }
  void SetAnisotropic(std::uint8_t flag) override { Anisotropic = flag; }
  void SetMipLodBias(float bias) override { MipLodBias = bias; }
  bool GetWrittenSinceClear(TRect& written, std::uint32_t& color) override;

  // Drops the device resources; the next Prepare makes them again, empty.
  void ReleaseResources();
  // Re-makes the shader view after an upload.
  bool RemakeShaderView();
  // Grows the rectangle written since the last whole clear (cut at the texture's size).
  void MarkWritten(const TRect& rect);

 protected:
  void Dispose() override;
};

class TPoolItem : public TRefObject {
 public:
  std::vector<std::uint8_t> Data;
};

// Upload buffers recycled last returned, first reused; used under the Direct3D 11 lock.
class TSurfMemoryPool : public TRefObject {
 public:
  TRef<TList> Items;
  TSurfMemoryPool() : Items(MakeRef<TList>()) {}
  // An item with a reference for the caller, its data sized to size.
  TRef<TPoolItem> Acquire(std::size_t size);
  void Release(TPoolItem* item);

 protected:
  void Dispose() override;
};

// The global pool; nil before the unit's start-up.
TSurfMemoryPool* SurfMemoryPool();

// --- vertex lists and device shaders ---

class TDX11VertexList : public T3DVertexList {
 public:
  // The positions and colours as handed in, by vertex, for bounding what a draw covers and for
  // telling a fill of the whole target.
  std::vector<std::array<float, 3>> Points;
  std::vector<std::uint32_t> Colors;
  std::int32_t StartIndex = 0;
  TDX11Renderer* Renderer = nullptr;  // not owned
  TRef<TDXVertexList> Vertices;
  TRef<TDXIndexList> Indices;
  std::int32_t IndexCount = 0;
  bool Uploaded = false;

  explicit TDX11VertexList(TDX11Renderer* renderer) : Renderer(renderer) {}
  bool SetIndexCount(std::int32_t startIndex, std::int32_t primitiveCount,
                     std::int32_t verticesPerPrimitive) override;
  bool SetVertices(std::int32_t start, std::span<const TVertexParams> vertices, std::int32_t first,
                   std::int32_t count) override;
};

class TConstBufferItem : public TRefObject {
 public:
  std::vector<float> Values;
};

class TDX11Shader : public TDrawOperator {
 public:
  TRef<TList> Constants;  // of TConstBufferItem, owned
  TDXParamsList InputParams;
  TDXParamsList VertexConstParams;
  TRef<TDXConstantBuffer> PixelConstants;
  TShadersCode ShaderCode;
  TRef<TDXDrawingState> DrawingState;

  using TDrawOperator::TDrawOperator;

 protected:
  void Dispose() override;
};

// --- the renderer ---

class TDX11Renderer : public T3DRenderer {
 public:
  bool Initialised = false;
  bool Offscreen = false;
  TRect ViewportRect;
  TRef<TDXConstantBuffer> ColorRectConstants;
  T3DSurface* CurrentTarget = nullptr;  // not counted: owned by its texture or by this renderer
  T3DSurface* SecondTarget = nullptr;
  TRef<T3DSurfaceRT> BackBufferSurface;
  TMatrix4 MatrixA{}, MatrixB{}, MatrixE{};
  win::D3D11_VIEWPORT Viewport;
  TRef<TDXConstantBuffer> MatrixConstants;
  win::IDXGISwapChain* SwapChain = nullptr;
  TRef<TDX11Texture> OffscreenTexture;
  TRef<TDX11Texture> ScreenReadBack;
  TRef<TDX11Texture> TargetReadBack;
  win::ID3D11RenderTargetView* BackBufferView = nullptr;
  win::ID3D11RasterizerState* RasterizerState = nullptr;
  win::ID3D11SamplerState* TableSampler = nullptr;  // of the textures bound with SetTexture
  TDXStateCache States;                             // of the draws
  TRef<TDXDevice2> DXDevice;
  TRef<TDX11VertexList> ColorRectVertices;
  TRef<TDX11Shader> ColorShader;
  TRef<TDX11VertexList> CopyVertices;
  TRef<TDrawOperator> CopyShader;
  TRef<TList> Textures;                       // of TDX11Texture, not owned
  TDX11Shader* CurrentPixelShader = nullptr;  // not counted: the caller keeps it alive
  bool TwoSided = true;
  bool Scissored = false;  // draws are limited to ScissorRect
  TRect ScissorRect;
  std::vector<win::ID3D11RenderTargetView*> TargetViews;

  explicit TDX11Renderer(TDrawDevice* device);

  win::HRESULT CreateDevice(std::uint64_t window, std::int32_t width, std::int32_t height);
  win::HRESULT ReleaseDevice();

  void Reinit() override;
  bool BeginScene() override;
  bool EndScene() override;
  bool Present(const TRect* rect, const void* region, const TRect* rect2, const void* region2,
               std::uint8_t flag) override;
  bool ClearRects(std::span<const TRect> rects, std::int32_t count, std::uint32_t color,
                  float depth, std::uint8_t flags) override;
  bool UnusedQuery() override { return false; }
  bool SetRenderTarget(T3DSurface* surface, std::uint8_t flag) override;
  bool SetRenderTargets(std::span<T3DSurface* const> surfaces, std::int32_t count) override;
  T3DSurface* GetRenderTarget() override { return CurrentTarget; }
  bool GetBackBuffer(T3DSurface*& surface) override;
  bool SetViewport(const TRect& rect, float minDepth, float maxDepth) override;
  bool DrawPrimitives(std::span<T3DTexture* const> textures, std::int32_t count,
                      T3DVertexList* vertices, TDrawOperator* shader) override;
  bool SetTexture(std::int32_t stage, T3DTexture* texture) override;
  TRef<T3DTexture> CreateTexture(std::uint8_t kind, const TSize& size, const TSize& allocated,
                                 bool mipChain) override;
  TRef<T3DTexture> CreateVolumeTexture(std::int32_t width, std::int32_t height,
                                       std::int32_t depth) override;
  TRef<T3DVertexList> CreateVertexList(std::int32_t capacity, std::uint8_t flags,
                                       std::int32_t primitiveKind) override;
  bool CopyRects(T3DTexture* first, T3DTexture* second, std::span<const TRect> firstRects,
                 std::span<const TRect> secondRects, std::int32_t count) override;
  bool SetTransform(std::uint8_t stage, const TMatrix4& matrix) override;
  bool SetTwoSided(bool twoSided) override;
  std::array<float, 2> GetTexelOffset() override { return {0.0f, 0.0f}; }
  TRef<TDrawOperator> CreateShader(const std::string& code, std::uint8_t blendMode,
                                   std::int32_t constantCount) override;
  bool SetPixelShader(TDrawOperator* shader) override;
  bool SetShaderConstants(std::int32_t index, std::span<const float> values) override;
  bool SetScissorToPoints(std::span<const T3DPoint> points) override;

  // The draw device's client rectangle; empty when the device is gone.
  TRect ClientRect() const;
  // A texture of this renderer; nil while it is not initialised.
  TRef<TDX11Texture> NewTexture(std::uint8_t kind, std::int32_t width, std::int32_t height,
                                std::int32_t depth, bool mipChain);

 protected:
  void Dispose() override;

 private:
  bool MakeRasterizerState(bool twoSided);
  void CopyOffscreenToBackBuffer();
  // The pixels of the viewport a draw of the list through the shader can touch, a pixel of
  // margin included; the whole viewport when its vertex shader or its geometry cannot be bounded.
  TRect DrawBounds(const TDX11VertexList* list, const TDX11Shader* shader) const;
  // Whether the draw is one opaque colour over every pixel of the single target (two triangles
  // of the matrix and colour shaders tiling a rectangle round the whole viewport, which is the
  // whole target, nothing cut away); color receives it.
  bool FillsWholeTarget(const TDX11VertexList* list, const TDX11Shader* shader,
                        std::uint32_t& color) const;
  // A whole clear of the current target (and the second one, when set), tracked where the
  // target is a texture.
  void ClearCurrentTargets(std::uint32_t color);
  // The texture a surface set as the render target draws into; nil for the swap chain's buffer.
  TDX11Texture* TargetTexture(T3DSurface* surface) const;
  // Clears a render target wholly to the colour: only what was written since its last whole
  // clear when that clear was of the same colour.
  void ClearTarget(TDX11Texture* texture, std::uint32_t color, const float rgba[4]);
  // Logs the loss and calls the device-killed callback (device state already 1), without the
  // device lock held.
  void DeviceLost();
};

TDXParamsList VertexListParams();

void DX11WrapperInitialization();
void DX11WrapperFinalization();

}  // namespace kyv
