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

#include "base/om_assert.h"
#include "stream/pack_window.h"

namespace om::x86 {
namespace {

// The cpuid and XCR0 bits the choice reads, by register.
namespace cpuid1_ecx {        // cpuid leaf 1, ECX
constexpr unsigned kPopcnt = 1u << 23;
constexpr unsigned kOsxsave = 1u << 27;  // the system enabled xgetbv
constexpr unsigned kAvx = 1u << 28;
}  // namespace cpuid1_ecx
namespace cpuid7_ebx {        // cpuid leaf 7, subleaf 0, EBX
constexpr unsigned kBmi1 = 1u << 3;
constexpr unsigned kAvx2 = 1u << 5;
constexpr unsigned kBmi2 = 1u << 8;
constexpr unsigned kAvx512F = 1u << 16;
constexpr unsigned kAvx512Bw = 1u << 30;
constexpr unsigned kAvx512Vl = 1u << 31;
}  // namespace cpuid7_ebx
namespace cpuid7_ecx {        // cpuid leaf 7, subleaf 0, ECX
constexpr unsigned kAvx512Vbmi = 1u << 1;
constexpr unsigned kAvx512Vbmi2 = 1u << 6;
}  // namespace cpuid7_ecx
namespace xcr0 {              // the register state the system saves
constexpr unsigned kSse = 1u << 1;        // XMM registers
constexpr unsigned kAvx = 1u << 2;        // upper halves of the YMM registers
constexpr unsigned kOpmask = 1u << 5;     // k0..k7
constexpr unsigned kZmmHi256 = 1u << 6;   // upper halves of ZMM0..15
constexpr unsigned kHi16Zmm = 1u << 7;    // ZMM16..31
}  // namespace xcr0

constexpr bool Has(unsigned reg, unsigned bits) { return (reg & bits) == bits; }

// What the AVX2 and AVX-512 sets need (AVX-512: F, BW, VL, VBMI, VBMI2 with
// BMI1, BMI2 and POPCNT), each with the register state enabled by the
// system.
constexpr unsigned kAvx2Xcr0 = xcr0::kSse | xcr0::kAvx;
constexpr unsigned kAvx512Ebx =
    cpuid7_ebx::kBmi1 | cpuid7_ebx::kBmi2 | cpuid7_ebx::kAvx512F | cpuid7_ebx::kAvx512Bw | cpuid7_ebx::kAvx512Vl;
constexpr unsigned kAvx512Ecx = cpuid7_ecx::kAvx512Vbmi | cpuid7_ecx::kAvx512Vbmi2;
constexpr unsigned kAvx512Xcr0 = kAvx2Xcr0 | xcr0::kOpmask | xcr0::kZmmHi256 | xcr0::kHi16Zmm;

SimdPath DetectBestPath() noexcept {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return SimdPath::kSse2;
    if (!Has(c, cpuid1_ecx::kOsxsave | cpuid1_ecx::kAvx)) return SimdPath::kSse2;
    const bool popcnt = Has(c, cpuid1_ecx::kPopcnt);
    unsigned xcr0Low = 0;
    unsigned xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    (void)xcr0High;
    if (!Has(xcr0Low, kAvx2Xcr0)) return SimdPath::kSse2;
    if (__get_cpuid_max(0, nullptr) < 7) return SimdPath::kSse2;
    __cpuid_count(7, 0, a, b, c, d);
    if (!Has(b, cpuid7_ebx::kAvx2)) return SimdPath::kSse2;
    const bool avx512 = popcnt && Has(b, kAvx512Ebx) && Has(c, kAvx512Ecx) && Has(xcr0Low, kAvx512Xcr0);
    return avx512 ? SimdPath::kAvx512 : SimdPath::kAvx2;
}

}  // namespace

SimdPath BestPath() noexcept {
    // Read once per process: the first call initialises it, and C++ makes
    // that safe when jobs open on several threads at once.
    static const SimdPath best = DetectBestPath();
    return best;
}

namespace {
namespace sse2 {
#define OM_V_WIDTH 16
#define OM_V_WINDOWS 0
#define OM_V_AVX512 0
#define OM_V_TARGET
#include "stream/line_kernels_vector.inc"
#undef OM_V_WIDTH
#undef OM_V_WINDOWS
#undef OM_V_AVX512
#undef OM_V_TARGET
}  // namespace sse2

namespace avx2 {
#define OM_V_WIDTH 32
#define OM_V_WINDOWS 1
#define OM_V_AVX512 0
#define OM_V_TARGET __attribute__((target("avx2")))
#include "stream/line_kernels_vector.inc"
#undef OM_V_WIDTH
#undef OM_V_WINDOWS
#undef OM_V_AVX512
#undef OM_V_TARGET
}  // namespace avx2

namespace avx512 {
#define OM_V_WIDTH 32
#define OM_V_WINDOWS 1
#define OM_V_AVX512 1
#define OM_V_TARGET \
    __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))
#include "stream/line_kernels_vector.inc"
#undef OM_V_WIDTH
#undef OM_V_WINDOWS
#undef OM_V_AVX512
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
