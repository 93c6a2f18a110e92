// The CUPS filter under the ink rules: greys and black in K alone from
// light and from CMYK raster (chunked and banded, as older PPDs make it),
// CMYK taken as it is when asked, the ink limit and the tone curves from
// the PPD's integers and from the filter's options, ICC profiles from the
// PPD and by name from the fixed folder only, and bad settings refused with
// the reason. The raster is written here with libcups, so the ink amounts
// the pages carry are known exactly.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_profiles.h"
#include "tests/tools/tool_runner.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

const std::string kFilter = OM_FILTER_BIN;

struct Page {
    cups_cspace_t space = CUPS_CSPACE_SRGB;
    int colors = 3;
    bool banded = false;
    std::vector<unsigned> integers = {};   // cupsInteger0..
    // The samples of pixel x, line y (colors of them).
    std::function<std::vector<std::uint8_t>(unsigned x, unsigned y)> pixel;
};

constexpr unsigned kWidth = 96, kHeight = 64;

bool WriteRaster(const std::string& path, const Page& page) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    cups_page_header2_t h{};
    h.HWResolution[0] = h.HWResolution[1] = 300;
    h.cupsWidth = kWidth;
    h.cupsHeight = kHeight;
    h.cupsBitsPerColor = 8;
    h.cupsColorSpace = page.space;
    h.cupsColorOrder = page.banded ? CUPS_ORDER_BANDED : CUPS_ORDER_CHUNKED;
    h.cupsBitsPerPixel = page.banded ? 8 : 8 * static_cast<unsigned>(page.colors);
    h.cupsBytesPerLine = kWidth * static_cast<unsigned>(page.colors);
    h.cupsNumColors = static_cast<unsigned>(page.colors);
    for (std::size_t i = 0; i < page.integers.size(); ++i) h.cupsInteger[i] = page.integers[i];
    bool ok = raster != nullptr && cupsRasterWriteHeader2(raster, &h) != 0;
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (unsigned y = 0; ok && y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            const std::vector<std::uint8_t> p = page.pixel(x, y);
            for (unsigned c = 0; c < static_cast<unsigned>(page.colors); ++c) {
                line[page.banded ? c * kWidth + x : x * static_cast<unsigned>(page.colors) + c] = p[c];
            }
        }
        ok = cupsRasterWritePixels(raster, line.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine;
    }
    if (raster != nullptr) cupsRasterClose(raster);
    ::close(fd);
    return ok;
}

// Greys, black and the worst CMYK across the page, by column.
std::vector<std::uint8_t> GreyOrBlack(unsigned x, int colors) {
    const auto v = static_cast<std::uint8_t>(255 - x * 255 / (kWidth - 1));   // light: white to black
    if (colors == 1) return {v};
    if (colors == 3) return {v, v, v};
    const auto ink = static_cast<std::uint8_t>(255 - v);
    switch (x % 4) {
        case 0: return {ink, ink, ink, 0};          // CMY grey
        case 1: return {255, 255, 255, 255};        // 400 %
        case 2: return {153, 102, 102, 255};        // rich black
        default: return {0, 0, 0, ink};             // K grey
    }
}

class FilterInkRules : public ToolTest {
protected:
    RunResult Filter(const Page& page, const std::string& options, const std::string& env = "") {
        EXPECT_TRUE(WriteRaster(Path("page.ras"), page));
        std::filesystem::remove(Path("out.prn"));
        return Run(env + " " + kFilter + " 7 user title 1 '" + options + "' page.ras > out.prn");
    }
    // The planes that carry ink, as om-dump names them ("K", "CMYK").
    std::string InkedPlanes() {
        const RunResult r = Run(kDump + " --summary out.prn");
        const std::size_t at = r.out.find("planes ");
        if (at == std::string::npos) return "?" + r.out + r.err;
        return r.out.substr(at + 7, r.out.find(';', at) - at - 7);
    }
    // The mean level (0..15) of plane letter over the page.
    double MeanLevel(char letter) {
        std::filesystem::remove_all(Path("planes"));
        std::filesystem::create_directories(Path("planes"));
        const RunResult r = Run(kRender + " -q -p --width " + std::to_string(kWidth) + " --height " +
                                std::to_string(kHeight) + " -o planes/out.png out.prn");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string plane = Path(std::string("planes/out-") + letter + ".png");
        if (!std::filesystem::exists(plane)) return 0;
        tools::ImageReader reader(plane);
        tools::Image image;
        EXPECT_TRUE(reader.Next(&image));
        double sum = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) sum += 15 - image.Row(y)[x] / 17;
        }
        return sum / image.width / image.height;
    }
};

TEST_F(FilterInkRules, GreysAndBlackPrintInKAloneFromEveryRaster) {
    struct Case {
        const char* name;
        Page page;
        const char* options;
        const char* planes;
    };
    const auto grey = [](int colors) { return [colors](unsigned x, unsigned) { return GreyOrBlack(x, colors); }; };
    const Case cases[] = {
        {"sRGB, four planes (the PPD's CMYK)", {CUPS_CSPACE_SRGB, 3, false, {0, 0, 4}, grey(3)}, "", "K"},
        {"sRGB, old header (no plane count)", {CUPS_CSPACE_RGB, 3, false, {}, grey(3)}, "", "K"},
        {"sGray, four planes", {CUPS_CSPACE_SW, 1, false, {0, 0, 4}, grey(1)}, "", "K"},
        {"sGray, the PPD's Gray", {CUPS_CSPACE_SW, 1, false, {0, 0, 1}, grey(1)}, "", "K"},
        {"CMYK raster of an older PPD", {CUPS_CSPACE_CMYK, 4, false, {}, grey(4)}, "", "K"},
        {"CMYK raster, banded", {CUPS_CSPACE_CMYK, 4, true, {}, grey(4)}, "", "K"},
        {"CMYK raster, ordered dither", {CUPS_CSPACE_CMYK, 4, false, {1}, grey(4)}, "", "K"},
        {"CMYK as is, a filter option", {CUPS_CSPACE_CMYK, 4, false, {}, grey(4)}, "OMCmykInput=AsIs", "CMYK"},
        {"CMYK as is, the PPD's choice", {CUPS_CSPACE_CMYK, 4, true, {0, 0, 0, 0, 0, 1}, grey(4)}, "", "CMYK"},
        // The stream selects all four planes once any colour plane has ink.
        {"no black generation", {CUPS_CSPACE_SRGB, 3, false, {0, 0, 4}, grey(3)}, "OMBlack=None", "CMYK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = Filter(c.page, c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(InkedPlanes(), c.planes);
        if (std::string(c.options) == "OMBlack=None") {
            EXPECT_EQ(MeanLevel('K'), 0.0);
        }
    }
}

// Black in three planes: 765 of ink over a limit of 510 (200 %) leaves 170
// in each plane, level 10 everywhere; 300 % leaves it whole; 150 % (382)
// leaves 127 (382 * 255 / 765 rounded down), 7.47 levels, 22.4 together,
// which the halftone holds within 22 levels a pixel (InkLimitLevels(150)):
// 22 / 3 each, or a little less where a pixel's levels come to 21.
TEST_F(FilterInkRules, InkLimitFromThePpdAndTheOptions) {
    const auto black = [](unsigned, unsigned) { return std::vector<std::uint8_t>{0, 0, 0}; };
    struct Case {
        std::vector<unsigned> integers;
        const char* options;
        double level;
    };
    const Case cases[] = {
        {{0, 0, 3}, "", 10.0},
        {{0, 0, 3, 300}, "", 15.0},
        {{0, 0, 3, 150}, "", 22 / 3.0},
        {{0, 0, 3, 150}, "OMInkLimit=300%", 15.0},
        {{0, 0, 3}, "OMInkLimit=150", 22 / 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + std::string(", cupsInteger3 ") + std::to_string(c.integers.size() > 3 ? c.integers[3] : 0));
        const RunResult r = Filter({CUPS_CSPACE_SRGB, 3, false, c.integers, black}, c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const double within = c.level < 10.0 ? 0.2 : 0.08;   // the 150 % cases: within the levels' cap
        for (const char plane : {'C', 'M', 'Y'}) EXPECT_NEAR(MeanLevel(plane), c.level, within) << plane;
    }
}

// A flat 50 % grey (K 127 in one plane) through the tone curves: its mean
// level moves as the curve says.
TEST_F(FilterInkRules, ToneCurvesMoveAFlatPatchAsTheCurveSays) {
    const auto half = [](unsigned, unsigned) { return std::vector<std::uint8_t>{128}; };
    const auto level = [](double ink) { return static_cast<double>(std::lround(ink)) * 15.0 / 255; };
    struct Case {
        std::vector<unsigned> integers;
        const char* options;
        double level;
    };
    const Case cases[] = {
        {{0, 0, 1}, "", level(127)},
        {{0, 0, 1, 0, 0, 0, 170}, "", level(255 * std::pow(127 / 255.0, 1.7))},   // the PPD's Strong dot gain
        {{0, 0, 1}, "OMToneCurves=K:gamma=2", level(255 * std::pow(127 / 255.0, 2.0))},
        {{0, 0, 1}, "OMToneCurves=K:0/0,127/200", level(200)},
        {{0, 0, 1, 0, 0, 0, 170}, "OMToneCurves=", level(127)},   // given empty: no curve
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult r = Filter({CUPS_CSPACE_SW, 1, false, c.integers, half}, c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NEAR(MeanLevel('K'), c.level, 0.08);
    }
}

// A profile from the PPD (*cupsICCProfile for the colour model) or named
// by the client, looked for in CUPS's profiles folder only. The grey
// profile prints everything in K.
TEST_F(FilterInkRules, ProfilesFromThePpdOrByNameFromTheProfilesFolder) {
    std::filesystem::create_directories(Path("data/profiles"));
    ASSERT_TRUE(WriteTestProfile(Path("data/profiles/grey.icc"), TestProfile::kGrey));
    ASSERT_TRUE(WriteTestProfile(Path("elsewhere.icc"), TestProfile::kGrey));
    const auto colours = [](unsigned x, unsigned) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(x * 2), 40, static_cast<std::uint8_t>(255 - x)};
    };
    const Page page{CUPS_CSPACE_SRGB, 3, false, {0, 0, 4}, colours};
    const std::string env = "CUPS_DATADIR='" + Path("data") + "'";
    WriteText(Path("grey.ppd"), "*PPD-Adobe: \"4.3\"\n*cupsICCProfile Gray../Other: \"missing.icc\"\n"
                                "*cupsICCProfile CMYK../Grey: \"grey.icc\"\n");
    WriteText(Path("gray-only.ppd"), "*PPD-Adobe: \"4.3\"\n*cupsICCProfile Gray../Grey: \"grey.icc\"\n");
    struct Case {
        const char* name;
        std::string options, env;
        const char* planes;
    };
    const Case cases[] = {
        {"no profile", "", env, "CMYK"},
        {"by name", "OMProfile=grey.icc", env, "K"},
        {"the PPD's for CMYK", "", env + " PPD='" + Path("grey.ppd") + "'", "K"},
        {"the PPD's for another model", "", env + " PPD='" + Path("gray-only.ppd") + "'", "CMYK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = Filter(page, c.options, c.env);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(InkedPlanes(), c.planes);
    }
    // A client cannot make the filter open a file of its choice.
    for (const std::string& name : {Path("elsewhere.icc"), std::string("../elsewhere.icc"), std::string("missing.icc")}) {
        SCOPED_TRACE(name);
        const RunResult r = Filter(page, "OMProfile=" + name, env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("ERROR: OMProfile: "), std::string::npos) << r.err;
    }
}

TEST_F(FilterInkRules, BadSettingsAreRefusedWithTheReason) {
    const auto white = [](unsigned, unsigned) { return std::vector<std::uint8_t>{255, 255, 255}; };
    struct Case {
        std::vector<unsigned> integers;
        const char* options;
        const char* message;
    };
    const Case cases[] = {
        {{}, "OMInkLimit=50", "ERROR: OMInkLimit: ink limit 50 % is outside 100..400 %"},
        {{}, "OMInkLimit=lots", "ERROR: OMInkLimit: ink limit \"lots\" is not a whole percentage"},
        {{}, "OMBlack=Half", "ERROR: OMBlack Half is not one of Full, None"},
        {{}, "OMCmykInput=Raw", "ERROR: OMCmykInput Raw is not one of InkRules, AsIs"},
        {{}, "OMToneCurves=K:gamma=0", "ERROR: OMToneCurves: tone curve for K: \"gamma=0\": a gamma is a number"},
        {{0, 0, 2}, "", "ERROR: cupsInteger2 2 is no plane count (1, 3 or 4)"},
        {{0, 0, 4, 20}, "", "ERROR: cupsInteger3 20 is no ink limit (100..400 %)"},
        {{0, 0, 4, 0, 7}, "", "ERROR: cupsInteger4 7 is no black generation"},
        {{0, 0, 4, 0, 0, 0, 5}, "", "ERROR: cupsInteger6 5 is no tone gamma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult r = Filter({CUPS_CSPACE_SRGB, 3, false, c.integers, white}, c.options);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace om::test
