// host/raster_kernels.cpp - fast separation, halftoning and packing of rows
#include "host/raster_kernels.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
[[maybe_unused]] bool AnyLane(I4 mask) { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }

// One pixel's diffusion step, every lane (plane) at once: the level of
// want = ink + the error the pixel received, and the error it passes on,
// want - 17 level, to the bit as the reference computes them. Lanes whose
// ink is 0 or 255 (diffused false) take level 0 or 15 and pass on nothing.
//
// The rounding's thresholds lie at 17 k + 8.5 (ComputeDiffusionThresholds
// finds them; the halftoner checks it). The error a pixel passes on is at
// most 8.5 either way (a level's half step, or at the ends of the scale
// less), and a pixel receives 7/16 + 3/16 + 5/16 + 1/16 of such errors:
// want lies within 9 of the ink, where at most two thresholds fall. So the
// level is one of b, b + 1, b + 2 for b = the level of ink - 9, which is
// (ink - 1) / 17; all three differences want - 17 k are taken side by side
// with the two comparisons, and the level's is chosen by bit masks. The
// carried chain (the error of one pixel to the value of the next) thus has
// one subtraction and a few bit operations where a count of the thresholds
// reached, its conversion to float and then the subtraction followed each
// other.
[[gnu::always_inline]] inline F4 DiffusionStep(I4 ink, F4 want, I4 diffused, I4 whole, I4* level) {
    const I4 b = ((ink - 1) * 241) >> 12;   // (ink - 1) / 17 for ink 1..255
    const F4 q0 = __builtin_convertvector((b << 4) + b, F4);   // 17 b, exact, as are the sums below
    OM_ASSERT(!AnyLane((want <= __builtin_convertvector(ink, F4) - 9.0f) & diffused) &&
              !AnyLane((want >= __builtin_convertvector(ink, F4) + 9.0f) & diffused));
    const I4 up1 = want >= q0 + 8.5f;    // reaches the threshold of level b + 1
    const I4 up2 = want >= q0 + 25.5f;   // and that of b + 2
    const I4 atMost1 = ~up2 & diffused, at2 = up2 & diffused;
    const I4 upTo1 = (AsInt(want - q0) & ~up1) | (AsInt(want - (q0 + 17.0f)) & up1);
    *level = ((b - up1 - up2) & diffused) | (whole & 15);
    return AsFloat((upTo1 & atMost1) | (AsInt(want - (q0 + 34.0f)) & at2));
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

// Whether the reference's rounding thresholds are 17 k + 8.5.
[[maybe_unused]] bool ThresholdsAreHalfSteps() {
    const DiffusionThresholds t = ComputeDiffusionThresholds();
    for (int k = 0; k < 15; ++k) {
        if (t.threshold[k] != static_cast<float>(17 * k) + 8.5f) return false;
    }
    return true;
}

}  // namespace

float DiffusionStepError(int ink, float want, int* level) {
    OM_ASSERT(ink >= 0 && ink <= 255);
    const I4 inkI = Splat(ink), whole = inkI == 255;
    I4 levels;
    const F4 err = DiffusionStep(inkI, Splat(want), ~((inkI == 0) | whole), whole, &levels);
    *level = levels[0];
    return err[0];
}

PlaneHalftoner::PlaneHalftoner(int width, int planes, Halftone method)
    : width_(width), planes_(planes), method_(method) {
    OM_ASSERT(width >= 0 && planes >= 1 && planes <= kMaxPlanes);
    if (method == Halftone::kOrdered) {
        // The reference's level is floor(i * 15 / 255 + (b + 0.5) / 64)
        // for the cell's Bayer number b: floor((i + (34 b + 17) / 128) /
        // 17), never an integer before the floor, and 15 at most. So the
        // level is (i + offset) / 17 with a whole offset 0..16: 17 less
        // the first ink the reference gives level 1. The reference itself
        // gives it, and every ink's level is checked against it.
        std::vector<std::uint8_t> inks(8 * 256), levels(8 * 256);
        for (int i = 0; i < 256; ++i) {
            for (int xx = 0; xx < 8; ++xx) inks[static_cast<std::size_t>(8 * i + xx)] = static_cast<std::uint8_t>(i);
        }
        for (int yy = 0; yy < 8; ++yy) {
            Halftoner(8 * 256, Halftone::kOrdered).Row(inks.data(), yy, levels.data());
            for (int xx = 0; xx < 8; ++xx) {
                int first = 1;
                while (levels[static_cast<std::size_t>(8 * first + xx)] == 0) ++first;
                OM_ASSERT(first >= 1 && first <= 17);
                ditherOffsets_[yy][xx] = static_cast<std::uint8_t>(17 - first);
                for (int i = 0; i < 256; ++i) {
                    OM_ASSERT(levels[static_cast<std::size_t>(8 * i + xx)] == (i + 17 - first) / 17);
                }
            }
        }
    } else {
        OM_ASSERT(ThresholdsAreHalfSteps());   // DiffusionStep's premise
        error_.assign((static_cast<std::size_t>(width) + 2) * kMaxPlanes, 0.0f);
    }
}

void PlaneHalftoner::Row(const std::uint8_t* ink, int y, std::uint8_t* levels) {
    if (method_ == Halftone::kOrdered) OrderedRow(ink, y, levels);
    else DiffusionRow(ink, y, levels);
}

void PlaneHalftoner::OrderedRow(const std::uint8_t* ink, int y, std::uint8_t* levels) const {
    // Sixteen pixels, two rounds of the row's eight cells, at a time: (i +
    // offset) / 17 in 16-bit lanes as (i + offset) * 241 >> 12, exact for
    // every sum up to 255 + 16.
    using U8x16 = std::uint8_t __attribute__((vector_size(16)));
    using U16x16 = std::uint16_t __attribute__((vector_size(32)));
    const auto w = static_cast<std::size_t>(width_);
    const std::uint8_t* cells = ditherOffsets_[y & 7];
    U16x16 offsets;
    for (int i = 0; i < 16; ++i) offsets[i] = cells[i & 7];
    for (int p = 0; p < planes_; ++p) {
        const std::uint8_t* in = ink + static_cast<std::size_t>(p) * w;
        std::uint8_t* out = levels + static_cast<std::size_t>(p) * w;
        std::size_t x = 0;
        for (; x + 16 <= w; x += 16) {
            U8x16 v;
            std::memcpy(&v, in + x, sizeof v);
            const U16x16 sum = __builtin_convertvector(v, U16x16) + offsets;
            const U8x16 level = __builtin_convertvector((sum * 241) >> 12, U8x16);
            std::memcpy(out + x, &level, sizeof level);
        }
        for (; x < w; ++x) out[x] = static_cast<std::uint8_t>((in[x] + cells[x & 7]) * 241 >> 12);
    }
}

// The reference's serpentine Floyd-Steinberg, all planes at once. At pixel
// x (scan direction dir) the reference adds 7/16 of x's error to this
// row's cell x + dir (here: carry, added as the next pixel reads its
// cell), and 3/16, 5/16 and 1/16 to the next row's cells x - dir, x, x +
// dir, each cell summing its parts in scan order from zero. Cell x - dir
// is then complete and is written into the one error array (whose cell x -
// dir this row has read already); x's and x + dir's partial sums stay in
// registers. A pixel without error (0 or 255 ink) adds nothing; its lanes'
// error is zero, and adding a zero changes no sum (at most the sign of a
// zero sum, which no level depends on: a level is taken of ink 1..254 plus
// the error).
void PlaneHalftoner::DiffusionRow(const std::uint8_t* ink, int y, std::uint8_t* levels) {
    switch (planes_) {
        case 1: return DiffusionRowOf<1>(ink, y, levels);
        case 2: return DiffusionRowOf<2>(ink, y, levels);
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

    // A row without error anywhere (paper or solid ink only) under an
    // error array that is all zero leaves it all zero: the levels are the
    // inks' (0 or 15), and nothing else is done. (Worked through below, such
    // a row is one run that zeroes every cell.)
    bool plainRow = true;
    for (int p = 0; p < kPlanes && plainRow; ++p) plainRow = RunUp<NoError>(in[p], 0, w) == w;
    if (plainRow && errorZero_) {
        for (int p = 0; p < kPlanes; ++p) {
            for (std::size_t i = 0; i < w; ++i) out[p][i] = static_cast<std::uint8_t>(in[p][i] & 15);
        }
        return;
    }
    errorZero_ = plainRow;

    const bool leftToRight = y % 2 == 0;
    const std::ptrdiff_t dir = leftToRight ? 1 : -1;
    float* error = error_.data() + kMaxPlanes;   // cell x at error + 4 x; cells -1 and width exist
    std::ptrdiff_t x = leftToRight ? 0 : width - 1;
    const std::ptrdiff_t end = leftToRight ? width : -1;
    const F4 zero = Splat(0.0f);
    F4 carry = zero;     // 7/16 of the last pixel's error, for this cell
    F4 partHere = zero;  // next row, cell x - dir: its 1/16 and 5/16 parts
    F4 partAhead = zero; // next row, cell x: its 1/16 part
    const I4 full = Splat(255);
    for (; x != end; x += dir) {
        const auto at = static_cast<std::size_t>(x);
        const std::uint32_t i0 = in[0][at], i1 = kPlanes > 1 ? in[1][at] : 0u, i2 = kPlanes > 2 ? in[2][at] : 0u,
                            i3 = kPlanes > 3 ? in[3][at] : 0u;
        float* cell = error + 4 * x;
        if (NoErrorAnywhere(i0 | i1 << 8 | i2 << 16 | i3 << 24)) {
            // Paper or solid ink in every plane: no error taken or passed
            // on. In a run of such pixels the cells behind the first two
            // take the parts still in registers, those behind the rest no
            // part at all. The run is sought a stretch at a time, so that a
            // plane's long blank stretch is not searched again for every
            // mark in another.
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
            for (int p = 0; p < kPlanes; ++p) {
                for (std::size_t i = first; i < first + run; ++i) out[p][i] = static_cast<std::uint8_t>(in[p][i] & 15);
            }
            std::memcpy(cell - 4 * dir, &partHere, sizeof partHere);
            if (run == 1) {
                partHere = partAhead;
            } else {
                std::memcpy(cell, &partAhead, sizeof partAhead);
                const std::ptrdiff_t zeroFrom = leftToRight ? x + 1 : x - static_cast<std::ptrdiff_t>(run) + 2;
                std::memset(error + 4 * zeroFrom, 0, (run - 2) * sizeof(F4));
                partHere = zero;
            }
            partAhead = carry = zero;
            x += dir * static_cast<std::ptrdiff_t>(run - 1);
            continue;
        }
        const I4 inkI = I4{static_cast<std::int32_t>(i0), static_cast<std::int32_t>(i1),
                           static_cast<std::int32_t>(i2), static_cast<std::int32_t>(i3)};
        F4 here;
        std::memcpy(&here, cell, sizeof here);
        const F4 want = __builtin_convertvector(inkI, F4) + (here + carry);
        const I4 whole = inkI == full;
        I4 level;
        const F4 err = DiffusionStep(inkI, want, ~((inkI == 0) | whole), whole, &level);
        out[0][at] = static_cast<std::uint8_t>(level[0]);
        if constexpr (kPlanes > 1) out[1][at] = static_cast<std::uint8_t>(level[1]);
        if constexpr (kPlanes > 2) out[2][at] = static_cast<std::uint8_t>(level[2]);
        if constexpr (kPlanes > 3) out[3][at] = static_cast<std::uint8_t>(level[3]);
        carry = err * (7.0f / 16.0f);
        const F4 behind = partHere + err * (3.0f / 16.0f);
        std::memcpy(cell - 4 * dir, &behind, sizeof behind);
        partHere = partAhead + err * (5.0f / 16.0f);
        partAhead = err * (1.0f / 16.0f);
    }
    // The last pixel's own cell gets no part from beyond it; the cell past
    // it is margin.
    float* last = error + 4 * (x - dir);
    std::memcpy(last, &partHere, sizeof partHere);
    std::memcpy(last + 4 * dir, &partAhead, sizeof partAhead);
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
