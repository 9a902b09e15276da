// The bytes of the built-in ICC display profiles (generated into qxColorProfileData.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kyv {

// sRGB IEC 61966-2.1 (ICC 2.1).
extern const std::uint8_t SRGBProfileData[];
extern const std::size_t SRGBProfileDataSize;
// Adobe RGB (1998) compatible (ICC 2.1).
extern const std::uint8_t AdobeRGBProfileData[];
extern const std::size_t AdobeRGBProfileDataSize;
// The test display whose red, green and blue colorants are sRGB's green, blue and red (ICC 2.4).
extern const std::uint8_t VazuvOVOProfileData[];
extern const std::size_t VazuvOVOProfileDataSize;

}  // namespace kyv
