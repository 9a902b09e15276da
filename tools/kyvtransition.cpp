// Writes a strip of frames of one slide transition as a PNG file, rendered on the CPU from the
// triangles the transition draws, so that a person can look at any transition without a GPU;
// with --device a second row shows the same frames drawn through the real 3D device by the draw
// manager (its transition effecter), so that both can be compared frame by frame.
//
//   kyvtransition CODE [--flags 0,4] [--ints 25,75] [--floats 0.1] [--smooth 0.05]
//                 [--size 320x240] [--frames 8] [--times 0,0.5,1] [--out strip.png]
//                 [--a outgoing.jpg] [--b incoming.png] [--device]
//
// CODE is the effect type code (1 dissolve, 2 hour hand or broom, 3 shapes, 4 gates, 5 page,
// 6 mosaic, 7 push, 8 slide, 9 roll, 10 flip, 11 swap); --flags lists the option flags that are
// on, --ints and --floats the integer and real options, as a show's effect section gives them.
// Picture A (outgoing) is blue with a light grid, picture B (incoming) orange with stripes,
// unless --a and --b name picture files (stretched to the frame size).
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compositor/StartUp.h"
#include "compositor/transitions/CpuTriController.h"
#include "compositor/transitions/qxDrawFilter2.h"
#include "compositor/transitions/qxTransitionFactory.h"
#include "core/text/qxUTF8.h"
#include "device3d/Dev3DApp2.h"
#include "image/draw/SysBilinearUtils.h"
#include "image/store/qxImage.h"
#include "tools/DeviceTransition.h"

namespace {

using namespace kyv;

// Whole-text number readers: a word, a trailing letter or a value out of range is refused, so
// that a mistyped option never quietly becomes another transition.
bool ParseInt(const std::string& text, std::int32_t& out) {
  const char* end = text.data() + text.size();
  auto [last, error] = std::from_chars(text.data(), end, out);
  return error == std::errc() && last == end;
}

bool ParseReal(const std::string& text, double& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* last = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &last);
  return errno == 0 && last == text.c_str() + text.size() && std::isfinite(out);
}

template <class T>
bool ParseList(const std::string& text, std::vector<T>& out) {
  out.clear();
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if constexpr (std::is_same_v<T, float>) {
      double v = 0;
      if (!ParseReal(item, v) || std::fabs(v) > std::numeric_limits<float>::max()) return false;
      out.push_back(static_cast<float>(v));
    } else {
      std::int32_t v = 0;
      if (!ParseInt(item, v)) return false;
      out.push_back(v);
    }
  }
  return !out.empty();
}

TCpuPicture PictureA(int w, int h) {
  TCpuPicture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool grid = x % 40 < 2 || y % 40 < 2;
      int blue = 120 + 135 * x / std::max(1, w - 1);
      p.At(x, y) =
          grid ? 0xFFE0E8FF : ColorFromRGBA(20, 40 + 80 * y / std::max(1, h - 1), blue, 255);
    }
  return p;
}

TCpuPicture PictureB(int w, int h) {
  TCpuPicture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool stripe = (x + y) % 48 < 10;
      p.At(x, y) =
          stripe ? 0xFF402010 : ColorFromRGBA(240, 150 + 80 * y / std::max(1, h - 1), 40, 255);
    }
  return p;
}

// One frame as the draw manager composes it, painted from the recorded triangles.
TCpuPicture Frame(TDrawFilter& filter, const TCpuPicture& a, const TCpuPicture& b, float time) {
  filter.SetTime(time);
  auto ctl = MakeRef<TCpuTriController>(filter.PlaceRect);
  const TCpuPicture* pictures[2] = {&a, &b};
  TCpuPicture canvas;
  ComposeTransitionFrame(
      filter,
      [&](int picture) {
        canvas = picture < 0 ? TCpuPicture(a.Width, a.Height, 0xFF000000) : *pictures[picture];
      },
      [&](int picture) {
        ctl->Batches.clear();
        filter.Render(ctl.Get());
        PaintBatches(ctl->Batches, pictures[picture], ctl->ClipRect, canvas);
      });
  return canvas;
}

void Chunk(std::ofstream& out, const char* type, const std::vector<unsigned char>& data) {
  auto be32 = [&](std::uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    out.write(reinterpret_cast<const char*>(b), 4);
  };
  be32(static_cast<std::uint32_t>(data.size()));
  out.write(type, 4);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // A null buffer would restart the checksum, so an empty chunk skips the update.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  be32(static_cast<std::uint32_t>(crc));
}

bool WritePng(const std::string& path, const TCpuPicture& p) {
  std::vector<unsigned char> raw;
  raw.reserve(std::size_t(p.Height) * (p.Width * 4 + 1));
  for (int y = 0; y < p.Height; ++y) {
    raw.push_back(0);  // no row filter
    for (int x = 0; x < p.Width; ++x) {
      TColorARGB c = p.At(x, y);
      raw.insert(raw.end(), {ColorRed(c), ColorGreen(c), ColorBlue(c), ColorAlpha(c)});
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(size);
  if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return false;
  packed.resize(size);
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  out.write("\x89PNG\r\n\x1a\n", 8);
  std::vector<unsigned char> header(13, 0);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<unsigned char>(p.Width >> (24 - 8 * i));
    header[4 + i] = static_cast<unsigned char>(p.Height >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per channel
  header[9] = 6;  // red, green, blue, alpha
  Chunk(out, "IHDR", header);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", {});
  return static_cast<bool>(out);
}

int Usage() {
  std::cerr << "usage: kyvtransition CODE [--flags i,j] [--ints a,b] [--floats x,y] [--smooth s]\n"
               "                      [--size WxH] [--frames N] [--times t1,t2] [--out file.png]\n"
               "                      [--a picture] [--b picture] [--device]\n";
  return 2;
}

// A picture file stretched to the frame size; false when no loader takes it.
bool LoadPicture(const std::string& path, int width, int height, TCpuPicture& out) {
  TRef<TImage> image = LoadImageFromFile(UTF8ToUTF16(path));
  if (!image || !image->Store) return false;
  TBitmap* level = image->Store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef());
  if (!level) return false;
  auto fitted = CreateSysBitmap(width, height, PixelFormatA8R8G8B8);
  if (!BilinearStretch(fitted.Get(), level)) return false;
  out = kyvtools::PictureOfBitmap(fitted.Get());
  return true;
}

// Names the argument that cannot be read and shows the usage.
int Refuse(const std::string& key, const std::string& value, const char* expected) {
  std::cerr << "kyvtransition: " << key << " \"" << value << "\" is not " << expected << "\n";
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  kyv::StartCompositorUnits();
  if (argc < 2) return Usage();
  std::int32_t code = 0;
  if (!ParseInt(argv[1], code)) return Refuse("the effect code", argv[1], "an integer");
  auto effect = MakeRef<TKyvEffect>(code);
  effect->Flags.assign(12, 0);
  double smooth = 0.05;
  std::int32_t width = 320, height = 240, frames = 8;
  std::vector<float> times;
  std::string outPath = "transition.png", pathA, pathB;
  bool device = false;
  for (int i = 2; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--device") {
      device = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (key == "--flags") {
      std::vector<std::int32_t> flags;
      if (!ParseList(value, flags)) return Refuse(key, value, "a list of flag numbers");
      for (std::int32_t f : flags) {
        if (f < 0 || f >= 12) return Refuse(key, value, "a list of flag numbers 0 to 11");
        effect->Flags[f] = 1;
      }
    } else if (key == "--ints") {
      if (!ParseList(value, effect->IntParams)) return Refuse(key, value, "a list of integers");
    } else if (key == "--floats") {
      if (!ParseList(value, effect->FloatParams)) return Refuse(key, value, "a list of numbers");
    } else if (key == "--smooth") {
      if (!ParseReal(value, smooth)) return Refuse(key, value, "a number");
    } else if (key == "--size") {
      const std::size_t x = value.find('x');
      if (x == std::string::npos || !ParseInt(value.substr(0, x), width) ||
          !ParseInt(value.substr(x + 1), height))
        return Refuse(key, value, "a size WxH");
    } else if (key == "--frames") {
      if (!ParseInt(value, frames)) return Refuse(key, value, "an integer");
    } else if (key == "--times") {
      if (!ParseList(value, times)) return Refuse(key, value, "a list of times");
    } else if (key == "--out") {
      outPath = value;
    } else if (key == "--a") {
      pathA = value;
    } else if (key == "--b") {
      pathB = value;
    } else {
      return Usage();
    }
  }
  if (width < 1 || height < 1 || width > 4096 || height > 4096) return Usage();
  if (times.empty()) {
    frames = std::clamp(frames, 1, 64);
    for (int i = 0; i < frames; ++i) times.push_back(frames == 1 ? 0.5f : float(i) / (frames - 1));
  }
  const TRect rect{0, 0, width, height};
  TRef<TDrawFilter> filter = MakeTransitionFilter(rect, effect.Get(), 1.0, smooth, nullptr);
  if (!filter) {
    std::cerr << "no transition for these options (no direction chosen?)\n";
    return 1;
  }
  filter->PlaceRect = rect;
  TCpuPicture pictures[2] = {PictureA(width, height), PictureB(width, height)};
  for (int k = 0; k < 2; ++k) {
    const std::string& path = k == 0 ? pathA : pathB;
    if (!path.empty() && !LoadPicture(path, width, height, pictures[k])) {
      std::cerr << "cannot read the picture " << path << "\n";
      return 1;
    }
  }
  std::unique_ptr<kyvtools::TDeviceTransitionPainter> painter;
  TRef<TDrawItem> items[2];
  auto record = MakeRef<TKyvFilter>();
  if (device) {
    painter = std::make_unique<kyvtools::TDeviceTransitionPainter>(width, height);
    if (!painter->Ready()) {
      std::cerr << "no 3D device\n";
      return 1;
    }
    for (int k = 0; k < 2; ++k)
      items[k] = MakeRef<kyvtools::TTextureItem>(
          MakeRef<kyvtools::TPictureTexture>(painter->Screen.Get(), pictures[k]));
    record->Effect = effect;
    record->Duration = 1;
    record->SmoothLine = static_cast<float>(smooth);
  }
  const int gap = 4;
  const int count = static_cast<int>(times.size());
  const int rows = device ? 2 : 1;
  TCpuPicture strip(count * width + (count - 1) * gap, rows * height + (rows - 1) * gap,
                    0xFFFFFFFF);
  auto place = [&](const TCpuPicture& frame, int column, int row) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        strip.At(column * (width + gap) + x, row * (height + gap) + y) = frame.At(x, y);
  };
  for (int i = 0; i < count; ++i) {
    place(Frame(*filter, pictures[0], pictures[1], times[i]), i, 0);
    if (!painter) continue;
    // The end of the transition draws only the incoming item, as the player does.
    record->Time = times[i];
    painter->DrawTransitionFrame(record.Get(), items[0].Get(), items[1].Get());
    place(painter->Read(), i, 1);
  }
  if (!WritePng(outPath, strip)) {
    std::cerr << "cannot write " << outPath << "\n";
    return 1;
  }
  std::cout << outPath << ": " << count << " frames of " << width << "x" << height
            << (device ? ", CPU above, device below" : "") << "\n";
  return 0;
}
