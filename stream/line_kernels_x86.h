// stream/line_kernels_x86.h - the x86-64 kernel sets (SSE2, AVX2)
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

// AVX2 instructions and the YMM state saved by the operating system.
[[nodiscard]] bool CpuHasAvx2() noexcept;

[[nodiscard]] const LineKernels& Sse2Kernels() noexcept;
[[nodiscard]] const LineKernels& Avx2Kernels() noexcept;

}  // namespace om::x86
#endif
