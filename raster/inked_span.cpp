// raster/inked_span.cpp - finding the inked span of a packed line
//
// Every search is split the same way: the partial byte at the start of the
// span (pixels masked), whole bytes stepped over while they are 0 (eight at a
// time, then a byte tail), and the byte where the step stops (masked only when
// it is the partial byte at the end of the span). Inside a byte the first and
// last inked pixel come from counting the leading or trailing zero bits of the
// masked byte, so no pixel is tested one by one.
//
// Bounds: with end = start + count, bytes below end / ppb hold only pixels
// before end, and the byte end / ppb is read only when end mod ppb is not 0.
// The backward search walks down from the end and stops at the byte of the
// first inked pixel at the latest (that byte is not 0), so it needs no other
// lower bound and never reads below it.
#include "raster/inked_span.h"

#include <algorithm>
#include <bit>

#include "base/om_assert.h"

namespace om {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the word scans locate bytes by the bit order of little-endian loads");

constexpr std::int32_t kMaxPixel = 32767;  // start + count may not exceed it

// b bits a pixel, 1 << pixelShift pixels a byte.
struct Packing {
    std::int32_t bits;        // b: 1, 2, 4 or 8
    std::int32_t bitShift;    // log2 b
    std::int32_t pixelShift;  // log2 (8 / b)
};

[[nodiscard]] bool PackingFor(std::int32_t bitsPerPixel, Packing* packing) noexcept {
    // 1, 2, 4 or 8: one bit set (tested without a population count, which
    // is a library call on processors the build does not assume).
    if (bitsPerPixel <= 0 || bitsPerPixel > 8 || (bitsPerPixel & (bitsPerPixel - 1)) != 0) {
        return false;
    }
    const std::int32_t bitShift = std::countr_zero(static_cast<std::uint32_t>(bitsPerPixel));
    *packing = {bitsPerPixel, bitShift, 3 - bitShift};
    return true;
}

[[nodiscard]] constexpr bool ValidSpan(std::int32_t start, std::int32_t count) noexcept {
    return start >= 0 && count >= 0 && start + count <= kMaxPixel;
}

// The bits of pixels k0 .. k1 - 1 of a byte (0 <= k0 < k1 <= 8 / b).
[[nodiscard]] constexpr std::uint32_t PixelRangeMask(const Packing& k, std::int32_t k0, std::int32_t k1) noexcept {
    return (0xFFu >> (k0 * k.bits)) & (0xFFu << (8 - k1 * k.bits)) & 0xFFu;
}
static_assert(PixelRangeMask({4, 2, 1}, 1, 2) == 0x0F);
static_assert(PixelRangeMask({2, 1, 2}, 1, 3) == 0x3C);
static_assert(PixelRangeMask({1, 0, 3}, 0, 8) == 0xFF);

// Pixel index within its byte of the first / last inked pixel of a non-zero
// (masked) byte value.
[[nodiscard]] std::int32_t FirstPixelOf(const Packing& k, std::uint32_t v) noexcept {
    return std::countl_zero(static_cast<std::uint8_t>(v)) >> k.bitShift;
}
[[nodiscard]] std::int32_t LastPixelOf(const Packing& k, std::uint32_t v) noexcept {
    return (7 - std::countr_zero(static_cast<std::uint8_t>(v))) >> k.bitShift;
}

// First inked pixel of the pixels start .. end - 1 (0 <= start < end), or -1.
// Reads the bytes from start's byte up to the byte of the pixel found, or up
// to the byte of pixel end - 1 when there is no ink.
[[nodiscard]] std::int32_t FirstInkedPixel(const std::uint8_t* data, const Packing& k, std::int32_t start,
                                           std::int32_t end) noexcept {
    const std::int32_t ppb = 1 << k.pixelShift;
    const std::int32_t endByte = end >> k.pixelShift;  // bytes below it are wholly before end
    const std::int32_t endRest = end & (ppb - 1);      // pixels of the span in byte endByte
    std::int32_t i = start >> k.pixelShift;

    const std::int32_t startRest = start & (ppb - 1);
    if (startRest != 0) {  // partial first byte
        const std::uint32_t v = data[i] & PixelRangeMask(k, startRest, i == endByte ? endRest : ppb);
        if (v != 0) return (i << k.pixelShift) + FirstPixelOf(k, v);
        if (i == endByte) return -1;
        ++i;
    }
    i = FirstNonZeroScalar(data, i, endByte);
    std::uint32_t v;
    if (i < endByte) {
        v = data[i];
    } else {  // only the partial last byte is left, if any
        if (endRest == 0) return -1;
        v = data[i] & PixelRangeMask(k, 0, endRest);
        if (v == 0) return -1;
    }
    return (i << k.pixelShift) + FirstPixelOf(k, v);
}

// Last inked pixel of the pixels first .. end - 1, first being inked. Reads
// the byte of pixel end - 1, then downwards to the byte of the pixel found.
[[nodiscard]] std::int32_t LastInkedPixel(const std::uint8_t* data, const Packing& k, std::int32_t first,
                                          std::int32_t end) noexcept {
    const std::int32_t endByte = end >> k.pixelShift;
    const std::int32_t endRest = end & ((1 << k.pixelShift) - 1);
    if (endRest != 0) {  // partial last byte
        const std::uint32_t v = data[endByte] & PixelRangeMask(k, 0, endRest);
        if (v != 0) return (endByte << k.pixelShift) + LastPixelOf(k, v);
    }
    // The byte of `first` is not 0, so the search stops there at the latest.
    const std::int32_t j = LastNonZeroScalar(data, first >> k.pixelShift, endByte - 1);
    return (j << k.pixelShift) + LastPixelOf(k, data[j]);
}

}  // namespace

std::int16_t FindInkedSpan(const std::uint8_t* data, std::int16_t bitsPerPixel, std::int16_t* start,
                           std::int16_t* count) noexcept {
    Packing k{};
    if (data == nullptr || start == nullptr || count == nullptr) return -1;
    if (!PackingFor(bitsPerPixel, &k)) return -1;
    const std::int32_t s = *start;
    const std::int32_t n = *count;
    if (!ValidSpan(s, n)) return -1;
    if (n == 0) return 0;

    const std::int32_t first = FirstInkedPixel(data, k, s, s + n);
    if (first < 0) {
        *count = 0;
        return 0;
    }
    const std::int32_t last = LastInkedPixel(data, k, first, s + n);
    *start = static_cast<std::int16_t>(first);
    *count = static_cast<std::int16_t>(last - first + 1);
    return 0;
}

std::int16_t EdgeMasks(const std::uint8_t* data, std::int16_t bitsPerPixel, std::int16_t* start,
                       std::int16_t* count, std::uint8_t* edges) noexcept {
    if (data == nullptr || start == nullptr || count == nullptr || edges == nullptr) return -1;
    edges[0] = 0;
    edges[1] = 0;
    if (FindInkedSpan(data, bitsPerPixel, start, count) != 0) return -1;
    if (*count == 0) {
        *start = 0;
        return 0;
    }

    Packing k{};
    (void)PackingFor(bitsPerPixel, &k);  // accepted by FindInkedSpan
    const std::int32_t ppb = 1 << k.pixelShift;
    const std::int32_t first = *start;
    const std::int32_t end = first + *count;  // one past the last inked pixel
    const std::int32_t firstByte = first >> k.pixelShift;
    const std::int32_t firstRest = first & (ppb - 1);
    const std::int32_t endByte = end >> k.pixelShift;
    const std::int32_t endRest = end & (ppb - 1);

    std::int32_t whole = endByte - firstByte - 1;
    std::uint32_t head = data[firstByte] & (0xFFu >> (firstRest * k.bits));
    std::uint32_t tail = endRest != 0 ? data[endByte] & ((0xFFu << (8 - endRest * k.bits)) & 0xFFu) : 0u;
    if (whole < 0) {  // first and last inked pixel share one byte
        whole = 0;
        head &= tail;
        tail = 0;
    }
    *start = static_cast<std::int16_t>(firstByte);
    *count = static_cast<std::int16_t>(whole);
    edges[0] = static_cast<std::uint8_t>(head);
    edges[1] = static_cast<std::uint8_t>(tail);
    return 0;
}

namespace {

// The first half of a line's scan, shared by ScanLine and ScanForIntake: the
// bytes f..l the candidate pixels touch, their first and last non-zero byte,
// and the candidate pixels within those bytes, where any ink must lie.
struct Candidates {
    std::int16_t result;  // 1 blank, -1 span refused, 0 look for ink in from .. from + count - 1
    std::int32_t lo;      // first non-zero byte of f..l (result 0 or -1)
    std::int32_t hi;      // last non-zero byte of f..l
    std::int16_t from;    // candidate pixels in bytes lo..hi
    std::int16_t count;
};

[[nodiscard]] Candidates FindCandidates(const PlaneLine& line, std::int32_t pixelShift,
                                        const LineKernels& kernels) noexcept {
    // A negative leftSkip would reach before the line; its span is refused
    // below anyway.
    const std::int32_t left = line.leftSkip;
    const std::int32_t end = line.width - line.rightSkip;
    const std::int32_t f = std::max(left >> pixelShift, 0);
    const std::int32_t l = (end - 1) >> pixelShift;
    if (f > l) return {1, 0, 0, 0, 0};
    const std::int32_t lo = kernels.firstNonZero(line.data, f, l + 1);
    if (lo > l) return {1, 0, 0, 0, 0};
    const std::int32_t hi = kernels.lastNonZero(line.data, lo, l);

    // The candidate span (leftSkip, count), refused exactly when EdgeMasks
    // refuses it. count is taken as a 16-bit value; once bytes f..l exist
    // and the span is valid, left + count equals end.
    Packing k{};
    const auto count = static_cast<std::int16_t>(end - left);
    if (!PackingFor(8 >> pixelShift, &k) || !ValidSpan(left, count)) return {-1, lo, hi, 0, 0};
    // Ink of the span lies in the non-zero bytes lo..hi, so only they are tested.
    const std::int32_t from = std::max(left, lo << k.pixelShift);
    const std::int32_t to = std::min(left + count, (hi + 1) << k.pixelShift);
    if (from >= to) return {1, 0, 0, 0, 0};  // ink only outside the candidate pixels
    return {0, lo, hi, static_cast<std::int16_t>(from), static_cast<std::int16_t>(to - from)};
}

}  // namespace

std::int16_t ScanLine(const PlaneLine& line, std::int16_t pixelShift, std::int32_t* firstByte,
                      std::int32_t* lastByte) noexcept {
    *firstByte = 0;
    *lastByte = 0;
    if (line.data == nullptr || line.leftSkip == line.width) return 1;
    if (pixelShift < 0 || pixelShift > 31) return -1;  // no packing, and no defined shift

    const Candidates c = FindCandidates(line, pixelShift, ScalarKernels());
    if (c.result == 1) return 1;
    *firstByte = c.lo;
    *lastByte = c.hi;
    if (c.result < 0) return -1;
    // The pixel-exact test: any inked pixel among the candidates.
    std::int16_t start = c.from;
    std::int16_t count = c.count;
    const std::int16_t found = FindInkedSpan(line.data, static_cast<std::int16_t>(8 >> pixelShift), &start, &count);
    OM_ASSERT(found == 0);  // FindCandidates checked the packing and the span
    (void)found;
    if (count > 0) return 0;
    *firstByte = 0;
    *lastByte = 0;
    return 1;
}

void ScanForIntake(const PlaneLine& line, std::int16_t pixelShift, const LineKernels& kernels,
                   IntakeScan* scan) noexcept {
    *scan = {1, 0, 0, -1, 0, -1, 0};
    const Candidates c = FindCandidates(line, pixelShift, kernels);
    if (c.result == 1) return;
    if (c.result < 0) {
        // EdgeMasks refuses the span: the copy stays unmasked and the line
        // is encoded from lo to hi as it is.
        *scan = {-1, c.lo, c.hi, -1, 0, -1, 0};
        return;
    }
    // The masked copy's edge bytes, as EdgeMasks gives them: the inked bytes
    // are start (edges[0]), start + 1 .. start + count (whole) and
    // start + count + 1 (edges[1], when not 0).
    std::int16_t start = c.from;
    std::int16_t count = c.count;
    std::uint8_t edges[2] = {0, 0};
    const std::int16_t masked =
        EdgeMasks(line.data, static_cast<std::int16_t>(8 >> pixelShift), &start, &count, edges);
    OM_ASSERT(masked == 0);  // FindCandidates checked the packing and the span
    (void)masked;
    if (edges[0] == 0) return;  // no inked candidate pixel: blank
    *scan = {0, c.lo, c.hi, -1, 0, -1, 0};
    if (edges[0] != line.data[start]) {
        scan->headByte = start;
        scan->head = edges[0];
    }
    const std::int32_t tailByte = std::int32_t{start} + count + 1;
    if (edges[1] != 0 && edges[1] != line.data[tailByte]) {
        scan->tailByte = tailByte;
        scan->tail = edges[1];
    }
}

}  // namespace om
