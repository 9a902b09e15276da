// Developer tool: opens a video file or an animated GIF through the frame-source chain, as a
// slide's clip would, prints what the source reports and writes chosen frames as PNG files.
//
//   kyvvideo [--name NAME] [--hardware] [--threads] [--frames N[,N...]] [--quiet] INPUT [PREFIX]
//
// Frame N goes to PREFIX followed by N and ".png" (RGB for videos, RGBA for sources that deliver
// RGBA frames); without PREFIX only the information is printed. The duration is the source's,
// or the frame count at the frame rate when the source reports none (a video file's source
// does not); a pixel format the source does not convert itself is named as FFmpeg names it. --name
// is the name the chain sees (its extension picks the GIF source); --hardware and --threads pass
// the two decoding options on.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxVideoSource.h"
#include "media/StartUp.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "platform/os/WinModule.h"
#include "tools/PngFile.h"
#include "tools/ToolArgs.h"

namespace {

using namespace kyv;

constexpr const char* Tool = "kyvvideo";

int Usage() {
  std::fprintf(stderr,
               "usage: kyvvideo [--name NAME] [--hardware] [--threads] [--frames N[,N...]] "
               "[--quiet] INPUT [PREFIX]\n");
  return 2;
}

std::vector<std::int32_t> FrameList(const std::string& text) {
  std::vector<std::int32_t> frames;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    frames.push_back(kyvtools::CountArg(Tool, part.c_str(), "frame", 0, 2147483647.0));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return frames;
}

std::string Narrow(const std::u16string& text) {
  return UTF16ToUTF8(text);
}

// The clip's length in milliseconds; -1 when neither the source nor the frame rate tells it.
double DurationMs(const TVideoParams& p) {
  if (p.DurationMs > 0) return p.DurationMs;
  if (p.RateNum <= 0 || p.RateDen <= 0) return -1;
  return std::round(1000.0 * p.FrameCount * p.RateDen / p.RateNum);
}

// The source's name of its pixel format; a format it has no name for ("Unknown #N") is named
// by FFmpeg's own table, in the source's capitals.
std::string PixelFormatName(TFrameSource* source) {
  const std::string name = Narrow(source->GetPixelFormatName());
  constexpr std::string_view Unknown = "Unknown #";
  if (!name.starts_with(Unknown) || !FFMpegLoader) return name;
  int format = -1;
  const char* digits = name.c_str() + Unknown.size();
  if (std::from_chars(digits, name.c_str() + name.size(), format).ptr != name.c_str() + name.size())
    return name;
  for (const TFFLibraryEntry& library : FFMpegLoader->Libraries) {
    if (library.Name != u"avutil" || !library.Handle) continue;
    using TNameProc = const char* (*)(int);
    const auto nameOf =
        reinterpret_cast<TNameProc>(win::GetProcAddress(library.Handle, "av_get_pix_fmt_name"));
    const char* ffName = nameOf ? nameOf(format) : nullptr;
    if (!ffName) return name;
    std::string upper = ffName;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name, input, prefix;
  std::vector<std::int32_t> frames{0};
  bool hardware = false, threads = false, quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--name" && i + 1 < argc)
      name = argv[++i];
    else if (a == "--frames" && i + 1 < argc)
      frames = FrameList(argv[++i]);
    else if (a == "--hardware")
      hardware = true;
    else if (a == "--threads")
      threads = true;
    else if (a == "--quiet")
      quiet = true;
    else if (a.starts_with("--"))
      return Usage();
    else if (input.empty())
      input = a;
    else if (prefix.empty())
      prefix = a;
    else
      return Usage();
  }
  if (input.empty()) return Usage();
  if (name.empty()) name = input;

  StartMediaUnits();
  TRef<TStream> stream = ReadFile(UTF8ToUTF16(input));
  if (!stream) kyvtools::ToolFail(Tool, "cannot open " + input);
  TRef<TFrameSource> source =
      CreateFrameSource(stream.Detach(), true, UTF8ToUTF16(name), hardware, threads);
  if (!source) kyvtools::ToolFail(Tool, "no frame source takes " + input);

  const TVideoParams& p = source->Params;
  if (!quiet) {
    std::printf("codec %s, %d x %d, aspect class %d, rotation %d\n", Narrow(p.CodecClass).c_str(),
                p.Width, p.Height, p.AspectClass, p.Extra);
    const double duration = DurationMs(p);
    std::printf(
        "rate %.6g fps (%d/%d), %d frames, duration %s\n", p.FrameRate, p.RateNum, p.RateDen,
        p.FrameCount,
        duration < 0 ? "unknown" : (std::to_string(std::llround(duration)) + " ms").c_str());
    std::printf("interlaced %d, top field first %d, RGBA frames %d\n", p.DecoderFlags[0],
                p.DecoderFlags[1], p.Flag);
    std::printf("pixel format %s, hardware %d\n", PixelFormatName(source.Get()).c_str(),
                source->IsHardwareDecoding() ? 1 : 0);
  }
  if (prefix.empty()) return 0;
  if (p.Width <= 0 || p.Height <= 0) kyvtools::ToolFail(Tool, "the source reports no frame size");

  const bool rgba = p.Flag != 0;
  const int channels = rgba ? 4 : 3;
  TRef<TSysBitmap> bitmap =
      CreateSysBitmap(p.Width, p.Height, rgba ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8);
  int failed = 0;
  for (std::int32_t index : frames) {
    if (!source->SeekFrame(index) || !source->ReadFrameBitmap(bitmap.Get())) {
      std::fprintf(stderr, "%s: frame %d cannot be read\n", Tool, index);
      ++failed;
      continue;
    }
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(p.Width) * p.Height * channels);
    for (int y = 0; y < p.Height; ++y) {
      const std::uint8_t* row = bitmap->View8(y);
      std::uint8_t* out = &samples[static_cast<std::size_t>(y) * p.Width * channels];
      for (int x = 0; x < p.Width; ++x, row += channels, out += channels) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
        if (rgba) out[3] = row[3];
      }
    }
    const std::string file = prefix + std::to_string(index) + ".png";
    const std::string png = kyvtools::EncodePng(p.Width, p.Height, channels, samples);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(png.data(), 1, png.size(), f) != png.size()) {
      if (f) std::fclose(f);
      kyvtools::ToolFail(Tool, "cannot write " + file);
    }
    std::fclose(f);
    if (!quiet) std::printf("frame %d -> %s\n", index, file.c_str());
  }
  return failed ? 1 : 0;
}
