// tests/support/test_profiles.cpp - ICC profiles made for the tests
#include "support/test_profiles.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "host/separation.h"

namespace om::test {
namespace {

// sRGB <-> Lab, for the samplers.
struct Conversions {
    // Both transforms are built from the built-in sRGB and Lab v4 profiles with relative
    // colorimetric intent, and the profiles are closed once both transforms exist, since only the
    // transforms are used afterwards.
    Conversions() {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
        fromLab = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
        cmsCloseProfile(srgb);
        cmsCloseProfile(lab);
    }
    ~Conversions() {
        cmsDeleteTransform(toLab);
        cmsDeleteTransform(fromLab);
    }
    // Copying is deleted because the destructor deletes both transform handles, and a copy would
    // delete them twice.
    Conversions(const Conversions&) = delete;
    Conversions& operator=(const Conversions&) = delete;
    cmsHTRANSFORM toLab;
    cmsHTRANSFORM fromLab;
};

// Passed to the samplers through their void* cargo argument: kind picks the ink model, and
// conversions must outlive every sampling call.
struct Cargo {
    TestProfile kind;
    Conversions* conversions;
};

// Scales a 16-bit CLUT input to 0..255 with rounding: 65535 gives (16711425 + 32767) / 65535 =
// 255, and 32768 gives 128.
int Ink(cmsUInt16Number v) { return (v * 255 + 32767) / 65535; }

// Inks (16 bits) to Lab: the light the inks leave.
cmsInt32Number InksToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    // kGrey reads only the fourth input as black ink, kCmy passes no black, and kGray leaves the
    // light at zero. The result is 16-bit encoded Lab, as the CLUT stores it, and returning 1 lets
    // the sampling go on.
    const auto* c = static_cast<const Cargo*>(cargo);
    host::Light light{};
    switch (c->kind) {
        case TestProfile::kModel: light = host::InkToLight(Ink(in[0]), Ink(in[1]), Ink(in[2]), Ink(in[3])); break;
        case TestProfile::kGrey: light = host::InkToLight(0, 0, 0, Ink(in[3])); break;
        case TestProfile::kCmy: light = host::InkToLight(Ink(in[0]), Ink(in[1]), Ink(in[2]), 0); break;
        case TestProfile::kGray: break;
    }
    const double rgb[3] = {light.r / 255.0, light.g / 255.0, light.b / 255.0};
    cmsCIELab lab;
    cmsDoTransform(c->conversions->toLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

// Lab to inks (16 bits).
cmsInt32Number LabToInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    // Lab that lies outside sRGB can come back below 0 or above 1, so each channel is clamped
    // before it is rounded to a byte.
    const auto* c = static_cast<const Cargo*>(cargo);
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, in);
    double rgb[3];
    cmsDoTransform(c->conversions->fromLab, &lab, rgb, 1);
    std::uint8_t pixel[3];
    for (int i = 0; i < 3; ++i) pixel[i] = static_cast<std::uint8_t>(std::lround(std::clamp(rgb[i], 0.0, 1.0) * 255));
    std::vector<std::uint8_t> ink;
    switch (c->kind) {
        case TestProfile::kModel: host::SeparateRow(pixel, 1, host::ColorSpace::kRgb, 4, &ink); break;
        case TestProfile::kGrey:
            host::SeparateRow(pixel, 1, host::ColorSpace::kRgb, 1, &ink);
            // One plane is separated and placed as K, with C, M and Y at zero, so the table always
            // has four outputs.
            ink = {0, 0, 0, ink[0]};
            break;
        case TestProfile::kCmy: host::SeparateRow(pixel, 1, host::ColorSpace::kRgb, 3, &ink); break;
        case TestProfile::kGray: break;
    }
    // Only ink.size() outputs are written, and multiplying by 257 maps a byte onto the full 16-bit
    // range: 255 * 257 = 65535.
    for (std::size_t i = 0; i < ink.size(); ++i) out[i] = static_cast<cmsUInt16Number>(ink[i] * 257);
    return 1;
}

// A table of `in` to `out` channels sampled from the sampler, between
// identity curves (the form a profile's AToB and BToA tags take).
cmsPipeline* Table(int in, int out, int points, cmsSAMPLER16 sampler, Cargo* cargo) {
    // The curve stages are allocated with null tables, so they pass values through unchanged. The
    // grid has `points` nodes per input and the sampler runs once per node: 17^4 = 83521 nodes for
    // inks to Lab, and 65^3 = 274625 nodes for Lab to inks.
    cmsPipeline* p = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(in), static_cast<cmsUInt32Number>(out));
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(points),
                                            static_cast<cmsUInt32Number>(in), static_cast<cmsUInt32Number>(out), nullptr);
    cmsStageSampleCLut16bit(clut, sampler, cargo, 0);
    cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(in), nullptr));
    cmsPipelineInsertStage(p, cmsAT_END, clut);
    cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(out), nullptr));
    return p;
}

}  // namespace

// kGray skips the tables: it is a grey profile on the D50 white point with a gamma 2.2 curve, and
// the curve is freed once the profile is made.
bool WriteTestProfile(const std::string& path, TestProfile kind) {
    if (kind == TestProfile::kGray) {
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
        cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
        cmsFreeToneCurve(gamma);
        const bool ok = p != nullptr && cmsSaveProfileToFile(p, path.c_str());
        if (p != nullptr) cmsCloseProfile(p);
        return ok;
    }
    // Sampling runs inside Table, so cargo and the conversions it points at only need to live
    // until both tables are built.
    Conversions conversions;
    Cargo cargo{kind, &conversions};
    // kCmy gets three ink channels; kModel and kGrey get four.
    const int inks = kind == TestProfile::kCmy ? 3 : 4;
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, inks == 3 ? cmsSigCmyData : cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline* toLab = Table(inks, 3, 17, InksToLab, &cargo);
    cmsPipeline* toInks = Table(3, inks, 65, LabToInks, &cargo);
    // The && stops at the first tag that fails, and the white point tag's result does not affect
    // ok.
    bool ok = cmsWriteTag(p, cmsSigAToB0Tag, toLab) && cmsWriteTag(p, cmsSigBToA0Tag, toInks);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    ok = ok && cmsSaveProfileToFile(p, path.c_str());
    cmsPipelineFree(toLab);
    cmsPipelineFree(toInks);
    cmsCloseProfile(p);
    return ok;
}

}  // namespace om::test
