// The raster path's fast kernels against the reference (SeparateRow,
// Halftoner, PackLevels): byte for byte, on random and constructed rows of
// every colour space, plane count, halftone, ink limit and width, with the
// rows flush against unmapped pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/ink_rules.h"
#include "host/raster_kernels.h"
#include "host/raster_path.h"
#include "host/separation.h"
#include "support/guarded_buffer.h"

namespace om::test {
namespace {

using host::ColorSpace;
using host::Halftone;

// All six colour spaces; each is separated with every plane count below.
constexpr ColorSpace kSpaces[] = {ColorSpace::kGray, ColorSpace::kGrayAlpha, ColorSpace::kRgb,
                                  ColorSpace::kRgbAlpha, ColorSpace::kCmyk, ColorSpace::kBlack};
constexpr int kPlaneCounts[] = {1, 3, 4};
constexpr Halftone kHalftones[] = {Halftone::kErrorDiffusion, Halftone::kOrdered};
// Widths on and either side of 8, 16 and 64 samples, either side of 32, plus single and long rows,
// so row tails of every length are covered.
constexpr int kWidths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 257, 1001};
// Ink limits in levels: none, the default 200 %, and 150 %, 100 %.
constexpr int kLimits[] = {host::kNoInkLimit, host::InkLimitLevels(200), host::InkLimitLevels(150),
                           host::InkLimitLevels(100)};

// How a row's samples are drawn.
enum class Fill {
    kRandom,       // any byte
    kExtremes,     // 0 and 255 only: no error anywhere
    kMostlyBlank,  // paper with a few random marks
    kSparse,       // paper with a mark every few hundred samples
    kSpeckled,     // 0, 255 and a few values between, in runs
    kRamp,         // smooth across the row
    kFlat,         // one value
};
// The order matters: a fill's enum value picks the ink limit and appears in the trace.
constexpr Fill kFills[] = {Fill::kRandom, Fill::kExtremes, Fill::kMostlyBlank, Fill::kSparse,
                           Fill::kSpeckled, Fill::kRamp, Fill::kFlat};

// Writes n samples of row y, drawing from rng for the random fills; ramp, sparse and flat depend
// on i and y or one draw, so they are reproducible patterns.
void FillRow(Fill fill, std::mt19937* rng, std::uint8_t* row, std::size_t n, int y) {
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 15);
    // Drawn on every call, whatever the fill, so each row gets its own flat value and the rng
    // advances alike for all fills.
    const int flat = byte(*rng);
    int runLeft = 0, runValue = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int v = 0;
        switch (fill) {
            case Fill::kRandom: v = byte(*rng); break;
            case Fill::kExtremes: v = pick(*rng) < 8 ? 0 : 255; break;
            // One sample in 16 on average is marked with any byte.
            case Fill::kMostlyBlank: v = pick(*rng) == 0 ? byte(*rng) : 0; break;
            // A mark wherever (i + 31y) % 397 == 0: row 0 at samples 0, 397, 794; row 1 at 366,
            // 763; so marks move along from row to row.
            case Fill::kSparse: v = (i + static_cast<std::size_t>(y) * 31) % 397 == 0 ? byte(*rng) : 0; break;
            case Fill::kSpeckled:
                // Runs last runLeft + 1 samples (1 to 16); runLeft starts at 0, so the first
                // sample always starts a run.
                if (runLeft-- <= 0) {
                    runLeft = pick(*rng);
                    const int kind = pick(*rng);
                    // Kinds 0..5 give paper, 6..11 solid, 12..15 a random value: 6, 6 and 4
                    // chances in 16.
                    runValue = kind < 6 ? 0 : kind < 12 ? 255 : byte(*rng);
                }
                v = runValue;
                break;
            // Steps by 7 per sample and 3 per row, wrapping at 256; e.g. sample 37 of row 0 is 259
            // % 256 = 3.
            case Fill::kRamp: v = static_cast<int>((i * 7 + static_cast<std::size_t>(y) * 3) % 256); break;
            case Fill::kFlat: v = flat; break;
        }
        row[i] = static_cast<std::uint8_t>(v);
    }
}

// Builds the trace text; space and fill are printed as their enum numbers.
std::string Where(ColorSpace space, int planes, Halftone halftone, int width, Fill fill, int y) {
    return "space " + std::to_string(static_cast<int>(space)) + ", planes " + std::to_string(planes) +
           (halftone == Halftone::kOrdered ? ", ordered" : ", diffusion") + ", width " + std::to_string(width) +
           ", fill " + std::to_string(static_cast<int>(fill)) + ", row " + std::to_string(y);
}

TEST(RasterKernels, FastPathGivesTheReferenceBytes) {
    std::mt19937 rng(2126);
    constexpr int kRows = 11;   // both scan directions, every dither row, error carried down
    for (const ColorSpace space : kSpaces) {
        const auto channels = static_cast<std::size_t>(host::ChannelCount(space));
        for (const int planes : kPlaneCounts) {
            for (const Halftone halftone : kHalftones) {
                for (const int width : kWidths) {
                    const auto w = static_cast<std::size_t>(width);
                    // The planes lie one after another, each w bytes, so ink and levels hold
                    // planes * w bytes.
                    const auto planeBytes = w * static_cast<std::size_t>(planes);
                    // Rows end where their page ends, or start where one starts.
                    GuardedBuffer tail(w * channels, GuardAt::kEnd), head(w * channels, GuardAt::kStart);
                    GuardedBuffer ink(planeBytes, GuardAt::kEnd), levels(planeBytes, GuardAt::kEnd);
                    GuardedBuffer lv(w, GuardAt::kEnd), packed((w + 1) / 2, GuardAt::kEnd);
                    for (const Fill fill : kFills) {
                        // The limit cycles with fill and width so every ink limit meets many
                        // widths; e.g. fill kSparse (3) at width 17 gives (3 + 17) % 4 = 0, no
                        // limit.
                        const int limit = kLimits[(static_cast<int>(fill) + width) % 4];
                        // Both halftoners are made afresh for each fill, so their carried state
                        // starts equal and then runs over all kRows rows together.
                        host::Halftoner reference(width, planes, halftone, limit);
                        host::PlaneHalftoner fast(width, planes, halftone, limit);
                        std::vector<std::uint8_t> refInk, refLevels(planeBytes), refPacked((w + 1) / 2);
                        for (int y = 0; y < kRows; ++y) {
                            SCOPED_TRACE(Where(space, planes, halftone, width, fill, y) + ", limit " +
                                         std::to_string(limit));
                            FillRow(fill, &rng, tail.data(), w * channels, y);
                            // The fast kernel gets an identical copy of the samples, only placed
                            // against the other guard.
                            std::memcpy(head.data(), tail.data(), w * channels);
                            // The reference fills a growable vector; the fast kernel writes into a
                            // guarded buffer of exactly planeBytes.
                            host::SeparateRow(tail.data(), width, space, planes, &refInk);
                            host::SeparateRowFast(head.data(), width, space, planes, ink.data());
                            // Halftoning is only compared once separation agrees, so both
                            // halftoners get the same ink.
                            ASSERT_EQ(0, std::memcmp(refInk.data(), ink.data(), planeBytes)) << "separation";

                            fast.Row(ink.data(), y, levels.data());
                            reference.Row(refInk.data(), y, refLevels.data());
                            for (int p = 0; p < planes; ++p) {
                                const std::size_t at = static_cast<std::size_t>(p) * w;
                                ASSERT_EQ(0, std::memcmp(refLevels.data() + at, levels.data() + at, w))
                                    << "halftoning, plane " << p;
                                // Each plane's reference levels are copied into lv, exactly w
                                // bytes against its guard, so both packers are fed the same levels
                                // and an over-read faults.
                                std::memcpy(lv.data(), refLevels.data() + at, w);
                                // Two levels go to a byte, so a 1001-pixel plane packs into 501
                                // bytes; odd widths leave a half-filled last byte.
                                host::PackLevels(lv.data(), width, refPacked.data());
                                host::PackLevelsFast(lv.data(), width, packed.data());
                                ASSERT_EQ(0, std::memcmp(refPacked.data(), packed.data(), packed.size()))
                                    << "packing, plane " << p;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Error diffusion over a long run of rows whose error piles up: values far
// from any level, every plane at once.
TEST(RasterKernels, DiffusionCarriesErrorAsTheReferenceDoesOverAPage) {
    std::mt19937 rng(21);
    for (const int planes : kPlaneCounts) {
        // Three hundred rows give the diffusion error time to build up and spread across the 613
        // pixels.
        constexpr int kWidth = 613, kRows = 300;
        for (const int limit : {host::kNoInkLimit, host::InkLimitLevels(200), host::InkLimitLevels(100)}) {
            host::Halftoner reference(kWidth, planes, Halftone::kErrorDiffusion, limit);
            host::PlaneHalftoner fast(kWidth, planes, Halftone::kErrorDiffusion, limit);
            std::vector<std::uint8_t> ink(static_cast<std::size_t>(kWidth * planes)), levels(ink.size()),
                refLevels(ink.size());
            std::uniform_int_distribution<int> small(1, 20), large(235, 254), any(0, 255);
            for (int y = 0; y < kRows; ++y) {
                for (std::size_t i = 0; i < ink.size(); ++i) {
                    // Columns fall into bands of 100 that shift every 60 rows; e.g. column 250 on
                    // row 130 is region 2 + 2 = 4, and 4 % 3 == 1 draws from 235..254.
                    const int region = static_cast<int>(i % kWidth) / 100 + y / 60;
                    ink[i] = static_cast<std::uint8_t>(region % 3 == 0   ? small(rng)
                                                       : region % 3 == 1 ? large(rng)
                                                                         : any(rng));
                }
                fast.Row(ink.data(), y, levels.data());
                reference.Row(ink.data(), y, refLevels.data());
                // Compares every plane of the row at once, since the vectors hold all of them.
                ASSERT_EQ(refLevels, levels) << "planes " << planes << ", limit " << limit << ", row " << y;
            }
        }
    }
}

// The thresholds give DiffusionLevel's level for every value near them and
// for values anywhere an error can take a pixel; so does the kernel's step
// for every ink whose pixels can reach the value (within 60 of it: two
// levels of error, by weights that sum to at most 1.65), and its error is
// the reference's want - 17 level, within two levels, to the bit.
TEST(RasterKernels, DiffusionThresholdsAndStepGiveTheReferenceLevel) {
    const host::DiffusionThresholds t = host::ComputeDiffusionThresholds();
    // The level by counting how many thresholds v reaches, which DiffusionLevel must equal.
    const auto counted = [&t](float v) {
        int level = 0;
        for (const float threshold : t.threshold) level += v >= threshold ? 1 : 0;
        return level;
    };
    const auto check = [&counted](float v) {
        const int level = host::DiffusionLevel(v);
        ASSERT_EQ(level, counted(v)) << v;
        const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
        for (int ink = 1; ink <= 254; ++ink) {
            // Only inks within 60 of v are checked; farther inks cannot bring a pixel to v.
            if (!(v > static_cast<float>(ink) - 60.0f && v < static_cast<float>(ink) + 60.0f)) continue;
            int stepLevel = -1;
            const float err = host::DiffusionStepError(ink, v, &stepLevel);
            ASSERT_EQ(level, stepLevel) << v << " ink " << ink;
            // The reference error: if v is 40 and its level is 2, want is 40 - 34 = 6, clamped to
            // the largest error that may be passed on.
            const float want = std::clamp(v - static_cast<float>(level * 17), -host::kMaxDiffusionError,
                                          host::kMaxDiffusionError);
            // Compared as bit patterns so that even a sign of zero or the last bit of rounding
            // must agree.
            ASSERT_EQ(bits(want), bits(err)) << v << " ink " << ink;
        }
    };
    for (const float threshold : t.threshold) {
        const auto bits = std::bit_cast<std::uint32_t>(threshold);
        // Walks the 2047 neighbouring bit patterns on each side of every threshold, the floats
        // where a rounding slip would flip the level.
        for (std::uint32_t d = 0; d < 2048; ++d) {
            for (const std::uint32_t b : {bits + d, bits - d}) ASSERT_NO_FATAL_FAILURE(check(std::bit_cast<float>(b)));
        }
    }
    // Every sixteenth of a level from -60 to 315: 6001 values across the reachable range.
    for (int i = -60 * 16; i <= 315 * 16; ++i) ASSERT_NO_FATAL_FAILURE(check(static_cast<float>(i) / 16.0f));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> near(-60.0f, 315.0f), anywhere(-1200.0f, 1500.0f);
    for (int i = 0; i < 5000; ++i) ASSERT_NO_FATAL_FAILURE(check(near(rng)));
    // Far values, outside any pixel's reach, only check the level, not the step.
    for (int i = 0; i < 200000; ++i) {
        const float v = anywhere(rng);
        ASSERT_EQ(host::DiffusionLevel(v), counted(v)) << v;
    }
    // Paper and solid ink: level 0 and 15, nothing passed on.
    for (const float v : {-8.5f, 0.0f, 3.0f, 200.0f, 255.0f, 263.5f}) {
        int level = -1;
        // Zero bits means +0.0 exactly: ink 0 and 255 pass no error, not even a negative zero.
        EXPECT_EQ(0u, std::bit_cast<std::uint32_t>(host::DiffusionStepError(0, v, &level)));
        EXPECT_EQ(0, level);
        EXPECT_EQ(0u, std::bit_cast<std::uint32_t>(host::DiffusionStepError(255, v, &level)));
        EXPECT_EQ(15, level);
    }
}

// Through a whole job: rows of 1, 8 and 16 bits a sample reach the module
// as the levels the reference gives for the same pixels at 8 bits.
TEST(RasterKernels, JobRowsOfEveryBitDepthGiveTheReferenceLevels) {
    struct Depth {
        ColorSpace space;
        int bits;
    };
    // 1-bit depths come only in gray and black; the others cover 8 and 16 bits over the remaining
    // spaces.
    const Depth depths[] = {{ColorSpace::kGray, 1},  {ColorSpace::kBlack, 1}, {ColorSpace::kRgb, 8},
                            {ColorSpace::kCmyk, 8},  {ColorSpace::kGrayAlpha, 16}, {ColorSpace::kRgbAlpha, 16},
                            {ColorSpace::kCmyk, 16}, {ColorSpace::kGray, 16}};
    const char* modes[] = {"mono", "cmy", "cmyk"};
    // The sink takes and drops every stream segment; only the levels the job reports are compared.
    const auto discard = [](void*, const std::uint8_t*, std::size_t) { return true; };
    std::mt19937 rng(1621);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const Depth& depth : depths) {
        for (const char* mode : modes) {
            for (const Halftone halftone : kHalftones) {
                constexpr int kWidth = 77, kHeight = 9;
                host::JobOptions options;
                ASSERT_TRUE(host::FindNamedMode(mode, &options.keys));
                options.halftone = halftone;
                host::RasterJob job(options, {discard, nullptr});
                ASSERT_TRUE(job.Start());
                ASSERT_TRUE(job.StartPage(kWidth, kHeight));
                // The plane count comes from the job, as the chosen mode sets it, and sizes the
                // reference.
                const int planes = job.planes();
                host::InkPlan plan;
                std::unique_ptr<host::IccProfile> profile;
                std::string why;
                // Builds the ink plan for the same options and plane count, so SeparateRow turns
                // samples into ink as the job does.
                ASSERT_TRUE(host::MakeInkPlan(options.ink, planes, &plan, &profile, &why)) << why;
                const auto channels = static_cast<std::size_t>(host::ChannelCount(depth.space));
                const std::size_t samples = kWidth * channels;
                // The job's limit: the default, 200 %.
                host::Halftoner reference(kWidth, planes, halftone, host::InkLimitLevels(200));
                std::vector<std::uint8_t> eight(samples), ink, refLevels(static_cast<std::size_t>(kWidth * planes));
                const host::RowFormat format{depth.space, depth.bits};
                for (int y = 0; y < kHeight; ++y) {
                    SCOPED_TRACE(std::string(mode) + ", " + std::to_string(depth.bits) + " bits, row " +
                                 std::to_string(y));
                    // A fresh guarded row each time, sized by RowBytes for the format; the 1-bit
                    // case only sets bits and never clears them.
                    GuardedBuffer row(host::RowBytes(format, kWidth), GuardAt::kEnd);
                    for (std::size_t i = 0; i < samples; ++i) {
                        // At 1 bit a sample is drawn as only 0 or 255, so the 8-bit copy holds
                        // exactly what the bit stands for.
                        const int v = depth.bits == 1 ? (byte(rng) < 128 ? 0 : 255) : byte(rng);
                        eight[i] = static_cast<std::uint8_t>(v);
                        if (depth.bits == 16) {
                            // E.g. 200 * 257 = 51400, high and low bytes both 200; it is stored in
                            // native byte order.
                            const auto wide = static_cast<std::uint16_t>(v * 257);   // widens back to v exactly
                            std::memcpy(row.data() + 2 * i, &wide, 2);
                        } else if (depth.bits == 1) {
                            // Bits go most significant first: sample 9 sets 0x40 in byte 1.
                            if (v != 0) row.data()[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
                        } else {
                            row.data()[i] = static_cast<std::uint8_t>(v);
                        }
                    }
                    ASSERT_TRUE(job.PutRow(row.data(), format)) << job.failure().message;
                    // The reference sees the same pixels at 8 bits, separated with the job's ink
                    // plan.
                    host::SeparateRow(eight.data(), kWidth, depth.space, plan, &ink);
                    reference.Row(ink.data(), y, refLevels.data());
                    for (int p = 0; p < planes; ++p) {
                        // Plane p of the reference lies at p * kWidth; the job gives each plane's
                        // levels for the row just put.
                        ASSERT_EQ(0, std::memcmp(refLevels.data() + p * kWidth, job.rowLevels(p), kWidth))
                            << "plane " << p;
                    }
                }
                // All kHeight rows were given, so the page ends without an early-end failure.
                ASSERT_TRUE(job.EndPage());
            }
        }
    }
}

}  // namespace
}  // namespace om::test
