// tools/common/icc_profile.cpp - ICC output profiles through LittleCMS
#include "tools/common/icc_profile.h"

#include <lcms2.h>

#include <cstring>

#include "tools/common/cli.h"

namespace om::tools {
namespace {

// Reads the four bytes of the packed signature from the most significant one down, then drops
// trailing spaces, so a code whose last byte is a space prints as three letters.
std::string SpaceName(cmsColorSpaceSignature space) {
    char text[5];
    const auto v = static_cast<std::uint32_t>(space);
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    text[4] = '\0';
    while (std::strlen(text) > 0 && text[std::strlen(text) - 1] == ' ') text[std::strlen(text) - 1] = '\0';
    return text;
}

}  // namespace

// Fail (a ToolError, exit 1) leaves this constructor at each check. The device profile is closed
// before each Fail after it opens, and both profiles are closed once the transform exists, which
// works on without them.
IccProfile::IccProfile(const std::string& path, Use use) {
    cmsHPROFILE device = cmsOpenProfileFromFile(path.c_str(), "r");
    if (device == nullptr) Fail("cannot read the ICC profile " + path + " (missing, unreadable or not a profile)");
    const cmsColorSpaceSignature space = cmsGetColorSpace(device);
    if (space != cmsSigCmykData) {
        cmsCloseProfile(device);
        Fail(path + " is a profile of " + SpaceName(space) + " colour; a CMYK output profile is needed");
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = nullptr;
    if (use == Use::kSeparate) {
        // Separation maps 3-byte sRGB to 4-byte CMYK; the other direction adds black point
        // compensation.
        t = cmsCreateTransform(srgb, TYPE_RGB_8, device, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    } else {
        t = cmsCreateTransform(device, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_BLACKPOINTCOMPENSATION);
    }
    cmsCloseProfile(srgb);
    cmsCloseProfile(device);
    if (t == nullptr) {
        Fail("the ICC profile " + path + " cannot " +
             (use == Use::kSeparate ? "separate colours into inks" : "turn inks back into colours"));
    }
    transform_ = t;
}

IccProfile::~IccProfile() {
    if (transform_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

// The caller sizes in and out by use: 3 or 4 bytes per pixel each way, pixels times that.
void IccProfile::Transform(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, out, static_cast<cmsUInt32Number>(pixels));
}

}  // namespace om::tools
