// Decoding table: the same generated files decoded by our loaders (through the store, level 0,
// as the player asks for a slide) and by the reference libraries in their own best use, each
// decoder in a process of its own so that its peak memory is its own.
//
//   bench_decode_table [--runs N] [--rounds R] [--only NAME] [--keep DIR]
//   bench_decode_table --one DECODER FILE RUNS   (one child: prints its median seconds)
//
// Decoders: "kyv" (ours), "png_simple" (libpng's simplified reader into a fresh buffer),
// "png_low" (libpng's row reader into a fresh buffer), "giflib" (DGifSlurp, then every frame
// composed with its disposal into an atlas of all frames), "jpeg" (libjpeg-turbo into a fresh
// buffer), "jpeg_reuse" (the same into one buffer kept from decode to decode), "none" (the file
// read, nothing decoded: the process's floor) and "kyv_none" (the same with our loaders started
// and the file in our stream: our own floor, to check that starting them costs nothing).
//
// Columns: median seconds per decode, ratio (reference time / our time, above 1 we are faster),
// peak resident memory of the process, and for ours the memory rule: peak no more than the floor
// plus the decoded level 0 and 10 % of it. The decoders' children take turns for --rounds rounds.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/store/SysImageLoaders.h"
#include "image/store/qxImage.h"
// After our headers: the JPEG library defines TRUE and FALSE as macros.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- generated files -------------------------------------------------------------------------

// A photo-like sample: smooth gradients with a little noise, so that files neither shrink to
// nothing nor grow to raw size.
std::uint8_t Sample(std::uint32_t x, std::uint32_t y, int channel, std::minstd_rand& noise) {
  // The divisors fit coordinates from 0 to 4095: x = 4095 gives 254 in channel 0. Channel 3, used
  // for alpha, starts from 255 at x = y, so noise can push the sum past 255. The clamp below keeps
  // such a sum at 255, where the cast alone would turn 257 into 1.
  const std::uint32_t base = channel == 0   ? x * 255 / 4096
                             : channel == 1 ? y * 255 / 4096
                             : channel == 2 ? (x + y) * 255 / 8192
                                            : 255 - (x ^ y) % 256;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, base + noise() % 6));
}

// Builds every row in memory before writing the first, because an interlaced file needs the whole
// picture handed to libpng once per pass. The rows hold samples in the file's own colour type and
// depth, so packing below a byte is done here.
void WritePng(const fs::path& path, int width, int height, int colorType, int depth,
              bool interlaced) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, depth, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    // One palette entry for each index the depth can express: 2 at depth 1, 16 at depth 4, 256 at
    // depth 8. As there are at least two, the division by entries - 1 is defined.
    const int entries = 1 << depth;
    std::vector<png_color> palette(entries);
    std::vector<png_byte> alpha(entries);
    for (int i = 0; i < entries; ++i) {
      palette[i] = {png_byte(i * 255 / (entries - 1)), png_byte(255 - i * 255 / (entries - 1)),
                    png_byte((i * 97) & 255)};
      // Entries 0, 5, 10 and so on are half transparent, so the palette files carry a tRNS chunk
      // and decode to pictures with real alpha.
      alpha[i] = png_byte(i % 5 == 0 ? 128 : 255);
    }
    png_set_PLTE(png, info, palette.data(), entries);
    png_set_tRNS(png, info, alpha.data(), entries, nullptr);
  }
  png_write_info(png, info);
  // The 16-bit samples below are laid out low byte first, while PNG stores the high byte first, so
  // libpng has to swap them while writing.
  if (depth == 16) png_set_swap(png);
  const int channels = png_get_channels(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  std::minstd_rand noise(7);
  // For Adam7 libpng returns 7 passes and picks the pixels of each pass out of full-width rows
  // itself.
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  // The rows must start as zeros, because the packed formats OR their pixels into shared bytes.
  std::vector<Bytes> rows(height, Bytes(rowBytes));
  for (int y = 0; y < height; ++y) {
    Bytes& row = rows[y];
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      const int perByte = 8 / depth;
      for (int x = 0; x < width; ++x) {
        // Diagonal bands of 16-pixel blocks, with noise of 0 or 1 added. The mask wraps the sum
        // into the palette: at depth 2, x = 64 and y = 16 give 4 + 1 = 5, stored as index 1 when
        // the noise is 0.
        const unsigned index = ((x / 16 + y / 16) + noise() % 2) & ((1u << depth) - 1);
        // The leftmost pixel goes into the highest bits. At depth 4, x = 4 lands in byte 2 with
        // shift 4 and x = 5 in the same byte with shift 0.
        row[x / perByte] |= index << (8 - depth * (x % perByte + 1));
      }
    } else if (depth < 8) {
      const int perByte = 8 / depth;
      for (int x = 0; x < width; ++x) {
        // Keeps the top bits of the 8-bit sample, so the level fits the depth: at depth 2 a sample
        // of 200 becomes 3.
        const unsigned level = Sample(x, y, 2, noise) >> (8 - depth);
        row[x / perByte] |= level << (8 - depth * (x % perByte + 1));
      }
    } else {
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c) {
          // With grey and alpha, component 1 is the alpha, so it takes the pattern of channel 3
          // instead of the green gradient.
          const std::uint8_t v = Sample(x, y, channels <= 2 && c == 1 ? 3 : c, noise);
          if (depth == 16) {
            // The low byte is pure noise and the high byte holds the sample, so a decoder that
            // keeps just the high byte gets the same kind of picture as from the 8-bit file.
            row[(x * channels + c) * 2] = std::uint8_t(noise());
            row[(x * channels + c) * 2 + 1] = v;
          } else {
            row[x * channels + c] = v;
          }
        }
    }
  }
  // Each pass gets all rows again from the top; a file without interlacing takes a single pass.
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < height; ++y) png_write_row(png, rows[y].data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// 100 frames of 800 x 600: a full first frame, then moving blocks with a transparent hole and
// the three disposals in turn.
void WriteGif(const fs::path& path) {
  constexpr int W = 800, H = 600, Frames = 100;
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i)
    map->Colors[i] = {GifByteType(i), GifByteType((i * 7) & 255), GifByteType(255 - i)};
  // Must come before the screen descriptor, since giflib writes the version header together with
  // it.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, W, H, 8, 0, map);
  const unsigned char loop[] = {1, 0, 0};
  EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
  EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
  EGifPutExtensionBlock(gif, 3, loop);
  EGifPutExtensionTrailer(gif);
  std::minstd_rand noise(3);
  std::vector<GifPixelType> line(W);
  for (int f = 0; f < Frames; ++f) {
    GraphicsControlBlock gcb{};
    // Frame 1 gets disposal 2 (background), frame 2 gets 3 (previous), frame 3 gets 1 (leave in
    // place), then the cycle repeats. DecodeGiflib thus goes through each of its disposal
    // branches.
    gcb.DisposalMode = f == 0 ? DISPOSE_DO_NOT : 1 + f % 3;
    gcb.DelayTime = 4;
    // Index 0 is kept for the hole. The other pixels lie between 1 and 202, so noise cannot make
    // them transparent by accident.
    gcb.TransparentColor = 0;
    GifByteType ext[4];
    // The control block applies to the image that follows it, so it has to be written before that
    // frame's image descriptor.
    const std::size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
    const int w = f == 0 ? W : 400, h = f == 0 ? H : 300;
    // The remainder keeps the block on the screen: left is at most 399 and the width 400. Frame 50
    // sits at left 650 % 400 = 250 and top 350 % 300 = 50.
    const int left = f == 0 ? 0 : (f * 13) % (W - w), top = f == 0 ? 0 : (f * 7) % (H - h);
    EGifPutImageDesc(gif, left, top, w, h, false, nullptr);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // A disc of radius 80 around the middle of the block; the first frame has none and so
        // covers the whole canvas.
        const bool hole = f > 0 && (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < 80 * 80;
        line[x] = hole ? 0 : GifPixelType(1 + ((x / 8 + y / 8 + f) % 200) + noise() % 3);
      }
      EGifPutLine(gif, line.data(), w);
    }
  }
  // giflib made its own copy of the colours for the screen descriptor, so this map is still ours
  // to free.
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
}

// Yuv420 has no branch of its own in WriteJpeg: it is what libjpeg's default settings give.
enum class TJpegKind { Yuv420, Yuv444, Progressive };

void WriteJpeg(const fs::path& path, TJpegKind kind) {
  constexpr int W = 6000, H = 4000;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&c, f);
  c.image_width = W;
  c.image_height = H;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, true);
  // The defaults sample luma 2 x 2 and chroma 1 x 1; lowering luma to 1 x 1 makes all three
  // components equal, which is 4:4:4. This and the progression below must follow
  // jpeg_set_defaults, which would overwrite them.
  if (kind == TJpegKind::Yuv444) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  if (kind == TJpegKind::Progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, true);
  std::minstd_rand noise(5);
  Bytes row(W * 3);
  // jpeg_write_scanlines advances next_scanline, and that is what ends this loop. Coordinates are
  // scaled to the range Sample expects: x = 5999 becomes 5999 * 4096 / 6000 = 4095.
  while (c.next_scanline < c.image_height) {
    const std::uint32_t y = c.next_scanline;
    for (std::uint32_t x = 0; x < W; ++x)
      for (int ch = 0; ch < 3; ++ch)
        row[x * 3 + ch] = Sample(x * 4096 / W, y * 4096 / H, ch, noise);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

// One block of rows in the table. File is relative to the working directory and must be one that
// Generate writes. References are decoder names as Decode knows them; a misspelt one would end in
// its fallback and be timed as if it decoded nothing.
struct TFileCase {
  const char* Name;
  const char* File;
  std::vector<const char*> References;
};

const std::vector<TFileCase>& Cases() {
  static const std::vector<TFileCase> cases = {
      {"PNG RGBA 8", "rgba8.png", {"png_simple", "png_low"}},
      {"PNG RGB 16", "rgb16.png", {"png_simple", "png_low"}},
      {"PNG palette 8", "pal8.png", {"png_simple", "png_low"}},
      {"PNG palette 4", "pal4.png", {"png_simple", "png_low"}},
      {"PNG grey 8", "grey8.png", {"png_simple", "png_low"}},
      {"PNG grey+alpha 16", "greya16.png", {"png_simple", "png_low"}},
      {"PNG RGBA 8 interlaced", "rgba8i.png", {"png_simple", "png_low"}},
      {"GIF 100x800x600", "anim.gif", {"giflib"}},
      {"JPEG 4:2:0 24MP", "j420.jpg", {"jpeg", "jpeg_reuse"}},
      {"JPEG 4:4:4 24MP", "j444.jpg", {"jpeg", "jpeg_reuse"}},
      {"JPEG progressive 24MP", "jprog.jpg", {"jpeg", "jpeg_reuse"}},
      // The other colour types and depths a PNG can have.
      {"PNG palette 1", "pal1.png", {"png_simple", "png_low"}},
      {"PNG palette 2", "pal2.png", {"png_simple", "png_low"}},
      {"PNG grey 1", "grey1.png", {"png_simple", "png_low"}},
      {"PNG grey 2", "grey2.png", {"png_simple", "png_low"}},
      {"PNG grey 4", "grey4.png", {"png_simple", "png_low"}},
      {"PNG grey 16", "grey16.png", {"png_simple", "png_low"}},
      {"PNG grey+alpha 8", "greya8.png", {"png_simple", "png_low"}},
      {"PNG RGB 8", "rgb8.png", {"png_simple", "png_low"}},
      {"PNG RGBA 16", "rgba16.png", {"png_simple", "png_low"}},
      {"PNG palette 8 interl.", "pal8i.png", {"png_simple", "png_low"}},
  };
  return cases;
}

// Writes whatever is absent, whichever cases --only selects. The test is for existence alone, so
// after changing a writer the files in a --keep directory must be deleted to take effect.
void Generate(const fs::path& dir) {
  auto need = [&](const char* name) { return !fs::exists(dir / name); };
  // The same 4096 that Sample divides by, so the gradients run over their full range.
  constexpr int S = 4096;
  if (need("rgba8.png")) WritePng(dir / "rgba8.png", S, S, PNG_COLOR_TYPE_RGBA, 8, false);
  if (need("rgb16.png")) WritePng(dir / "rgb16.png", S, S, PNG_COLOR_TYPE_RGB, 16, false);
  if (need("pal8.png")) WritePng(dir / "pal8.png", S, S, PNG_COLOR_TYPE_PALETTE, 8, false);
  if (need("pal4.png")) WritePng(dir / "pal4.png", S, S, PNG_COLOR_TYPE_PALETTE, 4, false);
  if (need("grey8.png")) WritePng(dir / "grey8.png", S, S, PNG_COLOR_TYPE_GRAY, 8, false);
  if (need("greya16.png"))
    WritePng(dir / "greya16.png", S, S, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false);
  if (need("rgba8i.png")) WritePng(dir / "rgba8i.png", S, S, PNG_COLOR_TYPE_RGBA, 8, true);
  if (need("pal1.png")) WritePng(dir / "pal1.png", S, S, PNG_COLOR_TYPE_PALETTE, 1, false);
  if (need("pal2.png")) WritePng(dir / "pal2.png", S, S, PNG_COLOR_TYPE_PALETTE, 2, false);
  if (need("grey1.png")) WritePng(dir / "grey1.png", S, S, PNG_COLOR_TYPE_GRAY, 1, false);
  if (need("grey2.png")) WritePng(dir / "grey2.png", S, S, PNG_COLOR_TYPE_GRAY, 2, false);
  if (need("grey4.png")) WritePng(dir / "grey4.png", S, S, PNG_COLOR_TYPE_GRAY, 4, false);
  if (need("grey16.png")) WritePng(dir / "grey16.png", S, S, PNG_COLOR_TYPE_GRAY, 16, false);
  if (need("greya8.png")) WritePng(dir / "greya8.png", S, S, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false);
  if (need("rgb8.png")) WritePng(dir / "rgb8.png", S, S, PNG_COLOR_TYPE_RGB, 8, false);
  if (need("rgba16.png")) WritePng(dir / "rgba16.png", S, S, PNG_COLOR_TYPE_RGBA, 16, false);
  if (need("pal8i.png")) WritePng(dir / "pal8i.png", S, S, PNG_COLOR_TYPE_PALETTE, 8, true);
  if (need("anim.gif")) WriteGif(dir / "anim.gif");
  if (need("j420.jpg")) WriteJpeg(dir / "j420.jpg", TJpegKind::Yuv420);
  if (need("j444.jpg")) WriteJpeg(dir / "j444.jpg", TJpegKind::Yuv444);
  if (need("jprog.jpg")) WriteJpeg(dir / "jprog.jpg", TJpegKind::Progressive);
}

// ---- decoders (each returns the bytes of its decoded picture) ---------------------------------

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string,
  // which RunOne then reports as a failure for "none", as its size is 0.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const png_byte* Data(const std::string& file) {
  return reinterpret_cast<const png_byte*>(file.data());
}

// The stream holds the file, as the player's file stream would.
std::size_t DecodeOurs(kyv::TStream* stream, const fs::path& path) {
  using namespace kyv;
  // The loader is given the bare file name, and a GIF's name gets a suffix: "anim.gif" becomes
  // "anim.gif|framesatlas". The extension is compared with case.
  std::string name = path.filename().string();
  if (path.extension() == ".gif") name += "|framesatlas";
  // The same stream serves every run, so it is rewound from wherever the previous decode left it.
  stream->SetPosition(0);
  TRef<TBitmapStore> store = FindImageLoader(stream, UTF8ToUTF16(name), false, {});
  if (!store) return 0;
  // The level is asked for and measured while store is still held. The store is let go on return,
  // inside the time RunOne measures, just as the reference decoders free their buffers within
  // theirs.
  TBitmap* level = store->GetBitmap(0, nullptr, TSysBitmap::ClassRef());
  return level ? std::size_t(level->Width) * level->Height * level->BytesPerPixel() : 0;
}

// Both libpng readers give what our loader gives: BGRA where the file has alpha or a palette,
// BGR otherwise, 8 bits per sample.
bool PngWantsAlpha(png_byte colorType, bool hasTrns) {
  // A palette counts as alpha even without tRNS; DecodePngLow then fills in opaque alpha.
  return colorType == PNG_COLOR_TYPE_PALETTE || (colorType & PNG_COLOR_MASK_ALPHA) || hasTrns;
}

// Output memory as each library's best use takes it: allocated, not cleared (every byte is
// written by the decode), so that no reference pays for zeroing ours does not.
std::unique_ptr<std::uint8_t[]> FreshBuffer(std::size_t size) {
  // Plain new[] leaves the bytes uninitialised, whereas std::make_unique or a vector would clear
  // them first.
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size]);
}

std::size_t DecodePngSimple(const std::string& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, Data(file), file.size())) return 0;
  // The format libpng proposes has the alpha flag for an alpha channel or a tRNS chunk, which the
  // generated palette files have. Keeping alpha in the output also means that no background colour
  // is needed below.
  const bool alpha = image.format & PNG_FORMAT_FLAG_ALPHA;
  image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
  // The size depends on the format, so it is taken after the format is set: 4096 x 4096 in BGRA is
  // 67108864 bytes, or 64 MiB.
  const std::size_t size = PNG_IMAGE_SIZE(image);
  std::unique_ptr<std::uint8_t[]> out = FreshBuffer(size);
  const bool ok = png_image_finish_read(&image, nullptr, out.get(), 0, nullptr);
  png_image_free(&image);
  return ok ? size : 0;
}

// A read cursor over a file in memory, passed as user data to the callbacks of libpng and giflib.
// It borrows the string, which must outlive the decode, and both callbacks keep Position from
// passing its end.
struct TMemoryReader {
  const std::string* File;
  std::size_t Position;
};

std::size_t DecodePngLow(const std::string& file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  TMemoryReader reader{&file, 0};
  std::unique_ptr<std::uint8_t[]> out;
  // libpng reports errors by jumping back to this point, the callback's own png_error included.
  // The result 0 tells RunOne that the decode failed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
  }
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t length) {
    auto* r = static_cast<TMemoryReader*>(png_get_io_ptr(p));
    // png_error does not return, so the copy below runs just when enough bytes remain.
    if (r->Position + length > r->File->size()) png_error(p, "truncated");
    std::memcpy(data, r->File->data() + r->Position, length);
    r->Position += length;
  });
  png_read_info(png, info);
  const png_byte colorType = png_get_color_type(png, info);
  const bool alpha = PngWantsAlpha(colorType, png_get_valid(png, info, PNG_INFO_tRNS));
  // Turns palette indices into colours, grey below 8 bits into 8 bits, and tRNS into an alpha
  // channel. The calls after it bring the remaining types to 8-bit BGR or BGRA.
  png_set_expand(png);
  png_set_strip_16(png);
  if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  // Adds opaque alpha to pictures that have none after the expansion; an alpha channel already
  // there is left as it is.
  if (alpha) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Makes the info struct describe the transformed output. It must follow all the png_set calls
  // and precede png_get_rowbytes, or the buffer would be sized for the file's own format: a row of
  // pal4.png is 2048 bytes in the file and 16384 as BGRA.
  png_read_update_info(png, info);
  const std::size_t height = png_get_image_height(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  out = FreshBuffer(rowBytes * height);
  // png_read_image needs a pointer to every row at once, because an interlaced picture returns to
  // the same rows on each pass.
  std::vector<png_bytep> rows(height);
  for (std::size_t y = 0; y < height; ++y) rows[y] = out.get() + y * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return rowBytes * height;
}

std::size_t DecodeGiflib(const std::string& file) {
  TMemoryReader reader{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(
      &reader,
      [](GifFileType* g, GifByteType* data, int length) {
        auto* r = static_cast<TMemoryReader*>(g->UserData);
        // Near the end this hands over fewer bytes than asked, and giflib takes a short read as an
        // error.
        const std::size_t n = std::min<std::size_t>(length, r->File->size() - r->Position);
        std::memcpy(data, r->File->data() + r->Position, n);
        r->Position += n;
        return int(n);
      },
      &error);
  if (!gif) return 0;
  // DGifSlurp reads and decompresses all frames up front; the code below just composes them. After
  // a failure the handle must still be closed to release what was read.
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    DGifCloseFile(gif, &error);
    return 0;
  }
  const int W = gif->SWidth, H = gif->SHeight, n = gif->ImageCount;
  // Every cell of the atlas is written whole; only the canvas starts cleared.
  const std::size_t atlasPixels = std::size_t(W) * n * H;
  std::unique_ptr<std::uint8_t[]> atlasBytes = FreshBuffer(atlasPixels * 4);
  auto* atlas = reinterpret_cast<std::uint32_t*>(atlasBytes.get());
  // The canvas carries the picture from frame to frame, and saved holds its state from before a
  // frame that must be undone.
  std::vector<std::uint32_t> canvas(std::size_t(W) * H), saved;
  const std::size_t pitch = std::size_t(W) * n;
  for (int i = 0; i < n; ++i) {
    const SavedImage& frame = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    // This value equals no pixel index, so a frame without a transparent colour has all its pixels
    // drawn.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &gcb);
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* map =
        frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    std::uint32_t colors[256] = {};
    // Entries are opaque 0xAARRGGBB words, which lie in memory as B, G, R, A on a little-endian
    // machine. Indices beyond the table, or all of them if there is no table, keep the value 0 and
    // draw transparent black.
    for (int c = 0; map && c < map->ColorCount && c < 256; ++c)
      colors[c] = 0xff000000u | (map->Colors[c].Red << 16) | (map->Colors[c].Green << 8) |
                  map->Colors[c].Blue;
    const GifImageDesc& d = frame.ImageDesc;
    // Copied before the frame is drawn, since that is the state to return to.
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    for (int y = 0; y < d.Height; ++y) {
      // Rows below the screen are dropped here, and w cuts off columns past the right edge.
      if (d.Top + y >= H) break;
      const GifByteType* src = frame.RasterBits + std::size_t(y) * d.Width;
      std::uint32_t* dst = canvas.data() + std::size_t(d.Top + y) * W + d.Left;
      const int w = std::min(d.Width, W - d.Left);
      for (int x = 0; x < w; ++x)
        if (src[x] != gcb.TransparentColor) dst[x] = colors[src[x]];
    }
    // The cell is copied after drawing and before disposal, because disposal affects what the next
    // frame starts from, not how this one looks. Row 1 of frame 2 goes to pixel 80000 + 2 * 800 =
    // 81600.
    for (int y = 0; y < H; ++y)
      std::memcpy(atlas + y * pitch + std::size_t(i) * W, canvas.data() + std::size_t(y) * W,
                  W * 4);
    // Clears just the frame's rectangle, and to transparent, not to the file's background colour.
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = d.Top; y < std::min(H, d.Top + d.Height); ++y)
        std::fill_n(canvas.data() + std::size_t(y) * W + d.Left, std::min(d.Width, W - d.Left), 0u);
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      // Swapping restores the old picture without a copy; the discarded one left in saved is
      // overwritten before its next use.
      canvas.swap(saved);
    }
  }
  DGifCloseFile(gif, &error);
  return atlasPixels * 4;
}

// reuse: the decoded picture goes into the same buffer every time (libjpeg's fastest use; ours
// and the "jpeg" row make fresh output memory per decode).
std::size_t DecodeJpeg(const std::string& file, bool reuse) {
  // Kept for the life of the process. With "jpeg_reuse" the first decode still allocates, and the
  // median over several runs hides that cost.
  static std::unique_ptr<std::uint8_t[]> reused;
  static std::size_t reusedSize = 0;
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  // The standard handler ends the process on a fatal error, so a broken file makes this child exit
  // with a failure status, which RunChild treats as no result.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, Data(file), file.size());
  jpeg_read_header(&d, true);
  // The output format must be chosen after the header is read, which sets a default, and before
  // decompression starts, which fixes the output size used below.
  d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  const std::size_t rowBytes = std::size_t(d.output_width) * d.output_components;
  const std::size_t size = rowBytes * d.output_height;
  std::unique_ptr<std::uint8_t[]> fresh;
  if (!reuse) {
    fresh = FreshBuffer(size);
  } else if (reusedSize < size) {
    reused = FreshBuffer(size);
    reusedSize = size;
  }
  std::uint8_t* out = reuse ? reused.get() : fresh.get();
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[4];
    // The decoder is offered four rows at a time. Near the bottom the pointers are clamped to the
    // last row so that none leaves the buffer: at scanline 3998 of 4000 they point to rows 3998,
    // 3999, 3999 and 3999.
    for (int i = 0; i < 4; ++i)
      rows[i] = out + std::min<std::size_t>(d.output_scanline + i, d.output_height - 1) * rowBytes;
    jpeg_read_scanlines(&d, rows, 4);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return size;
}

// Any name not listed falls through to the last line, so a new decoder must be added here as well
// as in Cases.
std::size_t Decode(const std::string& decoder, const std::string& file) {
  if (decoder == "png_simple") return DecodePngSimple(file);
  if (decoder == "png_low") return DecodePngLow(file);
  if (decoder == "giflib") return DecodeGiflib(file);
  if (decoder == "jpeg") return DecodeJpeg(file, false);
  if (decoder == "jpeg_reuse") return DecodeJpeg(file, true);
  return file.size();  // "none"
}

// The child's side of RunChild: reading the file and starting the loaders stay outside the timed
// part. runs must be at least 1 for the median to exist, which main ensures for the children it
// starts.
int RunOne(const std::string& decoder, const fs::path& path, int runs) {
  kyv::TRef<kyv::TStringStream> stream;
  std::string file = ReadFile(path);
  // Taken now because the move below empties the string. Moving also spares our process a second
  // copy of the file, which would count towards its peak.
  const std::size_t fileSize = file.size();
  if (decoder == "kyv" || decoder == "kyv_none") {
    kyv::InitImageLoaders();
    stream = kyv::MakeRef<kyv::TStringStream>(std::move(file));
  }
  std::vector<double> times;
  std::size_t decoded = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // "kyv_none" is tested first because it has a stream too and would otherwise be decoded. A
    // null stream means a reference decoder.
    decoded = decoder == "kyv_none" ? fileSize
              : stream              ? DecodeOurs(stream.Get(), path)
                                    : Decode(decoder, file);
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!decoded) return 1;
  }
  // The middle time, or the upper of the two middle ones: index 2 for 5 runs and also for 4.
  std::sort(times.begin(), times.end());
  // RunChild parses exactly these three fields, so the two formats must change together, and
  // nothing else may be printed to stdout before them.
  std::printf("%.6f %zu %zu\n", times[times.size() / 2], decoded, fileSize);
  return 0;
}

// The defaults stand for a child that gave no result: negative numbers in the table, and Decoded
// 0, which suppresses the memory rule.
struct TResult {
  double Seconds = -1;
  double PeakMiB = -1;
  std::size_t Decoded = 0;
  std::size_t FileSize = 0;
};

TResult RunChild(const char* self, const std::string& decoder, const fs::path& path, int runs) {
  TResult r;
  int pipes[2];
  if (::pipe(pipes) != 0) return r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipes[1], 1);
    ::close(pipes[0]);
    // Must stay alive until execl has taken its characters.
    const std::string n = std::to_string(runs);
    ::execl(self, self, "--one", decoder.c_str(), path.c_str(), n.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(pipes[1]);
  // Read to the end before waiting, so the child cannot block on a full pipe. The end is seen
  // because the parent has closed its own copy of the write side.
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipes[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipes[0]);
  int status = 0;
  // wait4 gives the usage of this one child; getrusage for children would give the largest peak
  // among all those waited for so far.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // A result needs a normal exit with status 0 and all three numbers. A failed exec exits with 127
  // and is rejected here. Linux gives ru_maxrss in KiB, hence the division by 1024.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
      std::sscanf(out.c_str(), "%lf %zu %zu", &r.Seconds, &r.Decoded, &r.FileSize) == 3)
    r.PeakMiB = usage.ru_maxrss / 1024.0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode is recognised before any option is parsed, and needs exactly the five arguments
  // that RunChild passes.
  if (argc == 5 && std::string(argv[1]) == "--one")
    return RunOne(argv[2], argv[3], std::atoi(argv[4]));
  int runs = 5, rounds = 3;
  std::string only, keep;
  // Options come in pairs. Unknown pairs are skipped, as is a last option without its value, and a
  // count that is not a number becomes 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--runs")
      runs = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--only")
      only = argv[i + 1];
    else if (a == "--keep")
      keep = argv[i + 1];
  }
  // The process id keeps concurrent runs apart in the temporary directory.
  const fs::path dir =
      keep.empty() ? fs::temp_directory_path() / ("kyv-decode-table-" + std::to_string(::getpid()))
                   : fs::path(keep);
  fs::create_directories(dir);
  Generate(dir);
  // The path of the running binary, so that the children run the same program however this one was
  // started. It relies on Linux's /proc.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::printf("%-24s %-11s %9s %7s %9s %s\n", "file", "decoder", "ms", "ratio", "peak MiB",
              "memory rule (floor + level 0 x 1.1)");
  for (const TFileCase& c : Cases()) {
    // A case-sensitive substring of either the title or the file name is enough: "pal4" finds the
    // file, "JPEG" the titles.
    if (!only.empty() && std::string(c.Name).find(only) == std::string::npos &&
        std::string(c.File).find(only) == std::string::npos)
      continue;
    const fs::path path = dir / c.File;
    // One run is enough, as just the peak is used. This floor already includes the file's bytes in
    // memory.
    const TResult floor = RunChild(self.c_str(), "none", path, 1);
    // The decoders' children take turns, round after round, so that a change in the machine's
    // load falls on all of them alike; a row shows the median of the rounds' medians.
    std::vector<std::string> decoders = {"kyv"};
    // Ours stays at index 0, which the code below relies on when it takes rows[0] and starts the
    // references at 1.
    decoders.insert(decoders.end(), c.References.begin(), c.References.end());
    std::vector<std::vector<TResult>> results(decoders.size());
    for (int round = 0; round < rounds; ++round)
      for (std::size_t d = 0; d < decoders.size(); ++d)
        results[d].push_back(RunChild(self.c_str(), decoders[d], path, runs));
    std::vector<TResult> rows;
    for (std::vector<TResult>& all : results) {
      // Failed children carry -1 and sort to the front. With 3 rounds one failure still leaves a
      // valid middle result, while two make the row a failed one.
      std::sort(all.begin(), all.end(),
                [](const TResult& a, const TResult& b) { return a.Seconds < b.Seconds; });
      TResult row = all[all.size() / 2];
      // The time is a median but the peak is the worst of all rounds, so the memory rule has to
      // hold in every one.
      for (const TResult& r : all) row.PeakMiB = std::max(row.PeakMiB, r.PeakMiB);
      rows.push_back(row);
    }
    const TResult& ours = rows[0];
    std::printf("%-24s %-11s %9.1f %7s %9.1f", c.Name, "kyv", ours.Seconds * 1e3, "", ours.PeakMiB);
    if (ours.Decoded) {
      // For a 4096 x 4096 BGRA picture, level 0 is 64 MiB and adds 70.4 to the floor: a floor of
      // 40 MiB gives a limit of 110.4.
      const double limit = floor.PeakMiB + ours.Decoded * 1.1 / (1 << 20);
      std::printf("  %s (limit %.1f)", ours.PeakMiB <= limit ? "met" : "NOT met", limit);
    }
    std::printf("\n");
    for (std::size_t d = 1; d < decoders.size(); ++d) {
      // If either time is missing the ratio prints as 0.00; 30 ms against our 15 ms prints as
      // 2.00.
      const TResult& r = rows[d];
      std::printf("%-24s %-11s %9.1f %7.2f %9.1f\n", "", decoders[d].c_str(), r.Seconds * 1e3,
                  ours.Seconds > 0 && r.Seconds > 0 ? r.Seconds / ours.Seconds : 0.0, r.PeakMiB);
    }
    // Shows each file's rows as soon as they are measured, even when the output goes to a pipe or
    // a file.
    std::fflush(stdout);
  }
  // A directory given with --keep is left alone, so the next run can reuse its files.
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
