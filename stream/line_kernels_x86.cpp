// stream/line_kernels_x86.cpp - SSE2 and AVX2 line kernels
//
// One body, line_kernels_vector.inc, included twice: 16-byte vectors with
// SSE2 and 32-byte vectors with AVX2. Every function of the AVX2 copy
// carries the target attribute, so AVX2 instructions appear only in code
// that runs after the processor was found to have them; both copies live in
// anonymous namespaces, so no inline function compiled for AVX2 can stand in
// for one of the SSE2 copy at link time.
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

bool CpuHasAvx2() noexcept {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    constexpr unsigned kOsXsave = 1u << 27;
    constexpr unsigned kAvx = 1u << 28;
    if ((c & kOsXsave) == 0 || (c & kAvx) == 0) return false;
    unsigned xcr0Low = 0;
    unsigned xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    (void)xcr0High;
    if ((xcr0Low & 0x6u) != 0x6u) return false;  // XMM and YMM state enabled by the system
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 5)) != 0;  // AVX2
}

namespace {
namespace sse2 {
#define OM_V_WIDTH 16
#define OM_V_TARGET
#include "stream/line_kernels_vector.inc"
#undef OM_V_WIDTH
#undef OM_V_TARGET
}  // namespace sse2

namespace avx2 {
#define OM_V_WIDTH 32
#define OM_V_TARGET __attribute__((target("avx2")))
#include "stream/line_kernels_vector.inc"
#undef OM_V_WIDTH
#undef OM_V_TARGET
}  // namespace avx2

constexpr LineKernels kSse2{SimdPath::kSse2, sse2::PackRunVector, sse2::FirstNonZeroVector, sse2::LastNonZeroVector};
constexpr LineKernels kAvx2{SimdPath::kAvx2, avx2::PackRunVector, avx2::FirstNonZeroVector, avx2::LastNonZeroVector};
}  // namespace

const LineKernels& Sse2Kernels() noexcept { return kSse2; }
const LineKernels& Avx2Kernels() noexcept { return kAvx2; }

}  // namespace om::x86

#endif
