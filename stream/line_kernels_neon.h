// stream/line_kernels_neon.h - the arm64 kernel set (NEON)
//
// Only line_kernels.cpp uses this header; elsewhere the set is reached
// through KernelsFor(SimdPath::kNeon), which gives it on a processor with
// Advanced SIMD (kCpuNeon in CpuFeatures(), base/cpu_features.h).
// OM_HAVE_NEON_KERNELS is 1 where the set is built (AArch64).
#pragma once

#include "stream/line_kernels.h"

#if defined(__aarch64__)
#define OM_HAVE_NEON_KERNELS 1
#else
#define OM_HAVE_NEON_KERNELS 0
#endif

#if OM_HAVE_NEON_KERNELS
namespace om::neon {

[[nodiscard]] const LineKernels& NeonKernels() noexcept;

}  // namespace om::neon
#endif
