// host/raster_kernels.h - the raster path's fast separation, halftoning and packing
//
// The work a front end's page rows need before the module sees them, done
// at memory speed. Each function gives exactly the bytes of its reference
// in host/separation.h (SeparateRow, Halftoner::Row, PackLevels): the
// reference stays the definition, and tests/host runs both over random and
// constructed rows.
//
//   SeparateRowFast   one pass per colour space and plane count, no
//                     per-pixel switch; the ink rules' tone curves and
//                     limit in a second pass over the planes, only where
//                     they can change anything (the formula with full
//                     black generation stays within 200 %);
//   PlaneHalftoner    all planes of a row at once. Ordered dither is
//                     (ink + offset) / 17 with an offset 0..16 per dither
//                     cell, sixteen pixels at a time in 16-bit lanes.
//                     Error diffusion keeps each plane's error in one lane
//                     of a four-lane float vector, so the planes' chains
//                     run side by side; the level of a value is chosen
//                     among the three its ink allows by the exact
//                     thresholds of the reference's rounding (no division,
//                     no lround), with the error it leaves; the error for the
//                     next row lives in one array, written just behind the
//                     pixel that reads it. Pixels without ink or with full
//                     ink in every plane take a short path;
//   PackLevelsFast    two levels a byte.
//
// The float arithmetic is the reference's, operation for operation (the
// host library is compiled without contraction into fused multiply-adds,
// so every processor gives the same bytes).
#pragma once

#include <cstdint>
#include <vector>

#include "host/separation.h"

namespace om::host {

// As SeparateRow, into ink[p * width + x] (planes * width bytes).
void SeparateRowFast(const std::uint8_t* row, int width, ColorSpace space, const InkPlan& plan, std::uint8_t* ink);
// The same with UntouchedInkPlan(planeCount).
void SeparateRowFast(const std::uint8_t* row, int width, ColorSpace space, int planeCount, std::uint8_t* ink);

// Three samples a pixel (width pixels) into three plane rows of width
// bytes, the samples as they are: CMY ink into the planes of a three-plane
// job.
void SplitChannelsFast(const std::uint8_t* row, int width, std::uint8_t* planes);

// Whether any of p[0 .. n - 1] is non-zero.
bool AnyNonZero(const std::uint8_t* p, std::size_t n);

// As PackLevels.
void PackLevelsFast(const std::uint8_t* levels, int width, std::uint8_t* packed);

// Halftones the planes of a page (1 to 4); rows top to bottom, each once.
// Row y's levels are those that one Halftoner per plane gives.
class PlaneHalftoner {
public:
    static constexpr int kMaxPlanes = 4;

    PlaneHalftoner(int width, int planes, Halftone method);
    // ink: planes * width amounts, plane after plane; levels likewise.
    void Row(const std::uint8_t* ink, int y, std::uint8_t* levels);
    // Ordered dither: the offsets of row y's eight cells; the level of ink
    // i at pixel x is (i + cells[x & 7]) / 17 (host/ordered_dither.h).
    const std::uint8_t* OrderedCells(int y) const { return ditherOffsets_[y & 7]; }

private:
    void OrderedRow(const std::uint8_t* ink, int y, std::uint8_t* levels) const;
    void DiffusionRow(const std::uint8_t* ink, int y, std::uint8_t* levels);
    template <int kPlanes>
    void DiffusionRowOf(const std::uint8_t* ink, int y, std::uint8_t* levels);

    int width_;
    int planes_;
    Halftone method_;
    // Ordered dither: the offset of cell (row y & 7, column x & 7); the
    // level of ink i is (i + offset) / 17.
    std::uint8_t ditherOffsets_[8][8] = {};
    // Error diffusion: kMaxPlanes floats a pixel with one pixel of margin on
    // each side; this row's error ahead of the pixel being worked, the next
    // row's behind it.
    std::vector<float> error_;
    bool errorZero_ = true;   // every cell of error_ is zero
};

// The smallest values that the reference's diffusion rounds to a level
// above k, for k = 0..14: a value v gives the level #{k : v >= threshold[k]}.
struct DiffusionThresholds {
    float threshold[15];
};
DiffusionThresholds ComputeDiffusionThresholds();

// Error diffusion's step for a pixel of ink 1..254 whose value (ink plus
// the error it received) is want, within 9 of the ink as diffusion keeps
// it: its level (*level) and the error it passes on, want - 17 level, as
// the reference computes them. Ink 0 and 255 give level 0 and 15 and no
// error.
float DiffusionStepError(int ink, float want, int* level);

}  // namespace om::host
