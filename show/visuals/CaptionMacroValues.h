// The values behind a text object's caption macros: the slide's number and the show's slide
// count, and the file name, pixel size and EXIF and IPTC texts of the slide's main picture or of
// a numbered one. The text object hands this to its macro parser as the callback.
#pragma once

#include <cstdint>
#include <string>

namespace kyv {

class TExif;
class TIPTCData;
class TKyvObject;

// object is the text object (its slide is asked); exif and iptc are its readers, which keep the
// last file read. Metadata come only from still pictures whose file the host's accessor opens;
// otherwise, and for a picture that is not found, the value is empty. A picture whose size is
// not known yet (not loaded, a clip without a source) shows an empty width and height.
std::u16string CaptionMacroValue(TKyvObject* object, TExif& exif, TIPTCData& iptc,
                                 const std::u16string& macro, std::int32_t number);

}  // namespace kyv
