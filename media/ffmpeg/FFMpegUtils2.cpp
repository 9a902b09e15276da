/*
 * Turns decoded FFmpeg frames into the program's own bitmaps and YUV images, and supplies small
 * lookups for error texts, dictionary values, decoder names, aspect codes and pixel formats. A
 * frame whose layout the target can take is copied row by row; others go through a converter that
 * keeps a libswscale context and the last format and size between frames. The converter writes
 * either into a buffer it allocates or straight into planes lent by the caller, and the size has
 * to be set by one of those two routes before scaling. The caller holds the converter reference,
 * so one holder serves one destination format.
 */
#include "media/ffmpeg/FFMpegUtils2.h"

#include <array>
#include <cmath>
#include <cstring>

#include "core/base/kvTypes.h"
#include "core/text/kvStringUtils.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/store/qxVideoSource.h"

namespace kyv {

// Allocates nothing: the buffer comes with AllocBuffer and the context with the first Scale.
// DestFormat decides both the buffer's layout and the context's output.
TFFVideoFormatConvertor::TFFVideoFormatConvertor(std::int32_t destFormat, std::int32_t flags)
    : Flags(flags), DestFormat(destFormat) {}

// Releases the buffer and the context, but not planes given through SetPlane, which stay the
// caller's. Both pointers are cleared so that a second pass finds nothing to free.
void TFFVideoFormatConvertor::Dispose() {
  if (OwnBuffer) av_free(OwnBuffer);
  OwnBuffer = nullptr;
  if (Context) sws_freeContext(Context);
  Context = nullptr;
  TRefObject::Dispose();
}

// Makes the converter's own buffer the destination for pictures of this size. False for an empty
// size, a format without a buffer size, or a failed allocation; Size is then left as it was.
bool TFFVideoFormatConvertor::AllocBuffer(TFFSize size) {
  if (size.Width <= 0 || size.Height <= 0) return false;
  // OwnBuffer is tested too because Size may have been set by SetExternalSize, with no buffer
  // behind it.
  if (size == Size && OwnBuffer) return true;
  const auto format = static_cast<AVPixelFormat>(DestFormat);
  int n = av_image_get_buffer_size(format, size.Width, size.Height, 1);
  if (n <= 0) return false;
  // OwnBufferSize is a capacity, so a smaller picture reuses the buffer. In YUV420P, 640x480 needs
  // 460800 bytes and a later 320x240 needs 115200, which fits without a new allocation.
  if (!OwnBuffer || OwnBufferSize < n) {
    if (OwnBuffer) av_free(OwnBuffer);
    OwnBuffer = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(n)));
    OwnBufferSize = OwnBuffer ? n : 0;
    if (!OwnBuffer) return false;
  }
  std::memset(Planes, 0, sizeof Planes);
  std::memset(Strides, 0, sizeof Strides);
  // The plane addresses depend on the picture's size, so they are laid out again even when the
  // buffer is reused. Alignment 1, as in the size request above, means rows without padding; the
  // two calls must agree.
  if (av_image_fill_arrays(Planes, Strides, OwnBuffer, format, size.Width, size.Height, 1) < 0)
    return false;
  Size = size;
  // No source format equals -1 when Scale gets past its first test, so the next Scale asks for a
  // context again.
  LastSourceFormat = -1;
  return true;
}

// Makes planes owned by the caller the destination. Call this first, then SetPlane for each plane,
// then Scale; the own buffer is given up here, so a later AllocBuffer allocates afresh.
void TFFVideoFormatConvertor::SetExternalSize(TFFSize size) {
  if (OwnBuffer) {
    av_free(OwnBuffer);
    OwnBuffer = nullptr;
    OwnBufferSize = 0;
  } else if (size == Size) {
    // Already external and of the same size: the context stays valid, since new plane addresses do
    // not affect it.
    return;
  }
  Size = size;
  LastSourceFormat = -1;
}

// Lends a destination plane, which must stay valid until Scale has run. An index outside 0 to 7 is
// ignored.
void TFFVideoFormatConvertor::SetPlane(std::int32_t index, std::uint8_t* plane,
                                       std::int32_t stride) {
  if (index < 0 || index >= 8) return;
  Planes[index] = plane;
  Strides[index] = stride;
}

// Converts the pixel format without resizing: Size serves as both source and destination size, so
// the source frame must cover Size.Width by Size.Height pixels. Planes and Strides must already
// describe the destination.
bool TFFVideoFormatConvertor::Scale(const TFFFramePlanes& source, std::int32_t sourceFormat) {
  if (sourceFormat == -1 || Size.Width <= 0 || Size.Height <= 0) return false;
  if (sourceFormat != LastSourceFormat || !(Size == LastSize)) {
    // Hands back the old context when the parameters still match, else frees it and makes another,
    // so the old pointer must be overwritten with the answer. Null means that the conversion
    // cannot be set up.
    Context = sws_getCachedContext(
        Context, Size.Width, Size.Height, static_cast<AVPixelFormat>(sourceFormat), Size.Width,
        Size.Height, static_cast<AVPixelFormat>(DestFormat), Flags, nullptr, nullptr, nullptr);
    LastSourceFormat = sourceFormat;
    LastSize = Size;
  }
  if (!Context) return false;
  sws_scale(Context, source.Data, source.LineSize, 0, Size.Height, Planes, Strides);
  return true;
}

namespace {

// Shared body of the 24 and 32 bit versions. The converter is made on the first call and kept in
// the caller's reference; destFormat is not looked at again once it exists, so a reference must
// not be passed between functions with different destination formats.
bool ConvertFrameToBitmap(TSysBitmap* bitmap, const TFFFramePlanes* planes,
                          std::int32_t frameFormat, TRef<TFFVideoFormatConvertor>& converter,
                          std::int32_t bytesPerPixel, AVPixelFormat destFormat) {
  // The pixel size must match destFormat, because the rows are written as raw bytes. A frame
  // format of -1 stands for no frame.
  if (!bitmap || bitmap->BytesPerPixel() != bytesPerPixel || !planes || frameFormat == -1)
    return false;
  if (!converter) converter = MakeRef<TFFVideoFormatConvertor>(destFormat, SWS_BICUBIC);
  TFFSize size{bitmap->Width, bitmap->Height};
  // A pitch means evenly spaced rows, so the first row's address and the pitch describe the whole
  // bitmap and the scaler can write into it directly. Without one, the picture is made in the
  // converter's buffer and each row is copied to its own address.
  if (bitmap->Pitch != 0) {
    converter->SetExternalSize(size);
    converter->SetPlane(0, bitmap->ScanLines[0], bitmap->Pitch);
    return converter->Scale(*planes, frameFormat);
  }
  if (!converter->AllocBuffer(size) || !converter->Scale(*planes, frameFormat)) return false;
  const std::uint8_t* src = converter->Planes[0];
  for (std::int32_t y = 0; y < size.Height; ++y, src += converter->Strides[0])
    std::memcpy(bitmap->ScanLines[y], src, static_cast<std::size_t>(size.Width) * bytesPerPixel);
  return true;
}

// The planes of one image while they are being filled. Kinds is kept beside Planes because
// EndPlane needs the same kind that BeginPlane was given; entries past PlaneCount stay null.
struct TPlaneSet {
  TSysBitmap* Planes[3] = {};
  std::int32_t Kinds[3] = {};
  std::int32_t PlaneCount = 0;
  TFFSize Size;
  bool Grey = false;
};

// Maps a luma byte to a grey 16-bit pixel with 5, 6 and 5 bits for red, green and blue. The table
// is built on the first call and lives until the program ends, so the pointer may be kept.
const std::uint16_t* GreyTable() {
  static const auto table = [] {
    std::array<std::uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      // Squeezes 0..255 towards the range that starts at 16: 0 gives 16, and 128 gives 125 (109.93
      // + 16, truncated).
      int a = static_cast<int>(std::trunc(i * 0.8588235294117647 + 16));
      // For a = 125 the outer fields get 125 >> 3 = 15, and the middle one 1000 & ~31 = 992, which
      // is 31 in its six bits; the sum 30720 + 992 + 15 is 0x7BEF.
      t[i] = static_cast<std::uint16_t>(((a >> 3) << 11) + (((a << 6) / 8) & ~31) + (a >> 3));
    }
    return t;
  }();
  return table.data();
}

// Uses the luma plane alone. The loops run over the bitmap's own size, so the source must have at
// least that many rows and samples.
void CopyGrey(const TPlaneSet& set, const std::uint8_t* p0, int s0) {
  const std::uint16_t* table = GreyTable();
  TSysBitmap* plane = set.Planes[0];
  for (std::int32_t y = 0; y < plane->Height; ++y, p0 += s0) {
    std::uint16_t* row = plane->View16(y);
    for (std::int32_t x = 0; x < plane->Width; ++x) row[x] = table[p0[x]];
  }
}

// Copies the used bytes of each row and steps by the source's stride, so padding at the end of the
// decoder's rows is left out.
void CopyRows(TSysBitmap* plane, const std::uint8_t* src, int stride, std::int32_t rows,
              std::int32_t bytes) {
  for (std::int32_t y = 0; y < rows; ++y, src += stride)
    std::memcpy(plane->View8(y), src, static_cast<std::size_t>(bytes));
}

// Chroma has half the width and half the height of luma: a 640x480 picture copies 480 rows of 640
// bytes, then twice 240 rows of 320. A grey set has a single plane and must leave before the
// chroma copies.
void CopyPlanar420(const TPlaneSet& set, std::uint8_t* const p[3], const int s[3]) {
  if (set.Grey) return CopyGrey(set, p[0], s[0]);
  const std::int32_t w = set.Size.Width, h = set.Size.Height;
  CopyRows(set.Planes[0], p[0], s[0], h, w);
  CopyRows(set.Planes[1], p[1], s[1], h / 2, w / 2);
  CopyRows(set.Planes[2], p[2], s[2], h / 2, w / 2);
}

// NV12 keeps luma as a plain plane but interleaves the chroma samples, so the second plane is
// split: for x = 3, byte 6 goes to U and byte 7 to V.
void CopyNV12(const TPlaneSet& set, const std::uint8_t* p0, int s0, const std::uint8_t* p1,
              int s1) {
  if (set.Grey) return CopyGrey(set, p0, s0);
  const std::int32_t w = set.Size.Width, h = set.Size.Height;
  CopyRows(set.Planes[0], p0, s0, h, w);
  for (std::int32_t y = 0; y < h / 2; ++y, p1 += s1) {
    std::uint8_t* u = set.Planes[1]->View8(y);
    std::uint8_t* v = set.Planes[2]->View8(y);
    for (std::int32_t x = 0; x < w / 2; ++x) {
      u[x] = p1[2 * x];
      v[x] = p1[2 * x + 1];
    }
  }
}

}  // namespace

bool ConvertFrameToBitmap24(TSysBitmap* bitmap, const TFFFramePlanes* planes,
                            std::int32_t frameFormat, TRef<TFFVideoFormatConvertor>& converter) {
  return ConvertFrameToBitmap(bitmap, planes, frameFormat, converter, 3, AV_PIX_FMT_BGR24);
}

bool ConvertFrameToBitmap32(TSysBitmap* bitmap, const TFFFramePlanes* planes,
                            std::int32_t frameFormat, TRef<TFFVideoFormatConvertor>& converter) {
  return ConvertFrameToBitmap(bitmap, planes, frameFormat, converter, 4, AV_PIX_FMT_BGRA);
}

// Fills the image from a frame in three stages: begin the planes, copy or convert, end the planes.
// False when any stage fails; the image's planes may then have been partly written.
bool FillYUVImage(TYUVImage* image, const TFFFramePlanes* planes, std::int32_t frameFormat,
                  TRef<TFFVideoFormatConvertor>& converter) {
  if (frameFormat == -1 || !planes || !image) return false;
  TPlaneSet set;
  // Packed32 wins when both flags are set, since Grey is its negation here.
  if (image->Packed32 || image->GreyOnly) {
    set.PlaneCount = 1;
    set.Grey = !image->Packed32;
    set.Kinds[0] = set.Grey ? YUVPlaneGrey : YUVPlanePacked32;
  } else {
    set.PlaneCount = 3;
    set.Kinds[0] = YUVPlaneY;
    set.Kinds[1] = YUVPlaneU;
    set.Kinds[2] = YUVPlaneV;
  }
  bool ok = true;
  std::int32_t locked = 0;
  // After a failure, locked counts just the planes that were obtained, which are the ones to be
  // ended below.
  for (; locked < set.PlaneCount; ++locked) {
    set.Planes[locked] = image->BeginPlane(set.Kinds[locked]);
    if (!set.Planes[locked]) {
      ok = false;
      break;
    }
  }
  set.Size = {image->Width, image->Height};
  if (ok) {
    switch (frameFormat) {
      case AV_PIX_FMT_YUV420P:
      case AV_PIX_FMT_YUVJ420P:
        CopyPlanar420(set, planes->Data, planes->LineSize);
        break;
      case AV_PIX_FMT_NV12:
        CopyNV12(set, planes->Data[0], planes->LineSize[0], planes->Data[1], planes->LineSize[1]);
        break;
      case AV_PIX_FMT_RGBA:
      case AV_PIX_FMT_BGRA:
        // Packed RGB frames are copied as they are, which needs the packed plane; a grey or planar
        // image refuses them.
        if (set.PlaneCount != 1 || set.Grey) {
          ok = false;
          break;
        }
        for (std::int32_t y = 0; y < set.Size.Height; ++y) {
          const std::uint8_t* src =
              planes->Data[0] + static_cast<std::ptrdiff_t>(y) * planes->LineSize[0];
          std::uint8_t* dst = set.Planes[0]->View8(y);
          std::memcpy(dst, src, static_cast<std::size_t>(set.Size.Width) * 4);
          // The target's byte order is B, G, R, A, so an RGBA row has bytes 0 and 2 of each pixel
          // exchanged after the copy; BGRA needs no change.
          if (frameFormat == AV_PIX_FMT_RGBA)
            for (std::int32_t x = 0; x < set.Size.Width; ++x) std::swap(dst[4 * x], dst[4 * x + 2]);
        }
        break;
      // Other formats are converted to YUV420P first, which the planar and grey copies can take.
      default:
        // The packed plane alone cannot take a planar conversion.
        if (set.PlaneCount == 1 && !set.Grey) {
          ok = false;
          break;
        }
        if (!converter)
          converter = MakeRef<TFFVideoFormatConvertor>(AV_PIX_FMT_YUV420P, SWS_BICUBIC);
        // Direct conversion needs a pitch on all three planes. Grey is tested first because its
        // set has no second and third plane to look at, and its 16-bit pixels come from the table
        // rather than from the scaler.
        if (!set.Grey && set.Planes[0]->Pitch && set.Planes[1]->Pitch && set.Planes[2]->Pitch) {
          converter->SetExternalSize(set.Size);
          for (int i = 0; i < 3; ++i)
            converter->SetPlane(i, set.Planes[i]->ScanLines[0], set.Planes[i]->Pitch);
          ok = converter->Scale(*planes, frameFormat);
        } else {
          // The converter's buffer holds the planar picture, and CopyPlanar420 then copies it to
          // the rows, or through the grey table for a grey image.
          ok = converter->AllocBuffer(set.Size) && converter->Scale(*planes, frameFormat);
          if (ok) CopyPlanar420(set, converter->Planes, converter->Strides);
        }
    }
  }
  // Runs after failures too, so that each plane begun is also ended; a plane that fails to end
  // turns the answer to false.
  for (std::int32_t i = 0; i < locked; ++i)
    if (!image->EndPlane(set.Kinds[i], set.Planes[i])) ok = false;
  return ok;
}

namespace {

struct TErrorEntry {
  std::int32_t Code;
  const char16_t* Text;
};

// Socket errors and FFmpeg's own tag codes. Codes of the C library's error numbers take their
// texts from the library, whose numbering is the one these codes were made with.
constexpr TErrorEntry ErrorTable[] = {
    {-10004, u"Interrupted function call"},
    {-10009, u"Bad file number"},
    {-10013, u"Permission denied"},
    {-10014, u"Bad address"},
    {-10022, u"Invalid argument / Invalid data found when processing input"},
    {-10024, u"Too many open files"},
    {-10063, u"File name too long"},
    {-10066, u"Directory not empty"},
    {-10062, u"Too many symbolic links encountered"},
    {-10071, u"Too many levels of remote in path"},
    {-10068, u"Too many users"},
    {-10038, u"Socket operation on non-socket"},
    {-10039, u"Destination address required"},
    {-10040, u"Message too long"},
    {-10041, u"Protocol wrong type for socket"},
    {-10042, u"Protocol not available"},
    {-10043, u"Protocol not supported"},
    {-10044, u"Socket type not supported"},
    {-10045, u"Operation not supported on transport endpoint"},
    {-10046, u"Protocol family not supported"},
    {-10047, u"Address family not supported by protocol"},
    {-10048, u"Address already in use"},
    {-10049, u"Cannot assign requested address"},
    {-10050, u"Network is down"},
    {-10051, u"Network is unreachable"},
    {-10052, u"Network dropped connection because of reset"},
    {-10053, u"Software caused connection abort"},
    {-10054, u"Connection reset by peer"},
    {-10055, u"No buffer space available"},
    {-10056, u"Transport endpoint is already connected"},
    {-10057, u"Transport endpoint is not connected"},
    {-10058, u"Cannot send after transport endpoint shutdown"},
    {-10059, u"Too many references: cannot splice"},
    {-10060, u"Connection timed out"},
    {-10061, u"Connection refused"},
    {-10064, u"Host is down"},
    {-10065, u"No route to host"},
    {-10037, u"Operation already in progress"},
    {-10036, u"Operation now in progress"},
    {-10070, u"Stale NFS file handle"},
    {-10069, u"Quota exceeded"},
    {-10035, u"WSAEWOULDBLOCK"},
    {-10067, u"WSAEPROCLIM"},
    {-10101, u"WSAEDISCON"},
    {-10091, u"WSASYSNOTREADY"},
    {-10092, u"WSAVERNOTSUPPORTED"},
    {-10093, u"WSANOTINITIALISED"},
    {-11001, u"WSAHOST_NOT_FOUND"},
    {-11002, u"WSATRY_AGAIN"},
    {-11003, u"WSANO_RECOVERY"},
    {-11004, u"WSANO_DATA"},
    {-10102, u"WSAENOMORE"},
    {-10103, u"WSAECANCELLED"},
    {-10104, u"WSAEINVALIDPROCTABLE"},
    {-10105, u"WSAEINVALIDPROVIDER"},
    {-10106, u"WSAEPROVIDERFAILEDINIT"},
    {-10107, u"WSASYSCALLFAILURE"},
    {-10108, u"WSASERVICE_NOT_FOUND"},
    {-10109, u"WSATYPE_NOT_FOUND"},
    {-10110, u"WSA_E_NO_MORE"},
    {-10111, u"WSA_E_CANCELLED"},
    {-10112, u"WSAEREFUSED"},
    {-1179861752, u"Bitstream filter not found"},
    {-558323010, u"Internal bug, should not have happened"},
    {-541545794, u"Internal bug, should not have happened"},
    {-1397118274, u"Buffer too small"},
    {-1128613112, u"Decoder not found"},
    {-1296385272, u"Demuxer not found"},
    {-1129203192, u"Encoder not found"},
    {-541478725, u"End of file"},
    {-1414092869, u"Immediate exit requested"},
    {-542398533, u"Generic error in an external library"},
    {-1279870712, u"Filter not found"},
    {-1094995529, u"Invalid data found when processing input"},
    {-1481985528, u"Muxer not found"},
    {-1414549496, u"Option not found"},
    {-1163346256, u"Not yet implemented in FFmpeg, patches welcome"},
    {-1330794744, u"Protocol not found"},
    {-1381258232, u"Stream not found"},
    {-1313558101, u"Unknown error occurred"},
    {-733130664,
     u"Requested feature is flagged experimental. Set strict_std_compliance if you really want "
     u"to use it."},
    {-1668179713,
     u"Input changed between calls. Reconfiguration is required. (can be OR-ed with "
     u"AVERROR_OUTPUT_CHANGED)"},
    {-1668179714,
     u"Output changed between calls. Reconfiguration is required. (can be OR-ed with "
     u"AVERROR_INPUT_CHANGED)"},
    {-808465656, u"HTTP or RTSP error: bad request(400)"},
    {-825242872, u"HTTP or RTSP error: unauthorized(401)"},
    {-858797304, u"HTTP or RTSP error: forbidden(403)"},
    {-875574520, u"HTTP or RTSP error: not found(404)"},
    {-1482175736, u"HTTP or RTSP error: other error(4xx)"},
    {-1482175992, u"HTTP or RTSP error: server error(5xx)"},
};

}  // namespace

// Tries the table first, then the C library's texts, then a message with the bare number, so the
// answer is not empty whatever the code. A name that is not empty goes in front: "name: End of
// file" for -541478725.
std::u16string FFErrorText(const std::u16string& name, std::int32_t code) {
  std::u16string text;
  for (const TErrorEntry& e : ErrorTable)
    if (e.Code == code) {
      text = e.Text;
      break;
    }
  // Negative error numbers of the C library (the range FFmpeg's AVERROR(e) makes).
  if (text.empty() && code < 0 && code > -4096 && av_strerror) {
    // av_strerror answers a negative value when it does not know the code, even though it may fill
    // the buffer with a generic text; such a text is passed over in favour of the numbered
    // message.
    char buffer[256] = {};
    if (av_strerror(code, buffer, sizeof buffer) == 0) text = AnsiTextToUnicode(buffer);
  }
  if (text.empty()) text = u"Error number " + IntToText(code) + u" occurred";
  return name.empty() ? text : name + u": " + text;
}

// With flags of 0 the key is matched whole and without regard to case. The default stands in for a
// missing entry, while an entry with an empty text answers that empty text.
std::u16string FFDictValue(const AVDictionary* dictionary, const std::u16string& key,
                           const std::u16string& defaultValue) {
  const AVDictionaryEntry* entry =
      av_dict_get(dictionary, UnicodeToAnsiText(key).c_str(), nullptr, 0);
  return entry && entry->value ? AnsiTextToUnicode(entry->value) : defaultValue;
}

// The name is that of the decoder FFmpeg finds for the id, in upper case, with two names replaced
// by common ones: "h264" becomes "H.264", "vp9" becomes "VP9". Empty when this build of FFmpeg has
// no decoder for the id.
std::u16string FFDecoderNameOf(AVCodecID codecId) {
  const AVCodec* codec = avcodec_find_decoder(codecId);
  if (!codec || !codec->name) return {};
  std::u16string name = AnsiTextToUnicode(codec->name);
  if (name == u"h264")
    name = u"H.264";
  else if (name == u"mpeg2video")
    name = u"MPEG2";
  return UpperCaseText(name);
}

// Looks the name up by the codec id, so it names FFmpeg's default decoder for that id, which need
// not be the one the context was opened with. Null gives an empty text.
std::u16string FFDecoderName(const AVCodecContext* decoder) {
  return decoder ? FFDecoderNameOf(decoder->codec_id) : std::u16string();
}

// Answers 2 for 16:9, 1 for 4:3 and 0 for anything else, including an unknown or negative aspect.
std::int32_t ClassifyAspect(float aspect) {
  // Answers in the video parameters' codes, which every reader of the class uses.
  if (aspect == 0.0f) return 0;
  // The tolerance takes in rounded ratios: 1.778 is 0.0002 away and counts as 16:9, while 1.33 is
  // 0.0033 away from 4:3 and gives 0.
  if (std::fabs(aspect - 16.0 / 9.0) < 0.001) return 2;
  if (std::fabs(aspect - 4.0 / 3.0) < 0.001) return 1;
  return 0;
}

// An explicit list, so a format not named here counts as opaque, as does -1 for no frame. The
// still image loader chooses between its two bitmap formats by this answer.
bool HasAlphaPixelFormat(std::int32_t format) {
  switch (format) {
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_YUVA420P:
    case AV_PIX_FMT_YUVA422P:
    case AV_PIX_FMT_YUVA444P:
    case AV_PIX_FMT_YUVA420P9BE:
    case AV_PIX_FMT_YUVA420P9LE:
    case AV_PIX_FMT_YUVA422P9BE:
    case AV_PIX_FMT_YUVA422P9LE:
    case AV_PIX_FMT_YUVA444P9BE:
    case AV_PIX_FMT_YUVA444P9LE:
    case AV_PIX_FMT_YUVA420P10BE:
    case AV_PIX_FMT_YUVA420P10LE:
    case AV_PIX_FMT_YUVA422P10BE:
    case AV_PIX_FMT_YUVA422P10LE:
    case AV_PIX_FMT_YUVA444P10BE:
    case AV_PIX_FMT_YUVA444P10LE:
    case AV_PIX_FMT_YUVA420P16BE:
    case AV_PIX_FMT_YUVA420P16LE:
    case AV_PIX_FMT_YUVA422P16BE:
    case AV_PIX_FMT_YUVA422P16LE:
    case AV_PIX_FMT_YUVA444P16BE:
    case AV_PIX_FMT_YUVA444P16LE:
    case AV_PIX_FMT_RGBA64BE:
    case AV_PIX_FMT_RGBA64LE:
    case AV_PIX_FMT_BGRA64BE:
    case AV_PIX_FMT_BGRA64LE:
    case AV_PIX_FMT_GBRAP:
    case AV_PIX_FMT_GBRAP16BE:
    case AV_PIX_FMT_GBRAP16LE:
      return true;
    default:
      return false;
  }
}

// The division is done in floating point, so a denominator of 0 gives an infinity, or NaN for 0/0,
// instead of an integer division fault; callers must expect that for unset ratios.
double FFToDouble(AVRational value) {
  return static_cast<double>(value.num) / value.den;
}

// Gives access to single entries of the table the grey copy uses; a byte cannot index past its 256
// entries.
std::uint16_t GreyTableEntry(std::uint8_t luma) {
  return GreyTable()[luma];
}

}  // namespace kyv
