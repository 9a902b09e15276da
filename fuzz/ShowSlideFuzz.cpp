// Slides from shows: the input is a project text (sections "Main", "Times" and "Slide1"). The
// first slide is loaded as the slide producer loads it (timing, scale mode, background, object
// tree), played over a few times with its measuring pass, its background picture is fetched and
// reduced (every picture name answers a small picture), and pointer events run over it. Objects
// of every kind are plain show objects sized by their block's "W" and "H".
#include <cstdio>
#include <string>
#include <string_view>

#include "core/documents/qxIni.h"
#include "fuzz/FuzzShowObjects.h"
#include "fuzz/FuzzTarget.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/KyvSlide.h"

namespace {

using namespace kyv;

using fuzz::DocumentedAssertions;
using fuzz::MakeFuzzObject;

class TNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

TRef<TImage> AnyPicture(void*, TFileSource*, const std::u16string& name) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(40, 30, PixelFormatA8R8G8B8);
  SysBitmapFillRect(bitmap.Get(), TRect{0, 0, 40, 30}, 0xFF808080u);
  return ImageFromBitmapHook(bitmap.Detach(), true, name);
}

void Play(TKyvSlide* slide) {
  for (double t : {-100.0, 0.0, 1234.5, 2500.0, 99999.0}) {
    slide->SetTime(slide->Start + t, true);
    float sw = 0, sh = 0;
    (void)slide->GetBackgroundPicture(slide->Background, sw, sh);
    TKyvActionInfo action;
    for (std::int32_t phase : {MouseMove, MousePress, MouseRelease})
      (void)HandleSlideMouse(slide, phase == MousePress ? MousePrimaryHeld : 0, 960, 540, 1, phase,
                             action, true);
    slide->CommitState(true);
  }
  if (fuzz::Verbose())
    std::fprintf(stderr, "start %g end %g mode %d key times %zu\n", slide->Start, slide->End,
                 slide->Background.Mode, slide->KeyTimes.size());
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  TRef<TStream> stream = StreamOf(data, size);
  if (!ini->LoadFromStream(stream.Get())) return;
  TIniSection* item = ini->FindSection(u"Slide1");
  if (!item) return;
  const TKyvObjectFactory old = KyvObjectFactoryHook.exchange(&MakeFuzzObject);
  struct Restore {
    TKyvObjectFactory Old;
    ~Restore() { KyvObjectFactoryHook.store(Old); }
  } restore{old};
  TRef<TNoFiles> source = MakeRef<TNoFiles>();
  TRef<TCallbackHandle> pictures = RegisterProvider(source.Get(), &AnyPicture, nullptr);
  TRef<TKyvSlideHost> host = MakeRef<TKyvSlideHost>(
      MakeRef<TFileAccessor>(source.Get()).Get(), false, u"",
      [] {
        return TSize{1920, 1080};
      },
      [](const std::u16string&) -> TIniSection* { return nullptr; });
  TRef<TKyvSlide> slide = MakeRef<TKyvSlide>(host.Get(), 0, nullptr);
  slide->Size = {1920, 1080};
  Read(
      [&] {
        slide->LoadFromShow(ini->FindSection(u"Main"), item, ini->FindSection(u"Times"), 0, 300,
                            500, false);
        Play(slide.Get());
      },
      DocumentedAssertions);
}
