// The subset of Direct3D 11 and DXGI that the device layer calls, over OpenGL ES 3 through EGL.
//
// Every object is reference-counted (AddRef/Release) like its Windows counterpart. All entry
// points may be called from any thread: each one takes the layer's context guard, which makes
// the one GL context of the process current on the calling thread for the guard's outermost
// hold and releases it (no context current) when that hold ends. Callers that chain many calls
// hold the guard themselves (D3D11EnterContext / D3D11LeaveContext) so that the hand-over
// happens once per chain.
//
// Memory conventions: row 0 of every texture is the top row, and 4-byte colour formats keep
// their bytes in the order the format names (B8G8R8A8: blue first). Shader "bytecode" is this
// layer's own container: the four bytes "DXBC" followed by GLSL ES 3.00 source.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/os/WinTypes.h"

namespace win {

struct HWND__;
using HWND = HWND__*;
using ULONG = std::uint32_t;

constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005u);
constexpr HRESULT DXGI_ERROR_DEVICE_RESET = static_cast<HRESULT>(0x887A0007u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);

// Formats (DXGI_FORMAT values).
enum DXGI_FORMAT : UINT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R16G16B16A16_UNORM = 11,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R32_FLOAT = 41,
  DXGI_FORMAT_R16_UINT = 57,
  DXGI_FORMAT_A8_UNORM = 65,
  DXGI_FORMAT_B5G6R5_UNORM = 85,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
};

enum D3D11_USAGE : UINT {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3
};
constexpr UINT D3D11_BIND_VERTEX_BUFFER = 0x1;
constexpr UINT D3D11_BIND_INDEX_BUFFER = 0x2;
constexpr UINT D3D11_BIND_CONSTANT_BUFFER = 0x4;
constexpr UINT D3D11_BIND_SHADER_RESOURCE = 0x8;
constexpr UINT D3D11_BIND_RENDER_TARGET = 0x20;
constexpr UINT D3D11_CPU_ACCESS_WRITE = 0x10000;
constexpr UINT D3D11_CPU_ACCESS_READ = 0x20000;

enum D3D11_MAP : UINT {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4
};

enum D3D_FEATURE_LEVEL : UINT { D3D_FEATURE_LEVEL_10_0 = 0xA000 };
enum D3D_DRIVER_TYPE : UINT { D3D_DRIVER_TYPE_UNKNOWN = 0, D3D_DRIVER_TYPE_HARDWARE = 1 };
constexpr UINT D3D11_SDK_VERSION = 7;

enum D3D11_PRIMITIVE_TOPOLOGY : UINT { D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4 };
enum D3D11_FILL_MODE : UINT { D3D11_FILL_WIREFRAME = 2, D3D11_FILL_SOLID = 3 };
enum D3D11_CULL_MODE : UINT { D3D11_CULL_NONE = 1, D3D11_CULL_FRONT = 2, D3D11_CULL_BACK = 3 };
enum D3D11_BLEND : UINT {
  D3D11_BLEND_ZERO = 1,
  D3D11_BLEND_ONE = 2,
  D3D11_BLEND_SRC_ALPHA = 5,
  D3D11_BLEND_INV_SRC_ALPHA = 6,
};
enum D3D11_BLEND_OP : UINT { D3D11_BLEND_OP_ADD = 1 };
constexpr BYTE D3D11_COLOR_WRITE_ENABLE_ALL = 15;
enum D3D11_FILTER : UINT {
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
  D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
  D3D11_FILTER_ANISOTROPIC = 0x55
};
enum D3D11_TEXTURE_ADDRESS_MODE : UINT {
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_MIRROR = 2,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
};
enum D3D11_COMPARISON_FUNC : UINT { D3D11_COMPARISON_NEVER = 1 };
enum D3D11_INPUT_CLASSIFICATION : UINT { D3D11_INPUT_PER_VERTEX_DATA = 0 };

struct DXGI_SAMPLE_DESC {
  UINT Count = 1;
  UINT Quality = 0;
};
struct DXGI_RATIONAL {
  UINT Numerator = 0;
  UINT Denominator = 1;
};
struct DXGI_MODE_DESC {
  UINT Width = 0;
  UINT Height = 0;
  DXGI_RATIONAL RefreshRate;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  UINT ScanlineOrdering = 0;
  UINT Scaling = 0;
};
constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
enum DXGI_SWAP_EFFECT : UINT { DXGI_SWAP_EFFECT_DISCARD = 0, DXGI_SWAP_EFFECT_SEQUENTIAL = 1 };
struct DXGI_SWAP_CHAIN_DESC {
  DXGI_MODE_DESC BufferDesc;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage = 0;
  UINT BufferCount = 0;
  HWND OutputWindow = nullptr;
  BOOL Windowed = TRUE;
  DXGI_SWAP_EFFECT SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  UINT Flags = 0;
};
struct DXGI_ADAPTER_DESC {
  char16_t Description[128] = {};
  UINT VendorId = 0;
  UINT DeviceId = 0;
  UINT SubSysId = 0;
  UINT Revision = 0;
  std::uint64_t DedicatedVideoMemory = 0;
  std::uint64_t DedicatedSystemMemory = 0;
  std::uint64_t SharedSystemMemory = 0;
};

struct D3D11_BUFFER_DESC {
  UINT ByteWidth = 0;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0;
  UINT CPUAccessFlags = 0;
  UINT MiscFlags = 0;
  UINT StructureByteStride = 0;
};
struct D3D11_TEXTURE2D_DESC {
  UINT Width = 0;
  UINT Height = 0;
  UINT MipLevels = 1;
  UINT ArraySize = 1;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0;
  UINT CPUAccessFlags = 0;
  UINT MiscFlags = 0;
};
struct D3D11_TEXTURE3D_DESC {
  UINT Width = 0;
  UINT Height = 0;
  UINT Depth = 0;
  UINT MipLevels = 1;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0;
  UINT CPUAccessFlags = 0;
  UINT MiscFlags = 0;
};
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem = nullptr;
  UINT SysMemPitch = 0;
  UINT SysMemSlicePitch = 0;
};
struct D3D11_MAPPED_SUBRESOURCE {
  void* pData = nullptr;
  UINT RowPitch = 0;
  UINT DepthPitch = 0;
};
struct D3D11_BOX {
  UINT left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 0;
};
// A rectangle of a render target in pixels, right and bottom excluded (top-left origin).
struct D3D11_RECT {
  std::int32_t left, top, right, bottom;
};
struct D3D11_VIEWPORT {
  float TopLeftX = 0, TopLeftY = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 1;
};
struct D3D11_RASTERIZER_DESC {
  D3D11_FILL_MODE FillMode = D3D11_FILL_SOLID;
  D3D11_CULL_MODE CullMode = D3D11_CULL_BACK;
  BOOL FrontCounterClockwise = FALSE;
  std::int32_t DepthBias = 0;
  float DepthBiasClamp = 0;
  float SlopeScaledDepthBias = 0;
  BOOL DepthClipEnable = TRUE;
  BOOL ScissorEnable = FALSE;
  BOOL MultisampleEnable = FALSE;
  BOOL AntialiasedLineEnable = FALSE;
};
struct D3D11_RENDER_TARGET_BLEND_DESC {
  BOOL BlendEnable = FALSE;
  D3D11_BLEND SrcBlend = D3D11_BLEND_ONE;
  D3D11_BLEND DestBlend = D3D11_BLEND_ZERO;
  D3D11_BLEND_OP BlendOp = D3D11_BLEND_OP_ADD;
  D3D11_BLEND SrcBlendAlpha = D3D11_BLEND_ONE;
  D3D11_BLEND DestBlendAlpha = D3D11_BLEND_ZERO;
  D3D11_BLEND_OP BlendOpAlpha = D3D11_BLEND_OP_ADD;
  BYTE RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
};
struct D3D11_BLEND_DESC {
  BOOL AlphaToCoverageEnable = FALSE;
  BOOL IndependentBlendEnable = FALSE;
  D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};
struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  D3D11_TEXTURE_ADDRESS_MODE AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
  D3D11_TEXTURE_ADDRESS_MODE AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
  D3D11_TEXTURE_ADDRESS_MODE AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  float MipLODBias = 0;
  UINT MaxAnisotropy = 1;
  D3D11_COMPARISON_FUNC ComparisonFunc = D3D11_COMPARISON_NEVER;
  float BorderColor[4] = {0, 0, 0, 0};
  float MinLOD = -3.402823466e+38f;
  float MaxLOD = 3.402823466e+38f;
};
struct D3D11_INPUT_ELEMENT_DESC {
  const char* SemanticName = nullptr;
  UINT SemanticIndex = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  UINT InputSlot = 0;
  UINT AlignedByteOffset = 0;
  D3D11_INPUT_CLASSIFICATION InputSlotClass = D3D11_INPUT_PER_VERTEX_DATA;
  UINT InstanceDataStepRate = 0;
};

// Interface ids (this layer's own values; compared by content).
extern const GUID IID_ID3D11Device;
extern const GUID IID_ID3D11Texture2D;
extern const GUID IID_IDXGIDevice;
extern const GUID IID_IDXGIAdapter;
extern const GUID IID_IDXGIFactory;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

class ID3D11Resource : public IUnknown {};
class ID3D11Buffer : public ID3D11Resource {
 public:
  virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};
class ID3D11Texture2D : public ID3D11Resource {
 public:
  virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};
class ID3D11Texture3D : public ID3D11Resource {
 public:
  virtual void GetDesc(D3D11_TEXTURE3D_DESC* desc) = 0;
};
class ID3D11View : public IUnknown {
 public:
  // The resource viewed, with a new reference.
  virtual void GetResource(ID3D11Resource** resource) = 0;
};
class ID3D11ShaderResourceView : public ID3D11View {};
class ID3D11RenderTargetView : public ID3D11View {};
class ID3D11BlendState : public IUnknown {};
class ID3D11SamplerState : public IUnknown {};
class ID3D11RasterizerState : public IUnknown {};
class ID3D11InputLayout : public IUnknown {};
class ID3D11VertexShader : public IUnknown {};
class ID3D11PixelShader : public IUnknown {};

class ID3D11DeviceContext : public IUnknown {
 public:
  virtual void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                  void* depthView) = 0;
  virtual void OMSetBlendState(ID3D11BlendState* state, const float factor[4], UINT sampleMask) = 0;
  virtual void RSSetState(ID3D11RasterizerState* state) = 0;
  virtual void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) = 0;
  // Draws touch only the first rectangle while the rasterizer state enables the scissor.
  virtual void RSSetScissorRects(UINT count, const D3D11_RECT* rects) = 0;
  virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
  virtual void IASetVertexBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers,
                                  const UINT* strides, const UINT* offsets) = 0;
  virtual void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
  virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
  virtual void VSSetShader(ID3D11VertexShader* shader, void* classes, UINT classCount) = 0;
  virtual void PSSetShader(ID3D11PixelShader* shader, void* classes, UINT classCount) = 0;
  virtual void VSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void PSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void PSSetShaderResources(UINT slot, UINT count,
                                    ID3D11ShaderResourceView* const* views) = 0;
  virtual void PSSetSamplers(UINT slot, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void DrawIndexed(UINT indexCount, UINT startIndex, std::int32_t baseVertex) = 0;
  virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4]) = 0;
  // Sets the texels of the rectangles alone to the colour, whatever the pipeline's state (no
  // blending, no viewport); a rectangle reaching past the view is cut at its edges.
  virtual void ClearView(ID3D11RenderTargetView* view, const float color[4],
                         const D3D11_RECT* rects, UINT count) = 0;
  virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                      D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
  virtual void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                 const void* data, UINT rowPitch, UINT depthPitch) = 0;
  virtual void CopyResource(ID3D11Resource* dest, ID3D11Resource* source) = 0;
  // Copies a box of a source subresource to (x, y, z) of a destination subresource.
  virtual void CopySubresourceRegion(ID3D11Resource* dest, UINT destSub, UINT x, UINT y, UINT z,
                                     ID3D11Resource* source, UINT sourceSub,
                                     const D3D11_BOX* box) = 0;
  virtual void ClearState() = 0;
  virtual void Flush() = 0;
};

class ID3D11Device : public IUnknown {
 public:
  virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                               ID3D11Buffer** buffer) = 0;
  virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                  const D3D11_SUBRESOURCE_DATA* data,
                                  ID3D11Texture2D** texture) = 0;
  virtual HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                  const D3D11_SUBRESOURCE_DATA* data,
                                  ID3D11Texture3D** texture) = 0;
  // Description nil: a view of the whole resource in its own format.
  virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource, const void* desc,
                                           ID3D11ShaderResourceView** view) = 0;
  virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource, const void* desc,
                                         ID3D11RenderTargetView** view) = 0;
  virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
  virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc,
                                     ID3D11SamplerState** state) = 0;
  virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                        ID3D11RasterizerState** state) = 0;
  virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                                    const void* code, std::size_t codeLength,
                                    ID3D11InputLayout** layout) = 0;
  virtual HRESULT CreateVertexShader(const void* code, std::size_t codeLength, void* linkage,
                                     ID3D11VertexShader** shader) = 0;
  virtual HRESULT CreatePixelShader(const void* code, std::size_t codeLength, void* linkage,
                                    ID3D11PixelShader** shader) = 0;
  virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
  virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
  // S_OK while the device works; DXGI_ERROR_DEVICE_REMOVED once it is lost.
  virtual HRESULT GetDeviceRemovedReason() = 0;
};

class IDXGIObject : public IUnknown {
 public:
  virtual HRESULT GetParent(const GUID& iid, void** parent) = 0;
};
class IDXGIAdapter : public IDXGIObject {
 public:
  virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
};
class IDXGIFactory : public IDXGIObject {
 public:
  virtual HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) = 0;
  virtual HRESULT MakeWindowAssociation(HWND window, UINT flags) = 0;
};
class IDXGIDevice : public IDXGIObject {
 public:
  virtual HRESULT GetAdapter(IDXGIAdapter** adapter) = 0;
};
class IDXGISwapChain : public IDXGIObject {
 public:
  virtual HRESULT Present(UINT syncInterval, UINT flags) = 0;
  virtual HRESULT GetBuffer(UINT index, const GUID& iid, void** surface) = 0;
  virtual HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                UINT flags) = 0;
  virtual HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) = 0;
};

HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType,
                                      HMODULE software, UINT flags, const D3D_FEATURE_LEVEL* levels,
                                      UINT levelCount, UINT sdkVersion,
                                      const DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain,
                                      ID3D11Device** device, D3D_FEATURE_LEVEL* obtainedLevel,
                                      ID3D11DeviceContext** context);
HRESULT CreateDXGIFactory(const GUID& iid, void** factory);

// --- Linux side of the layer (no Windows counterpart) ---

// The context guard: re-entrant per thread; the outermost enter makes the GL context current
// on this thread, the matching outermost leave releases it. False when no GL context can be
// made at all (no EGL); the leave must be called all the same.
bool D3D11EnterContext();
void D3D11LeaveContext();

// Makes the device report loss: its next Present answers DXGI_ERROR_DEVICE_REMOVED, and so does
// GetDeviceRemovedReason from then on. For tests of the recovery path.
void D3D11ProvokeDeviceLoss(ID3D11Device* device);

// Reads the pixels of a swap chain's last drawn frame (before it is shown) into rows of
// B8G8R8A8 pixels, row 0 at the top. False when the size does not match.
bool D3D11ReadSwapChain(IDXGISwapChain* swapChain, void* data, UINT rowPitch, UINT width,
                        UINT height);

// Waits until the GPU has finished every command given so far (benchmarks time frames with it).
void D3D11Finish();

// Counters for tests and benchmarks: how many times the GL context was handed over, and how many
// triangles were drawn with blending on.
std::uint64_t D3D11ContextHandovers();
std::uint64_t D3D11BlendedTriangles();

// The largest texture side the layer accepts (the smaller of the GL limit and 16384).
UINT D3D11MaxTextureSize();

// Whether an X display name (as DISPLAY gives it) reaches its server through a local socket, the
// only way the server can share a window's pixels with the process: no host, the host "unix",
// the protocol "unix" or "local", or a socket path. "localhost:10" is TCP, as a forwarded
// display is, and counts as remote.
bool XDisplayIsLocal(std::string_view display);

// Whether a swap chain shows its frames by reading the back buffer into the window's own pixels,
// shared with a local X server, instead of through an EGL window surface. Only a software
// rasteriser (llvmpipe, softpipe, swrast) gains: its window surface writes every frame through
// the X server's socket. A GPU swaps in its own memory, in step with the display, where a read
// back would stall every frame.
bool D3D11PresentsThroughWindowPixels(std::string_view renderer, bool localDisplay);

}  // namespace win
