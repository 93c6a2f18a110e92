// fuzz/ink_separation_fuzz.cpp - the separation under ink rules, fast path
// against the reference, on arbitrary rows and rules
//
// Input: byte 0 picks the colour space (bits 0-2, modulo 6) and the plane
// count (bits 3-4: 1, 3, 4, 4), bit 5 black generation none, bit 6 CMYK as
// it is, bit 7 tone curves; byte 1 the ink limit (100 + byte 1 * 300 / 255
// percent); byte 2 the curves' shape (a gamma and a point); bytes 3-4 the
// width (1..1024); the rest is the rows' samples, as many whole rows as
// there are (at least one; a short input repeats). Checked, row by row:
// SeparateRowFast gives SeparateRow's ink, and no pixel carries more than
// the limit (unless CMYK is taken as it is).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/icc_profile.h"
#include "host/raster_kernels.h"
#include "host/separation.h"

namespace {

void Check(bool ok, const char* what, int y) {
    if (ok) return;
    std::fprintf(stderr, "ink_separation_fuzz: %s in row %d\n", what, y);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace om::host;
    if (size < 6) return 0;
    constexpr ColorSpace kSpaces[] = {ColorSpace::kGray, ColorSpace::kGrayAlpha, ColorSpace::kRgb,
                                      ColorSpace::kRgbAlpha, ColorSpace::kCmyk, ColorSpace::kBlack};
    constexpr int kPlanes[] = {1, 3, 4, 4};
    const ColorSpace space = kSpaces[(data[0] & 7) % 6];
    const int planes = kPlanes[(data[0] >> 3) & 3];
    InkRules rules;
    rules.black = (data[0] & 0x20) != 0 ? BlackGeneration::kNone : BlackGeneration::kFull;
    rules.cmyk = (data[0] & 0x40) != 0 ? CmykInput::kAsIs : CmykInput::kInkRules;
    rules.limitPercent = 100 + data[1] * 300 / 255;
    if ((data[0] & 0x80) != 0) {
        const int gamma = 20 + data[2] % 200;   // hundredths
        const int in = 1 + data[2] % 254, out = data[2] / 2 + 100;
        rules.toneCurves = "CM:gamma=" + std::to_string(gamma / 100) + "." + std::to_string(gamma % 100 / 10) +
                           std::to_string(gamma % 10) + ";YK:" + std::to_string(in) + "/" + std::to_string(out);
    }
    const int width = 1 + ((data[3] | data[4] << 8) & 1023);
    data += 5;
    size -= 5;

    InkPlan plan;
    std::unique_ptr<IccProfile> profile;
    std::string why;
    Check(MakeInkPlan(rules, planes, &plan, &profile, &why), why.c_str(), -1);
    const auto w = static_cast<std::size_t>(width);
    const std::size_t rowBytes = w * static_cast<std::size_t>(ChannelCount(space));
    const std::size_t rows = size / rowBytes > 0 ? size / rowBytes : 1;
    const std::size_t planeBytes = w * static_cast<std::size_t>(planes);
    const bool asIs = space == ColorSpace::kCmyk && planes == 4 && rules.cmyk == CmykInput::kAsIs;
    std::vector<std::uint8_t> refInk;
    for (std::size_t r = 0; r < rows; ++r) {
        const int y = static_cast<int>(r);
        auto row = std::make_unique<std::uint8_t[]>(rowBytes);
        for (std::size_t i = 0; i < rowBytes; ++i) row[i] = data[(r * rowBytes + i) % size];
        SeparateRow(row.get(), width, space, plan, &refInk);
        auto ink = std::make_unique<std::uint8_t[]>(planeBytes);
        SeparateRowFast(row.get(), width, space, plan, ink.get());
        Check(std::memcmp(refInk.data(), ink.get(), planeBytes) == 0, "the fast separation differs from the reference", y);
        for (std::size_t x = 0; x < w && !asIs; ++x) {
            int total = 0;
            for (std::size_t p = 0; p < static_cast<std::size_t>(planes); ++p) total += ink[p * w + x];
            Check(total <= InkLimitAmount(rules.limitPercent), "a pixel exceeds the ink limit", y);
        }
    }
    return 0;
}
