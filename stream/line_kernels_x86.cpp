// stream/line_kernels_x86.cpp - SSE2, AVX2 and AVX-512 line kernels
//
// One body, line_kernels_vector.inc, included three times: 16-byte vectors
// with SSE2, 32-byte vectors with AVX2, and the AVX2 body again with AVX-512
// (BW, VL, VBMI, VBMI2) and BMI2 for PackRun's window emitter. Every
// function of the AVX2 and AVX-512 copies carries its target attribute, so
// their instructions appear only in code that runs after the processor was
// found to have them; the copies live in anonymous namespaces, so no inline
// function compiled for one can stand in for another's at link time.
#include "stream/line_kernels_x86.h"

#if OM_HAVE_X86_KERNELS

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "job/om_assert.h"

namespace om::x86 {

SimdPath BestPath() noexcept {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return SimdPath::kSse2;
    constexpr unsigned kPopcnt = 1u << 23;
    constexpr unsigned kOsXsave = 1u << 27;
    constexpr unsigned kAvx = 1u << 28;
    if ((c & kOsXsave) == 0 || (c & kAvx) == 0) return SimdPath::kSse2;
    const bool popcnt = (c & kPopcnt) != 0;
    unsigned xcr0Low = 0;
    unsigned xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    (void)xcr0High;
    if ((xcr0Low & 0x6u) != 0x6u) return SimdPath::kSse2;  // XMM and YMM state enabled by the system
    if (__get_cpuid_max(0, nullptr) < 7) return SimdPath::kSse2;
    __cpuid_count(7, 0, a, b, c, d);
    if ((b & (1u << 5)) == 0) return SimdPath::kSse2;  // AVX2
    // AVX-512 F, BW, VL, VBMI, VBMI2 with BMI1, BMI2 and POPCNT, and the
    // opmask and ZMM state enabled by the system.
    constexpr unsigned kEbx = 1u << 3 | 1u << 8 | 1u << 16 | 1u << 30 | 1u << 31;
    constexpr unsigned kEcx = 1u << 1 | 1u << 6;
    const bool avx512 = popcnt && (b & kEbx) == kEbx && (c & kEcx) == kEcx && (xcr0Low & 0xE0u) == 0xE0u;
    return avx512 ? SimdPath::kAvx512 : SimdPath::kAvx2;
}

namespace {
namespace sse2 {
#define OM_V_WIDTH 16
#define OM_V_WINDOWS 0
#define OM_V_TARGET
#include "stream/line_kernels_vector.inc"
#undef OM_V_WIDTH
#undef OM_V_WINDOWS
#undef OM_V_TARGET
}  // namespace sse2

namespace avx2 {
#define OM_V_WIDTH 32
#define OM_V_WINDOWS 0
#define OM_V_TARGET __attribute__((target("avx2")))
#include "stream/line_kernels_vector.inc"
#undef OM_V_WIDTH
#undef OM_V_WINDOWS
#undef OM_V_TARGET
}  // namespace avx2

namespace avx512 {
#define OM_V_WIDTH 32
#define OM_V_WINDOWS 1
#define OM_V_TARGET \
    __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))
#include "stream/line_kernels_vector.inc"
#undef OM_V_WIDTH
#undef OM_V_WINDOWS
#undef OM_V_TARGET
}  // namespace avx512

constexpr LineKernels kSse2{SimdPath::kSse2, sse2::PackRunVector, sse2::FirstNonZeroVector, sse2::LastNonZeroVector};
constexpr LineKernels kAvx2{SimdPath::kAvx2, avx2::PackRunVector, avx2::FirstNonZeroVector, avx2::LastNonZeroVector};
constexpr LineKernels kAvx512{SimdPath::kAvx512, avx512::PackRunVector, avx512::FirstNonZeroVector,
                              avx512::LastNonZeroVector};
}  // namespace

const LineKernels& Sse2Kernels() noexcept { return kSse2; }
const LineKernels& Avx2Kernels() noexcept { return kAvx2; }
const LineKernels& Avx512Kernels() noexcept { return kAvx512; }

}  // namespace om::x86

#endif
