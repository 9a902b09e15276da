// Device objects of a screen: the registry entry, triangle batches, textures with their upload,
// device-generated textures and shader objects.
#include <algorithm>
#include <cstring>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "device3d/Dev3DApp2.h"
#include "image/draw/SysBilinearUtils.h"

namespace kyv {

namespace {

// Rounds up to a power of two of at least 32: 20 gives 32 and 300 gives 512. The bound at 2^30
// stops the shift before it overflows.
std::int32_t Padded(std::int32_t size) {
  if (size <= 0) return 0;
  std::int32_t p = 32;
  while (p < size && p < (1 << 30)) p <<= 1;
  return p;
}

constexpr std::int32_t MaxTexturesPerTriangle = 7;

}  // namespace

// --- registry ---

bool ListSwapRemove(TList* list, std::int32_t index, const void* item, void*& moved) {
  // Removes in constant time by moving the last item into the hole, so the order is not kept. The
  // caller must store the new index in the item returned through moved, which stays null when the
  // removed item was the last. A wrong index changes nothing and returns false.
  moved = nullptr;
  if (index < 0 || index >= list->Count() || list->Get(index) != item) return false;
  std::int32_t last = list->Count() - 1;
  if (index != last) {
    moved = list->Get(last);
    list->Put(index, moved);
  }
  list->Delete(last);
  return true;
}

T3DObject::T3DObject(T3DScreen* screen) : Screen(screen) {
  KYV_ASSERT(screen, "");
  // Holding a reference of its own lets Dispose take the lock even when Screen is null.
  Lock = screen->ObjectLock;
  TSectionGuard guard(Lock.Get());
  Index = screen->Objects->Add(static_cast<void*>(this));
}

void T3DObject::Dispose() {
  ReleaseDeviceObjects();
  {
    TSectionGuard guard(Lock.Get());
    if (Screen) {
      void* moved = nullptr;
      if (!ListSwapRemove(Screen->Objects.Get(), Index, this, moved))
        KYV_ASSERT_FAIL(ClassName() + " Index in T3DScreen.ObjList mismatch");
      // The object moved into this slot must know its new index, or its own Dispose would report a
      // mismatch.
      if (moved) static_cast<T3DObject*>(moved)->Index = Index;
    }
  }
  Lock.Reset();
  TRefObject::Dispose();
}

// --- batches ---

TVertexBuffer::TVertexBuffer(T3DScreen* screen) : T3DObject(screen) {}

void TVertexBuffer::Dispose() {
  T3DObject::Dispose();
}

void TVertexBuffer::Discard() {
  Textures.clear();
  TextureCount = 0;
  Count = 0;
}

// Also called through OnRelease when the device gives up the vertex list. Capacity is kept, so the
// next BeginBatch asks for a list of the same size.
void TVertexBuffer::ReleaseDeviceObjects() {
  VertexList.Reset();
  Discard();
  Vertices.clear();
  BatchCapacity = 0;
}

// Makes room for n triangles. Pending ones are drawn first, because the list may be replaced. A
// list that is already large enough stays, and only the batch limit changes. With no device ready,
// VertexList stays null and the next BeginBatch tries again.
void TVertexBuffer::Reserve(std::int32_t n, std::int32_t hint) {
  Flush();
  if (VertexList && n <= Capacity) {
    BatchCapacity = n;
    return;
  }
  VertexList.Reset();
  Capacity = BatchCapacity = n;
  if (Screen && Screen->IsDeviceReady()) {
    VertexList = Screen->Renderer->CreateVertexList(3 * n, 1, hint);
    if (VertexList)
      VertexList->OnRelease = {[](void* data, T3DVertexList*) {
                                 static_cast<TVertexBuffer*>(data)->ReleaseDeviceObjects();
                               },
                               this};
  }
}

// Either branch flushes the previous batch before the textures are replaced. The textures are kept
// as plain pointers, so they must live until the next Flush.
void TVertexBuffer::BeginBatch(std::span<TCustomTexture* const> textures, std::int32_t count) {
  if (VertexList)
    Flush();
  else
    Reserve(Capacity > 0 ? Capacity : 1024, count);
  if (BatchCapacity <= 0) BatchCapacity = Capacity;
  // AddTriangle writes by index, so the array needs its full length beforehand.
  Vertices.resize(static_cast<std::size_t>(Capacity) * 3);
  KYV_ASSERT(count >= 0 && count <= static_cast<std::int32_t>(textures.size()), "");
  Textures.assign(textures.begin(), textures.begin() + count);
  TextureCount = count;
}

void TVertexBuffer::AddTriangle(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3,
                                std::span<const TFloatPoint> uv1, std::span<const TFloatPoint> uv2,
                                std::span<const TFloatPoint> uv3, std::uint32_t c1,
                                std::uint32_t c2, std::uint32_t c3, std::int32_t count) {
  // Triangles added while the device is not ready are dropped, not queued.
  if (!Screen || !Screen->IsDeviceReady()) return;
  KYV_ASSERT(std::int64_t(uv1.size()) >= count && std::int64_t(uv2.size()) >= count &&
                 std::int64_t(uv3.size()) >= count,
             "");
  KYV_ASSERT(count < 8 && count <= TextureCount, "");
  if (Count >= BatchCapacity) {
    KYV_ASSERT(TextureCount <= 1, "full batch with several textures");
    // Copied first because Flush clears Textures; the batch then goes on with the same texture.
    std::vector<TCustomTexture*> same = Textures;
    Flush();
    BeginBatch(same, static_cast<std::int32_t>(same.size()));
  }
  const T3DPoint* p[3] = {&p1, &p2, &p3};
  std::span<const TFloatPoint> uv[3] = {uv1, uv2, uv3};
  const std::uint32_t c[3] = {c1, c2, c3};
  for (int k = 0; k < 3; ++k) {
    TVertexParams& v = Vertices[static_cast<std::size_t>(Count) * 3 + k];
    v = TVertexParams{};
    v.X = p[k]->x;
    v.Y = p[k]->y;
    v.Z = p[k]->z;
    v.Color = c[k];
    // An untextured vertex carries its scene position in the first coordinate pair instead.
    if (count == 0) {
      v.UV[0][0] = p[k]->x;
      v.UV[0][1] = p[k]->y;
    }
    for (std::int32_t i = 0; i < count; ++i)
      if (Textures[i]) Textures[i]->SetTexCoord(v, uv[k][i].x, uv[k][i].y, i);
  }
  ++Count;
}

// Draws the collected triangles in one call and forgets them whatever the outcome. The texture
// list goes too, so a textured AddTriangle needs a new BeginBatch first.
void TVertexBuffer::Flush() {
  if (!VertexList || !Screen || !Screen->IsDeviceReady() || Count == 0) {
    Discard();
    return;
  }
  if (!VertexList->SetVertices(0, Vertices, 0, Count * 3) ||
      !VertexList->SetIndexCount(0, Count, 3)) {
    Discard();
    return;
  }
  std::vector<T3DTexture*> device;
  bool premultiplied = false;
  for (std::int32_t i = 0; i < TextureCount; ++i) {
    if (!Textures[i]) continue;
    // Creates and loads the texture if that is still due, so an upload can happen in the middle of
    // a flush.
    T3DTexture* t = Textures[i]->CreateDeviceTexture();
    if (!t) continue;
    premultiplied |= t->Premultiplied != 0;
    t->SetAddressMode(1, 1);
    // A texture of one level reads that level whatever the mip filter: saying so lets the driver
    // skip choosing a level for every pixel.
    const bool baseLevel = Textures[i]->BaseLevelOnly || t->GetMipLevels() <= 1;
    // Point sampling wins over the base level setting, which wins over plain linear filtering.
    t->SetFilter(Textures[i]->PointSampling ? 0 : baseLevel ? 2 : 1);
    t->SetMipLodBias(static_cast<float>(Textures[i]->MipLodBias));
    device.push_back(t);
  }
  // 6 is used without textures. With them, modulation or any premultiplied texture gives 7, ahead
  // of the 5 for a single alpha-only texture; the rest get 1.
  std::int32_t kind = 6;
  if (TextureCount > 0)
    kind = Modulate || premultiplied ? 7 : (TextureCount == 1 && AlphaOnly ? 5 : 1);
  TShader* shader = Screen->GetShader(kind, device, static_cast<std::int32_t>(device.size()));
  if (shader && shader->DeviceShader)
    Screen->Renderer->DrawPrimitives(device, static_cast<std::int32_t>(device.size()),
                                     VertexList.Get(), shader->DeviceShader.Get());
  Discard();
}

// --- textures ---

TCustomTexture::TCustomTexture(T3DScreen* screen) : T3DObject(screen) {}

void TCustomTexture::Dispose() {
  T3DObject::Dispose();
}

void TCustomTexture::ReleaseDeviceObjects() {
  DeviceTexture.Reset();
  Uploaded = false;
  NoLevelsReported = false;
}

void TCustomTexture::SetSize(std::int32_t width, std::int32_t height) {
  if (Size.cx == width && Size.cy == height) return;
  // The device texture was made for the old size, so it is dropped, and the next
  // CreateDeviceTexture makes and loads another.
  ReleaseDeviceObjects();
  Size = {width, height};
  PaddedSize = {Padded(width), Padded(height)};
  // Coordinates are divided by the padded size, not the real one: at width 300, padded to 512, the
  // right edge is at 300 / 512 = 0.586.
  TexelScaleX = PaddedSize.cx > 0 ? 1.0 / PaddedSize.cx : 0;
  TexelScaleY = PaddedSize.cy > 0 ? 1.0 / PaddedSize.cy : 0;
}

void TCustomTexture::SetKind(std::uint8_t kind) {
  ReleaseDeviceObjects();
  Kind = kind;
}

void TCustomTexture::SetMipmaps(bool on) {
  if (on == Mipmaps) return;
  // Until mipmaps have been on once, a change drops an uploaded texture so that it is made again
  // with the new setting. Afterwards, switching them off and on keeps the texture.
  if (!MipmapsEverSet && Uploaded) ReleaseDeviceObjects();
  MipmapsEverSet |= on;
  Mipmaps = on;
}

void TCustomTexture::SetPremultiplied(bool on) {
  Premultiplied = on;
  if (DeviceTexture) DeviceTexture->Premultiplied = on;
}

void TCustomTexture::SetTexCoord(TVertexParams& vertex, float u, float v,
                                 std::int32_t index) const {
  vertex.UV[index][0] = static_cast<float>(u * TexelScaleX);
  vertex.UV[index][1] = static_cast<float>(v * TexelScaleY);
}

// Returns the device texture, making and loading it when needed. The result is null while the
// device is not ready or the size is zero. Once Uploaded is set, a call costs next to nothing.
T3DTexture* TCustomTexture::CreateDeviceTexture() {
  if (!DeviceTexture && PaddedSize.cx > 0 && PaddedSize.cy > 0) {
    if (Screen && Screen->IsDeviceReady()) {
      DeviceTexture = Screen->Renderer->CreateTexture(Kind, Size, PaddedSize, Mipmaps);
      if (DeviceTexture) DeviceTexture->Premultiplied = Premultiplied;
    }
    Uploaded = false;
    if (DeviceTexture)
      DeviceTexture->OnOwnerRelease = {[](void* data, T3DTexture*) {
                                         static_cast<TCustomTexture*>(data)->ReleaseDeviceObjects();
                                       },
                                       this};
  }
  if (DeviceTexture && !Uploaded) LoadFromBitmap();
  return DeviceTexture.Get();
}

TRef<TBitmap> TCustomTexture::LockLevel(const TRect& rect, std::int32_t level) {
  if (!DeviceTexture) return nullptr;
  TRect r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, PaddedSize.cx),
          std::min(rect.bottom, PaddedSize.cy)};
  if (r.right <= r.left || r.bottom <= r.top) return nullptr;
  // Rows are counted from the other end here: with a padded height of 512, rows 0 to 300 become
  // 212 to 512.
  TRect flipped{r.left, PaddedSize.cy - r.bottom, r.right, PaddedSize.cy - r.top};
  T3DSurface* s = DeviceTexture->GetSurface(level);
  return s ? s->LockRect(flipped, 0) : nullptr;
}

void TCustomTexture::LoadFromBitmap() {
  if (Uploaded) return;
  // Set before the work, so a nested call returns at once; each failure below clears it again and
  // the next use retries.
  Uploaded = true;
  // Render targets get their content by being drawn into, so there is nothing to load.
  if (TextureKind::IsTarget(Kind)) return;
  std::int32_t levels = DeviceTexture->GetMipLevels();
  KYV_ASSERT(levels <= 16, "");
  if (levels < 1) {
    // The device made no resource (a size beyond it, or out of memory): nothing holds the
    // content, so the next use tries again, as after a failed level lock.
    Uploaded = false;
    if (!NoLevelsReported)
      GetLog()->WriteInts(u"Texture not uploaded, the device made no levels for ",
                          {Size.cx, Size.cy}, u"");
    NoLevelsReported = true;
    return;
  }
  std::vector<TRef<TBitmap>> locked;
  std::int32_t w = Size.cx, h = Size.cy;
  for (std::int32_t L = 0; L < levels; ++L) {
    // Halves per level but keeps at least one pixel. With h = 512, level 1 takes rows 256 to 512,
    // which LockLevel turns into 0 to 256; at level 10 the shift gives 0 and the minimum leaves
    // the single row 511.
    TRect r{0, std::min(h - (h >> L), h - 1), std::max(w >> L, 1), h};
    TRef<TBitmap> b = LockLevel(r, L);
    if (!b) {
      Uploaded = false;
      // Stops adding levels but still goes on to the unlocking below, so no level stays locked.
      break;
    }
    if (L == 0) {
      if (Premultiplied) {
        auto* sys = dynamic_cast<TSysBitmap*>(b.Get());
        KYV_ASSERT(sys && b->PixelFormat->BytesPerPixel == 4, "");
        // Wraps the same scan lines without copying, so UpdateContent writes straight into the
        // locked level.
        auto prem = MakeRef<TSysBitmapPrem>(TPoint{b->Width, b->Height}, PixelFormatA8r8g8b8,
                                            sys->ScanLines, sys->Pitch);
        UpdateContent(prem.Get());
      } else {
        UpdateContent(b.Get());
      }
    } else {
      // Each level is made from the one before, which is why the levels stay locked until the loop
      // ends.
      DownscaleMipLevel(locked.back().Get(), b.Get());
    }
    locked.push_back(std::move(b));
  }
  for (std::int32_t L = static_cast<std::int32_t>(locked.size()) - 1; L >= 0; --L) {
    // Checked again because the texture may have been released while its content was loading.
    T3DSurface* s = DeviceTexture ? DeviceTexture->GetSurface(L) : nullptr;
    if (!s || !s->UnlockRect(locked[L])) Uploaded = false;
  }
}

void DownscaleMipLevel(TBitmap* source, TBitmap* destination) {
  KYV_ASSERT(source && destination, "");
  KYV_ASSERT(source->PixelFormat == destination->PixelFormat, "");
  KYV_ASSERT(
      source->PixelFormat == PixelFormatA8R8G8B8 || source->PixelFormat == PixelFormatA8r8g8b8, "");
  auto* src = dynamic_cast<TSysBitmap*>(source);
  auto* dst = dynamic_cast<TSysBitmap*>(destination);
  KYV_ASSERT(src && dst, "");
  // An exact half is averaged over 2×2 pixels per channel, rounding down: 10, 11, 11 and 11 give
  // 43 / 4 = 10. Other ratios, such as 5 to 2 or a side already at 1, go to the general stretch.
  if (dst->Width * 2 == src->Width && dst->Height * 2 == src->Height) {
    for (std::int32_t y = 0; y < dst->Height; ++y) {
      const std::uint8_t* r0 = src->ScanLines[2 * y];
      const std::uint8_t* r1 = src->ScanLines[2 * y + 1];
      std::uint8_t* out = dst->ScanLines[y];
      for (std::int32_t x = 0; x < dst->Width; ++x)
        for (int c = 0; c < 4; ++c)
          out[x * 4 + c] = static_cast<std::uint8_t>(
              (r0[x * 8 + c] + r0[x * 8 + 4 + c] + r1[x * 8 + c] + r1[x * 8 + 4 + c]) / 4);
    }
    return;
  }
  BilinearStretch(dst, src);
}

void TCustomColoringTexture::ReleaseDeviceObjects() {
  DeviceTexture.Reset();
}

void TCustomColoringTexture::Dispose() {
  T3DObject::Dispose();
}

// --- shaders ---

TShader::TShader(T3DScreen* screen, const std::string& code, std::uint8_t premultiplied,
                 std::int32_t constantCount)
    : T3DObject(screen), Code(code), Premultiplied(premultiplied), ConstantCount(constantCount) {
  // Without a ready device DeviceShader stays null, and Flush then skips the draw.
  if (screen->IsDeviceReady())
    DeviceShader = screen->Renderer->CreateShader(Code, premultiplied, ConstantCount);
}

void TShader::ReleaseDeviceObjects() {
  DeviceShader.Reset();
}

void TShader::Dispose() {
  T3DObject::Dispose();
}

}  // namespace kyv
