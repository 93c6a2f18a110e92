// base/cpu_features.cpp - asking the processor once
#include "base/cpu_features.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
// Marks an x86-64 build, so that DetectCpuFeatures takes the cpuid and xgetbv path below.
#define OM_CPU_X86 1
#elif defined(__aarch64__)
#include <sys/auxv.h>
#define OM_CPU_ARM64 1
#ifndef HWCAP_ASIMD
// Supplies the Advanced SIMD capability bit when the system headers do not define it.
#define HWCAP_ASIMD (1 << 1)
#endif
#endif

namespace om {
namespace {

#if defined(OM_CPU_X86)
// The cpuid and XCR0 bits the detection reads, by register.
namespace cpuid1_ecx {        // cpuid leaf 1, ECX
constexpr unsigned kSsse3 = 1u << 9;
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

// True only when every bit of `bits` is set: Has(c, kOsxsave | kAvx) fails if either bit is
// missing.
constexpr bool Has(unsigned reg, unsigned bits) { return (reg & bits) == bits; }

// AVX2 counts only when the operating system saves both the XMM state and the upper YMM halves.
constexpr unsigned kAvx2Xcr0 = xcr0::kSse | xcr0::kAvx;
constexpr unsigned kAvx512Ebx =
    cpuid7_ebx::kBmi1 | cpuid7_ebx::kBmi2 | cpuid7_ebx::kAvx512F | cpuid7_ebx::kAvx512Bw | cpuid7_ebx::kAvx512Vl;
constexpr unsigned kAvx512Ecx = cpuid7_ecx::kAvx512Vbmi | cpuid7_ecx::kAvx512Vbmi2;
constexpr unsigned kAvx512Xcr0 = kAvx2Xcr0 | xcr0::kOpmask | xcr0::kZmmHi256 | xcr0::kHi16Zmm;

std::uint32_t DetectX86() noexcept {
    // Each early return below keeps what was found so far; a processor without cpuid leaf 1
    // reports SSE2 alone.
    std::uint32_t features = kCpuSse2;  // part of x86-64
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return features;
    if (Has(c, cpuid1_ecx::kSsse3)) features |= kCpuSsse3;
    // Without OSXSAVE, xgetbv cannot be run, so detection stops at SSSE3.
    if (!Has(c, cpuid1_ecx::kOsxsave | cpuid1_ecx::kAvx)) return features;
    const bool popcnt = Has(c, cpuid1_ecx::kPopcnt);
    unsigned xcr0Low = 0;
    unsigned xcr0High = 0;
    // ECX 0 selects XCR0; every bit checked lies in its low word.
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    (void)xcr0High;
    if (!Has(xcr0Low, kAvx2Xcr0)) return features;
    // Leaf 7 must exist before __cpuid_count reads it.
    if (__get_cpuid_max(0, nullptr) < 7) return features;
    __cpuid_count(7, 0, a, b, c, d);
    if (!Has(b, cpuid7_ebx::kAvx2)) return features;
    features |= kCpuAvx2;
    // kCpuAvx512 is only set after kCpuAvx2 was, and needs POPCNT from leaf 1 as well as every
    // leaf 7 bit and the ZMM state.
    if (popcnt && Has(b, kAvx512Ebx) && Has(c, kAvx512Ecx) && Has(xcr0Low, kAvx512Xcr0)) features |= kCpuAvx512;
    return features;
}
#endif

struct FeatureName {
    const char* name;
    std::uint32_t bits;
};
constexpr FeatureName kNames[] = {
    {"sse2", kCpuSse2}, {"ssse3", kCpuSsse3}, {"avx2", kCpuAvx2},
    {"avx512", kCpuAvx512}, {"neon", kCpuNeon}, {"all", kAllCpuFeatures},
};

}  // namespace

std::uint32_t DetectCpuFeatures() noexcept {
#if defined(OM_CPU_X86)
    return DetectX86();
#elif defined(OM_CPU_ARM64)
    // On arm64, the kernel's hardware capabilities alone decide kCpuNeon.
    return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0 ? std::uint32_t{kCpuNeon} : 0u;
#else
    return 0;
#endif
}

std::uint32_t CpuFeaturesNamed(const char* list) noexcept {
    std::uint32_t bits = 0;
    if (list == nullptr) return 0;
    const char* p = list;
    while (*p != '\0') {
        // The token runs to the next comma or space; "avx512,avx2" gives "avx512", then p steps
        // over the comma to "avx2". Doubled separators give empty tokens, which match nothing.
        const std::size_t n = std::strcspn(p, ", ");
        for (const FeatureName& f : kNames) {
            // Comparing lengths first keeps a prefix such as "avx" from matching "avx2".
            if (std::strlen(f.name) == n && std::strncmp(p, f.name, n) == 0) bits |= f.bits;
        }
        p += n;
        if (*p != '\0') ++p;
    }
    return bits;
}

// An unset variable makes getenv return null, CpuFeaturesNamed returns 0, and nothing is removed.
std::uint32_t CpuFeatures() noexcept {
    // Made on the first call, then constant (see the header).
    static const std::uint32_t features =
        DetectCpuFeatures() & ~CpuFeaturesNamed(std::getenv("OM_DISABLE_CPU_FEATURES"));
    return features;
}

}  // namespace om
