// base/cpu_features.h - what the processor offers the vector code
//
// The one place that asks the processor what it runs: cpuid and xgetbv on
// x86-64 (an instruction set counts only with the register state the
// operating system saves), the kernel's hardware capabilities on arm64. The
// line kernels (stream/line_kernels.h) choose their set by it.
//
// Detected once: CpuFeatures() reads the processor on its first call and
// keeps the answer in a function-local static const. That is a constant of
// the process, not state: it never changes after it is made, C++ makes its
// one initialisation safe when jobs open on several threads at once, and
// nothing can set it. Tests force the fallbacks without a setter: the
// environment variable OM_DISABLE_CPU_FEATURES, read at that same first
// call, names features to leave out ("avx512,avx2", "all"), as libdeflate's
// disable_cpu_features_for_testing does, but fixed before the first job and
// never changed under one. A test that needs a path within one process asks
// for it by name instead (KernelsFor in stream/line_kernels.h).
#pragma once

#include <cstdint>

namespace om {

// Feature bits. Each names what one set of kernels needs as a whole.
enum CpuFeature : std::uint32_t {
    kCpuSse2 = 1u << 0,    // x86-64: always there unless disabled
    kCpuSsse3 = 1u << 1,   // x86-64: SSSE3 (byte shuffles)
    kCpuAvx2 = 1u << 2,    // x86-64: AVX2 with the YMM state saved
    kCpuAvx512 = 1u << 3,  // x86-64: AVX-512 F, BW, VL, VBMI, VBMI2 with BMI1, BMI2, POPCNT and the ZMM state
    kCpuNeon = 1u << 4,    // arm64: Advanced SIMD
};
inline constexpr std::uint32_t kAllCpuFeatures = kCpuSse2 | kCpuSsse3 | kCpuAvx2 | kCpuAvx512 | kCpuNeon;

// The features this processor and operating system support, read afresh
// from the processor on every call (0 off x86-64 and arm64).
[[nodiscard]] std::uint32_t DetectCpuFeatures() noexcept;

// The feature bits a list names: names "sse2", "ssse3", "avx2", "avx512",
// "neon" or "all", separated by commas or spaces; unknown names are
// ignored. Null or empty: 0.
[[nodiscard]] std::uint32_t CpuFeaturesNamed(const char* list) noexcept;

// What the vector code may use: DetectCpuFeatures() less the features named
// in OM_DISABLE_CPU_FEATURES, both taken on the first call and the same for
// the life of the process.
[[nodiscard]] std::uint32_t CpuFeatures() noexcept;

}  // namespace om
