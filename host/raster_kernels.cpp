// host/raster_kernels.cpp - fast separation, halftoning and packing of rows
#include "host/raster_kernels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "host/blue_noise.h"
#include "host/separation_pixel.h"
#include "base/om_assert.h"

namespace om::host {
namespace {

// ---- Separation ----------------------------------------------------------

template <ColorSpace kSpace, int kPlanes>
void SeparateLoop(const std::uint8_t* row, std::size_t w, std::uint8_t* out) {
    constexpr auto kChannels = static_cast<std::size_t>(kSpace == ColorSpace::kGray || kSpace == ColorSpace::kBlack ? 1
                                                        : kSpace == ColorSpace::kGrayAlpha                        ? 2
                                                        : kSpace == ColorSpace::kRgb                              ? 3
                                                                                                                  : 4);
    for (std::size_t x = 0; x < w; ++x) pixel::SeparatePixel(row + x * kChannels, kSpace, kPlanes, out, w, x);
}

// Three samples a pixel (RGB light or CMY ink) into three plane rows,
// turned from light into ink (255 - v) or not. The strided loads do not
// vectorise with SSE2 alone; with SSSE3's byte shuffle the compiler makes
// the loop several times faster, so x86 processors that have it (nearly
// all) run a copy compiled for it.
template <bool kInvert>
[[gnu::always_inline]] inline void SplitThreeLoop(const std::uint8_t* __restrict row, std::size_t w,
                                                  std::uint8_t* __restrict out) {
    const std::uint8_t flip = kInvert ? 255 : 0;
    for (std::size_t x = 0; x < w; ++x) {
        out[x] = static_cast<std::uint8_t>(row[3 * x] ^ flip);
        out[w + x] = static_cast<std::uint8_t>(row[3 * x + 1] ^ flip);
        out[2 * w + x] = static_cast<std::uint8_t>(row[3 * x + 2] ^ flip);
    }
}

#if defined(__x86_64__) || defined(__i386__)
template <bool kInvert>
__attribute__((target("ssse3"))) void SplitThreeSsse3(const std::uint8_t* row, std::size_t w, std::uint8_t* out) {
    SplitThreeLoop<kInvert>(row, w, out);
}
#endif

template <bool kInvert>
void SplitThree(const std::uint8_t* row, std::size_t w, std::uint8_t* out) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool kSsse3 = __builtin_cpu_supports("ssse3");
    if (kSsse3) return SplitThreeSsse3<kInvert>(row, w, out);
#endif
    SplitThreeLoop<kInvert>(row, w, out);
}

template <int kPlanes>
void SeparatePlanes(const std::uint8_t* row, std::size_t w, ColorSpace space, std::uint8_t* out) {
    if constexpr (kPlanes == 1) {
        // One channel to one plane: grey light L weighs (1000 L + 500) /
        // 1000 = L, so black ink is 255 - L, and black ink stays as it is.
        if (space == ColorSpace::kBlack) {
            std::memcpy(out, row, w);
            return;
        }
        if (space == ColorSpace::kGray) {
            for (std::size_t x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(255 - row[x]);
            return;
        }
    }
    if constexpr (kPlanes == 3) {
        // RGB light to C M Y ink, each 255 - its channel: three plane rows
        // from one interleaved one.
        if (space == ColorSpace::kRgb) return SplitThree<true>(row, w, out);
    }
    switch (space) {
        case ColorSpace::kGray: return SeparateLoop<ColorSpace::kGray, kPlanes>(row, w, out);
        case ColorSpace::kGrayAlpha: return SeparateLoop<ColorSpace::kGrayAlpha, kPlanes>(row, w, out);
        case ColorSpace::kRgb: return SeparateLoop<ColorSpace::kRgb, kPlanes>(row, w, out);
        case ColorSpace::kRgbAlpha: return SeparateLoop<ColorSpace::kRgbAlpha, kPlanes>(row, w, out);
        case ColorSpace::kCmyk: return SeparateLoop<ColorSpace::kCmyk, kPlanes>(row, w, out);
        case ColorSpace::kBlack: return SeparateLoop<ColorSpace::kBlack, kPlanes>(row, w, out);
    }
    OM_ASSERT(false);
}

// ---- Separation under ink rules -----------------------------------------------

constexpr std::size_t ChannelsOf(ColorSpace space) {
    return space == ColorSpace::kGray || space == ColorSpace::kBlack ? 1
           : space == ColorSpace::kGrayAlpha                        ? 2
           : space == ColorSpace::kRgb                              ? 3
                                                                    : 4;
}

// The formula's four planes with black generation as the plan says (full
// or none), CMYK input turned into light: the cases the untouched fast
// loops do not cover. Tone and limit follow over the whole row.
template <ColorSpace kSpace, bool kFull>
void FormulaFourLoop(const std::uint8_t* row, std::size_t w, std::uint8_t* out) {
    constexpr std::size_t kChannels = ChannelsOf(kSpace);
    for (std::size_t x = 0; x < w; ++x) {
        int ink[4];
        pixel::FormulaInk(pixel::LightOf(row + x * kChannels, kSpace), 4, ink);
        if constexpr (kFull) pixel::GenerateBlack(ink);
        for (std::size_t i = 0; i < 4; ++i) out[i * w + x] = static_cast<std::uint8_t>(ink[i]);
    }
}

template <bool kFull>
void FormulaFour(const std::uint8_t* row, std::size_t w, ColorSpace space, std::uint8_t* out) {
    switch (space) {
        case ColorSpace::kGray: return FormulaFourLoop<ColorSpace::kGray, kFull>(row, w, out);
        case ColorSpace::kGrayAlpha: return FormulaFourLoop<ColorSpace::kGrayAlpha, kFull>(row, w, out);
        case ColorSpace::kRgb: return FormulaFourLoop<ColorSpace::kRgb, kFull>(row, w, out);
        case ColorSpace::kRgbAlpha: return FormulaFourLoop<ColorSpace::kRgbAlpha, kFull>(row, w, out);
        case ColorSpace::kCmyk: return FormulaFourLoop<ColorSpace::kCmyk, kFull>(row, w, out);
        case ColorSpace::kBlack: return FormulaFourLoop<ColorSpace::kBlack, kFull>(row, w, out);
    }
    OM_ASSERT(false);
}

// Through the profile, a run of pixels at a time: light, the profile's
// ink, black generation.
void ProfileRow(const std::uint8_t* row, std::size_t w, ColorSpace space, const InkPlan& plan, std::uint8_t* out) {
    constexpr std::size_t kRun = 256;
    const auto channels = static_cast<std::size_t>(ChannelCount(space));
    const auto planes = static_cast<std::size_t>(plan.planes);
    const bool full = planes == 4 && plan.black == BlackGeneration::kFull;
    std::uint8_t rgb[3 * kRun];
    std::uint8_t ink[4 * kRun];
    for (std::size_t x0 = 0; x0 < w; x0 += kRun) {
        const std::size_t n = std::min(kRun, w - x0);
        for (std::size_t i = 0; i < n; ++i) {
            const pixel::Rgb c = pixel::LightOf(row + (x0 + i) * channels, space);
            rgb[3 * i] = static_cast<std::uint8_t>(c.r);
            rgb[3 * i + 1] = static_cast<std::uint8_t>(c.g);
            rgb[3 * i + 2] = static_cast<std::uint8_t>(c.b);
        }
        plan.profile->Transform(rgb, ink, n);
        for (std::size_t i = 0; i < n; ++i) {
            int v[4] = {0, 0, 0, 0};
            for (std::size_t p = 0; p < planes; ++p) v[p] = ink[planes * i + p];
            if (full) pixel::GenerateBlack(v);
            for (std::size_t p = 0; p < planes; ++p) out[p * w + x0 + i] = static_cast<std::uint8_t>(v[p]);
        }
    }
}

// The ink limit over a row's planes, without a branch or a division a
// pixel: v * room / colour rounded down is estimated in float and then
// corrected to the exact quotient (the estimate is within one of it), so
// the loop vectorises and gives pixel::Limit's bytes.
template <bool kBlack>
void LimitRun(std::uint8_t* __restrict c, std::uint8_t* __restrict m, std::uint8_t* __restrict y,
              const std::uint8_t* __restrict k, std::size_t n, int limit) {
    for (std::size_t x = 0; x < n; ++x) {
        const int black = kBlack ? k[x] : 0;
        const int colour = c[x] + m[x] + y[x];
        const int over = colour + black > limit ? 1 : 0;
        const int room = limit - black;
        const int divisor = over * colour + (1 - over);   // over: colour > 0, as limit >= 255 >= black
        const float inverse = 1.0f / static_cast<float>(divisor);
        int v[3] = {c[x], m[x], y[x]};
        for (int i = 0; i < 3; ++i) {
            const int part = v[i] * room;
            int q = static_cast<int>(static_cast<float>(part) * inverse);
            q += static_cast<int>((q + 1) * divisor <= part);
            q -= static_cast<int>(q * divisor > part);
            v[i] = over * q + (1 - over) * v[i];
        }
        c[x] = static_cast<std::uint8_t>(v[0]);
        m[x] = static_cast<std::uint8_t>(v[1]);
        y[x] = static_cast<std::uint8_t>(v[2]);
    }
}

// Whether a pixel of the run is over the limit.
template <bool kBlack>
bool AnyOver(const std::uint8_t* __restrict c, const std::uint8_t* __restrict m, const std::uint8_t* __restrict y,
             const std::uint8_t* __restrict k, std::size_t n, int limit) {
    int over = 0;
    for (std::size_t x = 0; x < n; ++x) over |= c[x] + m[x] + y[x] + (kBlack ? k[x] : 0) > limit ? 1 : 0;
    return over != 0;
}

// The ink limit over a row's planes, 64 pixels at a time: runs within the
// limit (paper, light colours) are only looked at; the others go through a
// loop without a branch or a division a pixel (v * room / colour rounded
// down is estimated in float and corrected to the exact quotient, the
// estimate being within one of it), so both loops vectorise and give
// pixel::Limit's bytes.
template <bool kBlack>
void LimitRow(std::uint8_t* out, std::size_t w, int limit) {
    constexpr std::size_t kRun = 64;
    std::uint8_t* c = out;
    std::uint8_t* m = out + w;
    std::uint8_t* y = out + 2 * w;
    const std::uint8_t* k = kBlack ? out + 3 * w : nullptr;
    for (std::size_t x = 0; x < w; x += kRun) {
        const std::size_t n = std::min(kRun, w - x);
        const std::uint8_t* kx = kBlack ? k + x : nullptr;
        if (AnyOver<kBlack>(c + x, m + x, y + x, kx, n, limit)) LimitRun<kBlack>(c + x, m + x, y + x, kx, n, limit);
    }
}

// CMYK ink to four planes through light and full black generation, in
// closed form: the light's ink is min(255, ink + K) a channel (a saturating
// add), its grey part g = the least of the three goes to K.
[[gnu::always_inline]] inline void CmykFullLoop(const std::uint8_t* __restrict row, std::size_t w,
                                                std::uint8_t* __restrict out) {
    for (std::size_t x = 0; x < w; ++x) {
        const std::uint8_t k = row[4 * x + 3];
        const auto sat = [k](std::uint8_t v) {
            const auto s = static_cast<std::uint8_t>(v + k);
            return s < v ? std::uint8_t{255} : s;
        };
        const std::uint8_t c = sat(row[4 * x]), m = sat(row[4 * x + 1]), y = sat(row[4 * x + 2]);
        const std::uint8_t g = std::min(c, std::min(m, y));
        out[x] = static_cast<std::uint8_t>(c - g);
        out[w + x] = static_cast<std::uint8_t>(m - g);
        out[2 * w + x] = static_cast<std::uint8_t>(y - g);
        out[3 * w + x] = g;
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void CmykFullSsse3(const std::uint8_t* row, std::size_t w, std::uint8_t* out) {
    CmykFullLoop(row, w, out);
}
#endif

void CmykFull(const std::uint8_t* row, std::size_t w, std::uint8_t* out) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool kSsse3 = __builtin_cpu_supports("ssse3");
    if (kSsse3) return CmykFullSsse3(row, w, out);
#endif
    CmykFullLoop(row, w, out);
}

// The tone curves and the limit over separated planes, where they can
// change anything. mostInk: the largest total ink the separation can have
// given.
void FinishRow(const InkPlan& plan, std::size_t w, int mostInk, std::uint8_t* out) {
    const auto planes = static_cast<std::size_t>(plan.planes);
    if (plan.toned) {
        for (std::size_t p = 0; p < planes; ++p) {
            const std::uint8_t* table = plan.tone[p].data();
            std::uint8_t* v = out + p * w;
            for (std::size_t x = 0; x < w; ++x) v[x] = table[v[x]];
        }
        mostInk = 255 * plan.planes;
    }
    if (planes == 1 || mostInk <= plan.limit) return;
    if (planes == 4) return LimitRow<true>(out, w, plan.limit);
    LimitRow<false>(out, w, plan.limit);
}

// ---- Runs of bytes of a kind ----------------------------------------------

std::uint64_t Word(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Paper: no ink.
struct Zero {
    static bool Holds(std::uint64_t w) { return w == 0; }
    static bool Holds(std::uint8_t b) { return b == 0; }
};

// No ink or full ink: either way no error to diffuse. A word holds only
// such bytes when each byte is its top bit repeated.
struct NoError {
    static bool Holds(std::uint64_t w) { return w == ((w >> 7) & 0x0101010101010101ull) * 255u; }
    static bool Holds(std::uint8_t b) { return b == 0 || b == 255; }
};

// How many bytes of the kind lie from p[from] up (at most to - from).
template <class Kind>
std::size_t RunUp(const std::uint8_t* p, std::size_t from, std::size_t to) {
    std::size_t i = from;
    while (i + 8 <= to && Kind::Holds(Word(p + i))) i += 8;
    while (i < to && Kind::Holds(p[i])) ++i;
    return i - from;
}

// How many bytes of the kind lie from p[from] down (at most limit <= from + 1).
template <class Kind>
std::size_t RunDown(const std::uint8_t* p, std::size_t from, std::size_t limit) {
    std::size_t n = 0;   // p[from - n + 1 .. from] are of the kind
    while (n + 8 <= limit && Kind::Holds(Word(p + from + 1 - n - 8))) n += 8;
    while (n < limit && Kind::Holds(p[from - n])) ++n;
    return n;
}

// ---- Error diffusion -----------------------------------------------------

// Four lanes, one a plane. GCC and Clang give these the processor's vector
// registers (SSE2 on x86-64, NEON on arm64) and IEEE single arithmetic lane
// by lane, the same as the reference's scalar floats.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

F4 Splat(float v) { return F4{v, v, v, v}; }
I4 Splat(std::int32_t v) { return I4{v, v, v, v}; }
F4 AsFloat(I4 v) { return std::bit_cast<F4>(v); }
I4 AsInt(F4 v) { return std::bit_cast<I4>(v); }

// Whether the four ink bytes of a pixel (one a byte) are each 0 or 255:
// then no plane takes or passes on error.
bool NoErrorAnywhere(std::uint32_t inks) { return inks == ((inks >> 7) & 0x01010101u) * 255u; }

// Whether any lane of a mask holds.
bool AnyLane(I4 mask) {
#if defined(__SSE2__)
    return __builtin_ia32_movmskps(AsFloat(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

F4 Select(I4 mask, F4 yes, F4 no) { return AsFloat((AsInt(yes) & mask) | (AsInt(no) & ~mask)); }

// The level of every lane's value, as DiffusionLevel: the number of the
// thresholds 17 k + 8.5 (k = 0..14) it reaches. The value is first held
// within 0..255 (which changes no level); one multiplication estimates the
// level within one either way, and the exact thresholds next to the
// estimate set it right.
[[gnu::always_inline]] inline I4 LevelOf(F4 want) {
    F4 v = Select(want > 0.0f, want, Splat(0.0f));
    v = Select(v > 255.0f, Splat(255.0f), v);
    I4 g = __builtin_convertvector((v + 8.5f) * (1.0f / 17.0f), I4);   // >= 0: truncation is floor
    const F4 q = __builtin_convertvector((g << 4) + g, F4);           // 17 g, exact
    g = g - (v >= q + 8.5f) + (v < q - 8.5f);   // a true comparison is -1
    return g;
}

// An error within two levels either way, as the reference's clamp.
F4 Clamped(F4 err) {
    err = Select(err < -kMaxDiffusionError, Splat(-kMaxDiffusionError), err);
    return Select(err > kMaxDiffusionError, Splat(kMaxDiffusionError), err);
}

// How far the error a pixel received may lie from zero for the short way
// to its level: a pixel passes on at most 8.5 + 4 (half a level and the
// modulation) unless the scale or the limit held it back, and receives at
// most 1.65 times that (the largest weights of the three parts together).
constexpr float kWindow = 25.0f;

// The lowest of the four candidate levels of a pixel of ink i and
// modulation offset o (value = i + (o - 8) / 2 + received, received within
// kWindow): the level of i + (o - 8) / 2 - kWindow - 1/2, the value's
// level being at most three above it (the window is 51 wide, three levels'
// thresholds); at most 12, so that b + 3 is a level and the thresholds
// above b are all there (a value's level is 15 at most).
int CandidateBase(int ink, int offset) {
    return std::min(
        DiffusionLevel((static_cast<float>(ink) + static_cast<float>(offset - 8) * 0.5f) - (kWindow + 0.5f)), 12);
}

// Whether a pixel's levels are over the scale (four planes) or the limit:
// the colour lanes plus black's, and the sum of all lanes, in the lanes.
template <int kPlanes>
[[gnu::always_inline]] inline bool OverScaleOrLimit(I4 level, int limit) {
    if constexpr (kPlanes < 3) {
        return false;
    } else {
        I4 sum = level + __builtin_shufflevector(level, level, 2, 3, 0, 1);
        sum = sum + __builtin_shufflevector(sum, sum, 1, 0, 3, 2);
        I4 over = sum > limit;
        if constexpr (kPlanes == 4) {
            const I4 colours = level & I4{-1, -1, -1, 0};
            over |= colours + __builtin_shufflevector(level, level, 3, 3, 3, 3) > 15;
        }
        return AnyLane(over);
    }
}

// The levels held within the scale and the limit, by the reference's rule.
template <int kPlanes>
I4 Limited(I4 level, int limit, int tie) {
    int l[4] = {level[0], level[1], level[2], level[3]};
    LimitLevels(l, kPlanes, limit, tie);
    return I4{l[0], l[1], l[2], l[3]};
}

// The weights of four inks, one a lane: ahead, below-behind, below.
struct Weights4 {
    F4 ahead, belowBehind, below;
};
template <int kPlanes>
[[gnu::always_inline]] inline Weights4 WeightsOf(std::uint32_t i0, std::uint32_t i1, std::uint32_t i2,
                                                 std::uint32_t i3) {
    if constexpr (kPlanes == 1) {   // the other lanes pass on no error: any weight will do
        const DiffusionWeights& w = kDiffusionWeights[i0];
        return {Splat(w.ahead), Splat(w.belowBehind), Splat(w.below)};
    }
    F4 r[4];
    std::memcpy(&r[0], &kDiffusionWeights[i0], sizeof(F4));
    std::memcpy(&r[1], &kDiffusionWeights[i1], sizeof(F4));
    std::memcpy(&r[2], &kDiffusionWeights[i2], sizeof(F4));
    std::memcpy(&r[3], &kDiffusionWeights[i3], sizeof(F4));
    const F4 lo01 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5), lo23 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const F4 hi01 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7), hi23 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    return {__builtin_shufflevector(lo01, lo23, 0, 1, 4, 5), __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7),
            __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5)};
}

}  // namespace

DiffusionThresholds ComputeDiffusionThresholds() {
    // DiffusionLevel rises with its argument, and 17 k gives level k, 17 k +
    // 17 level k + 1: bisect between them over the floats' bit patterns
    // (which order positive floats).
    DiffusionThresholds t{};
    for (int k = 0; k < 15; ++k) {
        auto below = std::bit_cast<std::uint32_t>(static_cast<float>(17 * k));
        auto atOrAbove = std::bit_cast<std::uint32_t>(static_cast<float>(17 * k + 17));
        OM_ASSERT(DiffusionLevel(std::bit_cast<float>(below)) <= k &&
                  DiffusionLevel(std::bit_cast<float>(atOrAbove)) > k);
        while (atOrAbove - below > 1) {
            const std::uint32_t mid = below + (atOrAbove - below) / 2;
            if (DiffusionLevel(std::bit_cast<float>(mid)) > k) atOrAbove = mid;
            else below = mid;
        }
        t.threshold[k] = std::bit_cast<float>(atOrAbove);
    }
    return t;
}

namespace {

// Whether the reference's rounding thresholds are 17 k + 8.5: LevelOf's
// premise.
[[maybe_unused]] bool ThresholdsAreHalfSteps() {
    const DiffusionThresholds t = ComputeDiffusionThresholds();
    for (int k = 0; k < 15; ++k) {
        if (t.threshold[k] != static_cast<float>(17 * k) + 8.5f) return false;
    }
    return true;
}

// A mask of the lanes whose ink is neither 0 nor 255.
I4 DiffusedLanes(I4 ink) { return ~((ink == 0) | (ink == 255)); }

}  // namespace

float DiffusionStepError(int ink, float want, int* level) {
    OM_ASSERT(ink >= 0 && ink <= 255);
    const I4 inkI = Splat(ink), diffused = DiffusedLanes(inkI);
    const I4 levels = (LevelOf(Splat(want)) & diffused) | ((inkI == 255) & 15);
    *level = levels[0];
    const F4 err = Clamped(Splat(want) - __builtin_convertvector((levels << 4) + levels, F4));
    return AsFloat(AsInt(err) & diffused)[0];
}

PlaneHalftoner::PlaneHalftoner(int width, int planes, Halftone method, int limitLevels)
    : width_(width), planes_(planes), method_(method), limit_(limitLevels) {
    OM_ASSERT(width >= 0 && (planes == 1 || planes == 3 || planes == 4) && limitLevels >= 15);
    {
        // Ordered dither's offsets; error diffusion's modulation is made of
        // them.
        offsets_.resize(static_cast<std::size_t>(planes) * kBlueNoiseSize * kOrderedRowBytes);
        std::uint8_t* at = offsets_.data();
        for (int p = 0; p < planes; ++p) {
            // Plane p of a job's planes reads the mask where the reference's
            // plane of that number does; with four planes black is the
            // fourth.
            for (int yy = 0; yy < kBlueNoiseSize; ++yy) {
                for (int i = 0; i < kOrderedRowBytes; ++i) *at++ = static_cast<std::uint8_t>(OrderedOffset(p, i, yy));
            }
        }
    }
    if (method == Halftone::kErrorDiffusion) {
        OM_ASSERT(ThresholdsAreHalfSteps());   // LevelOf's premise
        bases_.resize(17 * 256);
        for (int o = 0; o < 17; ++o) {
            for (int i = 0; i < 256; ++i) {
                bases_[static_cast<std::size_t>(o * 256 + i)] = static_cast<std::uint8_t>(CandidateBase(i, o));
            }
        }
        error_.assign((static_cast<std::size_t>(width) + 2) * kMaxPlanes, 0.0f);
    }
}

OrderedRow PlaneHalftoner::Ordered(int y) const {
    OM_ASSERT(method_ == Halftone::kOrdered && y >= 0);
    OrderedRow row;
    for (int p = 0; p < planes_; ++p) {
        row.offsets[p] = offsets_.data() +
                         (static_cast<std::size_t>(p) * kBlueNoiseSize + static_cast<std::size_t>(y % kBlueNoiseSize)) *
                             kOrderedRowBytes;
    }
    row.limitLevels = limit_;
    row.y = y;
    return row;
}

void PlaneHalftoner::Row(const std::uint8_t* ink, int y, std::uint8_t* levels) {
    if (method_ == Halftone::kOrdered) OrderedLevels(ink, y, levels);
    else DiffusionRow(ink, y, levels);
}

void PlaneHalftoner::OrderedLevels(const std::uint8_t* ink, int y, std::uint8_t* levels) const {
    switch (planes_) {
        case 1: return OrderedLevelsOf<1>(ink, y, levels);
        case 3: return OrderedLevelsOf<3>(ink, y, levels);
        default: return OrderedLevelsOf<4>(ink, y, levels);
    }
}

namespace {

template <int kPlanes>
void LimitPixels(std::uint8_t* const* out, std::size_t first, std::size_t count, int limit, int y) {
    for (std::size_t i = first; i < first + count; ++i) {
        int level[PlaneHalftoner::kMaxPlanes] = {};
        for (int p = 0; p < kPlanes; ++p) level[p] = out[p][i];
        LimitLevels(level, kPlanes, limit, static_cast<int>((i + static_cast<std::size_t>(y)) % 3));
        for (int p = 0; p < kPlanes; ++p) out[p][i] = static_cast<std::uint8_t>(level[p]);
    }
}

// Sixteen pixels at a time: (i + offset) / 17 in 16-bit lanes as (i +
// offset) * 241 >> 12, exact for every sum up to 255 + 16. Four planes: a
// colour on black is stacked on black's sum b = K + o (o black's offset):
// its level is (K + C + o) / 17 - b / 17 = (b % 17 + C) / 17, at most 15 -
// K's level; without black, its own (C + its offset) / 17.
template <int kPlanes>
[[gnu::always_inline]] inline void OrderedLoop(const std::uint8_t* ink, std::size_t w, const OrderedRow& row,
                                               std::uint8_t* levels) {
    constexpr int kMaxPlanes = PlaneHalftoner::kMaxPlanes;
    const int limit = row.limitLevels;
    using U8x16 = std::uint8_t __attribute__((vector_size(16)));
    using U16x16 = std::uint16_t __attribute__((vector_size(32)));
    using S16x16 = std::int16_t __attribute__((vector_size(32)));   // for comparisons: every value is under 2^15
    const bool limited = kPlanes >= 3 && limit < 45;   // three planes, or colours held within the scale, stay within 45
    std::uint8_t* out[kMaxPlanes] = {};
    for (int p = 0; p < kPlanes; ++p) out[p] = levels + static_cast<std::size_t>(p) * w;
    std::size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        U16x16 in[kPlanes], off[kPlanes], level[kPlanes];
        for (int p = 0; p < kPlanes; ++p) {
            U8x16 v, o;
            std::memcpy(&v, ink + static_cast<std::size_t>(p) * w + x, sizeof v);
            std::memcpy(&o, row.offsets[p] + x % kBlueNoiseSize, sizeof o);
            in[p] = __builtin_convertvector(v, U16x16);
            off[p] = __builtin_convertvector(o, U16x16);
            level[p] = ((in[p] + off[p]) * 241) >> 12;
        }
        if constexpr (kPlanes == 4) {
            const U16x16 sum = in[3] + off[3], k = level[3];
            const U16x16 rest = sum - ((k << 4) + k);   // (K + o) % 17
            // Masks by sign bits (every value is under 2^15): the compiler
            // splits comparisons of 32-byte vectors into lane-by-lane code.
            const auto noBlack = reinterpret_cast<U16x16>((reinterpret_cast<S16x16>(in[3]) - 1) >> 15);   // ones: K 0
            const S16x16 room = 15 - reinterpret_cast<S16x16>(k);
            for (int c = 0; c < 3; ++c) {
                const U16x16 base = (off[c] & noBlack) | (rest & ~noBlack);
                const S16x16 over = reinterpret_cast<S16x16>(((in[c] + base) * 241) >> 12) - room;
                level[c] = reinterpret_cast<U16x16>(room + (over & (over >> 15)));   // the smaller of the two
            }
        }
        U8x16 narrow[kPlanes];
        for (int p = 0; p < kPlanes; ++p) narrow[p] = __builtin_convertvector(level[p], U8x16);
        for (int p = 0; p < kPlanes; ++p) std::memcpy(out[p] + x, &narrow[p], sizeof narrow[p]);
        if (limited) {
            using S8x16 = std::int8_t __attribute__((vector_size(16)));   // totals are at most 60
            S8x16 total = reinterpret_cast<S8x16>(narrow[0]);
            for (int p = 1; p < kPlanes; ++p) total += reinterpret_cast<S8x16>(narrow[p]);
            const S8x16 over = total > static_cast<std::int8_t>(limit);
            std::uint64_t halves[2];
            std::memcpy(halves, &over, sizeof halves);
            if ((halves[0] | halves[1]) != 0) LimitPixels<kPlanes>(out, x, 16, limit, row.y);
        }
    }
    for (; x < w; ++x) {
        int level[kMaxPlanes] = {};
        for (int p = 0; p < kPlanes; ++p) {
            level[p] = (ink[static_cast<std::size_t>(p) * w + x] + row.offsets[p][x % kBlueNoiseSize]) * 241 >> 12;
        }
        const int black = kPlanes == 4 ? ink[3 * w + x] : 0;
        if (black > 0) {
            const int sum = black + row.offsets[3][x % kBlueNoiseSize], rest = sum % 17;
            for (int c = 0; c < 3; ++c) {
                level[c] = std::min((ink[static_cast<std::size_t>(c) * w + x] + rest) / 17, 15 - sum / 17);
            }
        }
        LimitLevels(level, kPlanes, limit, static_cast<int>((x + static_cast<std::size_t>(row.y)) % 3));
        for (int p = 0; p < kPlanes; ++p) out[p][x] = static_cast<std::uint8_t>(level[p]);
    }
}

// Holds pixels first .. first + count - 1 of the level rows within the
// scale and the limit.
template <int kPlanes>
void OrderedPlain(const std::uint8_t* ink, std::size_t w, const OrderedRow& row, std::uint8_t* levels) {
    OrderedLoop<kPlanes>(ink, w, row, levels);
}

#if defined(__x86_64__) || defined(__i386__)
// The same compiled for AVX2, where the processor has it: the 32-byte
// vectors of 16-bit lanes in one register each.
template <int kPlanes>
__attribute__((target("avx2"))) void OrderedAvx2(const std::uint8_t* ink, std::size_t w, const OrderedRow& row,
                                                 std::uint8_t* levels) {
    OrderedLoop<kPlanes>(ink, w, row, levels);
}
#endif

}  // namespace

template <int kPlanes>
void PlaneHalftoner::OrderedLevelsOf(const std::uint8_t* ink, int y, std::uint8_t* levels) const {
    const auto w = static_cast<std::size_t>(width_);
#if defined(__x86_64__) || defined(__i386__)
    static const bool kAvx2 = __builtin_cpu_supports("avx2");
    if (kAvx2) return OrderedAvx2<kPlanes>(ink, w, Ordered(y), levels);
#endif
    OrderedPlain<kPlanes>(ink, w, Ordered(y), levels);
}

// The reference's serpentine diffusion with variable weights, all planes
// at once. At pixel x (scan direction dir) the reference adds the ahead
// part of x's error to this row's cell x + dir (here: carry, added as the
// next pixel reads its cell), its below part to the next row's cell x and
// its below-behind part to cell x - dir, each cell summing its parts in
// scan order from zero. Cell x - dir is then complete (x - dir's below
// part, then x's below-behind part) and is written into the one error
// array (whose cell x - dir this row has read already); x's below part
// stays in a register. A pixel without error (0 or 255 ink) adds nothing;
// its lanes' error is zero, and adding a zero changes no sum (at most the
// sign of a zero sum, which no level depends on: a level is taken of ink
// 1..254 plus the error).
void PlaneHalftoner::DiffusionRow(const std::uint8_t* ink, int y, std::uint8_t* levels) {
    switch (planes_) {
        case 1: return DiffusionRowOf<1>(ink, y, levels);
        case 3: return DiffusionRowOf<3>(ink, y, levels);
        default: return DiffusionRowOf<4>(ink, y, levels);
    }
}

// The plane count is fixed at compile time: the lanes without a plane read
// no ink and write no level.
template <int kPlanes>
void PlaneHalftoner::DiffusionRowOf(const std::uint8_t* ink, int y, std::uint8_t* levels) {
    static_assert(kPlanes >= 1 && kPlanes <= kMaxPlanes);
    const int width = width_;
    if (width == 0) return;
    const auto w = static_cast<std::size_t>(width);
    const std::uint8_t* in[kMaxPlanes] = {};   // null for the lanes without a plane
    std::uint8_t* out[kMaxPlanes] = {};
    for (int p = 0; p < kPlanes; ++p) {
        in[p] = ink + static_cast<std::size_t>(p) * w;
        out[p] = levels + static_cast<std::size_t>(p) * w;
    }
    // Levels of paper and solid ink: the inks' (0 or 15), held within the
    // scale and the limit where two planes or more have ink.
    const auto plainLevels = [&](std::size_t first, std::size_t count) {
        int inked = 0;
        for (int p = 0; p < kPlanes; ++p) {
            for (std::size_t i = first; i < first + count; ++i) out[p][i] = static_cast<std::uint8_t>(in[p][i] & 15);
            if (kPlanes >= 3) inked += AnyNonZero(in[p] + first, count) ? 1 : 0;
        }
        if (inked >= 2) LimitPixels<kPlanes>(out, first, count, limit_, y);
    };

    // A row without error anywhere (paper or solid ink only) under an
    // error array that is all zero leaves it all zero: the levels are the
    // inks', and nothing else is done. (Worked through below, such a row is
    // one run that zeroes every cell.)
    bool plainRow = true;
    for (int p = 0; p < kPlanes && plainRow; ++p) plainRow = RunUp<NoError>(in[p], 0, w) == w;
    if (plainRow && errorZero_) {
        plainLevels(0, w);
        return;
    }
    errorZero_ = plainRow;

    // The row's threshold modulation, a lane a plane, of pixel x at x % 64,
    // and where its offset's candidate bases start (offset * 256).
    F4 modulation[kBlueNoiseSize];
    I4 baseRow[kBlueNoiseSize];
    for (int i = 0; i < kBlueNoiseSize; ++i) {
        modulation[i] = Splat(0.0f);
        baseRow[i] = Splat(0);
        for (int p = 0; p < kPlanes; ++p) {
            const std::uint8_t offset =
                offsets_[(static_cast<std::size_t>(p) * kBlueNoiseSize + static_cast<std::size_t>(y % kBlueNoiseSize)) *
                             kOrderedRowBytes +
                         static_cast<std::size_t>(i)];
            modulation[i][p] = static_cast<float>(offset - 8) * 0.5f;
            baseRow[i][p] = offset * 256;
        }
    }
    const std::uint8_t* bases = bases_.data();

    const bool leftToRight = y % 2 == 0;
    const std::ptrdiff_t dir = leftToRight ? 1 : -1;
    float* error = error_.data() + kMaxPlanes;   // cell x at error + 4 x; cells -1 and width exist
    std::ptrdiff_t x = leftToRight ? 0 : width - 1;
    const std::ptrdiff_t end = leftToRight ? width : -1;
    const F4 zero = Splat(0.0f);
    F4 carry = zero;     // the ahead part of the last pixel's error, for this cell
    F4 partHere = zero;  // next row, cell x - dir: its below part
    const int limit = limit_;
    for (; x != end; x += dir) {
        const auto at = static_cast<std::size_t>(x);
        const std::uint32_t i0 = in[0][at], i1 = kPlanes > 1 ? in[1][at] : 0u, i2 = kPlanes > 2 ? in[2][at] : 0u,
                            i3 = kPlanes > 3 ? in[3][at] : 0u;
        float* cell = error + 4 * x;
        if (NoErrorAnywhere(i0 | i1 << 8 | i2 << 16 | i3 << 24)) {
            // Paper or solid ink in every plane: no error taken or passed
            // on. In a run of such pixels the cell behind the first takes
            // the part still in a register, the others none (the last's
            // below-behind part comes from the pixel after the run). The
            // run is sought a stretch at a time, so that a plane's long
            // blank stretch is not searched again for every mark in another.
            const std::size_t room = leftToRight ? w - at : at + 1;
            std::size_t run = 0;
            for (;;) {
                const std::size_t stretch = std::min<std::size_t>(256, room - run);
                std::size_t plain = stretch;
                for (int p = 0; p < kPlanes && plain > 0; ++p) {
                    plain = leftToRight ? RunUp<NoError>(in[p], at + run, at + run + plain)
                                        : RunDown<NoError>(in[p], at - run, plain);
                }
                run += plain;
                if (plain < stretch || run == room) break;
            }
            const std::size_t first = leftToRight ? at : at + 1 - run;   // lowest pixel of the run
            plainLevels(first, run);
            std::memcpy(cell - 4 * dir, &partHere, sizeof partHere);
            const std::ptrdiff_t zeroFrom = leftToRight ? x : x - static_cast<std::ptrdiff_t>(run) + 2;
            std::memset(error + 4 * zeroFrom, 0, (run - 1) * sizeof(F4));
            partHere = carry = zero;
            x += dir * static_cast<std::ptrdiff_t>(run - 1);
            continue;
        }
        const I4 inkI = I4{static_cast<std::int32_t>(i0), static_cast<std::int32_t>(i1),
                           static_cast<std::int32_t>(i2), static_cast<std::int32_t>(i3)};
        F4 here;
        std::memcpy(&here, cell, sizeof here);
        // The chain from one pixel to the next runs through received, the
        // level's comparisons and the error; what depends on the ink alone
        // is worked out beside it.
        const F4 inkF = __builtin_convertvector(inkI, F4);
        const F4 modulated = inkF + modulation[at % kBlueNoiseSize];   // exact: halves
        const F4 received = here + carry;
        const F4 want = inkF + received;
        const F4 value = modulated + received;   // the reference's value for the level
        const I4 diffused = DiffusedLanes(inkI);
        OM_ASSERT(!AnyLane((want < -200.0f) & diffused) && !AnyLane((want > 500.0f) & diffused));
        I4 level;
        F4 err;
        const F4 distance = AsFloat(AsInt(received) & 0x7FFFFFFF);   // |received|
        if (!AnyLane((distance > kWindow) & diffused)) [[likely]] {
            // The value lies within kWindow of the modulated ink, so its
            // level is one of b .. b + 3 (CandidateBase): three comparisons
            // with the thresholds above b, and the error of each candidate
            // taken beside them.
            const I4& row = baseRow[at % kBlueNoiseSize];
            const I4 b = {bases[static_cast<std::size_t>(row[0]) + i0],
                          kPlanes > 1 ? bases[static_cast<std::size_t>(row[1]) + i1] : 0,
                          kPlanes > 2 ? bases[static_cast<std::size_t>(row[2]) + i2] : 0,
                          kPlanes > 3 ? bases[static_cast<std::size_t>(row[3]) + i3] : 0};
            const F4 q0 = __builtin_convertvector((b << 4) + b, F4);
            const I4 up0 = value >= q0 + 8.5f, up1 = value >= q0 + 25.5f, up2 = value >= q0 + 42.5f;
            level = b - up0 - up1 - up2;
            const F4 e0 = want - q0, e1 = want - (q0 + 17.0f), e2 = want - (q0 + 34.0f), e3 = want - (q0 + 51.0f);
            // Within 25 of the level's ink, or of the ends of the scale: no
            // clamp.
            err = AsFloat((AsInt(e0) & ~up0) | (AsInt(e1) & (up0 & ~up1)) | (AsInt(e2) & (up1 & ~up2)) |
                          (AsInt(e3) & up2));
        } else {
            level = LevelOf(value);
            err = Clamped(want - __builtin_convertvector((level << 4) + level, F4));
        }
        level = (level & diffused) | ((inkI == 255) & 15);
        if (OverScaleOrLimit<kPlanes>(level, limit)) [[unlikely]] {
            level = Limited<kPlanes>(level, limit, static_cast<int>((x + y) % 3));
            err = Clamped(want - __builtin_convertvector((level << 4) + level, F4));
        }
        out[0][at] = static_cast<std::uint8_t>(level[0]);
        if constexpr (kPlanes > 1) out[1][at] = static_cast<std::uint8_t>(level[1]);
        if constexpr (kPlanes > 2) out[2][at] = static_cast<std::uint8_t>(level[2]);
        if constexpr (kPlanes > 3) out[3][at] = static_cast<std::uint8_t>(level[3]);
        err = AsFloat(AsInt(err) & diffused);
        const Weights4 wt = WeightsOf<kPlanes>(i0, i1, i2, i3);
        carry = err * wt.ahead;
        const F4 behind = partHere + err * wt.belowBehind;
        std::memcpy(cell - 4 * dir, &behind, sizeof behind);
        partHere = err * wt.below;
    }
    // The last pixel's own cell gets no part from beyond it.
    std::memcpy(error + 4 * (x - dir), &partHere, sizeof partHere);
}

void SeparateRowFast(const std::uint8_t* row, int width, ColorSpace space, int planeCount, std::uint8_t* ink) {
    const auto w = static_cast<std::size_t>(width);
    switch (planeCount) {
        case 1: return SeparatePlanes<1>(row, w, space, ink);
        case 3: return SeparatePlanes<3>(row, w, space, ink);
        case 4: return SeparatePlanes<4>(row, w, space, ink);
    }
    OM_ASSERT(false);
}

void SeparateRowFast(const std::uint8_t* row, int width, ColorSpace space, const InkPlan& plan, std::uint8_t* ink) {
    const auto w = static_cast<std::size_t>(width);
    if (InkUntouched(plan, space)) return SeparateRowFast(row, width, space, plan.planes, ink);
    int mostInk = 255 * plan.planes;
    if (plan.profile != nullptr) {
        ProfileRow(row, w, space, plan, ink);
    } else if (plan.planes == 4 && plan.black == BlackGeneration::kNone) {
        FormulaFour<false>(row, w, space, ink);
    } else if (plan.planes == 4 && space == ColorSpace::kCmyk) {
        CmykFull(row, w, ink);
        mostInk = 2 * 255;
    } else {
        // The formula as it was (CMYK input reaches these only for one or
        // three planes, through light).
        SeparateRowFast(row, width, space, plan.planes, ink);
        if (plan.planes == 4) mostInk = 2 * 255;
    }
    FinishRow(plan, w, mostInk, ink);
}

void SplitChannelsFast(const std::uint8_t* row, int width, std::uint8_t* planes) {
    SplitThree<false>(row, static_cast<std::size_t>(width), planes);
}

bool AnyNonZero(const std::uint8_t* p, std::size_t n) { return RunUp<Zero>(p, 0, n) != n; }

void PackLevelsFast(const std::uint8_t* levels, int width, std::uint8_t* packed) {
    const auto pairs = static_cast<std::size_t>(width / 2);
    for (std::size_t i = 0; i < pairs; ++i) {
        packed[i] = static_cast<std::uint8_t>((levels[2 * i] << 4) | (levels[2 * i + 1] & 15));
    }
    if (width % 2 != 0) packed[pairs] = static_cast<std::uint8_t>(levels[width - 1] << 4);
}

}  // namespace om::host
