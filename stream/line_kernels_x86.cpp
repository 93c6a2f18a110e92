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

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "base/cpu_features.h"
#include "base/om_assert.h"
#include "stream/pack_window.h"

namespace om::x86 {
namespace {

}  // namespace

SimdPath BestPath() noexcept {
    // The processor was asked once, in CpuFeatures. The AVX-512 set is the
    // AVX2 body compiled with AVX-512 as well, so it needs both bits.
    const std::uint32_t f = CpuFeatures();
    if ((f & (kCpuAvx2 | kCpuAvx512)) == (kCpuAvx2 | kCpuAvx512)) return SimdPath::kAvx512;
    if ((f & kCpuAvx2) != 0) return SimdPath::kAvx2;
    if ((f & kCpuSse2) != 0) return SimdPath::kSse2;
    return SimdPath::kScalar;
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
