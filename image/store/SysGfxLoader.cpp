/*
 * Reads a container in two stages. The loader checks the magic, rewinds, and lets TGfxImage::Load
 * parse the fields and copy the compressed payload into memory, so decoding no longer needs the
 * source stream. Inflating and BMP decoding wait until the store is asked for level 0, which calls
 * GetBitmap. Data and Bitmap hold the progress: loading sets Data, and the first decode replaces
 * it with Bitmap. Because the file has been accepted by then, a bad payload gives a green picture
 * instead of a decline.
 */
#include "image/store/SysGfxLoader.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "core/streams/kvZlibUnpack.h"
#include "core/streams/qxStream.h"
#include "core/streams/qxStreamUtils.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/codecs/qxBitmapLoader.h"

namespace kyv {

namespace {

constexpr std::int32_t FieldBuckets = 251;
constexpr std::int64_t MaxPictureSize = std::int64_t{1} << 28;
// Room for the BMP headers and colour table besides the pixels of a 32-bit picture.
constexpr std::int64_t PayloadHeaderRoom = 1 << 20;
constexpr TColorARGB FallbackGreen = 0xFF00FF00;

// A memory stream that takes no more than its limit, so a payload that inflates beyond what
// the declared picture can need ends the inflate instead of filling memory.
class TBoundedMemoryStream : public TMemoryStream {
 public:
  explicit TBoundedMemoryStream(std::int64_t limit) : FLimit(limit) {}
  std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                     std::int32_t count) override {
    // With limit 100 and position 90, a write of 20 bytes is cut to 10; at or past the limit the
    // room is 0, never negative.
    const std::int64_t room = std::max<std::int64_t>(FLimit - GetPosition(), 0);
    return TMemoryStream::Write(buffer, length, offset,
                                static_cast<std::int32_t>(std::min<std::int64_t>(count, room)));
  }

 private:
  std::int64_t FLimit;
};

bool ValidPictureSize(std::int64_t width, std::int64_t height) {
  // The 64-bit parameters keep the product of two 32-bit sides from overflowing before it is
  // compared.
  return width > 0 && height > 0 && width * height <= MaxPictureSize;
}

// Accepts no blanks and no empty text, and leaves value untouched on failure.
bool ParseInt32(const std::u16string& text, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + (text[i] - u'0');
    // Testing after every digit keeps v from overflowing on long input. The bound is one above the
    // maximum so that "-2147483648" gets through; the range check below then rejects 2147483648
    // without a minus.
    if (v > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// Asserts inside an expression, because the base class needs the size before the store's
// constructor body could check anything.
TGfxImage* CheckedGfx(TGfxImage* gfx) {
  KYV_ASSERT(gfx, "");
  return gfx;
}

}  // namespace

bool CheckGfxMagic(TStream* stream) {
  char magic[4] = {};
  return stream->ReadData(magic, 4, 4) == 4 && std::equal(magic, magic + 4, "QXGF");
}

bool ReadGfxString(TStream* stream, std::u16string& text) {
  text.clear();
  try {
    // Too few bytes for the length is reported as false here, so Load can rewind instead of
    // meeting a read error.
    if (stream->GetSize() - stream->GetPosition() < 2) return false;
    const std::uint16_t length = stream->ReadWord();
    if (length > 0) {
      std::string bytes(length, '\0');
      if (stream->ReadAnsiChars(bytes, 1, length) == length) text = UTF8ToUTF16(bytes);
    }
    return true;
  } catch (const std::exception&) {
    text.clear();
    return false;
  }
}

// ---- TGfxImage ----

TGfxImage::TGfxImage() : Fields(MakeRef<THashList>(FieldBuckets)) {}

void TGfxImage::Dispose() {
  if (Fields) {
    // The table holds untyped pointers, so the values are deleted here through their real type,
    // before the table that leads to them is released.
    for (THashItem* bucket : Fields->Buckets) {
      if (!bucket) continue;
      for (TKeyItem* item = bucket->First; item; item = item->Next)
        for (std::int32_t i = 0; i < item->Count(); ++i)
          delete static_cast<TFieldValue*>(item->Get(i));
    }
    Fields.Reset();
  }
  Data.Reset();
  Bitmap.Reset();
  TRefObject::Dispose();
}

TFieldValue* TGfxImage::FindField(const std::u16string& name) {
  TKeyItem* item = nullptr;
  if (!Fields->Find(name, item) || !item) return nullptr;
  return static_cast<TFieldValue*>(item->Get(0));
}

bool TGfxImage::GetFieldText(const std::u16string& name, std::u16string& text) {
  TFieldValue* field = FindField(name);
  if (!field) return false;
  text = field->Value;
  return true;
}

bool TGfxImage::GetFieldInt(const std::u16string& name, std::int32_t& value) {
  TFieldValue* field = FindField(name);
  return field && ParseInt32(field->Value, value);
}

bool TGfxImage::Load(TStream* stream, const std::u16string& fileName) {
  const std::int64_t start = stream->GetPosition();
  // Covers the failures that return false. An exception from the field count read below passes it
  // by, which is why GfxImageLoader restores the position itself.
  auto fail = [stream, start] {
    stream->SetPosition(start);
    return false;
  };
  if (!CheckGfxMagic(stream)) return fail();
  const std::uint16_t count = stream->ReadWord();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::u16string name, value;
    if (!ReadGfxString(stream, name) || !ReadGfxString(stream, value)) return fail();
    // A repeated name adds to the same list, and lookups use its first value. After a failed Load
    // the values already added stay here until Dispose deletes them.
    Fields->Get(name)->Add(new TFieldValue(std::move(value)));
  }
  if (!GetFieldText(u"File", FileName) || !GetFieldInt(u"Width", Width) ||
      !GetFieldInt(u"Height", Height) || !GetFieldInt(u"OriginalSize", OriginalSize))
    return fail();
  if (!ValidPictureSize(Width, Height)) return fail();

  // Everything after the last field is payload; the container stores no length for it.
  const std::int64_t size = stream->GetSize() - stream->GetPosition();
  if (size < 0 || size > TMemoryStream::MaxSize) return fail();
  auto memory = MakeRef<TMemoryStream>();
  try {
    if (memory->CopyFrom(stream, size) != size || memory->GetSize() != size) return fail();
  } catch (const std::exception&) {
    return fail();
  }
  memory->SetPosition(0);
  if (auto* partial = dynamic_cast<TPartialStream*>(stream)) {
    // Reading the payload later reports progress the way the source did.
    auto window = MakeRef<TPartialStream>(memory.Get(), 0, size, true);
    window->SetProgress(partial->Progress(), partial->ChunkSize());
    Data = std::move(window);
  } else {
    Data = std::move(memory);
  }
  // TGfxBitmapStore reads the size and this format in its constructor, so Load has to succeed
  // before a store is made.
  PixelFormat = PixelFormatA8R8G8B8;
  SourceName = fileName;
  return true;
}

TBitmap* TGfxImage::GetBitmap() {
  // Returns the earlier result, or null if nothing was loaded.
  if (!Data || Bitmap) return Bitmap.Get();
  std::u16string error;
  try {
    // A 100 by 50 picture may inflate to 20,000 + 1,048,576 = 1,068,576 bytes. Widening Width
    // first keeps the product in 64 bits.
    const std::int64_t limit = std::min<std::int64_t>(
        std::int64_t{Width} * Height * 4 + PayloadHeaderRoom, TMemoryStream::MaxSize);
    auto inflated = MakeRef<TBoundedMemoryStream>(limit);
    Data->SetPosition(0);
    MakeRef<TInflator>()->Inflate(Data.Get(), inflated.Get());
    inflated->SetPosition(0);
    auto bmp = MakeRef<TPartialStream>(inflated.Get(), 0, inflated->GetSize(), false);
    if (auto* partial = dynamic_cast<TPartialStream*>(Data.Get()))
      bmp->SetProgress(partial->Progress(), partial->ChunkSize());
    // The store has already published the declared size, so a picture of any other size counts as
    // a failure.
    TRef<TDirectBitmap> decoded = ReadBmpFile(bmp.Get(), FixAlpha);
    if (!decoded)
      error = u"no BMP picture";
    else if (decoded->Width != Width || decoded->Height != Height)
      error = u"the picture is not of the declared size";
    else
      Bitmap = std::move(decoded);
  } catch (const std::exception& e) {
    error = LoaderMessageText(e.what());
  }
  // Dropped after failure as well as success, so a bad payload is neither decoded nor logged
  // again.
  Data.Reset();
  if (!Bitmap) {
    LogWrite(u"Graphics container decoding failed: " + SourceName + u": " + error);
    if (ValidPictureSize(Width, Height)) {
      auto green = MakeRef<TDirectBitmap>(Width, Height, PixelFormat);
      DirectBitmapFillRect(green.Get(), TRect{0, 0, Width, Height}, FallbackGreen);
      Bitmap = std::move(green);
    }
  }
  return Bitmap.Get();
}

// ---- TGfxBitmapStore ----

TGfxBitmapStore::TGfxBitmapStore(const std::u16string& fileName, TGfxImage* gfx,
                                 const TLevelHookFactory& factory)
    : TSysBitmapStore(fileName, TSize{CheckedGfx(gfx)->Width, gfx->Height}, gfx->PixelFormat,
                      factory),
      Gfx(gfx) {}

void TGfxBitmapStore::Dispose() {
  Gfx.Reset();
  TSysBitmapStore::Dispose();
}

void TGfxBitmapStore::LoadMipLevel(TMipLevel& level, std::int32_t index) {
  // Other levels are left without a bitmap, which makes TSysBitmapStore::GetMipLevel build them by
  // halving the level before.
  if (index != 0) return;
  level.Bitmap = TRef<TBitmap>(Gfx->GetBitmap());
  // Marks the bitmap as borrowed, so that RotateImage180 copies it before turning pixels in place.
  level.Owned = false;
  level.Index = 0;
}

// ---- Loader ----

TRef<TBitmapStore> GfxImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                  const TLevelHookFactory& factory) {
  TLoaderStream input(stream, owns);
  const bool magic = CheckGfxMagic(stream);
  if (!magic) return input.Decline();
  // Load checks the magic again, so it must start from the same position.
  stream->SetPosition(input.Start());

  auto gfx = MakeRef<TGfxImage>();
  // Must be set before the first GetBitmap, which passes it to the BMP reader. A name such as
  // "a.PNG" also turns the fix off, as the comparison ignores case.
  gfx->FixAlpha = !SameTextFolded(FileExtPart(fileName), u".png");
  try {
    if (!gfx->Load(stream, fileName)) return input.Decline();
  } catch (const EStreamReadError&) {
    // A field count cut off by the end leaves the loader as the read error, the position put
    // back like every other failure of the container.
    stream->SetPosition(input.Start());
    throw;
  }

  auto store = MakeRef<TGfxBitmapStore>(fileName, gfx.Get(), factory);
  if (!store->ColorProfile) store->ColorProfile = MakeRef<TDumpColorProfile>(fileName);
  return store;
}

void SysGfxLoaderInitialization() {
  // The BMP and GIF loaders register some of these extensions too; the magic check makes this
  // loader decline ordinary files of those kinds.
  RegisterImageLoader(GfxImageLoader, {u".qxgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"});
}

}  // namespace kyv
