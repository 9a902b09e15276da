/*
 * Creates and binds the Direct3D 11 objects that a draw needs, and counts the references that keep
 * them alive. CreateDrawingState turns a pair of compiled shaders into a TDXDrawingState only when
 * both are valid; its Apply binds the vertex side, lends one draw's TDXPixelShaderParams to the
 * pixel side and binds that. Those parameters obtain blend and sampler states from a TDXStateCache
 * but add their own references, so clearing the cache leaves parameters in use intact. A position
 * in a vector is also the binding slot. The rest loads the compiler library and fills a
 * TShadersCode.
 */
#include "device3d/DX11Shader.h"

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/os/qxLibUtils.h"

namespace kyv {

TDXShaderParams::TDXShaderParams(TDXDevice* device, std::span<TDXConstantBuffer* const> buffers)
    : TDXResource(device), ConstantBufferCount(static_cast<std::int32_t>(buffers.size())) {
  for (TDXConstantBuffer* b : buffers) {
    // The TRef holds the wrapper, while Buffers takes a separate count on the device buffer,
    // because Apply needs a contiguous array of raw pointers. A null entry is kept as null so that
    // later buffers stay in their slots: {A, null, C} still binds C to slot 2.
    ConstantBuffers.emplace_back(b);
    if (b && b->Buffer) b->Buffer->AddRef();
    Buffers.push_back(b ? b->Buffer : nullptr);
  }
}

void TDXShaderParams::Dispose() {
  {
    // The inner block ends the lock before the base class Dispose runs. Only Buffers needs
    // explicit releases; clearing ConstantBuffers drops its references through TRef.
    TDX11LockGuard lock;
    for (auto* b : Buffers)
      if (b) b->Release();
  }
  Buffers.clear();
  ConstantBuffers.clear();
  TDXResource::Dispose();
}

namespace {

win::D3D11_TEXTURE_ADDRESS_MODE AddressMode(std::uint8_t mode) {
  switch (mode) {
    case 1:
      return win::D3D11_TEXTURE_ADDRESS_CLAMP;
    case 2:
      return win::D3D11_TEXTURE_ADDRESS_MIRROR;
    default:
      return win::D3D11_TEXTURE_ADDRESS_WRAP;
  }
}

}  // namespace

win::ID3D11SamplerState* CreateSamplerState(win::ID3D11Device* device,
                                            const TShaderTextureParam& t) {
  win::D3D11_SAMPLER_DESC s;
  // Filter 0 wins over Anisotropic: point sampling is chosen even when the anisotropic flag is
  // set.
  s.Filter = t.Filter == 0        ? win::D3D11_FILTER_MIN_MAG_MIP_POINT
             : t.Anisotropic != 0 ? win::D3D11_FILTER_ANISOTROPIC
                                  : win::D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  s.AddressU = AddressMode(t.AddressU);
  // W has no setting of its own and follows V, which matters only for volume textures.
  s.AddressV = s.AddressW = AddressMode(t.AddressV);
  s.MipLODBias = t.MipLodBias;
  s.MaxAnisotropy = t.Anisotropic ? 4 : 1;
  s.ComparisonFunc = win::D3D11_COMPARISON_NEVER;
  s.MinLOD = -999.0f;
  // Filter 2 clamps the level of detail to 0, so only the largest mip level is read; other values
  // leave the whole chain available.
  s.MaxLOD = t.Filter == 2 ? 0.0f : 999.0f;
  win::ID3D11SamplerState* sampler = nullptr;
  KYV_ASSERT(device && !win::FAILED(device->CreateSamplerState(&s, &sampler)), "");
  return sampler;
}

namespace {

// Both alpha-blending modes weight the target by one minus source alpha. Mode 0 expects straight
// colour: 0.8 at alpha 0.5 over 0.2 gives 0.8 × 0.5 + 0.2 × 0.5 = 0.5. The default expects colour
// already multiplied by alpha, so the same pixel arrives as 0.4 and gives 0.4 + 0.1 = 0.5.
win::ID3D11BlendState* CreateBlendState(win::ID3D11Device* d, std::uint8_t blendMode) {
  win::D3D11_BLEND_DESC blend;
  auto& rt = blend.RenderTarget[0];
  rt.BlendEnable = win::TRUE;
  rt.BlendOp = rt.BlendOpAlpha = win::D3D11_BLEND_OP_ADD;
  rt.DestBlend = rt.DestBlendAlpha = win::D3D11_BLEND_INV_SRC_ALPHA;
  rt.RenderTargetWriteMask = win::D3D11_COLOR_WRITE_ENABLE_ALL;
  switch (blendMode) {
    case 0:
      rt.SrcBlend = win::D3D11_BLEND_SRC_ALPHA;
      // Alpha is not multiplied by itself: source alpha 0.5 over an opaque target gives 0.5 + 1 ×
      // 0.5 = 1, whereas a SRC_ALPHA factor would leave 0.75.
      rt.SrcBlendAlpha = win::D3D11_BLEND_ONE;
      break;
    case 2:
      // A copy is the source whatever the target holds; drawn unblended, the software
      // rasteriser need not read the target, and a draw that covers a whole tile lets it drop
      // what was drawn there before.
      rt.BlendEnable = win::FALSE;
      rt.SrcBlend = rt.SrcBlendAlpha = win::D3D11_BLEND_ONE;
      rt.DestBlend = rt.DestBlendAlpha = win::D3D11_BLEND_ZERO;
      break;
    default:
      rt.SrcBlend = rt.SrcBlendAlpha = win::D3D11_BLEND_ONE;
      break;
  }
  win::ID3D11BlendState* state = nullptr;
  KYV_ASSERT(d && !win::FAILED(d->CreateBlendState(&blend, &state)), "");
  return state;
}

// View is left out on purpose of the comparison, so different textures with equal settings share
// one sampler. A new field that affects CreateSamplerState must be added here too, or the cache
// would return a state made for other settings.
bool SameSampling(const TShaderTextureParam& a, const TShaderTextureParam& b) {
  return a.Filter == b.Filter && a.AddressU == b.AddressU && a.AddressV == b.AddressV &&
         a.MipLodBias == b.MipLodBias && a.Anisotropic == b.Anisotropic;
}

}  // namespace

win::ID3D11BlendState* TDXStateCache::Blend(win::ID3D11Device* device, std::uint8_t blendMode) {
  // The key is the raw mode byte, so modes 1 and 3 get separate entries although both build the
  // default description. The linear search suits a handful of entries.
  for (const auto& [mode, state] : FBlends)
    if (mode == blendMode) return state;
  win::ID3D11BlendState* state = CreateBlendState(device, blendMode);
  FBlends.emplace_back(blendMode, state);
  return state;
}

win::ID3D11SamplerState* TDXStateCache::Sampler(win::ID3D11Device* device,
                                                const TShaderTextureParam& texture) {
  for (const auto& [key, state] : FSamplers)
    if (SameSampling(key, texture)) return state;
  TShaderTextureParam key = texture;
  // The stored key drops the view, which the cache does not count and which could otherwise dangle
  // after its texture is gone.
  key.View = nullptr;
  win::ID3D11SamplerState* state = CreateSamplerState(device, key);
  FSamplers.emplace_back(key, state);
  return state;
}

void TDXStateCache::Clear() {
  for (auto& [mode, state] : FBlends)
    if (state) state->Release();
  for (auto& [key, state] : FSamplers)
    if (state) state->Release();
  FBlends.clear();
  FSamplers.clear();
}

TDXPixelShaderParams::TDXPixelShaderParams(TDXDevice* device, TDXStateCache& cache,
                                           std::uint8_t blendMode,
                                           std::span<const TShaderTextureParam> textures) {
  TDX11LockGuard lock;
  for (const auto& t : textures) {
    // A texture without a view still takes a place, keeping Views[i] and Samplers[i] on the same
    // slot.
    if (t.View) t.View->AddRef();
    Views.push_back(t.View);
  }
  win::ID3D11Device* d = device && device->Device ? device->Device : nullptr;
  KYV_ASSERT(d, "");
  BlendState = cache.Blend(d, blendMode);
  // The cache keeps its own reference, so this one is what Dispose gives back; without it the
  // release there would take the cache's count.
  if (BlendState) BlendState->AddRef();
  for (const auto& t : textures) {
    win::ID3D11SamplerState* sampler = cache.Sampler(d, t);
    if (sampler) sampler->AddRef();
    Samplers.push_back(sampler);
  }
}

void TDXPixelShaderParams::Dispose() {
  {
    TDX11LockGuard lock;
    for (auto* v : Views)
      if (v) v->Release();
    for (auto* s : Samplers)
      if (s) s->Release();
    if (BlendState) BlendState->Release();
  }
  Views.clear();
  Samplers.clear();
  BlendState = nullptr;
  TRefObject::Dispose();
}

TDXPixelShader::TDXPixelShader(TDXDevice* device, const std::string& code,
                               std::span<TDXConstantBuffer* const> buffers)
    : TDXShaderParams(device, buffers) {
  if (!device || !device->Device) return;
  TDX11LockGuard lock;
  // CheckDXResult is true on failure, hence the negation. Without a device the constructor returns
  // earlier and Valid is not set here.
  Valid =
      !CheckDXResult(device->Device->CreatePixelShader(code.data(), code.size(), nullptr, &Shader));
}

bool TDXPixelShader::Apply() {
  if (!Valid || !Device || !Device->Context) return false;
  TDX11LockGuard lock;
  auto* c = Device->Context;
  if (ConstantBufferCount > 0)
    c->PSSetConstantBuffers(0, static_cast<win::UINT>(ConstantBufferCount), Buffers.data());
  c->PSSetShader(Shader, nullptr, 0);
  // Without Params the blend state, samplers and views already on the context stay bound. With
  // them, slots beyond the vectors' sizes also keep their earlier bindings.
  if (Params) {
    c->OMSetBlendState(Params->BlendState, nullptr, 0xFFFFFFFFu);
    for (std::size_t i = 0; i < Params->Samplers.size(); ++i)
      c->PSSetSamplers(static_cast<win::UINT>(i), 1, &Params->Samplers[i]);
    for (std::size_t i = 0; i < Params->Views.size(); ++i)
      c->PSSetShaderResources(static_cast<win::UINT>(i), 1, &Params->Views[i]);
  }
  return true;
}

void TDXPixelShader::Dispose() {
  if (Shader) {
    TDX11LockGuard lock;
    Shader->Release();
    Shader = nullptr;
  }
  TDXShaderParams::Dispose();
}

TDXVertexShader::TDXVertexShader(TDXDevice* device, const TDXParamsList& layout,
                                 const std::string& code,
                                 std::span<TDXConstantBuffer* const> buffers)
    : TDXShaderParams(device, buffers) {
  LayoutDesc.Params = layout;
  for (std::int32_t i = 0; i < layout.Count; ++i) {
    std::string name;
    // Only the low byte of each UTF-16 unit survives, so semantic names must be plain ASCII to
    // match the shader's signature.
    for (char16_t ch : layout.Names[i]) name += static_cast<char>(ch & 0xFF);
    LayoutDesc.SemanticNames.push_back(name);
  }
  // The names are all stored before this second pass because SemanticName points into them.
  // Growing the vector between elements could move the strings and leave earlier pointers
  // dangling.
  for (std::int32_t i = 0; i < layout.Count; ++i) {
    win::D3D11_INPUT_ELEMENT_DESC e;
    e.SemanticName = LayoutDesc.SemanticNames[i].c_str();
    switch (layout.Types[i]) {
      case TDXParamType::dxpt_Float:
        e.Format = win::DXGI_FORMAT_R32_FLOAT;
        break;
      case TDXParamType::dxpt_Vector2:
        e.Format = win::DXGI_FORMAT_R32G32_FLOAT;
        break;
      case TDXParamType::dxpt_Vector3:
        e.Format = win::DXGI_FORMAT_R32G32B32_FLOAT;
        break;
      case TDXParamType::dxpt_Vector4:
        e.Format = win::DXGI_FORMAT_R32G32B32A32_FLOAT;
        break;
      default:
        KYV_ASSERT_FAIL("");
    }
    e.AlignedByteOffset = static_cast<win::UINT>(layout.Offsets[i]);
    LayoutDesc.Elements.push_back(e);
  }
  if (!device || !device->Device) return;
  TDX11LockGuard lock;
  if (CheckDXResult(device->Device->CreateVertexShader(code.data(), code.size(), nullptr, &Shader)))
    return;
  if (!LayoutDesc.Elements.empty())
    CheckDXResult(device->Device->CreateInputLayout(
        LayoutDesc.Elements.data(), static_cast<win::UINT>(LayoutDesc.Elements.size()), code.data(),
        code.size(), &Layout));
  // A layout is required, so an empty parameter list or a rejected layout makes the whole shader
  // invalid, and the shader object already created is released at once.
  Valid = Layout != nullptr;
  if (!Valid) {
    Shader->Release();
    Shader = nullptr;
  }
}

bool TDXVertexShader::Apply() {
  if (!Valid || !Device || !Device->Context) return false;
  TDX11LockGuard lock;
  auto* c = Device->Context;
  if (ConstantBufferCount > 0)
    c->VSSetConstantBuffers(0, static_cast<win::UINT>(ConstantBufferCount), Buffers.data());
  c->IASetInputLayout(Layout);
  c->VSSetShader(Shader, nullptr, 0);
  return true;
}

void TDXVertexShader::Dispose() {
  {
    TDX11LockGuard lock;
    if (Layout) Layout->Release();
    if (Shader) Shader->Release();
  }
  Layout = nullptr;
  Shader = nullptr;
  TDXShaderParams::Dispose();
}

bool TDXDrawingState::Apply(TDXPixelShaderParams* params) {
  // Held across both Apply calls so that no other thread using this lock can change the context
  // between them. Each call locks again, so the lock has to be re-entrant.
  TDX11LockGuard lock;
  if (!VertexShader || !VertexShader->Apply()) return false;
  // The pointer is lent for this call only and cleared afterwards, so the shader never keeps
  // parameters that the caller may free.
  PixelShader->Params = params;
  bool ok = PixelShader->Apply();
  PixelShader->Params = nullptr;
  return ok;
}

TRef<TDXDrawingState> CreateDrawingState(TDXDevice* device, const TShadersCode& code,
                                         const TDXParamsList& layout,
                                         std::span<TDXConstantBuffer* const> vertexBuffers,
                                         std::span<TDXConstantBuffer* const> pixelBuffers) {
  if (!code.Valid) return nullptr;
  auto vs = MakeRef<TDXVertexShader>(device, layout, code.VertexCode, vertexBuffers);
  if (!vs->Valid) return nullptr;
  auto ps = MakeRef<TDXPixelShader>(device, code.PixelCode, pixelBuffers);
  if (!ps->Valid) return nullptr;
  auto state = MakeRef<TDXDrawingState>();
  state->VertexShader = vs;
  state->PixelShader = ps;
  state->Valid = true;
  return state;
}

// --- the platform's shader compiler ---

namespace {

struct TCompilerState {
  bool Loaded = false;
  win::HMODULE Module = nullptr;
  void* Compile = nullptr;
  void* CompileFromFile = nullptr;
};

TCompilerState& Compiler() {
  static TCompilerState state;
  return state;
}

const char16_t* const CompilerLibrary = u"d3dcompiler_47.dll";

}  // namespace

bool LoadShaderCompiler() {
  TCompilerState& c = Compiler();
  if (!c.Loaded) {
    // Set before the attempt, so a failed load is reported once and not retried on every call.
    c.Loaded = true;
    c.Module = LoadLibraryFile(CompilerLibrary);
    if (!c.Module) {
      DebugOutput(u"ERROR: Shader compile .dll not loaded: \"" + std::u16string(CompilerLibrary) +
                  u"\"");
    } else {
      c.Compile = GetProcAddressW(c.Module, u"D3DCompile");
      c.CompileFromFile = GetProcAddressW(c.Module, u"D3DCompileFromFile");
      if (!c.Compile) DebugOutput(u"ERROR: Shader compile function not loaded");
      if (!c.CompileFromFile) DebugOutput(u"ERROR: Shader compile from file function not loaded");
    }
  }
  return c.Compile && c.CompileFromFile;
}

win::HRESULT CompileShader(const std::u16string&, const std::string&, const std::string&,
                           std::string& code) {
  code.clear();
  // No platform compiler answers the two entry points on this system, so a loaded library
  // never gets this far.
  if (!LoadShaderCompiler()) return win::E_NOTIMPL;
  return win::E_NOTIMPL;
}

void CompileShaderCode(TShadersCode& code, const std::u16string& vertexFile,
                       const std::u16string* pixelFile, const std::string& vertexEntry,
                       const std::string& pixelEntry) {
  // Starting from an empty result keeps bytecode of an earlier compile from surviving a failure.
  code = TShadersCode{};
  if (!pixelFile) {
    bool ok = CompileShader(vertexFile, vertexEntry, "vs_4_0", code.VertexCode) == 0;
    code.PixelCode = code.VertexCode;
    code.Valid = ok;
    return;
  }
  bool ok = CompileShader(vertexFile, vertexEntry, "vs_4_0", code.VertexCode) == 0 &&
            CompileShader(*pixelFile, pixelEntry, "ps_4_0", code.PixelCode) == 0;
  // A pair is kept whole or not at all: if the pixel half fails, the vertex code already produced
  // is dropped too.
  if (!ok) {
    code.VertexCode.clear();
    code.PixelCode.clear();
  }
  code.Valid = ok;
}

void DX11ShaderCompilerFinalization() {
  TCompilerState& c = Compiler();
  if (c.Module) UnloadLibrary(c.Module);
  // Resetting the whole state also discards the entry points, which would point into an unloaded
  // library, and clears Loaded so that a later call loads it again.
  c = TCompilerState{};
}

}  // namespace kyv
