// raster/inked_span.h - finding the inked span of a packed line
//
// Pixels are packed b bits each (1, 2, 4 or 8), 8 / b to a byte, the first
// pixel in the most significant bits; a pixel is inked when any bit is 1.
//   FindInkedSpan  narrows a pixel span to its first..last inked pixel
//   EdgeMasks      turns that into a byte span with masked edge bytes
//   ScanLine       a plane line's first/last non-zero byte and blank flag,
//                  exact to the pixel for the blank decision
// Zero bytes are stepped over as whole bytes (a word at a time); pixel masks
// are tested only in the partial bytes at the ends and where ink is found.
// Nothing is allocated; nothing is written but the outputs.
#pragma once

#include <cstdint>

#include "interface/output_module.h"

namespace om {

// 0: start/count now cover first..last inked pixel (count 0: no ink, start
// kept). -1: refused (null data, b not 1/2/4/8, negative start or count,
// start + count > 32767); start/count unchanged.
[[nodiscard]] std::int16_t FindInkedSpan(const std::uint8_t* data, std::int16_t bitsPerPixel,
                                         std::int16_t* start, std::int16_t* count) noexcept;

// 0 with ink: start = first inked byte, count = whole bytes after it before
// the last partial byte, edges[0] = first byte masked, edges[1] = last
// partial byte masked (0 when none). 0 without ink: start 0, count 0, edges
// 0. -1: refused.
[[nodiscard]] std::int16_t EdgeMasks(const std::uint8_t* data, std::int16_t bitsPerPixel,
                                     std::int16_t* start, std::int16_t* count,
                                     std::uint8_t* edges) noexcept;

// 1 blank (outputs 0), 0 inked (outputs = first and last non-zero byte among
// the bytes the candidate pixels touch), -1 when EdgeMasks refuses the
// candidate span (outputs as found by the byte scan).
[[nodiscard]] std::int16_t ScanLine(const PlaneLine& line, std::int16_t pixelShift,
                                    std::int32_t* firstByte, std::int32_t* lastByte) noexcept;

}  // namespace om
