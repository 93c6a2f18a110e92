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
//                     (ink + offset) / 17 with the blue-noise mask's offset
//                     of the pixel, sixteen pixels at a time in 16-bit
//                     lanes; colours stacked on black by the remainder of
//                     black's sum. Error diffusion keeps each plane's error
//                     in one lane of a four-lane float vector, so the
//                     planes' chains run side by side; the level of a value
//                     is estimated by one multiplication and set right by
//                     the reference's exact thresholds; the weights of the
//                     four inks are gathered from one table; the error for
//                     the next row lives in one array, written just behind
//                     the pixel that reads it. The scale and the ink limit
//                     are checked for all planes at once and applied, as
//                     the reference does, to the few pixels over them.
//                     Pixels without ink or with full ink in every plane
//                     take a short path;
//   PackLevelsFast    two levels a byte.
//
// The float arithmetic is the reference's, operation for operation (the
// host library is compiled without contraction into fused multiply-adds,
// so every processor gives the same bytes).
#pragma once

#include <cstdint>
#include <vector>

#include "host/ordered_dither.h"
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

// Halftones the planes of a page (1, 3 or 4); rows top to bottom, each
// once. Row y's levels are those that a Halftoner of the same planes and
// limit gives.
class PlaneHalftoner {
public:
    static constexpr int kMaxPlanes = 4;

    PlaneHalftoner(int width, int planes, Halftone method, int limitLevels = kNoInkLimit);
    // ink: planes * width amounts, plane after plane; levels likewise.
    void Row(const std::uint8_t* ink, int y, std::uint8_t* levels);
    // Ordered dither: the offsets of row y for each plane and the limit
    // (host/ordered_dither.h).
    OrderedRow Ordered(int y) const;

private:
    void OrderedLevels(const std::uint8_t* ink, int y, std::uint8_t* levels) const;
    template <int kPlanes>
    void OrderedLevelsOf(const std::uint8_t* ink, int y, std::uint8_t* levels) const;
    void DiffusionRow(const std::uint8_t* ink, int y, std::uint8_t* levels);
    template <int kPlanes>
    void DiffusionRowOf(const std::uint8_t* ink, int y, std::uint8_t* levels);

    int width_;
    int planes_;
    Halftone method_;
    int limit_;
    // offsets_[(p * 64 + row) * kOrderedRowBytes + i] is
    // the offset of plane p at pixel i (mod 64) of row row (mod 64), for i
    // = 0..127: a run of 64 offsets may start at any pixel. Ordered dither
    // adds them, error diffusion's threshold modulation is made of them.
    std::vector<std::uint8_t> offsets_;
    // Error diffusion: the lowest candidate level of ink i at offset o, at
    // [o * 256 + i].
    std::vector<std::uint8_t> bases_;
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
// the error it received) is want: its level (*level) and the error it
// passes on, want - 17 level within two levels, as the reference computes
// them. Ink 0 and 255 give level 0 and 15 and no error.
float DiffusionStepError(int ink, float want, int* level);

}  // namespace om::host
