// What the processor offers and what a test may take away: the names of
// OM_DISABLE_CPU_FEATURES, and the kernels a process chooses when its
// features were cut before the first job. The process-level cases run this
// test program again with the variable set, as a user would set it, because
// the features are fixed on the first call of each process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/cpu_features.h"
#include "stream/line_kernels.h"
#include "support/process.h"

namespace om {
namespace {

TEST(CpuFeatures, NamesOfTheDisabledList) {
    struct Case {
        const char* list;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {"avx512", kCpuAvx512},
        {"avx2,avx512", kCpuAvx2 | kCpuAvx512},
        {" sse2  ssse3 ", kCpuSse2 | kCpuSsse3},
        {"neon", kCpuNeon},
        {"all", kAllCpuFeatures},
        {"avx", 0},             // a prefix of a name is no name
        {"avx5120,sse", 0},
        {"bogus,avx2,", kCpuAvx2},
        {"AVX2", 0},            // names are lower case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CpuFeaturesNamed(c.list), c.bits) << (c.list != nullptr ? c.list : "(null)");
    }
}

// The check the child processes make: the features are the processor's
// less those the variable names, and the kernels follow them.
TEST(CpuFeatures, FollowTheDisabledList) {
    const char* disabled = std::getenv("OM_DISABLE_CPU_FEATURES");
    const std::uint32_t want = DetectCpuFeatures() & ~CpuFeaturesNamed(disabled);
    EXPECT_EQ(CpuFeatures(), want);
    EXPECT_EQ(CpuFeatures(), want) << "the same on every call";
    const SimdPath best = SupportedSimdPath();
    if ((want & kCpuAvx512) == 0) {
        EXPECT_NE(best, SimdPath::kAvx512);
    }
    if ((want & kCpuAvx2) == 0) {
        EXPECT_NE(best, SimdPath::kAvx2);
    }
    if ((want & (kCpuSse2 | kCpuNeon)) == 0) {
        EXPECT_EQ(best, SimdPath::kScalar);
        EXPECT_EQ(ChooseKernels().path, SimdPath::kScalar);
    }
    EXPECT_EQ(KernelsFor(best).path, best);
}

TEST(CpuFeatures, ProcessesStartedWithFeaturesDisabledUseTheFallbacks) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path dir = test::MakeScratchDir("om-cpu");
    ASSERT_FALSE(dir.empty());
    for (const char* list : {"avx512", "avx512,avx2", "all", "neon"}) {
        SCOPED_TRACE(list);
        const test::RunResult r = test::RunCommand(
            std::string("OM_DISABLE_CPU_FEATURES='") + list + "' '" + self.string() +
                "' --gtest_filter=CpuFeatures.FollowTheDisabledList --gtest_brief=1",
            dir);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("1 test"), std::string::npos) << r.out;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace om
