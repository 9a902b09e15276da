// The IPTC fields of a JPEG file as the player shows them: found through the Photoshop
// segment, read into records and data sets, and read out through the typed getters.
#include "core/containers/qxStrings.h"
#include "fuzz/FuzzTarget.h"
#include "image/metadata/ZavkExifIPTC.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read([&] {
    auto stream = fuzz::StreamOf(data, size);
    auto iptc = MakeRef<TIPTCData>();
    iptc->LoadFromJPEG(stream.Get());
    (void)iptc->Keywords();
    (void)iptc->DateCreated();
    (void)iptc->Urgency();
    (void)iptc->ImageOrientation();
    (void)iptc->ActionAdvised();
    (void)iptc->CaptionOrAbstract();
    TStringsHolder holder{MakeRef<TStringList>()};
    iptc->GetBylineValues(holder);
  });
}
