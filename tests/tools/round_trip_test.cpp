// Print -> render round trips through the built tools: the planes om-print
// fed the module (--dump-planes) must come back from the command stream
// unchanged (om-render --planes), for each plane layout, both variants,
// skips at the line ends, and several pages from one PAM stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

constexpr int kWidth = 203;    // odd: the last byte of a line holds one pixel
constexpr int kHeight = 150;   // not a whole number of bands

// An RGB page: two blank bands at the top, a colour gradient, five blank
// bands (40 lines), then text-like strokes, a red block and a grey ramp.
std::vector<std::uint8_t> PageSamples(int width, int height, unsigned seed) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 255);
    unsigned state = seed;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
            if (y >= 16 && y < 48) {
                p[0] = static_cast<std::uint8_t>(250 - x * 200 / width);
                p[1] = static_cast<std::uint8_t>(40 + (y - 16) * 6);
                p[2] = static_cast<std::uint8_t>(60 + (x * 3 + y) % 150);
            } else if (y >= 88 && y < 120) {
                if (next() % 3 == 0) p[0] = p[1] = p[2] = 0;   // strokes
            } else if (y >= 120 && x >= 20 && x < 80) {
                p[1] = p[2] = 30;                               // red block
            } else if (y >= 120 && x >= 100) {
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(255 - (x - 100) * 255 / (width - 100));
            }
        }
    }
    return rgb;
}

std::string PamOf(int width, int height, const std::vector<std::uint8_t>& rgb) {
    std::string pam = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                      "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
    pam.append(rgb.begin(), rgb.end());
    return pam;
}

class RoundTrip : public ToolTest {
protected:
    // Levels of a plane picture; all zero when the picture was not written
    // (om-render writes only the planes a page carries).
    std::vector<std::uint8_t> Levels(const std::string& name) {
        if (!std::filesystem::exists(Path(name))) return std::vector<std::uint8_t>(kWidth * kHeight, 0);
        int w = 0, h = 0;
        std::vector<std::uint8_t> levels = tools::ReadLevels(Path(name), &w, &h);
        EXPECT_EQ(w, kWidth) << name;
        EXPECT_EQ(h, kHeight) << name;
        return levels;
    }

    void ExpectPlanesBack(const std::string& letters, const std::string& fedPrefix, const std::string& backPrefix) {
        for (char letter : letters) {
            SCOPED_TRACE(std::string("plane ") + letter);
            const std::vector<std::uint8_t> fed = Levels(fedPrefix + letter + ".pgm");
            const std::vector<std::uint8_t> back = Levels(backPrefix + letter + ".png");
            ASSERT_EQ(fed.size(), back.size());
            std::size_t inked = 0, differ = 0;
            for (std::size_t i = 0; i < fed.size(); ++i) {
                inked += fed[i] != 0;
                differ += fed[i] != back[i];
            }
            EXPECT_EQ(differ, 0u) << "pixels that differ, first at " << [&] {
                for (std::size_t i = 0; i < fed.size(); ++i) {
                    if (fed[i] != back[i]) return std::to_string(i % kWidth) + "," + std::to_string(i / kWidth);
                }
                return std::string("-");
            }();
            EXPECT_GT(inked, 0u) << "the page should put ink on every plane";
        }
    }
};

struct Case {
    const char* name;
    const char* mode;
    const char* letters;
    bool extended;
    int leftSkip, rightSkip;
    const char* dither;
};

TEST_F(RoundTrip, PlanesComeBackForEveryLayoutAndVariant) {
    const Case cases[] = {
        {"mono normal", "mono", "K", false, 0, 0, "fs"},
        {"cmy normal, left skip", "cmy", "CMY", false, 5, 0, "fs"},
        {"cmyk normal, odd skips", "cmyk", "CMYK", false, 3, 4, "fs"},
        {"mono extended, right skip", "mono", "K", true, 0, 3, "fs"},
        {"cmy extended, ordered dither", "cmy", "CMY", true, 0, 0, "ordered"},
        {"cmyk extended, skips", "cmyk", "CMYK", true, 1, 1, "fs"},
    };
    WriteText(Path("page.pam"), PamOf(kWidth, kHeight, PageSamples(kWidth, kHeight, 7)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string print = kPrint + " --mode " + c.mode + " --dither " + c.dither +
                            " --left-skip " + std::to_string(c.leftSkip) + " --right-skip " + std::to_string(c.rightSkip) +
                            " --dump-planes fed.pgm -o page.prn page.pam";
        std::string render = kRender + " --planes --width " + std::to_string(kWidth) + " --height " +
                             std::to_string(kHeight) + " -o back.png page.prn";
        if (c.extended) {
            // One page whose length covers the image (150 lines -> 19 bands),
            // so the strip is the page.
            print += " --extended --page-lines 152";
            render += " --extended";
        }
        const RunResult printed = Run(print);
        ASSERT_EQ(printed.exitCode, 0) << printed.err;
        EXPECT_EQ(printed.err, "");
        const RunResult rendered = Run(render);
        ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
        ExpectPlanesBack(c.letters, "fed-1-", "back-");

        // The blank lines were left out: two blank bands at the top and the
        // five of the gap went out as skips.
        const RunResult dumped = Run(kDump + (c.extended ? " --extended" : "") + " page.prn");
        ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
        EXPECT_NE(dumped.out.find("skip          2 bands (16 lines): bands 0-1"), std::string::npos) << dumped.out;
        EXPECT_NE(dumped.out.find("skip          5 bands (40 lines): bands 6-10"), std::string::npos) << dumped.out;
        for (const std::string& name : Files()) {
            if (name.rfind("fed-", 0) == 0 || name.rfind("back", 0) == 0) std::filesystem::remove(Path(name));
        }
    }
}

TEST_F(RoundTrip, SeveralPagesFromOnePamStreamOnStandardInput) {
    WriteText(Path("pages.pam"), PamOf(kWidth, kHeight, PageSamples(kWidth, kHeight, 1)) + "\n" +
                                     PamOf(kWidth, kHeight, PageSamples(kWidth, kHeight, 2)));
    const RunResult printed =
        Run("cat pages.pam | " + kPrint + " --mode cmyk --dump-planes fed.pgm -o pages.prn -");
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    const RunResult rendered = Run(kRender + " --planes --width " + std::to_string(kWidth) + " --height " +
                                   std::to_string(kHeight) + " -o back.png pages.prn");
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_NE(rendered.out.find("page 2: back-2.png"), std::string::npos) << rendered.out;
    ExpectPlanesBack("CMYK", "fed-1-", "back-1-");
    ExpectPlanesBack("CMYK", "fed-2-", "back-2-");
    EXPECT_NE(Levels("fed-1-K.pgm"), Levels("fed-2-K.pgm")) << "the two pages should differ";

    const RunResult summary = Run(kDump + " --summary pages.prn");
    ASSERT_EQ(summary.exitCode, 0) << summary.err;
    EXPECT_NE(summary.out.find("total: 2 pages"), std::string::npos) << summary.out;
}

}  // namespace
}  // namespace om::test
