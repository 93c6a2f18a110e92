// fuzz/raster_kernels_fuzz.cpp - the raster path's fast kernels against the
// reference on arbitrary rows
//
// Input: byte 0 picks the colour space (bits 0-2, modulo 6), the plane
// count (bits 3-4: 1, 3, 4, 4), the halftone (bit 5) and the ink limit
// (bits 6-7: none, 200 %, 150 %, 100 %); bytes 1-2 the
// width (1..1024); the rest is the page's samples, row after row, as many
// whole rows as there are (at least one; a short input repeats). Each row
// is copied into a block of exactly its size, so the sanitizers see any
// read outside it. Checked, row by row: SeparateRowFast gives SeparateRow's
// ink, PlaneHalftoner the Halftoner's levels, PackLevelsFast
// PackLevels's bytes; with ordered dither, DitherInkPixels on the row's ink
// as pixels (the planes' samples interleaved) the packed bytes of the
// reference's levels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/ink_rules.h"
#include "host/ordered_dither.h"
#include "host/raster_kernels.h"
#include "host/separation.h"

namespace {

void Check(bool ok, const char* what, int y) {
    if (ok) return;
    std::fprintf(stderr, "raster_kernels_fuzz: %s differs from the reference in row %d\n", what, y);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace om::host;
    if (size < 4) return 0;
    constexpr ColorSpace kSpaces[] = {ColorSpace::kGray, ColorSpace::kGrayAlpha, ColorSpace::kRgb,
                                      ColorSpace::kRgbAlpha, ColorSpace::kCmyk, ColorSpace::kBlack};
    constexpr int kPlanes[] = {1, 3, 4, 4};
    const ColorSpace space = kSpaces[(data[0] & 7) % 6];
    const int planes = kPlanes[(data[0] >> 3) & 3];
    const Halftone halftone = (data[0] & 0x20) != 0 ? Halftone::kOrdered : Halftone::kErrorDiffusion;
    constexpr int kLimits[] = {kNoInkLimit, InkLimitLevels(200), InkLimitLevels(150), InkLimitLevels(100)};
    const int limit = kLimits[data[0] >> 6];
    const int width = 1 + ((data[1] | data[2] << 8) & 1023);
    data += 3;
    size -= 3;

    const auto w = static_cast<std::size_t>(width);
    const std::size_t rowBytes = w * static_cast<std::size_t>(ChannelCount(space));
    const std::size_t rows = size / rowBytes > 0 ? size / rowBytes : 1;
    const std::size_t planeBytes = w * static_cast<std::size_t>(planes);
    Halftoner reference(width, planes, halftone, limit);
    PlaneHalftoner fast(width, planes, halftone, limit);
    std::vector<std::uint8_t> refInk, refLevels(planeBytes), refPacked((w + 1) / 2), packed((w + 1) / 2);
    for (std::size_t r = 0; r < rows; ++r) {
        const int y = static_cast<int>(r);
        auto row = std::make_unique<std::uint8_t[]>(rowBytes);
        for (std::size_t i = 0; i < rowBytes; ++i) row[i] = data[(r * rowBytes + i) % size];
        SeparateRow(row.get(), width, space, planes, &refInk);
        auto ink = std::make_unique<std::uint8_t[]>(planeBytes);
        SeparateRowFast(row.get(), width, space, planes, ink.get());
        Check(std::memcmp(refInk.data(), ink.get(), planeBytes) == 0, "the separation", y);
        auto levels = std::make_unique<std::uint8_t[]>(planeBytes);
        fast.Row(ink.get(), y, levels.get());
        const std::size_t lineBytes = (w + 1) / 2;
        auto pixels = std::make_unique<std::uint8_t[]>(planeBytes);
        auto dithered = std::make_unique<std::uint8_t[]>(lineBytes * static_cast<std::size_t>(planes));
        bool inked[4] = {};
        if (halftone == Halftone::kOrdered) {
            const auto n = static_cast<std::size_t>(planes);
            for (std::size_t i = 0; i < planeBytes; ++i) pixels[i] = refInk[i % n * w + i / n];
            DitherInkPixels(pixels.get(), {width, planes, 0, 0}, fast.Ordered(y), dithered.get(), inked);
        }
        reference.Row(refInk.data(), y, refLevels.data());
        for (int p = 0; p < planes; ++p) {
            const std::size_t at = static_cast<std::size_t>(p) * w;
            Check(std::memcmp(refLevels.data() + at, levels.get() + at, w) == 0, "the halftoning", y);
            PackLevels(refLevels.data() + at, width, refPacked.data());
            PackLevelsFast(levels.get() + at, width, packed.data());
            Check(refPacked == packed, "the packing", y);
            if (halftone != Halftone::kOrdered) continue;
            const std::uint8_t* got = dithered.get() + static_cast<std::size_t>(p) * lineBytes;
            const bool refInked = std::any_of(refPacked.begin(), refPacked.end(), [](std::uint8_t b) { return b != 0; });
            Check(std::memcmp(refPacked.data(), got, lineBytes) == 0 && inked[p] == refInked,
                  "the one-pass ordered dither", y);
        }
    }
    return 0;
}
