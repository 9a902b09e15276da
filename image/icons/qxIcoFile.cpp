/*
 * Reads an icon or cursor directory once, in the constructor, and decodes single images from the
 * stream on demand. GetBestImage chooses an entry by its directory data alone, lets GetImage
 * decode it and may then step down the mip levels of the result. GetImage moves the position of
 * the shared stream, so the stream must stay available for as long as images are wanted, and calls
 * must not overlap.
 */
#include "image/icons/qxIcoFile.h"

#include <algorithm>

#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/codecs/qxBitmapLoader.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"

namespace kyv {

namespace {

constexpr std::uint8_t IcoPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// No store halves a picture more often than its 32-bit size allows.
constexpr std::int32_t MaxMipLevels = 31;

std::int32_t Side(std::uint8_t stored) {
  return stored == 0 ? 256 : stored;
}

}  // namespace

TIcoFile::TIcoFile(TStream* stream, bool ownsStream, const std::u16string& name)
    : Name(name), Stream(stream), OwnsStream(ownsStream) {
  KYV_ASSERT(stream, "");
  try {
    ReadDirectory();
  } catch (...) {
    // The object never completes: the stream it was given goes back now.
    if (OwnsStream) {
      Stream = nullptr;
      SafeFree(stream);
    }
    throw;
  }
}

void TIcoFile::ReadDirectory() {
  StartPos = Stream->GetPosition();
  const std::uint16_t reserved = Stream->ReadWord();
  const std::uint16_t type = Stream->ReadWord();
  const std::uint16_t count = Stream->ReadWord();
  // Returning here leaves Count at 0 and Entries empty, so both image getters answer nil for a
  // foreign stream.
  if (reserved != 0 || (type != 1 && type != 2) || count == 0) return;
  IsCursor = type != 1;
  Entries.resize(count);
  for (TIcoEntry& e : Entries) {
    e.Width = Stream->ReadByte();
    e.Height = Stream->ReadByte();
    e.ColorCount = Stream->ReadByte();
    e.Reserved = Stream->ReadByte();
    e.Planes = Stream->ReadWord();
    e.BitCount = Stream->ReadWord();
    e.BytesInRes = static_cast<std::uint32_t>(Stream->ReadInt32());
    e.ImageOffset = static_cast<std::uint32_t>(Stream->ReadInt32());
  }
  // Set only after the whole directory has been read, so Count matches Entries.
  Count = count;
}

void TIcoFile::Dispose() {
  if (OwnsStream) {
    TStream* stream = Stream;
    Stream = nullptr;
    SafeFree(stream);
  }
  TRefObject::Dispose();
}

TRef<TImage> TIcoFile::GetImage(std::int32_t index) {
  if (index < 0 || index >= Count) return nullptr;
  // Offsets are relative to the ICO data, which may sit inside a larger stream: data starting at
  // 100 with an image offset of 22 is read from 122.
  const std::int64_t start = StartPos + Entries[static_cast<std::size_t>(index)].ImageOffset;
  Stream->SetPosition(start);
  std::uint8_t head[8] = {};
  const std::int32_t got = Stream->Read(head, 8, 0, 8);
  // The signature test consumed bytes that belong to the image, so both readers start again from
  // its first byte.
  Stream->SetPosition(start);
  if (got == 8 && std::equal(head, head + 8, IcoPngSignature))
    return LoadImageFromStream(Stream, u".png");
  TRef<TDirectBitmap> bitmap = ReadIconDib(Stream);
  if (!bitmap) return nullptr;
  return ImageFromBitmap(bitmap.Get(), false, u"");
}

TRef<TImage> TIcoFile::GetBestImage(std::int32_t wantW, std::int32_t wantH, bool useMipLevels) {
  if (Count == 0) return nullptr;
  wantW = std::max(wantW, 1);
  wantH = std::max(wantH, 1);
  std::int32_t covering = -1, shortest = -1;
  for (std::int32_t i = 0; i < Count; ++i) {
    const TIcoEntry& e = Entries[static_cast<std::size_t>(i)];
    const std::int32_t w = Side(e.Width), h = Side(e.Height);
    // Both sides must be too small for an entry to count as short: for a wanted 32 by 32, an entry
    // of 16 by 48 is covering.
    if (w < wantW && h < wantH) {
      if (shortest < 0) {
        shortest = i;
      } else {
        const TIcoEntry& t = Entries[static_cast<std::size_t>(shortest)];
        if (w > Side(t.Width) || h > Side(t.Height) || e.BitCount > t.BitCount) shortest = i;
      }
    } else if (covering < 0) {
      covering = i;
    } else {
      const TIcoEntry& t = Entries[static_cast<std::size_t>(covering)];
      // One criterion is enough to replace the earlier choice. For a wanted 32 by 32, a 48 by 48
      // entry gives way to a later 32 by 32 one.
      if (w < Side(t.Width) || h < Side(t.Height) || e.BitCount > t.BitCount) covering = i;
    }
  }
  // Count is above 0 here, so the loop has set at least one of the two indexes.
  TRef<TImage> image = GetImage(covering >= 0 ? covering : shortest);
  if (!image || !useMipLevels) return image;

  // The walk ends at the wanted size or at the last level the store really has (a level that
  // is no smaller than the one before it).
  std::int64_t w = image->Params.Size.cx, h = image->Params.Size.cy;
  // With 256 by 256 and a wanted 48 by 48, halving levels go to 128 and then 64; 64 is below 96,
  // so the walk stops there and the result still covers the wanted size.
  TBitmap* bitmap = nullptr;
  for (std::int32_t level = 1;
       level <= MaxMipLevels && w >= 2 * std::int64_t{wantW} && h >= 2 * std::int64_t{wantH};
       ++level) {
    TBitmap* next = image->Store->GetBitmap(level);
    if (!next || (next->Width >= w && next->Height >= h)) break;
    bitmap = next;
    w = next->Width;
    h = next->Height;
  }
  if (!bitmap) return image;
  // The level belongs to the decoded image's store: the new image keeps that image alive.
  TRef<TImage> result = ImageFromBitmap(bitmap, false, u"");
  result->Store->AddTag(image.Get());
  return result;
}

}  // namespace kyv
