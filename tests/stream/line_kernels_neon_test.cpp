// The NEON kernel set (arm64) against the scalar reference: PackRun bytes
// and the non-zero searches, over lines built to cross each literal and run
// threshold and each 16- and 64-byte step, and over random lines. Every line
// lies flush against an unmapped page, at its end and at its start; the
// packed bytes go into a buffer of exactly the worst-case size with an
// unmapped page behind it. Skipped where the set is not built (x86-64: the
// x86 sets have their own differential tests).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stream/line_kernels.h"
#include "support/guarded_buffer.h"
#include "support/stream_bytes.h"

namespace om {
namespace {

using test::Bytes;
using test::GuardAt;
using test::GuardedBuffer;
using test::ToHex;

// The NEON set, or null where this processor does not run it.
const LineKernels* NeonSet() {
    const LineKernels& k = KernelsFor(SimdPath::kNeon);
    return k.path == SimdPath::kNeon ? &k : nullptr;
}

Bytes Pack(const LineKernels& k, const std::uint8_t* src, std::size_t n) {
    const std::size_t bound = n + n / 126 + 1;
    GuardedBuffer out(bound, GuardAt::kEnd);
    const std::uint16_t written = k.packRun(out.data(), src, static_cast<std::uint16_t>(n), nullptr);
    EXPECT_LE(written, bound);
    return Bytes(out.data(), out.data() + std::min<std::size_t>(written, bound));
}

// The line's packing and searches by the NEON set equal the reference's,
// with the line against a guard page on either side.
void ExpectSame(const LineKernels& neon, const Bytes& line, const std::string& what) {
    const std::size_t n = line.size();
    GuardedBuffer atEnd(n, GuardAt::kEnd), atStart(n, GuardAt::kStart);
    std::memcpy(atEnd.data(), line.data(), n);
    std::memcpy(atStart.data(), line.data(), n);
    const LineKernels& ref = ScalarKernels();
    const Bytes want = Pack(ref, line.data(), n);
    const std::uint8_t* placements[] = {atEnd.data(), atStart.data()};
    for (const std::uint8_t* src : placements) {
        const Bytes got = Pack(neon, src, n);
        ASSERT_EQ(got, want) << what << " (" << n << " bytes " << ToHex(line) << ")";
        const auto len = static_cast<std::int32_t>(n);
        // Searches from every start and down from every end near the edges
        // and the vector steps, and over the whole line.
        for (std::int32_t a = 0; a < len; a += a < 70 || a > len - 70 ? 1 : 13) {
            ASSERT_EQ(neon.firstNonZero(src, a, len), ref.firstNonZero(src, a, len)) << what << ", from " << a;
            ASSERT_EQ(neon.lastNonZero(src, 0, a), ref.lastNonZero(src, 0, a)) << what << ", down from " << a;
            ASSERT_EQ(neon.lastNonZero(src, a, len - 1), ref.lastNonZero(src, a, len - 1))
                << what << ", down to " << a;
        }
    }
}

TEST(NeonLineKernels, ConstructedLinesGiveTheReferenceBytes) {
    const LineKernels* neon = NeonSet();
    if (neon == nullptr) GTEST_SKIP() << "no NEON set on this processor";
    for (std::size_t n = 1; n <= 200; ++n) {
        Bytes singles(n), pairs(n), blankThenInk(n, 0), inkThenBlank(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            singles[i] = static_cast<std::uint8_t>(i % 2 == 0 ? 1 : 2);
            pairs[i] = static_cast<std::uint8_t>((i / 2) % 2 == 0 ? 0x10 : 0x20);
        }
        blankThenInk[n - 1] = 0x40;
        inkThenBlank[0] = 0x04;
        ExpectSame(*neon, singles, "singles");
        ExpectSame(*neon, pairs, "pairs");
        ExpectSame(*neon, Bytes(n, 0x77), "one run");
        ExpectSame(*neon, Bytes(n, 0), "blank");
        ExpectSame(*neon, blankThenInk, "blank, then one inked byte");
        ExpectSame(*neon, inkThenBlank, "one inked byte, then blank");
    }
    // Literals of every length around the thresholds, then a run of 2 or 3.
    for (std::size_t m = 118; m <= 132; ++m) {
        for (std::size_t run = 2; run <= 3; ++run) {
            Bytes line;
            for (std::size_t i = 0; i < m; ++i) line.push_back(static_cast<std::uint8_t>(i % 2 == 0 ? 5 : 6));
            line.insert(line.end(), run, 0x33);
            line.push_back(0x01);
            ExpectSame(*neon, line, "literal of " + std::to_string(m) + ", run of " + std::to_string(run));
        }
    }
}

TEST(NeonLineKernels, RandomLinesGiveTheReferenceBytes) {
    const LineKernels* neon = NeonSet();
    if (neon == nullptr) GTEST_SKIP() << "no NEON set on this processor";
    std::mt19937 rng(64);
    std::uniform_int_distribution<int> len(1, 4096), runLen(1, 300), pick(0, 7), byte(0, 255);
    for (int t = 0; t < 300; ++t) {
        Bytes line;
        const auto n = static_cast<std::size_t>(t < 100 ? len(rng) % 300 + 1 : len(rng));
        while (line.size() < n) {
            const int kind = pick(rng);
            const std::size_t count = kind < 3 ? static_cast<std::size_t>(runLen(rng)) : kind < 6 ? 1u : 2u;
            const auto v = static_cast<std::uint8_t>(kind == 0 ? 0 : byte(rng));
            line.insert(line.end(), std::min(count, n - line.size()), v);
        }
        ExpectSame(*neon, line, "random line " + std::to_string(t));
    }
}

}  // namespace
}  // namespace om
