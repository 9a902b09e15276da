// The system's prepared-image container ".qxgfx": the magic "QXGF", a 16-bit count of named
// text fields (each a 16-bit length and UTF-8 bytes, name then value), and a raw deflate payload
// holding a BMP file. The authoring side writes containers; this side only reads them. The
// loader serves ".qxgfx" and the other extensions the authoring side stores containers under.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/containers/qxHashLists.h"
#include "image/color/qxColorProfile.h"
#include "image/store/SysImage.h"

namespace kyv {

class TStream;

// One value of a field; owned by the container's field table.
class TFieldValue {
 public:
  explicit TFieldValue(std::u16string value) : Value(std::move(value)) {}
  std::u16string Value;
};

class TGfxImage : public TRefObject {
 public:
  // Field name → list of TFieldValue pointers in file order (names compared exactly).
  TRef<THashList> Fields;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::u16string FileName;
  std::int32_t OriginalSize = 0;
  // The compressed payload; nil before loading and after the first decode.
  TRef<TStream> Data;
  // The decoded picture; nil until decoded.
  TRef<TBitmap> Bitmap;
  // Always "A8R8G8B8".
  TPixelFormat* PixelFormat = nullptr;
  std::u16string SourceName;
  // Makes a 32-bit payload whose alpha bytes are all 0 opaque.
  bool FixAlpha = true;

  TGfxImage();

  // Reads the header and copies the payload into memory. false (position put back) for a
  // stream without the magic, with missing or malformed fields, or with a size that has a side
  // of 0 or less or more than 2^28 pixels. A stream that ends inside the field count raises the
  // stream read error.
  bool Load(TStream* stream, const std::u16string& fileName);
  // Decodes the payload once and drops it. A payload that does not inflate, is no BMP or is not
  // of the declared size gives an opaque green picture of the declared size, and one log line
  // names the file and the error.
  TBitmap* GetBitmap();
  // The first value of the field, or nil.
  TFieldValue* FindField(const std::u16string& name);
  bool GetFieldText(const std::u16string& name, std::u16string& text);
  // The first value read as a 32-bit decimal integer (optional sign, digits only).
  bool GetFieldInt(const std::u16string& name, std::int32_t& value);

 protected:
  void Dispose() override;
};

class TGfxBitmapStore : public TSysBitmapStore {
 public:
  TRef<TGfxImage> Gfx;

  // The store keeps gfx (asserted).
  TGfxBitmapStore(const std::u16string& fileName, TGfxImage* gfx, const TLevelHookFactory& factory);

  // Level 0 is the container's picture, which the container keeps owning.
  void LoadMipLevel(TMipLevel& level, std::int32_t index) override;

 protected:
  void Dispose() override;
};

// A profile that carries only a name, so that container pictures always have a profile object.
class TDumpColorProfile : public TColorProfile {
 public:
  explicit TDumpColorProfile(std::u16string name) : TColorProfile(std::move(name), {}) {}
};

// Reads 4 bytes and answers whether they are "QXGF"; the position is not put back.
bool CheckGfxMagic(TStream* stream);
// A 16-bit length and that many bytes of UTF-8. false only when fewer than 2 bytes remain or
// the text is no UTF-8; a text that the stream cuts off reads as empty.
bool ReadGfxString(TStream* stream, std::u16string& text);

// Accepts streams that start with the container magic and whose header is complete; a field
// count cut off by the end raises the stream read error.
// Owns: takes over the caller's reference, as every TImageLoaderFunc does.
TRef<TBitmapStore> GfxImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                  const TLevelHookFactory& factory);

// Registers the loader for ".qxgfx", ".bmp", ".dib", ".png", ".gif|framesatlas".
void SysGfxLoaderInitialization();

}  // namespace kyv
