#include "image/codecs/qxJpegPas.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "core/base/SysLock.h"
#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/FastDIB.h"
#include "platform/os/WinMemory.h"

// clang-format off
// Last: the library's TRUE and FALSE macros would break the platform's constants.
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace kyv {

namespace {

constexpr std::string_view sjpegerror = "JPEG error #%d";

// The grey levels of quantised greyscale output.
constexpr int GreyLevels = 236;
// Fewer milliseconds than this between two reports are not reported.
constexpr std::uint32_t ProgressInterval = 500;
constexpr std::int64_t MaxProfileScanSize = 104857600;

struct TJpegErrorMgr {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
};

struct TJpegWork;

// One component's coefficients of a file of several scans, which the library keeps whole until
// it writes the picture out; Released is where the next give-back starts.
struct TCoefficientArray {
  jvirt_barray_ptr Array;
  JDIMENSION BlocksPerRow;
  JDIMENSION Rows;
  std::byte* Released;
};

struct TJpegProgressMgr {
  jpeg_progress_mgr Pub;
  TJpegLoader* Loader;
  std::int32_t LastPercent;
  std::uint32_t LastTime;
  std::int32_t LastRow;
  TJpegWork* Work;
};

// The decompressor of one call with its error and progress managers. The library leaves it by
// longjmp to Error.Jump; Guarded catches that.
struct TJpegWork {
  jpeg_decompress_struct Info;
  TJpegErrorMgr Error;
  TJpegProgressMgr Progress;
  bool Created = false;
  // An exception from the progress callback, carried past the library's C frames.
  std::exception_ptr CallbackFailure;
  // The library's own request for coefficient arrays, and what it handed out, in component
  // order (see KeepCoefficientArrays).
  decltype(jpeg_memory_mgr::request_virt_barray) RequestBlockArray = nullptr;
  std::vector<TCoefficientArray> Coefficients;

  TJpegWork() {
    std::memset(&Info, 0, sizeof Info);
    std::memset(&Error, 0, sizeof Error);
    std::memset(&Progress, 0, sizeof Progress);
  }
  ~TJpegWork() {
    if (Created) jpeg_destroy_decompress(&Info);
  }
  TJpegWork(const TJpegWork&) = delete;
  TJpegWork& operator=(const TJpegWork&) = delete;
};

// Runs body, which must hold no object with a destructor while the library may jump out of it;
// false when the library gave up (or the progress callback raised).
template <class F>
[[gnu::noinline]] bool Guarded(TJpegWork& work, F&& body) {
  if (setjmp(work.Error.Jump) != 0) return false;
  body();
  return true;
}

[[noreturn]] void RaiseJpegError(int code) {
  std::string text(sjpegerror);
  std::string number = std::to_string(code);
  std::size_t at = text.find("%d");
  if (at != std::string::npos)
    text.replace(at, 2, number);
  else
    text += " " + number;
  KYV_ASSERT_FAIL(text);
}

// Destroys the decompressor and raises what made it give up.
[[noreturn]] void Fail(TJpegWork& work) {
  int code = work.Error.Pub.msg_code;
  std::exception_ptr failure = work.CallbackFailure;
  if (work.Created) {
    jpeg_destroy_decompress(&work.Info);
    work.Created = false;
  }
  if (failure) std::rethrow_exception(failure);
  RaiseJpegError(code);
}

// Refuses a file without entering the library: the same error a fatal library error gives.
[[noreturn]] void Refuse(TJpegWork& work, int code) {
  work.Error.Pub.msg_code = code;
  Fail(work);
}

void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegErrorMgr*>(info->err);
  std::longjmp(error->Jump, 1);
}

void JpegEmitMessage(j_common_ptr, int) {}
void JpegOutputMessage(j_common_ptr) {}
void JpegFormatMessage(j_common_ptr, char* buffer) {
  if (buffer) buffer[0] = 0;
}
void JpegResetErrorMgr(j_common_ptr info) {
  info->err->msg_code = 0;
  info->err->num_warnings = 0;
}

void JpegProgressMonitor(j_common_ptr info) {
  auto* progress = reinterpret_cast<TJpegProgressMgr*>(info->progress);
  if (!progress || !progress->Loader || !info->is_decompressor) return;
  std::uint32_t now = MillisecondsSinceStart();
  if (now - progress->LastTime < ProgressInterval) return;
  std::uint32_t previous = progress->LastTime;
  progress->LastTime = now;
  if (previous == 0) return;

  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  auto row = static_cast<std::int32_t>(d->output_scanline);
  TRect rect{0, progress->LastRow, static_cast<std::int32_t>(d->output_width), row};
  if (row < progress->LastRow) rect.bottom = static_cast<std::int32_t>(d->output_height);
  const jpeg_progress_mgr& p = progress->Pub;
  double fraction = p.pass_limit > 0 ? double(p.pass_counter) / double(p.pass_limit) : 0.0;
  double done = p.total_passes > 0 ? (fraction + p.completed_passes) * 100.0 / p.total_passes : 0;
  auto percent = static_cast<std::int32_t>(std::clamp(done, 0.0, 100.0));
  if (percent == progress->LastPercent) return;
  progress->LastPercent = percent;
  progress->LastRow = row;

  bool failed = false;
  try {
    static const std::u16string noMessage;
    progress->Loader->DoProgress(JpegProgressRunning, static_cast<std::uint8_t>(percent),
                                 rect.bottom - rect.top >= 4, rect, noMessage);
  } catch (...) {
    progress->Work->CallbackFailure = std::current_exception();
    failed = true;
  }
  if (failed) std::longjmp(progress->Work->Error.Jump, 1);
}

// Error manager in place and decompressor created; raises when the library cannot start.
void CreateDecompressor(TJpegWork& work) {
  jpeg_std_error(&work.Error.Pub);
  work.Error.Pub.error_exit = JpegErrorExit;
  work.Error.Pub.emit_message = JpegEmitMessage;
  work.Error.Pub.output_message = JpegOutputMessage;
  work.Error.Pub.format_message = JpegFormatMessage;
  work.Error.Pub.reset_error_mgr = JpegResetErrorMgr;
  work.Info.err = &work.Error.Pub;
  if (!Guarded(work, [&] { jpeg_create_decompress(&work.Info); })) Fail(work);
  work.Created = true;
}

void ReadHeader(TJpegWork& work, TJStream& stream) {
  stream.Seek(0);
  bool ok = Guarded(work, [&] {
    jpeg_mem_src(&work.Info, stream.Buffer.data(), static_cast<unsigned long>(stream.Size));
    jpeg_read_header(&work.Info, TRUE);
  });
  if (!ok) Fail(work);
  std::int64_t pixels = std::int64_t(work.Info.image_width) * work.Info.image_height;
  if (pixels == 0) Refuse(work, JERR_EMPTY_IMAGE);
  if (pixels > JpegMaxPixels) Refuse(work, JERR_IMAGE_TOO_BIG);
  // Grey, colour, and CMYK or YCCK are all the DIB can take.
  int components = work.Info.num_components;
  if (components != 1 && components != 3 && components != 4) Refuse(work, JERR_CONVERSION_NOTIMPL);
}

// Rows of blocks (in iMCU rows) that the next output may still read behind the one it is at:
// block smoothing, which fills in what an incomplete file leaves out, looks up to two back.
constexpr JDIMENSION SpentRowMargin = 2;

jvirt_barray_ptr RequestCoefficientArray(j_common_ptr info, int pool, boolean preZero,
                                         JDIMENSION blocksPerRow, JDIMENSION rows,
                                         JDIMENSION maxAccess) {
  auto* work = static_cast<TJpegWork*>(info->client_data);
  jvirt_barray_ptr array =
      work->RequestBlockArray(info, pool, preZero, blocksPerRow, rows, maxAccess);
  work->Coefficients.push_back(TCoefficientArray{array, blocksPerRow, rows, nullptr});
  return array;
}

// A file of several scans (progressive, or colours sent one by one) is read whole into
// coefficient arrays before the first row comes out; written out once, top to bottom, those
// rows are spent as soon as the output has passed them, and giving their pages back keeps the
// decode at about one picture's memory instead of two. Only a single output pass qualifies:
// two-pass colour quantisation reads the arrays twice.
void KeepCoefficientArrays(TJpegWork& work) {
  jpeg_decompress_struct& info = work.Info;
  // The library quantises in two passes only for three-component output.
  const bool twoPasses =
      info.quantize_colors && info.two_pass_quantize && info.out_color_components == 3;
  if (!jpeg_has_multiple_scans(&info) || twoPasses || info.buffered_image) return;
  work.RequestBlockArray = info.mem->request_virt_barray;
  info.mem->request_virt_barray = RequestCoefficientArray;
  info.client_data = &work;
}

// Gives back the pages of the coefficient rows the output has passed. Each component's array is
// checked to be the one the library made for it, its rows in one piece; anything else is left.
void ReleaseSpentCoefficients(TJpegWork& work) {
  jpeg_decompress_struct& info = work.Info;
  if (work.Coefficients.size() != std::size_t(info.num_components) ||
      info.output_iMCU_row <= SpentRowMargin)
    return;
  const JDIMENSION spentRows = info.output_iMCU_row - SpentRowMargin;
  auto* common = reinterpret_cast<j_common_ptr>(&info);
  for (std::size_t c = 0; c < work.Coefficients.size(); ++c) {
    TCoefficientArray& a = work.Coefficients[c];
    const jpeg_component_info& component = info.comp_info[c];
    const JDIMENSION factor = JDIMENSION(component.v_samp_factor);
    if (a.BlocksPerRow < component.width_in_blocks || a.Rows < component.height_in_blocks) continue;
    const JDIMENSION spent = std::min(spentRows * factor, a.Rows);
    if (spent == 0) continue;
    auto* first =
        reinterpret_cast<std::byte*>(info.mem->access_virt_barray(common, a.Array, 0, 1, FALSE)[0]);
    auto* last = reinterpret_cast<std::byte*>(
        info.mem->access_virt_barray(common, a.Array, spent - 1, 1, FALSE)[0]);
    const std::size_t rowBytes = std::size_t(a.BlocksPerRow) * sizeof(JBLOCK);
    if (last < first || std::size_t(last - first) != std::size_t(spent - 1) * rowBytes) continue;
    std::byte* begin = a.Released ? a.Released : first;
    std::byte* end = last + rowBytes;
    if (end > begin) a.Released = win::DiscardPagesInside(begin, std::size_t(end - begin));
  }
}

std::u16string JpegDecimalText(std::int64_t n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// Adobe's CMYK files store every ink inverted (0 = full ink), and the library hands them over
// as stored; YCCK files come out the same way.
void CmykRowToBgr(const std::uint8_t* cmyk, TFColor* bgr, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4) {
    unsigned k = cmyk[3];
    // round(c × k / 255), in integers.
    bgr[x].R = static_cast<std::uint8_t>((2 * cmyk[0] * k + 255) / 510);
    bgr[x].G = static_cast<std::uint8_t>((2 * cmyk[1] * k + 255) / 510);
    bgr[x].B = static_cast<std::uint8_t>((2 * cmyk[2] * k + 255) / 510);
  }
}

int ReadJpegByte(TStream* stream) {
  std::uint8_t b;
  return stream->ReadData(&b, 1, 1) == 1 ? b : -1;
}

int ReadJpegWord(TStream* stream) {
  std::uint8_t b[2];
  return stream->ReadData(b, 2, 2) == 2 ? (b[0] << 8) | b[1] : -1;
}

bool HasLength(int marker) {
  return (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xE0 && marker <= 0xEF) ||
         (marker >= 0xDA && marker <= 0xDD) || marker == 0xFE;
}

struct TIccChunk {
  int Sequence;
  int Count;
  std::vector<std::uint8_t> Bytes;
};

constexpr std::uint8_t IccIdentifier[12] = {'I', 'C', 'C', '_', 'P', 'R',
                                            'O', 'F', 'I', 'L', 'E', 0};
// Identifier, sequence number (from 1) and count of pieces.
constexpr int IccHeaderSize = 14;

// Joins the pieces in sequence order; a single piece stands alone, several must number 1..N
// and all name N as their count.
std::vector<std::uint8_t> JoinIccChunks(std::vector<TIccChunk>& chunks) {
  if (chunks.empty()) return {};
  if (chunks.size() == 1) return std::move(chunks[0].Bytes);
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const TIccChunk& a, const TIccChunk& b) { return a.Sequence < b.Sequence; });
  const int n = static_cast<int>(chunks.size());
  std::size_t total = 0;
  for (int i = 0; i < n; ++i) {
    if (chunks[i].Sequence != i + 1 || chunks[i].Count != n) return {};
    total += chunks[i].Bytes.size();
  }
  std::vector<std::uint8_t> result;
  result.reserve(total);
  for (const TIccChunk& c : chunks) result.insert(result.end(), c.Bytes.begin(), c.Bytes.end());
  return result;
}

}  // namespace

void TJPEGData::Dispose() {
  Stream.reset();
  TRefObject::Dispose();
}

TJpegLoader::TJpegLoader() {
  NewData();
}

void TJpegLoader::Dispose() {
  Data.Reset();
  OnProgress = nullptr;
  TRefObject::Dispose();
}

void TJpegLoader::NewData() {
  Data = MakeRef<TJPEGData>();
}

TSize TJpegLoader::GetSize() const {
  return Data ? TSize{Data->Width, Data->Height} : TSize{};
}

void TJpegLoader::DoProgress(std::uint8_t stage, std::uint8_t percent, bool redraw,
                             const TRect& rect, const std::u16string& message) {
  if (OnProgress) OnProgress(this, stage, percent, redraw, rect, message);
}

void TJpegLoader::LoadHeader(TStream* stream, std::int32_t maxCount) {
  NewData();
  Data->Stream = std::make_unique<TJStream>();
  TJStream& js = *Data->Stream;
  if (!stream || maxCount <= 0) return;
  std::int64_t size = stream->GetSize();
  std::int32_t count = 0;
  if (size >= 0) {
    // Sized from what the stream holds: the caller's maximum is no allocation size.
    std::int64_t rest = std::max<std::int64_t>(size - stream->GetPosition(), 0);
    auto want = static_cast<std::int32_t>(std::min<std::int64_t>(rest, maxCount));
    js.SetSize(want);
    if (want > 0) count = stream->ReadData(js.Buffer.data(), want, want);
  } else {
    // A stream of unknown size is read in blocks until it ends.
    constexpr std::int32_t Block = 1 << 16;
    while (count < maxCount) {
      std::int32_t want = std::min(Block, maxCount - count);
      js.SetSize(count + want);
      std::int32_t got = stream->ReadData(js.Buffer.data() + count, want, want);
      if (got <= 0) break;
      count += got;
      if (got < want) break;
    }
  }
  js.SetSize(count);
  if (count <= 0) return;

  TJpegWork work;
  CreateDecompressor(work);
  ReadHeader(work, js);
  Data->Width = static_cast<std::int32_t>(work.Info.image_width);
  Data->Height = static_cast<std::int32_t>(work.Info.image_height);
}

TRef<TDibBitmap> TJpegLoader::Decode(std::uint8_t scale) {
  PaletteCount = 0;
  const std::uint8_t savedScale = Scale;
  Scale = std::min<std::uint8_t>(scale, 3);
  try {
    if (!Data->Stream) Data->Stream = std::make_unique<TJStream>();
    TJpegWork work;
    jpeg_decompress_struct& info = work.Info;

    // Set-up.
    CreateDecompressor(work);
    work.Progress.Pub.progress_monitor = JpegProgressMonitor;
    work.Progress.Loader = this;
    work.Progress.Work = &work;
    info.progress = &work.Progress.Pub;
    ReadHeader(work, *Data->Stream);
    info.scale_num = 1;
    info.scale_denom = 1u << Scale;
    info.do_block_smoothing = Smoothing ? TRUE : FALSE;
    enum { Grey, Bgr, Cmyk } kind;
    switch (info.out_color_space) {
      case JCS_GRAYSCALE:
        kind = Grey;
        info.quantize_colors = TRUE;
        info.desired_number_of_colors = GreyLevels;
        break;
      case JCS_RGB:
        kind = Bgr;
        info.out_color_space = JCS_EXT_BGR;
        break;
      case JCS_CMYK:  // CMYK and YCCK files
        kind = Cmyk;
        break;
      default:
        Refuse(work, JERR_CONVERSION_NOTIMPL);
    }
    if (!HighQuality) {
      info.dct_method = JDCT_IFAST;
      info.two_pass_quantize = FALSE;
      info.dither_mode = JDITHER_ORDERED;
    }
    if (!Guarded(work, [&] { jpeg_calc_output_dimensions(&info); })) Fail(work);
    const auto width = static_cast<std::int32_t>(info.output_width);
    const auto height = static_cast<std::int32_t>(info.output_height);
    if (width <= 0 || height <= 0) Refuse(work, JERR_EMPTY_IMAGE);
    const std::int32_t bits = kind == Grey ? 8 : 24;

    DoProgress(JpegProgressStart, 0, false, TRect{}, {});
    bool paletted = false;
    TRef<TFastDIB> dib;
    try {
      KeepCoefficientArrays(work);
      if (!Guarded(work, [&] { jpeg_start_decompress(&info); })) Fail(work);
      const int components = kind == Grey ? 1 : kind == Bgr ? 3 : 4;
      if (info.output_components != components ||
          static_cast<std::int32_t>(info.output_width) != width ||
          static_cast<std::int32_t>(info.output_height) != height)
        Refuse(work, JERR_CONVERSION_NOTIMPL);
      dib = MakeRef<TFastDIB>();
      dib->SetSize(width, height, bits);
      if (static_cast<std::int32_t>(dib->RowTable.size()) != height)
        Refuse(work, JERR_OUT_OF_MEMORY);

      if (info.quantize_colors && info.colormap && info.out_color_components == 1) {
        PaletteCount = std::clamp(info.actual_number_of_colors, 0, 256);
        for (std::int32_t i = 0; i < PaletteCount; ++i) {
          std::uint8_t v = info.colormap[0][i];
          Palette[i] = TFColor{v, v, v};
          dib->Colors[i] = win::RGBQUAD{v, v, v, 0};
        }
        paletted = PaletteCount > 0;
      }

      // The DIB is bottom-up: image row y is memory row height − 1 − y.
      std::uint8_t** rows = dib->RowTable.data();
      std::vector<std::uint8_t> cmykRow(kind == Cmyk ? std::size_t(width) * 4 : 0);
      std::uint8_t* cmyk = cmykRow.data();
      bool ok = Guarded(work, [&] {
        constexpr JDIMENSION Batch = 16;
        JSAMPROW batch[Batch];
        while (info.output_scanline < info.output_height) {
          JDIMENSION y = info.output_scanline;
          JDIMENSION got;
          if (kind == Cmyk) {
            batch[0] = cmyk;
            got = jpeg_read_scanlines(&info, batch, 1);
            if (got == 1)
              CmykRowToBgr(cmyk, reinterpret_cast<TFColor*>(rows[height - 1 - y]), width);
          } else {
            JDIMENSION n = std::min<JDIMENSION>(Batch, info.output_height - y);
            for (JDIMENSION i = 0; i < n; ++i) batch[i] = rows[height - 1 - (y + i)];
            got = jpeg_read_scanlines(&info, batch, n);
          }
          ReleaseSpentCoefficients(work);
          if (got == 0) break;  // a memory source never suspends; stop rather than spin
        }
        jpeg_finish_decompress(&info);
      });
      if (!ok) Fail(work);
    } catch (...) {
      DoProgress(JpegProgressEnd, 100, paletted, TRect{}, {});
      throw;
    }
    DoProgress(JpegProgressEnd, 100, paletted, TRect{}, {});
    TRef<TDibBitmap> bitmap = CreateDibBitmap(dib.Get(), true);
    dib.Detach();  // the bitmap holds it now
    return bitmap;
  } catch (...) {
    Scale = savedScale;
    throw;
  }
}

std::vector<std::uint8_t> ReadJpegIccProfile(TStream* stream) {
  if (!stream) return {};
  const std::int64_t size = stream->GetSize();
  if (size > MaxProfileScanSize) return {};
  stream->SetPosition(0);
  std::vector<TIccChunk> chunks;
  bool started = false;
  for (;;) {
    int b = ReadJpegByte(stream);
    if (b < 0) {
      LogWrite(u"Jpeg Marker expected");
      break;
    }
    if (b != 0xFF) {
      LogWrite(u"Error: marker expected at " + JpegDecimalText(stream->GetPosition() - 1));
      break;
    }
    int marker = ReadJpegByte(stream);
    while (marker == 0xFF) {
      LogWrite(u"Error: duplicate $FF encountered at " +
               JpegDecimalText(stream->GetPosition() - 1));
      marker = ReadJpegByte(stream);
    }
    if (marker < 0) {
      LogWrite(u"Jpeg Marker expected");
      break;
    }
    started = started || marker == 0xD8;
    if (!started) break;
    int length = 0;
    if (HasLength(marker)) {
      int word = ReadJpegWord(stream);
      length = word < 0 ? 0 : static_cast<std::uint16_t>(word - 2);
      if (marker == 0xE2) {
        // The length counts itself; fewer than 16 bytes leave no room for the ICC header, and
        // below 2 there is no segment to skip.
        if (word < 2) break;
        length = word - 2;
        if (length >= IccHeaderSize) {
          std::uint8_t header[IccHeaderSize];
          if (stream->ReadData(header, IccHeaderSize, IccHeaderSize) != IccHeaderSize) break;
          length -= IccHeaderSize;
          if (std::memcmp(header, IccIdentifier, sizeof IccIdentifier) == 0) {
            TIccChunk chunk{header[12], header[13], std::vector<std::uint8_t>(length)};
            // A short read leaves zeros.
            if (length > 0) stream->ReadData(chunk.Bytes.data(), length, length);
            chunks.push_back(std::move(chunk));
            length = 0;
          }
        }
      }
    }
    if (length > 0) {
      std::int64_t target = stream->GetPosition() + length;
      if (size >= 0) target = std::min(target, size);
      stream->SetPosition(target);
    }
    if (marker == 0xDA || marker == 0) break;
  }
  return JoinIccChunks(chunks);
}

}  // namespace kyv
