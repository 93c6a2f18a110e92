// ICC output profiles: om-print separates through one and om-render draws
// back through one, in place of the built-in colour model. The profiles are
// made here with LittleCMS: "model.icc" holds the built-in model itself
// (so printing and drawing through it must give the page back as the
// built-in model does), "grey.icc" prints everything with black ink alone
// and shows every ink as grey (so its use is plain to see).
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/test_profiles.h"
#include "tests/tools/tool_runner.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

// A colourful page: hue across, lightness down, with a grey strip.
std::string ColourPam(int width, int height) {
    std::string pam = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                      "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double h = 6.0 * x / width, v = 1.0 - 0.8 * y / height;
            const double f = h - std::floor(h);
            const double rgb[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
            for (int i = 0; i < 3; ++i) {
                const double c = x < width / 8 ? v : rgb[static_cast<int>(h) % 6][i] * v;
                pam += static_cast<char>(std::lround(255 * c));
            }
        }
    }
    return pam;
}

class IccProfiles : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_TRUE(WriteTestProfile(Path("model.icc"), TestProfile::kModel));
        ASSERT_TRUE(WriteTestProfile(Path("grey.icc"), TestProfile::kGrey));
        WriteText(Path("page.pam"), ColourPam(240, 160));
    }

    // The preview's pixels, blurred over 8 x 8 blocks.
    std::vector<double> Blocks(const std::string& name) {
        tools::ImageReader reader(Path(name));
        tools::Image image;
        EXPECT_TRUE(reader.Next(&image));
        std::vector<double> blocks;
        for (int by = 0; by + 8 <= image.height; by += 8) {
            for (int bx = 0; bx + 8 <= image.width; bx += 8) {
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int y = by; y < by + 8; ++y) {
                        for (int x = bx; x < bx + 8; ++x) sum += image.Row(y)[3 * x + c];
                    }
                    blocks.push_back(sum / 64);
                }
            }
        }
        return blocks;
    }
};

TEST_F(IccProfiles, PrintingAndDrawingThroughAProfile) {
    // Through the profile that holds the built-in model, the page comes back
    // as it does without one, to within what the profile's tables lose by
    // interpolation (8 x 8 blocks: mean 2.3, worst 8.5 per channel). Where
    // the tables' inks pass the scale (a colour and black over one full
    // ink, by interpolation in dark colours), the halftone holds the colour
    // back, which the profile draws back a little lighter: mean 1.8 when
    // the halftone printed such inks.
    ASSERT_EQ(Run(kPrint + " --profile model.icc -o through.prn page.pam").exitCode, 0);
    ASSERT_EQ(Run(kRender + " --profile model.icc -o through.png through.prn").exitCode, 0);
    ASSERT_EQ(Run(kPrint + " -o built-in.prn page.pam").exitCode, 0);
    ASSERT_EQ(Run(kRender + " -o built-in.png built-in.prn").exitCode, 0);
    const std::vector<double> through = Blocks("through.png"), builtIn = Blocks("built-in.png");
    ASSERT_EQ(through.size(), builtIn.size());
    double worst = 0, total = 0;
    for (std::size_t i = 0; i < through.size(); ++i) {
        worst = std::max(worst, std::abs(through[i] - builtIn[i]));
        total += std::abs(through[i] - builtIn[i]);
    }
    EXPECT_LT(total / static_cast<double>(through.size()), 2.5);
    EXPECT_LT(worst, 12.0);

    // The grey profile prints with black ink alone...
    ASSERT_EQ(Run(kPrint + " --profile grey.icc -o grey.prn page.pam").exitCode, 0);
    const RunResult grey = Run(kDump + " --summary grey.prn");
    EXPECT_NE(grey.out.find("planes K;"), std::string::npos) << grey.out;
    const RunResult colour = Run(kDump + " --summary built-in.prn");
    EXPECT_NE(colour.out.find("planes CMYK;"), std::string::npos) << colour.out;
    // ...and draws any inks as grey.
    ASSERT_EQ(Run(kRender + " --profile grey.icc -o grey.png built-in.prn").exitCode, 0);
    const std::vector<double> shown = Blocks("grey.png");
    for (std::size_t i = 0; i < shown.size(); i += 3) {
        ASSERT_NEAR(shown[i], shown[i + 1], 1.0) << "block " << i / 3;
        ASSERT_NEAR(shown[i], shown[i + 2], 1.0) << "block " << i / 3;
    }
}

TEST_F(IccProfiles, ProfilesThatCannotBeUsedAreRefused) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, Path("srgb.icc").c_str()));
    cmsCloseProfile(srgb);
    WriteText(Path("text.icc"), "not a profile");
    ASSERT_EQ(Run(kPrint + " -o page.prn page.pam").exitCode, 0);
    struct Case { std::string command; int exitCode; const char* message; };
    const Case cases[] = {
        {kPrint + " --profile none.icc -o out.prn page.pam", 1, "cannot read the ICC profile none.icc"},
        {kPrint + " --profile text.icc -o out.prn page.pam", 1, "cannot read the ICC profile text.icc"},
        {kPrint + " --profile srgb.icc -o out.prn page.pam", 1,
         "srgb.icc is a profile of RGB colour; printing in 4 inks needs a CMYK output profile"},
        {kPrint + " --mode mono --profile model.icc -o out.prn page.pam", 1,
         "model.icc is a profile of CMYK colour; printing in 1 ink needs a grey (one-ink) output profile"},
        {kPrint + " --mode cmy --profile model.icc -o out.prn page.pam", 1, "needs a CMY output profile"},
        {kRender + " --profile srgb.icc -o out.png page.prn", 1, "drawing inks back needs a CMYK output profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult r = Run(c.command);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(Path("out.prn")));
        EXPECT_FALSE(std::filesystem::exists(Path("out.png")));
    }
}

}  // namespace
}  // namespace om::test
