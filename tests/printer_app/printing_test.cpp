// Jobs through the printer application end up as the same command stream
// that om-print makes of the same pixels: PWG and Apple raster in every colour
// arrangement, both page-end variants, both halftonings, submitted with
// ipptool and with the submit sub-command; PDF through Ghostscript drawn
// back by om-render as Ghostscript draws it; PNG and JPEG through PAPPL's
// own filters; two printers printing at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/icc_profile.h"
#include "host/separation.h"
#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/raster_pages.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

struct PwgCase {
    const char* name;          // job name, also the case's name
    const char* driver;
    PageColors colors;
    int pages;
    int dpi;
    int width, height;
    bool viaSubmit;            // the submit sub-command instead of ipptool
    const char* ippAttributes; // ipptool ATTR lines
    const char* submitOptions; // -o options of submit
    const char* printOptions;  // om-print's options for the same result
    const char* planes;        // planes the stream must select ("K", "CMY", "CMYK")
    bool appleRaster = false;  // the page as Apple raster (image/urf) instead
};

const PwgCase kPwgCases[] = {
    {"k-gray-300", "om_k", PageColors::kGray, 1, 300, 600, 420, false, "", "", "--mode mono", "K"},
    {"cmy-rgb-600-two-pages", "om_cmy", PageColors::kRgb, 2, 600, 900, 700, true, "", "", "--mode cmy", "CMY"},
    {"cmyk-cmyk-300", "om_cmyk", PageColors::kCmyk, 1, 300, 640, 480, false, "", "", "--mode cmyk", "CMYK"},
    {"cmyk-rgb-300", "om_cmyk", PageColors::kRgb, 1, 300, 640, 480, true, "", "", "--mode cmyk", "CMYK"},
    // Monochrome on a colour driver: the one-plane mode, K only.
    {"cmyk-monochrome", "om_cmyk", PageColors::kRgb, 1, 300, 640, 480, false,
     " ATTR keyword print-color-mode monochrome\n", "", "--mode mono", "K"},
    {"cmy-monochrome-submit", "om_cmy", PageColors::kRgb, 1, 300, 500, 300, true, "",
     "-o print-color-mode=monochrome", "--mode mono", "K"},
    // Draft quality: the ordered dither.
    {"cmyk-draft", "om_cmyk", PageColors::kRgb, 1, 300, 640, 480, false, " ATTR enum print-quality 3\n", "",
     "--mode cmyk --dither ordered", "CMYK"},
    {"k-high", "om_k", PageColors::kGray, 1, 600, 700, 500, false, " ATTR enum print-quality 5\n", "",
     "--mode mono", "K"},
    // Continuous media: the extended variant, a form feed ends each page.
    {"cmy-roll-two-pages", "om_cmy", PageColors::kRgb, 2, 300, 600, 400, false,
     " ATTR collection media-col {\n  MEMBER keyword media-source main-roll\n }\n", "", "--mode cmy --extended",
     "CMY"},
    // Apple raster, which PAPPL reads as it reads PWG raster.
    {"cmyk-apple-raster", "om_cmyk", PageColors::kRgb, 1, 300, 600, 400, false, "", "", "--mode cmyk", "CMYK", true},
    {"k-apple-raster-gray", "om_k", PageColors::kGray, 1, 600, 500, 300, false, "", "", "--mode mono", "K", true},
};

int SubmittedJobId(const std::string& out) {
    // "PRINTER-ID" on the first line.
    const std::size_t dash = out.find_last_of('-', out.find('\n'));
    return dash == std::string::npos ? 0 : std::atoi(out.c_str() + dash + 1);
}

TEST_F(PrinterApp, PwgRasterGivesTheStreamOmPrintMakesOfTheSamePixels) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
    ASSERT_TRUE(StartServer());
    AddPrinter("k", "om_k");
    AddPrinter("cmy", "om_cmy");
    AddPrinter("cmyk", "om_cmyk");

    struct Submitted {
        const PwgCase* c;
        std::string printer;
        int job;
    };
    std::vector<Submitted> jobs;
    for (const PwgCase& c : kPwgCases) {
        std::vector<TestPage> pages;
        for (int p = 0; p < c.pages; ++p) pages.push_back(MakePage(c.width, c.height, c.colors, p));
        const std::string pwg = std::string(c.name) + (c.appleRaster ? ".urf" : ".pwg");
        ASSERT_TRUE(WritePwgRaster(Path(pwg), pages, c.dpi,
                                   c.appleRaster ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG))
            << c.name;
        ASSERT_TRUE(WritePam(Path(std::string(c.name) + ".pam"), pages)) << c.name;
        const std::string printer = std::string(c.driver).substr(3);
        int job = 0;
        if (c.viaSubmit) {
            const Ran r = App("submit -d " + printer + " -o job-name=" + c.name + " " + c.submitOptions + " " + pwg);
            ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.out << r.err;
            job = SubmittedJobId(r.out);
        } else {
            job = IppPrint(printer, pwg, c.appleRaster ? "image/urf" : "image/pwg-raster", c.name, c.ippAttributes);
        }
        ASSERT_GT(job, 0) << c.name;
        jobs.push_back({&c, printer, job});
    }

    for (const Submitted& s : jobs) {
        const PwgCase& c = *s.c;
        SCOPED_TRACE(c.name);
        const JobStatus status = WaitJob(s.printer, s.job);
        ASSERT_EQ(status.state, "completed") << status.message;
        const Ran printed = Run(kPrint + " " + c.printOptions + " -q -o " + c.name + ".expected " + c.name + ".pam");
        ASSERT_EQ(printed.exitCode, 0) << printed.err;
        const std::string got = Output(c.name);
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(got == ReadFile(Path(std::string(c.name) + ".expected")))
            << "the printer application's stream differs from om-print's (" << got.size() << " bytes)";

        // The stream is valid and selects the planes of the mode.
        const std::string dumpArgs = std::string(std::strstr(c.printOptions, "--extended") ? "--extended " : "");
        WriteFile(Path(std::string(c.name) + ".got"), got);
        const Ran dump = Run(kDump + " --summary " + dumpArgs + c.name + ".got");
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        EXPECT_NE(dump.out.find(std::string("planes ") + c.planes + ";"), std::string::npos) << dump.out;
    }
}

// Per-plane mean ink over blocks of block x block pixels: the halftoned
// levels against Ghostscript's continuous ink.
double WorstBlockDifference(const std::vector<std::uint8_t>& levels, const tools::Image& ink, int plane, int block) {
    double worst = 0;
    for (int by = 0; by + block <= ink.height; by += block) {
        for (int bx = 0; bx + block <= ink.width; bx += block) {
            double a = 0, b = 0;
            for (int y = by; y < by + block; ++y) {
                for (int x = bx; x < bx + block; ++x) {
                    a += levels[static_cast<std::size_t>(y) * ink.width + x] * 17.0;
                    b += ink.Row(y)[x * 4 + plane];
                }
            }
            worst = std::max(worst, std::fabs(a - b) / (block * block));
        }
    }
    return worst;
}

// A 4 x 6 inch page of flat CMYK patches and a grey ramp as PDF.
const char kPatchesPs[] = R"(%!PS
<< /PageSize [288 432] >> setpagedevice
1 0 0 0 setcmykcolor 36 300 100 80 rectfill
0 1 0 0 setcmykcolor 150 300 100 80 rectfill
0 0 1 0.2 setcmykcolor 36 200 100 80 rectfill
0.4 0.3 0 0 setcmykcolor 150 200 100 80 rectfill
0 1 9 { /i exch def 0 0 0 i 10 div setcmykcolor 36 i 21 mul add 60 21 100 rectfill } for
showpage
)";

TEST_F(PrinterApp, PdfIsDrawnAsGhostscriptDrawsIt) {
    if (!HaveProgram("ipptool") || !HaveProgram("gs")) GTEST_SKIP() << "ipptool or Ghostscript missing";
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    WriteFile(Path("patches.ps"), kPatchesPs);
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o patches.pdf patches.ps").exitCode, 0);

    const int job = IppPrint("cmyk", "patches.pdf", "application/pdf", "patches",
                             " ATTR keyword media na_index-4x6_4x6in\n ATTR resolution printer-resolution 300dpi\n");
    ASSERT_GT(job, 0);
    const JobStatus status = WaitJob("cmyk", job);
    ASSERT_EQ(status.state, "completed") << status.message;

    WriteFile(Path("patches.got"), Output("patches"));
    const Ran dump = Run(kDump + " --summary patches.got");
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find("total: 1 page"), std::string::npos) << dump.out;
    const Ran render = Run(kRender + " --planes --width 1200 --height 1800 -o app.png patches.got");
    ASSERT_EQ(render.exitCode, 0) << render.err;

    // Ghostscript's own rendering of the same page, as CMYK ink.
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pamcmyk32 -r300 -dDEVICEWIDTHPOINTS=288 "
                  "-dDEVICEHEIGHTPOINTS=432 -dFIXEDMEDIA -dPDFFitPage -o gs.pam patches.pdf")
                  .exitCode,
              0);
    tools::ImageReader reader(Path("gs.pam"));
    tools::Image ink;
    ASSERT_TRUE(reader.Next(&ink));
    ASSERT_EQ(ink.width, 1200);
    ASSERT_EQ(ink.height, 1800);
    // Its inks as the printer's ink rules (the defaults) take CMYK: through
    // light, black generation and the limit.
    host::InkPlan plan;
    std::unique_ptr<host::IccProfile> profile;
    std::string why;
    ASSERT_TRUE(host::MakeInkPlan(host::InkRules{}, 4, &plan, &profile, &why)) << why;
    std::vector<std::uint8_t> planes;
    for (int y = 0; y < ink.height; ++y) {
        std::uint8_t* row = ink.samples.data() + static_cast<std::size_t>(y) * ink.width * 4;
        host::SeparateRow(row, ink.width, host::ColorSpace::kCmyk, plan, &planes);
        for (int x = 0; x < ink.width; ++x) {
            for (int p = 0; p < 4; ++p) row[4 * x + p] = planes[static_cast<std::size_t>(p * ink.width + x)];
        }
    }

    // Error diffusion keeps the mean ink of every 16 x 16 block within 6 %
    // of Ghostscript's (flat areas come out within a level or two; the
    // worst blocks straddle a patch edge, where the halftone's error
    // spreads across).
    const char* letters = "CMYK";
    for (int plane = 0; plane < 4; ++plane) {
        int w = 0, h = 0;
        const std::vector<std::uint8_t> levels =
            tools::ReadLevels(Path(std::string("app-") + letters[plane] + ".png"), &w, &h);
        ASSERT_EQ(w, 1200);
        ASSERT_EQ(h, 1800);
        EXPECT_LE(WorstBlockDifference(levels, ink, plane, 16), 0.06 * 255) << "plane " << letters[plane];
    }
}

TEST_F(PrinterApp, PngAndJpegPrintThroughPapplsImageFilters) {
    if (!HaveProgram("ipptool") || !HaveProgram("gs")) GTEST_SKIP() << "ipptool or Ghostscript missing";
    ASSERT_TRUE(StartServer());
    AddPrinter("cmy", "om_cmy");
    WriteFile(Path("patches.ps"), kPatchesPs);
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r50 -o patches.png patches.ps").exitCode, 0);
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -r50 -o patches.jpg patches.ps").exitCode, 0);
    const int png = IppPrint("cmy", "patches.png", "image/png", "png");
    const int jpeg = IppPrint("cmy", "patches.jpg", "image/jpeg", "jpeg");
    for (const auto& [name, job] : {std::pair<std::string, int>{"png", png}, {"jpeg", jpeg}}) {
        SCOPED_TRACE(name);
        const JobStatus status = WaitJob("cmy", job);
        ASSERT_EQ(status.state, "completed") << status.message;
        WriteFile(Path(name + ".got"), Output(name));
        const Ran dump = Run(kDump + " --summary " + name + ".got");
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        EXPECT_NE(dump.out.find("planes CMY;"), std::string::npos) << dump.out;
    }
}

TEST_F(PrinterApp, TwoPrintersPrintAtOnce) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
    ASSERT_TRUE(StartServer());
    AddPrinter("left", "om_cmyk");
    AddPrinter("right", "om_k");
    // Pages large enough that each job takes a while: A4 at 300 dpi.
    const std::vector<TestPage> colour = {MakePage(2480, 3508, PageColors::kRgb, 0),
                                          MakePage(2480, 3508, PageColors::kRgb, 1)};
    const std::vector<TestPage> grey = {MakePage(2480, 3508, PageColors::kGray, 0),
                                        MakePage(2480, 3508, PageColors::kGray, 1)};
    ASSERT_TRUE(WritePwgRaster(Path("colour.pwg"), colour, 300));
    ASSERT_TRUE(WritePwgRaster(Path("grey.pwg"), grey, 300));
    ASSERT_TRUE(WritePam(Path("colour.pam"), colour));
    ASSERT_TRUE(WritePam(Path("grey.pam"), grey));

    const int a = IppPrint("left", "colour.pwg", "image/pwg-raster", "colour");
    const int b = IppPrint("right", "grey.pwg", "image/pwg-raster", "grey");
    EXPECT_EQ(WaitJob("left", a).state, "completed");
    EXPECT_EQ(WaitJob("right", b).state, "completed");

    ASSERT_EQ(Run(kPrint + " --mode cmyk -q -o colour.expected colour.pam").exitCode, 0);
    ASSERT_EQ(Run(kPrint + " --mode mono -q -o grey.expected grey.pam").exitCode, 0);
    EXPECT_TRUE(Output("colour") == ReadFile(Path("colour.expected")));
    EXPECT_TRUE(Output("grey") == ReadFile(Path("grey.expected")));

    // Both jobs were under way together: each started before the other
    // ended (the log's job lines, in order).
    const std::string log = ReadFile(Path("log"));
    const auto at = [&](int job, const char* what) {
        return log.find("[Job " + std::to_string(job) + "] " + what);
    };
    ASSERT_NE(at(a, "Starting print job"), std::string::npos);
    ASSERT_NE(at(b, "Starting print job"), std::string::npos);
    EXPECT_LT(at(a, "Starting print job"), at(b, "Completed"));
    EXPECT_LT(at(b, "Starting print job"), at(a, "Completed"));
}

}  // namespace
}  // namespace om::test
