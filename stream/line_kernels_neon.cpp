// stream/line_kernels_neon.cpp - PackRun and the non-zero searches with NEON
//
// The same results as the scalar reference (line_kernels.cpp), 16 bytes a
// step: PackRun takes the reference's steps (pack_run_steps.h) and measures
// runs and stretches with vector compares; the searches test 64
// bytes at a time, then 16. A compare's lanes become a 64-bit mask of four
// bits a byte (shift right and narrow), whose trailing or leading zeros
// give the byte. Nothing reads outside the bytes a call is given.
#include "stream/line_kernels_neon.h"

#if OM_HAVE_NEON_KERNELS
#include <arm_neon.h>

#include <bit>
#include <cstddef>

#include "stream/pack_run_steps.h"

namespace om::neon {
namespace {

using u8 = std::uint8_t;

// Four bits a lane of a compare result (all ones or zero per byte).
std::uint64_t Nibbles(uint8x16_t lanes) noexcept {
    const uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(lanes), 4);
    return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
}

// Number of bytes equal to src[0] from src on, at most n (n >= 1).
std::size_t RunLength(const u8* src, std::size_t n) noexcept {
    const u8 ch = src[0];
    if (n == 1 || src[1] != ch) return 1;
    const uint8x16_t pattern = vdupq_n_u8(ch);
    std::size_t i = 2;
    for (; i + 16 <= n; i += 16) {
        const std::uint64_t differ = Nibbles(vmvnq_u8(vceqq_u8(vld1q_u8(src + i), pattern)));
        if (differ != 0) return i + static_cast<std::size_t>(std::countr_zero(differ)) / 4;
    }
    while (i < n && src[i] == ch) ++i;
    return i;
}

// Number of single bytes from src on (n >= 1, src[0] != src[1]): up to the
// first byte equal to the one after it, n when there is none.
std::size_t SinglesLength(const u8* src, std::size_t n) noexcept {
    std::size_t k = 0;
    for (; k + 17 <= n; k += 16) {
        const std::uint64_t equal = Nibbles(vceqq_u8(vld1q_u8(src + k), vld1q_u8(src + k + 1)));
        if (equal != 0) return k + static_cast<std::size_t>(std::countr_zero(equal)) / 4;
    }
    for (; k + 1 < n; ++k) {
        if (src[k] == src[k + 1]) return k;
    }
    return n;
}

std::uint16_t PackRunNeon(std::uint8_t* dst, const std::uint8_t* src, std::uint16_t n, const LineHints*) noexcept {
    return PackRunSteps<RunLength, SinglesLength>(dst, src, n);
}

std::int32_t FirstNonZeroNeon(const std::uint8_t* p, std::int32_t i, std::int32_t n) noexcept {
    for (; i + 64 <= n; i += 64) {
        const uint8x16_t any = vorrq_u8(vorrq_u8(vld1q_u8(p + i), vld1q_u8(p + i + 16)),
                                        vorrq_u8(vld1q_u8(p + i + 32), vld1q_u8(p + i + 48)));
        if (vmaxvq_u8(any) != 0) break;
    }
    for (; i + 16 <= n; i += 16) {
        const std::uint64_t set = Nibbles(vtstq_u8(vld1q_u8(p + i), vld1q_u8(p + i)));
        if (set != 0) return i + std::countr_zero(set) / 4;
    }
    for (; i < n; ++i) {
        if (p[i] != 0) return i;
    }
    return n;
}

std::int32_t LastNonZeroNeon(const std::uint8_t* p, std::int32_t lo, std::int32_t i) noexcept {
    for (; i - 63 >= lo; i -= 64) {
        const u8* q = p + i - 63;
        const uint8x16_t any =
            vorrq_u8(vorrq_u8(vld1q_u8(q), vld1q_u8(q + 16)), vorrq_u8(vld1q_u8(q + 32), vld1q_u8(q + 48)));
        if (vmaxvq_u8(any) != 0) break;
    }
    for (; i - 15 >= lo; i -= 16) {
        const uint8x16_t v = vld1q_u8(p + i - 15);
        const std::uint64_t set = Nibbles(vtstq_u8(v, v));
        if (set != 0) return i - std::countl_zero(set) / 4;
    }
    for (; i >= lo; --i) {
        if (p[i] != 0) return i;
    }
    return lo - 1;
}

constexpr LineKernels kNeon{SimdPath::kNeon, PackRunNeon, FirstNonZeroNeon, LastNonZeroNeon};

}  // namespace

const LineKernels& NeonKernels() noexcept { return kNeon; }

}  // namespace om::neon
#endif
