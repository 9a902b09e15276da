// Draws show slides off-screen through the real device for the developer tools and benchmarks:
// a show opened from its folder, its project file or its package, one of its slides loaded as the
// slide producer loads it, and that slide drawn by the draw manager onto an off-screen screen of
// the output size (the slide spans the whole screen) and read back; the screen's pixels written
// as a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compositor/draw/DrawManager3D3.h"
#include "core/documents/qxIni.h"
#include "core/os/kvFileUtils.h"
#include "core/text/qxUTF8.h"
#include "device3d/Dev3DApp2.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "platform/os/WinPath.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/KyvSlide.h"
#include "tools/PngFile.h"

namespace kyvtools {

// The project's mapped files, and names the project gives relative to its own folder (the
// folder of a show written by hand or by the test builders) opened from that folder.
class TShowFolderSource : public kyv::TMappedFileSource {
 public:
  std::u16string Folder;

  kyv::TRef<kyv::TStream> OpenRaw(const std::u16string& name) override {
    kyv::TRef<kyv::TStream> stream = kyv::TMappedFileSource::OpenRaw(name);
    if (stream || Folder.empty() || name.empty() || name[0] == u'\\' || name[0] == u'/' ||
        (name.size() > 1 && name[1] == u':'))
      return stream;
    return kyv::TMappedFileSource::OpenRaw(kyv::JoinPath(Folder, name));
  }
};

// An opened show and the slide host its slides share.
struct TOpenedShow {
  kyv::TRef<kyv::TKyvShowLocator> Locator;
  kyv::TRef<kyv::TKyvSlideHost> Host;
  std::int32_t SlideCount = 0;
  std::string Error;  // why the show could not be opened; empty when it is

  kyv::TIniFile* Project() const { return Locator ? Locator->Project.Get() : nullptr; }
};

// Opens a folder holding Project.kyv, a project file or a show package; the slides are drawn at
// width x height.
inline TOpenedShow OpenShowForDrawing(const std::filesystem::path& given, std::int32_t width,
                                      std::int32_t height) {
  namespace fs = std::filesystem;
  TOpenedShow show;
  std::error_code ec;
  fs::path path = given;
  if (fs::is_directory(path, ec)) path /= "Project.kyv";
  if (!fs::is_regular_file(path, ec)) {
    show.Error = "no project or package " + path.string();
    return show;
  }
  path = fs::absolute(path, ec);
  const std::u16string winPath = win::UnixPathToWin(path.string());
  // A package starts with its own signature; anything else is read as a project file.
  std::u16string errorText;
  kyv::TRef<kyv::TKyvShowLocator> locator = kyv::OpenShow(winPath, errorText);
  if (!locator && !errorText.empty()) {
    show.Error = "cannot open the package " + path.string() + ": " + kyv::UTF16ToUTF8(errorText);
    return show;
  }
  if (!locator) {
    locator = kyv::OpenShowProject(winPath);
    if (!locator) {
      show.Error = "cannot read " + path.string();
      return show;
    }
    // The project's own folder serves the names given relative to it.
    auto source = kyv::MakeRef<TShowFolderSource>();
    source->Folder = win::UnixPathToWin(path.parent_path().string());
    source->ReadTables(locator->Project.Get());
    locator->Accessor->Source = source;
    if (locator->Accessor->BaseFolder.empty()) locator->Accessor->BaseFolder = source->Folder;
  }
  show.Locator = locator;
  kyv::TIniFile* ini = locator->Project.Get();
  const kyv::TSize size{width, height};
  show.Host = kyv::MakeRef<kyv::TKyvSlideHost>(
      locator->Accessor, false, u"", [size] { return size; },
      [ini](const std::u16string& name) -> kyv::TIniSection* { return ini->FindSection(name); });
  show.Host->ScreenSize = size;
  show.SlideCount = ini->ReadInteger(u"Times", u"opt_slidescount", 0);
  show.Host->SlideCount = show.SlideCount;
  if (!kyv::ColorConversionDisabled.load())
    show.Host->ColorProfile = kyv::TRef<kyv::TColorProfile>(kyv::GetDisplayColorProfile());
  return show;
}

// Slide number (from 1) of the show at the output size, loaded and measured; nil when the show
// has no such slide.
inline kyv::TRef<kyv::TKyvSlide> LoadShowSlide(const TOpenedShow& show, std::int32_t number) {
  kyv::TIniFile* ini = show.Project();
  if (!ini || number < 1) return nullptr;
  kyv::TIniSection* section = ini->FindSection(u"Slide" + kyv::UTF8ToUTF16(std::to_string(number)));
  if (!section) return nullptr;
  auto slide = kyv::MakeRef<kyv::TKyvSlide>(show.Host.Get(), 0, nullptr);
  const kyv::TSize size = show.Host->GetSlideSize();
  slide->Size = {static_cast<float>(size.cx), static_cast<float>(size.cy)};
  slide->LoadFromShow(ini->FindSection(u"Main"), section, ini->FindSection(u"Times"), number - 1, 0,
                      0, false);
  slide->SetTime(slide->Start, true);
  slide->MeasureObjects(false);
  return slide;
}

// Runs a function as its drawing (the root item of a frame).
class TSlideCallItem : public kyv::TDrawItem {
 public:
  std::function<void(kyv::T3DDrawer*)> Body;
  explicit TSlideCallItem(std::function<void(kyv::T3DDrawer*)> body) : Body(std::move(body)) {}
  void Draw(kyv::T3DDrawer* drawer) override { Body(drawer); }
};

// An off-screen screen of the output size whose pixels can be read back.
class TOffscreenScreen {
 public:
  TOffscreenScreen(std::int32_t width, std::int32_t height) : W(width), H(height) {
    Device = kyv::Get3DEngine()->CreateOffscreenDevice(W, H);
    Screen = kyv::MakeRef<kyv::T3DScreen>();
    Screen->SetDrawDevice(Device.Get());
  }
  ~TOffscreenScreen() {
    Screen.Reset();
    Device.Reset();
  }
  TOffscreenScreen(const TOffscreenScreen&) = delete;
  TOffscreenScreen& operator=(const TOffscreenScreen&) = delete;

  // The screen's pixels; nil when the device cannot hand them over.
  kyv::TRef<kyv::TSysBitmap> Read() {
    kyv::T3DSurface* back = nullptr;
    Screen->Renderer->GetBackBuffer(back);
    kyv::TRef<kyv::TSysBitmap> b = kyv::CreateSysBitmap(W, H, kyv::PixelFormatA8R8G8B8);
    if (!back || !back->CopyToBitmap(b.Get())) return nullptr;
    return b;
  }

  std::int32_t W, H;
  kyv::TRef<kyv::TRendererDevice> Device;
  kyv::TRef<kyv::T3DScreen> Screen;
};

// An off-screen screen of the output size with a draw manager on it.
class TSlideScreen : public TOffscreenScreen {
 public:
  TSlideScreen(std::int32_t width, std::int32_t height) : TOffscreenScreen(width, height) {
    if (!Screen->IsDeviceReady()) return;
    Drawer = kyv::MakeRef<kyv::T3DDrawer>(Screen.Get());
    Drawer->NoPresent = true;  // no frame pacing; the back buffer stays readable
    Drawer->InitShaders();
  }
  ~TSlideScreen() { Drawer.Reset(); }

  bool Ready() const { return Drawer != nullptr; }

  // The slide at show time t over black, one unit per pixel.
  bool DrawSlide(kyv::TKyvSlide* slide, double t) {
    slide->SetTime(t, true);
    slide->Preload(Drawer.Get());
    kyv::T3DViewParams view;
    view.Viewport = {0, 0, W, H};
    view.VisibleArea = {0, 0, float(W), float(H)};
    view.Scale = {float(W), float(H)};
    auto root = kyv::MakeRef<TSlideCallItem>([&](kyv::T3DDrawer* d) {
      Screen->Clear(0xFF000000u, false);
      slide->Draw(d);
    });
    return Drawer->DrawItemInView(root.Get(), view);
  }

  kyv::TRef<kyv::T3DDrawer> Drawer;
};

// Writes a read-back screen as an RGB PNG file; false when the file cannot be written.
inline bool WriteScreenPng(kyv::TSysBitmap* shot, const std::filesystem::path& out) {
  const int w = shot->Width, h = shot->Height;
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const kyv::TFColorA* row = shot->View32(y);
    std::uint8_t* o = &samples[static_cast<std::size_t>(y) * w * 3];
    for (int x = 0; x < w; ++x) *o++ = row[x].R, *o++ = row[x].G, *o++ = row[x].B;
  }
  const std::string png = EncodePng(w, h, 3, samples);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(file);
}

}  // namespace kyvtools
