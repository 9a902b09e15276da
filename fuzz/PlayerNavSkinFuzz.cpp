// Navigation skins: the input is a skin document, optionally followed by a NUL byte and the
// bytes of one picture file that then stands for every image the skin names (decoded from
// memory); without it every named image is a small generated picture, and names holding
// "missing" cannot be loaded. The skin is loaded into both bar kinds, which are laid out, drawn
// and given pointer input over their whole area, as the navigation panel does.
#include <string>
#include <vector>

#include "core/documents/qxIni.h"
#include "fuzz/FuzzTarget.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "player/StartUp.h"
#include "player/overlay/NavBar2.h"
#include "player/overlay/VideoNavBar.h"

namespace {

using namespace kyv;

// Larger pictures are left out to keep one run quick; a skin image is small.
constexpr std::int32_t MaxImageSide = 1024;

TRef<TSysBitmap> Generated(const std::u16string& name) {
  const std::int32_t w = 8 + static_cast<std::int32_t>(name.size() % 57);
  const std::int32_t h = 4 + static_cast<std::int32_t>(name.size() % 23);
  TRef<TSysBitmap> b(CreateWrappedDirectBitmap(w, h, PixelFormatA8R8G8B8).Get());
  SysBitmapFillRect(b.Get(), {0, 0, w, h},
                    0x80000000u | (static_cast<TColorARGB>(name.size()) * 0x10305u));
  SysBitmapFillRect(b.Get(), {0, 0, w / 2, h / 2}, 0xFFFFFFFF);
  return b;
}

void Drive(TCustomNavBar* bar, std::int32_t width, std::int32_t height) {
  for (std::int32_t kind : {0, 1, 0, 2}) {
    for (std::int32_t y = -1; y <= height; y += std::max(1, height / 4)) {
      for (std::int32_t x = -1; x <= width; x += std::max(1, width / 16)) {
        bar->MouseEvent(1, kind == 0 ? NavShiftLeftHeld : 0u, x, y, kind);
        if (kind == 1) bar->MouseEvent(1, 0, x, y, 2);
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
    TRef<TImage> image;
    TRef<TBitmap> picture;
    bool hasPicture = false;
    if (nul != std::string::npos) {
      hasPicture = true;
      image = LoadImageFromString(bytes.substr(nul + 1), u"fuzz.bmp");
      TBitmap* source = image ? image->GetBitmap() : nullptr;
      // Handed over in the decoder's own format, as the player's loader does.
      if (source && source->Width <= MaxImageSide && source->Height <= MaxImageSide)
        picture = TRef<TBitmap>(source);
    }
    auto load = [&](TCustomNavBar*, const std::u16string& name) -> TRef<TBitmap> {
      if (hasPicture) return picture;
      if (name.find(u"missing") != std::u16string::npos) return nullptr;
      return Generated(name);
    };
    bool playing = true;
    TRef<TStream> stream = MakeRef<TStringStream>(bytes.substr(0, nul));

    TRef<TIniFile> skin = MakeRef<TIniFile>();
    if (!skin->LoadFromStream(stream.Get())) return;

    TRef<TNavBar> show = MakeRef<TNavBar>();
    show->OnLoadBitmap = load;
    show->OnIsPlaying = [&](TCustomNavBar*) { return playing; };
    show->ShowBackground = true;
    show->Hue = 40;
    if (show->LoadSkin(skin.Get(), u"skin/")) {
      const std::int32_t buttons[] = {0, 1, 2, 3, 4, 5, 6};
      const std::int32_t count =
          std::min<std::int32_t>(7, static_cast<std::int32_t>(show->Actions.size()));
      show->SetButtons(buttons, count);
      show->SetPosition(0);
      playing = false;
      show->SetPosition(40);
      if (show->Bitmap) Drive(show.Get(), show->Bitmap->Width, show->Bitmap->Height);
    }

    for (bool byScale : {false, true}) {
      TRef<TVideoNavBar> video = MakeRef<TVideoNavBar>();
      video->OnLoadBitmap = load;
      video->OnIsPlaying = [&](TCustomNavBar*) { return playing; };
      video->OnGetDuration = [](TCustomNavBar*) { return 3600000.0; };
      video->OnInExitZone = [&] { return !playing; };
      if (!video->LoadSkin(skin.Get(), u"skin/")) continue;
      video->SetWidth(640);
      if (byScale)
        video->SetScale(1.5);
      else
        video->SetHeight(48);
      const std::int32_t buttons[] = {0, 1};
      video->SetButtons(buttons, 2);
      video->SetPosition(0);
      video->SetVolume(0.5);
      for (double t : {1000.0, 5400000.0, -1.0}) video->SetPosition(t);
      if (video->Bitmap) Drive(video.Get(), video->Bitmap->Width, video->Bitmap->Height);
      playing = !playing;
    }
    if (Verbose())
      std::fprintf(stderr, "%zu actions, show bar %dx%d\n", show->Actions.size(), show->Width,
                   show->Height);
  });
}
