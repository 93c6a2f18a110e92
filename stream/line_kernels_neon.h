// stream/line_kernels_neon.h - the arm64 kernel set (NEON)
//
// Only line_kernels.cpp uses this header; elsewhere the set is reached
// through KernelsFor, which gives it for every path above the scalar one on
// a processor with Advanced SIMD (asked of the kernel's hardware
// capabilities once per process). OM_HAVE_NEON_KERNELS is 1 where the
// set is built (AArch64).
#pragma once

#include "stream/line_kernels.h"

#if defined(__aarch64__)
#define OM_HAVE_NEON_KERNELS 1
#else
#define OM_HAVE_NEON_KERNELS 0
#endif

#if OM_HAVE_NEON_KERNELS
namespace om::neon {

// The path value the NEON set carries: the x86 paths' values stay theirs.
inline constexpr SimdPath kPath = static_cast<SimdPath>(4);

// Whether this processor has Advanced SIMD.
[[nodiscard]] bool Supported() noexcept;

[[nodiscard]] const LineKernels& NeonKernels() noexcept;

}  // namespace om::neon
#endif
