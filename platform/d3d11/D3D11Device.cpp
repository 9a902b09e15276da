// The device: creation of buffers, textures, views, states and shaders over GLES 3.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/d3d11/D3D11Context.h"
#include "platform/d3d11/D3D11Objects.h"

namespace win {

// Implements Direct3D 11 object creation on top of one process-wide GLES context. DeviceImpl
// checks a description, enters the context through a Guard where GL is needed, makes the GL object
// and hands back a wrapper whose destructor deletes the GL name. Initial texture contents go
// through the device's immediate context, while shader code passes through CompileGlsl, which
// adapts vertex shaders to GL's clip space. The Lost flag is shared state: once it is set,
// creation of buffers, textures, views and shaders is refused. Small factory, adapter and DXGI
// device objects answer the enumeration calls and are made anew on request.
const GUID IID_ID3D11Device = {0x6b7a1c01, 0x4d11, 0x4b59, {0x9a, 1, 0, 0, 0, 0, 0, 1}};
const GUID IID_ID3D11Texture2D = {0x6b7a1c01, 0x4d11, 0x4b59, {0x9a, 1, 0, 0, 0, 0, 0, 2}};
const GUID IID_IDXGIDevice = {0x6b7a1c01, 0x4d11, 0x4b59, {0x9a, 1, 0, 0, 0, 0, 0, 3}};
const GUID IID_IDXGIAdapter = {0x6b7a1c01, 0x4d11, 0x4b59, {0x9a, 1, 0, 0, 0, 0, 0, 4}};
const GUID IID_IDXGIFactory = {0x6b7a1c01, 0x4d11, 0x4b59, {0x9a, 1, 0, 0, 0, 0, 0, 5}};

namespace d3dgl {

// Largest single allocation the layer makes for one resource.
constexpr std::uint64_t MaxResourceBytes = std::uint64_t(1) << 30;

// Only buffers bound as vertex or index data get a GL name in CreateBuffer; for the others Name
// stays 0 and there is nothing to delete.
Buffer::~Buffer() {
  if (Name) glDeleteBuffers(1, &Name);
}
// Either name can be 0 here: a staging texture has no GL objects, and Fbo is filled in only when
// CreateRenderTargetView first needs it.
Texture2D::~Texture2D() {
  if (Fbo) glDeleteFramebuffers(1, &Fbo);
  if (Name) glDeleteTextures(1, &Name);
}
Texture3D::~Texture3D() {
  if (Name) glDeleteTextures(1, &Name);
}
SamplerState::~SamplerState() {
  if (Name) glDeleteSamplers(1, &Name);
}
// ForgetPrograms gets the name before glDeleteShader does, because GL may give a deleted name to a
// later shader, and anything still keyed by the old number would then match the wrong one.
Shader::~Shader() {
  ForgetPrograms(Name);
  if (Name) glDeleteShader(Name);
}
PixelShader::~PixelShader() {
  ForgetPrograms(Name);
  if (Name) glDeleteShader(Name);
}

// The reference added here belongs to the caller, who must release it. A null object pointer or
// another interface id is left to the base class.
HRESULT Texture2D::QueryInterface(const GUID& iid, void** object) {
  if (object && iid == IID_ID3D11Texture2D) {
    *object = static_cast<ID3D11Texture2D*>(this);
    AddRef();
    return S_OK;
  }
  return ComObject::QueryInterface(iid, object);
}

// Counts the levels down to 1x1 by halving the largest side. For 256x64 the side goes from 256 to
// 1 in eight halvings, so the result is 9; a 1x1 texture gives 1.
UINT FullMipCount(UINT w, UINT h, UINT d = 1) {
  UINT m = std::max({w, h, d}), levels = 1;
  while (m > 1) {
    m >>= 1;
    ++levels;
  }
  return levels;
}

// Bytes per pixel. The 0 for an unlisted format also serves as a refusal: CreateTexture2D turns it
// into E_INVALIDARG.
std::uint32_t FormatBytes(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_A8_UNORM:
      return 1;
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_R16_UINT:
      return 2;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return 4;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      return 8;
    default:
      return 0;
  }
}

namespace {

// Acts on the texture currently bound to target, so the caller must bind it first. A swizzle
// changes what a shader samples, not the stored bytes and not what is drawn into the texture.
void SetSwizzle(GLenum target, GLint r, GLint g, GLint b, GLint a) {
  glTexParameteri(target, GL_TEXTURE_SWIZZLE_R, r);
  glTexParameteri(target, GL_TEXTURE_SWIZZLE_G, g);
  glTexParameteri(target, GL_TEXTURE_SWIZZLE_B, b);
  glTexParameteri(target, GL_TEXTURE_SWIZZLE_A, a);
}

// GL storage of a format, and whether GL can draw into it.
bool StorageOf(DXGI_FORMAT f, GLenum& internal, bool& renderable) {
  renderable = true;
  switch (f) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      internal = GL_RGBA8;
      return true;
    case DXGI_FORMAT_A8_UNORM:
      internal = GL_R8;
      renderable = false;
      return true;
    case DXGI_FORMAT_B5G6R5_UNORM:
      internal = GL_RGB565;
      return true;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      // Without 16-bit normalised textures the data is held as half floats. That fallback is
      // reported as not renderable, so CreateTexture2D refuses such a format as a render target.
      internal = Gl().Norm16 ? GL_RGBA16_EXT : GL_RGBA16F;
      renderable = Gl().Norm16;
      return true;
    default:
      return false;
  }
}

class DeviceImpl;

class DxgiAdapter final : public ComObject<IDXGIAdapter> {
 public:
  HRESULT GetParent(const GUID& iid, void** parent) override;
  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = DXGI_ADAPTER_DESC{};
    Guard guard;
    const char* name = guard.Ok() ? Gl().Renderer : "";
    // Stopping at 127 characters keeps the copy within the terminated 128-byte Renderer string.
    // Each byte becomes one char16_t with no decoding.
    for (int i = 0; i < 127 && name[i]; ++i) desc->Description[i] = static_cast<char16_t>(name[i]);
    return S_OK;
  }
};

class DxgiFactory final : public ComObject<IDXGIFactory> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (object && iid == IID_IDXGIFactory) {
      *object = static_cast<IDXGIFactory*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(iid, object);
  }
  HRESULT GetParent(const GUID&, void** parent) override {
    if (parent) *parent = nullptr;
    return E_NOINTERFACE;
  }
  // There is exactly one adapter, at index 0, and it is reported only when the GL context could be
  // set up. A program that counts up until DXGI_ERROR_NOT_FOUND therefore stops at index 1.
  HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) override {
    if (!adapter) return E_INVALIDARG;
    *adapter = nullptr;
    Guard guard;
    if (index != 0 || !guard.Ok()) return DXGI_ERROR_NOT_FOUND;
    *adapter = new DxgiAdapter;
    return S_OK;
  }
  // Window changes and Alt+Enter are the program's own on Linux: nothing to associate.
  HRESULT MakeWindowAssociation(HWND, UINT) override { return S_OK; }
};

// Makes a new factory for each call. Dropping the local reference after QueryInterface leaves the
// caller's as the only one on success and frees the factory when the interface is refused.
HRESULT DxgiAdapter::GetParent(const GUID& iid, void** parent) {
  if (!parent) return E_INVALIDARG;
  auto* f = new DxgiFactory;
  HRESULT hr = f->QueryInterface(iid, parent);
  f->Release();
  return hr;
}

class DxgiDevice final : public ComObject<IDXGIDevice> {
 public:
  HRESULT GetParent(const GUID& iid, void** parent) override {
    IDXGIAdapter* a = nullptr;
    HRESULT hr = GetAdapter(&a);
    if (FAILED(hr)) return hr;
    // The extra AddRef is the caller's reference. It has to come before the Release below, which
    // would otherwise destroy the adapter just handed out.
    hr = iid == IID_IDXGIAdapter ? (a->AddRef(), *parent = a, S_OK) : E_NOINTERFACE;
    a->Release();
    return hr;
  }
  HRESULT GetAdapter(IDXGIAdapter** adapter) override {
    if (!adapter) return E_INVALIDARG;
    *adapter = new DxgiAdapter;
    return S_OK;
  }
};

// Expects the four bytes "DXBC" followed directly by GLSL text, and returns 0 when the tag or the
// text is absent or the compile fails. The caller must hold the context guard, since shader
// objects are made here.
GLuint CompileGlsl(GLenum stage, const void* code, std::size_t length) {
  if (!code || length < 5 || std::memcmp(code, "DXBC", 4) != 0) return 0;
  const char* src = static_cast<const char*>(code) + 4;
  GLint len = static_cast<GLint>(length - 4);
  // A trailing zero of the stored text is not part of the source.
  while (len > 0 && src[len - 1] == 0) --len;
  std::string text(src, static_cast<std::size_t>(len));
  if (stage == GL_VERTEX_SHADER) {
    // Direct3D's vertex stage ends in its own clip space: y up with row 0 at the top of the
    // target, depth 0..w. The layer draws into frame buffers whose row 0 is GL's bottom row
    // and clips depth to -w..w, so every vertex shader ends with this conversion.
    std::size_t lineEnd = text.compare(0, 8, "#version") == 0 ? text.find('\n') : 0;
    // GLSL wants #version ahead of everything but comments and blank space, so the macro goes on
    // the line after it. A #version line without a line end leaves no place to insert and no
    // shader body, hence the refusal.
    if (lineEnd == std::string::npos) return 0;
    if (lineEnd > 0) ++lineEnd;
    // The macro renames the shader's own main to d3d_vertex_main, and the text appended below
    // supplies the real main that calls it. With w = 1, a depth of 0 becomes -1, 0.25 becomes -0.5
    // and 1 stays 1.
    text.insert(lineEnd, "#define main d3d_vertex_main\n");
    text +=
        "\n#undef main\nvoid main() {\n  d3d_vertex_main();\n"
        "  gl_Position.y = -gl_Position.y;\n"
        "  gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n}\n";
  }
  const char* source = text.c_str();
  GLuint s = glCreateShader(stage);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(s, sizeof(log) - 1, nullptr, log);
    // The log is replaced only when a compile fails. A later success, or a refusal before
    // compiling, leaves the old text, so read it only straight after a compile failure.
    CompileLog() = log;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// The device owns its immediate context: the constructor makes it and the destructor deletes it.
// Creation methods that need GL hold a Guard until they return, so the context stays current on
// the calling thread throughout.
class DeviceImpl final : public ComObject<ID3D11Device> {
 public:
  Context* Immediate = nullptr;
  // Set by GetDeviceRemovedReason when the driver reports a reset, or by D3D11ProvokeDeviceLoss.
  // Nothing here clears it, so a lost device stays lost and a new one has to be made.
  std::atomic<bool> Lost{false};

  DeviceImpl() { Immediate = new Context(this); }

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (object && iid == IID_ID3D11Device) {
      *object = static_cast<ID3D11Device*>(this);
      AddRef();
      return S_OK;
    }
    // The DXGI side is a separate object, not another face of this one. It starts with the
    // reference the caller receives, so no AddRef follows.
    if (object && iid == IID_IDXGIDevice) {
      *object = static_cast<IDXGIDevice*>(new DxgiDevice);
      return S_OK;
    }
    return ComObject::QueryInterface(iid, object);
  }

  // Reads the flag only and does not ask the driver. A reset is noticed by the creation methods
  // once GetDeviceRemovedReason has recorded it.
  HRESULT CheckLost() { return Lost ? DXGI_ERROR_DEVICE_REMOVED : S_OK; }

  HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                       ID3D11Buffer** out) override {
    if (!desc || !out) return E_INVALIDARG;
    *out = nullptr;
    if (HRESULT hr = CheckLost(); FAILED(hr)) return hr;
    if (desc->ByteWidth == 0 || desc->ByteWidth > MaxResourceBytes) return E_INVALIDARG;
    // Constant buffers are made of 16-byte registers, so a size of 32 passes and 20 is refused.
    if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && desc->ByteWidth % 16 != 0)
      return E_INVALIDARG;
    Guard guard;
    if (!guard.Ok()) return E_FAIL;
    auto* b = new Buffer;
    b->Desc = *desc;
    b->Data.assign(desc->ByteWidth, 0);
    // Copies ByteWidth bytes, so the caller's memory must hold at least that many. Without initial
    // data the buffer stays zeroed.
    if (data && data->pSysMem) std::memcpy(b->Data.data(), data->pSysMem, desc->ByteWidth);
    // Data keeps a copy in main memory for each buffer; only vertex and index buffers also get a
    // GL one. Uploading through GL_COPY_WRITE_BUFFER leaves the vertex array's index buffer
    // binding alone.
    if (desc->BindFlags & (D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER)) {
      glGenBuffers(1, &b->Name);
      glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
      glBufferData(GL_COPY_WRITE_BUFFER, desc->ByteWidth, b->Data.data(), GL_DYNAMIC_DRAW);
      glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    }
    *out = b;
    return S_OK;
  }

  HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                          ID3D11Texture2D** out) override {
    if (!desc || !out) return E_INVALIDARG;
    *out = nullptr;
    if (HRESULT hr = CheckLost(); FAILED(hr)) return hr;
    Guard guard;
    if (!guard.Ok()) return E_FAIL;
    std::uint32_t bpp = FormatBytes(desc->Format);
    UINT maxSide = D3D11MaxTextureSize();
    if (bpp == 0 || desc->Width == 0 || desc->Height == 0 || desc->Width > maxSide ||
        desc->Height > maxSide || desc->ArraySize != 1 || desc->SampleDesc.Count != 1)
      return E_INVALIDARG;
    // Counts level 0 only. A 16384x16384 texture at 4 bytes per pixel is exactly 1 << 30 bytes and
    // passes; at 8 bytes per pixel it is refused.
    std::uint64_t bytes = std::uint64_t(desc->Width) * desc->Height * bpp;
    if (bytes > MaxResourceBytes) return E_OUTOFMEMORY;
    auto* t = new Texture2D;
    t->Desc = *desc;
    UINT full = FullMipCount(desc->Width, desc->Height);
    // Zero asks for the full chain, and a larger request is cut to it. For 256x64, both 0 and 12
    // give 9 levels, while 3 stays 3.
    t->Desc.MipLevels = desc->MipLevels == 0 ? full : std::min(desc->MipLevels, full);
    // A staging texture lives in main memory alone, with one level and 4-byte pixels. Its GL name
    // stays 0, which is how the view methods recognise and refuse it.
    if (desc->Usage == D3D11_USAGE_STAGING) {
      if (bpp != 4) {
        t->Release();
        return E_INVALIDARG;
      }
      t->Desc.MipLevels = 1;
      t->Memory.assign(bytes, 0);
      t->StoredBgra = true;
      *out = t;
      return S_OK;
    }
    GLenum internal = 0;
    bool renderable = false;
    StorageOf(desc->Format, internal, renderable);
    bool target = (desc->BindFlags & D3D11_BIND_RENDER_TARGET) != 0;
    if (target && !renderable) {
      t->Release();
      return E_INVALIDARG;
    }
    glGenTextures(1, &t->Name);
    glBindTexture(GL_TEXTURE_2D, t->Name);
    glTexStorage2D(GL_TEXTURE_2D, t->Desc.MipLevels, internal, desc->Width, desc->Height);
    if (glGetError() != GL_NO_ERROR) {
      // Releasing the half-built object runs its destructor, which deletes the texture name
      // generated above.
      t->Release();
      return E_OUTOFMEMORY;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, t->Desc.MipLevels - 1);
    // Blue-first bytes are stored unchanged in RGBA8 and put right when sampled: bytes 10, 20, 30,
    // 255 sit in red, green, blue and alpha, and the swizzle returns 30 as red and 10 as blue. A
    // render target must not take this path, because drawing ignores the swizzle and would write
    // red first.
    if (desc->Format == DXGI_FORMAT_B8G8R8A8_UNORM && !target) {
      t->StoredBgra = true;
      SetSwizzle(GL_TEXTURE_2D, GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA);
    } else if (desc->Format == DXGI_FORMAT_A8_UNORM) {
      // The single stored channel is the alpha value. Sampling returns it as alpha with black
      // colour, so a byte of 128 reads as (0, 0, 0, 128/255).
      SetSwizzle(GL_TEXTURE_2D, GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    if (data && data->pSysMem) {
      D3D11_BOX box{0, 0, 0, desc->Width, desc->Height, 1};
      // Only level 0 is filled; further levels have storage but get no data here. The guard is
      // still held, which is fine for nested guards because its mutex is recursive and only the
      // outermost one switches the context.
      Immediate->UpdateSubresource(t, 0, &box, data->pSysMem, data->SysMemPitch, 0);
    }
    *out = t;
    return S_OK;
  }

  HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                          ID3D11Texture3D** out) override {
    if (!desc || !out) return E_INVALIDARG;
    *out = nullptr;
    if (HRESULT hr = CheckLost(); FAILED(hr)) return hr;
    Guard guard;
    if (!guard.Ok()) return E_FAIL;
    // Volume textures come in one form: blue-first 8-bit colour, up to 2048 a side, neither
    // staging nor render target.
    if (desc->Format != DXGI_FORMAT_B8G8R8A8_UNORM || desc->Width == 0 || desc->Height == 0 ||
        desc->Depth == 0 || desc->Width > 2048 || desc->Height > 2048 || desc->Depth > 2048 ||
        desc->Usage == D3D11_USAGE_STAGING || (desc->BindFlags & D3D11_BIND_RENDER_TARGET))
      return E_INVALIDARG;
    // The product needs 64 bits: 2048 cubed at 4 bytes is 2^35, which would wrap to 0 in 32 bits
    // and pass. A 512x512x1024 volume is exactly at the limit and is allowed.
    if (std::uint64_t(desc->Width) * desc->Height * desc->Depth * 4 > MaxResourceBytes)
      return E_OUTOFMEMORY;
    auto* t = new Texture3D;
    t->Desc = *desc;
    // One level is allocated whatever was asked for, and the stored description says so.
    t->Desc.MipLevels = 1;
    glGenTextures(1, &t->Name);
    glBindTexture(GL_TEXTURE_3D, t->Name);
    glTexStorage3D(GL_TEXTURE_3D, 1, GL_RGBA8, desc->Width, desc->Height, desc->Depth);
    // Since render targets were refused above, the blue-first swizzle can be applied without a
    // condition.
    SetSwizzle(GL_TEXTURE_3D, GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA);
    glBindTexture(GL_TEXTURE_3D, 0);
    if (glGetError() != GL_NO_ERROR) {
      t->Release();
      return E_OUTOFMEMORY;
    }
    if (data && data->pSysMem) {
      D3D11_BOX box{0, 0, 0, desc->Width, desc->Height, desc->Depth};
      Immediate->UpdateSubresource(t, 0, &box, data->pSysMem, data->SysMemPitch,
                                   data->SysMemSlicePitch);
    }
    *out = t;
    return S_OK;
  }

  // The view description is ignored, so a view covers the whole texture. It copies the texture's
  // GL name instead of making its own, and that name is good only as long as the texture exists.
  HRESULT CreateShaderResourceView(ID3D11Resource* resource, const void*,
                                   ID3D11ShaderResourceView** out) override {
    if (!resource || !out) return E_INVALIDARG;
    *out = nullptr;
    if (HRESULT hr = CheckLost(); FAILED(hr)) return hr;
    auto* v = new ShaderView;
    if (auto* t2 = dynamic_cast<Texture2D*>(resource); t2 && t2->Name) {
      v->Target = GL_TEXTURE_2D;
      v->Name = t2->Name;
    } else if (auto* t3 = dynamic_cast<Texture3D*>(resource); t3 && t3->Name) {
      v->Target = GL_TEXTURE_3D;
      v->Name = t3->Name;
    } else {
      v->Release();
      return E_INVALIDARG;
    }
    v->Resource.Reset(resource);
    *out = v;
    return S_OK;
  }

  HRESULT CreateRenderTargetView(ID3D11Resource* resource, const void*,
                                 ID3D11RenderTargetView** out) override {
    if (!resource || !out) return E_INVALIDARG;
    *out = nullptr;
    if (HRESULT hr = CheckLost(); FAILED(hr)) return hr;
    auto* t = dynamic_cast<Texture2D*>(resource);
    if (!t || !t->Name || !(t->Desc.BindFlags & D3D11_BIND_RENDER_TARGET)) return E_INVALIDARG;
    Guard guard;
    if (!guard.Ok()) return E_FAIL;
    // The frame buffer belongs to the texture, not to the view. The first view makes it with level
    // 0 attached, later views reuse it, and the texture's destructor deletes it.
    if (!t->Fbo) {
      glGenFramebuffers(1, &t->Fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, t->Fbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->Name, 0);
      GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      if (status != GL_FRAMEBUFFER_COMPLETE) return E_FAIL;
    }
    auto* v = new TargetView;
    v->Texture.Reset(t);
    *out = v;
    return S_OK;
  }

  // Only the description is kept. No GL object is made, so no guard is needed;
  // CreateRasterizerState works the same way.
  HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) override {
    if (!desc || !out) return E_INVALIDARG;
    auto* s = new BlendState;
    s->Desc = *desc;
    *out = s;
    return S_OK;
  }

  HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) override {
    if (!desc || !out) return E_INVALIDARG;
    *out = nullptr;
    Guard guard;
    if (!guard.Ok()) return E_FAIL;
    auto* s = new SamplerState;
    s->Desc = *desc;
    glGenSamplers(1, &s->Name);
    // Address modes other than wrap and mirror, border among them, fall back to clamping at the
    // edge.
    auto wrap = [](D3D11_TEXTURE_ADDRESS_MODE m) {
      return m == D3D11_TEXTURE_ADDRESS_WRAP     ? GL_REPEAT
             : m == D3D11_TEXTURE_ADDRESS_MIRROR ? GL_MIRRORED_REPEAT
                                                 : GL_CLAMP_TO_EDGE;
    };
    // Point sampling is used for this one filter value; any other is treated as linear in both
    // directions.
    bool point = desc->Filter == D3D11_FILTER_MIN_MAG_MIP_POINT;
    // Levels clamped to 0 read level 0 whatever the mip filter: a filter without one lets the
    // driver skip computing the level per pixel.
    const bool baseLevel = desc->Filter != D3D11_FILTER_ANISOTROPIC && desc->MaxLOD <= 0 &&
                           desc->MinLOD <= desc->MaxLOD;
    glSamplerParameteri(s->Name, GL_TEXTURE_MIN_FILTER,
                        baseLevel ? (point ? GL_NEAREST : GL_LINEAR)
                        : point   ? GL_NEAREST_MIPMAP_NEAREST
                                  : GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(s->Name, GL_TEXTURE_MAG_FILTER, point ? GL_NEAREST : GL_LINEAR);
    glSamplerParameteri(s->Name, GL_TEXTURE_WRAP_S, wrap(desc->AddressU));
    glSamplerParameteri(s->Name, GL_TEXTURE_WRAP_T, wrap(desc->AddressV));
    glSamplerParameteri(s->Name, GL_TEXTURE_WRAP_R, wrap(desc->AddressW));
    // The bounds of -1000 and 1000 are GL's own defaults for the level range, so an "unlimited"
    // value such as FLT_MAX becomes 1000.
    glSamplerParameterf(s->Name, GL_TEXTURE_MIN_LOD, std::max(desc->MinLOD, -1000.0f));
    glSamplerParameterf(s->Name, GL_TEXTURE_MAX_LOD, std::min(desc->MaxLOD, 1000.0f));
    // The extension rejects a value below 1, so 0 is raised to 1. Where the driver lacks the
    // extension, an anisotropic sampler stays trilinear.
    if (desc->Filter == D3D11_FILTER_ANISOTROPIC && Gl().Anisotropic)
      glSamplerParameterf(s->Name, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                          static_cast<float>(std::max<UINT>(desc->MaxAnisotropy, 1)));
    *out = s;
    return S_OK;
  }

  HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                ID3D11RasterizerState** out) override {
    if (!desc || !out) return E_INVALIDARG;
    auto* s = new RasterizerState;
    s->Desc = *desc;
    *out = s;
    return S_OK;
  }

  // Translates each element to a semantic, an offset and a count of floats. The shader code is
  // ignored, so a mismatch between layout and shader is not reported here.
  HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void*,
                            std::size_t, ID3D11InputLayout** out) override {
    if (!elements || !out || count == 0) return E_INVALIDARG;
    *out = nullptr;
    auto* l = new InputLayout;
    for (UINT i = 0; i < count; ++i) {
      InputLayout::Element e;
      e.Semantic = elements[i].SemanticName ? elements[i].SemanticName : "";
      e.Offset = elements[i].AlignedByteOffset;
      switch (elements[i].Format) {
        case DXGI_FORMAT_R32_FLOAT:
          e.Components = 1;
          break;
        case DXGI_FORMAT_R32G32_FLOAT:
          e.Components = 2;
          break;
        case DXGI_FORMAT_R32G32B32_FLOAT:
          e.Components = 3;
          break;
        case DXGI_FORMAT_R32G32B32A32_FLOAT:
          e.Components = 4;
          break;
        default:
          // Only vectors of 32-bit floats are accepted. One element of another format fails the
          // whole call and frees the layout with the elements gathered so far.
          l->Release();
          return E_INVALIDARG;
      }
      l->Elements.push_back(std::move(e));
    }
    *out = l;
    return S_OK;
  }

  HRESULT CreateVertexShader(const void* code, std::size_t length, void*,
                             ID3D11VertexShader** out) override {
    return CreateStage<Shader>(GL_VERTEX_SHADER, code, length, out);
  }

  HRESULT CreatePixelShader(const void* code, std::size_t length, void*,
                            ID3D11PixelShader** out) override {
    return CreateStage<PixelShader>(GL_FRAGMENT_SHADER, code, length, out);
  }

  // Shared path of both shader kinds: Object is the wrapper to build and Interface the type handed
  // out. The wrapper is made only after the compile succeeds, so a failure has nothing to clean up
  // and leaves *out null.
  template <class Object, class Interface>
  HRESULT CreateStage(GLenum stage, const void* code, std::size_t length, Interface** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (HRESULT hr = CheckLost(); FAILED(hr)) return hr;
    Guard guard;
    if (!guard.Ok()) return E_FAIL;
    GLuint name = CompileGlsl(stage, code, length);
    if (!name) return E_INVALIDARG;
    auto* s = new Object;
    s->Name = name;
    *out = s;
    return S_OK;
  }

  void GetImmediateContext(ID3D11DeviceContext** context) override {
    // The same context is returned on each call, with a reference the caller must release.
    Immediate->AddRef();
    *context = Immediate;
  }
  D3D_FEATURE_LEVEL GetFeatureLevel() override { return D3D_FEATURE_LEVEL_10_0; }
  HRESULT GetDeviceRemovedReason() override {
    // The driver is asked only while the device still counts as working and the entry point
    // exists. The query needs a current context, hence the guard; any status other than
    // GL_NO_ERROR marks the device lost for good.
    if (!Lost && Gl().ResetStatus) {
      Guard guard;
      if (guard.Ok() && Gl().ResetStatus() != GL_NO_ERROR) Lost = true;
    }
    return CheckLost();
  }

 protected:
  ~DeviceImpl() override { delete Immediate; }
};

}  // namespace

std::string& CompileLog() {
  // One log per thread, so compiles on different threads don't overwrite each other's text. It
  // must be read on the thread that compiled.
  thread_local std::string log;
  return log;
}

ULONG DeviceAddRef(ID3D11Device* device) {
  return device->AddRef();
}
ULONG DeviceRelease(ID3D11Device* device) {
  return device->Release();
}
// Unlike CheckLost, this goes through GetDeviceRemovedReason and so can discover a reset as well
// as report a known one.
bool DeviceLost(ID3D11Device* device) {
  return FAILED(device->GetDeviceRemovedReason());
}

// The caller receives the creation reference and gives it up through Release or DeviceRelease.
ID3D11Device* NewDevice() {
  return new DeviceImpl;
}

}  // namespace d3dgl

// On success the caller holds the only reference; if the interface id is refused, the Release
// frees the factory again.
HRESULT CreateDXGIFactory(const GUID& iid, void** factory) {
  if (!factory) return E_INVALIDARG;
  auto* f = new d3dgl::DxgiFactory;
  HRESULT hr = f->QueryInterface(iid, factory);
  f->Release();
  return hr;
}

void D3D11ProvokeDeviceLoss(ID3D11Device* device) {
  // Only raises the flag and leaves the GL context as it is. The cast makes a null pointer, or a
  // device of another class, a call without effect.
  if (auto* d = dynamic_cast<d3dgl::DeviceImpl*>(device)) d->Lost = true;
}

}  // namespace win
