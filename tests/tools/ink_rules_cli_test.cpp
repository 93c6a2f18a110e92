// om-print's ink rules: greys and black in K alone from RGB, grey and CMYK
// images; CMYK as it is when asked; a tone curve moving a flat patch's mean
// level as it says; the ink limit in three planes; bad settings refused
// with the reason before anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "tests/tools/tool_runner.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

constexpr int kWidth = 96, kHeight = 48;

// A PAM of the tuple type whose pixel at column x is pixel(x).
template <class Pixel>
std::string Pam(const char* type, int depth, Pixel pixel) {
    std::string pam = "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) + "\nDEPTH " +
                      std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + type + "\nENDHDR\n";
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) pam += pixel(x);
    }
    return pam;
}

std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (const int b : v) s += static_cast<char>(b);
    return s;
}

class PrintInkRules : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        const auto light = [](int x) { return 255 - x * 255 / (kWidth - 1); };
        WriteText(Path("grey.pam"), Pam("GRAYSCALE", 1, [&](int x) { return Bytes({light(x)}); }));
        WriteText(Path("rgb.pam"), Pam("RGB", 3, [&](int x) { return Bytes({light(x), light(x), light(x)}); }));
        WriteText(Path("cmyk.pam"), Pam("CMYK", 4, [&](int x) {
                      const int ink = 255 - light(x);
                      switch (x % 4) {
                          case 0: return Bytes({ink, ink, ink, 0});
                          case 1: return Bytes({255, 255, 255, 255});
                          case 2: return Bytes({153, 102, 102, 255});
                          default: return Bytes({0, 0, 0, ink});
                      }
                  }));
        WriteText(Path("half.pam"), Pam("GRAYSCALE", 1, [](int) { return Bytes({128}); }));
        WriteText(Path("black.pam"), Pam("RGB", 3, [](int) { return Bytes({0, 0, 0}); }));
    }
    std::string InkedPlanes(const std::string& stream) {
        const RunResult r = Run(kDump + " --summary " + stream);
        const std::size_t at = r.out.find("planes ");
        if (at == std::string::npos) return "?" + r.out + r.err;
        return r.out.substr(at + 7, r.out.find(';', at) - at - 7);
    }
    // Mean level of a plane picture om-print dumped (grey PGM, maxval 15).
    double MeanLevel(const std::string& picture) {
        tools::ImageReader reader(Path(picture));
        tools::Image image;
        EXPECT_TRUE(reader.Next(&image));
        double sum = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) sum += 15 - image.Row(y)[x] / 17;   // black is level 15
        }
        return sum / image.width / image.height;
    }
};

TEST_F(PrintInkRules, GreysAndBlackPrintInKAlone) {
    struct Case {
        const char* args;
        const char* planes;
    };
    const Case cases[] = {
        {"rgb.pam", "K"},
        {"grey.pam", "K"},
        {"cmyk.pam", "K"},
        {"--dither ordered cmyk.pam", "K"},
        {"--cmyk as-is cmyk.pam", "CMYK"},
        {"--cmyk as-is --dither ordered cmyk.pam", "CMYK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Run(kPrint + " -q -o out.prn " + c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(InkedPlanes("out.prn"), c.planes);
    }
}

TEST_F(PrintInkRules, ToneCurvesAndTheLimitMoveTheMeanLevel) {
    const auto level = [](double ink) { return static_cast<double>(std::lround(ink)) * 15.0 / 255; };
    struct Case {
        const char* args;
        const char* plane;
        double level;
    };
    const Case cases[] = {
        {"--mode mono half.pam", "K", level(127)},
        {"--mode mono --tone K:gamma=2 half.pam", "K", level(255 * std::pow(127 / 255.0, 2.0))},
        {"--mode mono --tone 'k:0/0,127/200' half.pam", "K", level(200)},
        {"--mode cmyk --tone 'CMY:gamma=3' half.pam", "K", level(127)},   // no curve for K
        {"--mode cmy black.pam", "C", 10.0},                               // 765 over 510: 170 each
        {"--mode cmy --ink-limit 300 black.pam", "M", 15.0},
        // 150 %: 127 of each ink (7.47 levels, 22.4 together), which the
        // halftone holds within 22 levels a pixel (InkLimitLevels(150)):
        // 22 / 3 each, or a little less where a pixel's levels come
        // to 21.
        {"--mode cmy --ink-limit 150% black.pam", "Y", 22 / 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Run(kPrint + " -q --dump-planes p.pgm -o out.prn " + c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const bool capped = std::string(c.args).find("150%") != std::string::npos;
        EXPECT_NEAR(MeanLevel(std::string("p-1-") + c.plane + ".pgm"), c.level, capped ? 0.2 : 0.08);
    }
}

TEST_F(PrintInkRules, BadSettingsAreRefusedWithTheReason) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"--ink-limit 99", "om-print: --ink-limit: ink limit 99 % is outside 100..400 %"},
        {"--ink-limit much", "is not a whole percentage"},
        {"--black some", "unknown --black 'some' (full or none)"},
        {"--cmyk raw", "unknown --cmyk 'raw' (ink-rules or as-is)"},
        {"--tone 'K:gamma=0'", "om-print: --tone: tone curve for K: \"gamma=0\": a gamma is a number from 0.1 to 10"},
        {"--tone 'Q:gamma=1'", "'Q' is not one of the inks C M Y K"},
        {"--tone 'C:0/9'", "no ink must stay no ink"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Run(kPrint + " -o out.prn " + c.args + " rgb.pam");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(Path("out.prn")));
    }
}

}  // namespace
}  // namespace om::test
