// Inside the Direct3D 11 layer: the classes behind the interfaces. Not for use outside
// platform/d3d11.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d11/D3D11Gl.h"

namespace win::d3dgl {

// Reference counting shared by every object; the last release deletes under the context
// guard, because most objects own GL names.
template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    ULONG n = --FRefs;
    if (n == 0) {
      Guard guard;
      delete this;
    }
    return n;
  }

 protected:
  ~ComObject() override = default;

 private:
  std::atomic<ULONG> FRefs{1};
};

// A counted reference held by the layer's own objects.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : FPtr(p) {
    if (FPtr) FPtr->AddRef();
  }
  Ref(const Ref& o) : Ref(o.FPtr) {}
  Ref& operator=(const Ref& o) {
    Reset(o.FPtr);
    return *this;
  }
  ~Ref() { Reset(nullptr); }
  void Reset(T* p) {
    if (p) p->AddRef();
    T* old = FPtr;
    FPtr = p;
    if (old) old->Release();
  }
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

 private:
  T* FPtr = nullptr;
};

class Device;

class Buffer final : public ComObject<ID3D11Buffer> {
 public:
  D3D11_BUFFER_DESC Desc;
  std::vector<std::uint8_t> Data;  // what the CPU wrote; uploaded at Unmap
  GLuint Name = 0;                 // vertex and index buffers only
  bool Mapped = false;
  void GetDesc(D3D11_BUFFER_DESC* desc) override { *desc = Desc; }

 protected:
  ~Buffer() override;
};

// A 2D texture. Colour formats in B8G8R8A8 byte order are stored as the raw bytes with the red
// and blue channels swizzled at sampling, unless the texture is a render target: what the GPU
// draws into must be stored in true channel order, so those convert at upload instead.
class Texture2D final : public ComObject<ID3D11Texture2D> {
 public:
  D3D11_TEXTURE2D_DESC Desc;
  GLuint Name = 0;                   // 0 for staging textures
  GLuint Fbo = 0;                    // render targets: the frame buffer drawing into level 0
  std::vector<std::uint8_t> Memory;  // staging textures: B8G8R8A8 rows
  bool StoredBgra = false;           // the raw bytes are B, G, R, A
  bool Mapped = false;
  void GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = Desc; }
  HRESULT QueryInterface(const GUID& iid, void** object) override;

 protected:
  ~Texture2D() override;
};

class Texture3D final : public ComObject<ID3D11Texture3D> {
 public:
  D3D11_TEXTURE3D_DESC Desc;
  GLuint Name = 0;
  void GetDesc(D3D11_TEXTURE3D_DESC* desc) override { *desc = Desc; }

 protected:
  ~Texture3D() override;
};

class ShaderView final : public ComObject<ID3D11ShaderResourceView> {
 public:
  Ref<ID3D11Resource> Resource;
  GLenum Target = GL_TEXTURE_2D;
  GLuint Name = 0;
  void GetResource(ID3D11Resource** r) override {
    *r = Resource.Get();
    Resource->AddRef();
  }
};

class TargetView final : public ComObject<ID3D11RenderTargetView> {
 public:
  Ref<Texture2D> Texture;
  void GetResource(ID3D11Resource** r) override {
    *r = Texture.Get();
    Texture->AddRef();
  }
};

class BlendState final : public ComObject<ID3D11BlendState> {
 public:
  D3D11_BLEND_DESC Desc;
};
class SamplerState final : public ComObject<ID3D11SamplerState> {
 public:
  D3D11_SAMPLER_DESC Desc;
  GLuint Name = 0;

 protected:
  ~SamplerState() override;
};
class RasterizerState final : public ComObject<ID3D11RasterizerState> {
 public:
  D3D11_RASTERIZER_DESC Desc;
};
class InputLayout final : public ComObject<ID3D11InputLayout> {
 public:
  struct Element {
    std::string Semantic;
    GLint Components = 4;
    UINT Offset = 0;
  };
  std::vector<Element> Elements;
};
class Shader final : public ComObject<ID3D11VertexShader> {
 public:
  GLuint Name = 0;

 protected:
  ~Shader() override;
};
class PixelShader final : public ComObject<ID3D11PixelShader> {
 public:
  GLuint Name = 0;

 protected:
  ~PixelShader() override;
};

// Forgets the linked programs that use a shader (called when the shader goes).
void ForgetPrograms(GLuint shader);

}  // namespace win::d3dgl
