// host/separation.cpp - separation, halftoning and packing of rows
#include "host/separation.h"

#include <algorithm>
#include <cmath>

#include "base/om_assert.h"
#include "host/blue_noise.h"
#include "host/icc_profile.h"
#include "host/separation_pixel.h"

namespace om::host {
namespace {

using pixel::SeparatePixel;

// Ostromoukhov's variable error-diffusion coefficients for tones 0..127
// of the 256 (tone 255 - i takes row i): parts of the error to the next
// pixel, below-behind and below, to be divided by their sum.
constexpr int kVariableCoefficients[128][3] = {
{13, 0, 5}, {13, 0, 5}, {21, 0, 10}, {7, 0, 4}, {8, 0, 5}, {47, 3, 28},
{23, 3, 13}, {15, 3, 8}, {22, 6, 11}, {43, 15, 20}, {7, 3, 3}, {501, 224, 211},
{249, 116, 103}, {165, 80, 67}, {123, 62, 49}, {489, 256, 191}, {81, 44, 31}, {483, 272, 181},
{60, 35, 22}, {53, 32, 19}, {237, 148, 83}, {471, 304, 161}, {3, 2, 1}, {481, 314, 185},
{354, 226, 155}, {1389, 866, 685}, {227, 138, 125}, {267, 158, 163}, {327, 188, 220}, {61, 34, 45},
{627, 338, 505}, {1227, 638, 1075}, {20, 10, 19}, {1937, 1000, 1767}, {977, 520, 855}, {657, 360, 551},
{71, 40, 57}, {2005, 1160, 1539}, {337, 200, 247}, {2039, 1240, 1425}, {257, 160, 171}, {691, 440, 437},
{1045, 680, 627}, {301, 200, 171}, {177, 120, 95}, {2141, 1480, 1083}, {1079, 760, 513}, {725, 520, 323},
{137, 100, 57}, {2209, 1640, 855}, {53, 40, 19}, {2243, 1720, 741}, {565, 440, 171}, {759, 600, 209},
{1147, 920, 285}, {2311, 1880, 513}, {97, 80, 19}, {335, 280, 57}, {1181, 1000, 171}, {793, 680, 95},
{599, 520, 57}, {2413, 2120, 171}, {405, 360, 19}, {2447, 2200, 57}, {11, 10, 0}, {158, 151, 3},
{178, 179, 7}, {1030, 1091, 63}, {248, 277, 21}, {318, 375, 35}, {458, 571, 63}, {878, 1159, 147},
{5, 7, 1}, {172, 181, 37}, {97, 76, 22}, {72, 41, 17}, {119, 47, 29}, {4, 1, 1},
{4, 1, 1}, {4, 1, 1}, {4, 1, 1}, {4, 1, 1}, {4, 1, 1}, {4, 1, 1},
{4, 1, 1}, {4, 1, 1}, {65, 18, 17}, {95, 29, 26}, {185, 62, 53}, {30, 11, 9},
{35, 14, 11}, {85, 37, 28}, {55, 26, 19}, {80, 41, 29}, {155, 86, 59}, {5, 3, 2},
{5, 3, 2}, {5, 3, 2}, {5, 3, 2}, {5, 3, 2}, {5, 3, 2}, {5, 3, 2},
{5, 3, 2}, {5, 3, 2}, {5, 3, 2}, {5, 3, 2}, {5, 3, 2}, {5, 3, 2},
{305, 176, 119}, {155, 86, 59}, {105, 56, 39}, {80, 41, 29}, {65, 32, 23}, {55, 26, 19},
{335, 152, 113}, {85, 37, 28}, {115, 48, 37}, {35, 14, 11}, {355, 136, 109}, {30, 11, 9},
{365, 128, 107}, {185, 62, 53}, {25, 8, 7}, {95, 29, 26}, {385, 112, 103}, {65, 18, 17},
{395, 104, 101}, {4, 1, 1},
};

// The weights of every ink: its tone is its place within its level's
// interval, (ink % 17) / 17, on 0..255.
struct WeightTable {
    // Indexed by ink amount 0..255; entries that share ink % 17 are equal.
    DiffusionWeights of[256];
};
// Ink % 17 times 15 spreads the 17 places of a level over tones 0..240, and tones above 127 read
// the mirrored row 255 - tone. For example, ink 9 gives tone 135 and row 120, the same row as ink
// 8 (tone 120). Each row is divided by its own sum so the three parts add to 1, and the fourth
// weight stays 0.
constexpr WeightTable MakeWeights() {
    WeightTable t{};
    for (int ink = 0; ink < 256; ++ink) {
        const int tone = ink % 17 * 15;
        const int* c = kVariableCoefficients[tone < 128 ? tone : 255 - tone];
        const auto sum = static_cast<float>(c[0] + c[1] + c[2]);
        t.of[ink] = {static_cast<float>(c[0]) / sum, static_cast<float>(c[1]) / sum, static_cast<float>(c[2]) / sum,
                     0.0f};
    }
    return t;
}
// Evaluated at compile time; kDiffusionWeights below is spelled out from its entries.
constexpr WeightTable kWeights = MakeWeights();

// Where each plane reads the blue-noise mask: a shift of (x, y) per plane,
// far from each other and from the mask's period.
constexpr int kPlaneShift[4][2] = {{0, 0}, {29, 37}, {45, 14}, {13, 51}};

}  // namespace

// Each channel adds black to its own ink and caps at 255 before taking it from white: cyan 200
// with black 100 leaves red 0, and cyan 50 with no black leaves 205.
Light InkToLight(int cyan, int magenta, int yellow, int black) {
    const auto channel = [black](int ink) { return static_cast<std::uint8_t>(255 - std::min(255, ink + black)); };
    return {channel(cyan), channel(magenta), channel(yellow)};
}

int ChannelCount(ColorSpace space) {
    switch (space) {
        case ColorSpace::kGray:
        case ColorSpace::kBlack: return 1;
        case ColorSpace::kGrayAlpha: return 2;
        case ColorSpace::kRgb: return 3;
        case ColorSpace::kRgbAlpha:
        case ColorSpace::kCmyk: return 4;
    }
    return 0;   // not a colour space: RowFormatValid refuses it
}

// Nothing is written to *plan unless every step passes, so a refused call leaves the caller's plan
// as it was. Curves are keyed by ink and moved to the plane that ink lands on, and an ink with no
// plane in this plane count (PlaneOfInk below 0) is skipped.
bool MakeInkPlan(const InkRules& rules, int planes, InkPlan* plan, std::unique_ptr<IccProfile>* profile,
                 std::string* why) {
    if (!CheckInkRules(rules, planes, why)) return false;
    ToneCurves curves;
    if (!ParseToneCurves(rules.toneCurves, &curves, why)) return false;
    InkPlan p;
    p.planes = planes;
    p.limit = InkLimitAmount(rules.limitPercent);
    p.black = rules.black;
    p.cmyk = rules.cmyk;
    // Identity tables first, so planes without a curve pass their amounts unchanged through Tone.
    for (std::size_t plane = 0; plane < 4; ++plane) {
        for (std::size_t v = 0; v < 256; ++v) p.tone[plane][v] = static_cast<std::uint8_t>(v);
    }
    for (int ink = 0; ink < 4; ++ink) {
        const int plane = PlaneOfInk(ink, planes);
        if (plane < 0 || !curves.set[static_cast<std::size_t>(ink)]) continue;
        p.tone[static_cast<std::size_t>(plane)] = curves.table[static_cast<std::size_t>(ink)];
        p.toned = true;
    }
    // Any earlier profile is released here even when the rules name none, which leaves p.profile
    // null and the built-in formula in use.
    profile->reset();
    if (!rules.profile.empty()) {
        *profile = IccProfile::Open(rules.profile, IccProfile::Use::kSeparate, planes, why);
        if (*profile == nullptr) return false;
        p.profile = profile->get();
    }
    *plan = p;
    return true;
}

// Black generation keeps InkPlan's default kFull, and toned and profile stay false and null.
InkPlan UntouchedInkPlan(int planes) {
    InkPlan p;
    p.planes = planes;
    p.limit = InkLimitAmount(kMaxInkLimitPercent);
    p.cmyk = CmykInput::kAsIs;
    for (std::size_t plane = 0; plane < 4; ++plane) {
        for (std::size_t v = 0; v < 256; ++v) p.tone[plane][v] = static_cast<std::uint8_t>(v);
    }
    return p;
}

// Only two cases copy samples straight through: kBlack into one plane with no curve or profile,
// and kCmyk into four planes read as they are, whatever curves the plan has.
bool InkUntouched(const InkPlan& plan, ColorSpace space) {
    if (space == ColorSpace::kBlack) return plan.planes == 1 && !plan.toned && plan.profile == nullptr;
    return space == ColorSpace::kCmyk && plan.planes == 4 && plan.cmyk == CmykInput::kAsIs;
}

// The output is resized and zeroed to planes times width, laid out plane after plane. The input
// steps by the space's channel count, so row must hold width times ChannelCount(space) bytes.
void SeparateRow(const std::uint8_t* row, int width, ColorSpace space, const InkPlan& plan,
                 std::vector<std::uint8_t>* ink) {
    const auto w = static_cast<std::size_t>(width);
    const int channels = ChannelCount(space);
    ink->assign(w * static_cast<std::size_t>(plan.planes), 0);
    std::uint8_t* out = ink->data();
    for (std::size_t x = 0; x < w; ++x) {
        SeparatePixel(row + x * static_cast<std::size_t>(channels), space, plan, out, w, x);
    }
}

void SeparateRow(const std::uint8_t* row, int width, ColorSpace space, int planeCount,
                 std::vector<std::uint8_t>* ink) {
    SeparateRow(row, width, space, UntouchedInkPlan(planeCount), ink);
}

// Scales to 0..15 and rounds to nearest: 136 gives exactly 8, and 145 gives 8.53 and so 9. Wants
// pushed below 0 or past 255 by received error clamp to 0 and 15.
int DiffusionLevel(float want) { return std::clamp(static_cast<int>(std::lround(want * 15.0f / 255.0f)), 0, 15); }

// Each OM_W16 spells out sixteen consecutive entries of kWeights, and the sixteen of them cover
// 0..255 in order.
const DiffusionWeights kDiffusionWeights[256] = {
#define OM_W(i) kWeights.of[i], kWeights.of[(i) + 1], kWeights.of[(i) + 2], kWeights.of[(i) + 3]
#define OM_W16(i) OM_W(i), OM_W((i) + 4), OM_W((i) + 8), OM_W((i) + 12)
    OM_W16(0),   OM_W16(16),  OM_W16(32),  OM_W16(48),  OM_W16(64),  OM_W16(80),  OM_W16(96),  OM_W16(112),
    OM_W16(128), OM_W16(144), OM_W16(160), OM_W16(176), OM_W16(192), OM_W16(208), OM_W16(224), OM_W16(240),
#undef OM_W16
#undef OM_W
};

// The plane's shift is added before wrapping by the mask size, so each plane reads its own place
// in the same mask.
int OrderedOffset(int plane, int x, int y) {
    OM_ASSERT(plane >= 0 && plane < 4 && x >= 0 && y >= 0);
    const int mx = (x + kPlaneShift[plane][0]) % kBlueNoiseSize, my = (y + kPlaneShift[plane][1]) % kBlueNoiseSize;
    const int rank = kBlueNoiseRanks[my * kBlueNoiseSize + mx];
    // floor(17 (rank + 1/2) / 4096): the threshold (rank + 1/2) / 4096 of
    // the level's interval, in ink.
    return 17 * (2 * rank + 1) / (2 * kBlueNoiseCells);
}

// Centres the 0..16 offset on 8 and halves it: offset 0 gives -4, 8 gives 0 and 16 gives 4.
float DiffusionModulation(int plane, int x, int y) {
    return static_cast<float>(OrderedOffset(plane, x, y) - 8) * 0.5f;
}

// Needs three or four planes and a limit of at least 15, the most black can take; black is never
// lowered.
void LimitLevelsOver(int* level, int planes, int limitLevels, int tie) {
    OM_ASSERT(planes >= 3 && limitLevels >= 15);
    if (planes == 4) {
        // The scale first: each colour may take only what black leaves of 15, so black 10 caps
        // cyan at 5.
        for (int c = 0; c < 3; ++c) level[c] = std::min(level[c], 15 - level[3]);
    }
    int sum = 0;
    for (int p = 0; p < planes; ++p) sum += level[p];
    const int excess = sum - limitLevels;
    // Within the limit after the scale clamp: nothing more to give up.
    if (excess <= 0) return;
    // Giving up one level at a time from the largest colour comes to this:
    // the colours over some height h come down to it, and the levels still
    // to give come from those at h, in the tie's order.
    const auto above = [level](int h) {
        int n = 0;
        for (int c = 0; c < 3; ++c) n += std::max(0, level[c] - h);
        return n;
    };
    // h falls from the largest colour while levelling everything down to h - 1 still gives up no
    // more than the excess. Levels 10 10 5 with limit 20 (excess 5): above(9) is 2, above(8) is 4
    // and above(7) is 6, so h stops at 8 with rest 1.
    int h = std::max({level[0], level[1], level[2]});
    while (h > 0 && above(h - 1) <= excess) --h;
    int rest = excess - above(h);
    // The tie order visits (tie + 2) % 3 first. In the example, with tie 0, yellow (5) is below h
    // and skipped, and magenta drops to 8 and then gives the remaining level to reach 7. Cyan
    // settles at 8, giving 8 7 5 and a sum of 20.
    for (int k = 0; k < 3; ++k) {
        const int c = (tie + 2 - k) % 3;
        if (level[c] < h) continue;
        level[c] = h;
        if (rest > 0) {
            --level[c];
            --rest;
        }
    }
    OM_ASSERT(rest == 0);
}

// next_ is built as a copy of current_, which works because current_ is declared first. Both have
// width + 2 cells, so error passed to x = -1 or x = width lands in a margin that no pixel reads.
Halftoner::Halftoner(int width, int planes, Halftone method, int limitLevels)
    : width_(width), planes_(planes), method_(method), limit_(limitLevels),
      current_(static_cast<std::size_t>(planes), std::vector<float>(static_cast<std::size_t>(width) + 2, 0.0f)),
      next_(current_) {
    OM_ASSERT(width >= 0 && (planes == 1 || planes == 3 || planes == 4) && limitLevels >= 15);
}

// Ordered dither keeps no state between rows. Error diffusion reads the current_ that the previous
// call left, so the output depends on rows coming in order and once.
void Halftoner::Row(const std::uint8_t* ink, int y, std::uint8_t* levels) {
    const auto w = static_cast<std::size_t>(width_);
    const auto planes = static_cast<std::size_t>(planes_);
    int level[4] = {};
    if (method_ == Halftone::kOrdered) {
        for (int x = 0; x < width_; ++x) {
            const auto at = static_cast<std::size_t>(x);
            for (std::size_t p = 0; p < planes; ++p) {
                // Ink 0 plus an offset of at most 16 stays level 0, and 255 plus any offset stays
                // 15.
                level[p] = (ink[p * w + at] + OrderedOffset(static_cast<int>(p), x, y)) / 17;
            }
            const int black = planes == 4 ? ink[3 * w + at] : 0;
            if (black > 0) {
                // The colours stacked on black, through black's threshold.
                const int o = OrderedOffset(3, x, y);
                for (std::size_t c = 0; c < 3; ++c) {
                    // Black 100, cyan 100 and offset 8 give 208 / 17 = 12 less 108 / 17 = 6, so
                    // cyan takes 6 levels above black's 6. The min keeps the pair within 15.
                    level[c] = std::min((black + ink[c * w + at] + o) / 17, 15) - (black + o) / 17;
                }
            }
            LimitLevels(level, planes_, limit_, (x + y) % 3);
            for (std::size_t p = 0; p < planes; ++p) levels[p * w + at] = static_cast<std::uint8_t>(level[p]);
        }
        return;
    }
    // After the last swap next_ holds the previous row's current_, so it is cleared before this
    // row adds to it.
    for (auto& next : next_) std::fill(next.begin(), next.end(), 0.0f);
    const bool leftToRight = y % 2 == 0;
    const int dir = leftToRight ? 1 : -1;
    float want[4] = {};
    for (int i = 0; i < width_; ++i) {
        const int x = leftToRight ? i : width_ - 1 - i;
        // Shifted by one for the left margin, so at(-1) at x = 0 and at(1) at x = width - 1 fall
        // on margin cells.
        const auto at = [x](int dx) { return static_cast<std::size_t>(x + 1 + dx); };
        for (std::size_t p = 0; p < planes; ++p) {
            const int v = ink[p * w + static_cast<std::size_t>(x)];
            // Paper and solid ink ignore any error they received, and their level is set before
            // the limit.
            if (v == 0 || v == 255) {
                level[p] = v == 0 ? 0 : 15;
                continue;
            }
            // The level of the value with the threshold's modulation, the
            // error of the value itself.
            const float received = current_[p][at(0)];
            // want keeps the value plus error without modulation, so the blue-noise modulation
            // moves the choice of level but never enters the error passed on.
            want[p] = static_cast<float>(v) + received;
            level[p] = DiffusionLevel((static_cast<float>(v) + DiffusionModulation(static_cast<int>(p), x, y)) + received);
        }
        LimitLevels(level, planes_, limit_, (x + y) % 3);
        for (std::size_t p = 0; p < planes; ++p) {
            const int v = ink[p * w + static_cast<std::size_t>(x)];
            levels[p * w + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(level[p]);
            if (v == 0 || v == 255) continue;   // no error out of paper or solid ink
            // What the level leaves of the value, held back by the scale or
            // the limit included, within two levels.
            const float err = std::clamp(want[p] - static_cast<float>(level[p] * 17), -kMaxDiffusionError,
                                         kMaxDiffusionError);
            // The weights follow the pixel's own ink, not the value with error added. The ahead
            // part goes along this row in the direction of travel, and the other two go into
            // next_.
            const DiffusionWeights& wt = kDiffusionWeights[v];
            current_[p][at(dir)] += err * wt.ahead;
            next_[p][at(-dir)] += err * wt.belowBehind;
            next_[p][at(0)] += err * wt.below;
        }
    }
    // After the swap, the error gathered for the row below is what the next call reads, and the
    // old current_ becomes next_, to be cleared then.
    std::swap(current_, next_);
}

// packed must hold (width + 1) / 2 bytes. Width 5 fills bytes 0 and 1 from pairs, and byte 2 with
// the fifth level in its high nibble and 0 below. Only the second pixel of a pair is masked to 4
// bits.
void PackLevels(const std::uint8_t* levels, int width, std::uint8_t* packed) {
    for (int x = 0; x + 1 < width; x += 2) {
        packed[x / 2] = static_cast<std::uint8_t>((levels[x] << 4) | (levels[x + 1] & 15));
    }
    if (width % 2 != 0) packed[width / 2] = static_cast<std::uint8_t>(levels[width - 1] << 4);
}

}  // namespace om::host
