// stream/line_kernels.cpp - the scalar reference kernels and the choice of set
//
// The scalar PackRun takes the steps of stream/pack_run_steps.h, with runs
// and stretches measured a word at a time (equal bytes: XOR with the run
// byte repeated; equal neighbours: XOR with the word one byte on). The
// vector sets (line_kernels_x86.cpp) must give the same
// bytes for every input; the differential tests hold them to this one.
#include "stream/line_kernels.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "base/cpu_features.h"
#include "stream/line_kernels_neon.h"
#include "stream/pack_run_steps.h"
#include "stream/line_kernels_x86.h"

#if !defined(OM_SIMD_CAP)
#define OM_SIMD_CAP 3  // auto: the best the processor has
#endif

namespace om {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the word scans locate bytes by the bit order of little-endian loads");

using u8 = std::uint8_t;

// Number of bytes equal to src[0] from src on, at most n (n >= 1).
std::size_t RunLength(const u8* src, std::size_t n) noexcept {
    const u8 ch = src[0];
    if (n == 1 || src[1] != ch) return 1;  // most runs in busy lines end here
    const std::uint64_t pattern = ch * 0x0101010101010101ull;
    std::size_t i = 2;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, src + i, 8);
        w ^= pattern;
        if (w != 0) return i + static_cast<std::size_t>(std::countr_zero(w)) / 8;
    }
    while (i < n && src[i] == ch) ++i;
    return i;
}

// Number of single bytes from src on (n >= 1, src[0] != src[1]): bytes that
// differ from the byte after them, up to the start of the next run of 2 or
// more. Eight neighbour pairs at a time: a zero lane of a ^ b, b loaded one
// byte further on, is an equal pair; the zero-byte test may also flag lanes
// above a true zero lane, so only its lowest flag is used.
std::size_t SinglesLength(const u8* src, std::size_t n) noexcept {
    std::size_t k = 0;
    for (; k + 9 <= n; k += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, src + k, 8);
        std::memcpy(&b, src + k + 1, 8);
        const std::uint64_t x = a ^ b;
        const std::uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
        if (zero != 0) return k + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
    }
    for (; k + 1 < n; ++k) {
        if (src[k] == src[k + 1]) return k;
    }
    return n;
}

std::uint16_t PackRunScalar(std::uint8_t* dst, const std::uint8_t* src, std::uint16_t n, const LineHints*) noexcept {
    return PackRunSteps<RunLength, SinglesLength>(dst, src, n);
}

constexpr LineKernels kScalar{SimdPath::kScalar, PackRunScalar, FirstNonZeroScalar, LastNonZeroScalar};

}  // namespace

std::int32_t FirstNonZeroScalar(const std::uint8_t* p, std::int32_t i, std::int32_t n) noexcept {
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3]) != 0) break;
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w != 0) return i + std::countr_zero(w) / 8;
    }
    for (; i < n; ++i) {
        if (p[i] != 0) return i;
    }
    return n;
}

std::int32_t LastNonZeroScalar(const std::uint8_t* p, std::int32_t lo, std::int32_t i) noexcept {
    for (; i - 31 >= lo; i -= 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i - 31, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3]) != 0) break;
    }
    for (; i - 7 >= lo; i -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i - 7, 8);
        if (w != 0) return i - std::countl_zero(w) / 8;
    }
    for (; i >= lo; --i) {
        if (p[i] != 0) return i;
    }
    return lo - 1;
}

const LineKernels& ScalarKernels() noexcept { return kScalar; }

SimdPath SupportedSimdPath() noexcept {
#if OM_HAVE_X86_KERNELS
    return x86::BestPath();
#elif OM_HAVE_NEON_KERNELS
    return (CpuFeatures() & kCpuNeon) != 0 ? SimdPath::kNeon : SimdPath::kScalar;
#else
    return SimdPath::kScalar;
#endif
}

const LineKernels& KernelsFor(SimdPath path) noexcept {
#if OM_HAVE_X86_KERNELS
    if (path == SimdPath::kNeon) return kScalar;
    const SimdPath best = SupportedSimdPath();
    const SimdPath use = static_cast<std::int16_t>(path) < static_cast<std::int16_t>(best) ? path : best;
    if (use == SimdPath::kAvx512) return x86::Avx512Kernels();
    if (use == SimdPath::kAvx2) return x86::Avx2Kernels();
    if (use == SimdPath::kSse2) return x86::Sse2Kernels();
#elif OM_HAVE_NEON_KERNELS
    if (path == SimdPath::kNeon && SupportedSimdPath() == SimdPath::kNeon) return neon::NeonKernels();
#else
    (void)path;
#endif
    return kScalar;
}

const LineKernels& ChooseKernels() noexcept {
    constexpr auto kCap = static_cast<SimdPath>(OM_SIMD_CAP);
    if (kCap == SimdPath::kScalar) return kScalar;
    // KernelsFor caps the supported x86-64 path at kCap; the cap does not
    // rank NEON.
    const SimdPath best = SupportedSimdPath();
    return KernelsFor(best == SimdPath::kNeon ? best : kCap);
}

}  // namespace om
