// tools/common/icc_profile.h - an ICC output profile through LittleCMS
//
// For users who have a profile for their printer and paper: om-print
// separates through it (sRGB to the profile's CMYK) in place of the
// built-in colour model, and om-render draws the inks back through it (the
// profile's CMYK to sRGB, with black point compensation). Both use the
// relative colorimetric intent, which keeps paper white free of ink, so
// blank lines stay blank and go out as skips. Without a profile both use the built-in model
// of host/separation.h. Only CMYK output profiles are taken; the profile
// must hold the direction it is used in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace om::tools {

class IccProfile {
public:
    enum class Use { kSeparate, kPreview };
    // Opens the profile file and makes the transform of `use`; a ToolError
    // (exit 1) names the file and the problem when that is not possible.
    IccProfile(const std::string& path, Use use);
    ~IccProfile();
    IccProfile(const IccProfile&) = delete;
    IccProfile& operator=(const IccProfile&) = delete;

    // kSeparate: pixels of sRGB light (3 bytes) to ink C M Y K (4 bytes,
    // 0 = none). kPreview: ink C M Y K to sRGB light.
    void Transform(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const;

private:
    void* transform_ = nullptr;   // cmsHTRANSFORM
};

}  // namespace om::tools
