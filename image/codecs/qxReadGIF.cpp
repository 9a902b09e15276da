/*
 * Decodes GIF files into 32-bit bitmaps, one frame at a time. ReadImage resets the reader's state,
 * reads the header, global colour table and first frame, and must run before ReadFrame or
 * SkipFrame, which move on from the current stream position. NextBlock finds each image and
 * gathers the extensions before it; the frame's palette is then chosen, PrepareFrame sets size and
 * transparency, DecodeLZW fills IndexBuffer and WriteToBitmap turns its indexes into colours.
 * Transparency is made by altering an entry of the palette in use, so that change has to be undone
 * before the next frame is read. Each bitmap has the size of its own image descriptor; frames are
 * not composed onto each other.
 */
#include "image/codecs/qxReadGIF.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/codecs/qxBitmapLoader.h"

namespace kyv {

namespace {

constexpr std::int32_t MaxCodes = 4096;
constexpr std::int32_t MaxCodeSize = 12;

// Folds a negative read result into 0, so callers need only compare the returned count with what
// they asked for.
std::int32_t ReadGifSome(TStream* stream, void* buffer, std::int32_t count) {
  return count > 0 ? std::max(stream->Read(buffer, count, 0, count), 0) : 0;
}

void ReadGifExactly(TStream* stream, void* buffer, std::int32_t count) {
  if (ReadGifSome(stream, buffer, count) != count) throw EStreamReadError();
}

// Passes over data sub-blocks up to their 0 terminator.
void SkipSubBlocks(TStream* stream) {
  for (;;) {
    std::uint8_t length = stream->ReadByte();
    if (length == 0) return;
    stream->SetPosition(stream->GetPosition() + length);
  }
}

// Multiplies in 64 bits before dividing: position 50 of 200 gives 25. An empty or unknown size
// reports 0, and positions past the end stay at 100.
std::uint8_t Percent(std::int64_t position, std::int64_t size) {
  if (size <= 0) return 0;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(position * 100 / size, 0, 100));
}

// LZW codes taken least significant bit first across the data sub-blocks of one frame.
class TCodeReader {
 public:
  explicit TCodeReader(TStream* stream) : FStream(stream) {}

  // False when the sub-blocks end before the code is complete.
  bool Read(std::int32_t size, std::int32_t& code) {
    // Bytes are added above the bits still waiting. With 3-bit codes the byte 0x8C (10001100)
    // yields 4, then 1, and leaves the bits 10, which become the low bits of the next code. At
    // most 11 bits wait when a byte is added for a 12-bit code, so 32 bits are ample.
    while (FBits < size) {
      if (FPos == FLength && !NextBlock()) return false;
      FAccumulator |= std::uint32_t{FBlock[FPos++]} << FBits;
      FBits += 8;
    }
    code = static_cast<std::int32_t>(FAccumulator & ((1u << size) - 1));
    FAccumulator >>= size;
    FBits -= size;
    return true;
  }

  // Passes over the sub-blocks not read yet, up to the terminator.
  void SkipRest() {
    // The unread part of the current block is simply dropped, since the stream already stands
    // behind it.
    while (NextBlock()) {
    }
  }

 private:
  // Loads the next sub-block into FBlock. A block cut short by the end of the stream is still used
  // for the bytes it has. Once a terminator or the end is met, FEnded keeps later calls from
  // reading on into the following GIF block.
  bool NextBlock() {
    if (FEnded) return false;
    std::uint8_t length = 0;
    if (ReadGifSome(FStream, &length, 1) != 1 || length == 0) {
      FEnded = true;
      return false;
    }
    std::int32_t got = ReadGifSome(FStream, FBlock, length);
    if (got < length) LogWrite(u"GIFWarning: OutOfData! ");
    if (got == 0) {
      FEnded = true;
      return false;
    }
    FPos = 0;
    FLength = got;
    return true;
  }

  TStream* FStream;
  std::uint8_t FBlock[255];
  std::int32_t FPos = 0;
  std::int32_t FLength = 0;
  std::uint32_t FAccumulator = 0;
  std::int32_t FBits = 0;
  bool FEnded = false;
};

// The string table: each entry is its prefix entry followed by one index.
struct TLzwTable {
  std::uint16_t Prefix[MaxCodes];
  std::uint16_t Length[MaxCodes];
  std::uint8_t Suffix[MaxCodes];
  std::uint8_t First[MaxCodes];
};

}  // namespace

// --- TCustomImageReader ---

void TCustomImageReader::Progress(std::uint8_t stage, std::uint8_t percent, bool redraw,
                                  const TRect& rect, const std::u16string& message,
                                  bool& continueReading) {
  if (OnProgress) OnProgress(this, stage, percent, redraw, rect, message, continueReading);
}

// --- TGifPalette ---

void TGifPalette::Clear() {
  Items.clear();
  Count = 0;
}

// Items grows ahead of use, to 16, 32, 64 and so on, so Count and not Items.size() tells how many
// colours were added.
void TGifPalette::Add(TColorARGB color) {
  if (static_cast<std::size_t>(Count) >= Items.size())
    Items.resize(Items.size() < 16 ? 16 : Items.size() * 2);
  if (static_cast<std::size_t>(Count) >= Items.size()) AssertFailed("", __FILE__, 227);
  Items[Count++] = color;
}

// Lowering the count keeps the old entries in Items; raising it past their number adds zero
// entries.
void TGifPalette::SetCount(std::int32_t count) {
  count = std::max(count, 0);
  if (Items.size() < static_cast<std::size_t>(count)) Items.resize(count);
  Count = count;
}

// --- TGifReader ---

TGifReader::TGifReader()
    : LocalPalette(MakeRef<TGifPalette>()), GlobalPalette(MakeRef<TGifPalette>()) {
  CurrentPalette = GlobalPalette.Get();
}

void TGifReader::Dispose() {
  // Both pointers refer to palettes held by the two references below, so they are cleared before
  // those are let go.
  CurrentPalette = nullptr;
  FChangedPalette = nullptr;
  LocalPalette = nullptr;
  GlobalPalette = nullptr;
  IndexBuffer = {};
  TCustomImageReader::Dispose();
}

// Leaves the stream where it was, whatever the result, so the caller can go on to test other
// formats.
bool TGifReader::CheckFormat(TStream* stream) {
  const std::int64_t start = stream->GetPosition();
  std::uint8_t data[13] = {};
  std::int32_t got = ReadGifSome(stream, data, sizeof data);
  stream->SetPosition(start);
  return got >= 6 && std::memcmp(data, "GIF", 3) == 0 &&
         (std::memcmp(data + 3, "87a", 3) == 0 || std::memcmp(data + 3, "89a", 3) == 0);
}

void TGifReader::ClearGraphicControl() {
  HasGraphicControl = false;
  GraphicControl = {};
}

// Undoes the alpha change PrepareFrame made for the last frame. Without it, an index transparent
// in one frame would stay transparent in later frames that share the global palette. Forgetting
// the palette afterwards makes a second call harmless.
void TGifReader::RestoreTransparentColor() {
  if (FChangedPalette && FChangedIndex >= 0 &&
      static_cast<std::size_t>(FChangedIndex) < FChangedPalette->Items.size())
    FChangedPalette->Items[FChangedIndex] = SavedColor;
  FChangedPalette = nullptr;
  FChangedIndex = -1;
}

void TGifReader::ReadImage(TStream* stream, TRef<TDirectBitmap>& bitmap) {
  InitBitmapUnits();
  bitmap = nullptr;
  Animated = false;
  LoopCount = 1;
  HasLoopBlock = false;
  ClearGraphicControl();
  GlobalPalette->Clear();
  LocalPalette->Clear();
  CurrentPalette = GlobalPalette.Get();
  FChangedPalette = nullptr;
  FChangedIndex = -1;
  IndexBuffer = {};
  // Buffered skip data is matched by stream position alone, so bytes kept from an earlier stream
  // could be mistaken for this one's.
  FSkipCount = 0;

  bool go = true;
  Progress(0, 0, false, {}, {}, go);
  if (!go) return;
  stream->SetPosition(0);
  ReadGifSome(stream, Header.Data.data(), static_cast<std::int32_t>(Header.Data.size()));
  GlobalTableBits = Header.TableBits();
  ColorResolution = Header.ColorResolution();
  Progress(1, Percent(stream->GetPosition(), stream->GetSize()), false, {}, {}, go);
  if (!go) return;
  // The table has 2 to the power of bits + 1 entries: bits 7 gives 2 << 7 = 256 colours, or 768
  // bytes.
  if (Header.HasGlobalTable()) ReadGlobalPalette(stream, 2 << Header.TableBits());

  for (;;) {
    bool atEnd = false;
    std::uint8_t block = NextBlock(stream, &atEnd);
    if (block == ';') {
      // A trailer that was really read is put back, so a later call meets it again and also
      // reports the end. At the end of the data nothing was consumed and there is nothing to put
      // back.
      if (!atEnd) stream->SetPosition(stream->GetPosition() - 1);
      break;
    }
    if (block != ',') continue;
    ReadGifSome(stream, Descriptor.Data.data(), static_cast<std::int32_t>(Descriptor.Data.size()));
    // When the first frame fails, bitmap stays nil, but the closing progress report is still sent.
    if (!ReadFrameData(stream, bitmap)) break;
    Progress(1, Percent(stream->GetPosition(), stream->GetSize()), false, {}, {}, go);
    if (!go) return;

    // Look ahead for a second image, then put the stream and the graphic control values back
    // so that they stay the first frame's and the next frame is read with its own extensions.
    const std::int64_t next = stream->GetPosition();
    const TGifGraphicControl control = GraphicControl;
    const bool hasControl = HasGraphicControl;
    try {
      for (;;) {
        // Animation and loop values found during this look-ahead are kept; only the position and
        // the graphic control values are put back.
        block = NextBlock(stream);
        if (block == ',') Animated = true;
        if (block == ',' || block == ';') break;
      }
    } catch (const EStreamReadError&) {
      // A file cut inside an extension after the first frame still shows that frame.
    }
    stream->SetPosition(next);
    GraphicControl = control;
    HasGraphicControl = hasControl;
    break;
  }
  Progress(2, 100, false, TRect{0, 0, Width, Height}, {}, go);
}

// Clears the graphic control values first, because they apply to one image only; those found on
// the way to the descriptor then belong to this frame.
bool TGifReader::NextImageDescriptor(TStream* stream) {
  ClearGraphicControl();
  for (;;) {
    std::uint8_t block = NextBlock(stream);
    if (block == ';') return false;
    if (block == ',') break;
  }
  ReadGifSome(stream, Descriptor.Data.data(), static_cast<std::int32_t>(Descriptor.Data.size()));
  return true;
}

bool TGifReader::ReadFrame(TStream* stream, TRef<TDirectBitmap>& bitmap) {
  bitmap = nullptr;
  IndexBuffer = {};
  // Has to come before a new local table is read: that refills the same palette object, and the
  // saved colour would then overwrite an entry of the new table.
  RestoreTransparentColor();
  return NextImageDescriptor(stream) && ReadFrameData(stream, bitmap);
}

bool TGifReader::ReadFrameData(TStream* stream, TRef<TDirectBitmap>& bitmap) {
  bitmap = nullptr;
  if (Descriptor.HasLocalTable()) {
    // The table lies between the descriptor and the image data, so it is read even for a frame
    // that PrepareFrame then refuses.
    ReadPalette(stream, LocalPalette.Get(), 2 << Descriptor.TableBits());
    CurrentPalette = LocalPalette.Get();
  } else {
    CurrentPalette = GlobalPalette.Get();
  }
  if (!PrepareFrame()) {
    // Moves past the refused frame's data so that the stream stands at the next block.
    SkipImageData(stream);
    return false;
  }
  // Decoded before the bitmap is made, so that data that cannot fill the frame costs no bitmap.
  if (!DecodeLZW(stream)) return false;
  auto result = MakeRef<TDirectBitmap>(Width, Height, PixelFormatA8R8G8B8);
  if (!WriteToBitmap(result.Get())) return false;
  bitmap = result;
  return true;
}

// Passes over a frame without decoding it. The palettes and IndexBuffer stay as they are, but
// Descriptor and the graphic control values become those of the skipped frame.
bool TGifReader::SkipFrame(TStream* stream) {
  if (!NextImageDescriptor(stream)) return false;
  if (Descriptor.HasLocalTable())
    stream->SetPosition(stream->GetPosition() + 3 * (2 << Descriptor.TableBits()));
  return SkipImageData(stream);
}

// Returns the next byte that is neither zero nor the start of an extension, handling extensions on
// the way. The end of the data is returned as ';', the same as a trailer; atEnd tells the two
// apart. Other unknown bytes are returned too, and the callers loop past them.
std::uint8_t TGifReader::NextBlock(TStream* stream, bool* atEnd) {
  if (atEnd) *atEnd = false;
  for (;;) {
    std::uint8_t b = 0;
    if (ReadGifSome(stream, &b, 1) != 1) {
      if (atEnd) *atEnd = true;
      return ';';
    }
    if (b == 0) continue;
    if (b != '!') return b;
    std::uint8_t label = stream->ReadByte();
    if (label == 0xF9) {
      ReadGifSome(stream, GraphicControl.Data.data(),
                  static_cast<std::int32_t>(GraphicControl.Data.size()));
      HasGraphicControl = true;
    } else if (label == 0xFF) {
      for (std::uint8_t length = stream->ReadByte(); length != 0; length = stream->ReadByte()) {
        if (length != 11) {
          stream->SetPosition(stream->GetPosition() + length);
          continue;
        }
        char id[11];
        ReadGifExactly(stream, id, 11);
        if (std::memcmp(id, "NETSCAPE2.0", 11) != 0) continue;
        HasLoopBlock = true;
        length = stream->ReadByte();
        // This zero was the extension's terminator; continuing the loop would take the first byte
        // after it for a length.
        if (length == 0) break;
        if (length != 3) {
          stream->SetPosition(stream->GetPosition() + length);
          continue;
        }
        std::uint8_t loop[3];
        ReadGifExactly(stream, loop, 3);
        if (loop[0] == 1) {
          Animated = true;
          // Low byte first: 0x2C, 0x01 gives 44 + 256 = 300. The value 65535 is treated like a
          // stored 0.
          LoopCount = loop[1] | loop[2] << 8;
          if (LoopCount == 65535) LoopCount = 0;
        }
      }
    } else {
      // Comments, plain text and labels this reader does not know: their sub-blocks are data,
      // never block introducers.
      SkipSubBlocks(stream);
    }
  }
}

// Returns false for an empty or too large frame before any palette entry is touched, so a refused
// frame leaves nothing to restore. The signature is checked here, not when the header is read.
bool TGifReader::PrepareFrame() {
  if (Header.Signature() != "GIF" || (Header.Version() != "87a" && Header.Version() != "89a"))
    AssertFailed("Unknown/Unsupported GIF image type", __FILE__, 306);
  Width = Descriptor.Width();
  Height = Descriptor.Height();
  Interlaced = Descriptor.Interlaced();
  // Without a graphic control extension a non-zero background index is taken as transparent;
  // stored shows look this way.
  HasTransparency = Header.BackgroundIndex() != 0;
  TransparentIndex = Header.BackgroundIndex();
  if (HasGraphicControl) {
    HasTransparency = GraphicControl.HasTransparency();
    if (HasTransparency) TransparentIndex = GraphicControl.TransparentIndex();
  }
  if (Width < 1 || Height < 1 || std::int64_t{Width} * Height > MaxDecodedPixels) return false;
  // Starting from zeros means that pixels the data never reaches show palette entry 0.
  IndexBuffer.assign(static_cast<std::size_t>(Width) * Height, 0);
  if (HasTransparency) {
    // Entries past the colour table are transparent black already.
    if (CurrentPalette->Items.size() < 256) CurrentPalette->Items.resize(256, 0);
    TColorARGB& entry = CurrentPalette->Items[TransparentIndex];
    SavedColor = entry;
    // Clears only the alpha byte and keeps the colour. Any index from 0 to 255 is in range, as the
    // palette has 256 entries by now.
    entry &= 0x00FFFFFF;
    FChangedPalette = CurrentPalette;
    FChangedIndex = TransparentIndex;
  }
  return true;
}

void TGifReader::ReadGlobalPalette(TStream* stream, std::int32_t count) {
  ReadPalette(stream, GlobalPalette.Get(), count);
}

void TGifReader::ReadPalette(TStream* stream, TGifPalette* palette, std::int32_t count) {
  count = std::clamp(count, 0, 256);
  // Entries missing from a table that is cut short come out as opaque black, while those past
  // count are transparent black.
  std::uint8_t rgb[256 * 3] = {};
  ReadGifSome(stream, rgb, count * 3);
  palette->Items.assign(256, 0);
  for (std::int32_t i = 0; i < count; ++i)
    palette->Items[i] = ColorFromRGBA(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255);
  palette->Count = count;
}

// Fills IndexBuffer in stored row order, and PrepareFrame must have sized it. An end code or the
// end of the data before the frame is full fails the frame; an invalid code instead keeps the
// pixels so far and returns true.
bool TGifReader::DecodeLZW(TStream* stream) {
  std::uint8_t minimum = 0;
  if (ReadGifSome(stream, &minimum, 1) != 1) return false;
  if (minimum >= MaxCodeSize) AssertFailed("ClearCode too large", __FILE__, 702);
  const std::int32_t clear = 1 << minimum;
  const std::int32_t end = clear + 1;
  const std::int64_t total = static_cast<std::int64_t>(IndexBuffer.size());
  std::uint8_t* out = IndexBuffer.data();

  auto table = std::make_unique<TLzwTable>();
  for (std::int32_t c = 0; c < clear; ++c) {
    table->Suffix[c] = table->First[c] = static_cast<std::uint8_t>(c);
    table->Length[c] = 1;
  }
  TCodeReader reader(stream);
  // With minimum 2, clear is 4, end is 5, the first free code is 6 and codes start 3 bits wide.
  // They widen to 4 bits once next reaches 8, and stop at 12 bits.
  std::int32_t size = minimum + 1;
  std::int32_t next = clear + 2;
  std::int32_t previous = -1;
  std::int64_t written = 0;
  bool warned = false;

  while (written < total) {
    std::int32_t code;
    if (!reader.Read(size, code)) {
      LogWrite(u"GIFWarning: DecodeTooFewBits! ");
      return false;
    }
    if (code == clear) {
      size = minimum + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) {
      reader.SkipRest();
      return false;
    }
    if (previous < 0) {
      // After a clear only single indexes are defined.
      if (code > end) break;
      out[written++] = static_cast<std::uint8_t>(code);
      previous = code;
    } else {
      // Only codes already in the table, or the one about to be added, are valid; a larger
      // code ends the frame with what was decoded so far.
      if (code > next || (code == next && next >= MaxCodes)) break;
      // The entry is added before the string is written, because the code may name that very
      // entry. With previous 1 and both code and next 6, entry 6 becomes the string 1, 1. A full
      // table stays as it is until the next clear code.
      if (next < MaxCodes) {
        table->Prefix[next] = static_cast<std::uint16_t>(previous);
        table->Suffix[next] = code == next ? table->First[previous] : table->First[code];
        table->First[next] = table->First[previous];
        table->Length[next] = static_cast<std::uint16_t>(table->Length[previous] + 1);
        ++next;
      }
      // Written from its last index back to its first, cut at the end of the frame.
      std::int64_t at = written + table->Length[code] - 1;
      std::int32_t c = code;
      std::int32_t links = 0;
      for (;;) {
        if (at < total) out[at] = table->Suffix[c];
        if (c < clear || at <= written) break;
        c = table->Prefix[c];
        --at;
        if (++links > MaxCodes) break;
      }
      // A sound string reaches its single-index root just as at reaches written. Stopping anywhere
      // else means the prefix chain and the stored length disagree.
      if (links > MaxCodes || c >= clear) {
        if (!warned) LogWrite(u"GIF Warning: DecodeCircular! ");
        warned = true;
        break;
      }
      written = std::min(total, written + table->Length[code]);
      previous = code;
    }
    // The code size follows the next free code, also right after a clear for the smallest
    // minimum sizes.
    while (size < MaxCodeSize && next >= (1 << size)) ++size;
  }
  // The frame may be full before the end code is read; the rest has to be passed over so that the
  // next block starts in the right place.
  reader.SkipRest();
  return true;
}

// Hops from one length byte to the next inside a large buffer instead of reading each sub-block.
// The buffer survives between calls, so a run of small frames can be skipped with few reads.
bool TGifReader::SkipImageData(TStream* stream) {
  std::uint8_t minimum = 0;
  if (ReadGifSome(stream, &minimum, 1) != 1) return false;
  for (;;) {
    const std::int64_t position = stream->GetPosition();
    if (position < FSkipStart || position >= FSkipStart + FSkipCount) {
      FSkipStart = position;
      FSkipCount =
          ReadGifSome(stream, FSkipBuffer.data(), static_cast<std::int32_t>(FSkipBuffer.size()));
      if (FSkipCount == 0) return false;
    }
    std::int64_t i = position - FSkipStart;
    while (i < FSkipCount) {
      std::uint8_t length = FSkipBuffer[i];
      if (length == 0) {
        // Filling the buffer moved the stream far ahead, so it is set back to just behind the
        // terminator.
        stream->SetPosition(FSkipStart + i + 1);
        return true;
      }
      i += 1 + length;
    }
    const std::int64_t size = stream->GetSize();
    if (size >= 0 && FSkipStart + i >= size) return false;
    // The next length byte lies outside the buffer. The position has grown by at least one byte,
    // so the loop comes to an end.
    stream->SetPosition(FSkipStart + i);
  }
}

bool TGifReader::WriteToBitmap(TDirectBitmap* bitmap) {
  if (!bitmap || bitmap->Width != Width || bitmap->Height != Height ||
      bitmap->Rows32.size() != static_cast<std::size_t>(Height) ||
      IndexBuffer.size() < static_cast<std::size_t>(Width) * Height)
    return false;
  // A full table of 256 makes any index byte valid; those without a palette entry give transparent
  // black.
  TFColorA colors[256] = {};
  const auto& items = CurrentPalette->Items;
  for (std::size_t i = 0; i < 256 && i < items.size(); ++i)
    colors[i] = {ColorBlue(items[i]), ColorGreen(items[i]), ColorRed(items[i]),
                 ColorAlpha(items[i])};
  // First row and step of each interlace pass. For a height of 10 the stored rows go to 0, 8, then
  // 4, then 2, 6, then 1, 3, 5, 7, 9.
  static constexpr std::int32_t passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  const std::uint8_t* source = IndexBuffer.data();
  auto writeRow = [&](std::int32_t y) {
    TFColorA* row = bitmap->Rows32[y].data();
    for (std::int32_t x = 0; x < Width; ++x) row[x] = colors[source[x]];
    // Source advances in stored order whatever row is being written, so the interlaced and plain
    // paths can share this code.
    source += Width;
  };
  if (Interlaced) {
    for (const auto& pass : passes)
      for (std::int32_t y = pass[0]; y < Height; y += pass[1]) writeRow(y);
  } else {
    for (std::int32_t y = 0; y < Height; ++y) writeRow(y);
  }
  return true;
}

}  // namespace kyv
