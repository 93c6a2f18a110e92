// host/ordered_dither.h - ordered dither from ink pixels to the module's rows
//
// The common rows of a raster page printed with ordered dither are ink
// already, one sample a plane: K ink printed in one plane, CMY ink in three,
// CMYK ink in four, 8 bits a sample, chunked (CMYCMY...). For those the
// separation is a split of the samples into planes, and ordered dither is
// (ink + offset) / 17 with the offset of the pixel in the plane's blue-noise
// mask (PlaneHalftoner::Ordered), colours stacked on black in four planes
// and held within the ink limit (host/separation.h). DitherInkPixels does the split, the
// dither, the packing, the clearing of the skips and the inked check in one
// pass over the row: 64 pixels at a time with AVX2, 32 with SSSE3, on the
// x86 processors that have them; elsewhere, and for the last pixels of a
// row, a loop of pixel pairs.
// It gives exactly the bytes of the reference (SeparateRow, Halftoner::Row,
// PackLevels, the skips cleared before packing); tests/host runs both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace om::host {

// What a row becomes: planes rows of (width + 1) / 2 bytes, two levels a
// byte, the pixels of the left and right skips at level 0.
struct PackedShape {
    int width = 0;
    int planes = 0;   // 1, 3 or 4
    int leftSkip = 0;
    int rightSkip = 0;   // leftSkip + rightSkip <= width
    std::size_t lineBytes() const { return (static_cast<std::size_t>(width) + 1) / 2; }
};

// The ordered dither of one row: offsets[p][i] the offset 0..16 of plane
// p's pixel x with x % 64 == i % 64, for i = 0..127 (a run of 64 from any
// pixel); the ink limit in levels.
inline constexpr int kOrderedRowBytes = 128;
struct OrderedRow {
    const std::uint8_t* offsets[4] = {};
    int limitLevels = 60;
    int y = 0;   // the row (the ink limit's order on a tie)
};

// One row of width ink pixels (planes samples a pixel, in the planes' order,
// 8 bits each; read within width * planes bytes) with the dither of its row
// into packed (planes *
// lineBytes() bytes, plane after plane); inked[p]: whether plane p has ink
// (a packed byte that is not zero).
void DitherInkPixels(const std::uint8_t* pixels, const PackedShape& shape, const OrderedRow& row,
                     std::uint8_t* packed, bool* inked);

// The same pixels split into plane rows of ink, (*ink)[p * width + x], for
// the other halftoning paths (SeparateRow of K ink in one plane, CMY ink in
// three, CMYK ink in four).
void SplitInkPixels(const std::uint8_t* pixels, int width, int planes, std::uint8_t* ink);

}  // namespace om::host
