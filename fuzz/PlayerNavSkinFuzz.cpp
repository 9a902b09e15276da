// Navigation skins, loaded the way the overlay loads them: through the navigation panel and a
// show's file accessor whose files live in memory. The input is a skin document, optionally
// followed by a NUL byte and the bytes of one picture file that then stands for every image the
// skin names; without it every named image is a small generated BMP file, and names holding
// "missing" are not there. The document is loaded as a show skin and as a video skin (its
// `VideoStyle` set either way), laid out in two areas, fed play times and given pointer input
// over the whole area.
#include <string>
#include <vector>

#include "core/documents/qxIni.h"
#include "fuzz/FuzzTarget.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/qxImage.h"
#include "player/StartUp.h"
#include "player/overlay/CustomNavBar.h"
#include "player/overlay/KyvNavigationPanel3.h"
#include "show/resources/qxKyvFileAccessor2.h"

namespace {

using namespace kyv;

// Larger pictures are not served, to keep one run quick; a skin image is small.
constexpr std::int32_t MaxImageSide = 1024;
const std::u16string ShowSkinName = u"skin\\show.ini";
const std::u16string VideoSkinName = u"skin\\video.ini";

std::string Le32(std::uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A 32-bit BMP file whose size and colours follow the name.
std::string GeneratedBmp(const std::u16string& name) {
  const std::uint32_t w = 8 + static_cast<std::uint32_t>(name.size() % 57);
  const std::uint32_t h = 4 + static_cast<std::uint32_t>(name.size() % 23);
  std::string pixels;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool light = x < w / 2 && y >= h / 2;  // rows run bottom up
      const auto shade = static_cast<char>(name.size() * 37 + x);
      pixels += light ? std::string("\xff\xff\xff\xff", 4) : std::string{shade, 0x40, 0, '\x80'};
    }
  const std::string info = Le32(40) + Le32(w) + Le32(h) + std::string("\x01\x00\x20\x00", 4) +
                           Le32(0) + Le32(static_cast<std::uint32_t>(pixels.size())) + Le32(0) +
                           Le32(0) + Le32(0) + Le32(0);
  return "BM" + Le32(static_cast<std::uint32_t>(14 + info.size() + pixels.size())) + Le32(0) +
         Le32(54) + info + pixels;
}

class TFuzzFiles : public TFileSource {
 public:
  std::string ShowSkin, VideoSkin, Picture;
  bool HasPicture = false;
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    if (name == ShowSkinName) return MakeRef<TStringStream>(ShowSkin);
    if (name == VideoSkinName) return MakeRef<TStringStream>(VideoSkin);
    if (HasPicture) return Picture.empty() ? nullptr : MakeRef<TStringStream>(Picture);
    if (name.find(u"missing") != std::u16string::npos) return nullptr;
    return MakeRef<TStringStream>(GeneratedBmp(name));
  }
};

// The document with its kind set.
std::string WithVideoStyle(TIniFile* skin, bool video) {
  skin->WriteString(u"Common", u"VideoStyle", video ? u"1" : u"0");
  return skin->SaveToBytes().ToString();
}

void Drive(TNavPanel* panel, const TRect& area) {
  const std::int32_t w = area.right - area.left, h = area.bottom - area.top;
  for (std::int32_t pass = 0; pass < 2; ++pass) {
    for (std::int32_t y = area.top - 1; y <= area.bottom; y += std::max(1, h / 8)) {
      for (std::int32_t x = area.left - 1; x <= area.right; x += std::max(1, w / 24)) {
        panel->MouseMove(pass ? NavShiftLeftHeld : 0u, x, y);
        panel->MouseDown(1, NavShiftLeftHeld, x, y);
        panel->MouseMove(NavShiftLeftHeld, x + w / 5, y);
        panel->MouseUp(1, 0, x + w / 5, y);
      }
    }
  }
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  StartPlayerUnits();
  fuzz::Read([&] {
    const std::string bytes = BytesOf(data, size);
    const std::size_t nul = bytes.find('\0');
    TRef<TFuzzFiles> files = MakeRef<TFuzzFiles>();
    if (nul != std::string::npos) {
      files->HasPicture = true;
      files->Picture = bytes.substr(nul + 1);
      TRef<TImage> image = LoadImageFromString(files->Picture, u"fuzz.bmp");
      TBitmap* source = image ? image->GetBitmap() : nullptr;
      if (!source || source->Width > MaxImageSide || source->Height > MaxImageSide)
        files->Picture.clear();
    }
    {
      TRef<TStream> stream = MakeRef<TStringStream>(bytes.substr(0, nul));
      TRef<TIniFile> skin = MakeRef<TIniFile>();
      if (!skin->LoadFromStream(stream.Get())) return;
      files->ShowSkin = WithVideoStyle(skin.Get(), false);
      files->VideoSkin = WithVideoStyle(skin.Get(), true);
    }
    TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(files.Get());

    bool playing = true;
    std::int32_t pictures = 0;
    for (const std::u16string& name : {ShowSkinName, VideoSkinName}) {
      TRef<TNavPanel> panel = MakeRef<TNavPanel>();
      panel->Accessor = accessor;
      panel->ButtonNames = {u"home",  u"backward", u"forward", u"pause",
                            u"print", u"help",     u"exit",    u"Home"};
      panel->ShowBackground = true;
      panel->Hue = 40;
      panel->OnIsPlaying = [&](TCustomNavBar*) { return playing; };
      panel->OnTogglePause = [&](TCustomNavBar*) { playing = !playing; };
      auto take = [&](TImage*, const TPictureParams&, const TRect&, std::int32_t& index) {
        ++pictures;
        if (index < 0) index = pictures;
      };
      panel->OnPicture = take;
      panel->OnExitPicture = take;
      // The overlay lays the panel out again and reloads the skin on every resize.
      const TRect areas[] = {{0, 0, 640, 360}, {10, 20, 330, 260}};
      for (std::int32_t i = 0; i < 2; ++i) {
        const TPlacement place = PlacementOffsets(i ? 4 : 5, i ? 3.0f : 0.0f);
        panel->SetLayout(i ? 25.0f : 10.0f, place.Position, place.Anchor, areas[i]);
        panel->LoadSkin(name, 3600000.0, 0.5, i == 1, true);
        for (double t : {0.0, 1000.0, 5400000.0, -1.0}) panel->SetPosition(t);
        playing = !playing;
        panel->SetPosition(40.0);
        Drive(panel.Get(), areas[i]);
      }
    }
    if (Verbose()) std::fprintf(stderr, "%d pictures handed over\n", pictures);
  });
}
