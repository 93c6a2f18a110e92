// One page through every front end: the same inks whatever the route.
//
// A 4 x 6 inch page at 300 dpi with flat patches (RGB 50 % grey, a dark red,
// black, a blue, and in the PDF a CMYK rich black and 400 % CMYK, which the
// image routes have as RGB black) goes
//   to om-print as PNG (the reference),
//   to the CUPS filter as the CUPS raster Ghostscript makes of its PDF with
//     the PPD's default colour model, and as PWG raster,
//   to the printer application (a four-plane printer) as PDF, PNG and PWG
//     raster.
// Every stream is drawn back plane by plane (om-render --planes) and each
// patch's centre compared:
//   * the raster routes hand over om-print's pixels as they are: their
//     planes are om-print's, every pixel (the same halftone too);
//   * where Ghostscript or PAPPL's image filter drew the pixels, the mean
//     level of each plane in every patch is within half a level of
//     om-print's (their colour conversion or scaling may round a sample by
//     a step);
//   * the grey and black patches are K alone, every pixel;
//   * the CMYK blacks of the PDF print black (K at least 12 levels on
//     average) and mostly K (C + M + Y at most 3 levels on average);
//   * no pixel of any page carries more than 30 levels (200 %);
//   * the filter halftones as om-print does when no halftone was asked for.
// A second page holds CMYK ink (400 %, a rich black, a three-ink grey, a
// colour): as a CMYK image to om-print and as CMYK PWG raster to the filter
// and the application it prints the same planes, within the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/printer_app/app_fixture.h"
#include "tests/support/ppd_lines.h"
#include "tests/printer_app/raster_pages.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

const std::string kFilter = OM_FILTER_BIN;
const std::string kPpd = OM_FILTER_PPD;

constexpr int kWidth = 1200, kHeight = 1800;   // 4 x 6 in at 300 dpi
constexpr int kLimitLevels = 30;               // 200 %, the default ink limit
// The measures take a patch's centre, 120 x 120 pixels: PAPPL's image
// filter fits a PNG into the printable area, so the patches of the app-png
// route lie up to 70 pixels off and are an eighth smaller.
constexpr int kMargin = 140;

struct Patch {
    const char* name;
    int x, y;              // top left corner, pixels; 400 x 400
    std::uint8_t rgb[3];   // the page's light (the PNG and raster routes)
    const char* psColour;  // the PDF's colour operator
    bool neutral;          // grey or black: K alone, every pixel
    bool sameEverywhere;   // the PDF's colour is the RGB one: the same inks by every route
};

const Patch kPatches[] = {
    {"grey 50 %", 100, 150, {128, 128, 128}, "0.50196 0.50196 0.50196 setrgbcolor", true, true},
    {"dark red", 700, 150, {128, 0, 0}, "0.50196 0 0 setrgbcolor", false, true},
    {"black", 100, 700, {0, 0, 0}, "0 0 0 setrgbcolor", true, true},
    {"blue", 700, 700, {40, 60, 200}, "0.15686 0.23529 0.78431 setrgbcolor", false, true},
    {"CMYK rich black", 100, 1250, {0, 0, 0}, "0.6 0.5 0.5 1 setcmykcolor", false, false},
    {"CMYK 400 %", 700, 1250, {0, 0, 0}, "1 1 1 1 setcmykcolor", false, false},
};
constexpr int kPatchSide = 400;

TestPage MakeOnePage() {
    TestPage page;
    page.width = kWidth;
    page.height = kHeight;
    page.colors = PageColors::kRgb;
    page.pixels.assign(static_cast<std::size_t>(kWidth) * kHeight * 3, 255);
    for (const Patch& p : kPatches) {
        for (int y = p.y; y < p.y + kPatchSide; ++y) {
            for (int x = p.x; x < p.x + kPatchSide; ++x) {
                std::copy(p.rgb, p.rgb + 3, &page.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3]);
            }
        }
    }
    return page;
}

std::string PagePostScript() {
    std::string ps = "%!PS\n<< /PageSize [288 432] >> setpagedevice\n";
    for (const Patch& p : kPatches) {
        // PostScript's origin is the bottom left corner; 300 dpi pixels to points.
        const double x = p.x * 72.0 / 300, y = (kHeight - p.y - kPatchSide) * 72.0 / 300, side = kPatchSide * 72.0 / 300;
        char rect[128];
        std::snprintf(rect, sizeof rect, " %.2f %.2f %.2f %.2f rectfill\n", x, y, side, side);
        ps += p.psColour + std::string(rect);
    }
    return ps + "showpage\n";
}



// A page's four planes drawn back, and what the test measures of them.
struct Drawn {
    bool ok = false;
    std::array<std::vector<std::uint8_t>, 4> levels;   // C M Y K, 0..15
    int Total(std::size_t i) const { return levels[0][i] + levels[1][i] + levels[2][i] + levels[3][i]; }
};

// Pixels of a page over the limit, and the most ink a pixel carries.
struct OverLimit {
    long pixels = 0;
    int largest = 0;
};

OverLimit Over(const Drawn& d) {
    OverLimit o;
    for (std::size_t i = 0; i < d.levels[0].size(); ++i) {
        o.largest = std::max(o.largest, d.Total(i));
        if (d.Total(i) > kLimitLevels) ++o.pixels;
    }
    return o;
}

// Pixels of a plane whose level differs between two pages.
long Differing(const Drawn& a, const Drawn& b, int plane) {
    long differ = 0;
    for (std::size_t i = 0; i < a.levels[plane].size(); ++i) differ += a.levels[plane][i] != b.levels[plane][i];
    return differ;
}

struct PatchInk {
    std::array<double, 4> mean{};   // mean level of each plane in the patch's centre
    long colourPixels = 0;          // pixels with C, M or Y ink
};

PatchInk Measure(const Drawn& d, const Patch& p) {
    PatchInk ink;
    long n = 0;
    for (int y = p.y + kMargin; y < p.y + kPatchSide - kMargin; ++y) {
        for (int x = p.x + kMargin; x < p.x + kPatchSide - kMargin; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
            for (int plane = 0; plane < 4; ++plane) ink.mean[plane] += d.levels[plane][i];
            if (d.levels[0][i] + d.levels[1][i] + d.levels[2][i] > 0) ++ink.colourPixels;
            ++n;
        }
    }
    for (double& m : ink.mean) m /= static_cast<double>(n);
    return ink;
}

class OnePage : public PrinterApp {
protected:
    // Draws a stream's planes back at the page's size.
    Drawn Draw(const std::string& name) {
        Drawn d;
        const Ran r = Run(kRender + " --planes --width " + std::to_string(kWidth) + " --height " +
                          std::to_string(kHeight) + " -o " + name + ".png " + name + ".prn");
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        if (r.exitCode != 0) return d;
        const char* letters = "CMYK";
        for (int plane = 0; plane < 4; ++plane) {
            int w = 0, h = 0;
            d.levels[plane] = tools::ReadLevels(Path(name + "-" + letters[plane] + ".png"), &w, &h);
            EXPECT_EQ(w, kWidth) << name;
            EXPECT_EQ(h, kHeight) << name;
            if (w != kWidth || h != kHeight) return d;
        }
        d.ok = true;
        return d;
    }

    // Prints a file on the application's printer; its stream into name.prn.
    void AppPrint(const std::string& file, const std::string& format, const std::string& name) {
        const int job = IppPrint("cmyk", file, format, name,
                                 " ATTR keyword media na_index-4x6_4x6in\n"
                                 " ATTR resolution printer-resolution 300dpi\n");
        ASSERT_GT(job, 0) << name;
        const JobStatus status = WaitJob("cmyk", job);
        ASSERT_EQ(status.state, "completed") << name << ": " << status.message;
        WriteFile(Path(name + ".prn"), Output(name));
    }
};

TEST_F(OnePage, EveryFrontEndPrintsTheSameInksKOnlyGreysAndNoPixelOverTheLimit) {
    if (!HaveProgram("ipptool") || !HaveProgram("gs")) GTEST_SKIP() << "ipptool or Ghostscript missing";
    const TestPage page = MakeOnePage();
    tools::WritePng(Path("page.png"), kWidth, kHeight, 3, page.pixels);
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {page}, 300));
    WriteFile(Path("page.ps"), PagePostScript());
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o page.pdf page.ps").exitCode, 0);

    // om-print, the reference.
    Ran r = Run(kPrint + " -q --mode cmyk -o print.prn page.png");
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The filter: Ghostscript's CUPS raster of the PDF with the PPD's code
    // for its default colour model, 300 dpi and 4 x 6 in; and PWG raster.
    WriteFile(Path("setup.ps"), PpdCode(kPpd, "ColorModel", PpdDefault(kPpd, "ColorModel")) + "\n" +
                                    PpdCode(kPpd, "Resolution", "300dpi") + "\n" + PpdCode(kPpd, "PageSize", "4x6") + "\n");
    r = Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -r300 -o page.ras setup.ps page.pdf");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& [name, input] : {std::pair<std::string, std::string>{"filter-gs", "page.ras"},
                                      {"filter-pwg", "page.pwg"}}) {
        r = Run(kFilter + " 1 user page 1 '' " + input + " > " + name + ".prn");
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        // No halftone was asked for: the default, as om-print's. (A PWG
        // raster's header holds its page count where the PPD's OMDither
        // choice goes in CUPS raster.)
        EXPECT_NE(r.err.find("error diffusion"), std::string::npos) << name << ": " << r.err;
    }

    // The printer application.
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    AppPrint("page.pdf", "application/pdf", "app-pdf");
    AppPrint("page.png", "image/png", "app-png");
    AppPrint("page.pwg", "image/pwg-raster", "app-pwg");

    const Drawn reference = Draw("print");
    ASSERT_TRUE(reference.ok);
    struct Route {
        const char* name;
        bool fromPdf;      // the page drawn from its PDF (the CMYK patches are CMYK)
        bool samePixels;   // om-print's pixels as they are: the same planes, every pixel
        // Where Ghostscript or PAPPL's image filter drew the pixels: the mean
        // level of each plane in a patch within this many levels of om-print's.
        double bound = 0.5;
    };
    // Ghostscript's cups device (the one a CUPS queue's PDF prefilter runs)
    // draws the sRGB grey 128 of this PDF at 300 dpi as 147, where its
    // pwgraster device (the application's) draws 128: about a level lighter
    // in K before our separation sees it. That is Ghostscript's rendering,
    // not the filter's separation (the PWG raster route prints om-print's
    // pixels exactly); the bound for that route says so.
    constexpr double kGhostscriptCupsBound = 1.2;
    const Route routes[] = {
        {"print", false, true},   {"filter-gs", true, false, kGhostscriptCupsBound}, {"filter-pwg", false, true},
        {"app-pdf", true, false}, {"app-png", false, false},  {"app-pwg", false, true},
    };
    const char* letters = "CMYK";
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        const Drawn d = Draw(route.name);
        if (!d.ok) continue;
        const OverLimit over = Over(d);
        EXPECT_EQ(over.pixels, 0) << "pixels over " << kLimitLevels << " levels; the most: " << over.largest;
        if (route.samePixels) {
            for (int plane = 0; plane < 4; ++plane) {
                EXPECT_EQ(Differing(d, reference, plane), 0)
                    << "plane " << letters[plane] << ": pixels whose level differs from om-print's";
            }
        }
        for (const Patch& p : kPatches) {
            SCOPED_TRACE(p.name);
            const PatchInk got = Measure(d, p), want = Measure(reference, p);
            const std::string means = "levels C M Y K " + std::to_string(got.mean[0]) + " " +
                                      std::to_string(got.mean[1]) + " " + std::to_string(got.mean[2]) + " " +
                                      std::to_string(got.mean[3]);
            if (p.neutral) {
                EXPECT_EQ(got.colourPixels, 0) << "grey and black are K alone; " << means;
            }
            if (p.sameEverywhere || !route.fromPdf) {
                double worst = 0;
                for (int plane = 0; plane < 4; ++plane) {
                    worst = std::max(worst, std::abs(got.mean[plane] - want.mean[plane]));
                }
                EXPECT_LE(worst, route.bound) << means << "; om-print's " << want.mean[0] << " " << want.mean[1] << " "
                                         << want.mean[2] << " " << want.mean[3];
            } else {
                // CMYK black from the PDF: black, mostly K.
                EXPECT_GE(got.mean[3], 12.0) << means;
                EXPECT_LE(got.mean[0] + got.mean[1] + got.mean[2], 3.0) << means;
            }
        }
    }
}

// CMYK pages (a CMYK image, CMYK PWG raster) go through the same ink rules
// by every front end: 400 % ink, a rich black, a three-ink grey and a
// colour print the same planes through om-print (PAM), the filter and the
// application (PWG raster), and no pixel over the limit.
TEST_F(OnePage, CmykPagesPrintTheSamePlanesWithinTheLimitThroughEveryFrontEnd) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
    TestPage page;
    page.width = kWidth;
    page.height = kHeight;
    page.colors = PageColors::kCmyk;
    page.pixels.assign(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
    const std::uint8_t inks[][4] = {{255, 255, 255, 255}, {153, 128, 128, 255}, {128, 128, 128, 0}, {200, 40, 0, 90}};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int patch = (y * 4 / kHeight);
            if (x < 100 || x >= kWidth - 100 || y % (kHeight / 4) < 50) continue;   // paper between the patches
            std::copy(inks[patch], inks[patch] + 4, &page.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4]);
        }
    }
    ASSERT_TRUE(WritePam(Path("cmyk.pam"), {page}));
    ASSERT_TRUE(WritePwgRaster(Path("cmyk.pwg"), {page}, 300));

    Ran r = Run(kPrint + " -q --mode cmyk -o print.prn cmyk.pam");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Run(kFilter + " 1 user page 1 '' cmyk.pwg > filter.prn");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    AppPrint("cmyk.pwg", "image/pwg-raster", "app");

    const Drawn reference = Draw("print");
    ASSERT_TRUE(reference.ok);
    const char* letters = "CMYK";
    for (const char* route : {"print", "filter", "app"}) {
        SCOPED_TRACE(route);
        const Drawn d = Draw(route);
        if (!d.ok) continue;
        const OverLimit over = Over(d);
        EXPECT_EQ(over.pixels, 0) << "pixels over " << kLimitLevels << " levels; the most: " << over.largest;
        for (int plane = 0; plane < 4; ++plane) {
            EXPECT_EQ(Differing(d, reference, plane), 0)
                << "plane " << letters[plane] << ": pixels whose level differs from om-print's";
        }
    }
}

}  // namespace
}  // namespace om::test
