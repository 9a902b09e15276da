// Inside the Direct3D 11 layer: the immediate context. It keeps the whole pipeline state as
// Direct3D sees it and applies it to GL at each draw, because the one GL context is shared by
// every device and every thread.
#pragma once

#include <string>

#include "platform/d3d11/D3D11Objects.h"

namespace win::d3dgl {

// Sizes FViews and FSamplers, so slot plus count has to stay at or below 16 for both: slot 14 with
// count 2 fills the last two entries, 14 and 15.
constexpr UINT MaxSlots = 16;
// Length of FTargets, so valid target indexes run from 0 to 7.
constexpr UINT MaxTargets = 8;

// The last GLSL compile error of this thread.
std::string& CompileLog();
// Context forwards its own AddRef and Release to this pair, so device and context live and die on
// one count.
ULONG DeviceAddRef(ID3D11Device* device);
ULONG DeviceRelease(ID3D11Device* device);
bool DeviceLost(ID3D11Device* device);
ID3D11Device* NewDevice();
std::uint32_t FormatBytes(DXGI_FORMAT format);
UINT FullMipCount(UINT w, UINT h, UINT d);

// Holds the bound state as members between calls, one set per context. The class is final and
// keeps no reference count of its own.
class Context final : public ID3D11DeviceContext {
 public:
  // Stores the pointer without calling AddRef. Since the count is the device's own, a reference
  // taken here would keep the device from ever reaching zero.
  explicit Context(ID3D11Device* device) : FDevice(device) {}
  ~Context() override = default;

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    // This test has to come first, because the next statement writes through the pointer.
    if (!object) return E_POINTER;
    *object = nullptr;
    // The comma expression runs left to right: take a reference, store the pointer, yield S_OK.
    // For any other iid no reference is taken and the caller's pointer stays null.
    return iid == IID_IUnknown ? (AddRef(), *object = this, S_OK) : E_NOINTERFACE;
  }
  // A caller holding only the context therefore keeps the whole device alive.
  ULONG AddRef() override { return DeviceAddRef(FDevice); }
  // The last Release made through the context can end the device, and this object with it, so
  // touch no member after the call.
  ULONG Release() override { return DeviceRelease(FDevice); }

  void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, void*) override;
  void OMSetBlendState(ID3D11BlendState* state, const float factor[4], UINT) override;
  void RSSetState(ID3D11RasterizerState* state) override;
  void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override;
  void RSSetScissorRects(UINT count, const D3D11_RECT* rects) override;
  void IASetInputLayout(ID3D11InputLayout* layout) override;
  void IASetVertexBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                          const UINT* offsets) override;
  void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override;
  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY) override {}
  void VSSetShader(ID3D11VertexShader* shader, void*, UINT) override;
  void PSSetShader(ID3D11PixelShader* shader, void*, UINT) override;
  void VSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers) override;
  void PSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers) override;
  void PSSetShaderResources(UINT slot, UINT count, ID3D11ShaderResourceView* const* views) override;
  void PSSetSamplers(UINT slot, UINT count, ID3D11SamplerState* const* samplers) override;
  void DrawIndexed(UINT indexCount, UINT startIndex, std::int32_t baseVertex) override;
  void ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4]) override;
  void ClearView(ID3D11RenderTargetView* view, const float color[4], const D3D11_RECT* rects,
                 UINT count) override;
  HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
              D3D11_MAPPED_SUBRESOURCE* mapped) override;
  void Unmap(ID3D11Resource* resource, UINT subresource) override;
  void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                         const void* data, UINT rowPitch, UINT depthPitch) override;
  void CopyResource(ID3D11Resource* dest, ID3D11Resource* source) override;
  void CopySubresourceRegion(ID3D11Resource* dest, UINT destSub, UINT x, UINT y, UINT z,
                             ID3D11Resource* source, UINT sourceSub, const D3D11_BOX* box) override;
  void ClearState() override;
  void Flush() override;

 private:
  ID3D11Device* FDevice;  // owns this context
  Ref<TargetView> FTargets[MaxTargets];
  UINT FTargetCount = 0;
  // Zero is GL's name for the default framebuffer and is never handed out by glGenFramebuffers.
  GLuint FMultiFbo = 0;
  Ref<BlendState> FBlend;
  Ref<RasterizerState> FRaster;
  D3D11_VIEWPORT FViewport;
  // Starts as an empty rectangle, with zero width and height.
  D3D11_RECT FScissor{0, 0, 0, 0};
  Ref<InputLayout> FLayout;
  // There is room for one vertex stream only, described together with the stride and offset below.
  Ref<Buffer> FVertexBuffer;
  UINT FStride = 0, FVertexOffset = 0;
  Ref<Buffer> FIndexBuffer;
  UINT FIndexOffset = 0;
  Ref<Shader> FVS;
  Ref<PixelShader> FPS;
  // Each stage has four constant buffer entries, indexes 0 to 3, so MaxSlots is not the limit
  // here.
  Ref<Buffer> FVSBuffers[4];
  Ref<Buffer> FPSBuffers[4];
  // Only the pixel stage has setters for views and samplers, so one array of each is enough.
  Ref<ShaderView> FViews[MaxSlots];
  Ref<SamplerState> FSamplers[MaxSlots];

  bool BindTargets();
  void ApplyBlend();
};

}  // namespace win::d3dgl
