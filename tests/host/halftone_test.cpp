// What the halftones put on paper: the blue-noise mask's properties, the
// tone of flat patches, paper and solid ink kept exactly, planes that do
// not stack, and levels within the scale and the ink limit on the worst
// inputs (ramps to black, 400 % CMYK), through the halftoners and a job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "host/blue_noise.h"
#include "host/ink_rules.h"
#include "host/raster_kernels.h"
#include "host/raster_path.h"
#include "host/separation.h"

namespace om::test {
namespace {

using host::Halftone;
constexpr int kN = host::kBlueNoiseSize;

int Rank(int x, int y) { return host::kBlueNoiseRanks[(y % kN) * kN + x % kN]; }

TEST(BlueNoise, GeneratorGivesTheKeptMaskAndEveryRankOnce) {
    const std::vector<std::uint16_t> made = host::MakeBlueNoiseRanks();
    ASSERT_EQ(made.size(), static_cast<std::size_t>(host::kBlueNoiseCells));
    EXPECT_EQ(0, std::memcmp(made.data(), host::kBlueNoiseRanks, made.size() * sizeof made[0]))
        << "host/blue_noise_mask.cpp is not what MakeBlueNoiseRanks makes";
    std::vector<int> seen(host::kBlueNoiseCells, 0);
    for (const std::uint16_t r : made) ++seen.at(r);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), host::kBlueNoiseCells);
}

// The dots of a threshold t: the cells of rank below t * 4096.
std::vector<double> Dots(double t, int (*rank)(int, int)) {
    std::vector<double> d(kN * kN);
    for (int y = 0; y < kN; ++y) {
        for (int x = 0; x < kN; ++x) d[static_cast<std::size_t>(y * kN + x)] = rank(x, y) < t * kN * kN ? 1.0 : 0.0;
    }
    return d;
}

// Power spectrum of a 64 x 64 pattern, its mean taken out: [v * 64 + u].
std::vector<double> Spectrum(const std::vector<double>& d) {
    double mean = 0;
    for (const double v : d) mean += v / static_cast<double>(d.size());
    std::vector<std::complex<double>> rows(d.size());
    const auto twiddle = [](int k) { return std::polar(1.0, -2.0 * std::numbers::pi * k / kN); };
    for (int y = 0; y < kN; ++y) {
        for (int u = 0; u < kN; ++u) {
            std::complex<double> s = 0;
            for (int x = 0; x < kN; ++x) s += (d[static_cast<std::size_t>(y * kN + x)] - mean) * twiddle(u * x % kN);
            rows[static_cast<std::size_t>(y * kN + u)] = s;
        }
    }
    std::vector<double> power(d.size());
    for (int v = 0; v < kN; ++v) {
        for (int u = 0; u < kN; ++u) {
            std::complex<double> s = 0;
            for (int y = 0; y < kN; ++y) s += rows[static_cast<std::size_t>(y * kN + u)] * twiddle(v * y % kN);
            power[static_cast<std::size_t>(v * kN + u)] = std::norm(s);
        }
    }
    return power;
}

// The strongest frequency against the mean of all; and the share of power
// within a radius of 1/8 cycle a pixel (the low frequencies that show).
struct Peaks {
    double strongest, lowShare;
};
Peaks PeaksOf(const std::vector<double>& power) {
    double total = 0, top = 0, low = 0;
    for (int v = 0; v < kN; ++v) {
        for (int u = 0; u < kN; ++u) {
            const double p = power[static_cast<std::size_t>(v * kN + u)];
            total += p;
            top = std::max(top, p);
            const int fu = std::min(u, kN - u), fv = std::min(v, kN - v);
            if (fu * fu + fv * fv <= (kN / 8) * (kN / 8)) low += p;
        }
    }
    return {top / (total / (kN * kN - 1)), low / total};
}

int BayerRank(int x, int y) {
    // The 8 x 8 Bayer matrix, for contrast: its ranks times 64.
    int r = 0;
    for (int bit = 0; bit < 3; ++bit) {
        const int xb = (x >> bit) & 1, yb = (y >> bit) & 1;
        r |= ((xb ^ yb) << (2 * (2 - bit) + 1)) | (yb << (2 * (2 - bit)));
    }
    return r * 64;
}

TEST(BlueNoise, HasNoShortPeriodAndNoIsolatedPeak) {
    // Shifted by 8, 16 or 32 pixels the mask is another mask: most cells'
    // dots differ at 50 %, as for two unrelated patterns (half).
    for (const int shift : {8, 16, 32}) {
        for (const auto& [dx, dy] : {std::pair{shift, 0}, std::pair{0, shift}, std::pair{shift, shift}}) {
            int differ = 0;
            for (int y = 0; y < kN; ++y) {
                for (int x = 0; x < kN; ++x) differ += (Rank(x, y) < 2048) != (Rank(x + dx, y + dy) < 2048) ? 1 : 0;
            }
            EXPECT_GT(differ, kN * kN * 2 / 5) << "shift " << dx << "," << dy;
        }
    }
    // The dots of any threshold spread their power over many frequencies
    // (Bayer's sit on a few: over 100 times the mean), with little at the
    // low ones. (The strongest of 4095 noisy frequencies is about ten times
    // the mean.)
    for (const double t : {0.02, 0.1, 0.25, 0.5, 0.75, 0.95}) {
        const Peaks blue = PeaksOf(Spectrum(Dots(t, Rank)));
        EXPECT_LT(blue.strongest, 20.0) << "threshold " << t;
        EXPECT_LT(blue.lowShare, 0.02) << "threshold " << t;
    }
    EXPECT_GT(PeaksOf(Spectrum(Dots(0.5, BayerRank))).strongest, 100.0) << "the measure sees a screen";
}

// Mean level of each plane over a flat patch of inks (one a plane).
std::vector<double> MeanLevels(Halftone method, const std::vector<int>& inks, int limit = host::kNoInkLimit,
                               int size = 128) {
    const auto planes = static_cast<int>(inks.size());
    const auto w = static_cast<std::size_t>(size);
    host::Halftoner h(size, planes, method, limit);
    std::vector<std::uint8_t> row(w * inks.size()), levels(row.size());
    for (std::size_t p = 0; p < inks.size(); ++p) std::fill_n(row.begin() + p * w, w, inks[p]);
    std::vector<double> sum(inks.size(), 0.0);
    for (int y = 0; y < size; ++y) {
        h.Row(row.data(), y, levels.data());
        for (std::size_t i = 0; i < levels.size(); ++i) sum[i / w] += levels[i];
    }
    for (double& s : sum) s /= size * size;
    (void)planes;
    return sum;
}

TEST(Halftones, FlatPatchesKeepTheirToneAndPaperAndSolidInkStayExact) {
    for (const Halftone method : {Halftone::kErrorDiffusion, Halftone::kOrdered}) {
        SCOPED_TRACE(method == Halftone::kOrdered ? "ordered" : "diffusion");
        // 1 %, 5 %, 50 %, 95 % and inks at and around the levels.
        for (const int ink : {3, 13, 128, 242, 1, 8, 9, 16, 17, 18, 100, 200, 247, 254}) {
            const double want = ink * 15.0 / 255.0;
            EXPECT_NEAR(MeanLevels(method, {ink})[0], want, 0.01) << "ink " << ink;
            // Three planes of a neutral, each its own tone.
            for (const double got : MeanLevels(method, {ink, ink, ink})) EXPECT_NEAR(got, want, 0.01) << "ink " << ink;
        }
        EXPECT_EQ(MeanLevels(method, {0})[0], 0.0);
        EXPECT_EQ(MeanLevels(method, {255})[0], 15.0);
        EXPECT_EQ(MeanLevels(method, {0, 255, 0, 0}), (std::vector<double>{0, 15, 0, 0}));
    }
}

TEST(Halftones, PlanesOfANeutralDoNotStackDotOnDot) {
    // C = M = Y at 3.5 levels: each pixel of a plane is at 3 or 4. Planes
    // halftoned alike would put their 4s on the same pixels (correlation
    // 1); decorrelated planes, about as often as chance gives (0).
    for (const Halftone method : {Halftone::kOrdered, Halftone::kErrorDiffusion}) {
        constexpr int kSize = 128;
        constexpr auto w = static_cast<std::size_t>(kSize);
        host::Halftoner h(kSize, 3, method);
        std::vector<std::uint8_t> row(3 * w, 60), levels(row.size());
        double both = 0, up[3] = {};
        for (int y = 0; y < kSize; ++y) {
            h.Row(row.data(), y, levels.data());
            for (std::size_t x = 0; x < w; ++x) {
                for (std::size_t p = 0; p < 3; ++p) up[p] += levels[p * w + x] == 4 ? 1 : 0;
                both += levels[x] == 4 && levels[w + x] == 4 ? 1 : 0;
            }
        }
        const double n = kSize * kSize, pc = up[0] / n, pm = up[1] / n;
        const double correlation = (both / n - pc * pm) / std::sqrt(pc * (1 - pc) * pm * (1 - pm));
        EXPECT_LT(std::abs(correlation), 0.25) << (method == Halftone::kOrdered ? "ordered" : "diffusion");
        EXPECT_NEAR(pc, 0.53, 0.02);
    }
}

// The rule for a pixel's levels, one level at a time: the colours within
// the scale, then the largest colour gives one up (on a tie the first of
// the tie's order) while the pixel is over the limit.
void LimitOneByOne(int* level, int planes, int limit, int tie) {
    if (planes == 4) {
        for (int c = 0; c < 3; ++c) level[c] = std::min(level[c], 15 - level[3]);
    }
    int sum = 0;
    for (int p = 0; p < planes; ++p) sum += level[p];
    for (; sum > limit; --sum) {
        int largest = (tie + 2) % 3;
        for (const int c : {(tie + 1) % 3, tie % 3}) largest = level[c] > level[largest] ? c : largest;
        --level[largest];
    }
}

TEST(Halftones, LimitLevelsFollowsTheRuleForEveryPixel) {
    for (const int planes : {3, 4}) {
        for (int limit = 15; limit <= 60; limit += planes == 4 ? 3 : 1) {
            for (int tie = 0; tie < 3; ++tie) {
                for (int code = 0; code < (planes == 4 ? 1 << 16 : 1 << 12); ++code) {
                    int want[4] = {code & 15, code >> 4 & 15, code >> 8 & 15, code >> 12 & 15};
                    int got[4] = {want[0], want[1], want[2], want[3]};
                    LimitOneByOne(want, planes, limit, tie);
                    host::LimitLevels(got, planes, limit, tie);
                    ASSERT_TRUE(std::equal(want, want + planes, got))
                        << "planes " << planes << ", limit " << limit << ", tie " << tie << ", levels " << std::hex
                        << code;
                }
            }
        }
    }
}

// Every pixel of a halftoned page within the scale (four planes) and the
// limit; the worst pixel's excess and the count of pixels over.
struct Excess {
    int overScale = 0, overLimit = 0;
};
Excess Check(const std::vector<std::uint8_t>& levels, std::size_t w, int planes, int limit) {
    Excess e;
    for (std::size_t x = 0; x < w; ++x) {
        int sum = 0;
        for (int p = 0; p < planes; ++p) sum += levels[static_cast<std::size_t>(p) * w + x];
        if (planes == 4) {
            for (std::size_t c = 0; c < 3; ++c) e.overScale += levels[c * w + x] + levels[3 * w + x] > 15 ? 1 : 0;
        }
        e.overLimit += sum > limit ? 1 : 0;
    }
    return e;
}

// Inks of a page that tries the limits: ramps from colours to black (the
// separation's C M Y with K rising to meet them: c + k <= 255), and 400 %
// CMYK and rich blacks as a CMYK job may hand over.
void HardInk(int planes, int width, int y, std::mt19937* rng, std::vector<std::uint8_t>* ink) {
    const auto w = static_cast<std::size_t>(width);
    ink->assign(w * static_cast<std::size_t>(planes), 0);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t x = 0; x < w; ++x) {
        const int band = y / 16 % 4;
        const int k = static_cast<int>(x * 255 / (w - 1));
        for (int p = 0; p < planes; ++p) {
            int v = 0;
            const int hue = (y / 64 + p) % 3;   // colours of one or two inks
            switch (band) {
                case 0: v = p == 3 ? k : hue == 0 ? 0 : 255 - k; break;            // ramps to black
                case 1: v = p == 3 ? k : std::min(255 - k, 40 + 60 * hue); break;  // dark colours
                case 2: v = 255; break;                                           // 400 % (or 300 %)
                default: v = byte(*rng); break;                                   // anything
            }
            (*ink)[static_cast<std::size_t>(p) * w + x] = static_cast<std::uint8_t>(v);
        }
    }
}

TEST(Halftones, LevelsStayWithinTheScaleAndTheLimitOnTheWorstInputs) {
    std::mt19937 rng(1234);
    constexpr int kWidth = 300, kHeight = 256;
    for (const int planes : {3, 4}) {
        for (const Halftone method : {Halftone::kErrorDiffusion, Halftone::kOrdered}) {
            for (const int percent : {100, 150, 200, 300}) {
                const int limit = host::InkLimitLevels(percent);
                SCOPED_TRACE(std::to_string(planes) + " planes, " +
                             (method == Halftone::kOrdered ? "ordered, " : "diffusion, ") + std::to_string(percent) +
                             " %");
                host::Halftoner reference(kWidth, planes, method, limit);
                host::PlaneHalftoner fast(kWidth, planes, method, limit);
                std::vector<std::uint8_t> ink, levels(static_cast<std::size_t>(kWidth * planes)),
                    fastLevels(levels.size());
                Excess total;
                for (int y = 0; y < kHeight; ++y) {
                    HardInk(planes, kWidth, y, &rng, &ink);
                    reference.Row(ink.data(), y, levels.data());
                    fast.Row(ink.data(), y, fastLevels.data());
                    ASSERT_EQ(levels, fastLevels) << "row " << y;
                    const Excess e = Check(levels, kWidth, planes, limit);
                    total.overScale += e.overScale;
                    total.overLimit += e.overLimit;
                }
                EXPECT_EQ(total.overScale, 0);
                EXPECT_EQ(total.overLimit, 0);
            }
        }
    }
}

TEST(Halftones, ColoursOnBlackKeepTheirDensity) {
    // A dark colour: K and C together just under the scale. Each plane's
    // mean level keeps its ink, and so does their sum, which no pixel
    // passes: what the scale held back went to the neighbours (diffusion)
    // or was never taken (ordered dither stacks the colour on black).
    for (const Halftone method : {Halftone::kErrorDiffusion, Halftone::kOrdered}) {
        for (const auto& [c, k] : {std::pair{100, 150}, std::pair{60, 190}, std::pair{30, 220}, std::pair{8, 240}}) {
            SCOPED_TRACE((method == Halftone::kOrdered ? "ordered, C " : "diffusion, C ") + std::to_string(c) +
                         " K " + std::to_string(k));
            const std::vector<double> mean = MeanLevels(method, {c, 0, 10, k}, host::InkLimitLevels(200));
            EXPECT_NEAR(mean[0], c * 15.0 / 255.0, 0.02);
            EXPECT_NEAR(mean[2], 10 * 15.0 / 255.0, 0.02);
            EXPECT_NEAR(mean[3], k * 15.0 / 255.0, 0.02);
            EXPECT_NEAR(mean[0] + mean[3], (c + k) * 15.0 / 255.0, 0.02);
        }
    }
}

// Collects the command stream.
bool Collect(void* context, const std::uint8_t* data, std::size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), data, data + length);
    return true;
}

TEST(Halftones, AJobHoldsItsInkLimitForCmykRowsAndInk) {
    // 400 % CMYK rows (as they are, through PutRow) and the hard inks
    // (PutInk): every row the module gets is within the job's limit.
    std::mt19937 rng(77);
    for (const Halftone method : {Halftone::kOrdered, Halftone::kErrorDiffusion}) {
        for (const int percent : {120, 200}) {
            SCOPED_TRACE((method == Halftone::kOrdered ? "ordered, " : "diffusion, ") + std::to_string(percent) + " %");
            host::JobOptions options;   // four planes
            options.halftone = method;
            options.ink.limitPercent = percent;
            options.ink.cmyk = host::CmykInput::kAsIs;
            std::vector<std::uint8_t> stream;
            host::RasterJob job(options, {Collect, &stream});
            constexpr int kWidth = 200, kHeight = 64;
            ASSERT_TRUE(job.Start());
            ASSERT_TRUE(job.StartPage(kWidth, kHeight));
            ASSERT_EQ(job.planes(), 4);
            std::vector<std::uint8_t> row(kWidth * 4), ink;
            for (int y = 0; y < kHeight; ++y) {
                if (y % 2 == 0) {
                    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i % 8 < 4 ? 255 : 250);
                    ASSERT_TRUE(job.PutRow(row.data(), {host::ColorSpace::kCmyk, 8}));
                } else {
                    HardInk(4, kWidth, y, &rng, &ink);
                    ASSERT_TRUE(job.PutInk(ink.data()));
                }
                std::vector<std::uint8_t> levels;
                for (int p = 0; p < 4; ++p) levels.insert(levels.end(), job.rowLevels(p), job.rowLevels(p) + kWidth);
                const Excess e = Check(levels, kWidth, 4, host::InkLimitLevels(percent));
                ASSERT_EQ(e.overScale, 0) << "row " << y;
                ASSERT_EQ(e.overLimit, 0) << "row " << y;
            }
            ASSERT_TRUE(job.EndPage());
        }
    }
}

}  // namespace
}  // namespace om::test
