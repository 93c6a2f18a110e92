// host/icc_profile.cpp - ICC output profiles through LittleCMS
#include "host/icc_profile.h"

#include <lcms2.h>
#include <sys/stat.h>

#include <cstring>

namespace om::host {
namespace {

// Reads the four-byte colour space signature high byte first and drops trailing spaces, so a
// signature padded with spaces, such as 'RGB ', prints as "RGB".
std::string SpaceName(cmsColorSpaceSignature space) {
    char text[5];
    const auto v = static_cast<std::uint32_t>(space);
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    text[4] = '\0';
    while (std::strlen(text) > 0 && text[std::strlen(text) - 1] == ' ') text[std::strlen(text) - 1] = '\0';
    return text;
}

// One plane is grey, three are CMY, and any other count is CMYK. Open has already refused counts
// other than 1, 3 and 4.
cmsColorSpaceSignature SpaceOfPlanes(int planes) {
    return planes == 1 ? cmsSigGrayData : planes == 3 ? cmsSigCmyData : cmsSigCmykData;
}

const char* NameOfPlanes(int planes) {
    return planes == 1 ? "a grey (one-ink)" : planes == 3 ? "a CMY" : "a CMYK";
}

// The characters FindNamedProfile allows in a profile name. '/' is not among them, so a name can
// never reach into another folder.
bool NameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '+';
}

}  // namespace

std::unique_ptr<IccProfile> IccProfile::Open(const std::string& path, Use use, int planes, std::string* why) {
    // A preview always draws four inks back into light, so the planes argument is ignored for it.
    if (use == Use::kPreview) planes = 4;
    if (planes != 1 && planes != 3 && planes != 4) {
        *why = "a profile separates into 1, 3 or 4 planes, not " + std::to_string(planes);
        return nullptr;
    }
    cmsHPROFILE device = cmsOpenProfileFromFile(path.c_str(), "r");
    if (device == nullptr) {
        *why = "cannot read the ICC profile " + path + " (missing, unreadable or not a profile)";
        return nullptr;
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(device);
    // The colour space must match the plane count exactly. A CMYK profile cannot serve a
    // three-plane job, nor a CMY profile a four-plane one.
    if (space != SpaceOfPlanes(planes)) {
        // No transform exists yet to take over the profile, so it is closed here before the early
        // return.
        cmsCloseProfile(device);
        *why = path + " is a profile of " + SpaceName(space) + " colour; " +
               (use == Use::kPreview ? std::string("drawing inks back needs ")
                                     : "printing in " + std::to_string(planes) + (planes == 1 ? " ink needs " : " inks needs ")) +
               NameOfPlanes(planes) + " output profile";
        return nullptr;
    }
    // Interleaved 8-bit device pixels of 1, 3 or 4 bytes, matching planes_.
    const cmsUInt32Number deviceType = planes == 1 ? TYPE_GRAY_8 : planes == 3 ? TYPE_CMY_8 : TYPE_CMYK_8;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = nullptr;
    if (use == Use::kSeparate) {
        // Separating runs from sRGB light into the device's inks. Previewing runs the other way
        // and adds black point compensation.
        t = cmsCreateTransform(srgb, TYPE_RGB_8, device, deviceType, INTENT_RELATIVE_COLORIMETRIC, 0);
    } else {
        t = cmsCreateTransform(device, deviceType, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_BLACKPOINTCOMPENSATION);
    }
    // A LittleCMS transform does not need its profiles once it is made, so both are closed whether
    // or not creation succeeded.
    cmsCloseProfile(srgb);
    cmsCloseProfile(device);
    if (t == nullptr) {
        *why = "the ICC profile " + path + " cannot " +
               (use == Use::kSeparate ? "separate colours into inks" : "turn inks back into colours");
        return nullptr;
    }
    std::unique_ptr<IccProfile> profile(new IccProfile());
    profile->transform_ = t;
    profile->planes_ = planes;
    // Only a one-plane separation inverts its output. LittleCMS gives grey as light (255 white),
    // but the plane is K ink.
    profile->grey_ = use == Use::kSeparate && planes == 1;
    return profile;
}

IccProfile::~IccProfile() {
    // Open sets transform_ on every profile it returns; the test only guards a default-made
    // object.
    if (transform_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void IccProfile::Transform(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, out, static_cast<cmsUInt32Number>(pixels));
    if (grey_) {
        // For example, grey 255 (paper white) becomes ink 0, and grey 0 becomes full K, 255.
        for (std::size_t i = 0; i < pixels; ++i) out[i] = static_cast<std::uint8_t>(255 - out[i]);
    }
}

bool FindNamedProfile(std::string_view name, const char* cupsDataDir, std::string* path, std::string* why) {
    // Names that are empty, longer than 255 characters or starting with '.' are refused, so ".",
    // ".." and hidden files cannot be named.
    bool plain = !name.empty() && name.size() <= 255 && name.front() != '.';
    for (const char c : name) plain = plain && NameChar(c);
    if (!plain) {
        *why = "a profile is named by its file name alone (letters, digits, '.', '-', '_', '+'), not \"" +
               std::string(name) + "\"";
        return false;
    }
    // cupsDataDir is only used when it is an absolute path. Null or relative values fall back to
    // /usr/share/cups.
    const std::string cups = cupsDataDir != nullptr && cupsDataDir[0] == '/' ? cupsDataDir : "/usr/share/cups";
    const std::string folders[] = {"/usr/share/color/icc", cups + "/profiles"};
    for (const std::string& folder : folders) {
        const std::string file = folder + "/" + std::string(name);
        struct stat st {};
        // stat follows symbolic links and only a regular file counts. The first folder that holds
        // the name wins, so /usr/share/color/icc shadows CUPS's folder.
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            *path = file;
            return true;
        }
    }
    *why = "no profile \"" + std::string(name) + "\" in " + folders[0] + " or " + folders[1];
    return false;
}

}  // namespace om::host
