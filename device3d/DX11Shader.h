// Shader state of the Direct3D 11 back end: the vertex and pixel shader objects with their input
// layout and constant-buffer bindings, the per-draw pixel-shader parameters (textures, samplers,
// blend state), and the run-time loader of the platform's shader compiler.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "device3d/DX11Buffers.h"

namespace kyv {

struct TShadersCode {
  bool Valid = false;
  std::string VertexCode;
  std::string PixelCode;
};

struct TDXInputLayoutDesc {
  std::vector<std::string> SemanticNames;
  std::vector<win::D3D11_INPUT_ELEMENT_DESC> Elements;
  TDXParamsList Params;
};

struct TShaderTextureParam {
  win::ID3D11ShaderResourceView* View = nullptr;  // not counted here
  std::uint8_t Filter = 0;
  std::uint8_t AddressU = 0;
  std::uint8_t AddressV = 0;
  float MipLodBias = 0;
  std::uint8_t Anisotropic = 0;
};

// A sampler state for one texture's filter, addressing, bias and anisotropy; the caller owns
// the reference. Creation failure is an assertion failure.
win::ID3D11SamplerState* CreateSamplerState(win::ID3D11Device* device,
                                            const TShaderTextureParam& texture);

class TDXShaderParams : public TDXResource {
 public:
  std::int32_t ConstantBufferCount = 0;
  std::vector<TRef<TDXConstantBuffer>> ConstantBuffers;
  std::vector<win::ID3D11Buffer*> Buffers;  // counted

  TDXShaderParams(TDXDevice* device, std::span<TDXConstantBuffer* const> buffers);
  virtual bool Apply() { return Valid; }
  bool Bind() override { return Apply(); }

 protected:
  void Dispose() override;
};

// Blend and sampler states made once per description and lent to every draw, so that a draw
// neither makes nor frees device states (nor makes the driver re-derive its sampling for a
// state it already had). Device lock held.
class TDXStateCache {
 public:
  TDXStateCache() = default;
  TDXStateCache(const TDXStateCache&) = delete;
  TDXStateCache& operator=(const TDXStateCache&) = delete;
  ~TDXStateCache() { Clear(); }

  // The cache keeps the state; nil when the device made none.
  win::ID3D11BlendState* Blend(win::ID3D11Device* device, std::uint8_t blendMode);
  win::ID3D11SamplerState* Sampler(win::ID3D11Device* device, const TShaderTextureParam& texture);
  // Releases every state (before the device goes).
  void Clear();

 private:
  std::vector<std::pair<std::uint8_t, win::ID3D11BlendState*>> FBlends;
  std::vector<std::pair<TShaderTextureParam, win::ID3D11SamplerState*>> FSamplers;
};

class TDXPixelShaderParams : public TRefObject {
 public:
  std::vector<win::ID3D11ShaderResourceView*> Views;  // counted
  win::ID3D11BlendState* BlendState = nullptr;        // counted
  std::vector<win::ID3D11SamplerState*> Samplers;     // counted

  // The blend and sampler states are lent by the cache.
  TDXPixelShaderParams(TDXDevice* device, TDXStateCache& cache, std::uint8_t blendMode,
                       std::span<const TShaderTextureParam> textures);

 protected:
  void Dispose() override;
};

class TDXPixelShader : public TDXShaderParams {
 public:
  win::ID3D11PixelShader* Shader = nullptr;
  TDXPixelShaderParams* Params = nullptr;  // set before each draw, not owned

  TDXPixelShader(TDXDevice* device, const std::string& code,
                 std::span<TDXConstantBuffer* const> buffers);
  bool Apply() override;

 protected:
  void Dispose() override;
};

class TDXVertexShader : public TDXShaderParams {
 public:
  win::ID3D11VertexShader* Shader = nullptr;
  TDXInputLayoutDesc LayoutDesc;
  win::ID3D11InputLayout* Layout = nullptr;

  TDXVertexShader(TDXDevice* device, const TDXParamsList& layout, const std::string& code,
                  std::span<TDXConstantBuffer* const> buffers);
  bool Apply() override;

 protected:
  void Dispose() override;
};

class TDXDrawingState : public TRefObject {
 public:
  bool Valid = false;
  TRef<TDXPixelShader> PixelShader;
  TRef<TDXVertexShader> VertexShader;

  bool Apply(TDXPixelShaderParams* params);
};

TRef<TDXDrawingState> CreateDrawingState(TDXDevice* device, const TShadersCode& code,
                                         const TDXParamsList& layout,
                                         std::span<TDXConstantBuffer* const> vertexBuffers,
                                         std::span<TDXConstantBuffer* const> pixelBuffers);

// The platform's shader compiler, loaded on first use.
bool LoadShaderCompiler();
win::HRESULT CompileShader(const std::u16string& file, const std::string& entry,
                           const std::string& target, std::string& code);
void CompileShaderCode(TShadersCode& code, const std::u16string& vertexFile,
                       const std::u16string* pixelFile, const std::string& vertexEntry,
                       const std::string& pixelEntry);
void DX11ShaderCompilerFinalization();

}  // namespace kyv
