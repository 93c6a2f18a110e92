// stream/line_kernels_x86.h - the x86-64 kernel sets (SSE2, AVX2, AVX-512)
//
// Only line_kernels.cpp uses this header; elsewhere the sets are reached
// through KernelsFor. OM_HAVE_X86_KERNELS is 1 where they are built.
#pragma once

#include "stream/line_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#define OM_HAVE_X86_KERNELS 1
#else
#define OM_HAVE_X86_KERNELS 0
#endif

#if OM_HAVE_X86_KERNELS
namespace om::x86 {

// The most capable set CpuFeatures() allows (base/cpu_features.h): AVX-512
// (with VBMI2) or AVX2, else SSE2; the scalar path when even SSE2 was
// disabled for a test.
[[nodiscard]] SimdPath BestPath() noexcept;

[[nodiscard]] const LineKernels& Sse2Kernels() noexcept;
[[nodiscard]] const LineKernels& Avx2Kernels() noexcept;
[[nodiscard]] const LineKernels& Avx512Kernels() noexcept;

}  // namespace om::x86
#endif
