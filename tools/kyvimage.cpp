// Developer tool: decodes an image file through the loader registry, as the player would, and
// writes one mip level as PAM or PNG, printing what the store reports (size, format, colour
// profile) and the file's EXIF and IPTC fields.
//
//   kyvimage [--level N] [--format NAME] [--name NAME] [--quiet] INPUT [OUTPUT.pam|OUTPUT.png]
//   kyvimage --installed
//
// --format asks the store for the level in that pixel format ("A8R8G8B8", "R8G8B8", "Y8", ...);
// the file then holds that bitmap's pixels as straight 8-bit grey, RGB or RGBA. --name is the
// name the registry sees (to pick a loader variant, e.g. "anim.gif|framesatlas"). --installed
// lists what the start-up installed: the loaders in registration order with their extensions,
// and the icon provider.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "image/StartUp.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/icons/qxIconUtils.h"
#include "image/metadata/JpegExif.h"
#include "image/metadata/ZavkExifIPTC.h"
#include "image/store/qxImage.h"
#include "image/store/qxImageTags.h"
#include "tools/PngFile.h"

namespace {

using namespace kyv;

struct TOptions {
  int Level = 0;
  std::string Format;
  std::string Name;
  std::string Input;
  std::string Output;
  bool Quiet = false;
};

int Usage() {
  std::fprintf(stderr,
               "usage: kyvimage [--level N] [--format NAME] [--name NAME] [--quiet] INPUT "
               "[OUTPUT.pam|OUTPUT.png]\n       kyvimage --installed\n");
  return 2;
}

std::u16string Wide(const std::string& utf8) {
  return UTF8ToUTF16(utf8);
}
std::string Narrow(const std::u16string& text) {
  return UTF16ToUTF8(text);
}

bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The picture as rows of 8-bit samples: 1 (grey), 3 (RGB) or 4 (RGBA) per pixel.
struct TPicture {
  int Width = 0, Height = 0, Channels = 0;
  std::vector<std::uint8_t> Samples;
};

TPicture PictureOf(TBitmap* bitmap) {
  TPicture p;
  p.Width = bitmap->Width;
  p.Height = bitmap->Height;
  TPixelFormat* format = bitmap->PixelFormat;
  TRef<TBitmap> source(bitmap);
  if (format->BytesPerPixel == 1 && !format->BitPacked) {
    p.Channels = 1;
  } else if (format->HasAlpha) {
    p.Channels = 4;
    if (format != PixelFormatA8R8G8B8) source = ConvertBitmap(bitmap, PixelFormatA8R8G8B8, nullptr);
  } else {
    p.Channels = 3;
    if (format != PixelFormatR8G8B8) source = ConvertBitmap(bitmap, PixelFormatR8G8B8, nullptr);
  }
  if (!source) throw std::runtime_error("the level does not convert to 8-bit samples");
  p.Samples.resize(std::size_t(p.Width) * p.Height * p.Channels);
  std::vector<std::uint8_t> row8(std::size_t(p.Width));
  std::vector<TFColor> row24(std::size_t(p.Width));
  std::vector<TFColorA> row32(std::size_t(p.Width));
  for (int y = 0; y < p.Height; ++y) {
    std::uint8_t* out = &p.Samples[std::size_t(y) * p.Width * p.Channels];
    if (p.Channels == 1) {
      source->GetPixels8(row8, 0, 0, y, p.Width);
      for (int x = 0; x < p.Width; ++x) *out++ = row8[x];
    } else if (p.Channels == 3) {
      source->GetPixels24(row24, 0, 0, y, p.Width);
      for (int x = 0; x < p.Width; ++x)
        *out++ = row24[x].R, *out++ = row24[x].G, *out++ = row24[x].B;
    } else {
      source->GetPixels32(row32, 0, 0, y, p.Width);
      for (int x = 0; x < p.Width; ++x)
        *out++ = row32[x].R, *out++ = row32[x].G, *out++ = row32[x].B, *out++ = row32[x].A;
    }
  }
  return p;
}

std::string Pam(const TPicture& p) {
  const char* tuple = p.Channels == 1 ? "GRAYSCALE" : p.Channels == 3 ? "RGB" : "RGB_ALPHA";
  std::string out = "P7\nWIDTH " + std::to_string(p.Width) + "\nHEIGHT " +
                    std::to_string(p.Height) + "\nDEPTH " + std::to_string(p.Channels) +
                    "\nMAXVAL 255\nTUPLTYPE " + tuple + "\nENDHDR\n";
  out.append(p.Samples.begin(), p.Samples.end());
  return out;
}

std::string Png(const TPicture& p) {
  return kyvtools::EncodePng(p.Width, p.Height, p.Channels, p.Samples);
}

void Field(const char* group, const char* name, const std::u16string& value) {
  if (!value.empty()) std::printf("%s.%s: %s\n", group, name, Narrow(value).c_str());
}
void Field(const char* group, const char* name, std::int64_t value) {
  if (value != 0) std::printf("%s.%s: %lld\n", group, name, static_cast<long long>(value));
}
void Field(const char* group, const char* name, const TStringDynArray& values) {
  std::u16string joined;
  for (const std::u16string& v : values) joined += (joined.empty() ? u"" : u"; ") + v;
  Field(group, name, joined);
}
void DateField(const char* group, const char* name, double serial) {
  if (serial == 0) return;
  using namespace std::chrono;
  const year_month_day day{sys_days{1899y / December / 30} + days{static_cast<int>(serial)}};
  std::printf("%s.%s: %04d-%02u-%02u\n", group, name, int(day.year()), unsigned(day.month()),
              unsigned(day.day()));
}

// Reads the file's own stream again from its start (no copy of the file).
void PrintMetadata(TStream* file) {
  TExif exif;
  try {
    file->SetPosition(0);
    exif.ReadFromStream(file);
  } catch (const std::exception&) {
    exif.Reset();
  }
  const char* e = "exif";
  Field(e, "Description", exif.Description);
  Field(e, "Make", exif.Make);
  Field(e, "Model", exif.Model);
  Field(e, "Orientation", exif.OrientationText);
  Field(e, "Copyright", exif.Copyright);
  Field(e, "DateTime", exif.DateTime);
  Field(e, "DateTimeOriginal", exif.DateTimeOriginal);
  Field(e, "DateTimeDigitized", exif.DateTimeDigitized);
  Field(e, "Comment", exif.Comment);
  Field(e, "ExposureTime", exif.ExposureTime);
  Field(e, "FocalLength", exif.FocalLength);
  Field(e, "FNumber", exif.FNumber);
  Field(e, "ShutterSpeed", exif.ShutterSpeed);
  Field(e, "Aperture", exif.Aperture);
  Field(e, "MaxAperture", exif.MaxAperture);
  Field(e, "ExposureProgram", exif.ExposureProgramText);
  Field(e, "ImageWidth", exif.ImageWidth);
  Field(e, "ImageHeight", exif.ImageHeight);
  Field(e, "XResolution", exif.XResolution);
  Field(e, "YResolution", exif.YResolution);
  Field(e, "MeteringMode", exif.MeteringModeText);
  Field(e, "LightSource", exif.LightSourceText);
  Field(e, "Flash", exif.FlashText);
  Field(e, "ISOSpeed", exif.ISOSpeed);
  Field(e, "Software", exif.Software);
  Field(e, "Artist", exif.Artist);
  Field(e, "CompressedBitsPerPixel", exif.CompressedBitsPerPixel);

  auto iptc = MakeRef<TIPTCData>();
  file->SetPosition(0);
  iptc->LoadFromJPEG(file);
  if (iptc->IsEmpty()) return;
  const char* i = "iptc";
  Field(i, "ObjectName", iptc->ObjectName());
  Field(i, "Headline", iptc->Headline());
  Field(i, "Caption", iptc->CaptionOrAbstract());
  Field(i, "Keywords", iptc->Keywords());
  Field(i, "Bylines", iptc->Bylines());
  Field(i, "BylineTitles", iptc->BylineTitles());
  Field(i, "Credit", iptc->Credit());
  Field(i, "Source", iptc->Source());
  Field(i, "Copyright", iptc->CopyrightNotice());
  Field(i, "City", iptc->City());
  Field(i, "SubLocation", iptc->SubLocation());
  Field(i, "ProvinceOrState", iptc->ProvinceOrState());
  Field(i, "CountryCode", iptc->CountryCode());
  Field(i, "CountryName", iptc->CountryName());
  Field(i, "Category", iptc->CategoryCode());
  Field(i, "SupplementaryCategories", iptc->SupplementaryCategories());
  Field(i, "SpecialInstructions", iptc->SpecialInstructions());
  Field(i, "OriginatingProgram", iptc->OriginatingProgram());
  Field(i, "WritersOrEditors", iptc->WritersOrEditors());
  DateField(i, "DateCreated", iptc->DateCreated());
}

// The whole file through the file gateway, read straight into text.
bool ReadWholeFile(const std::u16string& fileName, std::string& bytes) {
  TRef<TStream> stream = ReadFile(fileName);
  if (!stream) return false;
  try {
    const std::int64_t size = stream->GetSize();
    if (size < 0 || size > TStringStream::MaxSize) return false;
    bytes.resize(static_cast<std::size_t>(size));
    const auto n = static_cast<std::int32_t>(size);
    return stream->ReadData(bytes.data(), n, n) == n;
  } catch (const std::exception&) {
    return false;
  }
}

int ListInstalled() {
  for (const TImageLoaderEntry& entry : ImageLoaders()) {
    std::printf("loader:");
    for (const std::u16string& extension : entry.Extensions)
      std::printf(" %s", Narrow(extension).c_str());
    std::printf("\n");
  }
  TIconUtils* icons = GetIconUtils();
  std::printf("icon provider: %s\n", icons ? icons->ClassName().c_str() : "(none)");
  return 0;
}

int Run(const TOptions& options) {
  TPixelFormat* format = nullptr;
  if (!options.Format.empty()) {
    try {
      format = PixelFormatByNameHook ? PixelFormatByNameHook(Wide(options.Format)) : nullptr;
    } catch (const std::exception&) {
      format = nullptr;  // a name the format parser refuses
    }
    if (!format) {
      std::fprintf(stderr, "kyvimage: unknown pixel format %s\n", options.Format.c_str());
      return 2;
    }
  }
  std::string file;
  if (!ReadWholeFile(Wide(options.Input), file)) {
    std::fprintf(stderr, "kyvimage: cannot read %s\n", options.Input.c_str());
    return 1;
  }
  const std::u16string name = Wide(options.Name.empty() ? options.Input : options.Name);
  // The stream holds the one copy of the file; the metadata is read from its text.
  auto stream = MakeRef<TStringStream>(std::move(file));
  TRef<TBitmapStore> store = FindImageLoader(stream.Get(), name, false, {});
  if (!store) {
    std::fprintf(stderr, "kyvimage: no loader takes %s\n", Narrow(name).c_str());
    return 1;
  }
  TBitmap* level = store->GetBitmap(options.Level, format, TSysBitmap::ClassRef());

  if (!options.Quiet) {
    std::printf("file: %s\n", Narrow(name).c_str());
    std::printf("store: %s\n", store->ClassName().c_str());
    std::printf("size: %d x %d\n", store->Params.Size.cx, store->Params.Size.cy);
    std::printf("format: %s\n", store->Params.PixelFormat
                                    ? store->Params.PixelFormat->Name.ToString().c_str()
                                    : "(none)");
    if (TColorProfile* profile = store->ColorProfile.Get())
      std::printf("profile: %s (%zu bytes)\n", Narrow(profile->Name).c_str(), profile->Data.size());
    else
      std::printf("profile: (none)\n");
    if (auto* tiles = store->FindTag<TTilesTag>())
      std::printf("frames: %d of %d x %d, times %s ms, loop %d\n", tiles->FrameCount,
                  tiles->TileWidth, tiles->TileHeight, tiles->FrameTimes.ToString().c_str(),
                  tiles->LoopCount);
    std::printf("level %d: %d x %d, %s, %s\n", options.Level, level->Width, level->Height,
                level->PixelFormat->Name.ToString().c_str(), level->GetClassRef()->Name);
    PrintMetadata(stream.Get());
  }

  if (!options.Output.empty()) {
    const TPicture picture = PictureOf(level);
    const std::string out = EndsWith(options.Output, ".png") ? Png(picture) : Pam(picture);
    std::FILE* f = std::fopen(options.Output.c_str(), "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "kyvimage: cannot write %s\n", options.Output.c_str());
      return 1;
    }
    if (!options.Quiet) std::printf("written: %s\n", options.Output.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  StartImageUnits();
  if (argc == 2 && std::strcmp(argv[1], "--installed") == 0) return ListInstalled();
  TOptions options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--level") {
      const char* v = value();
      if (!v) return Usage();
      char* end = nullptr;
      const long level = std::strtol(v, &end, 10);
      if (*end || level < 0 || level > 30) return Usage();
      options.Level = static_cast<int>(level);
    } else if (arg == "--format" || arg == "--name") {
      const char* v = value();
      if (!v) return Usage();
      (arg == "--format" ? options.Format : options.Name) = v;
    } else if (arg == "--quiet") {
      options.Quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) return Usage();
  options.Input = positional[0];
  if (positional.size() == 2) options.Output = positional[1];
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kyvimage: %s\n", e.what());
    return 1;
  }
}
