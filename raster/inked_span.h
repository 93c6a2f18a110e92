// raster/inked_span.h - finding the inked span of a packed line
//
// Format: pixels are packed b bits each (1, 2, 4 or 8), ppb = 8 / b to a
//   byte, the first pixel in the most significant bits: pixel p is the
//   (p mod ppb)-th pixel of byte p / ppb. A pixel is inked when any of its
//   bits is 1. A pixel span is (start, count): pixels start .. start+count-1.
//   FindInkedSpan  narrows a pixel span to its first..last inked pixel
//   EdgeMasks      turns that into a byte span with masked edge bytes
//   ScanLine       a plane line's first/last non-zero byte and blank flag,
//                  exact to the pixel for the blank decision
// Reads: only the bytes that hold pixels of the span (for ScanLine: the bytes
//   its candidate pixels touch); in particular the byte holding pixel
//   start + count is never read when start + count is on a byte boundary, so
//   a span may end flush against the end of the caller's buffer.
// Algorithm: zero bytes are stepped over as whole bytes, a word at a time;
//   pixel masks are applied only to the partial bytes at the two ends and to
//   the byte where ink is found. The search for the last inked pixel starts
//   from the end of the span and walks down, never over the whole span.
// Nothing is allocated; nothing is written but the outputs. Line intake
// calls ScanForIntake, made of the three, for every plane of every raster
// line.
#pragma once

#include <cstdint>

#include "base/output_module.h"
#include "stream/line_kernels.h"

namespace om {

// 0: start/count now cover the first..last inked pixel of the span (count 0:
// no ink, start kept; count 0 on input returns 0 at once). -1: refused (a
// null pointer, b not 1/2/4/8, negative start or count, start + count >
// 32767); start/count unchanged.
[[nodiscard]] std::int16_t FindInkedSpan(const std::uint8_t* data, std::int16_t bitsPerPixel,
                                         std::int16_t* start, std::int16_t* count) noexcept;

// 0 with ink: start = index of the first inked byte, count = whole bytes after
// it before the last partial byte, edges[0] = the first byte with the pixels
// before the first inked pixel cleared, edges[1] = the last partial byte with
// the pixels from the end of the inked span on cleared (0 when the span ends
// on a byte boundary). When the inked pixels share one byte: count 0, that
// byte masked at both ends in edges[0], edges[1] 0. So the inked bytes are
// start (edges[0]), start+1 .. start+count (whole), start+count+1 (edges[1],
// when not 0). 0 without ink: start 0, count 0, edges 0 0.
// -1: any pointer null (nothing written), or FindInkedSpan refused (edges
// 0 0, start/count unchanged).
[[nodiscard]] std::int16_t EdgeMasks(const std::uint8_t* data, std::int16_t bitsPerPixel,
                                     std::int16_t* start, std::int16_t* count,
                                     std::uint8_t* edges) noexcept;

// Candidate pixels: leftSkip .. width - rightSkip - 1, touching the bytes
// f = leftSkip >> pixelShift .. l = (width - rightSkip - 1) >> pixelShift.
// 1 blank (outputs 0): null data, leftSkip == width, f > l, bytes f..l all 0,
//   or their ink lies only in pixels outside the candidates.
// 0 inked: outputs = first and last non-zero byte among bytes f..l (whole
//   bytes: an edge byte counts even when its ink lies outside).
// -1 when bytes f..l hold a non-zero byte but EdgeMasks refuses the
//   candidate span (leftSkip, width - rightSkip - leftSkip), e.g. pixelShift
//   not 0..3 or leftSkip + rightSkip > width; the outputs are then the first
//   and last non-zero byte of f..l.
// A negative leftSkip scans from byte 0 (no byte before the line is read) and
// is then refused; a pixelShift outside 0..31 is refused with outputs 0.
[[nodiscard]] std::int16_t ScanLine(const PlaneLine& line, std::int16_t pixelShift,
                                    std::int32_t* firstByte, std::int32_t* lastByte) noexcept;

// What line intake needs of one plane's line, found in one pass over the
// host's bytes without writing them. The results are those of the masked
// copy: the host's bytes f..l with the first inked byte masked to the
// candidate span's first inked pixel and the last partial byte to its last
// (EdgeMasks), then ScanLine on that copy. Masking never clears a whole
// byte, so the copy's first and last non-zero bytes are the host's; only the
// two edge bytes can differ from the host's, and they are reported when
// they do.
struct IntakeScan {
    std::int16_t blank;       // ScanLine's result on the masked copy: 1, 0 or -1
    std::int32_t firstByte;   // its outputs
    std::int32_t lastByte;
    std::int32_t headByte;    // index of the first inked byte when masking changes it, else -1
    std::uint8_t head;        // its masked value
    std::int32_t tailByte;    // index of the last partial byte when masking changes it, else -1
    std::uint8_t tail;        // its masked value
};

// The scan of a line with printable pixels (data not null, leftSkip !=
// width, counts not negative), built from the functions above: ScanLine's
// search for the first and last non-zero byte, made with the job's kernels
// from both ends (a blank line costs one read of its bytes), then EdgeMasks
// on the candidate pixels within those bytes. Reads only the bytes the
// candidate pixels touch; pixel masks are applied only to the edge bytes of
// the inked span.
void ScanForIntake(const PlaneLine& line, std::int16_t pixelShift, const LineKernels& kernels,
                   IntakeScan* scan) noexcept;

}  // namespace om
