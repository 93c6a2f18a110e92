// The separation under the ink rules: the fast path against the reference
// for every kind of plan, the limit and the black rules on the worst
// inputs, worked cases by hand, the ICC path against LittleCMS directly,
// and the rules holding in a job whatever call its rows come through.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/icc_profile.h"
#include "host/raster_kernels.h"
#include "host/raster_path.h"
#include "host/separation.h"
#include "support/guarded_buffer.h"
#include "support/test_profiles.h"

namespace om::test {
namespace {

using host::BlackGeneration;
using host::CmykInput;
using host::ColorSpace;
using host::InkPlan;
using host::InkRules;

constexpr ColorSpace kSpaces[] = {ColorSpace::kGray, ColorSpace::kGrayAlpha, ColorSpace::kRgb,
                                  ColorSpace::kRgbAlpha, ColorSpace::kCmyk, ColorSpace::kBlack};

// Returns a path inside that folder; create_directories runs on every call but does nothing once
// the folder exists.
std::string TempPath(const std::string& name) {
    // One folder a process: ctest runs the tests of this file side by side.
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("ink_separation_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// The test profiles, written once.
const std::string& ProfileFor(int planes) {
    // Function-local statics are initialised once, on the first call, so the three profiles are
    // written only once however many tests ask for them.
    static const std::string model = TempPath("model.icc"), cmy = TempPath("cmy.icc"), gray = TempPath("gray.icc");
    // The && chain stops at the first failed write, and written then stays false for the rest of
    // the process, so every later call fails its EXPECT_TRUE.
    static const bool written = WriteTestProfile(model, TestProfile::kModel) &&
                                WriteTestProfile(cmy, TestProfile::kCmy) && WriteTestProfile(gray, TestProfile::kGray);
    EXPECT_TRUE(written);
    // Four planes get the model profile, three get the CMY one, and any other count (one here)
    // gets the grey one.
    return planes == 4 ? model : planes == 3 ? cmy : gray;
}

// Owns whatever profile MakeInkPlan hands back and keeps it next to the plan, so both are
// destroyed together with the Plan.
struct Plan {
    InkPlan plan;
    std::unique_ptr<host::IccProfile> profile;
};

// A failure is reported through EXPECT_TRUE with the reason, not ASSERT, so the caller still gets
// a Plan back and the test goes on.
Plan MakePlan(const InkRules& rules, int planes) {
    Plan p;
    std::string why;
    // why is filled by MakeInkPlan only on failure, and it is printed only then.
    EXPECT_TRUE(host::MakeInkPlan(rules, planes, &p.plan, &p.profile, &why)) << why;
    return p;
}

// Builds rules with the limit given in percent; by default it uses full black generation, CMYK
// under the ink rules, an empty tone string and an empty profile path.
InkRules Rules(int limit, BlackGeneration black = BlackGeneration::kFull, CmykInput cmyk = CmykInput::kInkRules,
               std::string tone = "", std::string profile = "") {
    InkRules r;
    r.limitPercent = limit;
    r.black = black;
    r.cmyk = cmyk;
    r.toneCurves = std::move(tone);
    r.profile = std::move(profile);
    return r;
}

// Every kind of plan for planes planes, named.
std::vector<std::pair<std::string, InkRules>> PlansFor(int planes) {
    // Limits run from 100 to 400, with and without black generation, CMYK as is, tone curves and a
    // profile. Each profile entry takes ProfileFor(planes), so its ink count matches the plane
    // count under test.
    return {
        {"default", InkRules{}},
        {"limit 100", Rules(100)},
        {"limit 150", Rules(150)},
        {"limit 250", Rules(250)},
        {"limit 400", Rules(400)},
        {"no black generation", Rules(200, BlackGeneration::kNone)},
        {"no black generation, limit 300", Rules(300, BlackGeneration::kNone)},
        {"CMYK as is", Rules(200, BlackGeneration::kFull, CmykInput::kAsIs)},
        {"tone curves", Rules(200, BlackGeneration::kFull, CmykInput::kInkRules, "C:0/0,100/180;MY:gamma=0.5;K:gamma=1.8")},
        {"tone raising ink, limit 120", Rules(120, BlackGeneration::kNone, CmykInput::kInkRules, "CMYK:gamma=0.3")},
        {"profile", Rules(200, BlackGeneration::kFull, CmykInput::kInkRules, "", ProfileFor(planes))},
        {"profile, its own black, tone", Rules(180, BlackGeneration::kNone, CmykInput::kInkRules, "K:gamma=0.7", ProfileFor(planes))},
        {"profile, CMYK as is", Rules(200, BlackGeneration::kFull, CmykInput::kAsIs, "", ProfileFor(planes))},
    };
}

// Fill 0 gives random bytes, fill 1 gives 0 or 255 about half and half, and fill 2 gives zeros
// with a random byte about one time in 16. Any other fill gives a fixed pattern, for example i 10
// on row 2 gives (70 + 6) % 256 = 76.
void FillRow(int fill, std::mt19937* rng, std::uint8_t* row, std::size_t n, int y) {
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 15);
    for (std::size_t i = 0; i < n; ++i) {
        int v = 0;
        switch (fill) {
            case 0: v = byte(*rng); break;
            case 1: v = pick(*rng) < 8 ? 0 : 255; break;
            case 2: v = pick(*rng) == 0 ? byte(*rng) : 0; break;
            default: v = static_cast<int>((i * 7 + static_cast<std::size_t>(y) * 3) % 256); break;
        }
        row[i] = static_cast<std::uint8_t>(v);
    }
}

// Compares SeparateRowFast against SeparateRow byte for byte. The loops cover each plane count,
// each named plan, each input space, each width, each fill and three rows.
TEST(InkSeparation, FastPathGivesTheReferenceBytesUnderEveryPlan) {
    // The fixed seed makes a failing case repeat from run to run.
    std::mt19937 rng(2812);
    constexpr int kWidths[] = {1, 7, 16, 33, 300, 1001};
    for (const int planes : {1, 3, 4}) {
        for (const auto& [name, rules] : PlansFor(planes)) {
            const Plan p = MakePlan(rules, planes);
            for (const ColorSpace space : kSpaces) {
                const auto channels = static_cast<std::size_t>(host::ChannelCount(space));
                for (const int width : kWidths) {
                    const auto w = static_cast<std::size_t>(width);
                    // The guard at the end of the input row means the last pixel sits against it,
                    // so a read past the end of the row is caught. The ink buffer holds one byte
                    // per plane per pixel.
                    GuardedBuffer row(w * channels, GuardAt::kEnd), ink(w * static_cast<std::size_t>(planes));
                    std::vector<std::uint8_t> ref;
                    for (int fill = 0; fill < 4; ++fill) {
                        for (int y = 0; y < 3; ++y) {
                            SCOPED_TRACE(name + ", planes " + std::to_string(planes) + ", space " +
                                         std::to_string(static_cast<int>(space)) + ", width " +
                                         std::to_string(width) + ", fill " + std::to_string(fill));
                            FillRow(fill, &rng, row.data(), w * channels, y);
                            // SeparateRow fills ref itself, and its size sets how many bytes
                            // memcmp compares. That size must not exceed the w * planes bytes of
                            // ink.
                            host::SeparateRow(row.data(), width, space, p.plan, &ref);
                            host::SeparateRowFast(row.data(), width, space, p.plan, ink.data());
                            ASSERT_EQ(0, std::memcmp(ref.data(), ink.data(), ref.size()));
                        }
                    }
                }
            }
        }
    }
}

// Ink amounts of one pixel under the rules.
std::vector<int> InkOf(ColorSpace space, std::vector<std::uint8_t> pixel, const InkRules& rules, int planes) {
    // A fresh plan is built for each call, so each case uses exactly its own rules.
    const Plan p = MakePlan(rules, planes);
    std::vector<std::uint8_t> ink;
    host::SeparateRow(pixel.data(), 1, space, p.plan, &ink);
    // Copies the bytes into ints, so a failing EXPECT_EQ prints amounts as numbers and not as
    // characters.
    return {ink.begin(), ink.end()};
}

// Each case gives one input pixel, the rules, a plane count and the expected amount of each plane
// in plane order. The amounts run 0 to 255, with 255 standing for 100 %.
TEST(InkSeparation, WorkedCases) {
    struct Case {
        const char* name;
        ColorSpace space;
        std::vector<std::uint8_t> pixel;
        InkRules rules;
        int planes;
        std::vector<int> ink;
    };
    // The default rules behave as a 200 % limit (510) with full black generation, as the
    // three-plane and dark-red cases show.
    const Case cases[] = {
        // 100 % of every ink is black: K alone.
        {"CMYK 400 % becomes K", ColorSpace::kCmyk, {255, 255, 255, 255}, InkRules{}, 4, {0, 0, 0, 255}},
        {"CMYK 400 % as is", ColorSpace::kCmyk, {255, 255, 255, 255}, Rules(200, BlackGeneration::kFull, CmykInput::kAsIs), 4, {255, 255, 255, 255}},
        // Rich black (C 60 % M 40 % Y 40 % K 100 %) leaves no light: K alone.
        {"rich black becomes K", ColorSpace::kCmyk, {153, 102, 102, 255}, InkRules{}, 4, {0, 0, 0, 255}},
        // light R = 255 - (100 + 50) = 105, G = 255 - 50 = 205, B = 205:
        // C M Y = 150 50 50, grey 50 to K.
        {"CMYK grey component to K", ColorSpace::kCmyk, {100, 0, 0, 50}, InkRules{}, 4, {100, 0, 0, 50}},
        {"CMY grey of CMYK to K", ColorSpace::kCmyk, {80, 80, 80, 0}, InkRules{}, 4, {0, 0, 0, 80}},
        // Three planes: black is 765 over the 510 of 200 %: 170 each.
        {"three-plane black limited", ColorSpace::kRgb, {0, 0, 0}, InkRules{}, 3, {170, 170, 170}},
        {"three-plane black at 300 %", ColorSpace::kRgb, {0, 0, 0}, Rules(300), 3, {255, 255, 255}},
        // C M Y 255 200 100 = 555 over 510: each * 510 / 555, rounded down.
        {"three planes scaled together", ColorSpace::kRgb, {0, 55, 155}, InkRules{}, 3, {234, 183, 91}},
        // Four planes, limit 150 % (382): dark red C M Y K = 0 255 255 55 ->
        // K stays, M and Y share 327: 163 each.
        {"dark red at 150 %", ColorSpace::kRgb, {200, 0, 0}, Rules(150), 4, {0, 163, 163, 55}},
        {"dark red within 200 %", ColorSpace::kRgb, {200, 0, 0}, InkRules{}, 4, {0, 200, 200, 55}},
        // No black generation: black in C M Y, limited to 510 (170 each).
        {"no black generation", ColorSpace::kRgb, {0, 0, 0}, Rules(200, BlackGeneration::kNone), 4, {170, 170, 170, 0}},
        // Tone: K 128 through 128/64.
        {"tone curve on K", ColorSpace::kGray, {127}, Rules(200, BlackGeneration::kFull, CmykInput::kInkRules, "K:128/64"), 1, {64}},
        {"tone curve on K ink", ColorSpace::kBlack, {128}, Rules(200, BlackGeneration::kFull, CmykInput::kInkRules, "K:128/64"), 1, {64}},
        // Tone before the limit: C 255 -> 255, M 100 -> 200 (gamma 1/2 ...)
        {"one plane is within any limit", ColorSpace::kGray, {0}, Rules(100), 1, {255}},
        {"K ink as it is", ColorSpace::kBlack, {77}, InkRules{}, 1, {77}},
        {"white stays paper", ColorSpace::kRgb, {255, 255, 255}, Rules(100, BlackGeneration::kNone, CmykInput::kInkRules, "CMYK:gamma=0.2"), 4, {0, 0, 0, 0}},
    };
    // The case name is printed with any mismatch, so one bad case does not hide the others.
    for (const Case& c : cases) {
        EXPECT_EQ(InkOf(c.space, c.pixel, c.rules, c.planes), c.ink) << c.name;
    }
}

// The worst inputs for the limit: every pixel of ramps to black, of every
// CMYK combination on a grid (up to 400 %) and random rows, for every
// limit and plan kind.
TEST(InkSeparation, NoPixelExceedsTheLimitAndGreysAreKAlone) {
    // rgbRows scales five hues by v / 255 with integer division. For example, v 128 on hue 128 64
    // 200 gives the pixel 64 32 100.
    std::vector<std::uint8_t> rgbRows, cmykRows;
    for (int v = 0; v < 256; ++v) {             // ramps from colours to black
        for (const auto& hue : std::vector<std::array<int, 3>>{{255, 0, 0}, {0, 0, 255}, {255, 255, 0}, {128, 64, 200}, {255, 255, 255}}) {
            for (int i = 0; i < 3; ++i) rgbRows.push_back(static_cast<std::uint8_t>(hue[static_cast<std::size_t>(i)] * v / 255));
        }
    }
    // C, M and Y take the 16 values 0, 17, …, 255 and K takes the 6 values 0, 51, …, 255. That
    // makes 16 × 16 × 16 × 6 = 24576 pixels, up to 400 % of ink.
    for (int c = 0; c < 256; c += 17) {
        for (int m = 0; m < 256; m += 17) {
            for (int y = 0; y < 256; y += 17) {
                for (int k = 0; k < 256; k += 51) {
                    for (const int v : {c, m, y, k}) cmykRows.push_back(static_cast<std::uint8_t>(v));
                }
            }
        }
    }
    for (const int planes : {1, 3, 4}) {
        for (const auto& [name, rules] : PlansFor(planes)) {
            Plan p = MakePlan(rules, planes);
            for (const int limit : {100, 150, 200, 260, 300}) {
                // The limit is overwritten after the plan is made, so each plan kind also meets
                // limits it was not built with, such as 260. In the worked cases 200 % comes to
                // 510 and 150 % to 382.
                p.plan.limit = host::InkLimitAmount(limit);
                SCOPED_TRACE(name + ", planes " + std::to_string(planes) + ", limit " + std::to_string(limit));
                const auto check = [&](const std::vector<std::uint8_t>& row, ColorSpace space) {
                    const int width = static_cast<int>(row.size()) / host::ChannelCount(space);
                    std::vector<std::uint8_t> ink;
                    // Four bytes of ink per input byte is more than planes × width for any input
                    // space and plane count used here.
                    ink.resize(row.size() * 4);
                    host::SeparateRowFast(row.data(), width, space, p.plan, ink.data());
                    // Only CMYK passed as is into four planes may exceed the limit. The worked
                    // case shows 400 % as-is CMYK coming out as 255 on all four planes.
                    const bool asIs = space == ColorSpace::kCmyk && planes == 4 && rules.cmyk == CmykInput::kAsIs;
                    for (int x = 0; x < width; ++x) {
                        int total = 0;
                        // The output is planar: plane q of pixel x sits at q * width + x.
                        for (int q = 0; q < planes; ++q) total += ink[static_cast<std::size_t>(q * width + x)];
                        if (!asIs) {
                            ASSERT_LE(total, host::InkLimitAmount(limit)) << "pixel " << x;
                        }
                    }
                };
                check(rgbRows, ColorSpace::kRgb);
                check(cmykRows, ColorSpace::kCmyk);
            }
        }
    }
    // Greys of every kind print in K alone under the default rules.
    const Plan four = MakePlan(InkRules{}, 4);
    // Each grey is built with the same v in every light channel, or as two CMYK pixels: C M Y v
    // with no K, and C M Y v/2 on K 255 - v.
    std::vector<std::uint8_t> grey, rgbGrey, cmykGrey, ink;
    for (int v = 0; v < 256; ++v) {
        grey.push_back(static_cast<std::uint8_t>(v));
        for (int i = 0; i < 3; ++i) rgbGrey.push_back(static_cast<std::uint8_t>(v));
        for (const int s : {v, v, v, 0, v / 2, v / 2, v / 2, 255 - v}) cmykGrey.push_back(static_cast<std::uint8_t>(s));
    }
    for (const auto& [row, space] : {std::pair{grey, ColorSpace::kGray}, std::pair{rgbGrey, ColorSpace::kRgb},
                                     std::pair{cmykGrey, ColorSpace::kCmyk}}) {
        const int width = static_cast<int>(row.size()) / host::ChannelCount(space);
        // The comma expression resizes ink before data() is taken, so the pointer is valid for the
        // new size.
        host::SeparateRowFast(row.data(), width, space, four.plan, (ink.resize(row.size() * 4), ink.data()));
        // Only the first 3 × width entries are checked, which are the C, M and Y planes; K may
        // hold anything.
        for (int x = 0; x < 3 * width; ++x) ASSERT_EQ(ink[static_cast<std::size_t>(x)], 0) << "space " << static_cast<int>(space) << ", at " << x;
    }
}

// Through a profile the inks are LittleCMS's own (sRGB to the profile,
// relative colorimetric), then black generation and the limit.
TEST(InkSeparation, ProfilePathIsLittleCmsDirectly) {
    // Builds the same conversion directly in LittleCMS: 8-bit sRGB into the four-ink test profile.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE device = cmsOpenProfileFromFile(ProfileFor(4).c_str(), "r");
    ASSERT_NE(device, nullptr);
    // A LittleCMS transform does not need its profiles once it has been created, so both are
    // closed straight away.
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, device, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(device);
    ASSERT_NE(t, nullptr);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    constexpr int kWidth = 2000;
    std::vector<std::uint8_t> row(3 * kWidth), direct(4 * kWidth), asMade, full;
    for (auto& v : row) v = static_cast<std::uint8_t>(byte(rng));
    // The first 256 pixels are overwritten with neutral greys, so the grey axis is surely covered
    // among the random colours.
    for (int x = 0; x < 256; ++x) {   // and a grey ramp
        for (int i = 0; i < 3; ++i) row[static_cast<std::size_t>(3 * x + i)] = static_cast<std::uint8_t>(x);
    }
    // LittleCMS writes interleaved CMYK, four bytes a pixel, while SeparateRow writes planes; the
    // loop below indexes each layout its own way.
    cmsDoTransform(t, row.data(), direct.data(), kWidth);
    cmsDeleteTransform(t);
    // 400 % (1020) is the largest sum four bytes can reach, and black generation is off, so this
    // plan should give LittleCMS's bytes unchanged.
    const Plan own = MakePlan(Rules(400, BlackGeneration::kNone, CmykInput::kInkRules, "", ProfileFor(4)), 4);
    const Plan rules = MakePlan(Rules(200, BlackGeneration::kFull, CmykInput::kInkRules, "", ProfileFor(4)), 4);
    host::SeparateRow(row.data(), kWidth, ColorSpace::kRgb, own.plan, &asMade);
    host::SeparateRow(row.data(), kWidth, ColorSpace::kRgb, rules.plan, &full);
    for (int x = 0; x < kWidth; ++x) {
        const auto at = [x](int plane) { return static_cast<std::size_t>(plane * kWidth + x); };
        int d[4];
        for (int i = 0; i < 4; ++i) d[i] = direct[static_cast<std::size_t>(4 * x + i)];
        for (int i = 0; i < 4; ++i) ASSERT_EQ(asMade[at(i)], d[i]) << "pixel " << x << ", ink " << i;
        // Full black generation: the grey part of C M Y to K.
        const int g = std::min({d[0], d[1], d[2]});
        int want[4] = {d[0] - g, d[1] - g, d[2] - g, std::min(255, d[3] + g)};
        // When the sum is over 510, K is kept and C, M and Y are scaled down, rounding toward
        // zero, to share the room left. For example, d 255 255 100 200 gives want 155 155 0 255
        // (565), colour 310 and room 255, so C and M become 155 × 255 / 310 = 127, a total of 509.
        if (want[0] + want[1] + want[2] + want[3] > 510) {
            const int colour = want[0] + want[1] + want[2];
            for (int i = 0; i < 3; ++i) want[i] = want[i] * (510 - want[3]) / colour;
        }
        for (int i = 0; i < 4; ++i) ASSERT_EQ(full[at(i)], want[i]) << "pixel " << x << ", ink " << i;
    }
}

// A job takes its rows through the rules whatever call brings them: rows
// of light, of CMYK ink (PutRow), planes of ink (PutInk) and ink pixels
// (PutInkPixels), pipelined or not, with either halftone.
TEST(InkSeparation, EveryCallOfAJobGoesThroughTheRules) {
    const auto discard = [](void*, const std::uint8_t*, std::size_t) { return true; };
    // The loops cover each pipelining setting, each halftone, each of the three calls and each
    // CMYK mode.
    constexpr int kWidth = 64, kHeight = 16;
    for (const bool pipelined : {false, true}) {
        for (const host::Halftone halftone : {host::Halftone::kErrorDiffusion, host::Halftone::kOrdered}) {
            for (int call = 0; call < 3; ++call) {
                for (const CmykInput cmyk : {CmykInput::kInkRules, CmykInput::kAsIs}) {
                    SCOPED_TRACE("call " + std::to_string(call) + (pipelined ? ", pipelined" : "") +
                                 (halftone == host::Halftone::kOrdered ? ", ordered" : ", diffusion") + ", " +
                                 host::CmykInputName(cmyk));
                    // 400 % of ink, as CMYK.
                    std::vector<std::uint8_t> pixels(4 * kWidth, 255), planes(4 * kWidth, 255);
                    std::string stream;
                    host::JobOptions options;
                    options.halftone = halftone;
                    options.pipelined = pipelined;
                    // Only matters when pipelined; rows are then handed on in groups whose levels
                    // this test does not read.
                    options.pipelineRows = 4;
                    options.ink.cmyk = cmyk;
                    // The sink is a plain function with a context pointer; it appends each block
                    // to stream and returns true.
                    host::Sink sink{[](void* s, const std::uint8_t* d, std::size_t n) {
                                        static_cast<std::string*>(s)->append(reinterpret_cast<const char*>(d), n);
                                        return true;
                                    },
                                    &stream};
                    host::RasterJob job(options, sink);
                    // Start must succeed before StartPage, and StartPage before any row is put.
                    ASSERT_TRUE(job.Start());
                    ASSERT_TRUE(job.StartPage(kWidth, kHeight));
                    long colourLevels = 0, blackLevels = 0;
                    for (int y = 0; y < kHeight; ++y) {
                        // Both buffers are all 255, so every call carries the same 400 % ink,
                        // interleaved for PutRow and PutInkPixels and planar for PutInk.
                        const bool ok = call == 0   ? job.PutRow(pixels.data(), {ColorSpace::kCmyk, 8})
                                        : call == 1 ? job.PutInk(planes.data())
                                                    : job.PutInkPixels(pixels.data());
                        ASSERT_TRUE(ok) << job.failure().message;
                        // Levels are summed only without pipelining; pipelined runs check only
                        // that each call and EndPage succeed.
                        if (pipelined) continue;
                        for (int x = 0; x < kWidth; ++x) {
                            // Planes 0 to 2 are the colour inks and plane 3 is black.
                            for (int p = 0; p < 3; ++p) colourLevels += job.rowLevels(p)[x];
                            blackLevels += job.rowLevels(3)[x];
                        }
                    }
                    ASSERT_TRUE(job.EndPage());
                    (void)discard;
                    if (pipelined) continue;
                    // The sum of the black levels must be 15 a pixel, 15 × 64 × 16 = 15360, for
                    // each call and for both CMYK modes.
                    EXPECT_EQ(blackLevels, 15L * kWidth * kHeight);
                    // As-is CMYK keeps its inks, but the levels stay within the
                    // scale: a colour on full black has no room.
                    EXPECT_EQ(colourLevels, 0);
                }
            }
        }
    }
}

// A job refuses rules it cannot use when it starts, with the reason.
TEST(InkSeparation, AJobWithRulesItCannotUseFailsToStart) {
    host::JobOptions options;
    // The "mono" named mode sets the keys, which, going by the expected message, print in one ink.
    ASSERT_TRUE(host::FindNamedMode("mono", &options.keys));
    options.ink.profile = ProfileFor(4);   // a CMYK profile for one plane
    // The sink has no context and accepts everything; Start must fail before any output is
    // written.
    host::RasterJob job(options, {[](void*, const std::uint8_t*, std::size_t) { return true; }, nullptr});
    // Start returns false, and failure() carries the reason that is searched for below.
    EXPECT_FALSE(job.Start());
    EXPECT_NE(job.failure().message.find("printing in 1 ink needs a grey (one-ink) output profile"), std::string::npos)
        << job.failure().message;
    host::JobOptions bad;
    // A tone-curve string with gamma 99 must be refused at Start, and the message must name gamma.
    bad.ink.toneCurves = "K:gamma=99";
    host::RasterJob second(bad, {[](void*, const std::uint8_t*, std::size_t) { return true; }, nullptr});
    EXPECT_FALSE(second.Start());
    EXPECT_NE(second.failure().message.find("gamma"), std::string::npos) << second.failure().message;
}

}  // namespace
}  // namespace om::test
