// Textures of the Direct3D 11 back end, the surfaces through which their levels are filled and
// read back, and the global pool of upload buffers.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/base/kvExceptions.h"
#include "device3d/DX11Wrapper.h"
#include "image/bitmaps/SysBitmap.h"

namespace kyv {

namespace {

struct TKindDesc {
  win::DXGI_FORMAT Format;
  win::UINT Bind;
  win::D3D11_USAGE Usage;
  win::UINT Cpu;
};

// Usage decides how texels move. Default textures are filled through UpdateSubresource and give
// the CPU no mapping; only kind 8 is a staging texture, with CPU read access and no bind flags,
// for copies that are mapped. Kinds for which Prepare makes a target view need the render-target
// flag here.
TKindDesc KindDesc(std::uint8_t kind) {
  using namespace win;
  switch (kind) {
    case 1:
    case 2:
    case 3:
      return {DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
              D3D11_USAGE_DEFAULT, 0};
    case 4:
      return {DXGI_FORMAT_A8_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0};
    case 5:
      return {DXGI_FORMAT_B5G6R5_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0};
    case 6:
      return {DXGI_FORMAT_R16G16B16A16_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
              D3D11_USAGE_DEFAULT, 0};
    case 8:
      return {DXGI_FORMAT_B8G8R8A8_UNORM, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ};
    default:
      return {DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0};
  }
}

// These formats describe the rows callers write, so their pixel size must agree with the device
// format in KindDesc, because the upload pitch is computed from them. For kind 6 the word order
// differs from the device's, and UnlockRect swaps it.
TPixelFormat* KindPixelFormat(std::uint8_t kind) {
  switch (kind) {
    case 4:
      return PixelFormatA8;
    case 5:
      // The 5-6-5 layout with red in the high bits.
      return PixelFormatR5G6B5;
    case 6:
      return PixelFormatA16R16G16B16;
    default:
      return PixelFormatA8R8G8B8;
  }
}

bool RendererReady(TDX11Renderer* r) {
  return r && r->Initialised && r->DXDevice;
}

// Rows of a buffer as scan lines, row i at data + i × pitch.
TScanLines RowsOf(std::uint8_t* data, std::int32_t rows, std::int64_t pitch) {
  // A negative row count gives an empty list instead of a huge allocation.
  TScanLines lines(static_cast<std::size_t>(std::max(rows, 0)));
  for (std::int32_t i = 0; i < rows; ++i) lines[i] = data + i * pitch;
  return lines;
}

// Copies a read-back of w × h "A8R8G8B8" rows into the top-left of a bitmap.
bool CopyRowsToBitmap(TBitmap* bitmap, std::uint8_t* data, std::int32_t w, std::int32_t h,
                      std::int32_t pitch) {
  // The wrapper does not own the memory and is used only within this call, so the caller may unmap
  // it afterwards. The pitch is passed separately from the width because drivers can pad rows: 100
  // pixels take 400 bytes, yet the next row may start at 512.
  auto source = MakeRef<TRefBitmap>(TPoint{w, h}, PixelFormatA8R8G8B8, RowsOf(data, h, pitch),
                                    pitch, nullptr, false);
  TRect r{0, 0, w, h};
  // The two bitmap classes have separate CopyRect signatures, so each is tried in turn; any other
  // class makes the copy fail.
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) {
    sys->CopyRect(r, source.Get(), TPoint{0, 0}, 0);
    return true;
  }
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
    direct->CopyRect(r, source.Get(), TPoint{0, 0});
    return true;
  }
  return false;
}

}  // namespace

// --- pool ---

TRef<TPoolItem> TSurfMemoryPool::Acquire(std::size_t size) {
  TRef<TPoolItem> item;
  // The list's reference moves to the caller: Extract takes the item out and Adopt wraps it
  // without counting again. The item returned last is reused first.
  if (Items->Count() > 0)
    item = TRef<TPoolItem>::Adopt(static_cast<TPoolItem*>(Items->Extract(Items->Count() - 1)));
  else
    item = MakeRef<TPoolItem>();
  // Shrinking or regrowing within capacity avoids a new allocation, but old bytes are not wiped. A
  // reused buffer can still show an earlier upload, so the caller must write every pixel it locks.
  item->Data.resize(size);
  return item;
}

void TSurfMemoryPool::Release(TPoolItem* item) {
  // The list stores plain pointers, so the pool's reference is added by hand; Acquire or
  // ClearOwned accounts for it later.
  item->AddRef();
  Items->Add(item);
}

void TSurfMemoryPool::Dispose() {
  if (Items) Items->ClearOwned();
  Items.Reset();
  TRefObject::Dispose();
}

// --- texture ---

TRef<TDX11Texture> TDX11Renderer::NewTexture(std::uint8_t kind, std::int32_t width,
                                             std::int32_t height, std::int32_t depth,
                                             bool mipChain) {
  // Returns null here because the texture constructor asserts on a renderer that is not
  // initialised.
  if (!Initialised) return nullptr;
  return MakeRef<TDX11Texture>(this, width, height, depth, kind, mipChain);
}

TRef<T3DTexture> TDX11Renderer::CreateTexture(std::uint8_t kind, const TSize&,
                                              const TSize& allocated, bool mipChain) {
  // The allocated size is what the texture gets; the requested size is ignored.
  return NewTexture(kind, allocated.cx, allocated.cy, 1, mipChain);
}

TRef<T3DTexture> TDX11Renderer::CreateVolumeTexture(std::int32_t width, std::int32_t height,
                                                    std::int32_t depth) {
  return NewTexture(TextureKind::Volume, width, height, depth, false);
}

TDX11Texture::TDX11Texture(TDX11Renderer* renderer, std::int32_t width, std::int32_t height,
                           std::int32_t depth, std::uint8_t kind, bool mipChain)
    : Surfaces(MakeRef<TList>()),
      Renderer(renderer),
      Width(width),
      Height(height),
      Depth(depth),
      MipChain(mipChain) {
  KYV_ASSERT(renderer, "");
  KYV_ASSERT(renderer->Initialised, "");
  Kind = kind;
  // A volume reports its slices stacked vertically, matching the rows of LockBox: 64 × 32 × 16
  // gives a Size of 64 × 512. The product is formed in 64 bits and clamped, since it can exceed a
  // 32-bit height.
  std::int64_t tall = std::int64_t(height) * depth;
  Size = {width, static_cast<std::int32_t>(std::clamp<std::int64_t>(tall, 0, INT32_MAX))};
  TDX11LockGuard lock;  // the renderer's texture list is shared with the drawing thread
  Prepare();
  // The list holds an uncounted pointer, so Dispose must remove it before the object goes. A
  // texture whose device resource could not be made is listed as well.
  Renderer->Textures->Add(static_cast<void*>(this));
}

void TDX11Texture::Dispose() {
  {
    TDX11LockGuard lock;
    ReleaseResources();
    if (Renderer) Renderer->Textures->Remove(static_cast<void*>(this));
    Renderer = nullptr;
  }
  if (Surfaces) Surfaces->ClearOwned();
  Surfaces.Reset();
  T3DTexture::Dispose();
}

// Leaves the object reusable: with the pointers null, a later Prepare creates the resources again,
// though their contents are lost, which is why the clear is forgotten. Dispose calls it with the
// lock already held.
void TDX11Texture::ReleaseResources() {
  TDX11LockGuard lock;
  if (TargetView) TargetView->Release();
  if (ShaderView) ShaderView->Release();
  if (Texture2D) Texture2D->Release();
  if (Texture3D) Texture3D->Release();
  TargetView = nullptr;
  ShaderView = nullptr;
  Texture2D = nullptr;
  Texture3D = nullptr;
  ClearKnown = false;
}

bool TDX11Texture::GetWrittenSinceClear(TRect& written, std::uint32_t& color) {
  // The rectangle and colour mean something only when the result is true.
  TDX11LockGuard lock;  // uploads from loader threads forget it under the same lock
  written = Dirty;
  color = ClearColor;
  return ClearKnown;
}

// Keeps one bounding box of what was drawn since the clear, so it may cover untouched texels. With
// a Size of 100 × 100, {-10, 20, 50, 200} is clipped to {0, 20, 50, 100}; adding {60, 0, 80, 10}
// then gives {0, 0, 80, 100}.
void TDX11Texture::MarkWritten(const TRect& rect) {
  if (!ClearKnown) return;
  const TRect r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, Size.cx),
                std::min(rect.bottom, Size.cy)};
  if (r.right <= r.left || r.bottom <= r.top) return;
  // An empty box is replaced, not merged, because its zero corner would stretch the result to the
  // origin.
  if (Dirty.right <= Dirty.left || Dirty.bottom <= Dirty.top) {
    Dirty = r;
    return;
  }
  Dirty = {std::min(Dirty.left, r.left), std::min(Dirty.top, r.top), std::max(Dirty.right, r.right),
           std::max(Dirty.bottom, r.bottom)};
}

T3DSurface* TDX11Texture::GetSurface(std::int32_t level) {
  if (level < 0) return nullptr;
  if (auto* s = static_cast<T3DSurface*>(Surfaces->Get(level))) return s;
  // The new surface's first reference goes to the list, and Dispose drops it through ClearOwned;
  // callers receive a borrowed pointer.
  T3DSurface* surface = Kind == TextureKind::Volume
                            ? static_cast<T3DSurface*>(new TDX11VolumeSurface(this))
                            : new TDX11Surface(this, level);
  // Levels asked for out of order are kept too, so that the texture always owns its surfaces.
  if (level >= Surfaces->Count()) Surfaces->SetCount(level + 1);
  Surfaces->Put(level, surface);
  return surface;
}

// Creates only what is absent, so it can be called repeatedly. A failure leaves the affected
// pointer null without raising an error, and users such as LockRect test for that.
void TDX11Texture::Prepare() {
  if (!RendererReady(Renderer)) return;
  TDX11LockGuard lock;
  win::ID3D11Device* d = Renderer->DXDevice->Device;
  TKindDesc k = KindDesc(Kind);
  if (Kind == TextureKind::Volume) {
    if (!Texture3D) {
      win::D3D11_TEXTURE3D_DESC desc;
      desc.Width = static_cast<win::UINT>(std::max(Width, 0));
      desc.Height = static_cast<win::UINT>(std::max(Height, 0));
      desc.Depth = static_cast<win::UINT>(std::max(Depth, 0));
      desc.MipLevels = 1;
      desc.Format = k.Format;
      desc.BindFlags = k.Bind;
      if (CheckDXResult(d->CreateTexture3D(&desc, nullptr, &Texture3D))) return;
    }
  } else if (!Texture2D) {
    win::D3D11_TEXTURE2D_DESC desc;
    desc.Width = static_cast<win::UINT>(std::max(Width, 0));
    desc.Height = static_cast<win::UINT>(std::max(Height, 0));
    // Direct3D reads 0 as a full chain down to 1 × 1, so a 256 × 256 texture gets 9 levels.
    // GetMipLevels therefore asks the resource for the real count.
    desc.MipLevels = Kind == TextureKind::Plain && MipChain ? 0 : 1;
    desc.Format = k.Format;
    desc.Usage = k.Usage;
    desc.BindFlags = k.Bind;
    desc.CPUAccessFlags = k.Cpu;
    ClearKnown = false;  // a new texture's texels are not the last clear's
    if (CheckDXResult(d->CreateTexture2D(&desc, nullptr, &Texture2D))) return;
  }
  // Targets need both views before anything is uploaded, as they are drawn into first. Other kinds
  // get their shader view from RemakeShaderView after an upload.
  if (TextureKind::IsTarget(Kind)) {
    if (!TargetView && CheckDXResult(d->CreateRenderTargetView(Texture2D, nullptr, &TargetView)))
      return;
    if (!ShaderView) CheckDXResult(d->CreateShaderResourceView(Texture2D, nullptr, &ShaderView));
  }
}

std::int32_t TDX11Texture::GetMipLevels() {
  if (Texture2D) {
    win::D3D11_TEXTURE2D_DESC d;
    Texture2D->GetDesc(&d);
    return static_cast<std::int32_t>(d.MipLevels);
  }
  if (Texture3D) {
    win::D3D11_TEXTURE3D_DESC d;
    Texture3D->GetDesc(&d);
    return static_cast<std::int32_t>(d.MipLevels);
  }
  return 0;
}

// A null description makes the view cover the whole resource. The old view loses only this
// texture's reference, so TDXPixelShaderParams that counted it can still use it. On failure
// ShaderView stays null.
bool TDX11Texture::RemakeShaderView() {
  TDX11LockGuard lock;
  if (ShaderView) ShaderView->Release();
  ShaderView = nullptr;
  win::ID3D11Resource* r = Texture3D ? static_cast<win::ID3D11Resource*>(Texture3D)
                                     : static_cast<win::ID3D11Resource*>(Texture2D);
  if (!r || !RendererReady(Renderer)) return false;
  return !CheckDXResult(
      Renderer->DXDevice->Device->CreateShaderResourceView(r, nullptr, &ShaderView));
}

// --- surfaces ---

TSize TDX11Surface::GetSize() {
  if (Texture) return Texture->Size;
  // A surface without a texture stands for the renderer's own output, whose size follows the
  // client rectangle.
  if (auto* rt = dynamic_cast<T3DSurfaceRT*>(this); rt && rt->Renderer) {
    TRect c = rt->Renderer->ClientRect();
    return {c.right - c.left, c.bottom - c.top};
  }
  return {};
}

TPixelFormat* TDX11Surface::GetPixelFormat() {
  return KindPixelFormat(Texture ? Texture->Kind : 0);
}

TPixelFormat* TDX11VolumeSurface::GetPixelFormat() {
  return PixelFormatA8R8G8B8;
}

TRef<TBitmap> TDX11Surface::LockRect(const TRect& rect, std::uint8_t) {
  TDX11LockGuard lock;
  // Without the device's resource there is nothing to upload into: a texture the device refused
  // must not cost a buffer of the size it asked for.
  if (!Texture || !Texture->Texture2D || !RendererReady(Texture->Renderer) || !SurfMemoryPool())
    return nullptr;
  // Widened before subtracting, since the difference of two 32-bit coordinates may not fit in 32
  // bits.
  std::int64_t w = std::int64_t(rect.right) - rect.left, h = std::int64_t(rect.bottom) - rect.top;
  TSize level = Texture->Size;
  // The block lands at the level's top-left corner, so it can be no larger than the level.
  if (w < 1 || h < 1 || w > level.cx || h > level.cy) return nullptr;
  // Rows are packed without padding, and UnlockRect computes the same pitch: 10 pixels of kind 6
  // take 80 bytes.
  std::int64_t pitch = w * GetPixelFormat()->BytesPerPixel;
  if (pitch > INT32_MAX) return nullptr;  // a bitmap's pitch is 32 bits
  TRef<TPoolItem> item = SurfMemoryPool()->Acquire(std::size_t(pitch) * std::size_t(h));
  // The bitmap holds the item's reference: a bitmap never handed back frees its buffer.
  TPoolItem* owner = item.Detach();
  return MakeRef<TRefBitmap>(TPoint{std::int32_t(w), std::int32_t(h)}, GetPixelFormat(),
                             RowsOf(owner->Data.data(), std::int32_t(h), pitch),
                             std::int32_t(pitch), owner, true);
}

// Accepts only a bitmap whose owner is a pool item, as LockRect makes them. When a check fails the
// bitmap stays with the caller; past the checks it is consumed, even if the new view cannot be
// made.
bool TDX11Surface::UnlockRect(TRef<TBitmap>& bitmap) {
  TDX11LockGuard lock;
  auto* ref = dynamic_cast<TRefBitmap*>(bitmap.Get());
  auto* item = ref ? dynamic_cast<TPoolItem*>(ref->Owner) : nullptr;
  if (!Texture || !RendererReady(Texture->Renderer) || !Texture->Texture2D || !item) return false;
  Texture->ClearKnown = false;  // an upload is not tracked texel by texel
  if (Texture->Kind == TextureKind::Target16) {
    // The surface hands out "A16R16G16B16" rows (blue word first); the device format keeps
    // red first.
    auto* words = reinterpret_cast<std::uint16_t*>(item->Data.data());
    // The bound counts 16-bit words and stops before an incomplete pixel. Words B, G, R, A become
    // R, G, B, A; the swap is done in place because the buffer is about to return to the pool.
    for (std::size_t i = 0; i + 3 < item->Data.size() / 2; i += 4)
      std::swap(words[i], words[i + 2]);
  }
  win::D3D11_BOX box{
      0, 0, 0, static_cast<win::UINT>(ref->Width), static_cast<win::UINT>(ref->Height), 1};
  Texture->Renderer->DXDevice->Context->UpdateSubresource(
      Texture->Texture2D, static_cast<win::UINT>(Level), &box, item->Data.data(),
      static_cast<win::UINT>(ref->Width * GetPixelFormat()->BytesPerPixel), 0);
  // The pool must take its reference before the bitmap is reset, because the bitmap may hold the
  // last one and would free the buffer.
  if (SurfMemoryPool()) SurfMemoryPool()->Release(item);
  bitmap.Reset();
  return Texture->RemakeShaderView();
}

// Reads pixels from one of three places: the swap chain of a window, the offscreen texture, or
// this surface's texture. GPU-only textures are first copied into a staging texture that the CPU
// can map.
bool TDX11Surface::CopyToBitmap(TBitmap* bitmap) {
  auto* rt = dynamic_cast<T3DSurfaceRT*>(this);
  TDX11Renderer* renderer = rt ? rt->Renderer : Texture ? Texture->Renderer : nullptr;
  if (!RendererReady(renderer) || !bitmap) return false;
  TDX11LockGuard lock;
  auto* context = renderer->DXDevice->Context;
  win::ID3D11Texture2D* source = nullptr;
  TRect r;
  if (rt) {
    r = renderer->ClientRect();
    std::int32_t w = r.right - r.left, h = r.bottom - r.top;
    // The bitmap may be larger than the picture but not smaller; nothing is scaled.
    if (w > bitmap->Width || h > bitmap->Height || w < 1 || h < 1) return false;
    if (!renderer->Offscreen) {
      // A window device is read from its last drawn frame, so that a screen grab works.
      std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
      if (!win::D3D11ReadSwapChain(renderer->SwapChain, pixels.data(),
                                   static_cast<win::UINT>(w * 4), static_cast<win::UINT>(w),
                                   static_cast<win::UINT>(h)))
        return false;
      return CopyRowsToBitmap(bitmap, pixels.data(), w, h, w * 4);
    }
    if (!renderer->OffscreenTexture || !renderer->ScreenReadBack) return false;
    context->CopyResource(renderer->ScreenReadBack->Texture2D,
                          renderer->OffscreenTexture->Texture2D);
    source = renderer->ScreenReadBack->Texture2D;
  } else {
    r = {0, 0, Texture->Size.cx, Texture->Size.cy};
    // 16 bits per channel do not fit the 8-bit read-back copy.
    if (Texture->Kind == TextureKind::Target16) return false;
    if (TextureKind::IsTarget(Texture->Kind)) {
      // Recreates a target whose resources were released, so that there is something to copy from.
      Texture->Prepare();
      auto& rb = renderer->TargetReadBack;
      // CopyResource needs equal dimensions, so the shared staging texture is kept while sizes
      // match and replaced when they differ.
      if (!rb || rb->Size != Texture->Size)
        rb = renderer->NewTexture(TextureKind::ReadBack, Texture->Size.cx, Texture->Size.cy, 1,
                                  false);
      if (!rb || !rb->Texture2D || !Texture->Texture2D) return false;
      context->CopyResource(rb->Texture2D, Texture->Texture2D);
      source = rb->Texture2D;
    } else {
      // Mapped directly, which requires CPU read access; among the kinds in KindDesc only kind 8
      // has it.
      source = Texture->Texture2D;
    }
  }
  if (!source || r.right - r.left > bitmap->Width || r.bottom - r.top > bitmap->Height)
    return false;
  if (CheckDXResult(context->Map(source, 0, win::D3D11_MAP_READ, 0, &MappedData))) return false;
  bool ok = CopyRowsToBitmap(bitmap, static_cast<std::uint8_t*>(MappedData.pData), r.right - r.left,
                             r.bottom - r.top, static_cast<std::int32_t>(MappedData.RowPitch));
  // Unmapped whether or not the copy succeeded, and only after it, because the rows point into the
  // mapping.
  context->Unmap(source, 0);
  MappedData = {};
  return ok;
}

TRef<TBitmap> TDX11VolumeSurface::LockBox(std::int32_t, std::int32_t left, std::int32_t top,
                                          std::int32_t front, std::int32_t right,
                                          std::int32_t bottom, std::int32_t back) {
  TDX11LockGuard lock;
  if (!Texture || !Texture->Texture3D || !RendererReady(Texture->Renderer)) return nullptr;
  // The 64-bit extents also keep the byte count below from wrapping. A box of 1024 × 1024 × 512
  // needs 2147483648 bytes, one more than INT32_MAX, and is refused.
  std::int64_t w64 = std::int64_t(right) - left, h64 = std::int64_t(bottom) - top,
               d64 = std::int64_t(back) - front;
  // The box replaces the volume from its corner: it must fit into it.
  if (w64 < 1 || h64 < 1 || d64 < 1 || w64 > Texture->Width || h64 > Texture->Height ||
      d64 > Texture->Depth || w64 * 4 * h64 * d64 > INT32_MAX)
    return nullptr;
  auto w = std::int32_t(w64), h = std::int32_t(h64), d = std::int32_t(d64);
  // The extents are remembered for UnlockBox, which is not given the box again. Since they and
  // Data belong to the surface, a second LockBox before the unlock would overwrite the first one's
  // pixels.
  Width = w;
  Height = h;
  Depth = d;
  std::int32_t pitch = w * 4;
  // Unlike a pooled buffer, this one starts zeroed, so texels the caller skips are uploaded as
  // zero.
  Data.assign(std::size_t(pitch) * h * d, 0);
  // Slices follow one another as rows of a single tall bitmap: with h = 32, row 5 of slice 2 is
  // row 2 × 32 + 5 = 69. The bitmap only points into Data.
  return MakeRef<TRefBitmap>(TPoint{w, h * d}, PixelFormatA8R8G8B8,
                             RowsOf(Data.data(), h * d, pitch), pitch, nullptr, false);
}

bool TDX11VolumeSurface::UnlockBox(std::int32_t, TRef<TBitmap>& bitmap) {
  TDX11LockGuard lock;
  // The caller's reference is consumed and its variable cleared in every case, so that it
  // cannot be released twice.
  bitmap.Reset();
  if (!Texture || !RendererReady(Texture->Renderer) || !Texture->Texture3D || Data.empty())
    return false;
  win::D3D11_BOX box{0,
                     0,
                     0,
                     static_cast<win::UINT>(Width),
                     static_cast<win::UINT>(Height),
                     static_cast<win::UINT>(Depth)};
  // The upload reads Data, not the bitmap, so dropping the bitmap beforehand loses nothing. The
  // last argument is the distance between slices, Height rows of Width × 4 bytes.
  Texture->Renderer->DXDevice->Context->UpdateSubresource(
      Texture->Texture3D, 0, &box, Data.data(), static_cast<win::UINT>(Width * 4),
      static_cast<win::UINT>(Width * Height * 4));
  return Texture->RemakeShaderView();
}

}  // namespace kyv
