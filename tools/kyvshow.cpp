// kyvshow: what a show's objects would draw at given times, or a generated picture.
//
//   kyvshow SHOW [--slide N] [--time MS]...
//       SHOW is a folder holding Project.kyv, or the project file itself. For slide N (from 1;
//       every slide when omitted) and each time on the show's time line (default: the slide's
//       start), prints every object of the slide's tree, depth first: its name and type, whether
//       it is visible and hidden, its 17 current animated values and its content rectangle's
//       four corners projected onto the screen (top-left, top-right, bottom-right, bottom-left).
//   kyvshow SHOW --key "NAME" OUT.png
//       Asks the show's slide host for the generated picture NAME ("Shadow: ...",
//       "PresetedMask:...", "Mask: ...") and writes it as an RGBA PNG.
//
// Objects stand in for their kinds (images, text, boxes ...) with the size of the picture their
// block names ("ImageName" or "FileName", relative to the show's folder), or no size.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/os/kvFileUtils.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "platform/os/WinPath.h"
#include "show/StartUp.h"
#include "show/model/qxKyvObjectProps.h"
#include "show/model/qxKyvUtils.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "tools/PngFile.h"

namespace {

using namespace kyv;
namespace fs = std::filesystem;

std::string Narrow(std::u16string_view text) {
  return UTF16ToUTF8(text);
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "kyvshow: %s\n", message.c_str());
  std::exit(1);
}

// Stands in for every object kind: sized by the picture its block names.
class TToolObject : public TKyvObject {
 public:
  using TKyvObject::TKyvObject;

  void ReadParams(TKyvObjectProps* props) override {
    TKyvObject::ReadParams(props);
    Size = {};
    std::u16string name = props->ReadStringDef(u"ImageName", u"");
    if (name.empty()) name = props->ReadStringDef(u"FileName", u"");
    TKyvSlideHost* host = GetHost();
    if (name.empty() || !host || !host->Accessor) return;
    const std::u16string inFolder = JoinPath(host->Accessor->BaseFolder, name);
    if (RegularFileExists(inFolder))
      name = inFolder;
    else if (!host->Accessor->ResolveDiskName(name))
      return;
    TRef<TImage> picture = host->Accessor->GetImage(name);
    if (TBitmap* bitmap = picture ? picture->GetBitmap() : nullptr)
      Size = {static_cast<float>(bitmap->Width), static_cast<float>(bitmap->Height)};
  }
};

TRef<TKyvObject> MakeToolObject(TKyvObjectType type, TKyvObject* parent, TKyvObjectProps* props) {
  if (type == kot_Unknown) return {};
  return NewKyvObject<TToolObject>(parent, props);
}

struct Show {
  fs::path Folder;
  TRef<TIniFile> Project;
  TRef<TKyvSlideHost> Host;
  std::int32_t Width = 1920;
  std::int32_t Height = 1080;
};

Show OpenShow(const fs::path& given) {
  Show show;
  fs::path project = given;
  if (fs::is_directory(given)) project = given / "Project.kyv";
  if (!fs::is_regular_file(project)) Fail("no project file " + project.string());
  show.Folder = fs::absolute(project).parent_path();
  show.Project = MakeRef<TIniFile>();
  if (!show.Project->LoadFromFile(win::UnixPathToWin(fs::absolute(project).string())))
    Fail("cannot read " + project.string());
  show.Width = show.Project->ReadInteger(u"Main", u"opt_scr_width", 1920);
  show.Height = show.Project->ReadInteger(u"Main", u"opt_scr_height", 1080);
  if (show.Width < 1 || show.Height < 1) Fail("the show's size is not positive");
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  accessor->BaseFolder = win::UnixPathToWin(show.Folder.string());
  TIniFile* ini = show.Project.Get();
  const TSize size{show.Width, show.Height};
  show.Host = MakeRef<TKyvSlideHost>(
      accessor.Get(), false, u"", [size] { return size; },
      [ini](const std::u16string& name) -> TIniSection* { return ini->FindSection(name); });
  show.Host->ScreenSize = size;
  show.Host->SlideCount = show.Project->ReadInteger(u"Times", u"opt_slidescount", 0);
  return show;
}

// The slide's boundaries on the show's time line, as the slides read them.
void SlideTimes(const Show& show, std::int32_t index, double& start, double& end) {
  const std::int32_t count = show.Project->ReadInteger(u"Times", u"opt_slidescount", 0);
  auto boundary = [&](std::int32_t n, double def) {
    return static_cast<double>(
        show.Project->ReadInteger(u"Times", u"opt_synchpos" + UTF8ToUTF16(std::to_string(n)),
                                  static_cast<std::int32_t>(def)));
  };
  start = index >= 1 && index <= count ? boundary(index, 0) : 0;
  end = index >= 0 && index < count ? boundary(index + 1, start) : start;
}

void PrintObject(TKyvObject* object, const std::string& path) {
  std::printf("%s %s visible=%d hidden=%d side=%d\n", path.c_str(),
              Narrow(ObjectTypeName(object->Props->TypeCode)).c_str(), object->Visible ? 1 : 0,
              object->Hidden ? 1 : 0, object->IsVisibleSide() ? 1 : 0);
  std::printf(" ");
  for (std::int32_t p = 0; p < KyvParamCount; ++p)
    std::printf(" %s=%.6g", Narrow(AnimatedField(p).Name).c_str(), object->Value(p));
  std::printf("\n  corners");
  TFloatPoint corners[4];
  object->ProjectCorners(corners, 0);
  for (const TFloatPoint& c : corners) std::printf(" %.3f,%.3f", c.x, c.y);
  std::printf("\n");
  for (std::int32_t i = 0; i < object->ChildCount(); ++i) {
    TKyvObject* child = object->GetChild(i);
    PrintObject(child, path + "/" + std::string(child->Name.View()));
  }
}

void PrintSlide(const Show& show, std::int32_t number, const std::vector<double>& times) {
  TIniSection* section = show.Project->FindSection(u"Slide" + UTF8ToUTF16(std::to_string(number)));
  if (!section) Fail("no slide " + std::to_string(number));
  TRef<TKyvSlideBase> slide = MakeRef<TKyvSlideBase>(show.Host.Get());
  slide->Size = {static_cast<float>(show.Width), static_cast<float>(show.Height)};
  SlideTimes(show, number - 1, slide->Start, slide->End);
  const auto length = static_cast<std::int32_t>(std::lround(slide->End - slide->Start));
  slide->LoadTree(FindRootContainer(section), {length, 0, 0});
  std::printf("slide %d start=%g end=%g size=%dx%d\n", number, slide->Start, slide->End, show.Width,
              show.Height);
  std::vector<double> at = times;
  if (at.empty()) at.push_back(slide->Start);
  for (double t : at) {
    slide->SetTime(t, true);
    std::printf("time %g\n", t);
    for (std::int32_t i = 0; i < slide->ChildCount(); ++i) {
      TKyvObject* child = slide->GetChild(i);
      PrintObject(child, std::string(child->Name.View()));
    }
  }
}

void WriteKey(const Show& show, const std::u16string& key, const fs::path& out) {
  TRef<TImage> picture =
      TKyvSlideHost::DispatchKey(show.Host.Get(), show.Host->Accessor->Source.Get(), key);
  TBitmap* bitmap = picture ? picture->GetBitmap() : nullptr;
  if (!bitmap) Fail("the show's host makes no picture for " + Narrow(key));
  TRef<TBitmap> argb = ConvertBitmap(bitmap, PixelFormatA8R8G8B8, nullptr);
  if (!argb) Fail("the picture does not convert to 32 bits");
  const int w = argb->Width, h = argb->Height;
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(w) * h * 4);
  std::vector<TFColorA> row(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    argb->GetPixels32(row, 0, 0, y, w);
    std::uint8_t* o = &samples[static_cast<std::size_t>(y) * w * 4];
    for (const TFColorA& c : row) *o++ = c.R, *o++ = c.G, *o++ = c.B, *o++ = c.A;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  const std::string png = kyvtools::EncodePng(w, h, 4, samples);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  if (!file) Fail("cannot write " + out.string());
  std::printf("%s %dx%d\n", out.string().c_str(), w, h);
}

// The whole argument as a number, or a failure naming it.
double NumberArg(const char* text, const char* what) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (!*text || *end || !std::isfinite(v))
    Fail(std::string("not a number for ") + what + ": " + text);
  return v;
}

void Usage() {
  std::fprintf(stderr,
               "usage: kyvshow SHOW [--slide N] [--time MS]...\n"
               "       kyvshow SHOW --key NAME OUT.png\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  StartShowUnits();
  KyvObjectFactoryHook.store(&MakeToolObject);
  try {
    Show show = OpenShow(argv[1]);
    std::int32_t slide = 0;
    std::vector<double> times;
    for (int i = 2; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--slide" && i + 1 < argc) {
        const double n = NumberArg(argv[++i], "--slide");
        if (n < 1 || n > 1e6 || n != std::floor(n)) Fail("no slide " + std::string(argv[i]));
        slide = static_cast<std::int32_t>(n);
      } else if (arg == "--time" && i + 1 < argc) {
        times.push_back(NumberArg(argv[++i], "--time"));
      } else if (arg == "--key" && i + 2 < argc) {
        WriteKey(show, UTF8ToUTF16(argv[i + 1]), argv[i + 2]);
        return 0;
      } else {
        Usage();
      }
    }
    if (slide) {
      PrintSlide(show, slide, times);
    } else {
      const std::int32_t count = show.Project->ReadInteger(u"Times", u"opt_slidescount", 0);
      for (std::int32_t n = 1; n <= count; ++n) PrintSlide(show, n, times);
    }
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return 0;
}
