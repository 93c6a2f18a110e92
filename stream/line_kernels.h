// stream/line_kernels.h - the per-job set of line kernels and its choice
//
// The hot loops over a line's bytes come in these forms with identical
// results: the scalar reference (portable, word at a time); on x86-64 SSE2
// (always there), AVX2 (PackRun emits a whole window's items from its masks
// with a table of byte shuffles), and AVX-512 (the same windows by compress
// and expand, which needs AVX-512 VBMI2); on arm64 NEON
// (line_kernels_neon.h). A job picks its set once, when it is opened: the
// most capable set CpuFeatures() allows (base/cpu_features.h: the processor
// and operating system, asked once per process, less what a test disabled),
// capped by the path the library was built for
// (-DOM_SIMD=auto|scalar|sse2|avx2|avx512, default auto; on arm64 any cap
// but scalar allows NEON). The job keeps a pointer to an immutable table;
// nothing global changes, so jobs on many threads need no coordination.
//
//   packRun       PackRun: the item stream of n source bytes (see
//                 line_encoding.h); every set returns the same count and
//                 the same bytes before it. A vector set may leave scratch
//                 bytes behind the count, never past dst + n + n / 126 + 1,
//                 the worst case, for which every caller has room.
//                 hints: where the host's next lines are expected (see
//                 LineHints), or null. The vector sets issue a prefetch
//                 hint to at[j] + k for every j as they pass byte k, about
//                 64 bytes apart, so that those lines stream in while this
//                 one is packed, except where AVX-512 emits whole windows
//                 from their masks, which keeps up with memory by itself.
//                 The scalar set ignores them
//   firstNonZero  index of the first non-zero byte of p[i .. n - 1], n when
//                 there is none; reads nothing outside that range
//   lastNonZero   index of the last non-zero byte of p[lo .. i], searched
//                 downwards, lo - 1 when there is none; reads nothing
//                 outside that range
#pragma once

#include <cstddef>
#include <cstdint>

namespace om {

// PackRun's item codes and literal limits, the same for every set (the
// item format is in line_encoding.h).
inline constexpr std::uint8_t kRepeat128 = 0x81;  // repeat control for 128 bytes
inline constexpr std::size_t kLiteralMax = 128;   // bytes in a full literal (control 7F)
inline constexpr std::size_t kMaxJoinLiteral = 125;  // a run of 2 joins a literal of at most this many bytes

// The kernel sets. The x86-64 paths are ranked by value (a cap of avx2
// allows sse2); NEON is the one arm64 path, ranked above no x86 path.
enum class SimdPath : std::int16_t { kScalar = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3, kNeon = 4 };

// Addresses of bytes the host is expected to hand over next, each in place
// of the first source byte of a packing: at[j] + k is hinted as byte k is
// passed. A hint never faults and reads nothing, so any address is safe and
// a wrong guess costs only bandwidth.
inline constexpr int kMostLineHints = 6;
struct LineHints {
    std::uintptr_t at[kMostLineHints];
    std::int32_t count;
};

struct LineKernels {
    SimdPath path;
    std::uint16_t (*packRun)(std::uint8_t* dst, const std::uint8_t* src, std::uint16_t n,
                             const LineHints* hints) noexcept;
    std::int32_t (*firstNonZero)(const std::uint8_t* p, std::int32_t i, std::int32_t n) noexcept;
    std::int32_t (*lastNonZero)(const std::uint8_t* p, std::int32_t lo, std::int32_t i) noexcept;
};

// The most capable path CpuFeatures() allows (kScalar on other processors).
[[nodiscard]] SimdPath SupportedSimdPath() noexcept;

// The kernel set of a path. An x86-64 path the processor cannot run gives
// the best x86-64 path below it; a path of another processor's family (NEON
// on x86-64, an x86-64 path on arm64) gives the scalar set.
[[nodiscard]] const LineKernels& KernelsFor(SimdPath path) noexcept;

// The set a new job uses: the supported path, capped by the build's choice.
[[nodiscard]] const LineKernels& ChooseKernels() noexcept;

// The scalar reference set, always available.
[[nodiscard]] const LineKernels& ScalarKernels() noexcept;

// The scalar searches of that set, a word at a time. FirstNonZeroScalar:
// index of the first non-zero byte among p[i .. n - 1], n when there is none;
// reads nothing at or beyond n. LastNonZeroScalar: index of the last
// non-zero byte among p[lo .. i], searched downwards from i, lo - 1 when
// there is none; reads nothing below lo or above i.
[[nodiscard]] std::int32_t FirstNonZeroScalar(const std::uint8_t* p, std::int32_t i, std::int32_t n) noexcept;
[[nodiscard]] std::int32_t LastNonZeroScalar(const std::uint8_t* p, std::int32_t lo, std::int32_t i) noexcept;

}  // namespace om
