#include "image/store/SysImage.h"

#include "core/base/kvExceptions.h"
#include "image/bitmaps/SysBitmapUtils.h"

namespace kyv {

// ---- TSysBitmapStore ----

TSysBitmapStore::TSysBitmapStore(const std::u16string& fileName, const TSize& size,
                                 TPixelFormat* format, const TLevelHookFactory& factory) {
  Params.FileName = fileName;
  Params.Size = size;
  Params.PixelFormat = format;
  if (factory.Assigned()) LevelHook = factory(Params);
}

TBitmap* TSysBitmapStore::MatchBitmap(TBitmap* bitmap, TBitmapClass wanted, TPixelFormat* format) {
  if (wanted && wanted->InheritsFrom(TDirectBitmap::ClassRef())) {
    if (auto* wrapper = dynamic_cast<TSysDirectWrapper*>(bitmap)) {
      TDirectBitmap* inner = wrapper->Bitmap();
      if (inner && BitmapMatches(inner, format, wanted)) return inner;
    }
  }
  return TBitmapStore::MatchBitmap(bitmap, wanted, format);
}

void TSysBitmapStore::GetMipLevel(TMipLevel& level, std::int32_t index, TPixelFormat* format,
                                  TBitmapClass wanted) {
  KYV_ASSERT(index >= 0, "TSysBitmapStore.GetMipLevel - Index<0");
  LoadMipLevel(level, index);
  if (level.Bitmap) {
    level.Bitmap->OnProgress = OnProgress;
    if (LevelHook) {
      LevelHook(this, level);
      if (level.Bitmap) level.Bitmap->OnProgress = OnProgress;
    }
    return;
  }
  // Level 0 cannot be built from anything; the caller reports it as missing.
  if (index == 0) return;

  // Pictures with alpha are halved premultiplied, so that transparent pixels lend no colour.
  const bool alpha = Params.PixelFormat && Params.PixelFormat->HasAlpha;
  TPixelFormat* work = alpha ? PixelFormatA8r8g8b8 : PixelFormatR8G8B8;
  TPixelFormat* target = !alpha                          ? PixelFormatR8G8B8
                         : format == PixelFormatA8r8g8b8 ? PixelFormatA8r8g8b8
                                                         : PixelFormatA8R8G8B8;

  // Level 0 is only borrowed here; the temporary premultiplied copy is the one thing released.
  // A straight 32-bit level 0 needs no copy: it is premultiplied row by row as it is halved.
  TSysBitmap* source = nullptr;
  bool premultiplySource = false;
  TRef<TSysBitmap> premultipliedCopy;
  if (index == 1) {
    TBitmap* level0 = GetBitmap(0, nullptr, nullptr);
    auto* sys = dynamic_cast<TSysBitmap*>(level0);
    if (sys && level0->PixelFormat == work) {
      source = sys;
    } else if (work == PixelFormatA8r8g8b8 && level0->PixelFormat == PixelFormatA8R8G8B8) {
      // A direct level 0 is served as a system bitmap over the same pixels (any other kind
      // would be converted and kept: the copy below is only temporary).
      if (!sys && dynamic_cast<TDirectBitmap*>(level0))
        sys = dynamic_cast<TSysBitmap*>(GetBitmap(0, level0->PixelFormat, TSysBitmap::ClassRef()));
      source = sys;
      premultiplySource = sys != nullptr;
    }
    if (!source && work == PixelFormatA8r8g8b8) {
      premultipliedCopy = CreateSysBitmapSize(Point(level0->Width, level0->Height), work);
      premultipliedCopy->CopyFrom(level0);
      source = premultipliedCopy.Get();
    }
  }
  if (!source) {
    source = dynamic_cast<TSysBitmap*>(GetBitmap(index - 1, work, TSysBitmap::ClassRef()));
    KYV_ASSERT(source, "");
  }

  const std::int32_t width = (source->Width + 1) / 2;
  const std::int32_t height = (source->Height + 1) / 2;
  TRef<TSysBitmap> dest;
  if ((!format || format == target) && wanted && wanted->InheritsFrom(TSysBitmap::ClassRef())) {
    TRef<TBitmap> made = BitmapFactory(width, height, target, wanted, nullptr, {});
    if (auto* sys = dynamic_cast<TSysBitmap*>(made.Get())) dest = TRef<TSysBitmap>(sys);
  }
  if (!dest) dest = CreateSysBitmap(width, height, target);
  KYV_ASSERT(dest, "");
  dest->OnProgress = OnProgress;

  if (work->BytesPerPixel == 3) {
    HalveBitmap24(source, dest.Get());
  } else if (target == work) {
    if (premultiplySource)
      HalvePremultipliedBitmap32(source, dest.Get());
    else
      HalveBitmap32(source, dest.Get());
  } else {
    TRef<TSysBitmap> halved = CreateSysBitmap(width, height, work);
    KYV_ASSERT(halved, "");
    halved->OnProgress = OnProgress;
    HalveBitmap32WithStraight(source, premultiplySource, halved.Get(), dest.Get());
    // Kept beside the straight level: the next level is halved from it, instead of from a
    // re-premultiplied copy of the straight one, which would lose a step of precision.
    level.Extra = TRef<TBitmap>(halved.Get());
  }
  // The level hook is not applied: built levels come from levels it has already processed.
  level.Bitmap = TRef<TBitmap>(dest.Get());
  level.Owned = true;
  level.Index = index;
}

// ---- TWrapperBitmapStore ----

namespace {
TBitmap* CheckedBitmap(TBitmap* bitmap) {
  KYV_ASSERT(bitmap, "");
  return bitmap;
}
}  // namespace

TWrapperBitmapStore::TWrapperBitmapStore(const std::u16string& fileName, TBitmap* bitmap, bool owns,
                                         const TLevelHookFactory& factory)
    : TSysBitmapStore(fileName, TSize{CheckedBitmap(bitmap)->Width, CheckedBitmap(bitmap)->Height},
                      CheckedBitmap(bitmap)->PixelFormat, factory),
      Owns(owns),
      Bitmap(owns ? TRef<TBitmap>::Adopt(bitmap) : TRef<TBitmap>(bitmap)) {}

void TWrapperBitmapStore::LoadMipLevel(TMipLevel& level, std::int32_t index) {
  if (index != 0) return;
  level.Bitmap = Bitmap;
  level.Owned = false;
  level.Index = 0;
}

void TWrapperBitmapStore::Dispose() {
  Bitmap.Reset();
  TSysBitmapStore::Dispose();
}

// ---- Hooks ----

TRef<TImage> ImageFromBitmap(TBitmap* bitmap, bool owns, const std::u16string& fileName) {
  if (!bitmap) return nullptr;
  TRef<TBitmap> given = owns ? TRef<TBitmap>::Adopt(bitmap) : TRef<TBitmap>(bitmap);
  TRef<TSysBitmap> sys;
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
    // The wrapper owns a reference of its own, so a borrowed bitmap cannot vanish under it.
    TRef<TDirectBitmap> forWrapper(direct);
    sys = MakeRef<TSysDirectWrapper>(direct, true);
    forWrapper.Detach();
  } else if (auto* existing = dynamic_cast<TSysBitmap*>(bitmap)) {
    sys = TRef<TSysBitmap>(existing);
  } else {
    sys = CreateSysBitmapSize(Point(bitmap->Width, bitmap->Height), bitmap->PixelFormat);
    KYV_ASSERT(sys, "");
    sys->CopyFrom(bitmap);
  }
  auto store = MakeRef<TWrapperBitmapStore>(fileName, sys.Get(), false, TLevelHookFactory{});
  return MakeRef<TImage>(store.Get());
}

void SetLevelBitmap(TMipLevel& level, TRef<TBitmap> bitmap, bool owned,
                    const TProgressCallback& callback) {
  level.Bitmap = std::move(bitmap);
  if (level.Bitmap) level.Bitmap->OnProgress = callback;
  level.Owned = owned;
}

void ReplaceLevelBitmap(TMipLevel& level, TPixelFormat* format, TBitmapClass wanted,
                        const TProgressCallback& callback) {
  KYV_ASSERT(format, "");
  TRef<TBitmap> converted = ConvertBitmap(level.Bitmap.Get(), format, wanted, callback);
  KYV_ASSERT(converted, "");
  SetLevelBitmap(level, std::move(converted), true, callback);
}

namespace {

// The format rotations work in: 32-bit straight for pictures with alpha, else 24-bit.
TPixelFormat* RotationFormat(const TMipLevel& level) {
  return level.Bitmap->PixelFormat->HasAlpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8;
}

bool IsSysBitmapOf(const TMipLevel& level, TPixelFormat* format) {
  return dynamic_cast<TSysBitmap*>(level.Bitmap.Get()) && level.Bitmap->PixelFormat == format;
}

void RotateLevelQuarter(TBitmapStore* store, TMipLevel& level, bool clockwise) {
  TPixelFormat* format = RotationFormat(level);
  if (!IsSysBitmapOf(level, format))
    ReplaceLevelBitmap(level, format, TSysBitmap::ClassRef(), store->OnProgress);
  auto* source = static_cast<TSysBitmap*>(level.Bitmap.Get());
  TRef<TSysBitmap> turned = CreateSysBitmap(source->Height, source->Width, format);
  KYV_ASSERT(turned, "");
  turned->OnProgress = store->OnProgress;
  if (format == PixelFormatA8R8G8B8)
    clockwise ? RotateCWBitmap32(source, turned.Get()) : RotateCCWBitmap32(source, turned.Get());
  else
    clockwise ? RotateCWBitmap24(source, turned.Get()) : RotateCCWBitmap24(source, turned.Get());
  SetLevelBitmap(level, TRef<TBitmap>(turned.Get()), true, store->OnProgress);
}

}  // namespace

void RotateImage180(TBitmapStore* store, TMipLevel& level) {
  TPixelFormat* format = RotationFormat(level);
  // Turned in place, so a bitmap somebody else owns is copied first.
  if (!level.Owned || !IsSysBitmapOf(level, format))
    ReplaceLevelBitmap(level, format, TSysBitmap::ClassRef(), store->OnProgress);
  auto* bitmap = static_cast<TSysBitmap*>(level.Bitmap.Get());
  if (format == PixelFormatA8R8G8B8)
    Rotate180Bitmap32(bitmap);
  else
    Rotate180Bitmap24(bitmap);
}

void RotateImage90(TBitmapStore* store, TMipLevel& level) {
  RotateLevelQuarter(store, level, true);
}

void RotateImage270(TBitmapStore* store, TMipLevel& level) {
  RotateLevelQuarter(store, level, false);
}

void SysImageInitialization() {
  ImageFromBitmapHook = ImageFromBitmap;
  Rotate90Hook = RotateImage90;
  Rotate180Hook = RotateImage180;
  Rotate270Hook = RotateImage270;
}

}  // namespace kyv
