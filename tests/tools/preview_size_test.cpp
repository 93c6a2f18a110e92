// Previews at the size of the paper: om-render's --paper/--dpi and
// --width/--height, the limits it checks before drawing anything, the
// extended variant's strip cut back into pages by --page-lines, and
// om-print's summary naming the options that fit its pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"
#include "tools/common/cli.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

// A grey page of width x height: white, with the given lines in a grey
// that halftones to a pattern, and one black pixel at the right end.
std::string PageWithInkOn(int width, int height, const std::vector<int>& lines, std::uint8_t grey = 90) {
    std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y) {
        const bool inked = std::find(lines.begin(), lines.end(), y) != lines.end();
        std::string row(static_cast<std::size_t>(width), static_cast<char>(inked ? grey : 255));
        if (inked) row.back() = 0;
        pgm += row;
    }
    return pgm;
}

class PreviewSize : public ToolTest {
protected:
    // "page 1: out.png (WxH" as om-render reports it.
    static std::string SizeReported(const RunResult& r) {
        const std::size_t open = r.out.find('(');
        const std::size_t comma = r.out.find(',', open);
        return open == std::string::npos || comma == std::string::npos ? "?" : r.out.substr(open + 1, comma - open - 1);
    }
};

TEST_F(PreviewSize, PaperResolutionOrPixelsGiveThePictureSize) {
    WriteText(Path("page.pgm"), PageWithInkOn(40, 30, {3, 17}));
    ASSERT_EQ(Run(kPrint + " --mode mono -o page.prn page.pgm").exitCode, 0);
    struct Case { const char* options; const char* size; };
    const Case cases[] = {
        {"", "40x24"},                              // the content: ink ends in band 2
        {"--paper a4 --dpi 150", "1240x1754"},      // 210 x 297 mm
        {"--paper letter", "2550x3300"},            // 8.5 x 11 in at the default 300 dpi
        {"--paper A5 --dpi 100", "583x827"},        // 148 x 210 mm, rounded
        {"--paper legal --dpi 72", "612x1008"},
        {"--width 300", "300x24"},
        {"--height 50", "40x50"},
        {"--width 1000000 --height 1", "1000000x1"},   // the widest PNG
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult r = Run(kRender + " " + c.options + " -o out.png page.prn");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(SizeReported(r), c.size) << r.out;
        tools::ImageReader reader(Path("out.png"));
        tools::Image image;
        ASSERT_TRUE(reader.NextHeader(&image));
        EXPECT_EQ(std::to_string(image.width) + "x" + std::to_string(image.height), c.size);
    }
}

TEST_F(PreviewSize, SizesThatCannotBeDrawnAreRefusedBeforeAnyWork) {
    WriteText(Path("page.pgm"), PageWithInkOn(40, 30, {3}));
    ASSERT_EQ(Run(kPrint + " --mode mono -o page.prn page.pgm").exitCode, 0);
    struct Case { const char* options; int exitCode; const char* message; };
    const Case cases[] = {
        {"--width 1000001", 2, "--width"},
        {"--height 1048576", 2, "--height"},
        {"--width 100000 --height 100000", 1, "a picture of 100000x100000 pixels is above the limit of 268435456"},
        {"--paper a3 --dpi 2400", 1, "a picture of 28063x39685 pixels is above the limit"},
        {"--paper b7", 2, "unknown paper 'b7' (a3, a4, a5, a6, b4, b5, letter, legal, tabloid, executive)"},
        {"--paper a4 --width 100", 2, "give --paper or --width/--height, not both"},
        {"--dpi 300", 2, "--dpi gives the resolution for --paper"},
        {"--page-lines 64", 2, "--page-lines applies to the extended variant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult r = Run(kRender + " " + c.options + " -o out.png page.prn");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(Path("out.png")));
    }
}

TEST_F(PreviewSize, ExtendedStripIsCutBackIntoItsPages) {
    // Three pages of 64 lines whose ink ends early, so that the strip holds
    // them without their trailing blank bands; the third has ink in one band
    // only, which the module sends after the page's closing header.
    WriteText(Path("pages.pgm"), PageWithInkOn(24, 64, {10, 11, 12, 30}) + PageWithInkOn(24, 64, {3, 40, 41}) +
                                     PageWithInkOn(24, 64, {20}, 160));
    for (const char* mode : {"mono", "cmy"}) {
        SCOPED_TRACE(mode);
        const RunResult printed = Run(kPrint + " --mode " + mode +
                                      " --extended --page-lines 64 --dump-planes fed.pgm -o job.prn pages.pgm");
        ASSERT_EQ(printed.exitCode, 0) << printed.err;
        const RunResult rendered =
            Run(kRender + " --extended --page-lines 64 --width 24 --planes -o back.png job.prn");
        ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
        EXPECT_NE(rendered.out.find("page 3: back-3.png (24x64"), std::string::npos) << rendered.out;
        EXPECT_EQ(rendered.out.find("page 4"), std::string::npos) << rendered.out;
        const std::string letters = std::string(mode) == "mono" ? "K" : "CMY";
        for (int page = 1; page <= 3; ++page) {
            for (char letter : letters) {
                const std::string suffix = tools::PageFileName("", page, true, letter);   // "-2-C"
                SCOPED_TRACE(suffix);
                int w = 0, h = 0, bw = 0, bh = 0;
                const std::vector<std::uint8_t> fed = tools::ReadLevels(Path("fed" + suffix + ".pgm"), &w, &h);
                const std::vector<std::uint8_t> back = tools::ReadLevels(Path("back" + suffix + ".png"), &bw, &bh);
                EXPECT_EQ(bw, w);
                EXPECT_EQ(bh, h);
                EXPECT_EQ(back, fed);
            }
        }
        // Without the page length, the pages run together in one strip.
        const RunResult strip = Run(kRender + " --extended -o strip.png job.prn");
        ASSERT_EQ(strip.exitCode, 0) << strip.err;
        EXPECT_NE(strip.out.find("section 1: strip.png (24x104"), std::string::npos) << strip.out;
        for (const std::string& name : Files()) {
            if (name != "pages.pgm") std::filesystem::remove(Path(name));
        }
    }
}

TEST_F(PreviewSize, PrintSummaryNamesTheOptionsThatFitThePages) {
    WriteText(Path("a4.pgm"), PageWithInkOn(1240, 1754, {100}));
    WriteText(Path("small.pgm"), PageWithInkOn(40, 30, {3}));
    struct Case { const char* options; const char* summary; };
    const Case cases[] = {
        {"-s a4.pgm", "om-print: 1 page printed, 1240x1754 pixels: preview it with om-render --paper a4 --dpi 150\n"},
        {"--summary small.pgm small.pgm",
         "om-print: 2 pages printed, 40x30 pixels each: preview them with om-render --width 40 --height 30\n"},
        {"-s --extended --page-lines 32 small.pgm",
         "om-print: 1 page printed, 40x32 pixels: preview it with om-render --extended --page-lines 32 --width 40\n"},
        {"-s a4.pgm small.pgm small.pgm",
         "om-print: 3 pages printed; preview page 1 (1240x1754) with om-render --paper a4 --dpi 150, "
         "pages 2-3 (40x30) with om-render --width 40 --height 30\n"},
        {"small.pgm", ""},   // not on a terminal, not asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult r = Run(kPrint + " --mode mono -o out.prn " + c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, c.summary);
    }
}

}  // namespace
}  // namespace om::test
