/*
 * Builds colour tables in memory and turns them into device textures. A holder compares the chain,
 * screen, table kind and base table it is handed at each draw and marks itself stale on a
 * difference; its texture then fills locked device rows with a base table, the identity or a ramp
 * and runs the filter chain over them. Because the chain and the base stay referenced, a lost
 * texture can be built again without the holder. Apart from that, two video tables, one per pixel
 * kind, are shared by the whole process under one lock and serve as such bases.
 */
#include "show/visuals/ColorGradeGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/color/qxColorProfile.h"
#include "show/model/qxKyvObjectFilters.h"
#include "show/visuals/KyvSlide.h"

namespace kyv {

namespace {

// The fill loops write through typed row pointers, so a wrong entry size or a short table would
// send them past the row or the bitmap. Larger tables pass, and their surplus is left alone.
void CheckTable(TSysBitmap* table, std::int32_t bytes, std::int32_t width, std::int32_t rows) {
  KYV_ASSERT(table && table->PixelFormat && table->PixelFormat->BytesPerPixel == bytes &&
                 table->Width >= width && table->Height >= rows,
             "Colour table of the wrong format or size");
}

// Fills 32 x 1024 entries of 4 bytes from a function of the grid point (x, y, z).
template <class Entry>
void FillGrid32(TSysBitmap* table, Entry entry) {
  CheckTable(table, 4, GradeGridSize, GradeTableRows);
  for (std::int32_t z = 0; z < GradeGridSize; ++z)
    for (std::int32_t y = 0; y < GradeGridSize; ++y) {
      // Blue-side planes follow one another in the rows: z = 2, y = 5 is row 2 * 32 + 5 = 69.
      TFColorA* row = table->View32(z * GradeGridSize + y);
      for (std::int32_t x = 0; x < GradeGridSize; ++x) row[x] = entry(x, y, z);
    }
}

std::uint8_t YuvChannel(double value) {
  const float single = static_cast<float>(value);
  return static_cast<std::uint8_t>(std::clamp(std::trunc(single), 0.0f, 255.0f));
}

// --- protected by VideoTableLock
std::mutex VideoTableLock;
struct TVideoTableSlot {
  TRef<TSysBitmap> Table;
  // The cache key, empty when the table was made without a profile.
  std::u16string ProfileName;
};
// Index 0 is for Y, U, V frames, index 1 for RGB frames.
TVideoTableSlot VideoTables[2];

class TColorGradeHolder : public TColorGradeWrapper {
 public:
  explicit TColorGradeHolder(TObjectFilter* chain) { SetFilter(chain); }

  void SetFilter(TObjectFilter* chain) override {
    // Objects hand the chain over at every draw: only a different chain or a changed revision
    // is worth a new table.
    std::u16string signature = ChainSignature(chain);
    // The address alone would miss a chain edited in place, and the signature alone would miss
    // another chain with equal contents. A pending rebuild is never cancelled here.
    if (chain == FChain.Get() && signature == FSignature && !FStale) return;
    FChain = TRef<TObjectFilter>(chain);
    FSignature = std::move(signature);
    FStale = true;
  }

  TCustomTexture* GetTexture(T3DScreen* screen, std::int32_t mode, TSysBitmap* table) override {
    if (!screen) return nullptr;
    // A ramp treats each channel by itself, so filters that mix channels need the volume, and so
    // does a base table, which exists only in the volume layout.
    const bool volume = mode == FilterKindMixed || table;
    if (!FTexture || FTexture->Screen != screen || FTexture->Volume != volume) {
      // Screen and kind are fixed when a texture is constructed, so a change of either needs a new
      // object. That one starts without base and chain, and the steps below supply both.
      FTexture = MakeRef<TCustomColorGradeTexture>(screen, volume);
      FStale = true;
    }
    // The base has to be set before the chain, since setting the chain fills the texture at once
    // on a ready device.
    if (FTexture->BaseTable.Get() != table) {
      FTexture->SetBaseTable(table, false);
      FStale = true;
    }
    if (FStale) {
      FTexture->SetFilter(FChain.Get());
      // May be cleared even if the device was not ready: the texture has stored the chain and
      // makes its table at a later request.
      FStale = false;
    }
    return FTexture.Get();
  }

 protected:
  void Dispose() override {
    FTexture.Reset();
    FChain.Reset();
    TColorGradeWrapper::Dispose();
  }

 private:
  // Referenced, so that its address cannot pass to another chain while it is compared.
  TRef<TObjectFilter> FChain;
  std::u16string FSignature;
  bool FStale = true;
  TRef<TCustomColorGradeTexture> FTexture;
};

}  // namespace

// --- tables

void BuildIdentityColorLUT(TSysBitmap* table) {
  CheckTable(table, 3, GradeGridSize, GradeTableRows);
  for (std::int32_t z = 0; z < GradeGridSize; ++z)
    for (std::int32_t y = 0; y < GradeGridSize; ++y) {
      TFColor* row = table->View24(z * GradeGridSize + y);
      for (std::int32_t x = 0; x < GradeGridSize; ++x)
        row[x] = {static_cast<std::uint8_t>(GradeGridValue(z)),
                  static_cast<std::uint8_t>(GradeGridValue(y)),
                  static_cast<std::uint8_t>(GradeGridValue(x))};
    }
}

void FillIdentityTable32(TSysBitmap* table) {
  FillGrid32(table, [](std::int32_t x, std::int32_t y, std::int32_t z) {
    return TFColorA{static_cast<std::uint8_t>(GradeGridValue(z)),
                    static_cast<std::uint8_t>(GradeGridValue(y)),
                    static_cast<std::uint8_t>(GradeGridValue(x)), 255};
  });
}

void FillYUVTable(TSysBitmap* table) {
  FillGrid32(table, [](std::int32_t x, std::int32_t y, std::int32_t z) {
    const double luma = (GradeGridValue(z) - 16) * 1.1643835616438356;
    // The neutral chroma 128 is no grid point; its neighbours are 123 (n = 15) and 132 (n = 16),
    // so greys come out of the sampler's interpolation.
    const double u = GradeGridValue(y) - 128.0, v = GradeGridValue(x) - 128.0;
    return TFColorA{YuvChannel(luma + 2.018 * u), YuvChannel(luma - 0.813 * v - 0.391 * u),
                    YuvChannel(luma + 1.596 * v), 255};
  });
}

void FillRamp(TSysBitmap* table) {
  CheckTable(table, 4, GradeRampWidth, 1);
  TFColorA* first = table->View32(0);
  for (std::int32_t i = 0; i < GradeRampWidth; ++i) {
    const auto c = static_cast<std::uint8_t>(i);
    first[i] = {c, c, c, 255};
  }
  // All rows are equal, so the height at which the ramp is sampled does not matter.
  for (std::int32_t y = 1; y < table->Height; ++y)
    std::memcpy(table->View32(y), first, GradeRampWidth * sizeof(TFColorA));
}

// Differences are bytes modulo 256, so negative ones work: -3 is stored as 253, and at grid value
// 33 the sum 286 wraps to 30.
void AddIdentityGrid(TSysBitmap* table) {
  CheckTable(table, 3, GradeGridSize, GradeTableRows);
  for (std::int32_t z = 0; z < GradeGridSize; ++z)
    for (std::int32_t y = 0; y < GradeGridSize; ++y) {
      TFColor* row = table->View24(z * GradeGridSize + y);
      for (std::int32_t x = 0; x < GradeGridSize; ++x) {
        row[x].B = static_cast<std::uint8_t>(row[x].B + GradeGridValue(z));
        row[x].G = static_cast<std::uint8_t>(row[x].G + GradeGridValue(y));
        row[x].R = static_cast<std::uint8_t>(row[x].R + GradeGridValue(x));
      }
    }
}

// The transform converts the table in place as if it were a 32 x 1024 picture. A refusal gives
// nil, as an untouched identity table could not be told from a real conversion.
TRef<TSysBitmap> MakeProfileTable(TColorTransform* transform) {
  if (!transform) return nullptr;
  TRef<TSysBitmap> table = CreateSysBitmap(GradeGridSize, GradeTableRows, PixelFormatA8R8G8B8);
  FillIdentityTable32(table.Get());
  if (!transform->TransformBitmap(table.Get())) return nullptr;
  return table;
}

// --- the shared video tables

TSysBitmap* GetVideoColorTable(bool rgbFrames, TColorProfile* profile) {
  // Held while the table is built, so two threads cannot build the same one twice. The mutex is
  // not recursive: nothing called below may come back to these functions.
  std::lock_guard<std::mutex> lock(VideoTableLock);
  TVideoTableSlot& slot = VideoTables[rgbFrames ? 1 : 0];
  // The switch wins over a profile the caller passes explicitly.
  if (ColorConversionDisabled.load(std::memory_order_relaxed))
    profile = nullptr;
  else if (!profile)
    profile = GetDisplayColorProfile();
  const std::u16string name = profile ? profile->Name : std::u16string();
  if (slot.Table && slot.ProfileName == name) return slot.Table.Get();

  // Emptied first and filled last: if building throws, the slot holds no table, and the next
  // request builds again.
  slot.Table.Reset();
  TRef<TSysBitmap> table = CreateSysBitmap(GradeGridSize, GradeTableRows, PixelFormatA8R8G8B8);
  if (rgbFrames)
    FillIdentityTable32(table.Get());
  else
    FillYUVTable(table.Get());
  if (profile) {
    // By now the YUV table already holds RGB results, so the transform only has to carry them on
    // into the profile.
    TRef<TColorTransform> transform =
        CreateColorTransform(rgbFrames ? SRGBProfile : YUVSRGBProfile, profile);
    if (transform) transform->TransformBitmap(table.Get());
  }
  slot.Table = std::move(table);
  slot.ProfileName = name;
  return slot.Table.Get();
}

// A pointer got from GetVideoColorTable outlives this call only where a reference is held, as
// SetBaseTable does.
void ReleaseVideoColorTables() {
  std::lock_guard<std::mutex> lock(VideoTableLock);
  for (TVideoTableSlot& slot : VideoTables) {
    slot.Table.Reset();
    slot.ProfileName.clear();
  }
}

// --- the device texture

TCustomColorGradeTexture::TCustomColorGradeTexture(T3DScreen* screen, bool volume)
    : TCustomTexture(screen), Volume(volume) {
  if (volume) {
    SetKind(TextureKind::Volume);
    SetSize(GradeGridSize, GradeGridSize);
  } else {
    SetSize(GradeRampWidth, GradeRampHeight);
  }
}

void TCustomColorGradeTexture::Dispose() {
  BaseTable.Reset();
  Filters.Reset();
  TCustomTexture::Dispose();
}

// The old device texture must go first, because GetDeviceTexture returns an existing one
// unchanged. On a device that is not ready nothing is made until the next request.
void TCustomColorGradeTexture::SetFilter(TObjectFilter* chain) {
  Filters = TRef<TObjectFilter>(chain);
  ReleaseDeviceObjects();
  GetDeviceTexture();
}

// Only stores the table. It reaches the device when the texture is next filled, so a caller
// follows up with SetFilter.
void TCustomColorGradeTexture::SetBaseTable(TSysBitmap* table, bool owned) {
  // The holder keeps a reference either way, so a shared table outlives a cache that drops it.
  BaseTable = TRef<TSysBitmap>(table);
  OwnsBase = owned;
}

T3DTexture* TCustomColorGradeTexture::GetDeviceTexture() {
  return DeviceTexture ? DeviceTexture.Get() : CreateDeviceTexture();
}

// Creates, locks, fills and unlocks, and publishes the texture only if all of it succeeded;
// otherwise the local reference drops it and a later request tries again.
T3DTexture* TCustomColorGradeTexture::CreateDeviceTexture() {
  if (DeviceTexture) return DeviceTexture.Get();
  if (!Screen || !Screen->IsDeviceReady()) return nullptr;
  T3DRenderer* renderer = Screen->Renderer.Get();
  bool filled = false;
  TRef<T3DTexture> texture;
  if (Volume) {
    texture = renderer->CreateVolumeTexture(GradeGridSize, GradeGridSize, GradeGridSize);
    auto* surface = texture ? dynamic_cast<TVolumeSurface*>(texture->GetSurface(0)) : nullptr;
    TRef<TBitmap> box =
        surface ? surface->LockBox(0, 0, 0, 0, GradeGridSize, GradeGridSize, GradeGridSize)
                : nullptr;
    if (auto* rows = dynamic_cast<TSysBitmap*>(box.Get())) {
      Fill(rows);
      filled = surface->UnlockBox(0, box);
    }
  } else {
    const TSize size{GradeRampWidth, GradeRampHeight};
    texture = renderer->CreateTexture(TextureKind::Plain, size, size, false);
    T3DSurface* surface = texture ? texture->GetSurface(0) : nullptr;
    TRef<TBitmap> rect =
        surface ? surface->LockRect({0, 0, GradeRampWidth, GradeRampHeight}, 0) : nullptr;
    if (auto* rows = dynamic_cast<TSysBitmap*>(rect.Get())) {
      Fill(rows);
      filled = surface->UnlockRect(rect);
    }
  }
  if (!filled) {
    // Requests may repeat at every draw, so the flag keeps the same failure from flooding the log.
    if (!NoLevelsReported)
      GetLog()->WriteInts(u"Colour grade table not made on the device, volume ", {Volume ? 1 : 0},
                          u"");
    NoLevelsReported = true;
    return nullptr;
  }
  DeviceTexture = std::move(texture);
  Uploaded = true;
  // When the texture is released from the device side, this object lets go of it as well, and the
  // next request rebuilds it from the stored base and chain.
  DeviceTexture->OnOwnerRelease = {
      [](void* data, T3DTexture*) {
        static_cast<TCustomColorGradeTexture*>(data)->ReleaseDeviceObjects();
      },
      this};
  return DeviceTexture.Get();
}

void TCustomColorGradeTexture::UpdateContent(TBitmap* /*bitmap*/) {
  // Filled in CreateDeviceTexture: the table has its own layouts, not the picture upload's.
}

// Each entry begins as an input colour and ends as the chain's result for it, so a table can
// express only filters that work on a pixel's own colour.
void TCustomColorGradeTexture::Fill(TSysBitmap* rows) {
  if (Volume) {
    CheckTable(rows, 4, GradeGridSize, GradeTableRows);
    TSysBitmap* base = BaseTable.Get();
    // Copied row by row, as the locked rows may have another pitch than the base. A base that does
    // not fit is replaced by the identity, so the chain still applies.
    if (base && base->PixelFormat && base->PixelFormat->BytesPerPixel == 4 &&
        base->Width >= GradeGridSize && base->Height >= GradeTableRows) {
      for (std::int32_t y = 0; y < GradeTableRows; ++y)
        std::memcpy(rows->View32(y), base->View32(y), GradeGridSize * sizeof(TFColorA));
    } else {
      if (base) GetLog()->Write(u"Colour grade base table of another layout, identity used");
      FillIdentityTable32(rows);
    }
    if (Filters) ApplyChainToPixels(Filters.Get(), rows->ScanLines, GradeGridSize, GradeTableRows);
    return;
  }
  CheckTable(rows, 4, GradeRampWidth, 1);
  FillRamp(rows);
  if (Filters) {
    ApplyChainToPixels(Filters.Get(), rows->ScanLines, GradeRampWidth, 1);
    // Channel filters copy their row themselves; a chain that has none left enabled does not.
    for (std::int32_t y = 1; y < rows->Height; ++y)
      std::memcpy(rows->View32(y), rows->View32(0), GradeRampWidth * sizeof(TFColorA));
  }
}

// --- start-up

TRef<TColorGradeWrapper> MakeColorGradeHolder(TObjectFilter* chain) {
  return MakeRef<TColorGradeHolder>(chain);
}

// Has to run before objects ask for grades through the hooks. Release order lets a thread that
// reads a pointer with acquire see all that was written before it.
void ColorGradeGeneratorInitialization() {
  ColorGradeWrapperHook.store(&MakeColorGradeHolder, std::memory_order_release);
  BackgroundTableHook.store(&MakeProfileTable, std::memory_order_release);
}

}  // namespace kyv
