// host/icc_profile.h - ICC output profiles through LittleCMS
//
// For users who have a profile for their printer and paper: the raster
// path separates through it (sRGB light to the profile's inks) in place of
// the built-in formula of host/separation.h, and om-render draws inks back
// through it (the profile's CMYK to sRGB, with black point compensation).
// Both use the relative colorimetric intent, which keeps paper white free of
// ink, so blank lines stay blank and go out as skips. A profile separates
// for the planes of its colour: CMYK for four planes, CMY for three, grey
// for one (its grey turned into K ink, 255 - grey). The profile must hold
// the direction it is used in.
//
// Profiles named by a client (a print job's option) are only looked for in
// fixed folders (FindNamedProfile): a client never makes a front end open a
// file of its choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace om::host {

class IccProfile {
public:
    enum class Use { kSeparate, kPreview };
    // The profile file's transform for use; kSeparate for a job of planes
    // planes (1, 3 or 4), kPreview for four. Null, with *why one line naming
    // the file and the problem, when the file cannot be read, is no profile,
    // is of another colour or lacks the direction.
    static std::unique_ptr<IccProfile> Open(const std::string& path, Use use, int planes, std::string* why);
    ~IccProfile();
    IccProfile(const IccProfile&) = delete;
    IccProfile& operator=(const IccProfile&) = delete;

    // kSeparate: pixels of sRGB light (3 bytes) to ink, planes() bytes a
    // pixel (C M Y K; C M Y; K), 0 = none. kPreview: ink C M Y K to sRGB
    // light. Only one thread at a time uses one profile.
    void Transform(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const;
    int planes() const { return planes_; }

private:
    IccProfile() = default;
    void* transform_ = nullptr;   // cmsHTRANSFORM
    int planes_ = 4;
    bool grey_ = false;
};

// The folders profiles named by clients are taken from, in order:
// /usr/share/color/icc (the system's colour profiles) and the profiles
// folder of CUPS's data (cupsDataDir/profiles, cupsDataDir being
// $CUPS_DATADIR as CUPS sets it for its filters, else /usr/share/cups).
// name: a file name alone ("printer-gloss.icc": letters, digits, ".", "-",
// "_", "+", not starting with "."), no folder. *path: the first folder's file
// of that name that exists. False with *why when the name is not such a
// name or no folder holds it.
bool FindNamedProfile(std::string_view name, const char* cupsDataDir, std::string* path, std::string* why);

}  // namespace om::host
